/*
 * Encodes KV3 packet headers and payloads into byte vectors and writes them through
 * KV3ContainerWriter. The encoders build a KV3EncodedPacket: a header, payload bytes owned by the
 * packet, and a body span written after them. The writer counts its position, keeps a copy of
 * every header it wrote, and holds two pieces of state between calls: headers a table of contents
 * announced, which following packets must match in order, and the bytes still owed to a packet
 * whose body is streamed in chunks. A new packet cannot start until the streamed body is complete,
 * and a table cannot be written while announced packets are outstanding.
 */
#include "korvid/container/KV3Writer.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"

#include <algorithm>
#include <bit>
#include <limits>

namespace Brevant {

namespace {

// Every header this writer emits carries its length in 8 bytes, so a header's size never depends
// on its length.
constexpr std::uint8_t kEightByteLength = 0x03;
// The type must fit the low nibble of the first header byte.
constexpr std::int32_t kMaxType = KV3PacketType::kTypeMask;
// Ids and image index are written in at most 4 bytes.
constexpr std::int64_t kMaxField = 0xFFFFFFFF;

// Header packet fields that the writer derives from the image info.
constexpr std::uint64_t kFlagWriterMark = 1ull << 1;
constexpr std::uint64_t kFlagSegmentValues = 1ull << 2;
constexpr std::uint64_t kFlagWindow = 1ull << 15;
constexpr std::uint64_t kFlagFloatRanges = 1ull << 18;
constexpr std::uint8_t kHeaderFormatVersion = 1;
constexpr std::uint8_t kTableFormatVersion = 1;
// Version byte, kind byte and 8-byte plane data size, as encodeKV3PlanesetPacket writes them.
constexpr std::int64_t kPlanesetLeadSize = 10;

// Big-endian appends.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, unsigned bytes)
{
    // Highest byte first: put(out, 0x1234, 2) appends 0x12 then 0x34, and a width of 0 appends
    // nothing.
    for (unsigned i = bytes; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put8(std::vector<std::uint8_t>& out, std::uint8_t v)
{
    put(out, v, 1);
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    put(out, v, 2);
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    put(out, v, 4);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v)
{
    put(out, v, 8);
}
void putS32(std::vector<std::uint8_t>& out, std::int32_t v)
{
    // Two's complement bits, so -1 is written as four 0xFF bytes.
    put32(out, static_cast<std::uint32_t>(v));
}
void putF32(std::vector<std::uint8_t>& out, float v)
{
    // The float's bit pattern, stored like any 32-bit value.
    put32(out, std::bit_cast<std::uint32_t>(v));
}
void putF64(std::vector<std::uint8_t>& out, double v)
{
    put64(out, std::bit_cast<std::uint64_t>(v));
}

// Width code and byte count of an id: the smallest that holds it.
struct IdWidth {
    std::uint8_t code;
    unsigned bytes;
};

// The codes mirror the reader: 0 takes no bytes, values below 256 one byte, below 65536 two,
// larger ones code 3 with four; 300 gives code 2.
IdWidth idWidth(std::int64_t value)
{
    if (value == 0)
        return {0, 0};
    if (value < 0x100)
        return {1, 1};
    if (value < 0x10000)
        return {2, 2};
    return {3, 4};
}

bool fitsField(std::int64_t value)
{
    return value >= 0 && value <= kMaxField;
}

// Writes a 16-bit value count, the sample type, then each value in the type's width; a value out
// of range stops the encoding with some bytes already appended to out.
BV_STATUS encodePixel(const KV3PixelRecord& pixel, std::vector<std::uint8_t>& out)
{
    if (pixel.values.size() > 0xFFFF)
        return Status::korvidBadArgument;
    std::int32_t low = 0;
    std::int32_t high = 0;
    unsigned bytes = 0;
    switch (pixel.sampleType) {
    case KV3PixelRecord::kUInt8: low = 0, high = 0xFF, bytes = 1; break;
    case KV3PixelRecord::kSInt8: low = -0x80, high = 0x7F, bytes = 1; break;
    case KV3PixelRecord::kUInt16: low = 0, high = 0xFFFF, bytes = 2; break;
    case KV3PixelRecord::kSInt16: low = -0x8000, high = 0x7FFF, bytes = 2; break;
    default: return Status::korvidBadArgument;
    }
    put16(out, static_cast<std::uint16_t>(pixel.values.size()));
    put8(out, pixel.sampleType);
    for (std::int32_t v : pixel.values) {
        if (v < low || v > high)
            return Status::korvidBadArgument;
        // Negative values keep their low bytes, so -1 as kSInt8 becomes 0xFF.
        put(out, static_cast<std::uint32_t>(v), bytes);
    }
    return Status::success;
}

} // namespace

// Validates the whole header before appending anything, then appends to out without clearing it,
// which lets the table writer chain headers in one vector.
BV_STATUS encodeKV3PacketHeader(const KV3PacketType& header, std::vector<std::uint8_t>& out)
{
    if (header.type < 0 || header.type > kMaxType || !fitsField(header.id1) ||
        !fitsField(header.id2) || !fitsField(header.imageIndex) ||
        (header.length < 0 && header.length != KV3PacketType::kToEnd))
        return Status::korvidBadArgument;
    return guardStatus([&] {
        const IdWidth w1 = idWidth(header.id1);
        const IdWidth w2 = idWidth(header.id2);
        // Extras are written only when one is nonzero; a reader of a header without them gets 0
        // and 0, the same values.
        const bool extras = header.extra1 != 0 || header.extra2 != 0;
        std::uint8_t a = static_cast<std::uint8_t>(header.type);
        if (extras)
            a |= KV3PacketType::kExtraBytesBit;
        // Example: id1 0 and id2 5 give b = 0x10 | 0x03 = 0x13.
        std::uint8_t b = static_cast<std::uint8_t>(w1.code << 6 | w2.code << 4) | kEightByteLength;
        // A zero reserved value or image index is left out, and the reader fills in 0 for both.
        if (header.reserved != 0)
            b |= KV3PacketType::kReservedValueBit;
        if (header.imageIndex != 0)
            b |= KV3PacketType::kImageIndexBit;
        put8(out, a);
        put8(out, b);
        put(out, static_cast<std::uint64_t>(header.id1), w1.bytes);
        put(out, static_cast<std::uint64_t>(header.id2), w2.bytes);
        if (header.reserved != 0)
            put32(out, header.reserved);
        if (header.imageIndex != 0)
            put32(out, static_cast<std::uint32_t>(header.imageIndex));
        if (extras) {
            put8(out, header.extra1);
            put8(out, header.extra2);
        }
        // "To end" is all ones, the same bits as -1.
        put64(out, static_cast<std::uint64_t>(header.length));
        return Status::success;
    }, Status::korvidOutOfMemory);
}

// 0 marks a header encodeKV3PacketHeader refuses.
std::uint32_t getKV3PacketHeaderSize(const KV3PacketType& header)
{
    std::vector<std::uint8_t> bytes;
    if (encodeKV3PacketHeader(header, bytes) != Status::success)
        return 0;
    return static_cast<std::uint32_t>(bytes.size());
}

BV_STATUS encodeKV3HeaderPacket(const KV3ImageInfo& info, KV3EncodedPacket& out)
{
    // Float ranges are either absent or one per band.
    if (info.imageId < 0 || (!info.floatRanges.empty() && info.floatRanges.size() != info.numBands))
        return Status::korvidBadArgument;
    return guardStatus([&] {
        // The writer mark is always set, and the three derived flags replace whatever info.flags
        // holds in those bits.
        std::uint64_t flags = info.flags | kFlagWriterMark;
        flags = info.hasSegmentValues ? flags | kFlagSegmentValues : flags & ~kFlagSegmentValues;
        flags = info.hasWindow ? flags | kFlagWindow : flags & ~kFlagWindow;
        flags = info.floatRanges.empty() ? flags & ~kFlagFloatRanges : flags | kFlagFloatRanges;

        std::vector<std::uint8_t>& p = out.payload;
        p.clear();
        put64(p, flags);
        put32(p, info.width);
        put32(p, info.height);
        put8(p, info.numLevels);
        put16(p, info.numBands);
        put8(p, info.precision);
        put16(p, info.blockSize);
        put8(p, info.dataTypeCode);
        putS32(p, info.dynamicRangeMin);
        putS32(p, info.dynamicRangeMax);
        put8(p, info.colorCode);
        put8(p, info.reserved1);
        put8(p, info.colorTransformCode);
        put32(p, info.filterField1);
        put8(p, info.filterField2);
        put8(p, info.reserved2);
        // The 17-byte window block appears only with its flag, and the float ranges only with
        // theirs.
        if (info.hasWindow) {
            putS32(p, info.windowX0);
            putS32(p, info.windowY0);
            putS32(p, info.windowX1);
            putS32(p, info.windowY1);
            put8(p, info.levelOffset);
        }
        for (const KV3BandFloatRange& range : info.floatRanges) {
            putF32(p, range.scale);
            putF32(p, range.offset);
        }
        out.body = {};
        // The length is the payload size, since the body is left empty.
        out.header = KV3PacketType(KV3PacketType::kHeader, 0, 0, info.imageId,
                                   static_cast<std::int64_t>(p.size()), kHeaderFormatVersion, 0);
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS encodeKV3MetadataPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                  std::span<const std::uint8_t> data, KV3EncodedPacket& out)
{
    // The data size must fit the 32-bit count in front of it.
    if (data.size() > kMaxField)
        return Status::korvidBadArgument;
    return guardStatus([&] {
        out.payload.clear();
        // The payload holds only the count; the data itself goes out as the body.
        put32(out.payload, static_cast<std::uint32_t>(data.size()));
        out.body = data;
        out.header = KV3PacketType(KV3PacketType::kMetadata, id1, id2, imageIndex,
                                   static_cast<std::int64_t>(out.getPayloadSize()));
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS encodeKV3ImageProperties(const KV3ImageProperties& props, std::vector<std::uint8_t>& out)
{
    // A flags byte comes first, then each present field in the same order as its flag; the record
    // is appended to out.
    return guardStatus([&] {
        std::uint8_t flags = 0;
        if (props.geoTransform)
            flags |= KV3ImageProperties::kHasGeoTransform;
        if (props.value)
            flags |= KV3ImageProperties::kHasValue;
        if (props.noData)
            flags |= KV3ImageProperties::kHasNoData;
        if (props.background)
            flags |= KV3ImageProperties::kHasBackground;
        put8(out, flags);
        if (props.geoTransform)
            for (double g : *props.geoTransform)
                putF64(out, g);
        if (props.value)
            put32(out, *props.value);
        if (props.noData) {
            if (BV_STATUS st = encodePixel(*props.noData, out))
                return st;
        }
        if (props.background) {
            if (BV_STATUS st = encodePixel(*props.background, out))
                return st;
        }
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS encodeKV3ImagePropertiesPacket(std::int32_t imageId, const KV3ImageProperties& props,
                                         KV3EncodedPacket& out)
{
    std::vector<std::uint8_t> record;
    if (BV_STATUS st = encodeKV3ImageProperties(props, record))
        return st;
    return guardStatus([&] {
        out.payload.clear();
        // The record is prefixed by its 32-bit size and copied into the payload, with no separate
        // body.
        put32(out.payload, static_cast<std::uint32_t>(record.size()));
        out.payload.insert(out.payload.end(), record.begin(), record.end());
        out.body = {};
        out.header =
            KV3PacketType(KV3PacketType::kMetadata, KV3PacketType::kMetadataImageProperties, 0,
                          imageId, static_cast<std::int64_t>(out.payload.size()));
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS encodeKV3PlanesetPacket(std::int32_t imageId, std::uint8_t layoutVersion,
                                  std::uint8_t layoutKind, std::span<const std::uint8_t> planeData,
                                  std::uint8_t extra2, KV3EncodedPacket& out)
{
    return guardStatus([&] {
        out.payload.clear();
        put8(out.payload, layoutVersion);
        put8(out.payload, layoutKind);
        // The lead's size field counts the plane data written as the body.
        put64(out.payload, planeData.size());
        out.body = planeData;
        out.header = KV3PacketType(KV3PacketType::kPlaneset, 0, 0, imageId,
                                   static_cast<std::int64_t>(out.getPayloadSize()), 0, extra2);
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS encodeKV3ContentsPacket(std::uint32_t overviewImageId, KV3EncodedPacket& out)
{
    return guardStatus([&] {
        out.payload.clear();
        put32(out.payload, overviewImageId);
        out.body = {};
        // Payload is just the 4-byte overview id; the extras stay zero, so extra1 carries no table
        // flag.
        out.header = KV3PacketType(KV3PacketType::kContents, 0, 0, 0,
                                   static_cast<std::int64_t>(out.payload.size()));
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS encodeKV3KV2Packet(std::int32_t imageId, std::span<const std::uint8_t> kv2File,
                             KV3EncodedPacket& out)
{
    // The KV2 file travels whole as the body, with no payload bytes of its own.
    out.payload.clear();
    out.body = kv2File;
    out.header = KV3PacketType(KV3PacketType::kKV2, 0, 0, imageId,
                               static_cast<std::int64_t>(kv2File.size()));
    return Status::success;
}

BV_STATUS encodeKV3UnknownPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                 std::span<const std::uint8_t> data, std::uint8_t extra1,
                                 std::uint8_t extra2, KV3EncodedPacket& out)
{
    out.payload.clear();
    out.body = data;
    out.header = KV3PacketType(KV3PacketType::kUnknown, id1, id2, imageIndex,
                               static_cast<std::int64_t>(data.size()), extra1, extra2);
    return Status::success;
}

// The container writer.

KV3ContainerWriter::KV3ContainerWriter(BVIOStreamInf& stream)
    : m_stream(stream), m_position(std::max<std::int64_t>(stream.tell(), 0))
{
}

// m_position counts only bytes written through this writer, starting from the stream's position at
// construction.
BV_STATUS KV3ContainerWriter::writeBytes(std::span<const std::uint8_t> bytes)
{
    if (m_stream.writeFrom(bytes) != bytes.size())
        return Status::korvidWriteError;
    m_position += static_cast<std::int64_t>(bytes.size());
    return Status::success;
}

// Only KV3 and KV4 have write versions; KV2 is refused.
BV_STATUS KV3ContainerWriter::writeSignature(KorvidGeneration generation)
{
    switch (generation) {
    case KorvidGeneration::KV3: return writeSignature(kKV3WriteVersion);
    case KorvidGeneration::KV4: return writeSignature(kKV4WriteVersion);
    default: return Status::korvidBadArgument;
    }
}

BV_STATUS KV3ContainerWriter::writeSignature(const KorvidVersionBytes& version)
{
    std::array<std::uint8_t, kKorvidSignatureSize> bytes{};
    std::copy(kKorvidMagic.begin(), kKorvidMagic.end(), bytes.begin());
    std::copy(version.begin(), version.end(), bytes.begin() + 4);
    return writeBytes(bytes);
}

BV_STATUS KV3ContainerWriter::writePacket(const KV3EncodedPacket& packet)
{
    return writePacketStart(packet, 0);
}

// Checks the streamed size and the declared length before writing. With a 10-byte payload and
// streamedSize 1000, header.length must be 1010 unless it is kToEnd.
BV_STATUS KV3ContainerWriter::writePacketStart(const KV3EncodedPacket& packet, std::uint64_t streamedSize)
{
    const KV3PacketType& header = packet.header;
    // The body of a previously started packet must be complete first.
    if (m_streamedLeft != 0)
        return Status::korvidBadArgument;
    // The overflow test comes first so the sum in the second test cannot wrap.
    if (streamedSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - packet.getPayloadSize() ||
        (header.length != KV3PacketType::kToEnd &&
         static_cast<std::uint64_t>(header.length) != packet.getPayloadSize() + streamedSize))
        return Status::korvidBadArgument;
    // When a table announced headers, this one must equal the next announced header exactly,
    // length included.
    if (m_nextAnnounced < m_announced.size()) {
        // The table of contents already told readers what comes here.
        if (!header.isEqual(m_announced[m_nextAnnounced]))
            return Status::korvidBadArgument;
    }
    std::vector<std::uint8_t> bytes;
    if (BV_STATUS st = encodeKV3PacketHeader(header, bytes))
        return st;
    return guardStatus([&] {
        // The copy records where the header lies and its size, for a later table to list.
        KV3PacketType written = header;
        written.startPosition = m_position;
        written.headerSize = static_cast<std::uint32_t>(bytes.size());
        written.hasBeenRead = false;
        // Reserving before writing means the push_back after the bytes are out cannot fail for
        // memory, keeping m_written in step with the stream.
        m_written.reserve(m_written.size() + 1);
        if (BV_STATUS st = writeBytes(bytes))
            return st;
        if (BV_STATUS st = writeBytes(packet.payload))
            return st;
        if (BV_STATUS st = writeBytes(packet.body))
            return st;
        m_written.push_back(written);
        if (m_nextAnnounced < m_announced.size())
            ++m_nextAnnounced;
        // The rest of the body must then arrive through writePacketBody.
        m_streamedLeft = streamedSize;
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS KV3ContainerWriter::writePacketBody(std::span<const std::uint8_t> bytes)
{
    // A chunk may not exceed what the started packet still owes; reaching 0 allows the next
    // packet.
    if (bytes.size() > m_streamedLeft)
        return Status::korvidBadArgument;
    if (BV_STATUS st = writeBytes(bytes))
        return st;
    m_streamedLeft -= bytes.size();
    return Status::success;
}

BV_STATUS KV3ContainerWriter::startPlanesetPacket(std::int32_t imageId, std::uint8_t layoutVersion,
                                                  std::uint8_t layoutKind, std::uint64_t planeDataSize,
                                                  std::uint8_t extra2)
{
    KV3EncodedPacket packet;
    // Encoded with no plane data, and its size and length set below.
    if (BV_STATUS st = encodeKV3PlanesetPacket(imageId, layoutVersion, layoutKind, {}, extra2, packet))
        return st;
    if (planeDataSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - packet.payload.size())
        return Status::korvidBadArgument;
    // The size field of the payload's lead counts the plane data that follows.
    for (std::size_t i = 0; i < 8; ++i)
        packet.payload[2 + i] = static_cast<std::uint8_t>(planeDataSize >> (8 * (7 - i)));
    // For example, 1000 bytes of plane data give 10 + 1000 = 1010.
    packet.header.length = static_cast<std::int64_t>(packet.payload.size() + planeDataSize);
    return writePacketStart(packet, planeDataSize);
}

BV_STATUS KV3ContainerWriter::writeContentsPacketWithTable(std::uint32_t overviewImageId,
                                                           std::span<const KV3PacketType> following)
{
    // Refused while announced packets are outstanding or a streamed body is open.
    if (m_nextAnnounced < m_announced.size() || m_streamedLeft != 0)
        return Status::korvidBadArgument;
    return guardStatus([&] {
        std::vector<std::uint8_t> before;
        for (const KV3PacketType& h : m_written)
            if (BV_STATUS st = encodeKV3PacketHeader(h, before))
                return st;
        std::vector<std::uint8_t> after;
        for (const KV3PacketType& h : following)
            if (BV_STATUS st = encodeKV3PacketHeader(h, after))
                return st;
        // The packet's own header is listed too; its size does not depend on
        // its length, which is always written in 8 bytes.
        KV3PacketType self(KV3PacketType::kContents, 0, 0, 0, 0, kTableFormatVersion, 0);
        // Encoded with length 0; the size is the same with the final length, since lengths always
        // take 8 bytes.
        const std::uint32_t selfSize = getKV3PacketHeaderSize(self);
        // Example: two earlier headers of 12 bytes, its own 12-byte header (type, flags, two
        // extras, 8-byte length) and one following 16-byte header give 4 + 24 + 12 + 16 = 56.
        self.length = 4 + static_cast<std::int64_t>(before.size() + selfSize + after.size());

        KV3EncodedPacket packet;
        packet.header = self;
        put32(packet.payload, overviewImageId);
        packet.payload.insert(packet.payload.end(), before.begin(), before.end());
        if (BV_STATUS st = encodeKV3PacketHeader(self, packet.payload))
            return st;
        packet.payload.insert(packet.payload.end(), after.begin(), after.end());
        if (BV_STATUS st = writePacket(packet))
            return st;
        // From now on each writePacketStart must match these headers in order.
        m_announced.assign(following.begin(), following.end());
        m_nextAnnounced = 0;
        return Status::success;
    }, Status::korvidOutOfMemory);
}

BV_STATUS KV3ContainerWriter::writeHeaderPacket(const KV3ImageInfo& info)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3HeaderPacket(info, packet))
        return st;
    return writePacket(packet);
}

BV_STATUS KV3ContainerWriter::writeMetadataPacket(std::int64_t id1, std::int64_t id2,
                                                  std::int64_t imageIndex,
                                                  std::span<const std::uint8_t> data)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3MetadataPacket(id1, id2, imageIndex, data, packet))
        return st;
    return writePacket(packet);
}

BV_STATUS KV3ContainerWriter::writeClassicalMetadata(std::int32_t imageId,
                                                     std::span<const std::uint8_t> data)
{
    return writeMetadataPacket(KV3PacketType::kMetadataClassical, 0, imageId, data);
}

BV_STATUS KV3ContainerWriter::writeImageProperties(std::int32_t imageId,
                                                   const KV3ImageProperties& props)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3ImagePropertiesPacket(imageId, props, packet))
        return st;
    return writePacket(packet);
}

BV_STATUS KV3ContainerWriter::writePlanesetPacket(std::int32_t imageId, std::uint8_t layoutVersion,
                                                  std::uint8_t layoutKind,
                                                  std::span<const std::uint8_t> planeData,
                                                  std::uint8_t extra2)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st =
            encodeKV3PlanesetPacket(imageId, layoutVersion, layoutKind, planeData, extra2, packet))
        return st;
    return writePacket(packet);
}

BV_STATUS KV3ContainerWriter::writeContentsPacket(std::uint32_t overviewImageId)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3ContentsPacket(overviewImageId, packet))
        return st;
    return writePacket(packet);
}

BV_STATUS KV3ContainerWriter::writeKV2Packet(std::int32_t imageId,
                                             std::span<const std::uint8_t> kv2File)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3KV2Packet(imageId, kv2File, packet))
        return st;
    return writePacket(packet);
}

BV_STATUS KV3ContainerWriter::writeUnknownPacket(std::int64_t id1, std::int64_t id2,
                                                 std::int64_t imageIndex,
                                                 std::span<const std::uint8_t> data)
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3UnknownPacket(id1, id2, imageIndex, data, 0, 0, packet))
        return st;
    return writePacket(packet);
}

// Predicts where a planeset packet written now would lie, writing nothing. With m_position 1000,
// imageId 5 and extra2 0, the header is 2 + 4 + 8 = 14 bytes, so the payload starts at 1014 and
// the plane data at 1024.
KV3PlanesetPlacement KV3ContainerWriter::planPlaneset(std::int32_t imageId,
                                                      std::uint8_t extra2) const
{
    const KV3PacketType header(KV3PacketType::kPlaneset, 0, 0, imageId, 0, 0, extra2);
    const std::int64_t headerSize = getKV3PacketHeaderSize(header);
    KV3PlanesetPlacement placement;
    placement.headerPosition = m_position;
    placement.payloadPosition = m_position + headerSize;
    placement.planeDataPosition = placement.payloadPosition + kPlanesetLeadSize;
    return placement;
}

} // namespace Brevant
