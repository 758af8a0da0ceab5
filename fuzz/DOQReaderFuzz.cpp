// A DOQ file from arbitrary bytes, cropped to its quadrangle when the input
// size is odd: whatever opens is read at two corners, and its mask asked
// for one scene.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "core/RowRunList.h"
#include "core/Scene.h"
#include "io/FileSpec.h"
#include "readers/DOQImageReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

using namespace Brevant;

namespace {

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-doqfuzz");
    return dir.path();
}


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.doq";
    if (!Fuzz::writeBytes(file, data, size))
        return 0;
    std::unique_ptr<DOQImageReader, Fuzz::Releaser> reader(new DOQImageReader());
    if (reader->initialize(BVFileSpec(file.string()), (size & 1) != 0, false) != Status::success)
        return 0;
    const BVIPixel& props = reader->getPixelProps();
    Fuzz::readCorner(*reader, props, 1.0, false, 64);
    Fuzz::readCorner(*reader, props, 1.0, true, 64);
    if (BVIMaskSource* mask = reader->getMask()) {
        BVIRowRunList runs;
        (void)mask->getMaskRuns(BVIScene(0, 0, 32, 32, 0.5), runs, nullptr);
    }
    return 0;
}
