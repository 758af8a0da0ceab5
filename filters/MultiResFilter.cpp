/*
 * Serves reads of a source stage at any magnification by choosing a source level and resampling
 * it. initialize fixes this stage's size, geo coordinates and magnification range from the source
 * and the scale factors. mapScene turns an output scene into a source level, sampling factors, a
 * source rectangle and a read mode, and the query methods reuse it. A read runs beginDecode, then
 * decodeStripInto for each output strip from top to bottom (windowed and pass-through reads depend
 * on that order), then endDecode. In windowed mode two source strips held in m_windowA and
 * m_windowB slide down the source as output rows advance, and the resampler reads across both as
 * one area.
 */
#include "filters/MultiResFilter.h"
#include "core/MagnifiedSize.h"

#include "core/GeoCoord.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <utility>

namespace Brevant {

namespace {

// Largest width or height accepted: initialize reports integerOverflow above it and
// readSourceStrip rejects larger strips, so the casts to 32-bit sizes stay in range.
constexpr double kMaxDimension = 2147483647.0;

// Index of the source pixel under position p, with p clamped to [0, size].
std::int64_t pixelUnder(double p, std::int64_t size)
{
    const double high = static_cast<double>(size);
    p = p > 0.0 ? p : 0.0;
    p = p < high ? p : high;
    // A p equal to size would index one past the end, so the result is capped at size - 1: with
    // size 10, p = 10.0 gives 9 and p = -3.0 gives 0.
    return std::min(static_cast<std::int64_t>(p), size - 1);
}

// v clamped into [lo, hi] in double first, so that huge values convert safely.
std::int64_t clampToIndex(double v, std::int64_t lo, std::int64_t hi)
{
    v = v > static_cast<double>(lo) ? v : static_cast<double>(lo);
    v = v < static_cast<double>(hi) ? v : static_cast<double>(hi);
    // Example: clampToIndex(1e30, 0, 99) is 99 and clampToIndex(-5.5, 0, 99) is 0; values inside
    // the range are truncated by the cast.
    return static_cast<std::int64_t>(v);
}

bool positiveFinite(double v)
{
    // NaN fails both tests, so it counts as not positive-finite along with zero, negatives and
    // infinities.
    return v > 0.0 && std::isfinite(v);
}

// Positions of the samples of `scene`: scene column x + i maps to source
// column (x + i) * xf, whatever the column the read or the strip began at.
BVIResampleGrid gridOf(const BVIScene& scene, double xf, double yf)
{
    BVIResampleGrid grid;
    // Starts are zero and the bases carry the scene's own position, so one grid serves every strip
    // of a read; gridFor later sets the row index and the buffer origins.
    grid.xStart = 0.0;
    grid.yStart = 0.0;
    grid.xBase = scene.getX();
    grid.yBase = scene.getY();
    grid.xStep = xf;
    grid.yStep = yf;
    return grid;
}

} // namespace

// The same bias that initialize restores.
BVIMultiResFilter::BVIMultiResFilter() : m_levelThreshold(std::log2(4.0 / 3.0)) {}

BVIMultiResFilter::~BVIMultiResFilter() = default;

void BVIMultiResFilter::setScaleFactors(double xScale, double yScale)
{
    // If either factor is zero, initialize replaces both with its scale argument, so a call here
    // with one zero factor has no lasting effect.
    m_xScale = xScale;
    m_yScale = yScale;
}

BV_STATUS BVIMultiResFilter::initialize(BVIImageStage* source, double scale, double minMag,
                                        double maxMag)
{
    if (!source)
        return Status::nullPointer;
    // A failure from the base class returns before any of this stage's own state changes.
    if (BV_STATUS st = BVIImageFilter::initialize(source))
        return st;

    // This stage starts with the source's strip height; beginDecode may later raise
    // m_sourceStripHeight to fit the kernel.
    m_sourceStripHeight = source->getStripHeight();
    if (BV_STATUS st = setStripHeight(m_sourceStripHeight))
        return st;

    // A nonzero factor set earlier is also replaced when the other one is still zero.
    if (m_xScale == 0.0 || m_yScale == 0.0)
        m_xScale = m_yScale = scale;
    // This also rejects a scale argument of zero or less when it was used, and an inverted
    // magnification range.
    if (!positiveFinite(m_xScale) || !positiveFinite(m_yScale) || !positiveFinite(minMag) ||
        !positiveFinite(maxMag) || maxMag < minMag)
        return Status::filterInvalidArgument;
    // Any threshold set before initialize is reset here, so setLevelThreshold takes effect only
    // after this call.
    m_levelThreshold = std::log2(4.0 / 3.0);

    // Sizes round up: a 1001-pixel source at scale 0.3 gives 300.3, so 301 columns.
    const double width = std::ceil(static_cast<double>(source->getWidth()) * m_xScale);
    const double height = std::ceil(static_cast<double>(source->getHeight()) * m_yScale);
    if (width > kMaxDimension || height > kMaxDimension)
        return Status::integerOverflow;
    setDimensions(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));

