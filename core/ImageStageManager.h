#pragma once
// Factories for files that hold several images; each created stage is
// handed to the caller retained.

#include "core/ImageStage.h"
#include "base/ReferenceCounted.h"
#include "io/FileSpec.h"

#include <cstdint>

namespace Brevant {

class BVIImageStageManager : public BVIReferenceCountedObject {
public:
    ~BVIImageStageManager() override = default;

    virtual BV_STATUS createImageStage(std::uint32_t index, BVIImageStage** out);
    virtual BVIImageStage* createImageStagePointer(std::uint32_t index);
    // The one to override. The default asks createImageStagePointer, so a
    // subclass must override one of the two.
    virtual BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out);
    virtual BV_STATUS createOverviewImageStage(BVIImageStage** out);
    virtual void setNumImages(std::uint32_t count) { m_numImages = count; }

    std::uint32_t getNumImages() const { return m_numImages; }

private:
    std::uint32_t m_numImages = 0;
    // Guards the mutual defaults of createImageStagePointer and
    // createImageStageImpl against endless recursion.
    bool m_inDefault = false;
};

class BVIImageStageManager2 : public BVIImageStageManager {
public:
    virtual BVFileSpec getImageFileSpec(std::uint32_t index);
    virtual BV_STATUS getImageFileSpec(std::uint32_t index, BVFileSpec& out);
    virtual BVFileSpec getImageSecondaryFileSpec(std::uint32_t index);
    virtual BV_STATUS getImageSecondaryFileSpec(std::uint32_t index, BVFileSpec& out);

private:
    bool m_inDefault = false;
};

} // namespace Brevant
