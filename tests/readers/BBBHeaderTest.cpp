/*
 * Tests the BBB header parser and the image reader that uses it. parseAndComplete runs the two
 * steps the reader runs, parse of the text and then complete, and drives two parameterised tables:
 * one maps broken headers to the status each has to give, the other maps good headers to the data
 * type, colour space, layout, byte order, precision and range they resolve to. Further tests cover
 * the keyword words and colour-space names, text values that are trimmed or cut, no-data handling,
 * status messages that name a line, keywords or file, and every truncation of a long header.
 * BBBReaderTest writes an .hdr and a .bbb file of a chosen size into a temporary directory and
 * opens the reader on them.
 */
#include "support/FreshStatusData.h"
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "readers/BBBHeader.h"
#include "readers/BBBImageReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

using StageTest::TempDir;

void writeText(const std::string& path, const std::string& text)
{
    // Truncation lets one test rewrite the same path several times, with no leftovers from earlier
    // contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Reference-counted objects are released rather than deleted, so unique_ptr calls release() when
// it lets go.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};
using BBBPtr = std::unique_ptr<BVIBBBImageReader, Releaser>;

// Parsing and completion as the reader runs them, stopping at the first failure.
BV_STATUS parseAndComplete(const std::string& text, BVIBBBHeader& header)
{
    // Relies on success converting to false: any other status returns here, and complete never
    // runs after a failed parse.
    if (BV_STATUS st = header.parse(text))
        return st;
    return header.complete();
}

// The smallest header the tests build on: 4 columns, 3 rows, 1 band. Other keywords are put before
// or after it to test order.
const std::string kMinimal = "NCOLS 4\nNROWS 3\nNBANDS 1\n";

// --- Every header failure ---

struct ErrorCase {
    // Also used as the test-name suffix by the generator below, so it must stay a valid gtest name
    // made of letters, digits and underscores.
    const char* name;
    std::string text;
    BV_STATUS expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class BBBHeaderErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// Each case starts from a fresh header object.
TEST_P(BBBHeaderErrorTest, GivesItsStatus)
{
    BVIBBBHeader header;
    EXPECT_EQ(parseAndComplete(GetParam().text, header), GetParam().expected);
}

// Some cases pin down order and priority. With every required keyword missing, "Empty" expects
// bbbMissingBands, so that check is reported before the column and row checks. LAYOUT NA before
// NBANDS fails even though one band follows, and BYTE_ORDER NA before WORDLENGTH 1 fails as well,
// so these are judged against what has been read so far. Text where a number is expected, an
// infinite or NaN real, or too few NODATA values gives fileReadError. Bounds with min above max, a
// window below one, or NODATA followed by a larger NBANDS give bbbBadHeader.
INSTANTIATE_TEST_SUITE_P(
    Cases, BBBHeaderErrorTest,
    ::testing::Values(
        ErrorCase{"MissingBands", "NCOLS 4\nNROWS 3\n", Status::bbbMissingBands},
        ErrorCase{"MissingCols", "NROWS 3\nNBANDS 1\n", Status::bbbMissingCols},
        ErrorCase{"MissingRows", "NCOLS 4\nNBANDS 1\n", Status::bbbMissingRows},
        ErrorCase{"Empty", "", Status::bbbMissingBands},
        ErrorCase{"UnknownKeyword", kMinimal + "COLOURS 3\n", Status::bbbBadHeader},
        ErrorCase{"LoneColon", kMinimal + ": 3\n", Status::bbbBadHeader},
        ErrorCase{"WordLengthThree", "WORDLENGTH 3\n" + kMinimal, Status::bbbBadWordLength},
        ErrorCase{"WordLengthZero", "WORDLENGTH 0\n" + kMinimal, Status::bbbBadWordLength},
        ErrorCase{"DataTypeU64", "DATATYPE U64\n" + kMinimal, Status::bbbBadWordLength},
        ErrorCase{"UnknownColorSpace", "COLORSPACE PURPLE\n" + kMinimal, Status::bbbBadColorSpace},
        ErrorCase{"ColorSpaceWithWrongBandCount", "COLORSPACE RGB\n" + kMinimal,
                  Status::bbbBadColorSpace},
        ErrorCase{"AlphaWithoutItsBand", "NCOLS 4\nNROWS 3\nNBANDS 3\nCOLORSPACE RGBA\n",
                  Status::bbbBadColorSpace},
        ErrorCase{"LayoutNAWithThreeBands", "NCOLS 4\nNROWS 3\nNBANDS 3\nLAYOUT NA\n",
                  Status::bbbUnknownLayout},
        ErrorCase{"LayoutNABeforeBands", "LAYOUT NA\n" + kMinimal, Status::bbbUnknownLayout},
        ErrorCase{"LayoutUnknown", kMinimal + "INTERLEAVING BIX\n", Status::bbbUnknownLayout},
        ErrorCase{"ByteOrderNABeforeWordLength", "BYTE_ORDER NA\nWORDLENGTH 1\n" + kMinimal,
                  Status::bbbBadByteOrder},
        ErrorCase{"ByteOrderNAWithSixteenBits", "WORDLENGTH 2\nBYTEORDER NA\n" + kMinimal,
                  Status::bbbBadByteOrder},
        ErrorCase{"ByteOrderUnknown", kMinimal + "BYTE_ORDER SIDEWAYS\n", Status::bbbBadByteOrder},
        ErrorCase{"ColsNotANumber", "NCOLS abc\nNROWS 3\nNBANDS 1\n", Status::fileReadError},
        ErrorCase{"ColsWithoutValue", "NCOLS\nNROWS 3\nNBANDS 1\n", Status::fileReadError},
        ErrorCase{"ColsBeyond32Bits", "NCOLS 99999999999\nNROWS 3\nNBANDS 1\n",
                  Status::fileReadError},
        ErrorCase{"RealNotANumber", kMinimal + "DYNAMICRANGEMIN low\n", Status::fileReadError},
        ErrorCase{"RealInfinite", kMinimal + "ULXMAP inf\n", Status::fileReadError},
        ErrorCase{"RealNaN", kMinimal + "DYNAMICRANGEMAX nan\n", Status::fileReadError},
        ErrorCase{"NoDataTooFewValues", "NCOLS 4\nNROWS 3\nNBANDS 3\nNODATA 1 2\n",
                  Status::fileReadError},
        ErrorCase{"WordValueMissing", kMinimal + "DATATYPE\n", Status::fileReadError},
        ErrorCase{"ProjectionParametersNone", kMinimal + "PROJECTION_PARAMETERS\n",
                  Status::fileReadError},
        ErrorCase{"SkipBytesNotANumber", kMinimal + "SKIPBYTES many\n", Status::fileReadError},
        ErrorCase{"RowBytesNotANumber", kMinimal + "TOTALROWBYTES x\n", Status::fileReadError},
        ErrorCase{"ZeroCols", "NCOLS 0\nNROWS 3\nNBANDS 1\n", Status::bbbBadDimensions},
        ErrorCase{"NegativeRows", "NCOLS 4\nNROWS -3\nNBANDS 1\n", Status::bbbBadDimensions},
        ErrorCase{"ZeroBands", "NCOLS 4\nNROWS 3\nNBANDS 0\n", Status::bbbBadDimensions},
        ErrorCase{"BandsBeyond16Bits", "NCOLS 4\nNROWS 3\nNBANDS 70000\n",
                  Status::bbbBadDimensions},
        ErrorCase{"MinimumAboveMaximum", kMinimal + "DYNAMICRANGEMIN 10\nDYNAMICRANGEMAX 9\n",
                  Status::bbbBadHeader},
        ErrorCase{"WindowBelowOne", kMinimal + "DYNAMICRANGEWINDOW 0\nDYNAMICRANGELEVEL 5\n",
                  Status::bbbBadHeader},
        ErrorCase{"NoDataForFewerBands", "NBANDS 1\nNODATA 7\nNBANDS 2\nNCOLS 4\nNROWS 3\n",
                  Status::bbbBadHeader},
        ErrorCase{"PixelTypeUnknown", kMinimal + "PIXELTYPE COMPLEX\n", Status::bbbBadWordLength},
        ErrorCase{"PixelTypeWithoutValue", kMinimal + "PIXELTYPE\n", Status::fileReadError},
        ErrorCase{"FloatOfSixteenBits", kMinimal + "PIXELTYPE FLOAT\nNBITS 16\n",
                  Status::bbbBadWordLength},
        ErrorCase{"IntegerOfFortyBits", kMinimal + "PIXELTYPE SIGNEDINT\nNBITS 40\n",
                  Status::bbbBadWordLength}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// --- What a header says ---

struct Expected {
    // The defaults are 8-bit unsigned grayscale with layout 1 and byte order 1; an empty min or
    // max means the header sets no bound on that side.
    BVIDataType type = UINT8;
    BVIColorSpace colorSpace = GRAYSCALE;
    // Judging by the tables, layout 1 is the default, BSQ gives 2 and BIL gives 3; byte order 1 is
    // the default, Intel forms and NA give 2, and Motorola or big-endian forms give 3.
    std::int32_t layout = 1;
    std::int32_t byteOrder = 1;
    std::uint8_t precision = 8;
    std::optional<double> min;
    std::optional<double> max;
};

struct ParseCase {
    const char* name;
    std::string text;
    Expected expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const ParseCase& c, std::ostream* os)
{
    *os << c.name;
}

class BBBHeaderParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(BBBHeaderParseTest, GivesTheLayout)
{
    const Expected& want = GetParam().expected;
    BVIBBBHeader header;
    // ASSERT stops here, so the fields are only compared after a successful parse and completion.
    ASSERT_EQ(parseAndComplete(GetParam().text, header), Status::success);
    EXPECT_EQ(header.dataType, want.type);
    EXPECT_EQ(header.colorSpace, want.colorSpace);
    EXPECT_EQ(header.layout, want.layout);
    EXPECT_EQ(header.byteOrder, want.byteOrder);
    EXPECT_EQ(header.getPrecision(), want.precision);
    EXPECT_EQ(header.rangeMin, want.min);
    EXPECT_EQ(header.rangeMax, want.max);
}

Expected with(BVIDataType type, BVIColorSpace cs, std::int32_t layout, std::int32_t order,
              std::uint8_t precision, std::optional<double> min = std::nullopt,
              std::optional<double> max = std::nullopt)
{
    // Builds Expected positionally; min and max default to no bound.
    return Expected{type, cs, layout, order, precision, min, max};
}

// Worked values from the table: window 200 at level 100 gives bounds of 100 minus and plus 99.5,
// that is 0.5 and 199.5. Bounds of 10 and 1033 span 1023, which needs 10 bits, so precision
// becomes 10 despite NBITS 12. NBITS 12 with a one-byte word is clamped to 8 bits with a maximum
// of 255, and NBITS 40 is clamped to 16 bits. Equal bounds keep the NBITS precision of 5. Bounds
// of ±1e30 on S16 keep precision at 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, BBBHeaderParseTest,
    ::testing::Values(
        ParseCase{"ThreeKeywordsOnly", "NCOLS 100\nNROWS 50\nNBANDS 3\n",
                  with(UINT8, RGB, 1, 1, 8)},
        ParseCase{"ColonAfterKeyword", "NCOLS: 100\nNROWS: 50\nNBANDS: 1\n",
                  with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"KeywordsInAnyCase", "ncols 4\nRows 3\nbands 1\n",
                  with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"CommentsBlankLinesCarriageReturns",
                  "# made by hand\r\n\r\n   \nNCOLS 4 columns\r\n#NBANDS 9\nNROWS\t3\nNBANDS 1",
                  with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"TwoBandsMultispectral", "NCOLS 4\nNROWS 3\nNBANDS 2\n",
                  with(UINT8, MULTISPECTRAL, 1, 1, 8)},
        ParseCase{"NBitsTwelveWordLengthTwo", "NBITS 12\nWORDLENGTH 2\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 1, 12, 0.0, 4095.0)},
        ParseCase{"NBitsTwelveAlone", "NBITS 12\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 1, 12, 0.0, 4095.0)},
        ParseCase{"NBitsEight", "NBITS 8\n" + kMinimal, with(UINT8, GRAYSCALE, 1, 1, 8, 0.0, 255.0)},
        ParseCase{"NBitsClampedToWordLength", "NBITS 12\nWORDLENGTH 1\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 1, 8, 0.0, 255.0)},
        ParseCase{"NBitsClampedToSixteen", "NBITS 40\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 1, 16, 0.0, 65535.0)},
        ParseCase{"NBitsNegative", "NBITS -3\n" + kMinimal, with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"NBitsForFloats", "NBITS 16\nDATATYPE F32\n" + kMinimal,
                  with(FLOAT32, GRAYSCALE, 1, 1, 16)},
        ParseCase{"NBitsWithExplicitBoundsUsesBounds",
                  "NBITS 12\nDATATYPE U16\nDYNAMICRANGEMIN 10\nDYNAMICRANGEMAX 1033\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 1, 10, 10.0, 1033.0)},
        ParseCase{"WindowAndLevel", "DYNAMICRANGEWINDOW 200\nDYNAMICRANGELEVEL 100\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 1, 8, 0.5, 199.5)},
        ParseCase{"WindowWithoutLevel", "DYNAMICRANGEWINDOW 200\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"OneBoundOnly", "DYNAMICRANGEMAX 99\nNBITS 7\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 1, 7, std::nullopt, 99.0)},
        ParseCase{"EqualBoundsFallBackToNBits",
                  "NBITS 5\nDYNAMICRANGEMIN 3\nDYNAMICRANGEMAX 3\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 1, 5, 3.0, 3.0)},
        ParseCase{"BoundsBeyondTheTypeClampPrecision",
                  "DATATYPE S16\nDYNAMICRANGEMIN -1e30\nDYNAMICRANGEMAX 1e30\n" + kMinimal,
                  with(SINT16, GRAYSCALE, 1, 1, 16, -1e30, 1e30)},
        ParseCase{"LayoutNAOneBand", kMinimal + "LAYOUT NA\n", with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"LayoutBil", kMinimal + "LAYOUT BIL\n", with(UINT8, GRAYSCALE, 3, 1, 8)},
        ParseCase{"InterleavingBsq", kMinimal + "INTERLEAVING bsq\n",
                  with(UINT8, GRAYSCALE, 2, 1, 8)},
        ParseCase{"ByteOrderMotorola", "WORDLENGTH 2\nBYTE_ORDER MOTOROLA\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 3, 16)},
        ParseCase{"ByteOrderM", "WORDLENGTH 2\nBYTE_ORDER M\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 3, 16)},
        ParseCase{"ByteOrderBigEndian", "WORDLENGTH 2\nBYTEORDER BIGENDIAN\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 3, 16)},
        ParseCase{"ByteOrderIntel", "WORDLENGTH 2\nBYTE_ORDER INTEL\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 2, 16)},
        ParseCase{"ByteOrderI", "WORDLENGTH 2\nBYTE_ORDER I\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 2, 16)},
        ParseCase{"ByteOrderLittleEndian", "WORDLENGTH 2\nBYTE_ORDER LITTLEENDIAN\n" + kMinimal,
                  with(UINT16, GRAYSCALE, 1, 2, 16)},
        ParseCase{"ByteOrderNAForBytes", "WORDLENGTH 1\nBYTE_ORDER NA\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 2, 8)},
        ParseCase{"ByteOrderNAAfterU8", "DATATYPE U8\nBYTE_ORDER NA\n" + kMinimal,
                  with(UINT8, GRAYSCALE, 1, 2, 8)},
        ParseCase{"ColorSpaceRgba", "NCOLS 4\nNROWS 3\nNBANDS 4\nCOLORSPACE RGBA\n",
                  with(UINT8, RGBA, 1, 1, 8)},
        ParseCase{"ColorSpaceMultispectralAlpha",
                  "NCOLS 4\nNROWS 3\nNBANDS 5\nCOLORSPACE MULTISPETRALA_PM\n",
                  with(UINT8, MULTISPECTRALA_PM, 1, 1, 8)},
        ParseCase{"LaterKeywordWins", "WORDLENGTH 2\nDATATYPE F64\n" + kMinimal,
                  with(FLOAT64, GRAYSCALE, 1, 1, 64)},
        ParseCase{"TrailingTextIgnored",
                  "NCOLS 4 wide\nNROWS 3 high\nNBANDS 1 band\nSKIPBYTES 0 bytes\nXDIM 1.5 m\n",
                  with(UINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"ColorSpaceRgbWithABandOver", "NCOLS 4\nNROWS 3\nNBANDS 4\nCOLORSPACE RGB\n",
                  with(UINT8, RGB, 1, 1, 8)},
        ParseCase{"ColorSpaceGrayWithABandOver", "NCOLS 4\nNROWS 3\nNBANDS 2\nCOLORSPACE GRAY\n",
                  with(UINT8, GRAYSCALE, 1, 1, 8)},
        // As GDAL's EHdr driver writes them.
        ParseCase{"GdalUnsignedSixteen",
                  "BYTEORDER I\nLAYOUT BIL\nNROWS 3\nNCOLS 4\nNBANDS 3\nNBITS 16\n"
                  "BANDROWBYTES 8\nTOTALROWBYTES 24\nPIXELTYPE UNSIGNEDINT\n",
                  with(UINT16, RGB, 3, 2, 16, 0.0, 65535.0)},
        ParseCase{"GdalSignedSixteen", kMinimal + "NBITS 16\nPIXELTYPE SIGNEDINT\n",
                  with(SINT16, GRAYSCALE, 1, 1, 16)},
        ParseCase{"GdalSignedByte", kMinimal + "NBITS 8\nPIXELTYPE SIGNEDINT\n",
                  with(SINT8, GRAYSCALE, 1, 1, 8)},
        ParseCase{"GdalUnsignedThirtyTwo", kMinimal + "NBITS 32\nPIXELTYPE UNSIGNEDINT\n",
                  with(UINT32, GRAYSCALE, 1, 1, 32)},
        ParseCase{"GdalSignedThirtyTwo", kMinimal + "NBITS 32\nPIXELTYPE SIGNEDINT\n",
                  with(SINT32, GRAYSCALE, 1, 1, 32)},
        ParseCase{"GdalFloat", kMinimal + "NBITS 32\nPIXELTYPE FLOAT\n",
                  with(FLOAT32, GRAYSCALE, 1, 1, 32)},
        ParseCase{"GdalUnsignedTwelve", kMinimal + "NBITS 12\nPIXELTYPE UNSIGNEDINT\n",
                  with(UINT16, GRAYSCALE, 1, 1, 12, 0.0, 4095.0)},
        ParseCase{"PixelTypeWithoutBits", kMinimal + "PIXELTYPE FLOAT\n",
                  with(FLOAT32, GRAYSCALE, 1, 1, 32)},
        ParseCase{"DataTypeWinsOverPixelType", kMinimal + "PIXELTYPE FLOAT\nDATATYPE U16\n",
                  with(UINT16, GRAYSCALE, 1, 1, 16)},
        ParseCase{"AcceptedAndUnused",
                  kMinimal + "BANDGAPBYTES 0\nBANDROWBYTES 4\nTOTALROWBYTES 4\n"
                             "PROJECTION_PARAMETERS 1 2 3\nNODATA 5\n",
                  with(UINT8, GRAYSCALE, 1, 1, 8)}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

struct NamedType {
    const char* word;
    BVIDataType type;
};

TEST(BBBHeader, DataTypeWordsMapToTypes)
{
    // The lowercase "f32" shows that the DATATYPE words are matched without regard to case.
    const NamedType cases[] = {{"U8", UINT8},   {"U16", UINT16},  {"U32", UINT32},
                               {"S8", SINT8},   {"S16", SINT16},  {"S32", SINT32},
                               {"F32", FLOAT32}, {"F64", FLOAT64}, {"f32", FLOAT32}};
    for (const NamedType& c : cases) {
        SCOPED_TRACE(c.word);
        BVIBBBHeader header;
        ASSERT_EQ(parseAndComplete(kMinimal + "DATATYPE " + c.word + "\n", header), Status::success);
        EXPECT_EQ(header.dataType, c.type);
        // hasDataTypeKeyword records that the type came from a DATATYPE line.
        EXPECT_TRUE(header.hasDataTypeKeyword);
    }
}

struct NamedColorSpace {
    const char* name;
    std::uint32_t code;
};

TEST(BBBHeader, ColorSpaceNamesMapToCodes)
{
    const NamedColorSpace cases[] = {
        {"GREY", 0x101},          {"GRAY", 0x101},          {"GREYSCALE", 0x101},
        {"GRAYSCALE", 0x101},     {"GRAYALPHA", 0x10101},   {"GRAYALPHA_PM", 0x30101},
        {"RGB", 0x301},           {"CMY", 0x302},           {"YIQ", 0x303},
        {"RGBA", 0x10301},        {"RGBA_PM", 0x30301},     {"CMYA", 0x10302},
        {"CMYA_PM", 0x30302},     {"YIQA", 0x10303},        {"YIQA_PM", 0x30303},
        {"RGBK", 0x401},          {"CMYK", 0x402},          {"YIQK", 0x403},
        {"RGBKA", 0x10401},       {"RGBKA_PM", 0x30401},    {"CMYKA", 0x10402},
        {"CMYKA_PM", 0x30402},    {"YIQKA", 0x10403},       {"YIQKA_PM", 0x30403},
        {"MULTISPECTRAL", 0xFF01}, {"MULTISPECTRALA", 0x1FF01}, {"MULTISPETRALA_PM", 0x3FF01},
        {"rgb", 0x301},
    };
    // The code is compared as an unsigned value, so the enum and the table's numbers have to match
    // bit for bit.
    for (const NamedColorSpace& c : cases)
        EXPECT_EQ(static_cast<std::uint32_t>(parseBBBColorSpace(c.name)), c.code) << c.name;
    // The premultiplied multispectral name is accepted only in the spelling used in the table;
    // this other spelling and the empty string give BVI_COLORSPACE_INVALID.
    EXPECT_EQ(parseBBBColorSpace("MULTISPECTRALA_PM"), BVI_COLORSPACE_INVALID);
    EXPECT_EQ(parseBBBColorSpace(""), BVI_COLORSPACE_INVALID);
}

TEST(BBBHeader, TextValuesAreKeptAndCut)
{
    BVIBBBHeader header;
    const std::string longName(2000, 'n');
    const std::string longWkt(5000, 'w');
    ASSERT_EQ(parseAndComplete(kMinimal + "PROJECTION_NAME  UTM  zone 17 \nSPHEROID_NAME " +
                                   longName + "\nWKT " + longWkt + "\nMAP_UNITS meters extra\n",
                               header),
              Status::success);
    // Blanks around a text value are dropped, but the blanks inside it are kept.
    EXPECT_EQ(header.projectionName, "UTM  zone 17");
    // A 2000-character value is cut to 1023 characters, and the WKT below is cut to 4095.
    EXPECT_EQ(header.spheroidName, std::string(1023, 'n'));
    EXPECT_EQ(header.wkt, std::string(4095, 'w'));
    // MAP_UNITS keeps only its first word.
    EXPECT_EQ(header.mapUnits, "meters");
}

TEST(BBBHeader, NoDataBeforeTheBandCountIsIgnored)
{
    BVIBBBHeader header;
    // A NODATA line read before NBANDS is dropped without an error.
    ASSERT_EQ(parseAndComplete("NODATA 1 2 3\nNCOLS 4\nNROWS 3\nNBANDS 3\n", header),
              Status::success);
    EXPECT_FALSE(header.noData.has_value());
    // The same header object is parsed again, and it still knows of 3 bands from the first parse,
    // so this time NODATA is kept; signs and decimals are accepted.
    ASSERT_EQ(parseAndComplete("NODATA -1 2.5 +3\n", header), Status::success);
    EXPECT_EQ(header.noData, (std::vector<double>{-1.0, 2.5, 3.0}));
}

TEST(BBBHeader, OneNoDataValueStandsForEveryBand)
{
    BVIBBBHeader header;
    ASSERT_EQ(parseAndComplete("NCOLS 4\nNROWS 3\nNBANDS 3\nNODATA -9999\n", header),
              Status::success);
    // A single value is repeated once for each band.
    EXPECT_EQ(header.noData, (std::vector<double>{-9999.0, -9999.0, -9999.0}));
}

// The detail of a failure says where in the header it is.
class BBBHeaderMessageTest : public TestSupport::FreshStatusData {
protected:
    TempDir m_dir;
};

TEST_F(BBBHeaderMessageTest, FailuresNameTheLineOrTheKeywords)
{
    const std::string longLine = "WKT" + std::string(10, ' ') + std::string(200, 'w');
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    };
    // The detail in parentheses counts lines from 1 including blank and comment lines, and shows
    // the line with its outer blanks and carriage return removed. A long line is cut to 80
    // characters followed by "...": "BOGUS " plus 74 x's. Failures found during completion name
    // the keywords instead of a line.
    const Case cases[] = {
        {"unknown keyword", kMinimal + "BOGUS 12\n",
         "invalid BBB header format [50109] (line 4: BOGUS 12)"},
        {"value that is no number", "NCOLS 4\n  NROWS  three  \r\n",
         "error reading file [50006] (line 2: NROWS  three)"},
        {"unknown colour space", "\n# comment\nCOLORSPACE PURPLE\n",
         "BBB bad colorspace [50111] (line 3: COLORSPACE PURPLE)"},
        {"long line is cut", kMinimal + "BOGUS " + std::string(200, 'x') + "\n",
         "invalid BBB header format [50109] (line 4: BOGUS " + std::string(74, 'x') + "...)"},
        {"colour space short of bands", kMinimal + "COLORSPACE RGBA\n",
         "BBB bad colorspace [50111] (COLORSPACE RGBA needs 4 bands, NBANDS is 1)"},
        {"pixel type and bits disagree", kMinimal + "PIXELTYPE FLOAT\nNBITS 8\n",
         "incorrect BBB word length [50102] (PIXELTYPE FLOAT with NBITS 8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVIBBBHeader header;
        const BV_STATUS status = parseAndComplete(c.text, header);
        ASSERT_NE(status, Status::success);
        // The message is read back for the returned status, right after the failing call.
        EXPECT_EQ(std::string(getStatusMessage(status)), c.message);
    }
}

TEST_F(BBBHeaderMessageTest, FileFailuresNameTheHeader)
{
    const std::string path = m_dir.file("img.hdr");
    BVIBBBHeader missing;
    // The header file does not exist yet, so reading it fails and the detail names the path.
    EXPECT_EQ(missing.read(BVFileSpec(path)), Status::fileOpenError);
    EXPECT_EQ(std::string(getStatusMessage(Status::fileOpenError)),
              "error opening file [50004] (" + path + ": the header file is missing)");

    // Once the text comes from a file, the line detail is prefixed with the file's path.
    writeText(path, "NCOLS 4\nNROWS 3\nLAYOUT DIAGONAL\n");
    BVIBBBHeader badLine;
    EXPECT_EQ(badLine.read(BVFileSpec(path)), Status::bbbUnknownLayout);
    EXPECT_EQ(std::string(getStatusMessage(Status::bbbUnknownLayout)),
              "unknown BBB image layout [50104] (" + path + ", line 3: LAYOUT DIAGONAL)");

    writeText(path, "NCOLS 4\nNROWS 3\nNBANDS 2\nCOLORSPACE RGB\n");
    BVIBBBHeader shortOfBands;
    // Reading succeeds because the band count is checked against the colour space only in
    // complete, and that message still carries the path.
    ASSERT_EQ(shortOfBands.read(BVFileSpec(path)), Status::success);
    EXPECT_EQ(shortOfBands.complete(), Status::bbbBadColorSpace);
    EXPECT_EQ(std::string(getStatusMessage(Status::bbbBadColorSpace)),
              "BBB bad colorspace [50111] (" + path + ": COLORSPACE RGB needs 3 bands, NBANDS is 2)");
}

TEST(BBBHeader, EveryTruncationOfAHeaderGivesAStatus)
{
    const std::string text =
        "NCOLS 4\nNROWS 3\nNBANDS 3\nNBITS 12\nWORDLENGTH 2\nBYTE_ORDER MOTOROLA\n"
        "LAYOUT BIL\nNODATA 1 2 3\nDYNAMICRANGEWINDOW 100\nDYNAMICRANGELEVEL 50\n"
        "ULXMAP 1\nULYMAP 2\nXDIM 3\nYDIM 4\nWKT GEOGCS[\"x\"]\n";
    // Every prefix, from empty to the whole text, is parsed, including ones cut in the middle of a
    // keyword or number.
    for (std::size_t length = 0; length <= text.size(); ++length) {
        BVIBBBHeader header;
        const BV_STATUS st = parseAndComplete(text.substr(0, length), header);
        // No particular status is required; a prefix that succeeds must still have yielded
        // positive column and band counts, and only then are they dereferenced.
        if (st == Status::success) {
            EXPECT_GT(*header.numCols, 0);
            EXPECT_GT(*header.numBands, 0);
        }
    }
}

// --- The header through the reader ---

class BBBReaderTest : public ::testing::Test {
protected:
    // Writes the header and a data file of the size it implies.
    BV_STATUS open(const std::string& header, std::size_t dataBytes, bool useWorldFile = false)
    {
        writeText(m_dir.file("img.hdr"), header);
        // The data file has dataBytes bytes, so a test chooses whether it matches the size the
        // header implies.
        writeText(m_dir.file("img.bbb"), std::string(dataBytes, '\x01'));
        m_reader.reset(new BVIBBBImageReader());
        // The reader is opened on the .bbb file, and the header is expected next to it as img.hdr.
        return m_reader->initialize(BVFileSpec(m_dir.file("img.bbb")), useWorldFile);
    }

    std::vector<std::string> recordNames() const
    {
        std::vector<std::string> names;
        const BVIMetadataDatabase& md = m_reader->getMetadata();
        // Names are collected in the database's own order, which the projection test relies on.
        for (std::uint32_t i = 0; i < md.getRecordCount(); ++i) {
            const BVIMetadataRecord* r = nullptr;
            EXPECT_EQ(md.getRecordAt(i, r), Status::success);
            names.emplace_back(r->getTagName());
        }
        return names;
    }

    TempDir m_dir;
    BBBPtr m_reader;
};

TEST_F(BBBReaderTest, MissingHeaderOrImageFailsToOpen)
{
    // This test sets up status data itself and tears it down only when it created it, leaving any
    // existing data as it was.
    const bool hadStack = BVStatusData::exists();
    ASSERT_EQ(BVStatusData::initialize(), Status::success);
    writeText(m_dir.file("lonely.bbb"), "x");
    BBBPtr reader(new BVIBBBImageReader());
    // With only the image present, the detail names the header path derived from it.
    EXPECT_EQ(reader->initialize(BVFileSpec(m_dir.file("lonely.bbb")), false), Status::fileOpenError);
    EXPECT_EQ(std::string(getStatusMessage(Status::fileOpenError)),
              "error opening file [50004] (" + m_dir.file("lonely.bbb") + ": its header " +
                  m_dir.file("lonely.hdr") + " is missing)");
    // Now the header exists but the image does not, so the detail names only the image path.
    writeText(m_dir.file("nodata.hdr"), kMinimal);
    EXPECT_EQ(reader->initialize(BVFileSpec(m_dir.file("nodata.bbb")), false), Status::fileOpenError);
    EXPECT_EQ(std::string(getStatusMessage(Status::fileOpenError)),
              "error opening file [50004] (" + m_dir.file("nodata.bbb") + ")");
    if (!hadStack)
        BVStatusData::terminate();
}

TEST_F(BBBReaderTest, HeaderErrorsStopTheReader)
{
    // 12 bytes is 4 columns by 3 rows by one byte.
    EXPECT_EQ(open("NCOLS 4\nNROWS 3\n", 12), Status::bbbMissingBands);
    EXPECT_EQ(open(kMinimal + "BOGUS 1\n", 12), Status::bbbBadHeader);
    // A negative SKIPBYTES gets through the header checks but is refused by the reader with
    // invalidArgument.
    EXPECT_EQ(open(kMinimal + "SKIPBYTES -4\n", 12), Status::invalidArgument);
}

TEST_F(BBBReaderTest, TwelveBitsInSixteenGivePrecisionAndRange)
{
    // 24 bytes is 4 x 3 samples of two bytes each.
    ASSERT_EQ(open("NBITS 12\nWORDLENGTH 2\n" + kMinimal, 24), Status::success);
    const BVIPixel& props = m_reader->getPixelProps();
    EXPECT_EQ(props.getCommonDataType(), UINT16);
    EXPECT_EQ(props.getSample(0).getPrecision(), 12);
    EXPECT_EQ(m_reader->getMinDynamicRange().getSample(0).getValueAsDouble(), 0.0);
    EXPECT_EQ(m_reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 4095.0);
}

TEST_F(BBBReaderTest, WindowAndLevelBoundsAreTruncatedIntoBytes)
{
    // 36 bytes is 4 x 3 x 3 bands. The header bounds of 0.5 and 199.5 become 0 and 199 in the byte
    // samples, so they are truncated, not rounded.
    ASSERT_EQ(open("NCOLS 4\nNROWS 3\nNBANDS 3\nDYNAMICRANGEWINDOW 200\nDYNAMICRANGELEVEL 100\n", 36),
              Status::success);
    for (std::uint16_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_reader->getMinDynamicRange().getSample(i).getValueAsDouble(), 0.0);
        EXPECT_EQ(m_reader->getMaxDynamicRange().getSample(i).getValueAsDouble(), 199.0);
    }
}

TEST_F(BBBReaderTest, WithoutBoundsTheRangeIsTheTypeRange)
{
    // Without NBITS or range keywords the range is the full S16 range, and without NODATA there is
    // no no-data pixel.
    ASSERT_EQ(open("DATATYPE S16\n" + kMinimal, 24), Status::success);
    EXPECT_EQ(m_reader->getMinDynamicRange().getSample(0).getValueAsDouble(), -32768.0);
    EXPECT_EQ(m_reader->getMaxDynamicRange().getSample(0).getValueAsDouble(), 32767.0);
    EXPECT_EQ(m_reader->getNoDataPixel(), nullptr);
}

TEST_F(BBBReaderTest, NoDataValuesBecomeTheNoDataPixel)
{
    // 72 bytes is 4 x 3 x 3 bands x 2 bytes; 300.9 becomes 300 in an S16 sample.
    ASSERT_EQ(open("NCOLS 4\nNROWS 3\nNBANDS 3\nDATATYPE S16\nNODATA -5 7 300.9\n", 72),
              Status::success);
    const BVIPixel* noData = m_reader->getNoDataPixel();
    ASSERT_NE(noData, nullptr);
    EXPECT_EQ(noData->getSample(0).getValueAsDouble(), -5.0);
    EXPECT_EQ(noData->getSample(1).getValueAsDouble(), 7.0);
    EXPECT_EQ(noData->getSample(2).getValueAsDouble(), 300.0);
}

TEST_F(BBBReaderTest, HeaderGeoreferencingNeedsAllFourValues)
{
    // UL_Y_COORDINATE and PIXEL_WIDTH are accepted alongside ULXMAP and YDIM; YDIM 4 becomes a Y
    // resolution of -4 because rows run downward.
    ASSERT_EQ(open(kMinimal + "ULXMAP 10.5\nUL_Y_COORDINATE 20.5\nPIXEL_WIDTH 2\nYDIM 4\n"
                              "WKT LOCAL_CS[\"plane\"]\n",
                   12),
              Status::success);
    const BVIGeoCoord& geo = m_reader->getGeoCoord();
    EXPECT_FALSE(m_reader->isGeoCoordImplicit());
    EXPECT_EQ(geo.getULX(), 10.5);
    EXPECT_EQ(geo.getULY(), 20.5);
    EXPECT_EQ(geo.getXRes(), 2.0);
    EXPECT_EQ(geo.getYRes(), -4.0);
    EXPECT_EQ(geo.getXRot(), 0.0);
    ASSERT_TRUE(geo.hasWKT());
    EXPECT_STREQ(geo.getWKT(), "LOCAL_CS[\"plane\"]");

    // With YDIM missing, the three values present are not enough and the georeferencing is
    // implicit.
    ASSERT_EQ(open(kMinimal + "ULXMAP 10.5\nULYMAP 20.5\nXDIM 2\n", 12), Status::success);
    EXPECT_TRUE(m_reader->isGeoCoordImplicit());
}

TEST_F(BBBReaderTest, ProjectionRecordsOnlyWithADataType)
{
    const std::string projection = "MAP_UNITS meters\nPROJECTION_NAME Transverse Mercator\n"
                                   "PROJECTION_ZONE -17\nSPHEROID_NAME WGS 84\n"
                                   "SEMI_MAJOR_AXIS 6378137\nSEMI_MINOR_AXIS 0\n"
                                   "E_SQUARED 0.00669438\nRADIUS 0\n";
    // With DATATYPE present the projection keywords become records, and BYTE_ORDER LITTLE is
    // stored as text.
    ASSERT_EQ(open(kMinimal + projection + "DATATYPE U16\nBYTE_ORDER LITTLE\n", 24),
              Status::success);
    const std::vector<std::string> names = recordNames();
    const std::vector<std::string> wanted = {
        "IMG::HORIZONTAL_UNITS", "IMG::PROJECTION:NAME", "IMG::PROJECTION:ZONE",
        "IMG::SPHEROID:NAME", "IMG::SPHEROID:SEMI_MAJOR_AXIS",
        "IMG::SPHEROID:ECCENTRICITY_SQUARED", "IMG::BYTE_ORDER"};
    // The image records come first; the projection ones follow in this order.
    ASSERT_GE(names.size(), wanted.size());
    // Only the trailing records are compared; the zero-valued SEMI_MINOR_AXIS and RADIUS have no
    // record in that trailing group.
    EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<std::ptrdiff_t>(wanted.size()),
                                       names.end()),
              wanted);

    const BVIMetadataDatabase& md = m_reader->getMetadata();
    const BVIMetadataRecord* record = nullptr;
    ASSERT_EQ(md.getRecord("IMG::PROJECTION:ZONE", record), Status::success);
    EXPECT_EQ(record->getDataType(), BVI_METADATA_SINT32);
    EXPECT_EQ(*static_cast<const std::int32_t*>(record->getScalarData()), -17);
    ASSERT_EQ(md.getRecord("IMG::PROJECTION:NAME", record), Status::success);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "Transverse Mercator");
    ASSERT_EQ(md.getRecord("IMG::SPHEROID:SEMI_MAJOR_AXIS", record), Status::success);
    EXPECT_EQ(*static_cast<const double*>(record->getScalarData()), 6378137.0);
    ASSERT_EQ(md.getRecord("IMG::BYTE_ORDER", record), Status::success);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "LITTLE");

    // The same projection lines with WORDLENGTH instead of DATATYPE give no projection records.
    ASSERT_EQ(open(kMinimal + projection + "WORDLENGTH 2\n", 24), Status::success);
    EXPECT_FALSE(m_reader->getMetadata().hasTag("IMG::PROJECTION:NAME"));
    EXPECT_FALSE(m_reader->getMetadata().hasTag("IMG::HORIZONTAL_UNITS"));
}

TEST_F(BBBReaderTest, HugeDimensionsWithAnEmptyFileAllocateNothingUpFront)
{
    struct Case {
        std::string header;
        BV_STATUS expected;
    };
    // With an empty data file, open has to detect overflow without allocating. 2e9 x 2e9 x 65535
    // bands x 8 bytes is about 2.1e24, far beyond 64 bits, whether interleaved or BSQ. 2e9 x 2e9 x
    // 2 = 8e18 plus a skip near 9.22e18 also overflows. 1e5 x 1e5 = 1e10 bytes fits, and open
    // succeeds although the file is empty.
    const Case cases[] = {
        {"NCOLS 2000000000\nNROWS 2000000000\nNBANDS 65535\nDATATYPE F64\n", Status::integerOverflow},
        {"NCOLS 2000000000\nNROWS 2000000000\nNBANDS 65535\nLAYOUT BSQ\nDATATYPE F64\n",
         Status::integerOverflow},
        {"NCOLS 2000000000\nNROWS 2000000000\nNBANDS 2\nSKIPBYTES 9223372036854775807\n",
         Status::integerOverflow},
        {"NCOLS 100000\nNROWS 100000\nNBANDS 1\n", Status::success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(open(c.header, 0), c.expected);
    }
}

} // namespace
