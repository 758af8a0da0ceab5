/*
 * Tests the status machinery. A stack of status entries each holds a code, optional text and
 * arguments. The message lookup merges the top entry into the code's table text when the codes
 * match and consumes it. Most cases therefore check afterwards that the stack is empty. Other
 * tests pin the table itself: sampled rows, codes sharing a text, group order by module base,
 * placeholder filling and dropping, and the 4095-character limit on merged messages.
 */
#include "support/FreshStatusData.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileSpec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Every test starts with an empty stack and leaves the process-wide state as
// it found it.
class StatusTest : public TestSupport::FreshStatusData {
protected:
    // Copies the message into a std::string, so a later lookup cannot change a result already
    // taken.
    static std::string message(BV_STATUS code) { return getStatusMessage(code); }
};

// Returns the first row's raw text for the code, or an empty string when no row has it; the lookup
// and the stack are bypassed.
std::string firstTableText(BV_STATUS code)
{
    for (const BVStatusMessageEntry& entry : getStatusMessageTable()) {
        if (entry.code == static_cast<std::int32_t>(code))
            return entry.message;
    }
    return {};
}

// One merge case: record builds whatever stack state the case needs before code is looked up.
struct MergeCase {
    const char* name;
    std::function<void()> record;
    BV_STATUS code;
    const char* expected;
};

TEST_F(StatusTest, MergesTopEntryIntoMessage)
{
    // Each case pins one merge rule. The top entry's arguments fill placeholders in order, and its
    // text follows the bracketed code in parentheses. Codes with no row print as unknown status.
    // Empty or null text is ignored, and surplus or empty arguments are dropped. For example, 7340
    // with the int 3 and the text scan.tif gives the planar configuration message with 3, then
    // [7340], then (scan.tif).
    const MergeCase cases[] = {
        {"int argument", [] { BVStatusData::push(7340); BVStatusData::addInt(3); }, 7340,
         "TIFF: unsupported format - planar configuration 3 [7340]"},
        {"int argument and source name",
         [] {
             BVStatusData::push(7340);
             BVStatusData::addInt(3);
             BVStatusData::setText(7340, "scan.tif");
         },
         7340, "TIFF: unsupported format - planar configuration 3 [7340] (scan.tif)"},
        {"no status data", [] {}, 50015, "scene magnification out of range [50015]"},
        {"unknown code", [] {}, 12345, "unknown status [12345]"},
        {"setText pushes on an empty stack", [] { BVStatusData::setText(50006, "a.kv3"); }, 50006,
         "error reading file [50006] (a.kv3)"},
        {"setText names the top entry whatever its code",
         [] {
             BVStatusData::push(7014);
             BVStatusData::setText(50006, "b.lan");
         },
         7014, "cannot read file [7014] (b.lan)"},
        {"empty text keeps the earlier text",
         [] {
             BVStatusData::push(7014);
             BVStatusData::setText(7014, "first");
             BVStatusData::setText(7014, "");
             BVStatusData::setText(7014, nullptr);
         },
         7014, "cannot read file [7014] (first)"},
        {"later text replaces earlier text",
         [] {
             BVStatusData::setText(7014, "first");
             BVStatusData::setText(7014, "second");
         },
         7014, "cannot read file [7014] (second)"},
        {"marker base row", [] {}, 50300, "bv_lib_korvid_imageReaders base [50300]"},
        {"marker max row", [] {}, 9999, "kv2 MAX [9999]"},
        {"success", [] {}, 0, "Success [0]"},
        {"plain text drops its placeholders", [] {}, 7601, "aux file error line [7601]"},
        {"file spec and int in order",
         [] {
             BVStatusData::push(7601);
             BVStatusData::addFileSpec(BVFileSpec("/data/m.aux"));
             BVStatusData::addInt(12);
         },
         7601, "aux file error, /data/m.aux - line 12 [7601]"},
        {"more placeholders than arguments",
         [] {
             BVStatusData::push(914);
             BVStatusData::addInt(1);
             BVStatusData::addString(std::string("2"));
             BVStatusData::addString("1.5");
         },
         914, "status test uint=1 uint=2 double=1.5 string string string foo [914]"},
        {"empty and absent arguments are not added",
         [] {
             BVStatusData::push(913);
             BVStatusData::addString("");
             BVStatusData::addString(nullptr);
             BVStatusData::addString(std::string());
             BVStatusData::addFileSpec(BVFileSpec());
             BVStatusData::addString("abc");
         },
         913, "status test string=abc [913]"},
        {"surplus arguments are dropped",
         [] {
             BVStatusData::push(913);
             BVStatusData::addString("a");
             BVStatusData::addString("b");
         },
         913, "status test string=a [913]"},
        {"argument text is not reinterpreted",
         [] {
             BVStatusData::push(913);
             BVStatusData::addString("100%s%d");
         },
         913, "status test string=100%s%d [913]"},
        {"int formatted signed",
         [] {
             BVStatusData::push(911);
             BVStatusData::addInt(0xFFFFFFFFu);
         },
         911, "status test int32=-1 [911]"},
        {"code printed signed", [] {}, 0x80000000u, "unknown status [-2147483648]"},
        {"merged entry for an unknown code",
         [] {
             BVStatusData::push(4000);
             BVStatusData::addString("ignored");
             BVStatusData::setText(4000, "src");
         },
         4000, "unknown status [4000] (src)"},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.record();
        EXPECT_EQ(message(c.code), c.expected);
        // The matching entry is used up; the next lookup is plain.
        BV_STATUS top = 0;
        // An entry left over here would leak into the next case's lookup.
        EXPECT_EQ(BVStatusData::topCode(top), Status::statusDataError);
    }
}

