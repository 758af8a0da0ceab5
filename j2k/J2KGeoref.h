#pragma once
// Georeferencing carried by JPEG 2000 boxes: the geo chunk container of our
// own UUID box, the GeoJP2 box (a GeoTIFF header in a UUID box) and GML
// (the association labelled "gml.data"). The last two are parsed by GDAL
// from an in-memory file; no network fetch is ever made for them.

#include "base/Status.h"
#include "core/GeoCoord.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace Brevant::J2KGeoref {

using Uuid = std::array<std::uint8_t, 16>;
inline constexpr Uuid kClassicalMetadataUuid = {0xa3, 0x59, 0x96, 0x99, 0x18, 0x15, 0xec, 0x4f,
                                                0x82, 0x7e, 0x94, 0x56, 0x00, 0xe7, 0x19, 0xb7};
inline constexpr Uuid kGeoChunkUuid = {0x96, 0xa9, 0xf1, 0xf1, 0xdc, 0x98, 0x40, 0x2d,
                                       0xa7, 0xae, 0xd6, 0x8e, 0x34, 0x45, 0x18, 0x09};
inline constexpr Uuid kGeoJP2Uuid = {0xb1, 0x4b, 0xf8, 0xbd, 0x08, 0x3d, 0x4b, 0x43,
                                     0xa5, 0xae, 0x8c, 0xd7, 0xd5, 0xa6, 0xce, 0x03};

// The geo chunk container (the UUID box content after the identifier).
// 50983 when malformed; `geo` is the first geo chunk's mapping, if any.
BV_STATUS parseGeoChunks(std::span<const std::uint8_t> content, std::optional<BVIGeoCoord>& geo);

// Geo coordinates (pixel centres) from GDAL's transform (pixel corners).
BVIGeoCoord fromGdalTransform(const double gt[6], const char* wkt);

// `boxes` holds whole top-level boxes copied from the file (a GeoJP2 UUID
// box, or the "gml.data" association). `geo` stays empty when GDAL finds
// nothing usable; that is not an error.
BV_STATUS readGeoJP2(std::span<const std::uint8_t> boxes, std::optional<BVIGeoCoord>& geo);
BV_STATUS readGml(std::span<const std::uint8_t> boxes, std::optional<BVIGeoCoord>& geo);

// How many network fetches GDAL attempted, and was refused, while parsing.
std::uint64_t refusedFetchCount();

} // namespace Brevant::J2KGeoref
