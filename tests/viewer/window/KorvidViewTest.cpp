/*
 * Exercises the image view inside a fully initialised app. Each test writes a raw grey or colour
 * image, opens it through the app and finishes the background tiles. It then sends mouse, key,
 * wheel or resize events and compares the core's magnification, centre and status text with values
 * worked out from the event. expectPaintedBitmap grabs the widget and requires it to equal the
 * core's bitmap pixel for pixel, which ties what is painted to what the core rendered. Tests that
 * change magnification or centre call finishTiles again before that comparison, so the bitmap is
 * complete.
 */
#include "WindowTestSupport.h"

#include "viewer/window/KorvidApp.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/KorvidView.h"
#include "viewer/window/MainFrame.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

using namespace Brevant;
using namespace Brevant::Viewer;
using namespace Brevant::Viewer::WindowTest;

namespace {

class KorvidViewTest : public testing::Test {
protected:
    // A fresh app per test keeps state from carrying over. Processing events lets the window's
    // queued work run before the view's size or status is read.
    void SetUp() override
    {
        m_app = std::make_unique<CKorvidApp>();
        ASSERT_TRUE(m_app->InitInstance());
        QCoreApplication::processEvents();
    }

    CKorvidView& view() const { return *m_app->GetView(); }
    QString status() const { return m_app->GetMainWnd()->statusPane()->text(); }

    void open(const std::string& path)
    {
        // The open must succeed and leave a non-empty bitmap before the tiles are finished.
        ASSERT_TRUE(m_app->OpenDocumentFile(QString::fromStdString(path)));
        ASSERT_FALSE(view().core().getBitmap().empty());
        // Tiles are read in the background; the checks want the whole view.
        view().finishTiles();
    }

    std::string greyImage() const
    {
        // 160 by 120 single-band pixels of value (x*3 + y*7) mod 256. For example, pixel (10, 2)
        // is 44, so a shifted or swapped row shows up as a mismatch.
        return writeRawImage(m_dir, "grey", 160, 120, 1, [](std::uint16_t, std::uint32_t x, std::uint32_t y) {
            return static_cast<std::uint8_t>((x * 3 + y * 7) % 256);
        });
    }
    std::string colourImage() const
    {
        return writeRawImage(m_dir, "colour", 160, 120, 3,
                             [](std::uint16_t band, std::uint32_t x, std::uint32_t y) {
                                 // Band 0 rises with x, band 1 with 2y and band 2 falls with x, so
                                 // a swapped band order changes the colour. At (10, 20) the bands
                                 // are 10, 40 and 245.
                                 return static_cast<std::uint8_t>(band == 0 ? x : band == 1 ? y * 2 : 255 - x);
                             });
    }

    // Qt drops a move to where the cursor already is, so go there by a
    // neighbour. (QTest takes the null point for the centre.)
    void moveTo(QPoint at)
    {
        QTest::mouseMove(&view(), at + QPoint(1, 1));
        QTest::mouseMove(&view(), at);
    }

    // Magnification the status bar shows for a point of the view.
    std::optional<double> shownMagnification(QPoint at)
    {
        // The move comes first because moves write the status text that is read back.
        moveTo(at);
        return magnificationIn(status());
    }

