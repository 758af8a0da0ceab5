#pragma once
// Makes any stage readable at any magnification in a wide range: each read
// takes the nearest level the source offers and resamples it.

#include "core/ImageFilter.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "core/StageMixins.h"
#include "filters/Resampler.h"

#include <cstdint>
#include <memory>

namespace Brevant {

using BVIMultiResFilterBase = BVIOverrideDimensions<
    BVIOverrideGeoCoord<BVIOverrideMagnification<BVIOverrideStripHeight<BVIImageFilter>>>>;

class BVIMultiResFilter final : public BVIMultiResFilterBase {
public:
    // How a read is served.
    static constexpr std::int32_t kModeWindowed = 1;
    static constexpr std::int32_t kModePassThrough = 2;
    static constexpr std::int32_t kModeRowByRow = 3;
    static constexpr std::int32_t kModeSingleStrip = 4;

    BVIMultiResFilter();
    ~BVIMultiResFilter() override;

    // Size relative to the source in each direction; before initialize.
    void setScaleFactors(double xScale, double yScale);
    // Retains the source; scales that were not set become `scale`. The
    // magnification range never ends up narrower than the source's.
    BV_STATUS initialize(BVIImageStage* source, double scale, double minMag, double maxMag);
    // Bias of the source level choice; log2(4/3) after initialize.
    BV_STATUS setLevelThreshold(double threshold);
    BV_STATUS setResampleMethod(BVIResampleMethod method);

    double getXScale() const { return m_xScale; }
    double getYScale() const { return m_yScale; }
    double getLevelThreshold() const { return m_levelThreshold; }
    // Mode of the read in progress or of the last one; 0 before any.
    std::int32_t getReadMode() const { return m_map.mode; }
    // The source area and mode a scene of this stage maps to; false when
    // the scene does not map.
    bool getSourceScene(const BVIScene& scene, BVIScene& sourceScene, std::int32_t& mode) const;

    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    bool supportsCapability(std::uint32_t kind) const override;
    std::uint32_t getModifications(const BVIScene& scene) const override;
    std::int64_t getReadCost(const BVIScene& scene) const override;
    bool getClippedScene(const BVIScene& in, BVIScene& out) const override;

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    struct Mapping {
        double magnification = 0.0; // source level
        double xFactor = 0.0;       // source pixels per output pixel
        double yFactor = 0.0;
        std::int64_t sourceWidth = 0; // source size at the level
        std::int64_t sourceHeight = 0;
        std::int32_t mode = 0;
        BVIScene sourceScene;
    };
    // A strip of the source held during a windowed read.
    struct StripWindow {
        BVIScene scene;
        std::int64_t ulx = 0;
        std::int64_t uly = 0;
        std::int64_t cols = 0;
        std::int64_t rows = 0;
        std::unique_ptr<BVISceneBuffer> buffer;
        std::int64_t lry() const { return uly + rows - 1; }
    };

    bool mapScene(const BVIScene& scene, Mapping& out) const;
    BVIScene sourceStrip(std::int64_t index) const;
    BV_STATUS readSourceStrip(StripWindow& window);
    BV_STATUS slideWindows();
    // Source rows the kernel reads for output row `row` of the read.
    void neededRows(std::int64_t row, std::int64_t& lo, std::int64_t& hi) const;
    BVIResampleGrid gridFor(std::int64_t firstRow, std::int64_t xOrigin,
                            std::int64_t yOrigin) const;
    BV_STATUS decodeRowByRow(BVISceneBuffer& buf, std::int64_t firstRow, std::int32_t cols,
                             std::int32_t rows);
    BV_STATUS decodeWindowed(BVISceneBuffer& buf, std::int64_t firstRow, std::int32_t cols,
                             std::int32_t rows);
    void freeWindows();

    double m_xScale = 0.0;
    double m_yScale = 0.0;
    double m_levelThreshold;
    Mapping m_map;
    BVIScene m_scene;
    std::unique_ptr<BVIPixel> m_props;
    // Sample positions of the read, from the scene's own columns and rows:
    // output row r of the read samples source row m_grid.sourceY(r).
    BVIResampleGrid m_grid;
    // Source area read in windowed and single-strip modes.
    BVIScene m_extent;
    std::int32_t m_sourceStripsRead = 0;
    std::int32_t m_outputStrips = 0;
    std::int64_t m_numSourceStrips = 0;
    // Strip height the source read in progress uses.
    std::uint32_t m_readStripHeight = 0;
    std::uint32_t m_sourceStripHeight = 0;
    bool m_sourceReading = false;
    std::unique_ptr<StripWindow> m_windowA;
    std::unique_ptr<StripWindow> m_windowB;
    std::unique_ptr<BVIResampler> m_resampler;
};

} // namespace Brevant