    try {
        BVIGeoCoord geo = source->getGeoCoord();
        // A scale of 2 halves each pixel's resolution and rotation terms, so the transform still
        // spans the same ground area with twice the pixels.
        geo.setXRes(geo.getXRes() / m_xScale);
        geo.setXRot(geo.getXRot() / m_xScale);
        geo.setYRes(geo.getYRes() / m_yScale);
        geo.setYRot(geo.getYRot() / m_yScale);
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
    } catch (const BVUtilException& e) {
        // Exceptions of these two kinds from copying or setting the geo coordinates become status
        // codes.
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }

    // t is the geometric mean of the scales, so source level m appears here as m * t. Example: a
    // source range of 1/8 to 1 with both scales 0.5 gives 1/16 to 0.5, and with minMag 0.25 and
    // maxMag 4 the final range is 1/16 to 4.
    const double t = std::sqrt(m_xScale * m_yScale);
    setMagnificationRange(std::min(minMag, source->getMinMagnification() * t),
                          std::max(maxMag, source->getMaxMagnification() * t));
    // Each initialize ends by selecting nearest-neighbour resampling, which replaces any method
    // set earlier; its status is the result.
    return setResampleMethod(NEAREST);
}

BV_STATUS BVIMultiResFilter::setLevelThreshold(double threshold)
{
    // Any finite value is accepted, including negatives; larger values move the level choice in
    // mapScene toward lower-magnification source levels.
    if (!std::isfinite(threshold))
        return Status::filterInvalidArgument;
    m_levelThreshold = threshold;
    return Status::success;
}

BV_STATUS BVIMultiResFilter::setResampleMethod(BVIResampleMethod method)
{
    // The windows of a read in progress were sized for the current kernel.
    if (getCurrentScene())
        return Status::badContext;
    // The resampler is built for the pixels' common data type; when none exists for that pair, the
    // current one stays and filterInvalidArgument is returned.
    auto resampler = BVIResampler::createResampler(getPixelProps().getCommonDataType(), method);
    if (!resampler)
        return Status::filterInvalidArgument;
    m_resampler = std::move(resampler);
    return Status::success;
}

BV_STATUS BVIMultiResFilter::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                          std::uint32_t& h) const
{
    return getSizeAtMagnification(*this, mag, w, h);
}

bool BVIMultiResFilter::supportsCapability(std::uint32_t kind) const
{
    // Because it resamples, this stage reports any magnification whatever the source supports.
    if (kind == kCapabilityAnyMagnification)
        return true;
    return BVIMultiResFilterBase::supportsCapability(kind);
}

