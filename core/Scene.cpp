/*
 * Stores a scene as a floating-point rectangle and derives integer pixel edges on demand by
 * rounding each edge with roundEdge, so the corners and the counts all come from the same rounded
 * edges.
 */
#include "core/Scene.h"

#include <cmath>

namespace Brevant {

namespace {
constexpr double kEdgeLimit = 1152921504606846976.0; // 2^60
}

std::int64_t BVIScene::roundEdge(double v)
{
    // Half values round up: 2.5 gives 3 and -2.5 gives -2; infinities saturate like finite values
    // beyond 2^60.
    const double r = std::floor(v + 0.5);
    if (std::isnan(r))
        return 0;
    if (r >= kEdgeLimit)
        return static_cast<std::int64_t>(kEdgeLimit);
    if (r <= -kEdgeLimit)
        return -static_cast<std::int64_t>(kEdgeLimit);
    return static_cast<std::int64_t>(r);
}

BVIScene BVIScene::fromIntegerRect(std::int64_t upperLeftCol, std::int64_t upperLeftRow,
                                   std::int64_t lowerRightCol, std::int64_t lowerRightRow,
                                   double magnification)
{
    const double x = static_cast<double>(upperLeftCol);
    const double y = static_cast<double>(upperLeftRow);
    // Corners are inclusive, so (10,20) to (19,29) gives a width and height of 10.
    return BVIScene(x, y, static_cast<double>(lowerRightCol) - x + 1.0,
                    static_cast<double>(lowerRightRow) - y + 1.0, magnification);
}

BVIScene BVIScene::fromCenter(double centerX, double centerY, double width, double height,
                              double magnification)
{
    return BVIScene(centerX - width * 0.5, centerY - height * 0.5, width, height, magnification);
}

std::int64_t BVIScene::getUpperLeftCol() const { return roundEdge(m_x); }
std::int64_t BVIScene::getUpperLeftRow() const { return roundEdge(m_y); }
std::int64_t BVIScene::getLowerRightCol() const { return roundEdge(m_x + m_width) - 1; }
std::int64_t BVIScene::getLowerRightRow() const { return roundEdge(m_y + m_height) - 1; }

std::int64_t BVIScene::getNumCols() const
{
    // Counts come from the rounded edges, not from rounding the width: x 0.4 and width 3.2 give
    // edges 0 and 4, so there are 4 columns and the last is column 3.
    return roundEdge(m_x + m_width) - roundEdge(m_x);
}

std::int64_t BVIScene::getNumRows() const
{
    return roundEdge(m_y + m_height) - roundEdge(m_y);
}

} // namespace Brevant
