// NITF files from arbitrary bytes, opened by name: the stage of every image
// segment that opens (at most four) is read at two corners, so block
// tables, JPEG scans, masks and the inner readers all meet fuzzed data.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "core/ImageStage.h"
#include "io/FileSpec.h"
#include "nitf/NITFReaderManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

using namespace Brevant;

namespace {

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-nitffuzz");
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.ntf";
    if (!Fuzz::writeBytes(file, data, size))
        return 0;
    std::unique_ptr<NITFReaderManager, Fuzz::Releaser> manager(new NITFReaderManager());
    if (manager->open(BVFileSpec(file.string()), false) != Status::success)
        return 0;
    const std::uint32_t images = std::min<std::uint32_t>(manager->getNumImages(), 4);
    for (std::uint32_t i = 0; i < images; ++i) {
        BVIImageStage* raw = nullptr;
        if (manager->createImageStage(i, &raw) != Status::success)
            continue;
        std::unique_ptr<BVIImageStage, Fuzz::Releaser> stage(raw);
        const BVIPixel& props = stage->getPixelProps();
        Fuzz::readCorner(*stage, props, 1.0, false, 64);
        Fuzz::readCorner(*stage, props, 1.0, true, 64);
    }
    return 0;
}
