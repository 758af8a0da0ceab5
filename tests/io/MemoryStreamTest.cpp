/*
 * Tests BVIODynamicMemStream, an in-memory stream whose single block grows on demand. A write past
 * the capacity enlarges the block by the growth factor, or to exactly the size needed when that is
 * not enough, up to kMaxCapacity. Most tests use openStream to initialize and open a stream in one
 * step; one passes its own allocate and free functions to count blocks. Also checked are seek
 * limits, reads past the end, zero-filled gaps, behaviour when closed, and getting the data out
 * through getData, duplicate and detachData.
 */
#include "io/MemoryStream.h"

#include "base/StatusCodes.h"

#include "IoTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

namespace Brevant {
namespace {

using IoTest::pattern;

// This uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
// returning void. A failure is still recorded, and the stream is returned anyway.
std::unique_ptr<BVIODynamicMemStream> openStream(std::uint32_t initialSize, float growth = 2.0f)
{
    auto stream = std::make_unique<BVIODynamicMemStream>();
    EXPECT_EQ(stream->initialize(initialSize, growth), Status::success);
    EXPECT_EQ(stream->open(), Status::success);
    return stream;
}

TEST(MemoryStream, GrowsPastItsFirstBlock)
{
    auto stream = openStream(16);
    EXPECT_EQ(stream->getCapacity(), 16u);
    const std::vector<std::uint8_t> bytes = pattern(130);
    EXPECT_EQ(stream->write(bytes.data(), 10), 10u);
    EXPECT_EQ(stream->getCapacity(), 16u);
    EXPECT_EQ(stream->write(bytes.data() + 10, 10), 10u);
    // 20 bytes exceed 16, and 16 × 2 = 32 is enough.
    EXPECT_EQ(stream->getCapacity(), 32u);
    // Doubling is not enough: the block grows to exactly what is needed.
    EXPECT_EQ(stream->write(bytes.data() + 20, 100), 100u);
    // 120 bytes are needed and 32 × 2 gives only 64, so the block becomes exactly 120. The next
    // write needs 130, which 120 × 2 = 240 covers.
    EXPECT_EQ(stream->getCapacity(), 120u);
    EXPECT_EQ(stream->write(bytes.data() + 120, 10), 10u);
    EXPECT_EQ(stream->getCapacity(), 240u);
    EXPECT_EQ(stream->getDataSize(), 130u);
    const auto data = stream->getData();
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), bytes);
}

TEST(MemoryStream, WriteAfterAGapZeroFills)
{
    auto stream = openStream(16);
    const std::vector<std::uint8_t> bytes(10, 0xEE);
    ASSERT_EQ(stream->write(bytes.data(), 10), 10u);
    // Seeking 50 past the 10-byte end puts the position at 60. Only the later write extends the
    // data, to 61 bytes, with offsets 10 to 59 zeroed.
    ASSERT_EQ(stream->seek(50, BVIOStreamInf::kSeekEnd), Status::success);
    EXPECT_EQ(stream->getDataSize(), 10u) << "a seek alone does not extend";
    const std::uint8_t one = 1;
    ASSERT_EQ(stream->write(&one, 1), 1u);
    EXPECT_EQ(stream->getDataSize(), 61u);
    const auto data = stream->getData();
    for (std::size_t i = 10; i < 60; ++i)
        ASSERT_EQ(data[i], 0) << i;
    EXPECT_EQ(data[9], 0xEE);
    EXPECT_EQ(data[60], 1);
}

