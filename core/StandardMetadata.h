#pragma once
// Typed access to the standard "IMAGE::" records and their conversion to and
// from stage properties (pixel layout, dynamic range, background, lookup
// table, georeferencing, modification words).

#include "base/Status.h"
#include "metadata/MetadataDataType.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace Brevant {

class BVIGeoCoord;
class BVIMetadataDatabase;
class BVIMetadataRecord;
class BVIPixel;
class BVIPixelLookupTable;

// Numbers of the standard tags.
namespace StandardTag {
inline constexpr std::uint32_t inputFormat = 100;
inline constexpr std::uint32_t inputName = 102;
inline constexpr std::uint32_t noDataValue = 103;
inline constexpr std::uint32_t inputLut = 104;
inline constexpr std::uint32_t inputFileSize = 106;
inline constexpr std::uint32_t dynamicRangeWindow = 107;
inline constexpr std::uint32_t dynamicRangeLevel = 108;
inline constexpr std::uint32_t width = 113;
inline constexpr std::uint32_t height = 114;
inline constexpr std::uint32_t colorScheme = 116;
inline constexpr std::uint32_t defaultDataValue = 119;
inline constexpr std::uint32_t transparentDataValue = 120;
inline constexpr std::uint32_t xyOrigin = 124;
inline constexpr std::uint32_t xResolution = 126;
inline constexpr std::uint32_t yResolution = 127;
inline constexpr std::uint32_t xRotation = 129;
inline constexpr std::uint32_t bitsPerSample = 130;
inline constexpr std::uint32_t horizontalUnits = 131;
inline constexpr std::uint32_t dataType = 133;
inline constexpr std::uint32_t yRotation = 135;
inline constexpr std::uint32_t wkt = 137;
inline constexpr std::uint32_t modifications = 140;
inline constexpr std::uint32_t horizontalDatum = 201;
inline constexpr std::uint32_t projectedCSType = 203;
} // namespace StandardTag

class BVIStandardMetadata {
public:
    // The database is not owned and must outlive the accessor. One built on
    // a const database only reads; its writers return 4.
    explicit BVIStandardMetadata(BVIMetadataDatabase* md);
    explicit BVIStandardMetadata(const BVIMetadataDatabase* md);

    // Typed getters: 50503 when the record is missing, 50021 when it has
    // another type, 50029 when it has the wrong shape.
    BV_STATUS getUint8Scalar(std::uint32_t tag, std::uint8_t& out) const;
    BV_STATUS getUint16Scalar(std::uint32_t tag, std::uint16_t& out) const;
    BV_STATUS getUint32Scalar(std::uint32_t tag, std::uint32_t& out) const;
    // The stored value; valid while the record exists.
    BV_STATUS getScalarPointer(std::uint32_t tag, const char*& out) const;
    BV_STATUS getScalarPointer(std::uint32_t tag, const double*& out) const;
    // Values and length of a one-dimensional record of `type`.
    BV_STATUS getVector(std::uint32_t tag, BVIMetadataDataType type, const void*& values,
                        std::uint32_t& length) const;
    BV_STATUS getVector(std::uint32_t tag, const double*& values, std::uint32_t& length) const;
    // Any integer scalar widened to 32 bits (zero- or sign-extended).
    BV_STATUS getIntegerScalar(std::uint32_t tag, std::int32_t& out) const;
    BV_STATUS getIntegerScalar(const char* tagName, std::int32_t& out) const;

    // Readers into stage properties. Each leaves its output unchanged on
    // failure.
    BV_STATUS readPixelLayout(BVIPixel& pixel) const;
    BV_STATUS readDynamicRange(BVIPixel& min, BVIPixel& max) const;
    BV_STATUS readBackground(BVIPixel& pixel) const;
    BV_STATUS readTransparent(BVIPixel& pixel) const;
    // `out` is left empty on failure.
    BV_STATUS readLookupTable(const BVIPixel& pixel,
                              std::unique_ptr<BVIPixelLookupTable>& out) const;
    // found is false (and geo untouched) when the origin or a resolution is
    // missing.
    BV_STATUS readGeoCoord(BVIGeoCoord& geo, bool& found) const;
    std::uint32_t readModifications() const;

    // Writers replace any record of the tag; on failure the old one stays.
    BV_STATUS writeGeoCoord(const BVIGeoCoord& geo);
    BV_STATUS writeInputName(const char* name);
    BV_STATUS writeInputFormat(const char* format);
    BV_STATUS writeInputFileSize(double bytes);
    BV_STATUS writeHorizontalDatum(std::uint16_t code);
    BV_STATUS writeProjectedCSType(std::uint16_t code);
    BV_STATUS writeHorizontalUnits(std::uint16_t code);
    BV_STATUS writeModifications(std::uint32_t flags);

    BV_STATUS writeAsciiScalar(std::uint32_t tag, const char* text);
    BV_STATUS writeAsciiScalar(const char* tagName, const char* text);
    BV_STATUS writeFloat64Scalar(std::uint32_t tag, double value);
    BV_STATUS writeFloat64Scalar(const char* tagName, double value);
    BV_STATUS writeFloat64Vector(std::uint32_t tag, std::span<const double> values);
    BV_STATUS writeFloat64Vector(const char* tagName, std::span<const double> values);
    BV_STATUS writeUint16Scalar(std::uint32_t tag, std::uint16_t value);
    BV_STATUS writeUint16Scalar(const char* tagName, std::uint16_t value);
    BV_STATUS writeUint16Vector(std::uint32_t tag, std::span<const std::uint16_t> values);
    BV_STATUS writeUint16Vector(const char* tagName, std::span<const std::uint16_t> values);
    BV_STATUS writeUint8Vector(std::uint32_t tag, std::span<const std::uint8_t> values);
    BV_STATUS writeUint8Vector(const char* tagName, std::span<const std::uint8_t> values);

    // Removes the records that stages hold as properties; the first failing
    // removal is returned.
    BV_STATUS removeStandardRecords();

    // Modification flags as words ("LOSSLESS" for none) and back.
    static std::uint32_t parseModifications(const char* text);
    static std::string formatModifications(std::uint32_t flags);

private:
    BV_STATUS findRecord(std::uint32_t tag, const BVIMetadataRecord*& out) const;
    BV_STATUS findTyped(std::uint32_t tag, BVIMetadataDataType type, bool scalar,
                        const BVIMetadataRecord*& out) const;
    BV_STATUS readSampleValues(std::uint32_t tag, BVIPixel& pixel) const;
    BV_STATUS replaceRecord(BVIMetadataRecord&& record);
    BV_STATUS writeBuilt(BV_STATUS built, std::optional<BVIMetadataRecord>& record);
    BV_STATUS removeIfPresent(std::uint32_t tag);

    const BVIMetadataDatabase* m_md;
    BVIMetadataDatabase* m_writable;
};

} // namespace Brevant
