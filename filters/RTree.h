#pragma once
// Spatial index of rectangles, each carrying an int32 value: an R-tree with
// quadratic node splits that measures rectangles by their spherical volume.

#include "base/Status.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Brevant {

class BVIRTree {
public:
    // Closed on all four sides.
    struct Rectangle {
        double minx = 0.0;
        double miny = 0.0;
        double maxx = 0.0;
        double maxy = 0.0;
    };

    // Visitor of search results.
    class SearchBBoxCallback {
    public:
        virtual ~SearchBBoxCallback() = default;
        // `rect` is the stored rectangle clipped to the query. A non-zero
        // status ends the search with that status.
        virtual BV_STATUS found(std::int32_t value, const Rectangle& rect) = 0;
    };

    static constexpr std::int32_t kMaxEntries = 10;
    static constexpr std::int32_t kMinEntries = 4;

    BVIRTree();
    ~BVIRTree();
    BVIRTree(const BVIRTree&) = delete;
    BVIRTree& operator=(const BVIRTree&) = delete;

    // 50203 for a rectangle with NaN or inverted edges; 8 when out of memory.
    BV_STATUS insert(const Rectangle& rect, std::int32_t value);
    // Union of everything stored; all zero when empty.
    Rectangle getBounds() const;
    // Calls back for every stored rectangle that meets `query`, touching
    // edges included; returns the first non-zero status of the callback.
    BV_STATUS search(const Rectangle& query, SearchBBoxCallback& callback) const;

    std::int32_t getNumEntries() const { return m_numEntries; }
    // Visits every node: its level (0 for leaves), entry count, the union of
    // its entries and whether it is the root.
    void forEachNode(const std::function<void(std::int32_t level, std::int32_t count,
                                              const Rectangle& cover, bool isRoot)>& f) const;

    // pi/4 times the squared diagonal.
    static double volume(const Rectangle& r);
    static Rectangle combine(const Rectangle& a, const Rectangle& b);
    static bool overlaps(const Rectangle& a, const Rectangle& b);

private:
    struct Node;
    struct Entry {
        Rectangle rect;
        std::unique_ptr<Node> child;
        std::int32_t value = 0;
    };
    struct Node {
        std::int32_t level = 0;
        std::int32_t count = 0;
        std::array<Entry, kMaxEntries> entries;
        Rectangle cover() const;
    };

    // Inserts below `node`; a split hands back the new sibling in `split`.
    void insertInto(Node& node, Entry&& entry, std::unique_ptr<Node>& split);
    // Adds to a node, splitting it when it is full.
    void addEntry(Node& node, Entry&& entry, std::unique_ptr<Node>& split);
    void splitNode(Node& node, Entry&& extra, std::unique_ptr<Node>& split);
    std::unique_ptr<Node> takeSpare();
    static BV_STATUS searchNode(const Node& node, const Rectangle& query,
                                SearchBBoxCallback& callback);
    static void visit(const Node& node, bool isRoot,
                      const std::function<void(std::int32_t, std::int32_t, const Rectangle&,
                                               bool)>& f);

    std::unique_ptr<Node> m_root;
    std::int32_t m_numEntries = 0;
    // Nodes allocated before an insertion starts, so that running out of
    // memory can never leave a split half done.
    std::vector<std::unique_ptr<Node>> m_spare;
};

} // namespace Brevant
