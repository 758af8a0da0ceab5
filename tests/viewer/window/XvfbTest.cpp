// Runs only on a real X server (the xcb platform, e.g. under xvfb-run), with
// KVSAMPLE naming the sample generator.

#include "WindowTestSupport.h"

#include "viewer/window/KorvidApp.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/KorvidView.h"
#include "viewer/window/MainFrame.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Brevant;
using namespace Brevant::Viewer;
using namespace Brevant::Viewer::WindowTest;

namespace {

TEST(Xvfb, ShowsTheSampleAndZoomsOnALeftClick)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X server (platform is " << QGuiApplication::platformName().toStdString()
                     << ")";
    const QString generator = qEnvironmentVariable("KVSAMPLE");
    if (generator.isEmpty())
        GTEST_SKIP() << "KVSAMPLE does not name the sample generator";

    StageTest::TempDir dir;
    const QString sample = QString::fromStdString(dir.file("sample.bip"));
    ASSERT_EQ(QProcess::execute(generator, {sample}), 0);

    CKorvidApp app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.GetMainWnd();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(app.OpenDocumentFile(sample));
    QCoreApplication::processEvents();
    ASSERT_NE(app.GetDocument()->getPipeline(), nullptr);
    EXPECT_EQ(app.GetDocument()->getPipeline()->getWidth(), 4096u);

    CKorvidView& view = *app.GetView();
    view.finishTiles();
    const QImage shown = view.grab().toImage();
    const QRgb background = view.palette().color(QPalette::Base).rgb();
    // Most of the window is image, not background.
    EXPECT_GT(countOtherThan(shown, background), static_cast<std::int64_t>(shown.width()) * shown.height() / 2);

    const QPoint centre = view.rect().center();
    QTest::mouseMove(&view, centre + QPoint(1, 1));
    QTest::mouseMove(&view, centre);
    const std::optional<double> before = magnificationIn(frame.statusPane()->text());
    ASSERT_TRUE(before);
    QTest::mouseClick(&view, Qt::LeftButton, {}, centre);
    EXPECT_EQ(magnificationIn(frame.statusPane()->text()), *before * 2);
}

// Runs xdotool with the arguments and waits for it.
bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool moveMouse(QPoint to)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
}

TEST(Xvfb, RightDragShowsNewContentAtOnceAndStaysResponsive)
{
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        GTEST_SKIP() << "needs an X server (platform is " << QGuiApplication::platformName().toStdString()
                     << ")";
    const QString generator = qEnvironmentVariable("KVSAMPLE");
    if (generator.isEmpty())
        GTEST_SKIP() << "KVSAMPLE does not name the sample generator";
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";

    StageTest::TempDir dir;
    const QString sample = QString::fromStdString(dir.file("sample.bip"));
    ASSERT_EQ(QProcess::execute(generator, {sample}), 0);

    CKorvidApp app;
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.GetMainWnd();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    ASSERT_TRUE(app.OpenDocumentFile(sample));
    CKorvidView& view = *app.GetView();
    // Two levels in, so that a drag uncovers parts not read before.
    QTest::keyClick(&view, Qt::Key_Plus);
    QTest::keyClick(&view, Qt::Key_Plus);
    view.finishTiles();
    const KorvidViewCore& core = view.core();
    const std::int32_t cx = core.getCenterX();
    const std::int32_t cy = core.getCenterY();
    const double mag = core.getMagnification();
    const QRgb background = view.palette().color(QPalette::Base).rgb();

    // The longest the event loop went without turning.
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
    });
    ticker.start();

    const QPoint from = view.mapToGlobal(view.rect().center());
    const QPoint by(-150, -100);
    ASSERT_TRUE(moveMouse(from));
    QTest::qWait(50);
    ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("3")}));
    QTRY_VERIFY_WITH_TIMEOUT(core.isDragging(), 5000);
    for (int step = 1; step <= 5; ++step) {
        ASSERT_TRUE(moveMouse(from + by * step / 5));
        QTest::qWait(10);
    }
    ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("3")}));
    QTRY_VERIFY_WITH_TIMEOUT(!core.isDragging(), 5000);
    // From here on the test itself blocks no more (xdotool runs did), so
    // every stall is the viewer's.
    longestGap = 0;
    last = clock.elapsed();

    // The new view is there at once, from what was read before, while its
    // exact tiles are still outstanding or just done.
    EXPECT_EQ(core.getCenterX(), cx - static_cast<std::int32_t>(std::floor(by.x() / mag + 0.5)));
    EXPECT_EQ(core.getCenterY(), cy - static_cast<std::int32_t>(std::floor(by.y() / mag + 0.5)));
    const QImage shown = view.grab().toImage();
    EXPECT_GT(countOtherThan(shown, background),
              static_cast<std::int64_t>(shown.width()) * shown.height() * 9 / 10);

    QTRY_VERIFY_WITH_TIMEOUT(!core.progress().busy(), 60000);
    QTest::qWait(20);
    ticker.stop();
    // Generous for sanitizer builds on a shared machine; a decode on the
    // window thread would take far longer.
    EXPECT_LT(longestGap, 400) << "the event loop stalled";
}

} // namespace