bool BVIMultiResFilter::mapScene(const BVIScene& scene, Mapping& out) const
{
    // Every caller treats false as "does not map"; each early return leaves out untouched.
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return false;

    // The scene's integer rectangle clipped to this stage.
    const double m = scene.getMagnification();
    std::uint32_t stageW = 0, stageH = 0;
    // The scene's corners may lie outside the stage; the clip below keeps only the part that has
    // pixels, and an empty result does not map.
    if (getDimensionsAtMagnification(m, stageW, stageH) != Status::success)
        return false;
    const std::int64_t sceneUlx = scene.getUpperLeftCol();
    const std::int64_t sceneUly = scene.getUpperLeftRow();
    const std::int64_t ulx = std::max<std::int64_t>(sceneUlx, 0);
    const std::int64_t uly = std::max<std::int64_t>(sceneUly, 0);
    const std::int64_t lrx =
        std::min<std::int64_t>(scene.getLowerRightCol(), std::int64_t{stageW} - 1);
    const std::int64_t lry =
        std::min<std::int64_t>(scene.getLowerRightRow(), std::int64_t{stageH} - 1);
    if (lrx < ulx || lry < uly)
        return false;

    // Source level nearest to the target, within the source's range.
    const double mx = m * m_xScale;
    const double my = m * m_yScale;
    const double target = std::sqrt(mx * my);
    if (!positiveFinite(target))
        return false;
    // A source that reads at any magnification is asked for the target itself. Otherwise s is a
    // power of two biased by the threshold: with the default log2(4/3), targets above 2/3 up to
    // 4/3 use level 1 and those above 1/3 up to 2/3 use 0.5. Example: target 0.3 gives floor(1.737
    // + 0.415) = 2, so s = 0.25.
    double s = source->supportsCapability(kCapabilityAnyMagnification)
                   ? target
                   : std::exp2(-std::floor(-std::log2(target) + m_levelThreshold));
    const double sourceMin = source->getMinMagnification();
    const double sourceMax = source->getMaxMagnification();
    // The level is clamped to the source's range; an s equal to or above the maximum takes the
    // maximum.
    if (s < sourceMin)
        s = sourceMin;
    else if (s >= sourceMax)
        s = sourceMax;
    if (!positiveFinite(s))
        return false;
    // Source pixels per output pixel: at magnification 1 with scale 0.25, level 0.25 gives 1, a
    // plain copy.
    const double xf = s / mx;
    const double yf = s / my;
    if (!positiveFinite(xf) || !positiveFinite(yf))
        return false;

    std::uint32_t w = 0, h = 0;
    if (source->getDimensionsAtMagnification(s, w, h) != Status::success || w == 0 || h == 0)
        return false;
    const std::int64_t sw = w;
    const std::int64_t sh = h;
    // Integer source rectangle: the left edge is floored and the right edge rounds the scaled end.
    // Example: columns 10 to 19 with xf 0.5 give 5 and floor(20 * 0.5 + 0.5) - 1 = 9.
    std::int64_t sulx = clampToIndex(std::floor(static_cast<double>(ulx) * xf), 0, sw - 1);
    std::int64_t suly = clampToIndex(std::floor(static_cast<double>(uly) * yf), 0, sh - 1);
    std::int64_t slrx =
        clampToIndex(std::floor(static_cast<double>(lrx + 1) * xf + 0.5) - 1.0, 0, sw - 1);
    std::int64_t slry =
        clampToIndex(std::floor(static_cast<double>(lry + 1) * yf + 0.5) - 1.0, 0, sh - 1);

    // Row-by-row is chosen for a selective source with a single level when each output pixel
    // covers more than 16 source pixels, so each output row reads only the source area under it.
    // Pass-through is chosen when the source rectangle has the same size as the output one.
    std::int32_t mode = kModeWindowed;
    if (sourceMin == sourceMax && xf * yf > 16.0 && source->isSelective())
        mode = kModeRowByRow;
    else if (slrx - sulx == lrx - ulx && slry - suly == lry - uly)
        mode = kModePassThrough;

    if (mode != kModePassThrough) {
        // Cover every pixel the samples fall on, with the positions the
        // decode steps use: a fractional origin or a strong enlargement can
        // put them outside the rectangle above.
        const BVIResampleGrid grid = gridOf(scene, xf, yf);
        sulx = std::min(sulx, pixelUnder(grid.sourceX(ulx - sceneUlx), sw));
        slrx = std::max(slrx, pixelUnder(grid.sourceX(lrx - sceneUlx), sw));
        suly = std::min(suly, pixelUnder(grid.sourceY(uly - sceneUly), sh));
        slry = std::max(slry, pixelUnder(grid.sourceY(lry - sceneUly), sh));
    }
    // Keeps the rectangle non-empty if the clamps above made its edges cross.
    slrx = std::max(slrx, sulx);
    slry = std::max(slry, suly);

    out.magnification = s;
    out.xFactor = xf;
    out.yFactor = yf;
    out.sourceWidth = sw;
    out.sourceHeight = sh;
    out.mode = mode;
    // The source scene is at level s, not at the output magnification.
    out.sourceScene = BVIScene::fromIntegerRect(sulx, suly, slrx, slry, s);
    return true;
}

bool BVIMultiResFilter::getSourceScene(const BVIScene& scene, BVIScene& sourceScene,
                                       std::int32_t& mode) const
{
    Mapping map;
    if (!mapScene(scene, map))
        return false;
    sourceScene = map.sourceScene;
    mode = map.mode;
    return true;
}

