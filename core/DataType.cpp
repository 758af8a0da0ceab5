/*
 * Answers questions about sample data types and colour spaces, using two constant tables and the
 * bit fields of the colour-space code. Every data-type query goes through info(), which sends any
 * value outside the table to the invalid row, so callers get 0 bytes, false, 0.0 and "invalid"
 * instead of reading past the end. Colour-space queries decode the code itself: bits 16 and 17
 * carry alpha and premultiplication, and bits 8 to 15 carry the colour band count. Only the name
 * lookup uses a table.
 */
#include "core/DataType.h"

#include <iterator>

namespace Brevant {

namespace {

// One row per data type; minimum and maximum are doubles, which hold the 32-bit integer limits
// exactly.
struct DataTypeInfo {
    std::uint32_t byteSize;
    bool isInteger;
    double minimum;
    double maximum;
    const char* name;
};

// Indexed by BVIDataType.
constexpr DataTypeInfo kDataTypes[] = {
    {0, false, 0.0, 0.0, "invalid"},
    {1, true, 0.0, 255.0, "uint8"},
    {1, true, -128.0, 127.0, "sint8"},
    {2, true, 0.0, 65535.0, "uint16"},
    {2, true, -32768.0, 32767.0, "sint16"},
    {4, true, 0.0, 4294967295.0, "uint32"},
    {4, true, -2147483648.0, 2147483647.0, "sint32"},
    {4, false, 0.0, 1.0, "float32"},
    {8, false, 0.0, 1.0, "float64"},
};

const DataTypeInfo& info(BVIDataType type)
{
    const auto i = static_cast<std::uint32_t>(type);
    return i < std::size(kDataTypes) ? kDataTypes[i] : kDataTypes[0];
}

struct ColorSpaceName {
    BVIColorSpace code;
    const char* name;
};

constexpr ColorSpaceName kColorSpaceNames[] = {
    {GRAYSCALE, "GRAYSCALE"},
    {RGB, "RGB"},
    {CMY, "CMY"},
    {YIQ, "YIQ"},
    {RGBK, "RGBK"},
    {CMYK, "CMYK"},
    {YIQK, "YIQK"},
    {MULTISPECTRAL, "MULTISPECTRAL"},
    {GRAYALPHA, "GRAYALPHA"},
    {RGBA, "RGBA"},
    {CMYA, "CMYA"},
    {YIQA, "YIQA"},
    {RGBKA, "RGBKA"},
    {CMYKA, "CMYKA"},
    {YIQKA, "YIQKA"},
    {MULTISPECTRALA, "MULTISPECTRALA"},
    {GRAYALPHA_PM, "GRAYALPHA_PM"},
    {RGBA_PM, "RGBA_PM"},
    {CMYA_PM, "CMYA_PM"},
    {YIQA_PM, "YIQA_PM"},
    {RGBKA_PM, "RGBKA_PM"},
    {CMYKA_PM, "CMYKA_PM"},
    {YIQKA_PM, "YIQKA_PM"},
    {MULTISPECTRALA_PM, "MULTISPECTRALA_PM"},
};

} // namespace

std::uint32_t getDataTypeByteSize(BVIDataType type)
{
    return info(type).byteSize;
}

bool isIntegerDataType(BVIDataType type)
{
    return info(type).isInteger;
}

double getDataTypeMinimum(BVIDataType type)
{
    return info(type).minimum;
}

double getDataTypeMaximum(BVIDataType type)
{
    return info(type).maximum;
}

const char* getDataTypeName(BVIDataType type)
{
    return info(type).name;
}

BVIColorSpace getBaseColorSpace(BVIColorSpace cs)
{
    // Clears both alpha bits, so RGBA_PM 0x30301 becomes 0x00301, which is RGB.
    return static_cast<BVIColorSpace>(cs & ~kColorSpaceAlphaMask);
}

bool colorSpaceHasAlpha(BVIColorSpace cs)
{
    return (cs & kColorSpaceAlphaMask) != 0;
}

bool colorSpaceIsPremultiplied(BVIColorSpace cs)
{
    return (cs & kColorSpacePremultipliedBit) != 0;
}

std::uint32_t getColorSpaceBandCount(BVIColorSpace cs)
{
    // Bits 8 to 15 give the colour band count, and 0xFF counts as one band. MULTISPECTRALA 0x1FF01
    // gives 1 + 1 = 2, and RGBA 0x10301 gives 3 + 1 = 4.
    std::uint32_t bands = (cs >> 8) & 0xFF;
    if (bands == 0xFF)
        bands = 1;
    return bands + (colorSpaceHasAlpha(cs) ? 1 : 0);
}

const char* getColorSpaceName(BVIColorSpace cs)
{
    // Linear search over exact codes, so a code that is not in the table gives "invalid" even if
    // its bits are otherwise well formed.
    for (const auto& entry : kColorSpaceNames) {
        if (entry.code == cs)
            return entry.name;
    }
    return "invalid";
}

} // namespace Brevant
