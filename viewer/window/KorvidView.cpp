/*
 * Implements the widget that shows a document's pipeline: input events become calls on
 * KorvidViewCore through runRender, which holds the wait cursor, repaints on a new bitmap,
 * refreshes progress and reports fatal failures. The core's worker signals finished tiles through
 * a notifier that only queues onTilesReady onto the widget's thread, where poll folds them in. A
 * timer refreshes the progress bar while tiles are outstanding and stops itself when none are. The
 * view registers with its document on construction and leaves it on destruction; once the document
 * is detached, every event handler returns early.
 */
#include "viewer/window/KorvidView.h"

#include "viewer/window/FatalErrorHandler.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/MetadataViewer.h"

#include "core/ImageStage.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRegion>
#include <QWheelEvent>

namespace Brevant::Viewer {

namespace {

// Built once on first use: entry i is the opaque grey qRgb(i, i, i), matching the 8-bit bitmap's
// palette.
const QList<QRgb>& greyTable()
{
    static const QList<QRgb> table = [] {
        QList<QRgb> colors;
        colors.reserve(256);
        for (int i = 0; i < 256; ++i)
            colors.append(qRgb(i, i, i));
        return colors;
    }();
    return table;
}

// Keeps the wait cursor up while the view renders.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    // The destructor pops the override even when the wrapped step throws, keeping set and restore
    // paired.
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

bool shiftOrCtrl(const QMouseEvent* event)
{
    // True when Shift or Control is held, whatever other modifiers are down.
    return (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
}

// The tile cache's bound comes from KVVIEW_CACHE_MB when that holds a number.
KorvidViewCore::BackgroundOptions backgroundOptions()
{
    KorvidViewCore::BackgroundOptions options;
    bool ok = false;
    const int megabytes = qEnvironmentVariableIntValue("KVVIEW_CACHE_MB", &ok);
    // Negative or unparsable values keep the default bound; 64 becomes 64 << 20 = 67,108,864
    // bytes.
    if (ok && megabytes >= 0)
        options.cacheBytes = static_cast<std::size_t>(megabytes) << 20;
    return options;
}

// One notch of a usual mouse wheel, in eighths of a degree.
constexpr int kWheelStep = 120;
// Arrow keys move the view by this part of the client size.
constexpr int kKeyPanDivisor = 8;
// The bar's range runs from 0 to this, so a fraction of 0.25 shows as 250.
constexpr int kProgressSteps = 1000;
constexpr int kProgressIntervalMs = 100;

} // namespace

CKorvidView::CKorvidView(CKorvidDoc& doc, QLabel* statusPane, QWidget* parent)
    : QWidget(parent), m_doc(&doc), m_core(doc.core()), m_statusPane(statusPane)
{
    // Moves without a button pressed update the status text too.
    setMouseTracking(true);
    // Every paint covers the whole damaged region with either the bitmap or the base brush, so Qt
    // need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Arrow keys, +, - and Home navigate.
    setFocusPolicy(Qt::StrongFocus);
    m_core.enableBackground(backgroundOptions());
    // Called on the worker thread: only queues the fold-in for this thread.
    m_core.setTileNotifier([this] {
        QMetaObject::invokeMethod(this, &CKorvidView::onTilesReady, Qt::QueuedConnection);
    });
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &CKorvidView::updateProgress);
    m_doc->AddView(this);
}

CKorvidView::~CKorvidView()
{
    // The notifier is cleared before the worker stops, so no further tile completion queues a call
    // into this view.
    m_core.setTileNotifier({});
    m_core.stopBackground();
    // Null after detachDocument, when the document is already going away.
    if (m_doc)
        m_doc->RemoveView(this);
}

void CKorvidView::detachDocument()
{
    stopBackgroundWork();
    // Every later event handler checks this and does nothing.
    m_doc = nullptr;
}

void CKorvidView::stopBackgroundWork()
{
    m_core.stopBackground();
    // Refreshing after the stop hides the bar and stops the timer once nothing is outstanding.
    updateProgress();
}

void CKorvidView::setProgressBar(QProgressBar* bar)
{
    m_progressBar = bar;
    if (m_progressBar) {
        m_progressBar->setRange(0, kProgressSteps);
        m_progressBar->setTextVisible(false);
    }
    updateProgress();
}

void CKorvidView::finishTiles()
{
    // Blocks this thread until the worker is idle, then folds the tiles in directly instead of
    // through the queue.
    m_core.waitIdle();
    onTilesReady();
}

void CKorvidView::onTilesReady()
{
    // Without its document the core has nothing to compose from.
    if (!m_doc)
        return;
    const KorvidViewCore::Result result = m_core.poll();
    if (result.rendered)
        update();
    updateProgress();
    if (result.fatal)
        reportFatal(*result.fatal);
}

void CKorvidView::updateProgress()
{
    const TileRenderer::Progress progress = m_core.progress();
    if (!progress.busy()) {
        m_progressTimer.stop();
        if (m_progressBar)
            m_progressBar->hide();
        return;
    }
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
    if (!m_progressBar)
        return;
    // With done 3, current 0.5 and total 8 this gives (3 + 0.5) / 8 = 0.4375, which truncates to
    // 437 of 1000.
    const double done = (static_cast<double>(progress.done) + progress.current) /
                        static_cast<double>(progress.total);
    m_progressBar->setValue(static_cast<int>(done * kProgressSteps));
    m_progressBar->show();
}

QImage CKorvidView::wrapBitmap(const ViewerBitmap& bitmap)
{
    if (bitmap.empty())
        return {};
    // Rows are padded to 4 bytes, so the stride is passed explicitly instead of being derived from
    // the width.
    const auto stride = static_cast<qsizetype>(bitmap.getRowStride());
    // The const constructor makes a read-only image over the bitmap's bytes.
    const uchar* bytes = bitmap.getPixels().data();
    // The bitmap stores blue, green, red per pixel, the byte order Format_BGR888 reads.
    if (bitmap.getBitsPerPixel() == 24)
        return QImage(bytes, bitmap.getWidth(), bitmap.getHeight(), stride, QImage::Format_BGR888);
    if (bitmap.getBitsPerPixel() == 8) {
        QImage image(bytes, bitmap.getWidth(), bitmap.getHeight(), stride, QImage::Format_Indexed8);
        image.setColorTable(greyTable());
        return image;
    }
    // Any other depth gives a null image, which paintEvent treats like an empty bitmap.
    return {};
}

void CKorvidView::OnUpdate(int hint)
{
    if (!m_doc || hint != kHintNewPipeline)
        return;
    // A drag in progress belongs to the old pipeline, so its painted offset is dropped.
    m_dragFrom.reset();
    m_dragOffset = QPoint();
    runRender([this] {
        // Without a pipeline a render just drops the old bitmap.
        if (!m_doc->getPipeline())
            return m_core.render(width(), height());
        return m_core.onUpdate(kHintNewPipeline, width(), height());
    });
    // The whole client area changes, bitmap or not.
    update();
}

void CKorvidView::OnMetadata()
{
    if (!m_doc || !m_doc->getPipeline())
        return;
    CMetadataViewer dialog(this);
    dialog.setDatabase(&m_doc->getPipeline()->getMetadata());
    dialog.exec();
}

void CKorvidView::runRender(const std::function<KorvidViewCore::Result()>& step)
{
    KorvidViewCore::Result result;
    {
        WaitCursor wait;
        result = step();
    }
    if (result.rendered)
        update();
    updateProgress();
    if (result.fatal)
        reportFatal(*result.fatal);
}

void CKorvidView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QImage image = wrapBitmap(m_core.getBitmap());
    QRegion background = event->region();
    if (!image.isNull()) {
        // During a right drag the bitmap is drawn shifted by the pointer's travel from the press
        // point.
        painter.drawImage(m_dragOffset, image);
        background -= QRect(m_dragOffset, image.size());
    }
    // Only the damaged area the image does not cover is filled, as the opaque-paint attribute
    // requires.
    for (const QRect& rect : background)
        painter.fillRect(rect, palette().brush(QPalette::Base));
}