std::uint32_t BVIMultiResFilter::getModifications(const BVIScene& scene) const
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return kModUnknown;
    // The source's flags are asked with the output scene as it was given.
    std::uint32_t mods = source->getModifications(scene);
    Mapping map;
    // A level change or any resampling marks the result scaled; a scene that does not map keeps
    // only the source's flags.
    if (mapScene(scene, map) && (map.mode != kModePassThrough || map.magnification != 1.0))
        mods |= kModScaled;
    return mods;
}

std::int64_t BVIMultiResFilter::getReadCost(const BVIScene& scene) const
{
    Mapping map;
    // A scene that does not map costs nothing. Otherwise the cost is the source's for the mapped
    // area, and getPreviousStage is non-null because mapScene checked it.
    if (!mapScene(scene, map))
        return 0;
    return getPreviousStage()->getReadCost(map.sourceScene);
}

bool BVIMultiResFilter::getClippedScene(const BVIScene& in, BVIScene& out) const
{
    Mapping map;
    if (!mapScene(in, map))
        return false;
    // out is the source's clip of the mapped area at level s, not a rectangle in the input scene's
    // terms.
    return getPreviousStage()->getClippedScene(map.sourceScene, out);
}

void BVIMultiResFilter::freeWindows()
{
    // Only the windows are freed; an open source read stays open until endDecode.
    m_windowA.reset();
    m_windowB.reset();
}

BVIScene BVIMultiResFilter::sourceStrip(std::int64_t index) const
{
    // The strip index times the read strip height gives the row offset in m_extent, and the last
    // strip is cut to what is left. Example: an extent 100 rows high with strips of 32 gives
    // strips at 0, 32, 64 and 96, the last one 4 rows high.
    const double height = m_readStripHeight;
    const double offset = static_cast<double>(index) * height;
    return BVIScene(m_extent.getX(), m_extent.getY() + offset, m_extent.getWidth(),
                    std::min(height, m_extent.getHeight() - offset), m_extent.getMagnification());
}

BV_STATUS BVIMultiResFilter::readSourceStrip(StripWindow& window)
{
    // Strips are read strictly in order; asking past the last one is a context error.
    if (m_sourceStripsRead >= m_numSourceStrips)
        return Status::badContext;
    const BVIScene strip = sourceStrip(m_sourceStripsRead);
    const std::int64_t cols = strip.getNumCols();
    const std::int64_t rows = strip.getNumRows();
    if (cols <= 0 || rows <= 0 || cols > kMaxDimension || rows > kMaxDimension)
        return Status::internalError;
    // The window's buffer is reused when it is large enough on both axes; otherwise it is replaced
    // by one of exactly the strip's size.
    if (!window.buffer || window.buffer->getNumCols() < cols ||
        window.buffer->getNumRows() < rows) {
        window.buffer.reset();
        if (BV_STATUS st = BVISceneBuffer::create(*m_props, static_cast<std::uint32_t>(cols),
                                                  static_cast<std::uint32_t>(rows), window.buffer))
            return st;
    }
    BV_STATUS st = Status::success;
    try {
        // The view limits the source's write to the strip's size inside a possibly larger buffer.
        BVISceneBuffer view(*window.buffer, 0, 0, static_cast<std::uint32_t>(cols),
                            static_cast<std::uint32_t>(rows));
        st = getPreviousStage()->readStripInto(view, strip);
    } catch (const BVUtilException& e) {
        st = e.getStatus();
    } catch (const std::bad_alloc&) {
        st = Status::outOfMemory;
    }
    if (st != Status::success)
        return st;
    // The window fields and m_sourceStripsRead change only after a successful read, so a failure
    // leaves the counter at the same strip.
    window.scene = strip;
    window.ulx = strip.getUpperLeftCol();
    window.uly = strip.getUpperLeftRow();
    window.cols = cols;
    window.rows = rows;
    ++m_sourceStripsRead;
    return Status::success;
}

BV_STATUS BVIMultiResFilter::slideWindows()
{
    // After the swap m_windowA holds the lower strip already read, and the former m_windowA is
    // refilled with the next strip below it, so the two stay adjacent.
    std::swap(m_windowA, m_windowB);
    if (!m_windowB)
        m_windowB = std::make_unique<StripWindow>();
    return readSourceStrip(*m_windowB);
}

