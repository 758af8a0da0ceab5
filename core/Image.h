#pragma once
// The read-only description every image stage gives of its image, and the
// mask-source interface the buffer merge consults.

#include "core/Pixel.h"
#include "base/ReferenceCounted.h"
#include "base/Status.h"

#include <cstdint>

namespace Brevant {

class BVIGeoCoord;
class BVIMetadataDatabase;
class BVIPixelLookupTable;
class BVIRowRunList;
class BVIScene;

class BVIImage : public BVIReferenceCountedObject {
public:
    virtual std::uint32_t getWidth() const = 0;
    virtual std::uint32_t getHeight() const = 0;
    virtual BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                   std::uint32_t& h) const = 0;
    virtual const BVIPixel& getPixelProps() const = 0;
    virtual const BVIPixel* getBackgroundPixel() const = 0;
    virtual const BVIPixel* getNoDataPixel() const = 0;
    virtual const BVIPixelLookupTable* getPixelLookupTable() const = 0;
    virtual const BVIPixel& getMinDynamicRange() const = 0;
    virtual const BVIPixel& getMaxDynamicRange() const = 0;
    virtual const BVIGeoCoord& getGeoCoord() const = 0;
    virtual bool isGeoCoordImplicit() const = 0;
    virtual const BVIMetadataDatabase& getMetadata() const = 0;
    virtual double getMinMagnification() const = 0;
    virtual double getMaxMagnification() const = 0;
    virtual bool isSelective() const = 0;
    virtual std::uint32_t getModifications(const BVIScene& scene) const = 0;
};

// Source of run lists of valid pixels (for example a quadrangle mask).
class BVIMaskSource : public BVIReferenceCountedObject {
public:
    virtual BV_STATUS getMaskRuns(const BVIScene& scene, BVIRowRunList& out,
                                  const BVIPixel* noData) = 0;
};

} // namespace Brevant
