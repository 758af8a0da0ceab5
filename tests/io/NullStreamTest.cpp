/*
 * Tests the null stream, which stores nothing but keeps a byte position. While it is closed it
 * moves no bytes, refuses seeks and reports position zero. Once it is open, every write is
 * accepted, reads fill the caller's buffer with zeros, and both advance the same counter.
 * duplicate gives an unopened copy, and getShared returns the same already-open instance on each
 * call.
 */
#include "io/NullStream.h"

#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevant {
namespace {

TEST(NullStream, ClosedStreamMovesNothing)
{
    BVIONullStream stream;
    EXPECT_FALSE(stream.isOpen());
    std::uint8_t buf[4] = {};
    EXPECT_EQ(stream.read(buf, 4), 0u);
    EXPECT_EQ(stream.write(buf, 4), 0u);
    EXPECT_EQ(stream.seek(0, BVIOStreamInf::kSeekStart), Status::failure);
    EXPECT_EQ(stream.tell(), 0);
    EXPECT_FALSE(stream.isEOF());
}

TEST(NullStream, CountsPositions)
{
    BVIONullStream stream;
    ASSERT_EQ(stream.open(), Status::success);
    std::vector<std::uint8_t> buf(100, 0xFF);
    EXPECT_EQ(stream.write(buf.data(), 100), 100u);
    // Reading 50 bytes overwrites only the first half of the 100-byte buffer with zeros. The
    // position goes from 100 after the write to 150 after the read.
    EXPECT_EQ(stream.read(buf.data(), 50), 50u);
    EXPECT_EQ(buf[0], 0) << "read bytes are zeros, not stale memory";
    EXPECT_EQ(buf[49], 0);
    EXPECT_EQ(buf[50], 0xFF);
    EXPECT_EQ(stream.tell(), 150);
    EXPECT_FALSE(stream.isEOF());

    struct Case {
        std::int64_t offset;
        std::uint32_t origin;
        BV_STATUS status;
        std::int64_t position;
    };
    // Rows run in order on one stream, so each starts where the last one left the position. 10
    // from the start gives 10, 5 more gives 15, and -15 returns to 0. A step below zero, a seek
    // from the end or origin 7 fails and keeps the position.
    const Case cases[] = {
        {10, BVIOStreamInf::kSeekStart, Status::success, 10},
        {5, BVIOStreamInf::kSeekCurrent, Status::success, 15},
        {-15, BVIOStreamInf::kSeekCurrent, Status::success, 0},
        {-1, BVIOStreamInf::kSeekCurrent, Status::failure, 0},
        {-1, BVIOStreamInf::kSeekStart, Status::failure, 0},
        {0, BVIOStreamInf::kSeekEnd, Status::failure, 0},
        {0, 7, Status::failure, 0},
        {INT64_MAX, BVIOStreamInf::kSeekStart, Status::success, INT64_MAX},
        {1, BVIOStreamInf::kSeekCurrent, Status::failure, INT64_MAX},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream.seek(c.offset, c.origin), c.status) << c.offset << " from " << c.origin;
        EXPECT_EQ(stream.tell(), c.position) << c.offset << " from " << c.origin;
    }
    // Counting past the largest position is refused rather than wrapped.
    EXPECT_EQ(stream.write(buf.data(), 1), 0u);
    // At INT64_MAX one more byte cannot be counted, so both the seek and the write are refused and
    // the position stays put.
    EXPECT_EQ(stream.tell(), INT64_MAX);

    EXPECT_EQ(stream.close(), Status::success);
    EXPECT_FALSE(stream.isOpen());
}

TEST(NullStream, DuplicateAndShared)
{
    BVIONullStream stream;
    ASSERT_EQ(stream.open(), Status::success);
    std::unique_ptr<BVIOStreamInf> copy = stream.duplicate();
    ASSERT_NE(copy, nullptr);
    // The copy starts closed even though its source was open.
    EXPECT_FALSE(copy->isOpen());
    EXPECT_STREQ(copy->getID(), "null://null");
    EXPECT_EQ(copy->getLastError(), Status::success);

    BVIONullStream& shared = BVIONullStream::getShared();
    EXPECT_EQ(&shared, &BVIONullStream::getShared());
    EXPECT_TRUE(shared.isOpen());
    const std::uint8_t byte = 1;
    EXPECT_EQ(shared.write(&byte, 1), 1u);
}

} // namespace
} // namespace Brevant
