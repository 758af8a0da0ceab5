// Both index tables against a plain model of what they must answer: blocks
// recorded in any order, repeated ones keeping their first location, ranges
// that start, end or lie between the blocks with data.

#include "korvid/planes/KV3MSPTable.h"

#include "base/StatusCodes.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace Brevant {
namespace {

using KV3PlaneTest::makeInfo;

// One block to record: its subband and its index inside that subband's block grid, counted row by
// row, so block / blockColumns is its row.
struct Recorded {
    std::uint32_t subband, block;
};

// Increasing blocks, a block met again, blocks behind the last one (as
// raster-block sequences give), a whole row and the last block.
std::vector<Recorded> recordings(const KV3ImageInfo& info, std::uint32_t seed)
{
    std::vector<Recorded> out;
    std::mt19937 rng(seed);
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
        const std::uint32_t count = info.subbands[s].blockRows * info.subbands[s].blockColumns;
        // A subband with no blocks is skipped: nothing there can be recorded, and rng() % count
        // would divide by zero.
        if (count == 0)
            continue;
        // Steps of 1 to 5 leave gaps, so some blocks and some ranges have no data.
        for (std::uint32_t b = 0; b < count; b += 1 + rng() % 5)
            out.push_back({s, b});
        // Six random blocks may repeat an earlier one or fall behind the last recorded, which the
        // first-location rule must survive.
        for (int k = 0; k < 6; ++k)
            out.push_back({s, static_cast<std::uint32_t>(rng() % count)});
        // The last block is recorded even when the steps above jumped past it.
        out.push_back({s, count - 1});
        // The second block row when the grid has one, otherwise block c of the first row; with 4
        // columns and 4 blocks in all this records 0 to 3 again.
        for (std::uint32_t c = 0; c < info.subbands[s].blockColumns; ++c)
            out.push_back({s, info.subbands[s].blockColumns + c < count
                                  ? info.subbands[s].blockColumns + c
                                  : c});
    }
    return out;
}

TEST(KV3MSPTable, AnswerAsAModelOfTheRecordedBlocks)
{
    const KV3ImageInfo info = makeInfo(150, 90, 2, 8, 1);
    // The same recordings go to both tables; the full table must answer each block's first
    // location, the partial one the first location recorded anywhere in that block's row.
    for (bool partial : {false, true}) {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(std::string(partial ? "partial" : "full") + " seed " +
                         std::to_string(seed));
            std::unique_ptr<KV3MSPTable> table;
            if (partial)
                table = std::make_unique<KV3PartialMSPTable>();
            else
                table = std::make_unique<KV3FullMSPTable>();
            ASSERT_EQ(table->initialize(info), Status::success);
            EXPECT_EQ(table->isPartial(), partial);

            // Model: first location per block, and per block row.
            std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> firstOfBlock;
            std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> firstOfRow;
            // Each recording gets its own header position, 100, 110, 120 and on, with the body 7
            // after, so a repeat that overwrote the first location would show.
            std::int64_t position = 100;
            for (const Recorded& r : recordings(info, seed)) {
                const KV3SegmentLocation loc{static_cast<std::uint8_t>(r.subband), r.block, 0, 3,
                                             position, position + 7};
                ASSERT_EQ(table->record(loc), Status::success);
                // try_emplace leaves an existing key alone, so the model keeps the first location
                // of a block and of a row.
                firstOfBlock.try_emplace({r.subband, r.block}, position);
                firstOfRow.try_emplace({r.subband, r.block / info.subbands[r.subband].blockColumns},
                                       position);
                position += 10;
            }

            for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
                const std::uint32_t columns = info.subbands[s].blockColumns;
                const std::uint32_t count = info.subbands[s].blockRows * columns;
                // b runs to count, one past the last block, which must report no data and a null
                // find.
                for (std::uint32_t b = 0; b <= count; ++b) {
                    const bool has = firstOfBlock.count({s, b}) != 0;
                    ASSERT_EQ(table->hasData(s, b), has) << s << " " << b;
                    const KV3SegmentLocation* at = table->find(s, b);
                    ASSERT_EQ(at != nullptr, has) << s << " " << b;
                    if (!has)
                        continue;
                    const std::int64_t expected =
                        partial ? firstOfRow.at({s, b / columns}) : firstOfBlock.at({s, b});
                    EXPECT_EQ(at->headerPosition, expected) << s << " " << b;
                    EXPECT_EQ(at->bodyPosition, expected + 7);
                }
                for (std::uint32_t first = 0; first <= count; ++first)
                    for (std::uint32_t last = first; last <= count + 70; last += 1 + last % 7) {
                        // The smallest recorded block at or after first decides: with blocks 3 and
                        // 9 recorded, 4..8 finds 9 and has no data, while 4..9 has.
                        auto it = firstOfBlock.lower_bound({s, first});
                        const bool any = it != firstOfBlock.end() && it->first.first == s &&
                                         it->first.second <= last;
                        ASSERT_EQ(table->hasDataInRange(s, first, last), any)
                            << s << " " << first << ".." << last;
                    }
                // A range whose first block is past its last has no data.
                EXPECT_FALSE(table->hasDataInRange(s, 5, 4));
            }
            EXPECT_FALSE(table->hasData(static_cast<std::uint32_t>(info.subbands.size()), 0));
            // A subband index equal to the subband count and a block index equal to the subband's
            // block count are both refused.
            EXPECT_EQ(table->record({static_cast<std::uint8_t>(info.subbands.size()), 0, 0, 0, 1, 1}),
                      Status::korvidBadArgument);
            EXPECT_EQ(table->record({0, info.subbands[0].blockRows * info.subbands[0].blockColumns,
                                     0, 0, 1, 1}),
                      Status::korvidBadArgument);
        }
    }
}

TEST(KV3MSPTable, DeclaredBlockGridCostsNothing)
{
    // 513 x 268435840 in blocks of 32: about 190 million blocks. Preparing
    // either table must not touch them; only recorded blocks are kept.
    const KV3ImageInfo info = makeInfo(513, 268435840, 5, 32, 1);
    // Makes sure the grid really is that large, so the test measures what it claims.
    ASSERT_GT(info.totalBlocks, 100'000'000u);
    for (bool partial : {false, true}) {
        std::unique_ptr<KV3MSPTable> table;
        if (partial)
            table = std::make_unique<KV3PartialMSPTable>();
        else
            table = std::make_unique<KV3FullMSPTable>();
        ASSERT_EQ(table->initialize(info), Status::success);
        const std::uint32_t s = static_cast<std::uint32_t>(info.subbands.size() - 1);
        // The very last block of the last subband, the far end of the declared grid.
        const std::uint32_t last = info.subbands[s].blockRows * info.subbands[s].blockColumns - 1;
        ASSERT_EQ(table->record({static_cast<std::uint8_t>(s), last, 0, 0, 40, 44}), Status::success);
        EXPECT_TRUE(table->hasData(s, last));
        EXPECT_FALSE(table->hasData(s, last - 1));
        EXPECT_TRUE(table->hasDataInRange(s, 0, last));
        // The range stopping one short of the recorded block must not see it.
        EXPECT_FALSE(table->hasDataInRange(s, 0, last - 1));
        ASSERT_NE(table->find(s, last), nullptr);
        EXPECT_EQ(table->find(s, last)->headerPosition, 40);
    }
}

} // namespace
} // namespace Brevant
