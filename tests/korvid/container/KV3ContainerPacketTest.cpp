/*
 * Checks the KV3 packet readers and their helper functions one piece at a time. Header tests
 * encode a KV3ImageInfo from makeInfo with encodeKV3HeaderPacket, then alter the fields, the flag
 * bytes, the payload length or the header's extra bytes. They parse the result back through a
 * KV3HeaderPacket built on the encoded header and compare the returned status. The remaining tests
 * check the subband table, level dimensions, the code tables and image-property records, and feed
 * raw byte arrays with hand-built KV3PacketType headers to the metadata, planeset, contents, KV2
 * and unknown packet readers. Every read goes through readPacket.
 */
#include "korvid/KV3ContainerTestFiles.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3ImageProperties.h"
#include "korvid/container/KV3Packet.h"
#include "korvid/container/KV3Writer.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Brevant;
using namespace Brevant::KV3Test;

namespace {

// Reads a payload with the packet class its header names.
BV_STATUS readPacket(const Bytes& payload, KV3Packet& packet)
{
    auto stream = streamOf(payload);
    // The length passed is the full byte count, so a reader that checks its fields against the
    // packet length sees exactly the bytes the test supplied.
    return packet.read(*stream, static_cast<std::int64_t>(payload.size()));
}

// Parses an encoded header payload and copies the image info out even when the read fails; callers
// look at the fields only after a success.
BV_STATUS readHeader(const KV3EncodedPacket& encoded, KV3ImageInfo& out)
{
    // The packet takes encoded.header, so tests that change its length or extra bytes change how
    // the payload is judged.
    KV3HeaderPacket packet(encoded.header);
    const BV_STATUS st = readPacket(encoded.payload, packet);
    out = packet.getImageInfo();
    return st;
}

// Overwrites the first eight payload bytes with the flags in big-endian order; flags 2 gives bytes
// 0,0,0,0,0,0,0,2. The payload must already hold at least eight bytes, because nothing is resized.
void setFlags(Bytes& payload, std::uint64_t flags)
{
    // Byte i takes bits 56-8i through 63-8i, so i = 0 gets the top byte and i = 7 the lowest.
    for (int i = 0; i < 8; ++i)
        payload[i] = static_cast<std::uint8_t>(flags >> (56 - 8 * i));
}

// One header check: a name for SCOPED_TRACE, an edit applied to the default info, and the status
// the reader must return.
struct HeaderCase {
    const char* name;
    std::function<void(KV3ImageInfo&)> change;
    BV_STATUS status;
};

TEST(KV3HeaderPacket, FieldChecks)
{
    // The window and level cases show the default info is 100 x 60 with two levels. Offset 1 gives
    // a 50 x 30 grid and offset 2 a 25 x 15 grid, so the last valid window column and row are 49,
    // 29 and then 24, 14. The comma operator in the lambdas runs the assignments in order.
    const HeaderCase cases[] = {
        {"valid", [](KV3ImageInfo&) {}, Status::success},
        {"zero width", [](KV3ImageInfo& i) { i.width = 0; }, Status::korvidCorruptFile},
        {"zero height", [](KV3ImageInfo& i) { i.height = 0; }, Status::korvidCorruptFile},
        {"width past 31 bits", [](KV3ImageInfo& i) { i.width = 0x80000000u; },
         Status::korvidCorruptFile},
        {"62 levels", [](KV3ImageInfo& i) { i.numLevels = 62; }, Status::success},
        {"63 levels", [](KV3ImageInfo& i) { i.numLevels = 63; }, Status::korvidBadNumLevels},
        {"zero bands", [](KV3ImageInfo& i) { i.numBands = 0; }, Status::korvidCorruptFile},
        {"precision 16", [](KV3ImageInfo& i) { i.precision = 16; }, Status::korvidCorruptFile},
        {"zero block size", [](KV3ImageInfo& i) { i.blockSize = 0; }, Status::korvidCorruptFile},
        {"float32 without ranges", [](KV3ImageInfo& i) { i.dataTypeCode = 13; },
         Status::korvidCorruptFile},
        {"float32 with ranges",
         [](KV3ImageInfo& i) {
             i.dataTypeCode = 13;
             // Data type code 13 needs one range per band; default-constructed ranges are enough
             // for the check.
             i.floatRanges.resize(i.numBands);
         },
         Status::success},
        {"window", [](KV3ImageInfo& i) { i.hasWindow = true, i.windowX0 = 10, i.windowX1 = 20; },
         Status::success},
        {"window x1 below x0",
         [](KV3ImageInfo& i) { i.hasWindow = true, i.windowX0 = 10, i.windowX1 = 9; },
         Status::korvidCorruptFile},
        {"window y1 below y0",
         [](KV3ImageInfo& i) { i.hasWindow = true, i.windowY0 = 10, i.windowY1 = 9; },
         Status::korvidCorruptFile},
        {"window past the width", [](KV3ImageInfo& i) { i.hasWindow = true, i.windowX1 = 100; },
         Status::korvidCorruptFile},
        {"window past the height", [](KV3ImageInfo& i) { i.hasWindow = true, i.windowY1 = 60; },
         Status::korvidCorruptFile},
        {"negative window", [](KV3ImageInfo& i) { i.hasWindow = true, i.windowX0 = -1; },
         Status::korvidCorruptFile},
        {"window at its level",
         [](KV3ImageInfo& i) {
             // With levelOffset 1 the window is checked against the level's 50 x 30, so 49 and 29
             // are the last valid column and row.
             i.hasWindow = true, i.levelOffset = 1, i.windowX1 = 49, i.windowY1 = 29;
         },
         Status::success},
        {"window past its level",
         [](KV3ImageInfo& i) {
             // Column 50 is one past the 50-pixel level width.
             i.hasWindow = true, i.levelOffset = 1, i.windowX1 = 50, i.windowY1 = 29;
         },
         Status::korvidCorruptFile},
        {"level offset at the level count",
         [](KV3ImageInfo& i) {
             // An offset equal to the level count is still accepted, with a 25 x 15 grid.
             i.hasWindow = true, i.levelOffset = 2, i.windowX1 = 24, i.windowY1 = 14;
         },
         Status::success},
        {"level offset above the level count",
         [](KV3ImageInfo& i) {
             // One level above the count fails even with a one-pixel window.
             i.hasWindow = true, i.levelOffset = 3, i.windowX1 = 0, i.windowY1 = 0;
         },
         Status::korvidCorruptFile},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh info for each case keeps one edit from leaking into the next.
        KV3ImageInfo info = makeInfo(4);
        c.change(info);
        KV3EncodedPacket encoded;
        // Encoding must succeed even for invalid fields, so the status under test comes only from
        // the reader's checks.
        ASSERT_EQ(encodeKV3HeaderPacket(info, encoded), Status::success);
        KV3ImageInfo read;
        EXPECT_EQ(readHeader(encoded, read), c.status);
    }
}

// Bit 1 (value 2) is set in every case; the case for bit 1 adds nothing. Bits 0, 6, 8, 11, 14, 17,
// 19, 40 and 63 are refused as a bad version, while bits 1, 3, 4, 5, 7 and 16 are accepted.
TEST(KV3HeaderPacket, FlagBits)
{
    const struct {
        int bit;
        BV_STATUS status;
    } cases[] = {
        {0, Status::korvidBadVersion},  {1, Status::success},
        {3, Status::success},           {4, Status::success},
        {5, Status::success},           {6, Status::korvidBadVersion},
        {7, Status::success},           {8, Status::korvidBadVersion},
        {11, Status::korvidBadVersion}, {14, Status::korvidBadVersion},
        {16, Status::success},          {17, Status::korvidBadVersion},
        {19, Status::korvidBadVersion}, {40, Status::korvidBadVersion},
        {63, Status::korvidBadVersion},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bit);
        KV3EncodedPacket encoded;
        ASSERT_EQ(encodeKV3HeaderPacket(makeInfo(0), encoded), Status::success);
        // This replaces the encoded flags and leaves the rest of the payload as makeInfo(0)
        // produced it.
        setFlags(encoded.payload, 2ull | (1ull << c.bit));
        KV3ImageInfo info;
        EXPECT_EQ(readHeader(encoded, info), c.status);
        if (c.status == Status::success) {
            // Accepted flags come back unchanged in info.flags.
            EXPECT_EQ(info.flags, 2ull | (1ull << c.bit));
        }
    }
}

