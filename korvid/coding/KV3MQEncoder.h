#pragma once
// MQ binary arithmetic encoder for one segment; flush() terminates it so
// that KV3MQDecoder, fed 1 bits past the end, reads every decision back.

#include "korvid/coding/KV3MQTables.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace Brevant {

class KV3MQEncoder {
public:
    // Appends the coded bytes to `out`, which must outlive the encoder.
    explicit KV3MQEncoder(std::vector<std::uint8_t>& out) : m_out(out) {}

    [[gnu::always_inline]] void encode(int bit, KV3MQContext& cx)
    {
        const KV3MQState& st = kKV3MQStates[cx.state];
        const std::uint32_t qe = st.qe;
        m_a -= qe;
        if (bit == cx.mps) {
            if ((m_a & 0x8000) == 0) {
                if (m_a < qe)
                    m_a = qe;
                else
                    m_c += qe;
                cx.state = st.nextMps;
                renormalize();
            } else {
                m_c += qe;
            }
        } else {
            if (m_a < qe)
                m_c += qe;
            else
                m_a = qe;
            cx.mps ^= st.switchMps;
            cx.state = st.nextLps;
            renormalize();
        }
    }

    // A run of MPS decisions in one context that need no renormalisation
    // leaves the context's state as it is and only moves Qe from A to C each
    // time: n decisions fit when n x Qe <= mpsRunRoom(), and
    // takeMpsRun(n x Qe) codes them exactly as n calls of encode() would.
    std::uint32_t mpsRunRoom() const { return m_a - 0x8000; }
    void takeMpsRun(std::uint32_t total)
    {
        m_a -= total;
        m_c += total;
    }

    // Ends the segment; the encoder must not be used afterwards.
    void flush();

private:
    // Shifts A (non-zero, below 0x8000) up to bit 15 in one go; a byte goes
    // out each time the count runs down, as shifting a bit at a time would.
    [[gnu::always_inline]] void renormalize()
    {
        int shift = std::countl_zero(m_a) - 16;
        while (shift >= m_ct) {
            m_a <<= m_ct;
            m_c <<= m_ct;
            shift -= m_ct;
            byteOut();
        }
        m_a <<= shift;
        m_c <<= shift;
        m_ct -= shift;
    }

    void byteOut();
    void emit(std::uint32_t byte);

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_a = 0x8000;
    std::uint32_t m_c = 0;
    int m_ct = 12;
    std::uint32_t m_b = 0;   // last byte produced (a virtual 0 before the first)
    bool m_emitted = false;  // whether m_b is in m_out
};

} // namespace Brevant