// A case for the table-driven lookup: its own table, string arguments pushed in order, and the
// expected merged text.
struct TemplateCase {
    const char* name;
    std::vector<BVStatusMessageEntry> table;
    std::vector<const char*> arguments;
    BV_STATUS code;
    const char* expected;
};

TEST_F(StatusTest, MergesAnyTable)
{
    // Cases pin the template rules on small tables. %% gives one percent, and another letter loses
    // its percent. A placeholder with no argument is dropped together with the joiners before it
    // and any brackets it leaves empty. Example: image %d not found with no argument becomes image
    // not found [5], with one space between the words.
    const TemplateCase cases[] = {
        {"first of two rows wins", {{5, "first"}, {5, "second"}}, {}, 5, "first [5]"},
        {"percent pair", {{5, "100%% sure %s"}}, {"x"}, 5, "100% sure x [5]"},
        {"other letter loses its percent", {{5, "a%xb"}}, {"unused"}, 5, "axb [5]"},
        {"trailing percent", {{5, "done %"}}, {}, 5, "done  [5]"},
        {"trailing percent after argument", {{5, "%s%"}}, {"v"}, 5, "v [5]"},
        {"all placeholder letters", {{5, "%F|%d|%f|%s|%u"}}, {"a", "b", "c", "d", "e"}, 5, "a|b|c|d|e [5]"},
        {"unfilled placeholders dropped", {{5, "%u %s %F"}}, {"1"}, 5, "1 [5]"},
        {"joiners before a dropped placeholder go", {{5, "open file: %F"}}, {}, 5, "open file [5]"},
        {"words after a dropped placeholder stay apart", {{5, "image %d not found"}}, {}, 5,
         "image not found [5]"},
        {"brackets left empty go", {{5, "error (%s) here"}}, {}, 5, "error here [5]"},
        {"several in brackets", {{5, "GDAL error [%s, %d]: %s"}}, {}, 5, "GDAL error [5]"},
        {"filled then dropped", {{5, "a=%s, b=%s"}}, {"1"}, 5, "a=1, b [5]"},
        {"message that is only a placeholder", {{5, "%s"}}, {}, 5, " [5]"},
        {"percent pair after a dropped placeholder", {{5, "%s %% done"}}, {}, 5, "% done [5]"},
        {"empty table", {}, {"a"}, 5, "unknown status [5]"},
        {"empty message", {{5, ""}}, {}, 5, " [5]"},
    };
    for (const TemplateCase& c : cases) {
        SCOPED_TRACE(c.name);
        BVStatusData::push(c.code);
        for (const char* argument : c.arguments)
            BVStatusData::addString(argument);
        // The table is passed in, so these rules are checked apart from the real table.
        EXPECT_STREQ(detail::getStatusMessage(c.table, c.code), c.expected);
        BV_STATUS top = 0;
        EXPECT_EQ(BVStatusData::topCode(top), Status::statusDataError);
    }
}

