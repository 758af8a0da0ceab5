// A keyword header and its raw image from arbitrary bytes: the input up to
// its first zero byte is the header text, the rest the image file. Whatever
// opens is read whole at magnification 1.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "readers/BBBImageReader.h"

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Brevant;

namespace {

// Images without data (the size check is skipped for empty files) can be
// described as huge; only their corner is read then, with fewer rows when
// the pixels are wide (up to 65535 bands), so that the request itself stays
// within the same bound.
constexpr std::uint64_t kMaxWholeReadBytes = 16u << 20;
constexpr std::uint32_t kCornerSize = 64;

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-rawfuzz");
    return dir.path();
}

using Fuzz::writeBytes;


BV_STATUS readScene(BVIBBBImageReader& reader, const BVIPixel& props, std::uint32_t x,
                    std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    std::unique_ptr<BVISceneBuffer> buf;
    if (BV_STATUS st = BVISceneBuffer::create(props, w, h, buf))
        return st;
    return reader.read(BVIScene(x, y, w, h, 1.0), *buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* split = std::find(data, data + size, std::uint8_t{0});
    const std::size_t headerSize = static_cast<std::size_t>(split - data);
    const std::size_t imageOffset = std::min(size, headerSize + 1);

    const std::filesystem::path image = workDir() / "fuzz.bil";
    if (!writeBytes(workDir() / "fuzz.hdr", data, headerSize) ||
        !writeBytes(image, data + imageOffset, size - imageOffset))
        return 0;

    std::unique_ptr<BVIBBBImageReader, Fuzz::Releaser> reader(new BVIBBBImageReader());
    if (reader->initialize(BVFileSpec(image.string()), (size & 1) != 0) != Status::success)
        return 0;

    const std::uint32_t width = reader->getWidth();
    const std::uint32_t height = reader->getHeight();
    const BVIPixel& props = reader->getPixelProps();
    const std::uint64_t bytes = std::uint64_t{width} * height * props.getBytesPerPixel();
    const bool hasData = size > imageOffset;

    BV_STATUS st = Status::success;
    if (bytes <= kMaxWholeReadBytes) {
        (void)reader->setStripHeight(1 + static_cast<std::uint32_t>(size % 7));
        st = readScene(*reader, props, 0, 0, width, height);
    } else {
        const std::uint32_t w = std::min(width, kCornerSize);
        const std::uint64_t rowBytes = std::uint64_t{w} * props.getBytesPerPixel();
        const std::uint32_t h = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(
            kMaxWholeReadBytes / std::max<std::uint64_t>(rowBytes, 1), 1, std::min(height, kCornerSize)));
        st = readScene(*reader, props, width - w, height - h, w, h);
    }
    // The file size matched the header, so every sample is there.
    if (hasData && st != Status::success)
        __builtin_trap();

    // The bands in reverse order, which the reader selects itself.
    if (props.getNumSamples() > 1 && bytes <= kMaxWholeReadBytes) {
        std::uint16_t bands[2] = {static_cast<std::uint16_t>(props.getNumSamples() - 1), 0};
        const BVIPixel selection(props, bands, 2);
        st = readScene(*reader, selection, 0, 0, width, std::min(height, 3u));
        if (hasData && st != Status::success)
            __builtin_trap();
    }
    return 0;
}
