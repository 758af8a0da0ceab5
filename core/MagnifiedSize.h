#pragma once
// The size of an image at a magnification: each side rounded up, refused
// outside the image's magnification range or beyond 2^31 - 1.

#include "core/Image.h"

#include <cstdint>

namespace Brevant {

BV_STATUS getSizeAtMagnification(const BVIImage& image, double mag, std::uint32_t& w,
                                 std::uint32_t& h);

} // namespace Brevant
