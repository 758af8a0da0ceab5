/*
 * Checks the world-file reader. It covers how an image path maps to its sidecar extension, how six
 * blank-separated numbers from a stream fill a BVIGeoCoord, and how readWorldFile behaves by path
 * when the sidecar is present, absent, short or unreadable. Stream cases go through readFromText,
 * which writes text into a memory stream, or through FakeStream, which can claim a size different
 * from the bytes it serves. Most failure cases also check that the coordinate passed in keeps all
 * its earlier values.
 */
#include "core/GeoCoord.h"
#include "core/WorldFile.h"
#include "io/FileSpec.h"
#include "io/MemoryStream.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using namespace Brevant;

namespace {

// A stream that claims a size and serves a fixed text, possibly short.
class FakeStream : public BVIOStreamInf {
public:
    // size is what a seek from the end measures against, data is what read actually yields, and
    // error is what getLastError returns; a size above data.size() makes the stream look longer
    // than it is.
    FakeStream(std::int64_t size, std::string data, BV_STATUS error)
        : m_size(size), m_data(std::move(data)), m_error(error)
    {
    }
    // End of stream follows the served text, not the claimed size, so a claimed 64 over 12 bytes
    // reaches EOF after 12.
    bool isEOF() override { return m_pos >= static_cast<std::int64_t>(m_data.size()); }
    bool isOpen() override { return m_open; }
    BV_STATUS open() override
    {
        m_open = true;
        return 0;
    }
    BV_STATUS close() override
    {
        m_open = false;
        return 0;
    }
    // Copies at most count bytes from the current position and returns fewer once the text runs
    // out; asking for 64 bytes of the 12-byte text returns 12.
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override
    {
        std::uint32_t n = 0;
        while (n < count && m_pos < static_cast<std::int64_t>(m_data.size()))
            buf[n++] = static_cast<std::uint8_t>(m_data[static_cast<std::size_t>(m_pos++)]);
        return n;
    }
    std::uint32_t write(const std::uint8_t*, std::uint32_t) override { return 0; }
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override
    {
        // A kSeekEnd seek is measured from the claimed m_size, so seek(0, kSeekEnd) then tell()
        // reports 64 while only 12 bytes exist.
        m_pos = origin == kSeekEnd ? m_size + offset : origin == kSeekStart ? offset : m_pos + offset;
        return 0;
    }
    std::int64_t tell() override { return m_pos; }
    std::unique_ptr<BVIOStreamInf> duplicate() override { return nullptr; }
    BV_STATUS getLastError() override { return m_error; }
    const char* getID() override { return "fake"; }

private:
    std::int64_t m_size;
    std::string m_data;
    BV_STATUS m_error;
    std::int64_t m_pos = 0;
    bool m_open = true;
};

// The write must report all text.size() bytes. The stream is handed to readWorldFile as written,
// with no rewind here.
BV_STATUS readFromText(const std::string& text, BVIGeoCoord& geo)
{
    BVIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(64, 2.0f), 0u);
    EXPECT_EQ(stream.open(), 0u);
    EXPECT_EQ(stream.write(reinterpret_cast<const std::uint8_t*>(text.data()),
                           static_cast<std::uint32_t>(text.size())),
              text.size());
    return readWorldFile(geo, stream);
}

using StageTest::TempDir;

} // namespace