TEST(KV3HeaderPacket, InvalidBitsComeFirstBitSeventeenLast)
{
    KV3EncodedPacket encoded;
    ASSERT_EQ(encodeKV3HeaderPacket(makeInfo(0), encoded), Status::success);
    // Only the flags are there: the invalid bit is seen before the short payload.
    encoded.payload.resize(8);
    // Flags 1 sets bit 0 and leaves bit 1 clear.
    setFlags(encoded.payload, 1);
    KV3ImageInfo info;
    EXPECT_EQ(readHeader(encoded, info), Status::korvidBadVersion);
    // Bit 17 is judged after the rest, so the short payload wins.
    setFlags(encoded.payload, 1ull << 17);
    EXPECT_EQ(readHeader(encoded, info), Status::korvidCorruptFile);
    // Bit 17 with a zero width: the field check wins.
    ASSERT_EQ(encodeKV3HeaderPacket(makeInfo(0, 0), encoded), Status::success);
    setFlags(encoded.payload, 1ull << 17);
    // The status is corrupt file rather than bad version, so the field check runs before bit 17 is
    // judged.
    EXPECT_EQ(readHeader(encoded, info), Status::korvidCorruptFile);
}

TEST(KV3HeaderPacket, OptionalParts)
{
    // A 100 x 60 image with three levels, blocks of 16 and two bands.
    KV3ImageInfo info = makeInfo(9, 100, 60, 3, 16, 2);
    info.dataTypeCode = 13;
    info.floatRanges = {{0.5f, 0, 0, 2.0f}, {-1.0f, 0, 0, 0.25f}};
    info.hasSegmentValues = true;
    info.hasWindow = true;
    info.windowX0 = 1;
    info.windowY0 = 2;
    info.windowX1 = 30;
    info.windowY1 = 20;
    info.levelOffset = 1;
    KV3EncodedPacket encoded;
    ASSERT_EQ(encodeKV3HeaderPacket(info, encoded), Status::success);
    // A 40-byte fixed part, the 17-byte window and 16 bytes of float ranges (eight per band). The
    // segment-values option adds a flag bit but no bytes.
    EXPECT_EQ(encoded.payload.size(), 40u + 17u + 16u);
    KV3ImageInfo read;
    ASSERT_EQ(readHeader(encoded, read), Status::success);
    EXPECT_EQ(read.imageId, 9);
    // Bit 15 is the window flag (see the truncation below); bits 2 and 18 come from the float
    // ranges and segment values.
    EXPECT_EQ(read.flags, 2ull | 4ull | (1ull << 15) | (1ull << 18));
    EXPECT_TRUE(read.hasSegmentValues);
    EXPECT_TRUE(read.hasWindow);
    EXPECT_EQ(read.windowX0, 1);
    EXPECT_EQ(read.windowY1, 20);
    EXPECT_EQ(read.levelOffset, 1);
    ASSERT_EQ(read.floatRanges.size(), 2u);
    EXPECT_EQ(read.floatRanges[0].scale, 2.0f);
    EXPECT_EQ(read.floatRanges[0].offset, 0.5f);
    EXPECT_EQ(read.floatRanges[1].scale, 0.25f);
    EXPECT_EQ(read.floatRanges[1].offset, -1.0f);
    // The stored size is the inclusive window extent: 30 - 1 + 1 = 30 wide and 20 - 2 + 1 = 19
    // high. The level count is 3 - 1 = 2 after the offset.
    EXPECT_EQ(getKV3StoredWidth(read), 30u);
    EXPECT_EQ(getKV3StoredHeight(read), 19u);
    EXPECT_EQ(getKV3NumLevels(read), 2);

    // Float ranges cut short.
    encoded.payload.resize(encoded.payload.size() - 1);
    // The header length shrinks along with the payload, so the failure comes from the ranges
    // running out, not from a length mismatch.
    encoded.header.length -= 1;
    EXPECT_EQ(readHeader(encoded, read), Status::korvidCorruptFile);
    // Window flag without the window.
    encoded.payload.resize(40);
    // Forty bytes hold only the fixed part, and the flags still claim a window.
    setFlags(encoded.payload, 2ull | (1ull << 15));
    EXPECT_EQ(readHeader(encoded, read), Status::korvidCorruptFile);
    // One byte short of the fixed part.
    encoded.payload.resize(39);
    EXPECT_EQ(readHeader(encoded, read), Status::korvidCorruptFile);
}

TEST(KV3HeaderPacket, FullWindowIsNoWindow)
{
    // The window flag is set but the window keeps its default full-image extent.
    KV3ImageInfo info = makeInfo(0);
    info.hasWindow = true;
    KV3EncodedPacket encoded;
    ASSERT_EQ(encodeKV3HeaderPacket(info, encoded), Status::success);
    // The encoder still writes the 17-byte window. The reader sees that it covers all 100 x 60
    // pixels, clears hasWindow and keeps the full extents.
    EXPECT_EQ(encoded.payload.size(), 57u);
    KV3ImageInfo read;
    ASSERT_EQ(readHeader(encoded, read), Status::success);
    EXPECT_FALSE(read.hasWindow);
    EXPECT_EQ(read.windowX1, 99);
    EXPECT_EQ(read.windowY1, 59);
}

// When both extra bytes are zero, the data type byte is mapped to a code: 8 to 5, 7 to 6, 16 to 7,
// 15 to 8, 32 to 9, 31 to 10, 64 to 11, 63 to 12, 24 to 13 and 48 to 14. Unlisted values such as
// 5, 0 and 13 map to 0.
TEST(KV3HeaderPacket, OldFilesStoreBitCounts)
{
    const struct {
        std::uint8_t stored;
        std::uint8_t code;
    } cases[] = {{8, 5},   {7, 6},   {16, 7},  {15, 8}, {32, 9}, {31, 10}, {64, 11},
                 {63, 12}, {24, 13}, {48, 14}, {5, 0},  {0, 0},  {13, 0}};
    for (const auto& c : cases) {
        KV3ImageInfo info = makeInfo(0);
        info.dataTypeCode = c.stored;
        // Ranges keep both readings of 13 and 24 valid float images.
        info.floatRanges.resize(info.numBands);
        KV3EncodedPacket encoded;
        ASSERT_EQ(encodeKV3HeaderPacket(info, encoded), Status::success);
        KV3ImageInfo read;
        // A format version in either extra byte: the code as it stands.
        ASSERT_EQ(readHeader(encoded, read), Status::success);
        EXPECT_EQ(read.dataTypeCode, c.stored);
        // The encoder's header sets a nonzero extra byte; moving it to extra2 alone must keep the
        // stored byte unmapped.
        encoded.header.extra1 = 0;
        encoded.header.extra2 = 1;
        ASSERT_EQ(readHeader(encoded, read), Status::success);
        EXPECT_EQ(read.dataTypeCode, c.stored);
        // With both extra bytes zero the old mapping applies, so stored 7 reads back as 6 and 24
        // as 13.
        encoded.header.extra2 = 0;
        ASSERT_EQ(readHeader(encoded, read), Status::success);
        EXPECT_EQ(read.dataTypeCode, c.code);
    }
}

