#pragma once
// Reads one small corner of a fuzzed stage; any status is a fine answer, only
// a crash, a hang or a sanitizer report is a finding.

#include "base/ReferenceCounted.h"
#include "base/StatusCodes.h"
#include "core/ImageStage.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "io/FileSpec.h"
#include "core/SceneBuffer.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace Brevant::Fuzz {

// The request itself stays this small, so that what a read costs beyond it
// is the reader's doing (pixels may have up to 65535 samples).
constexpr std::uint64_t kMaxRequestBytes = 16u << 20;

// A scene of at most `size` x `size` at `mag` (fewer rows for very wide
// pixels): the top-left corner, or the bottom-right one when `farCorner`.
inline void readCorner(BVIImageStage& stage, const BVIPixel& props, double mag, bool farCorner,
                       std::uint32_t size)
{
    std::uint32_t w = 0, h = 0;
    if (stage.getDimensionsAtMagnification(mag, w, h) != Status::success || w == 0 || h == 0)
        return;
    const std::uint32_t sw = std::min(w, size);
    const std::uint64_t rowBytes = std::max<std::uint64_t>(std::uint64_t{sw} * props.getBytesPerPixel(), 1);
    const std::uint32_t sh = static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(kMaxRequestBytes / rowBytes, 1, std::min(h, size)));
    std::unique_ptr<BVISceneBuffer> buf;
    if (BVISceneBuffer::create(props, sw, sh, buf) != Status::success)
        return;
    const double x = farCorner ? w - sw : 0;
    const double y = farCorner ? h - sh : 0;
    (void)stage.read(BVIScene(x, y, sw, sh, mag), *buf);
}

// Holds a reference-counted stage in a unique_ptr.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};

// A reader opened on `file` by its initialize(path, false): whatever opens
// is read at both corners.
template <class Reader>
void readFileAtCorners(const std::filesystem::path& file)
{
    std::unique_ptr<Reader, Releaser> reader(new Reader());
    if (reader->initialize(BVFileSpec(file.string()), false) != Status::success)
        return;
    const BVIPixel& props = reader->getPixelProps();
    readCorner(*reader, props, 1.0, false, 64);
    readCorner(*reader, props, 1.0, true, 64);
}

} // namespace Brevant::Fuzz
