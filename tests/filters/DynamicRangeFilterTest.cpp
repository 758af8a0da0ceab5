/*
 * Tests the dynamic-range filter, which rescales each band from a source range to the full range
 * of a destination data type. Hand-worked mappings run twice, once with lookup tables and once
 * with the plain formula. A second suite feeds every 8- and 16-bit value through both paths and
 * requires identical output. Further tests cover accepted types and ranges, the filter's own pixel
 * properties, modification flags, pass-through reads, per-band ranges under band selection, read
 * cost and upstream failures. ValueStage supplies exact values and ranges, and readAll fetches the
 * whole output.
 */
#include "filters/DynamicRangeFilter.h"

#include "core/ImageReader.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "support/PassThroughFilter.h"
#include "support/ValueStage.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using StageTest::StageHandle;
using StageTest::ValueStage;

StageHandle<BVIDynamicRangeFilter> makeFilter()
{
    return StageHandle<BVIDynamicRangeFilter>(new BVIDynamicRangeFilter());
}

// Reads the whole image in the stage's own layout (or `props`).
std::unique_ptr<BVISceneBuffer> readAll(BVIImageStage& stage, const BVIPixel* props = nullptr)
{
    auto buf = std::make_unique<BVISceneBuffer>(props ? *props : stage.getPixelProps(),
                                                stage.getWidth(), stage.getHeight());
    // A failed read is flagged by EXPECT inside the helper and the buffer is still returned, so
    // the test goes on and also reports its value mismatches.
    const BV_STATUS st =
        stage.read(BVIScene(0, 0, stage.getWidth(), stage.getHeight(), 1.0), *buf);
    EXPECT_EQ(st, Status::success);
    return buf;
}

double at(const BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row, std::uint16_t band = 0)
{
    return StageTest::sampleAsDouble(buf, col, row, band);
}

// ---- Hand-worked mappings -------------------------------------------------

struct MapCase {
    const char* name;
    BVIDataType sourceType;
    double rangeMin; // NaN: the source keeps its type range
    double rangeMax;
    BVIDataType destType;
    std::vector<double> in;
    std::vector<double> out;
};

// Shown for the case in test listings and failures.
void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

// The bool selects lookup tables (true) or the formula (false), so each MapCase runs both ways
// against the same expected output.
class DynamicRangeMapping : public ::testing::TestWithParam<std::tuple<MapCase, bool>> {};

TEST_P(DynamicRangeMapping, MapsLikeTheFormula)
{
    const MapCase& c = std::get<0>(GetParam());
    const bool tables = std::get<1>(GetParam());
    // One row, one pixel per input value, so column i holds in[i].
    auto* source = new ValueStage(static_cast<std::uint32_t>(c.in.size()), 1, GRAYSCALE, 1,
                                  c.sourceType);
    // The source is owned by this holder and passed to the filter as a raw pointer.
    StageHandle<> holder(source);
    source->setBand(0, c.in);
    if (!std::isnan(c.rangeMin))
        source->setRange({c.rangeMin}, {c.rangeMax});

    auto filter = makeFilter();
    filter->setLookupTablesEnabled(tables);
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, c.destType), Status::success);
    auto buf = readAll(*filter);
    for (std::size_t i = 0; i < c.in.size(); ++i)
        EXPECT_EQ(at(*buf, static_cast<std::uint32_t>(i), 0), c.out[i])
            << c.name << " input " << c.in[i];
}