void BVIMultiResFilter::neededRows(std::int64_t row, std::int64_t& lo, std::int64_t& hi) const
{
    const std::int64_t h = m_map.sourceHeight;
    // The sample row for output row `row` is clamped to [0, h], then widened by the kernel's
    // offsets and clamped to the rows the read's extent covers.
    const std::int64_t r = pixelUnder(m_grid.sourceY(row), h + 1);
    const std::int64_t top = m_extent.getUpperLeftRow();
    const std::int64_t bottom = m_extent.getLowerRightRow();
    lo = std::clamp<std::int64_t>(r + m_resampler->getFirstOffset(), top, bottom);
    hi = std::clamp<std::int64_t>(r + m_resampler->getLastOffset(), top, bottom);
}

BVIResampleGrid BVIMultiResFilter::gridFor(std::int64_t firstRow, std::int64_t xOrigin,
                                           std::int64_t yOrigin) const
{
    // Copies the read's grid and sets the output row where the resample starts and where the
    // source buffer begins, so sample positions stay in the read's coordinates.
    BVIResampleGrid grid = m_grid;
    grid.yIndex = firstRow;
    grid.xOrigin = xOrigin;
    grid.yOrigin = yOrigin;
    return grid;
}

BV_STATUS BVIMultiResFilter::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    BVIImageStage* source = getPreviousStage();
    if (!source || !m_resampler)
        return Status::badContext;
    // Windows and counters from an earlier read are cleared before anything here can fail.
    freeWindows();
    m_sourceReading = false;
    m_sourceStripsRead = 0;
    m_outputStrips = 0;

    Mapping map;
    if (!mapScene(scene, map))
        return Status::invalidOrEmptyScene;
    const std::int32_t first = m_resampler->getFirstOffset();
    const std::int32_t last = m_resampler->getLastOffset();
    // Example: kernel offsets -1 to 2 span 4 rows, so strips at least 4 rows high let the two
    // windows cover every output row's kernel.
    if (last < first)
        return Status::badContext;
    // Two strips must be able to hold the rows under one output row.
    m_sourceStripHeight =
        std::max(m_sourceStripHeight, static_cast<std::uint32_t>(last - first + 1));

    m_props = std::make_unique<BVIPixel>(props);
    m_map = map;
    m_scene = scene;
    m_grid = gridOf(scene, map.xFactor, map.yFactor);

    // Row-by-row starts no source read: it sizes one buffer for the source area of a single row,
    // with one extra row, and every decode reads into it.
    if (map.mode == kModeRowByRow) {
        BVIScene row(map.sourceScene.getX(), map.sourceScene.getY(), map.sourceScene.getWidth(),
                     1.0, map.magnification);
        BVIScene needed;
        if (BV_STATUS st = m_resampler->getSourceSceneFor(needed, *source, row))
            return st;
        m_windowA = std::make_unique<StripWindow>();
        return BVISceneBuffer::create(props, static_cast<std::uint32_t>(needed.getNumCols()),
                                      static_cast<std::uint32_t>(last - first + 2),
                                      m_windowA->buffer);
    }

    m_extent = map.sourceScene;
    // Pass-through asks for strips of this stage's height, so each source strip fills one output
    // strip.
    if (map.mode == kModePassThrough) {
        if (BV_STATUS st = source->setStripHeight(getStripHeight()))
            return st;
    } else {
        // Other modes widen the extent by what the kernel reads beyond the source rectangle.
        if (BV_STATUS st = m_resampler->getSourceSceneFor(m_extent, *source, map.sourceScene))
            return st;
        if (BV_STATUS st = source->setStripHeight(m_sourceStripHeight))
            return st;
    }
    if (BV_STATUS st = source->beginRead(props, m_extent))
        return st;
    // Set before any later failure, so endDecode knows it must end the source read.
    m_sourceReading = true;
    m_readStripHeight = source->getStripHeight();
    if (m_readStripHeight == 0) {
        endDecode();
        return Status::internalError;
    }
    const std::int64_t rows = std::max<std::int64_t>(m_extent.getNumRows(), 0);
    // Ceiling division: 100 rows in strips of 32 make 4 strips.
    m_numSourceStrips = (rows + m_readStripHeight - 1) / m_readStripHeight;
    if (map.mode == kModePassThrough)
        return Status::success;

    BV_STATUS st = Status::success;
    try {
        m_windowA = std::make_unique<StripWindow>();
        m_windowB = std::make_unique<StripWindow>();
    } catch (const std::bad_alloc&) {
        st = Status::outOfMemory;
    }
    if (st == Status::success)
        st = readSourceStrip(*m_windowA);
    if (st == Status::success) {
        // A single strip holds everything, so the read runs on m_windowA alone and the mode is
        // recorded as single-strip.
        if (m_numSourceStrips == 1) {
            m_map.mode = kModeSingleStrip;
            m_windowB.reset();
        } else {
            st = readSourceStrip(*m_windowB);
        }
    }
    // A failure here ends the source read and frees the windows.
    if (st != Status::success)
        endDecode();
    return st;
}

