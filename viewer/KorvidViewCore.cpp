/*
 * Turns the document's pipeline into a client-sized ViewerBitmap and keeps the view state: a
 * centre in base-image pixels, a magnification, and the last view that showed any image. Input
 * handlers change that state and call render, which falls back to the last good view when the new
 * one misses the image. Without background mode, render reads the visible scene and exports it
 * into the bitmap. After enableBackground, it splits the view into tiles aligned to the image at
 * the current magnification, reading uncached ones on the renderer (a coarser level first, then
 * exact tiles from the centre out). compose draws exact tiles and fills gaps from the coarse
 * level, and poll collects finished tiles. A new-pipeline update bumps the file id so tiles never
 * mix between files.
 */
#include "viewer/KorvidViewCore.h"

#include "core/BoundScene.h"
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

namespace Brevant::Viewer {

namespace {

constexpr std::int32_t kGreyBitsPerPixel = 8;
constexpr std::int32_t kColourBitsPerPixel = 24;

// Truncates toward zero; NaN gives 0 and values beyond the range saturate.
std::int32_t toInt32(double v)
{
    // std::clamp passes NaN through unchanged, and converting NaN to an integer is undefined,
    // hence this check first.
    if (std::isnan(v))
        return 0;
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // Both int32 limits are exact in a double, so the clamped value always converts without
    // overflow.
    return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

// The status text must read the same whatever numeric locale the process
// runs under, so it is always formatted in the C locale.
locale_t cNumericLocale()
{
    // Created once and kept for the life of the process; newlocale returns null on failure, and
    // the caller then formats in whatever locale is current.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

std::string formatStatus(std::int32_t col, std::int32_t row, double x, double y, double mag)
{
    const locale_t cLocale = cNumericLocale();
    // uselocale switches only the calling thread, and the previous locale is restored right after
    // formatting.
    const locale_t previous = cLocale ? uselocale(cLocale) : static_cast<locale_t>(nullptr);
    char text[256];
    // Example: col 10, row 20, x 1.5, y 2.5, mag 0.5 give "  i(10,20)   g(1.5,2.5)   mag=0.5".
    const int length =
        std::snprintf(text, sizeof text, "  i(%d,%d)   g(%g,%g)   mag=%g", col, row, x, y, mag);
    if (cLocale)
        uselocale(previous);
    if (length < 0)
        return {};
    // snprintf returns the length it would have written, so a longer text was cut at 255
    // characters and only those are kept; a negative return signals an encoding error.
    return std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

BVIScene sceneAround(std::int32_t centerX, std::int32_t centerY, double mag, std::int32_t w,
                     std::int32_t h)
{
    // The centre is in base-image pixels and the scene in magnified ones, e.g. centre (500, 300)
    // at magnification 0.5 becomes (250, 150).
    return BVIScene::fromCenter(centerX * mag, centerY * mag, w, h, mag);
}

// Clips to the image. A scene that keeps less than one whole pixel counts as
// empty too: it cannot be read.
bool clipToImage(BVIBoundScene& bound, const BVIScene& requested)
{
    if (bound.set(requested, BVIBoundScene::kSetClipped) != Status::success)
        return false;
    return bound.getScene().getNumCols() > 0 && bound.getScene().getNumRows() > 0;
}

// The background pixel (first byte of each sample, in band order), white for
// a CMYK source, otherwise the black the bitmap starts with.
void fillBackground(ViewerBitmap& bitmap, const BVIImageStage& stage, bool sourceIsCMYK)
{
    // Zero-initialised, so bytes for samples the background pixel lacks stay 0.
    std::uint8_t pixel[3] = {};
    // At most three bytes: grey or colour.
    const std::int32_t bytesPerPixel = std::min(bitmap.getBytesPerPixel(), std::int32_t{3});
    if (const BVIPixel* background = stage.getBackgroundPixel()) {
        for (std::int32_t k = 0; k < bytesPerPixel; ++k) {
            // Only the first byte of each sample is copied; a one-sample background on a
            // three-byte bitmap gives (v, 0, 0).
            const auto sample = static_cast<std::uint16_t>(k);
            if (sample < background->getNumSamples())
                std::memcpy(&pixel[k], background->getSample(sample).getValueBytes(), 1);
        }
    } else if (sourceIsCMYK) {
        std::fill(std::begin(pixel), std::end(pixel), std::uint8_t{255});
    } else {
        return; // black, as allocated
    }

    const std::span<std::uint8_t> bytes = bitmap.getPixels();
    // Rows are addressed through the stride, which may be wider than width times bytes per pixel.
    const std::size_t stride = bitmap.getRowStride();
    for (std::int32_t r = 0; r < bitmap.getHeight(); ++r) {
        std::uint8_t* row = bytes.data() + static_cast<std::size_t>(r) * stride;
        for (std::int32_t c = 0; c < bitmap.getWidth(); ++c)
            std::memcpy(row + static_cast<std::size_t>(c) * bytesPerPixel, pixel,
                        static_cast<std::size_t>(bytesPerPixel));
    }
}

} // namespace

KorvidViewCore::KorvidViewCore(const KorvidDocCore& doc) : m_doc(doc) {}

KorvidViewCore::~KorvidViewCore() = default;

KorvidViewCore::Result KorvidViewCore::onUpdate(int hint, std::int32_t clientWidth,
                                                std::int32_t clientHeight)
{
    // Any other hint leaves the view untouched and reports nothing rendered.
    if (hint != kHintNewPipeline)
        return {};
    // Tiles of the file shown before stay apart from the new file's.
    ++m_fileId;
    // Allows one read failure of the new file to be reported again by poll.
    m_fatalReported = false;
    return reset(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::reset(std::int32_t clientWidth, std::int32_t clientHeight)
{
    Result result;
    // No pipeline: the bitmap is emptied and the whole view state returns to its defaults,
    // reported as rendered so the window repaints blank.
    BVIImageStage* stage = m_doc.getPipeline();
    if (!stage) {
        // After a failed open nothing of the old image may stay on screen.
        m_bitmap = ViewerBitmap();
        m_dragging = false;
        m_centerX = m_centerY = 0;
        m_magnification = 1.0;
        m_lastGoodCenterX = m_lastGoodCenterY = 0;
        m_lastGoodMagnification = 1.0;
        m_requestedX = m_requestedY = 0.0;
        result.rendered = true;
        return result;
    }

    m_centerX = toInt32(static_cast<double>(stage->getWidth() / 2));
    m_centerY = toInt32(static_cast<double>(stage->getHeight() / 2));
    BVIScene fit;
    // Starts fitted to the window; if fitting fails, magnification 1 is used.
    m_magnification = BVIBoundScene::fitImageInWindow(*stage, clientWidth, clientHeight, fit) ==
                              Status::success
                          ? fit.getMagnification()
                          : 1.0;
    // The starting view becomes the fallback for later renders that miss the image.
    m_lastGoodCenterX = m_centerX;
    m_lastGoodCenterY = m_centerY;
    m_lastGoodMagnification = m_magnification;
    return render(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::render(std::int32_t clientWidth, std::int32_t clientHeight)
{
    Result result;
    // Each render starts from an empty bitmap and drops the tile grids and tiles held for the
    // previous view; the tile cache is kept.
    m_bitmap = ViewerBitmap();
    m_exact.reset();
    m_coarse.reset();
    m_viewTiles.clear();
    BVIImageStage* stage = m_doc.getPipeline();
    // A view that needs no tiles drops what the worker still has to read.
    struct CancelUnlessSubmitted {
        TileRenderer* renderer;
        bool submitted = false;
        ~CancelUnlessSubmitted()
        {
            if (renderer && !submitted)
                renderer->cancel();
        }
    } cancel{m_renderer.get()};
    // Not rendered when there is no pipeline; every later return reports rendered, even with only
    // background shown.
    if (!stage)
        return result;
    result.rendered = true;

    // A minimised or not yet laid out window shows nothing and reads nothing.
    if (clientWidth <= 0 || clientHeight <= 0)
        return result;

    // The viewer filter delivers 8-bit grey or 8-bit three-band pixels; any
    // other layout would not fit the bitmap, so it is not drawn.
    const BVIPixel& props = stage->getPixelProps();
    const std::uint16_t bands = props.getNumSamples();
    const std::uint32_t bytesPerPixel = props.getBytesPerPixel();
    // Example: three 16-bit bands give 6 bytes per pixel, not 3, so the bitmap stays empty.
    if ((bands != 1 && bands != 3) || bytesPerPixel != bands)
        return result;

    m_bitmap = ViewerBitmap(clientWidth, clientHeight,
                            bands == 3 ? kColourBitsPerPixel : kGreyBitsPerPixel);
    if (m_bitmap.empty())
        return result;
    fillBackground(m_bitmap, *stage, m_doc.isSourceCMYK());

    BVIBoundScene bound(*stage);
    BVIScene requested =
        sceneAround(m_centerX, m_centerY, m_magnification, clientWidth, clientHeight);
    // A pan or zoom that leaves the image snaps back to the last view that showed part of it,
    // trying once.
    bool visible = clipToImage(bound, requested);
    if (!visible) {
        m_centerX = m_lastGoodCenterX;
        m_centerY = m_lastGoodCenterY;
        m_magnification = m_lastGoodMagnification;
        requested = sceneAround(m_centerX, m_centerY, m_magnification, clientWidth, clientHeight);
        visible = clipToImage(bound, requested);
    }
    // Stored even when nothing is visible; statusText and zoomAbout add this magnified-pixel
    // origin to client coordinates.
    m_requestedX = requested.getX();
    m_requestedY = requested.getY();
    // Even the last good view shows nothing: keep the background.
    if (!visible)
        return result;

    const BVIScene& clipped = bound.getScene();
    // Where the clipped scene starts inside the bitmap: a requested left column of -100 clipped to
    // 0 gives dx 100.
    const std::int64_t dx = clipped.getUpperLeftCol() - requested.getUpperLeftCol();
    const std::int64_t dy = clipped.getUpperLeftRow() - requested.getUpperLeftRow();
    const std::int64_t cols = clipped.getNumCols();
    const std::int64_t rows = clipped.getNumRows();
    // The clipped scene lies inside the requested one, which has the bitmap's
    // size; checked all the same before anything is written.
    if (dx < 0 || dy < 0 || dx + cols > clientWidth || dy + rows > clientHeight)
        return result;
    if (m_renderer) {
        // Marks the hand-off so the guard does not cancel jobs renderInBackground is about to
        // submit.
        cancel.submitted = true;
        return renderInBackground(*stage, clientWidth, clientHeight);
    }

    std::unique_ptr<BVISceneBuffer> buffer;
    // The buffer holds only the clipped scene, not the whole client area.
    BV_STATUS status = BVISceneBuffer::create(props, static_cast<std::uint32_t>(cols),
                                              static_cast<std::uint32_t>(rows), buffer);
    if (status == Status::success)
        status = stage->read(clipped, *buffer);
    if (status == Status::success) {
        const std::size_t stride = m_bitmap.getRowStride();
        std::uint8_t* at = m_bitmap.getPixels().data() + static_cast<std::size_t>(dy) * stride +
                           static_cast<std::size_t>(dx) * bytesPerPixel;
        // Steps of one pixel and one bitmap row place the clipped pixels at (dx, dy) in the
        // bitmap.
        status = buffer->exportTo(at, static_cast<std::ptrdiff_t>(bytesPerPixel),
                                  static_cast<std::ptrdiff_t>(stride), 1);
    }
    // A failure of creating the buffer, reading or exporting each becomes a read-failure fatal
    // result, and the last good view is left as it was.
    if (status != Status::success) {
        result.fatal = ViewerFatal{kCaptionReadFailed, status};
        return result;
    }

    // Only a completed synchronous draw updates the fallback view.
    m_lastGoodCenterX = m_centerX;
    m_lastGoodCenterY = m_centerY;
    m_lastGoodMagnification = m_magnification;
    return result;
}

// Plain click doubles the magnification, shift or ctrl halves it; a step past the stage's limits
// is ignored without rendering. E.g. at 0.25 with minimum 0.125, one halving is allowed and the
// next is not.
KorvidViewCore::Result KorvidViewCore::leftButtonDown(bool shiftOrCtrl, std::int32_t clientWidth,
                                                      std::int32_t clientHeight)
{
    const BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return {};
    double magnification = 0.0;
    if (shiftOrCtrl) {
        magnification = m_magnification * 0.5;
        if (magnification < stage->getMinMagnification())
            return {};
    } else {
        magnification = m_magnification * 2.0;
        if (magnification > stage->getMaxMagnification())
            return {};
    }
    m_magnification = magnification;
    return render(clientWidth, clientHeight);
}

void KorvidViewCore::rightButtonDown(std::int32_t x, std::int32_t y, bool shiftOrCtrl)
{
    if (!m_doc.getPipeline() || shiftOrCtrl)
        return;
    // The drag start is in client pixels, and rightButtonUp measures the move from it.
    m_dragStartX = x;
    m_dragStartY = y;
    m_dragging = true;
}

KorvidViewCore::Result KorvidViewCore::rightButtonUp(std::int32_t x, std::int32_t y,
                                                     std::int32_t clientWidth,
                                                     std::int32_t clientHeight)
{
    if (!m_dragging)
        return {};
    m_dragging = false;
    if (!m_doc.getPipeline())
        return {};
    const double dx = static_cast<double>(x) - m_dragStartX;
    const double dy = static_cast<double>(y) - m_dragStartY;
    // The centre moves against the drag in base pixels, rounded half up: a 100-pixel drag right at
    // magnification 2 moves the centre 50 left.
    m_centerX = toInt32(m_centerX - std::floor(dx / m_magnification + 0.5));
    m_centerY = toInt32(m_centerY - std::floor(dy / m_magnification + 0.5));
    return render(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::resize(std::int32_t clientWidth, std::int32_t clientHeight)
{
    if (!m_doc.getPipeline())
        return {};
    return render(clientWidth, clientHeight);
}

std::optional<std::string> KorvidViewCore::statusText(std::int32_t x, std::int32_t y) const
{
    const BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return std::nullopt;
    // Client pixel to base-image pixel: x 10, requested origin 90 and magnification 0.5 give
    // column 200.
    const double col = (x + m_requestedX) / m_magnification;
    const double row = (y + m_requestedY) / m_magnification;
    const BVIGeoCoord& geo = stage->getGeoCoord();
    // The affine georeference maps column and row to ground: origin plus column times resolution
    // plus row times rotation.
    const double groundX = geo.getULX() + col * geo.getXRes() + row * geo.getXRot();
    const double groundY = geo.getULY() + col * geo.getYRot() + row * geo.getYRes();
    return formatStatus(toInt32(col), toInt32(row), groundX, groundY, m_magnification);
}

void KorvidViewCore::enableBackground(const BackgroundOptions& options)
{
    // The old renderer goes before the cache it was built on is replaced.
    m_renderer.reset();
    m_options = options;
    // Tile size is at least 1 because tilesOf divides by it, and coarse levels are not negative.
    m_options.tileSize = std::max(options.tileSize, std::int32_t{1});
    m_options.coarseLevels = std::max(options.coarseLevels, 0);
    m_cache = std::make_unique<TileCache>(options.cacheBytes);
    m_renderer = std::make_unique<TileRenderer>(*m_cache);
}

void KorvidViewCore::setTileNotifier(std::function<void()> notify)
{
    // Without a renderer the notifier is dropped, so this must follow enableBackground.
    if (m_renderer)
        m_renderer->setNotifier(std::move(notify));
}

TileRenderer::Progress KorvidViewCore::progress() const
{
    return m_renderer ? m_renderer->progress() : TileRenderer::Progress{};
}

void KorvidViewCore::waitIdle()
{
    if (m_renderer)
        m_renderer->waitIdle();
}

void KorvidViewCore::stopBackground()
{
    if (!m_renderer)
        return;
    // Cancels pending jobs, then blocks until the worker has stopped.
    m_renderer->cancel();
    m_renderer->waitIdle();
}

KorvidViewCore::Result KorvidViewCore::poll()
{
    Result result;
    if (!m_renderer)
        return result;
    bool changed = false;
    for (FinishedTile& finished : m_renderer->takeFinished()) {
        // Only tiles whose file id, magnification and phase match the current exact or coarse grid
        // are kept for this view; the rest of the finished list is skipped.
        if ((m_exact && belongs(finished.key, *m_exact)) ||
            (m_coarse && belongs(finished.key, *m_coarse))) {
            m_viewTiles[finished.key] = std::move(finished.tile);
            changed = true;
        }
    }
    // Recomposed only when a matching tile arrived and a bitmap exists.
    if (changed && !m_bitmap.empty()) {
        compose();
        result.rendered = true;
    }
    if (const std::optional<BV_STATUS> failure = m_renderer->takeFailure();
        failure && !m_fatalReported) {
        m_fatalReported = true;
        result.fatal = ViewerFatal{kCaptionReadFailed, *failure};
    }
    return result;
}

std::optional<KorvidViewCore::Grid> KorvidViewCore::gridAt(double magnification, double width,
                                                           double height) const
{
    BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return std::nullopt;
    // Same requested scene as render, but at any magnification and size, so coarse grids cover the
    // same area.
    const BVIScene requested = BVIScene::fromCenter(m_centerX * magnification,
                                                    m_centerY * magnification, width, height,
                                                    magnification);
    BVIBoundScene bound(*stage);
    if (!clipToImage(bound, requested))
        return std::nullopt;
    std::uint32_t imageCols = 0, imageRows = 0;
    if (stage->getDimensionsAtMagnification(magnification, imageCols, imageRows) !=
        Status::success)
        return std::nullopt;
    const BVIScene& clipped = bound.getScene();
    Grid grid;
    grid.magnification = magnification;
    // Samples sit at their column plus this phase, as in one read of the
    // clipped scene; tiles read with it hold exactly that read's samples.
    grid.phaseX = clipped.getX() - static_cast<double>(clipped.getUpperLeftCol());
    grid.phaseY = clipped.getY() - static_cast<double>(clipped.getUpperLeftRow());
    // The requested upper-left is the bitmap's (0, 0); col0 to col1 and row0 to row1 are the
    // half-open visible ranges.
    grid.originCol = requested.getUpperLeftCol();
    grid.originRow = requested.getUpperLeftRow();
    grid.col0 = clipped.getUpperLeftCol();
    grid.row0 = clipped.getUpperLeftRow();
    grid.col1 = clipped.getLowerRightCol() + 1;
    grid.row1 = clipped.getLowerRightRow() + 1;
    grid.imageCols = imageCols;
    grid.imageRows = imageRows;
    // Negative starts or empty ranges are rejected, since tilesOf divides these by the tile size.
    if (grid.col0 < 0 || grid.row0 < 0 || grid.col1 <= grid.col0 || grid.row1 <= grid.row0)
        return std::nullopt;
    return grid;
}

TileKey KorvidViewCore::keyOf(const Grid& grid, std::int64_t col, std::int64_t row) const
{
    return TileKey{m_fileId, grid.magnification, grid.phaseX, grid.phaseY, col, row};
}

bool KorvidViewCore::belongs(const TileKey& key, const Grid& grid) const
{
    // Column and row are not compared: any tile of the grid belongs.
    return key.file == m_fileId && key.magnification == grid.magnification &&
           key.phaseX == grid.phaseX && key.phaseY == grid.phaseY;
}

std::vector<TileRequest> KorvidViewCore::tilesOf(const Grid& grid) const
{
    const std::int64_t size = m_options.tileSize;
    std::vector<TileRequest> tiles;
    // Tiles align to multiples of the tile size from the image's corner, not the view, so a panned
    // view reuses them. Size 256 with columns 100 to 599 gives tile columns 0 to 2.
    for (std::int64_t ty = grid.row0 / size; ty <= (grid.row1 - 1) / size; ++ty)
        for (std::int64_t tx = grid.col0 / size; tx <= (grid.col1 - 1) / size; ++tx) {
            const std::int64_t c0 = tx * size;
            const std::int64_t r0 = ty * size;
            // Edge tiles end at the image size: tile column 2 at size 256 with 700 image columns
            // is 188 wide.
            const std::int64_t c1 = std::min(c0 + size, grid.imageCols);
            const std::int64_t r1 = std::min(r0 + size, grid.imageRows);
            tiles.push_back({keyOf(grid, tx, ty),
                             BVIScene(static_cast<double>(c0) + grid.phaseX,
                                      static_cast<double>(r0) + grid.phaseY,
                                      static_cast<double>(c1 - c0), static_cast<double>(r1 - r0),
                                      grid.magnification)});
        }
    return tiles;
}

std::shared_ptr<const Tile> KorvidViewCore::tileFor(const TileKey& key)
{
    // The view's own map comes first; a cache hit is copied into it, and the shared_ptr keeps that
    // tile alive for this view.
    if (const auto it = m_viewTiles.find(key); it != m_viewTiles.end())
        return it->second;
    std::shared_ptr<const Tile> tile = m_cache->find(key);
    if (tile)
        m_viewTiles.emplace(key, tile);
    return tile;
}

KorvidViewCore::Result KorvidViewCore::renderInBackground(BVIImageStage& stage,
                                                          std::int32_t clientWidth,
                                                          std::int32_t clientHeight)
{
    Result result;
    result.rendered = true;
    // The view shows part of the image, so it is good whatever the reads do.
    m_lastGoodCenterX = m_centerX;
    m_lastGoodCenterY = m_centerY;
    m_lastGoodMagnification = m_magnification;

    // If nothing is visible, jobs still queued are dropped and only the background shows.
    m_exact = gridAt(m_magnification, clientWidth, clientHeight);
    if (!m_exact) {
        m_renderer->cancel();
        return result;
    }
    std::vector<TileRequest> exact = tilesOf(*m_exact);
    // Cached tiles are drawn by compose and not read again.
    std::erase_if(exact, [this](const TileRequest& t) { return m_cache->contains(t.key); });

    std::vector<TileRequest> jobs;
    if (!exact.empty()) {
        // A coarser level already read shows at once; otherwise the coarsest
        // one allowed is read first, being the cheapest.
        std::optional<Grid> last;
        std::vector<TileRequest> lastTiles;
        double magnification = m_magnification;
        // Halves up to coarseLevels times, stopping below the stage's minimum or when a level is
        // not visible. E.g. magnification 1, three levels and minimum 0.25 try 0.5 and 0.25, then
        // stop.
        for (int k = 1; k <= m_options.coarseLevels; ++k) {
            magnification *= 0.5;
            if (magnification < stage.getMinMagnification())
                break;
            // The window shrinks with the level so the coarse grid covers the same area: 800
            // pixels at scale 0.25 become 200.
            const double scale = magnification / m_magnification;
            std::optional<Grid> grid = gridAt(magnification, clientWidth * scale,
                                              clientHeight * scale);
            if (!grid)
                break;
            std::vector<TileRequest> tiles = tilesOf(*grid);
            std::erase_if(tiles, [this](const TileRequest& t) { return m_cache->contains(t.key); });
            last = grid;
            lastTiles = std::move(tiles);
            // A level with every tile cached is used at once, with no coarse jobs.
            if (lastTiles.empty())
                break;
        }
        if (last) {
            m_coarse = last;
            jobs = std::move(lastTiles);
        }
    }

    // Exact tiles from the centre outwards.
    const double midCol = static_cast<double>(m_exact->originCol) + clientWidth * 0.5;
    const double midRow = static_cast<double>(m_exact->originRow) + clientHeight * 0.5;
    const auto distance = [&](const TileRequest& t) {
        const double dx = t.scene.getX() + t.scene.getWidth() * 0.5 - midCol;
        const double dy = t.scene.getY() + t.scene.getHeight() * 0.5 - midRow;
        return dx * dx + dy * dy;
    };
    // Nearest tiles are read first; the stable sort keeps row order among equal distances, and
    // coarse jobs stay ahead of all exact ones.
    std::stable_sort(exact.begin(), exact.end(), [&](const TileRequest& a, const TileRequest& b) {
        return distance(a) < distance(b);
    });
    jobs.insert(jobs.end(), std::make_move_iterator(exact.begin()),
                std::make_move_iterator(exact.end()));

    // Cached tiles show before any read starts.
    compose();
    m_renderer->submit(&stage, std::move(jobs));
    return result;
}

void KorvidViewCore::compose()
{
    const BVIImageStage* stage = m_doc.getPipeline();
    if (!stage || !m_exact || m_bitmap.empty())
        return;
    // Each compose repaints the background, so areas no tile covers show it.
    fillBackground(m_bitmap, *stage, m_doc.isSourceCMYK());
    const Grid& grid = *m_exact;
    const std::int32_t width = m_bitmap.getWidth();
    const std::int32_t height = m_bitmap.getHeight();
    const auto bpp = static_cast<std::size_t>(m_bitmap.getBytesPerPixel());
    const std::size_t stride = m_bitmap.getRowStride();
    std::uint8_t* const bits = m_bitmap.getPixels().data();
    const std::int64_t size = m_options.tileSize;

    // Exact tiles first; what they leave is drawn from the coarse level.
    std::vector<std::uint8_t> covered(static_cast<std::size_t>(width) * height, 0);
    std::size_t coveredCount = 0;
    for (const TileRequest& request : tilesOf(grid)) {
        const std::shared_ptr<const Tile> tile = tileFor(request.key);
        if (!tile || static_cast<std::size_t>(tile->bytesPerPixel) != bpp)
            continue;
        const std::int64_t c0 = request.key.col * size;
        const std::int64_t r0 = request.key.row * size;
        // The tile's span is cut to the visible grid and to the bitmap window; edge tiles may be
        // narrower or shorter than the tile size.
        const std::int64_t cFrom = std::max({c0, grid.col0, grid.originCol});
        const std::int64_t cTo =
            std::min({c0 + tile->width, grid.col1, grid.originCol + width});
        const std::int64_t rFrom = std::max({r0, grid.row0, grid.originRow});
        const std::int64_t rTo =
            std::min({r0 + tile->height, grid.row1, grid.originRow + height});
        if (cFrom >= cTo || rFrom >= rTo)
            continue;
        const auto count = static_cast<std::size_t>(cTo - cFrom);
        for (std::int64_t r = rFrom; r < rTo; ++r) {
            const auto y = static_cast<std::size_t>(r - grid.originRow);
            const auto x = static_cast<std::size_t>(cFrom - grid.originCol);
            const std::uint8_t* from =
                tile->pixels.data() +
                (static_cast<std::size_t>(r - r0) * static_cast<std::size_t>(tile->width) +
                 static_cast<std::size_t>(cFrom - c0)) * bpp;
            std::memcpy(bits + y * stride + x * bpp, from, count * bpp);
            std::fill_n(covered.begin() + static_cast<std::ptrdiff_t>(y * width + x), count,
                        std::uint8_t{1});
            coveredCount += count;
        }
    }

    // Visible pixel count: an 800 by 600 window fully inside the image gives 480000; if exact
    // tiles covered that many, the coarse pass is skipped.
    const std::size_t visible =
        static_cast<std::size_t>(std::min(grid.col1, grid.originCol + width) -
                                 std::max(grid.col0, grid.originCol)) *
        static_cast<std::size_t>(std::min(grid.row1, grid.originRow + height) -
                                 std::max(grid.row0, grid.originRow));
    if (!m_coarse || coveredCount >= visible)
        return;

    // The coarse level, scaled up by nearest sample.
    const Grid& coarse = *m_coarse;
    // Coarse tiles are fetched once into a row-major table indexed by (ty - ty0) * across + (tx -
    // tx0).
    const std::int64_t tx0 = coarse.col0 / size, tx1 = (coarse.col1 - 1) / size;
    const std::int64_t ty0 = coarse.row0 / size, ty1 = (coarse.row1 - 1) / size;
    const std::int64_t across = tx1 - tx0 + 1;
    std::vector<std::shared_ptr<const Tile>> tiles;
    tiles.reserve(static_cast<std::size_t>(across * (ty1 - ty0 + 1)));
    bool any = false;
    for (std::int64_t ty = ty0; ty <= ty1; ++ty)
        for (std::int64_t tx = tx0; tx <= tx1; ++tx) {
            std::shared_ptr<const Tile> tile = tileFor(keyOf(coarse, tx, ty));
            // A tile with another pixel size is treated as missing.
            if (tile && static_cast<std::size_t>(tile->bytesPerPixel) != bpp)
                tile.reset();
            any = any || tile;
            tiles.push_back(std::move(tile));
        }
    if (!any)
        return;
    // Coarse to exact magnification, e.g. 0.5 for one level down.
    const double ratio = coarse.magnification / grid.magnification;
    const auto coarseIndex = [ratio](std::int64_t sample, double phase, double coarsePhase,
                                     std::int64_t lo, std::int64_t hi) {
        // Maps the centre of an exact sample into the coarse grid. Ratio 0.5, sample 101 and zero
        // phases give 50.75, floored to 50; the clamp keeps the index inside the coarse range and
        // so inside the tile table.
        const double at = (static_cast<double>(sample) + phase + 0.5) * ratio - coarsePhase;
        return std::clamp(static_cast<std::int64_t>(std::floor(at)), lo, hi - 1);
    };
    for (std::int64_t r = std::max(grid.row0, grid.originRow);
         r < std::min(grid.row1, grid.originRow + height); ++r) {
        const std::int64_t cr = coarseIndex(r, grid.phaseY, coarse.phaseY, coarse.row0, coarse.row1);
        const std::int64_t ty = cr / size;
        const auto y = static_cast<std::size_t>(r - grid.originRow);
        for (std::int64_t c = std::max(grid.col0, grid.originCol);
             c < std::min(grid.col1, grid.originCol + width); ++c) {
            const auto x = static_cast<std::size_t>(c - grid.originCol);
            if (covered[y * static_cast<std::size_t>(width) + x])
                continue;
            const std::int64_t cc =
                coarseIndex(c, grid.phaseX, coarse.phaseX, coarse.col0, coarse.col1);
            const std::int64_t tx = cc / size;
            const Tile* tile = tiles[static_cast<std::size_t>((ty - ty0) * across + (tx - tx0))].get();
            if (!tile)
                continue;
            const std::int64_t tc = cc - tx * size;
            const std::int64_t tr = cr - ty * size;
            // Coarse edge tiles can be smaller than the tile size.
            if (tc >= tile->width || tr >= tile->height)
                continue;
            std::memcpy(bits + y * stride + x * bpp,
                        tile->pixels.data() +
                            (static_cast<std::size_t>(tr) * static_cast<std::size_t>(tile->width) +
                             static_cast<std::size_t>(tc)) * bpp,
                        bpp);
        }
    }
}

KorvidViewCore::Result KorvidViewCore::pan(std::int32_t dx, std::int32_t dy,
                                           std::int32_t clientWidth, std::int32_t clientHeight)
{
    if (!m_doc.getPipeline())
        return {};
    // Rounded half away from zero, so that a step and its opposite cancel.
    m_centerX = toInt32(m_centerX + std::round(dx / m_magnification));
    m_centerY = toInt32(m_centerY + std::round(dy / m_magnification));
    return render(clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::zoom(bool in, std::int32_t clientWidth,
                                            std::int32_t clientHeight)
{
    // Zooming out is the shift or ctrl click, so the same limits apply and the centre is kept.
    return leftButtonDown(!in, clientWidth, clientHeight);
}

KorvidViewCore::Result KorvidViewCore::zoomAbout(bool in, std::int32_t x, std::int32_t y,
                                                 std::int32_t clientWidth,
                                                 std::int32_t clientHeight)
{
    const BVIImageStage* stage = m_doc.getPipeline();
    if (!stage)
        return {};
    const double magnification = in ? m_magnification * 2.0 : m_magnification * 0.5;
    if (magnification < stage->getMinMagnification() ||
        magnification > stage->getMaxMagnification())
        return {};
    // The image point under (x, y) stays under it.
    const double col = (x + m_requestedX) / m_magnification;
    const double row = (y + m_requestedY) / m_magnification;
    // The new centre keeps that point under the cursor. Width 800, x 600, column 1000 and new
    // magnification 2 give 1000 - 200 / 2 = 900.
    m_centerX = toInt32(std::floor(col - (x - clientWidth * 0.5) / magnification + 0.5));
    m_centerY = toInt32(std::floor(row - (y - clientHeight * 0.5) / magnification + 0.5));
    m_magnification = magnification;
    return render(clientWidth, clientHeight);
}

} // namespace Brevant::Viewer
