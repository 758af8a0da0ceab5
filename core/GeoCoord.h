#pragma once
// The affine mapping from pixel positions to ground coordinates that every
// stage carries, with its coordinate system as WKT text.

#include "base/Status.h"

#include <optional>
#include <string>

namespace Brevant {

class BVIScene;

// Axis-aligned ground rectangle.
struct BVIGroundRect {
    double minX = 0.0;
    double minY = 0.0;
    double maxX = 0.0;
    double maxY = 0.0;
};

class BVIGeoCoord {
public:
    // 0, 0, 1.0, -1.0, 0, 0 without WKT.
    BVIGeoCoord() = default;
    // wkt may be null (no coordinate system). Throws BVUtilException(8) when
    // the text cannot be copied.
    BVIGeoCoord(double ulx, double uly, double xres, double yres, double xrot, double yrot,
                const char* wkt = nullptr);
    BVIGeoCoord(const BVIGeoCoord& other);
    BVIGeoCoord& operator=(const BVIGeoCoord& other);
    BVIGeoCoord(BVIGeoCoord&&) noexcept = default;
    BVIGeoCoord& operator=(BVIGeoCoord&&) noexcept = default;
    ~BVIGeoCoord() = default;

    double getULX() const { return m_ulx; }
    double getULY() const { return m_uly; }
    double getXRes() const { return m_xres; }
    double getYRes() const { return m_yres; }
    double getXRot() const { return m_xrot; }
    double getYRot() const { return m_yrot; }
    bool hasWKT() const { return m_wkt.has_value(); }
    // Null when there is no coordinate system.
    const char* getWKT() const { return m_wkt ? m_wkt->c_str() : nullptr; }

    void setULX(double v) { m_ulx = v; }
    void setULY(double v) { m_uly = v; }
    void setXRes(double v) { m_xres = v; }
    void setYRes(double v) { m_yres = v; }
    void setXRot(double v) { m_xrot = v; }
    void setYRot(double v) { m_yrot = v; }
    // Copies the text; null clears it. 8 when out of memory (unchanged then).
    BV_STATUS setWKT(const char* wkt);
    BV_STATUS setWKT(const std::string& wkt);

    bool operator==(const BVIGeoCoord& other) const;
    bool operator!=(const BVIGeoCoord& other) const { return !(*this == other); }

    // Pixel (c, r) of the image at magnification m to ground (x, y). Always 0.
    BV_STATUS pixelToGround(double c, double r, double m, double& x, double& y) const;
    // Ground (x, y) to pixel (c, r) at magnification m; 1 when the mapping is
    // singular.
    BV_STATUS groundToPixel(double x, double y, double m, double& c, double& r) const;
    // Bounding ground rectangle of the scene's four integer corners.
    BVIGroundRect getSceneGroundExtent(const BVIScene& scene) const;

private:
    double m_ulx = 0.0;
    double m_uly = 0.0;
    double m_xres = 1.0;
    double m_yres = -1.0;
    double m_xrot = 0.0;
    double m_yrot = 0.0;
    std::optional<std::string> m_wkt;
};

} // namespace Brevant
