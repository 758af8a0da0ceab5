/*
 * Checks the text dumpRecord writes for one record. The layout is a Tag line, a Type line with the
 * type name and each dimension size in brackets, a Data line, then one indented line per element
 * labelled with its row-major index. The dump helper runs dumpRecord against an in-memory stream
 * and returns the written bytes as a string. With abbreviation on, a record with more than eleven
 * elements stops after eleven of them and adds an ellipsis line. Unsupported types stop after the
 * Tag line, and a closed stream's error becomes the result.
 */
#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataDump.h"
#include "metadata/MetadataRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// The dump's text and status.
std::string dump(const BVIMetadataRecord& record, bool abbreviate, BV_STATUS* status = nullptr)
{
    // A fresh stream on each call keeps each dump's text separate. When the caller passes status,
    // a failing status is handed back instead of reported, so error tests can check both the
    // partial text and the code.
    auto stream = createMemoryStream();
    EXPECT_TRUE(stream);
    const BV_STATUS s = dumpRecord(record, *stream, abbreviate);
    if (status)
        *status = s;
    else
        EXPECT_EQ(s, Status::success);
    const auto data = stream->getData();
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Builds the expected lines for a vector whose element i holds i * 10, with both bounds inclusive.
// For example, elementLines(0, 1) gives "    [0]: 0\n    [1]: 10\n".
std::string elementLines(std::uint32_t first, std::uint32_t last)
{
    std::string out;
    for (std::uint32_t i = first; i <= last; ++i)
        out += "    [" + std::to_string(i) + "]: " + std::to_string(i * 10) + "\n";
    return out;
}

} // namespace

