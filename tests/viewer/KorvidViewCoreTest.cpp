/*
 * Checks the viewer's bitmap layout and the view core that renders an opened document into it.
 * Each view test builds an image through a DocFixture, either from known per-sample values or from
 * a synthetic stage, and opens it. It then builds a KorvidViewCore over fixture.doc() and calls
 * onUpdate with kHintNewPipeline and a client size before any zoom, pan or status text request.
 * Every view call returns a Result: rendered says whether a new bitmap was produced, and fatal
 * carries a caption and status code when reading fails. The tests then compare bitmap bytes,
 * magnification, centre, requested upper-left corner and the strips the synthetic stage decoded.
 */
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "support/SyntheticStage.h"
#include "support/ValueStage.h"
#include "viewer/KorvidViewCore.h"
#include "viewer/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <locale.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;
using Brevant::StageTest::SyntheticStage;
using Brevant::StageTest::ValueStage;
using Brevant::ViewerTest::DocFixture;

namespace {

using SampleFn = std::function<double(std::uint16_t band, std::uint32_t col, std::uint32_t row)>;

// A stage of known 8-bit values over the full range, so the viewer filter
// passes them through unchanged (apart from putting blue first).
std::function<BVIImageStage*()> valueImage(std::uint32_t width, std::uint32_t height,
                                           BVIColorSpace cs, std::uint16_t bands, SampleFn f,
                                           std::shared_ptr<BVIPixel> background = nullptr)
{
    // Everything is captured by value, so the lambda can rebuild the stage from these arguments
    // each time it runs, long after valueImage has returned.
    return [=] {
        auto* stage = new ValueStage(width, height, cs, bands, UINT8);
        // Every sample of every band is set from f, so a test can recompute any expected byte with
        // the same function.
        for (std::uint16_t b = 0; b < bands; ++b)
            for (std::uint32_t r = 0; r < height; ++r)
                for (std::uint32_t c = 0; c < width; ++c)
                    stage->set(b, c, r, f(b, c, r));
        stage->setRange(std::vector<double>(bands, 0.0), std::vector<double>(bands, 255.0));
        // With a null background no background pixel is set on the stage.
        if (background)
            stage->setBackgroundPixel(background.get());
        return stage;
    };
}

double pattern(std::uint16_t band, std::uint32_t col, std::uint32_t row)
{
    // For the small images used here each band, row and column gives a distinct value below 256,
    // and the +1 keeps every value above 0, the black fill; for example band 2, row 1, column 4
    // gives 200 + 10 + 4 + 1 = 215.
    return 100.0 * band + 10.0 * row + col + 1.0;
}

// Only the size and the magnification range are set; every other field keeps the config's
// defaults.
SyntheticStage::Config syntheticImage(std::uint32_t width, std::uint32_t height, double minMag,
                                      double maxMag)
{
    SyntheticStage::Config config;
    config.width = width;
    config.height = height;
    config.minMag = minMag;
    config.maxMag = maxMag;
    return config;
}

// Settings with noMultiRes set, which several tests pass to DocFixture.
ViewerSettings withoutMultiRes()
{
    ViewerSettings settings;
    settings.noMultiRes = true;
    return settings;
}

std::vector<std::uint8_t> bytesOf(const ViewerBitmap& bitmap)
{
    // Copies the whole buffer, row padding included, so equality checks cover the padding bytes
    // too.
    return {bitmap.getPixels().begin(), bitmap.getPixels().end()};
}

// Bytes of bitmap pixel (x, y).
std::vector<std::uint8_t> pixelAt(const ViewerBitmap& bitmap, std::int32_t x, std::int32_t y)
{
    // Offset of the pixel's first byte: a 5-wide RGB bitmap has a stride of 16, so pixel (2, 1)
    // starts at 16 + 2 * 3 = 22.
    const std::size_t at = static_cast<std::size_t>(y) * bitmap.getRowStride() +
                           static_cast<std::size_t>(x) * bitmap.getBytesPerPixel();
    const auto pixels = bitmap.getPixels();
    // Returns exactly bytesPerPixel bytes starting at that offset.
    return {pixels.begin() + static_cast<std::ptrdiff_t>(at),
            pixels.begin() + static_cast<std::ptrdiff_t>(at) + bitmap.getBytesPerPixel()};
}

// --- Bitmap layout ---

TEST(ViewerBitmap, RowsArePaddedToFourBytes)
{
    struct Case {
        std::int32_t width;
        std::int32_t bytesPerPixel;
        std::size_t stride;
    };
    // The stride is width times bytes per pixel, rounded up to a multiple of 4: 5 x 1 = 5 gives 8,
    // 3 x 3 = 9 gives 12 and 5 x 3 = 15 gives 16, while zero and negative widths give 0.
    const Case cases[] = {{1, 1, 4}, {3, 1, 4}, {4, 1, 4}, {5, 1, 8}, {1, 3, 4},
                          {3, 3, 12}, {4, 3, 12}, {5, 3, 16}, {0, 3, 0}, {-2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.bytesPerPixel));
        EXPECT_EQ(ViewerBitmap::rowStrideFor(c.width, c.bytesPerPixel), c.stride);
        // The constructor takes bits per pixel, hence bytesPerPixel * 8; each bitmap here is two
        // rows high.
        const ViewerBitmap bitmap(c.width, 2, c.bytesPerPixel * 8);
        EXPECT_EQ(bitmap.getRowStride(), c.stride);
        // The buffer holds exactly one stride of bytes for each of the two rows, so a zero stride
        // leaves it empty.
        EXPECT_EQ(bitmap.getPixels().size(), c.stride * 2);
        EXPECT_EQ(bitmap.empty(), c.stride == 0);
    }
}

