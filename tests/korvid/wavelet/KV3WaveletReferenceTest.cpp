/*
 * Checks kv3WaveletReferenceSynthesis, which rebuilds an integer plane from a list of coefficient
 * subbands for a given number of levels. Subband 0 is the coarsest plane, and each level adds four
 * more: a residual the size of the coarser image, then three planes sized to the high-pass halves.
 * The tests pin the lifting order, tie rounding in the update step, the zero-level case, how the
 * residual enters, and the refusal of subbands that do not fit.
 */
#include "korvid/wavelet/KV3WaveletReference.h"

#include "korvid/KV3WaveletTestSupport.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Brevant;
using namespace Brevant::KV3WaveletTest;

namespace {

// Values are taken row by row as given, so {10, 11, 10, 12} in a 2 x 2 plane is the row 10 11
// above the row 10 12.
KV3CoefficientPlane plane(std::uint32_t w, std::uint32_t h, std::vector<std::int32_t> values)
{
    KV3CoefficientPlane p(w, h);
    p.values = std::move(values);
    return p;
}

// One level of a 2 x 2 image. Lifting down the columns before along the rows
// gives [10 11; 10 12]; the other order would give [10 10; 11 12].
TEST(KV3WaveletReference, LiftsColumnsBeforeRows)
{
    // One level needs five planes: coarse 7 plus residual 3 gives 10, and each of the three
    // high-pass planes holds 1.
    const std::vector<KV3CoefficientPlane> subbands = {
        plane(1, 1, {7}), plane(1, 1, {3}), plane(1, 1, {1}), plane(1, 1, {1}), plane(1, 1, {1}),
    };
    KV3CoefficientPlane out;
    ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, 1, out), Status::success);
    EXPECT_EQ(out.width, 2u);
    EXPECT_EQ(out.height, 2u);
    EXPECT_EQ(out.values, (std::vector<std::int32_t>{10, 11, 10, 12}));
}

// A 3-sample row and a 3-sample column with the update ties of rhe4: high-pass
// 3 gives a sum of 6 (1.5 rounds to 2), -1 gives -2 (-0.5 rounds to 0).
TEST(KV3WaveletReference, RoundsTiesToEvenInBothDirections)
{
    struct Case {
        std::int32_t high;
        std::vector<std::int32_t> expected;
    };
    // The expected values fit this trace for high 3: coarse plus residual gives 10 and 20, the
    // update takes the rounded 2 from each for 8 and 18, and the middle sample is 3 plus the mean
    // of 8 and 18, which is 16. The four highs put ties of 1.5, -0.5, -1.5 and 0.5 to the
    // rounding.
    const Case cases[] = {{3, {8, 16, 18}}, {-1, {10, 14, 20}}, {-3, {12, 14, 22}}, {1, {10, 16, 20}}};
    // A 3-sample side splits into 2 low and 1 high samples and a 1-sample side into 1 and 0, which
    // is why some planes have zero width or height.
    for (const Case& c : cases) {
        // Row: 3 x 1; residual 4 and 5 added to the coarse samples 6 and 15.
        const std::vector<KV3CoefficientPlane> row = {
            plane(2, 1, {6, 15}), plane(2, 1, {4, 5}), plane(1, 1, {c.high}),
            plane(2, 0, {}),      plane(1, 0, {}),
        };
        KV3CoefficientPlane out;
        ASSERT_EQ(kv3WaveletReferenceSynthesis(row, 1, out), Status::success);
        EXPECT_EQ(out.width, 3u);
        EXPECT_EQ(out.values, c.expected) << c.high;
        // Column: 1 x 3.
        const std::vector<KV3CoefficientPlane> column = {
            plane(1, 2, {6, 15}), plane(1, 2, {4, 5}), plane(0, 2, {}),
            plane(1, 1, {c.high}), plane(0, 1, {}),
        };
        // out is reused, and the column planes are the row planes turned on their side, so the
        // same three values must come out down the column.
        ASSERT_EQ(kv3WaveletReferenceSynthesis(column, 1, out), Status::success);
        EXPECT_EQ(out.height, 3u);
        EXPECT_EQ(out.values, c.expected) << c.high;
    }
}

TEST(KV3WaveletReference, CoarsestLevelIsSubbandZeroAlone)
{
    std::mt19937 rng(1);
    const std::vector<KV3CoefficientPlane> subbands = randomSubbands(21, 14, 2, -500, 500, rng);
    KV3CoefficientPlane out;
    // With zero levels the result is subband 0 untouched, whatever the other planes hold.
    ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, 0, out), Status::success);
    EXPECT_EQ(out.width, subbands[0].width);
    EXPECT_EQ(out.height, subbands[0].height);
    EXPECT_EQ(out.values, subbands[0].values);
}

TEST(KV3WaveletReference, AddsTheResidualToTheCoarserLevel)
{
    std::mt19937 rng(2);
    std::vector<KV3CoefficientPlane> subbands = randomSubbands(19, 10, 2, -500, 500, rng);
    KV3CoefficientPlane withResidual;
    ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, 2, withResidual), Status::success);
    // The same as one level over the coarser image with the residual folded in.
    KV3CoefficientPlane level1;
    // One level of the two-level set gives the image the second level starts from; its size
    // matches subbands[5], which the loop adds sample by sample.
    ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands, 1, level1), Status::success);
    for (std::size_t i = 0; i < level1.values.size(); ++i)
        level1.values[i] += subbands[5].values[i];
    // The folded image becomes subband 0, a new plane of its size adds no further residual, and
    // the second level's three high-pass planes follow unchanged.
    const std::vector<KV3CoefficientPlane> folded = {
        level1, KV3CoefficientPlane(level1.width, level1.height), subbands[6], subbands[7],
        subbands[8],
    };
    KV3CoefficientPlane viaFolded;
    ASSERT_EQ(kv3WaveletReferenceSynthesis(folded, 1, viaFolded), Status::success);
    EXPECT_EQ(viaFolded.values, withResidual.values);
}

TEST(KV3WaveletReference, RefusesSubbandsThatDoNotFit)
{
    std::mt19937 rng(4);
    const std::vector<KV3CoefficientPlane> good = randomSubbands(9, 6, 2, 0, 9, rng);
    KV3CoefficientPlane out;
    ASSERT_EQ(kv3WaveletReferenceSynthesis(good, 2, out), Status::success);
    // The set is built for two levels, so asking for three is refused.
    EXPECT_EQ(kv3WaveletReferenceSynthesis(good, 3, out), Status::korvidBadArgument);
    // Widening any single plane by one column, the coarse plane and residuals included, must be
    // refused.
    for (std::size_t broken = 0; broken < good.size(); ++broken) {
        std::vector<KV3CoefficientPlane> bad = good;
        bad[broken] = KV3CoefficientPlane(bad[broken].width + 1, bad[broken].height);
        EXPECT_EQ(kv3WaveletReferenceSynthesis(bad, 2, out), Status::korvidBadArgument) << broken;
    }
    // The dimensions stay right but one value is missing, so the value count is checked against
    // width times height as well.
    std::vector<KV3CoefficientPlane> torn = good;
    torn[3].values.pop_back();
    EXPECT_EQ(kv3WaveletReferenceSynthesis(torn, 2, out), Status::korvidBadArgument);
}

} // namespace
