#pragma once
// Georeferencing from four corner coordinates, as NITF image headers give
// them (ICORDS kind and the 60-character IGEOLO field).

#include "base/Status.h"

#include <array>
#include <cstdint>

namespace Brevant {

class BVIGeoCoord;

// y is latitude or northing, x longitude or easting.
struct BVICornerPoint {
    double y = 0.0;
    double x = 0.0;
};

// Upper-left, upper-right, lower-right, lower-left.
using BVICorners = std::array<BVICornerPoint, 4>;

// Length of the corner field and of each corner text in it.
inline constexpr std::size_t kCornerFieldLength = 60;
inline constexpr std::size_t kCornerTextLength = 15;

// Parses the corner field for kind 'C', 'D', 'G', 'N', 'S' or 'U' (blank: 0,
// nothing parsed). zone is set for 'N'/'S' and, signed by hemisphere, for
// 'U'. 3 when the field is shorter than 60 characters or a corner does not
// parse; 51308 / 51309 for MGRS failures; 51311 for latitudes or longitudes
// out of range; 51309 for an unknown kind.
BV_STATUS parseCornerField(char kind, const char* cornerText, BVICorners& corners, int& zone);

// Builds the mapping of a width x height image from its four corners and the
// coordinate system of the kind. Blank kind: 0 and geo untouched. 3 when width
// or height is 0.
BV_STATUS cornersToGeoCoord(char kind, const BVICorners& corners, int zone, BVIGeoCoord& geo,
                            std::uint32_t width, std::uint32_t height);

} // namespace Brevant
