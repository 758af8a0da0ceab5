/*
 * Declares a stage that holds one retained upstream stage and overrides every image query, setter
 * and delegate accessor to pass straight through to it. Subclasses override only what they change
 * and inherit reading through the decode steps. initialize must run before any read or setter;
 * until then queries give defaults and setters return badContext.
 */
#pragma once
// A stage that wraps one upstream stage. Every operation it does not
// override is forwarded upstream; the decode steps read from upstream.

#include "core/ImageStage.h"

namespace Brevant {

class BVIImageFilter : public BVIImageStage {
public:
    BVIImageFilter() = default;
    ~BVIImageFilter() override;

    // Retains `upstream` (when given) and keeps it until destruction.
    BV_STATUS initialize(BVIImageStage* upstream);
    // After this call the filter answers as if it never had an upstream; it is public, so the
    // reference can be dropped before destruction.
    void releasePreviousStage();
    // Returns the held pointer without retaining it; the caller must not release it and must not
    // keep it past releasePreviousStage or destruction.
    BVIImageStage* getPreviousStage() const { return m_upstream; }

    std::uint32_t getWidth() const override;
    std::uint32_t getHeight() const override;
    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    const BVIPixel& getPixelProps() const override;
    const BVIPixel* getBackgroundPixel() const override;
    const BVIPixel* getNoDataPixel() const override;
    const BVIPixelLookupTable* getPixelLookupTable() const override;
    const BVIPixel& getMinDynamicRange() const override;
    const BVIPixel& getMaxDynamicRange() const override;
    const BVIGeoCoord& getGeoCoord() const override;
    bool isGeoCoordImplicit() const override;
    const BVIMetadataDatabase& getMetadata() const override;
    double getMinMagnification() const override;
    double getMaxMagnification() const override;
    bool isSelective() const override;
    // Always includes kModUnknown in its answer.
    std::uint32_t getModifications(const BVIScene& scene) const override;

    void setProgressDelegate(BVIProgressDelegate* delegate) override;
    BVIProgressDelegate* getProgressDelegate() const override;
    void setInterruptDelegate(BVIInterruptDelegate* delegate) override;
    BVIInterruptDelegate* getInterruptDelegate() const override;

    std::uint32_t getStripHeight() const override;
    BV_STATUS setStripHeight(std::uint32_t rows) override;
    std::int64_t getReadCost(const BVIScene& scene) const override;
    bool getClippedScene(const BVIScene& in, BVIScene& out) const override;
    BV_STATUS setBackgroundPixel(const BVIPixel* pixel) override;
    BV_STATUS setNoDataPixel(const BVIPixel* pixel) override;
    BV_STATUS setGeoCoord(const BVIGeoCoord& geo) override;
    BV_STATUS setDynamicRange(const BVIPixel& min, const BVIPixel& max) override;
    BV_STATUS setPrecision(std::uint8_t bits) override;
    BV_STATUS setPixelLookupTable(const BVIPixelLookupTable* table) override;
    BV_STATUS setMetadata(const BVIMetadataDatabase* metadata) override;
    BVIMaskSource* getMask() const override;
    bool supportsCapability(std::uint32_t kind) const override;

    // The read protocol through the entry guard: exceptions of the decode
    // steps leave as statuses.
    BV_STATUS beginRead(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS readStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endRead() override;

protected:
    // The decode steps read from upstream's public read protocol; overriding one of them without
    // the matching others breaks the begin, strip, end pairing upstream.
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    // Owned reference: set by initialize after a retain, released and nulled by
    // releasePreviousStage and the destructor.
    BVIImageStage* m_upstream = nullptr;
};

} // namespace Brevant
