/*
 * Tests the free helpers shared by every stream type, using memory streams filled with a known
 * pattern as sources and sinks. getStreamSize must report a length without moving the caller's
 * position, and -1 where none is available. copyStream moves a byte count in chunks and turns a
 * short read or write into failure. closeAndDelete empties the pointer, and printToStream formats
 * text and returns the byte count or -1.
 */
#include "io/StreamInf.h"

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "io/NullStream.h"
#include "io/SubStream.h"

#include "IoTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Brevant {
namespace {

using IoTest::pattern;

// Builds an open memory stream holding pattern(size) and rewinds it, so copies and reads start at
// byte 0.
std::unique_ptr<BVIODynamicMemStream> memoryWith(std::size_t size)
{
    auto stream = createMemoryStream();
    EXPECT_NE(stream, nullptr);
    EXPECT_EQ(stream->writeFrom(pattern(size)), size);
    EXPECT_EQ(stream->seek(0, BVIOStreamInf::kSeekStart), Status::success);
    return stream;
}

// Copies the stream's bytes out so they can be compared with a pattern vector.
std::vector<std::uint8_t> contents(const BVIODynamicMemStream& stream)
{
    const auto data = stream.getData();
    return {data.begin(), data.end()};
}

TEST(StreamUtil, StreamSizeKeepsThePosition)
{
    auto memory = memoryWith(1000);
    ASSERT_EQ(memory->seek(123, BVIOStreamInf::kSeekStart), Status::success);
    EXPECT_EQ(getStreamSize(*memory), 1000);
    EXPECT_EQ(memory->tell(), 123);

    BVIOSubStream sub;
    ASSERT_EQ(sub.initialize(memory.get(), 100, 400, false), Status::success);
    ASSERT_EQ(sub.open(), Status::success);
    // The substream spans 100 to 400 of the memory stream, so its size is 400 - 100 = 300. Its own
    // position stays at 0 after the query.
    EXPECT_EQ(getStreamSize(sub), 300);
    EXPECT_EQ(sub.tell(), 0);

    ASSERT_EQ(memory->close(), Status::success);
    // Both a closed stream and the null stream give -1.
    EXPECT_EQ(getStreamSize(*memory), -1);
    BVIONullStream null;
    ASSERT_EQ(null.open(), Status::success);
    EXPECT_EQ(getStreamSize(null), -1);
}

TEST(StreamUtil, CopiesInChunks)
{
    struct Case {
        std::size_t sourceSize;
        std::int64_t count;
        std::size_t copied;
    };
    // The expected copy is the smaller of count and source size. For example, 5000 bytes asked of
    // a 1000-byte source copies 1000 and still reports success.
    const Case cases[] = {
        {200000, 200000, 200000}, // several chunks
        {200000, 65537, 65537},   // one byte past a chunk
        {1000, 5000, 1000},       // source ends early
        {1000, 0, 0},
    };
    for (const Case& c : cases) {
        auto src = memoryWith(c.sourceSize);
        auto dst = createMemoryStream();
        ASSERT_NE(dst, nullptr);
        EXPECT_EQ(copyStream(*dst, *src, c.count), Status::success) << c.count;
        EXPECT_EQ(contents(*dst), pattern(c.copied)) << c.count;
    }
    auto src = memoryWith(10);
    auto dst = createMemoryStream();
    // A negative count is refused with streamInvalidArguments rather than treated as "all".
    EXPECT_EQ(copyStream(*dst, *src, -1), Status::streamInvalidArguments);
}

TEST(StreamUtil, CopyReportsShortWritesAndReads)
{
    auto src = memoryWith(100);
    BVIONullStream closed;
    // The closed stream takes nothing and reports no error number: still a failure.
    EXPECT_EQ(copyStream(closed, *src, 100), Status::failure);

    auto dst = createMemoryStream();
    ASSERT_EQ(src->close(), Status::success);
    // A source that has been closed also makes the copy fail.
    EXPECT_EQ(copyStream(*dst, *src, 100), Status::failure);
}

TEST(StreamUtil, CloseAndDelete)
{
    std::unique_ptr<BVIOStreamInf> stream = createMemoryStream();
    EXPECT_EQ(closeAndDelete(stream), Status::success);
    EXPECT_EQ(stream, nullptr);
    // A second call on the already-null pointer still reports success.
    EXPECT_EQ(closeAndDelete(stream), Status::success);
}

TEST(StreamUtil, PrintsFormattedText)
{
    auto stream = createMemoryStream();
    // "width=640;" is 10 characters, which is the returned count.
    EXPECT_EQ(printToStream(*stream, "%s=%d;", "width", 640), 10);
    const std::string longText(5000, 'x');
    EXPECT_EQ(printToStream(*stream, "%s", longText.c_str()), 5000);
    const auto data = stream->getData();
    const std::string written(data.begin(), data.end());
    EXPECT_EQ(written, "width=640;" + longText);

    // 32 MiB of padding does not fit; nothing is written.
    EXPECT_EQ(printToStream(*stream, "%*d", 33554432, 1), -1);
    // The refused print leaves the earlier 10 + 5000 bytes as they were.
    EXPECT_EQ(stream->getDataSize(), 5010u);

    BVIONullStream closed;
    EXPECT_EQ(printToStream(closed, "abc"), -1);
    // An empty print writes nothing, so even a closed stream returns 0 instead of -1.
    EXPECT_EQ(printToStream(closed, "%s", ""), 0);
}

TEST(StreamUtil, SpanReadsAndWrites)
{
    auto stream = createMemoryStream();
    const std::vector<std::uint8_t> bytes = pattern(10000);
    EXPECT_EQ(stream->writeFrom(bytes), bytes.size());
    ASSERT_EQ(stream->seek(9000, BVIOStreamInf::kSeekStart), Status::success);
    std::vector<std::uint8_t> back(2000);
    // From 9000 of 10000 bytes only 1000 remain, so readInto fills half of the 2000-byte vector
    // and reaches the end.
    EXPECT_EQ(stream->readInto(back), 1000u);
    EXPECT_TRUE(stream->isEOF());
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.begin() + 1000), pattern(1000, 9000));
}

} // namespace
} // namespace Brevant
