/*
 * Checks the data-type and colour-space lookup helpers against two tables, with one row per
 * enumerator plus out-of-range values cast into the enums. A data-type row gives byte size,
 * integer flag, name and value range. A colour-space row gives the base space without alpha, the
 * alpha and premultiplied flags, band count and name.
 */
#include "core/DataType.h"

#include <gtest/gtest.h>

#include <string>

using namespace Brevant;

namespace {

struct DataTypeCase {
    BVIDataType type;
    std::uint32_t bytes;
    bool integer;
    double minimum;
    double maximum;
    const char* name;
};

// The values 9 and 0xFFFFFFFF must behave like BVI_DATATYPE_INVALID: zero bytes, not integer,
// named "invalid". The float types report a range of 0 to 1.
constexpr DataTypeCase kDataTypeCases[] = {
    {BVI_DATATYPE_INVALID, 0, false, 0.0, 0.0, "invalid"},
    {UINT8, 1, true, 0.0, 255.0, "uint8"},
    {SINT8, 1, true, -128.0, 127.0, "sint8"},
    {UINT16, 2, true, 0.0, 65535.0, "uint16"},
    {SINT16, 2, true, -32768.0, 32767.0, "sint16"},
    {UINT32, 4, true, 0.0, 4294967295.0, "uint32"},
    {SINT32, 4, true, -2147483648.0, 2147483647.0, "sint32"},
    {FLOAT32, 4, false, 0.0, 1.0, "float32"},
    {FLOAT64, 8, false, 0.0, 1.0, "float64"},
    {static_cast<BVIDataType>(9), 0, false, 0.0, 0.0, "invalid"},
    {static_cast<BVIDataType>(0xFFFFFFFF), 0, false, 0.0, 0.0, "invalid"},
};

TEST(DataTypeTest, TableOfTypes)
{
    for (const auto& c : kDataTypeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getDataTypeByteSize(c.type), c.bytes);
        EXPECT_EQ(isIntegerDataType(c.type), c.integer);
        EXPECT_EQ(getDataTypeName(c.type), std::string(c.name));
        // Ranges are only checked for types with a size, so the zero limits on invalid rows are
        // never asserted.
        if (c.bytes != 0) {
            EXPECT_EQ(getDataTypeMinimum(c.type), c.minimum);
            EXPECT_EQ(getDataTypeMaximum(c.type), c.maximum);
        }
    }
}

struct ColorSpaceCase {
    BVIColorSpace cs;
    BVIColorSpace base;
    bool alpha;
    bool premultiplied;
    std::uint32_t bands;
    const char* name;
};

// Alpha forms add one band to their base: RGB has 3 and RGBA 4, while MULTISPECTRAL counts 1 and
// its alpha form 2. The _PM forms have the same counts and also report premultiplied. The unknown
// value in the last row is its own base and is named "invalid", yet reports 5 bands.
constexpr ColorSpaceCase kColorSpaceCases[] = {
    {BVI_COLORSPACE_INVALID, BVI_COLORSPACE_INVALID, false, false, 0, "invalid"},
    {GRAYSCALE, GRAYSCALE, false, false, 1, "GRAYSCALE"},
    {RGB, RGB, false, false, 3, "RGB"},
    {CMY, CMY, false, false, 3, "CMY"},
    {YIQ, YIQ, false, false, 3, "YIQ"},
    {RGBK, RGBK, false, false, 4, "RGBK"},
    {CMYK, CMYK, false, false, 4, "CMYK"},
    {YIQK, YIQK, false, false, 4, "YIQK"},
    {MULTISPECTRAL, MULTISPECTRAL, false, false, 1, "MULTISPECTRAL"},
    {GRAYALPHA, GRAYSCALE, true, false, 2, "GRAYALPHA"},
    {RGBA, RGB, true, false, 4, "RGBA"},
    {CMYA, CMY, true, false, 4, "CMYA"},
    {YIQA, YIQ, true, false, 4, "YIQA"},
    {RGBKA, RGBK, true, false, 5, "RGBKA"},
    {CMYKA, CMYK, true, false, 5, "CMYKA"},
    {YIQKA, YIQK, true, false, 5, "YIQKA"},
    {MULTISPECTRALA, MULTISPECTRAL, true, false, 2, "MULTISPECTRALA"},
    {GRAYALPHA_PM, GRAYSCALE, true, true, 2, "GRAYALPHA_PM"},
    {RGBA_PM, RGB, true, true, 4, "RGBA_PM"},
    {CMYA_PM, CMY, true, true, 4, "CMYA_PM"},
    {YIQA_PM, YIQ, true, true, 4, "YIQA_PM"},
    {RGBKA_PM, RGBK, true, true, 5, "RGBKA_PM"},
    {CMYKA_PM, CMYK, true, true, 5, "CMYKA_PM"},
    {YIQKA_PM, YIQK, true, true, 5, "YIQKA_PM"},
    {MULTISPECTRALA_PM, MULTISPECTRAL, true, true, 2, "MULTISPECTRALA_PM"},
    {static_cast<BVIColorSpace>(0x00501), static_cast<BVIColorSpace>(0x00501), false, false, 5,
     "invalid"},
};

TEST(DataTypeTest, ColorSpaceDerivations)
{
    for (const auto& c : kColorSpaceCases) {
        SCOPED_TRACE(c.name);
        // All five lookups run on every row, including the invalid ones.
        EXPECT_EQ(getBaseColorSpace(c.cs), c.base);
        EXPECT_EQ(colorSpaceHasAlpha(c.cs), c.alpha);
        EXPECT_EQ(colorSpaceIsPremultiplied(c.cs), c.premultiplied);
        EXPECT_EQ(getColorSpaceBandCount(c.cs), c.bands);
        EXPECT_EQ(getColorSpaceName(c.cs), std::string(c.name));
    }
}

} // namespace
