/*
 * Holds and applies a six-coefficient affine pixel-to-ground mapping with optional WKT text.
 * Constructors and copy assignment copy the text through setWKT and throw BVUtilException when
 * that copy fails. pixelToGround and its inverse, groundToPixel, both scale pixel positions by the
 * magnification. getSceneGroundExtent bounds a scene's corners with pixelToGround.
 */
#include "core/GeoCoord.h"

#include "core/Scene.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace Brevant {

namespace {

// Origins: absolute tolerance for small values, relative for large ones.
bool originEqual(double a, double b)
{
    const double d = std::fabs(a - b);
    // Example: 1e7 and 1e7 + 0.0005 differ by 5e-4, which is within 5e-11 * 2e7 = 1e-3, so they
    // match. Near zero only the fixed 1e-6 applies.
    return d <= 5e-11 * std::fabs(a + b) || d <= 1e-6;
}

// Steps: relative tolerance; zero only equals zero.
bool stepEqual(double a, double b)
{
    if (a == b)
        return true;
    // Example: 1.0 and 1.0000005 give a ratio off by 5e-7 and match. 0 and 1e-12 never match,
    // because a zero operand ends the check before the division.
    return a != 0.0 && b != 0.0 && std::fabs(a / b - 1.0) <= 1e-6;
}

} // namespace

BVIGeoCoord::BVIGeoCoord(double ulx, double uly, double xres, double yres, double xrot,
                         double yrot, const char* wkt)
    : m_ulx(ulx), m_uly(uly), m_xres(xres), m_yres(yres), m_xrot(xrot), m_yrot(yrot)
{
    if (setWKT(wkt) != Status::success)
        throw BVUtilException(Status::outOfMemory);
}

BVIGeoCoord::BVIGeoCoord(const BVIGeoCoord& other)
    : m_ulx(other.m_ulx), m_uly(other.m_uly), m_xres(other.m_xres), m_yres(other.m_yres),
      m_xrot(other.m_xrot), m_yrot(other.m_yrot)
{
    if (setWKT(other.getWKT()) != Status::success)
        throw BVUtilException(Status::outOfMemory);
}

BVIGeoCoord& BVIGeoCoord::operator=(const BVIGeoCoord& other)
{
    if (this == &other)
        return *this;
    // The text is copied before any coordinate changes, so a throw leaves this object as it was.
    if (setWKT(other.getWKT()) != Status::success)
        throw BVUtilException(Status::outOfMemory);
    m_ulx = other.m_ulx;
    m_uly = other.m_uly;
    m_xres = other.m_xres;
    m_yres = other.m_yres;
    m_xrot = other.m_xrot;
    m_yrot = other.m_yrot;
    return *this;
}

BV_STATUS BVIGeoCoord::setWKT(const char* wkt)
{
    if (wkt == nullptr) {
        m_wkt.reset();
        return Status::success;
    }
    try {
        // The copy is built beside m_wkt and swapped in only once complete, so a failed allocation
        // keeps the old text.
        std::optional<std::string> copy(std::in_place, wkt);
        m_wkt.swap(copy);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVIGeoCoord::setWKT(const std::string& wkt)
{
    return setWKT(wkt.c_str());
}

bool BVIGeoCoord::operator==(const BVIGeoCoord& other) const
{
    if (!originEqual(m_ulx, other.m_ulx) || !originEqual(m_uly, other.m_uly))
        return false;
    if (!stepEqual(m_xres, other.m_xres) || !stepEqual(m_yres, other.m_yres) ||
        !stepEqual(m_xrot, other.m_xrot) || !stepEqual(m_yrot, other.m_yrot))
        return false;
    if (m_wkt.has_value() != other.m_wkt.has_value())
        return false;
    // Both have text or both lack it here; two without text are equal.
    return !m_wkt || *m_wkt == *other.m_wkt;
}

BV_STATUS BVIGeoCoord::pixelToGround(double c, double r, double m, double& x, double& y) const
{
    // Dividing by m returns a magnified pixel to full resolution: with m = 2, c = 10, xres = 1, no
    // rotation and ulx = 100, x = 105.
    const double inv = 1.0 / m;
    x = (c * m_xres + r * m_xrot) * inv + m_ulx;
    y = (c * m_yrot + r * m_yres) * inv + m_uly;
    return Status::success;
}

BV_STATUS BVIGeoCoord::groundToPixel(double x, double y, double m, double& c, double& r) const
{
    const double det = m_xres * m_yres - m_xrot * m_yrot;
    if (det == 0.0)
        return Status::failure;
    const double dx = x - m_ulx;
    const double dy = y - m_uly;
    // Applies the inverse 2x2 matrix to the offset from the origin, then multiplies by m, which
    // undoes pixelToGround at the same magnification.
    c = (m_yres * dx - m_xrot * dy) * m / det;
    r = (dy * m_xres - dx * m_yrot) * m / det;
    return Status::success;
}

BVIGroundRect BVIGeoCoord::getSceneGroundExtent(const BVIScene& scene) const
{
    const double m = scene.getMagnification();
    const double left = static_cast<double>(scene.getUpperLeftCol());
    const double top = static_cast<double>(scene.getUpperLeftRow());
    // One past the last column and row, so the extent reaches the far edges of the last pixels:
    // columns 0 to 99 give a right edge of 100.
    const double right = static_cast<double>(scene.getLowerRightCol() + 1);
    const double bottom = static_cast<double>(scene.getLowerRightRow() + 1);
    const double cols[4] = {left, right, left, right};
    const double rows[4] = {top, top, bottom, bottom};

    BVIGroundRect rect;
    for (int i = 0; i < 4; ++i) {
        double x = 0.0;
        double y = 0.0;
        pixelToGround(cols[i], rows[i], m, x, y);
        // The first corner seeds the rectangle; the default zeros would otherwise pull the ground
        // origin into the extent.
        if (i == 0) {
            rect = {x, y, x, y};
            continue;
        }
        rect.minX = std::min(rect.minX, x);
        rect.minY = std::min(rect.minY, y);
        rect.maxX = std::max(rect.maxX, x);
        rect.maxY = std::max(rect.maxY, y);
    }
    return rect;
}

} // namespace Brevant
