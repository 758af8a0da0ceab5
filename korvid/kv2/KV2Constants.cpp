/*
 * Builds the dither table shared by the KV2 reader and writer once, and computes the width and
 * height of any subband from the image size and level count using sizeAtLevel's halving.
 */
#include "korvid/kv2/KV2Constants.h"

namespace Brevant::KV2 {

const std::array<float, kDitherSize * kDitherSize>& ditherTable()
{
    // A function-local static, so it is filled on the first call only and every later call returns
    // the same table; each entry takes one step of a 32-bit linear congruential sequence that
    // wraps modulo 2^32.
    static const std::array<float, kDitherSize * kDitherSize> table = [] {
        std::array<float, kDitherSize * kDitherSize> t{};
        std::uint32_t state = 0x2545F491u;
        for (float& value : t) {
            state = state * 1664525u + 1013904223u;
            // Exact multiples of 2^-25 in [-0.25, 0.25).
            const auto centred = static_cast<std::int32_t>(state >> 8) - (std::int32_t{1} << 23);
            value = static_cast<float>(centred) / 33554432.0f;
        }
        return t;
    }();
    return table;
}

SubbandSize subbandSize(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                        std::uint32_t subband)
{
    // Example: width 10, height 7, 2 levels: subband 0 is {3, 2}; subband 4 has l = 2 and parent
    // depth 0, so pw = 10, ph = 7, and case 1 gives {5, 4}.
    if (subband == 0)
        return {sizeAtLevel(width, levels), sizeAtLevel(height, levels)};
    // Level l (1 coarsest) splits the image at depth levels - l.
    const std::uint32_t l = (subband + 2) / 3;
    const std::uint32_t parentDepth = levels - l;
    const std::uint32_t pw = sizeAtLevel(width, parentDepth);
    const std::uint32_t ph = sizeAtLevel(height, parentDepth);
    const std::uint32_t lowW = (pw + 1) / 2, highW = pw / 2;
    const std::uint32_t lowH = (ph + 1) / 2, highH = ph / 2;
    switch (subband - 3 * (l - 1)) {
    case 1: return {highW, lowH};  // high across columns
    case 2: return {lowW, highH};  // high across rows
    default: return {highW, highH};
    }
}

} // namespace Brevant::KV2