TEST_F(StatusTest, OtherCodeLeavesStackUnchanged)
{
    // Two entries are stacked: 7252 with a string below, and 7340 with an int and text on top.
    BVStatusData::push(7252);
    BVStatusData::addString("bad huffman table");
    BVStatusData::push(7340);
    BVStatusData::addInt(3);
    BVStatusData::setText(7340, "scan.tif");

    // Only the top entry can merge: asking for the lower code, or for a code with no entry, gives
    // the plain message and leaves both entries in place.
    EXPECT_EQ(message(7252), "JPEG: internal error [7252]");
    EXPECT_EQ(message(50015), "scene magnification out of range [50015]");

    EXPECT_EQ(message(7340), "TIFF: unsupported format - planar configuration 3 [7340] (scan.tif)");
    // The older entry surfaces once the newer one is used.
    EXPECT_EQ(message(7252), "JPEG: internal error - bad huffman table [7252]");
    // Once consumed, the 7252 entry is gone and its message is plain again.
    EXPECT_EQ(message(7252), "JPEG: internal error [7252]");
}

// On an empty stack each accessor fails with statusDataError and leaves its output untouched. With
// an entry, arguments come back in the order they were added, an int as its decimal text, and a
// third take fails once both are used.
TEST_F(StatusTest, InternalLookups)
{
    BV_STATUS code = 99;
    std::string text = "unchanged";
    EXPECT_EQ(BVStatusData::topCode(code), Status::statusDataError);
    EXPECT_EQ(BVStatusData::topText(text), Status::statusDataError);
    EXPECT_EQ(BVStatusData::takeArgument(text), Status::statusDataError);
    EXPECT_EQ(BVStatusData::pop(), Status::statusDataError);
    EXPECT_EQ(code, 99u);
    EXPECT_EQ(text, "unchanged");

    BVStatusData::push(7601);
    BVStatusData::addString("one");
    BVStatusData::addInt(2);
    ASSERT_EQ(BVStatusData::topCode(code), Status::success);
    EXPECT_EQ(code, 7601u);
    ASSERT_EQ(BVStatusData::topText(text), Status::success);
    // No setText was called, so the entry's text is empty.
    EXPECT_EQ(text, "");
    ASSERT_EQ(BVStatusData::takeArgument(text), Status::success);
    EXPECT_EQ(text, "one");
    ASSERT_EQ(BVStatusData::takeArgument(text), Status::success);
    EXPECT_EQ(text, "2");
    EXPECT_NE(BVStatusData::takeArgument(text), Status::success);
    EXPECT_EQ(BVStatusData::pop(), Status::success);
    EXPECT_EQ(BVStatusData::pop(), Status::statusDataError);
}

