// The multi-resolution filter: level choice, sizes, read modes, and every
// read compared sample by sample with a direct evaluation over the source.

#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/MultiResFilter.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"
#include "support/ValueStage.h"
#include "tests/filters/ResampleReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// A source that delivers any magnification in its range.
class AnyMagnificationStage final : public SyntheticStage {
public:
    using SyntheticStage::SyntheticStage;
    // Answers yes only for kCapabilityAnyMagnification and no for every other kind. With it, the
    // filter reads the source at the asked magnification, clamped to the source's range, instead
    // of at a power-of-two level, as the "any magnification" cases of
    // LevelChoiceTakesTheNearestPowerOfTwo expect.
    bool supportsCapability(std::uint32_t kind) const override
    {
        return kind == kCapabilityAnyMagnification;
    }
};

// A source that keeps its strip height whatever it is asked.
class FixedStripStage final : public SyntheticStage {
public:
    using SyntheticStage::SyntheticStage;
    // Ignores the asked height and still reports success, so the filter sees its request accepted
    // while the strips keep their configured height. LoopWithoutProgressEndsWithInternalError
    // relies on this to keep strips of one row.
    BV_STATUS setStripHeight(std::uint32_t) override { return Status::success; }
};

// The defaults give a single-level 61 x 53 source of two UINT8 bands in strips of 5 rows. An
// xScale of 0 makes makeFilter leave the filter's scale factors untouched, and yScale is then not
// used.
struct SourceSpec {
    std::uint32_t width = 61;
    std::uint32_t height = 53;
    std::uint16_t bands = 2;
    BVIDataType type = UINT8;
    double minMag = 1.0;
    double maxMag = 1.0;
    std::uint32_t stripHeight = 5;
    bool selective = true;
    bool anyMagnification = false;
    double xScale = 0.0;
    double yScale = 0.0;
};

// Returns a new stage that still carries the reference its creation gives it. The caller must
// release that reference once the filter has taken its own, as makeFilter does.
SyntheticStage* makeSource(const SourceSpec& spec)
{
    SyntheticStage::Config config;
    config.width = spec.width;
    config.height = spec.height;
    config.numBands = spec.bands;
    config.dataType = spec.type;
    config.minMag = spec.minMag;
    config.maxMag = spec.maxMag;
    config.stripHeight = spec.stripHeight;
    SyntheticStage* stage =
        spec.anyMagnification ? new AnyMagnificationStage(config) : new SyntheticStage(config);
    stage->setSelective(spec.selective);
    return stage;
}

// The filter over a new source built from spec; the filter holds the only
// reference to the source.
StageHandle<BVIMultiResFilter> makeFilter(const SourceSpec& spec, BVIResampleMethod method,
                                          double minMag = 1.0 / 512, double maxMag = 512.0)
{
    SyntheticStage* source = makeSource(spec);
    StageHandle<BVIMultiResFilter> filter(new BVIMultiResFilter());
    // The scale factors go in before initialize because initialize derives the filter's size and
    // georeferencing from them. In InitializeDerivesSizeGeoreferencingAndRange an x scale of 2
    // turns a width of 37 into 74.
    if (spec.xScale != 0.0)
        filter->setScaleFactors(spec.xScale, spec.yScale);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions returning void. A failed set-up is reported and the handle is still returned.
    EXPECT_EQ(filter->initialize(source, 1.0, minMag, maxMag), Status::success);
    EXPECT_EQ(filter->setResampleMethod(method), Status::success);
    // Dropping the creation reference here leaves the filter's reference as the only one.
    // TearDown's instance count then reaches zero once the returned handle is destroyed.
    source->release();
    return filter;
}

// Valid only for filters whose previous stage really is a SyntheticStage, such as those from
// makeFilter. A filter from makeDistinctFilter, whose source is a ValueStage, must not be passed
// here.
SyntheticStage& sourceOf(BVIMultiResFilter& filter)
{
    return static_cast<SyntheticStage&>(*filter.getPreviousStage());
}

// Direct evaluation of what the filter must deliver for `scene`: the source
// level and the mode come from the filter; the sample positions, kernel and
// edge handling are computed here, one sample at a time.
class Reference {
public:
    // Level and mode are taken from the filter itself; their choice is checked by its own tests,
    // and here only the pixels for that choice are checked. m_xf and m_yf map a scene position to
    // a source position at the level. With the scene at 0.75, level 1 and scale 1, m_xf is 1 /
    // 0.75, so scene column 3 lands on source position 4.
    Reference(const BVIMultiResFilter& filter, const BVIScene& scene, BVIResampleMethod method)
        : m_scene(scene), m_method(method),
          m_type(filter.getPixelProps().getSample(0).getDataType())
    {
        // When getSourceScene returns false, m_valid stays false and sample gives NaN. NaN
        // compares unequal to every value, so any read of such a scene shows up as a difference.
        m_valid = filter.getSourceScene(scene, m_area, m_mode);
        m_s = m_area.getMagnification();
        std::uint32_t ws = 0, hs = 0;
        filter.getPreviousStage()->getDimensionsAtMagnification(m_s, ws, hs);
        m_ws = ws;
        m_hs = hs;
        const double m = scene.getMagnification();
        m_xf = m_s / (m * filter.getXScale());
        m_yf = m_s / (m * filter.getYScale());
    }

