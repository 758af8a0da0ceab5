#pragma once
// The view's logic without a window: picks the scene around the centre at the
// current magnification, reads it from the document's pipeline into a bitmap,
// zooms, pans and writes the status text. Sizes are the client area's.

#include "viewer/KorvidDocCore.h"
#include "viewer/ViewerBitmap.h"
#include "viewer/ViewerFatal.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Brevant::Viewer {

class KorvidViewCore {
public:
    struct Result {
        // The bitmap changed: the window repaints the whole client area.
        bool rendered = false;
        std::optional<ViewerFatal> fatal;
    };

    explicit KorvidViewCore(const KorvidDocCore& doc);

    // Resets on kHintNewPipeline (when a pipeline exists); other hints do nothing.
    // Without a pipeline (a failed open) the hint clears the view instead:
    // empty bitmap, centre 0, magnification 1, no drag.
    Result onUpdate(int hint, std::int32_t clientWidth, std::int32_t clientHeight);
    // Centres the image and fits it into the client area, then renders.
    Result reset(std::int32_t clientWidth, std::int32_t clientHeight);
    Result render(std::int32_t clientWidth, std::int32_t clientHeight);

    // Left button: halves with Shift or Ctrl, doubles otherwise, within the
    // stage's magnification range.
    Result leftButtonDown(bool shiftOrCtrl, std::int32_t clientWidth, std::int32_t clientHeight);
    void rightButtonDown(std::int32_t x, std::int32_t y, bool shiftOrCtrl);
    // Ends a drag: moves the centre by the drag distance and renders.
    Result rightButtonUp(std::int32_t x, std::int32_t y, std::int32_t clientWidth,
                         std::int32_t clientHeight);
    Result resize(std::int32_t clientWidth, std::int32_t clientHeight);

    // "  i(%d,%d)   g(%g,%g)   mag=%g" for a client point, in the C numeric
    // format; nothing before a file is open.
    std::optional<std::string> statusText(std::int32_t x, std::int32_t y) const;

    const ViewerBitmap& getBitmap() const { return m_bitmap; }
    bool isDragging() const { return m_dragging; }
    std::int32_t getCenterX() const { return m_centerX; }
    std::int32_t getCenterY() const { return m_centerY; }
    double getMagnification() const { return m_magnification; }
    std::int32_t getLastGoodCenterX() const { return m_lastGoodCenterX; }
    std::int32_t getLastGoodCenterY() const { return m_lastGoodCenterY; }
    double getLastGoodMagnification() const { return m_lastGoodMagnification; }
    double getRequestedUpperLeftX() const { return m_requestedX; }
    double getRequestedUpperLeftY() const { return m_requestedY; }

private:
    const KorvidDocCore& m_doc;
    ViewerBitmap m_bitmap;
    std::int32_t m_dragStartX = 0;
    std::int32_t m_dragStartY = 0;
    bool m_dragging = false;
    std::int32_t m_centerX = 0;
    std::int32_t m_centerY = 0;
    double m_magnification = 1.0;
    std::int32_t m_lastGoodCenterX = 0;
    std::int32_t m_lastGoodCenterY = 0;
    double m_lastGoodMagnification = 1.0;
    double m_requestedX = 0.0;
    double m_requestedY = 0.0;
};

} // namespace Brevant::Viewer
