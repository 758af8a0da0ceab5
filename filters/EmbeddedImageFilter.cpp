/*
 * Embeds the upstream stage in a canvas of a given size, with the source's pixel (0,0) at canvas
 * position (xOffset, yOffset) scaled by the magnification. initialize derives the canvas layout,
 * adding an alpha band when asked. It also derives the range, background, no-data and
 * georeferencing. The query methods turn a canvas scene into the source scene it covers through
 * clipToSource, or the same offset arithmetic. beginDecode works out which strips meet the source
 * and the layout to read it in. decodeStripInto fills each strip, opens the source read on the
 * first overlapping strip, merges each one into a window of the buffer, and closes the read on the
 * last; endDecode closes a read left open.
 */
#include "filters/EmbeddedImageFilter.h"

#include "base/CheckedMath.h"
#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace Brevant {

namespace {

// Largest canvas or magnified size, held as int64 so sizes and edges compare without conversion.
constexpr std::int64_t kMaxDimension = std::numeric_limits<std::int32_t>::max();

// Requires lo <= hi; e.g. clampEdge(-3, 0, 100) gives 0 and clampEdge(140, 0, 100) gives 100.
std::int64_t clampEdge(std::int64_t v, std::int64_t lo, std::int64_t hi)
{
    return std::min(std::max(v, lo), hi);
}

} // namespace

// Every argument check runs before BVIImageFilter::initialize, so a rejected argument returns
// before the source is attached or any member changes.
BV_STATUS BVIEmbeddedImage::initialize(BVIImageStage* source, std::uint32_t canvasWidth,
                                       std::uint32_t canvasHeight, double xOffset,
                                       double yOffset, const BVIPixel* background,
                                       const BVIPixel* noData, std::int32_t alphaMode)
{
    if (!source)
        return Status::nullPointer;
    if (canvasWidth == 0 || canvasHeight == 0 || !std::isfinite(xOffset) ||
        !std::isfinite(yOffset))
        return Status::invalidScene;
    // Sizes at magnification 1 must stay addressable by int32 scene edges.
    if (canvasWidth > kMaxDimension || canvasHeight > kMaxDimension)
        return Status::integerOverflow;
    // Only the three alpha-mode constants are accepted.
    if (alphaMode < kAlphaNone || alphaMode > kAlphaCovered)
        return Status::invalidArgument;

    // Caller-given background and no-data are checked against the source's layout, before any
    // alpha band is added to it.
    const BVIPixel& sourceProps = source->getPixelProps();
    if (background)
        if (BV_STATUS st = background->checkSameLayout(sourceProps, true))
            return st;
    if (noData)
        if (BV_STATUS st = noData->checkSameLayout(sourceProps, true))
            return st;

    if (BV_STATUS st = BVIImageFilter::initialize(source))
        return st;
    m_xOffset = xOffset;
    m_yOffset = yOffset;
    // A source that already carries alpha gets no second alpha band, so its mode is forced to
    // kAlphaNone.
    m_alphaMode = sourceProps.hasAlpha() ? kAlphaNone : alphaMode;

    // After these fallbacks background may still be null when the source has none;
    // m_fillBackground then ends up false.
    if (!background)
        background = source->getBackgroundPixel();
    if (!noData)
        noData = source->getNoDataPixel();

    BV_STATUS st = guardStatus([&]() -> BV_STATUS {
        const bool addAlpha = m_alphaMode != kAlphaNone;
        // Every pixel handed to the base goes through adapt, so props, range, background and
        // no-data all have the same sample count.
        auto adapt = [&](const BVIPixel& p) { return addAlpha ? withAddedAlpha(p) : p; };
        if (BV_STATUS s = setPixelProps(adapt(sourceProps)))
            return s;
        // withAddedAlpha gives the added alpha band the value 0, which is right for the minimum
        // but not for the maximum.
        BVIPixel minimum = adapt(source->getMinDynamicRange());
        BVIPixel maximum = adapt(source->getMaxDynamicRange());
        // An alpha range of 0..0 would make the added band meaningless downstream.
        if (addAlpha)
            maximum.getSample(static_cast<std::uint16_t>(maximum.getNumSamples() - 1))
                .setToMaximum();
        if (BV_STATUS s = setDynamicRange(minimum, maximum))
            return s;
        if (background) {
            const BVIPixel p = adapt(*background);
            if (BV_STATUS s = setBackgroundPixel(&p))
                return s;
        } else if (BV_STATUS s = setBackgroundPixel(nullptr)) {
            return s;
        }
        if (noData) {
            const BVIPixel p = adapt(*noData);
            if (BV_STATUS s = setNoDataPixel(&p))
                return s;
        } else if (BV_STATUS s = setNoDataPixel(nullptr)) {
            return s;
        }
        // m_minimumPixel is the last fill value in decodeStripInto; m_maximumPixel supplies the
        // alpha value written over covered windows.
        m_minimumPixel = getPixelProps();
        m_minimumPixel.setAllToMinimum();
        m_maximumPixel = getPixelProps();
        m_maximumPixel.setAllToMaximum();

        // The upper-left corner moves back by the offset, so the source keeps its ground position:
        // ULX 1000, XRes 2, xOffset 10 gives canvas ULX 980, and canvas column 10 lies at 980 + 20
        // = 1000.
        BVIGeoCoord geo = source->getGeoCoord();
        geo.setULX(geo.getULX() - geo.getXRes() * xOffset);
        geo.setULY(geo.getULY() - geo.getYRes() * yOffset);
        if (BV_STATUS s = setGeoCoord(geo))
            return s;
        return Status::success;
    });
    if (st)
        return st;

    // Dimensions are set only after every layout step succeeded.
    setDimensions(canvasWidth, canvasHeight);
    m_fillBackground = background != nullptr;
    return Status::success;
}