// NaN marks a missing source range in the case tables and is also fed in as a sample; the
// infinities test clamping of floating samples.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Integer destinations: slope = 255 / (max - min), w = floor(v * slope +
// offset + 0.5), clamped to 0..255.
const MapCase kMapCases[] = {
    // 100..4000: slope 255/3900; 2050 gives 127.50001 in single precision.
    {"uint16_100_4000", UINT16, 100, 4000, UINT8,
     {100, 2050, 4000, 50, 5000, 1000, 3000, 101, 3999, 0, 65535},
     {0, 128, 255, 0, 255, 59, 190, 0, 255, 0, 255}},
    // Full UINT16 range: slope 255/65535 = 1/257.
    {"uint16_full", UINT16, kNaN, kNaN, UINT8,
     {0, 128, 129, 257, 32768, 65535}, {0, 0, 1, 1, 128, 255}},
    // Full SINT16 range: offset 127.50195.
    {"sint16_full", SINT16, kNaN, kNaN, UINT8,
     {-32768, -1000, -1, 0, 1, 1000, 32767}, {0, 124, 127, 128, 128, 131, 255}},
    {"sint16_m1000_1000", SINT16, -1000, 1000, UINT8,
     {-2000, -1000, -500, 0, 500, 1000, 2000}, {0, 0, 64, 128, 191, 255, 255}},
    {"sint8_full", SINT8, kNaN, kNaN, UINT8, {-128, -1, 0, 127}, {0, 127, 128, 255}},
    {"uint8_20_200", UINT8, 20, 200, UINT8, {0, 20, 110, 200, 255}, {0, 0, 128, 255, 255}},
    // FLOAT32 defaults to 0..1; NaN takes the minimum, infinities clamp.
    {"float_unit", FLOAT32, kNaN, kNaN, UINT8,
     {0.0, 0.1, 0.25, 0.5, 0.75, 1.0, -1.0, 2.0, kNaN, -kInf, kInf},
     {0, 26, 64, 128, 191, 255, 0, 255, 0, 0, 255}},
    {"float_m10_10", FLOAT32, -10, 10, UINT8, {-20, -10, 0, 5, 10, 1e30},
     {0, 0, 128, 191, 255, 255}},
    // To UINT16 over 0..65535 and SINT16 over -32768..32767.
    {"uint8_to_uint16", UINT8, kNaN, kNaN, UINT16, {0, 1, 128, 255}, {0, 257, 32896, 65535}},
    {"uint8_to_sint16", UINT8, kNaN, kNaN, SINT16, {0, 255}, {-32768, 32767}},
    {"uint8_to_sint8", UINT8, kNaN, kNaN, SINT8, {0, 1, 254, 255}, {-128, -127, 126, 127}},
    // To FLOAT32 over 0..1, in double.
    {"uint8_to_float", UINT8, kNaN, kNaN, FLOAT32, {0, 51, 255}, {0.0, 0.2f, 1.0}},
    {"uint16_to_float", UINT16, 100, 4000, FLOAT32, {50, 100, 4000, 5000}, {0, 0, 1, 1}},
    {"float_to_float_nan", FLOAT32, -1, 1, FLOAT32, {kNaN, -1, 0, 1, 3}, {0, 0, 0.5, 1, 1}},
};

// uint16_100_4000 maps 1000 to 900 × 255/3900 ≈ 58.85, so 59, and 3000 to ≈ 189.6, so 190.
// sint16_m1000_1000 maps −500 to 500 × 0.1275 = 63.75, so 64. float_unit maps 0.1 to 25.5, and
// floor(25.5 + 0.5) gives 26. Names get _tables or _formula so each path is reported separately.
INSTANTIATE_TEST_SUITE_P(Cases, DynamicRangeMapping,
                         ::testing::Combine(::testing::ValuesIn(kMapCases), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_tables" : "_formula");
                         });

// ---- Tables and formula agree on every 8- and 16-bit value ---------------

struct AgreeCase {
    BVIDataType sourceType;
    BVIDataType destType;
    double rangeMin;
    double rangeMax;
};

// Shown for the case in test listings and failures.
void PrintTo(const AgreeCase& c, std::ostream* os)
{
    *os << getDataTypeName(c.sourceType) << " " << c.rangeMin << ".." << c.rangeMax << " to "
        << getDataTypeName(c.destType);
}

// Every value of an 8- or 16-bit source type is mapped, so any single entry where the table and
// the formula differ shows up.
class DynamicRangeTablesAgree : public ::testing::TestWithParam<AgreeCase> {};

