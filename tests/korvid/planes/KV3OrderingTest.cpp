/*
 * Checks the block orders built by createSubblockIter: version 1 gives a pipelined order, version
 * 5 a subband-major one, and the other versions tried are refused with a null result. Each order
 * must be a permutation of all blocks in which blockAt, findBlock with a reused cursor and
 * positionOf agree, also after jumps in either direction. OrderingPipe's positions are checked
 * against hand-worked values for a small image. Images too large or with an inconsistent subband
 * table must be refused by status rather than allocated.
 */
#include "korvid/planes/KV3Ordering.h"

#include "base/StatusCodes.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevant {
namespace {

using KV3PlaneTest::makeInfo;

TEST(KV3Ordering, PipelinedPositionsOf100x100)
{
    const KV3ImageInfo info = makeInfo(100, 100, 2, 8, 1);
    ASSERT_EQ(info.totalBlocks, 276u);
    OrderingPipe pipe;
    ASSERT_EQ(pipe.initialize(info), Status::success);
    // Counting hits per position: each of the 276 positions hit once means position maps the grid
    // one to one onto 0..275.
    std::vector<int> seen(276, 0);
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s)
        for (std::uint32_t d = 0; d < info.subbands[s].blockRows; ++d)
            for (std::uint32_t c = 0; c < info.subbands[s].blockColumns; ++c) {
                const std::int64_t p = pipe.position(s, d, c);
                ASSERT_GE(p, 0);
                ASSERT_LT(p, 276);
                ++seen[static_cast<std::size_t>(p)];
            }
    for (std::size_t p = 0; p < seen.size(); ++p)
        EXPECT_EQ(seen[p], 1) << "position " << p;

    // Two rows of the finest level complete before the coarser level's
    // first row; the incomplete last rows come at the end, in subband order.
    struct Case {
        std::uint32_t s, d, c;
        std::int64_t pos;
    };
    // Row 0 of subbands 5 to 8 holds 7 blocks each and fills 0..27, so subband 8's block 6 is 27,
    // and two such rows take 0..55. Rows of subbands 0 to 4 hold 4 blocks, so subband 4's block 3
    // in row 0 is 56 + 4 × 4 + 3 = 75. The last coarse row spans 228..247, the last fine row
    // 248..275.
    const Case cases[] = {
        {5, 0, 0, 0},   {6, 0, 0, 7},   {7, 0, 0, 14},  {8, 0, 6, 27},  {5, 1, 0, 28},
        {0, 0, 0, 56},  {1, 0, 0, 60},  {4, 0, 3, 75},  {0, 3, 0, 228}, {4, 3, 3, 247},
        {5, 6, 0, 248}, {8, 6, 6, 275},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pipe.position(c.s, c.d, c.c), c.pos) << c.s << " " << c.d << " " << c.c;
}

TEST(KV3Ordering, EveryOrderIsAPermutation)
{
    const std::uint32_t sizes[] = {1, 2, 3, 5, 8, 9, 17, 31, 64, 100, 129};
    const std::uint16_t blockSizes[] = {1, 3, 4, 8, 16};
    // Sizes include 1, odd sizes and sizes just past a power of two, with levels 0 to 4 and block
    // sizes 1 to 16, for both known versions.
    for (std::int32_t version : {1, 5})
        for (std::uint32_t w : sizes)
            for (std::uint32_t h : sizes)
                for (std::uint8_t levels = 0; levels <= 4; ++levels)
                    for (std::uint16_t b : blockSizes) {
                        const KV3ImageInfo info = makeInfo(w, h, levels, b, 1);
                        std::shared_ptr<const KV3SubblockIter> order;
                        ASSERT_EQ(createSubblockIter(info, version, order), Status::success)
                            << version << ": " << w << "x" << h << " L" << int(levels) << " B" << b;
                        ASSERT_EQ(order->getCount(), info.totalBlocks);
                        std::vector<std::vector<bool>> seen(info.subbands.size());
                        for (std::size_t s = 0; s < seen.size(); ++s)
                            seen[s].assign(std::uint64_t{info.subbands[s].blockRows} *
                                               info.subbands[s].blockColumns,
                                           false);
                        KV3OrderCursor walk;
                        for (std::uint64_t p = 0; p < order->getCount(); ++p) {
                            const KV3BlockId id = order->blockAt(p);
                            // One cursor walks forward through every position and must agree with
                            // blockAt at each step.
                            ASSERT_EQ(order->findBlock(p, walk), id);
                            ASSERT_LT(id.subband, seen.size());
                            ASSERT_LT(id.block, seen[id.subband].size());
                            // No block may appear twice; with getCount equal to totalBlocks, every
                            // block then appears exactly once.
                            ASSERT_FALSE(seen[id.subband][id.block]);
                            seen[id.subband][id.block] = true;
                            // positionOf must undo blockAt.
                            ASSERT_EQ(order->positionOf(id), p);
                        }
                    }
}

