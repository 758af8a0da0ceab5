// The R-tree against a brute-force search, its bounds, its node fill after
// splits, touching edges and refused rectangles.

#include "base/StatusCodes.h"
#include "filters/RTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace Brevant;

namespace {

using Rect = BVIRTree::Rectangle;

// One report from the search callback: the stored value and the rectangle passed with it. The
// first test checks that this rectangle is the stored one clipped to the query.
struct Hit {
    std::int32_t value;
    Rect part;
};

// Search callback that records every report and always returns success, so the search goes on to
// every match. values() sorts the reported values so they can be compared with bruteForce, whose
// indices are already ascending.
class Collect : public BVIRTree::SearchBBoxCallback {
public:
    BV_STATUS found(std::int32_t value, const Rect& rect) override
    {
        hits.push_back({value, rect});
        return Status::success;
    }
    // Sorting makes the comparison independent of the order in which the tree visits its nodes.
    std::vector<std::int32_t> values() const
    {
        std::vector<std::int32_t> v;
        for (const Hit& h : hits)
            v.push_back(h.value);
        std::sort(v.begin(), v.end());
        return v;
    }
    std::vector<Hit> hits;
};

// Closed-interval overlap on both axes, so rectangles that share only an edge or a corner meet.
// For example, x ranges [0,10] and [10,20] meet because 10 <= 10. The tree's search is held to
// this rule.
bool meets(const Rect& a, const Rect& b)
{
    return a.minx <= b.maxx && b.minx <= a.maxx && a.miny <= b.maxy && b.miny <= a.maxy;
}

// Reference answer: the index of every stored rectangle that meets the query, in ascending order.
// The tests insert rectangle i with value i, so these indices are directly comparable with the
// tree's values.
std::vector<std::int32_t> bruteForce(const std::vector<Rect>& stored, const Rect& query)
{
    std::vector<std::int32_t> v;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (meets(stored[i], query))
            v.push_back(static_cast<std::int32_t>(i));
    return v;
}

// Rectangles with corners on a coarse integer grid, so that many of them
// share edges exactly, mixed with arbitrary ones.
Rect randomRect(std::mt19937& rng, bool onGrid)
{
    // Grid corners are integers from 0 to 200 and sizes from 0 to 12. A size of zero gives a line
    // or a point, and the shared integer coordinates make exactly touching edges common.
    if (onGrid) {
        std::uniform_int_distribution<int> corner(0, 200);
        std::uniform_int_distribution<int> size(0, 12);
        const double x = corner(rng);
        const double y = corner(rng);
        return Rect{x, y, x + size(rng), y + size(rng)};
    }
    // Arbitrary rectangles start anywhere from -50 to 250 and reach up to 30 further, so they
    // spread past the grid range on both sides.
    std::uniform_real_distribution<double> corner(-50.0, 250.0);
    std::uniform_real_distribution<double> size(0.0, 30.0);
    const double x = corner(rng);
    const double y = corner(rng);
    return Rect{x, y, x + size(rng), y + size(rng)};
}

// Summary gathered over every node. smallestNonRoot starts at the int32 maximum so that the first
// real node lowers it, and it stays there when the root is the only node.
struct TreeShape {
    std::int64_t leafEntries = 0;
    std::int32_t smallestNonRoot = std::numeric_limits<std::int32_t>::max();
    std::int32_t largest = 0;
    std::int32_t rootCount = 0;
    std::int32_t rootLevel = 0;
};

TreeShape shapeOf(const BVIRTree& tree)
{
    TreeShape s;
    // Only level-0 nodes add to leafEntries, so the sum counts each stored entry exactly once and
    // should equal getNumEntries().
    tree.forEachNode([&](std::int32_t level, std::int32_t count, const Rect&, bool isRoot) {
        s.largest = std::max(s.largest, count);
        if (isRoot) {
            s.rootCount = count;
            s.rootLevel = level;
        } else {
            s.smallestNonRoot = std::min(s.smallestNonRoot, count);
        }
        if (level == 0)
            s.leafEntries += count;
    });
    return s;
}

// Checks the tree's invariants. The leaves hold exactly the entries inserted and no node exceeds
// kMaxEntries. Once the root sits above the leaves, it needs at least two children and every other
// node at least kMinEntries. A root that is itself a leaf is not held to any minimum.
void expectWellFormed(const BVIRTree& tree)
{
    const TreeShape s = shapeOf(tree);
    EXPECT_EQ(s.leafEntries, tree.getNumEntries());
    EXPECT_LE(s.largest, BVIRTree::kMaxEntries);
    if (s.rootLevel > 0) {
        EXPECT_GE(s.rootCount, 2);
        EXPECT_GE(s.smallestNonRoot, BVIRTree::kMinEntries);
    }
}

} // namespace

