#pragma once
// GeoTIFF keys: a TIFF directory read from a byte stream, its GeoTIFF tags to
// metadata records and geo coordinates and back, and coordinate-system text
// from keys or from an EPSG code. libgeotiff and OGR are called under the geo
// lock only.

#include "base/Status.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brevant {

class BVIGeoCoord;
class BVIMetadataDatabase;
class BVIOStreamInf;

namespace GeoTIFFStatus {
inline constexpr BV_STATUS badDirectory = 51301;
inline constexpr BV_STATUS noEpsgSystem = 51305;
} // namespace GeoTIFFStatus

namespace TIFFTag {
inline constexpr std::uint16_t modelPixelScale = 33550;
inline constexpr std::uint16_t intergraphMatrix = 33920;
inline constexpr std::uint16_t modelTiePoint = 33922;
inline constexpr std::uint16_t modelTransformation = 34264;
inline constexpr std::uint16_t geoKeyDirectory = 34735;
inline constexpr std::uint16_t geoDoubleParams = 34736;
inline constexpr std::uint16_t geoAsciiParams = 34737;
} // namespace TIFFTag

namespace TIFFType {
inline constexpr std::uint16_t byte = 1, ascii = 2, shortType = 3, longType = 4, rational = 5,
                               sbyte = 6, undefined = 7, sshort = 8, slong = 9, srational = 10,
                               floatType = 11, doubleType = 12, ifd = 13, long8 = 16, slong8 = 17,
                               ifd8 = 18;
} // namespace TIFFType

// Bytes one value of a TIFF field type takes; 0 for types this code does not know.
std::uint32_t getTIFFTypeSize(std::uint16_t type);

// One directory entry; values in host byte order.
struct BVTIFFEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::vector<std::uint8_t> bytes;
};

// Entries sorted by tag, one per tag.
class BVTIFFDirectory {
public:
    // Replaces an entry of the same tag.
    void setEntry(BVTIFFEntry entry);
    void setShorts(std::uint16_t tag, std::span<const std::uint16_t> values);
    void setDoubles(std::uint16_t tag, std::span<const double> values);
    // The text and its terminating zero.
    void setAscii(std::uint16_t tag, std::string_view text);

    const BVTIFFEntry* find(std::uint16_t tag) const;
    const std::vector<BVTIFFEntry>& getEntries() const { return m_entries; }
    bool isEmpty() const { return m_entries.empty(); }
    void clear() { m_entries.clear(); }

private:
    std::vector<BVTIFFEntry> m_entries;
};

// Reads the TIFF header at the stream's current position and the first
// directory; offsets count from the stream's start. 1 for a header that is
// not TIFF; 51301 for a short read, or counts, sizes and offsets that do not
// fit the stream.
BV_STATUS readDirectory(BVIOStreamInf& stream, BVTIFFDirectory& dir);

bool hasGeoTIFFTags(const BVTIFFDirectory& dir);

// Value i as a double; NaN past the count and for types without a numeric reading.
double getValueAsDouble(const BVTIFFEntry& entry, std::uint64_t i);

// The GeoTIFF key records, then the geo coordinates (with coordinate-system
// text) as the standard geo records; geo, when given, receives them too.
// 50503 when the keys were written but the tags give no georeferencing.
BV_STATUS directoryToMetadata(const BVTIFFDirectory& dir, BVIMetadataDatabase& md,
                              BVIGeoCoord* geo = nullptr);

bool metadataHasGeoTIFFKeys(const BVIMetadataDatabase& md);

// The standard geo records and the key records back into GeoTIFF tags.
BV_STATUS metadataToDirectory(const BVIMetadataDatabase& md, BVTIFFDirectory& dir);
BV_STATUS wktFromMetadata(const BVIMetadataDatabase& md, std::string& wkt);

// 0 with wkt empty when the keys name no coordinate system ("unnamed local");
// 1 when they give no definition; 51306 without GDAL's data files.
BV_STATUS wktFromDirectory(const BVTIFFDirectory& dir, std::string& wkt);
// Keys for a coordinate system text; 1 when libgeotiff cannot express it.
BV_STATUS directoryFromWKT(const char* wkt, BVTIFFDirectory& dir);

// 51305 when the code names no valid system.
BV_STATUS wktFromEPSG(std::uint16_t code, std::string& wkt);
// From "GEO::ProjectedCSTypeGeoKey" when it and "GEO::HORIZONTAL_DATUM" and
// "IMAGE::HORIZONTAL_UNITS" are all 16-bit records; 50503 otherwise.
BV_STATUS wktFromEPSGMetadata(const BVIMetadataDatabase& md, std::string& wkt);

} // namespace Brevant
