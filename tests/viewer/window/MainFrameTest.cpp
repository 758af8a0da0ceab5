/*
 * Checks the main window of a fully initialised app. It covers the starting geometry, the menus
 * with their mnemonics and shortcuts, the single status pane and when the metadata command is
 * enabled. It also covers the two modal dialogs, Exit, and opening a file by drag and drop.
 * withModalDialog queues a zero-delay timer before triggering a command, so the inspection runs
 * inside the dialog's own event loop and then closes the dialog.
 */
#include "WindowTestSupport.h"

#include "viewer/window/AboutDlg.h"
#include "viewer/window/KorvidApp.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/KorvidView.h"
#include "viewer/window/MainFrame.h"
#include "viewer/window/MetadataViewer.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;
using namespace Brevant::Viewer::WindowTest;

namespace {

class MainFrameTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A new app per test keeps window geometry and document state independent between tests.
        m_app = std::make_unique<CKorvidApp>();
        ASSERT_TRUE(m_app->InitInstance());
        QCoreApplication::processEvents();
    }

    CMainFrame& frame() const { return *m_app->GetMainWnd(); }

    std::string greyImage() const
    {
        return writeRawImage(m_dir, "grey", 40, 30, 1,
                             [](std::uint16_t, std::uint32_t x, std::uint32_t y) {
                                 // The value is x*5 + y. At the far corner (39, 29) that is 224,
                                 // so this size never wraps.
                                 return static_cast<std::uint8_t>(x * 5 + y);
                             });
    }

    // Runs `inspect` on the modal dialog `trigger` opens, then closes it.
    static void withModalDialog(const std::function<void()>& trigger,
                                const std::function<void(QWidget*)>& inspect)
    {
        bool seen = false;
        // The timer fires only once trigger's modal loop is running, so activeModalWidget finds
        // the dialog. Closing the dialog ends that loop and lets trigger return.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            seen = dialog != nullptr;
            if (dialog) {
                inspect(dialog);
                dialog->close();
            }
        });
        trigger();
        // seen stays false when trigger returned without running a modal loop.
        EXPECT_TRUE(seen) << "no modal dialog was shown";
    }

    StageTest::TempDir m_dir;
    std::unique_ptr<CKorvidApp> m_app;
};

TEST_F(MainFrameTest, OuterWindowIsCreatedAt200x50With600x615)
{
    EXPECT_TRUE(frame().isVisible());
    // Frame geometry includes the window decorations, so this is the outer rectangle.
    EXPECT_EQ(frame().frameGeometry(), QRect(200, 50, 600, 615));
    // The view fills the client area between the menus and the status bar.
    EXPECT_EQ(frame().centralWidget(), m_app->GetView());
    EXPECT_GT(m_app->GetView()->width(), 500);
    EXPECT_GT(m_app->GetView()->height(), 450);
}

TEST_F(MainFrameTest, MenusHoldTheirCommandsWithMnemonicsAndShortcuts)
{
    struct Item {
        const char* text;
        QKeySequence shortcut;
    };
    struct Menu {
        const char* title;
        std::vector<Item> items; // null text: separator
    };
    // Item texts carry the & mnemonic and, after a tab, the shortcut text. The File menu has a
    // separator between Open and Exit.
    const std::vector<Menu> expected{
        {"&File",
         {{"&Open...\tCtrl+O", QKeySequence(Qt::CTRL | Qt::Key_O)},
          {nullptr, {}},
          {"E&xit\tCtrl+Q", QKeySequence(Qt::CTRL | Qt::Key_Q)}}},
        {"&Options", {{"Metadata...", {}}}},
        {"&Help", {{"&About Korvid Example Viewer...", {}}}},
    };
    const QList<QAction*> menus = frame().menuBar()->actions();
    ASSERT_EQ(menus.size(), static_cast<qsizetype>(expected.size()));
    for (std::size_t m = 0; m < expected.size(); ++m) {
        SCOPED_TRACE(expected[m].title);
        EXPECT_EQ(menus[m]->text(), QString::fromLatin1(expected[m].title));
        ASSERT_NE(menus[m]->menu(), nullptr);
        const QList<QAction*> items = menus[m]->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[m].items.size()));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const Item& want = expected[m].items[static_cast<std::size_t>(i)];
            if (!want.text) {
                EXPECT_TRUE(items[i]->isSeparator());
                continue;
            }
            EXPECT_EQ(items[i]->text(), QString::fromLatin1(want.text));
            EXPECT_EQ(items[i]->shortcut(), want.shortcut);
        }
    }
    EXPECT_EQ(frame().metadataAction()->statusTip(), QStringLiteral("View the Metadata for a file."));
}

