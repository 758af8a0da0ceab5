#pragma once
// The view: shows the document's pipeline in the client area. Mouse, key,
// wheel and size events go to its core, which composes a bitmap from the
// tiles its worker has finished; painting draws that bitmap at the
// upper-left corner without copying it. The window thread never decodes.

#include "viewer/KorvidViewCore.h"

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;

namespace Brevant::Viewer {

class CKorvidDoc;

class CKorvidView : public QWidget {
    Q_OBJECT

public:
    // Registers with the document; statusPane receives the status text.
    CKorvidView(CKorvidDoc& doc, QLabel* statusPane, QWidget* parent = nullptr);
    ~CKorvidView() override;

    CKorvidDoc* GetDocument() const { return m_doc; }
    const KorvidViewCore& core() const { return m_core; }

    // Acts on the new-pipeline hint only.
    void OnUpdate(int hint);
    // Opens the metadata dialog on the last stage's metadata (modal).
    void OnMetadata();

    // The document is going away: the view stops using it.
    void detachDocument();
    // The pipeline is about to be replaced or released: interrupts the
    // background read and waits for it (at most one strip).
    void stopBackgroundWork();
    // Shows the part of the outstanding tiles already read while any are.
    void setProgressBar(QProgressBar* bar);
    // Blocks until every outstanding tile is read, then shows them. For
    // tests; the viewer itself never waits.
    void finishTiles();

    // The bitmap as an image sharing its bytes (no copy): 24-bit rows hold
    // blue, green, red; 8-bit rows index a grey table. Null when empty. The
    // image is valid while the bitmap is.
    static QImage wrapBitmap(const ViewerBitmap& bitmap);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    // Finished tiles are waiting (queued from the worker).
    void onTilesReady();
    void updateProgress();
    // Runs one core step that may render, under the wait cursor; repaints
    // when the bitmap changed and reports a fatal failure.
    void runRender(const std::function<KorvidViewCore::Result()>& step);
    void updateStatusText(QPoint point);

    CKorvidDoc* m_doc;
    KorvidViewCore m_core;
    QPointer<QLabel> m_statusPane;
    QPointer<QProgressBar> m_progressBar;
    // Refreshes the progress bar while tiles are outstanding.
    QTimer m_progressTimer;
    // Where a right drag started: until the button is released the bitmap
    // is painted moved along with the pointer.
    std::optional<QPoint> m_dragFrom;
    QPoint m_dragOffset;
    // Wheel rotation not yet turned into zoom steps (eighths of a degree).
    int m_wheelRemainder = 0;
};

} // namespace Brevant::Viewer
