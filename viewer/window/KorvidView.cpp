#include "viewer/window/KorvidView.h"

#include "viewer/window/FatalErrorHandler.h"
#include "viewer/window/KorvidDoc.h"
#include "viewer/window/MetadataViewer.h"

#include "core/ImageStage.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>

namespace Brevant::Viewer {

namespace {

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
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

bool shiftOrCtrl(const QMouseEvent* event)
{
    return (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0;
}

} // namespace

CKorvidView::CKorvidView(CKorvidDoc& doc, QLabel* statusPane, QWidget* parent)
    : QWidget(parent), m_doc(&doc), m_core(doc.core()), m_statusPane(statusPane)
{
    // Moves without a button pressed update the status text too.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_doc->AddView(this);
}

CKorvidView::~CKorvidView()
{
    if (m_doc)
        m_doc->RemoveView(this);
}

void CKorvidView::detachDocument()
{
    m_doc = nullptr;
}

QImage CKorvidView::wrapBitmap(const ViewerBitmap& bitmap)
{
    if (bitmap.empty())
        return {};
    const auto stride = static_cast<qsizetype>(bitmap.getRowStride());
    // The const constructor makes a read-only image over the bitmap's bytes.
    const uchar* bytes = bitmap.getPixels().data();
    if (bitmap.getBitsPerPixel() == 24)
        return QImage(bytes, bitmap.getWidth(), bitmap.getHeight(), stride, QImage::Format_BGR888);
    if (bitmap.getBitsPerPixel() == 8) {
        QImage image(bytes, bitmap.getWidth(), bitmap.getHeight(), stride, QImage::Format_Indexed8);
        image.setColorTable(greyTable());
        return image;
    }
    return {};
}

void CKorvidView::OnUpdate(int hint)
{
    if (!m_doc || hint != kHintNewPipeline)
        return;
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
    if (result.fatal)
        reportFatal(*result.fatal);
}

void CKorvidView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QImage image = wrapBitmap(m_core.getBitmap());
    QRegion background = event->region();
    if (!image.isNull()) {
        painter.drawImage(0, 0, image);
        background -= QRect(0, 0, image.width(), image.height());
    }
    for (const QRect& rect : background)
        painter.fillRect(rect, palette().brush(QPalette::Base));
}

void CKorvidView::mousePressEvent(QMouseEvent* event)
{
    if (!m_doc)
        return;
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        runRender([&] { return m_core.leftButtonDown(shiftOrCtrl(event), width(), height()); });
    else if (event->button() == Qt::RightButton)
        m_core.rightButtonDown(point.x(), point.y(), shiftOrCtrl(event));
    event->accept();
}

void CKorvidView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_doc)
        return;
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::RightButton)
        runRender([&] { return m_core.rightButtonUp(point.x(), point.y(), width(), height()); });
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        updateStatusText(point);
    event->accept();
}

void CKorvidView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_doc)
        return;
    updateStatusText(event->position().toPoint());
    event->accept();
}

void CKorvidView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_doc && m_doc->getPipeline())
        runRender([this] { return m_core.resize(width(), height()); });
}

void CKorvidView::updateStatusText(QPoint point)
{
    if (!m_statusPane)
        return;
    if (const std::optional<std::string> text = m_core.statusText(point.x(), point.y()))
        m_statusPane->setText(QString::fromStdString(*text));
}

} // namespace Brevant::Viewer
