// The embedded image: canvas, background ring, added alpha, strip
// bookkeeping against the source's own strips, merge and validation.

#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/EmbeddedImageFilter.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// Builds a grey synthetic source of the given size whose strips are stripHeight rows high. Callers
// wrap the returned pointer in a StageHandle. The default of 16 rows is what the canvas test's
// strip arithmetic relies on.
SyntheticStage* makeGrey(std::uint32_t w, std::uint32_t h, std::uint32_t stripHeight = 16)
{
    SyntheticStage::Config config;
    config.width = w;
    config.height = h;
    config.stripHeight = stripHeight;
    return new SyntheticStage(config);
}

// Gives a one-band UINT8 grey pixel with its sample set to v. The tests below use it as a
// background, a buffer sentinel and a no-data value.
BVIPixel greyValue(double v)
{
    BVIPixel p(GRAYSCALE, 1, UINT8);
    p.setAllFromDouble(v);
    return p;
}

// Keeps handles to both stages so that a test can read through the embedded image and then inspect
// the source's counters and decoded strips. Members are destroyed in reverse order, so the image
// handle goes before the source handle.
struct Embedded {
    StageHandle<SyntheticStage> source;
    StageHandle<BVIEmbeddedImage> image;
};

// 300 x 300 canvas with a 100 x 100 grey source at (100, 100).
Embedded makeCentred(std::int32_t alphaMode, const BVIPixel* background,
                     std::uint32_t stripHeight = 16)
{
    // The 100 x 100 source sits at canvas columns and rows 100 to 199, which leaves a ring 100
    // pixels wide on every side.
    Embedded e{StageHandle<SyntheticStage>(makeGrey(100, 100, stripHeight)),
               StageHandle<BVIEmbeddedImage>(new BVIEmbeddedImage())};
    // This uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. A failed initialize is reported, but the stages are still returned.
    EXPECT_EQ(e.image->initialize(e.source.get(), 300, 300, 100.0, 100.0, background, nullptr,
                                  alphaMode),
              Status::success);
    return e;
}

// Reads band b of pixel (c, r) as a double, whatever the buffer's data type.
double at(const BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b)
{
    return sampleAsDouble(buf, c, r, b);
}

} // namespace

