// The strip-wise read protocol shared by every stage: validation, strips,
// progress, interruption, and the same pixels whatever the strip height or
// the number of filters in between.

#include "core/ImageStage.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// Used for the NaN magnification case, which must be refused even when any magnification is
// allowed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Formats a scene as (x, y, width, height, magnification) for failure messages.
std::string describe(const BVIScene& s)
{
    return "(" + std::to_string(s.getX()) + ", " + std::to_string(s.getY()) + ", " +
           std::to_string(s.getWidth()) + ", " + std::to_string(s.getHeight()) + ", " +
           std::to_string(s.getMagnification()) + ")";
}

// Sizes the buffer to the scene's integer column and row counts, which come from rounding its
// edges, not from its fractional width and height.
std::unique_ptr<BVISceneBuffer> bufferFor(const BVIPixel& props, const BVIScene& scene)
{
    return std::make_unique<BVISceneBuffer>(props, static_cast<std::uint32_t>(scene.getNumCols()),
                                            static_cast<std::uint32_t>(scene.getNumRows()));
}

// A synthetic reader behind `depth` pass-through filters; frees the chain.
struct Chain {
    // The members are initialised in declaration order, so reader is built before buildChain wraps
    // it. The raw reader pointer stays usable for counters and fault injection while last owns the
    // chain.
    explicit Chain(int depth, const SyntheticStage::Config& config = SyntheticStage::Config())
        : reader(new SyntheticStage(config)), last(buildChain(reader, depth))
    {
    }
    SyntheticStage* reader;
    StageHandle<> last;
};

class ImageStageTest : public ::testing::Test {
protected:
    // Each synthetic reader and filter must be released by the end of a test, so any reference a
    // stage keeps too long shows up here.
    void TearDown() override
    {
        EXPECT_EQ(SyntheticStage::instances(), 0);
        EXPECT_EQ(PassThroughFilter::instances(), 0);
    }
};

// ---------------------------------------------------------------------------
// Every strip height and chain length gives the pixels of the known function.

using ChainAndMag = std::tuple<int, double>;

// Derives from TestWithParam, not ImageStageTest, so the fixture's TearDown does not run; the test
// checks the instance counts itself at its end.
class StageEveryScene : public ::testing::TestWithParam<ChainAndMag> {};

TEST_P(StageEveryScene, DeliversTheSamePixelsAsOneWholeReadAndTheFunction)
{
    // depth is the number of pass-through filters and mag the read magnification; the image is 7 x
    // 21 at magnification 1.
    const auto [depth, mag] = GetParam();
    SyntheticStage::Config config;
    config.width = 7;
    config.height = 21;
    config.minMag = 0.25;
    config.maxMag = 2.0;
    {
        Chain chain(depth, config);
        BVIImageStage& stage = *chain.last;
        std::uint32_t w = 0, h = 0;
        // w and h are the image size at this magnification, and they bound every scene generated
        // below.
        ASSERT_EQ(stage.getDimensionsAtMagnification(mag, w, h), Status::success);

        // Larger than any image height in this test, 21 rows times the maximum magnification 2
        // giving 42, so one strip covers the whole scene and gives the reference read.
        const std::uint32_t kWhole = 1000;
        const std::uint32_t stripHeights[] = {1, 7, 16};
        int failures = 0;
        // Every row range; columns: all, the first, the last, and the inner ones.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> colRanges = {{0, w}, {0, 1}, {w - 1, 1}};
        if (w > 2)
            colRanges.push_back({1, w - 2});
        // Tries every row start and every row count that fits. It stops after five failures so
        // that one bad case does not flood the output.
        for (std::uint32_t row0 = 0; row0 < h && failures < 5; ++row0)
            for (std::uint32_t rows = 1; row0 + rows <= h && failures < 5; ++rows)
                for (const auto& [col0, cols] : colRanges) {
                    const BVIScene scene(col0, row0, cols, rows, mag);
                    ASSERT_EQ(stage.setStripHeight(kWhole), Status::success);
                    auto whole = bufferFor(stage.getPixelProps(), scene);
                    ASSERT_EQ(stage.read(scene, *whole), Status::success) << describe(scene);
                    // Compares the reference read with the known pixel function; an empty string
                    // means every sample matched.
                    const std::string diff = firstDifference(*whole, col0, row0, cols, rows, mag);
                    if (!diff.empty()) {
                        ADD_FAILURE() << describe(scene) << " whole read: " << diff;
                        ++failures;
                    }
                    for (std::uint32_t sh : stripHeights) {
                        ASSERT_EQ(stage.setStripHeight(sh), Status::success);
                        // Resets the counters so that the strip count checked below covers only
                        // this read.
                        chain.reader->resetCounters();
                        auto strips = bufferFor(stage.getPixelProps(), scene);
                        ASSERT_EQ(stage.read(scene, *strips), Status::success) << describe(scene);
                        if (!sameSamples(*strips, *whole)) {
                            ADD_FAILURE() << describe(scene) << " strip height " << sh
                                          << " differs from the whole read";
                            ++failures;
                        }
                        // The number of strips is the row count divided by the strip height,
                        // rounded up: 17 rows at strip height 7 decode 3 strips (7, 7, 3).
                        EXPECT_EQ(chain.reader->counters().decodeStrip,
                                  static_cast<int>((rows + sh - 1) / sh));
                        EXPECT_EQ(chain.reader->counters().windowMismatches, 0);
                    }
                }
    }
    // After the chain's scope closes, every reader and filter must be freed.
    EXPECT_EQ(SyntheticStage::instances(), 0);
    EXPECT_EQ(PassThroughFilter::instances(), 0);
}

