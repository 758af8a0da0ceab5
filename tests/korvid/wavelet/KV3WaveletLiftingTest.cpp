/*
 * Checks the lifting arithmetic. This covers rhe4 and rhe2, which divide by 4 and by 2 and round
 * halves to even; the forward and inverse lifts over a strided signal; the windowed inverse that
 * rebuilds part of a signal; and the row kernels that add or subtract a rounded sum of two
 * neighbour rows. Each is checked against a direct definition: division with an explicit tie rule,
 * an exact round trip, whole-signal synthesis, or the Scalar forms of the same kernels.
 */
#include "korvid/wavelet/KV3Lifting.h"

#include "korvid/KV3WaveletTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

using namespace Brevant;
using namespace Brevant::KV3Lifting;

namespace {

TEST(KV3WaveletLifting, RoundsHalfToEven)
{
    struct Case {
        std::int32_t v;
        std::int32_t quarter;
        std::int32_t half;
    };
    // Ties go to the even quotient: 2/4 gives 0, 6/4 gives 2, 10/4 gives 2 and 5/2 gives 2.
    // Negatives mirror them, so -6/4 gives -2.
    const Case cases[] = {
        {0, 0, 0},   {1, 0, 0},   {2, 0, 1},    {3, 1, 2},    {5, 1, 2},    {6, 2, 3},
        {7, 2, 4},   {10, 2, 5},  {14, 4, 7},   {-1, 0, 0},   {-2, 0, -1},  {-3, -1, -2},
        {-5, -1, -2}, {-6, -2, -3}, {-7, -2, -4}, {-10, -2, -5}, {-14, -4, -7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rhe4(c.v), c.quarter) << c.v;
        EXPECT_EQ(rhe2(c.v), c.half) << c.v;
        // The 64-bit form used for the sums agrees.
        EXPECT_EQ(rhe4(std::int64_t{c.v}), c.quarter) << c.v;
        EXPECT_EQ(rhe2(std::int64_t{c.v}), c.half) << c.v;
    }
}

TEST(KV3WaveletLifting, RoundsLikeNearestEvenDivision)
{
    // Brute force over -1000..1000 against a division built by hand, in both the 64-bit and the
    // int32 overloads.
    for (std::int64_t v = -1000; v <= 1000; ++v) {
        for (const auto& [d, got] : {std::pair{4, rhe4(v)}, std::pair{2, rhe2(v)}}) {
            // q is the quotient truncated toward zero, and r keeps the sign of v. q moves one step
            // toward r when |r| is more than half of d, or exactly half with q odd. For v = -6 and
            // d = 4: q = -1 and r = -2, a tie with odd q, so the result is -2.
            const std::int64_t q = v >= 0 ? v / d : -((-v) / d);
            const std::int64_t r = v - q * d;
            std::int64_t expected = q;
            if (2 * std::abs(r) > d || (2 * std::abs(r) == d && q % 2 != 0))
                expected += r > 0 ? 1 : -1;
            EXPECT_EQ(got, expected) << v << " / " << d;
        }
    }
}

// Low-pass [10, 20], one high-pass sample between them: the update ties of
// rhe4 decide the even samples.
TEST(KV3WaveletLifting, InverseLiftsThreeSamples)
{
    struct Case {
        std::int32_t high;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {1, {10, 16, 20}}, {3, {8, 16, 18}}, {-1, {10, 14, 20}}, {-3, {12, 14, 22}}, {0, {10, 15, 20}},
    };
    for (const Case& c : cases) {
        // Low-pass samples sit at even places and high-pass between them. The expected rows fit
        // even samples 10 - rhe4(2h) and 20 - rhe4(2h) with a middle of h + rhe2 of their sum. For
        // h = 3, rhe4(6) = 2 gives 8, 18 and 3 + 13 = 16; for h = 1, the tie rhe4(2) = 0 keeps 10
        // and 20 and gives 1 + 15 = 16.
        std::vector<std::int32_t> x = {10, c.high, 20};
        inverseLift(x.data(), x.size());
        EXPECT_EQ(x, c.expected) << c.high;
    }
}

TEST(KV3WaveletLifting, OneSampleIsCopied)
{
    // None of the three lifts changes a single sample.
    std::int32_t x = 1234;
    inverseLift(&x, 1);
    EXPECT_EQ(x, 1234);
    forwardLift(&x, 1);
    EXPECT_EQ(x, 1234);
    inverseLiftWindow(&x, 1, 0, 1);
    EXPECT_EQ(x, 1234);
}

TEST(KV3WaveletLifting, ForwardThenInverseIsExact)
{
    std::mt19937 rng(7);
    struct Range {
        std::int64_t lo;
        std::int64_t hi;
    };
    const Range ranges[] = {
        {0, 255},
        {-32768, 32767},
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    };
    for (const Range& range : ranges) {
        std::uniform_int_distribution<std::int64_t> dist(range.lo, range.hi);
        // Every length from 1 to 40 meets each range, so both odd and even ends are covered up to
        // all of int32.
        for (std::size_t n = 1; n <= 40; ++n) {
            std::vector<std::int32_t> original(n);
            for (auto& v : original)
                v = static_cast<std::int32_t>(dist(rng));
            // Every other sample of a column-like layout, to cover the stride.
            std::vector<std::int32_t> strided(2 * n, -99);
            for (std::size_t i = 0; i < n; ++i)
                strided[2 * i] = original[i];
            // With stride 2 the lifts touch only the even slots, and the -99 fillers show that
            // nothing between them is written.
            forwardLift(strided.data(), n, 2);
            inverseLift(strided.data(), n, 2);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(strided[2 * i], original[i]) << n << " " << i;
                EXPECT_EQ(strided[2 * i + 1], -99);
            }
        }
    }
}