TEST_F(MainFrameTest, StatusBarHasOneStretchingPaneSayingReady)
{
    const QList<QLabel*> labels = frame().statusBar()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0], frame().statusPane());
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Ready"));
    // The pane takes the whole bar (less its margins and size grip).
    EXPECT_GT(labels[0]->width(), frame().statusBar()->width() / 2);
}

TEST_F(MainFrameTest, MetadataIsEnabledOnlyWhileAFileIsOpen)
{
    QAction* metadata = frame().metadataAction();
    // Emitting aboutToShow runs the same update that opening the menu would. With no file open,
    // that update must leave Metadata disabled.
    emit frame().optionsMenu()->aboutToShow();
    EXPECT_FALSE(metadata->isEnabled());

    ASSERT_TRUE(m_app->OpenDocumentFile(QString::fromStdString(greyImage())));
    // A successful open enables Metadata at once, before the menu is shown again.
    EXPECT_TRUE(metadata->isEnabled());
    emit frame().optionsMenu()->aboutToShow();
    EXPECT_TRUE(metadata->isEnabled());

    // A failed open keeps nothing, and the view shows nothing.
    FatalCatcher catcher;
    // Opening a missing file reports exactly one fatal error with code 2. It also drops the
    // earlier document, so Metadata turns off and the view is blank.
    EXPECT_FALSE(m_app->OpenDocumentFile(QString::fromStdString(m_dir.file("absent.bip"))));
    ASSERT_EQ(catcher.fatals().size(), 1u);
    EXPECT_EQ(catcher.fatals()[0].caption, "File not found.");
    EXPECT_EQ(catcher.fatals()[0].code, 2u);
    EXPECT_FALSE(metadata->isEnabled());
    EXPECT_TRUE(m_app->GetView()->core().getBitmap().empty());
    const QImage shown = m_app->GetView()->grab().toImage();
    EXPECT_EQ(countOtherThan(shown, m_app->GetView()->palette().color(QPalette::Base).rgb()), 0);
}

TEST_F(MainFrameTest, MetadataCommandShowsTheDialogOnThePipelinesRecords)
{
    ASSERT_TRUE(m_app->OpenDocumentFile(QString::fromStdString(greyImage())));
    // The dialog's key list must have one row per record in the open pipeline's metadata.
    const BVIMetadataDatabase& records = m_app->GetDocument()->getPipeline()->getMetadata();
    withModalDialog([&] { frame().metadataAction()->trigger(); },
                    [&](QWidget* dialog) {
                        auto* viewer = qobject_cast<CMetadataViewer*>(dialog);
                        ASSERT_NE(viewer, nullptr);
                        EXPECT_EQ(viewer->windowTitle(), QStringLiteral("Metadata"));
                        EXPECT_EQ(viewer->keysList()->count(),
                                  static_cast<int>(records.getRecordCount()));
                    });
}

TEST_F(MainFrameTest, AboutBoxShowsTheBuild)
{
    // The version text is a fixed two-line string, and the dialog's label must show exactly that
    // string.
    EXPECT_EQ(CAboutDlg::versionText(), QStringLiteral("Korvid Example Viewer\n(Build 4045, Jun 19 2014)"));
    withModalDialog([&] { frame().aboutAction()->trigger(); },
                    [](QWidget* dialog) {
                        auto* about = qobject_cast<CAboutDlg*>(dialog);
                        ASSERT_NE(about, nullptr);
                        EXPECT_EQ(about->textLabel()->text(), CAboutDlg::versionText());
                    });
}

TEST_F(MainFrameTest, ExitClosesTheWindow)
{
    // Exit must hide the frame.
    frame().exitAction()->trigger();
    EXPECT_FALSE(frame().isVisible());
}

TEST_F(MainFrameTest, DroppedFileIsOpened)
{
    const QString path = QString::fromStdString(greyImage());
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = frame().rect().center();
    // The enter event must be accepted before the drop is sent. Both events carry the file as a
    // local URL.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&frame(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // The open follows once the drop is over.
    QCoreApplication::processEvents();
    // The document keeps the dropped path and has a pipeline, and Metadata is enabled as after any
    // other open.
    EXPECT_EQ(m_app->GetDocument()->GetPathName(), path);
    EXPECT_NE(m_app->GetDocument()->getPipeline(), nullptr);
    EXPECT_TRUE(frame().metadataAction()->isEnabled());
}

TEST_F(MainFrameTest, DragsWithoutFilesAreRefused)
{
    QMimeData data;
    data.setText(QStringLiteral("not a file"));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts unaccepted, so the check shows the frame refused it rather than reading a
    // default.
    enter.setAccepted(false);
    QApplication::sendEvent(&frame(), &enter);
    EXPECT_FALSE(enter.isAccepted());
}

} // namespace