TEST(MemoryStream, InitializeChecksGrowth)
{
    struct Case {
        float growth;
        BV_STATUS status;
    };
    // Accepted growth lies strictly above 1.0 and includes 2.0 but not 2.5. Negative factors,
    // factors below one and NaN are refused.
    const Case cases[] = {
        {1.0f, Status::streamInvalidArguments},
        {2.5f, Status::streamInvalidArguments},
        {0.5f, Status::streamInvalidArguments},
        {-2.0f, Status::streamInvalidArguments},
        {std::nanf(""), Status::streamInvalidArguments},
        {1.01f, Status::success},
        {2.0f, Status::success},
    };
    for (const Case& c : cases) {
        BVIODynamicMemStream stream;
        EXPECT_EQ(stream.initialize(16, c.growth), c.status) << c.growth;
    }

    auto open = openStream(16);
    // Re-initializing an open stream is refused through both overloads.
    EXPECT_EQ(open->initialize(16, 2.0f), Status::streamInvalidState);
    EXPECT_EQ(open->initialize(16, std::malloc, std::free, nullptr, 2.0f),
              Status::streamInvalidState);

    BVIODynamicMemStream stream;
    // A null allocate function is refused. The third argument may be null, as the own-allocator
    // test below shows.
    EXPECT_EQ(stream.initialize(16, nullptr, std::free, nullptr, 2.0f),
              Status::streamInvalidArguments);
    // A first block of 0x80000000 bytes is refused with streamOutOfMemory.
    EXPECT_EQ(stream.initialize(0x80000000u, 2.0f), Status::streamOutOfMemory);
    EXPECT_EQ(stream.initialize(0, 2.0f), Status::success);
    ASSERT_EQ(stream.open(), Status::success);
    const std::uint8_t byte = 7;
    EXPECT_EQ(stream.write(&byte, 1), 1u);
    // From zero capacity, multiplying by the growth factor still gives zero, so growth falls back
    // to exactly the one byte needed.
    EXPECT_EQ(stream.getCapacity(), 1u);
}

TEST(MemoryStream, ReadsAtAndPastTheEnd)
{
    auto stream = openStream(64);
    const std::vector<std::uint8_t> bytes = pattern(20);
    ASSERT_EQ(stream->write(bytes.data(), 20), 20u);

    struct Case {
        std::int64_t seekTo;
        std::uint32_t count;
        std::uint32_t expected;
        bool eof;
        std::int64_t after;
    };
    // On a 20-byte stream, 15 + 10 returns 5 and sets EOF, and reads at or past the end return 0
    // with EOF. A zero-byte read never sets EOF. At 10 it keeps the position, but from 40 it still
    // brings the position back to the end (20).
    const Case cases[] = {
        {0, 20, 20, false, 20},  {15, 10, 5, true, 20},  {20, 1, 0, true, 20},
        {40, 4, 0, true, 20},    {10, 0, 0, false, 10},  {40, 0, 0, false, 20},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(stream->seek(c.seekTo, BVIOStreamInf::kSeekStart), Status::success);
        // One extra 0xFF byte after the request catches any write beyond the bytes reported.
        std::vector<std::uint8_t> buf(c.count + 1u, 0xFF);
        EXPECT_EQ(stream->read(buf.data(), c.count), c.expected) << c.seekTo << "+" << c.count;
        EXPECT_EQ(stream->isEOF(), c.eof) << c.seekTo << "+" << c.count;
        EXPECT_EQ(stream->tell(), c.after) << c.seekTo << "+" << c.count;
        if (c.expected > 0) {
            EXPECT_EQ(buf[0], bytes[static_cast<std::size_t>(c.seekTo)]);
        }
        EXPECT_EQ(buf[c.expected], 0xFF) << "nothing written past the bytes read";
    }
}

TEST(MemoryStream, Seeks)
{
    auto stream = openStream(16);
    const std::vector<std::uint8_t> bytes = pattern(10);
    ASSERT_EQ(stream->write(bytes.data(), 10), 10u);
    ASSERT_EQ(stream->seek(4, BVIOStreamInf::kSeekStart), Status::success);

    constexpr std::int64_t kMax = static_cast<std::int64_t>(BVIODynamicMemStream::kMaxCapacity);
    struct Case {
        std::int64_t offset;
        std::uint32_t origin;
        BV_STATUS status;
        std::int64_t position;
    };
    // Starting at 4 in 10 bytes: +3 gives 7 and -7 gives 0, while any seek below 0 fails without
    // moving. Seeking exactly to kMaxCapacity works, but going beyond it, or passing an offset
    // below the 32-bit signed range, is an invalid argument. Unlike the file stream, origins 0 and
    // 1 here return plain failure.
    const Case cases[] = {
        {3, BVIOStreamInf::kSeekCurrent, Status::success, 7},
        {-7, BVIOStreamInf::kSeekCurrent, Status::success, 0},
        {-1, BVIOStreamInf::kSeekCurrent, Status::failure, 0},
        {-5, BVIOStreamInf::kSeekStart, Status::failure, 0},
        {-11, BVIOStreamInf::kSeekEnd, Status::failure, 0},
        {-10, BVIOStreamInf::kSeekEnd, Status::success, 0},
        {kMax, BVIOStreamInf::kSeekStart, Status::success, kMax},
        {1, BVIOStreamInf::kSeekCurrent, Status::streamInvalidArguments, kMax},
        {kMax + 1, BVIOStreamInf::kSeekStart, Status::streamInvalidArguments, kMax},
        {std::numeric_limits<std::int32_t>::min() - 1LL, BVIOStreamInf::kSeekEnd,
         Status::streamInvalidArguments, kMax},
        {0, 0, Status::failure, kMax},
        {0, 1, Status::failure, kMax},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream->seek(c.offset, c.origin), c.status) << c.offset << " from " << c.origin;
        EXPECT_EQ(stream->tell(), c.position) << c.offset << " from " << c.origin;
    }
}

