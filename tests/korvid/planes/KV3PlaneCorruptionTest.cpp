// Plane data that is truncated, corrupt or inconsistent with its image.

#include "base/StatusCodes.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/planes/KV3PlaneWriter.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevant {
namespace {

using namespace KV3PlaneTest;
using Bytes = std::vector<std::uint8_t>;

// Each test holds both variables at nullptr through a ScopedEnv member, built before the test body
// and destroyed after it.
class KV3PlaneCorruptionTest : public testing::Test {
protected:
    ScopedEnv m_model{kKV3MemoryModelVariable, nullptr};
    ScopedEnv m_buffers{kKV3StreamBuffersVariable, nullptr};
};

// Wraps plane data as a planeset payload: a version byte, a kind byte, then the data's length as 8
// bytes with the most significant first, then the data. Three data bytes under version 5, kind 0
// give 5, 0, seven zero bytes, 3, then the three bytes.
Bytes payload(std::int32_t version, std::int32_t kind, const Bytes& data)
{
    Bytes p{static_cast<std::uint8_t>(version), static_cast<std::uint8_t>(kind)};
    for (int i = 7; i >= 0; --i)
        p.push_back(static_cast<std::uint8_t>(std::uint64_t{data.size()} >> (8 * i)));
    p.insert(p.end(), data.begin(), data.end());
    return p;
}

// The statuses that damaged input may produce; any other status, korvidBadArgument included,
// counts as a failure where this is checked.
bool isFileStatus(BV_STATUS st)
{
    return st == Status::korvidReadError || st == Status::korvidFormatError ||
           st == Status::korvidBadContext || st == Status::korvidCorruptFile;
}

TEST_F(KV3PlaneCorruptionTest, LayoutsByteForByte)
{
    // Two blocks of two bands; plane 2 of band 0 in block 0, plane 3 of band
    // 1 (raw) in block 1. Plane data starts 23 bytes after the packet header.
    const KV3ImageInfo info = makeInfo(16, 8, 0, 8, 2);
    struct Case {
        std::int32_t version;
        std::int32_t kind;
        std::uint64_t rasterBlocks;
        Bytes data;
    };
    // Kind 0 writes the same bytes under versions 1 and 5, and kinds 2 and 3 add the locators and
    // sequences described below, so any change in the writer's layout shows here byte by byte.
    const Case cases[] = {
        {5, 0, 1, {0x02, 0x83, 1, 2, 3, 0x20, 0x03, 0xC2, 4, 5, 0x1C}},
        {1, 0, 1, {0x02, 0x83, 1, 2, 3, 0x20, 0x03, 0xC2, 4, 5, 0x1C}},
        // Locator from the packet header: 23 + 4 + 5 bodies.
        {5, 2, 1, {0, 0, 0, 32, 1, 2, 3, 4, 5, 0x02, 0x83, 0x20, 0x03, 0xC2, 0x1C}},
        // Locator from the payload: 10 + 8 + 5 bodies.
        {1, 2, 1, {0, 0, 0, 0, 0, 0, 0, 23, 1, 2, 3, 4, 5, 0x02, 0x83, 0x20, 0x03, 0xC2, 0x1C}},
        // Two sequences, one per block; each covers all 128 descriptors.
        {5, 3, 2, {0, 0, 0, 0, 0, 0, 0, 2,
                   0, 0, 0, 38, 1, 2, 3, 0x02, 0x83, 0x3D, 0x03,
                   0, 0, 0, 48, 4, 5, 0x23, 0x03, 0xC2, 0x1C}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "v" << c.version << " kind " << c.kind);
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, c.version, c.kind), Status::success);
        // Two raster blocks give kind 3 its two sequences; the other cases use one.
        writer.setRasterBlockCount(c.rasterBlocks);
        // Keys are subband, block, band and plane; the second segment is marked raw.
        ASSERT_EQ(writer.setSegment({0, 0, 0, 2}, {{1, 2, 3}, false, {}}), Status::success);
        ASSERT_EQ(writer.setSegment({0, 1, 1, 3}, {{4, 5}, true, {}}), Status::success);
        Bytes data;
        // Plane data follows the 10 bytes that payload() puts in front of it, so its stream offset
        // is kFakeHeaderSize + 10, and the positions written into locators depend on that.
        ASSERT_EQ(writer.writePlaneData(kFakeHeaderSize + 10, data), Status::success);
        EXPECT_EQ(data, c.data);