TEST(KV3ImageInfo, SubbandTableWorkedByHand)
{
    // 10 x 7, two levels, blocks of 4.
    KV3ImageInfo info = makeInfo(0, 10, 7, 2, 4, 1);
    ASSERT_EQ(computeSubbandTable(info), Status::success);
    // Fields in order are width, height, blockRows, blockColumns. The five level-two subbands take
    // one block each and the four level-one subbands take 1 x 2 blocks each, so 5 + 8 = 13 blocks
    // in total.
    const KV3SubbandInfo expected[] = {
        {3, 2, 1, 1}, {3, 2, 1, 1}, {2, 2, 1, 1}, {3, 2, 1, 1}, {2, 2, 1, 1},
        {5, 4, 1, 2}, {5, 4, 1, 2}, {5, 3, 1, 2}, {5, 3, 1, 2},
    };
    // One subband plus four per level: 1 + 2 x 4 = 9.
    ASSERT_EQ(info.numSubbands, 9);
    ASSERT_EQ(info.subbands.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(info.subbands[i].width, expected[i].width);
        EXPECT_EQ(info.subbands[i].height, expected[i].height);
        EXPECT_EQ(info.subbands[i].blockRows, expected[i].blockRows);
        EXPECT_EQ(info.subbands[i].blockColumns, expected[i].blockColumns);
    }
    EXPECT_EQ(info.totalBlocks, 13u);

    // A one-pixel-wide image has empty high-pass subbands.
    KV3ImageInfo thin = makeInfo(0, 1, 5, 1, 2, 1);
    ASSERT_EQ(computeSubbandTable(thin), Status::success);
    EXPECT_EQ(thin.subbands[4].width, 0u);
    EXPECT_EQ(thin.subbands[4].blockColumns, 0u);
    EXPECT_EQ(thin.subbands[0].width, 1u);
    EXPECT_EQ(thin.subbands[0].height, 3u);
    EXPECT_EQ(thin.totalBlocks, 2u + 2u + 0u + 1u + 0u);

    // No levels: one subband, the image itself.
    KV3ImageInfo flat = makeInfo(0, 33, 16, 0, 16, 1);
    ASSERT_EQ(computeSubbandTable(flat), Status::success);
    EXPECT_EQ(flat.numSubbands, 1);
    EXPECT_EQ(flat.totalBlocks, 3u);
}