TEST_P(DynamicRangeTablesAgree, EveryValue)
{
    const AgreeCase& c = GetParam();
    const bool wide = getDataTypeByteSize(c.sourceType) == 2;
    const std::uint32_t width = 256;
    // A 2-byte type needs 256 by 256 = 65536 pixels, one per value; a 1-byte type needs one row of
    // 256.
    const std::uint32_t height = wide ? 256 : 1;
    const double lowest = getDataTypeMinimum(c.sourceType);
    auto* source = new ValueStage(width, height, GRAYSCALE, 1, c.sourceType);
    StageHandle<> holder(source);
    // Pixel i holds the type minimum plus i, so a SINT16 source runs from −32768 at (0, 0) to
    // 32767 at (255, 255).
    for (std::uint32_t i = 0; i < width * height; ++i)
        source->set(0, i % width, i / width, lowest + i);
    // Most ranges are narrower than the type, so many values fall outside and exercise clamping on
    // both paths.
    source->setRange({c.rangeMin}, {c.rangeMax});

    auto withTables = makeFilter();
    auto withFormula = makeFilter();
    withFormula->setLookupTablesEnabled(false);
    ASSERT_EQ(withTables->initialize(source, nullptr, nullptr, c.destType), Status::success);
    ASSERT_EQ(withFormula->initialize(source, nullptr, nullptr, c.destType), Status::success);
    auto a = readAll(*withTables);
    auto b = readAll(*withFormula);
    EXPECT_TRUE(StageTest::sameSamples(*a, *b));
    // A second read reuses the tables.
    auto again = readAll(*withTables);
    EXPECT_TRUE(StageTest::sameSamples(*a, *again));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicRangeTablesAgree,
    ::testing::Values(AgreeCase{UINT8, UINT8, 20, 200}, AgreeCase{UINT8, FLOAT32, 0, 255},
                      AgreeCase{UINT8, UINT16, 3, 250}, AgreeCase{SINT8, UINT8, -100, 100},
                      AgreeCase{SINT8, SINT16, -128, 127}, AgreeCase{UINT16, UINT8, 100, 4000},
                      AgreeCase{UINT16, UINT8, 0, 65535}, AgreeCase{UINT16, SINT8, 7, 60000},
                      AgreeCase{UINT16, FLOAT32, 100, 4000}, AgreeCase{UINT16, UINT16, 1000, 2000},
                      AgreeCase{SINT16, UINT8, -32768, 32767}, AgreeCase{SINT16, UINT8, -3000, 17},
                      AgreeCase{SINT16, SINT16, -5, 5}, AgreeCase{SINT16, FLOAT32, -200, 300}));

// ---- Initialisation ---------------------------------------------------------

struct InitCase {
    const char* name;
    BVIDataType sourceType;
    BVIDataType destType;
    BV_STATUS status;
};

// Shown for the case in test listings and failures.
void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << c.name;
}

class DynamicRangeInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(DynamicRangeInit, Status)
{
    const InitCase& c = GetParam();
    auto* source = new ValueStage(4, 4, GRAYSCALE, 1, c.sourceType);
    StageHandle<> holder(source);
    auto filter = makeFilter();
    EXPECT_EQ(filter->initialize(source, nullptr, nullptr, c.destType), c.status) << c.name;
}

// FLOAT64, UINT32 and SINT32 sources give 50201, even when the destination is
// BVI_DATATYPE_INVALID. FLOAT64 and UINT32 destinations give 50204. The 8-bit, 16-bit and FLOAT32
// sources are accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicRangeInit,
    ::testing::Values(InitCase{"float64", FLOAT64, UINT8, 50201},
                      InitCase{"uint32", UINT32, UINT8, 50201},
                      InitCase{"sint32", SINT32, UINT8, 50201},
                      InitCase{"float64_same", FLOAT64, BVI_DATATYPE_INVALID, 50201},
                      InitCase{"to_float64", UINT8, FLOAT64, 50204},
                      InitCase{"to_uint32", UINT16, UINT32, 50204},
                      InitCase{"uint8", UINT8, UINT8, 0}, InitCase{"sint8", SINT8, UINT8, 0},
                      InitCase{"uint16", UINT16, UINT8, 0}, InitCase{"sint16", SINT16, UINT8, 0},
                      InitCase{"float32", FLOAT32, UINT8, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DynamicRangeFilter, RejectsEmptyOrInvertedDestination)
{
    auto* source = new ValueStage(4, 4, GRAYSCALE, 1, UINT8);
    StageHandle<> holder(source);
    BVIPixel lo(GRAYSCALE, 1, UINT8);
    BVIPixel hi(GRAYSCALE, 1, UINT8);
    // Equal (10, 10) and inverted (200, 100) destination ranges are both rejected with 50217.
    for (const auto& [a, b] : std::vector<std::pair<double, double>>{{10, 10}, {200, 100}}) {
        lo.getSample(0).setValueFromDouble(a);
        hi.getSample(0).setValueFromDouble(b);
        auto filter = makeFilter();
        EXPECT_EQ(filter->initializeWithRanges(source, nullptr, nullptr, lo, hi), 50217);
    }
    // A two-band destination range against a one-band source gives bandCountMismatch.
    BVIPixel two(RGB, 2, UINT8);
    auto filter = makeFilter();
    EXPECT_EQ(filter->initializeWithRanges(source, nullptr, nullptr, two, two),
              Status::bandCountMismatch);
    // The temporary handle lives until the end of the full expression, so the filter is released
    // right after its status is taken.
    EXPECT_EQ(makeFilter()->initialize(nullptr, nullptr, nullptr, UINT8), Status::nullPointer);
}

TEST(DynamicRangeFilter, InvertedSourceRangeBecomesTypeRange)
{
    auto* source = new ValueStage(3, 1, RGB, 3, UINT16);
    StageHandle<> holder(source);
    source->setRange({100, 500, 10}, {4000, 400, 20}); // band 1 inverted
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT8), Status::success);
    // Only band 1 is inverted, yet every band falls back to the UINT16 type range 0..65535.
    for (std::uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(filter->getSourceMin().getSample(b).getValueAsDouble(), 0.0);
        EXPECT_EQ(filter->getSourceMax().getSample(b).getValueAsDouble(), 65535.0);
    }
}

