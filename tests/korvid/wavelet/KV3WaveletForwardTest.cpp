/*
 * Checks the forward wavelet. kv3WaveletSubbandSizes and kv3WaveletLevelSize give the subband
 * layout, kv3WaveletForward analyses a whole plane into that layout, and KV3WaveletAnalyzer does
 * the same row by row, handing each subband row to a KV3SubbandRowSink. Results are checked
 * against the layout sizes and against kv3WaveletReferenceSynthesis, which must rebuild the input
 * exactly. The analyzer's calls must come in order: create, then one pushRow per image row from
 * top to bottom, then one finish; breaking that order, a bad argument or a failing sink each
 * return a status.
 */
#include "korvid/wavelet/KV3WaveletForward.h"
#include "korvid/wavelet/KV3WaveletReference.h"

#include "korvid/KV3WaveletTestSupport.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Brevant;
using namespace Brevant::KV3WaveletTest;

namespace {

// Bounds of the widest range in IsLossless, held as 64-bit to match randomPlane's limits.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();

TEST(KV3WaveletForward, SubbandSizesFollowTheTable)
{
    // Entry 0 is the coarsest band, followed by one group of four per level, coarsest first. Each
    // group splits the finer level w by h into (ceil w/2, ceil h/2), (floor w/2, ceil h/2), (ceil
    // w/2, floor h/2) and (floor w/2, floor h/2). Level 1 comes from 5x3 as 3x2, 2x2, 3x1, 2x1,
    // and level 2 from 3x2 as 2x1, 1x1, 2x1, 1x1.
    const std::vector<KV3SubbandSize> sizes = kv3WaveletSubbandSizes(5, 3, 2);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {2, 1}, {2, 1}, {1, 1}, {2, 1}, {1, 1}, {3, 2}, {2, 2}, {3, 1}, {2, 1},
    };
    ASSERT_EQ(sizes.size(), expected.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        EXPECT_EQ(sizes[i].width, expected[i].first) << i;
        EXPECT_EQ(sizes[i].height, expected[i].second) << i;
    }
    // Past the useful depth the levels stay one sample across.
    const std::vector<KV3SubbandSize> deep = kv3WaveletSubbandSizes(1, 1, 3);
    // A 1x1 image at three levels has 13 entries, and every group repeats 1x1, 0x1, 1x0, 0x0,
    // which perRole indexes by i % 4.
    ASSERT_EQ(deep.size(), 13u);
    const std::pair<std::uint32_t, std::uint32_t> perRole[4] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};
    EXPECT_EQ(deep[0].width, 1u);
    EXPECT_EQ(deep[0].height, 1u);
    for (std::size_t i = 1; i < deep.size(); ++i) {
        EXPECT_EQ(deep[i].width, perRole[i % 4].first) << i;
        EXPECT_EQ(deep[i].height, perRole[i % 4].second) << i;
    }
    // Level size is the size divided by 2^levels, rounded up: 1000/8 gives 125 and 1001/8 gives
    // 126. A nonzero size never drops below 1, however deep, and 0 stays 0.
    EXPECT_EQ(kv3WaveletLevelSize(1000, 3), 125u);
    EXPECT_EQ(kv3WaveletLevelSize(1001, 3), 126u);
    EXPECT_EQ(kv3WaveletLevelSize(7, 200), 1u);
    EXPECT_EQ(kv3WaveletLevelSize(0, 2), 0u);
}

// [8, 16, 18] is the synthesis of low-pass [10, 20] and high-pass 3.
TEST(KV3WaveletForward, AnalysesOneRow)
{
    // One level over a 3x1 row gives 5 subbands: the 2-wide low-pass, a 2-wide residual of zeros,
    // one high-pass sample, and two bands of height floor(1/2) = 0, which stay empty.
    KV3CoefficientPlane image(3, 1);
    image.values = {8, 16, 18};
    std::vector<KV3CoefficientPlane> subbands;
    ASSERT_EQ(kv3WaveletForward(image, 1, subbands), Status::success);
    ASSERT_EQ(subbands.size(), 5u);
    EXPECT_EQ(subbands[0].values, (std::vector<std::int32_t>{10, 20}));
    EXPECT_EQ(subbands[1].values, (std::vector<std::int32_t>{0, 0}));
    EXPECT_EQ(subbands[2].values, (std::vector<std::int32_t>{3}));
    EXPECT_TRUE(subbands[3].values.empty());
    EXPECT_TRUE(subbands[4].values.empty());
}