void CKorvidView::mousePressEvent(QMouseEvent* event)
{
    if (!m_doc)
        return;
    const QPoint point = event->position().toPoint();
    // Left presses may render at once; right presses only start a drag, whose start point is kept
    // when the core reports one.
    if (event->button() == Qt::LeftButton)
        runRender([&] { return m_core.leftButtonDown(shiftOrCtrl(event), width(), height()); });
    else if (event->button() == Qt::RightButton) {
        m_core.rightButtonDown(point.x(), point.y(), shiftOrCtrl(event));
        if (m_core.isDragging())
            m_dragFrom = point;
    }
    event->accept();
}

void CKorvidView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_doc)
        return;
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // The painted shift ends before the core renders the view the drag chose.
        m_dragFrom.reset();
        m_dragOffset = QPoint();
        runRender([&] { return m_core.rightButtonUp(point.x(), point.y(), width(), height()); });
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        updateStatusText(point);
    event->accept();
}

void CKorvidView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_doc)
        return;
    const QPoint point = event->position().toPoint();
    // The bitmap follows the pointer; the new view is read on release.
    if (m_dragFrom && m_core.isDragging()) {
        // Example: a press at (100, 50) with the pointer now at (130, 40) gives an offset of (30,
        // -10).
        m_dragOffset = point - *m_dragFrom;
        update();
    }
    updateStatusText(point);
    event->accept();
}