TEST(KV3ImageInfo, BlockCountsDoNotOverflow)
{
    // Blocks of one pixel on the largest image: rows and columns need 31
    // bits and the total more than 32.
    KV3ImageInfo info = makeInfo(0, 0x7FFFFFFF, 0x7FFFFFFF, 1, 1, 1);
    ASSERT_EQ(computeSubbandTable(info), Status::success);
    EXPECT_EQ(info.subbands[4].blockColumns, 0x3FFFFFFFu);
    EXPECT_EQ(info.subbands[0].blockColumns, 0x40000000u);
    // The expected total is computed in unsigned 64-bit, so the expectation itself cannot wrap;
    // 0x7FFFFFFF squared alone is close to 2^62.
    EXPECT_EQ(info.totalBlocks, 0x7FFFFFFFull * 0x7FFFFFFFull + 0x40000000ull * 0x40000000ull);
}

TEST(KV3ImageInfo, LevelDimensions)
{
    KV3ImageInfo info = makeInfo(0, 100, 60, 4);
    const struct {
        std::uint32_t level, width, height;
    } cases[] = {{0, 100, 60}, {1, 50, 30}, {2, 25, 15}, {3, 13, 8}, {4, 7, 4}, {40, 1, 1}};
    for (const auto& c : cases) {
        std::uint32_t w = 0, h = 0;
        getKV3LevelDimensions(info, c.level, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // The window spans 21 x 5 pixels at full size and 11 x 3 at level 1.
    info.hasWindow = true;
    info.windowX0 = 10;
    info.windowX1 = 30;
    info.windowY0 = 0;
    info.windowY1 = 4;
    std::uint32_t w = 0, h = 0;
    getKV3LevelDimensions(info, 1, w, h);
    EXPECT_EQ(w, 11u);
    EXPECT_EQ(h, 3u);
}

TEST(KV3ImageInfo, CodeTables)
{
    // Alpha forms use the base code plus 64 and premultiplied forms the base plus 128; gray is 1,
    // 65 and 129. YIQA appears under both 4 and 72.
    const struct {
        std::uint8_t code;
        BVIColorSpace colorSpace;
    } colors[] = {{1, GRAYSCALE},
                  {4, YIQA},
                  {5, MULTISPECTRAL},
                  {8, YIQ},
                  {9, YIQK},
                  {10, RGB},
                  {11, CMYK},
                  {12, RGBK},
                  {65, GRAYALPHA},
                  {69, MULTISPECTRALA},
                  {72, YIQA},
                  {73, YIQKA},
                  {74, RGBA},
                  {75, CMYKA},
                  {76, RGBKA},
                  {129, GRAYALPHA_PM},
                  {133, MULTISPECTRALA_PM},
                  {136, YIQA_PM},
                  {137, YIQKA_PM},
                  {138, RGBA_PM},
                  {139, CMYKA_PM},
                  {140, RGBKA_PM},
                  {0, BVI_COLORSPACE_INVALID},
                  {2, BVI_COLORSPACE_INVALID},
                  {66, BVI_COLORSPACE_INVALID}};
    for (const auto& c : colors) {
        EXPECT_EQ(getKV3ColorSpace(c.code), c.colorSpace) << int(c.code);
        if (c.colorSpace != BVI_COLORSPACE_INVALID) {
            // The round trip goes through the color space rather than the code, because YIQA
            // encodes to 72 even though code 4 also decodes to it.
            EXPECT_EQ(getKV3ColorSpace(getKV3ColorCode(c.colorSpace)), c.colorSpace);
        }
    }
    EXPECT_EQ(getKV3ColorCode(YIQA), 72);
    // A color space with no code encodes to 0.
    EXPECT_EQ(getKV3ColorCode(CMY), 0);

    // Codes 11, 12 and 14 are produced by the old bit-count mapping, yet getKV3DataType treats
    // them as invalid.
    const struct {
        std::uint8_t code;
        BVIDataType type;
    } types[] = {{5, UINT8},
                 {6, SINT8},
                 {7, UINT16},
                 {8, SINT16},
                 {9, UINT32},
                 {10, SINT32},
                 {13, FLOAT32},
                 {11, BVI_DATATYPE_INVALID},
                 {14, BVI_DATATYPE_INVALID},
                 {0, BVI_DATATYPE_INVALID}};
    for (const auto& c : types) {
        EXPECT_EQ(getKV3DataType(c.code), c.type);
        if (c.type != BVI_DATATYPE_INVALID) {
            EXPECT_EQ(getKV3DataTypeCode(c.type), c.code);
        }
    }
    EXPECT_EQ(getKV3DataTypeCode(FLOAT64), 0);
    // Every code from 0 to 19 is checked, so 4, 7, 10 and 13 are the only YIQ-transform codes in
    // that range.
    for (std::uint8_t code = 0; code < 20; ++code)
        EXPECT_EQ(isKV3YIQTransform(code), code == 4 || code == 7 || code == 10 || code == 13);
}

// Image properties.

TEST(KV3ImageProperties, PixelRecordsOfEverySampleType)
{
    // Each record holds the minimum, a middle value and the maximum of its sample type.
    const struct {
        KV3PixelRecord pixel;
        BVIDataType type;
    } cases[] = {
        {{KV3PixelRecord::kUInt8, {0, 128, 255}}, UINT8},
        {{KV3PixelRecord::kSInt8, {-128, -1, 127}}, SINT8},
        {{KV3PixelRecord::kUInt16, {0, 40000, 65535}}, UINT16},
        {{KV3PixelRecord::kSInt16, {-32768, -2, 32767}}, SINT16},
    };
    for (const auto& c : cases) {
        KV3ImageProperties props;
        props.noData = c.pixel;
        props.background = c.pixel;
        // Changing the background's middle value makes the two records differ, so a reader that
        // mixed them up would fail the equality check.
        props.background->values[1] = 0;
        Bytes record;
        ASSERT_EQ(encodeKV3ImageProperties(props, record), Status::success);
        KV3ImageProperties read;
        ASSERT_EQ(read.read(record), Status::success);
        EXPECT_EQ(read, props);

        BVIPixel pixel;
        // Converting to RGB must give three samples that keep the record's data type and exact
        // values.
        ASSERT_EQ(read.noData->toPixel(RGB, pixel), Status::success);
        ASSERT_EQ(pixel.getNumSamples(), 3);
        EXPECT_EQ(pixel.getColorSpace(), RGB);
        for (std::uint16_t i = 0; i < 3; ++i) {
            EXPECT_EQ(pixel.getSample(i).getDataType(), c.type);
            EXPECT_EQ(pixel.getSample(i).getValueAsDouble(), c.pixel.values[i]);
        }
    }
}

TEST(KV3ImageProperties, Records)
{
    // The first byte is a flag set: 1 for the geo transform, 2 for value, 4 for no-data and 8 for
    // background. Any higher bit is a format error. In flags 15, 48 zero bytes of transform and a
    // four-byte value are followed by two pixel records, each made of a two-byte band count, a
    // type byte and one value byte.
    const struct {
        const char* name;
        Bytes bytes;
        BV_STATUS status;
        bool geo, value, noData, background;
    } cases[] = {
        {"empty record", {}, Status::korvidCorruptFile, false, false, false, false},
        {"no fields", {0}, Status::success, false, false, false, false},
        {"flags 15",
         {15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
          0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 7, 0, 1, 6, 9},
         Status::success,
         true,
         true,
         true,
         true},
        {"flags 16", {16}, Status::korvidFormatError, false, false, false, false},
        {"flags 255", {255}, Status::korvidFormatError, false, false, false, false},
        {"short geo transform",
         {1, 0, 0, 0},
         Status::korvidCorruptFile,
         false,
         false,
         false,
         false},
        {"short value", {2, 0, 0, 1}, Status::korvidCorruptFile, false, false, false, false},
        {"value", {2, 0, 0, 1, 0}, Status::success, false, true, false, false},
        {"short pixel head", {4, 0, 1}, Status::korvidCorruptFile, false, false, false, false},
        {"short pixel values",
         {4, 0, 3, 7, 0, 1, 0, 2},
         Status::korvidCorruptFile,
         false,
         false,
         false,
         false},
        {"huge band count",
         {4, 0xFF, 0xFF, 5, 1},
         Status::korvidCorruptFile,
         false,
         false,
         false,
         false},
        // An unknown sample type hides everything after it.
        {"unknown no-data type",
         {12, 0, 1, 9, 0, 1, 5, 3},
         Status::success,
         false,
         false,
         false,
         false},
        {"unknown background type",
         {12, 0, 1, 5, 3, 0, 1, 13, 0, 0, 0, 0},
         Status::success,
         false,
         false,
         true,
         false},
    };
    // Field presence is checked only after a successful read; failed cases carry false for every
    // field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KV3ImageProperties props;
        EXPECT_EQ(props.read(c.bytes), c.status);
        if (c.status != Status::success)
            continue;
        EXPECT_EQ(props.geoTransform.has_value(), c.geo);
        EXPECT_EQ(props.value.has_value(), c.value);
        EXPECT_EQ(props.noData.has_value(), c.noData);
        EXPECT_EQ(props.background.has_value(), c.background);
    }
}

// Other packet payloads.

TEST(KV3Packets, MetadataBlockMustFitItsPacket)
{
    // The payload is a four-byte big-endian length followed by the data. A length below the
    // remaining bytes is accepted and leaves the trailing byte out; a length past them, or fewer
    // than four bytes, is corrupt.
    const struct {
        Bytes payload;
        BV_STATUS status;
        std::size_t size;
    } cases[] = {
        {{0, 0, 0, 2, 7, 8}, Status::success, 2},
        {{0, 0, 0, 1, 7, 8}, Status::success, 1},
        {{0, 0, 0, 0}, Status::success, 0},
        {{0, 0, 0, 3, 7, 8}, Status::korvidCorruptFile, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 7}, Status::korvidCorruptFile, 0},
        {{0, 0, 0}, Status::korvidCorruptFile, 0},
    };
    for (const auto& c : cases) {
        // The last constructor argument is the payload length, which is taken from the case's
        // bytes.
        const KV3PacketType header(2, 1, 0, 0, static_cast<std::int64_t>(c.payload.size()));
        KV3MetadataPacket packet(header);
        EXPECT_EQ(readPacket(c.payload, packet), c.status);
        if (c.status == Status::success) {
            EXPECT_EQ(packet.getData().size(), c.size);
        }
    }
}

