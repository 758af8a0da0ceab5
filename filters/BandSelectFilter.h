#pragma once
// Builds an image whose bands are picked, in any order and with repetition,
// from the bands of one or more source stages.

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "core/StageMixins.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVISceneBuffer;

using BVIBandSelectFilterBase =
    BVIOverridePixelProps<BVIOverrideBackgroundPixel<BVIOverrideMetadata<BVIImageFilter>>>;

class BVIBandSelectFilter final : public BVIBandSelectFilterBase {
public:
    BVIBandSelectFilter();
    ~BVIBandSelectFilter() override;

    // Output band i is band bands[i] of source.
    BV_STATUS initialize(BVIImageStage* source, const std::uint16_t* bands, std::uint16_t count,
                         BVIColorSpace colorSpace);
    // Output band i is band bands[i] (low 16 bits) of sources[i]; a null
    // source gives a band of zeros.
    BV_STATUS initialize(BVIImageStage* const* sources, const std::int32_t* bands,
                         std::uint16_t count, BVIColorSpace colorSpace);

    std::uint32_t getStripHeight() const override;
    BV_STATUS setStripHeight(std::uint32_t rows) override;
    std::int64_t getReadCost(const BVIScene& scene) const override;
    std::uint32_t getModifications(const BVIScene& scene) const override;

    // Distinct sources of the initialisation, in order of first use.
    std::uint16_t getNumGroups() const;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

public:
    struct BandMap;

private:
    BV_STATUS initializeFrom(BVIImageStage* const* sources, const std::int32_t* bands,
                             std::uint16_t count, BVIColorSpace colorSpace);
    BV_STATUS takeBandValues(const BandMap& map, BVIColorSpace colorSpace);
    BV_STATUS mergeInputMetadata(const BandMap& map);
    BV_STATUS planRead(const BVIPixel& props);

    std::unique_ptr<BandMap> m_initMap;
    std::unique_ptr<BandMap> m_readMap;
};

} // namespace Brevant
