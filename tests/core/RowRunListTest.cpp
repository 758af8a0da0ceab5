/*
 * Checks the run helpers and the per-row run list. Runs are inclusive column pairs, so {0, 9}
 * covers ten pixels. uniteRuns and intersectRuns are each called twice with the arguments swapped,
 * so every table case also checks that both are symmetric. BVIRowRunList is checked for row
 * bounds, pixel totals, copying, resizing and row-wise intersection of two lists.
 */
#include "core/RowRunList.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

using namespace Brevant;

namespace {

// One table row shared by both run tests: two inputs, the result expected in either argument
// order, and a name printed on failure.
struct PairCase {
    const char* name;
    BVIRowRuns a;
    BVIRowRuns b;
    BVIRowRuns expected;
};

TEST(RowRunsTest, Unite)
{
    // Runs merge only when they share a column: {0, 5} and {6, 9} are adjacent yet stay two runs,
    // while {0, 5} and {5, 9} become {0, 9}.
    const PairCase cases[] = {
        {"touching runs stay apart", {{0, 5}}, {{6, 9}}, {{0, 5}, {6, 9}}},
        {"overlapping by one column merge", {{0, 5}}, {{5, 9}}, {{0, 9}}},
        {"contained", {{0, 10}}, {{2, 3}}, {{0, 10}}},
        {"bridge", {{0, 3}, {10, 12}}, {{2, 11}}, {{0, 12}}},
        {"interleaved", {{0, 1}, {8, 9}}, {{4, 5}, {20, 30}}, {{0, 1}, {4, 5}, {8, 9}, {20, 30}}},
        {"one side empty", {}, {{3, 4}}, {{3, 4}}},
        {"both empty", {}, {}, {}},
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(uniteRuns(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(uniteRuns(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}

TEST(RowRunsTest, Intersect)
{
    // Because ends are inclusive, {0, 5} and {5, 9} share column 5 and intersect to the
    // single-column run {5, 5}, while {0, 2} and {3, 9} give nothing.
    const PairCase cases[] = {
        {"overlap", {{0, 5}}, {{3, 9}}, {{3, 5}}},
        {"one run over two", {{0, 2}, {4, 8}}, {{1, 5}}, {{1, 2}, {4, 5}}},
        {"disjoint", {{0, 2}}, {{3, 9}}, {}},
        {"single column", {{0, 5}}, {{5, 9}}, {{5, 5}}},
        {"several", {{0, 10}}, {{1, 2}, {4, 5}, {8, 12}}, {{1, 2}, {4, 5}, {8, 10}}},
        {"same end", {{0, 4}, {6, 7}}, {{2, 4}, {7, 9}}, {{2, 4}, {7, 7}}},
        {"empty", {}, {{1, 2}}, {}},
    };
    for (const PairCase& c : cases) {
        EXPECT_EQ(intersectRuns(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(intersectRuns(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}

TEST(RowRunListTest, RowsAndTotals)
{
    BVIRowRunList list;
    EXPECT_EQ(list.getNumRows(), 0u);
    EXPECT_TRUE(list.getRow(0).empty());
    ASSERT_EQ(list.resize(3), Status::success);
    EXPECT_EQ(list.getNumRows(), 3u);

    EXPECT_EQ(list.setRow(0, {{0, 9}, {20, 20}}), Status::success);
    // Negative columns are stored as given; the run {-4, 1000} counts 1005 pixels.
    EXPECT_EQ(list.setRow(2, {{-4, 1000}}), Status::success);
    // Row 3 is one past the three rows, so setRow fails, while reading any out-of-range row, such
    // as 99 below, just returns an empty run set.
    EXPECT_EQ(list.setRow(3, {{0, 1}}), Status::badParameter);
    EXPECT_EQ(list.getRow(0), (BVIRowRuns{{0, 9}, {20, 20}}));
    EXPECT_TRUE(list.getRow(1).empty());
    EXPECT_TRUE(list.getRow(99).empty());
    // Inclusive counts: 10 for {0, 9}, 1 for {20, 20} and 1005 for {-4, 1000}; the empty row 1
    // adds nothing.
    EXPECT_DOUBLE_EQ(list.getTotalPixels(), 10 + 1 + 1005);

    EXPECT_EQ(list.setRow(0, {}), Status::success);
    EXPECT_TRUE(list.getRow(0).empty());

    BVIRowRunList copy;
    // The copy takes the source's row count as well as its runs.
    ASSERT_EQ(copy.copyFrom(list), Status::success);
    EXPECT_EQ(copy.getNumRows(), 3u);
    EXPECT_EQ(copy.getRow(2), list.getRow(2));

    // Resizing drops every row.
    ASSERT_EQ(list.resize(2), Status::success);
    EXPECT_TRUE(list.getRow(0).empty());
    EXPECT_DOUBLE_EQ(list.getTotalPixels(), 0.0);
}

TEST(RowRunListTest, IntersectLists)
{
    BVIRowRunList a;
    BVIRowRunList b;
    ASSERT_EQ(a.resize(2), Status::success);
    ASSERT_EQ(b.resize(4), Status::success);
    a.setRow(0, {{0, 5}});
    a.setRow(1, {{0, 9}});
    b.setRow(0, {{3, 9}});
    b.setRow(1, {{20, 30}});
    b.setRow(2, {{0, 9}});

    BVIRowRunList out;
    // The result gets the larger row count, 4, even though a has only 2 rows.
    ASSERT_EQ(out.intersect(a, b), Status::success);
    EXPECT_EQ(out.getNumRows(), 4u);
    EXPECT_EQ(out.getRow(0), (BVIRowRuns{{3, 5}}));
    // Row 1 has {0, 9} against {20, 30}, which do not overlap.
    EXPECT_TRUE(out.getRow(1).empty());
    EXPECT_TRUE(out.getRow(2).empty()) << "rows only one list has stay empty";

    // The result may replace one of its inputs.
    ASSERT_EQ(a.intersect(a, b), Status::success);
    EXPECT_EQ(a.getNumRows(), 4u);
    EXPECT_EQ(a.getRow(0), (BVIRowRuns{{3, 5}}));
}

} // namespace