BV_STATUS BVIEmbeddedImage::setMergeParameters(std::int32_t mode, double tolerance)
{
    // Neither value is checked; both pass unchanged to BVISceneBuffer::mergeFrom on the next
    // decode.
    m_mergeMode = mode;
    m_mergeTolerance = tolerance;
    return Status::success;
}

BV_STATUS BVIEmbeddedImage::setFillBackground(bool fill)
{
    m_fillBackground = fill;
    return Status::success;
}

// Clips the scene to the canvas, shifts it by the rounded offset, then clips to the source. Canvas
// 100 wide, source 40, xOffset 30, m 1, scene columns 20..59: x0 20, x1 60, shifted -10..30,
// clipped 0..30, giving source columns 0..29.
bool BVIEmbeddedImage::clipToSource(const BVIScene& canvasScene, BVIScene& sourceScene) const
{
    const BVIImageStage* source = getPreviousStage();
    if (!source)
        return false;
    const double m = canvasScene.getMagnification();
    std::uint32_t w = 0, h = 0, ws = 0, hs = 0;
    if (getDimensionsAtMagnification(m, w, h) != Status::success ||
        source->getDimensionsAtMagnification(m, ws, hs) != Status::success)
        return false;

    const std::int64_t x0 = clampEdge(canvasScene.getUpperLeftCol(), 0, w);
    const std::int64_t y0 = clampEdge(canvasScene.getUpperLeftRow(), 0, h);
    // The +1 makes the right and bottom edges exclusive, so widths are plain differences.
    const std::int64_t x1 = clampEdge(canvasScene.getLowerRightCol() + 1, 0, w);
    const std::int64_t y1 = clampEdge(canvasScene.getLowerRightRow() + 1, 0, h);
    if (x1 <= x0 || y1 <= y0)
        return false;

    // Edges saturate at +-2^60, so these differences cannot overflow.
    const std::int64_t ox = BVIScene::roundEdge(m * m_xOffset);
    const std::int64_t oy = BVIScene::roundEdge(m * m_yOffset);
    const std::int64_t sx0 = clampEdge(x0 - ox, 0, ws);
    const std::int64_t sy0 = clampEdge(y0 - oy, 0, hs);
    const std::int64_t sx1 = clampEdge(x1 - ox, 0, ws);
    const std::int64_t sy1 = clampEdge(y1 - oy, 0, hs);
    if (sx1 <= sx0 || sy1 <= sy0)
        return false;

    sourceScene = BVIScene(static_cast<double>(sx0), static_cast<double>(sy0),
                           static_cast<double>(sx1 - sx0), static_cast<double>(sy1 - sy0), m);
    return true;
}

