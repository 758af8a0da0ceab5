/*
 * Stores rectangles with integer values in a tree whose leaves are level 0 and whose inner entries
 * each hold a child node and its covering rectangle. insert descends by least growth of a size
 * measure, splits full nodes quadratically and grows a new root when the root splits. Nodes for
 * every possible split are allocated into m_spare up front, so the tree changes only after
 * allocation has succeeded. search reports each leaf value whose rectangle touches the query,
 * together with the overlap, and stops on the first non-success status from the callback;
 * forEachNode walks the nodes in pre-order.
 */
#include "filters/RTree.h"

#include "base/StatusCodes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace Brevant {

namespace {

// Volume of the unit sphere in two dimensions, as the index has always used it.
constexpr double kUnitSphereVolume = 0.78539825;

// The entries of a full node plus the one that overflows it.
constexpr std::int32_t kSplitEntries = BVIRTree::kMaxEntries + 1;
// A group that has this many entries leaves the rest to the other, so that
// both keep at least the minimum.
constexpr std::int32_t kMaxGroupEntries = kSplitEntries - BVIRTree::kMinEntries;

} // namespace

BVIRTree::BVIRTree() = default;
BVIRTree::~BVIRTree() = default;

double BVIRTree::volume(const Rectangle& r)
{
    const double w = r.maxx - r.minx;
    const double h = r.maxy - r.miny;
    // The measure is the squared diagonal times a constant, not the area: a 3 by 4 rectangle gives
    // 25 times the constant, and a degenerate line still has a positive size.
    return kUnitSphereVolume * (w * w + h * h);
}

BVIRTree::Rectangle BVIRTree::combine(const Rectangle& a, const Rectangle& b)
{
    return Rectangle{std::min(a.minx, b.minx), std::min(a.miny, b.miny),
                     std::max(a.maxx, b.maxx), std::max(a.maxy, b.maxy)};
}