TEST(RTree, SearchMatchesBruteForceOnTenThousandRectangles)
{
    // A fixed seed makes the rectangles and any failure reproducible.
    std::mt19937 rng(20240607u);
    std::bernoulli_distribution grid(0.5);
    BVIRTree tree;
    std::vector<Rect> stored;
    for (int i = 0; i < 10000; ++i) {
        const Rect r = randomRect(rng, grid(rng));
        stored.push_back(r);
        ASSERT_EQ(tree.insert(r, i), Status::success);
    }
    EXPECT_EQ(tree.getNumEntries(), 10000);
    expectWellFormed(tree);

    std::vector<Rect> queries;
    for (int q = 0; q < 400; ++q)
        queries.push_back(randomRect(rng, grid(rng)));
    // Queries that only touch stored rectangles: a stored edge line, a
    // corner point, and a degenerate rectangle on a grid line.
    for (int q = 0; q < 100; ++q) {
        // q * 97 runs from 0 to 9603, always inside the 10000 stored. From each picked rectangle
        // the test builds three queries: a strip whose left edge lies on its right edge, the
        // single point at its lower-left corner, and a zero-height line along its top edge.
        const Rect& r = stored[static_cast<std::size_t>(q * 97)];
        queries.push_back(Rect{r.maxx, r.miny - 5.0, r.maxx + 3.0, r.maxy + 5.0});
        queries.push_back(Rect{r.minx, r.miny, r.minx, r.miny});
        queries.push_back(Rect{r.minx - 10.0, r.maxy, r.maxx + 10.0, r.maxy});
    }
    // A query covering everything must return all 10000 indices.
    queries.push_back(Rect{-1e9, -1e9, 1e9, 1e9});

    std::size_t nonEmpty = 0;
    for (const Rect& q : queries) {
        Collect collect;
        ASSERT_EQ(tree.search(q, collect), Status::success);
        const std::vector<std::int32_t> want = bruteForce(stored, q);
        // The assertion stops at the first query whose answer differs and prints that query's
        // coordinates.
        ASSERT_EQ(collect.values(), want)
            << "query " << q.minx << " " << q.miny << " " << q.maxx << " " << q.maxy;
        nonEmpty += want.empty() ? 0 : 1;
        // Each hit carries the stored rectangle clipped to the query.
        for (const Hit& h : collect.hits) {
            const Rect& r = stored[static_cast<std::size_t>(h.value)];
            // Exact equality is expected because each clipped coordinate is picked by max or min
            // from existing values, so no rounding can occur.
            EXPECT_EQ(h.part.minx, std::max(r.minx, q.minx));
            EXPECT_EQ(h.part.miny, std::max(r.miny, q.miny));
            EXPECT_EQ(h.part.maxx, std::min(r.maxx, q.maxx));
            EXPECT_EQ(h.part.maxy, std::min(r.maxy, q.maxy));
        }
    }
    // The queries are not all trivially empty.
    EXPECT_GT(nonEmpty, queries.size() / 2);
}

TEST(RTree, TouchingEdgesAreFoundWithEmptyIntersections)
{
    struct Case {
        const char* name;
        Rect query;
        bool found;
        double partWidth;
        double partHeight;
    };
    // The single stored rectangle is (0,0)-(10,10) with value 7. For the "right edge" case, the
    // clip gives x from 10 to 10 (width 0) and y from 0 to 10 (height 10). "just beyond" starts
    // 1e-6 past the edge and must not be found.
    const Case cases[] = {
        {"inside", {2, 2, 3, 3}, true, 1, 1},
        {"overlapping", {9, 9, 20, 20}, true, 1, 1},
        {"right edge", {10, 0, 20, 10}, true, 0, 10},
        {"top edge", {0, 10, 10, 20}, true, 10, 0},
        {"left edge", {-5, 3, 0, 4}, true, 0, 1},
        {"corner", {10, 10, 11, 11}, true, 0, 0},
        {"point on edge", {10, 5, 10, 5}, true, 0, 0},
        {"just beyond", {10.000001, 0, 20, 10}, false, 0, 0},
        {"below", {0, -3, 10, -0.5}, false, 0, 0},
    };
    BVIRTree tree;
    ASSERT_EQ(tree.insert(Rect{0, 0, 10, 10}, 7), Status::success);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collect collect;
        ASSERT_EQ(tree.search(c.query, collect), Status::success);
        // At most one rectangle is stored, so a search gives either one hit or none.
        ASSERT_EQ(collect.hits.size(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(collect.hits[0].value, 7);
            EXPECT_DOUBLE_EQ(collect.hits[0].part.maxx - collect.hits[0].part.minx, c.partWidth);
            EXPECT_DOUBLE_EQ(collect.hits[0].part.maxy - collect.hits[0].part.miny,
                             c.partHeight);
        }
    }
}

