/*
 * Tests the band select filter, which builds its output bands by picking bands from one or more
 * source stages. Single-source cases run as a parameterised suite over SingleSourceCase, while
 * multi-source tests pass parallel arrays of stages and band indices, where a null stage makes
 * that output band read as zeros. Sources from makeSource record the layout each decode began
 * with, so tests can check that the filter asks each source only for the distinct bands it needs.
 * Further tests cover merged metadata, derived ranges and background, strip height, read cost,
 * errors and release of references.
 */
#include "filters/BandSelectFilter.h"

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "tests/support/PassThroughFilter.h"
#include "tests/support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using StageTest::sampleAsDouble;
using StageTest::StageHandle;
using StageTest::SyntheticStage;

StageHandle<SyntheticStage> makeSource(std::uint16_t bands, BVIDataType type = UINT8,
                                       const char* name = "a.kv3")
{
    SyntheticStage::Config config;
    config.numBands = bands;
    config.dataType = type;
    config.sourceName = name;
    // The source records the band layout it was asked for.
    config.decodesBandSelection = true;
    return StageHandle<SyntheticStage>(new SyntheticStage(config));
}

// Output band b must hold source band want[b] (-1: zeros) over the scene.
void expectBands(const BVISceneBuffer& buf, const std::vector<int>& want, std::int64_t col0,
                 std::int64_t row0)
{
    // Expected values come from SyntheticStage::value at absolute column col0 + c and row row0 +
    // r, so the scene offset must be passed. The ASSERT leaves this helper at the first bad sample
    // instead of reporting every one.
    for (std::uint16_t b = 0; b < want.size(); ++b)
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                const double expected =
                    want[b] < 0 ? 0.0 : SyntheticStage::value(want[b], col0 + c, row0 + r);
                ASSERT_EQ(sampleAsDouble(buf, c, r, b), expected)
                    << "band " << b << " col " << c << " row " << r;
            }
}

// reordered says whether getModifications sets bit 0x80; bandsReadFromSource is the sample count
// of the layout the source last began decoding with, that is, the number of distinct source bands.
struct SingleSourceCase {
    const char* name;
    std::uint16_t sourceBands;
    std::vector<std::uint16_t> bands;
    BVIColorSpace colorSpace;
    bool reordered;
    std::uint16_t bandsReadFromSource;
};

// Shown for the case in test listings and failures.
void PrintTo(const SingleSourceCase& c, std::ostream* os)
{
    *os << c.name;
}

class BandSelectSingleSource : public ::testing::TestWithParam<SingleSourceCase> {};

TEST_P(BandSelectSingleSource, ReadsSelectedBands)
{
    const SingleSourceCase& tc = GetParam();
    auto src = makeSource(tc.sourceBands);
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(src.get(), tc.bands.data(), static_cast<std::uint16_t>(tc.bands.size()),
                            tc.colorSpace),
              Status::success);
    EXPECT_EQ(f->getNumGroups(), 1);
    EXPECT_EQ(f->getPixelProps().getColorSpace(), tc.colorSpace);
    EXPECT_EQ(f->getPixelProps().getNumSamples(), tc.bands.size());
    // The offset of column 2, row 1 checks that values follow image coordinates rather than buffer
    // coordinates.
    const BVIScene scene(2, 1, 30, 33, 1.0);
    // Bit 0x80 is set for BGR order, a subset, a single band and repeats, and clear for identity
    // and for one grey band spread over RGB.
    EXPECT_EQ((f->getModifications(scene) & 0x80u) != 0, tc.reordered);

    BVISceneBuffer buf(f->getPixelProps(), 30, 33);
    ASSERT_EQ(f->read(scene, buf), Status::success);
    std::vector<int> want(tc.bands.begin(), tc.bands.end());
    expectBands(buf, want, 2, 1);
    // One source read per strip, whatever the repetition.
    EXPECT_EQ(src->counters().beginDecode, 1);
    EXPECT_EQ(src->counters().decodeStrip, 3);
    ASSERT_TRUE(src->lastBeginProps().has_value());
    // Repeats {1, 0, 1, 1} asks the source for 2 bands and GrayToRgb for 1.
    EXPECT_EQ(src->lastBeginProps()->getNumSamples(), tc.bandsReadFromSource);
}

