// The alpha mask filter: thresholds per data type, fill values, the output
// layout (RGBA becomes RGB in the same order) and band selections.

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/AlphaMaskFilter.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// A synthetic source whose last band holds a given alpha per column.
class AlphaStage final : public SyntheticStage {
public:
    // alphas repeat across columns, so absolute column col gets m_alphas[col % alphas.size()]; {0,
    // 255} on a 2-wide image gives alpha 0 in column 0 and 255 in column 1.
    AlphaStage(const Config& config, std::vector<double> alphas)
        : SyntheticStage(config), m_alphas(std::move(alphas))
    {
    }

protected:
    // Lets the base stage fill the strip first, then overwrites only the alpha band with the
    // per-column values.
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        if (BV_STATUS st = SyntheticStage::decodeStripInto(buf, strip))
            return st;
        const std::int32_t alphaIndex = getPixelProps().getNumSamples() - 1;
        // A negative result means the buffer does not carry the source's last band (a band
        // selection left it out), so there is nothing to overwrite.
        const std::int32_t band = buf.findBandBySourceIndex(alphaIndex);
        if (band < 0)
            return Status::success;
        const auto b = static_cast<std::uint16_t>(band);
        BVISample sample = buf.getPixelProps().getSample(b);
        const auto size = static_cast<std::size_t>(sample.getByteSize());
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                // Adding the strip's upper-left column keeps each alpha tied to the image column
                // rather than the column within the buffer.
                const std::int64_t col = strip.getUpperLeftCol() + c;
                // Setting the value through a BVISample of the band's own type gives the right
                // byte layout for every data type; getByteSize bytes of it are then copied into
                // each pixel.
                sample.setValueFromDouble(m_alphas[static_cast<std::size_t>(col) % m_alphas.size()]);
                std::memcpy(buf.getSampleAddress(c, r, b), sample.getValueBytes(), size);
            }
        return Status::success;
    }

private:
    std::vector<double> m_alphas;
};

// A 4-band RGBA source, 3 rows high and by default 2 columns wide, so a single read of 2 x 3
// covers the whole image.
SyntheticStage::Config rgba(BVIDataType type, std::uint32_t width = 2)
{
    SyntheticStage::Config config;
    config.width = width;
    config.height = 3;
    config.numBands = 4;
    config.dataType = type;
    config.colorSpace = RGBA;
    return config;
}

} // namespace

// The filter reports the middle of the range for unsigned integer types, 0 for signed types and
// 0.5 for floats. The expectations pin the edge per type: for UINT8 the threshold is 127.5, an
// alpha of 126 zeroes the pixel and 127 keeps it. Kept pixels must equal the synthetic source
// values.
TEST(AlphaMaskFilter, ThresholdPerDataType)
{
    // Column 0 holds an alpha just below the middle, column 1 the middle.
    struct Case {
        BVIDataType type;
        double threshold;
        double below;
        double kept;
    };
    const Case cases[] = {
        {UINT8, 127.5, 126.0, 127.0},
        {SINT8, 0.0, -1.0, 0.0},
        {UINT16, 32767.5, 32766.0, 32767.0},
        {SINT16, 0.0, -1.0, 0.0},
        {UINT32, 2147483647.5, 2147483646.0, 2147483647.0},
        {SINT32, 0.0, -1.0, 0.0},
        {FLOAT32, 0.5, 0.4999, 0.5},
        {FLOAT64, 0.5, 0.4999, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getDataTypeName(c.type));
        StageHandle<AlphaStage> source(new AlphaStage(rgba(c.type), {c.below, c.kept}));
        StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
        ASSERT_EQ(mask->initialize(source.get(), nullptr), Status::success);
        EXPECT_TRUE(mask->hasAlpha());
        EXPECT_EQ(mask->getAlphaThreshold(), c.threshold);
        const BVIPixel& props = mask->getPixelProps();
        // The alpha band is dropped, so RGBA comes out as three RGB samples.
        ASSERT_EQ(props.getNumSamples(), 3);
        EXPECT_EQ(props.getColorSpace(), RGB);
        BVISceneBuffer buf(props, 2, 3);
        ASSERT_EQ(mask->read(BVIScene(0, 0, 2, 3, 1.0), buf), Status::success);
        for (std::uint32_t r = 0; r < 3; ++r)
            for (std::uint16_t b = 0; b < 3; ++b) {
                // Without a fill or a source no-data, masked pixels become 0 in every colour band.
                EXPECT_EQ(sampleAsDouble(buf, 0, r, b), 0.0) << r << " " << b;
                EXPECT_EQ(sampleAsDouble(buf, 1, r, b), SyntheticStage::value(b, 1, r))
                    << r << " " << b;
            }
    }
}