TEST(RTree, BoundsAreTheUnionOfEverythingStored)
{
    BVIRTree tree;
    const Rect empty = tree.getBounds();
    // An empty tree reports the all-zero rectangle as its bounds.
    EXPECT_EQ(empty.minx, 0.0);
    EXPECT_EQ(empty.miny, 0.0);
    EXPECT_EQ(empty.maxx, 0.0);
    EXPECT_EQ(empty.maxy, 0.0);

    std::mt19937 rng(7u);
    Rect want{};
    for (int i = 0; i < 500; ++i) {
        const Rect r = randomRect(rng, i % 2 == 0);
        // The expected union starts from the first rectangle, so the initial zero rectangle never
        // takes part in it.
        want = i == 0 ? r : BVIRTree::combine(want, r);
        ASSERT_EQ(tree.insert(r, i), Status::success);
        // Bounds are checked after 1, 10, 11 and 500 inserts. The 10th and 11th inserts sit on
        // either side of the first split, where a leaf of ten overflows.
        if (i == 0 || i == 9 || i == 10 || i == 499) {
            const Rect b = tree.getBounds();
            EXPECT_EQ(b.minx, want.minx) << i;
            EXPECT_EQ(b.miny, want.miny) << i;
            EXPECT_EQ(b.maxx, want.maxx) << i;
            EXPECT_EQ(b.maxy, want.maxy) << i;
        }
    }
}

TEST(RTree, SplitsKeepEveryNodeBetweenFourAndTenEntries)
{
    struct Case {
        const char* name;
        int count;
        bool identical;
        std::int32_t wantRootLevel;
    };
    // A root level of -1 leaves the level unchecked. Ten rectangles fit in one leaf at level 0,
    // and the eleventh forces a root at level 1 with exactly two children. The 300 identical
    // rectangles give a split nothing to separate them by, yet the fill limits must still hold.
    const Case cases[] = {
        {"one leaf", 10, false, 0},
        {"first split", 11, false, 1},
        {"identical rectangles", 300, true, -1},
        {"thousands", 5000, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The generator is re-seeded for each case, so every case draws the same rectangle
        // sequence.
        std::mt19937 rng(99u);
        BVIRTree tree;
        std::vector<Rect> stored;
        for (int i = 0; i < c.count; ++i) {
            const Rect r = c.identical ? Rect{1, 1, 2, 2} : randomRect(rng, false);
            stored.push_back(r);
            ASSERT_EQ(tree.insert(r, i), Status::success);
            // Checking after every 37th insert catches invariants broken partway through, not only
            // at the end.
            if (i % 37 == 0)
                expectWellFormed(tree);
        }
        expectWellFormed(tree);
        if (c.wantRootLevel >= 0) {
            const TreeShape s = shapeOf(tree);
            EXPECT_EQ(s.rootLevel, c.wantRootLevel);
            if (c.wantRootLevel == 1) {
                EXPECT_EQ(s.rootCount, 2);
            }
        }
        Collect all;
        // Random rectangles lie between -50 and 280, so this query contains every one of them and
        // must return all values.
        ASSERT_EQ(tree.search(Rect{-1e6, -1e6, 1e6, 1e6}, all), Status::success);
        EXPECT_EQ(all.values(), bruteForce(stored, Rect{-1e6, -1e6, 1e6, 1e6}));
    }
}

TEST(RTree, SearchStopsAtTheFirstFailingCallback)
{
    class StopAfterOne : public BVIRTree::SearchBBoxCallback {
    public:
        BV_STATUS found(std::int32_t, const Rect&) override
        {
            ++calls;
            // Any status other than success ends the search. The test expects search to return
            // that same status.
            return 51206;
        }
        int calls = 0;
    };
    BVIRTree tree;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(tree.insert(Rect{double(i), 0, double(i) + 1, 1}, i), Status::success);
    StopAfterOne stop;
    // All 50 stored rectangles meet the query, so a single call shows the search stopped at the
    // first non-success.
    EXPECT_EQ(tree.search(Rect{0, 0, 100, 1}, stop), 51206u);
    EXPECT_EQ(stop.calls, 1);

    // Searching an empty tree succeeds and reports nothing.
    BVIRTree empty;
    Collect none;
    EXPECT_EQ(empty.search(Rect{0, 0, 1, 1}, none), Status::success);
    EXPECT_TRUE(none.hits.empty());
}

TEST(RTree, RefusesRectanglesWithoutAnExtent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The cases are NaN in each coordinate, min greater than max on each axis, and an infinite
    // coordinate. Each insert must be refused, leaving the tree empty.
    const Rect cases[] = {
        {nan, 0, 1, 1}, {0, nan, 1, 1}, {0, 0, nan, 1}, {0, 0, 1, nan},
        {2, 0, 1, 1},   {0, 2, 1, 1},   {-inf, 0, 1, 1}, {0, 0, 1, inf},
    };
    BVIRTree tree;
    for (const Rect& r : cases)
        EXPECT_EQ(tree.insert(r, 1), Status::filterInvalidArgument);
    EXPECT_EQ(tree.getNumEntries(), 0);
    // A point is a valid rectangle.
    EXPECT_EQ(tree.insert(Rect{3, 3, 3, 3}, 2), Status::success);
    EXPECT_EQ(tree.getNumEntries(), 1);
}

TEST(RTree, VolumeIsAQuarterPiTimesTheSquaredDiagonal)
{
    // For a 3 by 4 rectangle the squared diagonal is 9 + 16 = 25. A point has zero diagonal and so
    // zero volume.
    EXPECT_DOUBLE_EQ(BVIRTree::volume(Rect{0, 0, 3, 4}), 0.78539825 * 25.0);
    EXPECT_EQ(BVIRTree::volume(Rect{1, 1, 1, 1}), 0.0);
}