TEST(KV3Ordering, CursorFollowsJumpsBothWays)
{
    // A cursor kept across lookups that jump forward and back (a block load
    // after a scan, runs skipping many blocks) answers as a fresh lookup.
    const KV3ImageInfo info = makeInfo(300, 1000, 3, 8, 1);
    std::shared_ptr<const KV3SubblockIter> order;
    ASSERT_EQ(createSubblockIter(info, 1, order), Status::success);
    KV3OrderCursor cursor;
    std::uint64_t p = 0;
    for (int k = 0; k < 2000; ++k) {
        // A pseudo-random walk modulo the count, so the next position may lie far ahead of the
        // cursor or behind it.
        p = (p * 7919 + 104729 + static_cast<std::uint64_t>(k % 3)) % order->getCount();
        ASSERT_EQ(order->findBlock(p, cursor), order->blockAt(p)) << p;
        // The step right after a jump checks moving on by one from where the cursor was just left.
        if (p + 1 < order->getCount()) {
            ASSERT_EQ(order->findBlock(p + 1, cursor), order->blockAt(p + 1)) << p + 1;
        }
    }
    // Position getCount is one past the end and yields no block.
    EXPECT_EQ(order->blockAt(order->getCount()).subband, PipeSubblockIter::kNoBlock);
}

TEST(KV3Ordering, TallPipelinedOrderNeedsNoTable)
{
    // About 190 million blocks: the order answers both ways without a table
    // over them.
    const KV3ImageInfo info = makeInfo(513, 268435840, 5, 32, 1);
    std::shared_ptr<const KV3SubblockIter> order;
    ASSERT_EQ(createSubblockIter(info, 1, order), Status::success);
    ASSERT_EQ(order->getCount(), info.totalBlocks);
    KV3OrderCursor cursor;
    // Both ends and two points in the middle; each lookup must round-trip through positionOf.
    for (std::uint64_t p : {std::uint64_t{0}, std::uint64_t{1}, info.totalBlocks / 3,
                            info.totalBlocks / 2 + 17, info.totalBlocks - 2, info.totalBlocks - 1}) {
        const KV3BlockId id = order->findBlock(p, cursor);
        ASSERT_LT(id.subband, info.subbands.size()) << p;
        EXPECT_EQ(order->positionOf(id), p);
    }
}

TEST(KV3Ordering, SubbandMajorOrder)
{
    const KV3ImageInfo info = makeInfo(100, 100, 2, 8, 1);
    std::shared_ptr<const KV3SubblockIter> order;
    ASSERT_EQ(createSubblockIter(info, 5, order), Status::success);
    std::uint64_t p = 0;
    // Subband-major: all blocks of subband 0 in index order, then subband 1 and so on, so p is the
    // earlier subbands' block counts plus j.
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s)
        for (std::uint32_t j = 0; j < info.subbands[s].blockRows * info.subbands[s].blockColumns;
             ++j, ++p)
            EXPECT_EQ(order->blockAt(p), (KV3BlockId{static_cast<std::uint8_t>(s), j}));
    EXPECT_EQ(p, 276u);
}

TEST(KV3Ordering, SubbandMajorSkipsEmptySubbands)
{
    // A one-column image has subbands of width 0 and no blocks.
    const KV3ImageInfo info = makeInfo(1, 20, 2, 4, 1);
    std::shared_ptr<const KV3SubblockIter> order;
    ASSERT_EQ(createSubblockIter(info, 5, order), Status::success);
    for (std::uint64_t p = 0; p < order->getCount(); ++p) {
        const KV3BlockId id = order->blockAt(p);
        // Only subbands with columns may hold a returned block.
        EXPECT_GT(info.subbands[id.subband].blockColumns, 0u);
    }
}

TEST(KV3Ordering, OtherVersionsHaveNoOrder)
{
    const KV3ImageInfo info = makeInfo(20, 20, 1, 8, 1);
    for (std::int32_t version : {0, 2, 3, 4, 6, 255}) {
        std::shared_ptr<const KV3SubblockIter> order;
        EXPECT_EQ(createSubblockIter(info, version, order), Status::korvidBadArgument) << version;
        // A refused version also leaves the output null.
        EXPECT_EQ(order, nullptr);
    }
}

TEST(KV3Ordering, InconsistentSubbandTable)
{
    KV3ImageInfo info = makeInfo(20, 20, 2, 8, 1);
    // Dropping the last subband leaves a table that no longer matches the rest of the image info;
    // both orders refuse it as corrupt.
    info.subbands.pop_back();
    std::shared_ptr<const KV3SubblockIter> order;
    EXPECT_EQ(createSubblockIter(info, 5, order), Status::korvidCorruptFile);
    EXPECT_EQ(createSubblockIter(info, 1, order), Status::korvidCorruptFile);
}

TEST(KV3Ordering, HugeImagesAreRefusedNotAllocated)
{
    // Block counts are 32-bit per subband and 64-bit in total; the pipelined
    // table has a bounded size.
    KV3ImageInfo info = makeInfo(0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1, 1);
    std::shared_ptr<const KV3SubblockIter> order;
    EXPECT_EQ(createSubblockIter(info, 5, order), Status::korvidCorruptFile);
    // This gives a count of 2^31 blocks, which fits: the subband-major order accepts and counts
    // it, while the pipelined order reports korvidOutOfMemory instead of building its table.
    info = makeInfo(1u << 16, 1u << 15, 0, 1, 1);
    EXPECT_EQ(createSubblockIter(info, 5, order), Status::success);
    EXPECT_EQ(order->getCount(), std::uint64_t{1} << 31);
    EXPECT_EQ(createSubblockIter(info, 1, order), Status::korvidOutOfMemory);
}

} // namespace
} // namespace Brevant
