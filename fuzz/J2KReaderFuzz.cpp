// JPEG 2000 files from arbitrary bytes, opened through the reader factory
// as the tools open them: every codestream's stage, corners at full
// resolution and at the coarsest level, and a band subset in reverse order.
// Any status is fine; crashes, hangs and huge allocations are not.
//
// Seeds: small files made by opj_compress in several variants, e.g.
//   opj_compress -i in.ppm -o seed1.jp2 -n 3 -t 32,32
//   opj_compress -i in.pgm -o seed2.j2k -n 2 -p RPCL -SOP -EPH
// and JPX files with several codestreams.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "core/FileType.h"
#include "core/ImageStageManager.h"
#include "core/ReaderFactory.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

using namespace Brevant;

namespace {

constexpr std::uint32_t kSceneSize = 48;
constexpr std::uint16_t kMaxBands = 16;
constexpr std::uint32_t kMaxCodestreams = 4;

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-j2kfuzz");
    return dir.path();
}

using StagePtr = BVIReference<BVIImageStage>;
using ManagerPtr = BVIReference<BVIImageStageManager>;

void exercise(BVIImageStage& stage)
{
    const BVIPixel& props = stage.getPixelProps();
    const std::uint16_t bands = props.getNumSamples();
    if (bands == 0)
        return;
    const double low = std::max(stage.getMinMagnification(), 1.0 / 64);
    if (bands <= kMaxBands) {
        Fuzz::readCorner(stage, props, 1.0, false, kSceneSize);
        Fuzz::readCorner(stage, props, 1.0, true, kSceneSize);
        Fuzz::readCorner(stage, props, low, true, kSceneSize);
    }
    const std::uint16_t subset[2] = {static_cast<std::uint16_t>(bands - 1), 0};
    const BVIPixel selection(props, subset, bands > 1 ? 2 : 1);
    Fuzz::readCorner(stage, selection, low, false, kSceneSize);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.jp2";
    if (!Fuzz::writeBytes(file, data, size))
        return 0;
    const BVFileSpec spec(file.string());
    BVIImageStage* rawStage = nullptr;
    BVIImageStageManager* rawManager = nullptr;
    const BV_STATUS st = createReader(spec, getFileType(spec), false, &rawStage, &rawManager);
    StagePtr stage(rawStage);
    ManagerPtr manager(rawManager);
    if (st != Status::success || !stage)
        return 0;
    (void)stage->setStripHeight(1 + static_cast<std::uint32_t>(size % 23));
    exercise(*stage);
    if (!manager)
        return 0;
    const std::uint32_t count = std::min(manager->getNumImages(), kMaxCodestreams);
    for (std::uint32_t i = 1; i < count; ++i) {
        BVIImageStage* other = nullptr;
        if (manager->createImageStage(i, &other) != Status::success)
            continue;
        StagePtr otherStage(other);
        exercise(*otherStage);
    }
    return 0;
}