TEST(ViewerBitmap, ZeroSizesAndOtherDepthsAreEmpty)
{
    // Zero width, zero height, and depths other than the 8 and 24 bits used above all yield an
    // empty bitmap that reports width 0 and stride 0.
    for (const auto& [w, h, bits] : {std::tuple{0, 5, 8}, std::tuple{5, 0, 24},
                                     std::tuple{5, 5, 16}, std::tuple{5, 5, 32}}) {
        const ViewerBitmap bitmap(w, h, bits);
        EXPECT_TRUE(bitmap.empty());
        EXPECT_EQ(bitmap.getWidth(), 0);
        EXPECT_EQ(bitmap.getRowStride(), 0u);
    }
    // A 5-wide grey bitmap pads 5 bytes to a stride of 8, so its 3 rows hold 24 bytes, all
    // starting at zero.
    const ViewerBitmap grey(5, 3, 8);
    EXPECT_EQ(grey.getBytesPerPixel(), 1);
    EXPECT_EQ(bytesOf(grey), std::vector<std::uint8_t>(24, 0));
}

// --- Rendering ---

// The image (w x 2) sits in a client area two rows taller, so its rows land
// at bitmap rows 1 and 2 and the first and last rows are background.
TEST(KorvidViewCore, CopiesGreyAndColourPixelsWithPaddedRows)
{
    struct Case {
        std::uint32_t width;
        std::uint16_t bands;
    };
    // Grey widths 3 and 5 need padding while width 4 does not; colour rows of 9 and 15 bytes pad
    // to 12 and 16.
    const Case cases[] = {{3, 1}, {5, 1}, {4, 1}, {3, 3}, {5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(c.bands) + " bands");
        // A fresh fixture and view for each case, so no state carries over from one width to the
        // next.
        DocFixture fixture(withoutMultiRes());
        fixture.make = valueImage(c.width, 2, c.bands == 3 ? RGB : GRAYSCALE, c.bands, pattern);
        ASSERT_TRUE(fixture.open().ok);
        KorvidViewCore view(fixture.doc());
        const auto w = static_cast<std::int32_t>(c.width);
        // The client area matches the image width and is 4 rows high for an image that is 2 rows
        // high.
        const KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, w, 4);
        EXPECT_TRUE(result.rendered);
        ASSERT_FALSE(result.fatal);
        EXPECT_EQ(view.getMagnification(), 1.0);

        const ViewerBitmap& bitmap = view.getBitmap();
        ASSERT_EQ(bitmap.getWidth(), w);
        ASSERT_EQ(bitmap.getHeight(), 4);
        EXPECT_EQ(bitmap.getBitsPerPixel(), c.bands * 8);
        const std::size_t stride = ViewerBitmap::rowStrideFor(w, c.bands);
        // Starts zero-filled, so padding bytes and bitmap rows 0 and 3 are expected to stay black.
        std::vector<std::uint8_t> expected(stride * 4, 0);
        for (std::uint32_t r = 0; r < 2; ++r)
            for (std::uint32_t col = 0; col < c.width; ++col)
                for (std::uint16_t k = 0; k < c.bands; ++k) {
                    // Bitmaps take blue first: byte k is source band (2 - k).
                    const auto source = static_cast<std::uint16_t>(c.bands == 3 ? 2 - k : 0);
                    // Image row r lands at bitmap row r + 1; for a 3-wide RGB image, row 0, column
                    // 1, byte 0 is pattern(2, 1, 0) = 202, at offset 1 * 12 + 1 * 3 = 15.
                    expected[(r + 1) * stride + col * c.bands + k] =
                        static_cast<std::uint8_t>(pattern(source, col, r));
                }
        EXPECT_EQ(bytesOf(bitmap), expected);
    }
}

