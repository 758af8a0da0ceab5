#pragma once
// Drops the source's alpha band; pixels whose alpha is below the middle of
// the alpha range become the fill value.

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "core/StageMixins.h"

#include <optional>

namespace Brevant {

using BVIAlphaMaskFilterBase = BVIOverridePixelProps<BVIOverrideBackgroundPixel<BVIImageFilter>>;

class BVIAlphaMaskFilter final : public BVIAlphaMaskFilterBase {
public:
    BVIAlphaMaskFilter() = default;
    ~BVIAlphaMaskFilter() override = default;

    // Retains `source`; `fill` (source layout, alpha optional) replaces
    // masked pixels, else the source's no-data pixel, else zero.
    BV_STATUS initialize(BVIImageStage* source, const BVIPixel* fill);

    bool hasAlpha() const { return m_hasAlpha; }
    double getAlphaThreshold() const { return m_alphaThreshold; }

    std::uint32_t getModifications(const BVIScene& scene) const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;

private:
    bool m_hasAlpha = false;
    double m_alphaThreshold = 1.0;
    std::optional<BVIPixel> m_readingPixel;
};

} // namespace Brevant
