#pragma once
// Coordinate-system text for the systems the georeferencing helpers build:
// WGS84 geographic and UTM on WGS84, through OGR.

#include "base/Status.h"

#include <string>

namespace Brevant {

// 0 when GDAL's data directory is known: the "GDAL_DATA" option, when set,
// must name an existing directory; otherwise GDAL must find its stock data
// files by itself. 51306 otherwise.
BV_STATUS checkGdalDataDirectory();

// The directory found by checkGdalDataDirectory; empty when there is none.
std::string findGdalDataDirectory();

// WKT of WGS84 geographic coordinates; 51304 when it does not validate.
BV_STATUS makeWgs84GeographicWKT(std::string& wkt);

// WKT of UTM zone 1..60 on WGS84; 51304 for any other zone or when the
// system does not validate.
BV_STATUS makeUtmWKT(int zone, bool north, std::string& wkt);

} // namespace Brevant