        // The written bytes are then read back through a source and a client.
        PlanesetStream planes = makeStream(payload(c.version, c.kind, c.data));
        KV3PlaneSource source;
        ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout, 2),
                  Status::success);
        std::unique_ptr<KV3FilePlaneStoreClient> client;
        ASSERT_EQ(source.createClient(false, client), Status::success);
        // Records are indexed band × 32 + plane over 2 bands: band 0 plane 2 is record 2, band 1
        // plane 3 is record 35.
        std::vector<KV3SegmentRecord> records(64);
        ASSERT_EQ(client->loadBlock(0, 0, records), Status::success);
        EXPECT_EQ(records[2].data, (Bytes{1, 2, 3}));
        ASSERT_EQ(client->loadBlock(0, 1, records), Status::success);
        EXPECT_EQ(records[35].data, (Bytes{4, 5}));
        // The raw flag given to setSegment survives the round trip.
        EXPECT_TRUE(records[35].isRaw());
    }
}

TEST_F(KV3PlaneCorruptionTest, HandMadePlaneData)
{
    // One block, one band: 32 descriptors.
    const KV3ImageInfo info = makeInfo(8, 8, 0, 8, 1);
    struct Case {
        const char* what;
        std::int32_t version;
        std::int32_t kind;
        Bytes data;
        BV_STATUS status;
    };
    // The case names tell what each byte string does, and the statuses sort the damage: too few or
    // too many descriptors, cut headers and missing raster blocks give korvidReadError; lengths,
    // locators or raster blocks pointing outside the data or backwards give korvidCorruptFile; the
    // over-long header gives korvidBadContext; an unknown version or kind gives korvidBadArgument.
    const Case cases[] = {
        {"one run of all", 5, 0, {0x20, 0x01}, Status::success},
        {"trailing bytes", 5, 0, {0x20, 0x01, 0x05}, Status::success},
        {"one descriptor short", 5, 0, {0x1F}, Status::korvidReadError},
        {"one descriptor over", 5, 0, {0x21, 0x01}, Status::korvidReadError},
        {"segment, then nothing", 5, 0, {0x81, 0xAA}, Status::korvidReadError},
        {"no plane data", 5, 0, {}, Status::korvidReadError},
        {"run of nothing", 5, 0, {0x00}, Status::korvidReadError},
        {"header cut", 5, 0, {0x20}, Status::korvidReadError},
        {"segment past the end", 5, 0, {0x85, 1, 2}, Status::korvidCorruptFile},
        {"largest segment", 5, 0, {0xBF, 0xFF, 0xFF, 0xFF, 0}, Status::korvidCorruptFile},
        {"huge segment", 1, 0, {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3},
         Status::korvidCorruptFile},
        {"huge run", 1, 0, {0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, Status::korvidReadError},
        {"nine-byte header", 1, 0, {0xA0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
         Status::korvidBadContext},
        {"locator", 1, 2, {0, 0, 0, 0, 0, 0, 0, 18, 0x20, 0x01}, Status::success},
        {"locator past the end", 1, 2, {0, 0, 0, 0, 0, 0, 0, 0xFF, 0x20, 0x01},
         Status::korvidCorruptFile},
        {"locator before the data", 1, 2, {0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0x01},
         Status::korvidCorruptFile},
        {"largest locator", 1, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x01},
         Status::korvidCorruptFile},
        {"locator cut", 1, 2, {0, 0, 0}, Status::korvidReadError},
        {"short locator", 5, 2, {0, 0, 0, 27, 0x20, 0x01}, Status::success},
        {"short locator past the end", 5, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x01},
         Status::korvidCorruptFile},
        {"body past the end", 5, 2, {0, 0, 0, 28, 9, 0x85, 0x1F}, Status::korvidCorruptFile},
        {"body inside", 5, 2, {0, 0, 0, 28, 9, 0x81, 0x1F}, Status::success},
        {"no raster blocks", 5, 3, {0, 0, 0, 0, 0, 0, 0, 0}, Status::success},
        {"raster block missing", 5, 3, {0, 0, 0, 0, 0, 0, 0, 1}, Status::korvidReadError},
        {"countless raster blocks", 5, 3,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 35, 0x20, 0x01},
         Status::korvidReadError},
        {"raster block pointing back", 5, 3,
         {0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 35, 0x20, 0x01, 0, 0, 0, 31}, Status::korvidCorruptFile},
        {"raster block count cut", 5, 3, {0, 0, 0}, Status::korvidReadError},
        {"unknown version", 2, 0, {0x20, 0x01}, Status::korvidBadArgument},
        {"unknown kind", 5, 1, {0x20, 0x01}, Status::korvidBadArgument},
        {"unknown kind 4", 1, 4, {0x20, 0x01}, Status::korvidBadArgument},
    };
    // A fresh stream and source for each case, opened in mode 2; only the status of the open is
    // checked.
    for (const Case& c : cases) {
        PlanesetStream planes = makeStream(payload(c.version, c.kind, c.data));
        KV3PlaneSource source;
        EXPECT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout, 2),
                  c.status)
            << c.what;
    }
}

