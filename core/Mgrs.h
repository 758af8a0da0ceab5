#pragma once
// MGRS grid references (UTM part only) to UTM coordinates on WGS84.

#include "base/Status.h"

#include <string_view>

namespace Brevant {

struct BVIUtmPosition {
    int zone = 0;       // 1..60
    bool north = true;  // hemisphere, from the latitude band
    double easting = 0.0;
    double northing = 0.0;
};

// Converts a reference such as "18SUJ2337106519" (zone, latitude band, 100 km
// square letters, then 0 to 5 digits each of easting and northing). Blanks
// anywhere are ignored. Polar (UPS) references are not supported. 51308 when
// the reference is malformed.
BV_STATUS mgrsToUtm(std::string_view mgrs, BVIUtmPosition& out);

} // namespace Brevant
