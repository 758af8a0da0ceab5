#pragma once
// Converts the colour bands of its source to another colour space (e.g.
// CMYK or YIQ to RGB) and passes further bands (alpha, extras) through.

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "core/StageMixins.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVISceneBuffer;

using BVIColorTransformerBase =
    BVIOverridePixelProps<BVIOverrideBackgroundPixel<BVIImageFilter>>;

class BVIColorTransformer final : public BVIColorTransformerBase {
public:
    BVIColorTransformer();
    ~BVIColorTransformer() override;

    // True when the pair of base colour spaces is supported (or equal), both
    // share a data type among UINT8, UINT16 and FLOAT32, and both have the
    // same number of bands after the colour bands.
    static bool canTransform(const BVIPixel& source, const BVIPixel& target);

    // Retains the source; target gives colour space, band count (and, via
    // canTransform, must match the source's data type).
    BV_STATUS initialize(BVIImageStage* source, const BVIPixel& target);

    bool isIdentity() const { return m_identity; }

    std::uint32_t getModifications(const BVIScene& scene) const override;

    // Full scale of the conversions: 255, 65535, and 1.0 for FLOAT32.
    static double getFullScale(BVIDataType type);

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    BV_STATUS initializeFrom(BVIImageStage& source, const BVIPixel& target);
    BV_STATUS takeSourceValues(const BVIImageStage& source);
    BV_STATUS convertFillPixels(const BVIImageStage& source, const BVIPixel& props);
    BV_STATUS convertDynamicRange(const BVIImageStage& source, const BVIPixel& props);

    void clearReadProps();
    BV_STATUS beginConvertedRead(BVIImageStage& source, const BVIPixel& props,
                                 const BVIScene& scene);
    BV_STATUS takeRequestedBands(const BVIPixel& props);
    void planBands(std::uint16_t n, std::uint16_t m);
    BV_STATUS checkStripBands(const BVISceneBuffer& buf) const;
    BV_STATUS readConverted(BVIImageStage& source, BVISceneBuffer& buf, const BVIScene& strip);
    std::vector<void*> placeOwnBands(const BVISceneBuffer& buf,
                                     std::unique_ptr<BVISceneBuffer>& scratch) const;
    std::vector<void*> placeSourceBands(const BVISceneBuffer& buf, std::uint16_t n,
                                        std::uint16_t m, const std::vector<void*>& ownPlanes,
                                        std::unique_ptr<BVISceneBuffer>& colors) const;

    std::unique_ptr<BVIPixel> m_ownReadProps;
    std::unique_ptr<BVIPixel> m_sourceReadProps;
    bool m_identity = false;
    // Band plan of the read in progress.
    bool m_colorNeeded = false;
    bool m_colorInPlace = false;
    std::vector<std::uint16_t> m_requested;
    std::vector<std::uint16_t> m_ownReadBands;
    std::vector<std::uint16_t> m_sourceReadBands;
};

} // namespace Brevant
