/*
 * Checks the colour transformer stage against hand-worked pixel values, its refusal rules and its
 * stage properties. FixedStage puts exact samples into a one-row image: it lets the synthetic base
 * decode a strip, then overwrites each requested band with fixed values. makeTransformer wraps the
 * stage under test around such a source, and readAll pulls the whole result back as doubles
 * indexed [column][band]. Parameterised suites cover conversions that must succeed and pairs that
 * must be refused. Plain tests cover identity pass-through, modification flags, extra and alpha
 * bands, band selection, converted background and no-data pixels, dynamic ranges, error
 * propagation, multi-strip reads and release of the source.
 */
#include "filters/ColorTransformer.h"

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "tests/support/PassThroughFilter.h"
#include "tests/support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using StageTest::sampleAsDouble;
using StageTest::StageHandle;
using StageTest::SyntheticStage;

// A one-row image whose pixel c holds pixels[c], band by band.
class FixedStage final : public SyntheticStage {
public:
    // Width comes from the number of pixels and the band count from the first pixel, so the outer
    // vector must not be empty (at(0) throws) and every inner vector must have the same length.
    // The base is built from config() before m_pixels is moved into, because bases are initialised
    // before members, so the move cannot disturb config().
    FixedStage(BVIColorSpace cs, BVIDataType type, std::vector<std::vector<double>> pixels)
        : SyntheticStage(config(cs, type, pixels)), m_pixels(std::move(pixels))
    {
    }

protected:
    // The base decode runs first and any non-zero status it gives is returned before a fixed value
    // is written.
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        if (BV_STATUS st = SyntheticStage::decodeStripInto(buf, strip))
            return st;
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            // Because this stage decodes band selections itself, the buffer may hold only some
            // bands, in any order; the source index picks which entry of each pixel's vector to
            // write into buffer band b.
            const auto source = static_cast<std::size_t>(buf.getSourceBandIndex(b));
            // The sample is taken from the buffer's own pixel layout, so setValueFromDouble
            // converts into that band's data type and byte size before the raw bytes are copied.
            BVISample sample = buf.getPixelProps().getSample(b);
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                // Strip columns are relative to the strip, so its left edge is added to find the
                // pixel; the row is always 0 because the image is one row high.
                sample.setValueFromDouble(m_pixels[strip.getUpperLeftCol() + c][source]);
                std::memcpy(buf.getSampleAddress(c, 0, b), sample.getValueBytes(),
                            static_cast<std::size_t>(sample.getByteSize()));
            }
        }
        return Status::success;
    }

private:
    static Config config(BVIColorSpace cs, BVIDataType type,
                         const std::vector<std::vector<double>>& pixels)
    {
        Config c;
        c.width = static_cast<std::uint32_t>(pixels.size());
        c.height = 1;
        c.numBands = static_cast<std::uint16_t>(pixels.at(0).size());
        c.dataType = type;
        c.colorSpace = cs;
        // This lets band-selected reads reach decodeStripInto as requested, which the tests
        // inspect through lastBeginProps.
        c.decodesBandSelection = true;
        return c;
    }
    std::vector<std::vector<double>> m_pixels;
};

StageHandle<BVIColorTransformer> makeTransformer(BVIImageStage* source, BVIColorSpace cs,
                                                 std::uint16_t bands, BVIDataType type,
                                                 BV_STATUS& st)
{
    // The handle is returned even when initialize fails; the status comes back through st, so each
    // caller asserts it before reading.
    StageHandle<BVIColorTransformer> t(new BVIColorTransformer());
    st = t->initialize(source, BVIPixel(cs, bands, type));
    return t;
}