TEST(KV3Packets, PlanesetChecks)
{
    // A version byte 1, a kind byte 2, an eight-byte big-endian size of 3 and three data bytes, so
    // the plane data starts at offset 10.
    const Bytes good{1, 2, 0, 0, 0, 0, 0, 0, 0, 3, 9, 9, 9};
    const struct {
        const char* name;
        std::uint8_t extra1, extra2;
        Bytes payload;
        BV_STATUS status;
    } cases[] = {
        {"plain", 0, 0, good, Status::success},
        {"extra 2 is 1", 0, 1, good, Status::success},
        {"extra 2 is 2", 0, 2, good, Status::korvidBadVersion},
        {"extra 1 is 1", 1, 0, good, Status::korvidBadVersion},
        {"short lead", 0, 0, {1, 2, 0, 0, 0, 0, 0, 0, 0}, Status::korvidCorruptFile},
        {"data past the packet",
         0,
         0,
         {1, 2, 0, 0, 0, 0, 0, 0, 0, 4, 9, 9, 9},
         Status::korvidCorruptFile},
        {"huge data size",
         0,
         0,
         {1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9},
         Status::korvidCorruptFile},
    };
    // Extra2 may be 0 or 1, and any other value or a nonzero extra1 is a bad version. Fewer than
    // ten bytes, a size past the payload or an all-ones size is corrupt.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KV3PacketType header(4, 0, 0, 0, static_cast<std::int64_t>(c.payload.size()),
                                   c.extra1, c.extra2);
        KV3PlanesetPacket packet(header);
        EXPECT_EQ(readPacket(c.payload, packet), c.status);
        if (c.status != Status::success)
            continue;
        EXPECT_EQ(packet.getLayoutVersion(), 1);
        EXPECT_EQ(packet.getLayoutKind(), 2);
        EXPECT_EQ(packet.getPlaneDataSize(), 3u);
        // Positions are stream offsets, and the stream begins at the payload, so the payload is at
        // 0.
        EXPECT_EQ(packet.getPayloadPosition(), 0);
        EXPECT_EQ(packet.getPlaneDataPosition(), 10);
    }
}