TEST(KV3WaveletForward, IsLosslessForAnySizeAndLevelCount)
{
    struct Size {
        std::uint32_t w;
        std::uint32_t h;
    };
    const Size sizes[] = {{1, 1},  {1, 9},   {9, 1},   {2, 2},   {3, 5},   {5, 3},  {2, 17},
                          {7, 11}, {13, 1},  {31, 29}, {64, 64}, {65, 33}, {4, 127}};
    struct Range {
        std::int64_t lo;
        std::int64_t hi;
    };
    // The last range spans all of int32, so the round trip must stay exact at the extremes.
    const Range ranges[] = {{0, 255}, {-32768, 32767}, {-(1 << 30), 1 << 30}, {kInt32Min, kInt32Max}};
    // Counts include 0 and also depths such as 6 and 10, which go past where the small sizes stop
    // shrinking.
    const unsigned levelCounts[] = {0, 1, 2, 3, 6, 10};
    std::mt19937 rng(3);
    for (const Size& size : sizes) {
        for (const Range& range : ranges) {
            const KV3CoefficientPlane image = randomPlane(size.w, size.h, range.lo, range.hi, rng);
            for (unsigned levels : levelCounts) {
                SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " L" << levels
                                                << " range " << range.lo);
                std::vector<KV3CoefficientPlane> subbands;
                ASSERT_EQ(kv3WaveletForward(image, levels, subbands), Status::success);
                const std::vector<KV3SubbandSize> layout =
                    kv3WaveletSubbandSizes(size.w, size.h, levels);
                // Every subband must match the layout size before synthesis is tried.
                ASSERT_EQ(subbands.size(), layout.size());
                for (std::size_t i = 0; i < layout.size(); ++i) {
                    EXPECT_EQ(subbands[i].width, layout[i].width);
                    EXPECT_EQ(subbands[i].height, layout[i].height);
                }
                KV3CoefficientPlane back;
                ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, levels, back), Status::success);
                EXPECT_EQ(back.width, size.w);
                EXPECT_EQ(back.height, size.h);
                EXPECT_EQ(back.values, image.values);
            }
        }
    }
}

// The coarser levels are analyses of the low-pass image itself, so nothing
// is left for the residual subbands, and every coarser reconstruction is the
// low-pass image of the level above.
TEST(KV3WaveletForward, ResidualSubbandsAreZero)
{
    std::mt19937 rng(5);
    const KV3CoefficientPlane image = randomPlane(37, 23, 0, 65535, rng);
    std::vector<KV3CoefficientPlane> subbands;
    ASSERT_EQ(kv3WaveletForward(image, 4, subbands), Status::success);
    EXPECT_EQ(subbands[0].width, subbands[1].width);
    EXPECT_EQ(subbands[0].height, subbands[1].height);
    // Index 4n - 3 is the first entry of the group for level n, the one sized like that level's
    // low-pass; for n = 1 that is subband 1, whose size matched subband 0 above.
    for (unsigned n = 1; n <= 4; ++n) {
        for (std::int32_t v : subbands[4 * n - 3].values)
            ASSERT_EQ(v, 0) << n;
    }
    // Synthesis over run levels gives the image at that depth. Analysing the next finer image once
    // must return it as the low-pass band, for run 0 through 3.
    for (unsigned run = 0; run < 4; ++run) {
        std::vector<KV3CoefficientPlane> coarse;
        KV3CoefficientPlane level;
        ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, run, level), Status::success);
        KV3CoefficientPlane lowPass;
        ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, run + 1, lowPass), Status::success);
        // The level above, analysed once more, has `level` as its low-pass band.
        ASSERT_EQ(kv3WaveletForward(lowPass, 1, coarse), Status::success);
        EXPECT_EQ(coarse[0].values, level.values) << run;
    }
}

// Records the rows the analyzer emits and can fail on one subband.
class RecordingSink final : public KV3SubbandRowSink {
public:
    // nextRow holds, for each subband, the row index it expects next, starting at zero everywhere.
    explicit RecordingSink(std::size_t subbands) : nextRow(subbands, 0) {}

    BV_STATUS putSubbandRow(std::uint32_t subband, std::uint32_t row,
                            std::span<const std::int32_t>) override
    {
        // A failing subband returns failStatus before any bookkeeping, so its rows are never
        // counted.
        if (subband == failSubband)
            return failStatus;
        // An unknown subband or a row out of sequence raises outOfOrder without moving nextRow, so
        // a skipped or repeated row leaves later counts short.
        if (subband >= nextRow.size() || row != nextRow[subband])
            ++outOfOrder;
        else
            ++nextRow[subband];
        return Status::success;
    }

    std::vector<std::uint32_t> nextRow;
    int outOfOrder = 0;
    // With all bits set, no test layout reaches this index, so nothing fails unless a test sets
    // it.
    std::uint32_t failSubband = ~std::uint32_t{0};
    BV_STATUS failStatus = 0;
};

