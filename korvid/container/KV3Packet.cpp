/*
 * Reads and writes the payloads of the container's packet types. read takes a stream placed at the
 * payload and its checked length. Unknown, metadata and contents packets copy their bytes through
 * readBytes, while planeset and KV2 packets only record where their bytes lie in the stream. write
 * re-encodes the payload with the matching encodeKV3 function, copies the header fields that
 * encoder is not given, and hands the result to a KV3ContainerWriter. isEqual compares headers
 * here and payload fields in each class's samePayload.
 */
#include "korvid/container/KV3Packet.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3ByteCursor.h"
#include "korvid/container/KV3Writer.h"

#include <algorithm>
#include <array>
#include <new>

namespace Brevant {

namespace {

// Reads count bytes (already checked against the stream) into out.
BV_STATUS readBytes(BVIOStreamInf& stream, std::int64_t count, std::vector<std::uint8_t>& out)
{
    if (count < 0)
        return Status::korvidCorruptFile;
    // A count larger than a vector can hold throws length_error, which is reported like an
    // allocation failure.
    try {
        out.assign(static_cast<std::size_t>(count), 0);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    } catch (const std::length_error&) {
        return Status::korvidOutOfMemory;
    }
    // A short read gives korvidReadError, not a corruption status.
    if (stream.readInto(out) != out.size())
        return Status::korvidReadError;
    return Status::success;
}

BV_STATUS writeEncoded(BVIOStreamInf& stream, const KV3EncodedPacket& packet)
{
    KV3ContainerWriter writer(stream);
    return writer.writePacket(packet);
}

} // namespace

bool KV3Packet::isEqual(const KV3Packet& other) const
{
    return m_header.isEqual(other.getHeader());
}

BV_STATUS KV3Packet::write(BVIOStreamInf&) const
{
    // Planeset and KV2 packets do not override write, so a write on them ends here.
    return Status::korvidBadContext;
}

// Unknown packets.

bool KV3UnknownPacket::samePayload(const KV3UnknownPacket& other) const
{
    return other.m_data == m_data;
}

BV_STATUS KV3UnknownPacket::read(BVIOStreamInf& stream, std::int64_t payloadLength)
{
    return readBytes(stream, payloadLength, m_data);
}

BV_STATUS KV3UnknownPacket::write(BVIOStreamInf& stream) const
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3UnknownPacket(m_header.id1, m_header.id2, m_header.imageIndex,
                                              m_data, m_header.extra1, m_header.extra2, packet))
        return st;
    // The encoder takes no reserved field, so it is copied afterwards to keep the loaded header.
    packet.header.reserved = m_header.reserved;
    return writeEncoded(stream, packet);
}

// Metadata packets.

bool KV3MetadataPacket::samePayload(const KV3MetadataPacket& other) const
{
    return other.m_data == m_data;
}

BV_STATUS KV3MetadataPacket::read(BVIOStreamInf& stream, std::int64_t payloadLength)
{
    // The metadata payload is a 4-byte block size followed by the block.
    std::array<std::uint8_t, 4> sizeBytes{};
    if (payloadLength < static_cast<std::int64_t>(sizeBytes.size()))
        return Status::korvidCorruptFile;
    if (stream.readInto(sizeBytes) != sizeBytes.size())
        return Status::korvidReadError;
    // The size must fit what is left after the prefix. With payloadLength 100, a size of 97 is
    // corrupt because only 96 bytes follow.
    std::uint32_t size = 0;
    KV3ByteCursor cursor(sizeBytes);
    (void)cursor.take(size);
    // The block must lie inside its packet.
    if (size > payloadLength - static_cast<std::int64_t>(sizeBytes.size()))
        return Status::korvidCorruptFile;
    return readBytes(stream, size, m_data);
}

BV_STATUS KV3MetadataPacket::write(BVIOStreamInf& stream) const
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3MetadataPacket(m_header.id1, m_header.id2, m_header.imageIndex,
                                               m_data, packet))
        return st;
    // Reserved and both extra fields come from the loaded header, not from the encoder.
    packet.header.reserved = m_header.reserved;
    packet.header.extra1 = m_header.extra1;
    packet.header.extra2 = m_header.extra2;
    return writeEncoded(stream, packet);
}

// Planeset packets.