// Reads the whole image with `props` and returns the samples [col][band].
std::vector<std::vector<double>> readAll(BVIImageStage& stage, const BVIPixel& props,
                                         BV_STATUS& st)
{
    // Reads the full extent at scale 1.0 into one buffer, then copies every sample out as a
    // double; the copy happens even when the read fails, so callers check st before trusting the
    // values.
    const std::uint32_t w = stage.getWidth();
    const std::uint32_t h = stage.getHeight();
    BVISceneBuffer buf(props, w, h);
    st = stage.read(BVIScene(0, 0, w, h, 1.0), buf);
    std::vector<std::vector<double>> out(w, std::vector<double>(props.getNumSamples()));
    for (std::uint32_t c = 0; c < w; ++c)
        for (std::uint16_t b = 0; b < props.getNumSamples(); ++b)
            out[c][b] = sampleAsDouble(buf, c, 0, b);
    return out;
}

// One conversion from a source colour space and band count to a target, with all samples in a
// single data type; input and expected are per pixel, per band, in the layout FixedStage takes.
struct ConversionCase {
    const char* name;
    BVIColorSpace from;
    std::uint16_t fromBands;
    BVIColorSpace to;
    std::uint16_t toBands;
    BVIDataType type;
    std::vector<std::vector<double>> input;
    std::vector<std::vector<double>> expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const ConversionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ColorTransformerConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ColorTransformerConversion, MatchesHandWorkedValues)
{
    const ConversionCase& tc = GetParam();
    StageHandle<FixedStage> src(new FixedStage(tc.from, tc.type, tc.input));
    // Catches a case whose fromBands disagrees with the width of its input pixels.
    ASSERT_EQ(src->getPixelProps().getNumSamples(), tc.fromBands);
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), tc.to, tc.toBands, tc.type, st);
    ASSERT_EQ(st, Status::success);
    // Every case changes colour space, so none may be taken as an identity pass-through.
    EXPECT_FALSE(t->isIdentity());
    const auto got = readAll(*t, t->getPixelProps(), st);
    ASSERT_EQ(st, Status::success);
    ASSERT_EQ(got.size(), tc.expected.size());
    // Integer types must match exactly; FLOAT32 allows 1e-6 for single-precision rounding in the
    // formulas.
    for (std::size_t c = 0; c < got.size(); ++c)
        for (std::size_t b = 0; b < tc.expected[c].size(); ++b)
            EXPECT_NEAR(got[c][b], tc.expected[c][b], tc.type == FLOAT32 ? 1e-6 : 0.0)
                << "pixel " << c << " band " << b;
}