// Covers each valid data type and two empty shapes. Signed values print as negative and unsigned
// values across their full range. Floats print with six decimals, and ASCII strings print bare,
// including an empty one. A zero dimension leaves the Data line with no element lines after it.
TEST(MetadataDump, RecordKinds)
{
    const double half = 0.5;
    const std::uint8_t grid[] = {1, 2, 3, 4, 5, 6};
    const std::uint32_t gridDims[] = {2, 3};
    const std::uint8_t ff = 0xff;
    const std::int8_t minusOne = -1;
    const std::uint16_t u16 = 65535;
    const std::int16_t s16[] = {-2, 300};
    const std::uint32_t u32 = 4000000000u;
    const std::int32_t s32 = -5;
    const float f32 = 1.5f;
    const char* texts[] = {"WGS 84", "", "x y"};
    const std::uint8_t none = 0;
    const std::uint32_t emptyDims[] = {2, 0};

    struct Case {
        const char* label;
        BVIMetadataRecord record;
        std::string text;
    };
    const Case cases[] = {
        {"float64 scalar", BVIMetadataRecord("IMAGE::X_RESOLUTION", BVI_METADATA_FLOAT64, &half),
         "  Tag: IMAGE::X_RESOLUTION\n"
         "  Type: FLOAT64[1]\n"
         "  Data: \n"
         "    [0]: 0.500000\n"},
        {"uint8 array", BVIMetadataRecord("TEST::TestArray", BVI_METADATA_UINT8, grid, 2, gridDims),
         "  Tag: TEST::TestArray\n"
         "  Type: UINT8[2][3]\n"
         "  Data: \n"
         "    [0][0]: 1\n"
         "    [0][1]: 2\n"
         "    [0][2]: 3\n"
         "    [1][0]: 4\n"
         "    [1][1]: 5\n"
         "    [1][2]: 6\n"},
        {"uint8 0xff", BVIMetadataRecord("A::U8", BVI_METADATA_UINT8, &ff),
         "  Tag: A::U8\n  Type: UINT8[1]\n  Data: \n    [0]: 255\n"},
        {"sint8 0xff", BVIMetadataRecord("A::S8", BVI_METADATA_SINT8, &minusOne),
         "  Tag: A::S8\n  Type: SINT8[1]\n  Data: \n    [0]: -1\n"},
        {"uint16", BVIMetadataRecord("A::U16", BVI_METADATA_UINT16, &u16),
         "  Tag: A::U16\n  Type: UINT16[1]\n  Data: \n    [0]: 65535\n"},
        {"sint16 vector", BVIMetadataRecord("A::S16", BVI_METADATA_SINT16, s16, 2u),
         "  Tag: A::S16\n  Type: SINT16[2]\n  Data: \n    [0]: -2\n    [1]: 300\n"},
        {"uint32", BVIMetadataRecord("A::U32", BVI_METADATA_UINT32, &u32),
         "  Tag: A::U32\n  Type: UINT32[1]\n  Data: \n    [0]: 4000000000\n"},
        {"sint32", BVIMetadataRecord("A::S32", BVI_METADATA_SINT32, &s32),
         "  Tag: A::S32\n  Type: SINT32[1]\n  Data: \n    [0]: -5\n"},
        {"float32", BVIMetadataRecord("A::F32", BVI_METADATA_FLOAT32, &f32),
         "  Tag: A::F32\n  Type: FLOAT32[1]\n  Data: \n    [0]: 1.500000\n"},
        {"ascii vector", BVIMetadataRecord("IMAGE::WKT", BVI_METADATA_ASCII, texts, 3u),
         "  Tag: IMAGE::WKT\n  Type: ASCII[3]\n  Data: \n"
         "    [0]: WGS 84\n    [1]: \n    [2]: x y\n"},
        {"empty vector", BVIMetadataRecord("A::E", BVI_METADATA_UINT8, &none, 0u),
         "  Tag: A::E\n  Type: UINT8[0]\n  Data: \n"},
        {"empty array", BVIMetadataRecord("A::E2", BVI_METADATA_UINT8, &none, 2, emptyDims),
         "  Tag: A::E2\n  Type: UINT8[2][0]\n  Data: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(dump(c.record, false), c.text);
        // Short records are the same abbreviated.
        EXPECT_EQ(dump(c.record, true), c.text);
    }
}

// Abbreviation prints indices 0 to 10 and then "    ..." only when more elements remain. So 20 and
// 12 elements are both cut after [10], 11 elements print in full, and without abbreviation all 20
// appear.
TEST(MetadataDump, Abbreviation)
{
    struct Case {
        std::uint32_t length;
        bool abbreviate;
        std::string elements;
    };
    const Case cases[] = {
        {20, true, elementLines(0, 10) + "    ...\n"},
        {20, false, elementLines(0, 19)},
        {12, true, elementLines(0, 10) + "    ...\n"},
        {11, true, elementLines(0, 10)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << (c.abbreviate ? " abbreviated" : ""));
        std::vector<std::uint32_t> values;
        for (std::uint32_t i = 0; i < c.length; ++i)
            values.push_back(i * 10);
        const BVIMetadataRecord record("A::V", BVI_METADATA_UINT32, values.data(), c.length);
        const std::string head = "  Tag: A::V\n  Type: UINT32[" + std::to_string(c.length) +
                                 "]\n  Data: \n";
        EXPECT_EQ(dump(record, c.abbreviate), head + c.elements);
    }
}

// Abbreviation counts elements across the whole array, not row by row. Of the 4x5 elements, the
// last one printed is i = 10, labelled [10 / 5][10 % 5] = [2][0], so the ellipsis follows the
// first element of the third row.
TEST(MetadataDump, AbbreviatedArrayStopsInsideARow)
{
    std::vector<std::uint8_t> values(4 * 5, 7);
    const std::uint32_t dims[] = {4, 5};
    const BVIMetadataRecord record("A::G", BVI_METADATA_UINT8, values.data(), 2, dims);
    std::string expected = "  Tag: A::G\n  Type: UINT8[4][5]\n  Data: \n";
    for (int i = 0; i < 11; ++i)
        expected += "    [" + std::to_string(i / 5) + "][" + std::to_string(i % 5) + "]: 7\n";
    expected += "    ...\n";
    EXPECT_EQ(dump(record, true), expected);
}

// Codes 0, 7, 8 and 12 have no size or name in the type table, so the record holds no values. The
// dump writes only the Tag line and returns metadataUnsupportedDataType.
TEST(MetadataDump, InvalidTypes)
{
    for (std::uint32_t code : {0u, 7u, 8u, 12u}) {
        SCOPED_TRACE(code);
        const BVIMetadataRecord record("A::BAD", static_cast<BVIMetadataDataType>(code), nullptr);
        BV_STATUS status = Status::success;
        EXPECT_EQ(dump(record, false, &status), "  Tag: A::BAD\n");
        EXPECT_EQ(status, Status::metadataUnsupportedDataType);
    }
}

// Closing the stream first makes writes to it fail. dumpRecord must then return the stream's own
// last error, not just any failure code.
TEST(MetadataDump, WriteFailureGivesTheStreamError)
{
    const std::uint8_t value = 1;
    const BVIMetadataRecord record("A::A", BVI_METADATA_UINT8, &value);
    auto stream = createMemoryStream();
    ASSERT_TRUE(stream);
    ASSERT_EQ(stream->close(), Status::success);
    const BV_STATUS status = dumpRecord(record, *stream, false);
    EXPECT_NE(status, Status::success);
    EXPECT_EQ(status, stream->getLastError());
}