BV_STATUS BVIMultiResFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    // Counted on entry, so calls that fail or return early are included.
    ++m_outputStrips;
    BVIImageStage* source = getPreviousStage();
    if (!source || !m_resampler || !m_props)
        return Status::badContext;

    // Row offset of this strip within the read's scene; the strip's rows must lie inside that
    // scene.
    const std::int64_t firstRow = BVIScene::roundEdge(strip.getY() - m_scene.getY());
    const std::int64_t cols = strip.getNumCols();
    const std::int64_t rows = strip.getNumRows();
    // An empty strip succeeds with nothing written.
    if (cols <= 0 || rows <= 0)
        return Status::success;
    if (firstRow < 0 || firstRow + rows > m_scene.getNumRows() || cols > m_scene.getNumCols())
        return Status::sceneOutOfRange;
    if (buf.getNumCols() < cols || buf.getNumRows() < rows)
        return Status::bufferSizeMismatch;
    const auto c32 = static_cast<std::int32_t>(cols);
    const auto r32 = static_cast<std::int32_t>(rows);

    switch (m_map.mode) {
    case kModePassThrough: {
        // Pass-through copies the next source strip into buf whatever position the requested strip
        // has, so output strips must be asked for in order.
        if (m_sourceStripsRead >= m_numSourceStrips)
            return Status::badContext;
        const BVIScene sourceScene = sourceStrip(m_sourceStripsRead);
        const std::int64_t sc = sourceScene.getNumCols();
        const std::int64_t sr = sourceScene.getNumRows();
        if (sc < 0 || sr < 0 || buf.getNumCols() < sc || buf.getNumRows() < sr)
            return Status::bufferSizeMismatch;
        ++m_sourceStripsRead;
        BVISceneBuffer view(buf, 0, 0, static_cast<std::uint32_t>(sc),
                            static_cast<std::uint32_t>(sr));
        return source->readStripInto(view, sourceScene);
    }
    case kModeRowByRow: return decodeRowByRow(buf, firstRow, c32, r32);
    case kModeSingleStrip:
    case kModeWindowed: return decodeWindowed(buf, firstRow, c32, r32);
    default: return Status::badContext;
    }
}

BV_STATUS BVIMultiResFilter::decodeRowByRow(BVISceneBuffer& buf, std::int64_t firstRow,
                                            std::int32_t cols, std::int32_t rows)
{
    BVIImageStage* source = getPreviousStage();
    if (!m_windowA || !m_windowA->buffer)
        return Status::badContext;
    const BVIScene& area = m_map.sourceScene;
    // Each output row reads its own source area, so the source is read once per row rather than
    // once per strip.
    for (std::int32_t i = 0; i < rows; ++i) {
        const std::int64_t row = firstRow + i;
        // Source row under this output row's sample: with yf 8 and a scene starting at row 0,
        // output row 3 maps to source row 24.
        const std::int64_t r = pixelUnder(m_grid.sourceY(row), m_map.sourceHeight);
        const BVIScene one(area.getX(), static_cast<double>(r), area.getWidth(), 1.0,
                           m_map.magnification);
        BVIScene needed;
        if (BV_STATUS st = m_resampler->getSourceSceneFor(needed, *source, one))
            return st;
        const std::int64_t nc = needed.getNumCols();
        const std::int64_t nr = needed.getNumRows();
        BVISceneBuffer& window = *m_windowA->buffer;
        // The area must fit the buffer sized in beginDecode; a larger one is an internal error.
        if (nc <= 0 || nr <= 0 || nc > window.getNumCols() || nr > window.getNumRows())
            return Status::internalError;
        BV_STATUS st = Status::success;
        BVISceneBuffer view(window, 0, 0, static_cast<std::uint32_t>(nc),
                            static_cast<std::uint32_t>(nr));
        st = source->read(needed, view);
        if (st == Status::success) {
            // Destination row i is written from the whole area read, and the grid carries that
            // area's origin so sample positions map into the view.
            st = m_resampler->resampleBuffer(
                buf, BVIResampleRect{0, i, cols - 1, i}, view,
                BVIResampleRect{0, 0, static_cast<std::int32_t>(nc - 1),
                                static_cast<std::int32_t>(nr - 1)},
                gridFor(row, needed.getUpperLeftCol(), needed.getUpperLeftRow()));
        }
        if (st != Status::success)
            return st;
    }
    return Status::success;
}

