/*
 * Reads and writes segment headers. The first byte holds the data bit, the raw bit, a continuation
 * bit and the low 5 bits of N; each later byte adds 7 more bits with its own continuation bit.
 * Outside version 1, a fourth byte adds 8 whole bits and ends the header.
 */
#include "korvid/planes/KV3SegmentHeader.h"

#include "base/StatusCodes.h"

namespace Brevant {

namespace {

constexpr std::uint8_t kDataBit = 0x80;
constexpr std::uint8_t kRawBit = 0x40;
constexpr std::uint8_t kFirstMore = 0x20;
constexpr std::uint8_t kMore = 0x80;

} // namespace

BV_STATUS KV3SegmentHeader::parse(std::span<const std::uint8_t> bytes,
                                  std::int32_t layoutVersion, KV3SegmentHeader& out)
{
    if (bytes.empty())
        return Status::korvidReadError;
    const std::uint8_t first = bytes[0];
    out.hasData = (first & kDataBit) != 0;
    out.raw = (first & kRawBit) != 0;
    // Example: 0xA4 0x03 is a two-byte data header of 4 + (3 << 5) = 100 bytes.
    std::uint64_t n = first & 0x1F;
    bool more = (first & kFirstMore) != 0;
    std::size_t used = 1;
    unsigned shift = 5;
    const bool longForm = layoutVersion == 1;
    while (more) {
        // Checked before reading, so an eighth byte with its continuation bit set fails instead of
        // a ninth being read.
        if (longForm && used == 8)
            return Status::korvidBadContext;
        // hasData and raw are already set in out when this or a later check fails.
        if (used >= bytes.size())
            return Status::korvidReadError;
        const std::uint8_t b = bytes[used++];
        if (!longForm && used == 4) {
            // The fourth byte is all value and always the last.
            n |= std::uint64_t{b} << shift;
            more = false;
        } else {
            n |= std::uint64_t{b & 0x7Fu} << shift;
            shift += 7;
            more = (b & kMore) != 0;
        }
    }
    if (!out.hasData && n == 0)
        return Status::korvidReadError;
    out.count = n;
    out.size = static_cast<std::uint32_t>(used);
    return Status::success;
}

BV_STATUS KV3SegmentHeader::write(bool hasData, bool raw, std::uint64_t count,
                                  std::int32_t layoutVersion, std::vector<std::uint8_t>& out)
{
    if (count > maxCount(layoutVersion) || (!hasData && count == 0))
        return Status::korvidBadArgument;
    std::uint8_t first = static_cast<std::uint8_t>(count & 0x1F);
    if (hasData)
        first |= kDataBit;
    if (raw)
        first |= kRawBit;
    std::uint64_t rest = count >> 5;
    if (rest != 0)
        first |= kFirstMore;
    out.push_back(first);
    std::size_t written = 1;
    while (rest != 0) {
        // Reached only with rest below 256, since maxCount caps the count at 27 bits, so one whole
        // byte holds it.
        if (layoutVersion != 1 && written == 3) {
            out.push_back(static_cast<std::uint8_t>(rest));
            break;
        }
        std::uint8_t b = static_cast<std::uint8_t>(rest & 0x7F);
        rest >>= 7;
        if (rest != 0)
            b |= kMore;
        out.push_back(b);
        ++written;
    }
    return Status::success;
}

} // namespace Brevant