void CKorvidView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Without a pipeline there is nothing to re-render at the new size.
    if (m_doc && m_doc->getPipeline())
        runRender([this] { return m_core.resize(width(), height()); });
}

void CKorvidView::keyPressEvent(QKeyEvent* event)
{
    if (!m_doc || !m_doc->getPipeline()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const std::int32_t w = width();
    const std::int32_t h = height();
    // One eighth of the client size, at least one pixel: an 800 by 600 view pans 100 across or 75
    // down.
    const std::int32_t stepX = std::max(1, w / kKeyPanDivisor);
    const std::int32_t stepY = std::max(1, h / kKeyPanDivisor);
    switch (event->key()) {
    case Qt::Key_Left: runRender([&] { return m_core.pan(-stepX, 0, w, h); }); break;
    case Qt::Key_Right: runRender([&] { return m_core.pan(stepX, 0, w, h); }); break;
    case Qt::Key_Up: runRender([&] { return m_core.pan(0, -stepY, w, h); }); break;
    case Qt::Key_Down: runRender([&] { return m_core.pan(0, stepY, w, h); }); break;
    case Qt::Key_Plus:
    // Equal shares the plus action, so zooming in also works without Shift on layouts where plus
    // needs it.
    case Qt::Key_Equal: runRender([&] { return m_core.zoom(true, w, h); }); break;
    case Qt::Key_Minus: runRender([&] { return m_core.zoom(false, w, h); }); break;
    case Qt::Key_Home: runRender([&] { return m_core.reset(w, h); }); break;
    // Other keys go to the base class and are not accepted here.
    default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void CKorvidView::wheelEvent(QWheelEvent* event)
{
    if (!m_doc || !m_doc->getPipeline()) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    // Rotation accumulates so that small deltas add up: 40 + 40 + 40 reaches 120, zooms once and
    // leaves 0.
    m_wheelRemainder += event->angleDelta().y();
    while (m_wheelRemainder >= kWheelStep || m_wheelRemainder <= -kWheelStep) {
        const bool in = m_wheelRemainder > 0;
        // Each step moves the remainder one notch toward zero, so 250 gives two zoom-ins and keeps
        // 10.
        m_wheelRemainder += in ? -kWheelStep : kWheelStep;
        runRender([&] { return m_core.zoomAbout(in, at.x(), at.y(), width(), height()); });
    }
    updateStatusText(at);
    event->accept();
}

void CKorvidView::updateStatusText(QPoint point)
{
    if (!m_statusPane)
        return;
    // An empty optional from the core leaves the previous status text in place.
    if (const std::optional<std::string> text = m_core.statusText(point.x(), point.y()))
        m_statusPane->setText(QString::fromStdString(*text));
}

} // namespace Brevant::Viewer