TEST(KorvidViewCore, BackgroundFillsWhatTheImageDoesNotCover)
{
    // Grey fill of 77; the grey image's own values from pattern are 1 to 3 and 11 to 13, so fill
    // and image never match.
    auto greyBackground = std::make_shared<BVIPixel>(GRAYSCALE, 1, UINT8);
    greyBackground->getSample(0).setValueFromDouble(77);
    auto rgbBackground = std::make_shared<BVIPixel>(RGB, 3, UINT8);
    for (std::uint16_t b = 0; b < 3; ++b)
        rgbBackground->getSample(b).setValueFromDouble(10.0 * (b + 1));

    struct Case {
        const char* what;
        BVIColorSpace cs;
        std::uint16_t bands;
        std::shared_ptr<BVIPixel> background;
        std::vector<std::uint8_t> outside;
    };
    // A four-band CMYK source is still shown three bytes deep, and without a background pixel the
    // grey and RGB sources fall back to zero.
    const Case cases[] = {
        {"grey background pixel", GRAYSCALE, 1, greyBackground, {77}},
        // Shown as red 10, green 20, blue 30: blue comes first in the bitmap.
        {"colour background pixel", RGB, 3, rgbBackground, {30, 20, 10}},
        {"CMYK source is white", CMYK, 4, nullptr, {255, 255, 255}},
        {"otherwise black", RGB, 3, nullptr, {0, 0, 0}},
        {"grey otherwise black", GRAYSCALE, 1, nullptr, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocFixture fixture(withoutMultiRes());
        fixture.make = valueImage(3, 2, c.cs, c.bands, pattern, c.background);
        ASSERT_TRUE(fixture.open().ok);
        KorvidViewCore view(fixture.doc());
        // The 3 x 2 image in a 7 x 6 client area leaves two columns on each side and two rows
        // above and below.
        ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 7, 6).fatal);
        const ViewerBitmap& bitmap = view.getBitmap();
        // The 3 x 2 image sits at column 2, row 2.
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{6, 5}, std::pair{1, 2},
                                   std::pair{5, 3}, std::pair{2, 4}}) {
            // The points checked are both corners, the column left of the first image row, the
            // column right of the second image row and the row below the first image column.
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(pixelAt(bitmap, x, y), c.outside);
        }
        // The first image pixel (2, 2) and the last one (4, 3) must differ from the fill, which
        // shows that the points checked above really lie outside the image.
        EXPECT_NE(pixelAt(bitmap, 2, 2), c.outside);
        EXPECT_NE(pixelAt(bitmap, 4, 3), c.outside);
    }
}