// 3 chain lengths times 4 magnifications give 12 instantiations. Names such as "3FiltersMagHalf"
// spell out the magnification, because test names allow only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ChainsAndMagnifications, StageEveryScene,
                         ::testing::Combine(::testing::Values(0, 1, 3),
                                            ::testing::Values(1.0, 0.5, 0.25, 2.0)),
                         [](const ::testing::TestParamInfo<ChainAndMag>& info) {
                             const double mag = std::get<1>(info.param);
                             const std::string m = mag == 1.0   ? "Mag1"
                                                   : mag == 0.5 ? "MagHalf"
                                                   : mag == 0.25 ? "MagQuarter"
                                                                 : "Mag2";
                             return std::to_string(std::get<0>(info.param)) + "Filters" + m;
                         });

// ---------------------------------------------------------------------------
// Fractional scenes: the integer edges round half up, strip by strip too.

struct FractionalCase {
    // A fractional scene with the integer window it must round to.
    BVIScene scene;
    std::int64_t col0, row0;
    std::uint32_t cols, rows;
};

// Shown for the case in test listings and failures.
void PrintTo(const FractionalCase& c, std::ostream* os)
{
    *os << "scene at (" << c.scene.getX() << ", " << c.scene.getY() << ") size "
        << c.scene.getWidth() << " x " << c.scene.getHeight();
}

// A parameterised suite with no leak check in TearDown.
class StageFractionalScene : public ::testing::TestWithParam<FractionalCase> {};

TEST_P(StageFractionalScene, ReadsTheRoundedPixelsWithAnyStripHeightAndChain)
{
    const FractionalCase& c = GetParam();
    const double mag = c.scene.getMagnification();
    SyntheticStage::Config config;
    config.width = 7;
    config.height = 21;
    config.numBands = 3;
    config.minMag = 0.25;
    config.maxMag = 2.0;
    // The rounding is checked before any read, so a pixel mismatch below cannot come from a wrong
    // expected window.
    ASSERT_EQ(c.scene.getUpperLeftCol(), c.col0);
    ASSERT_EQ(c.scene.getUpperLeftRow(), c.row0);
    ASSERT_EQ(c.scene.getNumCols(), c.cols);
    ASSERT_EQ(c.scene.getNumRows(), c.rows);
    // 3 chain lengths times 4 strip heights give 12 reads per case. A fresh chain for each read
    // keeps each decoded strip list to one read.
    for (int depth : {0, 1, 3})
        for (std::uint32_t sh : {1u, 7u, 16u, 1000u}) {
            Chain chain(depth, config);
            ASSERT_EQ(chain.last->setStripHeight(sh), Status::success);
            BVISceneBuffer buf(chain.last->getPixelProps(), c.cols, c.rows);
            ASSERT_EQ(chain.last->read(c.scene, buf), Status::success);
            EXPECT_EQ(firstDifference(buf, c.col0, c.row0, c.cols, c.rows, mag), "")
                << depth << " filters, strip height " << sh;
            // The decoded strips must be contiguous: each starts at the scene's first column and
            // at the row after the previous strip, and together they cover all the rows.
            std::uint32_t delivered = 0;
            for (const BVIScene& strip : chain.reader->decodedStrips()) {
                EXPECT_EQ(strip.getUpperLeftCol(), c.col0);
                EXPECT_EQ(strip.getUpperLeftRow(), c.row0 + delivered);
                delivered += static_cast<std::uint32_t>(strip.getNumRows());
            }
            EXPECT_EQ(delivered, c.rows) << depth << " filters, strip height " << sh;
            EXPECT_EQ(chain.reader->counters().windowMismatches, 0);
        }
}