TEST(DynamicRangeFilter, OwnPropertiesAreMapped)
{
    auto* source = new ValueStage(4, 4, GRAYSCALE, 1, UINT16);
    StageHandle<> holder(source);
    source->setRange({100}, {4000});
    BVIPixel bg(GRAYSCALE, 1, UINT16);
    bg.getSample(0).setValueFromDouble(2050);
    BVIPixel nd(GRAYSCALE, 1, UINT16);
    nd.getSample(0).setValueFromDouble(50);
    source->setBackgroundPixel(&bg);
    source->setNoDataPixel(&nd);

    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT8), Status::success);
    EXPECT_EQ(filter->getPixelProps().getColorSpace(), GRAYSCALE);
    EXPECT_EQ(filter->getPixelProps().getSample(0).getDataType(), UINT8);
    // The output's dynamic range is the full UINT8 range, not the mapped source range.
    EXPECT_EQ(filter->getMinDynamicRange().getSample(0).getValueAsDouble(), 0.0);
    EXPECT_EQ(filter->getMaxDynamicRange().getSample(0).getValueAsDouble(), 255.0);
    ASSERT_NE(filter->getBackgroundPixel(), nullptr);
    // Background 2050 maps to 128 as in the uint16_100_4000 case; no-data 50 lies below 100 and
    // clamps to 0.
    EXPECT_EQ(filter->getBackgroundPixel()->getSample(0).getValueAsDouble(), 128.0);
    ASSERT_NE(filter->getNoDataPixel(), nullptr);
    EXPECT_EQ(filter->getNoDataPixel()->getSample(0).getValueAsDouble(), 0.0);
}

struct FlagCase {
    const char* name;
    BVIDataType sourceType;
    double rangeMin; // NaN: type range
    double rangeMax;
    BVIDataType destType;
    std::uint32_t flags;
};

// Shown for the case in test listings and failures.
void PrintTo(const FlagCase& c, std::ostream* os)
{
    *os << c.name;
}

class DynamicRangeFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(DynamicRangeFlags, Modifications)
{
    const FlagCase& c = GetParam();
    auto* source = new ValueStage(4, 4, GRAYSCALE, 1, c.sourceType);
    StageHandle<> holder(source);
    if (!std::isnan(c.rangeMin))
        source->setRange({c.rangeMin}, {c.rangeMax});
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, c.destType), Status::success);
    EXPECT_EQ(filter->getModificationFlags(), c.flags) << c.name;
    const BVIScene scene(0, 0, 4, 4, 1.0);
    // The reported modifications are the source's flags for the scene ORed with the filter's own.
    EXPECT_EQ(filter->getModifications(scene), source->getModifications(scene) | c.flags);
}

// A UINT8 source at its full range gives 0 whether the destination is UINT8 or
// BVI_DATATYPE_INVALID, and so does FLOAT32 at its default 0..1. Narrowing the range within a type
// gives 0x400, and UINT16 full range to UINT8 gives 0x600.
INSTANTIATE_TEST_SUITE_P(
    Cases, DynamicRangeFlags,
    ::testing::Values(FlagCase{"uint8_same", UINT8, kNaN, kNaN, BVI_DATATYPE_INVALID, 0},
                      FlagCase{"uint8_to_uint8", UINT8, kNaN, kNaN, UINT8, 0},
                      FlagCase{"uint8_narrow", UINT8, 20, 200, UINT8, 0x400},
                      FlagCase{"uint16", UINT16, kNaN, kNaN, UINT8, 0x600},
                      FlagCase{"float_unit_to_float", FLOAT32, kNaN, kNaN, FLOAT32, 0},
                      FlagCase{"uint16_same", UINT16, 100, 4000, UINT16, 0x400}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Reads ------------------------------------------------------------------

TEST(DynamicRangeFilter, PassesReadsThroughWhenNothingChanges)
{
    StageTest::SyntheticStage::Config config;
    config.numBands = 3;
    config.decodesBandSelection = true; // so the request reaches the decoder as made
    auto* source = new StageTest::SyntheticStage(config);
    StageHandle<> holder(source);
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT8), Status::success);
    // With flags at 0, the read below must come through unchanged.
    ASSERT_EQ(filter->getModificationFlags(), 0u);

    const std::uint16_t bands[] = {2, 0};
    const BVIPixel props(filter->getPixelProps(), bands, 2);
    auto buf = readAll(*filter, &props);
    EXPECT_EQ(StageTest::firstDifference(*buf, 0, 0, config.width, config.height, 1.0), "");
    ASSERT_TRUE(source->lastBeginProps().has_value());
    EXPECT_EQ(source->lastBeginProps()->getNumSamples(), 2);
    // The source sees the selection {2, 0} as made, with source band 2 first.
    EXPECT_EQ(source->lastBeginProps()->getSample(0).getIndex(), 2);
}

