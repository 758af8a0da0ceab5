/*
 * Tests the substream, which shows the bytes from a start to an end offset of an inner stream as a
 * stream of its own, with positions counted from the start. initialize takes the inner stream
 * either as a unique_ptr or as a raw pointer with a flag, and checks only the two offsets; open
 * then seeks the inner stream to the start. Reads, writes and seeks are cut to the range and to
 * the inner stream's own extent. What the substream does follows the inner stream's current
 * position, so moving or closing the inner stream elsewhere changes its results. Duplicates share
 * the inner stream.
 */
#include "io/SubStream.h"

#include "base/StatusCodes.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"

#include "IoTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevant {
namespace {

using IoTest::pattern;

// An open memory stream holding pattern(size).
std::unique_ptr<BVIODynamicMemStream> memoryWith(std::size_t size)
{
    auto stream = createMemoryStream();
    EXPECT_NE(stream, nullptr);
    const std::vector<std::uint8_t> bytes = pattern(size);
    EXPECT_EQ(stream->writeFrom(bytes), size);
    EXPECT_EQ(stream->seek(0, BVIOStreamInf::kSeekStart), Status::success);
    return stream;
}

TEST(SubStream, RangeOfAFile)
{
    IoTest::ScratchDir dir;
    auto file = std::make_unique<BVIOFileStream>();
    ASSERT_EQ(file->initialize(BVFileSpec(dir.writeFile("a.bin", pattern(300))), "rb"),
              Status::success);
    BVIOSubStream sub;
    // The range 100..200 of a 300-byte file.
    ASSERT_EQ(sub.initialize(std::move(file), 100, 200), Status::success);
    EXPECT_FALSE(sub.isOpen());
    ASSERT_EQ(sub.open(), Status::success);
    EXPECT_TRUE(sub.isOpen());
    EXPECT_EQ(sub.tell(), 0);

    std::vector<std::uint8_t> buf(150);
    // Only 100 bytes lie in the range, so a 150-byte read returns 100 and sets end of file. The
    // bytes are file offsets 100 to 199.
    EXPECT_EQ(sub.read(buf.data(), 150), 100u);
    EXPECT_TRUE(sub.isEOF());
    buf.resize(100);
    EXPECT_EQ(buf, pattern(100, 100));

    // Position 100 is the range's end and is allowed; 101 lies past it.
    EXPECT_EQ(sub.seek(101, BVIOStreamInf::kSeekStart), Status::streamInvalidArguments);
    EXPECT_EQ(sub.seek(100, BVIOStreamInf::kSeekStart), Status::success);
    EXPECT_EQ(sub.tell(), 100);
    // getStreamSize gives the range's length, not the file's 300 bytes.
    EXPECT_EQ(getStreamSize(sub), 100);
    EXPECT_EQ(sub.close(), Status::success);
    EXPECT_FALSE(sub.isOpen());
}

TEST(SubStream, Seeks)
{
    BVIOSubStream sub;
    ASSERT_EQ(sub.initialize(memoryWith(300), 100, 200), Status::success);
    ASSERT_EQ(sub.open(), Status::success);
    ASSERT_EQ(sub.seek(50, BVIOStreamInf::kSeekStart), Status::success);

    struct Case {
        std::int64_t offset;
        std::uint32_t origin;
        BV_STATUS status;
        std::int64_t position;
    };
    // Rows run in order from position 50 on a 100-byte range. +10 gives 60 and -60 gives 0, while
    // -1 is refused. From the end, 0 gives 100 and -100 gives 0, while +1 is refused. Refused
    // seeks keep the position, and huge offsets from either origin are refused too. Origins 0 and
    // 5 are not accepted at all and give failure rather than streamInvalidArguments.
    const Case cases[] = {
        {10, BVIOStreamInf::kSeekCurrent, Status::success, 60},
        {-60, BVIOStreamInf::kSeekCurrent, Status::success, 0},
        {-1, BVIOStreamInf::kSeekCurrent, Status::streamInvalidArguments, 0},
        {0, BVIOStreamInf::kSeekEnd, Status::success, 100},
        {-100, BVIOStreamInf::kSeekEnd, Status::success, 0},
        {1, BVIOStreamInf::kSeekEnd, Status::streamInvalidArguments, 0},
        {-1, BVIOStreamInf::kSeekStart, Status::streamInvalidArguments, 0},
        {INT64_MAX, BVIOStreamInf::kSeekStart, Status::streamInvalidArguments, 0},
        {INT64_MIN, BVIOStreamInf::kSeekEnd, Status::streamInvalidArguments, 0},
        {0, 0, Status::failure, 0},
        {0, 5, Status::failure, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sub.seek(c.offset, c.origin), c.status) << c.offset << " from " << c.origin;
        EXPECT_EQ(sub.tell(), c.position) << c.offset << " from " << c.origin;
    }
}

TEST(SubStream, RangeOfARange)
{
    BVIOSubStream outer;
    ASSERT_EQ(outer.initialize(memoryWith(300), 100, 200), Status::success);
    BVIOSubStream inner;
    ASSERT_EQ(inner.initialize(&outer, 10, 30, false), Status::success);
    ASSERT_EQ(inner.open(), Status::success);
    // Opening inner seeks its parent to inner's start, 10.
    EXPECT_EQ(outer.tell(), 10);

    std::vector<std::uint8_t> buf(64);
    // Inner covers outer's 10..30, which is memory bytes 110..129, so a 64-byte read returns 20.
    EXPECT_EQ(inner.read(buf.data(), 64), 20u);
    EXPECT_TRUE(inner.isEOF());
    buf.resize(20);
    EXPECT_EQ(buf, pattern(20, 110));

    // A range reaching past its parent's end is cut short by the parent.
    BVIOSubStream beyond;
    ASSERT_EQ(beyond.initialize(&outer, 90, 150, false), Status::success);
    ASSERT_EQ(beyond.open(), Status::success);
    buf.assign(64, 0);
    // beyond asks for outer's 90..150 but outer ends at 100, so only 10 bytes come back. A seek to
    // 60 would be outer position 150 and is refused.
    EXPECT_EQ(beyond.read(buf.data(), 64), 10u);
    EXPECT_TRUE(beyond.isEOF());
    EXPECT_EQ(beyond.seek(60, BVIOStreamInf::kSeekStart), Status::streamInvalidArguments);
}

TEST(SubStream, InnerPositionOutsideTheRange)
{
    auto memory = memoryWith(300);
    BVIODynamicMemStream* raw = memory.get();
    BVIOSubStream sub;
    ASSERT_EQ(sub.initialize(std::move(memory), 100, 200), Status::success);
    ASSERT_EQ(sub.open(), Status::success);

    // Someone else moved the shared inner stream past the range.
    ASSERT_EQ(raw->seek(250, BVIOStreamInf::kSeekStart), Status::success);
    std::uint8_t buf[16] = {};
    // The inner position 250 is past the range's end of 200, so the read returns nothing and
    // reports end of file.
    EXPECT_EQ(sub.read(buf, sizeof buf), 0u);
    EXPECT_TRUE(sub.isEOF());
    EXPECT_EQ(sub.write(buf, sizeof buf), 0u);
    // The refused write clears the end-of-file flag and does not grow the inner stream, which
    // stays at 300 bytes.
    EXPECT_FALSE(sub.isEOF());
    EXPECT_EQ(raw->getDataSize(), 300u);

    // An inner stream with no position reads nothing and clears the flag.
    ASSERT_EQ(raw->close(), Status::success);
    // With the inner stream closed, tell reports -1 and a seek from the current position fails.
    EXPECT_EQ(sub.tell(), -1);
    EXPECT_EQ(sub.read(buf, sizeof buf), 0u);
    EXPECT_FALSE(sub.isEOF());
    EXPECT_EQ(sub.seek(0, BVIOStreamInf::kSeekCurrent), Status::failure);
}

TEST(SubStream, WritesStayInsideTheRange)
{
    auto memory = memoryWith(50);
    BVIODynamicMemStream* raw = memory.get();
    BVIOSubStream sub;
    ASSERT_EQ(sub.initialize(std::move(memory), 10, 20), Status::success);
    ASSERT_EQ(sub.open(), Status::success);
    ASSERT_EQ(sub.seek(6, BVIOStreamInf::kSeekStart), Status::success);
    const std::vector<std::uint8_t> ones(8, 1);
    // The range is memory bytes 10..20, so position 6 is byte 16. Of the 8 bytes only 4 fit,
    // landing in bytes 16..19, while bytes 15 and 20 keep their pattern values.
    EXPECT_EQ(sub.write(ones.data(), 8), 4u);
    const auto data = raw->getData();
    EXPECT_EQ(data[15], 15);
    EXPECT_EQ(data[16], 1);
    EXPECT_EQ(data[19], 1);
    EXPECT_EQ(data[20], 20);
}

TEST(SubStream, InitializeChecks)
{
    BVIODynamicMemStream memory;
    BVIOSubStream sub;
    // Before any initialize the substream refuses to open, has no position and cannot be
    // duplicated.
    EXPECT_EQ(sub.open(), Status::streamNotInitialized);
    EXPECT_EQ(sub.tell(), -1);
    EXPECT_FALSE(sub.isOpen());
    EXPECT_EQ(sub.duplicate(), nullptr);

    struct Case {
        std::int64_t start;
        std::int64_t end;
        BV_STATUS status;
    };
    // Empty ranges with start equal to end are accepted, even at INT64_MAX. A start after the end
    // or a negative start fails.
    const Case cases[] = {
        {0, 0, Status::success},    {5, 10, Status::success},  {10, 5, Status::failure},
        {-1, 10, Status::failure},  {INT64_MAX, INT64_MAX, Status::success},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sub.initialize(&memory, c.start, c.end, false), c.status)
            << c.start << ".." << c.end;
    }
    // A null inner stream is refused with streamInvalidArguments.
    EXPECT_EQ(sub.initialize(nullptr, 0, 10, false), Status::streamInvalidArguments);

