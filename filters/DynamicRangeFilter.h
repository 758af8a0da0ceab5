#pragma once
// Maps every band linearly from a source range onto a destination range,
// optionally changing the data type (the viewer brings images to UINT8 this way).

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "core/StageMixins.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

using BVIDynamicRangeFilterBase = BVIOverridePixelProps<BVIOverrideBackgroundPixel<BVIImageFilter>>;

class BVIDynamicRangeFilter final : public BVIDynamicRangeFilterBase {
public:
    // Bits of getModificationFlags.
    static constexpr std::uint32_t kFlagTypeChanged = 0x200;
    static constexpr std::uint32_t kFlagRangeChanged = 0x400;

    BVIDynamicRangeFilter();
    ~BVIDynamicRangeFilter() override;

    // Destination: the source's layout in `type` (0: the source's type) over
    // the full range of that type. Null source ranges take the source's.
    BV_STATUS initialize(BVIImageStage* source, const BVIPixel* sourceMin,
                         const BVIPixel* sourceMax, BVIDataType type);
    BV_STATUS initializeWithRanges(BVIImageStage* source, const BVIPixel* sourceMin,
                                   const BVIPixel* sourceMax, const BVIPixel& destMin,
                                   const BVIPixel& destMax);

    std::uint32_t getModificationFlags() const { return m_flags; }
    const BVIPixel& getSourceMin() const { return m_sourceMin; }
    const BVIPixel& getSourceMax() const { return m_sourceMax; }
    const BVIPixel& getDestinationMin() const { return m_destMin; }
    const BVIPixel& getDestinationMax() const { return m_destMax; }

    // 8- and 16-bit sources map through per-band tables unless switched off;
    // the results are the same either way.
    void setLookupTablesEnabled(bool enabled) { m_tablesEnabled = enabled; }
    bool areLookupTablesEnabled() const { return m_tablesEnabled; }

    // Maps one pixel of the source's types into the own layout; sample i
    // uses the parameters of the band numbered by the own sample i.
    BV_STATUS mapPixel(const BVIPixel& source, BVIPixel& out) const;

    std::uint32_t getModifications(const BVIScene& scene) const override;
    std::int64_t getReadCost(const BVIScene& scene) const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

public:
    // Linear transfer of one band, in the precisions the mapping prescribes.
    struct BandMap {
        double smin = 0.0;
        double smax = 1.0;
        double dmin = 0.0;
        double dmax = 1.0;
        float slopeF = 1.0f;
        float offsetF = 0.0f;
        double slopeD = 1.0;
        double offsetD = 0.0;
    };

private:
    BV_STATUS buildBandMaps();
    // The band's table for the current source and destination types, built
    // on first use; nullptr when the formula must be used.
    const void* tableFor(std::uint16_t band, BVIDataType sourceType, BVIDataType destType);

    std::uint32_t m_flags = 0;
    std::vector<std::uint16_t> m_bandList;
    BVIPixel m_sourceMin;
    BVIPixel m_sourceMax;
    BVIPixel m_destMin;
    BVIPixel m_destMax;

    std::vector<BandMap> m_maps;
    bool m_tablesEnabled = true;
    struct Table {
        BVIDataType sourceType = BVI_DATATYPE_INVALID;
        BVIDataType destType = BVI_DATATYPE_INVALID;
        std::vector<unsigned char> bytes;
    };
    std::vector<Table> m_tables; // one per band, empty until needed
    std::size_t m_tableBytes = 0;
    // Source samples of the strip being mapped, kept between strips.
    std::unique_ptr<BVISceneBuffer> m_temp;
    std::unique_ptr<BVIPixel> m_readProps;
};

} // namespace Brevant