// initialize on an existing stack keeps its entries. terminate removes the stack, so every record
// call is ignored and lookups print plain messages. A later initialize starts empty.
TEST_F(StatusTest, InitializeAndTerminate)
{
    BVStatusData::push(913);
    BVStatusData::addString("kept");
    // A second initialize keeps the existing stack.
    EXPECT_EQ(BVStatusData::initialize(), Status::success);
    EXPECT_TRUE(BVStatusData::exists());
    BV_STATUS code = 0;
    ASSERT_EQ(BVStatusData::topCode(code), Status::success);
    EXPECT_EQ(code, 913u);

    BVStatusData::terminate();
    EXPECT_FALSE(BVStatusData::exists());
    BVStatusData::push(913);
    BVStatusData::setText(913, "ignored");
    BVStatusData::addString("ignored");
    BVStatusData::addInt(1);
    BVStatusData::addFileSpec(BVFileSpec("ignored"));
    // The message shows no argument, so neither setText nor addString took effect after terminate.
    EXPECT_EQ(message(913), "status test string [913]");
    EXPECT_EQ(message(50015), "scene magnification out of range [50015]");
    std::string text;
    EXPECT_EQ(BVStatusData::topCode(code), Status::statusDataError);
    EXPECT_EQ(BVStatusData::topText(text), Status::statusDataError);
    EXPECT_EQ(BVStatusData::takeArgument(text), Status::statusDataError);
    EXPECT_EQ(BVStatusData::pop(), Status::statusDataError);
    BVStatusData::terminate();

    // A new stack starts empty: nothing recorded meanwhile survived.
    EXPECT_EQ(BVStatusData::initialize(), Status::success);
    EXPECT_EQ(BVStatusData::topCode(code), Status::statusDataError);
}

// Merged messages never exceed 4095 characters and keep their start, whether the overflow comes
// from one argument, from the appended text or from many arguments.
TEST_F(StatusTest, LongTextsAreCutAtTheBuffer)
{
    const std::string longText(10000, 'a');
    const std::size_t limit = 4095;

    BVStatusData::push(913);
    BVStatusData::addString(longText);
    std::string merged = message(913);
    ASSERT_EQ(merged.size(), limit);
    EXPECT_EQ(merged.rfind("status test string=aaa", 0), 0u);
    // Everything after the template's prefix is the argument's a's, so the bracketed code was cut
    // off.
    EXPECT_EQ(merged.find_first_not_of('a', std::strlen("status test string=")), std::string::npos);

    BVStatusData::push(913);
    BVStatusData::addString("x");
    BVStatusData::setText(913, longText.c_str());
    merged = message(913);
    ASSERT_EQ(merged.size(), limit);
    // Here the argument and code fit, and the cut falls inside the appended text.
    EXPECT_EQ(merged.rfind("status test string=x [913] (aaa", 0), 0u);

    // Many arguments, each fitting, together overflowing.
    BVStatusData::push(914);
    // Six arguments of 1000 characters each overflow together, though each one alone fits.
    for (int i = 0; i < 6; ++i)
        BVStatusData::addString(std::string(1000, static_cast<char>('0' + i)));
    BVStatusData::setText(914, "src");
    merged = message(914);
    EXPECT_EQ(merged.size(), limit);

    // The buffer is reused in full afterwards.
    EXPECT_EQ(message(50015), "scene magnification out of range [50015]");
}

struct TableRow {
    std::int32_t code;
    const char* text;
};