// RGB to gray is 0.3R + 0.6G + 0.1B, rounded. (100, 50, 10) gives 30 + 30 + 1 = 61, and the float
// case gives 0.15 + 0.15 + 0.1 = 0.4. RGB to CMYK takes K = full − max(R, G, B) and C = full − R −
// K, so (100, 150, 200) gives K = 55, C = 100, M = 50, Y = 0. A full K alone maps back to a
// quarter of full scale (64, 16384, 0.25), not black. The lambda names each instance after its
// case.
INSTANTIATE_TEST_SUITE_P(
    Formulas, ColorTransformerConversion,
    ::testing::Values(
        ConversionCase{"GrayToRgb", GRAYSCALE, 1, RGB, 3, UINT8,
                       {{77}, {0}, {255}},
                       {{77, 77, 77}, {0, 0, 0}, {255, 255, 255}}},
        ConversionCase{"RgbToGray", RGB, 3, GRAYSCALE, 1, UINT8,
                       {{100, 50, 10}, {255, 255, 255}, {0, 0, 0}},
                       {{61}, {255}, {0}}},
        // Negative I or Q saturates at 0 instead of wrapping.
        ConversionCase{"RgbToYiq", RGB, 3, YIQ, 3, UINT8,
                       {{100, 50, 10}, {10, 0, 100}},
                       {{61, 43, 0}, {13, 0, 34}}},
        ConversionCase{"YiqToRgb", YIQ, 3, RGB, 3, UINT8,
                       {{100, 20, 10}, {250, 100, 100}},
                       {{125, 88, 95}, {255, 161, 255}}},
        ConversionCase{"RgbToCmyk", RGB, 3, CMYK, 4, UINT8,
                       {{255, 0, 0}, {100, 150, 200}, {255, 255, 255}},
                       {{0, 255, 255, 0}, {100, 50, 0, 55}, {0, 0, 0, 0}}},
        ConversionCase{"CmykToRgb", CMYK, 4, RGB, 3, UINT8,
                       {{0, 0, 0, 0}, {0, 0, 0, 255}, {100, 50, 0, 55}},
                       {{255, 255, 255}, {64, 64, 64}, {150, 182, 214}}},
        ConversionCase{"CmykToRgbk", CMYK, 4, RGBK, 4, UINT8,
                       {{100, 50, 0, 55}, {0, 0, 0, 0}},
                       {{178, 203, 228, 0}, {255, 255, 255, 0}}},
        ConversionCase{"CmykToYiqk", CMYK, 4, YIQK, 4, UINT8,
                       {{20, 100, 20, 0}},
                       {{221, 11, 21, 20}}},
        // The second pixel overshoots to 510 in M and Y and saturates.
        ConversionCase{"YiqkToCmyk", YIQK, 4, CMYK, 4, UINT8,
                       {{200, 10, 10, 30}, {0, 255, 0, 255}},
                       {{30, 79, 49, 30}, {28, 255, 255, 255}}},
        ConversionCase{"RgbToCmykUint16", RGB, 3, CMYK, 4, UINT16,
                       {{65535, 0, 0}, {1000, 2000, 3000}},
                       {{0, 65535, 65535, 0}, {2000, 1000, 0, 62535}}},
        ConversionCase{"CmykToRgbUint16", CMYK, 4, RGB, 3, UINT16,
                       {{0, 0, 0, 65535}, {0, 0, 0, 0}},
                       {{16384, 16384, 16384}, {65535, 65535, 65535}}},
        ConversionCase{"YiqToRgbUint16Overshoot", YIQ, 3, RGB, 3, UINT16,
                       {{65000, 60000, 60000}},
                       {{65535, 11528, 65535}}},
        // Floating samples use the nominal full scale 1.0 and are not rounded.
        ConversionCase{"RgbToGrayFloat", RGB, 3, GRAYSCALE, 1, FLOAT32,
                       {{0.5, 0.25, 1.0}},
                       {{0.4}}},
        ConversionCase{"CmykToRgbFloat", CMYK, 4, RGB, 3, FLOAT32,
                       {{0, 0, 0, 1.0}, {0, 0, 0, 0}},
                       {{0.25, 0.25, 0.25}, {1, 1, 1}}},
        ConversionCase{"RgbToCmykFloat", RGB, 3, CMYK, 4, FLOAT32,
                       {{1.0, 0.0, 0.0}},
                       {{0, 1, 1, 0}}},
        ConversionCase{"GrayToRgbFloat", GRAYSCALE, 1, RGB, 3, FLOAT32,
                       {{0.75}},
                       {{0.75, 0.75, 0.75}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A source and a target layout, each with its own data type, that canTransform must reject and
// initialize must refuse.
struct RefusedCase {
    const char* name;
    BVIColorSpace from;
    std::uint16_t fromBands;
    BVIDataType fromType;
    BVIColorSpace to;
    std::uint16_t toBands;
    BVIDataType toType;
};

// Shown for the case in test listings and failures.
void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class ColorTransformerRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ColorTransformerRefused, GivesUnsupportedTransform)
{
    const RefusedCase& tc = GetParam();
    // Only bands, colour space and type are set; the rest of the synthetic source keeps its
    // defaults.
    SyntheticStage::Config config;
    config.numBands = tc.fromBands;
    config.colorSpace = tc.from;
    config.dataType = tc.fromType;
    StageHandle<SyntheticStage> src(new SyntheticStage(config));
    const BVIPixel target(tc.to, tc.toBands, tc.toType);
    // Both the static check and initialize are exercised, so the two must agree on every refused
    // pair.
    EXPECT_FALSE(BVIColorTransformer::canTransform(src->getPixelProps(), target));
    StageHandle<BVIColorTransformer> t(new BVIColorTransformer());
    EXPECT_EQ(t->initialize(src.get(), target), 50202u);
}

// Refused are colour-space pairs with no conversion (gray to CMYK, RGB to YIQK), UINT32 and SINT16
// samples, and a change of data type. So are differing extra-band counts (two gray bands leave one
// extra, three RGB bands none) and a source with fewer bands than its colour space needs.
INSTANTIATE_TEST_SUITE_P(
    Errors, ColorTransformerRefused,
    ::testing::Values(RefusedCase{"GrayToCmyk", GRAYSCALE, 1, UINT8, CMYK, 4, UINT8},
                      RefusedCase{"RgbToYiqk", RGB, 3, UINT8, YIQK, 4, UINT8},
                      RefusedCase{"Uint32", RGB, 3, UINT32, CMYK, 4, UINT32},
                      RefusedCase{"Sint16", GRAYSCALE, 1, SINT16, RGB, 3, SINT16},
                      RefusedCase{"TypeChange", RGB, 3, UINT8, CMYK, 4, UINT16},
                      RefusedCase{"ExtraMismatch", GRAYSCALE, 2, UINT8, RGB, 3, UINT8},
                      RefusedCase{"MissingColourBand", RGB, 2, UINT8, GRAYSCALE, 1, UINT8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ColorTransformer, AcceptedPairs)
{
    struct Case {
        BVIColorSpace from;
        std::uint16_t fromBands;
        BVIColorSpace to;
        std::uint16_t toBands;
        BVIDataType type;
        bool ok;
    };
    // In these cases two gray bands to four RGB bands is accepted because each side has one extra
    // band, while three RGB bands to five CMYK bands leaves an extra band only on the target.
    // FLOAT64 is refused where FLOAT32 is accepted.
    const Case cases[] = {
        {RGB, 3, RGB, 3, UINT8, true},          {GRAYSCALE, 2, RGB, 4, UINT8, true},
        {GRAYALPHA, 2, RGBA, 4, UINT16, true},  {CMYK, 4, RGB, 3, FLOAT32, true},
        {YIQ, 3, GRAYSCALE, 1, UINT8, false},   {CMYK, 4, RGB, 3, FLOAT64, false},
        {RGB, 3, CMYK, 5, UINT8, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BVIColorTransformer::canTransform(BVIPixel(c.from, c.fromBands, c.type),
                                                    BVIPixel(c.to, c.toBands, c.type)),
                  c.ok)
            << getColorSpaceName(c.from) << " -> " << getColorSpaceName(c.to);
}

TEST(ColorTransformer, FullScale)
{
    EXPECT_EQ(BVIColorTransformer::getFullScale(UINT8), 255.0);
    EXPECT_EQ(BVIColorTransformer::getFullScale(UINT16), 65535.0);
    EXPECT_EQ(BVIColorTransformer::getFullScale(FLOAT32), 1.0);
    // Integer types use their maximum and FLOAT32 the nominal 1.0; UINT32 gives 0.0, matching its
    // refusal above.
    EXPECT_EQ(BVIColorTransformer::getFullScale(UINT32), 0.0);
}

TEST(ColorTransformer, IdentityPassesThroughWithoutModificationBit)
{
    SyntheticStage::Config config;
    config.numBands = 3;
    StageHandle<SyntheticStage> src(new SyntheticStage(config));
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 3, UINT8, st);
    ASSERT_EQ(st, Status::success);
    // Identical source and target layouts make the transformer an identity, so it must report
    // exactly the source's modification flags.
    EXPECT_TRUE(t->isIdentity());
    const BVIScene scene(0, 0, 37, 35, 1.0);
    EXPECT_EQ(t->getModifications(scene), src->getModifications(scene));
    BVISceneBuffer buf(t->getPixelProps(), 37, 35);
    ASSERT_EQ(t->read(scene, buf), Status::success);
    // An empty string from firstDifference means the whole 37 by 35 area still holds the synthetic
    // pattern unchanged.
    EXPECT_EQ(StageTest::firstDifference(buf, 0, 0, 37, 35, 1.0), "");
}

TEST(ColorTransformer, ConversionAddsModificationBit)
{
    StageHandle<FixedStage> src(new FixedStage(CMYK, UINT8, {{0, 0, 0, 0}}));
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 3, UINT8, st);
    ASSERT_EQ(st, Status::success);
    const BVIScene scene(0, 0, 1, 1, 1.0);
    // A real conversion ORs 0x100 into the source's flags; a transformer with no source reports 1
    // | 0x100.
    EXPECT_EQ(t->getModifications(scene), src->getModifications(scene) | 0x100u);
    StageHandle<BVIColorTransformer> empty(new BVIColorTransformer());
    EXPECT_EQ(empty->getModifications(scene), 1u | 0x100u);
}

TEST(ColorTransformer, GrayWithExtraBandToRgbKeepsExtraBand)
{
    StageHandle<FixedStage> src(new FixedStage(GRAYSCALE, UINT8, {{10, 200}, {20, 201}}));
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 4, UINT8, st);
    ASSERT_EQ(st, Status::success);
    // One gray band plus one extra becomes three RGB bands plus the extra, which keeps its value
    // after the replicated gray.
    ASSERT_EQ(t->getPixelProps().getNumSamples(), 4);
    const auto got = readAll(*t, t->getPixelProps(), st);
    ASSERT_EQ(st, Status::success);
    EXPECT_EQ(got[0], (std::vector<double>{10, 10, 10, 200}));
    EXPECT_EQ(got[1], (std::vector<double>{20, 20, 20, 201}));
}

TEST(ColorTransformer, ReadOfExtraBandOnlyReadsNoColourBand)
{
    StageHandle<FixedStage> src(new FixedStage(GRAYSCALE, UINT8, {{10, 200}, {20, 201}}));
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 4, UINT8, st);
    ASSERT_EQ(st, Status::success);
    const std::uint16_t bands[] = {3};
    // Requesting only output band 3, the extra, must not pull the gray band: the source is asked
    // for a single sample with index 1.
    const auto got = readAll(*t, BVIPixel(t->getPixelProps(), bands, 1), st);
    ASSERT_EQ(st, Status::success);
    EXPECT_EQ(got[0], (std::vector<double>{200}));
    EXPECT_EQ(got[1], (std::vector<double>{201}));
    ASSERT_TRUE(src->lastBeginProps().has_value());
    ASSERT_EQ(src->lastBeginProps()->getNumSamples(), 1);
    EXPECT_EQ(src->lastBeginProps()->getSample(0).getIndex(), 1);
}

TEST(ColorTransformer, BandSelectionsOfTheOutput)
{
    struct Case {
        std::vector<std::uint16_t> bands;
        std::vector<double> expected; // for CMYK (100, 50, 0, 55) -> RGB + extra 7
        BV_STATUS status;
    };
    // For the CMYK pixel the output bands are R 150, G 182, B 214 and the extra 7, so any
    // selection just permutes them. A selection naming the same band twice, colour or extra, is
    // rejected with 50239.
    const Case cases[] = {
        {{2, 0}, {214, 150}, Status::success},
        {{1}, {182}, Status::success},
        {{3, 0, 1, 2}, {7, 150, 182, 214}, Status::success},
        {{0, 1, 2, 3}, {150, 182, 214, 7}, Status::success},
        {{0, 0}, {}, 50239},
        {{3, 3}, {}, 50239},
    };
    for (const Case& c : cases) {
        StageHandle<FixedStage> src(new FixedStage(CMYK, UINT8, {{100, 50, 0, 55, 7}}));
        BV_STATUS st = 0;
        auto t = makeTransformer(src.get(), RGB, 4, UINT8, st);
        ASSERT_EQ(st, Status::success);
        const BVIPixel props(t->getPixelProps(), c.bands.data(),
                             static_cast<std::uint16_t>(c.bands.size()));
        const auto got = readAll(*t, props, st);
        EXPECT_EQ(st, c.status);
        // On failure got holds whatever the buffer contained, so it is compared only when success
        // is expected.
        if (c.status == Status::success) {
            EXPECT_EQ(got[0], c.expected);
        }
    }
}

TEST(ColorTransformer, BackgroundAndNoDataAreConverted)
{
    StageHandle<FixedStage> src(new FixedStage(CMYK, UINT8, {{0, 0, 0, 0}}));
    BVIPixel background(CMYK, 4, UINT8);
    background.setAllToMinimum();
    // Background becomes CMYK (0, 0, 0, 255), a full K; no-data stays all zero.
    background.getSample(3).setValueFromDouble(255);
    BVIPixel noData(CMYK, 4, UINT8);
    noData.setAllToMinimum();
    ASSERT_EQ(src->setBackgroundPixel(&background), Status::success);
    ASSERT_EQ(src->setNoDataPixel(&noData), Status::success);
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 3, UINT8, st);
    ASSERT_EQ(st, Status::success);
    ASSERT_NE(t->getBackgroundPixel(), nullptr);
    ASSERT_NE(t->getNoDataPixel(), nullptr);
    for (std::uint16_t b = 0; b < 3; ++b) {
        // Full K converts to 64 on each RGB band, as in the CmykToRgb case, and all-zero CMYK
        // converts to white 255.
        EXPECT_EQ(t->getBackgroundPixel()->getSample(b).getValueAsDouble(), 64.0);
        EXPECT_EQ(t->getNoDataPixel()->getSample(b).getValueAsDouble(), 255.0);
    }
}

TEST(ColorTransformer, DynamicRangeFollowsSourceBands)
{
    StageHandle<FixedStage> src(new FixedStage(GRAYSCALE, UINT8, {{0, 0}}));
    BVIPixel min(GRAYSCALE, 2, UINT8);
    BVIPixel max(GRAYSCALE, 2, UINT8);
    min.getSample(0).setValueFromDouble(5);
    min.getSample(1).setValueFromDouble(6);
    max.getSample(0).setValueFromDouble(200);
    max.getSample(1).setValueFromDouble(201);
    ASSERT_EQ(src->setDynamicRange(min, max), Status::success);
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 4, UINT8, st);
    ASSERT_EQ(st, Status::success);
    // The gray band's range is copied to all three colour bands, and the extra band keeps its own
    // 6..201.
    const double wantMin[] = {5, 5, 5, 6};
    const double wantMax[] = {200, 200, 200, 201};
    for (std::uint16_t b = 0; b < 4; ++b) {
        EXPECT_EQ(t->getMinDynamicRange().getSample(b).getValueAsDouble(), wantMin[b]) << b;
        EXPECT_EQ(t->getMaxDynamicRange().getSample(b).getValueAsDouble(), wantMax[b]) << b;
    }
}