TEST(AlphaMaskFilter, FillValues)
{
    // Replaced pixels take the fill, else the source's no-data, else 0.
    struct Case {
        const char* name;
        // 0 passes no fill; otherwise a 3-sample RGB or 4-sample RGBA pixel with colours 9, 8, 7.
        int fill;       // 0 none, 3 or 4 samples
        bool sourceNoData;
        double want[3];
    };
    const Case cases[] = {
        {"no fill", 0, false, {0, 0, 0}},
        {"fill with alpha", 4, false, {9, 8, 7}},
        {"fill without alpha", 3, false, {9, 8, 7}},
        {"source no-data", 0, true, {4, 5, 6}},
        {"fill wins over no-data", 4, true, {9, 8, 7}},
    };
    // Column 0 has alpha 0 and is replaced; column 1 has alpha 255 and keeps the source. Only row
    // 2 is checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<AlphaStage> source(new AlphaStage(rgba(UINT8), {0.0, 255.0}));
        BVIPixel noData(RGBA, 4, UINT8);
        // Alpha 0 is placed last; the colour part 4, 5, 6 is what a replaced pixel shows when the
        // source has no-data and no fill is given.
        const double noDataValues[] = {4, 5, 6, 0};
        for (std::uint16_t i = 0; i < 4; ++i)
            noData.getSample(i).setValueFromDouble(noDataValues[i]);
        if (c.sourceNoData) {
            ASSERT_EQ(source->setNoDataPixel(&noData), Status::success);
        }
        BVIPixel fill4(RGBA, 4, UINT8);
        BVIPixel fill3(RGB, 3, UINT8);
        const double fillValues[] = {9, 8, 7, 1};
        for (std::uint16_t i = 0; i < 4; ++i) {
            fill4.getSample(i).setValueFromDouble(fillValues[i]);
            if (i < 3)
                fill3.getSample(i).setValueFromDouble(fillValues[i]);
        }
        // Chooses the fill for the case: the 4-sample pixel, the 3-sample pixel, or none.
        const BVIPixel* fill = c.fill == 4 ? &fill4 : (c.fill == 3 ? &fill3 : nullptr);
        StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
        ASSERT_EQ(mask->initialize(source.get(), fill), Status::success);
        if (fill) {
            ASSERT_NE(mask->getBackgroundPixel(), nullptr);
            // Even a 4-sample fill comes back as a 3-sample background pixel, matching the output
            // without alpha.
            EXPECT_EQ(mask->getBackgroundPixel()->getNumSamples(), 3);
        }
        BVISceneBuffer buf(mask->getPixelProps(), 2, 3);
        ASSERT_EQ(mask->read(BVIScene(0, 0, 2, 3, 1.0), buf), Status::success);
        for (std::uint16_t b = 0; b < 3; ++b) {
            EXPECT_EQ(sampleAsDouble(buf, 0, 2, b), c.want[b]) << b;
            EXPECT_EQ(sampleAsDouble(buf, 1, 2, b), SyntheticStage::value(b, 1, 2)) << b;
        }
    }
}

// The alphas 255, 10, 200, 0 over four columns keep columns 0 and 2 and mask columns 1 and 3.
// Requested band 0 is blue and band 1 is red, and masking still applies although alpha is not
// among the requested bands.
TEST(AlphaMaskFilter, BandSelectionKeepsOrder)
{
    // Bands (2, 0) of the RGB output: blue then red, read with the alpha.
    StageHandle<AlphaStage> source(new AlphaStage(rgba(UINT8, 4), {255.0, 10.0, 200.0, 0.0}));
    StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
    ASSERT_EQ(mask->initialize(source.get(), nullptr), Status::success);
    const std::uint16_t bands[] = {2, 0};
    const BVIPixel request(mask->getPixelProps(), bands, 2);
    BVISceneBuffer buf(request, 4, 3);
    ASSERT_EQ(mask->read(BVIScene(0, 0, 4, 3, 1.0), buf), Status::success);
    const bool kept[] = {true, false, true, false};
    for (std::uint32_t c = 0; c < 4; ++c)
        for (std::uint32_t r = 0; r < 3; ++r) {
            EXPECT_EQ(sampleAsDouble(buf, c, r, 0), kept[c] ? SyntheticStage::value(2, c, r) : 0.0);
            EXPECT_EQ(sampleAsDouble(buf, c, r, 1), kept[c] ? SyntheticStage::value(0, c, r) : 0.0);
        }
}

// A 3-band source with no alpha: hasAlpha is false, the output stays RGB with the source's
// samples, and no modification is reported.
TEST(AlphaMaskFilter, SourceWithoutAlphaPassesThrough)
{
    SyntheticStage::Config config;
    config.width = 9;
    config.height = 7;
    config.numBands = 3;
    StageHandle<SyntheticStage> source(new SyntheticStage(config));
    StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
    ASSERT_EQ(mask->initialize(source.get(), nullptr), Status::success);
    EXPECT_FALSE(mask->hasAlpha());
    EXPECT_EQ(mask->getPixelProps().getColorSpace(), RGB);
    BVISceneBuffer buf(mask->getPixelProps(), 9, 7);
    ASSERT_EQ(mask->read(BVIScene(0, 0, 9, 7, 1.0), buf), Status::success);
    EXPECT_EQ(firstDifference(buf, 0, 0, 9, 7, 1.0), "");
    EXPECT_EQ(mask->getModifications(BVIScene(0, 0, 9, 7, 1.0)), 0u);
}