bool KV3PlanesetPacket::samePayload(const KV3PlanesetPacket& other) const
{
    // Stream positions are compared too, so the same leading fields at another offset are unequal.
    return other.m_layoutVersion == m_layoutVersion && other.m_layoutKind == m_layoutKind &&
           other.m_planeDataSize == m_planeDataSize &&
           other.m_payloadPosition == m_payloadPosition &&
           other.m_payloadLength == m_payloadLength;
}

BV_STATUS KV3PlanesetPacket::read(BVIOStreamInf& stream, std::int64_t payloadLength)
{
    // The extra fields are checked before any byte is read.
    if (m_header.extra1 != 0 || m_header.extra2 > 1)
        return Status::korvidBadVersion;
    if (payloadLength < static_cast<std::int64_t>(kLeadSize))
        return Status::korvidCorruptFile;
    // Taken before the lead is read, so it is the position of the payload's first byte.
    const std::int64_t position = stream.tell();
    if (position < 0)
        return Status::korvidReadError;
    std::array<std::uint8_t, kLeadSize> lead{};
    if (stream.readInto(lead) != lead.size())
        return Status::korvidReadError;
    // The lead is a 1-byte version, a 1-byte kind and an 8-byte plane-data size, which together
    // fill the kLeadSize bytes.
    KV3ByteCursor cursor(lead);
    std::uint64_t size = 0;
    (void)cursor.take(m_layoutVersion);
    (void)cursor.take(m_layoutKind);
    (void)cursor.take(size);
    // The subtraction cannot go negative, since payloadLength of at least kLeadSize was checked.
    // With payloadLength 110 the size may be at most 100. m_layoutVersion and m_layoutKind are
    // already set even when this check fails.
    if (size > static_cast<std::uint64_t>(payloadLength - kLeadSize))
        return Status::korvidCorruptFile;
    m_planeDataSize = size;
    m_payloadPosition = position;
    // Nothing past the lead is read, so the stream is left at the start of the plane data.
    m_payloadLength = payloadLength;
    return Status::success;
}

// Contents packets.

bool KV3ContentsPacket::samePayload(const KV3ContentsPacket& other) const
{
    return other.m_overviewId == m_overviewId && other.m_table == m_table;
}

BV_STATUS KV3ContentsPacket::read(BVIOStreamInf& stream, std::int64_t payloadLength)
{
    constexpr std::int64_t kIdSize = 4;
    // extra1 picks the layout. Without a table, the payload is the 4-byte overview id alone. With
    // one, everything after the id is the table.
    if (m_header.extra1 == kNoTable) {
        if (payloadLength != kIdSize)
            return Status::korvidReadError;
    } else if (m_header.extra1 == kWithTable) {
        if (payloadLength < kIdSize)
            return Status::korvidCorruptFile;
    } else {
        return Status::korvidBadVersion;
    }
    std::array<std::uint8_t, kIdSize> idBytes{};
    if (stream.readInto(idBytes) != idBytes.size())
        return Status::korvidReadError;
    KV3ByteCursor cursor(idBytes);
    (void)cursor.take(m_overviewId);
    // The table length is the payload minus the id, so a 4-byte payload with the table flag gives
    // an empty table.
    return readBytes(stream, payloadLength - kIdSize, m_table);
}

BV_STATUS KV3ContentsPacket::write(BVIOStreamInf& stream) const
{
    KV3EncodedPacket packet;
    if (BV_STATUS st = encodeKV3ContentsPacket(m_overviewId, packet))
        return st;
    packet.header.extra1 = m_header.extra1;
    packet.header.extra2 = m_header.extra2;
    packet.header.reserved = m_header.reserved;
    // The table is not passed to the encoder. It becomes the body, and the header length is
    // recomputed from the payload size so that it covers the table.
    packet.body = m_table;
    packet.header.length = static_cast<std::int64_t>(packet.getPayloadSize());
    return writeEncoded(stream, packet);
}

// KV2 packets.

bool KV3KV2Packet::samePayload(const KV3KV2Packet& other) const
{
    return other.m_start == m_start && other.m_end == m_end;
}

BV_STATUS KV3KV2Packet::read(BVIOStreamInf& stream, std::int64_t payloadLength)
{
    // A KV2 payload is not read. Only its byte range is recorded, and the stream is not moved.
    const std::int64_t position = stream.tell();
    if (position < 0)
        return Status::korvidReadError;
    // checkedAdd catches a position plus length that would overflow int64.
    const auto end = checkedAdd(position, payloadLength);
    if (payloadLength < 0 || !end)
        return Status::korvidCorruptFile;
    m_start = position;
    m_end = *end;
    return Status::success;
}

} // namespace Brevant
