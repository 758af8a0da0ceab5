#pragma once
// A top-down device-independent bitmap: 8-bit grey (palette entry i is grey
// level i) or 24-bit, rows padded to a multiple of 4 bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Brevant::Viewer {

class ViewerBitmap {
public:
    ViewerBitmap() = default;
    // bitsPerPixel is 8 or 24; sizes of 0 give an empty bitmap.
    ViewerBitmap(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel);

    bool empty() const { return m_pixels.empty(); }
    std::int32_t getWidth() const { return m_width; }
    std::int32_t getHeight() const { return m_height; }
    std::int32_t getBitsPerPixel() const { return m_bitsPerPixel; }
    std::int32_t getBytesPerPixel() const { return m_bitsPerPixel / 8; }
    // Bytes per row, a multiple of 4.
    std::size_t getRowStride() const { return m_rowStride; }
    std::span<std::uint8_t> getPixels() { return m_pixels; }
    std::span<const std::uint8_t> getPixels() const { return m_pixels; }

    static std::size_t rowStrideFor(std::int32_t width, std::int32_t bytesPerPixel);

private:
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    std::int32_t m_bitsPerPixel = 0;
    std::size_t m_rowStride = 0;
    std::vector<std::uint8_t> m_pixels;
};

} // namespace Brevant::Viewer