TEST(KV3WaveletForward, StreamsRowsInOrderWithMemoryOfAFewRows)
{
    const std::uint32_t width = 45;
    std::vector<std::int32_t> row(width, 0);
    std::uint64_t buffered = 0;
    // The two heights are far apart. buffered keeps the value from the 50-row pass so the 3001-row
    // pass can be compared against it.
    for (std::uint32_t height : {50u, 3001u}) {
        // Three levels give 4 * 3 + 1 = 13 subbands.
        RecordingSink sink(4 * 3 + 1);
        std::unique_ptr<KV3WaveletAnalyzer> analyzer;
        ASSERT_EQ(KV3WaveletAnalyzer::create(width, height, 3, sink, analyzer), Status::success);
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x)
                row[x] = static_cast<std::int32_t>((x * 7 + y * 13) % 251);
            ASSERT_EQ(analyzer->pushRow(row), Status::success);
        }
        ASSERT_EQ(analyzer->finish(), Status::success);
        EXPECT_EQ(sink.outOfOrder, 0);
        const std::vector<KV3SubbandSize> layout = kv3WaveletSubbandSizes(width, height, 3);
        for (std::size_t i = 0; i < layout.size(); ++i) {
            // Zero-wide subbands get no rows.
            EXPECT_EQ(sink.nextRow[i], layout[i].width ? layout[i].height : 0u) << i;
        }
        // Memory depends on the width only.
        if (buffered == 0)
            buffered = analyzer->getBufferedSampleCount();
        EXPECT_EQ(analyzer->getBufferedSampleCount(), buffered);
        // For width 45 the bound is 3 * 7 * 45 = 945 samples.
        EXPECT_LE(buffered, 3u * 7u * width);
    }
}

TEST(KV3WaveletForward, RefusesBadUse)
{
    RecordingSink sink(5);
    std::unique_ptr<KV3WaveletAnalyzer> analyzer;
    // Zero width, zero height and 256 levels are bad arguments, and a width of 0x40000000 fails
    // allocation instead. None of these calls leaves an analyzer behind.
    EXPECT_EQ(KV3WaveletAnalyzer::create(0, 4, 1, sink, analyzer), Status::korvidBadArgument);
    EXPECT_EQ(KV3WaveletAnalyzer::create(4, 0, 1, sink, analyzer), Status::korvidBadArgument);
    EXPECT_EQ(KV3WaveletAnalyzer::create(4, 4, 256, sink, analyzer), Status::korvidBadArgument);
    EXPECT_EQ(KV3WaveletAnalyzer::create(0x40000000u, 4, 1, sink, analyzer),
              Status::korvidOutOfMemory);
    EXPECT_FALSE(analyzer);

    ASSERT_EQ(KV3WaveletAnalyzer::create(4, 2, 1, sink, analyzer), Status::success);
    const std::vector<std::int32_t> shortRow(3, 0);
    const std::vector<std::int32_t> row(4, 1);
    // A wrong-length row is refused without being counted: two full rows still complete the 2-row
    // image.
    EXPECT_EQ(analyzer->pushRow(shortRow), Status::korvidBadArgument);
    EXPECT_EQ(analyzer->pushRow(row), Status::success);
    // Calling finish before every row is pushed is refused, and pushing can go on afterwards.
    EXPECT_EQ(analyzer->finish(), Status::korvidBadArgument);
    EXPECT_EQ(analyzer->pushRow(row), Status::success);
    // A third row for a 2-row image is refused, and so is a second finish.
    EXPECT_EQ(analyzer->pushRow(row), Status::korvidBadArgument);
    EXPECT_EQ(analyzer->finish(), Status::success);
    EXPECT_EQ(analyzer->finish(), Status::korvidBadArgument);

    KV3CoefficientPlane empty;
    std::vector<KV3CoefficientPlane> subbands;
    EXPECT_EQ(kv3WaveletForward(empty, 1, subbands), Status::korvidBadArgument);
}

TEST(KV3WaveletForward, SinkFailureEndsTheTransform)
{
    // Two levels give 9 subbands, and subband 6 is set to fail with a write error.
    RecordingSink sink(9);
    sink.failSubband = 6;
    sink.failStatus = Status::korvidWriteError;
    std::unique_ptr<KV3WaveletAnalyzer> analyzer;
    ASSERT_EQ(KV3WaveletAnalyzer::create(8, 8, 2, sink, analyzer), Status::success);
    const std::vector<std::int32_t> row(8, 5);
    BV_STATUS st = Status::success;
    // Rows are pushed until one fails, and the sink's status comes back unchanged.
    for (int y = 0; y < 8 && st == Status::success; ++y)
        st = analyzer->pushRow(row);
    EXPECT_EQ(st, Status::korvidWriteError);
    // The failure sticks: every later pushRow and finish returns the same status.
    EXPECT_EQ(analyzer->pushRow(row), Status::korvidWriteError);
    EXPECT_EQ(analyzer->finish(), Status::korvidWriteError);
}

} // namespace