    // The widget as it paints must be the core's bitmap, pixel for pixel.
    void expectPaintedBitmap()
    {
        const ViewerBitmap& bitmap = view().core().getBitmap();
        // Converted to RGB32 so pixel() reads 8-bit and 24-bit bitmaps alike. Only the low 24 bits
        // are compared, which ignores alpha.
        const QImage painted = view().grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(painted.size(), view().size());
        // The bitmap must have the widget's size, or the pixel loop would compare against a scaled
        // or cropped image.
        ASSERT_EQ(bitmap.getWidth(), view().width());
        ASSERT_EQ(bitmap.getHeight(), view().height());
        int mismatches = 0;
        // All mismatches are counted, but only the first five are reported in detail.
        for (int y = 0; y < bitmap.getHeight(); ++y)
            for (int x = 0; x < bitmap.getWidth(); ++x)
                if ((painted.pixel(x, y) & 0xffffff) != (bitmapPixel(bitmap, x, y) & 0xffffff) &&
                    mismatches++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": painted " << std::hex
                                  << painted.pixel(x, y) << " bitmap " << bitmapPixel(bitmap, x, y);
        EXPECT_EQ(mismatches, 0);
    }

    StageTest::TempDir m_dir;
    std::unique_ptr<CKorvidApp> m_app;
};

// Before any open there is no bitmap. Clicks and a right drag must leave the initial status text
// and paint nothing but the palette's base colour.
TEST_F(KorvidViewTest, BeforeAnyFileMouseEventsChangeNothing)
{
    const QPoint at(50, 60);
    moveTo(at);
    QTest::mouseClick(&view(), Qt::LeftButton, {}, at);
    QTest::mousePress(&view(), Qt::RightButton, {}, at);
    QTest::mouseMove(&view(), at + QPoint(30, 20));
    QTest::mouseRelease(&view(), Qt::RightButton, {}, at + QPoint(30, 20));
    EXPECT_EQ(status(), QStringLiteral("Ready"));
    EXPECT_TRUE(view().core().getBitmap().empty());
    // Nothing to show: the background only.
    const QImage shown = view().grab().toImage();
    EXPECT_EQ(countOtherThan(shown, view().palette().color(QPalette::Base).rgb()), 0);
}

TEST_F(KorvidViewTest, LeftClickDoublesAndModifiedClickHalvesTheMagnification)
{
    open(greyImage());
    const QPoint at = view().rect().center();
    const std::optional<double> start = shownMagnification(at);
    ASSERT_TRUE(start);
    // The status bar and the core must agree on the starting magnification.
    EXPECT_EQ(*start, view().core().getMagnification());

    QTest::mouseClick(&view(), Qt::LeftButton, {}, at);
    // The button going up writes the status text.
    EXPECT_EQ(magnificationIn(status()), *start * 2);
    EXPECT_EQ(view().core().getMagnification(), *start * 2);

    // Shift and Control each halve the doubled magnification back to the start. The plain click
    // after each one doubles it again for the next modifier.
    for (Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier}) {
        QTest::mouseClick(&view(), Qt::LeftButton, modifier, at);
        EXPECT_EQ(view().core().getMagnification(), *start);
        QTest::mouseClick(&view(), Qt::LeftButton, {}, at);
    }
    expectPaintedBitmap();
}

TEST_F(KorvidViewTest, RightDragPansTheImage)
{
    open(greyImage());
    const std::int32_t cx = view().core().getCenterX();
    const std::int32_t cy = view().core().getCenterY();
    const double mag = view().core().getMagnification();
    const QPoint from(200, 200), to(240, 180);

    QTest::mousePress(&view(), Qt::RightButton, {}, from);
    EXPECT_TRUE(view().core().isDragging());
    QTest::mouseMove(&view(), to);
    QTest::mouseRelease(&view(), Qt::RightButton, {}, to);
    EXPECT_FALSE(view().core().isDragging());
    // A drag of (40, -20) screen pixels moves the centre the opposite way by that many image
    // pixels, rounded half up. At magnification 2, centre x drops by floor(20.5) = 20 and centre y
    // rises by 10, because floor(-9.5) = -10.
    EXPECT_EQ(view().core().getCenterX(), cx - static_cast<std::int32_t>(std::floor(40 / mag + 0.5)));
    EXPECT_EQ(view().core().getCenterY(), cy - static_cast<std::int32_t>(std::floor(-20 / mag + 0.5)));
    // The status text is the core's for the release point.
    EXPECT_EQ(status().toStdString(), view().core().statusText(to.x(), to.y()).value_or("?"));
    expectPaintedBitmap();
}

TEST_F(KorvidViewTest, MovesWriteTheCoresStatusText)
{
    open(colourImage());
    // A point near the corner, one off centre and the centre, each compared with the status text
    // the core builds for that point.
    for (const QPoint at : {QPoint(1, 1), QPoint(123, 45), view().rect().center()}) {
        moveTo(at);
        EXPECT_EQ(status().toStdString(), view().core().statusText(at.x(), at.y()).value_or("?"));
    }
}

TEST_F(KorvidViewTest, PaintsTheBitmapUnchangedForGreyAndColourImages)
{
    struct Case {
        std::string image;
        int bitsPerPixel;
    };
    // A one-band file gives an 8-bit bitmap and a three-band file a 24-bit one.
    for (const Case& c : {Case{greyImage(), 8}, Case{colourImage(), 24}}) {
        SCOPED_TRACE(c.image);
        open(c.image);
        EXPECT_EQ(view().core().getBitmap().getBitsPerPixel(), c.bitsPerPixel);
        expectPaintedBitmap();
    }
}

TEST_F(KorvidViewTest, WrappedBitmapSharesTheBitmapsBytes)
{
    for (int bits : {8, 24}) {
        SCOPED_TRACE(bits);
        // An odd width makes the rows padded.
        ViewerBitmap bitmap(7, 3, bits);
        auto bytes = bitmap.getPixels();
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 11);
        const QImage image = CKorvidView::wrapBitmap(bitmap);
        ASSERT_FALSE(image.isNull());
        // The same address means the image wraps the bitmap's bytes instead of copying them, so
        // the image is only usable while the bitmap lives.
        EXPECT_EQ(image.constBits(), bitmap.getPixels().data());
        EXPECT_EQ(image.bytesPerLine(), static_cast<qsizetype>(bitmap.getRowStride()));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 7; ++x)
                EXPECT_EQ(image.pixel(x, y), bitmapPixel(bitmap, x, y)) << x << "," << y;
    }
    // An empty bitmap wraps to a null image.
    EXPECT_TRUE(CKorvidView::wrapBitmap(ViewerBitmap()).isNull());
}