// Edges are in the magnified image and round half up, with the far edge rounded from x plus width.
// For (0.4, 0.6, 2.5, 16.5): the columns run from 0 to round(2.9) = 3, giving 3 columns, and the
// rows run from 1 to round(17.1) = 17, giving 16 rows. At magnification 0.5, (0.4, 0.4, 3.3, 2.2)
// gives columns 0 to round(3.7) = 4 and rows 0 to round(2.6) = 3. The sliver runs from 6.4 to 6.6,
// which round to 6 and 7, so it covers one column.
INSTANTIATE_TEST_SUITE_P(
    Origins, StageFractionalScene,
    ::testing::Values(
        // 0.4 rounds down, 0.6 rounds up.
        FractionalCase{BVIScene(0.4, 0.4, 5, 17, 1), 0, 0, 5, 17},
        FractionalCase{BVIScene(0.6, 0.6, 5, 17, 1), 1, 1, 5, 17},
        // Fractional sizes: the far edge rounds on its own.
        FractionalCase{BVIScene(0.4, 0.6, 2.5, 16.5, 1), 0, 1, 3, 16},
        FractionalCase{BVIScene(0.6, 0.4, 2.5, 16.5, 1), 1, 0, 2, 17},
        FractionalCase{BVIScene(0.6, 0.6, 3.3, 2.8, 1), 1, 1, 3, 2},
        FractionalCase{BVIScene(0.4, 0.4, 3.3, 2.2, 0.5), 0, 0, 4, 3},
        FractionalCase{BVIScene(0.6, 5.6, 2.2, 5.3, 0.5), 1, 6, 2, 5},
        FractionalCase{BVIScene(1.6, 3.4, 10.3, 30.2, 2), 2, 3, 10, 31},
        FractionalCase{BVIScene(0.4, 0.6, 1.2, 3.1, 0.25), 0, 1, 2, 3},
        // A sliver in the last pixel still covers one pixel.
        FractionalCase{BVIScene(6.4, 20.4, 0.2, 0.2, 1), 6, 20, 1, 1}));

// ---------------------------------------------------------------------------
// Data types and band counts.

struct LayoutCase {
    // One data type combined with one band count.
    BVIDataType type;
    std::uint16_t bands;
};

// Shown for the case in test listings and failures.
void PrintTo(const LayoutCase& c, std::ostream* os)
{
    *os << c.bands << " bands of " << getDataTypeName(c.type);
}

class StageAnyLayout : public ::testing::TestWithParam<LayoutCase> {};

// Strip height 7 splits the 30 rows into strips of 7, 7, 7, 7 and 2, so samples of every type pass
// through several strips.
TEST_P(StageAnyLayout, ReadsTheKnownValues)
{
    SyntheticStage::Config config;
    config.dataType = GetParam().type;
    config.numBands = GetParam().bands;
    config.stripHeight = 7;
    for (int depth : {0, 1}) {
        Chain chain(depth, config);
        const BVIScene scene(3, 2, 30, 30, 1);
        BVISceneBuffer buf(chain.last->getPixelProps(), 30, 30);
        ASSERT_EQ(chain.last->read(scene, buf), Status::success);
        EXPECT_EQ(firstDifference(buf, 3, 2, 30, 30, 1.0), "");
    }
}

// Covers all eight signed, unsigned and float types with band counts from 1 to 5.
INSTANTIATE_TEST_SUITE_P(
    TypesAndBands, StageAnyLayout,
    ::testing::Values(LayoutCase{UINT8, 1}, LayoutCase{SINT8, 3}, LayoutCase{UINT16, 4},
                      LayoutCase{SINT16, 1}, LayoutCase{UINT32, 3}, LayoutCase{SINT32, 5},
                      LayoutCase{FLOAT32, 3}, LayoutCase{FLOAT64, 2}));

// ---------------------------------------------------------------------------
// Progress and interruption.

class RecordingProgress : public BVIProgressDelegate {
public:
    // Records every fraction it is given. It returns failWith on the failOnCall-th call, counting
    // from 1, so the default of 0 never fails.
    BV_STATUS setProgress(float fraction) override
    {
        values.push_back(fraction);
        return ++calls == failOnCall ? failWith : Status::success;
    }
    std::vector<float> values;
    int calls = 0;
    int failOnCall = 0;
    BV_STATUS failWith = Status::success;
};

