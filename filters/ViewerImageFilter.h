#pragma once
// Turns any stage into 8-bit grey or 8-bit RGB (optionally BGR for bitmaps)
// by building a short chain of filters behind itself.

#include "core/ImageFilter.h"

#include <cstdint>

namespace Brevant {

class BVIViewerImageFilter final : public BVIImageFilter {
public:
    BVIViewerImageFilter() = default;
    ~BVIViewerImageFilter() override = default;

    // Builds the chain on `source` and reads from its last stage. On failure
    // every stage built so far is released and the failing status returned.
    BV_STATUS initialize(BVIImageStage* source, bool stretchToFullRange, bool swapRedBlue);

    std::uint32_t getModifications(const BVIScene& scene) const override;
};

} // namespace Brevant
