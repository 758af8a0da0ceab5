/*
 * Produces WKT for WGS84 geographic and UTM-on-WGS84 coordinate systems, and finds GDAL's data
 * directory. Each public function holds BVGeoLockGuard while it calls GDAL or OGR. Both WKT
 * builders end in exportWkt, which validates the system before exporting it and turns allocation
 * failures into status codes.
 */
#include "core/SpatialReference.h"

#include "core/GeoLock.h"
#include "base/StatusCodes.h"

#include <cpl_conv.h>
#include <cpl_vsi.h>
#include <ogr_spatialref.h>

#include <memory>
#include <new>
#include <stdexcept>

namespace Brevant {

namespace {

// A null or empty path is rejected before any stat call; VSIStatL also accepts GDAL virtual file
// system paths.
bool isDirectory(const char* path)
{
    VSIStatBufL st;
    return path != nullptr && *path != '\0' && VSIStatL(path, &st) == 0 && VSI_ISDIR(st.st_mode);
}

struct CplFree {
    // CPL allocates the text from exportToWkt, so it must be released with CPLFree.
    void operator()(char* p) const { CPLFree(p); }
};

// Validates the system and exports it; caller holds the geo lock.
BV_STATUS exportWkt(const OGRSpatialReference& srs, std::string& wkt)
{
    if (srs.Validate() != OGRERR_NONE)
        return Status::invalidSRS;
    char* raw = nullptr;
    const OGRErr err = srs.exportToWkt(&raw);
    // The buffer is owned at once so that it is freed on every return below, including when assign
    // throws.
    std::unique_ptr<char, CplFree> text(raw);
    if (err != OGRERR_NONE || !text)
        return Status::invalidSRS;
    try {
        wkt.assign(text.get());
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

} // namespace

std::string findGdalDataDirectory()
{
    BVGeoLockGuard guard;
    const char* configured = CPLGetConfigOption("GDAL_DATA", nullptr);
    // An option that is set but does not name a directory gives an empty result; the stock-file
    // search is not tried then.
    if (configured != nullptr)
        return isDirectory(configured) ? std::string(configured) : std::string();

    // No option: ask GDAL where its own stock data files are.
    const char* stockFile = CPLFindFile("gdal", "header.dxf");
    if (stockFile == nullptr)
        return {};
    // The directory part of the found file's path, that is, the folder holding header.dxf.
    std::string dir = CPLGetPath(stockFile);
    return isDirectory(dir.c_str()) ? dir : std::string();
}

BV_STATUS checkGdalDataDirectory()
{
    // The lock is taken inside findGdalDataDirectory.
    return findGdalDataDirectory().empty() ? Status::gdalDataNotSet : Status::success;
}

BV_STATUS makeWgs84GeographicWKT(std::string& wkt)
{
    BVGeoLockGuard guard;
    OGRSpatialReference srs;
    if (srs.SetWellKnownGeogCS("WGS84") != OGRERR_NONE)
        return Status::invalidSRS;
    return exportWkt(srs, wkt);
}

BV_STATUS makeUtmWKT(int zone, bool north, std::string& wkt)
{
    // Rejected before the lock is taken, so SetUTM is never called with a zone outside 1..60.
    if (zone < 1 || zone > 60)
        return Status::invalidSRS;
    BVGeoLockGuard guard;
    OGRSpatialReference srs;
    // For zone 33 and north, the name is "WGS 84 / UTM zone 33N".
    const std::string name = "WGS 84 / UTM zone " + std::to_string(zone) + (north ? "N" : "S");
    if (srs.SetProjCS(name.c_str()) != OGRERR_NONE ||
        srs.SetWellKnownGeogCS("WGS84") != OGRERR_NONE ||
        srs.SetUTM(zone, north ? TRUE : FALSE) != OGRERR_NONE)
        return Status::invalidSRS;
    return exportWkt(srs, wkt);
}

} // namespace Brevant
