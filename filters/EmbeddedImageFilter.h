#pragma once
// Places the upstream image at an offset on a canvas of its own size. Canvas
// area outside the source shows the background; the source's pixels are
// merged in where it covers, optionally marked by an added alpha band.

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/StageMixins.h"

#include <cstdint>
#include <optional>

namespace Brevant {

using BVIEmbeddedImageBase = BVIOverrideDimensions<BVIOverridePixelProps<
    BVIOverrideBackgroundPixel<BVIOverrideGeoCoord<BVIImageFilter>>>>;

class BVIEmbeddedImage : public BVIEmbeddedImageBase {
public:
    // Alpha modes.
    static constexpr std::int32_t kAlphaNone = 0;
    static constexpr std::int32_t kAlphaAdded = 1;
    static constexpr std::int32_t kAlphaCovered = 2;

    BVIEmbeddedImage() = default;
    ~BVIEmbeddedImage() override = default;

    // Retains `source`; canvas column = source column + xOffset. Absent
    // background/no-data pixels are taken from the source.
    BV_STATUS initialize(BVIImageStage* source, std::uint32_t canvasWidth,
                         std::uint32_t canvasHeight, double xOffset, double yOffset,
                         const BVIPixel* background, const BVIPixel* noData,
                         std::int32_t alphaMode);
    BV_STATUS setMergeParameters(std::int32_t mode, double tolerance);
    BV_STATUS setFillBackground(bool fill);

    // The part of a canvas scene the source covers; false when none.
    bool clipToSource(const BVIScene& canvasScene, BVIScene& sourceScene) const;

    double getXOffset() const { return m_xOffset; }
    double getYOffset() const { return m_yOffset; }
    bool getFillBackground() const { return m_fillBackground; }
    std::int32_t getMergeMode() const { return m_mergeMode; }
    double getMergeTolerance() const { return m_mergeTolerance; }
    std::int32_t getAlphaMode() const { return m_alphaMode; }

    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    std::uint32_t getModifications(const BVIScene& scene) const override;
    std::int64_t getReadCost(const BVIScene& scene) const override;
    bool getClippedScene(const BVIScene& in, BVIScene& out) const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    BV_STATUS beginSourceRead(const BVIPixel& props, const BVIScene& scene);
    BV_STATUS endSourceRead();

    double m_xOffset = 0.0;
    double m_yOffset = 0.0;
    BVIScene m_scene;
    BVIScene m_sourceScene;
    bool m_overlap = false;
    std::int32_t m_stripsBeforeFirst = 0;
    std::int32_t m_stripsUntilLast = 0;
    bool m_fillBackground = false;
    std::int32_t m_mergeMode = 0;
    double m_mergeTolerance = 16.0;
    std::int32_t m_alphaMode = 0;
    std::optional<BVIPixel> m_readingPixel;
    // The source's read is open between its first and last strip.
    bool m_sourceReadOpen = false;
    // Own layout at the type minimum (fill without background or no-data)
    // and at the type maximum (covered alpha).
    BVIPixel m_minimumPixel;
    BVIPixel m_maximumPixel;
};

// `pixel` with one more sample of colour ALPHA (value 0) and the alpha flag:
// the layout an embedded image or a mosaic gets when it adds alpha.
BVIPixel withAddedAlpha(const BVIPixel& pixel);

} // namespace Brevant