// Rounds up, so a partial pixel still counts: width 101 at magnification 0.5 gives ceil(50.5) =
// 51.
BV_STATUS BVIEmbeddedImage::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                         std::uint32_t& h) const
{
    // A non-positive or non-finite magnification has no size.
    if (!(mag > 0.0) || !std::isfinite(mag))
        return Status::magnificationOutOfRange;
    const double cw = std::ceil(static_cast<double>(getWidth()) * mag);
    const double ch = std::ceil(static_cast<double>(getHeight()) * mag);
    if (cw > static_cast<double>(kMaxDimension) || ch > static_cast<double>(kMaxDimension))
        return Status::integerOverflow;
    w = static_cast<std::uint32_t>(cw);
    h = static_cast<std::uint32_t>(ch);
    return Status::success;
}

// Asks the source about the scene moved into its coordinates, then adds bits for how the canvas
// treats the scene's area.
std::uint32_t BVIEmbeddedImage::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* source = getPreviousStage();
    if (!source)
        return kModUnknown;
    const double m = scene.getMagnification();
    std::uint32_t w = 0, h = 0, ws = 0, hs = 0;
    if (getDimensionsAtMagnification(m, w, h) != Status::success ||
        source->getDimensionsAtMagnification(m, ws, hs) != Status::success)
        return kModUnknown;

    const std::int64_t ox = BVIScene::roundEdge(m * m_xOffset);
    const std::int64_t oy = BVIScene::roundEdge(m * m_yOffset);
    // Half-open rectangles: source moved onto the canvas, canvas, scene.
    const std::int64_t sL = ox, sT = oy, sR = ox + ws, sB = oy + hs;
    const std::int64_t cL = 0, cT = 0, cR = w, cB = h;
    const std::int64_t qL = scene.getUpperLeftCol(), qT = scene.getUpperLeftRow();
    const std::int64_t qR = scene.getLowerRightCol() + 1, qB = scene.getLowerRightRow() + 1;

    // The scene in source coordinates, clipped to the source when it meets it.
    std::int64_t mL = qL - ox, mT = qT - oy, mR = qR - ox, mB = qB - oy;
    const std::int64_t kL = std::max<std::int64_t>(mL, 0), kT = std::max<std::int64_t>(mT, 0);
    const std::int64_t kR = std::min<std::int64_t>(mR, ws), kB = std::min<std::int64_t>(mB, hs);
    // When the scene misses the source, the shifted but unclipped scene is passed, so the source
    // still gets a non-empty scene to answer for.
    if (kL < kR && kT < kB) {
        mL = kL, mT = kT, mR = kR, mB = kB;
    }
    const BVIScene moved(static_cast<double>(mL), static_cast<double>(mT),
                         static_cast<double>(mR - mL), static_cast<double>(mB - mT), m);
    std::uint32_t bits = source->getModifications(moved);

    // Cropped when on some side both the source and the scene reach past the canvas edge, i.e. the
    // scene asks for source pixels the canvas cuts off.
    const bool within = (sL >= cL || qL >= cL) && (sT >= cT || qT >= cT) &&
                        (sR <= cR || qR <= cR) && (sB <= cB || qB <= cB);
    if (!within)
        bits |= kModCropped;
    // Embedded when on some side the canvas extends past the source and the scene also reaches
    // past the source there, so it shows background.
    const bool beyond = (cL < sL && qL < sL) || (cT < sT && qT < sT) || (cR > sR && qR > sR) ||
                        (cB > sB && qB > sB);
    if (beyond)
        bits |= kModEmbedded;
    return bits;
}

