#pragma once
// Windows bitmaps: 4- and 8-bit palettes, RLE4 and RLE8, 16- and 32-bit
// pixels with or without bit-field masks, 24-bit pixels; core (12-byte) and
// information (40-byte) headers, with or without the "BM" file header;
// bottom-up or top-down rows. Decoded as one grey band (all-grey palettes)
// or red, green and blue.

#include "readers/LegacyImage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Brevant {

class BMPImage final : public LegacyImage {
public:
    BV_STATUS initialize(const BVFileSpec& path) override;
    void decodeUInt8(const StripRect& rect, std::uint8_t* planes) override;

    std::int32_t getBitCount() const { return m_bitCount; }
    std::uint32_t getCompression() const { return m_compression; }
    bool isTopDown() const { return m_topDown; }

private:
    struct Mask {
        std::uint32_t mask = 0;
        std::uint32_t shift = 0;
        std::uint32_t max = 0;
        std::uint8_t apply(std::uint32_t value) const;
    };
    struct Rgb {
        std::uint8_t red;
        std::uint8_t green;
        std::uint8_t blue;
    };

    BV_STATUS load(const BVFileSpec& path);
    BV_STATUS decodeRle(std::span<const std::uint8_t> data);
    Rgb pixelAt(const std::uint8_t* row, std::int64_t x) const;

    std::int32_t m_bitCount = 0;
    std::uint32_t m_compression = 0;
    bool m_topDown = false;
    // Entries of the palette as red, green, blue.
    std::vector<Rgb> m_palette;
    std::array<Mask, 3> m_masks{};
    // Rows as stored (bottom row first unless top-down), or for run-length
    // images one palette index per pixel, bottom row first.
    std::vector<std::uint8_t> m_pixels;
    std::int64_t m_stride = 0;
    bool m_indexed = false;
};

class BMPImageReader final : public OldImageReader {
public:
    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile);
};

} // namespace Brevant
