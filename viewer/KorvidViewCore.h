#pragma once
// The view's logic without a window: picks the scene around the centre at the
// current magnification, reads it from the document's pipeline into a bitmap,
// zooms, pans and writes the status text. Sizes are the client area's.
//
// In background mode a render reads nothing itself: it composes the bitmap
// from finished tiles (cached, or a coarser magnification scaled up) and
// hands the missing tiles to a worker; poll() folds in what has arrived.

#include "viewer/KorvidDocCore.h"
#include "viewer/TileCache.h"
#include "viewer/TileRenderer.h"
#include "viewer/ViewerBitmap.h"
#include "viewer/ViewerFatal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace Brevant::Viewer {

class KorvidViewCore {
public:
    struct Result {
        // The bitmap changed: the window repaints the whole client area.
        bool rendered = false;
        std::optional<ViewerFatal> fatal;
    };

    struct BackgroundOptions {
        std::size_t cacheBytes = TileCache::kDefaultMaxBytes;
        // Edge of a tile in bitmap pixels.
        std::int32_t tileSize = 256;
        // A view with missing tiles first gets the magnification this many
        // halvings coarser (0: none), which costs a fraction of the exact one.
        int coarseLevels = 2;
    };

    explicit KorvidViewCore(const KorvidDocCore& doc);
    ~KorvidViewCore();
    KorvidViewCore(const KorvidViewCore&) = delete;
    KorvidViewCore& operator=(const KorvidViewCore&) = delete;

    // From now on renders read in the background (see above).
    void enableBackground(const BackgroundOptions& options);
    bool isBackground() const { return m_renderer != nullptr; }
    // Called on the worker thread when finished tiles wait for poll().
    void setTileNotifier(std::function<void()> notify);
    // Takes the finished tiles into the bitmap (rendered when it changed)
    // and reports a failed background read, once.
    Result poll();
    TileRenderer::Progress progress() const;
    // Blocks until the outstanding tiles are read. Tests and benchmarks only.
    void waitIdle();
    // Interrupts the background read and waits for it (at most one strip):
    // the pipeline may be replaced afterwards.
    void stopBackground();
    const TileCache* tileCache() const { return m_cache.get(); }
    const TileRenderer* tileRenderer() const { return m_renderer.get(); }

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

    // Moves the view by (dx, dy) client pixels: positive dx shows what lies
    // to the right. Renders.
    Result pan(std::int32_t dx, std::int32_t dy, std::int32_t clientWidth,
               std::int32_t clientHeight);
    // Doubles (in) or halves the magnification within the stage's range,
    // about the window centre or, with a point, keeping the image point under
    // that client point where it is.
    Result zoom(bool in, std::int32_t clientWidth, std::int32_t clientHeight);
    Result zoomAbout(bool in, std::int32_t x, std::int32_t y, std::int32_t clientWidth,
                     std::int32_t clientHeight);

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
    // The integer sample grid of a view at one magnification.
    struct Grid {
        double magnification = 1.0;
        double phaseX = 0.0;
        double phaseY = 0.0;
        // Requested upper-left sample (may lie outside the image).
        std::int64_t originCol = 0;
        std::int64_t originRow = 0;
        double originX = 0.0;
        double originY = 0.0;
        // Visible samples, clipped to the image: [col0, col1) x [row0, row1).
        std::int64_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;
        std::int64_t imageCols = 0, imageRows = 0;
    };

    Result renderInBackground(BVIImageStage& stage, std::int32_t clientWidth,
                              std::int32_t clientHeight);
    // The grid of a view of width x height samples around the centre.
    std::optional<Grid> gridAt(double magnification, double width, double height) const;
    std::vector<TileRequest> tilesOf(const Grid& grid) const;
    TileKey keyOf(const Grid& grid, std::int64_t col, std::int64_t row) const;
    bool belongs(const TileKey& key, const Grid& grid) const;
    std::shared_ptr<const Tile> tileFor(const TileKey& key);
    // Redraws the bitmap from the view's tiles, coarse ones below exact ones.
    void compose();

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

    BackgroundOptions m_options;
    std::unique_ptr<TileCache> m_cache;
    std::unique_ptr<TileRenderer> m_renderer;
    // Tells files apart in the cache: changes with every new pipeline.
    std::uint64_t m_fileId = 0;
    std::optional<Grid> m_exact;
    std::optional<Grid> m_coarse;
    // Tiles of the current view that arrived or were found, kept even when
    // the cache lets them go.
    std::unordered_map<TileKey, std::shared_ptr<const Tile>, TileKeyHash> m_viewTiles;
    bool m_fatalReported = false;
};

} // namespace Brevant::Viewer