// A scene that misses the source costs nothing; otherwise only the covered part is priced by the
// source.
std::int64_t BVIEmbeddedImage::getReadCost(const BVIScene& scene) const
{
    BVIScene part;
    if (!clipToSource(scene, part))
        return 0;
    return getPreviousStage()->getReadCost(part);
}

// The base clips the covered source part, not the canvas scene.
bool BVIEmbeddedImage::getClippedScene(const BVIScene& in, BVIScene& out) const
{
    BVIScene part;
    if (!clipToSource(in, part))
        return false;
    return BVIImageFilter::getClippedScene(part, out);
}

// The flag is set only after the source's read has begun, so endSourceRead ends only reads that
// really opened.
BV_STATUS BVIEmbeddedImage::beginSourceRead(const BVIPixel& props, const BVIScene& scene)
{
    if (BV_STATUS st = getPreviousStage()->beginRead(props, scene))
        return st;
    m_sourceReadOpen = true;
    return Status::success;
}

// Clearing the flag before endRead means a failing end is not tried again by a later call.
BV_STATUS BVIEmbeddedImage::endSourceRead()
{
    if (!m_sourceReadOpen)
        return Status::success;
    m_sourceReadOpen = false;
    return getPreviousStage()->endRead();
}

// Resets all per-read state first. A scene that misses the source returns success with m_overlap
// false, so every strip is only filled.
BV_STATUS BVIEmbeddedImage::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return Status::badContext;
    // A read abandoned without endRead still holds the source's read open.
    if (BV_STATUS st = endSourceRead())
        return st;
    m_readingPixel.reset();
    m_overlap = false;
    m_stripsBeforeFirst = 0;
    m_stripsUntilLast = 0;
    m_scene = scene;
    m_sourceScene = BVIScene();

    BVIScene part;
    if (!clipToSource(scene, part) || part.getNumCols() <= 0 || part.getNumRows() <= 0)
        return Status::success;

    const BVIPixel& sourceProps = source->getPixelProps();
    const std::uint16_t sourceBands = sourceProps.getNumSamples();
    const bool sourceAlpha = sourceProps.hasAlpha();
    const bool requestAlpha = props.hasAlpha();
    // A separate reading layout, and a merge through a temporary buffer, is needed for alpha on
    // either side, for a source mask, or for no-data merging other than mask-only.
    const bool needReadingPixel = sourceAlpha || requestAlpha || source->getMask() != nullptr ||
                                  (getNoDataPixel() != nullptr &&
                                   m_mergeMode != BVISceneBuffer::kMergeMaskOnly);

    // The last requested sample is then the added alpha band, which is produced by the merge and
    // not read from the source.
    std::uint16_t count = props.getNumSamples();
    if (needReadingPixel && requestAlpha && !sourceAlpha && count > 0)
        --count;
    std::vector<std::uint16_t> bands;
    bands.reserve(static_cast<std::size_t>(count) + 1);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::int32_t index = props.getSample(i).getIndex();
        // The added alpha band has no source band to read it from.
        if (index < 0 || index >= sourceBands)
            return Status::bandCountMismatch;
        bands.push_back(static_cast<std::uint16_t>(index));
    }
    if (needReadingPixel) {
        // Source alpha is read even when not requested, so the merge can see which source pixels
        // are covered.
        if (sourceAlpha && !requestAlpha)
            bands.push_back(static_cast<std::uint16_t>(sourceBands - 1));
        m_readingPixel.emplace(sourceProps, bands.data(),
                               static_cast<std::uint16_t>(bands.size()));
    }

    // Example with h 16, oy 20, scene top 0 and 30 source rows: e is 20 and d is 50. The first
    // overlapping strip is 20/16 = 1 and the last is 50/16 = 3. Strips 1..3 span rows 16..63,
    // which hold source rows 20..49.
    const std::int64_t h = getStripHeight();
    if (h <= 0)
        return Status::badParameter;
    const std::int64_t oy = BVIScene::roundEdge(scene.getMagnification() * m_yOffset);
    const std::int64_t e = std::max<std::int64_t>(oy - scene.getUpperLeftRow(), 0);
    const std::int64_t d = part.getNumRows() + e;
    std::int64_t last = d / h;
    // When d is an exact multiple of h, the last row ends a strip, so the last strip index is one
    // lower.
    if (d % h == 0)
        --last;
    // The source part lies inside the scene, so both fit the strip count.
    if (e / h > std::numeric_limits<std::int32_t>::max() ||
        last > std::numeric_limits<std::int32_t>::max())
        return Status::integerOverflow;
    // Both counters are decremented once per strip in decodeStripInto; 0 marks the first and the
    // last overlapping strip.
    m_stripsBeforeFirst = static_cast<std::int32_t>(e / h);
    m_stripsUntilLast = static_cast<std::int32_t>(last);
    m_sourceScene = part;
    m_overlap = true;
    return Status::success;
}

