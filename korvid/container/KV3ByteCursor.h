/*
 * Every typed take goes through takeUnsigned, which builds the value most significant byte first.
 * Signed types keep the low bits of that value through static_cast, and floats reinterpret the
 * bits with bit_cast. takeBytes returns a view into the same buffer, so the buffer must outlive
 * both the cursor and every span it hands out.
 */
#pragma once
// Big-endian fields taken one after another from a byte buffer; every take
// is bounds-checked, and a failed take leaves the cursor where it was.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace Brevant {

class KV3ByteCursor {
public:
    explicit KV3ByteCursor(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    std::size_t position() const { return m_pos; }

    // Unsigned big-endian value of `width` bytes (at most 8).
    bool takeUnsigned(std::size_t width, std::uint64_t& out)
    {
        // A width of 0 passes both checks and yields 0 without moving the cursor.
        if (width > 8 || remaining() < width)
            return false;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < width; ++i)
            v = (v << 8) | m_bytes[m_pos + i];
        m_pos += width;
        out = v;
        return true;
    }
    bool take(std::uint8_t& out) { return takeAs(1, out); }
    bool take(std::uint16_t& out) { return takeAs(2, out); }
    bool take(std::uint32_t& out) { return takeAs(4, out); }
    bool take(std::uint64_t& out) { return takeUnsigned(8, out); }
    bool take(std::int8_t& out) { return takeAs(1, out); }
    bool take(std::int16_t& out) { return takeAs(2, out); }
    bool take(std::int32_t& out) { return takeAs(4, out); }
    bool take(float& out)
    {
        std::uint32_t bits = 0;
        if (!take(bits))
            return false;
        out = std::bit_cast<float>(bits);
        return true;
    }
    bool take(double& out)
    {
        std::uint64_t bits = 0;
        if (!take(bits))
            return false;
        out = std::bit_cast<double>(bits);
        return true;
    }
    bool takeBytes(std::size_t count, std::span<const std::uint8_t>& out)
    {
        if (remaining() < count)
            return false;
        // No bytes are copied; the span points into m_bytes.
        out = m_bytes.subspan(m_pos, count);
        m_pos += count;
        return true;
    }

private:
    template <typename T>
    bool takeAs(std::size_t width, T& out)
    {
        std::uint64_t v = 0;
        if (!takeUnsigned(width, v))
            return false;
        // The conversion keeps the low bits, so 0xFFFF taken as std::int16_t gives -1.
        out = static_cast<T>(v);
        return true;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
};

} // namespace Brevant