TEST_F(StatusTest, TableHoldsEveryModule)
{
    // Rows from every module group, including the marker rows that open and close groups, compared
    // with the raw first text for their codes.
    const TableRow rows[] = {
        {0, "Success"},
        {915, "status test filespec=%F"},
        {2000, "korvid kernel BASE"},
        {2028, "corrupt file"},
        {2999, "korvid kernel MAX"},
        {3000, "bv_lib_utils BASE"},
        {3040, "error extracting registry text - %s"},
        {3999, "bv_lib_utils MAX"},
        {7000, "image BASE"},
        {7178, "IMG error - mosiac not georeferenced"},
        {7184, "Error loading libimg shared object %s, %s  Verify that the IMAGINE_HOME environment variable "
               "is set to the absolute path of the libimg directory."},
        {7201, "mosaic: inocrrect number of bands"},
        {7322, "RAS: incompaible color depths in images"},
        {7379, "GeoTIFF error - unsupproted format"},
        {7999, "image MAX"},
        {8000, "kv2d BASE"},
        {8119, "block suport is larger than the subband"},
        {8999, "kv2d MAX"},
        {9000, "kv2e BASE"},
        {9223, "KV2 encode memory allocation failed"},
        {9999, "kv2 MAX"},
        {50000, "bv_lib_korvid_core base"},
        {50115, "integer overflow"},
        {50200, "bv_lib_korvid_imageFilters base"},
        {50237, "unsupported bulk properies version"},
        {50299, "bv_lib_korvid_imageFilters max"},
        {50300, "bv_lib_korvid_imageReaders base"},
        {50310, "GDAL error [%s, %d]: %s"},
        {50399, "bv_lib_korvid_imageReaders max"},
        {50500, "bv_lib_korvid_metadata base"},
        {50507, "bad format for given tag"},
        {50599, "bv_lib_korvid_metadata max"},
        {50600, "bv_lib_korvid_korvidReaders base"},
        {50617, "Korvid file contains LiDAR data"},
        {50699, "bv_lib_korvid_korvidReaders max"},
        {50800, "bv_app_korvid_sdkApps base"},
        {50815, "failed to parse the \"per-band group compression ratio\" setting"},
        {50899, "bv_app_korvid_sdkApps max"},
        {50900, "bv_lib_korvid_j2k base"},
        {50984, "can not select a band more than once"},
        {50999, "bv_lib_korvid_j2k max"},
        {51200, "bv_lib_korvid_nitf base"},
        {51233, "writing geocentric IGEOLO is not supported (v2.0)"},
        {51299, "bv_lib_korvid_nitf max"},
        {51300, "bv_lib_korvid_geoMetadata base"},
        {51312, "invalid WKT"},
        {51399, "bv_lib_korvid_geoMetadata max"},
        {51400, "bv_lib_korvid_shape base"},
        {51412, "internal error in GEOS"},
        {51499, "bv_lib_korvid_shape max"},
        {51700, "bv_lib_gmljp2 base"},
        {51709, "GMLJP2: Custom projections not supported"},
        {145000, "bv_lib_io base"},
        {145015, "could not unlock file"},
        {145999, "bv_lib_io max"},
    };
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(firstTableText(static_cast<BV_STATUS>(row.code)), row.text);
    }
}

struct SharedTextRange {
    std::int32_t first;
    std::int32_t last;
    const char* text;
};

TEST_F(StatusTest, TableExpandsSharedRows)
{
    // Runs of codes that share one text; every code in each inclusive range must map to it.
    const SharedTextRange ranges[] = {
        {7006, 7008, "internal image error"},  {7010, 7010, "internal image error"},
        {7130, 7131, "internal DOQ error"},    {7141, 7141, "internal DOQ error"},
        {7310, 7310, "RAS: internal error"},   {7315, 7316, "RAS: internal error"},
        {7363, 7367, "GeoTIFF error"},         {7368, 7373, "GeoTIFF error - unsupported datatype"},
        {7500, 7502, "internal Korvid error"}, {7504, 7505, "internal Korvid error"},
        {8001, 8001, "kv2d internal error"},   {8008, 8021, "kv2d internal error"},
        {8023, 8029, "kv2d internal error"},   {9200, 9203, "memory allocation error"},
        {9205, 9218, "memory allocation error"}, {9222, 9222, "memory allocation error"},
        {9220, 9221, "internal kv2 read error"}, {50945, 50946, "JP2: internal error processing ROI"},
        {50940, 50942, "JP2: internal error"},
    };
    for (const SharedTextRange& range : ranges) {
        for (std::int32_t code = range.first; code <= range.last; ++code) {
            SCOPED_TRACE(code);
            EXPECT_EQ(firstTableText(static_cast<BV_STATUS>(code)), range.text);
        }
    }
    // These codes lie near or between the shared ranges and keep texts of their own.
    EXPECT_EQ(firstTableText(7204), "mosaic: incompatible Y resolution in image %d");
    EXPECT_EQ(firstTableText(8022), "Error decoding image");
    EXPECT_EQ(firstTableText(9204), "cannot create temp file");
}

// True when a % is followed by F, d, f, s or u, the placeholder letters the template cases fill.
bool hasPlaceholder(const std::string& text)
{
    for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
        if (at + 1 < text.size() && std::strchr("Fdfsu", text[at + 1]))
            return true;
    }
    return false;
}