// Each alpha colour space loses its last band (RGBA to RGB, GRAYALPHA to GRAYSCALE, MULTISPECTRALA
// with 5 bands to MULTISPECTRAL with 4). The dynamic ranges shrink the same way, and masked plus
// interpreted-alpha is reported only when an alpha was present.
TEST(AlphaMaskFilter, PropertiesAndModifications)
{
    struct Case {
        const char* name;
        BVIColorSpace space;
        std::uint16_t bands;
        BVIColorSpace want;
        std::uint16_t wantBands;
        std::uint32_t mods;
    };
    const Case cases[] = {
        {"rgba", RGBA, 4, RGB, 3, kModMasked | kModInterpretedAlpha},
        {"grey alpha", GRAYALPHA, 2, GRAYSCALE, 1, kModMasked | kModInterpretedAlpha},
        {"rgb", RGB, 3, RGB, 3, 0},
        {"multispectral alpha", MULTISPECTRALA, 5, MULTISPECTRAL, 4,
         kModMasked | kModInterpretedAlpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticStage::Config config;
        config.numBands = c.bands;
        config.colorSpace = c.space;
        StageHandle<SyntheticStage> source(new SyntheticStage(config));
        StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
        ASSERT_EQ(mask->initialize(source.get(), nullptr), Status::success);
        EXPECT_EQ(mask->getPixelProps().getColorSpace(), c.want);
        EXPECT_EQ(mask->getPixelProps().getNumSamples(), c.wantBands);
        EXPECT_EQ(mask->getMinDynamicRange().getNumSamples(), c.wantBands);
        EXPECT_EQ(mask->getMaxDynamicRange().getNumSamples(), c.wantBands);
        // The colours keep their order, with red first and blue last.
        if (c.wantBands >= 3 && c.want == RGB) {
            EXPECT_EQ(mask->getPixelProps().getSample(0).getColor(), RED);
            EXPECT_EQ(mask->getPixelProps().getSample(2).getColor(), BLUE);
        }
        EXPECT_EQ(mask->getModifications(BVIScene(0, 0, 37, 35, 1.0)), c.mods);
    }
    // A filter that was never initialized reports kModUnknown.
    StageHandle<BVIAlphaMaskFilter> alone(new BVIAlphaMaskFilter());
    EXPECT_EQ(alone->getModifications(BVIScene(0, 0, 1, 1, 1.0)), kModUnknown);
}

// A fill must match the source: a 2-sample fill gives bandCountMismatch and a UINT16 fill over a
// UINT8 source gives dataTypeMismatch. A null source gives nullPointer, and an RGBA source with no
// fill succeeds.
TEST(AlphaMaskFilter, RejectsBadFills)
{
    struct Case {
        const char* name;
        bool nullSource;
        int fill; // 0 none, 1 two samples, 2 UINT16
        BV_STATUS want;
    };
    const Case cases[] = {
        {"null source", true, 0, Status::nullPointer},
        {"fill band count", false, 1, Status::bandCountMismatch},
        {"fill data type", false, 2, Status::dataTypeMismatch},
        {"no fill", false, 0, Status::success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<SyntheticStage> source(new SyntheticStage(rgba(UINT8)));
        const BVIPixel two(GRAYALPHA, 2, UINT8);
        const BVIPixel wide(RGBA, 4, UINT16);
        const BVIPixel* fill = c.fill == 1 ? &two : (c.fill == 2 ? &wide : nullptr);
        StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
        EXPECT_EQ(mask->initialize(c.nullSource ? nullptr : source.get(), fill), c.want);
    }
}

// A status injected into the source's strip decode comes back unchanged from read, and the source
// still gets exactly one endDecode, so the decode is closed after the failure.
TEST(AlphaMaskFilter, SourceFailuresPassThrough)
{
    StageHandle<AlphaStage> source(new AlphaStage(rgba(UINT8), {255.0}));
    source->injectFault(SyntheticStage::Step::Strip, 777);
    StageHandle<BVIAlphaMaskFilter> mask(new BVIAlphaMaskFilter());
    ASSERT_EQ(mask->initialize(source.get(), nullptr), Status::success);
    BVISceneBuffer buf(mask->getPixelProps(), 2, 3);
    EXPECT_EQ(mask->read(BVIScene(0, 0, 2, 3, 1.0), buf), 777u);
    EXPECT_EQ(source->counters().endDecode, 1);
}
