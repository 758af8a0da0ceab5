/*
 * Checks the metadata list the viewer builds from a metadata database. getNames gives one shown
 * name per record, in sorted order. getValueLines(row) gives the printed lines of the record at
 * that row: a tag line, a type line with its dimensions, a data header and one line per value.
 * Rows outside the list, an empty database and a null database all give empty results.
 */
#include "metadata/MetadataDataType.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "viewer/MetadataListCore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;

namespace {

BVIMetadataRecord uintRecord(const char* name, std::uint32_t value)
{
    return BVIMetadataRecord(name, BVI_METADATA_UINT32, &value);
}

BVIMetadataRecord textRecord(const char* name, const char* text)
{
    // An ASCII record is built from the address of the text pointer, not from the characters
    // themselves.
    return BVIMetadataRecord(name, BVI_METADATA_ASCII, &text);
}

std::string typeLine(BVIMetadataDataType type, const std::string& dims)
{
    // The expected type line: the library's type name followed by dimensions such as [2][2].
    return std::string("  Type: ") + getMetadataDataTypeName(type) + dims;
}

TEST(MetadataListCore, NothingToListWithoutRecords)
{
    const BVIMetadataDatabase empty;
    // A null database must behave just like an empty one.
    const BVIMetadataDatabase* const databases[] = {&empty, nullptr};
    for (const BVIMetadataDatabase* database : databases) {
        const MetadataListCore list(database);
        EXPECT_TRUE(list.getNames().empty());
        for (const std::int32_t row : {-1, 0, 1})
            EXPECT_TRUE(list.getValueLines(row).empty());
    }
}

TEST(MetadataListCore, OneLinePerPrintedLine)
{
    BVIMetadataDatabase database;
    ASSERT_EQ(database.addRecord(uintRecord("IMAGE::WIDTH", 640)), 0u);
    const std::uint32_t dims[] = {2, 2};
    const std::int16_t values[] = {-1, 2, -3, 4};
    // A 2 x 2 SINT16 record: values print in row-major order, so [0][1] is 2 and [1][0] is -3.
    ASSERT_EQ(database.addRecord(BVIMetadataRecord("GEO::MATRIX", BVI_METADATA_SINT16, values, 2,
                                                   dims)),
              0u);
    // A carriage return before the line end is not shown.
    ASSERT_EQ(database.addRecord(textRecord("NITF::FTITLE", "title\r")), 0u);

    const MetadataListCore list(&database);
    // Names come out sorted, not in the order they were added.
    ASSERT_EQ(list.getNames(),
              (std::vector<std::string>{"GEO::MATRIX", "IMAGE::WIDTH", "NITF::FTITLE"}));
    EXPECT_EQ(list.getValueLines(0),
              (std::vector<std::string>{"  Tag: GEO::MATRIX",
                                        typeLine(BVI_METADATA_SINT16, "[2][2]"), "  Data: ",
                                        "    [0][0]: -1", "    [0][1]: 2", "    [1][0]: -3",
                                        "    [1][1]: 4"}));
    EXPECT_EQ(list.getValueLines(1),
              (std::vector<std::string>{"  Tag: IMAGE::WIDTH",
                                        typeLine(BVI_METADATA_UINT32, "[1]"), "  Data: ",
                                        "    [0]: 640"}));
    EXPECT_EQ(list.getValueLines(2),
              (std::vector<std::string>{"  Tag: NITF::FTITLE",
                                        typeLine(BVI_METADATA_ASCII, "[1]"), "  Data: ",
                                        "    [0]: title"}));
    // Row 3 is one past the last record and row -1 is before the first; both list nothing.
    EXPECT_TRUE(list.getValueLines(3).empty());
    EXPECT_TRUE(list.getValueLines(-1).empty());
}

TEST(MetadataListCore, LongRecordsShowElevenValuesAndAnEllipsis)
{
    std::vector<double> values(20);
    std::iota(values.begin(), values.end(), 0.0);
    BVIMetadataDatabase database;
    ASSERT_EQ(database.addRecord(BVIMetadataRecord("IMAGE::SERIES", BVI_METADATA_FLOAT64,
                                                   values.data(), 20)),
              0u);
    const MetadataListCore list(&database);
    const std::vector<std::string> lines = list.getValueLines(0);
    // Three header lines, eleven value lines [0] to [10] and one ellipsis line: 15 lines for 20
    // values.
    ASSERT_EQ(lines.size(), 3u + 11u + 1u);
    EXPECT_EQ(lines[1], typeLine(BVI_METADATA_FLOAT64, "[20]"));
    // Float values print with six decimal places.
    EXPECT_EQ(lines[3], "    [0]: 0.000000");
    EXPECT_EQ(lines[13], "    [10]: 10.000000");
    EXPECT_EQ(lines[14], "    ...");
}

TEST(MetadataListCore, NamesAreSortedAndEachRowShowsItsOwnRecord)
{
    // Database order differs from the list order; unnamed records and a
    // record that is really called "UNKNOWN TAG" share one shown name.
    const char* const order[] = {"zeta", "ABC", "UNKNOWN TAG", "beta", "", "abc", "IMAGE::X_RES",
                                 "IMAGE::XRES", "Alpha"};
    BVIMetadataDatabase database;
    std::uint32_t value = 0;
    for (const char* name : order)
        ASSERT_EQ(database.addRecord(uintRecord(name, value++)), 0u) << name;

    const MetadataListCore list(&database);
    // The expected order matches comparing names with letters lowered: '_' (0x5F) comes before 'r'
    // (0x72), which puts IMAGE::X_RES before IMAGE::XRES. Equal names, such as ABC and abc or the
    // two UNKNOWN TAG entries, keep database order.
    const std::vector<std::string> expected = {"ABC",         "abc",         "Alpha",
                                               "beta",        "IMAGE::X_RES", "IMAGE::XRES",
                                               "UNKNOWN TAG", "UNKNOWN TAG", "zeta"};
    ASSERT_EQ(list.getNames(), expected);

    // Every row prints the record it came from: its tag and its value.
    std::vector<std::string> tags;
    std::vector<std::string> shownValues;
    for (std::int32_t row = 0; row < static_cast<std::int32_t>(expected.size()); ++row) {
        const std::vector<std::string> lines = list.getValueLines(row);
        ASSERT_EQ(lines.size(), 4u) << row;
        tags.push_back(lines[0]);
        shownValues.push_back(lines[3]);
    }
    // The unnamed record, listed as UNKNOWN TAG, prints an empty tag, while the record really
    // named UNKNOWN TAG prints that name.
    EXPECT_EQ(tags, (std::vector<std::string>{"  Tag: ABC", "  Tag: abc", "  Tag: Alpha",
                                              "  Tag: beta", "  Tag: IMAGE::X_RES",
                                              "  Tag: IMAGE::XRES", "  Tag: UNKNOWN TAG",
                                              "  Tag: ", "  Tag: zeta"}));
    // Each value is the record's insertion index, so it names the source record: ABC was added
    // second and holds 1, and the unnamed record was added fifth and holds 4.
    EXPECT_EQ(shownValues,
              (std::vector<std::string>{"    [0]: 1", "    [0]: 5", "    [0]: 8", "    [0]: 3",
                                        "    [0]: 6", "    [0]: 7", "    [0]: 2", "    [0]: 4",
                                        "    [0]: 0"}));
}

} // namespace
