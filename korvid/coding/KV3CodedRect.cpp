/*
 * Finds the part of one subband block that can hold non-zero coefficients when only a window of
 * the virtual image is stored. computeCodedRect works out from the subband index how many levels
 * the window must be shifted down and whether each axis is high-pass. subbandSpan projects the
 * window's inclusive bounds onto the subband, and clipToBlock intersects that span with the
 * block's own extent. Without a window the whole block is coded; an empty result comes back as the
 * default empty rectangle.
 */
#include "korvid/coding/KV3CodedRect.h"

#include <algorithm>

namespace Brevant {

namespace {

// Shifts past 62 give the same result as 62 for every value handled here
// (all below 2^34 in magnitude), and keep the shifts defined.
constexpr std::int64_t kMaxShift = 62;

struct Span {
    std::int64_t first;
    std::int64_t last;
};

// One axis in subband coordinates. `high` is 1 when the subband is
// high-pass along this axis.
Span subbandSpan(std::int64_t lo, std::int64_t hi, std::int64_t size, std::int64_t high, std::int64_t m)
{
    // With no levels left to descend (m <= 0) the window is already in subband coordinates.
    if (m <= 0)
        return {lo, hi};
    const std::int64_t s = std::min(m, kMaxShift);
    // The first index is floored and moved one back for high-pass axes; e.g. lo = 10, s = 2, high
    // = 1 gives (10 >> 2) - 1 = 1, and 0 is the floor.
    const std::int64_t first = std::max<std::int64_t>(0, (lo >> s) - high);
    if (hi == 0)
        return {first, hi};
    const std::int64_t half = high ? (std::int64_t{1} << (s - 1)) : 0;
    // The last index is the ceiling of the window end, capped by the subband length; e.g. hi = 20,
    // size = 64, s = 2, high = 1 (half = 2) gives min((19 >> 2) + 1, 61 >> 2) = min(5, 15) = 5.
    const std::int64_t last = std::min(((hi - 1) >> s) + 1, (size - half - 1) >> s);
    return {first, last};
}

// Intersects a subband span with the block that starts at `origin`.
void clipToBlock(Span span, std::int64_t origin, std::int64_t extent, std::int32_t& first,
                 std::int32_t& last)
{
    const std::int64_t f = std::max<std::int64_t>(span.first - origin, 0);
    const std::int64_t l = std::min<std::int64_t>(span.last - origin, extent - 1);
    // A span outside the block gives the canonical empty pair (0, -1).
    if (f > l) {
        first = 0;
        last = -1;
        return;
    }
    first = static_cast<std::int32_t>(f);
    last = static_cast<std::int32_t>(l);
}

std::int64_t ceilShift(std::uint32_t value, std::uint32_t shift)
{
    // Shifts of 32 or more would be undefined on the 64-bit value only past 63, but any non-zero
    // value rounds up to 1 there anyway.
    if (shift >= 32)
        return value ? 1 : 0;
    const std::uint64_t v = value;
    // Rounds value / 2^shift up; e.g. 1000 >> 3 gives 125, 1001 gives 126.
    return static_cast<std::int64_t>((v + (std::uint64_t{1} << shift) - 1) >> shift);
}

} // namespace

KV3CodedRect computeCodedRect(const KV3WindowGeometry& g, std::uint32_t subband, std::uint32_t blockColumn,
                              std::uint32_t blockRow, std::uint32_t blockSize, std::uint32_t blockWidth,
                              std::uint32_t blockHeight)
{
    if (!g.hasWindow)
        return KV3CodedRect::wholeBlock(blockWidth, blockHeight);

    // Subband 0 and subbands 1-4 are level 0, 5-8 level 1, and so on; m is how many halvings the
    // window needs, e.g. numLevels 5, levelOffset 1, subband 6 gives m = 3.
    const std::int64_t level = subband == 0 ? 0 : (std::int64_t{subband} - 1) / 4;
    const std::int64_t m = std::int64_t{g.numLevels} - g.levelOffset - level;
    // Subbands even in index are high-pass horizontally; those with index mod 4 of 3 or 0 are
    // high-pass vertically, so subband 4 is high on both axes.
    const std::int64_t bx = (subband != 0 && subband % 2 == 0) ? 1 : 0;
    const std::int64_t by = (subband != 0 && (subband % 4 == 3 || subband % 4 == 0)) ? 1 : 0;

    const Span columns = subbandSpan(g.x0, g.x1, ceilShift(g.width, g.levelOffset), bx, m);
    const Span rows = subbandSpan(g.y0, g.y1, ceilShift(g.height, g.levelOffset), by, m);

    KV3CodedRect rect;
    clipToBlock(columns, std::int64_t{blockColumn} * blockSize, blockWidth, rect.firstColumn, rect.lastColumn);
    clipToBlock(rows, std::int64_t{blockRow} * blockSize, blockHeight, rect.firstRow, rect.lastRow);
    // Returning the default rectangle makes every empty result compare equal, even when only one
    // axis came out empty.
    if (rect.isEmpty())
        return KV3CodedRect{};
    return rect;
}

} // namespace Brevant
