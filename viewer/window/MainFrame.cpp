/*
 * Builds the viewer's main window: a status bar with a stretching text pane and a hidden progress
 * bar, both handed to the view that fills the client area, plus File, Options and Help menus.
 * updateCommandUI ties the Metadata command and the window title to the document's pipeline and
 * path; it runs once at construction and again whenever the Options menu is about to open. A
 * dropped local file is not opened here but passed on through fileDropped. Once the window system
 * reports decorations, the window is resized a single time so that the outer frame, not the client
 * area, has the creation size.
 */
#include "viewer/window/MainFrame.h"

#include "viewer/window/KorvidDoc.h"
#include "viewer/window/KorvidView.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QStatusBar>
#include <QUrl>

namespace Brevant::Viewer {

namespace {

const QString kAppTitle = QStringLiteral("Korvid Example Viewer");
const QString kIdleText = QStringLiteral("Ready");

// The first local file among the dropped URLs; empty when there is none.
QString firstLocalFile(const QMimeData* data)
{
    // A null mime payload or one without URLs gives an empty path, which makes both drag handlers
    // refuse the drop.
    if (!data || !data->hasUrls())
        return {};
    // Only the first local file counts and non-local URLs are skipped; for a web URL followed by
    // /a.png and /b.png, the result is /a.png.
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            return url.toLocalFile();
    return {};
}

} // namespace

CMainFrame::CMainFrame(CKorvidDoc& doc, QWidget* parent) : QMainWindow(parent), m_doc(doc)
{
    setWindowTitle(kAppTitle);
    setAcceptDrops(true);

    m_statusPane = new QLabel(kIdleText, this);
    m_statusPane->setObjectName(QStringLiteral("statusPane"));
    // Stretch 1 lets the text pane take the bar's free width, while the permanent progress bar
    // stays at the right.
    statusBar()->addWidget(m_statusPane, 1);

    // Shown while the view still reads tiles.
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("tileProgress"));
    m_progress->setMaximumWidth(160);
    m_progress->hide();
    statusBar()->addPermanentWidget(m_progress);

    m_view = new CKorvidView(doc, m_statusPane, this);
    m_view->setObjectName(QStringLiteral("korvidView"));
    m_view->setProgressBar(m_progress);
    setCentralWidget(m_view);
    m_view->setFocus();

    createMenus();
    // This must come after createMenus because it dereferences m_metadata; it disables Metadata
    // until the document has a pipeline.
    updateCommandUI();

    // Until the window system reports decorations the frame is the window.
    move(kFrameX, kFrameY);
    // These outer coordinates are only provisional; fitFrameOnce corrects them once the real frame
    // size is known.
    resize(kFrameWidth, kFrameHeight);
}

CMainFrame::~CMainFrame() = default;

void CMainFrame::createMenus()
{
    m_fileMenu = menuBar()->addMenu(QStringLiteral("&File"));
    m_open = m_fileMenu->addAction(QStringLiteral("&Open...\tCtrl+O"));
    m_open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_fileMenu->addSeparator();
    m_exit = m_fileMenu->addAction(QStringLiteral("E&xit\tCtrl+Q"));
    m_exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_exit, &QAction::triggered, this, &QWidget::close);

    m_optionsMenu = menuBar()->addMenu(QStringLiteral("&Options"));
    m_metadata = m_optionsMenu->addAction(QStringLiteral("Metadata..."));
    m_metadata->setStatusTip(QStringLiteral("View the Metadata for a file."));
    connect(m_metadata, &QAction::triggered, this, [this] {
        if (m_view)
            m_view->OnMetadata();
    });
    // The refresh runs just before the menu opens, so Metadata's enabled state matches the
    // pipeline at that moment.
    connect(m_optionsMenu, &QMenu::aboutToShow, this, &CMainFrame::updateCommandUI);

    m_helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    m_about = m_helpMenu->addAction(QStringLiteral("&About Korvid Example Viewer..."));
}

void CMainFrame::updateCommandUI()
{
    m_metadata->setEnabled(m_doc.getPipeline() != nullptr);
    const QString& path = m_doc.GetPathName();
    // A path of /data/scan.kvd gives the title "scan.kvd - Korvid Example Viewer"; an empty path
    // leaves the bare title.
    setWindowTitle(path.isEmpty() ? kAppTitle
                                  : QFileInfo(path).fileName() + QStringLiteral(" - ") + kAppTitle);
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event)
{
    if (!firstLocalFile(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event)
{
    const QString path = firstLocalFile(event->mimeData());
    if (path.isEmpty())
        return;
    event->acceptProposedAction();
    // Bring the window up for the file being opened, as a drop usually comes
    // from another application.
    activateWindow();
    emit fileDropped(path);
}

bool CMainFrame::event(QEvent* event)
{
    // The base class handles the event first, so the geometry is current before fitting; its
    // result is returned unchanged.
    const bool result = QMainWindow::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WinIdChange:
        fitFrameOnce();
        break;
    default:
        break;
    }
    return result;
}

void CMainFrame::fitFrameOnce()
{
    // After the single fit, later moves and resizes made by the user are left alone.
    if (m_frameFitted || !isVisible())
        return;
    const QRect outer = frameGeometry();
    const QRect inner = geometry();
    // Equal rectangles mean the decorations are not known yet, so a later Show, Move, Resize or
    // WinIdChange event tries again.
    if (outer == inner)
        return;
    m_frameFitted = true;
    // The creation size is the outer window's, decorations included.
    const QSize decorations = outer.size() - inner.size();
    // With a 600x615 client and a 608x645 frame, the decorations are 8x30, so the client becomes
    // 592x585 and the frame 600x615.
    resize(QSize(kFrameWidth, kFrameHeight) - decorations);
    // Moves again after the resize to put the window back at the creation position.
    move(kFrameX, kFrameY);
}

} // namespace Brevant::Viewer