// Each test is named after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, BandSelectSingleSource,
    ::testing::Values(SingleSourceCase{"RgbToBgr", 3, {2, 1, 0}, RGB, true, 3},
                      SingleSourceCase{"GrayToRgb", 1, {0, 0, 0}, RGB, false, 1},
                      SingleSourceCase{"FirstThreeOfFour", 4, {0, 1, 2}, RGB, true, 3},
                      SingleSourceCase{"IdentityRgb", 3, {0, 1, 2}, RGB, false, 3},
                      SingleSourceCase{"KeepBandZero", 3, {0}, GRAYSCALE, true, 1},
                      SingleSourceCase{"Repeats", 2, {1, 0, 1, 1}, MULTISPECTRAL, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The middle output band has a null source and must read as zeros.
TEST(BandSelectFilter, NullSourceBandReadsAsZeros)
{
    auto src = makeSource(3);
    BVIImageStage* sources[] = {src.get(), nullptr, src.get()};
    const std::int32_t bands[] = {0, 0, 0x10002}; // only the low 16 bits count
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(sources, bands, 3, RGB), Status::success);
    BVISceneBuffer buf(f->getPixelProps(), 37, 35);
    // Non-zero garbage first so that the zero fill shows.
    BVIPixel junk(f->getPixelProps());
    junk.setAllFromDouble(99);
    ASSERT_EQ(buf.fill(junk), Status::success);
    ASSERT_EQ(f->read(BVIScene(0, 0, 37, 35, 1.0), buf), Status::success);
    // Band 0 comes from source band 0, band 1 is all zeros, and band 2 comes from source band 2,
    // since 0x10002 keeps only its low 16 bits.
    expectBands(buf, {0, -1, 2}, 0, 0);
}

// Two distinct sources make two groups even though a is used twice, and the first source becomes
// the previous stage. The metadata merges across groups: names are joined with ", " in group order
// and file sizes are summed, 100 + 23 = 123.
TEST(BandSelectFilter, TwoSourcesGiveTwoGroups)
{
    auto a = makeSource(3);
    auto b = makeSource(1);
    BVIMetadataDatabase mdA;
    BVIMetadataDatabase mdB;
    const char* nameA = "first.kv3";
    const char* nameB = "second.tif";
    const double sizeA = 100.0;
    const double sizeB = 23.0;
    ASSERT_EQ(mdA.addRecord(BVIMetadataRecord("IMAGE::INPUT_NAME", BVI_METADATA_ASCII, &nameA)), 0u);
    ASSERT_EQ(mdA.addRecord(BVIMetadataRecord("IMAGE::INPUT_FILE_SIZE", BVI_METADATA_FLOAT64, &sizeA)), 0u);
    ASSERT_EQ(mdB.addRecord(BVIMetadataRecord("IMAGE::INPUT_NAME", BVI_METADATA_ASCII, &nameB)), 0u);
    ASSERT_EQ(mdB.addRecord(BVIMetadataRecord("IMAGE::INPUT_FILE_SIZE", BVI_METADATA_FLOAT64, &sizeB)), 0u);
    ASSERT_EQ(a->setMetadata(&mdA), Status::success);
    ASSERT_EQ(b->setMetadata(&mdB), Status::success);

    BVIImageStage* sources[] = {a.get(), b.get(), a.get()};
    const std::int32_t bands[] = {2, 0, 0};
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(sources, bands, 3, RGB), Status::success);
    EXPECT_EQ(f->getNumGroups(), 2);
    EXPECT_EQ(f->getPreviousStage(), a.get());

    const BVIMetadataRecord* record = nullptr;
    ASSERT_EQ(f->getMetadata().getRecord("IMAGE::INPUT_NAME", record), 0u);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()),
                 "first.kv3, second.tif");
    ASSERT_EQ(f->getMetadata().getRecord("IMAGE::INPUT_FILE_SIZE", record), 0u);
    EXPECT_EQ(*static_cast<const double*>(record->getScalarData()), 123.0);

    const BVIScene scene(0, 0, 37, 35, 1.0);
    EXPECT_NE(f->getModifications(scene) & 0x80u, 0u);
    BVISceneBuffer buf(f->getPixelProps(), 37, 35);
    ASSERT_EQ(f->read(scene, buf), Status::success);
    // Each source starts one decode and reads three strips.
    EXPECT_EQ(a->counters().beginDecode, 1);
    EXPECT_EQ(b->counters().beginDecode, 1);
    EXPECT_EQ(a->counters().decodeStrip, 3);
    EXPECT_EQ(b->counters().decodeStrip, 3);
    EXPECT_EQ(a->lastBeginProps()->getNumSamples(), 2); // bands 0 and 2, ascending
    expectBands(buf, {2, 0, 0}, 0, 0);
}