    EXPECT_EQ(sub.initialize(std::make_unique<BVIODynamicMemStream>(), 10, 5), Status::failure);
    // The successful initialize from the loop does not survive the failed calls after it.
    EXPECT_EQ(sub.open(), Status::streamNotInitialized) << "a refused range leaves no inner stream";
}

TEST(SubStream, EmptyRangeAtTheEndOfItsSpan)
{
    BVIOSubStream sub;
    // initialize accepts offsets the inner stream cannot reach; this shows only when open seeks
    // there.
    ASSERT_EQ(sub.initialize(memoryWith(300), INT64_MAX - 1, INT64_MAX), Status::success);
    EXPECT_EQ(sub.open(), Status::streamInvalidArguments) << "the memory stream cannot seek that far";
}

TEST(SubStream, DuplicateSharesTheInnerStream)
{
    auto sub = std::make_unique<BVIOSubStream>();
    ASSERT_EQ(sub->initialize(memoryWith(300), 100, 200), Status::success);
    std::unique_ptr<BVIOStreamInf> copy = sub->duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->getID(), "bv_substream:");
    // Before it is opened, the duplicate reports failure as its last error.
    EXPECT_EQ(copy->getLastError(), Status::failure);

    // The duplicate keeps working after the owner is gone.
    sub.reset();
    // After the original is destroyed the copy still opens and reads, and its first byte is the
    // memory stream's byte 100.
    ASSERT_EQ(copy->open(), Status::success);
    std::uint8_t byte = 0;
    EXPECT_EQ(copy->read(&byte, 1), 1u);
    EXPECT_EQ(byte, pattern(1, 100)[0]);
}

TEST(SubStream, ReinitializingOnTheSameOwnedStream)
{
    auto memory = memoryWith(300);
    BVIODynamicMemStream* raw = memory.release();
    BVIOSubStream sub;
    // raw is released from its unique_ptr and handed over with the flag set to true.
    ASSERT_EQ(sub.initialize(raw, 0, 100, true), Status::success);
    // Initializing again with the same pointer must succeed and leave it usable: the first byte
    // read is the new start, 50.
    ASSERT_EQ(sub.initialize(raw, 50, 60, true), Status::success);
    ASSERT_EQ(sub.open(), Status::success);
    std::uint8_t byte = 0;
    EXPECT_EQ(sub.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 50);
}

} // namespace
} // namespace Brevant
