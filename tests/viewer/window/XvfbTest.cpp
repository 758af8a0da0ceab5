// Runs only on a real X server (the xcb platform, e.g. under xvfb-run), with
// KVSAMPLE naming the sample generator.

#include "WindowTestSupport.h"

#include "viewer/window/KorvidApp.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/KorvidView.h"
#include "viewer/window/MainFrame.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace
