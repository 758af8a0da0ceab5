#include "korvid/coding/KV3MQEncoder.h"

namespace Brevant {

void KV3MQEncoder::emit(std::uint32_t byte)
{
    m_b = byte & 0xFF;
    m_out.push_back(static_cast<std::uint8_t>(m_b));
    m_emitted = true;
}

void KV3MQEncoder::byteOut()
{
    if (m_b == 0xFF) {
        // Bit stuffing: only 7 bits follow a 0xFF.
        emit(m_c >> 20);
        m_c &= 0xFFFFF;
        m_ct = 7;
        return;
    }
    if (m_c >= 0x8000000) {
        // Carry into the byte already written. None can reach the virtual
        // byte before the first: C + A is below 2^27 at the first output.
        ++m_b;
        if (m_emitted)
            m_out.back() = static_cast<std::uint8_t>(m_b);
        m_c &= 0x7FFFFFF;
        if (m_b == 0xFF) {
            emit(m_c >> 20);
            m_c &= 0xFFFFF;
            m_ct = 7;
            return;
        }
    }
    emit(m_c >> 19);
    m_c &= 0x7FFFF;
    m_ct = 8;
}

void KV3MQEncoder::flush()
{
    // Set as many low bits as the interval allows, so the 1 bits the
    // decoder reads past the end stay inside it.
    const std::uint32_t upper = m_c + m_a;
    m_c |= 0xFFFF;
    if (m_c >= upper)
        m_c -= 0x8000;
    m_c <<= m_ct;
    byteOut();
    m_c <<= m_ct;
    byteOut();
    // The decoder supplies a trailing 0xFF by itself.
    if (m_emitted && m_out.back() == 0xFF)
        m_out.pop_back();
}

} // namespace Brevant
