/*
 * Checks that BVIViewerImageFilter turns a source stage of several sample types and colour layouts
 * into an 8-bit grey or RGB stage by building a chain of stages in front of it. The parameterised
 * output test writes known levels into a one-row ValueStage, initialises the viewer with
 * stretching on and swapping on or off, and reads back every byte. The other tests inspect the
 * chain through getPreviousStage: which stage sits just before the viewer, that a failed
 * initialise leaves none, and, by counting SyntheticStage instances, that releasing the viewer
 * frees everything it built.
 */
#include "filters/ViewerImageFilter.h"

#include "core/ImageReader.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/BandSelectFilter.h"
#include "filters/DynamicRangeFilter.h"
#include "support/PassThroughFilter.h"
#include "support/ValueStage.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using StageTest::StageHandle;
using StageTest::ValueStage;

// The handle holds the new viewer, so leaving its scope is what releases the viewer; the failure
// test closes a block for that reason before checking the source's count.
StageHandle<BVIViewerImageFilter> makeViewer()
{
    return StageHandle<BVIViewerImageFilter>(new BVIViewerImageFilter());
}

// ---- Every source type in every layout ----------------------------------

// Four levels per source type that the stretch to 8 bits maps to 0, 128,
// 255 and 59: UINT8 full range is the identity; UINT16 over 100..4000 has
// slope 255/3900 (2050 -> 127.50001, 1000 -> 58.85); SINT16 full range has
// slope 1/257 and offset 127.502 (-17605 -> 59.0); FLOAT32 over 0..1 has
// slope 255 (0.2314 -> 59.007).
enum Level { L0, L128, L255, L59 };

// level is indexed by Level, so level[L59] is the source value that must come out as 59; for
// UINT16 that is 1000.
struct TypeCase {
    const char* name;
    BVIDataType type;
    bool setRange; // UINT16: declared range 100..4000
    double level[4];
};

// Shown for the case in test listings and failures.
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only UINT16 declares a range; the other rows are stretched over the range the filter takes for
// their type.
const TypeCase kTypes[] = {
    {"uint8", UINT8, false, {0, 128, 255, 59}},
    {"uint16", UINT16, true, {100, 2050, 4000, 1000}},
    {"sint16", SINT16, false, {-32768, 0, 32767, -17605}},
    {"float32", FLOAT32, false, {0.0, 0.5, 1.0, 0.2314}},
};

// Each pixels entry is one column with one Level per source band, so the image width is
// pixels.size(). The size of want's first entry gives the output band count, 1 for grey and 3
// otherwise; source bands beyond it, as in grey2, rgb4 and multi5, are dropped.
struct LayoutCase {
    const char* name;
    BVIColorSpace colorSpace;
    std::uint16_t bands;
    std::vector<std::vector<Level>> pixels;
    // 8-bit output in RGB order (grey: one sample); swapped when asked.
    std::vector<std::vector<int>> want;
};

// Shown for the case in test listings and failures.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

// Alpha is applied, not passed on: greyalpha's second pixel has alpha 0 and gives 0, and
// multialpha4's second pixel goes black. Multispectral sources keep their first three bands as R,
// G, B, or their first band as grey when there are only two. CMYK results are rounded, so 63.75 is
// expected as 64.
const LayoutCase kLayouts[] = {
    {"grey", GRAYSCALE, 1, {{L128}, {L59}, {L0}, {L255}}, {{128}, {59}, {0}, {255}}},
    {"grey2", GRAYSCALE, 2, {{L255, L0}, {L59, L128}}, {{255}, {59}}},
    {"greyalpha", GRAYALPHA, 2, {{L128, L255}, {L128, L0}, {L59, L128}}, {{128}, {0}, {59}}},
    {"rgb", RGB, 3, {{L255, L128, L59}, {L0, L59, L255}}, {{255, 128, 59}, {0, 59, 255}}},
    {"rgb4", RGB, 4, {{L128, L255, L59, L0}}, {{128, 255, 59}}},
    // Alpha 255 and 128 keep the colour (threshold 127.5), alpha 0 gives 0.
    {"rgba", RGBA, 4,
     {{L255, L128, L59, L255}, {L59, L0, L255, L128}, {L59, L0, L255, L0}},
     {{255, 128, 59}, {59, 0, 255}, {0, 0, 0}}},
    // R = 0.5 (F - (f C + K)) + 0.5 (F - (K + C) / 2) with f = 1 - K / F:
    // (0,0,0,0) white; K 255 gives 63.75; C 255 gives R 63.75; K 128 gives
    // 63.5 + 95.5 = 159; M 128 gives G 63.5 + 95.5 = 159.
    {"cmyk", CMYK, 4,
     {{L0, L0, L0, L0}, {L0, L0, L0, L255}, {L255, L0, L0, L0}, {L0, L0, L0, L128},
      {L0, L128, L255, L0}},
     {{255, 255, 255}, {64, 64, 64}, {64, 255, 255}, {159, 159, 159}, {255, 159, 64}}},
    {"multi5", MULTISPECTRAL, 5, {{L128, L255, L59, L0, L255}}, {{128, 255, 59}}},
    {"multi2", MULTISPECTRAL, 2, {{L59, L128}, {L255, L0}}, {{59}, {255}}},
    {"multialpha4", MULTISPECTRALA, 4, {{L128, L255, L59, L255}, {L128, L255, L59, L0}},
     {{128, 255, 59}, {0, 0, 0}}},
};