TEST(KV3WaveletLifting, WindowMatchesWholeSignalInside)
{
    std::mt19937 rng(11);
    // Odd and even lengths, each a random one-row signal of coefficients.
    for (std::uint64_t length : {2u, 3u, 4u, 5u, 9u, 16u, 23u}) {
        const KV3CoefficientPlane signal = KV3WaveletTest::randomPlane(
            static_cast<std::uint32_t>(length), 1, -100000, 100000, rng);
        std::vector<std::int32_t> whole(signal.values);
        inverseLift(whole.data(), whole.size());
        // Windows start only at even offsets, so each one begins on a low-pass sample of the
        // interleaved signal.
        for (std::uint64_t first = 0; first < length; first += 2) {
            for (std::uint64_t n = 1; first + n <= length; ++n) {
                std::vector<std::int32_t> window(signal.values.begin() + first,
                                                 signal.values.begin() + first + n);
                inverseLiftWindow(window.data(), n, first, length);
                // Exact from two samples inside each window edge that is not
                // a signal edge.
                const std::int64_t end = static_cast<std::int64_t>(first + n);
                // A window edge that is also the signal's edge is exact right up to it, while an
                // inner edge gives up two samples. For example, first = 4 and n = 6 in a length-16
                // signal checks only positions 6 and 7.
                const std::int64_t lo = first == 0 ? 0 : static_cast<std::int64_t>(first) + 2;
                const std::int64_t hi = first + n == length ? end : end - 2;
                for (std::int64_t g = lo; g < hi; ++g)
                    EXPECT_EQ(window[g - first], whole[g]) << length << " " << first << " " << n;
            }
        }
    }
}

