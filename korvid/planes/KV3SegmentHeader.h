#pragma once
// The header at the start of every segment record: a data flag, a raw-coding
// flag and a number N (the byte count of a segment, or the length of a run of
// empty planes). Layout version 1 uses up to 8 bytes of 7-bit groups after a
// 5-bit first group; other versions use at most 4 bytes, the last one whole.

#include "base/Status.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

struct KV3SegmentHeader {
    // Set: one segment of `count` bytes. Clear: `count` empty planes.
    bool hasData = false;
    bool raw = false;
    std::uint64_t count = 0;
    // Bytes the header took.
    std::uint32_t size = 0;

    // Longest header of a layout version.
    static constexpr std::size_t maxSize(std::int32_t layoutVersion)
    {
        return layoutVersion == 1 ? 8 : 4;
    }
    // Largest N a layout version can carry: 54 bits for version 1, else 27.
    static constexpr std::uint64_t maxCount(std::int32_t layoutVersion)
    {
        return layoutVersion == 1 ? (std::uint64_t{1} << 54) - 1 : (std::uint64_t{1} << 27) - 1;
    }

    // Parses the header at the start of `bytes` (which may hold more).
    // 2001 when the bytes end inside the header or an empty run has N = 0;
    // 2010 when a version 1 header goes on past 8 bytes.
    static BV_STATUS parse(std::span<const std::uint8_t> bytes, std::int32_t layoutVersion,
                           KV3SegmentHeader& out);

    // Appends the shortest header for (hasData, raw, count); 2009 when the
    // count does not fit the layout version's form or an empty run is of 0.
    static BV_STATUS write(bool hasData, bool raw, std::uint64_t count,
                           std::int32_t layoutVersion, std::vector<std::uint8_t>& out);
};

} // namespace Brevant