class CountingInterrupt : public BVIInterruptDelegate {
public:
    // Returns status only on the interruptOnCall-th call; calls counts from 1, so 0 never
    // interrupts.
    BV_STATUS checkInterrupt() override
    {
        return ++calls == interruptOnCall ? status : Status::success;
    }
    int calls = 0;
    int interruptOnCall = 0;
    BV_STATUS status = 2007;
};

// With the default strip height of 16, 35 rows split into strips of 16, 16 and 3.
TEST_F(ImageStageTest, ProgressIsReportedOncePerStrip)
{
    Chain chain(0, SyntheticStage::Config{.width = 100, .height = 35});
    RecordingProgress progress;
    chain.last->setProgressDelegate(&progress);
    BVISceneBuffer buf(chain.last->getPixelProps(), 100, 35);

    ASSERT_EQ(chain.last->read(BVIScene(0, 0, 100, 35, 1), buf), Status::success);

    std::vector<std::int64_t> stripRows;
    for (const BVIScene& strip : chain.reader->decodedStrips())
        stripRows.push_back(strip.getNumRows());
    EXPECT_EQ(stripRows, (std::vector<std::int64_t>{16, 16, 3}));
    // One report at the begin, one per strip giving the share of rows delivered before that strip
    // (0, 16/35, 32/35), and 1 at the end.
    const std::vector<float> expected = {0.0f, 0.0f, static_cast<float>(16.0 / 35.0),
                                         static_cast<float>(32.0 / 35.0), 1.0f};
    EXPECT_EQ(progress.values, expected);
    EXPECT_EQ(firstDifference(buf, 0, 0, 100, 35, 1.0), "");
}

// Each filter asks the same forwarded delegate as the reader does.
TEST_F(ImageStageTest, EveryStageOfAChainReportsToTheForwardedDelegate)
{
    // A filter forwards its delegates upstream, so the reader and each filter
    // report the same step to the same delegate, innermost first.
    for (int depth : {1, 3}) {
        Chain chain(depth, SyntheticStage::Config{.width = 100, .height = 35});
        RecordingProgress progress;
        chain.last->setProgressDelegate(&progress);
        EXPECT_EQ(chain.reader->getProgressDelegate(), &progress);
        BVISceneBuffer buf(chain.last->getPixelProps(), 100, 35);
        ASSERT_EQ(chain.last->read(BVIScene(0, 0, 100, 35, 1), buf), Status::success);

        std::vector<float> expected;
        for (float v : {0.0f, 0.0f, static_cast<float>(16.0 / 35.0),
                        static_cast<float>(32.0 / 35.0), 1.0f})
            expected.insert(expected.end(), depth + 1, v);
        EXPECT_EQ(progress.values, expected) << depth << " filters";
        // The filters forward the read without decoding again, so the reader still decodes 3
        // strips.
        EXPECT_EQ(chain.reader->counters().decodeStrip, 3);
    }
}

// Steps of a 3-strip read: 1 begin, 2-4 the strips, 5 the end. Every stage of
// a chain asks the (forwarded) interrupt delegate once per step.
struct InterruptCase {
    // name labels the case, step is the 1-based step that interrupts, and the two counts are the
    // decodes expected by then.
    const char* name;
    int step;
    int stripsDecoded;
    int endDecodes;
};

// Shown for the case in test listings and failures.
void PrintTo(const InterruptCase& c, std::ostream* os)
{
    *os << c.name;
}

class StageInterrupt : public ::testing::TestWithParam<InterruptCase> {};

TEST_P(StageInterrupt, StopsTheReadWithTheDelegatesStatus)
{
    const InterruptCase& c = GetParam();
    for (int depth : {0, 1, 3}) {
        Chain chain(depth, SyntheticStage::Config{.width = 100, .height = 35});
        CountingInterrupt interrupt;
        // The reader asks first within each step.
        interrupt.interruptOnCall = (c.step - 1) * (depth + 1) + 1;
        interrupt.status = 2007;
        chain.reader->setInterruptDelegate(&interrupt);
        BVISceneBuffer buf(chain.last->getPixelProps(), 100, 35);

        EXPECT_EQ(chain.last->read(BVIScene(0, 0, 100, 35, 1), buf), 2007u) << depth << " filters";
        EXPECT_EQ(chain.reader->counters().beginDecode, 1);
        EXPECT_EQ(chain.reader->counters().decodeStrip, c.stripsDecoded) << depth << " filters";
        EXPECT_EQ(chain.reader->counters().endDecode, c.endDecodes) << depth << " filters";
        // An interrupted read leaves no current scene in the reader or in the outermost stage.
        EXPECT_EQ(chain.reader->getCurrentScene(), nullptr);
        EXPECT_EQ(chain.last->getCurrentScene(), nullptr);
    }
}

