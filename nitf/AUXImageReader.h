#pragma once
// The stage of a mosaic AUX file: a filter over the mosaic of the images it
// lists. It owns the list's stage manager; the mosaic holds its own reference.

#include "core/ImageFilter.h"
#include "base/ReferenceCounted.h"
#include "io/FileSpec.h"
#include "nitf/AUXImageStageManager.h"

#include <cstdint>

namespace Brevant {

class BVIPixel;

class AUXImageReader final : public BVIImageFilter {
public:
    AUXImageReader() = default;
    ~AUXImageReader() override;

    // mosaicOption non-zero lets images of different resolutions meet on the
    // finest one. Failures of the list, the images and the mosaic are returned.
    BV_STATUS initialize(const BVFileSpec& auxPath, std::int32_t typeHint,
                         const BVIPixel* background, const BVIPixel* noData,
                         std::int32_t mosaicOption, bool useWorldFile);

    // The mosaic's flags, none of its own; 0 before initialize.
    std::uint32_t getModifications(const BVIScene& scene) const override;

    AUXImageStageManager* getManager() const { return m_manager.get(); }

private:
    BVIReference<AUXImageStageManager> m_manager;
};

} // namespace Brevant
