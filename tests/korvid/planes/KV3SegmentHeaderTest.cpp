/*
 * Checks the segment header codec in both directions: write must produce an exact byte form from a
 * data flag, a raw flag, a count and a version, and parse must read that form back with its byte
 * size while ignoring what follows it. Versions 5 and 1 share their short forms, but version 5
 * ends at four bytes and version 1 runs to eight. The refusals cover truncated input, zero counts
 * without data, counts too large to write, and a version 1 eighth byte that continues.
 */
#include "korvid/planes/KV3SegmentHeader.h"

#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevant {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(KV3SegmentHeader, Forms)
{
    // One round trip: the flags and count given to write, the version that picks the form, and the
    // exact bytes write must produce.
    struct Case {
        std::int32_t version;
        bool data;
        bool raw;
        std::uint64_t count;
        Bytes bytes;
    };
    // Counts sit on each side of a change in length, e.g. 4095 takes two bytes and 4096 three;
    // 1<<19 gives the same four bytes in both versions, version 1 needs five bytes for 1<<26, and
    // version 5 still fits (1<<27)-1 in four.
    const Case cases[] = {
        {5, true, false, 0, {0x80}},
        {5, true, true, 31, {0xDF}},
        {5, false, false, 1, {0x01}},
        {5, false, false, 32, {0x20, 0x01}},
        {5, true, false, 4095, {0xBF, 0x7F}},
        {5, true, false, 4096, {0xA0, 0x80, 0x01}},
        {5, false, false, (1u << 19) - 1, {0x3F, 0xFF, 0x7F}},
        {5, false, false, 1u << 19, {0x20, 0x80, 0x80, 0x01}},
        // The fourth byte is all value: its top bit is no continuation.
        {5, true, false, (1u << 27) - 1, {0xBF, 0xFF, 0xFF, 0xFF}},
        {1, true, false, 5, {0x85}},
        {1, false, false, (1u << 19) - 1, {0x3F, 0xFF, 0x7F}},
        {1, false, false, 1u << 19, {0x20, 0x80, 0x80, 0x01}},
        {1, false, false, 1u << 26, {0x20, 0x80, 0x80, 0x80, 0x01}},
        {1, true, true, (std::uint64_t{1} << 54) - 1,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " N=" << c.count);
        Bytes out;
        ASSERT_EQ(KV3SegmentHeader::write(c.data, c.raw, c.count, c.version, out), Status::success);
        EXPECT_EQ(out, c.bytes);
        // Followed by other bytes, which the header does not take.
        Bytes more = c.bytes;
        more.insert(more.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        KV3SegmentHeader h;
        ASSERT_EQ(KV3SegmentHeader::parse(more, c.version, h), Status::success);
        EXPECT_EQ(h.hasData, c.data);
        EXPECT_EQ(h.raw, c.raw);
        EXPECT_EQ(h.count, c.count);
        // size counts only the header's own bytes, never the eight appended ones.
        EXPECT_EQ(h.size, c.bytes.size());
    }
}

// Parse accepts a form longer than it needs to be: a count of 3 spread over four version 1 bytes,
// with size reporting all four as taken.
TEST(KV3SegmentHeader, LongerFormsThanNeededAreRead)
{
    KV3SegmentHeader h;
    ASSERT_EQ(KV3SegmentHeader::parse(Bytes{0xA3, 0x80, 0x80, 0x00}, 1, h), Status::success);
    EXPECT_TRUE(h.hasData);
    EXPECT_EQ(h.count, 3u);
    EXPECT_EQ(h.size, 4u);
}

// A version 1 header whose eighth byte continues is a context error whether or not a ninth byte
// follows; a zero count without data and bytes ending inside the header are read errors.
TEST(KV3SegmentHeader, Refusals)
{
    struct Case {
        std::int32_t version;
        Bytes bytes;
        BV_STATUS status;
    };
    const Case cases[] = {
        // The eighth byte of a version 1 header still continues.
        {1, {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, Status::korvidBadContext},
        {1, {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, Status::korvidBadContext},
        // An empty run of nothing.
        {1, {0x00}, Status::korvidReadError},
        {5, {0x00}, Status::korvidReadError},
        {5, {0x20, 0x00}, Status::korvidReadError},
        {5, {0x40}, Status::korvidReadError},
        // The bytes end inside the header.
        {5, {}, Status::korvidReadError},
        {5, {0x20}, Status::korvidReadError},
        {5, {0x20, 0x80, 0x80}, Status::korvidReadError},
        {1, {0xA0, 0x80, 0x80, 0x80, 0x80}, Status::korvidReadError},
    };
    for (const Case& c : cases) {
        KV3SegmentHeader h;
        EXPECT_EQ(KV3SegmentHeader::parse(c.bytes, c.version, h), c.status)
            << "v" << c.version << " size " << c.bytes.size();
    }
}

// The largest counts written in Forms are one below these limits. A zero count with neither flag
// is refused here, although Forms shows version 5 writing a zero count when data is set.
TEST(KV3SegmentHeader, WriteRefusesWhatTheFormCannotHold)
{
    Bytes out;
    EXPECT_EQ(KV3SegmentHeader::write(true, false, std::uint64_t{1} << 27, 5, out),
              Status::korvidBadArgument);
    EXPECT_EQ(KV3SegmentHeader::write(false, false, std::uint64_t{1} << 54, 1, out),
              Status::korvidBadArgument);
    EXPECT_EQ(KV3SegmentHeader::write(false, false, 0, 1, out), Status::korvidBadArgument);
    // All three calls were refused and out is still empty, so a refused write appends no bytes.
    EXPECT_TRUE(out.empty());
}

} // namespace
} // namespace Brevant