// Even AtEnd, after all 3 strips are decoded and the end has been counted, the read still returns
// the interrupt status.
INSTANTIATE_TEST_SUITE_P(
    Steps, StageInterrupt,
    ::testing::Values(
        // A failed begin ends the read at once: there is nothing to end.
        InterruptCase{"AtBegin", 1, 0, 0},
        // A failed strip still ends the read.
        InterruptCase{"OnFirstStrip", 2, 1, 1}, InterruptCase{"OnSecondStrip", 3, 2, 1},
        InterruptCase{"OnLastStrip", 4, 3, 1}, InterruptCase{"AtEnd", 5, 3, 1}),
    [](const ::testing::TestParamInfo<InterruptCase>& info) { return info.param.name; });

// Each case gives the progress call that fails, followed by the strip and end decodes expected by
// then.
TEST_F(ImageStageTest, ProgressFailuresStopTheReadToo)
{
    // Progress calls of a 3-strip read: 1 at begin, 2-4 per strip, 5 at the end.
    const struct {
        int failOnCall;
        int strips;
        int ends;
    } cases[] = {{1, 0, 0}, {3, 2, 1}, {5, 3, 1}};
    for (const auto& c : cases) {
        Chain chain(0, SyntheticStage::Config{.width = 100, .height = 35});
        RecordingProgress progress;
        progress.failOnCall = c.failOnCall;
        progress.failWith = 8040;
        chain.last->setProgressDelegate(&progress);
        BVISceneBuffer buf(chain.last->getPixelProps(), 100, 35);
        EXPECT_EQ(chain.last->read(BVIScene(0, 0, 100, 35, 1), buf), 8040u) << c.failOnCall;
        EXPECT_EQ(chain.reader->counters().decodeStrip, c.strips) << c.failOnCall;
        EXPECT_EQ(chain.reader->counters().endDecode, c.ends) << c.failOnCall;
    }
}

TEST_F(ImageStageTest, ReportProgressWithoutAStripReportsZeroOrOne)
{
    Chain chain(0);
    RecordingProgress progress;
    CountingInterrupt interrupt;
    // Without a delegate, reporting succeeds and does nothing.
    EXPECT_EQ(chain.last->reportProgress(nullptr, true), Status::success);
    chain.last->setProgressDelegate(&progress);
    chain.last->setInterruptDelegate(&interrupt);
    // A null strip reports 0 when the read is not finished and 1 when it is; each report asks the
    // interrupt delegate first, hence 2 calls.
    EXPECT_EQ(chain.last->reportProgress(nullptr, false), Status::success);
    EXPECT_EQ(chain.last->reportProgress(nullptr, true), Status::success);
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(interrupt.calls, 2);

    // The interrupt is asked first; its status keeps progress from being reported.
    interrupt.interruptOnCall = 3;
    // The third interrupt check returns the interrupt status, so no third progress value is
    // recorded.
    EXPECT_EQ(chain.last->reportProgress(nullptr, true), 2007u);
    EXPECT_EQ(progress.values.size(), 2u);
}

// ---------------------------------------------------------------------------
// Scene validation and buffer checks.

// Answers yes to "magnifications that are not powers of two".
class AnyMagnificationStage : public SyntheticStage {
public:
    using SyntheticStage::SyntheticStage;
    // Answers yes only for the any-magnification capability.
    bool supportsCapability(std::uint32_t kind) const override
    {
        return kind == kCapabilityAnyMagnification;
    }
};

// validation is expected from both validateScene and checkBuffer, and read from the full read.
struct ValidationCase {
    const char* name;
    BVIScene scene;
    bool anyMagnification;
    BV_STATUS validation;
    BV_STATUS read;
};

// Shown for the case in test listings and failures.
void PrintTo(const ValidationCase& c, std::ostream* os)
{
    *os << c.name;
}

class StageSceneValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(StageSceneValidation, ChecksMagnificationEdgesAndLayout)
{
    const ValidationCase& c = GetParam();
    // 100 x 35 at magnification 1; 50 x 18 at 0.5; 200 x 70 at 2.
    SyntheticStage::Config config{.width = 100, .height = 35, .minMag = 1.0 / 512, .maxMag = 512};
    for (int depth : {0, 1}) {
        SyntheticStage* reader = c.anyMagnification ? new AnyMagnificationStage(config)
                                                    : new SyntheticStage(config);
        StageHandle<> stage(buildChain(reader, depth));
        EXPECT_EQ(stage->validateScene(stage->getPixelProps(), c.scene), c.validation)
            << depth << " filters";

        // Clamps the buffer between 1 and 1000 per side, so zero-sized scenes still get a buffer
        // and even MagFour (400 x 140) fits.
        const auto size = [](std::int64_t n) {
            return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 1, 1000));
        };
        BVISceneBuffer buf(stage->getPixelProps(), size(c.scene.getNumCols()),
                           size(c.scene.getNumRows()));
        EXPECT_EQ(stage->checkBuffer(buf, c.scene), c.validation) << depth << " filters";
        EXPECT_EQ(stage->read(c.scene, buf), c.read) << depth << " filters";
        // A scene refused by validation never reaches decoding.
        if (c.validation != Status::success) {
            EXPECT_EQ(reader->counters().beginDecode, 0);
        } else if (c.read == Status::success) {
            EXPECT_EQ(firstDifference(buf, c.scene.getUpperLeftCol(), c.scene.getUpperLeftRow(),
                                      static_cast<std::uint32_t>(c.scene.getNumCols()),
                                      static_cast<std::uint32_t>(c.scene.getNumRows()),
                                      c.scene.getMagnification()),
                      "");
        }
    }
    EXPECT_EQ(SyntheticStage::instances(), 0);
}

constexpr BV_STATUS kOk = Status::success;
constexpr BV_STATUS kMag = Status::magnificationOutOfRange;
constexpr BV_STATUS kRange = Status::sceneOutOfRange;
constexpr BV_STATUS kTooLarge = Status::sceneTooLarge;

// MagRangeMaximum reads the last pixel at magnification 512: 100 times 512 gives 51200 columns, so
// the last is 51199, and 35 times 512 gives 17919 as the last row. LastColumnRoundsToWidth starts
// at round(0.6) = 1 and ends at round(100.6) = 101, so it reaches column 100, which equals the
// width. ColumnRoundingToMinusOne starts at round(-0.6) = -1.
INSTANTIATE_TEST_SUITE_P(
    Scenes, StageSceneValidation,
    ::testing::Values(
        ValidationCase{"WholeImage", BVIScene(0, 0, 100, 35, 1), false, kOk, kOk},
        ValidationCase{"MagThreeQuarters", BVIScene(0, 0, 10, 10, 0.75), false, kMag, kMag},
        ValidationCase{"MagThreeQuartersWithCapability", BVIScene(0, 0, 10, 10, 0.75), true, kOk,
                       kOk},
        ValidationCase{"MagQuarter", BVIScene(0, 0, 25, 9, 0.25), false, kOk, kOk},
        ValidationCase{"MagFour", BVIScene(0, 0, 400, 140, 4), false, kOk, kOk},
        ValidationCase{"MagRangeMinimum", BVIScene(0, 0, 1, 1, 1.0 / 512), false, kOk, kOk},
        ValidationCase{"MagRangeMaximum", BVIScene(51199, 17919, 1, 1, 512), false, kOk, kOk},
        ValidationCase{"MagBelowRange", BVIScene(0, 0, 1, 1, 1.0 / 1024), false, kMag, kMag},
        ValidationCase{"MagAboveRange", BVIScene(0, 0, 1, 1, 1024), false, kMag, kMag},
        ValidationCase{"CapabilityKeepsTheRange", BVIScene(0, 0, 1, 1, 600), true, kMag, kMag},
        ValidationCase{"MagZero", BVIScene(0, 0, 1, 1, 0), false, kMag, kMag},
        ValidationCase{"MagNegative", BVIScene(0, 0, 1, 1, -1), false, kMag, kMag},
        ValidationCase{"MagNaN", BVIScene(0, 0, 1, 1, kNaN), true, kMag, kMag},
        ValidationCase{"NegativeColumn", BVIScene(-1, 0, 10, 10, 1), false, kRange, kRange},
        ValidationCase{"NegativeRow", BVIScene(0, -1, 10, 10, 1), false, kRange, kRange},
        ValidationCase{"ColumnRoundingToMinusOne", BVIScene(-0.6, 0, 10, 10, 1), false, kRange,
                       kRange},
        ValidationCase{"ColumnRoundingToZero", BVIScene(-0.4, -0.4, 10, 10, 1), false, kOk, kOk},
        ValidationCase{"LastColumnIsWidth", BVIScene(0, 0, 101, 35, 1), false, kRange, kRange},
        ValidationCase{"LastRowIsHeight", BVIScene(0, 0, 100, 36, 1), false, kRange, kRange},
        ValidationCase{"LastColumnRoundsToWidth", BVIScene(0.6, 0, 100, 1, 1), false, kRange,
                       kRange},
        ValidationCase{"LastColumnRoundsInside", BVIScene(0.4, 0, 100, 1, 1), false, kOk, kOk},
        ValidationCase{"HalfWholeImage", BVIScene(0, 0, 50, 18, 0.5), false, kOk, kOk},
        ValidationCase{"HalfLastColumnIsWidth", BVIScene(0, 0, 51, 18, 0.5), false, kRange,
                       kRange},
        ValidationCase{"HalfLastRowIsHeight", BVIScene(0, 0, 50, 19, 0.5), false, kRange, kRange},
        ValidationCase{"DoubleLastPixel", BVIScene(199, 69, 1, 1, 2), false, kOk, kOk},
        ValidationCase{"DoubleLastColumnIsWidth", BVIScene(200, 0, 1, 1, 2), false, kRange,
                       kRange},
        // Empty scenes pass validation; a zero-width window is refused.
        ValidationCase{"WidthZero", BVIScene(0, 0, 0, 10, 1), false, kOk, kTooLarge},
        ValidationCase{"WidthRoundsToZero", BVIScene(6.6, 0, 0.2, 10, 1), false, kOk, kTooLarge},
        ValidationCase{"HeightZeroReadsNoStrips", BVIScene(0, 0, 10, 0, 1), false, kOk, kOk}),
    [](const ::testing::TestParamInfo<ValidationCase>& info) { return info.param.name; });