TEST(DynamicRangeFilter, BandSelectionUsesEachBandsRange)
{
    // Three bands with ranges 0..100, 0..400 and 0..800, all holding 100.
    auto* source = new ValueStage(5, 35, RGB, 3, UINT16);
    StageHandle<> holder(source);
    source->setRange({0, 0, 0}, {100, 400, 800});
    for (std::uint16_t b = 0; b < 3; ++b)
        source->setBand(b, std::vector<double>(5 * 35, 100.0));
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT8), Status::success);

    const std::uint16_t bands[] = {2, 0, 1, 2};
    const BVIPixel props(filter->getPixelProps(), bands, 4);
    auto buf = readAll(*filter, &props); // 35 rows: strips of 16, 16 and 3
    // 100 maps to 100 × 255/800 = 31.875, so 32, in band 2; to 255 in band 0 (0..100); and to
    // 63.75, so 64, in band 1 (0..400). Rows 0, 17 and 34 take one row from each strip.
    const double want[] = {32, 255, 64, 32};
    for (std::uint16_t b = 0; b < 4; ++b)
        for (std::uint32_t r = 0; r < 35; r += 17)
            EXPECT_EQ(at(*buf, 4, r, b), want[b]) << "band " << b << " row " << r;
}

TEST(DynamicRangeFilter, ReadCostShrinksWithTheType)
{
    auto* source = new ValueStage(64, 64, GRAYSCALE, 1, UINT16);
    StageHandle<> holder(source);
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT8), Status::success);
    const BVIScene scene(0, 0, 64, 64, 1.0);
    // Going from UINT16 to UINT8 halves the reported cost; widening to FLOAT32 reports the
    // source's cost, not more.
    EXPECT_EQ(filter->getReadCost(scene), source->getReadCost(scene) / 2);

    auto widen = makeFilter();
    ASSERT_EQ(widen->initialize(source, nullptr, nullptr, FLOAT32), Status::success);
    EXPECT_EQ(widen->getReadCost(scene), source->getReadCost(scene));
}

TEST(DynamicRangeFilter, MapPixelRefusesUnsupportedSampleTypes)
{
    auto* source = new ValueStage(4, 4, GRAYSCALE, 1, UINT8);
    StageHandle<> holder(source);
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT16), Status::success);
    BVIPixel in(GRAYSCALE, 1, FLOAT64);
    BVIPixel out;
    // A FLOAT64 input pixel is refused with 50204.
    EXPECT_EQ(filter->mapPixel(in, out), 50204);
    BVIPixel ok(GRAYSCALE, 1, UINT8);
    ok.getSample(0).setValueFromDouble(1);
    EXPECT_EQ(filter->mapPixel(ok, out), Status::success);
    // UINT8 1 maps to 257 in UINT16, the slope from 0..255 to 0..65535.
    EXPECT_EQ(out.getSample(0).getValueAsDouble(), 257.0);
}

TEST(DynamicRangeFilter, UpstreamFailureStopsTheRead)
{
    StageTest::SyntheticStage::Config config;
    config.dataType = UINT16;
    auto* source = new StageTest::SyntheticStage(config);
    StageHandle<> holder(source);
    // Arms a strip-step fault that makes the source return 50006.
    source->injectFault(StageTest::SyntheticStage::Step::Strip, 50006,
                        StageTest::SyntheticStage::Fault::Status, 2);
    auto filter = makeFilter();
    ASSERT_EQ(filter->initialize(source, nullptr, nullptr, UINT8), Status::success);
    BVISceneBuffer buf(filter->getPixelProps(), config.width, config.height);
    EXPECT_EQ(filter->read(BVIScene(0, 0, config.width, config.height, 1.0), buf), 50006);
    // The filter returns the injected status unchanged, and the source's decode is still ended
    // exactly once.
    EXPECT_EQ(source->counters().endDecode, 1);
}

} // namespace
} // namespace Brevant
