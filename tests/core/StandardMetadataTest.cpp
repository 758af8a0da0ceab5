/*
 * Tests BVIStandardMetadata, an accessor over a BVIMetadataDatabase that turns well-known records
 * into pixel layouts, value ranges, background and transparent pixels, lookup tables,
 * georeferencing and modification flags, and writes them back. Each test fills a fresh database
 * through the helpers below, wraps it in an accessor, calls one reader or writer and compares the
 * returned status and the filled-in object. The accessor works on the database it was given, so
 * its writes are checked both through its own getters and directly on the database. Readers report
 * problems as tagNotFound, type-mismatch, count or format codes, and several tests check that a
 * failed read leaves the target object as it was.
 */
#include "core/GeoCoord.h"
#include "core/ImageStage.h"
#include "core/PixelLookupTable.h"
#include "base/StatusCodes.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "metadata/MetadataTags.h"
#include "core/StandardMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;
namespace Tag = StandardTag;

namespace {

// Used as record contents in the cases that must give a metadataFormatError.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Adds a one-value record of the given metadata type built from the address of value. An ASSERT
// inside a helper only ends the helper, so a failed add is reported but the calling test keeps
// running.
template <typename T>
void addScalar(BVIMetadataDatabase& db, std::uint32_t tag, BVIMetadataDataType type, T value)
{
    ASSERT_EQ(db.addRecord(BVIMetadataRecord(tag, type, &value)), Status::success);
}

// Adds a one-dimensional record whose count is the vector's size, e.g. {1, 2} gives a count of 2,
// which the scalar getters must reject.
template <typename T>
void addVector(BVIMetadataDatabase& db, std::uint32_t tag, BVIMetadataDataType type,
               const std::vector<T>& values)
{
    ASSERT_EQ(db.addRecord(BVIMetadataRecord(tag, type, values.data(),
                                             static_cast<std::uint32_t>(values.size()))),
              Status::success);
}

// Adds a record with explicit dimensions, such as {2, 2} for four values. It uses the name-based
// record constructor, so the tag must have a registered name, which the ASSERT_NE checks first.
template <typename T>
void addArray(BVIMetadataDatabase& db, std::uint32_t tag, BVIMetadataDataType type,
              const std::vector<T>& values, std::vector<std::uint32_t> dims)
{
    const char* name = getMetadataTagName(tag);
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(db.addRecord(BVIMetadataRecord(name, type, values.data(),
                                             static_cast<std::uint32_t>(dims.size()), dims.data())),
              Status::success);
}

// Stores a text record. The record gets the address of the char pointer, not the characters
// themselves.
void addText(BVIMetadataDatabase& db, std::uint32_t tag, const char* text)
{
    ASSERT_EQ(db.addRecord(BVIMetadataRecord(tag, BVI_METADATA_ASCII, &text)), Status::success);
}

// Writes the window and level records that the range and precision readers use. Both are always
// FLOAT64, and either may hold one value shared by all bands or one value per band.
void addWindowLevel(BVIMetadataDatabase& db, std::vector<double> window, std::vector<double> level)
{
    addVector(db, Tag::dynamicRangeWindow, BVI_METADATA_FLOAT64, window);
    addVector(db, Tag::dynamicRangeLevel, BVI_METADATA_FLOAT64, level);
}

// Collects every sample of a pixel as a double, so a whole pixel can be compared with one
// EXPECT_EQ against a vector literal.
std::vector<double> values(const BVIPixel& pixel)
{
    std::vector<double> out;
    for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i)
        out.push_back(pixel.getSample(i).getValueAsDouble());
    return out;
}

// Collects the precision of each sample, in bits, for the precision cases.
std::vector<std::int32_t> precisions(const BVIPixel& pixel)
{
    std::vector<std::int32_t> out;
    for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i)
        out.push_back(pixel.getSample(i).getPrecision());
    return out;
}

} // namespace

// ---- typed getters ---------------------------------------------------------

TEST(StandardMetadataGetters, ScalarsReportMissingTypeAndShape)
{
    BVIMetadataDatabase db;
    // Each record covers one rule of the scalar getters: a correct UINT16, a FLOAT64 for the type
    // check, a two-value UINT16 for the count check, a UINT8 and a text record.
    addScalar<std::uint16_t>(db, Tag::horizontalUnits, BVI_METADATA_UINT16, 9001);
    addScalar<double>(db, Tag::xResolution, BVI_METADATA_FLOAT64, 2.5);
    addVector<std::uint16_t>(db, Tag::projectedCSType, BVI_METADATA_UINT16, {1, 2});
    addScalar<std::uint8_t>(db, Tag::horizontalDatum, BVI_METADATA_UINT8, 7);
    addText(db, Tag::inputName, "a.kv3");
    const BVIStandardMetadata md(&db);

    std::uint16_t u16 = 0;
    EXPECT_EQ(md.getUint16Scalar(Tag::horizontalUnits, u16), Status::success);
    EXPECT_EQ(u16, 9001);
    // The order of checks is visible here: a missing tag gives tagNotFound, a wrong type gives a
    // type mismatch even before the count matters, and a right type with two values gives
    // metadataCountError.
    EXPECT_EQ(md.getUint16Scalar(Tag::wkt, u16), Status::tagNotFound);
    EXPECT_EQ(md.getUint16Scalar(Tag::xResolution, u16), Status::metadataTypeMismatch);
    EXPECT_EQ(md.getUint16Scalar(Tag::projectedCSType, u16), Status::metadataCountError);

    std::uint8_t u8 = 0;
    EXPECT_EQ(md.getUint8Scalar(Tag::horizontalDatum, u8), Status::success);
    EXPECT_EQ(u8, 7);
    // The UINT16 record is not narrowed to fit the UINT8 getter; a differing type is always a
    // mismatch.
    EXPECT_EQ(md.getUint8Scalar(Tag::horizontalUnits, u8), Status::metadataTypeMismatch);

    const double* d = nullptr;
    EXPECT_EQ(md.getScalarPointer(Tag::xResolution, d), Status::success);
    EXPECT_EQ(*d, 2.5);
    // getScalarPointer picks the expected record type from the pointer type, so const double*
    // wants FLOAT64 and const char* wants ASCII text.
    EXPECT_EQ(md.getScalarPointer(Tag::inputName, d), Status::metadataTypeMismatch);
    const char* text = nullptr;
    EXPECT_EQ(md.getScalarPointer(Tag::inputName, text), Status::success);
    EXPECT_STREQ(text, "a.kv3");
    EXPECT_EQ(md.getScalarPointer(Tag::inputFormat, text), Status::tagNotFound);
}