// The source has 3 UINT8 bands; checkBuffer and read must return the same status.
TEST_F(ImageStageTest, BufferLayoutMustMatchTheSource)
{
    Chain chain(0, SyntheticStage::Config{.width = 100, .height = 35, .numBands = 3});
    const BVIScene scene(0, 0, 10, 10, 1);
    const struct {
        BVIPixel props;
        BV_STATUS expected;
    } cases[] = {
        {BVIPixel(RGB, 3, UINT8), Status::success},
        {BVIPixel(RGBA, 4, UINT8), Status::bandCountMismatch},
        {BVIPixel(RGB, 3, UINT16), Status::dataTypeMismatch},
        {BVIPixel(GRAYSCALE, 1, UINT8), Status::success},
    };
    for (const auto& c : cases) {
        BVISceneBuffer buf(c.props, 10, 10);
        // A single-band buffer of the same type is accepted here, unlike the four-band one.
        EXPECT_EQ(chain.last->checkBuffer(buf, scene), c.expected);
        EXPECT_EQ(chain.last->read(scene, buf), c.expected);
    }
}

TEST_F(ImageStageTest, BufferMustHoldTheScene)
{
    Chain chain(1, SyntheticStage::Config{.width = 100, .height = 35});
    // This scene rounds to the window at column 1, row 0, 10 x 10, which the pixel check below
    // uses.
    const BVIScene scene(0.6, 0.4, 10, 10, 1);
    const struct {
        std::uint32_t cols, rows;
        BV_STATUS expected;
    } cases[] = {
        {10, 10, Status::success},
        {9, 10, Status::bufferSizeMismatch},
        {10, 9, Status::bufferSizeMismatch},
        {0, 0, Status::bufferSizeMismatch},
        // A larger buffer takes the scene in its top-left corner.
        {12, 11, Status::success},
    };
    for (const auto& c : cases) {
        BVISceneBuffer buf(chain.last->getPixelProps(), c.cols, c.rows);
        EXPECT_EQ(chain.last->read(scene, buf), c.expected) << c.cols << " x " << c.rows;
        if (c.expected == Status::success) {
            EXPECT_EQ(firstDifference(buf, 1, 0, 10, 10, 1.0), "");
        }
    }
}

// ---------------------------------------------------------------------------
// Strip height and strip state.

class ZeroStripHeightStage : public SyntheticStage {
public:
    // Reports strip height 0 even though setStripHeight refuses it, so beginRead's own check can
    // be reached.
    std::uint32_t getStripHeight() const override { return 0; }
};

