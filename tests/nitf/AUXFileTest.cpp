/*
 * Checks the AUX list reader from single lines up to whole files. A table of lines drives
 * parseAUXLine and compares its status, path and numbers. parseAUXText is checked for line
 * endings, for the line number in its error text, for its entry bound and for stopping after the
 * first entry. getAUXFirstImageType, readAUXFile and resolveAUXEntryPath are run on lists written
 * to a temporary directory, including an oversized file, a device and a pipe. Tests that read
 * status details open a StatusScope, so the top detail is the one their own call set.
 */
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "nitf/AUXFile.h"
#include "nitf/AUXTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <clocale>
#include <fstream>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

using namespace Brevant;
using AUXTest::writeText;
using StageTest::TempDir;

namespace {

constexpr BV_STATUS kMalformed = AUXStatus::malformed;

// Copies the top status detail into a string, so a test can compare the message left by the
// failing call just before it.
std::string topText()
{
    std::string text;
    BVStatusData::topText(text);
    return text;
}

// One table row: status is what parseAUXLine must return, and only when that is success with a
// non-empty path must the entry hold exactly this path and these numbers.
struct LineCase {
    const char* name;
    std::string line;
    BV_STATUS status;
    // For entries; an empty path means a comment.
    std::string path;
    std::vector<double> numbers;
};

// gtest prints a parameter through this overload; only the name is shown, so rows such as the one
// holding a NUL byte print readably.
void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << c.name;
}

class AUXLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(AUXLineTest, ParsesAsListed)
{
    const LineCase& c = GetParam();
    std::optional<AUXEntry> entry;
    ASSERT_EQ(parseAUXLine(c.line, entry), c.status);
    // Failed parses, comments and blank lines must all leave the optional empty, so no half-filled
    // entry escapes a failure.
    if (c.status != Status::success || c.path.empty()) {
        EXPECT_FALSE(entry.has_value());
        return;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->path, c.path);
    // The count must match before numbers is indexed, so the loop never reads past what was
    // parsed.
    ASSERT_EQ(entry->numberCount, static_cast<std::int32_t>(c.numbers.size()));
    for (std::size_t i = 0; i < c.numbers.size(); ++i)
        EXPECT_EQ(entry->numbers[i], c.numbers[i]) << i;
}

