/*
 * Turns the features of a shape database into drawing calls and rasterises them as one-pixel
 * lines. visitShapes asks the database for the geometries that meet the area given to setArea. It
 * walks each geometry down to points and vertex lists and hands them to the virtual drawPoint and
 * drawSegment, with drawPolyline splitting a vertex list into segments. The simple drawer projects
 * ground points to strip pixels, clips each segment to the buffer and steps along it.
 * BVIColourPainter writes precomputed band bytes into every pixel reached. Each curve refills
 * m_points, so the span drawPolyline receives is valid only during that call.
 */
#include "shapes/ShapeDraw.h"

#include "base/StatusCodes.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace Brevant {

namespace {

// Rounds to the nearest integer with halves going up, also for negatives: 2.5 gives 3, -2.5 gives
// -2 and -0.6 gives -1.
double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}

// Cuts the segment to the rectangle (Liang-Barsky); false when nothing is left.
bool clipSegment(double& x0, double& y0, double& x1, double& y1, double minX, double maxX,
                 double minY, double maxY)
{
    double t0 = 0.0, t1 = 1.0;
    const double dx = x1 - x0, dy = y1 - y0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - minX, maxX - x0, y0 - minY, maxY - y0};
    for (int i = 0; i < 4; ++i) {
        // A zero p means the segment is parallel to that edge: it is wholly outside when its start
        // lies beyond the edge, otherwise that edge cannot cut it.
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double t = q[i] / p[i];
        // Negative p means the segment enters through this edge, so its crossing can only move the
        // start forward; positive p moves the end back. Example: x from -2 to 8 against minX -1
        // and maxX 5 gives t0 = 0.1 and t1 = 0.7, which cuts the segment to -1..5.
        if (p[i] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const double ax = x0 + t0 * dx, ay = y0 + t0 * dy;
    x1 = x0 + t1 * dx;
    y1 = y0 + t1 * dy;
    x0 = ax;
    y0 = ay;
    return true;
}

} // namespace

void BVIShapeDrawDelegate::setArea(const BVIGroundPoint& lowerLeft, const BVIGroundPoint& upperRight)
{
    m_area = {std::min(lowerLeft.x, upperRight.x), std::min(lowerLeft.y, upperRight.y),
              std::max(lowerLeft.x, upperRight.x), std::max(lowerLeft.y, upperRight.y)};
}

// With no points nothing is drawn and the call succeeds. The first failing segment ends the walk
// with its status. The closing segment needs three or more points, since with two it would retrace
// the only segment.
BV_STATUS BVIShapeDrawDelegate::drawPolyline(std::span<const BVIGroundPoint> points, bool closed)
{
    if (points.size() == 1)
        return drawPoint(points[0]);
    for (std::size_t i = 0; i + 1 < points.size(); ++i)
        if (const BV_STATUS st = drawSegment(points[i], points[i + 1]))
            return st;
    if (closed && points.size() > 2)
        return drawSegment(points.back(), points.front());
    return Status::success;
}

BV_STATUS BVIShapeDrawDelegate::visitShapes()
{
    const auto drawCurve = [this](const OGRSimpleCurve& curve) {
        m_points.clear();
        for (int i = 0; i < curve.getNumPoints(); ++i)
            m_points.push_back({curve.getX(i), curve.getY(i)});
        // Rings repeat their first vertex at the end.
        return drawPolyline(m_points, false);
    };
    // Held in a std::function so the collection case can call draw again for nested collections;
    // wkbFlatten drops the dimension flags, so Z and M variants take the same branches.
    std::function<BV_STATUS(const OGRGeometry&)> draw = [&](const OGRGeometry& g) -> BV_STATUS {
        switch (wkbFlatten(g.getGeometryType())) {
        case wkbPoint: {
            const OGRPoint& point = *g.toPoint();
            return drawPoint({point.getX(), point.getY()});
        }
        case wkbLineString:
        case wkbLinearRing:
            return drawCurve(*g.toSimpleCurve());
        case wkbPolygon: {
            const OGRPolygon& polygon = *g.toPolygon();
            if (const OGRLinearRing* ring = polygon.getExteriorRing())
                if (const BV_STATUS st = drawCurve(*ring))
                    return st;
            for (int i = 0; i < polygon.getNumInteriorRings(); ++i)
                if (const BV_STATUS st = drawCurve(*polygon.getInteriorRing(i)))
                    return st;
            return Status::success;
        }
        case wkbMultiPoint:
        case wkbMultiLineString:
        case wkbMultiPolygon:
        case wkbGeometryCollection: {
            const OGRGeometryCollection& collection = *g.toGeometryCollection();
            for (int i = 0; i < collection.getNumGeometries(); ++i)
                if (const BV_STATUS st = draw(*collection.getGeometryRef(i)))
                    return st;
            return Status::success;
        }
        default:
            BVStatusData::push(ShapeStatus::unknownGeometry);
            BVStatusData::setText(ShapeStatus::unknownGeometry, g.getGeometryName());
            return ShapeStatus::unknownGeometry;
        }
    };
    // Drawing errors are returned first, so only a geometry drawn without error reaches the
    // interrupt check, whose status the callback then returns.
    return m_db.visitGeometries(m_area, [&](const OGRGeometry& geometry) -> BV_STATUS {
        if (const BV_STATUS st = draw(geometry))
            return st;
        return m_interrupt ? m_interrupt->checkInterrupt() : Status::success;
    });
}