TEST(StandardMetadataGetters, VectorsReportTypeAndShape)
{
    BVIMetadataDatabase db;
    addVector<double>(db, Tag::xyOrigin, BVI_METADATA_FLOAT64, {1.0, 2.0, 3.0});
    addArray<double>(db, Tag::dynamicRangeWindow, BVI_METADATA_FLOAT64, {1, 2, 3, 4}, {2, 2});
    const BVIStandardMetadata md(&db);

    const double* v = nullptr;
    std::uint32_t n = 0;
    // On success the getter returns a pointer to the stored values and their count, here 3.
    EXPECT_EQ(md.getVector(Tag::xyOrigin, v, n), Status::success);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(v[2], 3.0);
    const void* raw = nullptr;
    EXPECT_EQ(md.getVector(Tag::xyOrigin, BVI_METADATA_FLOAT32, raw, n),
              Status::metadataTypeMismatch);
    // A 2 by 2 array is not a vector, so it fails with a count error even though its type matches.
    EXPECT_EQ(md.getVector(Tag::dynamicRangeWindow, v, n), Status::metadataCountError);
    EXPECT_EQ(md.getVector(Tag::dynamicRangeLevel, v, n), Status::tagNotFound);
}

TEST(StandardMetadataGetters, IntegerScalarWidensEveryIntegerType)
{
    struct Case {
        BVIMetadataDataType type;
        std::int64_t stored;
        BV_STATUS status;
        std::int32_t expected;
    };
    // Each integer type, signed or unsigned and up to 32 bits, must widen into the int32 output.
    // UINT16 65535 stays 65535 rather than wrapping to -1. Floating-point records are refused and
    // out stays 0.
    const Case cases[] = {
        {BVI_METADATA_UINT8, 200, Status::success, 200},
        {BVI_METADATA_SINT8, -5, Status::success, -5},
        {BVI_METADATA_UINT16, 65535, Status::success, 65535},
        {BVI_METADATA_SINT16, -2, Status::success, -2},
        {BVI_METADATA_UINT32, 123456, Status::success, 123456},
        {BVI_METADATA_SINT32, -123456, Status::success, -123456},
        {BVI_METADATA_FLOAT64, 1, Status::metadataTypeMismatch, 0},
        {BVI_METADATA_FLOAT32, 1, Status::metadataTypeMismatch, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        BVIMetadataDatabase db;
        // Little-endian store of the low bytes is the value in every integer type.
        const std::int64_t raw = c.stored;
        double dbl = static_cast<double>(c.stored);
        float flt = static_cast<float>(c.stored);
        // Floating-point cases need a real double or float in memory, so the pointer is chosen by
        // type. Every integer case reads from the same int64.
        const void* p = c.type == BVI_METADATA_FLOAT64   ? static_cast<const void*>(&dbl)
                        : c.type == BVI_METADATA_FLOAT32 ? static_cast<const void*>(&flt)
                                                         : static_cast<const void*>(&raw);
        ASSERT_EQ(db.addRecord(BVIMetadataRecord(Tag::horizontalUnits, c.type, p)),
                  Status::success);
        const BVIStandardMetadata md(&db);
        std::int32_t out = 0;
        EXPECT_EQ(md.getIntegerScalar(Tag::horizontalUnits, out), c.status);
        EXPECT_EQ(out, c.expected);
        out = 0;
        // The same lookup by tag name must behave exactly like the lookup by tag number.
        EXPECT_EQ(md.getIntegerScalar("IMAGE::HORIZONTAL_UNITS", out), c.status);
        EXPECT_EQ(out, c.expected);
    }

    BVIMetadataDatabase db;
    // Two UINT8 values under the tag make the record the wrong shape for a scalar, giving a count
    // error. An unregistered name gives tagNotFound.
    addVector<std::uint8_t>(db, Tag::horizontalUnits, BVI_METADATA_UINT8, {1, 2});
    const BVIStandardMetadata md(&db);
    std::int32_t out = 0;
    EXPECT_EQ(md.getIntegerScalar(Tag::horizontalUnits, out), Status::metadataCountError);
    EXPECT_EQ(md.getIntegerScalar("NO::SUCH", out), Status::tagNotFound);
}

// ---- pixel layout and dynamic range ----------------------------------------

TEST(StandardMetadataLayout, ColorSchemeAndDataTypeCodes)
{
    struct Case {
        std::uint32_t scheme;
        std::uint16_t bands;
        BVIColorSpace start;
        BVIColorSpace expected;
    };
    // Each case pairs a colour scheme code and a band count with the colour space the pixel must
    // end up in. Code 7 with 4 bands and code 1 with 3 bands leave the starting space unchanged.
    // The band count itself never changes.
    const Case cases[] = {
        {13, 4, MULTISPECTRAL, RGBA},  {7, 4, MULTISPECTRAL, MULTISPECTRAL},
        {0, 3, GRAYSCALE, RGB},        {2, 4, RGB, CMYK},
        {3, 1, RGB, GRAYSCALE},        {10, 5, RGB, MULTISPECTRAL},
        {11, 2, RGB, GRAYALPHA},       {12, 2, RGB, GRAYALPHA_PM},
        {14, 4, RGB, RGBA_PM},         {15, 5, RGB, CMYKA},
        {16, 5, RGB, CMYKA_PM},        {1, 3, RGB, RGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme);
        BVIMetadataDatabase db;
        addScalar<std::uint32_t>(db, Tag::colorScheme, BVI_METADATA_UINT32, c.scheme);
        BVIPixel pixel(c.start, c.bands, UINT8);
        EXPECT_EQ(BVIStandardMetadata(&db).readPixelLayout(pixel), Status::success);
        EXPECT_EQ(pixel.getColorSpace(), c.expected);
        EXPECT_EQ(pixel.getNumSamples(), c.bands);
    }

    struct TypeCase {
        std::uint32_t code;
        BVIDataType expected;
    };
    // Codes 3 and 99 have no entry in the reader's mapping, so the pixel keeps the SINT16 it
    // started with, which is why that type was chosen as the start.
    const TypeCase types[] = {{0, UINT8},   {1, FLOAT32}, {2, UINT16},  {10, SINT8},
                              {11, SINT16}, {12, SINT32}, {14, UINT32}, {16, FLOAT64},
                              {3, SINT16},  {99, SINT16}};
    for (const auto& c : types) {
        SCOPED_TRACE(c.code);
        BVIMetadataDatabase db;
        addScalar<std::uint32_t>(db, Tag::dataType, BVI_METADATA_UINT32, c.code);
        BVIPixel pixel(GRAYSCALE, 1, SINT16);
        EXPECT_EQ(BVIStandardMetadata(&db).readPixelLayout(pixel), Status::success);
        EXPECT_EQ(pixel.getCommonDataType(), c.expected);
    }
}

TEST(StandardMetadataLayout, WrongTypedCodesAreIgnored)
{
    BVIMetadataDatabase db;
    // The colour scheme is stored as UINT16 and the data type as FLOAT64, not the UINT32 the
    // reader accepts. Both are skipped without an error, so the pixel keeps MULTISPECTRAL and
    // UINT8.
    addScalar<std::uint16_t>(db, Tag::colorScheme, BVI_METADATA_UINT16, 13);
    addScalar<double>(db, Tag::dataType, BVI_METADATA_FLOAT64, 2.0);
    BVIPixel pixel(MULTISPECTRAL, 4, UINT8);
    EXPECT_EQ(BVIStandardMetadata(&db).readPixelLayout(pixel), Status::success);
    EXPECT_EQ(pixel.getColorSpace(), MULTISPECTRAL);
    EXPECT_EQ(pixel.getCommonDataType(), UINT8);
}

TEST(StandardMetadataLayout, Precision)
{
    struct Case {
        const char* what;
        BVIDataType type;
        std::uint16_t bands;
        std::vector<double> window;  // empty: no range records
        std::vector<double> level;
        int bitsPerSample;  // negative: no record
        BV_STATUS status;
        std::vector<std::int32_t> expected;
    };
    // Precision comes from the range that window and level give. The range is level minus and plus
    // (window - 1) / 2, so window 256 and level 127.5 give 0 to 255, which needs 8 bits, and
    // window 257 and level 128 give 0 to 256, which needs 9. For integer types a bits-per-sample
    // record overrides the range, the result never exceeds the width of the sample type, and
    // floating-point samples keep their full width.
    const Case cases[] = {
        {"window 256 level 127.5", UINT16, 1, {256}, {127.5}, -1, Status::success, {8}},
        {"range up to 256", UINT16, 1, {257}, {128}, -1, Status::success, {9}},
        {"range 0 .. 0", UINT16, 1, {1}, {0}, -1, Status::success, {1}},
        {"per band", UINT16, 2, {256, 4096}, {127.5}, -1, Status::success, {8, 12}},
        {"bits per sample wins", UINT16, 2, {256}, {127.5}, 12, Status::success, {12, 12}},
        {"bits per sample alone", UINT16, 1, {}, {}, 12, Status::success, {12}},
        {"clamped to the type", UINT8, 1, {1 << 20}, {1 << 19}, -1, Status::success, {8}},
        {"float keeps its precision", FLOAT32, 1, {256}, {127.5}, 12, Status::success, {32}},
        {"no records", UINT16, 1, {}, {}, -1, Status::success, {16}},
        {"count mismatch", UINT16, 3, {1, 2}, {1}, -1, Status::metadataCountError, {16, 16, 16}},
        {"NaN window", UINT16, 1, {kNaN}, {1}, -1, Status::metadataFormatError, {16}},
        {"infinite level", UINT16, 1, {10}, {kInf}, -1, Status::metadataFormatError, {16}},
        {"level beyond double range", UINT16, 1, {10}, {1e308}, -1, Status::metadataFormatError,
         {16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BVIMetadataDatabase db;
        // An empty window vector means no range records at all, so the case tests only the
        // bits-per-sample record or the defaults.
        if (!c.window.empty())
            addWindowLevel(db, c.window, c.level);
        if (c.bitsPerSample >= 0)
            addScalar<std::uint16_t>(db, Tag::bitsPerSample, BVI_METADATA_UINT16,
                                     static_cast<std::uint16_t>(c.bitsPerSample));
        // MULTISPECTRAL accepts any band count, so a case can set 1 to 3 bands without running
        // into a colour-space rule.
        BVIPixel pixel(MULTISPECTRAL, c.bands, c.type);
        EXPECT_EQ(BVIStandardMetadata(&db).readPixelLayout(pixel), c.status);
        EXPECT_EQ(precisions(pixel), c.expected);
    }
}

TEST(StandardMetadataLayout, FailureLeavesPixelUnchanged)
{
    BVIMetadataDatabase db;
    addScalar<std::uint32_t>(db, Tag::colorScheme, BVI_METADATA_UINT32, 0);
    addScalar<std::uint32_t>(db, Tag::dataType, BVI_METADATA_UINT32, 2);
    // Two windows for three bands match neither "one shared" nor "one per band", so the whole read
    // fails after the colour scheme and data type records were already seen. The checks below
    // confirm that none of them was applied.
    addWindowLevel(db, {1, 2}, {0});
    BVIPixel pixel(MULTISPECTRAL, 3, UINT8);
    EXPECT_EQ(BVIStandardMetadata(&db).readPixelLayout(pixel), Status::metadataCountError);
    EXPECT_EQ(pixel.getColorSpace(), MULTISPECTRAL);
    EXPECT_EQ(pixel.getCommonDataType(), UINT8);
}

TEST(StandardMetadataRange, WindowAndLevel)
{
    struct Case {
        const char* what;
        BVIDataType type;
        std::uint16_t bands;
        std::vector<double> window;
        std::vector<double> level;
        BV_STATUS status;
        std::vector<double> min;
        std::vector<double> max;
    };
    // The range is level ± (window - 1) / 2 for each band. For example, window 10 and level 5 give
    // 0.5 to 9.5, and window 100 and level 50.5 give 1 to 100. A single level is shared by every
    // band, as in the third case, where 0 - (2 - 1) / 2 gives -0.5. A NaN or infinite value in any
    // band rejects the whole record.
    const Case cases[] = {
        {"one value for all", UINT8, 2, {256}, {127.5}, Status::success, {0, 0}, {255, 255}},
        {"per band", FLOAT64, 2, {10, 100}, {5, 50.5}, Status::success, {0.5, 1}, {9.5, 100}},
        {"window per band, one level", FLOAT64, 2, {2, 4}, {0}, Status::success, {-0.5, -1.5},
         {0.5, 1.5}},
        {"too many windows", UINT8, 2, {1, 2, 3}, {0}, Status::metadataCountError, {0, 0},
         {255, 255}},
        {"NaN level", UINT8, 1, {256}, {kNaN}, Status::metadataFormatError, {0}, {255}},
        {"NaN window per band", UINT8, 2, {256, kNaN}, {100}, Status::metadataFormatError,
         {0, 0}, {255, 255}},
        {"infinite window", UINT8, 1, {kInf}, {1}, Status::metadataFormatError, {0}, {255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BVIMetadataDatabase db;
        addWindowLevel(db, c.window, c.level);
        BVIPixel min(MULTISPECTRAL, c.bands, c.type);
        // max starts as a copy so that both pixels have the same layout, and each is then preset
        // to its type limit. That preset is what the failure cases must still see afterwards.
        BVIPixel max = min;
        min.setAllToMinimum();
        max.setAllToMaximum();
        EXPECT_EQ(BVIStandardMetadata(&db).readDynamicRange(min, max), c.status);
        // Failures leave the type limits in place.
        EXPECT_EQ(values(min), c.min);
        EXPECT_EQ(values(max), c.max);
    }
}

TEST(StandardMetadataRange, MissingOrWrongTypedRecord)
{
    BVIPixel min(GRAYSCALE, 1, UINT8);
    BVIPixel max = min;

    BVIMetadataDatabase onlyWindow;
    addVector<double>(onlyWindow, Tag::dynamicRangeWindow, BVI_METADATA_FLOAT64, {10});
    // A window without a level is reported as tagNotFound, not applied half-way.
    EXPECT_EQ(BVIStandardMetadata(&onlyWindow).readDynamicRange(min, max), Status::tagNotFound);

    BVIMetadataDatabase wrongType;
    // A FLOAT32 window is refused as a type mismatch even when the level record is fine.
    addVector<float>(wrongType, Tag::dynamicRangeWindow, BVI_METADATA_FLOAT32, {10});
    addVector<double>(wrongType, Tag::dynamicRangeLevel, BVI_METADATA_FLOAT64, {5});
    EXPECT_EQ(BVIStandardMetadata(&wrongType).readDynamicRange(min, max),
              Status::metadataTypeMismatch);
}

// ---- background, transparent and lookup table ------------------------------

TEST(StandardMetadataValues, ConvertedByValueIntoTheSampleType)
{
    struct Case {
        const char* what;
        std::uint32_t tag;
        BVIDataType imageType;
        bool transparent;
        BV_STATUS status;
        std::vector<double> expected;
    };
    // Records: DEFAULT_DATA_VALUE FLOAT64 {3.0, 300.7, -4}, NO_DATA_VALUE
    // UINT16 {7, 8, 9}, TRANSPARENT_DATA_VALUE SINT16 {-1, 2}.
    const Case cases[] = {
        {"float64 into uint8", Tag::defaultDataValue, UINT8, false, Status::success, {3, 255, 0}},
        {"float64 into float32", Tag::defaultDataValue, FLOAT32, false, Status::success,
         {3, static_cast<float>(300.7), -4}},
        {"sint16 into float64, short record", Tag::transparentDataValue, FLOAT64, true,
         Status::success, {-1, 2, 42}},
        {"sint16 into uint16 clamps", Tag::transparentDataValue, UINT16, true, Status::success,
         {0, 2, 42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BVIMetadataDatabase db;
        // All three records are present in every case, so each case shows which tag the reader
        // picks. The UINT16 no-data record must not be used when a DEFAULT_DATA_VALUE record
        // exists.
        addVector<double>(db, Tag::defaultDataValue, BVI_METADATA_FLOAT64, {3.0, 300.7, -4});
        addVector<std::uint16_t>(db, Tag::noDataValue, BVI_METADATA_UINT16, {7, 8, 9});
        addVector<std::int16_t>(db, Tag::transparentDataValue, BVI_METADATA_SINT16, {-1, 2});
        BVIPixel pixel(RGB, 3, c.imageType);
        // The preset 42 shows which samples the reader wrote. A record shorter than the band
        // count, like the two-value transparent record, leaves the remaining samples as they were.
        pixel.setAllFromDouble(42);
        const BVIStandardMetadata md(&db);
        // Values are converted by value and clamped to the sample type. For example, 300.7 becomes
        // 255 in UINT8, -4 becomes 0, and -1 becomes 0 in UINT16, while FLOAT32 keeps 300.7
        // rounded to float.
        EXPECT_EQ(c.transparent ? md.readTransparent(pixel) : md.readBackground(pixel), c.status);
        EXPECT_EQ(values(pixel), c.expected);
    }
}

TEST(StandardMetadataValues, NoDataFallbackOnlyForUint8)
{
    BVIMetadataDatabase db;
    addVector<std::uint16_t>(db, Tag::noDataValue, BVI_METADATA_UINT16, {7, 300});
    const BVIStandardMetadata md(&db);

    // With no DEFAULT_DATA_VALUE record, a UINT8 background falls back to NO_DATA_VALUE. The 300
    // is clamped to 255.
    BVIPixel byte(GRAYALPHA, 2, UINT8);
    EXPECT_EQ(md.readBackground(byte), Status::success);
    EXPECT_EQ(values(byte), (std::vector<double>{7, 255}));

    // A UINT16 pixel gets no such fallback. It reports tagNotFound and keeps the zeros a new pixel
    // starts with.
    BVIPixel word(GRAYALPHA, 2, UINT16);
    EXPECT_EQ(md.readBackground(word), Status::tagNotFound);
    EXPECT_EQ(values(word), (std::vector<double>{0, 0}));

    // The transparent reader never uses the no-data record, whatever the sample type.
    BVIPixel transparent(GRAYALPHA, 2, UINT8);
    EXPECT_EQ(md.readTransparent(transparent), Status::tagNotFound);
}

TEST(StandardMetadataValues, RecordThatIsNoVector)
{
    BVIMetadataDatabase db;
    // A 2 by 2 array and a text record are both present under the right tags, but neither is a
    // numeric vector, so both readers return badTagFormat and leave the pixel at zero.
    addArray<double>(db, Tag::defaultDataValue, BVI_METADATA_FLOAT64, {1, 2, 3, 4}, {2, 2});
    addText(db, Tag::transparentDataValue, "12");
    const BVIStandardMetadata md(&db);
    BVIPixel pixel(RGB, 3, UINT8);
    EXPECT_EQ(md.readBackground(pixel), Status::badTagFormat);
    EXPECT_EQ(md.readTransparent(pixel), Status::badTagFormat);
    EXPECT_EQ(values(pixel), (std::vector<double>{0, 0, 0}));
}

TEST(StandardMetadataLookupTable, ShapesAndTypes)
{
    struct Case {
        const char* what;
        BVIPixel image;
        BVIMetadataDataType type;
        std::vector<std::uint32_t> dims;
        BV_STATUS status;
        BVIColorSpace colorSpace;
    };
    // The first dimension is the number of samples per entry and the second the number of entries.
    // The colour space follows the sample count: 3 gives RGB, 1 GRAYSCALE, 2 MULTISPECTRAL, and 4
    // gives CMYK unless the image already has 4 bands, in which case the image's space is kept.
    // The table type must match the image's sample type, and only a two-dimensional shape with at
    // least one entry is accepted.
    const Case cases[] = {
        {"palette of a grey image", BVIPixel(GRAYSCALE, 1, UINT8), BVI_METADATA_UINT8, {3, 4},
         Status::success, RGB},
        {"same band count keeps the colour space", BVIPixel(RGBA, 4, UINT8), BVI_METADATA_UINT8,
         {4, 2}, Status::success, RGBA},
        {"four bands", BVIPixel(GRAYSCALE, 1, UINT8), BVI_METADATA_UINT8, {4, 2}, Status::success,
         CMYK},
        {"one band", BVIPixel(RGB, 3, UINT8), BVI_METADATA_UINT8, {1, 8}, Status::success,
         GRAYSCALE},
        {"two bands", BVIPixel(GRAYSCALE, 1, UINT8), BVI_METADATA_UINT8, {2, 4}, Status::success,
         MULTISPECTRAL},
        {"float32 table", BVIPixel(GRAYSCALE, 1, FLOAT32), BVI_METADATA_FLOAT32, {3, 2},
         Status::success, RGB},
        {"type differs from samples", BVIPixel(GRAYSCALE, 1, UINT16), BVI_METADATA_UINT8, {3, 4},
         Status::metadataFormatError, BVI_COLORSPACE_INVALID},
        {"one dimension", BVIPixel(GRAYSCALE, 1, UINT8), BVI_METADATA_UINT8, {12},
         Status::metadataFormatError, BVI_COLORSPACE_INVALID},
        {"three dimensions", BVIPixel(GRAYSCALE, 1, UINT8), BVI_METADATA_UINT8, {3, 2, 2},
         Status::metadataFormatError, BVI_COLORSPACE_INVALID},
        {"no entries", BVIPixel(GRAYSCALE, 1, UINT8), BVI_METADATA_UINT8, {3, 0},
         Status::metadataFormatError, BVI_COLORSPACE_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // count is the product of the dimensions, e.g. {3, 4} gives 12 values, and the byte buffer
        // is sized by the element size of the table type.
        std::uint64_t count = 1;
        for (auto d : c.dims)
            count *= d;
        std::vector<std::uint8_t> bytes(count * getMetadataDataTypeSize(c.type));
        // A simple varying byte pattern lets the comparison below prove that the table data was
        // copied over unchanged, including the FLOAT32 case, which is compared byte by byte.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        BVIMetadataDatabase db;
        addArray(db, Tag::inputLut, c.type, bytes, c.dims);
        std::unique_ptr<BVIPixelLookupTable> table;
        EXPECT_EQ(BVIStandardMetadata(&db).readLookupTable(c.image, table), c.status);
        // On failure the output pointer must stay null; no partly built table is handed out.
        if (c.status != Status::success) {
            EXPECT_EQ(table, nullptr);
            continue;
        }
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->getColorSpace(), c.colorSpace);
        EXPECT_EQ(table->getNumSamples(), c.dims[0]);
        EXPECT_EQ(table->getTableSize(), c.dims[1]);
        EXPECT_EQ(table->getCommonDataType(), c.image.getCommonDataType());
        const auto* data = static_cast<const std::uint8_t*>(table->getTableData());
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + bytes.size()), bytes);
    }

    // An empty database has no lookup table, which is reported as tagNotFound rather than a format
    // error.
    std::unique_ptr<BVIPixelLookupTable> table;
    BVIMetadataDatabase empty;
    EXPECT_EQ(BVIStandardMetadata(&empty).readLookupTable(BVIPixel(GRAYSCALE, 1, UINT8), table),
              Status::tagNotFound);
}

// ---- georeferencing --------------------------------------------------------

TEST(StandardMetadataGeo, ReadGeoCoord)
{
    struct Case {
        const char* what;
        double xres;
        double yres;
        bool withXRot;
        bool withYRot;
        const char* wkt;
        double expectXRes;
        double expectYRes;
        double expectXRot;
        double expectYRot;
    };
    // The y resolution is always returned as negative, whatever sign was stored, and zero
    // resolutions become 1 and -1. Rotations are applied only when both records exist; with just
    // one, both read as 0.
    const Case cases[] = {
        {"positive y resolution", 2.0, 2.0, false, false, nullptr, 2.0, -2.0, 0, 0},
        {"negative y resolution", 2.0, -2.0, false, false, nullptr, 2.0, -2.0, 0, 0},
        {"zero resolutions", 0.0, 0.0, false, false, nullptr, 1.0, -1.0, 0, 0},
        {"x rotation alone is ignored", 3.0, 3.0, true, false, nullptr, 3.0, -3.0, 0, 0},
        {"y rotation alone is ignored", 3.0, 3.0, false, true, nullptr, 3.0, -3.0, 0, 0},
        {"both rotations", 3.0, 3.0, true, true, "GEOGCS[\"x\"]", 3.0, -3.0, 0.25, -0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BVIMetadataDatabase db;
        addVector<double>(db, Tag::xyOrigin, BVI_METADATA_FLOAT64, {100.0, 200.0});
        addScalar(db, Tag::xResolution, BVI_METADATA_FLOAT64, c.xres);
        addScalar(db, Tag::yResolution, BVI_METADATA_FLOAT64, c.yres);
        if (c.withXRot)
            addScalar(db, Tag::xRotation, BVI_METADATA_FLOAT64, 0.25);
        if (c.withYRot)
            addScalar(db, Tag::yRotation, BVI_METADATA_FLOAT64, -0.5);
        if (c.wkt)
            addText(db, Tag::wkt, c.wkt);
        // Every field starts at 9 and the WKT at "old", so each check proves the reader overwrote
        // that field. A case without a WKT record must also clear the old text.
        BVIGeoCoord geo(9, 9, 9, 9, 9, 9, "old");
        bool found = false;
        EXPECT_EQ(BVIStandardMetadata(&db).readGeoCoord(geo, found), Status::success);
        EXPECT_TRUE(found);
        EXPECT_EQ(geo.getULX(), 100.0);
        EXPECT_EQ(geo.getULY(), 200.0);
        EXPECT_EQ(geo.getXRes(), c.expectXRes);
        EXPECT_EQ(geo.getYRes(), c.expectYRes);
        EXPECT_EQ(geo.getXRot(), c.expectXRot);
        EXPECT_EQ(geo.getYRot(), c.expectYRot);
        if (c.wkt)
            EXPECT_STREQ(geo.getWKT(), c.wkt);
        else
            EXPECT_FALSE(geo.hasWKT());
    }
}

TEST(StandardMetadataGeo, MissingAndMalformedRecords)
{
    const BVIGeoCoord original(9, 8, 7, 6, 5, 4, "old");
    struct Case {
        const char* what;
        std::uint32_t omit;  // 0: nothing omitted
        std::vector<double> origin;
        bool originAsFloat32;
        bool wktAsNumber;
        BV_STATUS status;
    };
    // A missing origin or resolution is not an error: the read succeeds with found false. Records
    // that exist but are malformed, such as an origin that is not two FLOAT64 values or a non-text
    // WKT, produce an error status.
    const Case cases[] = {
        {"no origin", Tag::xyOrigin, {1, 2}, false, false, Status::success},
        {"no x resolution", Tag::xResolution, {1, 2}, false, false, Status::success},
        {"no y resolution", Tag::yResolution, {1, 2}, false, false, Status::success},
        {"origin of three", 0, {1, 2, 3}, false, false, Status::metadataFormatError},
        {"origin of one", 0, {1}, false, false, Status::metadataFormatError},
        {"origin not float64", 0, {1, 2}, true, false, Status::metadataFormatError},
        {"wkt not text", 0, {1, 2}, false, true, Status::metadataTypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BVIMetadataDatabase db;
        if (c.omit != Tag::xyOrigin) {
            if (c.originAsFloat32)
                addVector<float>(db, Tag::xyOrigin, BVI_METADATA_FLOAT32, {1.0f, 2.0f});
            else
                addVector(db, Tag::xyOrigin, BVI_METADATA_FLOAT64, c.origin);
        }
        if (c.omit != Tag::xResolution)
            addScalar(db, Tag::xResolution, BVI_METADATA_FLOAT64, 1.0);
        if (c.omit != Tag::yResolution)
            addScalar(db, Tag::yResolution, BVI_METADATA_FLOAT64, 1.0);
        if (c.wktAsNumber)
            addScalar(db, Tag::wkt, BVI_METADATA_FLOAT64, 1.0);
        BVIGeoCoord geo = original;
        // found starts true so the test can show that the reader clears it on every path,
        // successful or failed.
        bool found = true;
        EXPECT_EQ(BVIStandardMetadata(&db).readGeoCoord(geo, found), c.status);
        EXPECT_FALSE(found);
        // In no case, success or error, may the reader touch the target mapping.
        EXPECT_EQ(geo, original);
    }
}

TEST(StandardMetadataGeo, WriteThenReadRoundTrip)
{
    BVIMetadataDatabase db;
    BVIStandardMetadata md(&db);
    // The arguments are upper-left x and y, x and y resolution, x and y rotation, then WKT, as the
    // getter checks after the read confirm.
    const BVIGeoCoord rotated(500000.5, 4000000.25, 0.5, -0.75, 0.125, -0.0625, "PROJCS[\"u\"]");
    ASSERT_EQ(md.writeGeoCoord(rotated), Status::success);

    const double* yres = nullptr;
    ASSERT_EQ(md.getScalarPointer(Tag::yResolution, yres), Status::success);
    // The y resolution is stored as its magnitude, 0.75 for -0.75, and the reader makes it
    // negative again.
    EXPECT_EQ(*yres, 0.75);

    BVIGeoCoord back;
    bool found = false;
    ASSERT_EQ(md.readGeoCoord(back, found), Status::success);
    EXPECT_TRUE(found);
    EXPECT_EQ(back.getULX(), rotated.getULX());
    EXPECT_EQ(back.getULY(), rotated.getULY());
    EXPECT_EQ(back.getXRes(), rotated.getXRes());
    EXPECT_EQ(back.getYRes(), rotated.getYRes());
    EXPECT_EQ(back.getXRot(), rotated.getXRot());
    EXPECT_EQ(back.getYRot(), rotated.getYRot());
    EXPECT_STREQ(back.getWKT(), rotated.getWKT());

    // A later unrotated mapping without a coordinate system replaces all of it.
    const BVIGeoCoord plain(1, 2, 3, -4, 0, 0);
    // Writing a mapping with zero rotations and no WKT must remove the rotation and WKT records
    // left by the earlier write. Otherwise the next read would bring back the old rotation and
    // coordinate system.
    ASSERT_EQ(md.writeGeoCoord(plain), Status::success);
    EXPECT_FALSE(db.hasTag(Tag::xRotation));
    EXPECT_FALSE(db.hasTag(Tag::yRotation));
    EXPECT_FALSE(db.hasTag(Tag::wkt));
    ASSERT_EQ(md.readGeoCoord(back, found), Status::success);
    EXPECT_EQ(back, plain);
}

// ---- modifications ---------------------------------------------------------

TEST(StandardMetadataModifications, ReadWords)
{
    struct Case {
        const char* text;  // null: no record
        std::uint32_t expected;
    };
    // Words are matched whole and case-insensitively, separated by any whitespace. The flags
    // traced from these cases are UNKNOWN 0x1, COMPRESSED 0x2, CROPPED 0x4, SCALED 0x10, MASKED
    // 0x20, COMPRESSED-PER-BAND 0x8000 and QUANTIZED 0x10000. A missing, empty or blank record, or
    // a text of only unknown words, gives 0x1. An unknown word next to known ones adds 0x1, so
    // "scaled frobnicated" gives 0x11.
    const Case cases[] = {
        {nullptr, 0x1},
        {"compressed  cropped", 0x6},
        {"LOSSLESS", 0x0},
        {"  lossless", 0x0},
        {"FROBNICATED", 0x1},
        {"", 0x1},
        {"   ", 0x1},
        {"COMPRESSED-PER-BAND", 0x8000},
        {"COMPRESSEDX", 0x1},
        {"SCALED\tMASKED\nQUANTIZED", 0x10030},
        {"UNKNOWN SCALED", 0x11},
        {"scaled frobnicated", 0x11},
        {"Interpreted-Alpha Reordered-Bands Transformed-ColorSpace Changed-DataType", 0x3C0},
        {"ALTERED-COLOR MOSAICKED REPROJECTED WATERMARKED OVERLAID EMBEDDED", 0x7C08},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        BVIMetadataDatabase db;
        if (c.text)
            addText(db, Tag::modifications, c.text);
        EXPECT_EQ(BVIStandardMetadata(&db).readModifications(), c.expected);
    }
}

TEST(StandardMetadataModifications, WriteWords)
{
    struct Case {
        std::uint32_t flags;
        const char* expected;
    };
    // The formatter writes known words in upper case and puts UNKNOWN after the others, e.g. 0x3
    // becomes "COMPRESSED UNKNOWN". A value of 0 becomes "LOSSLESS", and 0x40000, which has no
    // word, becomes "UNKNOWN".
    const Case cases[] = {
        {0x0, "LOSSLESS"},
        {0x6, "COMPRESSED CROPPED"},
        {0x3, "COMPRESSED UNKNOWN"},
        {0x1, "UNKNOWN"},
        {0x40000, "UNKNOWN"},
        {0x18000, "COMPRESSED-PER-BAND QUANTIZED"},
        {0x10, "SCALED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        BVIMetadataDatabase db;
        BVIStandardMetadata md(&db);
        // The first write stores a record so that the second must replace it; the record count
        // check below fails if writing adds a second record.
        ASSERT_EQ(md.writeModifications(0x2), Status::success);
        ASSERT_EQ(md.writeModifications(c.flags), Status::success);
        const char* text = nullptr;
        ASSERT_EQ(md.getScalarPointer(Tag::modifications, text), Status::success);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(db.getRecordCount(), 1u);
    }
}

TEST(StandardMetadataModifications, EveryTableBitRoundTrips)
{
    // Every single bit from 0x2 to 0x10000 is combined with 0x4, and formatting then parsing must
    // return the same flags. The temporary string from formatModifications stays alive until the
    // end of the full expression, so c_str() stays valid for the parse.
    for (std::uint32_t bit = 0x2; bit <= 0x10000; bit <<= 1) {
        SCOPED_TRACE(bit);
        EXPECT_EQ(BVIStandardMetadata::parseModifications(
                      BVIStandardMetadata::formatModifications(bit | 0x4).c_str()),
                  bit | 0x4);
    }
}

// ---- writers and removal ---------------------------------------------------

TEST(StandardMetadataWriters, ReplaceAndType)
{
    BVIMetadataDatabase db;
    BVIStandardMetadata md(&db);
    ASSERT_EQ(md.writeInputName("first.kv3"), Status::success);
    // Writing the input name a second time replaces the first record, so seven writes leave six
    // records.
    ASSERT_EQ(md.writeInputName("second.kv3"), Status::success);
    ASSERT_EQ(md.writeInputFormat("KV3"), Status::success);
    ASSERT_EQ(md.writeInputFileSize(1234.0), Status::success);
    // The datum is written as UINT16 even though the first getter test stored this tag as UINT8;
    // the type check below holds the writer to UINT16.
    ASSERT_EQ(md.writeHorizontalDatum(6326), Status::success);
    ASSERT_EQ(md.writeProjectedCSType(32633), Status::success);
    ASSERT_EQ(md.writeHorizontalUnits(9001), Status::success);
    EXPECT_EQ(db.getRecordCount(), 6u);

    const char* text = nullptr;
    ASSERT_EQ(md.getScalarPointer(Tag::inputName, text), Status::success);
    EXPECT_STREQ(text, "second.kv3");
    const double* size = nullptr;
    ASSERT_EQ(md.getScalarPointer(Tag::inputFileSize, size), Status::success);
    EXPECT_EQ(*size, 1234.0);
    std::uint16_t code = 0;
    ASSERT_EQ(md.getUint16Scalar(Tag::projectedCSType, code), Status::success);
    EXPECT_EQ(code, 32633);
    const BVIMetadataRecord* rec = nullptr;
    ASSERT_EQ(db.getRecord("GEO::HORIZONTAL_DATUM", rec), Status::success);
    EXPECT_EQ(rec->getDataType(), BVI_METADATA_UINT16);

    const std::uint8_t bytes[] = {1, 2, 3};
    const std::uint16_t words[] = {4, 5};
    const double doubles[] = {6.5};
    // The writers also accept any record name string, not only registered tags.
    ASSERT_EQ(md.writeUint8Vector("TEST::BYTES", bytes), Status::success);
    ASSERT_EQ(md.writeUint16Vector("TEST::WORDS", words), Status::success);
    ASSERT_EQ(md.writeUint16Scalar("TEST::WORD", 7), Status::success);
    ASSERT_EQ(md.writeFloat64Vector("TEST::DOUBLES", doubles), Status::success);
    ASSERT_EQ(md.writeFloat64Scalar("TEST::DOUBLE", 8.5), Status::success);
    ASSERT_EQ(md.writeAsciiScalar("TEST::TEXT", "nine"), Status::success);
    // A second write to the same tag with another type and count replaces the record, so the
    // UINT16 read below sees 2 values, not the 3 UINT8 ones.
    ASSERT_EQ(md.writeUint8Vector(Tag::noDataValue, bytes), Status::success);
    ASSERT_EQ(md.writeUint16Vector(Tag::noDataValue, words), Status::success);
    const void* v = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(md.getVector(Tag::noDataValue, BVI_METADATA_UINT16, v, n), Status::success);
    EXPECT_EQ(n, 2u);
    std::int32_t word = 0;
    ASSERT_EQ(md.getIntegerScalar("TEST::WORD", word), Status::success);
    EXPECT_EQ(word, 7);

    // A null text is refused with nullPointer, and a numeric tag with no registered name is
    // refused with tagNotFound before anything is written.
    EXPECT_EQ(md.writeInputName(nullptr), Status::nullPointer);
    EXPECT_EQ(md.writeFloat64Scalar(99999u, 1.0), Status::tagNotFound);
}

TEST(StandardMetadataWriters, ReadOnlyAccessorRefusesToWrite)
{
    BVIMetadataDatabase db;
    addText(db, Tag::inputName, "kept");
    const BVIMetadataDatabase& view = db;
    // Built from a const database, the accessor refuses every write with badContext but still
    // reads, and the stored text stays "kept".
    BVIStandardMetadata md(&view);
    EXPECT_EQ(md.writeInputName("other"), Status::badContext);
    EXPECT_EQ(md.removeStandardRecords(), Status::success);  // nothing standard to remove
    const char* text = nullptr;
    ASSERT_EQ(md.getScalarPointer(Tag::inputName, text), Status::success);
    EXPECT_STREQ(text, "kept");
}

TEST(StandardMetadataWriters, RemoveStandardRecords)
{
    BVIMetadataDatabase db;
    // Sixteen standard tags, each given a one-byte record regardless of its usual type, since
    // removal goes by tag and not by type.
    const std::uint32_t standard[] = {
        Tag::width,       Tag::height,      Tag::colorScheme,        Tag::dataType,
        Tag::bitsPerSample, Tag::dynamicRangeWindow, Tag::dynamicRangeLevel, Tag::inputLut,
        Tag::defaultDataValue, Tag::noDataValue, Tag::transparentDataValue, Tag::xyOrigin,
        Tag::xResolution, Tag::yResolution, Tag::xRotation, Tag::yRotation,
    };
    for (std::uint32_t tag : standard)
        addScalar<std::uint8_t>(db, tag, BVI_METADATA_UINT8, 1);
    addText(db, Tag::wkt, "w");
    addText(db, Tag::inputName, "kept");
    addText(db, Tag::modifications, "CROPPED");
    addScalar<std::uint16_t>(db, Tag::horizontalDatum, BVI_METADATA_UINT16, 1);

    BVIStandardMetadata md(&db);
    ASSERT_EQ(md.removeStandardRecords(), Status::success);
    // The sixteen tags above plus the WKT record are removed. The input name, the modification
    // words and the horizontal datum are not standard records and remain.
    EXPECT_EQ(db.getRecordCount(), 3u);
    EXPECT_TRUE(db.hasTag(Tag::inputName));
    EXPECT_TRUE(db.hasTag(Tag::modifications));
    EXPECT_TRUE(db.hasTag(Tag::horizontalDatum));
    // Nothing left to remove is not a failure.
    EXPECT_EQ(md.removeStandardRecords(), Status::success);
}
