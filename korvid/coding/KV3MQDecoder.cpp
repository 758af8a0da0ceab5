/*
 * Starts a segment: primes C with its first two bytes (padding when absent), pre-shifts seven
 * bits, sets A.
 */
#include "korvid/coding/KV3MQDecoder.h"

namespace Brevant {

void KV3MQDecoder::start(std::span<const std::uint8_t> data)
{
    m_data = data;
    m_pos = 0;
    m_last = 0;
    const std::uint8_t first = nextByte();
    m_last = first;
    m_c = std::uint32_t{first} << 16;
    byteIn();
    m_c <<= 7;
    m_ct -= 7;
    m_a = 0x8000;
}

} // namespace Brevant
