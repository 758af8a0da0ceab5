#pragma once
// Presents the images of a stage manager as one georeferenced image. Each
// image is brought to the mosaic's grid by a multi-resolution filter and put
// on the mosaic canvas by an embedded image; an R-tree finds the images
// under each strip. Images are opened when a strip first needs them and, by
// default, closed again as soon as the read has passed them.

#include "core/ImageStage.h"
#include "core/ImageStageManager.h"
#include "core/Pixel.h"
#include "base/ReferenceCounted.h"
#include "core/StageMixins.h"
#include "filters/EmbeddedImageFilter.h"
#include "filters/RTree.h"
#include "filters/Resampler.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

using BVIMosaicFilterBase = BVIOverrideDimensions<BVIOverridePixelProps<
    BVIOverrideBackgroundPixel<BVIOverrideGeoCoord<BVIOverrideMagnification<
        BVIOverrideIsSelective<BVIOverrideStripHeight<BVIOverrideDelegates<
            BVIOverridePixelLookupTables<BVIOverrideMetadata<BVIImageStage>>>>>>>>>>;

class BVIMosaicFilter final : public BVIMosaicFilterBase {
public:
    // Collects the images a search finds with a non-empty intersection.
    class ListImageStagesInSceneCallback : public BVIRTree::SearchBBoxCallback {
    public:
        explicit ListImageStagesInSceneCallback(std::vector<std::uint32_t>& out) : m_out(out) {}
        BV_STATUS found(std::int32_t value, const BVIRTree::Rectangle& rect) override;
        std::uint32_t getCount() const { return m_count; }

    private:
        std::vector<std::uint32_t>& m_out;
        std::uint32_t m_count = 0;
    };

    BVIMosaicFilter();
    ~BVIMosaicFilter() override;

    // Before initialize.
    void setReleaseImagesAfterUse(bool release) { m_releaseAfterUse = release; }
    void setResampleMethod(BVIResampleMethod method) { m_resampleMethod = method; }
    void setLevelThreshold(double threshold) { m_levelThreshold = threshold; }

    // Retains the manager. `background` (any layout) replaces image 0's;
    // alphaMode 0, 1 or 2 as for the embedded image.
    BV_STATUS initialize(BVIImageStageManager* manager, const BVIPixel* background,
                         bool multiResolution, bool mergeMetadata, std::int32_t alphaMode);
    // After initialize; handed to every image's embedded stage.
    BV_STATUS setMergeParameters(std::int32_t mode, double tolerance);

    bool getReleaseImagesAfterUse() const { return m_releaseAfterUse; }
    std::uint32_t getNumImages() const { return static_cast<std::uint32_t>(m_images.size()); }
    // Embedded stage of an image while it is open, else null.
    const BVIEmbeddedImage* getImageStage(std::uint32_t index) const;
    // Strips left in the image's read; -1 when never begun.
    std::int32_t getRemainingStrips(std::uint32_t index) const;
    std::uint32_t getNumOpenImages() const { return static_cast<std::uint32_t>(m_open.size()); }
    bool hasOverview() const { return m_overview != nullptr; }
    double getOverviewLimit() const { return m_overviewLimit; }
    // Null before initialize.
    const BVIRTree* getIndex() const { return m_tree.get(); }

    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    std::uint32_t getModifications(const BVIScene& scene) const override;
    std::int64_t getReadCost(const BVIScene& scene) const override;
    bool getClippedScene(const BVIScene& in, BVIScene& out) const override;
    BVIMaskSource* getMask() const override { return nullptr; }
    bool supportsCapability(std::uint32_t kind) const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    struct ImageFacts;
    struct Survey;
    struct ImageInfo {
        // Size relative to the mosaic's grid.
        double xScale = 1.0;
        double yScale = 1.0;
        // Upper-left corner on the canvas at magnification 1.
        double xOffset = 0.0;
        double yOffset = 0.0;
        bool hasAlpha = false;
        BVIReference<BVIImageStage> source;
        BVIReference<BVIEmbeddedImage> embedded;
        std::int32_t remainingStrips = -1;
    };

    // Steps of initialize.
    BV_STATUS initializeFrom(std::uint32_t count, const BVIPixel* background,
                             bool multiResolution, bool mergeMetadata);
    BV_STATUS surveyImage(std::uint32_t index, const BVIPixel* background, bool mergeMetadata,
                          Survey& survey);
    static void mergeMetadataOf(const BVIImageStage& stage, const ImageFacts& f, Survey& survey);
    BV_STATUS writeMergedMetadata(const Survey& survey);
    BV_STATUS setFillPixels(const BVIPixel& props, const BVIPixel* background,
                            const Survey& survey);
    BV_STATUS setCommonRange(const BVIPixel& props, const std::vector<ImageFacts>& facts);
    BV_STATUS setGrid(const std::vector<ImageFacts>& facts, bool multiResolution);
    BV_STATUS placeImages(const std::vector<ImageFacts>& facts, bool multiResolution,
                          std::vector<ImageInfo>& images) const;
    void setMagnifications(const std::vector<ImageFacts>& facts,
                           const std::vector<ImageInfo>& images);

    BV_STATUS openImage(std::uint32_t index) const;
    BV_STATUS placeOnCanvas(const ImageInfo& info, BVIImageStage* source,
                            BVIReference<BVIEmbeddedImage>& out) const;
    BV_STATUS openForQuery(std::uint32_t index) const;
    void closeImage(std::uint32_t index) const;
    // Closes opened images no read needs any more (with release after use).
    void releaseIdleImages() const;
    std::int32_t alphaModeFor(bool imageHasAlpha) const;
    BV_STATUS findImages(const BVIScene& scene, std::vector<std::uint32_t>& out) const;
    BV_STATUS beginImageRead(std::uint32_t index, const BVISceneBuffer& buf,
                             const BVIScene& strip);
    BV_STATUS endImageReads();
    // Steps of decodeStripInto.
    BV_STATUS readImagesInto(BVISceneBuffer& buf, const BVIScene& strip);
    BV_STATUS findStripImages(const BVIScene& strip);
    BV_STATUS fillStrip(BVISceneBuffer& buf) const;
    BV_STATUS readImageStrip(std::uint32_t index, BVISceneBuffer& buf, const BVIScene& strip);
    BV_STATUS countDownImageReads();
    BV_STATUS attachOverview();

    // Released last: the images' stages may still use it.
    BVIReference<BVIImageStageManager> m_manager;
    std::unique_ptr<BVIRTree> m_tree;
    // Opened lazily, also by the const queries.
    mutable std::vector<ImageInfo> m_images;
    // Indices of the images with stages.
    mutable std::vector<std::uint32_t> m_open;
    std::int32_t m_mergeMode = 0;
    double m_mergeTolerance = 16.0;
    std::int32_t m_alphaMode = 0;
    BVIResampleMethod m_resampleMethod = NEAREST;
    double m_levelThreshold;
    bool m_releaseAfterUse = true;
    // Scratch for search results.
    std::vector<std::uint32_t> m_found;
    BVIReference<BVIEmbeddedImage> m_overview;
    double m_overviewLimit = 0.0;
    // The read in progress is served by the overview.
    bool m_overviewRead = false;
};

} // namespace Brevant