    // Pass-through samples are source values taken directly, offset by the area's upper-left
    // corner at the level, with no kernel. Every other mode evaluates the kernel at the mapped
    // position.
    double sample(std::int32_t band, std::int64_t col, std::int64_t row) const
    {
        if (!m_valid)
            return std::nan("");
        if (m_mode == BVIMultiResFilter::kModePassThrough)
            return SyntheticStage::valueAt(band, m_area.getUpperLeftCol() + col,
                                           m_area.getUpperLeftRow() + row, m_s);
        // Each sample's position comes from its own scene column and row.
        const double c = std::clamp((m_scene.getX() + static_cast<double>(col)) * m_xf, 0.0,
                                    static_cast<double>(m_ws));
        // Positions are clamped to [0, width] and [0, height] of the level before the kernel sees
        // them. A scene starting before the image, such as the origin (-0.4, -0.3) in
        // EveryModeMatchesTheDirectEvaluation, is therefore evaluated as if it started at the
        // edge.
        const double y = std::clamp((m_scene.getY() + static_cast<double>(row)) * m_yf, 0.0,
                                    static_cast<double>(m_hs));
        // Each kernel tap index is clamped into the level, so taps beyond an edge repeat the edge
        // sample. A bicubic tap at column -1 reads column 0.
        const auto at = [&](std::int64_t cc, std::int64_t rr) {
            return SyntheticStage::valueAt(band, std::clamp<std::int64_t>(cc, 0, m_ws - 1),
                                           std::clamp<std::int64_t>(rr, 0, m_hs - 1), m_s);
        };
        // referenceSample applies the method's kernel at (c, y) through this accessor, given the
        // filter's sample data type.
        return referenceSample(m_method, m_type, at, c, y);
    }

private:
    BVIScene m_scene;
    BVIResampleMethod m_method;
    BVIDataType m_type;
    // Set by the constructor from getSourceScene; when false, every sample is NaN.
    bool m_valid = false;
    BVIScene m_area;
    // One of the filter's kMode constants, as reported by getSourceScene for this scene.
    std::int32_t m_mode = 0;
    // Magnification of the source level the filter reads for this scene.
    double m_s = 0.0;
    // Size of the source at that level, held signed so that m_ws - 1 and m_hs - 1 are computed in
    // signed arithmetic when tap indices are clamped.
    std::int64_t m_ws = 0;
    std::int64_t m_hs = 0;
    double m_xf = 0.0;
    double m_yf = 0.0;
};

// First sample of buf that differs from the direct evaluation; band b of
// buf holds the source band named by its sample index.
std::string firstDifferenceFromReference(const BVIMultiResFilter& filter, const BVIScene& scene,
                                         BVIResampleMethod method, const BVISceneBuffer& buf)
{
    const Reference reference(filter, scene, method);
    // Walks every band, row and column and compares exactly with !=, so a rounding difference of
    // any size counts. The empty string means the whole buffer matches, which callers check with
    // EXPECT_EQ against "".
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        // Band b of the buffer may hold any source band, as BandSelectionIsResampledBandByBand
        // arranges. The sample index names the band the reference must evaluate.
        const std::int32_t source = buf.getPixelProps().getSample(b).getIndex();
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                const double want = reference.sample(source, c, r);
                const double got = sampleAsDouble(buf, c, r, b);
                if (got != want)
                    return "band " + std::to_string(b) + " col " + std::to_string(c) + " row " +
                           std::to_string(r) + ": got " + std::to_string(got) + ", want " +
                           std::to_string(want);
            }
    }
    return {};
}

// Reads `scene` through the filter into a new buffer of the filter's layout.
BV_STATUS readScene(BVIMultiResFilter& filter, const BVIScene& scene,
                    std::unique_ptr<BVISceneBuffer>& buf)
{
    // A scene with fractional bounds may cover no whole column or row. The buffer gets at least 1
    // of each, so create is never asked for an empty buffer.
    const std::int64_t cols = std::max<std::int64_t>(scene.getNumCols(), 1);
    const std::int64_t rows = std::max<std::int64_t>(scene.getNumRows(), 1);
    // Any non-zero status from create is returned unchanged, so only a successful create reaches
    // the read.
    if (BV_STATUS st =
            BVISceneBuffer::create(filter.getPixelProps(), static_cast<std::uint32_t>(cols),
                                   static_cast<std::uint32_t>(rows), buf))
        return st;
    return filter.read(scene, *buf);
}

// Any method other than NEAREST or BILINEAR is named "bicubic". The name only labels failure
// traces.
const char* methodName(BVIResampleMethod m)
{
    return m == NEAREST ? "nearest" : (m == BILINEAR ? "bilinear" : "bicubic");
}

// Position, size and magnification of a scene, for SCOPED_TRACE messages.
std::string describe(const BVIScene& s)
{
    return "scene (" + std::to_string(s.getX()) + ", " + std::to_string(s.getY()) + ", " +
           std::to_string(s.getWidth()) + ", " + std::to_string(s.getHeight()) + ") at " +
           std::to_string(s.getMagnification());
}

// Where a test scene lies in the image: from the given origin, against the
// right and bottom edges, or inside; at most 40 x 40 pixels.
enum class Placement { Origin, FarEdges, Inside };
const Placement kPlacements[] = {Placement::Origin, Placement::FarEdges, Placement::Inside};

// w and h are the image size at mag. Returns false when the placement does not apply or leaves no
// whole column or row, and callers skip those cases. Only Origin accepts a negative origin, which
// starts the scene outside the image.
bool placeScene(Placement place, double ox, double oy, std::uint32_t w, std::uint32_t h, double mag,
                BVIScene& out)
{
    const double limit = 40.0;
    double x = ox, y = oy, sw = 0, sh = 0;
    switch (place) {
    case Placement::Origin:
        // The scene runs from the origin toward the far edges, capped at 40. With w = 61 and x =
        // 2.3 it is 40 wide; with w = 13 it is 10.7 wide.
        sw = std::min(w - x, limit);
        sh = std::min(h - y, limit);
        break;
    case Placement::FarEdges:
        if (ox < 0 || oy < 0)
            return false;
        // Shifts the scene so it ends exactly at the right and bottom edges. With w = 61 and ox =
        // 2.3, x is 23.3 and sw is 37.7. For images of 40 or less the shift is zero.
        x += std::max(0.0, std::floor(w - limit));
        y += std::max(0.0, std::floor(h - limit));
        sw = w - x;
        sh = h - y;
        break;
    case Placement::Inside:
        if (ox < 0 || oy < 0)
            return false;
        // Starts a third of the way in and stops at least one pixel short of the far edges, at
        // most 36 wide. With w = 61 and ox = 0, x is 20 and sw is min(40, 36) = 36.
        x += std::floor(w / 3.0);
        y += std::floor(h / 3.0);
        sw = std::min(w - x - 1.0, limit - 4.0);
        sh = std::min(h - y - 1.0, limit - 4.0);
        break;
    }
    out = BVIScene(x, y, sw, sh, mag);
    // At small magnifications such as 0.05 the image is only a few pixels wide, and some
    // placements end up with no whole pixel.
    return out.getNumCols() > 0 && out.getNumRows() > 0;
}

// Every SyntheticStage created in a test must be gone by its end. A leaked reference, or one the
// filter keeps too long, fails the test that caused it.
class MultiResFilterTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(SyntheticStage::instances(), 0); }
};

