/*
 * Exercises BVFileSpec's path handling (joining parts, splitting off name, directory and
 * extension, judging absoluteness, converting to UTF-16), then its queries against real files.
 * Each table-driven test builds a fresh spec from every row and tags a failure with the input
 * path. The last two tests create files through IoTest::ScratchDir, so that size, times and
 * fopen-style access can be checked against known contents.
 */
#include "io/FileSpec.h"

#include "IoTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace Brevant {
namespace {

TEST(FileSpec, JoinsPartsWithOneSeparator)
{
    struct Case {
        const char* a;
        const char* b;
        const char* c;
        const char* expected;
    };
    // Null and empty parts are skipped, and any run of trailing slashes or backslashes on a part
    // becomes one '/'. The third row's first part ends in two backslashes and still yields
    // "dir/sub/file.tif". A bare root is kept without doubling, so "/" + "file.tif" gives
    // "/file.tif".
    const Case cases[] = {
        {"dir", "file.tif", nullptr, "dir/file.tif"},
        {"dir/", "file.tif", nullptr, "dir/file.tif"},
        {"dir\\\\", "sub/", "file.tif", "dir/sub/file.tif"},
        {"/", "file.tif", nullptr, "/file.tif"},
        {"/data", "a", "b", "/data/a/b"},
        {nullptr, "file.tif", nullptr, "file.tif"},
        {"", "file.tif", nullptr, "file.tif"},
        {"dir", nullptr, nullptr, "dir"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        // The failure message names only the first two parts, since the third is null in most
        // rows.
        EXPECT_EQ(BVFileSpec(c.a, c.b, c.c).getPath(), c.expected)
            << (c.a ? c.a : "(null)") << " + " << (c.b ? c.b : "(null)");
    }
}

TEST(FileSpec, TextConstructors)
{
    // The cast picks the const char* constructor over any other overload a bare nullptr could
    // match. A null path yields an empty spec with or without an encoding.
    EXPECT_TRUE(BVFileSpec(static_cast<const char*>(nullptr)).isEmpty());
    EXPECT_TRUE(BVFileSpec(nullptr, BVFileSpec::kEncodingUtf8).isEmpty());
    // With native encoding the bytes are stored as given, so getPath, getNativePath and c_str all
    // return the same UTF-8 text here.
    const BVFileSpec spec("caf\xc3\xa9.tif", BVFileSpec::kEncodingNative);
    EXPECT_EQ(spec.getPath(), "caf\xc3\xa9.tif");
    EXPECT_EQ(spec.getNativePath(), spec.getPath());
    EXPECT_STREQ(spec.c_str(), "caf\xc3\xa9.tif");
}

TEST(FileSpec, WidePathIsUtf16)
{
    // The two-byte sequence becomes one UTF-16 unit, and the four-byte one becomes a surrogate
    // pair.
    EXPECT_EQ(BVFileSpec("caf\xc3\xa9/\xf0\x9f\x98\x80").getWidePath(),
              std::u16string(u"caf\u00e9/\U0001F600"));
    // Malformed UTF-8 is replaced, not dropped or read past.
    EXPECT_EQ(BVFileSpec("a\xc3").getWidePath(), std::u16string(u"a\uFFFD"));
    // The literal is split so that 'b' is not read as part of the \xff hex escape. The invalid
    // lead byte becomes U+FFFD, and the following 'b' is still decoded.
    EXPECT_EQ(BVFileSpec("\xff" "b").getWidePath(), std::u16string(u"\uFFFD" "b"));
}

TEST(FileSpec, SplitsNameAndDirectory)
{
    struct Case {
        const char* path;
        const char* name;
        const char* dir;
    };
    // Either separator splits the path, and a bare name has directory ".". Trailing and doubled
    // separators are ignored. A root such as "/", "\\" or "C:\\" stays as the directory.
    const Case cases[] = {
        {"a/b/c.tif", "c.tif", "a/b"},
        {"a\\b\\c.tif", "c.tif", "a\\b"},
        {"c.tif", "c.tif", "."},
        {"/c.tif", "c.tif", "/"},
        {"\\c.tif", "c.tif", "\\"},
        {"a/b/", "b", "a"},
        {"a//b", "b", "a"},
        {"/", "", "/"},
        {"C:\\c.tif", "c.tif", "C:\\"},
        {"C:/x/c.tif", "c.tif", "C:/x"},
        {"//server/share/c.tif", "c.tif", "//server/share"},
        {"", "", "."},
    };
    for (const Case& c : cases) {
        const BVFileSpec spec(c.path);
        EXPECT_EQ(spec.getFileName(), c.name) << c.path;
        EXPECT_EQ(spec.getDirName(), c.dir) << c.path;
    }
}

TEST(FileSpec, Extensions)
{
    struct Case {
        const char* path;
        const char* extension;
        const char* replaced; // with "tfw"
    };
    // Only a dot in the last component counts, so "my.dir/image" has no extension. A trailing dot
    // gives an empty extension, and replaceExtension reuses that dot rather than adding a second
    // one.
    const Case cases[] = {
        {"archive.tar.gz", "gz", "archive.tar.tfw"},
        {"noextension", "", "noextension.tfw"},
        {"dir/image.tif", "tif", "dir/image.tfw"},
        {"my.dir/image", "", "my.dir/image.tfw"},
        {"my.dir\\image", "", "my.dir\\image.tfw"},
        {"image.", "", "image.tfw"},
    };
    for (const Case& c : cases) {
        const BVFileSpec spec(c.path);
        EXPECT_EQ(spec.getExtension(), c.extension) << c.path;
        EXPECT_EQ(spec.replaceExtension("tfw").getPath(), c.replaced) << c.path;
    }
}

TEST(FileSpec, Absolute)
{
    struct Case {
        const char* path;
        bool absolute;
    };
    // A path is absolute with a leading forward slash, two leading separators of either kind, or a
    // drive letter followed by a separator. "C:data" and a single leading backslash are not
    // absolute.
    const Case cases[] = {
        {"/data/a.tif", true}, {"//server/share", true}, {"\\\\server\\share", true},
        {"/\\mixed", true},    {"C:\\data", true},       {"c:/data", true},
        {"data/a.tif", false}, {"C:data", false},        {"\\single", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BVFileSpec(c.path).isAbsolute(), c.absolute) << c.path;
}

TEST(FileSpec, FileSystemQueries)
{
    IoTest::ScratchDir dir;
    const std::string path = dir.writeFile("sample.bin", IoTest::pattern(1234));
    // This is taken after the write, so the file's modification time must not exceed it; the + 1
    // allows one second of slack for whole-second times.
    const std::time_t before = std::time(nullptr);

    const BVFileSpec file(path);
    EXPECT_TRUE(file.exists());
    EXPECT_FALSE(file.isDirectory());
    EXPECT_EQ(file.getSize(), 1234);
    EXPECT_TRUE(BVFileSpec::fileExists(path.c_str()));
    const BVFileTimes times = file.getFileTimes();
    EXPECT_GT(times.modification, 0);
    EXPECT_LE(times.modification, before + 1);
    EXPECT_GT(times.access, 0);

    const BVFileSpec folder(BVFileSpec(path).getDirName());
    EXPECT_TRUE(folder.exists());
    EXPECT_TRUE(folder.isDirectory());

    // A missing file reports -1 for its size and 0 for its modification time instead of failing.
    const BVFileSpec missing(dir.file("missing.bin"));
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.isDirectory());
    EXPECT_EQ(missing.getSize(), -1);
    EXPECT_EQ(missing.getFileTimes().modification, 0);
    EXPECT_FALSE(BVFileSpec::fileExists(nullptr));
    EXPECT_FALSE(BVFileSpec().exists());
}

TEST(FileSpec, OpensCFile)
{
    IoTest::ScratchDir dir;
    const BVFileSpec spec(dir.writeFile("c.bin", IoTest::pattern(8)));
    {
        // BVCFile tests true when the open worked and exposes the FILE* through get(). The inner
        // block limits the handle's lifetime to the read.
        BVCFile file = spec.openCFile("rb");
        ASSERT_TRUE(file);
        unsigned char bytes[8] = {};
        EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, file.get()), 8u);
        // pattern(8) makes byte i equal to i, so the last byte read is 7.
        EXPECT_EQ(bytes[7], 7);
    }
    // Both a missing file and a null mode give a handle that tests false.
    EXPECT_FALSE(BVFileSpec(dir.file("missing.bin")).openCFile("rb"));
    EXPECT_FALSE(spec.openCFile(nullptr));
}

} // namespace
} // namespace Brevant