TEST_F(KorvidViewTest, RedBandOfTheFileShowsRed)
{
    // Every pixel holds bands 255, 128 and 0. The centre must paint as that RGB colour, which
    // shows that band 0 becomes red.
    open(writeRawImage(m_dir, "orange", 64, 48, 3, [](std::uint16_t band, std::uint32_t, std::uint32_t) {
        return static_cast<std::uint8_t>(band == 0 ? 255 : band == 1 ? 128 : 0);
    }));
    const QImage shown = view().grab().toImage();
    EXPECT_EQ(shown.pixel(view().rect().center()) & 0xffffff, qRgb(255, 128, 0) & 0xffffff);
}

TEST_F(KorvidViewTest, ResizingRendersForTheNewClientSize)
{
    open(colourImage());
    // Resizing the outer window resizes the view. Once the events run, the core must have rendered
    // a bitmap of the new client size.
    m_app->GetMainWnd()->resize(500, 400);
    QCoreApplication::processEvents();
    EXPECT_EQ(view().core().getBitmap().getWidth(), view().width());
    EXPECT_EQ(view().core().getBitmap().getHeight(), view().height());
    expectPaintedBitmap();
}

TEST_F(KorvidViewTest, TilesArriveThroughTheEventLoopWithTheSynchronousPixels)
{
    ASSERT_TRUE(m_app->OpenDocumentFile(QString::fromStdString(colourImage())));
    QCoreApplication::processEvents();
    // This test waits up to 30 seconds for the background tiles instead of calling finishTiles.
    // The second processEvents lets the last queued updates reach the widgets before the progress
    // bar is checked.
    QTRY_VERIFY_WITH_TIMEOUT(!view().core().progress().busy(), 30000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_app->GetMainWnd()->progressBar()->isVisible());

    // A second view core on the same document renders the same size in one synchronous update, and
    // the tiled bitmap must equal it byte for byte.
    KorvidViewCore direct(m_app->GetDocument()->core());
    ASSERT_FALSE(direct.onUpdate(kHintNewPipeline, view().width(), view().height()).fatal);
    const ViewerBitmap& shown = view().core().getBitmap();
    ASSERT_EQ(shown.getPixels().size(), direct.getBitmap().getPixels().size());
    EXPECT_TRUE(std::equal(shown.getPixels().begin(), shown.getPixels().end(),
                           direct.getBitmap().getPixels().begin()));
    expectPaintedBitmap();
}

TEST_F(KorvidViewTest, ArrowKeysPanPlusAndMinusZoomHomeFits)
{
    open(greyImage());
    const KorvidViewCore& core = view().core();
    const std::int32_t cx = core.getCenterX();
    const std::int32_t cy = core.getCenterY();
    const double fit = core.getMagnification();
    // One key step is an eighth of the client size in screen pixels, at least 1, turned into image
    // pixels. At width 480 and magnification 2 that is 60 / 2 = 30.
    const auto step = [&](int clientSize, double mag) {
        return static_cast<std::int32_t>(std::round(std::max(1, clientSize / 8) / mag));
    };

    QTest::keyClick(&view(), Qt::Key_Plus);
    ASSERT_EQ(core.getMagnification(), fit * 2);
    QTest::keyClick(&view(), Qt::Key_Right);
    EXPECT_EQ(core.getCenterX(), cx + step(view().width(), fit * 2));
    QTest::keyClick(&view(), Qt::Key_Up);
    EXPECT_EQ(core.getCenterY(), cy - step(view().height(), fit * 2));
    // Left and Down at the same magnification exactly undo Right and Up.
    QTest::keyClick(&view(), Qt::Key_Left);
    QTest::keyClick(&view(), Qt::Key_Down);
    EXPECT_EQ(core.getCenterX(), cx);
    EXPECT_EQ(core.getCenterY(), cy);
    // Two halvings from twice the fit leave half the fit.
    QTest::keyClick(&view(), Qt::Key_Minus);
    QTest::keyClick(&view(), Qt::Key_Minus);
    EXPECT_EQ(core.getMagnification(), fit / 2);
    QTest::keyClick(&view(), Qt::Key_Right);
    // Home restores both the fitted magnification and the starting centre, even after a pan.
    QTest::keyClick(&view(), Qt::Key_Home);
    EXPECT_EQ(core.getMagnification(), fit);
    EXPECT_EQ(core.getCenterX(), cx);
    EXPECT_EQ(core.getCenterY(), cy);
    view().finishTiles();
    expectPaintedBitmap();
}

