/*
 * Tests the lowest layer of the container reader: the eight-byte signature, the mapping from
 * version bytes to generation, acceptance and image type, and the parsing of single packet
 * headers. Headers are given as hand-made bytes, so the expected values fix how each flag bit sets
 * field widths, header size and the stream position after the read. Short input and reserved bits
 * must fail with specific statuses. The packet database must stop at the signature for files it
 * cannot read, and query headers must match with -1 wildcards.
 */
#include "korvid/KV3ContainerTestFiles.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3PacketDB.h"
#include "korvid/container/KV3PacketType.h"
#include "korvid/container/KV3Signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Brevant;
using namespace Brevant::KV3Test;

namespace {

// A stream that gives fewer bytes than asked, claims no end and no error.
class StingyStream : public BVIOStreamInf {
public:
    bool isEOF() override { return false; }
    bool isOpen() override { return true; }
    BV_STATUS open() override { return Status::success; }
    BV_STATUS close() override { return Status::success; }
    // Fills and reports a read only when at most 3 bytes are asked for. A larger request gets 3
    // bytes written but 0 reported, while isEOF and getLastError still show no problem.
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override
    {
        const std::uint32_t n = std::min<std::uint32_t>(count, 3);
        std::memset(buf, 'k', n);
        return n == count ? n : 0;
    }
    std::uint32_t write(const std::uint8_t*, std::uint32_t) override { return 0; }
    BV_STATUS seek(std::int64_t, std::uint32_t) override { return Status::success; }
    std::int64_t tell() override { return 0; }
    std::unique_ptr<BVIOStreamInf> duplicate() override { return nullptr; }
    BV_STATUS getLastError() override { return Status::success; }
    const char* getID() override { return "stingy"; }
};

TEST(KV3Signature, ReadAndClassify)
{
    // A failed read skips classification, and the generation is checked only when classification
    // succeeds. The first version byte decides the generation, and for 3 the second byte does too:
    // 3, 3 stays KV3 while 3, 4 is KV4.
    const struct {
        Bytes bytes;
        BV_STATUS read;
        BV_STATUS classify;
        KorvidGeneration generation;
    } cases[] = {
        {{'k', 'o', 'r', 'v', 1, 0, 0, 0}, Status::success, Status::success, KorvidGeneration::KV2},
        {{'k', 'o', 'r', 'v', 2, 9, 9, 9}, Status::success, Status::success, KorvidGeneration::KV2},
        {{'k', 'o', 'r', 'v', 3, 0, 26, 0x6F},
         Status::success,
         Status::success,
         KorvidGeneration::KV3},
        {{'k', 'o', 'r', 'v', 3, 3, 0, 0}, Status::success, Status::success, KorvidGeneration::KV3},
        {{'k', 'o', 'r', 'v', 3, 4, 0, 0x61},
         Status::success,
         Status::success,
         KorvidGeneration::KV4},
        {{'k', 'o', 'r', 'v', 4, 0, 0, 0}, Status::success, Status::korvidLidarData, {}},
        {{'k', 'o', 'r', 'v', 0, 0, 0, 0}, Status::success, Status::korvidUnsupportedVersion, {}},
        {{'k', 'o', 'r', 'v', 5, 0, 0, 0}, Status::success, Status::korvidUnsupportedVersion, {}},
        {{'k', 'o', 'r', 'x', 3, 0, 26, 0x6F}, Status::korvidInvalidFileFormat, {}, {}},
        {{'k', 'o', 'r', 'v', 3, 0, 26}, Status::korvidInvalidFileFormat, {}, {}},
        {{}, Status::korvidInvalidFileFormat, {}, {}},
    };
    for (const auto& c : cases) {
        auto stream = streamOf(c.bytes);
        KorvidSignature signature;
        ASSERT_EQ(readKorvidSignature(*stream, signature), c.read);
        if (c.read != Status::success)
            continue;
        KorvidGeneration generation{};
        ASSERT_EQ(classifyKorvidGeneration(signature.version, generation), c.classify);
        if (c.classify == Status::success) {
            EXPECT_EQ(generation, c.generation);
        }
    }
}

TEST(KV3Signature, ShortReadWithoutErrorIsNotSuccess)
{
    StingyStream stream;
    KorvidSignature signature;
    // The short count alone must make the read fail, since neither EOF nor the last error gives
    // any sign of trouble.
    EXPECT_EQ(readKorvidSignature(stream, signature), Status::korvidInvalidFileFormat);
}

TEST(KV3Signature, ContainerVersions)
{
    // Acceptance and image type are separate results. Some refused versions, such as 3, 0, 26,
    // 0x70, still map to image type 2, while 3, 4, 0, 0x62 maps to 0.
    const struct {
        KorvidVersionBytes version;
        bool accepted;
        std::int32_t imageType;
    } cases[] = {
        {{3, 0, 26, 0x6F}, true, 2}, {{3, 0, 26, 0x70}, false, 2}, {{3, 0, 26, 0x71}, true, 2},
        {{3, 0, 26, 0x72}, true, 2}, {{3, 0, 26, 0x73}, true, 2},  {{3, 0, 26, 0x74}, true, 2},
        {{3, 0, 26, 0x75}, true, 2}, {{3, 0, 26, 0x76}, false, 2}, {{3, 0, 25, 0x6F}, false, 2},
        {{3, 4, 0, 0x61}, true, 5},  {{3, 4, 0, 0x62}, false, 0},  {{3, 1, 26, 0x6F}, false, 2},
        {{3, 5, 0, 0}, false, 0},    {{2, 0, 26, 0x6F}, false, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isKV3ContainerVersion(c.version), c.accepted);
        EXPECT_EQ(getKV3ImageTypeForVersion(c.version), c.imageType);
    }
}

TEST(KV3PacketDBSignature, RefusesWhatItCannotRead)
{
    // Only accepted container versions succeed. KV2 signatures and uppercase magic fail as a bad
    // version, and input shorter than eight bytes fails as a read error.
    const struct {
        Bytes bytes;
        BV_STATUS status;
    } cases[] = {
        {{'k', 'o', 'r', 'v', 3, 0, 26, 0x6F}, Status::success},
        {{'k', 'o', 'r', 'v', 3, 4, 0, 0x61}, Status::success},
        {{'k', 'o', 'r', 'v', 3, 0, 26, 0x70}, Status::korvidBadVersion},
        {{'k', 'o', 'r', 'v', 1, 0, 0, 0}, Status::korvidBadVersion},
        {{'K', 'O', 'R', 'V', 3, 0, 26, 0x6F}, Status::korvidBadVersion},
        {{'k', 'o', 'r', 'v', 3}, Status::korvidReadError},
        {{}, Status::korvidReadError},
    };
    for (const auto& c : cases) {
        auto stream = streamOf(c.bytes);
        KV3PacketDB db;
        EXPECT_EQ(db.read(*stream), c.status);
        if (c.status == Status::success) {
            // A signature alone yields no entries, and the stored version bytes are bytes 4 to 7
            // of the input.
            EXPECT_TRUE(db.getEntries().empty());
            EXPECT_TRUE(
                std::equal(c.bytes.begin() + 4, c.bytes.end(), db.getVersionBytes().begin()));
        }
    }
}

struct ReadCase {
    const char* name;
    Bytes bytes;
    KV3PacketType expected;
    std::uint32_t headerSize;
};

TEST(KV3PacketTypeRead, HandMadeHeaders)
{
    // 0xCAFEBABE sets every byte of the 4-byte reserved field, so a byte-order mistake in reading
    // it would show.
    KV3PacketType reserved(2, 0, 0, 0, 1);
    reserved.reserved = 0xCAFEBABE;
    // The second byte sets field widths. Bits 0-1 pick a 1, 2, 4 or 8-byte big-endian length, 0x04
    // adds a 4-byte image index, 0x08 adds a 4-byte reserved value, and bits 4-5 and 6-7 give id2
    // and id1 1, 2 or 4 bytes. 0x40 in the first byte adds two extra bytes. The "everything" case
    // is 2 + 4*4 + 2 + 8 = 28 bytes.
    const ReadCase cases[] = {
        {"1-byte length", {0x01, 0x00, 0x2A}, KV3PacketType(1, 0, 0, 0, 42), 3},
        {"2-byte length", {0x01, 0x01, 0x01, 0x00}, KV3PacketType(1, 0, 0, 0, 256), 4},
        {"4-byte length",
         {0x01, 0x02, 0x00, 0x01, 0x00, 0x00},
         KV3PacketType(1, 0, 0, 0, 65536),
         6},
        {"8-byte length",
         {0x01, 0x03, 0, 0, 0, 1, 0, 0, 0, 0},
         KV3PacketType(1, 0, 0, 0, 1ll << 32),
         10},
        {"all-ones 8 bytes",
         {0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         KV3PacketType(0, 0, 0, 0, KV3PacketType::kToEnd),
         10},
        {"all-ones 4 bytes",
         {0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF},
         KV3PacketType(0, 0, 0, 0, 0xFFFFFFFFll),
         6},
        {"all-ones 1 byte", {0x00, 0x00, 0xFF}, KV3PacketType(0, 0, 0, 0, 255), 3},
        {"id1 1 byte", {0x02, 0x40, 7, 1}, KV3PacketType(2, 7, 0, 0, 1), 4},
        {"id1 2 bytes", {0x02, 0x80, 1, 2, 1}, KV3PacketType(2, 0x102, 0, 0, 1), 5},
        {"id1 4 bytes",
         {0x02, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF, 1},
         KV3PacketType(2, 0xFFFFFFFFll, 0, 0, 1),
         7},
        {"id2 1 byte", {0x02, 0x10, 9, 1}, KV3PacketType(2, 0, 9, 0, 1), 4},
        {"id2 2 bytes", {0x02, 0x20, 1, 0, 1}, KV3PacketType(2, 0, 256, 0, 1), 5},
        {"id2 4 bytes", {0x02, 0x30, 0, 1, 0, 0, 1}, KV3PacketType(2, 0, 65536, 0, 1), 7},
        {"reserved value", {0x02, 0x08, 0xCA, 0xFE, 0xBA, 0xBE, 1}, reserved, 7},
        {"image index", {0x04, 0x04, 0, 0, 1, 0, 1}, KV3PacketType(4, 0, 0, 256, 1), 7},
        {"extra bytes", {0x46, 0x00, 1, 2, 4}, KV3PacketType(6, 0, 0, 0, 4, 1, 2), 5},
        {"everything",
         {0x47, 0xFF, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0, 0, 8},
         [] {
             KV3PacketType h(7, 1, 2, 4, 8, 5, 6);
             h.reserved = 3;
             return h;
         }(),
         28},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two filler bytes before the header and one after it check that reading starts at the
        // current position and stops exactly at the header's end.
        Bytes bytes{0xEE, 0xEE};
        bytes.insert(bytes.end(), c.bytes.begin(), c.bytes.end());
        bytes.push_back(0x99);
        auto stream = streamOf(bytes);
        ASSERT_EQ(stream->seek(2, BVIOStreamInf::kSeekStart), Status::success);
        KV3PacketType header;
        ASSERT_EQ(header.read(*stream), Status::success);
        EXPECT_TRUE(header.isEqual(c.expected));
        EXPECT_TRUE(header.hasBeenRead);
        EXPECT_EQ(header.startPosition, 2);
        EXPECT_EQ(header.headerSize, c.headerSize);
        EXPECT_EQ(stream->tell(), 2 + static_cast<std::int64_t>(c.headerSize));
    }
}

TEST(KV3PacketTypeRead, ReservedTypeBitsAreRefusedAfterTheWholeHeader)
{
    for (std::uint8_t bit : {0x10, 0x20, 0x80}) {
        // Flags 0x04 ask for a 4-byte image index followed by a 1-byte length, 7 bytes in all. A
        // tell of 7 shows the refusal comes only after the whole header is consumed.
        const Bytes bytes{static_cast<std::uint8_t>(0x01 | bit), 0x04, 0, 0, 0, 1, 9};
        auto stream = streamOf(bytes);
        KV3PacketType header;
        EXPECT_EQ(header.read(*stream), Status::korvidBadVersion);
        EXPECT_EQ(stream->tell(), 7);
    }
}

TEST(KV3PacketTypeRead, ShortHeaders)
{
    // Empty input, a type byte only, an 8-byte length with 3 bytes, the extra-byte flag with one
    // byte, and a 4-byte id1 with two bytes: each ends before the header does.
    const Bytes cases[] = {{}, {0x01}, {0x01, 0x03, 0, 0, 0}, {0x41, 0x00, 1}, {0x01, 0xC0, 1, 2}};
    for (const Bytes& bytes : cases) {
        auto stream = streamOf(bytes);
        KV3PacketType header;
        EXPECT_EQ(header.read(*stream), Status::korvidReadError);
    }
}

TEST(KV3PacketType, QueriesMatchWithWildcards)
{
    KV3PacketType header(2, 1, 0, 5, 100, 1, 1);
    const struct {
        KV3PacketType query;
        bool matches;
    } cases[] = {
        {KV3PacketType::query(2, 1, 0, 5), true},
        {KV3PacketType::query(-1, -1, -1, -1), true},
        {KV3PacketType::query(2, -1, -1, 5), true},
        {KV3PacketType::query(2, 1, 0, 4), false},
        {KV3PacketType::query(1, -1, -1, -1), false},
        {KV3PacketType::query(2, 3, -1, -1), false},
        {KV3PacketType::query(2, -1, 1, -1), false},
        // Extra bytes and length are not compared.
        {KV3PacketType(2, 1, 0, 5, 3, 0, 0), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(header.matches(c.query), c.matches);
}

} // namespace
