#pragma once
// MQ binary arithmetic decoder for one coded segment, with conditional
// exchange. Past the end of its bytes it is fed 0xFF and 0x7F alternately
// (all 1 bits) and never reads outside the segment. A and C are unsigned
// 32-bit registers: A stays within [0x8000, 0xFFFF] between decisions and C's
// upper bits fall off as it shifts, as the algorithm intends, so corrupt
// bytes give wrong decisions but never undefined behaviour.
//
// Measured alternatives that did not beat this branchy form on a 2-core
// x86-64: decoding runs of insignificant coefficients in one step (the
// predictable decisions it saves were already cheap) and a select-based
// decision (it makes every decision wait for the context-state store of the
// one before).

#include "korvid/coding/KV3MQTables.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Brevant {

class KV3MQDecoder {
public:
    explicit KV3MQDecoder(std::span<const std::uint8_t> data) { start(data); }

    // Restarts on a new segment; contexts are the caller's and keep their states.
    void start(std::span<const std::uint8_t> data);

    // One decision with the context `cx`, whose state it updates.
    [[gnu::always_inline]] int decode(KV3MQContext& cx)
    {
        const KV3MQState& st = kKV3MQStates[cx.state];
        const std::uint32_t qe = st.qe;
        m_a -= qe;
        int d;
        // The high 16 bits of m_c are the code register compared with Qe.
        if ((m_c >> 16) < qe) {
            if (m_a < qe) {
                d = cx.mps;
                cx.state = st.nextMps;
            } else {
                d = 1 - cx.mps;
                cx.mps ^= st.switchMps;
                cx.state = st.nextLps;
            }
            m_a = qe;
            renormalize();
        } else {
            m_c -= qe << 16;
            if ((m_a & 0x8000) == 0) {
                if (m_a < qe) {
                    d = 1 - cx.mps;
                    cx.mps ^= st.switchMps;
                    cx.state = st.nextLps;
                } else {
                    d = cx.mps;
                    cx.state = st.nextMps;
                }
                renormalize();
            } else {
                d = cx.mps;
            }
        }
        return d;
    }

private:
    [[gnu::always_inline]] std::uint8_t nextByte()
    {
        const std::uint8_t b = m_pos < m_data.size() ? m_data[m_pos++]
                               : (m_last == 0xFF ? std::uint8_t{0x7F} : std::uint8_t{0xFF});
        return b;
    }

    // Brings the next byte into the low part of m_c; after 0xFF its top bit
    // is a stuffed position and lands on the lowest bit of the code register.
    [[gnu::always_inline]] void byteIn()
    {
        const bool afterFF = m_last == 0xFF;
        const std::uint8_t b = nextByte();
        m_last = b;
        if (afterFF) {
            m_c += std::uint32_t{b} << 9;
            m_ct = 7;
        } else {
            m_c += std::uint32_t{b} << 8;
            m_ct = 8;
        }
    }

    [[gnu::always_inline]] void renormalize()
    {
        do {
            if (m_ct == 0)
                byteIn();
            m_a <<= 1;
            m_c <<= 1;
            --m_ct;
        } while ((m_a & 0x8000) == 0);
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    std::uint32_t m_a = 0;
    std::uint32_t m_c = 0;  // bits 16-31: code register; below: bits not yet shifted in
    int m_ct = 0;           // bits left in the low part
    std::uint8_t m_last = 0;
};

} // namespace Brevant