// The parameter is (sample type, layout, swap), and Combine gives 4 x 10 x 2 = 80 cases.
class ViewerImageFilterOutput
    : public ::testing::TestWithParam<std::tuple<TypeCase, LayoutCase, bool>> {};

TEST_P(ViewerImageFilterOutput, EightBitSamples)
{
    const auto& [type, layout, swap] = GetParam();
    // One row, one column per listed pixel.
    const auto width = static_cast<std::uint32_t>(layout.pixels.size());
    auto* source = new ValueStage(width, 1, layout.colorSpace, layout.bands, type.type);
    StageHandle<> holder(source);
    for (std::uint32_t c = 0; c < width; ++c)
        for (std::uint16_t b = 0; b < layout.bands; ++b)
            source->set(b, c, 0, type.level[layout.pixels[c][b]]);
    // Every band gets the same declared range, so 2050 maps to 127.50001 and rounds to 128.
    if (type.setRange)
        source->setRange(std::vector<double>(layout.bands, 100.0),
                         std::vector<double>(layout.bands, 4000.0));

    auto viewer = makeViewer();
    // The second argument asks for stretching and the third for the B, G, R swap.
    ASSERT_EQ(viewer->initialize(source, true, swap), Status::success);
    const BVIPixel& props = viewer->getPixelProps();
    const std::size_t outBands = layout.want[0].size();
    ASSERT_EQ(props.getNumSamples(), outBands);
    EXPECT_EQ(props.getColorSpace(), outBands == 1 ? GRAYSCALE : RGB);
    EXPECT_EQ(props.getCommonDataType(), UINT8);

    BVISceneBuffer buf(props, width, 1);
    ASSERT_EQ(viewer->read(BVIScene(0, 0, width, 1, 1.0), buf), Status::success);
    for (std::uint32_t c = 0; c < width; ++c)
        for (std::uint16_t b = 0; b < outBands; ++b) {
            // Swapping gives B, G, R.
            const std::size_t from = swap && outBands == 3 ? 2 - b : b;
            // Each sample is one byte because the output type is UINT8. With swap on and an RGB
            // result, output band 0 is checked against want[c][2], the blue value.
            const auto got = *static_cast<const std::uint8_t*>(buf.getSampleAddress(c, 0, b));
            EXPECT_EQ(got, layout.want[c][from]) << "pixel " << c << " band " << b;
        }
}

// Gives case names such as uint16_cmyk_swapped or float32_grey_rgb.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerImageFilterOutput,
                         ::testing::Combine(::testing::ValuesIn(kTypes),
                                            ::testing::ValuesIn(kLayouts), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name +
                                    (std::get<2>(info.param) ? "_swapped" : "_rgb");
                         });

// ---- Chains -------------------------------------------------------------

TEST(ViewerImageFilter, FullRangeUint8RgbOnlySwaps)
{
    // Full-range UINT8 RGB needs no stretch, so the band select for the swap is the only stage the
    // viewer may add.
    auto* source = new ValueStage(2, 1, RGB, 3, UINT8);
    StageHandle<> holder(source);
    auto viewer = makeViewer();
    ASSERT_EQ(viewer->initialize(source, true, true), Status::success);
    // With swap on, the stage just before the viewer must be a band select reading straight from
    // the source.
    auto* swap = dynamic_cast<BVIBandSelectFilter*>(viewer->getPreviousStage());
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(swap->getPreviousStage(), source);

    auto plain = makeViewer();
    ASSERT_EQ(plain->initialize(source, true, false), Status::success);
    // Without swap nothing is inserted and the viewer reads the source directly.
    EXPECT_EQ(plain->getPreviousStage(), source);
    const BVIScene scene(0, 0, 2, 1, 1.0);
    // In both set-ups the viewer reports the modifications of the stage it reads from.
    EXPECT_EQ(plain->getModifications(scene), source->getModifications(scene));
    EXPECT_EQ(viewer->getModifications(scene), swap->getModifications(scene));
}

// stretch is passed to initialize, filtered says whether a BVIDynamicRangeFilter must sit just
// before the viewer, and value110 is the byte expected for the source value 110.
struct StretchCase {
    bool stretch;
    bool filtered;
    int value110;
};

