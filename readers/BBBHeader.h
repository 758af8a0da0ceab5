#pragma once
// The keyword header beside a raw image: one keyword and its value per line.
// Parsing keeps what each line says; complete() checks the whole and fills
// in the defaults. Failures name what was wrong (the file and line, or the
// keywords that disagree) in the status detail.

#include "core/DataType.h"
#include "base/Status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevant {

class BVFileSpec;
class BVIPixel;

// Sample kinds of the "PIXELTYPE" keyword that GDAL's writer emits; with
// "NBITS" they decide the data type when no other keyword does.
enum class BBBSampleKind { unsignedInteger, signedInteger, floatingPoint };

class BVIBBBHeader {
public:
    // Longest text kept for the word and rest-of-line values, and for WKT.
    static constexpr std::size_t kMaxTextValue = 1023;
    static constexpr std::size_t kMaxWKT = 4095;

    // Reads the header file line by line, stopping at the first failure;
    // 50004 naming the header when it cannot be opened.
    BV_STATUS read(const BVFileSpec& path);
    // The same for the header beside an image (its path with the extension
    // "hdr"); a missing header is named together with its image.
    BV_STATUS readBeside(const BVFileSpec& imagePath);
    // The same for header text already in memory.
    BV_STATUS parse(std::string_view text);
    // One line; blank lines and comments are accepted. Records no detail:
    // read() and parse() name the line that failed.
    BV_STATUS parseLine(std::string_view line);

    // Required keywords, defaults, derived dynamic range and consistency.
    BV_STATUS complete();
    // Pixel layout with every sample's precision; after complete(). Throws
    // BVUtilException(8) when out of memory.
    BVIPixel makePixelProps() const;
    // Bits per sample as the precision; after complete().
    std::uint8_t getPrecision() const;

    // The header file read, for messages; empty for text parsed from memory.
    std::string sourceName;

    std::optional<std::int32_t> numCols;
    std::optional<std::int32_t> numRows;
    std::optional<std::int32_t> numBands;
    std::optional<std::int32_t> numBits;
    std::optional<BVIDataType> dataType;
    std::optional<BBBSampleKind> sampleKind;
    // "DATATYPE" was given: the projection records are wanted.
    bool hasDataTypeKeyword = false;
    std::optional<BVIColorSpace> colorSpace;
    // Layout codes of the raw reader: 1 BIP, 2 BSQ, 3 BIL.
    std::optional<std::int32_t> layout;
    // Byte order codes of the raw reader: 1 host, 2 little, 3 big.
    std::int32_t byteOrder = 1;
    std::string byteOrderWord;
    std::int64_t skipBytes = 0;
    std::optional<double> rangeMin;
    std::optional<double> rangeMax;
    std::optional<double> rangeWindow;
    std::optional<double> rangeLevel;
    std::optional<double> ulx;
    std::optional<double> uly;
    std::optional<double> xdim;
    std::optional<double> ydim;
    std::optional<std::string> wkt;
    std::optional<std::vector<double>> noData;
    std::string mapUnits;
    std::string projectionName;
    std::int32_t projectionZone = 0;
    std::string spheroidName;
    double semiMajorAxis = 0.0;
    double semiMinorAxis = 0.0;
    double eccentricitySquared = 0.0;
    double radius = 0.0;
};

// Colour space of a header name (any case); invalid for an unknown name.
BVIColorSpace parseBBBColorSpace(std::string_view name);

} // namespace Brevant