// The expected extension is the first and last letters of the image extension followed by w, so
// tif gives tfw and jpeg gives jgw. A missing, empty or one-letter extension gives xxx, a dot
// inside a directory name does not count, and only the last dot matters (a.b.bmp gives bpw). As
// the table shows, W is upper case for the all-capital TIF and PNG and lower case for mixed case.
TEST(WorldFileTest, Extension)
{
    const struct {
        const char* image;
        const char* expected;
    } cases[] = {
        {"image.tif", "tfw"},   {"image.TIF", "TFW"},   {"photo.jp2", "j2w"},
        {"a.b", "xxx"},         {"x.Tif", "Tfw"},       {"x.jpeg", "jgw"},
        {"x.tIF", "tFw"},       {"noext", "xxx"},       {"dir.d/noext", "xxx"},
        {"x.", "xxx"},          {"a.b.bmp", "bpw"},     {"C:\\maps\\m.PNG", "PGW"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getWorldFileExtension(BVFileSpec(c.image)), c.expected) << c.image;
}

// The file order is xres, yrot, xrot, yres, ulx, uly, while the BVIGeoCoord constructor takes ulx,
// uly, xres, yres, xrot, yrot, text. Starting from all 9s shows that every number is replaced and
// the text argument is kept. Spaces, tabs and CRLF all separate numbers, exponents are accepted,
// and text after the sixth number is ignored.
TEST(WorldFileTest, ParsesSixNumbers)
{
    const struct {
        const char* name;
        const char* text;
        double xres, yrot, xrot, yres, ulx, uly;
    } cases[] = {
        {"one per line", "2.5\n0\n0\n-2.5\n440720.0\n3751320.0\n", 2.5, 0, 0, -2.5, 440720, 3751320},
        {"rotated, blanks and tabs", "  1.0 0.25\t-0.5\r\n-1.0 100 200", 1.0, 0.25, -0.5, -1.0, 100,
         200},
        {"exponents, trailing text", "1e-3 0 0 -1E-3 -1.5e2 4.5e1 extra words", 0.001, 0, 0, -0.001,
         -150, 45},
    };
    for (const auto& c : cases) {
        BVIGeoCoord geo(9, 9, 9, 9, 9, 9, "keep me");
        ASSERT_EQ(readFromText(c.text, geo), 0u) << c.name;
        EXPECT_EQ(geo, BVIGeoCoord(c.ulx, c.uly, c.xres, c.yres, c.xrot, c.yrot, "keep me"))
            << c.name;
    }
}

TEST(WorldFileTest, BadContentsLeaveGeoUntouched)
{
    const char* bad[] = {
        "",
        "1 0 0 -1 100",           // five numbers
        "1 0 0 -1 100 abc",
        "1,0,0,-1,100,200",       // not blank-separated
    };
    for (const char* text : bad) {
        // Constructor order puts xres third, so getXRes must still be 3 after a failed read.
        BVIGeoCoord geo(1, 2, 3, -4, 5, 6);
        EXPECT_EQ(readFromText(text, geo), 50006u) << '"' << text << '"';
        EXPECT_EQ(geo, BVIGeoCoord(1, 2, 3, -4, 5, 6)) << '"' << text << '"';
        EXPECT_EQ(geo.getXRes(), 3.0);  // not even partly written
    }
}

// The served text "1 0 0 -1 5 6" is 12 bytes. A claimed size of 2^31 fails with 50006 even though
// the text is valid. A claimed 64 gives a short read, which returns the stream's own error when
// non-zero and 50006 otherwise. Only the exact size of 12 succeeds.
TEST(WorldFileTest, StreamSizeAndShortReads)
{
    const struct {
        const char* name;
        std::int64_t claimedSize;
        BV_STATUS lastError;
        BV_STATUS expected;
    } cases[] = {
        {"2 GiB", std::int64_t(1) << 31, 0, 50006},
        {"short read reports the stream's error", 64, 5, 5},
        {"short read without an error", 64, 0, 50006},
        {"exact size", 12, 0, 0},
    };
    for (const auto& c : cases) {
        FakeStream stream(c.claimedSize, "1 0 0 -1 5 6", c.lastError);
        BVIGeoCoord geo;
        EXPECT_EQ(readWorldFile(geo, stream), c.expected) << c.name;
    }
}

// With the third argument true, the sidecar is looked up next to the image (scene.TIF finds
// scene.TFW). With false, the given path is the world file itself. found reports whether a world
// file existed.
TEST(WorldFileTest, ReadsByPath)
{
    TempDir dir;
    const std::string image = dir.file("scene.TIF");
    dir.file("scene.TFW", "0.5 0 0 -0.5 1000.25 2000.25\n");

    BVIGeoCoord geo;
    bool found = false;
    ASSERT_EQ(readWorldFile(geo, BVFileSpec(image), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(geo, BVIGeoCoord(1000.25, 2000.25, 0.5, -0.5, 0, 0));

    // Named directly.
    BVIGeoCoord direct;
    found = false;
    ASSERT_EQ(readWorldFile(direct, BVFileSpec(dir.file("scene.TFW")), false, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(direct, geo);

    // No world file beside the image: not found, not an error.
    BVIGeoCoord none(1, 2, 3, -4, 5, 6);
    // Preset to true so that the test sees the reader clear it when no sidecar exists; that case
    // returns 0 and leaves the coordinate alone.
    found = true;
    EXPECT_EQ(readWorldFile(none, BVFileSpec(dir.file("other.jpg")), true, found), 0u);
    EXPECT_FALSE(found);
    EXPECT_EQ(none, BVIGeoCoord(1, 2, 3, -4, 5, 6));

    // One-character extension: a.xxx.
    dir.file("a.xxx", "1 0 0 -1 7 8");
    BVIGeoCoord shortExt;
    // a.b has a one-letter extension, so the lookup goes to a.xxx.
    ASSERT_EQ(readWorldFile(shortExt, BVFileSpec(dir.file("a.b")), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(shortExt, BVIGeoCoord(7, 8, 1, -1, 0, 0));
}

// The sidecar exists, so found is true even though parsing five numbers fails with 50006; the
// coordinate, including its text, is unchanged.
TEST(WorldFileTest, FiveNumbersByPath)
{
    TempDir dir;
    dir.file("five.jgw", "1 0 0 -1 100");
    BVIGeoCoord geo(1, 2, 3, -4, 5, 6, "wkt");
    bool found = false;
    EXPECT_EQ(readWorldFile(geo, BVFileSpec(dir.file("five.jpg")), true, found), 50006u);
    EXPECT_TRUE(found);
    EXPECT_EQ(geo, BVIGeoCoord(1, 2, 3, -4, 5, 6, "wkt"));
}

// A directory named like the sidecar counts as found, but reading it fails with a non-zero status
// that the test leaves unspecified.
TEST(WorldFileTest, UnreadableWorldFile)
{
    TempDir dir;
    // A directory where the world file should be exists but cannot be read.
    std::filesystem::create_directory(dir.file("d.tfw"));
    BVIGeoCoord geo(1, 2, 3, -4, 5, 6);
    bool found = false;
    EXPECT_NE(readWorldFile(geo, BVFileSpec(dir.file("d.tif")), true, found), 0u);
    EXPECT_TRUE(found);
    EXPECT_EQ(geo, BVIGeoCoord(1, 2, 3, -4, 5, 6));
}
