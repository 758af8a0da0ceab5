#pragma once
// Sample data types, colour spaces and sample colours, with the values
// derived from them.

#include <cstdint>

namespace Brevant {

enum BVIDataType : std::uint32_t {
    BVI_DATATYPE_INVALID = 0,
    UINT8 = 1,
    SINT8 = 2,
    UINT16 = 3,
    SINT16 = 4,
    UINT32 = 5,
    SINT32 = 6,
    FLOAT32 = 7,
    FLOAT64 = 8,
};

// Bytes per sample; 0 for anything that is not a valid type.
std::uint32_t getDataTypeByteSize(BVIDataType type);
// True for the six integer types only.
bool isIntegerDataType(BVIDataType type);
// Nominal range of a type: the integer limits, or 0.0 .. 1.0 for floating types.
double getDataTypeMinimum(BVIDataType type);
double getDataTypeMaximum(BVIDataType type);
// Lower-case name, e.g. "uint8"; "invalid" for anything else.
const char* getDataTypeName(BVIDataType type);

enum BVIColorSpace : std::uint32_t {
    BVI_COLORSPACE_INVALID = 0x00000,
    GRAYSCALE = 0x00101,
    RGB = 0x00301,
    CMY = 0x00302,
    YIQ = 0x00303,
    RGBK = 0x00401,
    CMYK = 0x00402,
    YIQK = 0x00403,
    MULTISPECTRAL = 0x0FF01,
    GRAYALPHA = 0x10101,
    RGBA = 0x10301,
    CMYA = 0x10302,
    YIQA = 0x10303,
    RGBKA = 0x10401,
    CMYKA = 0x10402,
    YIQKA = 0x10403,
    MULTISPECTRALA = 0x1FF01,
    GRAYALPHA_PM = 0x30101,
    RGBA_PM = 0x30301,
    CMYA_PM = 0x30302,
    YIQA_PM = 0x30303,
    RGBKA_PM = 0x30401,
    CMYKA_PM = 0x30402,
    YIQKA_PM = 0x30403,
    MULTISPECTRALA_PM = 0x3FF01,
};

inline constexpr std::uint32_t kColorSpaceAlphaBit = 0x10000;
inline constexpr std::uint32_t kColorSpacePremultipliedBit = 0x20000;
inline constexpr std::uint32_t kColorSpaceAlphaMask = 0x30000;

// The colour space without its alpha bits.
BVIColorSpace getBaseColorSpace(BVIColorSpace cs);
bool colorSpaceHasAlpha(BVIColorSpace cs);
bool colorSpaceIsPremultiplied(BVIColorSpace cs);
// Colour bands (0xFF counts as 1) plus one for alpha.
std::uint32_t getColorSpaceBandCount(BVIColorSpace cs);
// Upper-case name, e.g. "RGBA"; "invalid" for unknown codes.
const char* getColorSpaceName(BVIColorSpace cs);

enum BVISampleColor : std::uint32_t {
    BVI_COLOR_NONE = 0,
    RED = 1,
    GREEN = 2,
    BLUE = 3,
    CYAN = 4,
    MAGENTA = 5,
    YELLOW = 6,
    BLACK = 7,
    GRAY = 8,
    BVI_COLOR_MULTISPECTRAL = 9,
    ALPHA = 10,
    PREMULTIPLIED_ALPHA = 11,
};

} // namespace Brevant
