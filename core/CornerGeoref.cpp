/*
 * Turns a text field of four fixed-width corner coordinates into an affine geotransform with a
 * spatial reference. parseCornerField() reads the corners, in the notation chosen by a one-letter
 * kind, into BVICorners plus a signed zone. cornersToGeoCoord() then takes those corners, the same
 * kind and zone, and the image size, and fits column and row to coordinates. A kind of ' ' means
 * there are no corners, and both calls then return success without touching their outputs.
 */
#include "core/CornerGeoref.h"

#include "core/DenseLinearSystemSolver.h"
#include "core/GeoCoord.h"
#include "core/GeoLock.h"
#include "core/Mgrs.h"
#include "core/SpatialReference.h"
#include "base/StatusCodes.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Brevant {

namespace {

constexpr double kPi = 3.14159265358979323846;

// One corner as a NUL-terminated copy, so a conversion can never read into the
// next corner or past the field.
struct CornerText {
    char text[kCornerTextLength + 1];
};

CornerText cornerAt(const char* field, std::size_t index)
{
    CornerText c{};
    // The corner at a given index starts at index * kCornerTextLength in the field.
    std::memcpy(c.text, field + index * kCornerTextLength, kCornerTextLength);
    c.text[kCornerTextLength] = '\0';
    return c;
}

double dms(int degrees, int minutes, int seconds, char hemisphere)
{
    // Any of S, s, W or w negates the value; 45, 30, 0, 'S' gives -45.5.
    const double v = degrees + minutes / 60.0 + seconds / 3600.0;
    return (hemisphere == 'S' || hemisphere == 's' || hemisphere == 'W' || hemisphere == 'w') ? -v
                                                                                              : v;
}

bool isGeographic(char kind)
{
    return kind == 'C' || kind == 'D' || kind == 'G';
}

BV_STATUS parseCorner(char kind, const char* text, BVICornerPoint& p, int& zone, bool& zoneSet)
{
    switch (kind) {
    case 'N':
    case 'S': {
        int z = 0;
        double easting = 0.0;
        double northing = 0.0;
        // The field widths limit the input to a 2-digit zone, a 6-character easting and a
        // 7-character northing. Each corner overwrites zone, so the last corner's zone is the one
        // kept.
        if (std::sscanf(text, "%2d%6lf%7lf", &z, &easting, &northing) != 3 ||
            !std::isfinite(easting) || !std::isfinite(northing))
            return Status::badParameter;
        zone = z;
        zoneSet = true;
        p = {northing, easting};
        return Status::success;
    }
    case 'C':
    case 'G': {
        int latD = 0, latM = 0, latS = 0, lonD = 0, lonM = 0, lonS = 0;
        char latH = 0, lonH = 0;
        // Degrees, minutes and seconds, each followed by a hemisphere letter: "301530N0451545E"
        // gives 30.2583 and 45.2625.
        if (std::sscanf(text, "%2d%2d%2d%c%3d%2d%2d%c", &latD, &latM, &latS, &latH, &lonD,
                        &lonM, &lonS, &lonH) != 8)
            return Status::badParameter;
        p = {dms(latD, latM, latS, latH), dms(lonD, lonM, lonS, lonH)};
        return Status::success;
    }
    case 'D': {
        char latSign = 0, lonSign = 0;
        double lat = 0.0, lon = 0.0;
        // Each number is preceded by a sign character; anything other than '-' leaves the number
        // positive.
        if (std::sscanf(text, "%c%6lf%c%7lf", &latSign, &lat, &lonSign, &lon) != 4)
            return Status::badParameter;
        p = {latSign == '-' ? -lat : lat, lonSign == '-' ? -lon : lon};
        return Status::success;
    }
    case 'U': {
        BVIUtmPosition utm;
        if (mgrsToUtm(text, utm) != Status::success)
            return Status::mgrsConversionError;
        // The zone's sign carries the hemisphere, negative for south, and every corner must give
        // the same signed zone.
        const int signedZone = utm.north ? utm.zone : -utm.zone;
        if (zoneSet && signedZone != zone)
            return Status::unsupportedIGEOLO;
        zone = signedZone;
        zoneSet = true;
        p = {utm.northing, utm.easting};
        return Status::success;
    }
    default:
        return Status::unsupportedIGEOLO;
    }
}

} // namespace

BV_STATUS parseCornerField(char kind, const char* cornerText, BVICorners& corners, int& zone)
{
    if (kind == ' ')
        return Status::success;
    if (cornerText == nullptr)
        return Status::nullPointer;
    // strnlen stops at kCornerFieldLength, so a string that ends before the full field length is
    // rejected without reading past it.
    if (strnlen(cornerText, kCornerFieldLength) < kCornerFieldLength)
        return Status::badParameter;

    // Numbers in the field always use a dot.
    BVCNumericLocaleScope cLocale;
    // All work goes into copies, so corners and zone are left as they were on any error. zoneSet
    // starts false, so the incoming zone is never compared with the corners' and survives only for
    // kinds that set no zone.
    BVICorners parsed = corners;
    int parsedZone = zone;
    bool zoneSet = false;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const CornerText text = cornerAt(cornerText, i);
        const BV_STATUS st = parseCorner(kind, text.text, parsed[i], parsedZone, zoneSet);
        if (st != Status::success)
            return st;
    }

    if (isGeographic(kind)) {
        for (const BVICornerPoint& p : parsed) {
            // The test is negated so that a NaN coordinate fails it too.
            if (!(p.y >= -90.0 && p.y <= 90.0) || !(p.x >= -180.0 && p.x <= 180.0))
                return Status::coordinateReprojectionError;
        }
    }
    corners = parsed;
    zone = parsedZone;
    return Status::success;
}