// A 10000 x 8000 image in a 600 x 500 window is shown at 0.03125, which makes it 312.5 x 250
// pixels; the status text at the window's corner then gives image coordinates -143.75 * 32 = -4600
// and -125 * 32 = -4000.
TEST(KorvidViewCore, FitsALargeImageAndReadsOnlyTheVisibleScene)
{
    DocFixture fixture;
    fixture.useSynthetic(syntheticImage(10000, 8000, 1.0 / 512.0, 512.0));
    ASSERT_TRUE(fixture.open().ok);
    auto* source = dynamic_cast<SyntheticStage*>(fixture.source);
    ASSERT_NE(source, nullptr);
    KorvidViewCore view(fixture.doc());

    const KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, 600, 500);
    ASSERT_FALSE(result.fatal);
    EXPECT_TRUE(result.rendered);
    // At 0.0625 the image would be 625 pixels wide, more than the window's 600; at 0.03125 it is
    // 312.5 pixels wide.
    EXPECT_EQ(view.getMagnification(), 0.03125);
    // The centre is kept in full-resolution image pixels, here half of 10000 and half of 8000.
    EXPECT_EQ(view.getCenterX(), 5000);
    EXPECT_EQ(view.getCenterY(), 4000);
    // A successful first render also records this view as the last good one.
    EXPECT_EQ(view.getLastGoodMagnification(), 0.03125);
    EXPECT_EQ(view.getLastGoodCenterX(), 5000);
    // The requested corner is the centre scaled to the magnification minus half the client size:
    // 5000 * 0.03125 - 300 = -143.75, and 4000 * 0.03125 - 250 = -125.
    EXPECT_EQ(view.getRequestedUpperLeftX(), -143.75);
    EXPECT_EQ(view.getRequestedUpperLeftY(), -125.0);

    // 313 x 250 pixels (312.5 rounded up), read once, nothing more.
    std::int64_t rows = 0;
    // Every decoded strip spans all 313 columns from column 0, and their rows add up to exactly
    // 250, so no row is read twice.
    for (const BVIScene& strip : source->decodedStrips()) {
        EXPECT_EQ(strip.getUpperLeftCol(), 0);
        EXPECT_EQ(strip.getNumCols(), 313);
        rows += strip.getNumRows();
    }
    EXPECT_EQ(rows, 250);

    // The scene lands at column 144 (the requested edge -143.75 rounds to
    // -144), row 125.
    BVIImageStage* pipeline = fixture.doc().getPipeline();
    // Reads the same scene straight from the pipeline at the same magnification, to get the values
    // the bitmap must hold.
    BVISceneBuffer expected(pipeline->getPixelProps(), 313, 250);
    ASSERT_EQ(pipeline->read(BVIScene(0, 0, 313, 250, 0.03125), expected), Status::success);
    const ViewerBitmap& bitmap = view.getBitmap();
    // Checks every 7th row and every 5th column of band 0 against the bitmap, offset by 144
    // columns and 125 rows.
    for (std::uint32_t r = 0; r < 250; r += 7)
        for (std::uint32_t c = 0; c < 313; c += 5)
            ASSERT_EQ(pixelAt(bitmap, 144 + static_cast<std::int32_t>(c),
                              125 + static_cast<std::int32_t>(r))[0],
                      *static_cast<const std::uint8_t*>(expected.getSampleAddress(c, r, 0)))
                << c << "," << r;
    // Columns 143 and 457 lie just left and just right of the image's 313 columns, so they keep
    // the black fill.
    EXPECT_EQ(pixelAt(bitmap, 143, 200)[0], 0);
    EXPECT_EQ(pixelAt(bitmap, 144 + 313, 200)[0], 0);

    // The window's corner lies left of and above the image.
    EXPECT_EQ(view.statusText(0, 0), "  i(-4600,-4000)   g(-4600,4000)   mag=0.03125");
}

