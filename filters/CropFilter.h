#pragma once
// A rectangle cut out of the upstream image.

#include "filters/EmbeddedImageFilter.h"

#include <cstdint>

namespace Brevant {

class BVICropFilter final : public BVIEmbeddedImage {
public:
    BVICropFilter() = default;
    ~BVICropFilter() override = default;

    // The canvas is the source's width x height rectangle at column x, row y.
    BV_STATUS initialize(BVIImageStage* source, std::int32_t x, std::int32_t y,
                         std::uint32_t width, std::uint32_t height);
};

} // namespace Brevant
