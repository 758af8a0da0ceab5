#pragma once
// The encoder's inner loop: one MQ-coded bit-plane pass over a block's coded
// rectangle, and what it shares with the block coder's other plane loops.
//
// Two forms give the same bytes. The reference form (in the block coder)
// codes one MQ decision per coefficient. The run form codes a stretch of
// coefficients that stay insignificant with no significant neighbour (flags
// all zero, plane bit 0) under a context whose MPS is 0 as one step, for as
// long as none of those MPS decisions would renormalise; the coefficient
// after the stretch goes through the one-at-a-time path, so registers,
// contexts and output bytes end as in the reference form.
//
// Overflow: C and A are the MQ coder's 32-bit registers; a run adds to C
// exactly the Qe values the single steps would, with no byte output between
// them, so carries reach the output as before. End of data: the segment
// grows as a vector and is flushed as by KV3MQEncoder::flush. Magnitudes are
// sign-magnitude words with bit 31 the sign, which plane masks never touch.

#include "korvid/coding/KV3ContextTables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Brevant {

// Which form of the plane loops a coder runs.
enum class KV3PlaneKernel { reference, runs };

// One plane pass over the coded rectangle.
struct KV3PlaneArgs {
    std::uint32_t* flags;      // first coefficient of the rectangle (bordered by 2)
    std::size_t flagStride;
    std::uint32_t* words;      // first coefficient of the rectangle
    std::size_t wordStride;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t mask;        // the plane's bit
    const std::uint8_t* significance;
    const KV3ContextTables* tables;
    KV3ContextStates* contexts;
};

// Marks f[0] significant in the flags of its neighbours; raw planes leave
// the diagonal counts alone.
template <bool Raw>
[[gnu::always_inline]] inline void kv3MarkSignificant(std::uint32_t* f, std::size_t stride, bool positive)
{
    using namespace KV3Flags;
    const auto s = static_cast<std::ptrdiff_t>(stride);
    f[0] |= significant;
    f[-1] |= positive ? (right | rightPositive) : right;
    f[1] |= positive ? (left | leftPositive) : left;
    f[-s] |= positive ? (down | downPositive) : down;
    f[s] |= positive ? (up | upPositive) : up;
    if constexpr (!Raw) {
        f[-s - 1] |= belowRight;
        f[-s + 1] |= belowLeft;
        f[s - 1] |= aboveRight;
        f[s + 1] |= aboveLeft;
    }
}

// The run form of the MQ encoding pass: appends the segment's bytes, flushed,
// to `out`.
void kv3EncodeMQPlaneRuns(std::vector<std::uint8_t>& out, const KV3PlaneArgs& a);

} // namespace Brevant