// The 10 x 10 image in a 100 x 100 window starts at 4, the top of its 0.25 to 4 range.
TEST(KorvidViewCore, ZoomHalvesAndDoublesWithinTheRangeAboutTheCentre)
{
    DocFixture fixture;
    fixture.useSynthetic(syntheticImage(10, 10, 0.25, 4.0));
    ASSERT_TRUE(fixture.open().ok);
    KorvidViewCore view(fixture.doc());
    ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 100, 100).fatal);
    ASSERT_EQ(view.getMagnification(), 4.0);

    struct Step {
        bool shiftOrCtrl;
        double magnification;
        bool rendered;
    };
    // Without shift or ctrl a click doubles the magnification, and with either it halves it; at
    // each end of the range the click leaves the magnification unchanged and reports no render.
    const Step steps[] = {
        {false, 4.0, false}, // already at the maximum
        {true, 2.0, true},   {true, 1.0, true},  {true, 0.5, true},
        {true, 0.25, true},  {true, 0.25, false}, // not below the minimum
        {false, 0.5, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.magnification);
        const KorvidViewCore::Result result = view.leftButtonDown(step.shiftOrCtrl, 100, 100);
        EXPECT_EQ(result.rendered, step.rendered);
        EXPECT_FALSE(result.fatal);
        EXPECT_EQ(view.getMagnification(), step.magnification);
        EXPECT_EQ(view.getLastGoodMagnification(), step.magnification);
        // Zooming keeps the centre at the image's middle, 5, 5, at every step.
        EXPECT_EQ(view.getCenterX(), 5);
        EXPECT_EQ(view.getCenterY(), 5);
    }
}

TEST(KorvidViewCore, PanMovesTheCentreByTheRoundedDragDistance)
{
    struct Case {
        int zoomIns; // from the fit at 0.25
        std::int32_t dx;
        std::int32_t dy;
        std::int32_t centerX;
        std::int32_t centerY;
    };
    // The centre moves against the drag by the drag divided by the magnification, with halves
    // rounded up. At 0.25, dx 1 moves it 4, to 46. At 2, after three doublings, dx 3 gives 1.5,
    // which rounds to 2, so 48, and dy -3 gives -1.5, which rounds to -1, so 51.
    const Case cases[] = {
        {0, 1, -1, 46, 54},  // +-4 pixels at magnification 0.25
        {3, 3, -3, 48, 51},  // 1.5 rounds to 2, -1.5 to -1
        {3, 1, -1, 49, 50},  // 0.5 rounds to 1, -0.5 to 0
        {3, 0, 0, 50, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.zoomIns) + ": " + std::to_string(c.dx) + "," +
                     std::to_string(c.dy));
        DocFixture fixture;
        fixture.useSynthetic(syntheticImage(100, 100, 1.0 / 512.0, 512.0));
        ASSERT_TRUE(fixture.open().ok);
        KorvidViewCore view(fixture.doc());
        // The 100 x 100 image in a 50 x 50 window is fitted at 0.25, so three doublings reach 2.
        ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 50, 50).fatal);
        ASSERT_EQ(view.getMagnification(), 0.25);
        for (int i = 0; i < c.zoomIns; ++i)
            ASSERT_TRUE(view.leftButtonDown(false, 50, 50).rendered);

        // Without shift or ctrl the right button starts a drag anchored at (20, 20); releasing it
        // ends the drag and applies the move.
        view.rightButtonDown(20, 20, false);
        EXPECT_TRUE(view.isDragging());
        const KorvidViewCore::Result result = view.rightButtonUp(20 + c.dx, 20 + c.dy, 50, 50);
        EXPECT_TRUE(result.rendered);
        EXPECT_FALSE(result.fatal);
        EXPECT_FALSE(view.isDragging());
        EXPECT_EQ(view.getCenterX(), c.centerX);
        EXPECT_EQ(view.getCenterY(), c.centerY);
        // A view that renders becomes the last good one, its centre included.
        EXPECT_EQ(view.getLastGoodCenterX(), c.centerX);
        EXPECT_EQ(view.getLastGoodCenterY(), c.centerY);
    }
}

