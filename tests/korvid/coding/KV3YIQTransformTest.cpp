/*
 * Checks that the integer RGB/YIQ colour transform pair is exactly invertible, and that the code
 * choosing a transformer for an image picks the right one. The static forward and inverse calls
 * are tried on single triples: known colours, random values over several sample ranges, and
 * extreme int32 values. apply is tried on strided planes, where only a window may change.
 * createTransformer is tried against band count, colour code, optional band set and direction, and
 * must return the inverse class, the forward class or null.
 */
#include "korvid/coding/KV3YIQTransform.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <random>
#include <vector>

namespace Brevant {
namespace {

using namespace KV3ColorTransformSupport;

// Holds one pixel's three channel values, which forward and inverse rewrite in place.
struct Triple {
    std::int32_t a, b, c;
};

TEST(KV3YIQTransform, KnownColours)
{
    struct Case {
        Triple rgb;
        Triple yiq;
    };
    // Each expected YIQ triple must come back to its RGB triple exactly. Greys, including the
    // negative grey -77, keep their value as the first channel and give zero in the other two.
    const Case cases[] = {
        {{255, 0, 0}, {76, 301, 106}},
        {{0, 255, 0}, {153, -141, -266}},
        {{0, 0, 255}, {26, -160, 160}},
        {{0, 0, 0}, {0, 0, 0}},
        {{128, 128, 128}, {128, 0, 0}},
        {{-77, -77, -77}, {-77, 0, 0}},
    };
    for (const Case& c : cases) {
        Triple t = c.rgb;
        RGB2YIQ::forward(t.a, t.b, t.c);
        EXPECT_EQ(t.a, c.yiq.a) << c.rgb.a << " " << c.rgb.b << " " << c.rgb.c;
        EXPECT_EQ(t.b, c.yiq.b);
        EXPECT_EQ(t.c, c.yiq.c);
        YIQ2RGB::inverse(t.a, t.b, t.c);
        EXPECT_EQ(t.a, c.rgb.a);
        EXPECT_EQ(t.b, c.rgb.b);
        EXPECT_EQ(t.c, c.rgb.c);
    }
}

TEST(KV3YIQTransform, RoundTripsOverSampleRanges)
{
    struct Range {
        std::int64_t lo, hi;
    };
    const Range ranges[] = {
        {0, 255},              // UINT8
        {-128, 127},           // SINT8
        {0, 65535},            // UINT16
        {-32768, 32767},       // SINT16
        {-70000, 70000},       // coefficients of 16-bit images
        {-(1 << 26), 1 << 26}, // large coefficients, where products pass 32 bits
    };
    // A fixed seed makes any failing triple repeat from run to run. ASSERT stops a range at its
    // first mismatch.
    std::mt19937_64 rng(20240611);
    for (const Range& r : ranges) {
        std::uniform_int_distribution<std::int64_t> dist(r.lo, r.hi);
        for (int i = 0; i < 20000; ++i) {
            const Triple in{static_cast<std::int32_t>(dist(rng)),
                            static_cast<std::int32_t>(dist(rng)),
                            static_cast<std::int32_t>(dist(rng))};
            Triple t = in;
            RGB2YIQ::forward(t.a, t.b, t.c);
            YIQ2RGB::inverse(t.a, t.b, t.c);
            ASSERT_EQ(t.a, in.a) << r.lo << ".." << r.hi;
            ASSERT_EQ(t.b, in.b);
            ASSERT_EQ(t.c, in.c);
        }
    }
}

TEST(KV3YIQTransform, ExtremeInputsStayDefined)
{
    // Out-of-range coefficients give some result but no overflow.
    constexpr std::int32_t lo = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t hi = std::numeric_limits<std::int32_t>::max();
    const Triple cases[] = {{hi, hi, hi}, {lo, lo, lo}, {hi, lo, hi}, {lo, hi, lo}, {0, hi, lo}};
    // Each triple goes through inverse and then forward, so both directions see values at the
    // int32 limits. Results are not checked; the test only requires the calls to complete.
    for (Triple t : cases) {
        YIQ2RGB::inverse(t.a, t.b, t.c);
        RGB2YIQ::forward(t.a, t.b, t.c);
    }
}

TEST(KV3YIQTransform, ApplyTouchesOnlyTheWindow)
{
    constexpr std::size_t stride = 7;
    constexpr std::size_t rows = 4;
    std::array<std::vector<std::int32_t>, 3> planes;
    std::mt19937 rng(5);
    for (auto& p : planes) {
        p.resize(stride * rows);
        for (auto& v : p)
            v = static_cast<std::int32_t>(rng() % 2001) - 1000;
    }
    const auto original = planes;
    const std::array<std::int32_t*, 3> bands{planes[0].data(), planes[1].data(), planes[2].data()};
    // With stride 7, the last three arguments select columns 2 to 4 of rows 0 to 2, matching the
    // inside test below. Row 3 and the other columns must keep their original values.
    RGB2YIQ().apply(bands, stride, 2, 3, 3);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t x = 0; x < stride; ++x) {
            const std::size_t i = r * stride + x;
            const bool inside = r < 3 && x >= 2 && x < 5;
            Triple expect{original[0][i], original[1][i], original[2][i]};
            if (inside)
                RGB2YIQ::forward(expect.a, expect.b, expect.c);
            EXPECT_EQ(planes[0][i], expect.a) << r << "," << x;
            EXPECT_EQ(planes[1][i], expect.b);
            EXPECT_EQ(planes[2][i], expect.c);
        }
    }
    // Applying the inverse over the same window must restore every plane exactly, window and
    // border alike.
    YIQ2RGB().apply(bands, stride, 2, 3, 3);
    EXPECT_EQ(planes, original);
}