TEST(KV3WaveletLifting, RowStepsUndoEachOther)
{
    const std::int32_t big = std::numeric_limits<std::int32_t>::max();
    const std::int32_t small = std::numeric_limits<std::int32_t>::min();
    // Extremes are mixed in so that each pair of steps must cancel even where a + b leaves int32.
    std::vector<std::int32_t> x = {5, -7, big, small, 0, 2};
    const std::vector<std::int32_t> a = {1, 2, big, small, big, -1};
    const std::vector<std::int32_t> b = {3, -9, big, small, small, -1};
    const std::vector<std::int32_t> original = x;
    // addRhe4 adds rhe4(a + b): 5 + rhe4(4) = 6, and -7 + rhe4(-7) = -7 - 2 = -9.
    addRhe4(x.data(), a.data(), b.data(), x.size());
    EXPECT_EQ(x[0], 6);
    EXPECT_EQ(x[1], -9);
    subtractRhe4(x.data(), a.data(), b.data(), x.size());
    EXPECT_EQ(x, original);
    // subtractRhe2 takes away rhe2(a + b): 5 - rhe2(4) = 3, and 2 - rhe2(-2) = 2 + 1 = 3.
    subtractRhe2(x.data(), a.data(), b.data(), x.size());
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[5], 3);
    addRhe2(x.data(), a.data(), b.data(), x.size());
    EXPECT_EQ(x, original);
}

// The chunked 32-bit row kernels against the 64-bit scalar steps: lengths
// around the chunk width, values at the 32-bit edges, the same row as both
// neighbours, and the horizontal window against the whole-signal synthesis.
TEST(KV3WaveletLifting, RowKernelsMatchScalarSteps)
{
    using Step = void (*)(std::int32_t*, const std::int32_t*, const std::int32_t*, std::size_t);
    // Pairs each row kernel with its Scalar form; for the same inputs both must leave identical
    // rows.
    struct Kernel {
        const char* name;
        Step fast;
        Step scalar;
    };
    const Kernel kernels[] = {
        {"subtractRhe4", &subtractRhe4, &Scalar::subtractRhe4},
        {"addRhe2", &addRhe2, &Scalar::addRhe2},
        {"addRhe4", &addRhe4, &Scalar::addRhe4},
        {"subtractRhe2", &subtractRhe2, &Scalar::subtractRhe2},
    };
    const std::int32_t edges[] = {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min() + 1,
                                  -3, -2, -1, 0, 1, 2, 3,
                                  std::numeric_limits<std::int32_t>::max() - 1, std::numeric_limits<std::int32_t>::max()};
    std::mt19937 rng(31);
    // Kind 0 draws only int32 edge values, kind 1 small values where rounding ties are common, and
    // kind 2 any 32-bit value.
    auto draw = [&](int kind) -> std::int32_t {
        if (kind == 0)
            return edges[rng() % std::size(edges)];
        if (kind == 1)
            return static_cast<std::int32_t>(rng() % 41) - 20;
        return static_cast<std::int32_t>(rng());
    };
    // A length of zero must leave both forms with nothing to do and equal empty rows.
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 33u, 100u}) {
        for (int kind = 0; kind < 3; ++kind) {
            for (bool sameNeighbours : {false, true}) {
                std::vector<std::int32_t> x(n), a(n), b(n);
                for (std::size_t i = 0; i < n; ++i) {
                    x[i] = draw(kind);
                    a[i] = draw(kind);
                    b[i] = draw(kind);
                }
                // Passing a as both neighbours checks the kernels when the two input rows are the
                // same memory.
                const std::int32_t* second = sameNeighbours ? a.data() : b.data();
                for (const Kernel& k : kernels) {
                    std::vector<std::int32_t> fast = x;
                    std::vector<std::int32_t> scalar = x;
                    k.fast(fast.data(), a.data(), second, n);
                    k.scalar(scalar.data(), a.data(), second, n);
                    EXPECT_EQ(fast, scalar) << k.name << " n " << n << " kind " << kind;
                }
            }
        }
    }
    // Every pair of edge values through the 32-bit forms of the steps.
    for (std::int32_t p : edges) {
        for (std::int32_t q : edges) {
            const std::int64_t sum = std::int64_t{p} + q;
            // rhe4Sum and rhe2Sum take two int32 values and must equal rounding of their exact
            // 64-bit sum for every pair of edge values.
            EXPECT_EQ(rhe4Sum(p, q), rhe4(sum)) << p << " " << q;
            EXPECT_EQ(rhe2Sum(p, q), rhe2(sum)) << p << " " << q;
        }
    }
}

} // namespace
