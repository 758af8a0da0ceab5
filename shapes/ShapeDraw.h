#pragma once
// Visitors over the shapes of an area: the abstract delegate fetches the
// features and walks their geometries; the simple one draws them as
// one-pixel lines into a scene buffer.

#include "core/Delegates.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "shapes/ShapeDB.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

struct BVIGroundPoint {
    double x = 0.0;
    double y = 0.0;
};

class BVIShapeDrawDelegate {
public:
    explicit BVIShapeDrawDelegate(const BVIShapeDB& db) : m_db(db) {}
    virtual ~BVIShapeDrawDelegate() = default;
    BVIShapeDrawDelegate(const BVIShapeDrawDelegate&) = delete;
    BVIShapeDrawDelegate& operator=(const BVIShapeDrawDelegate&) = delete;

    // Corners in the image's ground coordinates, in any order.
    virtual void setArea(const BVIGroundPoint& lowerLeft, const BVIGroundPoint& upperRight);
    // Draws every geometry of the features that meet the area; after each
    // feature asks the interrupt delegate, if any, and stops with its status.
    // 51410 for a geometry that is no point, line or polygon or a collection of them.
    virtual BV_STATUS visitShapes();
    virtual BV_STATUS drawPoint(const BVIGroundPoint& point) = 0;
    virtual BV_STATUS drawSegment(const BVIGroundPoint& a, const BVIGroundPoint& b) = 0;
    virtual BV_STATUS drawPolyline(std::span<const BVIGroundPoint> points, bool closed);

    void setInterruptDelegate(BVIInterruptDelegate* delegate) { m_interrupt = delegate; }
    const BVIGroundRect& getArea() const { return m_area; }

private:
    const BVIShapeDB& m_db;
    BVIGroundRect m_area;
    BVIInterruptDelegate* m_interrupt = nullptr;
    std::vector<BVIGroundPoint> m_points;
};

// Sets each band's sample of chosen pixels to a colour's sample of the same
// source band, converted to the band's type.
class BVIColourPainter {
public:
    BVIColourPainter(const BVISceneBuffer& buf, const BVIPixel& colour);
    void paint(BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row) const;
    // Columns first..last (inclusive) of one row, cut to the buffer.
    void paintRun(BVISceneBuffer& buf, std::uint32_t row, std::int64_t first,
                  std::int64_t last) const;

private:
    std::vector<std::array<unsigned char, 8>> m_bytes;
    std::vector<std::uint32_t> m_sizes;
};

// Draws into the strip of a buffer: segments one pixel wide, points as one
// pixel, in the colour's samples.
class BVIShapeDrawSimple final : public BVIShapeDrawDelegate {
public:
    BVIShapeDrawSimple(const BVIShapeDB& db, BVISceneBuffer& buf, const BVIScene& strip,
                       const BVIPixel& colour);

    BV_STATUS drawPoint(const BVIGroundPoint& point) override;
    BV_STATUS drawSegment(const BVIGroundPoint& a, const BVIGroundPoint& b) override;

private:
    void plot(double col, double row);

    const BVIShapeDB& m_db;
    BVISceneBuffer& m_buf;
    BVIScene m_strip;
    BVIColourPainter m_painter;
};

} // namespace Brevant
