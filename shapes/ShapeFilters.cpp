/*
 * Implements the overlay filters as stages that let the upstream stage decode a strip into the
 * buffer and then change it in place. The draw filter builds a fresh BVIShapeDrawSimple per strip
 * over the strip's ground area. The mask filter asks the database for the strip's row-run mask and
 * paints each run. Both return the upstream status unchanged and do nothing more when disabled or
 * without a database.
 */
#include "shapes/ShapeFilters.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/ImageStage.h"
#include "core/SceneBuffer.h"
#include "shapes/ShapeDraw.h"

namespace Brevant {

BV_STATUS BVIShapeOverlayFilter::initialize(BVIImageStage* upstream, BVIShapeDB* db,
                                            const BVIPixel* colour)
{
    if (!upstream || !db)
        return Status::badParameter;
    // ShapeStatus::outOfMemory is the code given to guardStatus for this body, and
    // BVIShapeMaskFilter::initialize turns exactly that code into its own.
    return guardStatus([&]() -> BV_STATUS {
        BVIPixel chosen = colour ? *colour : upstream->getPixelProps();
        if (!colour)
            chosen.setAllToMaximum();
        if (const BV_STATUS status = BVIImageFilter::initialize(upstream))
            return status;
        // The database is retained only after the upstream stage is set up, so an early return
        // never reaches retain.
        db->retain();
        m_db.reset(db);
        m_colour = std::move(chosen);
        return Status::success;
    }, ShapeStatus::outOfMemory);
}

std::uint32_t BVIShapeDrawFilter::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* upstream = getPreviousStage();
    const std::uint32_t flags = upstream ? upstream->getModifications(scene) : 0u;
    return m_enabled ? flags | kModOverlaid : flags;
}

BV_STATUS BVIShapeDrawFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    const BV_STATUS status = BVIImageFilter::decodeStripInto(buf, strip);
    if (status != Status::success || !m_enabled || !m_db)
        return status;
    // The drawer is built per strip over this buffer; the interrupt delegate lets a long visit
    // stop with its status.
    BVIShapeDrawSimple draw(*m_db, buf, strip, m_colour);
    const BVIGroundRect area = m_db->getSceneArea(strip);
    draw.setArea({area.minX, area.minY}, {area.maxX, area.maxY});
    draw.setInterruptDelegate(getInterruptDelegate());
    return draw.visitShapes();
}

BV_STATUS BVIShapeMaskFilter::initialize(BVIImageStage* upstream, BVIShapeDB* db,
                                         const BVIPixel* colour)
{
    // The compatibility check runs only when both are given; a null upstream goes on to the base
    // call's badParameter.
    if (upstream && colour) {
        if (const BV_STATUS status = colour->checkColorCompatible(upstream->getPixelProps()))
            return status;
    }
    const BV_STATUS status = BVIShapeOverlayFilter::initialize(upstream, db, colour);
    return status == ShapeStatus::outOfMemory ? ShapeStatus::maskOutOfMemory : status;
}

std::uint32_t BVIShapeMaskFilter::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* upstream = getPreviousStage();
    std::uint32_t flags = upstream ? upstream->getModifications(scene) : 0u;
    if (!m_enabled || !m_db)
        return flags;
    // The mask is built anew for every query, and an empty mask leaves MASKED unset.
    BVIRowRunList mask;
    if (m_db->getMask(scene, mask) == Status::success && mask.getTotalPixels() > 0.0)
        flags |= kModMasked;
    return flags;
}

BV_STATUS BVIShapeMaskFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    BV_STATUS status = BVIImageFilter::decodeStripInto(buf, strip);
    if (status != Status::success || !m_enabled || !m_db)
        return status;
    BVIRowRunList mask;
    if ((status = m_db->getMask(strip, mask)) != Status::success)
        return status;
    const BVIColourPainter painter(buf, m_colour);
    // Rows stop at the shorter of mask and buffer, and paintRun clips each run's columns.
    for (std::uint32_t r = 0; r < mask.getNumRows() && r < buf.getNumRows(); ++r)
        for (const BVIRun& run : mask.getRow(r))
            painter.paintRun(buf, r, run.first, run.last);
    return Status::success;
}

} // namespace Brevant
