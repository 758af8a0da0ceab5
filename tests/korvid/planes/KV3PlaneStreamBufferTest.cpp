/*
 * Checks KV3StreamBuffer against KV3DirectReader over a memory stream whose byte at offset i is i
 * % 251, so any expected slice can be rebuilt from its offset. Both readers are limited to a start
 * and an end offset. The tests cover random and sequential reads, repositioning, reads outside the
 * range, and a range longer than the stream itself.
 */
#include "korvid/planes/KV3StreamBuffer.h"

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace Brevant {
namespace {

// Writes size bytes of the pattern and checks that writeFrom took all of them.
std::unique_ptr<BVIODynamicMemStream> streamOf(std::size_t size)
{
    auto stream = createMemoryStream();
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i % 251);
    EXPECT_EQ(stream->writeFrom(bytes), size);
    return stream;
}

// Rebuilds the n pattern bytes starting at offset at, matching streamOf.
std::vector<std::uint8_t> expected(std::int64_t at, std::size_t n)
{
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>((static_cast<std::size_t>(at) + i) % 251);
    return bytes;
}

TEST(KV3PlaneStreamBuffer, RandomReadsMatchTheStream)
{
    auto stream = streamOf(30000);
    constexpr std::int64_t start = 100;
    constexpr std::int64_t end = 29000;
    KV3StreamBuffer buffered(*stream, start, end);
    KV3DirectReader direct(*stream, start, end);
    std::mt19937 rng(3);
    // 3000 reads with a fixed seed. About one in ten asks for up to 8999 bytes and the rest for up
    // to 39, and at is chosen so that at + n stays below end.
    for (int i = 0; i < 3000; ++i) {
        // Mostly small reads near each other, some larger than the window.
        const std::size_t n = rng() % 10 == 0 ? rng() % 9000 : rng() % 40;
        const std::int64_t at =
            start + static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(end - start - n));
        std::vector<std::uint8_t> a(n), b(n);
        // Each read must match both the pattern and the unbuffered reader.
        ASSERT_EQ(buffered.readAt(at, a), Status::success) << at << " " << n;
        ASSERT_EQ(direct.readAt(at, b), Status::success);
        ASSERT_EQ(a, expected(at, n));
        ASSERT_EQ(b, a);
    }
}

TEST(KV3PlaneStreamBuffer, SequentialReadsAcrossTheWindow)
{
    auto stream = streamOf(20000);
    KV3StreamBuffer buffer(*stream, 0, 20000);
    // Starts at 4000 and reads sizes around 4095, 4096 and 4097 back to back, checking the cursor
    // after each; the sum takes at to 16395.
    ASSERT_EQ(buffer.setPosition(4000), Status::success);
    std::int64_t at = 4000;
    for (std::size_t n : {50u, 46u, 3u, 4095u, 1u, 4096u, 4097u, 7u}) {
        std::vector<std::uint8_t> got(n);
        ASSERT_EQ(buffer.read(got), Status::success);
        EXPECT_EQ(got, expected(at, n)) << n;
        at += static_cast<std::int64_t>(n);
        EXPECT_EQ(buffer.getPosition(), at);
    }
    // Back into the window only moves the cursor.
    ASSERT_EQ(buffer.setPosition(at - 3), Status::success);
    // Rereads 16392 to 16394, which the last 7-byte read has just covered.
    std::vector<std::uint8_t> got(3);
    ASSERT_EQ(buffer.read(got), Status::success);
    EXPECT_EQ(got, expected(at - 3, 3));
}

TEST(KV3PlaneStreamBuffer, OutsideTheRange)
{
    auto stream = streamOf(1000);
    KV3StreamBuffer buffer(*stream, 100, 900);
    KV3DirectReader direct(*stream, 100, 900);
    std::vector<std::uint8_t> four(4);
    for (KV3ByteReader* reader : {static_cast<KV3ByteReader*>(&buffer),
                                  static_cast<KV3ByteReader*>(&direct)}) {
        // The valid range is 100 up to but not including 900. 99 is before it, 897 + 4 = 901 runs
        // one past it and -5 is negative. 896 + 4 ends exactly at 900, and an empty read at 900
        // succeeds.
        EXPECT_EQ(reader->readAt(99, four), Status::korvidFormatError);
        EXPECT_EQ(reader->readAt(897, four), Status::korvidFormatError);
        EXPECT_EQ(reader->readAt(-5, four), Status::korvidFormatError);
        EXPECT_EQ(reader->readAt(896, four), Status::success);
        EXPECT_EQ(four, expected(896, 4));
        EXPECT_EQ(reader->readAt(900, std::span<std::uint8_t>()), Status::success);
    }
    // Positioning past the end of the range is refused as well.
    EXPECT_EQ(buffer.setPosition(901), Status::korvidFormatError);
}

TEST(KV3PlaneStreamBuffer, StreamShorterThanTheRange)
{
    // The range claims 800 bytes but the stream has 500. A read of 495 to 504 crosses the stream
    // end and both readers report korvidReadError. For 10 to 19, which the stream holds, only the
    // direct reader is expected to succeed.
    auto stream = streamOf(500);
    KV3StreamBuffer buffer(*stream, 0, 800);
    KV3DirectReader direct(*stream, 0, 800);
    std::vector<std::uint8_t> bytes(10);
    EXPECT_EQ(buffer.readAt(495, bytes), Status::korvidReadError);
    EXPECT_EQ(direct.readAt(495, bytes), Status::korvidReadError);
    EXPECT_EQ(buffer.readAt(10, bytes), Status::korvidReadError);
    EXPECT_EQ(direct.readAt(10, bytes), Status::success);
}

} // namespace
} // namespace Brevant