TEST_F(KV3PlaneCorruptionTest, PlanesetAndModeChecks)
{
    const KV3ImageInfo info = makeInfo(8, 8, 0, 8, 1);
    PlanesetStream planes = makeStream(payload(5, 0, {0x20, 0x01}));
    KV3PlaneSource source;
    // Plane data said to run past the stream.
    KV3PlanesetLayout layout = planes.layout;
    layout.planeDataSize = 3;
    EXPECT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, layout, 2),
              Status::korvidCorruptFile);
    // The largest possible size gets the same answer.
    layout.planeDataSize = ~std::uint64_t{0};
    EXPECT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, layout, 2),
              Status::korvidCorruptFile);
    layout = planes.layout;
    // A negative start is refused the same way.
    layout.planeDataStart = -1;
    EXPECT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, layout, 2),
              Status::korvidCorruptFile);
    // Modes other than those these tests use successfully (2, 3 and 4) are rejected with
    // korvidStatusInvalid.
    for (std::int32_t mode : {0, 1, 5, 7, -1})
        EXPECT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout,
                                    mode),
                  Status::korvidStatusInvalid)
            << mode;
    // None of the failed opens leaves the source open.
    EXPECT_FALSE(source.isOpen());
    // The same source still opens afterwards with a valid layout and mode 4.
    EXPECT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout, 4),
              Status::success);
}

// Every prefix of valid plane data, as a planeset of that size, fails.
TEST_F(KV3PlaneCorruptionTest, TruncatedAtEveryByte)
{
    const KV3ImageInfo info = makeInfo(20, 12, 1, 8, 2, true);
    const std::pair<std::int32_t, std::int32_t> layouts[] = {{1, 0}, {1, 2}, {1, 3},
                                                             {5, 0}, {5, 2}, {5, 3}};
    for (auto [version, kind] : layouts) {
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, version, kind), Status::success);
        // Two raster blocks give kind 3 more than one sequence to cut.
        writer.setRasterBlockCount(2);
        fillRandom(writer, info, 21, 50);
        Bytes data;
        ASSERT_EQ(writer.writePlaneData(kFakeHeaderSize + 10, data), Status::success);
        // Every proper prefix, from empty to one byte short; the stream holds exactly the prefix.
        for (std::size_t cut = 0; cut < data.size(); ++cut) {
            const Bytes shortData(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
            PlanesetStream planes = makeStream(payload(version, kind, shortData));
            // Both modes must fail with a file status at every cut.
            for (std::int32_t mode : {2, 3}) {
                KV3PlaneSource source;
                const BV_STATUS st = source.openPlanes(*planes.stream, planes.bytes.size(), info,
                                                       planes.layout, mode);
                EXPECT_TRUE(isFileStatus(st))
                    << "v" << version << " kind " << kind << " cut " << cut << ": " << st;
            }
            // The full size announced over the cut stream.
            PlanesetStream cutStream = makeStream(payload(version, kind, shortData));
            // The layout claims the full length over the shorter stream, which must be refused as
            // korvidCorruptFile.
            cutStream.layout.planeDataSize = data.size();
            KV3PlaneSource source;
            EXPECT_EQ(source.openPlanes(*cutStream.stream, cutStream.bytes.size(), info,
                                        cutStream.layout, 2),
                      Status::korvidCorruptFile);
        }
    }
}

