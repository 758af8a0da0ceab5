#pragma once
// One bit-plane segment of one band of a block, as loaded for decoding, and
// the set of bands whose segments a block load fills.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Brevant {

// Segments per band of a block: one per bit-plane of a 32-bit magnitude.
inline constexpr std::uint32_t kKV3PlanesPerBand = 32;

struct KV3SegmentRecord {
    static constexpr std::uint8_t kRaw = 0x02;
    static constexpr std::uint8_t kOwnsData = 0x04;
    static constexpr std::uint8_t kPresent = 0x40;
    static constexpr std::uint8_t kValueSet = 0x80;

    std::vector<std::uint8_t> data;
    std::uint32_t length = 0;
    // Carried by images that store a value with every segment; unused by decoding.
    std::int16_t value = 0;
    std::uint8_t flags = 0;

    bool isPresent() const { return (flags & kPresent) != 0; }
    bool isRaw() const { return (flags & kRaw) != 0; }
    bool hasValue() const { return (flags & kValueSet) != 0; }

    // Back to an absent plane; keeps the buffer's capacity for the next load.
    void clear()
    {
        data.clear();
        length = 0;
        value = 0;
        flags = 0;
    }
};

// Bands to load, as a bit per band index. An empty set names no band.
class KV3BandSet {
public:
    KV3BandSet() = default;

    static KV3BandSet all(std::uint16_t numBands)
    {
        KV3BandSet set;
        set.m_bits.assign(numBands, true);
        return set;
    }

    void add(std::uint16_t band)
    {
        if (band >= m_bits.size())
            m_bits.resize(std::size_t{band} + 1, false);
        m_bits[band] = true;
    }

    bool contains(std::uint32_t band) const { return band < m_bits.size() && m_bits[band]; }

    std::size_t count() const
    {
        std::size_t n = 0;
        for (bool bit : m_bits)
            n += bit ? 1 : 0;
        return n;
    }

    // True when every band 0 .. numBands - 1 is named.
    bool namesAll(std::uint16_t numBands) const
    {
        for (std::uint32_t b = 0; b < numBands; ++b)
            if (!contains(b))
                return false;
        return true;
    }

    bool operator==(const KV3BandSet& other) const
    {
        const std::size_t n = std::max(m_bits.size(), other.m_bits.size());
        for (std::size_t b = 0; b < n; ++b)
            if (contains(static_cast<std::uint32_t>(b)) != other.contains(static_cast<std::uint32_t>(b)))
                return false;
        return true;
    }

private:
    std::vector<bool> m_bits;
};

} // namespace Brevant
