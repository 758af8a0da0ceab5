#pragma once
// The self-describing header in front of every packet of a KV3/KV4
// container: type, two identifiers, an image index, two extra bytes (small
// per-packet format versions) and the payload length. Also used as a query,
// where -1 in type, id1, id2 or image index matches anything.

#include "base/Status.h"

#include <cstdint>

namespace Brevant {

class BVIOStreamInf;

class KV3PacketType {
public:
    // Packet types (low nibble of the first header byte).
    static constexpr std::int32_t kUnknown = 0;
    static constexpr std::int32_t kHeader = 1;
    static constexpr std::int32_t kMetadata = 2;
    static constexpr std::int32_t kPlaneset = 4;
    static constexpr std::int32_t kContents = 6;
    static constexpr std::int32_t kKV2 = 7;

    // Fields of the header's first byte and flags of its second, for the
    // reader and the writer alike.
    static constexpr std::uint8_t kTypeMask = 0x0F;
    static constexpr std::uint8_t kReservedTypeBits = 0xB0;
    static constexpr std::uint8_t kExtraBytesBit = 0x40;
    static constexpr std::uint8_t kReservedValueBit = 0x08;
    static constexpr std::uint8_t kImageIndexBit = 0x04;

    // Query wildcard.
    static constexpr std::int64_t kAny = -1;
    // Length meaning "to the end of the stream".
    static constexpr std::int64_t kToEnd = -1;
    // Longest header: 2 + 4 + 4 + 4 + 4 + 2 + 8.
    static constexpr std::uint32_t kMaxHeaderSize = 28;

    // Identifier and metadata ids of the well-known metadata packets.
    static constexpr std::int64_t kMetadataClassical = 1;
    static constexpr std::int64_t kMetadataImageProperties = 3;

    KV3PacketType() = default;
    KV3PacketType(std::int32_t type, std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                  std::int64_t length = 0, std::uint8_t extra1 = 0, std::uint8_t extra2 = 0);

    static KV3PacketType query(std::int32_t type, std::int64_t id1, std::int64_t id2,
                               std::int64_t imageIndex)
    {
        return KV3PacketType(type, id1, id2, imageIndex);
    }

    // Reads one header at the stream's position. Records the start position
    // and the header size. A short read gives 2001; reserved bits in the
    // first byte give 2006 after the whole header is read.
    BV_STATUS read(BVIOStreamInf& stream);

    // Type, id1, id2 and image index compared, -1 in the query matching
    // anything; the extra bytes and the length are not compared.
    bool matches(const KV3PacketType& query) const;
    bool isEqual(const KV3PacketType& other) const;

    std::int32_t type = 0;
    // Unsigned 32-bit values in the file; 64 bits here so that -1 can query.
    std::int64_t id1 = 0;
    std::int64_t id2 = 0;
    std::uint32_t reserved = 0;
    std::int64_t imageIndex = 0;
    std::uint8_t extra1 = 0;
    std::uint8_t extra2 = 0;
    // Payload length in bytes, or kToEnd.
    std::int64_t length = 0;

    bool hasBeenRead = false;
    // Stream position of the header's first byte; -1 when not read.
    std::int64_t startPosition = -1;
    std::uint32_t headerSize = 0;
};

} // namespace Brevant