TEST(MemoryStream, GrowthBeyondTheLimitFails)
{
    auto stream = openStream(16);
    const std::vector<std::uint8_t> bytes = pattern(8);
    ASSERT_EQ(stream->write(bytes.data(), 8), 8u);
    const auto limit = static_cast<std::int64_t>(BVIODynamicMemStream::kMaxCapacity);
    struct Case {
        std::int64_t seekTo;
        std::uint32_t count;
    };
    // Each row would need more than kMaxCapacity bytes, by starting at or near the limit, by a
    // count of 2^32 - 1, or both. The write is refused whole rather than cut short.
    const Case cases[] = {{limit, 1}, {limit - 10, 100}, {0, 0xFFFFFFFFu}, {limit, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        ASSERT_EQ(stream->seek(c.seekTo, BVIOStreamInf::kSeekStart), Status::success);
        EXPECT_EQ(stream->write(bytes.data(), c.count), 0u) << c.seekTo << "+" << c.count;
        EXPECT_EQ(stream->getLastError(), Status::streamOutOfMemory);
    }
    // Still usable, with what it held.
    EXPECT_EQ(stream->getCapacity(), 16u);
    EXPECT_EQ(stream->getDataSize(), 8u);
    ASSERT_EQ(stream->seek(8, BVIOStreamInf::kSeekStart), Status::success);
    EXPECT_EQ(stream->write(bytes.data(), 8), 8u);
    // After a successful write the last error reads Status::failure, the same value a fresh stream
    // reports in the Factory test.
    EXPECT_EQ(stream->getLastError(), Status::failure);
}

// Allocation functions that fail once a budget is used up.
std::size_t g_budget = 0;
int g_frees = 0;

// The budget limits each single request, not a running total, so any block up to g_budget bytes
// succeeds.
void* budgetAlloc(std::size_t size)
{
    if (size > g_budget)
        return nullptr;
    return std::malloc(size);
}

void budgetFree(void* block)
{
    // Counting every block handed back lets the test see when the stream frees old blocks.
    ++g_frees;
    std::free(block);
}

TEST(MemoryStream, OwnAllocatorWithoutRealloc)
{
    g_budget = 64;
    g_frees = 0;
    {
        BVIODynamicMemStream stream;
        // The third function is null, so growing must allocate a new block, copy the data, and
        // free the old one.
        ASSERT_EQ(stream.initialize(16, budgetAlloc, budgetFree, nullptr, 2.0f), Status::success);
        ASSERT_EQ(stream.open(), Status::success);
        const std::vector<std::uint8_t> bytes = pattern(100);
        // 40 bytes exceed 16, and 16 × 2 = 32 is too small, so a 40-byte block is allocated and
        // the 16-byte one is freed.
        EXPECT_EQ(stream.write(bytes.data(), 40), 40u);
        EXPECT_EQ(stream.getCapacity(), 40u);
        EXPECT_EQ(g_frees, 1) << "the first block went back";

        // The next block would exceed the budget: the old one stays.
        EXPECT_EQ(stream.write(bytes.data() + 40, 60), 0u);
        EXPECT_EQ(stream.getLastError(), Status::streamOutOfMemory);
        EXPECT_EQ(stream.getDataSize(), 40u);
        const auto data = stream.getData();
        EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()),
                  std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 40));

        // A copy needs one more block of the same capacity.
        EXPECT_NE(stream.duplicate(), nullptr);
        g_budget = 0;
        EXPECT_EQ(stream.duplicate(), nullptr);
        EXPECT_EQ(stream.getLastError(), Status::streamOutOfMemory);
        // The first duplicate's 40-byte block was freed when that temporary copy was destroyed,
        // and the failed one allocated nothing, so the count is 2. Destroying the stream later
        // makes it 3.
        EXPECT_EQ(g_frees, 2);
    }
    EXPECT_EQ(g_frees, 3);
}