// Any byte changed: open and load every block; some status, never a fault.
TEST_F(KV3PlaneCorruptionTest, CorruptAtEveryByte)
{
    const KV3ImageInfo info = makeInfo(20, 12, 1, 8, 2, true);
    const std::pair<std::int32_t, std::int32_t> layouts[] = {{1, 0}, {1, 2}, {1, 3},
                                                             {5, 0}, {5, 2}, {5, 3}};
    for (auto [version, kind] : layouts) {
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, version, kind), Status::success);
        writer.setRasterBlockCount(2);
        fillRandom(writer, info, 22, 50);
        Bytes data;
        ASSERT_EQ(writer.writePlaneData(kFakeHeaderSize + 10, data), Status::success);
        for (std::size_t at = 0; at < data.size(); ++at) {
            // Five replacements: all bits flipped, the top bit flipped, bits 0 and 5 flipped, zero
            // and 0xFF; a replacement equal to the original simply reruns valid data.
            for (std::uint8_t value : {std::uint8_t(data[at] ^ 0xFF), std::uint8_t(data[at] ^ 0x80),
                                       std::uint8_t(data[at] ^ 0x21), std::uint8_t{0},
                                       std::uint8_t{0xFF}}) {
                Bytes bad = data;
                bad[at] = value;
                PlanesetStream planes = makeStream(payload(version, kind, bad));
                for (std::int32_t mode : {2, 3}) {
                    KV3PlaneSource source;
                    BV_STATUS st = source.openPlanes(*planes.stream, planes.bytes.size(), info,
                                                     planes.layout, mode);
                    // Opening may fail, but only with a file status.
                    ASSERT_TRUE(st == Status::success || isFileStatus(st)) << st;
                    if (st != Status::success)
                        continue;
                    // Blocks are loaded through both kinds of client the source can create.
                    for (bool buffers : {false, true}) {
                        std::unique_ptr<KV3FilePlaneStoreClient> client;
                        ASSERT_EQ(source.createClient(buffers, client), Status::success);
                        std::vector<KV3SegmentRecord> records(64);
                        // Every block of every subband is loaded, so damage the open let through
                        // must surface here as a file status.
                        for (std::uint32_t s = 0; s < info.subbands.size(); ++s)
                            for (std::uint32_t j = 0;
                                 j < info.subbands[s].blockRows * info.subbands[s].blockColumns;
                                 ++j) {
                                st = client->loadBlock(s, j, records);
                                ASSERT_TRUE(st == Status::success || isFileStatus(st)) << st;
                            }
                    }
                }
            }
        }
    }
}

TEST_F(KV3PlaneCorruptionTest, DataChangedAfterTheScan)
{
    // A length checked at load too: a header rewritten after the scan to
    // claim more bytes than there are is refused before anything is sized.
    const KV3ImageInfo info = makeInfo(16, 8, 0, 8, 2);
    KV3PlaneWriter writer;
    ASSERT_EQ(writer.initialize(info, 5, 0), Status::success);
    ASSERT_EQ(writer.setSegment({0, 0, 0, 2}, {{1, 2, 3}, false, {}}), Status::success);
    PlanesetStream planes = makeStream(writer);
    KV3PlaneSource source;
    ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout, 2),
              Status::success);
    std::unique_ptr<KV3FilePlaneStoreClient> client;
    ASSERT_EQ(source.createClient(false, client), Status::success);
    // Plane data is 0x02 0x83 1 2 3 ...; make the segment header continue.
    const Bytes patch{0xBF, 0xFF, 0xFF, 0x7F};
    // The patch goes into the stream after the open and after client creation, so the scan saw
    // valid data and only the load meets the change.
    ASSERT_EQ(planes.stream->seek(planes.layout.planeDataStart + 1, BVIOStreamInf::kSeekStart),
              Status::success);
    ASSERT_EQ(planes.stream->writeFrom(patch), patch.size());
    std::vector<KV3SegmentRecord> records(64);
    // The load reads the header again and refuses the claimed length.
    EXPECT_EQ(client->loadBlock(0, 0, records), Status::korvidCorruptFile);
}

} // namespace
} // namespace Brevant
