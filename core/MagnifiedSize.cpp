/*
 * Computes an image's size at a magnification by scaling each side and rounding up, after range
 * checks and before an overflow check.
 */
#include "core/MagnifiedSize.h"

#include "base/StatusCodes.h"

#include <cmath>

namespace Brevant {

BV_STATUS getSizeAtMagnification(const BVIImage& image, double mag, std::uint32_t& w,
                                 std::uint32_t& h)
{
    // Each test is negated so that a NaN magnification fails it, and the finiteness test also
    // rejects infinity.
    if (!(mag >= image.getMinMagnification()) || !(mag <= image.getMaxMagnification()) ||
        !(mag > 0.0) || !std::isfinite(mag))
        return Status::magnificationOutOfRange;
    constexpr double kMaxDimension = 2147483647.0;
    // Example: width 1001 at 0.5 gives ceil(500.5) = 501.
    const double cw = std::ceil(static_cast<double>(image.getWidth()) * mag);
    const double ch = std::ceil(static_cast<double>(image.getHeight()) * mag);
    if (cw > kMaxDimension || ch > kMaxDimension)
        return Status::integerOverflow;
    w = static_cast<std::uint32_t>(cw);
    h = static_cast<std::uint32_t>(ch);
    return Status::success;
}

} // namespace Brevant
