/*
 * Tests BVISample storage, conversion, clamping and comparison, and BVIPixel construction from
 * colour spaces, band selections and sample arrays. It also tests pixel layout and compatibility
 * checks, BVIPixelLookupTable block allocation and makeDefaultFillPixel. Helpers copy a pixel's
 * sample colours, indices or values into vectors, so one expectation compares a whole pixel. Most
 * tests walk a table of cases under SCOPED_TRACE, so a failure names its row. FakeImage provides
 * only the pixel properties and optional background that the default fill pixel is built from.
 */
#include "core/Image.h"
#include "core/Pixel.h"
#include "core/PixelLookupTable.h"
#include "core/Sample.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Short aliases keep the colour lists in the case tables on one line.
constexpr BVISampleColor MS = BVI_COLOR_MULTISPECTRAL;
constexpr BVISampleColor PA = PREMULTIPLIED_ALPHA;

// NaN never compares equal, so expected NaN results need a predicate that treats two NaNs as the
// same value.
bool sameValue(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The value goes through setValueFromDouble, so the sample holds it already clamped or truncated
// for its type, as a stored value would be.
BVISample sampleOf(BVIDataType type, double v)
{
    BVISample s(0, GRAY, type);
    s.setValueFromDouble(v);
    return s;
}

// The colour, index and value helpers each walk samples 0 to getNumSamples()-1 in order, so the
// vectors compare element by element with the expected lists.
std::vector<BVISampleColor> colorsOf(const BVIPixel& p)
{
    std::vector<BVISampleColor> colors;
    for (std::uint16_t i = 0; i < p.getNumSamples(); ++i)
        colors.push_back(p.getSample(i).getColor());
    return colors;
}

std::vector<std::int32_t> indicesOf(const BVIPixel& p)
{
    std::vector<std::int32_t> indices;
    for (std::uint16_t i = 0; i < p.getNumSamples(); ++i)
        indices.push_back(p.getSample(i).getIndex());
    return indices;
}

std::vector<double> valuesOf(const BVIPixel& p)
{
    std::vector<double> values;
    for (std::uint16_t i = 0; i < p.getNumSamples(); ++i)
        values.push_back(p.getSample(i).getValueAsDouble());
    return values;
}

// A pixel of colour space `cs` whose samples carry exactly `colors`.
BVIPixel pixelWithColors(BVIColorSpace cs, const std::vector<BVISampleColor>& colors,
                         BVIDataType type = UINT8)
{
    BVIPixel p(cs, static_cast<std::uint16_t>(colors.size()), type);
    // Construction first gives the colour space's default colours. Overwriting them afterwards
    // builds combinations the defaults never produce, such as RGBK with named colours.
    for (std::uint16_t i = 0; i < colors.size(); ++i)
        p.getSample(i).setColor(colors[i]);
    return p;
}

// ---------------------------------------------------------------- samples

TEST(SampleTest, DefaultAndConstructed)
{
    // A default sample has index -1, no data type, zero size and precision, and reads NaN. It
    // counts as neither maximum nor minimum.
    const BVISample empty;
    EXPECT_EQ(empty.getIndex(), -1);
    EXPECT_EQ(empty.getDataType(), BVI_DATATYPE_INVALID);
    EXPECT_EQ(empty.getByteSize(), 0);
    EXPECT_EQ(empty.getPrecision(), 0);
    EXPECT_TRUE(std::isnan(empty.getValueAsDouble()));
    EXPECT_FALSE(empty.isMaximum());
    EXPECT_FALSE(empty.isMinimum());

    // The constructor reads the initial value from the raw pointer in the sample's own type, so
    // 0x1234 reads back as 4660.
    const std::uint16_t raw = 0x1234;
    const BVISample given(5, BLUE, UINT16, &raw);
    EXPECT_EQ(given.getIndex(), 5);
    EXPECT_EQ(given.getColor(), BLUE);
    EXPECT_EQ(given.getByteSize(), 2);
    EXPECT_EQ(given.getPrecision(), 16);
    EXPECT_EQ(given.getValueAsDouble(), 4660.0);

    // Without a data pointer the value starts at zero.
    EXPECT_EQ(BVISample(0, RED, FLOAT64).getValueAsDouble(), 0.0);

    // assign takes over index, colour, type, byte size, precision and value together.
    BVISample copy;
    copy.assign(given);
    EXPECT_EQ(copy.getIndex(), 5);
    EXPECT_EQ(copy.getColor(), BLUE);
    EXPECT_EQ(copy.getDataType(), UINT16);
    EXPECT_EQ(copy.getByteSize(), 2);
    EXPECT_EQ(copy.getPrecision(), 16);
    EXPECT_EQ(copy.getValueAsDouble(), 4660.0);
}

TEST(SampleTest, SetPrecisionClamps)
{
    struct Case {
        BVIDataType type;
        std::uint8_t bits;
        std::int32_t expected;
    };
    // Precision is held within 1 to the type's bit width: 0 becomes 1, 200 on UINT16 becomes 16, 9
    // on UINT8 becomes 8, and 255 on FLOAT64 becomes 64.
    const Case cases[] = {
        {UINT16, 0, 1},   {UINT16, 1, 1},   {UINT16, 2, 2},  {UINT16, 12, 12},
        {UINT16, 15, 15}, {UINT16, 16, 16}, {UINT16, 200, 16}, {UINT8, 9, 8},
        {SINT32, 31, 31}, {FLOAT64, 255, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(getDataTypeName(c.type)) + " bits " + std::to_string(c.bits));
        BVISample s(0, GRAY, c.type);
        s.setPrecision(c.bits);
        EXPECT_EQ(s.getPrecision(), c.expected);
    }
}

TEST(SampleTest, SetValueFromDoubleClampsTruncatesAndRounds)
{
    struct Case {
        BVIDataType type;
        double input;
        double expected;
    };
    // Integer types truncate toward zero (3.9 to 3, -3.9 to -3, -0.5 to 0) and saturate at their
    // limits, infinities included. NaN becomes the type's minimum: 0 for unsigned and -128 for
    // SINT8. FLOAT32 rounds to float and clamps finite overflow to plus or minus FLT_MAX, but
    // keeps infinities and NaN. FLOAT64 stores the value unchanged.
    const Case cases[] = {
        {UINT8, 3.9, 3.0},
        {UINT8, -0.5, 0.0},
        {UINT8, -1e10, 0.0},
        {UINT8, 255.9, 255.0},
        {UINT8, 300.0, 255.0},
        {UINT8, kNaN, 0.0},
        {UINT8, kInf, 255.0},
        {UINT8, -kInf, 0.0},
        {SINT8, -3.9, -3.0},
        {SINT8, -129.0, -128.0},
        {SINT8, 127.5, 127.0},
        {SINT8, 1e300, 127.0},
        {SINT8, kNaN, -128.0},
        {UINT16, 65535.99, 65535.0},
        {UINT16, 70000.0, 65535.0},
        {UINT16, -1.0, 0.0},
        {UINT16, kNaN, 0.0},
        {SINT16, -32768.9, -32768.0},
        {SINT16, 40000.0, 32767.0},
        {SINT16, kNaN, -32768.0},
        {UINT32, 4294967295.0, 4294967295.0},
        {UINT32, 4294967294.9, 4294967294.0},
        {UINT32, 5e9, 4294967295.0},
        {UINT32, -1.0, 0.0},
        {UINT32, kNaN, 0.0},
        {SINT32, -2147483648.9, -2147483648.0},
        {SINT32, 2147483647.9, 2147483647.0},
        {SINT32, 3e9, 2147483647.0},
        {SINT32, -3e9, -2147483648.0},
        {SINT32, -kInf, -2147483648.0},
        {SINT32, kNaN, -2147483648.0},
        {FLOAT32, 0.1, static_cast<double>(0.1f)},
        {FLOAT32, 2.5, 2.5},
        {FLOAT32, -7.0, -7.0},
        {FLOAT32, 1e39, static_cast<double>(FLT_MAX)},
        {FLOAT32, -1e39, -static_cast<double>(FLT_MAX)},
        {FLOAT32, kInf, kInf},
        {FLOAT32, kNaN, kNaN},
        {FLOAT64, 0.1, 0.1},
        {FLOAT64, 1e300, 1e300},
        {FLOAT64, -kInf, -kInf},
        {FLOAT64, kNaN, kNaN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(getDataTypeName(c.type)) + " <- " + std::to_string(c.input));
        const BVISample s = sampleOf(c.type, c.input);
        EXPECT_PRED2(sameValue, s.getValueAsDouble(), c.expected);
    }

    // A sample with no data type ignores the write and keeps reading NaN.
    BVISample invalid;
    invalid.setValueFromDouble(5.0);
    EXPECT_TRUE(std::isnan(invalid.getValueAsDouble()));
}

TEST(SampleTest, TypeMaximumAndMinimum)
{
    for (const BVIDataType type : {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64}) {
        SCOPED_TRACE(getDataTypeName(type));
        BVISample s(0, GRAY, type);
        s.setToMaximum();
        EXPECT_EQ(s.getValueAsDouble(), getDataTypeMaximum(type));
        EXPECT_TRUE(s.isMaximum());
        EXPECT_FALSE(s.isMinimum());
        s.setToMinimum();
        EXPECT_EQ(s.getValueAsDouble(), getDataTypeMinimum(type));
        EXPECT_TRUE(s.isMinimum());
        EXPECT_FALSE(s.isMaximum());
    }

    // For FLOAT32 the type maximum is 1.0. isMaximum only matches that exact value, so both 0.999
    // and 2.0 fall outside it.
    BVISample f(0, GRAY, FLOAT32);
    f.setToMaximum();
    EXPECT_EQ(f.getValueAsDouble(), 1.0);
    f.setValueFromDouble(0.999);
    EXPECT_FALSE(f.isMaximum());
    f.setValueFromDouble(2.0);
    EXPECT_FALSE(f.isMaximum());
}

TEST(SampleTest, MaxOfAndMinOfCompareInOwnType)
{
    struct Case {
        BVIDataType type;
        double a;
        double b;
        double larger;
        double smaller;
    };
    // Values near the 32-bit limits would compare wrongly in a narrower type, so both operations
    // must work in the sample's own type. Each case runs in both orders to show the result does
    // not depend on which sample is first.
    const Case cases[] = {
        {UINT32, 4e9, 1.0, 4e9, 1.0},
        {SINT32, -2e9, 2e9, 2e9, -2e9},
        {SINT8, -1.0, 1.0, 1.0, -1.0},
        {UINT8, 255.0, 0.0, 255.0, 0.0},
        {SINT16, -30000.0, 20000.0, 20000.0, -30000.0},
        {UINT16, 65535.0, 1.0, 65535.0, 1.0},
        {FLOAT32, 0.25, -0.5, 0.25, -0.5},
        {FLOAT64, 1e10, -1e10, 1e10, -1e10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(getDataTypeName(c.type));
        for (const bool swap : {false, true}) {
            const BVISample first = sampleOf(c.type, swap ? c.b : c.a);
            const BVISample second = sampleOf(c.type, swap ? c.a : c.b);
            BVISample hi = first;
            hi.setToMaxOf(second);
            EXPECT_EQ(hi.getValueAsDouble(), c.larger);
            BVISample lo = first;
            lo.setToMinOf(second);
            EXPECT_EQ(lo.getValueAsDouble(), c.smaller);
        }
    }
}

TEST(SampleTest, MaxOfAndMinOfOtherTypesAndNaN)
{
    struct Case {
        const char* name;
        BVISample own;
        BVISample other;
        double larger;
        double smaller;
    };
    // Before comparing, the other sample is converted into the own type with the same clamping, so
    // -5 becomes 0 in UINT8, 300 becomes 255, and 4e9 becomes 127 in SINT8. A NaN or invalid other
    // value leaves the own value unchanged, while a NaN own value is replaced by the other.
    const Case cases[] = {
        // The other value is brought into the own type first.
        {"u8 vs negative s16", sampleOf(UINT8, 10), sampleOf(SINT16, -5), 10.0, 0.0},
        {"u8 vs large f64", sampleOf(UINT8, 10), sampleOf(FLOAT64, 300.0), 255.0, 10.0},
        {"s8 vs u32", sampleOf(SINT8, -1), sampleOf(UINT32, 4e9), 127.0, -1.0},
        {"u8 vs invalid", sampleOf(UINT8, 10), BVISample(), 10.0, 10.0},
        {"NaN gives way", sampleOf(FLOAT32, kNaN), sampleOf(FLOAT32, 0.5), 0.5, 0.5},
        {"NaN ignored", sampleOf(FLOAT64, 0.5), sampleOf(FLOAT64, kNaN), 0.5, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BVISample hi = c.own;
        hi.setToMaxOf(c.other);
        EXPECT_EQ(hi.getValueAsDouble(), c.larger);
        BVISample lo = c.own;
        lo.setToMinOf(c.other);
        EXPECT_EQ(lo.getValueAsDouble(), c.smaller);
        // Whatever the other sample's type, the result keeps the own data type.
        EXPECT_EQ(hi.getDataType(), c.own.getDataType());
    }
}

// ----------------------------------------------------------------- pixels

TEST(PixelTest, DefaultColorsPerColorSpace)
{
    struct Case {
        BVIColorSpace cs;
        std::uint16_t count;
        std::vector<BVISampleColor> colors;
    };
    // Named colours follow the colour space in order, with alpha on the last sample. Samples
    // beyond the named ones, and spaces without named colours here such as CMY, YIQ and RGBK, get
    // multispectral colour.
    const Case cases[] = {
        {GRAYSCALE, 1, {GRAY}},
        {GRAYALPHA, 2, {GRAY, ALPHA}},
        {GRAYALPHA_PM, 2, {GRAY, PA}},
        {RGB, 3, {RED, GREEN, BLUE}},
        {RGB, 5, {RED, GREEN, BLUE, MS, MS}},
        {RGBA, 4, {RED, GREEN, BLUE, ALPHA}},
        {RGBA_PM, 4, {RED, GREEN, BLUE, PA}},
        {CMYK, 4, {CYAN, MAGENTA, YELLOW, BLACK}},
        {CMYKA, 5, {CYAN, MAGENTA, YELLOW, BLACK, ALPHA}},
        {CMY, 3, {MS, MS, MS}},
        {CMYA_PM, 4, {MS, MS, MS, PA}},
        {YIQ, 3, {MS, MS, MS}},
        {RGBK, 4, {MS, MS, MS, MS}},
        {YIQK, 4, {MS, MS, MS, MS}},
        {MULTISPECTRAL, 3, {MS, MS, MS}},
        {MULTISPECTRALA, 3, {MS, MS, ALPHA}},
        {BVI_COLORSPACE_INVALID, 2, {MS, MS}},
        // Too few samples: the colours that fit, and no alpha.
        {RGBA, 3, {RED, GREEN, BLUE}},
        {RGBA, 1, {RED}},
        {GRAYALPHA, 1, {GRAY}},
        {GRAYALPHA, 0, {}},
        {MULTISPECTRALA, 1, {ALPHA}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(getColorSpaceName(c.cs)) + " x" + std::to_string(c.count));
        const BVIPixel p(c.cs, c.count, SINT16);
        EXPECT_EQ(p.getColorSpace(), c.cs);
        ASSERT_EQ(p.getNumSamples(), c.count);
        EXPECT_EQ(colorsOf(p), c.colors);
        // Every sample gets its position as index, the requested type and the value 0.
        for (std::uint16_t i = 0; i < p.getNumSamples(); ++i) {
            EXPECT_EQ(p.getSample(i).getIndex(), i);
            EXPECT_EQ(p.getSample(i).getDataType(), SINT16);
            EXPECT_EQ(p.getSample(i).getValueAsDouble(), 0.0);
        }
    }

    // A default pixel has no samples, no colour space and no common data type.
    const BVIPixel empty;
    EXPECT_EQ(empty.getNumSamples(), 0);
    EXPECT_EQ(empty.getColorSpace(), BVI_COLORSPACE_INVALID);
    EXPECT_EQ(empty.getCommonDataType(), BVI_DATATYPE_INVALID);
    EXPECT_EQ(BVIPixel(RGBA, 0, UINT8).getNumColorSamples(), 0);
}

TEST(PixelTest, BandSelection)
{
    struct Case {
        const char* name;
        BVIPixel source;
        std::optional<std::vector<std::uint16_t>> bands; // none: first `count`
        std::uint16_t count;
        BVIColorSpace cs;
        std::vector<BVISampleColor> colors;
        std::vector<std::int32_t> indices;
    };
    const BVIPixel rgb(RGB, 3, UINT8);
    const BVIPixel rgba(RGBA, 4, UINT8);
    const BVIPixel rgbkNamed = pixelWithColors(RGBK, {RED, GREEN, BLUE, BLACK});
    const BVIPixel cmyk(CMYK, 4, UINT8);
    const BVIPixel yiq(YIQ, 3, UINT8);
    // With a list, each entry names a source sample, entries outside the source are dropped, and
    // indices record source positions. Without a list the first count samples are taken, limited
    // to the source size. The colour space is derived again from the chosen colours. It is kept
    // when they match the source's set in any order, and becomes a named subset space (RGB, CMY,
    // GRAYSCALE) where one fits. Otherwise it is MULTISPECTRAL, or MULTISPECTRALA when only alpha
    // is chosen. YIQ holds only when each of its three bands appears once.
    const Case cases[] = {
        {"order does not matter", rgb, std::vector<std::uint16_t>{2, 1, 0}, 3, RGB,
         {BLUE, GREEN, RED}, {2, 1, 0}},
        {"one band of RGB", rgb, std::vector<std::uint16_t>{0}, 1, MULTISPECTRAL, {RED}, {0}},
        {"RGBA without alpha", rgba, std::vector<std::uint16_t>{0, 1, 2}, 3, RGB,
         {RED, GREEN, BLUE}, {0, 1, 2}},
        {"RGBA with alpha", rgba, std::vector<std::uint16_t>{0, 1, 2, 3}, 4, RGBA,
         {RED, GREEN, BLUE, ALPHA}, {0, 1, 2, 3}},
        {"alpha first", pixelWithColors(RGBA_PM, {RED, GREEN, BLUE, PA}),
         std::vector<std::uint16_t>{3, 0, 1, 2}, 4, RGBA_PM, {PA, RED, GREEN, BLUE}, {3, 0, 1, 2}},
        {"entry out of range skipped", rgb, std::vector<std::uint16_t>{0, 1, 7, 2}, 4, RGB,
         {RED, GREEN, BLUE}, {0, 1, 2}},
        {"all entries out of range", rgb, std::vector<std::uint16_t>{3, 65535}, 2, MULTISPECTRAL,
         {}, {}},
        {"first two, no list", rgb, std::nullopt, 2, MULTISPECTRAL, {RED, GREEN}, {0, 1}},
        {"count beyond source, no list", rgb, std::nullopt, 5, RGB, {RED, GREEN, BLUE}, {0, 1, 2}},
        {"alpha alone keeps alpha bit", BVIPixel(GRAYALPHA, 2, UINT8), std::vector<std::uint16_t>{1},
         1, MULTISPECTRALA, {ALPHA}, {1}},
        {"grey kept from grey-alpha", BVIPixel(GRAYALPHA, 2, UINT8), std::vector<std::uint16_t>{0}, 1,
         GRAYSCALE, {GRAY}, {0}},
        {"CMY out of CMYK", cmyk, std::vector<std::uint16_t>{0, 1, 2}, 3, CMY,
         {CYAN, MAGENTA, YELLOW}, {0, 1, 2}},
        {"RGBK kept", rgbkNamed, std::vector<std::uint16_t>{3, 2, 1, 0}, 4, RGBK,
         {BLACK, BLUE, GREEN, RED}, {3, 2, 1, 0}},
        {"RGB out of RGBK", rgbkNamed, std::vector<std::uint16_t>{0, 1, 2}, 3, RGB,
         {RED, GREEN, BLUE}, {0, 1, 2}},
        {"RGBK without named colours", BVIPixel(RGBK, 4, UINT8), std::nullopt, 4, MULTISPECTRAL,
         {MS, MS, MS, MS}, {0, 1, 2, 3}},
        {"YIQ leading bands in any order", yiq, std::vector<std::uint16_t>{2, 0, 1}, 3, YIQ,
         {MS, MS, MS}, {2, 0, 1}},
        {"YIQ missing a band", yiq, std::vector<std::uint16_t>{0, 1}, 2, MULTISPECTRAL, {MS, MS},
         {0, 1}},
        {"YIQ band repeated", yiq, std::vector<std::uint16_t>{0, 0, 1}, 3, MULTISPECTRAL,
         {MS, MS, MS}, {0, 0, 1}},
        {"multispectral always holds", BVIPixel(MULTISPECTRAL, 5, UINT8),
         std::vector<std::uint16_t>{4, 2}, 2, MULTISPECTRAL, {MS, MS}, {4, 2}},
        {"invalid never holds", BVIPixel(BVI_COLORSPACE_INVALID, 2, UINT8), std::nullopt, 2,
         MULTISPECTRAL, {MS, MS}, {0, 1}},
        {"invalid with grey", pixelWithColors(BVI_COLORSPACE_INVALID, {GRAY}), std::nullopt, 1,
         GRAYSCALE, {GRAY}, {0}},
        {"empty source", BVIPixel(), std::nullopt, 3, MULTISPECTRAL, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A null band list selects the leading samples.
        const BVIPixel p(c.source, c.bands ? c.bands->data() : nullptr, c.count);
        // The names are compared first so a failure prints readable colour spaces rather than enum
        // values.
        EXPECT_EQ(getColorSpaceName(p.getColorSpace()), std::string(getColorSpaceName(c.cs)));
        EXPECT_EQ(p.getColorSpace(), c.cs);
        EXPECT_EQ(colorsOf(p), c.colors);
        EXPECT_EQ(indicesOf(p), c.indices);
    }
}

TEST(PixelTest, SamplesConstructorDerivesColorSpace)
{
    struct Case {
        const char* name;
        BVIColorSpace given;
        std::vector<BVISampleColor> colors;
        BVIColorSpace expected;
    };
    // The samples' colours are kept as given. The given colour space stays when the colours fit
    // it, falls back to one that fits (RGBA without alpha gives RGB), or becomes MULTISPECTRAL. An
    // alpha sample alone does not add alpha to GRAYSCALE. A named space is only derived from the
    // colours when none is given, as in the last row.
    const Case cases[] = {
        {"RGB", RGB, {RED, GREEN, BLUE}, RGB},
        {"RGB without colours", RGB, {MS, MS, MS}, MULTISPECTRAL},
        {"RGBA short of alpha", RGBA, {RED, GREEN, BLUE}, RGB},
        {"grey-alpha", GRAYALPHA, {GRAY, ALPHA}, GRAYALPHA},
        {"alpha sample, no alpha bits", GRAYSCALE, {GRAY, ALPHA}, GRAYSCALE},
        {"CMY named in multispectral", MULTISPECTRAL, {CYAN, MAGENTA, YELLOW}, MULTISPECTRAL},
        {"CMY named without colour space", BVI_COLORSPACE_INVALID, {CYAN, MAGENTA, YELLOW}, CMY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BVISample> samples;
        for (std::size_t i = 0; i < c.colors.size(); ++i)
            samples.emplace_back(static_cast<std::int32_t>(10 + i), c.colors[i], UINT16);
        const BVIPixel p(c.given, static_cast<std::uint16_t>(samples.size()), samples.data());
        EXPECT_EQ(p.getColorSpace(), c.expected);
        EXPECT_EQ(colorsOf(p), c.colors);
        ASSERT_EQ(p.getNumSamples(), samples.size());
        EXPECT_EQ(p.getSample(0).getIndex(), 10);
    }

    // A null sample array gives an empty pixel whatever count is passed.
    const BVIPixel none(RGB, 3, static_cast<const BVISample*>(nullptr));
    EXPECT_EQ(none.getNumSamples(), 0);
}

TEST(PixelTest, SizesTypesAndIndices)
{
    const BVISample samples[] = {
        BVISample(4, GRAY, UINT8),
        BVISample(2, MS, FLOAT64),
        BVISample(0, ALPHA, SINT16),
    };
    // The sample types differ, so there is no common type. The largest sample is 8 bytes
    // (FLOAT64), and bytes per pixel is the sum 1 + 8 + 2 = 11. The alpha sample is left out of
    // the colour count, giving 2.
    const BVIPixel mixed(GRAYALPHA, 3, samples);
    EXPECT_EQ(mixed.getColorSpace(), GRAYALPHA);
    EXPECT_TRUE(mixed.hasAlpha());
    EXPECT_EQ(mixed.getNumColorSamples(), 2);
    EXPECT_EQ(mixed.getCommonDataType(), BVI_DATATYPE_INVALID);
    EXPECT_EQ(mixed.getMaxByteSize(), 8u);
    EXPECT_EQ(mixed.getBytesPerPixel(), 11u);

    std::vector<std::uint16_t> indices;
    // Source indices come back in sample order, not sorted.
    ASSERT_EQ(mixed.getSourceIndices(indices), Status::success);
    EXPECT_EQ(indices, (std::vector<std::uint16_t>{4, 2, 0}));

    const BVIPixel rgb(RGB, 3, UINT32);
    EXPECT_FALSE(rgb.hasAlpha());
    EXPECT_EQ(rgb.getNumColorSamples(), 3);
    EXPECT_EQ(rgb.getCommonDataType(), UINT32);
    // Three UINT32 samples take 3 x 4 = 12 bytes.
    EXPECT_EQ(rgb.getBytesPerPixel(), 12u);
}

TEST(PixelTest, SetAllValues)
{
    BVIPixel p(RGBA, 4, UINT16);
    // New samples start at 0, which is the UINT16 minimum.
    EXPECT_TRUE(p.areAllMinimum());
    p.setAllToMaximum();
    EXPECT_TRUE(p.areAllMaximum());
    EXPECT_FALSE(p.areAllMinimum());
    // 1234.7 truncates to 1234, while 70000 saturates at 65535, so the later fill makes every
    // sample the maximum.
    p.setAllFromDouble(1234.7);
    EXPECT_EQ(valuesOf(p), (std::vector<double>{1234, 1234, 1234, 1234}));
    EXPECT_FALSE(p.areAllMaximum());
    p.setAllFromDouble(70000.0);
    EXPECT_TRUE(p.areAllMaximum());
    p.getSample(2).setToMinimum();
    EXPECT_FALSE(p.areAllMaximum());
    p.setAllToMinimum();
    EXPECT_TRUE(p.areAllMinimum());
}

TEST(PixelTest, CopiesAreDeep)
{
    BVIPixel original(RGB, 3, UINT8);
    original.setAllFromDouble(9);

    // Copies own their samples: value and colour changes in the copy leave the original as it was.
    BVIPixel copy(original);
    copy.getSample(0).setValueFromDouble(200);
    copy.getSample(1).setColor(ALPHA);
    EXPECT_EQ(original.getSample(0).getValueAsDouble(), 9.0);
    EXPECT_EQ(original.getSample(1).getColor(), GREEN);

    BVIPixel target(GRAYSCALE, 1, FLOAT64);
    // Assignment replaces the target's colour space, sample count and type, not just its values.
    target = original;
    EXPECT_EQ(target.getColorSpace(), RGB);
    EXPECT_EQ(target.getNumSamples(), 3);
    EXPECT_EQ(target.getCommonDataType(), UINT8);
    target.getSample(2).setValueFromDouble(1);
    EXPECT_EQ(original.getSample(2).getValueAsDouble(), 9.0);

    const BVIPixel& self = target;
    // Self-assignment through a reference must leave the samples in place.
    target = self;
    EXPECT_EQ(target.getNumSamples(), 3);
}

TEST(PixelTest, CompatibilityChecks)
{
    // The alpha sample is wider than the colour samples, which separates the layout checks from
    // the colour check.
    const BVISample rgbaMixedSamples[] = {
        BVISample(0, RED, UINT8),
        BVISample(1, GREEN, UINT8),
        BVISample(2, BLUE, UINT8),
        BVISample(3, ALPHA, UINT16),
    };
    struct Case {
        const char* name;
        BVIPixel a;
        BVIPixel b;
        BV_STATUS sameWithColorSpace;
        BV_STATUS sameWithoutColorSpace;
        BV_STATUS colorCompatible;
    };
    // The columns are checkSameLayout with and without the colour space, then
    // checkColorCompatible. In the table, different sample counts give 50018 and different data
    // types give 50016. A colour space difference alone gives 50017, and only when the colour
    // space is compared. The colour check ignores an alpha sample and its type, but fails on
    // different colour samples.
    const Case cases[] = {
        {"identical", BVIPixel(RGB, 3, UINT8), BVIPixel(RGB, 3, UINT8), 0, 0, 0},
        {"RGB vs RGBA", BVIPixel(RGB, 3, UINT8), BVIPixel(RGBA, 4, UINT8), 50018, 50018, 0},
        {"RGBA vs RGB", BVIPixel(RGBA, 4, UINT8), BVIPixel(RGB, 3, UINT8), 50018, 50018, 0},
        {"data types differ", BVIPixel(RGB, 3, UINT8), BVIPixel(RGB, 3, UINT16), 50016, 50016,
         50016},
        {"RGB vs CMY", BVIPixel(RGB, 3, UINT8), BVIPixel(CMY, 3, UINT8), 50017, 0, 50017},
        {"RGBA vs RGBA_PM", BVIPixel(RGBA, 4, UINT8), BVIPixel(RGBA_PM, 4, UINT8), 50017, 0, 0},
        {"RGB vs multispectral", BVIPixel(RGB, 3, UINT8), BVIPixel(MULTISPECTRAL, 3, UINT8), 50017,
         0, 50017},
        {"alpha type ignored for colour", BVIPixel(RGBA, 4, rgbaMixedSamples),
         BVIPixel(RGB, 3, UINT8), 50018, 50018, 0},
        {"alpha type counts for layout", BVIPixel(RGBA, 4, rgbaMixedSamples),
         BVIPixel(RGBA, 4, UINT8), 50016, 50016, 0},
        {"grey vs RGB", BVIPixel(GRAYSCALE, 1, UINT8), BVIPixel(RGB, 3, UINT8), 50018, 50018,
         50018},
        {"both empty", BVIPixel(), BVIPixel(), 0, 0, 0},
        {"alpha colour space without samples", BVIPixel(RGBA, 0, UINT8), BVIPixel(RGB, 0, UINT8),
         50017, 0, 50018},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.checkSameLayout(c.b, true), c.sameWithColorSpace);
        EXPECT_EQ(c.a.checkSameLayout(c.b, false), c.sameWithoutColorSpace);
        EXPECT_EQ(c.a.checkColorCompatible(c.b), c.colorCompatible);
    }
}

TEST(PixelTest, CheckAgainstSource)
{
    // A pixel passes when every sample index lies inside the source and the data types match. Its
    // colour space and sample order do not matter, and an empty pixel passes. Index 3 of a
    // 4-sample pixel, or index -1, is outside the 3-sample source.
    const BVIPixel source(RGB, 3, UINT8);
    const std::uint16_t bands[] = {2, 0};
    const BVISample unbound[] = {BVISample(-1, GRAY, UINT8)};
    struct Case {
        const char* name;
        BVIPixel pixel;
        BV_STATUS expected;
    };
    const Case cases[] = {
        {"selection of the source", BVIPixel(source, bands, 2), 0},
        {"the source itself", source, 0},
        {"empty", BVIPixel(), 0},
        {"index beyond source", BVIPixel(MULTISPECTRAL, 4, UINT8), 50018},
        {"negative index", BVIPixel(GRAYSCALE, 1, unbound), 50018},
        {"other data type", BVIPixel(RGB, 3, UINT16), 50016},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.pixel.checkAgainstSource(source), c.expected);
    }
}

// ----------------------------------------------------------- lookup tables

TEST(PixelLookupTableTest, PlanarZeroFilledBlock)
{
    // The table is one planar block: for each sample, getTableSize entries of the common data
    // type, all zero after construction.
    BVIPixelLookupTable lut(BVIPixel(RGBA, 4, UINT8), 256);
    EXPECT_EQ(lut.getTableSize(), 256u);
    EXPECT_EQ(lut.getColorSpace(), RGBA);
    EXPECT_EQ(lut.getNumSamples(), 4);
    ASSERT_NE(lut.getTableData(), nullptr);

    const auto* data = static_cast<const std::uint8_t*>(lut.getTableData());
    EXPECT_EQ(std::count(data, data + 1024, 0), 1024);

    // Entry i of sample b at b * 256 + i.
    std::vector<std::uint8_t> block(1024);
    // Each plane gets a different pattern, so a wrong plane offset in copying would show in the
    // memcmp checks.
    for (std::size_t b = 0; b < 4; ++b)
        for (std::size_t i = 0; i < 256; ++i)
            block[b * 256 + i] = static_cast<std::uint8_t>(i ^ (b * 0x55));
    // setTableData copies a whole block from the pointer and returns its byte size.
    EXPECT_EQ(lut.setTableData(block.data()), 1024u);
    EXPECT_EQ(std::memcmp(lut.getTableData(), block.data(), 1024), 0);

    // A null pointer leaves the contents unchanged but still reports the size, which is how
    // BlockSizes reads it.
    EXPECT_EQ(lut.setTableData(nullptr), 1024u);
    EXPECT_EQ(std::memcmp(lut.getTableData(), block.data(), 1024), 0);

    // The copy gets its own block with the same contents.
    BVIPixelLookupTable copy(lut);
    EXPECT_EQ(copy.getTableSize(), 256u);
    ASSERT_NE(copy.getTableData(), lut.getTableData());
    EXPECT_EQ(std::memcmp(copy.getTableData(), block.data(), 1024), 0);

    BVIPixelLookupTable other(BVIPixel(GRAYSCALE, 1, UINT16), 3);
    // Assignment takes the size, layout and data from the source table, dropping the 3-entry
    // UINT16 one.
    other = lut;
    EXPECT_EQ(other.getTableSize(), 256u);
    EXPECT_EQ(other.getNumSamples(), 4);
    EXPECT_EQ(std::memcmp(other.getTableData(), block.data(), 1024), 0);
}

TEST(PixelLookupTableTest, BlockSizes)
{
    const BVISample mixed[] = {BVISample(0, RED, UINT8), BVISample(1, GREEN, UINT16)};
    struct Case {
        const char* name;
        BVIPixel layout;
        std::uint32_t entries;
        std::uint64_t bytes;
    };
    // The byte size is samples x entries x common type size: 4 x 256 x 1 = 1024, 3 x 100 x 2 =
    // 600, 1 x 7 x 8 = 56. No entries, no samples or no common type give 0 bytes and no block.
    const Case cases[] = {
        {"4 x uint8 x 256", BVIPixel(RGBA, 4, UINT8), 256, 1024},
        {"3 x uint16 x 100", BVIPixel(RGB, 3, UINT16), 100, 600},
        {"1 x float64 x 7", BVIPixel(GRAYSCALE, 1, FLOAT64), 7, 56},
        {"no entries", BVIPixel(RGB, 3, UINT8), 0, 0},
        {"no samples", BVIPixel(), 256, 0},
        {"no common type", BVIPixel(MULTISPECTRAL, 2, mixed), 256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BVIPixelLookupTable lut(c.layout, c.entries);
        EXPECT_EQ(lut.setTableData(nullptr), c.bytes);
        EXPECT_EQ(lut.getTableData() == nullptr, c.bytes == 0);
    }
}

TEST(PixelLookupTableTest, OversizedBlockIsRefused)
{
    struct Case {
        const char* name;
        BVIPixel layout;
        std::uint32_t entries;
    };
    // Each product is at least 2^31 bytes: 1 x 2^31 x 1, 2 x 2^29 x 2, and 65535 x (2^32 - 1) x 8.
    // The constructor is expected to throw BVUtilException with sceneTooLarge instead of
    // allocating.
    const Case cases[] = {
        {"2^31 bytes", BVIPixel(GRAYSCALE, 1, UINT8), 0x80000000u},
        {"2 x uint16 x 2^29", BVIPixel(MULTISPECTRAL, 2, UINT16), 0x20000000u},
        {"max samples and entries", BVIPixel(MULTISPECTRAL, 65535, FLOAT64), 0xFFFFFFFFu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            BVIPixelLookupTable lut(c.layout, c.entries);
            // Reached only if the constructor returned; an exception of any other type leaves the
            // test as a failure.
            ADD_FAILURE() << "no exception";
        } catch (const BVUtilException& e) {
            EXPECT_EQ(e.getStatus(), Status::sceneTooLarge);
        }
    }
}

// ----------------------------------------------------- default fill pixel

class FakeImage : public BVIImage {
public:
    // A 1 x 1 image that exposes fixed pixel properties and an optional background pixel.
    // getGeoCoord and getMetadata abort, so building the fill pixel from this image must not call
    // them. The dynamic range getters just return the properties.
    FakeImage(BVIPixel props, std::optional<BVIPixel> background)
        : m_props(std::move(props)), m_background(std::move(background))
    {
    }

    std::uint32_t getWidth() const override { return 1; }
    std::uint32_t getHeight() const override { return 1; }
    BV_STATUS getDimensionsAtMagnification(double, std::uint32_t& w,
                                           std::uint32_t& h) const override
    {
        w = h = 1;
        return Status::success;
    }
    const BVIPixel& getPixelProps() const override { return m_props; }
    const BVIPixel* getBackgroundPixel() const override
    {
        // A missing background is reported as a null pointer.
        return m_background ? &*m_background : nullptr;
    }
    const BVIPixel* getNoDataPixel() const override { return nullptr; }
    const BVIPixelLookupTable* getPixelLookupTable() const override { return nullptr; }
    const BVIPixel& getMinDynamicRange() const override { return m_props; }
    const BVIPixel& getMaxDynamicRange() const override { return m_props; }
    // Not used here.
    const BVIGeoCoord& getGeoCoord() const override { std::abort(); }
    bool isGeoCoordImplicit() const override { return true; }
    const BVIMetadataDatabase& getMetadata() const override { std::abort(); }
    double getMinMagnification() const override { return 1.0; }
    double getMaxMagnification() const override { return 1.0; }
    bool isSelective() const override { return false; }
    std::uint32_t getModifications(const BVIScene&) const override { return 0; }

private:
    BVIPixel m_props;
    std::optional<BVIPixel> m_background;
};

TEST(PixelTest, DefaultFillPixel)
{
    BVIPixel background(GRAYSCALE, 1, UINT8);
    background.setAllFromDouble(7);

    struct Case {
        const char* name;
        BVIPixel props;
        std::optional<BVIPixel> background;
        std::vector<double> values;
    };
    // A background, when present, is returned with its own layout and values, even though the
    // properties are RGB. Otherwise colour samples sit at the type minimum and alpha at the
    // maximum, so the pixel is opaque. CMY and CMYK spaces, premultiplied ones too, are filled at
    // the maximum. FLOAT32 alpha is 1.0 because that is its type maximum.
    const Case cases[] = {
        {"background wins", BVIPixel(RGB, 3, UINT16), background, {7}},
        {"RGB minimum", BVIPixel(RGB, 3, UINT16), std::nullopt, {0, 0, 0}},
        {"RGBA opaque", BVIPixel(RGBA, 4, SINT16), std::nullopt, {-32768, -32768, -32768, 32767}},
        {"CMYK white", BVIPixel(CMYK, 4, UINT8), std::nullopt, {255, 255, 255, 255}},
        {"CMY with alpha white", BVIPixel(CMYA, 4, UINT8), std::nullopt, {255, 255, 255, 255}},
        {"CMYK premultiplied", BVIPixel(CMYKA_PM, 5, UINT16), std::nullopt,
         {65535, 65535, 65535, 65535, 65535}},
        {"float grey-alpha", BVIPixel(GRAYALPHA, 2, FLOAT32), std::nullopt, {0.0, 1.0}},
        {"signed multispectral", BVIPixel(MULTISPECTRAL, 2, SINT32), std::nullopt,
         {-2147483648.0, -2147483648.0}},
        {"YIQ minimum", BVIPixel(YIQ, 3, SINT8), std::nullopt, {-128, -128, -128}},
        {"alpha without samples", BVIPixel(RGBA, 0, UINT8), std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeImage stage(c.props, c.background);
        const auto fill = makeDefaultFillPixel(stage);
        ASSERT_NE(fill, nullptr);
        // The fill pixel must match the background's layout when there is one, otherwise the
        // image's pixel properties.
        const BVIPixel& expectedLayout = c.background ? *c.background : c.props;
        EXPECT_EQ(fill->getColorSpace(), expectedLayout.getColorSpace());
        EXPECT_EQ(fill->checkSameLayout(expectedLayout, true), Status::success);
        EXPECT_EQ(valuesOf(*fill), c.values);
    }
}

} // namespace