TEST(EmbeddedImageFilter, InitializeDerivesProperties)
{
    // wantAlphaMode is the mode the image reports after initialize, which can differ from the mode
    // that was asked for.
    struct Case {
        const char* name;
        std::int32_t alphaMode;
        BVIColorSpace sourceSpace;
        std::uint16_t bands;
        std::uint16_t wantBands;
        BVIColorSpace wantSpace;
        std::int32_t wantAlphaMode;
    };
    // Modes 1 and 2 each append one alpha band to a source without alpha. For an RGBA source, mode
    // 2 adds nothing: the image keeps four bands and reports mode 0.
    const Case cases[] = {
        {"grey no alpha", 0, GRAYSCALE, 1, 1, GRAYSCALE, 0},
        {"grey added alpha", 1, GRAYSCALE, 1, 2, GRAYALPHA, 1},
        {"rgb covered alpha", 2, RGB, 3, 4, RGBA, 2},
        {"rgba keeps its own alpha", 2, RGBA, 4, 4, RGBA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SyntheticStage::Config config;
        config.width = 20;
        config.height = 10;
        config.numBands = c.bands;
        config.colorSpace = c.sourceSpace;
        StageHandle<SyntheticStage> source(new SyntheticStage(config));
        StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
        // Canvas size and offset play no part in the derived pixel layout; the test only checks
        // that they are stored as given.
        ASSERT_EQ(image->initialize(source.get(), 50, 40, 3.0, 4.0, nullptr, nullptr,
                                    c.alphaMode),
                  Status::success);
        EXPECT_EQ(image->getWidth(), 50u);
        EXPECT_EQ(image->getHeight(), 40u);
        EXPECT_EQ(image->getAlphaMode(), c.wantAlphaMode);
        const BVIPixel& props = image->getPixelProps();
        ASSERT_EQ(props.getNumSamples(), c.wantBands);
        EXPECT_EQ(props.getColorSpace(), c.wantSpace);
        // Colour order is kept: red stays first.
        if (c.bands >= 3) {
            EXPECT_EQ(props.getSample(0).getColor(), RED);
        }
        // This applies only when a band was added. The new band sits last, at the index equal to
        // the source's band count, and its dynamic range is expected to run from 0 to 255.
        if (c.wantBands > c.bands) {
            const BVISample& alpha = props.getSample(c.bands);
            EXPECT_EQ(alpha.getColor(), ALPHA);
            EXPECT_EQ(alpha.getIndex(), c.bands);
            EXPECT_EQ(image->getMinDynamicRange().getSample(c.bands).getValueAsDouble(), 0.0);
            EXPECT_EQ(image->getMaxDynamicRange().getSample(c.bands).getValueAsDouble(), 255.0);
        }
        // Without a background pixel, the image neither fills nor exposes a background.
        EXPECT_FALSE(image->getFillBackground());
        EXPECT_EQ(image->getBackgroundPixel(), nullptr);
    }
}

TEST(EmbeddedImageFilter, InitializeRejectsBadArguments)
{
    struct Case {
        const char* name;
        bool nullSource;
        std::uint32_t width;
        std::uint32_t height;
        double xOffset;
        std::int32_t alphaMode;
        int background; // 0 none, 1 three bands, 2 UINT16, 3 other colour space
        BV_STATUS want;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Each case breaks one argument. 0x80000000 is 2147483648, one past the largest int32, so that
    // width overflows, while a width of 0 is invalid. The three background pixels test the checks
    // in turn: RGB has three bands against the grey source's one; the UINT16 pixel has the right
    // band count but the wrong type; the MULTISPECTRAL pixel matches both and differs only in
    // colour space.
    const Case cases[] = {
        {"null source", true, 10, 10, 0.0, 0, 0, Status::nullPointer},
        {"zero width", false, 0, 10, 0.0, 0, 0, Status::invalidScene},
        {"zero height", false, 10, 0, 0.0, 0, 0, Status::invalidScene},
        {"nan offset", false, 10, 10, std::nan(""), 0, 0, Status::invalidScene},
        {"infinite offset", false, 10, 10, inf, 0, 0, Status::invalidScene},
        {"width past int32", false, 0x80000000u, 10, 0.0, 0, 0, Status::integerOverflow},
        {"alpha mode 3", false, 10, 10, 0.0, 3, 0, Status::invalidArgument},
        {"background band count", false, 10, 10, 0.0, 0, 1, Status::bandCountMismatch},
        {"background data type", false, 10, 10, 0.0, 0, 2, Status::dataTypeMismatch},
        {"background colour space", false, 10, 10, 0.0, 0, 3, Status::colorSpaceMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<SyntheticStage> source(makeGrey(8, 8));
        // The vector is rebuilt on each iteration, so a background pointer into it lives only for
        // that case.
        std::vector<BVIPixel> backgrounds = {BVIPixel(RGB, 3, UINT8),
                                             BVIPixel(GRAYSCALE, 1, UINT16),
                                             BVIPixel(MULTISPECTRAL, 1, UINT8)};
        // Case values 1 to 3 pick entries 0 to 2.
        const BVIPixel* background =
            c.background == 0 ? nullptr : &backgrounds[static_cast<std::size_t>(c.background - 1)];
        StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
        EXPECT_EQ(image->initialize(c.nullSource ? nullptr : source.get(), c.width, c.height,
                                    c.xOffset, 0.0, background, nullptr, c.alphaMode),
                  c.want);
    }
}

TEST(EmbeddedImageFilter, GeoreferencingMovesByTheOffset)
{
    StageHandle<SyntheticStage> source(makeGrey(10, 10));
    // The source's upper-left corner is at ground (500, 800), with pixels 2 wide and -3 high.
    ASSERT_EQ(source->setGeoCoord(BVIGeoCoord(500.0, 800.0, 2.0, -3.0, 0.0, 0.0)),
              Status::success);
    StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
    ASSERT_EQ(image->initialize(source.get(), 30, 30, 5.0, 4.0, nullptr, nullptr, 0),
              Status::success);
    // 5 columns left of the source: 500 - 2 x 5; 4 rows above: 800 - (-3) x 4.
    EXPECT_DOUBLE_EQ(image->getGeoCoord().getULX(), 490.0);
    EXPECT_DOUBLE_EQ(image->getGeoCoord().getULY(), 812.0);
    // The offset moves only the corner; the pixel size stays the source's.
    EXPECT_DOUBLE_EQ(image->getGeoCoord().getXRes(), 2.0);
}

TEST(EmbeddedImageFilter, ClipToSource)
{
    struct Case {
        const char* name;
        BVIScene scene;
        bool want;
        BVIScene part;
    };
    // A canvas scene is mapped to source coordinates by subtracting the offset 100 and clipping to
    // the source's 100 x 100. The upper-left case covers canvas columns 50 to 149 and rows 60 to
    // 159, which gives source columns 0 to 49 and rows 0 to 59. The lower-right case starts at
    // (150, 190), which gives source (50, 90), clipped to 50 x 10. A scene that only touches the
    // source's edge, such as columns 0 to 99, gives false.
    const Case cases[] = {
        {"whole canvas", BVIScene(0, 0, 300, 300, 1.0), true, BVIScene(0, 0, 100, 100, 1.0)},
        {"upper-left corner", BVIScene(50, 60, 100, 100, 1.0), true,
         BVIScene(0, 0, 50, 60, 1.0)},
        {"inside", BVIScene(120, 130, 10, 5, 1.0), true, BVIScene(20, 30, 10, 5, 1.0)},
        {"lower-right past canvas", BVIScene(150, 190, 500, 500, 1.0), true,
         BVIScene(50, 90, 50, 10, 1.0)},
        // The source has no size at a magnification outside its range.
        {"magnification the source lacks", BVIScene(0, 0, 150, 150, 0.5), false, BVIScene()},
        {"left of source", BVIScene(0, 0, 100, 300, 1.0), false, BVIScene()},
        {"below source", BVIScene(0, 200, 300, 100, 1.0), false, BVIScene()},
        {"outside canvas", BVIScene(400, 400, 10, 10, 1.0), false, BVIScene()},
        {"empty", BVIScene(150, 150, 0, 10, 1.0), false, BVIScene()},
    };
    // One embedded image serves every case.
    Embedded e = makeCentred(0, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVIScene part;
        ASSERT_EQ(e.image->clipToSource(c.scene, part), c.want);
        // When the result is false, the part is not checked.
        if (!c.want)
            continue;
        EXPECT_EQ(part.getX(), c.part.getX());
        EXPECT_EQ(part.getY(), c.part.getY());
        EXPECT_EQ(part.getWidth(), c.part.getWidth());
        EXPECT_EQ(part.getHeight(), c.part.getHeight());
        EXPECT_EQ(part.getMagnification(), c.part.getMagnification());
    }
}

TEST(EmbeddedImageFilter, DimensionsAtMagnification)
{
    struct Case {
        double mag;
        std::uint32_t width;
        std::uint32_t w;
        std::uint32_t h;
        BV_STATUS want;
    };
    // The canvas is 301 x 7. At 0.5, the sizes 150.5 and 3.5 are expected to round up to 151 and
    // 4. At 4 they are 1204 and 28. At 2, 2147483647 doubled goes past int32, so the call
    // overflows. Magnifications of 0 and below have no size.
    const Case cases[] = {
        {1.0, 301, 301, 7, Status::success},
        {0.5, 301, 151, 4, Status::success},
        {4.0, 301, 1204, 28, Status::success},
        {2.0, 0x7fffffffu, 0, 0, Status::integerOverflow},
        {0.0, 301, 0, 0, Status::magnificationOutOfRange},
        {-1.0, 301, 0, 0, Status::magnificationOutOfRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        StageHandle<SyntheticStage> source(makeGrey(8, 8));
        StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
        // The 8 x 8 source reaches past the 7-row canvas; only the canvas size matters for these
        // dimensions.
        ASSERT_EQ(image->initialize(source.get(), c.width, 7, 0.0, 0.0, nullptr, nullptr, 0),
                  Status::success);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(image->getDimensionsAtMagnification(c.mag, w, h), c.want);
        if (c.want == Status::success) {
            EXPECT_EQ(w, c.w);
            EXPECT_EQ(h, c.h);
        }
    }
}

// The whole canvas: background ring, source in the middle; with an added
// alpha band the middle is opaque and the ring transparent.
TEST(EmbeddedImageFilter, CanvasWithRingAndAlpha)
{
    struct Case {
        const char* name;
        std::int32_t alphaMode;
    };
    // Modes 1 and 2 both add an alpha band over the grey source.
    const Case cases[] = {{"no alpha", 0}, {"added alpha", 1}, {"covered alpha", 2}};
    const BVIPixel background = greyValue(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Embedded e = makeCentred(c.alphaMode, &background);
        // Passing a background to initialize turns filling on.
        ASSERT_TRUE(e.image->getFillBackground());
        BVISceneBuffer buf(e.image->getPixelProps(), 300, 300);
        ASSERT_EQ(e.image->read(BVIScene(0, 0, 300, 300, 1.0), buf), Status::success);
        // With alpha, the added band is band 1, after the single grey band.
        const bool alpha = c.alphaMode != 0;
        for (std::uint32_t r = 0; r < 300; ++r)
            for (std::uint32_t col = 0; col < 300; ++col) {
                const bool inside = col >= 100 && col < 200 && r >= 100 && r < 200;
                // Inside the source, the expected value is the source's own value at the shifted
                // position (col - 100, r - 100).
                const double want = inside ? SyntheticStage::value(0, col - 100, r - 100) : 200.0;
                ASSERT_EQ(at(buf, col, r, 0), want) << col << "," << r;
                if (alpha) {
                    ASSERT_EQ(at(buf, col, r, 1), inside ? 255.0 : 0.0) << col << "," << r;
                }
            }
        // Strip 6 (rows 96 to 111) holds 12 source rows; the read restarts after them.
        const auto& strips = e.source->decodedStrips();
        ASSERT_GE(strips.size(), 2u);
        // The 12 rows are canvas rows 100 to 111 of the 16-row strip that starts at row 96. The
        // second source strip then follows the source's own 16-row strips from row 12.
        EXPECT_EQ(strips[0].getUpperLeftRow(), 0);
        EXPECT_EQ(strips[0].getNumRows(), 12);
        EXPECT_EQ(strips[1].getUpperLeftRow(), 12);
        EXPECT_EQ(strips[1].getNumRows(), 16);
        // Two begins and two ends show that the source read is closed after the short first strip
        // and begun again. No strip buffer was mismatched against its scene.
        EXPECT_EQ(e.source->counters().beginDecode, 2);
        EXPECT_EQ(e.source->counters().endDecode, 2);
        EXPECT_EQ(e.source->counters().windowMismatches, 0);
    }
}

TEST(EmbeddedImageFilter, FirstSourceStripRestartsTheSourceRead)
{
    // Strip height 64, the source 100 rows below the scene's top.
    StageHandle<SyntheticStage> source(makeGrey(100, 150, 64));
    // The source is 100 x 150 with 64-row strips, placed 100 rows down a 100 x 300 canvas, so it
    // covers canvas rows 100 to 249.
    StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
    const BVIPixel background = greyValue(5);
    ASSERT_EQ(image->initialize(source.get(), 100, 300, 0.0, 100.0, &background, nullptr, 0),
              Status::success);
    BVISceneBuffer buf(image->getPixelProps(), 100, 300);
    ASSERT_EQ(image->read(BVIScene(0, 0, 100, 300, 1.0), buf), Status::success);

    struct Strip {
        std::int64_t firstRow;
        std::int64_t rows;
    };
    // Canvas strip 1 spans rows 64 to 127, which hold source rows 0 to 27: 28 rows. The restarted
    // read then takes the source's own 64-row strips from row 28, covering rows 28 to 91 and then
    // rows 92 to 149. Those last 58 rows end the source at row 150.
    const Strip want[] = {{0, 28}, {28, 64}, {92, 58}};
    const auto& strips = source->decodedStrips();
    ASSERT_EQ(strips.size(), std::size(want));
    for (std::size_t i = 0; i < strips.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(strips[i].getUpperLeftRow(), want[i].firstRow);
        EXPECT_EQ(strips[i].getNumRows(), want[i].rows);
        EXPECT_EQ(strips[i].getNumCols(), 100);
    }
    // There is one read for the short first strip and one restarted read.
    EXPECT_EQ(source->counters().beginDecode, 2);
    EXPECT_EQ(source->counters().endDecode, 2);
    // Checks columns 0, 33, 66 and 99 of every row. Rows outside 100 to 249 hold the background
    // value 5.
    for (std::uint32_t r = 0; r < 300; ++r) {
        const bool inside = r >= 100 && r < 250;
        for (std::uint32_t c = 0; c < 100; c += 33)
            ASSERT_EQ(at(buf, c, r, 0), inside ? SyntheticStage::value(0, c, r - 100) : 5.0)
                << c << "," << r;
    }
}

TEST(EmbeddedImageFilter, SceneOutsideTheSource)
{
    struct Case {
        const char* name;
        bool fill;
        double want;
    };
    // With filling off, the sentinel 99 written first stays in place.
    const Case cases[] = {{"fill on: background", true, 200.0},
                          {"fill off: untouched", false, 99.0}};
    const BVIPixel background = greyValue(200);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Embedded e = makeCentred(0, &background);
        ASSERT_EQ(e.image->setFillBackground(c.fill), Status::success);
        BVISceneBuffer buf(e.image->getPixelProps(), 50, 40);
        ASSERT_EQ(buf.fill(greyValue(99)), Status::success);
        // Scene rows 250 to 289 lie wholly below the source's rows 100 to 199, so the whole scene
        // is ring.
        ASSERT_EQ(e.image->read(BVIScene(10, 250, 50, 40, 1.0), buf), Status::success);
        for (std::uint32_t r = 0; r < 40; ++r)
            for (std::uint32_t col = 0; col < 50; ++col)
                ASSERT_EQ(at(buf, col, r, 0), c.want);
        // The source is never begun or decoded, the read cost is 0, and no clipped scene exists.
        EXPECT_EQ(e.source->counters().beginDecode, 0);
        EXPECT_EQ(e.source->counters().decodeStrip, 0);
        EXPECT_EQ(e.image->getReadCost(BVIScene(10, 250, 50, 40, 1.0)), 0);
        BVIScene clipped;
        EXPECT_FALSE(e.image->getClippedScene(BVIScene(10, 250, 50, 40, 1.0), clipped));
    }
}

TEST(EmbeddedImageFilter, FillWithoutBackground)
{
    // Fill turned on with neither background nor no-data: type minimum.
    Embedded e = makeCentred(0, nullptr);
    // Turning filling on is accepted even with no background pixel set.
    ASSERT_EQ(e.image->setFillBackground(true), Status::success);
    BVISceneBuffer buf(e.image->getPixelProps(), 4, 4);
    ASSERT_EQ(buf.fill(greyValue(99)), Status::success);
    ASSERT_EQ(e.image->read(BVIScene(0, 0, 4, 4, 1.0), buf), Status::success);
    // Pixel (3, 3) is in the ring, far from the source, which starts at 100.
    EXPECT_EQ(at(buf, 3, 3, 0), 0.0);
}

TEST(EmbeddedImageFilter, SourceNoDataIsMergedAway)
{
    // Source sample (0, 0) is 0, the source's no-data value.
    struct Case {
        // mergeMode is passed to setMergeParameters together with a tolerance of 16.
        const char* name;
        std::int32_t mergeMode;
        double wantAtOrigin;
    };
    // With mode 0, the no-data sample at source (0, 0) is replaced by the background 200. With
    // mode 2, it reads through as 0.
    const Case cases[] = {{"exact merge keeps background", 0, 200.0},
                          {"mask-only merge reads straight", 2, 0.0}};
    const BVIPixel background = greyValue(200);
    const BVIPixel noData = greyValue(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<SyntheticStage> source(makeGrey(20, 20));
        ASSERT_EQ(source->setNoDataPixel(&noData), Status::success);
        StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
        // A 20 x 20 source at (5, 5) on a 30 x 30 canvas covers canvas columns and rows 5 to 24.
        ASSERT_EQ(image->initialize(source.get(), 30, 30, 5.0, 5.0, &background, nullptr, 0),
                  Status::success);
        ASSERT_EQ(image->setMergeParameters(c.mergeMode, 16.0), Status::success);
        BVISceneBuffer buf(image->getPixelProps(), 30, 30);
        ASSERT_EQ(image->read(BVIScene(0, 0, 30, 30, 1.0), buf), Status::success);
        // Canvas pixel (5, 5) is source pixel (0, 0).
        EXPECT_EQ(at(buf, 5, 5, 0), c.wantAtOrigin);
        EXPECT_EQ(at(buf, 6, 5, 0), SyntheticStage::value(0, 1, 0));
        // Pixels (4, 4) and (25, 25) lie just outside the source on either diagonal side. Pixel
        // (24, 24) is its last pixel, source (19, 19).
        EXPECT_EQ(at(buf, 4, 4, 0), 200.0);
        EXPECT_EQ(at(buf, 24, 24, 0), SyntheticStage::value(0, 19, 19));
        EXPECT_EQ(at(buf, 25, 25, 0), 200.0);
    }
}

TEST(EmbeddedImageFilter, PartialScenes)
{
    // Scenes that start inside the canvas, some at half magnification.
    struct Case {
        const char* name;
        BVIScene scene;
        std::int64_t ox; // source origin inside the scene buffer
        std::int64_t oy;
    };
    // ox and oy are 100 minus the scene's corner. For the first case, 100 - 90 = 10 and 100 - 95 =
    // 5 put the source inside the buffer. For the second, 120 and 130 give -20 and -30, so the
    // buffer starts inside the source.
    const Case cases[] = {
        {"straddling the upper-left", BVIScene(90, 95, 30, 40, 1.0), 10, 5},
        {"inside the source", BVIScene(120, 130, 17, 23, 1.0), -20, -30},
        {"straddling the lower-right", BVIScene(180, 185, 40, 30, 1.0), -80, -85},
    };
    const BVIPixel background = greyValue(222);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Strips of 7 rows do not line up with the source edges at 100 and 199.
        Embedded e = makeCentred(0, &background, 7);
        const auto cols = static_cast<std::uint32_t>(c.scene.getNumCols());
        const auto rows = static_cast<std::uint32_t>(c.scene.getNumRows());
        BVISceneBuffer buf(e.image->getPixelProps(), cols, rows);
        ASSERT_EQ(e.image->read(c.scene, buf), Status::success);
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t col = 0; col < cols; ++col) {
                const std::int64_t sc = static_cast<std::int64_t>(col) - c.ox;
                const std::int64_t sr = static_cast<std::int64_t>(r) - c.oy;
                // Buffer pixel (col, r) maps to source pixel (col - ox, r - oy). Outside 0 to 99
                // it must hold the background value 222.
                const bool inside = sc >= 0 && sc < 100 && sr >= 0 && sr < 100;
                ASSERT_EQ(at(buf, col, r, 0), inside ? SyntheticStage::value(0, sc, sr) : 222.0)
                    << col << "," << r;
            }
        // Every begun source read is ended, whichever strip the scene starts in.
        EXPECT_EQ(e.source->counters().beginDecode, e.source->counters().endDecode);
    }
}

TEST(EmbeddedImageFilter, SourceFailuresPassThrough)
{
    struct Case {
        const char* name;
        SyntheticStage::Step step;
    };
    const Case cases[] = {{"begin", SyntheticStage::Step::Begin},
                          {"strip", SyntheticStage::Step::Strip},
                          {"end", SyntheticStage::Step::End}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Embedded e = makeCentred(0, nullptr);
        // Status 4242 is injected at one step of the source's read and must come back unchanged
        // from the image's read.
        e.source->injectFault(c.step, 4242);
        BVISceneBuffer buf(e.image->getPixelProps(), 300, 300);
        EXPECT_EQ(e.image->read(BVIScene(0, 0, 300, 300, 1.0), buf), 4242u);
        // A failed strip still closes the source's read.
        if (c.step == SyntheticStage::Step::Strip) {
            EXPECT_EQ(e.source->counters().endDecode, 1);
        }
    }
}

TEST(EmbeddedImageFilter, ModificationsAndCost)
{
    struct Case {
        const char* name;
        std::uint32_t canvas;
        double offset;
        BVIScene scene;
        std::uint32_t want;
    };
    const Case cases[] = {
        // The canvas and the scene reach beyond the source on every side.
        {"embedded", 300, 100.0, BVIScene(0, 0, 300, 300, 1.0), kModEmbedded},
        // Scene inside the source: the source sees a smaller scene (cropped).
        {"inside", 300, 100.0, BVIScene(110, 110, 20, 20, 1.0), kModCropped},
        // The whole source, exactly.
        {"exact", 300, 100.0, BVIScene(100, 100, 100, 100, 1.0), 0},
        // The source reaches beyond a smaller canvas and so does the scene.
        {"source past canvas", 50, -10.0, BVIScene(0, 0, 60, 60, 1.0), kModCropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<SyntheticStage> source(makeGrey(100, 100));
        StageHandle<BVIEmbeddedImage> image(new BVIEmbeddedImage());
        // The canvas size and the offset apply to both axes.
        ASSERT_EQ(image->initialize(source.get(), c.canvas, c.canvas, c.offset, c.offset,
                                    nullptr, nullptr, 0),
                  Status::success);
        EXPECT_EQ(image->getModifications(c.scene), c.want);
    }
    // Only the source's 100 x 100 part of the 300 x 300 scene counts toward the cost: 10000 / 1024
    // is 9.77, truncated to 9.
    Embedded e = makeCentred(0, nullptr);
    // 100 x 100 one-byte pixels / 1024.
    EXPECT_EQ(e.image->getReadCost(BVIScene(0, 0, 300, 300, 1.0)), 9);
    BVIScene clipped;
    // The clipped scene is given in source coordinates. Canvas column 150 is source column 50, and
    // the scene is cut at the source's right edge, which leaves 50 columns.
    ASSERT_TRUE(e.image->getClippedScene(BVIScene(150, 150, 300, 300, 1.0), clipped));
    EXPECT_EQ(clipped.getX(), 50.0);
    EXPECT_EQ(clipped.getWidth(), 50.0);
}
