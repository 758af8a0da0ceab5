/*
 * Drives BVIOFileStream through its lifecycle: initialize with a path and an fopen-style mode,
 * then open, read, write, seek, tell and close. The tests check which status each call returns in
 * each state, how paths turn into stream IDs, and how end-of-file is set and cleared. They also
 * separate duplicate, which gives a closed copy that reopens from the start, from clone, which
 * gives an open copy sharing the file but keeping its own position. Files come from
 * IoTest::ScratchDir and hold pattern bytes, so the value read at an offset shows where the read
 * happened.
 */
#include "io/FileStream.h"

#include "base/StatusCodes.h"

#include "IoTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace Brevant {
namespace {

using IoTest::pattern;

// A null or empty argument is refused before any file is touched, and the stream stays
// uninitialized. So open reports streamNotInitialized and duplicate returns null.
TEST(FileStream, InitializeRefusesMissingArguments)
{
    BVIOFileStream stream;
    EXPECT_EQ(stream.initialize(BVFileSpec(), "rb"), Status::streamInvalidArguments);
    EXPECT_EQ(stream.initialize(BVFileSpec("a.tif"), nullptr), Status::streamInvalidArguments);
    // The cast selects the overload taking a text path rather than a BVFileSpec.
    EXPECT_EQ(stream.initialize(static_cast<const char*>(nullptr), "rb"),
              Status::streamInvalidArguments);
    EXPECT_EQ(stream.initialize("a.tif", nullptr), Status::streamInvalidArguments);
    EXPECT_EQ(stream.open(), Status::streamNotInitialized);
    EXPECT_EQ(stream.duplicate(), nullptr);
}

TEST(FileStream, Identifiers)
{
    struct Case {
        const char* path;
        const char* id;
    };
    const Case cases[] = {
        {"data\\b.tif", "data/b.tif"},
        {"\\\\server\\share\\c.tif", "file:////server/share/c.tif"},
        {"C:\\data\\a.tif", "file://C:/data/a.tif"},
        {"/srv/a.tif", "file:///srv/a.tif"},
        {"a.tif", "a.tif"},
    };
    for (const Case& c : cases) {
        BVIOFileStream stream;
        ASSERT_EQ(stream.initialize(c.path, "rb"), Status::success);
        EXPECT_STREQ(stream.getID(), c.id) << c.path;
    }
}

TEST(FileStream, OpenAndCloseStates)
{
    IoTest::ScratchDir dir;
    BVIOFileStream stream;
    // initialize succeeds for a missing file because nothing is opened until open is called.
    ASSERT_EQ(stream.initialize(BVFileSpec(dir.file("missing.bin")), "rb"), Status::success);
    EXPECT_EQ(stream.open(), Status::failure);
    EXPECT_FALSE(stream.isOpen());
    // After a failed open the stream acts as closed: it reports end-of-file, tell gives -1, seek
    // is refused with streamInvalidState, a read returns 0, and close still succeeds.
    EXPECT_TRUE(stream.isEOF());
    EXPECT_EQ(stream.tell(), -1);
    EXPECT_EQ(stream.getLastError(), Status::streamInvalidState);
    EXPECT_EQ(stream.seek(0, BVIOStreamInf::kSeekStart), Status::streamInvalidState);
    std::uint8_t byte = 0;
    EXPECT_EQ(stream.read(&byte, 1), 0u);
    EXPECT_EQ(stream.close(), Status::success);

    // The same object can be initialized again after a failed open.
    ASSERT_EQ(stream.initialize(BVFileSpec(dir.writeFile("a.bin", pattern(10))), "rb"),
              Status::success);
    ASSERT_EQ(stream.open(), Status::success);
    // A second open on an open stream is refused rather than reopening the file.
    EXPECT_EQ(stream.open(), Status::streamInvalidState);
    EXPECT_FALSE(stream.isEOF());
    EXPECT_EQ(stream.getLastError(), Status::success);
    EXPECT_EQ(stream.close(), Status::success);
    EXPECT_FALSE(stream.isOpen());
}

TEST(FileStream, WritesThenReadsBack)
{
    IoTest::ScratchDir dir;
    const BVFileSpec path(dir.file("out.bin"));
    const std::vector<std::uint8_t> bytes = pattern(1000);
    {
        BVIOFileStream out;
        ASSERT_EQ(out.initialize(path, "wb"), Status::success);
        ASSERT_EQ(out.open(), Status::success);
        // writeFrom writes the whole vector and returns its byte count, leaving the position at
        // 1000.
        EXPECT_EQ(out.writeFrom(bytes), bytes.size());
        EXPECT_EQ(out.tell(), 1000);
        // A write-only stream cannot be read from.
        std::uint8_t byte = 0;
        ASSERT_EQ(out.seek(0, BVIOStreamInf::kSeekStart), Status::success);
        EXPECT_EQ(out.read(&byte, 1), 0u);
        // The failed read stores the system error code EBADF, cast to BV_STATUS, as the last error
        // rather than one of the Status constants.
        EXPECT_EQ(out.getLastError(), static_cast<BV_STATUS>(EBADF));
        EXPECT_EQ(out.close(), Status::success);
    }
    EXPECT_EQ(path.getSize(), 1000);

    BVIOFileStream in;
    ASSERT_EQ(in.initialize(path, "rb"), Status::success);
    ASSERT_EQ(in.open(), Status::success);
    std::vector<std::uint8_t> back(1000);
    EXPECT_EQ(in.readInto(back), back.size());
    EXPECT_EQ(back, bytes);
    // Reading exactly up to the end does not set end-of-file; only a read that comes up short
    // does, as the next test shows.
    EXPECT_FALSE(in.isEOF());
}

TEST(FileStream, ReadsAtAndPastTheEnd)
{
    IoTest::ScratchDir dir;
    BVIOFileStream stream;
    ASSERT_EQ(stream.initialize(BVFileSpec(dir.writeFile("a.bin", pattern(100))), "rb"),
              Status::success);
    ASSERT_EQ(stream.open(), Status::success);

    struct Case {
        std::int64_t seekTo;
        std::uint32_t count;
        std::uint32_t expected;
        bool eof;
    };
    // Each row seeks and then reads. 90 + 20 returns the 10 remaining bytes and sets EOF. Seeks to
    // or past the end (100, 150) succeed but read nothing. A zero-byte read does not set EOF, even
    // one byte before the end.
    const Case cases[] = {
        {0, 100, 100, false}, {90, 10, 10, false}, {90, 20, 10, true},
        {100, 1, 0, true},    {150, 1, 0, true},   {99, 0, 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(stream.seek(c.seekTo, BVIOStreamInf::kSeekStart), Status::success);
        EXPECT_FALSE(stream.isEOF()) << "a seek clears the end flag";
        std::vector<std::uint8_t> buf(c.count);
        EXPECT_EQ(stream.read(buf.data(), c.count), c.expected) << c.seekTo << "+" << c.count;
        EXPECT_EQ(stream.isEOF(), c.eof) << c.seekTo << "+" << c.count;
        if (c.expected > 0) {
            // pattern(1, seekTo) yields the single byte seekTo mod 251, which is what the file
            // holds at that offset.
            EXPECT_EQ(buf[0], pattern(1, static_cast<std::size_t>(c.seekTo))[0]);
        }
    }
}

TEST(FileStream, Seeks)
{
    IoTest::ScratchDir dir;
    BVIOFileStream stream;
    ASSERT_EQ(stream.initialize(BVFileSpec(dir.writeFile("a.bin", pattern(100))), "rb"),
              Status::success);
    ASSERT_EQ(stream.open(), Status::success);
    ASSERT_EQ(stream.seek(40, BVIOStreamInf::kSeekStart), Status::success);

    struct Case {
        std::int64_t offset;
        std::uint32_t origin;
        BV_STATUS status;
        std::int64_t position; // after the seek
    };
    // Starting from 40: +10 from current gives 50, -20 gives 30, -1 from end gives 99, and +5 from
    // end gives 105, past the end. Seeks that would land before 0 or overflow (INT64_MAX from 105)
    // fail and leave the position at 105. Origins 0 and 1 are invalid arguments. The last row
    // lands beyond 32 bits, so offsets are not truncated.
    const Case cases[] = {
        {10, BVIOStreamInf::kSeekCurrent, Status::success, 50},
        {-20, BVIOStreamInf::kSeekCurrent, Status::success, 30},
        {-1, BVIOStreamInf::kSeekEnd, Status::success, 99},
        {5, BVIOStreamInf::kSeekEnd, Status::success, 105},
        {-101, BVIOStreamInf::kSeekEnd, Status::failure, 105},
        {-1, BVIOStreamInf::kSeekStart, Status::failure, 105},
        {INT64_MAX, BVIOStreamInf::kSeekCurrent, Status::failure, 105},
        {0, 0, Status::streamInvalidArguments, 105},
        {0, 1, Status::streamInvalidArguments, 105},
        {0x123456789LL, BVIOStreamInf::kSeekStart, Status::success, 0x123456789LL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream.seek(c.offset, c.origin), c.status) << c.offset << " from " << c.origin;
        EXPECT_EQ(stream.tell(), c.position) << c.offset << " from " << c.origin;
    }
}

TEST(FileStream, ReadWriteUpdateAndAppend)
{
    IoTest::ScratchDir dir;
    const BVFileSpec path(dir.writeFile("a.bin", pattern(10)));
    const std::uint8_t marks[] = {0xAA, 0xBB};
    {
        BVIOFileStream stream;
        // After bytes 0 and 1 are read, the write puts 0xAA and 0xBB at offsets 2 and 3. The next
        // read returns offset 4, whose pattern value is 4.
        ASSERT_EQ(stream.initialize(path, "r+b"), Status::success);
        ASSERT_EQ(stream.open(), Status::success);
        std::uint8_t two[2] = {};
        EXPECT_EQ(stream.read(two, 2), 2u);
        // Switching to writing needs no seek in between.
        EXPECT_EQ(stream.write(marks, 2), 2u);
        EXPECT_EQ(stream.read(two, 1), 1u);
        EXPECT_EQ(two[0], 4);
    }
    {
        BVIOFileStream stream;
        // In append mode, open puts the position at the end (10). The seek to 0 is accepted, but
        // the write still lands at the end, leaving the position at 11.
        ASSERT_EQ(stream.initialize(path, "ab"), Status::success);
        ASSERT_EQ(stream.open(), Status::success);
        EXPECT_EQ(stream.tell(), 10);
        ASSERT_EQ(stream.seek(0, BVIOStreamInf::kSeekStart), Status::success);
        EXPECT_EQ(stream.write(marks, 1), 1u);
        EXPECT_EQ(stream.tell(), 11);
    }
    BVIOFileStream check;
    ASSERT_EQ(check.initialize(path, "rb"), Status::success);
    ASSERT_EQ(check.open(), Status::success);
    std::vector<std::uint8_t> all(20);
    // The file holds only 11 bytes, so readInto on the 20-byte buffer returns 11, and the buffer
    // is trimmed before comparing.
    ASSERT_EQ(check.readInto(all), 11u);
    const std::vector<std::uint8_t> expected = {0, 1, 0xAA, 0xBB, 4, 5, 6, 7, 8, 9, 0xAA};
    all.resize(11);
    EXPECT_EQ(all, expected);
}

TEST(FileStream, DuplicateIsClosedAndIndependent)
{
    IoTest::ScratchDir dir;
    BVIOFileStream stream;
    ASSERT_EQ(stream.initialize(BVFileSpec(dir.writeFile("a.bin", pattern(50))), "rb"),
              Status::success);
    ASSERT_EQ(stream.open(), Status::success);
    ASSERT_EQ(stream.seek(20, BVIOStreamInf::kSeekStart), Status::success);

    // duplicate returns a closed stream for the same file. Once opened it starts at offset 0 and
    // reads byte 0, while the original stays at 20.
    std::unique_ptr<BVIOStreamInf> copy = stream.duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    EXPECT_STREQ(copy->getID(), stream.getID());
    ASSERT_EQ(copy->open(), Status::success);
    std::uint8_t byte = 0xFF;
    EXPECT_EQ(copy->read(&byte, 1), 1u);
    EXPECT_EQ(byte, 0);
    EXPECT_EQ(stream.tell(), 20);
}

TEST(FileStream, ClonesShareTheOpenFile)
{
    IoTest::ScratchDir dir;
    BVIOFileStream stream;
    ASSERT_EQ(stream.initialize(BVFileSpec(dir.writeFile("a.bin", pattern(50))), "rb"),
              Status::success);
    // clone needs an open stream and returns null otherwise.
    EXPECT_EQ(stream.clone(), nullptr);
    ASSERT_EQ(stream.open(), Status::success);
    ASSERT_EQ(stream.seek(30, BVIOStreamInf::kSeekStart), Status::success);

    // The clone starts open at the original's position (30) but then keeps its own position, so
    // seeking it to 5 leaves the original at 30.
    std::unique_ptr<BVIOFileStream> clone = stream.clone();
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(clone->isOpen());
    EXPECT_EQ(clone->tell(), 30);
    ASSERT_EQ(clone->seek(5, BVIOStreamInf::kSeekStart), Status::success);
    EXPECT_EQ(stream.tell(), 30);

    // The file stays open for the clone after the original lets go.
    EXPECT_EQ(stream.close(), Status::success);
    std::uint8_t byte = 0;
    EXPECT_EQ(clone->read(&byte, 1), 1u);
    // Byte 5 comes from the clone's own position, read after the original was closed.
    EXPECT_EQ(byte, 5);
    EXPECT_EQ(clone->close(), Status::success);
}

TEST(FileStream, OpenFileStreamHelper)
{
    IoTest::ScratchDir dir;
    // openFileStream returns null for a missing file opened for reading, a null mode, or the mode
    // "q". On success the stream comes back already open.
    EXPECT_EQ(openFileStream(BVFileSpec(dir.file("missing.bin")), "rb"), nullptr);
    EXPECT_EQ(openFileStream(BVFileSpec(dir.file("a.bin")), nullptr), nullptr);
    EXPECT_EQ(openFileStream(BVFileSpec(dir.file("a.bin")), "q"), nullptr);
    std::unique_ptr<BVIOStreamInf> stream = openFileStream(BVFileSpec(dir.file("new.bin")), "wb");
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isOpen());
    // closeAndDelete returns the close status and resets the caller's pointer to null.
    EXPECT_EQ(closeAndDelete(stream), Status::success);
    EXPECT_EQ(stream, nullptr);
    EXPECT_TRUE(BVFileSpec(dir.file("new.bin")).exists());
}

} // namespace
} // namespace Brevant