TEST(BandSelectFilter, Errors)
{
    struct Case {
        const char* name;
        std::vector<std::int32_t> bands;
        bool nullSources;
        BV_STATUS status;
    };
    // 0x20005 keeps 5 and -1 keeps 0xFFFF as low bits, both beyond a 3-band source, so they fail
    // like band 3. Only null sources, or no bands at all, give filterInvalidArgument.
    const Case cases[] = {
        {"BandBeyondSource", {0, 3}, false, 50231},
        {"LowBitsBeyondSource", {0x20005}, false, 50231},
        {"NegativeIsLowBits", {-1}, false, 50231},
        {"NoSourceAtAll", {0, 1}, true, Status::filterInvalidArgument},
        {"NoBands", {}, false, Status::filterInvalidArgument},
    };
    for (const Case& c : cases) {
        auto src = makeSource(3);
        // One stage pointer per band, so the NoBands case passes an empty array.
        std::vector<BVIImageStage*> sources(c.bands.size(), c.nullSources ? nullptr : src.get());
        StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
        EXPECT_EQ(f->initialize(sources.data(), c.bands.data(),
                                static_cast<std::uint16_t>(c.bands.size()), RGB),
                  c.status)
            << c.name;
    }
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    const std::uint16_t bands[] = {0};
    // The single-source overload refuses a null stage with nullPointer.
    EXPECT_EQ(f->initialize(static_cast<BVIImageStage*>(nullptr), bands, 1, GRAYSCALE),
              Status::nullPointer);
}

// Sources of different data types pass initialize, and the mismatch only shows up as
// dataTypeMismatch when read is called.
TEST(BandSelectFilter, SourcesOfAnotherDataTypeAreRefusedAtRead)
{
    auto a = makeSource(1, UINT8);
    auto b = makeSource(1, UINT16);
    BVIImageStage* sources[] = {a.get(), b.get()};
    const std::int32_t bands[] = {0, 0};
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(sources, bands, 2, MULTISPECTRAL), Status::success);
    BVISceneBuffer buf(f->getPixelProps(), 37, 35);
    EXPECT_EQ(f->read(BVIScene(0, 0, 37, 35, 1.0), buf), Status::dataTypeMismatch);
}

TEST(BandSelectFilter, ReadOfASubsetOfTheOutput)
{
    auto src = makeSource(3);
    const std::uint16_t bands[] = {2, 1, 0};
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(src.get(), bands, 3, RGB), Status::success);
    // Output bands 0, 0, 2 are source bands 2, 2, 0, so the source needs only 2 distinct bands.
    const std::uint16_t wanted[] = {0, 0, 2};
    BVISceneBuffer buf(BVIPixel(f->getPixelProps(), wanted, 3), 10, 10);
    ASSERT_EQ(f->read(BVIScene(5, 5, 10, 10, 1.0), buf), Status::success);
    expectBands(buf, {2, 2, 0}, 5, 5);
    EXPECT_EQ(src->lastBeginProps()->getNumSamples(), 2);
}