bool BVIRTree::overlaps(const Rectangle& a, const Rectangle& b)
{
    // Edges are closed, so rectangles that only touch count as overlapping.
    return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

BVIRTree::Rectangle BVIRTree::Node::cover() const
{
    // entries[0] is read unconditionally, so this is only used on nodes holding at least one
    // entry.
    Rectangle r = entries[0].rect;
    for (std::int32_t i = 1; i < count; ++i)
        r = combine(r, entries[static_cast<std::size_t>(i)].rect);
    return r;
}

BV_STATUS BVIRTree::insert(const Rectangle& rect, std::int32_t value)
{
    // NaN or infinite edges would make every volume comparison meaningless.
    if (!std::isfinite(rect.minx) || !std::isfinite(rect.miny) || !std::isfinite(rect.maxx) ||
        !std::isfinite(rect.maxy) || rect.minx > rect.maxx || rect.miny > rect.maxy)
        return Status::filterInvalidArgument;
    try {
        if (!m_root)
            m_root = std::make_unique<Node>();
        // Every level may split, and then the root needs a parent.
        const std::size_t needed = static_cast<std::size_t>(m_root->level) + 2;
        // All allocation happens here, before the tree changes, so out of memory leaves it as it
        // was; unused spares stay for later inserts.
        m_spare.reserve(needed);
        while (m_spare.size() < needed)
            m_spare.push_back(std::make_unique<Node>());
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }

    Entry entry;
    entry.rect = rect;
    entry.value = value;
    std::unique_ptr<Node> split;
    insertInto(*m_root, std::move(entry), split);
    if (split) {
        // The root split: a new root one level up holds both halves.
        std::unique_ptr<Node> root = takeSpare();
        root->level = m_root->level + 1;
        root->count = 2;
        root->entries[0].rect = m_root->cover();
        root->entries[1].rect = split->cover();
        root->entries[0].child = std::move(m_root);
        root->entries[1].child = std::move(split);
        m_root = std::move(root);
    }
    ++m_numEntries;
    return Status::success;
}

void BVIRTree::insertInto(Node& node, Entry&& entry, std::unique_ptr<Node>& split)
{
    // Leaves take the entry directly; inner nodes recurse, and a split below may cascade upward
    // through addEntry.
    if (node.level == 0) {
        addEntry(node, std::move(entry), split);
        return;
    }

    // The child that grows least; on equal growth the smaller one.
    std::int32_t best = 0;
    double bestGrowth = std::numeric_limits<double>::infinity();
    double bestVolume = std::numeric_limits<double>::infinity();
    for (std::int32_t i = 0; i < node.count; ++i) {
        const Rectangle& r = node.entries[static_cast<std::size_t>(i)].rect;
        const double v = volume(r);
        // Growth is how much r's measure rises when it is enlarged to hold the new rectangle.
        const double growth = volume(combine(r, entry.rect)) - v;
        if (growth < bestGrowth || (growth == bestGrowth && v < bestVolume)) {
            best = i;
            bestGrowth = growth;
            bestVolume = v;
        }
    }

    Entry& chosen = node.entries[static_cast<std::size_t>(best)];
    std::unique_ptr<Node> childSplit;
    insertInto(*chosen.child, std::move(entry), childSplit);
    // The child's cover is recomputed because the insert may have grown it or, after a split,
    // shrunk it.
    chosen.rect = chosen.child->cover();
    if (childSplit) {
        Entry sibling;
        sibling.rect = childSplit->cover();
        sibling.child = std::move(childSplit);
        addEntry(node, std::move(sibling), split);
    }
}

void BVIRTree::addEntry(Node& node, Entry&& entry, std::unique_ptr<Node>& split)
{
    // A full node splits instead, dividing its entries and the new one between itself and a spare
    // sibling returned through split.
    if (node.count < kMaxEntries) {
        node.entries[static_cast<std::size_t>(node.count)] = std::move(entry);
        ++node.count;
        return;
    }
    splitNode(node, std::move(entry), split);
}

void BVIRTree::splitNode(Node& node, Entry&& extra, std::unique_ptr<Node>& split)
{
    // The spare comes from insert's reservation, so nothing is allocated in the middle of a split.
    std::unique_ptr<Node> sibling = takeSpare();
    sibling->level = node.level;

    std::array<Entry, kSplitEntries> pool;
    for (std::int32_t i = 0; i < kMaxEntries; ++i)
        pool[static_cast<std::size_t>(i)] = std::move(node.entries[static_cast<std::size_t>(i)]);
    pool[kMaxEntries] = std::move(extra);
    std::array<double, kSplitEntries> volumes{};
    for (std::size_t i = 0; i < pool.size(); ++i)
        volumes[i] = volume(pool[i].rect);

    // Seeds: the pair that would waste most room in one node.
    std::size_t seedA = 0;
    std::size_t seedB = 1;
    double worst = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < pool.size(); ++i)
        for (std::size_t j = i + 1; j < pool.size(); ++j) {
            const double waste =
                volume(combine(pool[i].rect, pool[j].rect)) - volumes[i] - volumes[j];
            if (waste > worst) {
                worst = waste;
                seedA = i;
                seedB = j;
            }
        }

    // Group 0 stays in the old node, group 1 goes to the sibling.
    std::array<std::int32_t, kSplitEntries> group;
    group.fill(-1);
    Rectangle cover[2] = {pool[seedA].rect, pool[seedB].rect};
    double area[2] = {volumes[seedA], volumes[seedB]};
    std::int32_t count[2] = {1, 1};
    group[seedA] = 0;
    group[seedB] = 1;
    std::int32_t assigned = 2;
    auto assign = [&](std::size_t i, std::int32_t g) {
        group[i] = g;
        cover[g] = combine(cover[g], pool[i].rect);
        area[g] = volume(cover[g]);
        ++count[g];
        ++assigned;
    };

    // The loop stops as soon as either group reaches kMaxGroupEntries, so the other group can
    // still receive enough entries to reach the minimum.
    while (assigned < kSplitEntries && count[0] < kMaxGroupEntries &&
           count[1] < kMaxGroupEntries) {
        // Next: the entry that cares most which group it joins.
        std::int32_t chosen = -1;
        std::int32_t better = 0;
        double biggest = -1.0;
        for (std::size_t i = 0; i < pool.size(); ++i) {
            if (group[i] >= 0)
                continue;
            const double growth0 = volume(combine(pool[i].rect, cover[0])) - area[0];
            const double growth1 = volume(combine(pool[i].rect, cover[1])) - area[1];
            double diff = growth1 - growth0;
            std::int32_t g = 0;
            if (diff < 0.0) {
                g = 1;
                diff = -diff;
            }
            if (diff > biggest) {
                biggest = diff;
                chosen = static_cast<std::int32_t>(i);
                better = g;
            } else if (diff == biggest) {
                chosen = static_cast<std::int32_t>(i);
                // On equal preference the later entry wins; it joins group 0 if that group is
                // smaller in the measure or has fewer entries, otherwise group 1.
                better = (area[0] < area[1] || count[0] < count[1]) ? 0 : 1;
            }
        }
        if (chosen < 0) {
            // Volumes beyond double range compare as NaN; fall back to
            // balancing the groups.
            for (std::size_t i = 0; i < pool.size() && chosen < 0; ++i)
                if (group[i] < 0)
                    chosen = static_cast<std::int32_t>(i);
            better = count[0] <= count[1] ? 0 : 1;
        }
        assign(static_cast<std::size_t>(chosen), better);
    }
    // Entries still unassigned after a group filled all go to the group with fewer entries.
    if (assigned < kSplitEntries) {
        const std::int32_t smaller = count[0] < count[1] ? 0 : 1;
        for (std::size_t i = 0; i < pool.size(); ++i)
            if (group[i] < 0)
                assign(i, smaller);
    }

    // Group 0 refills the original node from index 0 in pool order; its old slots were moved into
    // the pool above.
    node.count = 0;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        Node& target = group[i] == 0 ? node : *sibling;
        target.entries[static_cast<std::size_t>(target.count)] = std::move(pool[i]);
        ++target.count;
    }
    split = std::move(sibling);
}