// The rows fix the grammar: 0, 2, 4 or 6 numbers may follow the path. With seven, the last six are
// numbers and the first joins the path, as "a.tif 1 2 3 4 5 6 7" gives path "a.tif 1". Either
// quote mark may open or close a path, and an unquoted path may hold blanks. Shifts may be
// negative but margins may not, and NaN, infinity and values beyond a double are refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, AUXLineTest,
    ::testing::Values(
        LineCase{"comment", "# tiles of the north sheet", 0, "", {}},
        LineCase{"indented comment", " \t# note", 0, "", {}},
        LineCase{"blank", " \t ", 0, "", {}},
        LineCase{"empty", "", 0, "", {}},
        LineCase{"path alone", "sheet1.tif", 0, "sheet1.tif", {}},
        LineCase{"leading blanks", "   sheet1.tif  ", 0, "sheet1.tif", {}},
        LineCase{"quoted path with shift", "'C:\\my images\\sheet 2.ntf' 10 -5", 0,
                 "C:\\my images\\sheet 2.ntf", {10, -5}},
        LineCase{"margins", "sheet3.jp2 0 0 16 16 16 16", 0, "sheet3.jp2", {0, 0, 16, 16, 16, 16}},
        LineCase{"four margins", "a.tif 0 0 10 10", 0, "a.tif", {0, 0, 10, 10}},
        LineCase{"two numbers", "a.tif 1 2", 0, "a.tif", {1, 2}},
        LineCase{"three numbers", "a.tif 1 2 3", kMalformed, "", {}},
        LineCase{"one number", "a.tif 7", kMalformed, "", {}},
        LineCase{"five numbers", "a.tif 1 2 3 4 5", kMalformed, "", {}},
        LineCase{"blank in path", "my file.tif 3 4", 0, "my file.tif", {3, 4}},
        LineCase{"blank in double-quoted path", "\"my file.tif\" 3 4", 0, "my file.tif", {3, 4}},
        LineCase{"mixed quotes", "'my file.tif\" 3 4", 0, "my file.tif", {3, 4}},
        LineCase{"unquoted number-like word", "C:\\maps\\sheet 2.ntf", kMalformed, "", {}},
        LineCase{"quoted number-like word", "'C:\\maps\\sheet 2.ntf'", 0, "C:\\maps\\sheet 2.ntf",
                 {}},
        LineCase{"seven numbers", "a.tif 1 2 3 4 5 6 7", 0, "a.tif 1", {2, 3, 4, 5, 6, 7}},
        LineCase{"number as first word", "12 34", kMalformed, "", {}},
        LineCase{"tabs and plus sign", "a.tif\t+1\t-2.5", 0, "a.tif", {1, -2.5}},
        LineCase{"fractions and exponents", "a.tif 1.5e1 .25", 0, "a.tif", {15, 0.25}},
        LineCase{"lone quote is a path", "'", 0, "'", {}},
        LineCase{"empty quotes", "'' 1 2", kMalformed, "", {}},
        LineCase{"nan shift", "a.tif nan 0", kMalformed, "", {}},
        LineCase{"infinite shift", "a.tif 0 inf", kMalformed, "", {}},
        LineCase{"shift beyond a double", "a.tif 1e999 0", kMalformed, "", {}},
        LineCase{"nan margin", "a.tif 0 0 NAN 0", kMalformed, "", {}},
        LineCase{"negative margin", "a.tif 0 -1 0 0", kMalformed, "", {}},
        LineCase{"negative margin after shift", "a.tif -3 -4 0 0 0 -2", kMalformed, "", {}},
        LineCase{"negative shift", "a.tif -3 -4 0 0 0 2", 0, "a.tif", {-3, -4, 0, 0, 0, 2}},
        LineCase{"NUL byte", std::string("a\0b.tif", 7), kMalformed, "", {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) {
        // Test names may hold only letters, digits and underscores, so every other character
        // becomes '_', e.g. "four margins" becomes "four_margins".
        std::string name = info.param.name;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(AUXText, LineEndsCountsAndDetails)
{
    AUXTest::StatusScope statusScope;
    std::vector<AUXEntry> entries;
    ASSERT_EQ(parseAUXText("a.tif\r\nb.tif 1 2\rc.tif\n\n# end\n", entries), Status::success);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].path, "a.tif");
    EXPECT_EQ(entries[1].path, "b.tif");
    EXPECT_EQ(entries[1].columnShift(), 1.0);
    EXPECT_EQ(entries[2].path, "c.tif");
    EXPECT_EQ(entries[0].line, 1u);
    EXPECT_EQ(entries[1].line, 2u);
    EXPECT_EQ(entries[2].line, 3u);

    // One bad line fails the whole text, and the detail names that line and the counts the grammar
    // allows.
    ASSERT_EQ(parseAUXText("a.tif\nb.tif\nc.tif 1 2 3\n", entries), kMalformed);
    EXPECT_EQ(topText(), "line 3: 1, 3 or 5 numbers after the path (0, 2, 4 or 6 expected)");

    // The first entry alone, even when a later line is malformed.
    ASSERT_EQ(parseAUXText("# x\nfirst.kv4\nbad 1\n", entries, true), Status::success);
    // With the third argument true the parse stops after the first entry, so the malformed third
    // line does not fail the call.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "first.kv4");
}

TEST(AUXText, NumbersIgnoreTheDecimalCommaLocale)
{
    // Copied into a string before switching, since the pointer setlocale returns may be
    // overwritten by the next call.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            switched = true;
            break;
        }
    std::optional<AUXEntry> entry;
    const BV_STATUS status = parseAUXLine("a.tif 1.5 -2.25", entry);
    // Restored before any assertion or skip, since an ASSERT returns early and would leave later
    // tests in the comma locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    if (!switched)
        GTEST_SKIP() << "no decimal-comma locale";
    ASSERT_EQ(status, Status::success);
    EXPECT_EQ(entry->numbers[0], 1.5);
    EXPECT_EQ(entry->numbers[1], -2.25);
}

TEST(AUXText, EntryCountIsBounded)
{
    std::string text;
    // kMaxAUXEntries + 1 one-entry lines, one more than allowed.
    for (std::uint32_t i = 0; i <= kMaxAUXEntries; ++i)
        text += "a\n";
    std::vector<AUXEntry> entries;
    EXPECT_EQ(parseAUXText(text, entries), kMalformed);
    // Dropping the last "a\n" (two bytes) leaves exactly kMaxAUXEntries entries, which must still
    // parse.
    text.resize(text.size() - 2);
    EXPECT_EQ(parseAUXText(text, entries), Status::success);
    EXPECT_EQ(entries.size(), kMaxAUXEntries);
}