TEST(BandSelectFilter, PropertiesFromSourceBands)
{
    auto src = makeSource(3, UINT16);
    BVIPixel min(RGB, 3, UINT16);
    BVIPixel max(RGB, 3, UINT16);
    for (std::uint16_t b = 0; b < 3; ++b) {
        min.getSample(b).setValueFromDouble(10 + b);
        max.getSample(b).setValueFromDouble(1000 + b);
    }
    ASSERT_EQ(src->setDynamicRange(min, max), Status::success);
    BVIPixel background(RGB, 3, UINT16);
    background.getSample(0).setValueFromDouble(7);
    background.getSample(1).setValueFromDouble(8);
    background.getSample(2).setValueFromDouble(9);
    ASSERT_EQ(src->setBackgroundPixel(&background), Status::success);

    BVIImageStage* sources[] = {src.get(), nullptr, src.get()};
    const std::int32_t bands[] = {2, 0, 1};
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(sources, bands, 3, RGB), Status::success);
    EXPECT_EQ(f->getPixelProps().getSample(0).getDataType(), UINT16);
    // Output band 0 comes from source band 2 (min 12, max 1002, background 9) and band 2 from
    // source band 1. The null-source band takes min 0, max 65535, the full UINT16 range, and
    // background 0. The source sets no no-data, so none is reported.
    const double wantMin[] = {12, 0, 11};
    const double wantMax[] = {1002, 65535, 1001};
    const double wantBackground[] = {9, 0, 8};
    ASSERT_NE(f->getBackgroundPixel(), nullptr);
    EXPECT_EQ(f->getNoDataPixel(), nullptr);
    for (std::uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(f->getMinDynamicRange().getSample(b).getValueAsDouble(), wantMin[b]);
        EXPECT_EQ(f->getMaxDynamicRange().getSample(b).getValueAsDouble(), wantMax[b]);
        EXPECT_EQ(f->getBackgroundPixel()->getSample(b).getValueAsDouble(), wantBackground[b]);
    }
}

TEST(BandSelectFilter, StripHeightAndCost)
{
    auto a = makeSource(3);
    auto b = makeSource(3);
    ASSERT_EQ(a->setStripHeight(5), Status::success);
    BVIImageStage* sources[] = {a.get(), b.get()};
    const std::int32_t bands[] = {0, 1};
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    // Initializing aligns b with a's strip height of 5. Setting 7 on the filter then reaches both
    // sources, and 0 is refused.
    ASSERT_EQ(f->initialize(sources, bands, 2, MULTISPECTRAL), Status::success);
    EXPECT_EQ(b->getStripHeight(), 5u);
    EXPECT_EQ(f->getStripHeight(), 5u);
    ASSERT_EQ(f->setStripHeight(7), Status::success);
    EXPECT_EQ(a->getStripHeight(), 7u);
    EXPECT_EQ(b->getStripHeight(), 7u);
    EXPECT_EQ(f->setStripHeight(0), Status::badParameter);

    // Each source: 37 x 35 x 3 / 1024 = 3; one of three bands used of each: 1 + 1.
    const BVIScene scene(0, 0, 37, 35, 1.0);
    EXPECT_EQ(a->getReadCost(scene), 3);
    EXPECT_EQ(f->getReadCost(scene), 2);
}

TEST(BandSelectFilter, SourceFailureStopsTheStrip)
{
    auto a = makeSource(1);
    auto b = makeSource(1);
    // The read returns b's injected status, by which point a has decoded two strips, and both
    // sources still get one endDecode each.
    b->injectFault(SyntheticStage::Step::Strip, 50006, SyntheticStage::Fault::Status, 2);
    BVIImageStage* sources[] = {a.get(), b.get()};
    const std::int32_t bands[] = {0, 0};
    StageHandle<BVIBandSelectFilter> f(new BVIBandSelectFilter());
    ASSERT_EQ(f->initialize(sources, bands, 2, MULTISPECTRAL), Status::success);
    BVISceneBuffer buf(f->getPixelProps(), 37, 35);
    EXPECT_EQ(f->read(BVIScene(0, 0, 37, 35, 1.0), buf), 50006u);
    EXPECT_EQ(a->counters().decodeStrip, 2);
    EXPECT_EQ(a->counters().endDecode, 1);
    EXPECT_EQ(b->counters().endDecode, 1);
}

// The filter keeps its own reference to each distinct source, so a and b survive the test's
// releases (before + 2) and go away when the filter is released, even though a appears twice.
TEST(BandSelectFilter, ReleasesEverySource)
{
    const int before = SyntheticStage::instances();
    auto* a = new SyntheticStage();
    auto* b = new SyntheticStage();
    auto* f = new BVIBandSelectFilter();
    BVIImageStage* sources[] = {a, b, a};
    const std::int32_t bands[] = {0, 0, 0};
    ASSERT_EQ(f->initialize(sources, bands, 3, RGB), Status::success);
    a->release();
    b->release();
    EXPECT_EQ(SyntheticStage::instances(), before + 2);
    f->release();
    EXPECT_EQ(SyntheticStage::instances(), before);
}

} // namespace
} // namespace Brevant
