#include "filters/CropFilter.h"

#include "base/StatusCodes.h"

namespace Brevant {

BV_STATUS BVICropFilter::initialize(BVIImageStage* source, std::int32_t x, std::int32_t y,
                                    std::uint32_t width, std::uint32_t height)
{
    if (!source)
        return Status::nullPointer;
    if (width == 0 || height == 0)
        return Status::invalidScene;
    // The rectangle must lie inside the source: a crop never shows canvas
    // the source does not cover.
    const std::int64_t right = static_cast<std::int64_t>(x) + width;
    const std::int64_t bottom = static_cast<std::int64_t>(y) + height;
    if (x < 0 || y < 0 || right > source->getWidth() || bottom > source->getHeight())
        return Status::invalidScene;
    return BVIEmbeddedImage::initialize(source, width, height, -static_cast<double>(x),
                                        -static_cast<double>(y), nullptr, nullptr, kAlphaNone);
}

} // namespace Brevant
