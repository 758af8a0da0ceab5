#pragma once
// The stage the reader factory hands out for a Korvid file: a filter over
// the file's one image, or over a mosaic of all its images.

#include "core/ImageFilter.h"
#include "base/ReferenceCounted.h"
#include "io/FileSpec.h"
#include "korvid/KorvidImageReaderInterface.h"

#include <cstdint>

namespace Brevant {

class BVIMosaicFilter;
class KorvidImageStageManager;
class KorvidSingleImageReaderBase;

class KorvidImageReader : public BVIImageFilter, public KorvidImageReaderInterface {
public:
    static constexpr std::uint32_t kStripHeight = 64;

    KorvidImageReader();
    ~KorvidImageReader() override;

    // Opens the file through a stage manager and builds the stage: image 0
    // alone, or a mosaic of two or more images. With useWorldFile a world
    // file beside the file, when there is one and it parses, georeferences
    // the result.
    BV_STATUS create(const BVFileSpec& fileName, bool useWorldFile, KorvidMemoryUsage memoryUsage,
                     KorvidStreamUsage streamUsage);

    // The most levels of any image.
    std::uint8_t getNumLevels() const override;
    // Kept by the manager for readers made later, and given to the single
    // image's reader.
    void setMaxWorkerThreads(std::int32_t n) override;
    std::int32_t getMaxWorkerThreads() const override;

    // The single image's, else the mosaic's; 0 and 1 when there is neither.
    std::int64_t getReadCost(const BVIScene& scene) const override;
    std::uint32_t getModifications(const BVIScene& scene) const override;

    KorvidImageStageManager* getManager() const { return m_manager.get(); }
    // Null unless the file has two or more images.
    BVIMosaicFilter* getMosaic() const { return m_mosaic.get(); }
    // Null when the file has two or more images.
    KorvidSingleImageReaderBase* getSingleImage() const { return m_single; }

private:
    BV_STATUS applyWorldFile(const BVFileSpec& fileName);

    BVIReference<KorvidImageStageManager> m_manager;
    BVIReference<BVIMosaicFilter> m_mosaic;
    // The upstream stage when there is one image; held by the filter base.
    KorvidSingleImageReaderBase* m_single = nullptr;
    std::uint8_t m_maxLevels = 0;
};

} // namespace Brevant
