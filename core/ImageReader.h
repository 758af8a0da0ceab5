#pragma once
// Base of every format reader: holds all stage properties and answers the
// size, cost and clipping questions from them. Readers that cannot decode a
// band selection themselves get one here, through a temporary buffer.

#include "core/StageMixins.h"

#include <memory>

namespace Brevant {

class BVISceneBuffer;

using BVIImageReaderBase = BVIOverrideDimensions<BVIOverridePixelProps<BVIOverrideBackgroundPixel<
    BVIOverridePixelLookupTables<BVIOverrideGeoCoord<BVIOverrideMetadata<BVIOverrideMagnification<
        BVIOverrideIsSelective<BVIOverrideDelegates<BVIOverrideStripHeight<BVIImageStage>>>>>>>>>>;

class BVIImageReader : public BVIImageReaderBase {
public:
    explicit BVIImageReader(bool decodesBandSelection = false);
    ~BVIImageReader() override;

    // The file or stream name, or nullptr when there is none.
    virtual const char* getSourceName() const = 0;

    bool decodesBandSelection() const { return m_decodesBandSelection; }

    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    std::uint32_t getModifications(const BVIScene& scene) const override;
    std::int64_t getReadCost(const BVIScene& scene) const override;
    bool getClippedScene(const BVIScene& in, BVIScene& out) const override;
    BVIMaskSource* getMask() const override { return nullptr; }
    bool supportsCapability(std::uint32_t) const override { return false; }

    BV_STATUS beginRead(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS readStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endRead() override;

    // Standard records to stage properties and back.
    BV_STATUS setPropertiesFromMetadata(const BVIMetadataDatabase& md, const BVIPixel& layout,
                                        bool refineLayout, bool applyGeoCoord);
    BV_STATUS copyPropertiesFrom(const BVIImage* other);

protected:
    // Status for an unexpected exception inside a decode step.
    virtual BV_STATUS getInternalErrorStatus() const;
    // Attaches the source name to a failure before it leaves the reader.
    BV_STATUS withSourceName(BV_STATUS status) const;

private:
    // The entry guard with this reader's internal-error status; a failure
    // leaves with the source name.
    template <typename F>
    BV_STATUS guarded(F&& step);

    bool m_decodesBandSelection;
    // Set between beginRead and endRead when the caller asked for a band
    // layout this reader does not decode itself.
    std::unique_ptr<BVIPixel> m_requestedProps;
};

} // namespace Brevant