TEST(ColorTransformer, AlphaIsCarriedOrMadeOpaque)
{
    StageHandle<FixedStage> withAlpha(new FixedStage(GRAYALPHA, UINT8, {{40, 90}}));
    BV_STATUS st = 0;
    auto t = makeTransformer(withAlpha.get(), RGBA, 4, UINT8, st);
    ASSERT_EQ(st, Status::success);
    auto got = readAll(*t, t->getPixelProps(), st);
    ASSERT_EQ(st, Status::success);
    // GRAYALPHA to RGBA replicates the gray value and carries alpha 90 through.
    EXPECT_EQ(got[0], (std::vector<double>{40, 40, 40, 90}));

    StageHandle<FixedStage> plain(new FixedStage(GRAYSCALE, UINT8, {{40, 90}}));
    auto u = makeTransformer(plain.get(), RGBA, 4, UINT8, st);
    ASSERT_EQ(st, Status::success);
    got = readAll(*u, u->getPixelProps(), st);
    ASSERT_EQ(st, Status::success);
    // The plain gray source has no alpha to carry, so alpha is filled with the UINT8 full scale
    // 255, and the second source band's 90 does not appear.
    EXPECT_EQ(got[0], (std::vector<double>{40, 40, 40, 255}));
}

TEST(ColorTransformer, SourceFailureIsReturned)
{
    SyntheticStage::Config config;
    config.numBands = 4;
    config.colorSpace = CMYK;
    StageHandle<SyntheticStage> src(new SyntheticStage(config));
    // Makes the source's strip decode fail with 50006.
    src->injectFault(SyntheticStage::Step::Strip, 50006);
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), RGB, 3, UINT8, st);
    ASSERT_EQ(st, Status::success);
    BVISceneBuffer buf(t->getPixelProps(), 37, 35);
    EXPECT_EQ(t->read(BVIScene(0, 0, 37, 35, 1.0), buf), 50006u);
    // The source's status is returned unchanged, and an endDecode count of 1 shows the source's
    // decode was still closed after the failure.
    EXPECT_EQ(src->counters().endDecode, 1);
}