TEST(AUXFirstImageType, TypeOfTheFirstEntryOrAStatus)
{
    TempDir dir;
    struct Case {
        const char* name;
        const char* text;
        BV_STATUS status;
        std::int32_t type;
    };
    // The type comes from the first entry alone. Comments and blank lines before it are skipped,
    // "a.dat" gives unknown even though "b.kv4" follows, and a malformed second line does not
    // matter. Each failing row expects type 0.
    const Case cases[] = {
        {"korvid first", "# list\n\n  tiles/a.kv4 3 4\nb.tif\n", 0, FileType::korvid},
        {"unknown extension", "a.dat\nb.kv4\n", 0, FileType::unknown},
        {"quoted", "\"sheet 2.ntf\"\n", 0, FileType::nitf},
        {"comments only", "# one\n\n   # two\n", AUXStatus::readError, 0},
        {"empty", "", AUXStatus::readError, 0},
        {"malformed first", "a.tif 1\nb.tif\n", kMalformed, 0},
        {"malformed after the first", "a.bil\nb.tif 1\n", 0, FileType::rawWithHeader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".aux", c.text);
        // Starts at -1 so each case shows whether the call wrote the type.
        std::int32_t type = -1;
        EXPECT_EQ(getAUXFirstImageType(BVFileSpec(path), type), c.status);
        EXPECT_EQ(type, c.type);
    }
    std::int32_t type = -1;
    EXPECT_EQ(getAUXFirstImageType(BVFileSpec(dir.file("missing.aux")), type),
              Status::fileNotFound);
    // The temporary directory exists but cannot be opened as a list.
    EXPECT_EQ(getAUXFirstImageType(BVFileSpec(dir.path().string()), type), AUXStatus::openError);
}

TEST(AUXFile, OnlyBoundedRegularFilesAreRead)
{
    AUXTest::StatusScope statusScope;
    TempDir dir;
    std::string text;
    const std::string big = dir.file("big.aux");
    {
        // Seeking to kMaxAUXFileBytes and writing one byte gives a file of kMaxAUXFileBytes + 1
        // bytes, one over the bound, without writing the bytes before it.
        std::ofstream out(big, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(kMaxAUXFileBytes));
        out.put('\n');
    }
    EXPECT_EQ(readAUXFile(BVFileSpec(big), text), AUXStatus::openError);
    // A refused file leaves the output text empty.
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(readAUXFile(BVFileSpec("/dev/zero"), text), AUXStatus::openError);
    EXPECT_EQ(topText(), "/dev/zero: not a regular file");
    // A pipe with no writer would block an open; it is refused before that.
    const std::string fifo = dir.file("pipe.aux");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(readAUXFile(BVFileSpec(fifo), text), AUXStatus::openError);

    writeText(dir.file("ok.aux"), "a.tif\n");
    ASSERT_EQ(readAUXFile(BVFileSpec(dir.file("ok.aux")), text), Status::success);
    EXPECT_EQ(text, "a.tif\n");
}

TEST(AUXFile, EntriesResolveBesideTheList)
{
    const BVFileSpec list("/data/lists/north.aux");
    struct Case {
        const char* written;
        std::optional<std::string> resolved;
    };
    // Relative paths are joined to the list's directory without folding "..", and absolute paths
    // are kept. Network paths in either slash form resolve to nothing.
    const Case cases[] = {
        {"a.tif", "/data/lists/a.tif"},
        {"sub/a.tif", "/data/lists/sub/a.tif"},
        {"../up.tif", "/data/lists/../up.tif"},
        {"/abs/b.tif", "/abs/b.tif"},
        {"//server/share/c.tif", std::nullopt},
        {"\\\\server\\share\\c.tif", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::optional<BVFileSpec> got = resolveAUXEntryPath(list, c.written);
        ASSERT_EQ(got.has_value(), c.resolved.has_value());
        if (got) {
            EXPECT_EQ(got->getPath(), *c.resolved);
        }
    }
    // A list named without a directory is beside the working directory's files.
    EXPECT_EQ(resolveAUXEntryPath(BVFileSpec("north.aux"), "a.tif")->getPath(), "./a.tif");
}

} // namespace