TEST_F(ImageStageTest, StripHeightZeroIsRefused)
{
    {
        Chain chain(1);
        // A refused height leaves the default of 16 in place.
        EXPECT_EQ(chain.last->setStripHeight(0), Status::badParameter);
        EXPECT_EQ(chain.last->getStripHeight(), 16u);
        EXPECT_EQ(chain.last->setStripHeight(5), Status::success);
        // Setting the height on a filter reaches the reader behind it.
        EXPECT_EQ(chain.reader->getStripHeight(), 5u);
    }
    StageHandle<ZeroStripHeightStage> stage(new ZeroStripHeightStage());
    // beginRead refuses the zero height before any decoding starts and keeps no scene.
    EXPECT_EQ(stage->beginRead(stage->getPixelProps(), BVIScene(0, 0, 10, 10, 1)),
              Status::badParameter);
    BVISceneBuffer buf(stage->getPixelProps(), 10, 10);
    EXPECT_EQ(stage->read(BVIScene(0, 0, 10, 10, 1), buf), Status::badParameter);
    EXPECT_EQ(stage->counters().beginDecode, 0);
    EXPECT_EQ(stage->getCurrentScene(), nullptr);
}

TEST_F(ImageStageTest, StripStateLivesFromBeginToEnd)
{
    Chain chain(0, SyntheticStage::Config{.width = 100, .height = 35});
    BVIImageStage& stage = *chain.last;
    EXPECT_EQ(stage.getCurrentScene(), nullptr);
    // beginRead records the scene as the current one until endRead.
    ASSERT_EQ(stage.beginRead(stage.getPixelProps(), BVIScene(0, 0, 10, 10, 1)), Status::success);
    ASSERT_NE(stage.getCurrentScene(), nullptr);
    EXPECT_EQ(stage.getCurrentScene()->getWidth(), 10.0);

    // A second begin replaces the first.
    ASSERT_EQ(stage.beginRead(stage.getPixelProps(), BVIScene(5, 5, 20, 20, 1)), Status::success);
    EXPECT_EQ(stage.getCurrentScene()->getX(), 5.0);

    // A failing strip keeps the state; only the end discards it.
    chain.reader->injectFault(SyntheticStage::Step::Strip, Status::fileReadError);
    BVISceneBuffer buf(stage.getPixelProps(), 20, 16);
    // A strip read between beginRead and endRead uses the current state; here the injected fault
    // fails it.
    EXPECT_EQ(stage.readStripInto(buf, BVIScene(5, 5, 20, 16, 1)), Status::fileReadError);
    EXPECT_NE(stage.getCurrentScene(), nullptr);
    EXPECT_EQ(stage.endRead(), Status::success);
    EXPECT_EQ(stage.getCurrentScene(), nullptr);

    // An invalid begin leaves no state behind either.
    EXPECT_EQ(stage.beginRead(stage.getPixelProps(), BVIScene(0, 0, 10, 10, 0.75)), kMag);
    EXPECT_EQ(stage.getCurrentScene(), nullptr);
}

// Each case gives the decode step that fails, followed by the strip and end decodes expected by
// then.
TEST_F(ImageStageTest, FailedDecodeStepsAreReturnedAndTheReadEnded)
{
    const struct {
        SyntheticStage::Step step;
        int strips;
        int ends;
    } cases[] = {
        {SyntheticStage::Step::Begin, 0, 0},
        {SyntheticStage::Step::Strip, 2, 1},
        {SyntheticStage::Step::End, 3, 1},
    };
    // The same results must hold with no filters and with 3.
    for (const auto& c : cases)
        for (int depth : {0, 3}) {
            Chain chain(depth, SyntheticStage::Config{.width = 100, .height = 35});
            chain.reader->injectFault(c.step, Status::fileReadError, SyntheticStage::Fault::Status,
                                      2);
            BVISceneBuffer buf(chain.last->getPixelProps(), 100, 35);
            // The decode failure is returned as it is. A failed begin leaves nothing to end, a
            // failed strip is still followed by the end, and each case leaves no current scene.
            EXPECT_EQ(chain.last->read(BVIScene(0, 0, 100, 35, 1), buf), Status::fileReadError);
            EXPECT_EQ(chain.reader->counters().decodeStrip, c.strips);
            EXPECT_EQ(chain.reader->counters().endDecode, c.ends);
            EXPECT_EQ(chain.last->getCurrentScene(), nullptr);
        }
}

} // namespace