TEST(ColorTransformer, StripsOfALargerImage)
{
    // RGB -> GRAY over several strips against the formula on the known pixels.
    SyntheticStage::Config config;
    config.numBands = 3;
    StageHandle<SyntheticStage> src(new SyntheticStage(config));
    BV_STATUS st = 0;
    auto t = makeTransformer(src.get(), GRAYSCALE, 1, UINT8, st);
    ASSERT_EQ(st, Status::success);
    BVISceneBuffer buf(t->getPixelProps(), 20, 30);
    ASSERT_EQ(t->read(BVIScene(3, 2, 20, 30, 1.0), buf), Status::success);
    // The 30-row scene is decoded in two strips, so the conversion is checked across a strip
    // boundary.
    EXPECT_EQ(src->counters().decodeStrip, 2);
    for (std::uint32_t r = 0; r < 30; ++r)
        for (std::uint32_t c = 0; c < 20; ++c) {
            const float v0 = static_cast<float>(SyntheticStage::value(0, c + 3, r + 2));
            const float v1 = static_cast<float>(SyntheticStage::value(1, c + 3, r + 2));
            const float v2 = static_cast<float>(SyntheticStage::value(2, c + 3, r + 2));
            // Computed in float and rounded half up with floor(g + 0.5); the comparison is exact,
            // so precision matters for values near a .5 boundary.
            const float g = 0.3f * v0 + 0.6f * v1 + 0.1f * v2;
            ASSERT_EQ(sampleAsDouble(buf, c, r, 0), std::floor(static_cast<double>(g) + 0.5))
                << c << "," << r;
        }
}

TEST(ColorTransformer, ReleasesItsSource)
{
    const int before = SyntheticStage::instances();
    auto* src = new SyntheticStage();
    auto* t = new BVIColorTransformer();
    ASSERT_EQ(t->initialize(src, BVIPixel(RGB, 3, UINT8)), Status::success);
    src->release();
    // The transformer holds its own reference on the source. After the test drops its reference
    // the synthetic stage still exists, and it is destroyed only when the transformer is released.
    EXPECT_EQ(SyntheticStage::instances(), before + 1);
    t->release();
    EXPECT_EQ(SyntheticStage::instances(), before);
}

} // namespace
} // namespace Brevant
