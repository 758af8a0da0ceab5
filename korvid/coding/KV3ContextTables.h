#pragma once
// Context model of the block coder: the neighbourhood flag bits kept per
// coefficient and the lookup tables that turn them into MQ contexts.

#include "korvid/coding/KV3MQTables.h"

#include <array>
#include <cstdint>

namespace Brevant {

namespace KV3Flags {
inline constexpr std::uint32_t belowRight = 0x0001;
inline constexpr std::uint32_t belowLeft = 0x0002;
inline constexpr std::uint32_t aboveRight = 0x0004;
inline constexpr std::uint32_t aboveLeft = 0x0008;
inline constexpr std::uint32_t right = 0x0010;
inline constexpr std::uint32_t left = 0x0020;
inline constexpr std::uint32_t up = 0x0040;
inline constexpr std::uint32_t down = 0x0080;
inline constexpr std::uint32_t rightPositive = 0x0100;
inline constexpr std::uint32_t leftPositive = 0x0200;
inline constexpr std::uint32_t upPositive = 0x0400;
inline constexpr std::uint32_t downPositive = 0x0800;
inline constexpr std::uint32_t refined = 0x1000;
inline constexpr std::uint32_t significant = 0x2000;
inline constexpr std::uint32_t neighbours = 0x00FF;
} // namespace KV3Flags

inline constexpr int kKV3ContextCount = 19;
inline constexpr int kKV3FirstSignContext = 9;
inline constexpr int kKV3FirstRefineContext = 14;
inline constexpr int kKV3LaterRefineContext = 16;

using KV3ContextStates = std::array<KV3MQContext, kKV3ContextCount>;

// The starting states every band of a block begins with.
void initContextStates(KV3ContextStates& contexts);

struct KV3ContextTables {
    // Indexed by flags & 0xFF.
    std::array<std::uint8_t, 256> significanceA;  // subband 0, 4n - 3, 4n - 1
    std::array<std::uint8_t, 256> significanceB;  // subband 4n - 2
    std::array<std::uint8_t, 256> significanceC;  // subband 4n
    // Indexed by (flags >> 4) & 0xFF: context in the low bits, XOR bit as 0x80.
    std::array<std::uint8_t, 256> sign;
    // Indexed by flags & 0xFF; used for a coefficient's first refinement.
    std::array<std::uint8_t, 256> firstRefinement;

    // The significance table for a subband index.
    const std::array<std::uint8_t, 256>& significanceFor(std::uint32_t subband) const
    {
        if (subband == 0 || subband % 4 == 1 || subband % 4 == 3)
            return significanceA;
        if (subband % 4 == 2)
            return significanceB;
        return significanceC;
    }
};

inline constexpr std::uint8_t kKV3SignXorBit = 0x80;

// Built once on first use.
const KV3ContextTables& getContextTables();

} // namespace Brevant