BV_STATUS BVIEmbeddedImage::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    // Fill order: own background, then own no-data, then the type minimum.
    if (m_fillBackground) {
        const BVIPixel* value = getBackgroundPixel();
        if (!value)
            value = getNoDataPixel();
        if (!value)
            value = &m_minimumPixel;
        if (BV_STATUS st = buf.fill(*value))
            return st;
    }
    if (!m_overlap)
        return Status::success;

    // Post-decrement: before is 0 on the first overlapping strip, and untilLast is 0 on the last;
    // strips outside that span only get the fill.
    const std::int32_t before = m_stripsBeforeFirst--;
    const std::int32_t untilLast = m_stripsUntilLast--;
    if (before > 0 || untilLast < 0)
        return Status::success;

    BVIScene q;
    if (!clipToSource(strip, q))
        return Status::invalidScene;
    BVIImageStage* source = getPreviousStage();
    const std::int64_t h = getStripHeight();
    const std::int64_t qCols = q.getNumCols();
    const std::int64_t qRows = q.getNumRows();
    const bool firstStrip = before == 0;

    if (firstStrip) {
        const BVIPixel& readProps = m_readingPixel ? *m_readingPixel : buf.getPixelProps();
        // When the first strip holds a full strip height of source rows, the read spans the whole
        // source part; otherwise it covers only q and is begun again below.
        if (BV_STATUS st = beginSourceRead(readProps, qRows == h ? m_sourceScene : q))
            return st;
    }

    const double m = strip.getMagnification();
    // q is in source coordinates; adding the rounded offset gives canvas coordinates, and
    // subtracting the strip's corner gives the position inside buf.
    std::int64_t col = q.getUpperLeftCol() + BVIScene::roundEdge(m * m_xOffset) -
                       strip.getUpperLeftCol();
    std::int64_t row = q.getUpperLeftRow() + BVIScene::roundEdge(m * m_yOffset) -
                       strip.getUpperLeftRow();
    const std::int64_t bufCols = buf.getNumCols();
    const std::int64_t bufRows = buf.getNumRows();
    // When rounding puts the window one pixel past the buffer's edge, it moves back by one; larger
    // overruns fail the check below.
    if (col + qCols > bufCols)
        --col;
    if (row + qRows > bufRows)
        --row;
    // Never write outside the caller's buffer.
    if (col < 0 || row < 0 || qCols <= 0 || qRows <= 0 || col + qCols > bufCols ||
        row + qRows > bufRows)
        return Status::invalidScene;

    BVISceneBuffer window(buf, static_cast<std::uint32_t>(col), static_cast<std::uint32_t>(row),
                          static_cast<std::uint32_t>(qCols), static_cast<std::uint32_t>(qRows));
    // Without a reading layout the source writes straight into the window in the buffer's layout.
    if (!m_readingPixel) {
        if (BV_STATUS s = source->readStripInto(window, q))
            return s;
    } else {
        // The temporary buffer is created for every strip in the reading layout. It is merged into
        // the window using source no-data, own no-data, the source mask and the tolerance.
        std::unique_ptr<BVISceneBuffer> temp;
        if (BV_STATUS s = BVISceneBuffer::create(*m_readingPixel,
                                                 static_cast<std::uint32_t>(qCols),
                                                 static_cast<std::uint32_t>(qRows), temp))
            return s;
        if (BV_STATUS s = source->readStripInto(*temp, q))
            return s;
        if (BV_STATUS s = window.mergeFrom(m_mergeMode, *temp, source->getNoDataPixel(),
                                           getNoDataPixel(), source->getMask(), q,
                                           m_mergeTolerance, true))
            return s;
    }
    // In covered mode the alpha band of the whole window is set to the maximum after the merge,
    // marking the source's rectangle as covered.
    if (m_alphaMode == kAlphaCovered && window.getPixelProps().hasAlpha() &&
        window.getNumBands() > 0)
        if (BV_STATUS s = window.fillBand(m_maximumPixel,
                                          static_cast<std::uint16_t>(window.getNumBands() - 1)))
            return s;

    // The last overlapping strip closes the source read, so endDecode then finds nothing open.
    if (untilLast == 0)
        return endSourceRead();
    if (firstStrip && qRows < h) {
        // Restart so that later strips line up with the source's own strips.
        if (BV_STATUS s = endSourceRead())
            return s;
        // The new read begins just below q and runs to the end of the source part.
        const std::int64_t nextRow = q.getLowerRightRow() + 1;
        const std::int64_t rest = m_sourceScene.getLowerRightRow() + 1 - nextRow;
        if (rest <= 0)
            return Status::success;
        const BVIScene remainder(m_sourceScene.getX(), static_cast<double>(nextRow),
                                 m_sourceScene.getWidth(), static_cast<double>(rest),
                                 m_sourceScene.getMagnification());
        const BVIPixel& readProps = m_readingPixel ? *m_readingPixel : buf.getPixelProps();
        return beginSourceRead(readProps, remainder);
    }
    return Status::success;
}