TEST(KorvidViewCore, RightButtonWithShiftOrCtrlDoesNotDrag)
{
    DocFixture fixture;
    fixture.useSynthetic(syntheticImage(100, 100, 1.0 / 512.0, 512.0));
    ASSERT_TRUE(fixture.open().ok);
    KorvidViewCore view(fixture.doc());
    ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 50, 50).fatal);
    // With shift or ctrl held the right button starts no drag, so the release renders nothing and
    // the centre stays at 50.
    view.rightButtonDown(10, 10, true);
    EXPECT_FALSE(view.isDragging());
    EXPECT_FALSE(view.rightButtonUp(30, 30, 50, 50).rendered);
    EXPECT_EQ(view.getCenterX(), 50);
}

TEST(KorvidViewCore, ViewsThatShowNothingFallBackToTheLastGoodOne)
{
    struct Case {
        const char* what;
        std::int32_t dx;
    };
    // At magnification 1 a 4 x 4 image in a 5 x 5 window: dragging by -4
    // leaves half a pixel in view, which is no whole pixel to read.
    const Case cases[] = {{"dragged fully out", 1000}, {"half a pixel left", -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocFixture fixture(withoutMultiRes());
        fixture.make = valueImage(4, 4, GRAYSCALE, 1, pattern);
        ASSERT_TRUE(fixture.open().ok);
        KorvidViewCore view(fixture.doc());
        ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 5, 5).fatal);
        ASSERT_EQ(view.getMagnification(), 1.0);
        const std::vector<std::uint8_t> before = bytesOf(view.getBitmap());
        // The requested corner starts at -0.5: the centre, 2, minus half of 5.
        const double requestedX = view.getRequestedUpperLeftX();

        view.rightButtonDown(2, 2, false);
        // A drag of 1000 to the right would put the centre at -998; a drag of -4 puts it at 6,
        // with the corner at 3.5, covering only half of column 3.
        const KorvidViewCore::Result result = view.rightButtonUp(2 + c.dx, 2, 5, 5);
        // The call still reports a render, but the centre, the requested corner and every bitmap
        // byte stay those of the last good view.
        EXPECT_TRUE(result.rendered);
        EXPECT_FALSE(result.fatal);
        EXPECT_EQ(view.getCenterX(), 2);
        EXPECT_EQ(view.getCenterY(), 2);
        EXPECT_EQ(view.getRequestedUpperLeftX(), requestedX);
        EXPECT_EQ(bytesOf(view.getBitmap()), before);
    }
}

TEST(KorvidViewCore, AnEmptyImageLeavesTheBackgroundWithoutReading)
{
    DocFixture fixture(withoutMultiRes());
    fixture.useSynthetic(syntheticImage(0, 0, 1.0, 1.0));
    ASSERT_TRUE(fixture.open().ok);
    auto* source = dynamic_cast<SyntheticStage*>(fixture.source);
    ASSERT_NE(source, nullptr);
    KorvidViewCore view(fixture.doc());
    // A 0 x 0 image in an 8 x 6 window still renders a bitmap the size of the window: 48 black
    // bytes, 8 per row for 6 rows, with no strip decoded.
    const KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, 8, 6);
    EXPECT_TRUE(result.rendered);
    EXPECT_FALSE(result.fatal);
    EXPECT_EQ(view.getBitmap().getWidth(), 8);
    EXPECT_EQ(bytesOf(view.getBitmap()), std::vector<std::uint8_t>(48, 0));
    EXPECT_EQ(source->counters().decodeStrip, 0);
}