TEST(KV3YIQTransform, CreateTransformer)
{
    enum Expect { None, Inverse, Forward };
    // Builds a KV3BandSet from a list of band indices, so each case can state its set inline.
    auto set = [](std::initializer_list<std::uint16_t> bands) {
        KV3BandSet s;
        for (auto b : bands)
            s.add(b);
        return s;
    };
    struct Case {
        std::uint16_t bands;
        std::uint8_t code;
        std::optional<KV3BandSet> bandSet;
        bool inverse;
        Expect expect;
    };
    // The codes 4, 10 and 13 with inverse true, and 7 with inverse false, give a transformer.
    // Codes 0, 5 and 254 give none. A band set gives a transformer only when it holds bands 0, 1
    // and 2, as the cases with sets {1, 2, 3}, {0, 2} and {3} show.
    const Case cases[] = {
        {3, 4, std::nullopt, true, Inverse},
        {3, 7, std::nullopt, false, Forward},
        {3, 10, std::nullopt, true, Inverse},
        {4, 13, std::nullopt, true, Inverse},
        {3, 254, std::nullopt, true, None},
        {3, 5, std::nullopt, true, None},
        {3, 0, std::nullopt, true, None},
        // Too few bands for the transform, whatever the code says.
        {1, 4, std::nullopt, true, None},
        {2, 4, std::nullopt, true, None},
        {2, 4, set({0, 1}), true, None},
        // Band sets: all bands, or bands 0-2 among them.
        {3, 4, set({0, 1, 2}), true, Inverse},
        {5, 4, set({0, 1, 2, 4}), true, Inverse},
        {5, 4, set({0, 1, 2, 3, 4}), true, Inverse},
        {5, 4, set({1, 2, 3}), true, None},
        {3, 4, set({1}), true, None},
        {3, 4, set({0, 2}), true, None},
        {4, 4, set({3}), true, None},
    };
    for (const Case& c : cases) {
        KV3ImageInfo info = KV3PlaneTest::makeInfo(16, 16, 1, 8, c.bands);
        info.colorTransformCode = c.code;
        // Passes the address of the case's own band set, or nullptr when the case has none.
        auto t = createTransformer(info, c.inverse, c.bandSet ? &*c.bandSet : nullptr);
        SCOPED_TRACE(testing::Message() << "bands " << c.bands << " code " << int(c.code));
        switch (c.expect) {
        case None:
            EXPECT_EQ(t, nullptr);
            break;
        case Inverse:
            // dynamic_cast checks the concrete class that was returned. A null result, or a
            // transformer of the other direction, fails here.
            EXPECT_NE(dynamic_cast<YIQ2RGB*>(t.get()), nullptr);
            break;
        case Forward:
            EXPECT_NE(dynamic_cast<RGB2YIQ*>(t.get()), nullptr);
            break;
        }
    }
}

} // namespace
} // namespace Brevant