std::unique_ptr<BVIRTree::Node> BVIRTree::takeSpare()
{
    // A spare must exist, which insert's reservation provides; the node is reset so no old entries
    // or children remain.
    std::unique_ptr<Node> node = std::move(m_spare.back());
    m_spare.pop_back();
    *node = Node();
    return node;
}

BVIRTree::Rectangle BVIRTree::getBounds() const
{
    // An empty tree reports a default rectangle.
    if (!m_root || m_root->count == 0)
        return Rectangle{};
    return m_root->cover();
}

BV_STATUS BVIRTree::search(const Rectangle& query, SearchBBoxCallback& callback) const
{
    if (!m_root)
        return Status::success;
    return searchNode(*m_root, query, callback);
}

BV_STATUS BVIRTree::searchNode(const Node& node, const Rectangle& query,
                               SearchBBoxCallback& callback)
{
    // Children are searched only where their cover touches the query.
    for (std::int32_t i = 0; i < node.count; ++i) {
        const Entry& e = node.entries[static_cast<std::size_t>(i)];
        if (!overlaps(e.rect, query))
            continue;
        BV_STATUS st = Status::success;
        if (node.level > 0) {
            st = searchNode(*e.child, query, callback);
        } else {
            // Leaf values are reported with the part of their rectangle that lies inside the
            // query.
            const Rectangle part{std::max(e.rect.minx, query.minx),
                                 std::max(e.rect.miny, query.miny),
                                 std::min(e.rect.maxx, query.maxx),
                                 std::min(e.rect.maxy, query.maxy)};
            st = callback.found(e.value, part);
        }
        // Any non-success status from the callback or a subtree ends the whole search and is
        // returned.
        if (st != Status::success)
            return st;
    }
    return Status::success;
}

void BVIRTree::forEachNode(const std::function<void(std::int32_t, std::int32_t,
                                                    const Rectangle&, bool)>& f) const
{
    if (m_root)
        visit(*m_root, true, f);
}

void BVIRTree::visit(const Node& node, bool isRoot,
                     const std::function<void(std::int32_t, std::int32_t, const Rectangle&,
                                              bool)>& f)
{
    // Nodes are reported before their children; an empty node reports a default rectangle instead
    // of calling cover.
    f(node.level, node.count, node.count > 0 ? node.cover() : Rectangle{}, isRoot);
    if (node.level == 0)
        return;
    for (std::int32_t i = 0; i < node.count; ++i)
        visit(*node.entries[static_cast<std::size_t>(i)].child, false, f);
}

} // namespace Brevant