// Precomputes, for each buffer band, the bytes of one coloured sample. It takes the band's sample
// type from the buffer's pixel properties and sets the colour's value for the band's source index.
// When the band has no source within the colour, the type's maximum is used. At most 8 bytes are
// kept per band, so paint only copies.
BVIColourPainter::BVIColourPainter(const BVISceneBuffer& buf, const BVIPixel& colour)
{
    const BVIPixel& props = buf.getPixelProps();
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        BVISample sample = props.getSample(b);
        const std::int32_t source = buf.getSourceBandIndex(b);
        if (source >= 0 && source < colour.getNumSamples())
            sample.setValueFromDouble(colour.getSample(static_cast<std::uint16_t>(source)).getValueAsDouble());
        else
            sample.setToMaximum();
        std::array<unsigned char, 8> bytes{};
        const auto size = static_cast<std::uint32_t>(std::clamp(sample.getByteSize(), 0, 8));
        std::memcpy(bytes.data(), sample.getValueBytes(), size);
        m_bytes.push_back(bytes);
        m_sizes.push_back(size);
    }
}

void BVIColourPainter::paint(BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row) const
{
    for (std::uint16_t b = 0; b < m_bytes.size(); ++b)
        std::memcpy(buf.getSampleAddress(col, row, b), m_bytes[b].data(), m_sizes[b]);
}

void BVIColourPainter::paintRun(BVISceneBuffer& buf, std::uint32_t row, std::int64_t first,
                                std::int64_t last) const
{
    if (row >= buf.getNumRows())
        return;
    // Clamping to 0..numCols-1 can leave first above last, and then nothing is painted; first -3
    // and last 10 on an 8-column buffer paint columns 0 to 7.
    first = std::max<std::int64_t>(first, 0);
    last = std::min<std::int64_t>(last, static_cast<std::int64_t>(buf.getNumCols()) - 1);
    for (std::int64_t c = first; c <= last; ++c)
        paint(buf, static_cast<std::uint32_t>(c), row);
}

BVIShapeDrawSimple::BVIShapeDrawSimple(const BVIShapeDB& db, BVISceneBuffer& buf,
                                       const BVIScene& strip, const BVIPixel& colour)
    : BVIShapeDrawDelegate(db), m_db(db), m_buf(buf), m_strip(strip), m_painter(buf, colour)
{
}

void BVIShapeDrawSimple::plot(double col, double row)
{
    const double c = roundHalfUp(col), r = roundHalfUp(row);
    if (c < 0.0 || r < 0.0 || c >= m_buf.getNumCols() || r >= m_buf.getNumRows())
        return;
    m_painter.paint(m_buf, static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r));
}

BV_STATUS BVIShapeDrawSimple::drawPoint(const BVIGroundPoint& point)
{
    return drawSegment(point, point);
}

// Ground points are projected at the strip's magnification and then shifted, so that (0,0) is the
// strip's upper-left pixel in the buffer.
BV_STATUS BVIShapeDrawSimple::drawSegment(const BVIGroundPoint& a, const BVIGroundPoint& b)
{
    const BVIGeoCoord& geo = m_db.getGeoCoord();
    const double m = m_strip.getMagnification();
    const double left = static_cast<double>(m_strip.getUpperLeftCol());
    const double top = static_cast<double>(m_strip.getUpperLeftRow());
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    geo.groundToPixel(a.x, a.y, m, x0, y0);
    geo.groundToPixel(b.x, b.y, m, x1, y1);
    x0 -= left;
    x1 -= left;
    y0 -= top;
    y1 -= top;
    // A non-finite projected coordinate skips just this segment with success, so the visit goes
    // on.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return Status::success;
    // A pixel's margin around the buffer, so rounding at its edges still draws.
    const double cols = m_buf.getNumCols(), rows = m_buf.getNumRows();
    if (!clipSegment(x0, y0, x1, y1, -1.0, cols, -1.0, rows))
        return Status::success;
    const double dx = x1 - x0, dy = y1 - y0;
    if (dx == 0.0 && dy == 0.0) {
        plot(x0, y0);
        return Status::success;
    }
    // Steps one pixel along the longer axis so the line has no gaps. Example: from (1.3, 0) to
    // (4.6, 1.1), x runs 1..5, and the y values -0.1, 0.23, 0.57, 0.9 and 1.23 round to rows 0, 0,
    // 1, 1 and 1.
    if (std::fabs(dx) >= std::fabs(dy)) {
        if (x0 > x1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double slope = dy / dx;
        for (double x = roundHalfUp(x0); x <= roundHalfUp(x1); x += 1.0)
            plot(x, y0 + (x - x0) * slope);
    } else {
        if (y0 > y1) {
            std::swap(x0, x1);
            std::swap(y0, y1);
        }
        const double slope = dx / dy;
        for (double y = roundHalfUp(y0); y <= roundHalfUp(y1); y += 1.0)
            plot(x0 + (y - y0) * slope, y);
    }
    return Status::success;
}

} // namespace Brevant
