#pragma once
// Filters that put a shape database over an image: the draw filter draws
// the shapes' outlines in one colour, the mask filter paints their insides.
// Features are read afresh for every strip; the filters keep no read state.

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "base/ReferenceCounted.h"
#include "shapes/ShapeDB.h"

#include <cstdint>

namespace Brevant {

class BVIShapeOverlayFilter : public BVIImageFilter {
public:
    // Retains the upstream stage and the database; copies the colour, or
    // without one paints every sample at its type's maximum.
    BV_STATUS initialize(BVIImageStage* upstream, BVIShapeDB* db, const BVIPixel* colour);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }
    const BVIPixel& getColour() const { return m_colour; }
    BVIShapeDB* getShapeDB() const { return m_db.get(); }

protected:
    BVIShapeOverlayFilter() = default;

    BVIReference<BVIShapeDB> m_db;
    BVIPixel m_colour;
    bool m_enabled = true;
};

class BVIShapeDrawFilter final : public BVIShapeOverlayFilter {
public:
    BVIShapeDrawFilter() = default;
    // The upstream's flags, with OVERLAID when enabled.
    std::uint32_t getModifications(const BVIScene& scene) const override;

protected:
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
};

class BVIShapeMaskFilter final : public BVIShapeOverlayFilter {
public:
    BVIShapeMaskFilter() = default;
    // As the draw filter, and the colour must suit the upstream's bands.
    BV_STATUS initialize(BVIImageStage* upstream, BVIShapeDB* db, const BVIPixel* colour);
    // The upstream's flags, with MASKED when the scene's mask is not empty.
    std::uint32_t getModifications(const BVIScene& scene) const override;

protected:
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
};

} // namespace Brevant