TEST_F(StatusTest, EveryRowLooksUpItsFirstText)
{
    const auto table = getStatusMessageTable();
    // The table must hold more than 600 rows, so a truncated table fails here.
    ASSERT_GT(table.size(), 600u);
    for (const BVStatusMessageEntry& entry : table) {
        SCOPED_TRACE(entry.code);
        ASSERT_NE(entry.message, nullptr);
        const std::string text = firstTableText(static_cast<BV_STATUS>(entry.code));
        const std::string suffix = " [" + std::to_string(entry.code) + "]";
        const std::string got = message(static_cast<BV_STATUS>(entry.code));
        // Rows for a code that appears more than once are compared against the code's first text,
        // since the first row wins.
        if (hasPlaceholder(text)) {
            // Printed without data, the placeholders never show.
            EXPECT_FALSE(hasPlaceholder(got)) << got;
            EXPECT_TRUE(got.ends_with(suffix)) << got;
        } else {
            EXPECT_EQ(got, text + suffix);
        }
    }
}

// Real rows looked up without data: the placeholder and its joiners vanish, as in GDAL error
// [50310].
TEST_F(StatusTest, MessagesWithoutDataReadWithoutTheirPlaceholders)
{
    const TableRow rows[] = {
        {50613, "can't open file [50613]"},
        {7012, "cannot open file [7012]"},
        {7151, "error in DOQ SPCS zone [7151]"},
        {7202, "mosaic: image not georeferenced [7202]"},
        {7340, "TIFF: unsupported format - planar configuration [7340]"},
        {9017, "temp file error [9017]"},
        {50310, "GDAL error [50310]"},
        {50311, "GDAL error: cannot open [50311]"},
        {50905, "JP2: internal error [50905]"},
        {7184, "Error loading libimg shared object Verify that the IMAGINE_HOME environment "
               "variable is set to the absolute path of the libimg directory. [7184]"},
    };
    for (const TableRow& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(message(static_cast<BV_STATUS>(row.code)), row.text);
    }
    // With its data the same message is whole.
    BVStatusData::push(50613);
    // With a file-spec argument the colon joiner stays and the path fills the placeholder.
    BVStatusData::addFileSpec(BVFileSpec("/data/a.kv4"));
    EXPECT_EQ(message(50613), "can't open file: /data/a.kv4 [50613]");
}

TEST_F(StatusTest, TableGroupsFollowModuleOrder)
{
    // Base codes of the module groups in table order; each group's rows lie
    // between its base and the next group's base.
    const std::int32_t bases[] = {0,     2000,  3000,  7000,  8000,  9000,  50000, 50200, 50300,
                                  50500, 50600, 50800, 50900, 51200, 51300, 51400, 51700, 145000};
    std::size_t group = 0;
    for (const BVStatusMessageEntry& entry : getStatusMessageTable()) {
        SCOPED_TRACE(entry.code);
        std::size_t next = group;
        // next moves past every base the code has reached. Example: in group 0 a row with code
        // 2000 moves next to 1, while a row with 3000 right after group 0 would move it to 2 and
        // fail the step-by-one check.
        while (next + 1 < std::size(bases) && entry.code >= bases[next + 1])
            ++next;
        if (next != group) {
            // A group opens with its marker row; none is skipped.
            EXPECT_EQ(next, group + 1);
            EXPECT_EQ(entry.code, bases[next]);
            group = next;
        }
        EXPECT_GE(entry.code, bases[group]);
    }
    // The walk must end in the last group, and the table's first and last codes are the outer
    // markers.
    EXPECT_EQ(group, std::size(bases) - 1);
    EXPECT_EQ(getStatusMessageTable().front().code, 0);
    EXPECT_EQ(getStatusMessageTable().back().code, 145999);
}

TEST(UtilExceptionTest, CarriesItsCode)
{
    try {
        // A copy of the caught exception must keep the status it was thrown with.
        throw BVUtilException(Status::outOfMemory);
    } catch (const BVUtilException& e) {
        const BVUtilException copy = e;
        EXPECT_EQ(copy.getStatus(), Status::outOfMemory);
    }
}

} // namespace
