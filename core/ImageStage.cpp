/*
 * Implements the strip read protocol shared by every stage. validateScene and checkBuffer check a
 * request, and beginRead records the scene and strip count in m_strips. readStripInto decodes one
 * strip and reports progress, and endRead finishes and clears that state. read drives the whole
 * sequence over windows of one buffer and calls endRead whenever beginRead has succeeded, so
 * m_strips is set only while a read is in progress.
 */
#include "core/ImageStage.h"

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <cmath>

namespace Brevant {

bool isPowerOfTwoMagnification(double m)
{
    // The negated test also rejects NaN. For example 0.25 gives f == 0.5 with e == -1 and passes,
    // while 3 gives 0.75 and fails.
    if (!(m > 0.0) || !std::isfinite(m))
        return false;
    int exponent = 0;
    // frexp gives m = f * 2^e with f in [0.5, 1); a power of two has f == 0.5.
    return std::frexp(m, &exponent) == 0.5;
}

BV_STATUS BVIImageStage::validateScene(const BVIPixel& props, const BVIScene& scene) const
{
    const double mag = scene.getMagnification();
    // Negated comparisons make a NaN magnification fail. Values that are not powers of two pass
    // only for stages reporting the any-magnification capability.
    if (!(mag >= getMinMagnification()) || !(mag <= getMaxMagnification()) ||
        (!isPowerOfTwoMagnification(mag) && !supportsCapability(kCapabilityAnyMagnification)))
        return Status::magnificationOutOfRange;

    if (scene.getUpperLeftCol() < 0 || scene.getUpperLeftRow() < 0)
        return Status::sceneOutOfRange;

    std::uint32_t w = 0, h = 0;
    if (BV_STATUS st = getDimensionsAtMagnification(mag, w, h))
        return st;

    // Lower-right coordinates are inclusive indices, so they must lie strictly below the size at
    // this magnification. The last step compares the requested layout with the stage's own.
    if (scene.getLowerRightCol() < static_cast<std::int64_t>(w) &&
        scene.getLowerRightRow() < static_cast<std::int64_t>(h))
        return props.checkAgainstSource(getPixelProps());
    return Status::sceneOutOfRange;
}

BV_STATUS BVIImageStage::checkBuffer(const BVISceneBuffer& buf, const BVIScene& scene) const
{
    if (BV_STATUS st = validateScene(buf.getPixelProps(), scene))
        return st;
    // The buffer may be larger than the scene, but not smaller.
    if (static_cast<std::int64_t>(buf.getNumCols()) < scene.getNumCols() ||
        static_cast<std::int64_t>(buf.getNumRows()) < scene.getNumRows())
        return Status::bufferSizeMismatch;
    return Status::success;
}

BV_STATUS BVIImageStage::reportProgress(const BVIScene* strip, bool done)
{
    // The interrupt is checked even when no progress delegate is set, so a cancel still stops the
    // read.
    if (BVIInterruptDelegate* interrupt = getInterruptDelegate()) {
        if (BV_STATUS st = interrupt->checkInterrupt())
            return st;
    }
    BVIProgressDelegate* progress = getProgressDelegate();
    if (!progress)
        return Status::success;
    float fraction = done ? 1.0f : 0.0f;
    // Progress is the start of the strip within the whole scene. With a scene at y 100 of height
    // 400, a strip at y 300 reports 0.5.
    if (strip && m_strips) {
        const BVIScene& full = m_strips->scene;
        fraction = full.getHeight() > 0.0
                       ? static_cast<float>((strip->getY() - full.getY()) / full.getHeight())
                       : 0.0f;
    }
    return progress->setProgress(fraction);
}

BV_STATUS BVIImageStage::beginRead(const BVIPixel& props, const BVIScene& scene)
{
    if (BV_STATUS st = validateScene(props, scene))
        return st;

    m_strips.reset();
    const std::uint32_t stripHeight = getStripHeight();
    // The strip count divides by the height.
    if (stripHeight == 0)
        return Status::badParameter;
    const std::int64_t rows = scene.getNumRows();
    StripState state;
    state.scene = scene;
    state.stripHeight = stripHeight;
    // Ceiling division: 1000 rows in strips of 256 give (1000 + 255) / 256 = 4 strips.
    state.numStrips =
        rows > 0 ? static_cast<std::uint32_t>((static_cast<std::uint64_t>(rows) + stripHeight - 1) /
                                              stripHeight)
                 : 0;
    // The state is in place before beginDecode so that getCurrentScene answers during it; every
    // failure path below clears it again.
    m_strips = state;

    BV_STATUS st = Status::success;
    try {
        st = beginDecode(props, scene);
    } catch (...) {
        // The entry guard of the reader or filter turns this into a status;
        // the read never started.
        m_strips.reset();
        throw;
    }
    if (st == Status::success) {
        if (BVIInterruptDelegate* interrupt = getInterruptDelegate())
            st = interrupt->checkInterrupt();
    }
    if (st == Status::success) {
        if (BVIProgressDelegate* progress = getProgressDelegate())
            st = progress->setProgress(0.0f);
    }
    if (st != Status::success)
        m_strips.reset();
    return st;
}

BV_STATUS BVIImageStage::readStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (BV_STATUS st = decodeStripInto(buf, strip))
        return st;
    return reportProgress(&strip, false);
}