BV_STATUS cornersToGeoCoord(char kind, const BVICorners& corners, int zone, BVIGeoCoord& geo,
                            std::uint32_t width, std::uint32_t height)
{
    if (kind == ' ')
        return Status::success;
    // Both are divisors below.
    if (width == 0 || height == 0)
        return Status::badParameter;
    BV_STATUS st = checkGdalDataDirectory();
    if (st != Status::success)
        return st;

    BVICorners pts = corners;
    std::string wkt;
    bool hasWkt = true;
    {
        // The guard covers only the WKT construction and is released at the end of the block,
        // including on the early return for zone 0.
        BVGeoLockGuard guard;
        switch (kind) {
        case 'C':
            // Geocentric to geodetic latitude on WGS84.
            for (BVICornerPoint& p : pts)
                p.y = std::atan(std::tan(p.y * kPi / 180.0) * 1.0067394967565868) * 180.0 / kPi;
            st = makeWgs84GeographicWKT(wkt);
            break;
        case 'D':
        case 'G':
            st = makeWgs84GeographicWKT(wkt);
            break;
        case 'N':
        case 'S':
            st = makeUtmWKT(zone, kind == 'N', wkt);
            break;
        case 'U':
            if (zone == 0)
                return Status::coordinateReprojectionError;
            st = makeUtmWKT(zone > 0 ? zone : -zone, zone > 0, wkt);
            break;
        // An unknown kind still gets a geotransform, but with no WKT.
        default:
            hasWkt = false;
            break;
        }
    }
    if (st != Status::success)
        return st;

    // This nominal extent is spread over the image when an edge has collapsed: 1 unit for N, S and
    // U, 0.001 degree for C and D, and one arc-second for G. For G and a width of 1000, xres is 1
    // / 3,600,000.
    double step = 1.0;
    if (kind == 'C' || kind == 'D')
        step = 0.001;
    else if (kind == 'G')
        step = 1.0 / 3600.0;

    const double w = width;
    const double h = height;
    const BVICornerPoint& p1 = pts[0];
    const BVICornerPoint& p2 = pts[1];
    const BVICornerPoint& p3 = pts[2];
    const BVICornerPoint& p4 = pts[3];
    double ulx = 0.0, uly = 0.0, xres = 0.0, yres = 0.0, xrot = 0.0, yrot = 0.0;

    // p1 to p4 sit at the upper left, upper right, lower right and lower left (see cols and rows
    // below); a top or left edge of zero length gives no direction for the axes.
    const bool topDegenerate = p2.x == p1.x && p2.y == p1.y;
    const bool leftDegenerate = p4.x == p1.x && p4.y == p1.y;
    if (topDegenerate || leftDegenerate) {
        ulx = p1.x;
        uly = p1.y;
        xres = step / w;
        yres = -step / h;
    } else {
        // Change of x and y per column along the top edge, and per row along the left edge.
        const double u = (p2.x - p1.x) / w;
        const double t = (p2.y - p1.y) / w;
        const double g = (p4.x - p1.x) / h;
        const double v = (p4.y - p1.y) / h;
        // p3 - p2 - p4 + p1 measures how far the corners are from a parallelogram; if it is within
        // one column step in x and one row step in y, the edges are used directly. A 100 x 50
        // image with corners (0,0), (100,0), (100,-50), (0,-50) has deviation 0, xres 1 and yres
        // -1.
        if (std::fabs(p3.x - p2.x - p4.x + p1.x) <= std::sqrt(t * t + u * u) &&
            std::fabs(p3.y - p2.y - p4.y + p1.y) <= std::sqrt(v * v + g * g)) {
            ulx = p1.x;
            uly = p1.y;
            xres = u;
            yres = v;
            xrot = g;
            yrot = t;
        } else {
            // Least squares over the four corners; unknowns in the order
            // xres, xrot, ulx, yrot, yres, uly.
            BVIDenseLinearSystemSolver solver;
            // Six unknowns and two equations per corner, eight rows in all, for the model x =
            // xres*col + xrot*row + ulx and y = yrot*col + yres*row + uly.
            st = solver.initialize(6, 8);
            const double cols[4] = {0.0, w, w, 0.0};
            const double rows[4] = {0.0, 0.0, h, h};
            // The loop stops at the first addRow that fails, and that status is returned.
            for (std::size_t i = 0; i < 4 && st == Status::success; ++i) {
                const double xRow[6] = {cols[i], rows[i], 1.0, 0.0, 0.0, 0.0};
                const double yRow[6] = {0.0, 0.0, 0.0, cols[i], rows[i], 1.0};
                st = solver.addRow(xRow, pts[i].x);
                if (st == Status::success)
                    st = solver.addRow(yRow, pts[i].y);
            }
            double solution[6] = {};
            if (st == Status::success)
                st = solver.solve(solution);
            if (st != Status::success)
                return st;
            xres = solution[0];
            xrot = solution[1];
            ulx = solution[2];
            yrot = solution[3];
            yres = solution[4];
            uly = solution[5];
        }
    }

    BVIGeoCoord result(ulx, uly, xres, yres, xrot, yrot);
    // Any setWKT failure is reported as outOfMemory; geo is assigned only after every step has
    // succeeded.
    if (hasWkt && result.setWKT(wkt) != Status::success)
        return Status::outOfMemory;
    geo = std::move(result);
    return Status::success;
}

} // namespace Brevant
