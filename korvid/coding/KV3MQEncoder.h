#pragma once
// MQ binary arithmetic encoder for one segment; flush() terminates it so
// that KV3MQDecoder, fed 1 bits past the end, reads every decision back.

#include "korvid/coding/KV3MQTables.h"

#include <cstdint>
#include <vector>

namespace Brevant {

class KV3MQEncoder {
public:
    // Appends the coded bytes to `out`, which must outlive the encoder.
    explicit KV3MQEncoder(std::vector<std::uint8_t>& out) : m_out(out) {}

    void encode(int bit, KV3MQContext& cx)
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

    // Ends the segment; the encoder must not be used afterwards.
    void flush();

private:
    void renormalize()
    {
        do {
            m_a <<= 1;
            m_c <<= 1;
            if (--m_ct == 0)
                byteOut();
        } while ((m_a & 0x8000) == 0);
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
