/*
 * Allocates a zero-filled pixel buffer for an 8- or 24-bit bitmap whose rows are padded to 4
 * bytes; any bad size or depth, an overflowing or oversized total, or a failed allocation leaves
 * the default empty bitmap.
 */
#include "viewer/ViewerBitmap.h"

#include "base/CheckedMath.h"

#include <new>

namespace Brevant::Viewer {

ViewerBitmap::ViewerBitmap(std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel)
{
    if (width <= 0 || height <= 0 || (bitsPerPixel != 8 && bitsPerPixel != 24))
        return;
    // Example: width 5 at 24 bits gives 15 row bytes, which pad to a stride of 16.
    const std::size_t stride = rowStrideFor(width, bitsPerPixel / 8);
    const auto bytes = checkedMul<std::uint64_t>(stride, static_cast<std::uint64_t>(height));
    // A window never needs more; anything larger stays empty rather than
    // being attempted.
    if (!bytes || *bytes > kMaxBufferBytes)
        return;
    try {
        m_pixels.assign(static_cast<std::size_t>(*bytes), 0);
    } catch (const std::bad_alloc&) {
        return;
    }
    // The fields are set only after the allocation succeeded, so a refused bitmap keeps width,
    // height and stride at 0.
    m_width = width;
    m_height = height;
    m_bitsPerPixel = bitsPerPixel;
    m_rowStride = stride;
}

std::size_t ViewerBitmap::rowStrideFor(std::int32_t width, std::int32_t bytesPerPixel)
{
    if (width <= 0 || bytesPerPixel <= 0)
        return 0;
    const std::uint64_t rowBytes =
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bytesPerPixel);
    // Rounds up to a multiple of 4: (15 + 3) / 4 * 4 = 16, while 12 stays 12.
    return static_cast<std::size_t>((rowBytes + 3) / 4 * 4);
}

} // namespace Brevant::Viewer