TEST(KorvidViewCore, ZeroClientSizeReadsNothing)
{
    // Any zero or negative side counts as no client area: the view renders an empty bitmap and
    // decodes nothing until resize gets a real size.
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{100, 0}, std::pair{0, 100},
                               std::pair{-5, 40}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        DocFixture fixture;
        fixture.useSynthetic(syntheticImage(100, 100, 1.0 / 512.0, 512.0));
        ASSERT_TRUE(fixture.open().ok);
        auto* source = dynamic_cast<SyntheticStage*>(fixture.source);
        KorvidViewCore view(fixture.doc());
        const KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, w, h);
        EXPECT_TRUE(result.rendered);
        EXPECT_FALSE(result.fatal);
        EXPECT_TRUE(view.getBitmap().empty());
        EXPECT_EQ(source->counters().decodeStrip, 0);

        // Once the window has a size the view shows the image again.
        const KorvidViewCore::Result resized = view.resize(50, 50);
        EXPECT_TRUE(resized.rendered);
        EXPECT_FALSE(resized.fatal);
        EXPECT_FALSE(view.getBitmap().empty());
        EXPECT_GT(source->counters().decodeStrip, 0);
    }
}

TEST(KorvidViewCore, DoesNothingBeforeAFileIsOpen)
{
    KorvidDocCore doc;
    KorvidViewCore view(doc);
    // With no document opened every call reports no render, statusText returns no value, the
    // magnification stays 1 and the centre stays 0.
    EXPECT_EQ(view.getMagnification(), 1.0);
    EXPECT_FALSE(view.leftButtonDown(false, 100, 100).rendered);
    EXPECT_FALSE(view.leftButtonDown(true, 100, 100).rendered);
    view.rightButtonDown(10, 10, false);
    EXPECT_FALSE(view.isDragging());
    EXPECT_FALSE(view.rightButtonUp(40, 40, 100, 100).rendered);
    EXPECT_FALSE(view.resize(100, 100).rendered);
    EXPECT_FALSE(view.render(100, 100).rendered);
    EXPECT_FALSE(view.onUpdate(0, 100, 100).rendered);
    EXPECT_FALSE(view.statusText(5, 5));
    EXPECT_EQ(view.getMagnification(), 1.0);
    EXPECT_EQ(view.getCenterX(), 0);
    EXPECT_TRUE(view.getBitmap().empty());
}

TEST(KorvidViewCore, NewPipelineHintAfterAFailedOpenClearsTheView)
{
    DocFixture fixture;
    fixture.useSynthetic(syntheticImage(100, 100, 1.0 / 512.0, 512.0));
    ASSERT_TRUE(fixture.open().ok);
    KorvidViewCore view(fixture.doc());
    ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 50, 50).fatal);
    // Zooming in and starting a drag gives the reset below some changed state to clear.
    ASSERT_TRUE(view.leftButtonDown(false, 50, 50).rendered);
    view.rightButtonDown(5, 5, false);
    ASSERT_FALSE(view.getBitmap().empty());

    // Removing the file makes the next open fail with a fatal result.
    std::filesystem::remove(fixture.file());
    ASSERT_TRUE(fixture.open().fatal);
    // After that failure, the new-pipeline hint takes the view back to its unopened state: empty
    // bitmap, centre 0, magnification 1, no drag and no status text.
    const KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, 50, 50);
    EXPECT_TRUE(result.rendered);
    EXPECT_FALSE(result.fatal);
    EXPECT_TRUE(view.getBitmap().empty());
    EXPECT_EQ(view.getCenterX(), 0);
    EXPECT_EQ(view.getCenterY(), 0);
    EXPECT_EQ(view.getMagnification(), 1.0);
    EXPECT_FALSE(view.isDragging());
    EXPECT_FALSE(view.statusText(5, 5));
}

TEST(KorvidViewCore, FailedReadIsFatal)
{
    DocFixture fixture(withoutMultiRes());
    fixture.make = [] {
        auto* stage = new SyntheticStage(syntheticImage(20, 20, 1.0, 1.0));
        // Strip decoding is made to fail with fileReadError; the first render then returns a fatal
        // result carrying a caption and that status.
        stage->injectFault(SyntheticStage::Step::Strip, Status::fileReadError);
        return stage;
    };
    ASSERT_TRUE(fixture.open().ok);
    KorvidViewCore view(fixture.doc());
    const KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, 30, 30);
    ASSERT_TRUE(result.fatal);
    EXPECT_EQ(result.fatal->caption, "Error decompressing image");
    EXPECT_EQ(result.fatal->code, Status::fileReadError);
}

