/*
 * Decodes one packet header from a stream and compares headers. read takes two bytes whose bits
 * give the width of every following field, reads exactly that many more bytes through a
 * KV3ByteCursor, and fills the fields, the start position and the header size. matches treats -1
 * in a query as a wildcard, and isEqual compares every stored field.
 */
#include "korvid/container/KV3PacketType.h"

#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "korvid/container/KV3ByteCursor.h"

#include <array>

namespace Brevant {

namespace {

// Bytes of an id for its 2-bit width code.
constexpr std::size_t idWidth(unsigned code)
{
    // Codes 0, 1 and 2 give that many bytes and code 3 gives 4; a width of 0 leaves the id at 0.
    return code == 3 ? 4 : code;
}

// Bytes of the length for its 2-bit width code.
constexpr std::size_t lengthWidth(unsigned code)
{
    // Codes 0 to 3 give 1, 2, 4 or 8 bytes.
    return std::size_t{1} << code;
}

bool fieldMatches(std::int64_t value, std::int64_t query)
{
    // A query of kAny matches any value; read never stores -1, since ids come from at most 4
    // unsigned bytes.
    return query == KV3PacketType::kAny || value == query;
}

} // namespace

KV3PacketType::KV3PacketType(std::int32_t type_, std::int64_t id1_, std::int64_t id2_,
                             std::int64_t imageIndex_, std::int64_t length_, std::uint8_t extra1_,
                             std::uint8_t extra2_)
    : type(type_), id1(id1_), id2(id2_), imageIndex(imageIndex_), extra1(extra1_), extra2(extra2_),
      length(length_)
{
}

BV_STATUS KV3PacketType::read(BVIOStreamInf& stream)
{
    // Kept for startPosition, so callers know where the header began.
    const std::int64_t start = stream.tell();
    if (start < 0)
        return Status::korvidReadError;

    std::array<std::uint8_t, kMaxHeaderSize> bytes{};
    if (stream.readInto(std::span(bytes).first(2)) != 2)
        return Status::korvidReadError;
    const std::uint8_t a = bytes[0];
    const std::uint8_t b = bytes[1];
    // Example: b = 0x57 gives one byte each for id1 and id2, no reserved value, a 4-byte image
    // index and an 8-byte length; without extras, rest is 14 and the header 16 bytes.
    const std::size_t id1Bytes = idWidth(b >> 6);
    const std::size_t id2Bytes = idWidth((b >> 4) & 3u);
    const std::size_t reservedBytes = (b & kReservedValueBit) ? 4 : 0;
    const std::size_t imageBytes = (b & kImageIndexBit) ? 4 : 0;
    const std::size_t extraBytes = (a & kExtraBytesBit) ? 2 : 0;
    const std::size_t lengthBytes = lengthWidth(b & 3u);
    // At most 4+4+4+4+2+8 = 26, so the rest always fits the 28-byte buffer after the first two
    // bytes.
    const std::size_t rest =
        id1Bytes + id2Bytes + reservedBytes + imageBytes + extraBytes + lengthBytes;
    const auto restBytes = std::span(bytes).subspan(2, rest);
    if (stream.readInto(restBytes) != rest)
        return Status::korvidReadError;

    KV3ByteCursor cursor(restBytes);
    std::uint64_t v1 = 0, v2 = 0, reservedValue = 0, image = 0, e1 = 0, e2 = 0, len = 0;
    // The widths were summed above, so every take succeeds.
    (void)cursor.takeUnsigned(id1Bytes, v1);
    (void)cursor.takeUnsigned(id2Bytes, v2);
    (void)cursor.takeUnsigned(reservedBytes, reservedValue);
    (void)cursor.takeUnsigned(imageBytes, image);
    // The two extra bytes are one byte each and come only together.
    if (extraBytes) {
        (void)cursor.takeUnsigned(1, e1);
        (void)cursor.takeUnsigned(1, e2);
    }
    (void)cursor.takeUnsigned(lengthBytes, len);

    // Only the low nibble is the type; the high bits are the extras flag and the reserved bits
    // tested last.
    type = a & kTypeMask;
    id1 = static_cast<std::int64_t>(v1);
    id2 = static_cast<std::int64_t>(v2);
    reserved = static_cast<std::uint32_t>(reservedValue);
    imageIndex = static_cast<std::int64_t>(image);
    extra1 = static_cast<std::uint8_t>(e1);
    extra2 = static_cast<std::uint8_t>(e2);
    // An 8-byte length of all ones reads as kToEnd; others above 2^63 read
    // negative and are refused by the database.
    length = static_cast<std::int64_t>(len);
    startPosition = start;
    // The two leading bytes plus the variable part; the database adds it to the start to find the
    // payload.
    headerSize = static_cast<std::uint32_t>(2 + rest);
    hasBeenRead = true;
    // Every field, header size included, is set before this check, so a caller sees the full
    // header even with korvidBadVersion.
    if (a & kReservedTypeBits)
        return Status::korvidBadVersion;
    return Status::success;
}

bool KV3PacketType::matches(const KV3PacketType& query) const
{
    // Reserved value, extra bytes and length are ignored, so one query finds a packet whatever its
    // size.
    return fieldMatches(type, query.type) && fieldMatches(id1, query.id1) &&
           fieldMatches(id2, query.id2) && fieldMatches(imageIndex, query.imageIndex);
}

bool KV3PacketType::isEqual(const KV3PacketType& other) const
{
    // Position, header size and read flag are not compared, so the same header at two places in a
    // file compares equal.
    return type == other.type && id1 == other.id1 && id2 == other.id2 &&
           reserved == other.reserved && imageIndex == other.imageIndex && extra1 == other.extra1 &&
           extra2 == other.extra2 && length == other.length;
}

} // namespace Brevant
