#pragma once
// Canonical Huffman codes of KV2 band data (codes of each length assigned in
// increasing order, doubling at each new length), the bit reader of coded
// sub-blocks (most significant bit first, 0x00 stuffed after 0xFF) and the
// code-length builder of the writer.

#include "base/Status.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

class KV2HuffmanTable {
public:
    // 8022 when the counts sum past 256, past the symbols given, or leave
    // no room for a code of some length.
    BV_STATUS build(std::span<const std::uint8_t, 16> bits, std::span<const std::uint8_t> values);

    std::array<std::int32_t, 17> minCode{};
    std::array<std::int32_t, 17> maxCode{}; // -1: no code of that length
    std::array<std::int32_t, 17> valuePtr{};
    std::vector<std::uint8_t> values;
};

class KV2BitReader {
public:
    explicit KV2BitReader(std::span<const std::uint8_t> data) : m_data(data) {}
    // -1 past the end of the data.
    int bit()
    {
        if (m_left == 0) {
            if (m_pos >= m_data.size())
                return -1;
            m_byte = m_data[m_pos++];
            if (m_byte == 0xFF && m_pos < m_data.size() && m_data[m_pos] == 0)
                ++m_pos;
            m_left = 8;
        }
        --m_left;
        return (m_byte >> m_left) & 1;
    }
    // -1 past the end of the data.
    std::int32_t bits(int count)
    {
        std::int32_t v = 0;
        for (int i = 0; i < count; ++i) {
            const int b = bit();
            if (b < 0)
                return -1;
            v = (v << 1) | b;
        }
        return v;
    }
    // The next symbol; -1 when the bits reach no code or run out.
    int decode(const KV2HuffmanTable& table)
    {
        std::int32_t code = 0;
        for (int len = 1; len <= 16; ++len) {
            const int b = bit();
            if (b < 0)
                return -1;
            code = (code << 1) | b;
            if (table.maxCode[len] >= 0 && code <= table.maxCode[len] && code >= table.minCode[len])
                return table.values[static_cast<std::size_t>(table.valuePtr[len] + code - table.minCode[len])];
        }
        return -1;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
    std::uint8_t m_byte = 0;
    int m_left = 0;
};

class KV2BitWriter {
public:
    explicit KV2BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void put(std::uint32_t value, int count);
    // Pads the last byte with ones.
    void flush();

private:
    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_acc = 0;
    int m_count = 0;
};

// Code lengths (at most 16) for symbol frequencies, as BITS and HUFFVAL,
// and each symbol's code and length.
struct KV2HuffmanCode {
    std::array<std::uint8_t, 16> bits{};
    std::vector<std::uint8_t> values;
    std::array<std::uint16_t, 256> code{};
    std::array<std::uint8_t, 256> length{};
};
KV2HuffmanCode makeKV2HuffmanCode(const std::array<std::uint64_t, 256>& frequencies);

} // namespace Brevant
