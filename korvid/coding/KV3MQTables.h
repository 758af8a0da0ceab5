#pragma once
// Probability states of the MQ binary arithmetic coder (ISO/IEC 15444-1
// Table C.2) and the per-context state both coder directions update.

#include <array>
#include <cstdint>

namespace Brevant {

struct KV3MQState {
    std::uint16_t qe;        // LPS probability estimate
    std::uint8_t nextMps;    // state after an MPS
    std::uint8_t nextLps;    // state after an LPS
    std::uint8_t switchMps;  // 1 when an LPS in this state flips the MPS
};

inline constexpr std::size_t kKV3MQStateCount = 47;

extern const std::array<KV3MQState, kKV3MQStateCount> kKV3MQStates;

// One adaptive context: an index into kKV3MQStates and the current MPS.
struct KV3MQContext {
    std::uint8_t state = 0;
    std::uint8_t mps = 0;
};

} // namespace Brevant