TEST(KV3Packets, ContentsForms)
{
    // Extra1 chooses the form. Form 0 must be exactly the four-byte overview id, and a wrong
    // length is a read error. Form 1 puts the table of contents after the id and may leave it
    // empty, while a truncated id is corrupt. Any other value is a bad version.
    const struct {
        const char* name;
        std::uint8_t extra1;
        Bytes payload;
        BV_STATUS status;
        std::size_t tableSize;
    } cases[] = {
        {"overview only", 0, {0, 0, 0, 5}, Status::success, 0},
        {"overview with more", 0, {0, 0, 0, 5, 1}, Status::korvidReadError, 0},
        {"overview cut short", 0, {0, 0, 5}, Status::korvidReadError, 0},
        {"with table", 1, {0, 0, 0, 5, 1, 2, 3}, Status::success, 3},
        {"empty table", 1, {0, 0, 0, 5}, Status::success, 0},
        {"table cut short", 1, {0, 0}, Status::korvidCorruptFile, 0},
        {"unknown form", 2, {0, 0, 0, 5}, Status::korvidBadVersion, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KV3PacketType header(6, 0, 0, 0, static_cast<std::int64_t>(c.payload.size()),
                                   c.extra1, 0);
        KV3ContentsPacket packet(header);
        EXPECT_EQ(readPacket(c.payload, packet), c.status);
        if (c.status != Status::success)
            continue;
        EXPECT_EQ(packet.getOverviewImageId(), 5u);
        EXPECT_EQ(packet.getTableOfContents().size(), c.tableSize);
        EXPECT_EQ(packet.hasTableOfContents(), c.extra1 == 1);
    }
}

TEST(KV3Packets, KV2AndUnknownPayloads)
{
    // The KV2 packet records only the start and end offsets of its payload, 0 and 5, while the
    // unknown packet keeps the bytes themselves.
    const Bytes payload{1, 2, 3, 4, 5};
    const KV3PacketType kv2Header(7, 0, 0, 1, 5);
    KV3KV2Packet kv2(kv2Header);
    ASSERT_EQ(readPacket(payload, kv2), Status::success);
    EXPECT_EQ(kv2.getPayloadStart(), 0);
    EXPECT_EQ(kv2.getPayloadEnd(), 5);

    const KV3PacketType unknownHeader(0, 0, 0, 0, 5);
    KV3UnknownPacket unknown(unknownHeader);
    ASSERT_EQ(readPacket(payload, unknown), Status::success);
    EXPECT_EQ(Bytes(unknown.getData().begin(), unknown.getData().end()), payload);
    // A clone compares equal to its source but not to a packet of another kind.
    const auto copy = unknown.clone();
    EXPECT_TRUE(copy->isEqual(unknown));
    EXPECT_FALSE(copy->isEqual(kv2));
}

} // namespace