TEST_F(KorvidViewTest, WheelZoomsAboutThePointer)
{
    open(greyImage());
    const KorvidViewCore& core = view().core();
    const double fit = core.getMagnification();
    struct Case {
        QPoint at;
        int delta;
        double factor;
    };
    // Points over the image, about the centre. Half a notch does nothing
    // until the other half comes.
    const QPoint mid = view().rect().center();
    // Each case gives an offset from the centre, a wheel delta and the expected factor. 120
    // doubles, -120 halves and 240 quadruples. The two deltas of 60 first do nothing, then double
    // together.
    const Case cases[] = {{{-60, -40}, 120, 2}, {{50, 30}, 60, 1}, {{50, 30}, 60, 2},
                          {{-30, 50}, -120, 0.5}, {{20, -20}, 240, 4}};
    for (Case c : cases) {
        c.at += mid;
        const double mag = core.getMagnification();
        // These are the image column and row under the pointer before the zoom. Afterwards the
        // same screen point must map to within one image pixel of them, which is what zooming
        // about the pointer means.
        const double col = (c.at.x() + core.getRequestedUpperLeftX()) / mag;
        const double row = (c.at.y() + core.getRequestedUpperLeftY()) / mag;
        QWheelEvent wheel(QPointF(c.at), QPointF(view().mapToGlobal(c.at)), QPoint(),
                          QPoint(0, c.delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(&view(), &wheel);
        ASSERT_EQ(core.getMagnification(), mag * c.factor) << c.at.x() << "," << c.at.y();
        const double newMag = core.getMagnification();
        EXPECT_NEAR((c.at.x() + core.getRequestedUpperLeftX()) / newMag, col, 1.0);
        EXPECT_NEAR((c.at.y() + core.getRequestedUpperLeftY()) / newMag, row, 1.0);
    }
    EXPECT_NE(core.getMagnification(), fit);
    view().finishTiles();
    expectPaintedBitmap();
}

TEST_F(KorvidViewTest, TheBitmapFollowsTheRightDragUntilRelease)
{
    open(colourImage());
    const QPoint at = view().rect().center();
    const QPoint by(30, -20);
    // A copy of the bitmap taken before the press, to compare against what is painted during the
    // drag.
    const ViewerBitmap before = view().core().getBitmap();
    QTest::mousePress(&view(), Qt::RightButton, {}, at);
    QTest::mouseMove(&view(), at + by);
    const QImage painted = view().grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = view().palette().color(QPalette::Base).rgb() & 0xffffff;
    int mismatches = 0;
    // While the button is down, the painting is the old bitmap shifted by the drag, with
    // background where no old pixel lands. With a drag of (30, -20), screen (30, 0) must show old
    // pixel (0, 20).
    for (int y = 0; y < view().height(); ++y)
        for (int x = 0; x < view().width(); ++x) {
            const QPoint from = QPoint(x, y) - by;
            const QRgb want = (from.x() >= 0 && from.y() >= 0 && from.x() < before.getWidth() &&
                               from.y() < before.getHeight())
                                  ? bitmapPixel(before, from.x(), from.y()) & 0xffffff
                                  : background;
            if ((painted.pixel(x, y) & 0xffffff) != want && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0);
    // After the release the view renders again, so the usual bitmap comparison applies.
    QTest::mouseRelease(&view(), Qt::RightButton, {}, at + by);
    view().finishTiles();
    expectPaintedBitmap();
}

} // namespace