BV_STATUS BVIMultiResFilter::decodeWindowed(BVISceneBuffer& buf, std::int64_t firstRow,
                                            std::int32_t cols, std::int32_t rows)
{
    if (!m_windowA || !m_windowA->buffer)
        return Status::badContext;
    // Last source row held: m_windowB's bottom while two windows exist, otherwise m_windowA's.
    auto bottom = [this] { return m_windowB ? m_windowB->lry() : m_windowA->lry(); };
    const std::int64_t xOrigin = m_extent.getUpperLeftCol();

    std::int32_t k = 0;
    while (k < rows) {
        std::int64_t lo = 0, hi = 0;
        neededRows(firstRow + k, lo, hi);
        // Slides down until the kernel's lowest row is held or the source has no strips left.
        while (hi > bottom() && m_windowB && m_sourceStripsRead < m_numSourceStrips) {
            if (BV_STATUS st = slideWindows())
                return st;
        }
        // Strips too short for the kernel, or rows asked out of order: no
        // source data can serve this row.
        if (lo < m_windowA->uly || hi > bottom())
            return Status::internalError;

        // Extends the batch while the kernels of the following output rows also end within the
        // held rows, so one resample call serves them all.
        std::int32_t end = k;
        while (end + 1 < rows) {
            neededRows(firstRow + end + 1, lo, hi);
            if (hi > bottom())
                break;
            ++end;
        }

        const StripWindow& a = *m_windowA;
        const std::int64_t windowRows = a.rows + (m_windowB ? m_windowB->rows : 0);
        // The pair is resampled as one area whose row count must fit a 32-bit rectangle with some
        // margin.
        if (windowRows > std::numeric_limits<std::int32_t>::max() - 8)
            return Status::sceneTooLarge;
        const BVIResampleRect dstRect{0, k, cols - 1, end};
        const BVIResampleGrid grid = gridFor(firstRow + k, xOrigin, a.uly);
        BV_STATUS st = Status::success;
        BVISceneBuffer viewA(*a.buffer, 0, 0, static_cast<std::uint32_t>(a.cols),
                             static_cast<std::uint32_t>(a.rows));
        if (m_windowB) {
            const StripWindow& b = *m_windowB;
            BVISceneBuffer viewB(*b.buffer, 0, 0, static_cast<std::uint32_t>(b.cols),
                                 static_cast<std::uint32_t>(b.rows));
            // The two views act as one area of a.rows + b.rows rows, starting at window A's top
            // row.
            st = m_resampler->resampleBufferPair(
                buf, dstRect, viewA, viewB,
                BVIResampleRect{0, 0, static_cast<std::int32_t>(a.cols - 1),
                                static_cast<std::int32_t>(a.rows + b.rows - 1)},
                grid);
        } else {
            st = m_resampler->resampleBuffer(
                buf, dstRect, viewA,
                BVIResampleRect{0, 0, static_cast<std::int32_t>(a.cols - 1),
                                static_cast<std::int32_t>(a.rows - 1)},
                grid);
        }
        if (st != Status::success)
            return st;
        // The next batch starts after the last row written.
        k = end + 1;
    }
    return Status::success;
}

BV_STATUS BVIMultiResFilter::endDecode()
{
    // Windows are freed even when no source read is open, so a second call only frees again and
    // returns success.
    freeWindows();
    if (!m_sourceReading)
        return Status::success;
    m_sourceReading = false;
    BVIImageStage* source = getPreviousStage();
    return source ? source->endRead() : Status::badContext;
}

} // namespace Brevant