BV_STATUS BVIImageStage::endRead()
{
    BV_STATUS st = Status::success;
    try {
        st = endDecode();
    } catch (...) {
        // The read is over whichever way endDecode leaves.
        m_strips.reset();
        throw;
    }
    // The final progress of 1 is reported only when endDecode succeeded; the state is cleared
    // either way.
    if (st == Status::success)
        st = reportProgress(nullptr, true);
    m_strips.reset();
    return st;
}

BV_STATUS BVIImageStage::read(const BVIScene& scene, BVISceneBuffer& buf)
{
    if (BV_STATUS st = checkBuffer(buf, scene))
        return st;
    if (BV_STATUS st = beginRead(buf.getPixelProps(), scene))
        return st;

    // beginRead succeeded, so m_strips is set here.
    const std::uint32_t stripHeight = m_strips->stripHeight;
    const std::uint32_t numStrips = m_strips->numStrips;
    BV_STATUS failure = Status::success;
    for (std::uint32_t i = 0; i < numStrips && failure == Status::success; ++i) {
        const double offset = static_cast<double>(i) * stripHeight;
        // The last strip is cut to the rows left. 1000 rows in strips of 256 end with a strip of
        // 1000 - 768 = 232 rows.
        const BVIScene strip(scene.getX(), scene.getY() + offset, scene.getWidth(),
                             std::min<double>(stripHeight, scene.getHeight() - offset),
                             scene.getMagnification());
        const std::int64_t row = BVIScene::roundEdge(strip.getY() - scene.getY());
        const std::int64_t cols = strip.getNumCols();
        const std::int64_t rows = strip.getNumRows();
        // A strip that would fall outside the buffer ends the loop with an internal error, and
        // endRead still runs.
        if (row < 0 || cols < 0 || rows < 0 || row + rows > buf.getNumRows() ||
            cols > buf.getNumCols()) {
            failure = Status::internalError;
            break;
        }
        failure = guardStatus([&] {
            // The window views `buf` from column 0 at the strip's first row. It is built inside
            // guardStatus together with the read.
            BVISceneBuffer window(buf, 0, static_cast<std::uint32_t>(row),
                                  static_cast<std::uint32_t>(cols),
                                  static_cast<std::uint32_t>(rows));
            if (window.getTotalNumPixels() == 0)
                return Status::sceneTooLarge;
            return readStripInto(window, strip);
        });
    }

    // endRead runs even after a failed strip, and the strip failure takes precedence over the end
    // status.
    const BV_STATUS endStatus = endRead();
    return failure != Status::success ? failure : endStatus;
}

} // namespace Brevant