// Shown for the case in test listings and failures.
void PrintTo(const StretchCase& c, std::ostream* os)
{
    *os << (c.stretch ? "stretched" : "not stretched");
}

class ViewerImageFilterStretch : public ::testing::TestWithParam<StretchCase> {};

TEST_P(ViewerImageFilterStretch, NarrowUint8Range)
{
    const StretchCase& c = GetParam();
    auto* source = new ValueStage(1, 1, GRAYSCALE, 1, UINT8);
    StageHandle<> holder(source);
    source->set(0, 0, 0, 110);
    // A declared range of 20..200 is narrower than UINT8's 0..255, so stretching changes the
    // value.
    source->setRange({20}, {200});
    auto viewer = makeViewer();
    // Swap is asked for but the source is grey, so no band select is expected in front of the
    // viewer.
    ASSERT_EQ(viewer->initialize(source, c.stretch, true), Status::success);
    EXPECT_EQ(dynamic_cast<BVIDynamicRangeFilter*>(viewer->getPreviousStage()) != nullptr,
              c.filtered);
    BVISceneBuffer buf(viewer->getPixelProps(), 1, 1);
    ASSERT_EQ(viewer->read(BVIScene(0, 0, 1, 1, 1.0), buf), Status::success);
    EXPECT_EQ(*static_cast<const std::uint8_t*>(buf.getSampleAddress(0, 0, 0)), c.value110);
}

// 110 over 20..200: 90 * 255 / 180 = 127.5, rounded up.
INSTANTIATE_TEST_SUITE_P(Cases, ViewerImageFilterStretch,
                         ::testing::Values(StretchCase{true, true, 128},
                                           StretchCase{false, false, 110}));

// status is the code initialize must return; the two unsupported sample types share one code and
// the two unsupported colour layouts another.
struct FailCase {
    const char* name;
    BVIDataType type;
    std::uint16_t bands;
    BVIColorSpace colorSpace;
    BV_STATUS status;
};

// Shown for the case in test listings and failures.
void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << c.name;
}

class ViewerImageFilterFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(ViewerImageFilterFailure, ReleasesWhatItBuilt)
{
    const FailCase& c = GetParam();
    // Counting live SyntheticStage objects before and after shows whether any stage the viewer
    // built was left behind.
    const int before = StageTest::SyntheticStage::instances();
    StageTest::SyntheticStage::Config config;
    config.dataType = c.type;
    config.numBands = c.bands;
    config.colorSpace = c.colorSpace;
    auto* source = new StageTest::SyntheticStage(config);
    {
        auto viewer = makeViewer();
        EXPECT_EQ(viewer->initialize(source, true, true), c.status) << c.name;
        // A failed initialise keeps no link to the source or to partly built stages.
        EXPECT_EQ(viewer->getPreviousStage(), nullptr);
    }
    // Only the test's reference is left.
    EXPECT_EQ(source->retain(), 2);
    // The two releases drop this retain and the test's own reference, after which the source is
    // gone.
    source->release();
    source->release();
    EXPECT_EQ(StageTest::SyntheticStage::instances(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerImageFilterFailure,
    ::testing::Values(FailCase{"float64", FLOAT64, 1, GRAYSCALE, 50201},
                      FailCase{"uint32", UINT32, 3, RGB, 50201},
                      // Five CMYK bands leave an extra band the RGB target lacks.
                      FailCase{"cmyk5", UINT16, 5, CMYK, 50202},
                      FailCase{"cmy", UINT8, 3, CMY, 50202}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ViewerImageFilter, ReleasingTheViewerReleasesTheChain)
{
    const int before = StageTest::SyntheticStage::instances();
    StageTest::SyntheticStage::Config config;
    config.dataType = UINT16;
    config.numBands = 4; // RGBA: range, alpha mask and swap filters
    auto* source = new StageTest::SyntheticStage(config);
    auto* viewer = new BVIViewerImageFilter();
    ASSERT_EQ(viewer->initialize(source, true, true), Status::success);
    source->release(); // the chain holds it now
    // The source is the one extra instance, kept alive by the chain's references alone.
    EXPECT_EQ(StageTest::SyntheticStage::instances(), before + 1);
    BVISceneBuffer buf(viewer->getPixelProps(), config.width, config.height);
    // The chain must be read through, not only built, before it is torn down.
    EXPECT_EQ(viewer->read(BVIScene(0, 0, config.width, config.height, 1.0), buf),
              Status::success);
    // Releasing the viewer must free the chain and with it the source, bringing the count back to
    // where it began.
    viewer->release();
    EXPECT_EQ(StageTest::SyntheticStage::instances(), before);
}

TEST(ViewerImageFilter, NullSource)
{
    // A null source is refused with nullPointer.
    EXPECT_EQ(makeViewer()->initialize(nullptr, true, true), Status::nullPointer);
}

} // namespace
} // namespace Brevant
