// What every reader answers by default, the band selection it gets for free,
// and how its read steps report failures.

#include "core/ImageReader.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// A NaN magnification fails every range comparison, so it has its own case.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Size at a magnification.

struct DimensionsCase {
    const char* name;
    // Image size and magnification range for the reader, the magnification asked for, and the
    // expected status and size.
    std::uint32_t width, height;
    double minMag, maxMag, mag;
    BV_STATUS status;
    std::uint32_t w, h;
};

// Shown for the case in test listings and failures.
void PrintTo(const DimensionsCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderDimensions : public ::testing::TestWithParam<DimensionsCase> {};

TEST_P(ReaderDimensions, RoundUpAndStayWithinRangeAndInt32)
{
    const DimensionsCase& c = GetParam();
    StageHandle<SyntheticStage> reader(new SyntheticStage(SyntheticStage::Config{
        .width = c.width, .height = c.height, .minMag = c.minMag, .maxMag = c.maxMag}));
    // Sizes start with a marker value; they are checked only on success.
    std::uint32_t w = 12345, h = 12345;
    EXPECT_EQ(reader->getDimensionsAtMagnification(c.mag, w, h), c.status);
    if (c.status == Status::success) {
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
    }
}

// Short names that keep the case table rows readable.
constexpr BV_STATUS kOk = Status::success;
constexpr BV_STATUS kMag = Status::magnificationOutOfRange;
constexpr BV_STATUS kOverflow = Status::integerOverflow;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderDimensions,
    ::testing::Values(
        DimensionsCase{"Full", 100, 35, 1.0 / 512, 512, 1, kOk, 100, 35},
        DimensionsCase{"HalfRoundsUp", 100, 35, 1.0 / 512, 512, 0.5, kOk, 50, 18},
        DimensionsCase{"QuarterRoundsUp", 100, 35, 1.0 / 512, 512, 0.25, kOk, 25, 9},
        DimensionsCase{"Double", 100, 35, 1.0 / 512, 512, 2, kOk, 200, 70},
        DimensionsCase{"TinyIsOnePixel", 100, 35, 1.0 / 512, 512, 1.0 / 512, kOk, 1, 1},
        // Powers of two are the caller's concern; the size is just ceil.
        DimensionsCase{"ThreeQuarters", 100, 35, 1.0 / 512, 512, 0.75, kOk, 75, 27},
        DimensionsCase{"EmptyImage", 0, 0, 1, 1, 1, kOk, 0, 0},
        DimensionsCase{"BelowRange", 100, 35, 0.5, 2, 0.25, kMag, 0, 0},
        DimensionsCase{"AboveRange", 100, 35, 0.5, 2, 4, kMag, 0, 0},
        DimensionsCase{"NaN", 100, 35, 0.5, 2, kNaN, kMag, 0, 0},
        DimensionsCase{"LargestWidth", 2147483647u, 1, 1, 2, 1, kOk, 2147483647u, 1},
        DimensionsCase{"WidthBeyondInt32", 2147483648u, 1, 1, 2, 1, kOverflow, 0, 0},
        DimensionsCase{"DoubledWidthBeyondInt32", 1073741824u, 1, 1, 2, 2, kOverflow, 0, 0},
        DimensionsCase{"DoubledWidthJustInside", 1073741823u, 1, 1, 2, 2, kOk, 2147483646u, 2},
        DimensionsCase{"DoubledHeightBeyondInt32", 1, 1073741824u, 1, 2, 2, kOverflow, 0, 0}),
    [](const ::testing::TestParamInfo<DimensionsCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Modifications, read cost and clipping.

struct ModificationCase {
    const char* name;
    BVIScene scene;
    std::uint32_t expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const ModificationCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderModifications : public ::testing::TestWithParam<ModificationCase> {};

TEST_P(ReaderModifications, MarkScaledAndCroppedScenes)
{
    // 100 x 35; 50 x 18 at 0.5.
    StageHandle<SyntheticStage> reader(new SyntheticStage(
        SyntheticStage::Config{.width = 100, .height = 35, .minMag = 0.25, .maxMag = 4}));
    // The modification bits depend only on the scene asked for, compared with the image's size at
    // that magnification.
    EXPECT_EQ(reader->getModifications(GetParam().scene), GetParam().expected);
}

// A scene larger than the image still counts as uncropped; at 2 the image is 200 × 70, so 100 × 35
// there is cropped.
INSTANTIATE_TEST_SUITE_P(
    Scenes, ReaderModifications,
    ::testing::Values(
        ModificationCase{"WholeImage", BVIScene(0, 0, 100, 35, 1), 0},
        ModificationCase{"FewerColumns", BVIScene(0, 0, 99, 35, 1), kModCropped},
        ModificationCase{"FewerRows", BVIScene(0, 0, 100, 34, 1), kModCropped},
        ModificationCase{"LargerThanTheImage", BVIScene(0, 0, 120, 40, 1), 0},
        ModificationCase{"HalfWholeImage", BVIScene(0, 0, 50, 18, 0.5), kModScaled},
        ModificationCase{"HalfCropped", BVIScene(3, 3, 40, 10, 0.5), kModScaled | kModCropped},
        ModificationCase{"DoubleCropped", BVIScene(0, 0, 100, 35, 2), kModScaled | kModCropped},
        ModificationCase{"NonPowerOfTwoInRange", BVIScene(0, 0, 75, 27, 0.75), kModScaled},
        // Outside the range the size is unknown: neither bit.
        ModificationCase{"BelowRange", BVIScene(0, 0, 1, 1, 0.125), 0},
        ModificationCase{"AboveRange", BVIScene(0, 0, 1, 1, 8), 0}),
    [](const ::testing::TestParamInfo<ModificationCase>& info) { return info.param.name; });

TEST(ImageReaderDefaults, ReadCostIsKilobytesOfTheIntegerScene)
{
    // Read cost is bytes per pixel × bands × whole pixels, divided by 1024 and rounded down;
    // 10500/1024 = 10.25 gives 10.
    const struct {
        std::uint16_t bands;
        BVIDataType type;
        BVIScene scene;
        std::int64_t expected;
    } cases[] = {
        {3, UINT8, BVIScene(0, 0, 100, 35, 1), 10},           // 10500 bytes
        {4, UINT16, BVIScene(0, 0, 100, 35, 1), 27},          // 28000 bytes
        {1, FLOAT64, BVIScene(0, 0, 1000, 1000, 1), 7812},    // 8000000 bytes
        {1, UINT8, BVIScene(0.6, 0.6, 31.8, 31.8, 1), 0},     // 31 x 31 = 961 bytes
        {1, UINT8, BVIScene(0.4, 0.4, 32.2, 32.2, 1), 1},     // 33 x 33 = 1089 bytes
        {3, UINT8, BVIScene(0, 0, 3000000, 3000000, 1), 26367187500},
        {1, UINT8, BVIScene(0, 0, 0, 100, 1), 0},
    };
    for (const auto& c : cases) {
        StageHandle<SyntheticStage> reader(new SyntheticStage(
            SyntheticStage::Config{.numBands = c.bands, .dataType = c.type}));
        EXPECT_EQ(reader->getReadCost(c.scene), c.expected)
            << c.scene.getNumCols() << " x " << c.scene.getNumRows();
    }
}

TEST(ImageReaderDefaults, ClippedSceneIsTheOverlapWithTheImage)
{
    StageHandle<SyntheticStage> reader(new SyntheticStage(
        SyntheticStage::Config{.width = 100, .height = 35, .minMag = 0.5, .maxMag = 2}));
    // Clipping is against the image at the scene's own magnification: 50 × 18 at 0.5 and 200 × 70
    // at 2. A scene that only touches an image edge, or asks for 4 beyond the maximum of 2, does
    // not overlap.
    const struct {
        BVIScene in;
        bool result;
        BVIScene out;
    } cases[] = {
        {BVIScene(10, 5, 20, 10, 1), true, BVIScene(10, 5, 20, 10, 1)},
        {BVIScene(-10, -5, 30, 20, 1), true, BVIScene(0, 0, 20, 15, 1)},
        {BVIScene(90, 30, 30, 30, 1), true, BVIScene(90, 30, 10, 5, 1)},
        {BVIScene(40, 10, 30, 30, 0.5), true, BVIScene(40, 10, 10, 8, 0.5)},
        {BVIScene(-1, -1, 300, 300, 2), true, BVIScene(0, 0, 200, 70, 2)},
        {BVIScene(100, 0, 10, 10, 1), false, BVIScene()},
        {BVIScene(-20, 0, 20, 10, 1), false, BVIScene()},
        {BVIScene(0, 0, 10, 10, 4), false, BVIScene()},
    };
    for (const auto& c : cases) {
        // When clipping fails, the output must keep the sentinel's values unchanged.
        const BVIScene sentinel(1, 2, 3, 4, 5);
        BVIScene out = sentinel;
        EXPECT_EQ(reader->getClippedScene(c.in, out), c.result);
        const BVIScene& want = c.result ? c.out : sentinel;
        EXPECT_DOUBLE_EQ(out.getX(), want.getX());
        EXPECT_DOUBLE_EQ(out.getY(), want.getY());
        EXPECT_DOUBLE_EQ(out.getWidth(), want.getWidth());
        EXPECT_DOUBLE_EQ(out.getHeight(), want.getHeight());
        EXPECT_DOUBLE_EQ(out.getMagnification(), want.getMagnification());
    }
}

TEST(ImageReaderDefaults, NoMaskAndNoCapabilities)
{
    StageHandle<SyntheticStage> reader(new SyntheticStage());
    EXPECT_EQ(reader->getMask(), nullptr);
    // No capability is reported, even for 0 or all bits set.
    for (std::uint32_t kind : {0u, 1u, 2u, 0xFFFFFFFFu})
        EXPECT_FALSE(reader->supportsCapability(kind)) << kind;
}

// ---------------------------------------------------------------------------
// Band selection for readers that decode only their own layout.

struct BandCase {
    // Requested band indices, whether the reader decodes the selection itself, the number of
    // filters in front, and the strip height.
    const char* name;
    std::vector<std::uint16_t> bands;
    bool readerSelects;
    int depth;
    std::uint32_t stripHeight;
};

// Shown for the case in test listings and failures.
void PrintTo(const BandCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderBandSelection : public ::testing::TestWithParam<BandCase> {};

TEST_P(ReaderBandSelection, DeliversTheRequestedBandsInOrder)
{
    const BandCase& c = GetParam();
    // A reader that does not decode band selections always decodes its 3 native bands, and the
    // read machinery rearranges them.
    auto* reader = new SyntheticStage(SyntheticStage::Config{.width = 40,
                                                             .height = 35,
                                                             .numBands = 3,
                                                             .stripHeight = c.stripHeight,
                                                             .decodesBandSelection =
                                                                 c.readerSelects});
    StageHandle<> last(buildChain(reader, c.depth));
    // The requested pixel lists reader bands by index, possibly repeated or reordered; its sample
    // i carries index bands[i].
    const BVIPixel requested(reader->getPixelProps(), c.bands.data(),
                             static_cast<std::uint16_t>(c.bands.size()));
    ASSERT_EQ(requested.getNumSamples(), c.bands.size());
    // The fractional x of 0.6 rounds to column 1, which is why the comparison below starts there.
    const BVIScene scene(0.6, 2, 30, 33, 1);
    BVISceneBuffer buf(requested, 30, 33);

    ASSERT_EQ(last->read(scene, buf), Status::success);

    for (std::uint16_t i = 0; i < buf.getNumBands(); ++i)
        EXPECT_EQ(buf.getPixelProps().getSample(i).getIndex(), c.bands[i]);
    EXPECT_EQ(firstDifference(buf, 1, 2, 30, 33, 1.0), "");
    // Either the reader decodes the selection or it decodes its own layout.
    ASSERT_TRUE(reader->lastBeginProps().has_value());
    const BVIPixel& decoded = *reader->lastBeginProps();
    const bool identity = c.bands == std::vector<std::uint16_t>{0, 1, 2};
    // The reader sees the selection itself only when it decodes selections, or when the selection
    // is the identity; otherwise it sees all 3 bands in native order.
    EXPECT_EQ(decoded.getNumSamples(), c.readerSelects || identity ? c.bands.size() : 3u);
    for (std::uint16_t i = 0; i < decoded.getNumSamples(); ++i)
        EXPECT_EQ(decoded.getSample(i).getIndex(), c.readerSelects ? c.bands[i] : i);
    // Strips are counted by rounding up: 33 rows in strips of 7 take 5 decodes, strips of 16 take
    // 3, and strips of 1 take 33.
    EXPECT_EQ(reader->counters().decodeStrip,
              static_cast<int>((33 + c.stripHeight - 1) / c.stripHeight));
    EXPECT_EQ(reader->counters().windowMismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, ReaderBandSelection,
    ::testing::Values(BandCase{"Reversed", {2, 1, 0}, false, 0, 16},
                      BandCase{"ReversedOneRowStrips", {2, 1, 0}, false, 0, 1},
                      BandCase{"ReversedThroughFilters", {2, 1, 0}, false, 3, 7},
                      BandCase{"Identity", {0, 1, 2}, false, 0, 16},
                      BandCase{"OneBand", {1}, false, 0, 16},
                      BandCase{"TwoBands", {2, 0}, false, 1, 7},
                      BandCase{"Repeated", {0, 0, 2}, false, 0, 16},
                      BandCase{"ReversedByTheReader", {2, 1, 0}, true, 0, 16},
                      BandCase{"OneBandByTheReader", {1}, true, 1, 7}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return info.param.name; });

TEST(ImageReaderBands, ABandTheImageDoesNotHaveIsRefused)
{
    StageHandle<SyntheticStage> reader(new SyntheticStage(SyntheticStage::Config{.numBands = 3}));
    BVIPixel requested(RGB, 3, UINT8);
    // Index 3 is beyond the 3 bands at indices 0–2.
    requested.getSample(0).setIndex(3);
    BVISceneBuffer buf(requested, 10, 10);
    EXPECT_EQ(reader->read(BVIScene(0, 0, 10, 10, 1), buf), Status::bandCountMismatch);
    EXPECT_EQ(reader->beginRead(requested, BVIScene(0, 0, 10, 10, 1)), Status::bandCountMismatch);
    // The request is rejected before the reader's decode starts.
    EXPECT_EQ(reader->counters().beginDecode, 0);
}

// ---------------------------------------------------------------------------
// Failures: source name, exceptions.

class ReaderFailures : public ::testing::Test {
protected:
    // Failure messages are kept in status data, which is set up and torn down around each test so
    // messages do not carry over between tests.
    void SetUp() override { ASSERT_EQ(BVStatusData::initialize(), Status::success); }
    void TearDown() override
    {
        BVStatusData::terminate();
        EXPECT_EQ(SyntheticStage::instances(), 0);
    }
};

struct FailureCase {
    const char* name;
    SyntheticStage::Step step;
    int depth;
    bool selectBands;
};

// Shown for the case in test listings and failures.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderSourceName : public ReaderFailures, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReaderSourceName, IsAttachedToAFailedReadStep)
{
    const FailureCase& c = GetParam();
    auto* reader = new SyntheticStage(
        SyntheticStage::Config{.width = 40, .height = 35, .numBands = 3,
                               .sourceName = "/data/scene 7.kv3"});
    // The fault makes the given step return fileReadError; the message must then end with the
    // reader's source name in parentheses, whichever step failed and however many filters are in
    // front.
    reader->injectFault(c.step, Status::fileReadError, SyntheticStage::Fault::Status, 2);
    StageHandle<> last(buildChain(reader, c.depth));
    const std::uint16_t reversed[] = {2, 1, 0};
    const BVIPixel props = c.selectBands ? BVIPixel(reader->getPixelProps(), reversed, 3)
                                         : reader->getPixelProps();
    BVISceneBuffer buf(props, 40, 35);

    EXPECT_EQ(last->read(BVIScene(0, 0, 40, 35, 1), buf), Status::fileReadError);
    EXPECT_EQ(std::string(getStatusMessage(Status::fileReadError)),
              "error reading file [50006] (/data/scene 7.kv3)");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ReaderSourceName,
    ::testing::Values(FailureCase{"Begin", SyntheticStage::Step::Begin, 0, false},
                      FailureCase{"Strip", SyntheticStage::Step::Strip, 0, false},
                      FailureCase{"End", SyntheticStage::Step::End, 0, false},
                      FailureCase{"StripWithBandSelection", SyntheticStage::Step::Strip, 0, true},
                      FailureCase{"StripThroughFilters", SyntheticStage::Step::Strip, 3, false},
                      FailureCase{"EndThroughFilters", SyntheticStage::Step::End, 1, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(ReaderFailures, SourceNameFollowsTheDecodersOwnDetail)
{
    auto* reader = new SyntheticStage(SyntheticStage::Config{.sourceName = "a.tif"});
    StageHandle<SyntheticStage> handle(reader);
    // The decoder supplies its own detail for status 7340; the source name comes after that
    // detail.
    reader->injectFault(SyntheticStage::Step::Strip, 7340);
    reader->setFailureDetail(3);
    BVISceneBuffer buf(reader->getPixelProps(), 10, 10);
    EXPECT_EQ(reader->read(BVIScene(0, 0, 10, 10, 1), buf), 7340u);
    EXPECT_EQ(std::string(getStatusMessage(7340)),
              "TIFF: unsupported format - planar configuration 3 [7340] (a.tif)");
}

TEST_F(ReaderFailures, ValidationFailuresCarryTheNameOfAReaderAskedDirectly)
{
    StageHandle<SyntheticStage> reader(new SyntheticStage());
    // Magnification 2 is outside the default reader's range; the check fails before decoding and
    // still names the default source.
    EXPECT_EQ(reader->beginRead(reader->getPixelProps(), BVIScene(0, 0, 10, 10, 2)),
              Status::magnificationOutOfRange);
    EXPECT_EQ(std::string(getStatusMessage(Status::magnificationOutOfRange)),
              "scene magnification out of range [50015] (synthetic.kv3)");
}

TEST_F(ReaderFailures, AReaderWithoutANameAddsNothing)
{
    // An empty source name counts as no name: getSourceName gives null and the message has no
    // parentheses.
    auto* reader = new SyntheticStage(SyntheticStage::Config{.sourceName = ""});
    StageHandle<SyntheticStage> handle(reader);
    EXPECT_EQ(reader->getSourceName(), nullptr);
    reader->injectFault(SyntheticStage::Step::Strip, Status::fileReadError);
    BVISceneBuffer buf(reader->getPixelProps(), 10, 10);
    EXPECT_EQ(reader->read(BVIScene(0, 0, 10, 10, 1), buf), Status::fileReadError);
    EXPECT_EQ(std::string(getStatusMessage(Status::fileReadError)), "error reading file [50006]");
}

TEST_F(ReaderFailures, SuccessLeavesNoStatusData)
{
    StageHandle<SyntheticStage> reader(new SyntheticStage());
    BVISceneBuffer buf(reader->getPixelProps(), 10, 10);
    EXPECT_EQ(reader->read(BVIScene(0, 0, 10, 10, 1), buf), Status::success);
    BV_STATUS top = 0;
    // After a successful read there is no top status to fetch, and the lookup reports
    // statusDataError.
    EXPECT_EQ(BVStatusData::topCode(top), Status::statusDataError);
}

struct ExceptionCase {
    const char* name;
    SyntheticStage::Step step;
    SyntheticStage::Fault fault;
    BV_STATUS expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const ExceptionCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReaderExceptions : public ReaderFailures, public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(ReaderExceptions, ComeBackAsStatuses)
{
    const ExceptionCase& c = GetParam();
    for (int depth : {0, 1}) {
        auto* reader = new SyntheticStage(SyntheticStage::Config{.width = 40, .height = 35});
        // Each case throws the chosen exception type at the chosen step, with 7014 as the status
        // carried by the util exception.
        reader->injectFault(c.step, 7014, c.fault, 2);
        StageHandle<> last(buildChain(reader, depth));
        BVISceneBuffer buf(last->getPixelProps(), 40, 35);
        BV_STATUS st = Status::success;
        // The same mapping must hold when the reader is read directly and when it is read through
        // one filter.
        EXPECT_NO_THROW(st = last->read(BVIScene(0, 0, 40, 35, 1), buf));
        EXPECT_EQ(st, c.expected) << depth << " filters";
        // The read is over: no strip state is left behind anywhere.
        EXPECT_EQ(reader->getCurrentScene(), nullptr) << depth << " filters";
        EXPECT_EQ(last->getCurrentScene(), nullptr) << depth << " filters";
        // The converted status also gets the default source name appended.
        EXPECT_NE(std::string(getStatusMessage(c.expected)).find("(synthetic.kv3)"),
                  std::string::npos);
    }
}

// A util exception returns its own status from any step; bad_alloc becomes outOfMemory and any
// other std exception becomes internalError.
INSTANTIATE_TEST_SUITE_P(
    Steps, ReaderExceptions,
    ::testing::Values(
        ExceptionCase{"UtilAtBegin", SyntheticStage::Step::Begin,
                      SyntheticStage::Fault::UtilException, 7014},
        ExceptionCase{"UtilInStrip", SyntheticStage::Step::Strip,
                      SyntheticStage::Fault::UtilException, 7014},
        ExceptionCase{"UtilAtEnd", SyntheticStage::Step::End, SyntheticStage::Fault::UtilException,
                      7014},
        ExceptionCase{"OutOfMemoryInStrip", SyntheticStage::Step::Strip,
                      SyntheticStage::Fault::BadAlloc, Status::outOfMemory},
        ExceptionCase{"OtherExceptionInStrip", SyntheticStage::Step::Strip,
                      SyntheticStage::Fault::StdException, Status::internalError}),
    [](const ::testing::TestParamInfo<ExceptionCase>& info) { return info.param.name; });

} // namespace