TEST(MemoryStream, CloseKeepsTheData)
{
    auto stream = openStream(16);
    const std::vector<std::uint8_t> bytes = pattern(12);
    ASSERT_EQ(stream->write(bytes.data(), 12), 12u);
    ASSERT_EQ(stream->close(), Status::success);
    EXPECT_FALSE(stream->isOpen());
    // Closing keeps the bytes but refuses reads and writes, and tell reports -1. Reopening starts
    // again at offset 0.
    EXPECT_EQ(stream->tell(), -1);
    std::uint8_t buf[12] = {};
    EXPECT_EQ(stream->read(buf, 12), 0u);
    EXPECT_EQ(stream->write(buf, 12), 0u);
    EXPECT_EQ(stream->getDataSize(), 12u);

    ASSERT_EQ(stream->open(), Status::success);
    EXPECT_EQ(stream->tell(), 0);
    EXPECT_EQ(stream->read(buf, 12), 12u);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 12), bytes);
}

TEST(MemoryStream, DuplicateIsAClosedCopy)
{
    auto stream = openStream(16);
    const std::vector<std::uint8_t> bytes = pattern(20);
    ASSERT_EQ(stream->write(bytes.data(), 20), 20u);
    std::unique_ptr<BVIOStreamInf> copy = stream->duplicate();
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->isOpen());
    // A memory stream's ID is this fixed text, and the copy carries it too.
    EXPECT_STREQ(copy->getID(), "bv_dynamicmemstream:");
    // The cast is needed because duplicate returns the base interface.
    auto& memory = static_cast<BVIODynamicMemStream&>(*copy);
    EXPECT_EQ(memory.getCapacity(), stream->getCapacity());

    // Changing the original leaves the copy alone.
    ASSERT_EQ(stream->seek(0, BVIOStreamInf::kSeekStart), Status::success);
    const std::uint8_t mark = 0xAB;
    ASSERT_EQ(stream->write(&mark, 1), 1u);
    ASSERT_EQ(copy->open(), Status::success);
    std::vector<std::uint8_t> back(20);
    EXPECT_EQ(copy->readInto(back), 20u);
    EXPECT_EQ(back, bytes);
}

TEST(MemoryStream, DetachHandsTheBlockOver)
{
    auto stream = openStream(16);
    const std::vector<std::uint8_t> bytes = pattern(20);
    ASSERT_EQ(stream->write(bytes.data(), 20), 20u);
    const std::uint64_t size = stream->getDataSize();
    // detachData hands the block to the caller inside a Block. The stream is left closed, with no
    // capacity and no data.
    BVIODynamicMemStream::Block block = stream->detachData();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::vector<std::uint8_t>(block.get(), block.get() + size), bytes);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(stream->getCapacity(), 0u);
    EXPECT_EQ(stream->getDataSize(), 0u);
    EXPECT_TRUE(stream->getData().empty());

    // The emptied stream starts over from nothing.
    ASSERT_EQ(stream->open(), Status::success);
    EXPECT_EQ(stream->write(bytes.data(), 5), 5u);
    // Growth from zero capacity gives exactly the 5 bytes needed.
    EXPECT_EQ(stream->getCapacity(), 5u);
    EXPECT_NE(stream->duplicate(), nullptr);
}

TEST(MemoryStream, Factory)
{
    // createMemoryStream returns a stream that is already open, with a 4096-byte first block and
    // position 0.
    auto stream = createMemoryStream();
    ASSERT_NE(stream, nullptr);
    EXPECT_TRUE(stream->isOpen());
    EXPECT_EQ(stream->getCapacity(), 4096u);
    EXPECT_EQ(stream->tell(), 0);
    EXPECT_FALSE(stream->isEOF());
    // A fresh stream reports Status::failure as its last error even though no call has failed yet.
    EXPECT_EQ(stream->getLastError(), Status::failure);
}

} // namespace
} // namespace Brevant