// --- Status text ---

// A 4 x 4 image in a 5 x 5 window at magnification 1: the window's corner is
// half a pixel left of and above the image.
class StatusTextTest : public ::testing::Test {
protected:
    // Builds a 4 x 4 image with a single magnification and geo coordinates and renders it at 5 x
    // 5, so the corner sits at -0.5 as asserted below.
    void SetUp() override
    {
        fixture.make = [] {
            auto* stage = new SyntheticStage(syntheticImage(4, 4, 1.0, 1.0));
            stage->setGeoCoord(BVIGeoCoord(1000.5, 2000.0, 2.0, -2.0, 0.5, 0.25));
            return stage;
        };
        ASSERT_TRUE(fixture.open().ok);
        view = std::make_unique<KorvidViewCore>(fixture.doc());
        ASSERT_FALSE(view->onUpdate(kHintNewPipeline, 5, 5).fatal);
        ASSERT_EQ(view->getRequestedUpperLeftX(), -0.5);
    }

    struct Case {
        std::int32_t x;
        std::int32_t y;
        const char* text;
    };
    // Image coordinates are the window point plus the -0.5 corner, truncated toward zero: x 3
    // gives 2.5, shown as 2, and x -1 gives -1.5, shown as -1.
    static constexpr Case kCases[] = {
        {0, 0, "  i(0,0)   g(999.25,2000.88)   mag=1"}, // -0.5 truncates to 0
        {3, 1, "  i(2,0)   g(1005.75,1999.62)   mag=1"}, // %g keeps 6 digits
        {-1, 0, "  i(-1,0)   g(997.25,2000.62)   mag=1"},
    };

    // Written with braces because a default member initialiser cannot use parentheses.
    DocFixture fixture{withoutMultiRes()};
    // Created in SetUp only after the fixture has opened, since the view is built over
    // fixture.doc().
    std::unique_ptr<KorvidViewCore> view;
};

TEST_F(StatusTextTest, ShowsPixelAndGroundCoordinates)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(view->statusText(c.x, c.y), std::string(c.text));
    }
}

TEST_F(StatusTextTest, KeepsTheDecimalPointUnderACommaLocale)
{
    const char* const candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                      "nl_NL.UTF-8", "it_IT.UTF-8"};
    locale_t comma = static_cast<locale_t>(nullptr);
    // Tries a few common names and keeps the first one newlocale can create for the numeric
    // category; if none is installed, the test is skipped.
    for (const char* name : candidates) {
        comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (comma)
            break;
    }
    if (!comma)
        GTEST_SKIP() << "no locale with a decimal comma is installed";

    // The comma locale becomes this thread's, as a host program's would.
    const locale_t previous = uselocale(comma);
    char check[16];
    // Formatting 0.5 under the comma locale proves that locale is active for this thread.
    std::snprintf(check, sizeof check, "%g", 0.5);
    const std::string plain = check;
    std::vector<std::optional<std::string>> texts;
    // statusText runs with the comma locale current, yet it must produce the point-decimal strings
    // in kCases.
    for (const Case& c : kCases)
        texts.push_back(view->statusText(c.x, c.y));
    // Formatting again afterwards shows that statusText left the thread's locale as it found it.
    std::snprintf(check, sizeof check, "%g", 0.5);
    const std::string after = check;
    // The previous locale is put back first, because a locale still in use by the thread must not
    // be freed.
    uselocale(previous);
    freelocale(comma);

    EXPECT_EQ(plain, "0,5");
    EXPECT_EQ(after, "0,5"); // the caller's locale is back in place
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(texts[i], std::string(kCases[i].text));
}

} // namespace
