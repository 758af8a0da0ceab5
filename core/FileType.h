#pragma once
// File types, decided from the extension of a path alone; the file itself is
// never opened here.

#include <cstdint>
#include <string_view>

namespace Brevant {

class BVFileSpec;

namespace FileType {
inline constexpr std::int32_t unknown = 0;
inline constexpr std::int32_t tiff = 1;
inline constexpr std::int32_t jpeg = 2;
inline constexpr std::int32_t sunRaster = 3;
inline constexpr std::int32_t nitf = 4;
inline constexpr std::int32_t doq = 5;
// Never given by an extension; callers ask for it to keep the whole DOQ image.
inline constexpr std::int32_t doqWhole = 6;
inline constexpr std::int32_t rawWithHeader = 7;
inline constexpr std::int32_t lan = 8;
inline constexpr std::int32_t bmp = 9;
inline constexpr std::int32_t img = 10;
inline constexpr std::int32_t jpeg2000 = 11;
inline constexpr std::int32_t korvid = 12;
inline constexpr std::int32_t mosaicAux = 13;
inline constexpr std::int32_t dted = 14;
inline constexpr std::int32_t ecw = 15;
inline constexpr std::int32_t png = 16;
inline constexpr std::int32_t cadrg = 17;
inline constexpr std::int32_t shape = 18;
inline constexpr std::int32_t gml = 19;
inline constexpr std::int32_t null = 20;
// One past the largest code.
inline constexpr std::int32_t count = 21;
} // namespace FileType

// The type of the path's extension (text after the last dot of its file
// name), compared without regard to ASCII case; 0 when nothing matches.
std::int32_t getFileType(const BVFileSpec& path);
// The same decision for an extension given without its dot.
std::int32_t getFileTypeFromExtension(std::string_view extension);

// True when the first two characters of `extension` are a CADRG frame series
// code (any case). Says nothing about the extension's length.
bool isCadrgSeriesCode(std::string_view extension);

// A short readable name ("TIFF", "JPEG 2000", ...); "unknown" for codes
// outside the table.
const char* getFileTypeName(std::int32_t type);

} // namespace Brevant