// Ends a source read still open when decoding stopped before the last overlapping strip.
BV_STATUS BVIEmbeddedImage::endDecode()
{
    m_readingPixel.reset();
    m_overlap = false;
    return endSourceRead();
}

// E.g. an RGB UINT8 pixel gives four samples, the fourth of colour ALPHA, index 3, UINT8 and value
// 0.
BVIPixel withAddedAlpha(const BVIPixel& pixel)
{
    const std::uint16_t n = pixel.getNumSamples();
    std::vector<BVISample> samples;
    samples.reserve(static_cast<std::size_t>(n) + 1);
    for (std::uint16_t i = 0; i < n; ++i)
        samples.push_back(pixel.getSample(i));
    BVIDataType type = pixel.getCommonDataType();
    // With mixed sample types, the new band takes the type of the last sample.
    if (type == BVI_DATATYPE_INVALID && n > 0)
        type = pixel.getSample(static_cast<std::uint16_t>(n - 1)).getDataType();
    samples.emplace_back(static_cast<std::int32_t>(n), ALPHA, type);
    samples.back().setValueFromDouble(0.0);
    const auto cs = static_cast<BVIColorSpace>(pixel.getColorSpace() | kColorSpaceAlphaBit);
    return BVIPixel(cs, static_cast<std::uint16_t>(n + 1), samples.data());
}

} // namespace Brevant
