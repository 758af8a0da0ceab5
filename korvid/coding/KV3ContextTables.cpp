/*
 * Builds the lookup tables that turn a coefficient's neighbourhood flag byte into MQ context
 * indices, and sets the starting context states. buildTables walks all 256 byte values once,
 * counting significant horizontal, vertical and diagonal neighbours for the significance tables,
 * and combining the signs of horizontal and vertical neighbours for the sign table.
 * getContextTables builds them on first use in a function-local static.
 */
#include "korvid/coding/KV3ContextTables.h"

#include <bit>

namespace Brevant {

namespace {

int count(std::uint32_t bits) { return std::popcount(bits); }

// The first count dominates; significanceB passes vertical first, so the same rule serves both
// orientations; e.g. h = 1, v = 0, d = 2 gives 6.
std::uint8_t significanceHorizontalFirst(int h, int v, int d)
{
    if (h == 2)
        return 8;
    if (h == 1)
        return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
    if (v == 2)
        return 4;
    if (v == 1)
        return 3;
    return d >= 2 ? 2 : (d == 1 ? 1 : 0);
}

// Diagonal count dominates; e.g. hv = 1, d = 1 gives 4.
std::uint8_t significanceDiagonalFirst(int hv, int d)
{
    if (d >= 3)
        return 8;
    if (d == 2)
        return hv >= 1 ? 7 : 6;
    if (d == 1)
        return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
    return hv >= 2 ? 2 : (hv == 1 ? 1 : 0);
}

// +1 when the significant neighbours of a pair are all positive, -1 when all
// negative, 0 for none or a mix. Bits are those of flags >> 4.
int contribution(std::uint32_t index, std::uint32_t sigA, std::uint32_t posA, std::uint32_t sigB,
                 std::uint32_t posB)
{
    int plus = 0;
    int minus = 0;
    if (index & sigA)
        ++((index & posA) ? plus : minus);
    if (index & sigB)
        ++((index & posB) ? plus : minus);
    if (plus > 0 && minus == 0)
        return 1;
    if (minus > 0 && plus == 0)
        return -1;
    return 0;
}

// Negative horizontal contributions mirror to the positive case with the XOR bit set; e.g. (-1, 1)
// becomes (1, -1) = 11 with the XOR bit.
std::uint8_t signEntry(int h, int v)
{
    // (context, XOR bit) by (H, V).
    if (h < 0)
        return static_cast<std::uint8_t>(signEntry(-h, -v) | kKV3SignXorBit);
    if (h == 0 && v < 0)
        return static_cast<std::uint8_t>(10 | kKV3SignXorBit);
    if (h == 0)
        return v == 0 ? 9 : 10;
    // h is 1 here, so v of -1, 0, 1 gives contexts 11, 12, 13.
    return static_cast<std::uint8_t>(12 + v);
}

KV3ContextTables buildTables()
{
    using namespace KV3Flags;
    KV3ContextTables t{};
    // The same index serves as flags & 0xFF for the significance tables and as (flags >> 4) & 0xFF
    // for the sign table.
    for (std::uint32_t i = 0; i < 256; ++i) {
        const int h = count(i & (left | right));
        const int v = count(i & (up | down));
        const int d = count(i & (belowRight | belowLeft | aboveRight | aboveLeft));
        t.significanceA[i] = significanceHorizontalFirst(h, v, d);
        t.significanceB[i] = significanceHorizontalFirst(v, h, d);
        t.significanceC[i] = significanceDiagonalFirst(h + v, d);
        // Only a coefficient with no significant neighbour at all takes context 14.
        t.firstRefinement[i] = i == 0 ? 14 : 15;

        // Bits of (flags >> 4).
        const int hc = contribution(i, right >> 4, rightPositive >> 4, left >> 4, leftPositive >> 4);
        const int vc = contribution(i, up >> 4, upPositive >> 4, down >> 4, downPositive >> 4);
        t.sign[i] = signEntry(hc, vc);
    }
    return t;
}

} // namespace

void initContextStates(KV3ContextStates& contexts)
{
    for (KV3MQContext& cx : contexts)
        cx = KV3MQContext{0, 0};
    // Every other context starts at state 0 with MPS 0.
    contexts[0].state = 4;
    contexts[17].state = 3;
    contexts[18].state = 46;
}

const KV3ContextTables& getContextTables()
{
    // C++ runs this initialisation once, making concurrent first callers wait for it.
    static const KV3ContextTables tables = buildTables();
    return tables;
}

} // namespace Brevant
