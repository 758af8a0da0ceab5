/*
 * Pins down the metadata data-type table, the tag-number table and the BVIMetadataRecord value
 * class. Each type code is checked for byte size, validity and name, and tag numbers are mapped to
 * names, with the table's numbers and names required to be unique. The record tests cover how the
 * dimensions a caller gives become the stored dimensions, and which shapes count as scalar or
 * vector. They also cover deep copies of numeric and ASCII values, the constructors that take a
 * tag number, and the exceptions thrown for bad input. thrownStatus turns each thrown exception
 * into a status that a test case can compare.
 */
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDataType.h"
#include "metadata/MetadataRecord.h"
#include "metadata/MetadataTags.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Runs build and returns the status of any BVUtilException it throws, or success if it returns
// normally. Any other exception type propagates out of the test.
BV_STATUS thrownStatus(auto&& build)
{
    try {
        build();
    } catch (const BVUtilException& e) {
        return e.getStatus();
    }
    return Status::success;
}

// ASCII values are stored as an array of const char* pointers, so element i is the i-th pointer in
// that array.
const char* asciiAt(const void* values, std::size_t i)
{
    return static_cast<const char* const*>(values)[i];
}

} // namespace

// Validity means exactly a nonzero size: codes 0, 7, 8, 12 and the largest uint32 have size 0 and
// no name. ASCII's element size is that of a char pointer, because strings are held by pointer.
TEST(MetadataDataType, SizesAndNames)
{
    struct Case {
        std::uint32_t code;
        std::uint32_t size;
        const char* name;
    };
    const Case cases[] = {
        {0, 0, nullptr},
        {1, 1, "UINT8"},
        {2, 1, "SINT8"},
        {3, 2, "UINT16"},
        {4, 2, "SINT16"},
        {5, 4, "UINT32"},
        {6, 4, "SINT32"},
        {7, 0, nullptr},
        {8, 0, nullptr},
        {9, 4, "FLOAT32"},
        {10, 8, "FLOAT64"},
        {11, static_cast<std::uint32_t>(sizeof(const char*)), "ASCII"},
        {12, 0, nullptr},
        {0xFFFFFFFFu, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto type = static_cast<BVIMetadataDataType>(c.code);
        EXPECT_EQ(getMetadataDataTypeSize(type), c.size);
        EXPECT_EQ(isValidMetadataDataType(type), c.size != 0);
        if (c.name == nullptr)
            EXPECT_EQ(getMetadataDataTypeName(type), nullptr);
        else
            EXPECT_STREQ(getMetadataDataTypeName(type), c.name);
    }
}

// Number 0 maps to a placeholder name, and 1 and 10000 map to empty names. Numbers without a table
// entry, such as 121, 136, 904 and 9999, give null. Some names end in a colon, and it is part of
// the stored name.
TEST(MetadataTags, LookupByNumber)
{
    struct Case {
        std::uint32_t number;
        const char* name;  // null: not in the table
    };
    const Case cases[] = {
        {0, "(invalid)"},
        {1, ""},
        {10000, ""},
        {2, "TEST::TestScalar"},
        {10, "IMAGE::SOM"},
        {11, "IMAGE::EOM"},
        {113, "IMAGE::WIDTH"},
        {120, "IMAGE::TRANSPARENT_DATA_VALUE"},
        {121, nullptr},
        {136, nullptr},
        {137, "IMAGE::WKT"},
        {204, "GEO::HORIZONTAL_COORDSYSTEMZONE"},
        {300, "USGS::QUADCOMMENT:"},
        {412, "IMG::STATISTICS:MEAN"},
        {501, "PShop::ImageResources"},
        {611, "USER::GEOGRAPHIC_LOCATION"},
        {700, "ASCII::COMMENT"},
        {800, "GDAL::COORDINATE_SYSTEM"},
        {902, "IMAGE::STATISTICS:MEAN"},
        {903, "IMAGE::STATISTICS:STANDARD_DEVIATION"},
        {904, nullptr},
        {9999, nullptr},
        {0xFFFFFFFFu, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        if (c.name == nullptr)
            EXPECT_EQ(getMetadataTagName(c.number), nullptr);
        else
            EXPECT_STREQ(getMetadataTagName(c.number), c.name);
    }
}

// Every table number is distinct, and so is every non-empty name. Exactly two entries have empty
// names, and the table holds 93 entries, so adding or removing a tag means updating this count.
TEST(MetadataTags, NumbersAndNamesAreUnique)
{
    std::set<std::uint32_t> numbers;
    std::set<std::string> names;
    std::size_t emptyNames = 0;
    for (const auto& entry : getMetadataTagTable()) {
        EXPECT_TRUE(numbers.insert(entry.number).second) << entry.number;
        // Empty names are counted instead of inserted, since the two of them would otherwise
        // collide in the set.
        if (*entry.name == '\0')
            ++emptyNames;
        else
            EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    }
    EXPECT_EQ(emptyNames, 2u);
    EXPECT_EQ(getMetadataTagTable().size(), 93u);
}

// Zero dimensions are stored as a single dimension of size 1. A record is a vector when it has
// exactly one dimension, and a scalar when that dimension is 1. So [1][1] is neither, and [0] is
// an empty vector.
TEST(MetadataRecord, Shapes)
{
    struct Case {
        const char* label;
        std::vector<std::uint32_t> dims;  // as given to the constructor
        std::vector<std::uint32_t> stored;
        bool scalar;
        bool vector;
    };
    const Case cases[] = {
        {"zero dimensions", {}, {1}, true, true},
        {"[1]", {1}, {1}, true, true},
        {"[5]", {5}, {5}, false, true},
        {"[0]", {0}, {0}, false, true},
        {"[2][3]", {2, 3}, {2, 3}, false, false},
        {"[1][1]", {1, 1}, {1, 1}, false, false},
        {"[2][0][4]", {2, 0, 4}, {2, 0, 4}, false, false},
    };
    // 64 values cover the largest non-empty case, [2][3] with 6 elements.
    const std::vector<std::int32_t> values(64, 7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BVIMetadataRecord r("TEST::Shape", BVI_METADATA_SINT32, values.data(),
                            static_cast<std::uint32_t>(c.dims.size()), c.dims.data());
        EXPECT_STREQ(r.getTagName(), "TEST::Shape");
        EXPECT_EQ(r.getDataType(), BVI_METADATA_SINT32);
        EXPECT_EQ(r.isScalar(), c.scalar);
        EXPECT_EQ(r.isVector(), c.vector);

        // The expected count is the product of the stored sizes; [2][0][4], for example, gives 0,
        // and an empty record must return null array data.
        std::uint64_t count = 1;
        for (auto d : c.stored)
            count *= d;
        EXPECT_EQ(r.getElementCount(), count);

        std::uint32_t numDims = 99;
        const std::uint32_t* dims = nullptr;
        const void* data = r.getArrayData(numDims, dims);
        ASSERT_EQ(numDims, c.stored.size());
        EXPECT_EQ(std::vector<std::uint32_t>(dims, dims + numDims), c.stored);
        EXPECT_EQ(data == nullptr, count == 0);

        EXPECT_EQ(r.getScalarData() != nullptr, c.scalar);
        // Seeded with 12345 to show that getVectorData leaves length untouched when the record is
        // not a vector.
        std::uint32_t length = 12345;
        const void* vec = r.getVectorData(length);
        if (c.vector) {
            EXPECT_EQ(length, c.stored[0]);
            EXPECT_EQ(vec, data);
        } else {
            EXPECT_EQ(vec, nullptr);
            EXPECT_EQ(length, 12345u);
        }
    }
}

// Each numeric type stores one element of its listed byte size. The bytes match the caller's
// value, but the address differs because the record holds a copy.
TEST(MetadataRecord, ScalarOfEveryNumericType)
{
    const std::uint8_t u8 = 0xFF;
    const std::int8_t s8 = -1;
    const std::uint16_t u16 = 0xBEEF;
    const std::int16_t s16 = -12345;
    const std::uint32_t u32 = 0xDEADBEEF;
    const std::int32_t s32 = -123456789;
    const float f32 = 1.5f;
    const double f64 = 0.5;
    struct Case {
        BVIMetadataDataType type;
        const void* value;
        std::size_t size;
    };
    const Case cases[] = {
        {BVI_METADATA_UINT8, &u8, 1},     {BVI_METADATA_SINT8, &s8, 1},
        {BVI_METADATA_UINT16, &u16, 2},   {BVI_METADATA_SINT16, &s16, 2},
        {BVI_METADATA_UINT32, &u32, 4},   {BVI_METADATA_SINT32, &s32, 4},
        {BVI_METADATA_FLOAT32, &f32, 4},  {BVI_METADATA_FLOAT64, &f64, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(getMetadataDataTypeName(c.type));
        BVIMetadataRecord r("TEST::TestScalar", c.type, c.value);
        EXPECT_TRUE(r.isScalar());
        EXPECT_EQ(r.getElementSize(), c.size);
        const void* data = r.getScalarData();
        ASSERT_NE(data, nullptr);
        EXPECT_NE(data, c.value);  // a copy, not the caller's storage
        EXPECT_EQ(std::memcmp(data, c.value, c.size), 0);
    }
}

// A 2x3 array is stored row by row, so flat element k comes from values[k / 3][k % 3]. The record
// is neither scalar nor vector, so both of those accessors return null.
TEST(MetadataRecord, ArrayKeepsRowMajorOrder)
{
    const std::uint16_t values[2][3] = {{1, 2, 3}, {4, 5, 6}};
    const std::uint32_t dims[] = {2, 3};
    BVIMetadataRecord r("TEST::TestArray", BVI_METADATA_UINT16, values, 2, dims);

    EXPECT_FALSE(r.isScalar());
    EXPECT_FALSE(r.isVector());
    EXPECT_EQ(r.getScalarData(), nullptr);
    std::uint32_t length = 0;
    EXPECT_EQ(r.getVectorData(length), nullptr);

    std::uint32_t numDims = 0;
    const std::uint32_t* gotDims = nullptr;
    const auto* data = static_cast<const std::uint16_t*>(r.getArrayData(numDims, gotDims));
    ASSERT_EQ(numDims, 2u);
    EXPECT_EQ(gotDims[0], 2u);
    EXPECT_EQ(gotDims[1], 3u);
    ASSERT_EQ(r.getElementCount(), 6u);
    EXPECT_EQ(std::vector<std::uint16_t>(data, data + 6),
              (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
}

// Zero dimensions with null sizes are allowed, and they give the stored shape [1] with the value
// readable as a scalar.
TEST(MetadataRecord, ZeroDimensionsGiveAScalar)
{
    const double value = 42.25;
    BVIMetadataRecord r("IMAGE::X_RESOLUTION", BVI_METADATA_FLOAT64, &value, 0, nullptr);
    EXPECT_TRUE(r.isScalar());
    EXPECT_TRUE(r.isVector());
    std::uint32_t numDims = 0;
    const std::uint32_t* dims = nullptr;
    r.getArrayData(numDims, dims);
    ASSERT_EQ(numDims, 1u);
    EXPECT_EQ(dims[0], 1u);
    ASSERT_NE(r.getScalarData(), nullptr);
    EXPECT_EQ(*static_cast<const double*>(r.getScalarData()), 42.25);
}

// A length-1 vector is also a scalar, and getVectorData and getScalarData return the same pointer.
TEST(MetadataRecord, VectorOfLengthOneIsAScalarToo)
{
    const std::uint32_t value = 9;
    BVIMetadataRecord r("TEST::TestVector", BVI_METADATA_UINT32, &value, 1u);
    EXPECT_TRUE(r.isScalar());
    EXPECT_TRUE(r.isVector());
    std::uint32_t length = 0;
    const void* data = r.getVectorData(length);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(data, r.getScalarData());
    EXPECT_EQ(*static_cast<const std::uint32_t*>(data), 9u);
}

// ASCII records copy the characters themselves, not just the pointers. The caller's strings are
// changed and then freed before any check runs. Copy construction, copy assignment and moving each
// keep strings that stay valid without the source.
TEST(MetadataRecord, AsciiValuesAreOwnedCopies)
{
    std::vector<std::string> caller = {"alpha", "a somewhat longer string than SSO", ""};
    std::vector<const char*> pointers;
    for (const auto& s : caller)
        pointers.push_back(s.c_str());

    std::optional<BVIMetadataRecord> r;
    r.emplace("USER::KEYWORDS", BVI_METADATA_ASCII, pointers.data(), 3u);

    // Change and then free the caller's strings.
    caller[0][0] = 'X';
    caller[1] = "changed";
    caller.clear();
    caller.shrink_to_fit();
    pointers.clear();

    const auto check = [](const BVIMetadataRecord& rec) {
        std::uint32_t length = 0;
        const void* data = rec.getVectorData(length);
        ASSERT_EQ(length, 3u);
        EXPECT_STREQ(asciiAt(data, 0), "alpha");
        EXPECT_STREQ(asciiAt(data, 1), "a somewhat longer string than SSO");
        EXPECT_STREQ(asciiAt(data, 2), "");
    };
    check(*r);

    // Copies and moves keep their own, valid string pointers.
    BVIMetadataRecord copied(*r);
    // Starts as a different uint8 record, so the assignment must replace its tag, type and value.
    BVIMetadataRecord assigned("TEST::Other", BVI_METADATA_UINT8, "x");
    assigned = *r;
    // Destroying the source record before the checks proves that the copies do not share its
    // string storage.
    r.reset();
    check(copied);
    check(assigned);
    BVIMetadataRecord moved(std::move(copied));
    check(moved);
}

// An ASCII scalar passes the address of a single char pointer. The record stores its own copy of
// the text, so editing the caller's buffer afterwards has no effect on it.
TEST(MetadataRecord, AsciiScalarIsFirstPointer)
{
    char text[] = "EPSG:32633";
    const char* pointer = text;
    BVIMetadataRecord r(137u, BVI_METADATA_ASCII, &pointer);
    EXPECT_STREQ(r.getTagName(), "IMAGE::WKT");
    const void* data = r.getScalarData();
    ASSERT_NE(data, nullptr);
    EXPECT_NE(asciiAt(data, 0), text);
    text[0] = 'X';
    EXPECT_STREQ(asciiAt(data, 0), "EPSG:32633");
}

// Numbered constructors take the tag name from the tag table: 113 gives IMAGE::WIDTH and 124 gives
// IMAGE::XY_ORIGIN. Number 10000 has an empty table name, and it is accepted with that empty name.
TEST(MetadataRecord, NumberedConstructors)
{
    const std::uint32_t width = 640;
    BVIMetadataRecord scalar(113u, BVI_METADATA_UINT32, &width);
    EXPECT_STREQ(scalar.getTagName(), "IMAGE::WIDTH");
    EXPECT_TRUE(scalar.isScalar());

    const double origin[] = {500000.0, 4200000.0};
    BVIMetadataRecord vector(124u, BVI_METADATA_FLOAT64, origin, 2u);
    EXPECT_STREQ(vector.getTagName(), "IMAGE::XY_ORIGIN");
    std::uint32_t length = 0;
    const auto* data = static_cast<const double*>(vector.getVectorData(length));
    ASSERT_EQ(length, 2u);
    EXPECT_EQ(data[1], 4200000.0);

    BVIMetadataRecord reserved(10000u, BVI_METADATA_UINT8, &width);
    EXPECT_STREQ(reserved.getTagName(), "");
}

// An invalid type has element size 0, so the null value pointer is never read, yet the shape is
// kept. The record reports three elements and a vector length of 3, but null data, and a copy
// keeps the type code.
TEST(MetadataRecord, InvalidTypesHoldNoValues)
{
    const std::uint32_t dims[] = {3};
    for (std::uint32_t code : {0u, 7u, 8u, 200u}) {
        SCOPED_TRACE(code);
        // The value pointer must not be read.
        BVIMetadataRecord r("TEST::Bad", static_cast<BVIMetadataDataType>(code), nullptr, 1,
                            dims);
        EXPECT_EQ(r.getElementSize(), 0u);
        EXPECT_EQ(r.getElementCount(), 3u);
        std::uint32_t length = 0;
        EXPECT_EQ(r.getVectorData(length), nullptr);
        EXPECT_EQ(length, 3u);
        BVIMetadataRecord copy(r);
        EXPECT_EQ(copy.getDataType(), static_cast<BVIMetadataDataType>(code));
    }
}

// A zero size gives an element count of 0, with no overflow error, even next to three sizes of
// 2^32 - 1. That is unlike the huge-dimension cases in ConstructionFailures, and a null value
// pointer is accepted as well.
TEST(MetadataRecord, EmptyDimensionNeedsNoValues)
{
    // A zero size empties the record however large the others are.
    const std::uint32_t dims[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0};
    BVIMetadataRecord r("TEST::Empty", BVI_METADATA_FLOAT64, nullptr, 4, dims);
    EXPECT_EQ(r.getElementCount(), 0u);
    std::uint32_t numDims = 0;
    const std::uint32_t* gotDims = nullptr;
    EXPECT_EQ(r.getArrayData(numDims, gotDims), nullptr);
    EXPECT_EQ(numDims, 4u);
}

// Each failure throws BVUtilException with a specific status. A null name, values pointer,
// dimension-size pointer or string element gives nullPointer. Size products past the limit give
// integerOverflow, and tag numbers with no table entry give tagNotFound.
TEST(MetadataRecord, ConstructionFailures)
{
    const double value = 1.0;
    // Three sizes of 2^32 - 1 overflow 64 bits as an element count. Two such sizes fit as a count,
    // but no longer fit once multiplied by the 8-byte FLOAT64 or pointer element size.
    const std::uint32_t bigDims3[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    const std::uint32_t bigDims2[] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    // The null second entry gives nullPointer in the two-element ASCII case. With the huge
    // dimensions, integerOverflow is the status expected instead.
    const char* strings[] = {"a", nullptr};
    struct Case {
        const char* label;
        std::function<void()> build;
        BV_STATUS expected;
    };
    const Case cases[] = {
        {"null name",
         [&] {
             const char* noName = nullptr;
             BVIMetadataRecord(noName, BVI_METADATA_FLOAT64, &value);
         },
         Status::nullPointer},
        {"null values", [&] { BVIMetadataRecord("X", BVI_METADATA_FLOAT64, nullptr, 2u); },
         Status::nullPointer},
        {"null dimension sizes",
         [&] { BVIMetadataRecord("X", BVI_METADATA_FLOAT64, &value, 2, nullptr); },
         Status::nullPointer},
        {"null string", [&] { BVIMetadataRecord("X", BVI_METADATA_ASCII, strings, 2u); },
         Status::nullPointer},
        {"element count overflows",
         [&] { BVIMetadataRecord("X", BVI_METADATA_UINT8, &value, 3, bigDims3); },
         Status::integerOverflow},
        {"byte count overflows",
         [&] { BVIMetadataRecord("X", BVI_METADATA_FLOAT64, &value, 2, bigDims2); },
         Status::integerOverflow},
        {"string pointer count overflows",
         [&] { BVIMetadataRecord("X", BVI_METADATA_ASCII, strings, 2, bigDims2); },
         Status::integerOverflow},
        {"tag number not in the table",
         [&] { BVIMetadataRecord(136u, BVI_METADATA_FLOAT64, &value); }, Status::tagNotFound},
        {"vector tag number not in the table",
         [&] { BVIMetadataRecord(9999u, BVI_METADATA_FLOAT64, &value, 1u); },
         Status::tagNotFound},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(thrownStatus(c.build), c.expected);
    }
}