// ---------------------------------------------------------------------------
// Set-up.

TEST_F(MultiResFilterTest, InitializeDerivesSizeGeoreferencingAndRange)
{
    // Each case builds a source of the default Config size, expected as 37 x 35 at scale 1, with
    // strips of 9 rows that the filter must report as its own.
    struct Case {
        const char* name;
        double xScale, yScale; // 0: take the scale argument
        double scale;
        double sourceMin, sourceMax;
        double minMag, maxMag;
        std::uint32_t width, height;
        double wantMin, wantMax;
    };
    // Sizes round up: at scale 0.5, 37 and 35 give 18.5 and 17.5, expected as 19 and 18. In
    // "source range wins" the reported range is the source's 0.125..4, which contains the
    // requested 0.5..2. In "half size" the minimum 0.0625 is half the source's 0.125, and the
    // maximum is the requested 1.0.
    const Case cases[] = {
        {"viewer set-up", 0, 0, 1.0, 1.0, 1.0, 1.0 / 512, 512, 37, 35, 1.0 / 512, 512},
        {"twice as wide", 2.0, 1.0, 1.0, 1.0, 1.0, 1.0 / 512, 512, 74, 35, 1.0 / 512, 512},
        {"half size", 0, 0, 0.5, 0.125, 1.0, 1.0, 1.0, 19, 18, 0.0625, 1.0},
        {"source range wins", 0, 0, 1.0, 0.125, 4.0, 0.5, 2.0, 37, 35, 0.125, 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticStage::Config config;
        config.minMag = c.sourceMin;
        config.maxMag = c.sourceMax;
        config.stripHeight = 9;
        auto* source = new SyntheticStage(config);
        // A non-zero rotation, so that both the resolution and the rotation terms are checked
        // after scaling.
        ASSERT_EQ(source->setGeoCoord(BVIGeoCoord(100.0, 200.0, 2.0, -3.0, 0.5, 0.25)),
                  Status::success);
        auto* filter = new BVIMultiResFilter();
        if (c.xScale != 0)
            filter->setScaleFactors(c.xScale, c.yScale);
        ASSERT_EQ(filter->initialize(source, c.scale, c.minMag, c.maxMag), Status::success);
        source->release();

        EXPECT_EQ(filter->getWidth(), c.width);
        EXPECT_EQ(filter->getHeight(), c.height);
        EXPECT_DOUBLE_EQ(filter->getMinMagnification(), c.wantMin);
        EXPECT_DOUBLE_EQ(filter->getMaxMagnification(), c.wantMax);
        EXPECT_EQ(filter->getStripHeight(), 9u);
        // With this default, 0.67 still reads level 1 and 0.66 reads level 0.5 in
        // LevelChoiceTakesTheNearestPowerOfTwo.
        EXPECT_DOUBLE_EQ(filter->getLevelThreshold(), 0.41503749927884376);
        // The filter offers any magnification whatever its source supports; the source here is a
        // plain SyntheticStage.
        EXPECT_TRUE(filter->supportsCapability(kCapabilityAnyMagnification));
        const double xs = filter->getXScale();
        const double ys = filter->getYScale();
        const BVIGeoCoord& geo = filter->getGeoCoord();
        // The upper-left corner is kept, while resolution and rotation are divided by the filter's
        // scales. In "twice as wide", the x resolution of 2.0 becomes 1.0.
        EXPECT_EQ(geo.getULX(), 100.0);
        EXPECT_EQ(geo.getULY(), 200.0);
        EXPECT_DOUBLE_EQ(geo.getXRes(), 2.0 / xs);
        EXPECT_DOUBLE_EQ(geo.getXRot(), 0.5 / xs);
        EXPECT_DOUBLE_EQ(geo.getYRes(), -3.0 / ys);
        EXPECT_DOUBLE_EQ(geo.getYRot(), 0.25 / ys);
        // This filter is a raw pointer and is released by hand. Its release must also drop its
        // reference to the source, or TearDown fails.
        filter->release();
    }
}

TEST_F(MultiResFilterTest, InitializeRefusesBadArguments)
{
    struct Case {
        const char* name;
        double scale, minMag, maxMag;
        BV_STATUS want;
    };
    const double nan = std::nan("");
    // "size beyond 32 bits" multiplies the default width by 1e9, past what a 32-bit dimension
    // holds. It is refused with integerOverflow rather than with an argument error.
    const Case cases[] = {
        {"zero scale", 0.0, 0.5, 2.0, Status::filterInvalidArgument},
        {"negative scale", -1.0, 0.5, 2.0, Status::filterInvalidArgument},
        {"NaN scale", nan, 0.5, 2.0, Status::filterInvalidArgument},
        {"minimum above maximum", 1.0, 4.0, 2.0, Status::filterInvalidArgument},
        {"zero minimum", 1.0, 0.0, 2.0, Status::filterInvalidArgument},
        {"infinite maximum", 1.0, 0.5, HUGE_VAL, Status::filterInvalidArgument},
        {"size beyond 32 bits", 1e9, 0.5, 2.0, Status::integerOverflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh source for each case. Its creation reference is dropped after the call whether
        // or not initialize succeeded, and the filter handle goes at the end of the iteration.
        auto* source = new SyntheticStage();
        StageHandle<BVIMultiResFilter> filter(new BVIMultiResFilter());
        EXPECT_EQ(filter->initialize(source, c.scale, c.minMag, c.maxMag), c.want);
        source->release();
    }
    StageHandle<BVIMultiResFilter> filter(new BVIMultiResFilter());
    // A null source gives nullPointer even with otherwise valid arguments.
    EXPECT_EQ(filter->initialize(nullptr, 1.0, 0.5, 2.0), Status::nullPointer);
}

TEST_F(MultiResFilterTest, ResampleMethodMustExist)
{
    auto filter = makeFilter(SourceSpec(), NEAREST);
    // The value 7 is cast in only to be refused. A valid method is then still accepted on the same
    // filter, and a NaN level threshold is refused as well.
    EXPECT_EQ(filter->setResampleMethod(static_cast<BVIResampleMethod>(7)),
              Status::filterInvalidArgument);
    EXPECT_EQ(filter->setResampleMethod(BICUBIC), Status::success);
    EXPECT_EQ(filter->setLevelThreshold(std::nan("")), Status::filterInvalidArgument);
}

TEST_F(MultiResFilterTest, ReleasingTheFilterReleasesTheSource)
{
    auto filter = makeFilter(SourceSpec(), BILINEAR);
    EXPECT_EQ(SyntheticStage::instances(), 1);
    // A reference count of 1 shows the filter holds the source once and makeFilter's creation
    // reference is gone, so reset destroys both.
    EXPECT_EQ(filter->getPreviousStage()->getRefCount(), 1);
    filter.reset();
    EXPECT_EQ(SyntheticStage::instances(), 0);
}

// ---------------------------------------------------------------------------
// Sizes and limits.

TEST_F(MultiResFilterTest, SizesAtFractionalMagnifications)
{
    SourceSpec spec;
    spec.width = 37;
    spec.height = 35;
    auto filter = makeFilter(spec, NEAREST);
    struct Case {
        double mag;
        BV_STATUS status;
        std::uint32_t width, height;
    };
    // Sizes round up and never fall below 1. At 0.75, 37 x 35 gives 27.75 x 26.25, expected as 28
    // x 27; at 1/512 both sides are under 1 and become 1. Outside 1/512..512, and for NaN, the
    // call fails and w and h are not checked.
    const Case cases[] = {
        {1.0, Status::success, 37, 35},
        {0.75, Status::success, 28, 27},
        {0.3, Status::success, 12, 11},
        {1.5, Status::success, 56, 53},
        {1.0 / 3.0, Status::success, 13, 12},
        {1.0 / 512, Status::success, 1, 1},
        {512.0, Status::success, 18944, 17920},
        {1024.0, Status::magnificationOutOfRange, 0, 0},
        {1.0 / 1024, Status::magnificationOutOfRange, 0, 0},
        {std::nan(""), Status::magnificationOutOfRange, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        std::uint32_t w = 0, h = 0;
        EXPECT_EQ(filter->getDimensionsAtMagnification(c.mag, w, h), c.status);
        if (c.status == Status::success) {
            EXPECT_EQ(w, c.width);
            EXPECT_EQ(h, c.height);
        }
    }
}

TEST_F(MultiResFilterTest, SizeBeyondInt32GivesIntegerOverflow)
{
    SourceSpec spec;
    spec.width = 5000000;
    spec.height = 10;
    auto filter = makeFilter(spec, NEAREST);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(filter->getDimensionsAtMagnification(256.0, w, h), Status::success);
    // 5,000,000 columns times 256 is 1,280,000,000, within the signed 32-bit limit of
    // 2,147,483,647. Times 512 it is 2,560,000,000, which would still fit an unsigned 32-bit width
    // but is refused with integerOverflow.
    EXPECT_EQ(filter->getDimensionsAtMagnification(512.0, w, h), Status::integerOverflow);
}

TEST_F(MultiResFilterTest, MagnificationLimitsOfTheViewerSetUp)
{
    struct Case {
        double mag;
        BV_STATUS want;
    };
    const Case cases[] = {
        {512.0, Status::success},
        {1.0 / 512, Status::success},
        {1024.0, Status::magnificationOutOfRange},
        {1.0 / 1024, Status::magnificationOutOfRange},
        {600.0, Status::magnificationOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        auto filter = makeFilter(SourceSpec(), NEAREST);
        // At 1 and above this scene lies well inside the image, since 61 x 53 grows to 31232 x
        // 27136 at 512. Below 1 the image is too small for it, so a 1 x 1 scene at the origin is
        // read instead. 600 lies between 512 and 1024 and is refused just like 1024.
        const BVIScene scene(1000.0, 700.0, 20.0, 10.0, c.mag);
        // The buffer is 20 x 10 in every case, larger than the 1 x 1 scene.
        BVISceneBuffer buf(filter->getPixelProps(), 20, 10);
        const BVIScene fit(0.0, 0.0, 1.0, 1.0, c.mag);
        const BVIScene& asked = c.mag >= 1.0 ? scene : fit;
        EXPECT_EQ(filter->read(asked, buf), c.want);
        if (c.want == Status::success) {
            // The window covers only the asked columns and rows, so the comparison ignores the
            // unused part of the buffer.
            BVISceneBuffer window(buf, 0, 0, static_cast<std::uint32_t>(asked.getNumCols()),
                                  static_cast<std::uint32_t>(asked.getNumRows()));
            EXPECT_EQ(firstDifferenceFromReference(*filter, asked, NEAREST, window), "");
        }
    }
}

// ---------------------------------------------------------------------------
// Choice of the source level and of the read mode.

TEST_F(MultiResFilterTest, LevelChoiceTakesTheNearestPowerOfTwo)
{
    // A 400 x 300 source with levels from 0.125 to 1. "any" is the same source read at any
    // magnification in that range; "wide" is the same source under filter scales of 2 and 0.5.
    SourceSpec levels;
    levels.width = 400;
    levels.height = 300;
    levels.minMag = 0.125;
    levels.maxMag = 1.0;
    SourceSpec any = levels;
    any.anyMagnification = true;
    SourceSpec wide = levels;
    wide.xScale = 2.0;
    wide.yScale = 0.5;
    struct Case {
        const char* name;
        const SourceSpec* source;
        double mag;
        double level;
    };
    // Between levels 1 and 0.5 the boundary lies between 0.66 and 0.67, and between 0.5 and 0.25
    // it lies between 0.33 and 0.34. Outside the source's range the nearest end level is used. An
    // any-magnification source is read at the asked magnification itself, clamped to 0.125..1.
    const Case cases[] = {
        {"0.75 is read at 1 and reduced", &levels, 0.75, 1.0},
        {"0.67 is still read at 1", &levels, 0.67, 1.0},
        {"0.66 is read at 0.5 and enlarged", &levels, 0.66, 0.5},
        {"exact level", &levels, 0.5, 0.5},
        {"0.34 is read at 0.5", &levels, 0.34, 0.5},
        {"0.33 is read at 0.25", &levels, 0.33, 0.25},
        {"0.3", &levels, 0.3, 0.25},
        {"0.1", &levels, 0.1, 0.125},
        {"below the source minimum", &levels, 1.0 / 512, 0.125},
        {"above the source maximum", &levels, 3.0, 1.0},
        {"1.3 clamps to the maximum", &levels, 1.3, 1.0},
        {"any magnification: exact", &any, 0.3, 0.3},
        {"any magnification: 0.77", &any, 0.77, 0.77},
        {"any magnification: below", &any, 0.01, 0.125},
        {"any magnification: above", &any, 2.5, 1.0},
        {"scales 2 and 0.5 average to 1", &wide, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter(*c.source, NEAREST);
        BVIScene area;
        std::int32_t mode = 0;
        // getSourceScene and getClippedScene must agree on the level for the same scene.
        ASSERT_TRUE(filter->getSourceScene(BVIScene(0, 0, 8, 8, c.mag), area, mode));
        EXPECT_DOUBLE_EQ(area.getMagnification(), c.level);
        BVIScene clipped;
        ASSERT_TRUE(filter->getClippedScene(BVIScene(0, 0, 8, 8, c.mag), clipped));
        EXPECT_DOUBLE_EQ(clipped.getMagnification(), c.level);
    }
}

TEST_F(MultiResFilterTest, LevelThresholdMovesTheBoundary)
{
    // Levels 0.125 to 1 of the default 61 x 53 source. 0.6 lies between levels 0.5 and 1, and the
    // default threshold sends it to 0.5.
    SourceSpec levels;
    levels.minMag = 0.125;
    auto filter = makeFilter(levels, NEAREST);
    BVIScene area;
    std::int32_t mode = 0;
    ASSERT_TRUE(filter->getSourceScene(BVIScene(0, 0, 4, 4, 0.6), area, mode));
    EXPECT_EQ(area.getMagnification(), 0.5);
    // Threshold 0: always the level at or above the target.
    ASSERT_EQ(filter->setLevelThreshold(0.0), Status::success);
    ASSERT_TRUE(filter->getSourceScene(BVIScene(0, 0, 4, 4, 0.6), area, mode));
    EXPECT_EQ(area.getMagnification(), 1.0);
}

TEST_F(MultiResFilterTest, ModeChoice)
{
    SourceSpec single;
    SourceSpec oneStrip = single;
    oneStrip.stripHeight = 64;
    SourceSpec notSelective = single;
    notSelective.selective = false;
    SourceSpec levels = single;
    levels.minMag = 0.125;
    SourceSpec any = single;
    any.minMag = 0.0625;
    any.anyMagnification = true;
    struct Case {
        const char* name;
        const SourceSpec* source;
        double mag;
        std::int32_t beforeRead;
        std::int32_t duringRead;
    };
    using F = BVIMultiResFilter;
    // beforeRead is the mode getSourceScene predicts, and duringRead is the one the read used.
    // They differ only for the one-strip source, whose 64-row strip holds all 53 rows. Here row by
    // row comes only from a selective single-level source at 0.05, which gives 20 x 20 source
    // pixels per output pixel. With levels, 0.05 reads level 0.125 and is windowed.
    const Case cases[] = {
        {"same size", &single, 1.0, F::kModePassThrough, F::kModePassThrough},
        {"reduction", &single, 0.75, F::kModeWindowed, F::kModeWindowed},
        {"enlargement", &single, 3.0, F::kModeWindowed, F::kModeWindowed},
        {"20 x 20 source pixels per pixel", &single, 0.05, F::kModeRowByRow, F::kModeRowByRow},
        {"4 x 4 is not enough", &single, 0.25, F::kModeWindowed, F::kModeWindowed},
        {"source not selective", &notSelective, 0.05, F::kModeWindowed, F::kModeWindowed},
        {"several levels", &levels, 0.05, F::kModeWindowed, F::kModeWindowed},
        {"level of the source", &levels, 0.25, F::kModePassThrough, F::kModePassThrough},
        {"whole source in one strip", &oneStrip, 0.75, F::kModeWindowed, F::kModeSingleStrip},
        {"any magnification", &any, 0.3, F::kModePassThrough, F::kModePassThrough},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter(*c.source, BILINEAR);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(filter->getDimensionsAtMagnification(c.mag, w, h), Status::success);
        // The scene covers the whole image at that magnification.
        const BVIScene scene(0, 0, w, h, c.mag);
        BVIScene area;
        std::int32_t mode = 0;
        ASSERT_TRUE(filter->getSourceScene(scene, area, mode));
        EXPECT_EQ(mode, c.beforeRead);
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(readScene(*filter, scene, buf), Status::success);
        // getReadMode still reports the mode of the last read after that read has ended.
        EXPECT_EQ(filter->getReadMode(), c.duringRead);
        EXPECT_EQ(firstDifferenceFromReference(*filter, scene, BILINEAR, *buf), "");
    }
}

TEST_F(MultiResFilterTest, ScaledBitUnlessPassingThroughLevelOne)
{
    SourceSpec levels;
    levels.minMag = 0.125;
    auto filter = makeFilter(levels, NEAREST);
    struct Case {
        BVIScene scene;
        bool scaled;
    };
    // Only a pass-through at level 1 leaves kModScaled off; the pass-through at level 0.5 must
    // still set it.
    const Case cases[] = {
        {{0, 0, 10, 10, 1.0}, false},
        {{0, 0, 10, 10, 0.5}, true},  // pass-through, but at level 0.5
        {{0, 0, 10, 10, 0.75}, true}, // resampled
        {{0, 0, 10, 10, 3.0}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene.getMagnification());
        EXPECT_EQ((filter->getModifications(c.scene) & kModScaled) != 0, c.scaled);
    }
    // Otherwise the source's own answer for the same scene.
    EXPECT_EQ(filter->getModifications(BVIScene(0, 0, 10, 10, 1.0)), kModCropped);
    StageHandle<BVIMultiResFilter> detached(new BVIMultiResFilter());
    // A filter never initialized has no source to ask and answers kModUnknown.
    EXPECT_EQ(detached->getModifications(BVIScene(0, 0, 1, 1, 1.0)), kModUnknown);
}

TEST_F(MultiResFilterTest, ClippingAndCostAreAnsweredAtTheSourceLevel)
{
    SourceSpec levels;
    levels.width = 200;
    levels.height = 100;
    levels.minMag = 0.125;
    auto filter = makeFilter(levels, NEAREST);
    BVIScene out;
    // Partly outside: clipped to the image, expressed at level 0.5.
    ASSERT_TRUE(filter->getClippedScene(BVIScene(-10, -10, 40, 30, 0.5), out));
    EXPECT_EQ(out.getMagnification(), 0.5);
    EXPECT_EQ(out.getX(), 0.0);
    EXPECT_EQ(out.getY(), 0.0);
    // The scene runs from -10 to 30 across and from -10 to 20 down. Clipping at 0 leaves 30 x 20
    // inside the 100 x 50 image at 0.5, and since 0.5 is itself a level, the numbers need no
    // conversion.
    EXPECT_EQ(out.getWidth(), 30.0);
    EXPECT_EQ(out.getHeight(), 20.0);
    EXPECT_GT(filter->getReadCost(BVIScene(0, 0, 100, 50, 0.5)), 0);
    // Wholly outside: nothing maps.
    EXPECT_FALSE(filter->getClippedScene(BVIScene(300, 0, 10, 10, 1.0), out));
    // 1024 is beyond the filter's maximum of 512.
    EXPECT_FALSE(filter->getClippedScene(BVIScene(0, 0, 10, 10, 1024.0), out));
    EXPECT_EQ(filter->getReadCost(BVIScene(300, 0, 10, 10, 1.0)), 0);
    // A read of it fails validation before any decoding.
    BVISceneBuffer buf(filter->getPixelProps(), 10, 10);
    EXPECT_EQ(filter->read(BVIScene(300, 0, 10, 10, 1.0), buf), Status::sceneOutOfRange);
}

// ---------------------------------------------------------------------------
// Every read mode against the direct evaluation.

TEST_F(MultiResFilterTest, EveryModeMatchesTheDirectEvaluation)
{
    struct Source {
        const char* name;
        SourceSpec spec;
        std::vector<double> mags;
    };
    SourceSpec single;
    SourceSpec oneStrip = single;
    oneStrip.stripHeight = 64;
    SourceSpec notSelective = single;
    notSelective.selective = false;
    SourceSpec levels = single;
    levels.minMag = 0.125;
    levels.stripHeight = 4;
    SourceSpec any = single;
    any.minMag = 0.0625;
    any.anyMagnification = true;
    any.stripHeight = 6;
    SourceSpec wide = single;
    wide.xScale = 2.0;
    wide.yScale = 1.0;
    // The sources and magnifications are chosen so that every read mode occurs across them. "one
    // level" passes through at 1.0, is windowed at 0.75 and 3.0, and reads row by row at 0.05;
    // "one strip" reads its single strip. Values such as 7.3 and 0.66 put sample positions off the
    // pixel grid.
    const Source sources[] = {
        {"one level", single, {0.05, 0.2, 0.3, 0.75, 1.0, 1.5, 3.0, 7.3}},
        {"one strip", oneStrip, {0.05, 0.3, 0.75, 3.0}},
        {"not selective", notSelective, {0.05, 0.2}},
        {"levels", levels, {0.1, 0.3, 0.66, 0.125, 2.0}},
        {"any magnification", any, {0.3, 0.05, 1.7}},
        {"scaled 2 x 1", wide, {0.5, 1.0, 1.3}},
    };
    struct Origin {
        double x, y;
    };
    // One origin is negative and is used only with the Origin placement; the fractional ones make
    // the first sample fall between source pixels.
    const Origin origins[] = {{0.0, 0.0}, {-0.4, -0.3}, {2.3, 1.6}, {5.5, 3.49}};
    const BVIDataType types[] = {UINT8, UINT16, SINT16, FLOAT32};
    const BVIResampleMethod methods[] = {NEAREST, BILINEAR, BICUBIC};

    // For each type and method, every source, magnification, origin and placement is read and
    // compared. Each filter is built once per source and reused across its magnifications, so one
    // read must not disturb the next.
    for (const BVIDataType type : types)
        for (const BVIResampleMethod method : methods) {
            std::set<std::int32_t> modes;
            for (const Source& source : sources) {
                SourceSpec spec = source.spec;
                spec.type = type;
                auto filter = makeFilter(spec, method);
                for (const double mag : source.mags)
                    for (const Origin& o : origins)
                        for (const Placement place : kPlacements) {
                            std::uint32_t w = 0, h = 0;
                            // Every listed magnification lies in 1/512..512, so the size call must
                            // succeed.
                            ASSERT_EQ(filter->getDimensionsAtMagnification(mag, w, h),
                                      Status::success);
                            BVIScene scene;
                            // Placements that do not apply, or that give no whole pixel, are
                            // skipped rather than failed.
                            if (!placeScene(place, o.x, o.y, w, h, mag, scene))
                                continue;
                            SCOPED_TRACE(std::string(getDataTypeName(type)) + " " +
                                         methodName(method) + " " + source.name + " " +
                                         describe(scene));
                            std::unique_ptr<BVISceneBuffer> buf;
                            ASSERT_EQ(readScene(*filter, scene, buf), Status::success);
                            modes.insert(filter->getReadMode());
                            ASSERT_EQ(firstDifferenceFromReference(*filter, scene, method, *buf),
                                      "");
                        }
            }
            // For every data type and method the set must hold four modes: pass-through, windowed,
            // row by row and single strip.
            EXPECT_EQ(modes.size(), 4u) << getDataTypeName(type) << " " << methodName(method);
        }
}

TEST_F(MultiResFilterTest, BandSelectionIsResampledBandByBand)
{
    SourceSpec spec;
    spec.bands = 3;
    auto filter = makeFilter(spec, BICUBIC);
    // Two of the three bands, in reverse order, with source band 2 first. The fractional origin
    // (1.2, 0.7) at 0.8 puts the bicubic samples between pixels, and each band must match its own
    // source band.
    const std::uint16_t bands[] = {2, 0};
    const BVIPixel props(filter->getPixelProps(), bands, 2);
    const BVIScene scene(1.2, 0.7, 40, 30, 0.8);
    BVISceneBuffer buf(props, 40, 30);
    ASSERT_EQ(filter->read(scene, buf), Status::success);
    EXPECT_EQ(buf.getSourceBandIndex(0), 2);
    EXPECT_EQ(firstDifferenceFromReference(*filter, scene, BICUBIC, buf), "");
}

// ---------------------------------------------------------------------------
// A read cut into strips or started further in gives the pixels of one
// whole read.

// Single-level source whose samples all differ, so that a sample taken from
// a neighbouring row or column shows. Values stay exact in FLOAT32.
StageHandle<BVIMultiResFilter> makeDistinctFilter(BVIResampleMethod method)
{
    constexpr std::uint32_t width = 61;
    constexpr std::uint32_t height = 53;
    // A ValueStage, not a SyntheticStage, so sourceOf does not apply to filters built here.
    auto* source = new ValueStage(width, height, GRAYSCALE, 1, FLOAT32);
    // Strips of 5 rows, so that whole reads cross many source strip boundaries.
    EXPECT_EQ(source->setStripHeight(5), Status::success);
    // The indices r * 61 + c run from 0 to 3232, below 4093. Because 4093 is prime and 37 is not a
    // multiple of it, multiplying by 37 modulo 4093 sends distinct indices to distinct whole
    // numbers below 4093.
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t c = 0; c < width; ++c)
            source->set(0, c, r, static_cast<double>((r * width + c) * 37 % 4093));
    StageHandle<BVIMultiResFilter> filter(new BVIMultiResFilter());
    EXPECT_EQ(filter->initialize(source, 1.0, 1.0 / 512, 512), Status::success);
    EXPECT_EQ(filter->setResampleMethod(method), Status::success);
    source->release();
    return filter;
}

// Reads `scene` with output strips of `stripHeight` rows.
BV_STATUS readInStrips(BVIMultiResFilter& filter, const BVIScene& scene, std::uint32_t stripHeight,
                       std::unique_ptr<BVISceneBuffer>& buf)
{
    // Sets the filter's output strip height, which stays in force for later reads on the same
    // filter until it is set again.
    if (BV_STATUS st = filter.setStripHeight(stripHeight))
        return st;
    return readScene(filter, scene, buf);
}

// First sample of `part` that differs from `whole` at offset (col0, row0).
std::string firstDifferenceFromWhole(const BVISceneBuffer& part, const BVISceneBuffer& whole,
                                     std::uint32_t col0, std::uint32_t row0)
{
    // Only band 0 is compared, since the distinct source has a single band.
    for (std::uint32_t r = 0; r < part.getNumRows(); ++r)
        for (std::uint32_t c = 0; c < part.getNumCols(); ++c) {
            const double got = sampleAsDouble(part, c, r, 0);
            const double want = sampleAsDouble(whole, col0 + c, row0 + r, 0);
            if (got != want)
                return "col " + std::to_string(c) + " row " + std::to_string(r) + ": got " +
                       std::to_string(got) + ", whole read has " + std::to_string(want);
        }
    return {};
}

TEST_F(MultiResFilterTest, StripsAndLaterStartsGiveThePixelsOfOneWholeRead)
{
    struct Case {
        double mag;
        BVIResampleMethod method;
    };
    // Each case first reads the whole image in one strip of h rows, and that read's mode is the
    // one every partial read must also use. A partial read's pixels must equal the whole read's at
    // the same offset, so sample positions must not depend on the strip height or on where the
    // read starts.
    const Case cases[] = {
        {0.75, NEAREST}, {0.75, BILINEAR}, {0.75, BICUBIC}, //
        {0.3, NEAREST},  {0.3, BILINEAR},  {0.3, BICUBIC},  //
        {1.5, NEAREST},  {1.5, BILINEAR},  {1.5, BICUBIC},  //
        {0.2, NEAREST},  {0.2, BICUBIC}, // row by row
    };
    // Output strips range from a single row up to 64 rows.
    const std::uint32_t stripHeights[] = {1, 7, 16, 64};
    // Sub-reads start 0..3 rows or columns in, and run to the far edges or
    // stop short of them.
    struct Start {
        std::uint32_t col, row, shortBy;
    };
    std::vector<Start> starts;
    // 4 offsets, 2 shortfalls and 2 directions give 16 starts, each read at every strip height.
    for (std::uint32_t k = 0; k < 4; ++k)
        for (const std::uint32_t shortBy : {0u, 5u}) {
            starts.push_back({0, k, shortBy});
            starts.push_back({k, 0, shortBy});
        }

    for (const Case& c : cases) {
        auto filter = makeDistinctFilter(c.method);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(filter->getDimensionsAtMagnification(c.mag, w, h), Status::success);
        const BVIScene all(0, 0, w, h, c.mag);
        std::unique_ptr<BVISceneBuffer> whole;
        // A strip height of h, the full output height, makes the reference read a single strip.
        ASSERT_EQ(readInStrips(*filter, all, h, whole), Status::success);
        const std::int32_t mode = filter->getReadMode();
        for (const std::uint32_t stripHeight : stripHeights)
            for (const Start& s : starts) {
                // At 0.75 the image is 46 x 40, so a read starting 3 columns in and stopping 5
                // short is 38 columns wide.
                const BVIScene scene(s.col, s.row, w - s.col - s.shortBy, h - s.row - s.shortBy,
                                     c.mag);
                SCOPED_TRACE(std::string(methodName(c.method)) + " strips of " +
                             std::to_string(stripHeight) + " " + describe(scene));
                std::unique_ptr<BVISceneBuffer> part;
                ASSERT_EQ(readInStrips(*filter, scene, stripHeight, part), Status::success);
                EXPECT_EQ(filter->getReadMode(), mode);
                ASSERT_EQ(firstDifferenceFromWhole(*part, *whole, s.col, s.row), "");
            }
    }
}

// ---------------------------------------------------------------------------
// What is read from the source.

TEST_F(MultiResFilterTest, WindowedReadsOnlyTheAreaUnderTheScene)
{
    SourceSpec spec;
    spec.width = 400;
    spec.height = 300;
    spec.stripHeight = 8;
    auto filter = makeFilter(spec, BICUBIC);
    SyntheticStage& source = sourceOf(*filter);
    source.resetCounters();
    // 50 x 40 output pixels at 0.5 cover source columns 40..139, rows 60..139.
    const BVIScene scene(20, 30, 50, 40, 0.5);
    BVISceneBuffer buf(filter->getPixelProps(), 50, 40);
    ASSERT_EQ(filter->read(scene, buf), Status::success);
    EXPECT_EQ(filter->getReadMode(), BVIMultiResFilter::kModeWindowed);
    ASSERT_FALSE(source.decodedStrips().empty());
    std::int64_t top = 1 << 30, bottom = -1;
    for (const BVIScene& strip : source.decodedStrips()) {
        // The decoded columns 39..141 and the first row 59 extend the covered columns 40..139 and
        // rows 60..139 by one before and up to two after. Each strip holds at most the source's 8
        // rows.
        EXPECT_EQ(strip.getUpperLeftCol(), 39);
        EXPECT_EQ(strip.getNumCols(), 103);
        EXPECT_LE(strip.getNumRows(), 8);
        top = std::min(top, strip.getUpperLeftRow());
        bottom = std::max(bottom, strip.getLowerRightRow());
    }
    EXPECT_EQ(top, 59);
    EXPECT_LE(bottom, 141);
    // windowMismatches must stay zero throughout the windowed read.
    EXPECT_EQ(source.counters().windowMismatches, 0);
    EXPECT_EQ(firstDifferenceFromReference(*filter, scene, BICUBIC, buf), "");
}

TEST_F(MultiResFilterTest, RowByRowReadsAFewRowsPerOutputRow)
{
    SourceSpec spec;
    spec.width = 400;
    spec.height = 300;
    auto filter = makeFilter(spec, BILINEAR);
    SyntheticStage& source = sourceOf(*filter);
    source.resetCounters();
    // At 0.05 this 20 x 15 scene covers the 400 x 300 source, with 20 source rows per output row.
    const BVIScene scene(0.0, 0.0, 20.0, 15.0, 0.05);
    BVISceneBuffer buf(filter->getPixelProps(), 20, 15);
    ASSERT_EQ(filter->read(scene, buf), Status::success);
    EXPECT_EQ(filter->getReadMode(), BVIMultiResFilter::kModeRowByRow);
    // One source decode per output row, 15 in all, each of at most 2 rows, the two rows that
    // bilinear interpolation takes.
    EXPECT_EQ(source.counters().beginDecode, 15);
    for (const BVIScene& strip : source.decodedStrips())
        EXPECT_LE(strip.getNumRows(), 2);
    EXPECT_EQ(firstDifferenceFromReference(*filter, scene, BILINEAR, buf), "");
}

TEST_F(MultiResFilterTest, SourceStripHeightGrowsToTheKernelAndPassThroughUsesOurs)
{
    SourceSpec spec;
    spec.stripHeight = 2;
    auto filter = makeFilter(spec, BICUBIC);
    SyntheticStage& source = sourceOf(*filter);
    BVISceneBuffer buf(filter->getPixelProps(), 30, 30);
    ASSERT_EQ(filter->read(BVIScene(0, 0, 30, 30, 0.75), buf), Status::success);
    // The source's 2-row strips grow to 4 for the bicubic windowed read at 0.75. In pass-through
    // at 1.0 the filter's own strip height of 7 is passed on instead.
    EXPECT_EQ(source.getStripHeight(), 4u);
    ASSERT_EQ(filter->setStripHeight(7), Status::success);
    ASSERT_EQ(filter->read(BVIScene(0, 0, 30, 30, 1.0), buf), Status::success);
    EXPECT_EQ(filter->getReadMode(), BVIMultiResFilter::kModePassThrough);
    EXPECT_EQ(source.getStripHeight(), 7u);
    EXPECT_EQ(firstDifference(buf, 0, 0, 30, 30, 1.0), "");
}

TEST_F(MultiResFilterTest, LoopWithoutProgressEndsWithInternalError)
{
    // Strips of one row that the source refuses to enlarge cannot hold the
    // four rows under a bicubic sample.
    SyntheticStage::Config config;
    config.width = 40;
    config.height = 40;
    config.stripHeight = 1;
    // FixedStripStage keeps its 1-row strips whatever the filter asks, unlike the previous test's
    // source, which grew to 4.
    auto* source = new FixedStripStage(config);
    StageHandle<BVIMultiResFilter> filter(new BVIMultiResFilter());
    ASSERT_EQ(filter->initialize(source, 1.0, 1.0 / 512, 512), Status::success);
    source->release();
    ASSERT_EQ(filter->setResampleMethod(BICUBIC), Status::success);
    BVISceneBuffer buf(filter->getPixelProps(), 20, 20);
    // The read must end with internalError instead of looping without progress.
    EXPECT_EQ(filter->read(BVIScene(5, 5, 20, 20, 0.75), buf), Status::internalError);
    // Bilinear needs two rows and works.
    ASSERT_EQ(filter->setResampleMethod(BILINEAR), Status::success);
    EXPECT_EQ(filter->read(BVIScene(5, 5, 20, 20, 0.75), buf), Status::success);
    EXPECT_EQ(firstDifferenceFromReference(*filter, BVIScene(5, 5, 20, 20, 0.75), BILINEAR, buf),
              "");
}

TEST_F(MultiResFilterTest, SourceFailuresPassThroughUnchanged)
{
    struct Case {
        const char* name;
        SyntheticStage::Step step;
        double mag;
    };
    // Each case fails one step of the source's read with fileReadError. Magnification 0.75 reads
    // windowed, 1.0 passes through and 0.05 reads row by row; at 0.05 the 61 x 53 image is 4 x 3,
    // so the 3 x 2 scene still fits.
    const Case cases[] = {
        {"begin, windowed", SyntheticStage::Step::Begin, 0.75},
        {"strip, windowed", SyntheticStage::Step::Strip, 0.75},
        {"end, windowed", SyntheticStage::Step::End, 0.75},
        {"begin, pass-through", SyntheticStage::Step::Begin, 1.0},
        {"strip, pass-through", SyntheticStage::Step::Strip, 1.0},
        {"strip, row by row", SyntheticStage::Step::Strip, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto filter = makeFilter(SourceSpec(), BILINEAR);
        sourceOf(*filter).injectFault(c.step, Status::fileReadError);
        BVISceneBuffer buf(filter->getPixelProps(), 3, 2);
        EXPECT_EQ(filter->read(BVIScene(0, 0, 3, 2, c.mag), buf), Status::fileReadError);
        // The source is left without a read in progress.
        EXPECT_EQ(sourceOf(*filter).getCurrentScene(), nullptr);
    }
}

TEST_F(MultiResFilterTest, ResampleMethodCannotChangeDuringARead)
{
    auto filter = makeFilter(SourceSpec(), NEAREST);
    // beginRead opens a read of a 10 x 10 scene at 0.5. Until endRead, setResampleMethod answers
    // badContext; after endRead the same call succeeds.
    ASSERT_EQ(filter->beginRead(filter->getPixelProps(), BVIScene(0, 0, 10, 10, 0.5)),
              Status::success);
    EXPECT_EQ(filter->setResampleMethod(BICUBIC), Status::badContext);
    EXPECT_EQ(filter->endRead(), Status::success);
    EXPECT_EQ(filter->setResampleMethod(BICUBIC), Status::success);
}

} // namespace
