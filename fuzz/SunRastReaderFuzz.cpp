// A Sun raster from arbitrary bytes: whatever opens is read at two corners.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "readers/SunRastImageReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

using namespace Brevant;

namespace {

// Created once on first use and reused by every later run in the process.
const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-rasfuzz");
    return dir.path();
}

// Lets unique_ptr drop the reference-counted reader by calling release() instead of delete.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.ras";
    // Each run overwrites the same file, so nothing from an earlier input survives.
    if (!Fuzz::writeBytes(file, data, size))
        return 0;
    std::unique_ptr<SunRastImageReader, Releaser> reader(new SunRastImageReader());
    if (reader->initialize(BVFileSpec(file.string()), false) != Status::success)
        return 0;
    const BVIPixel& props = reader->getPixelProps();
    // The two corner reads differ only in their boolean argument; their statuses are ignored.
    Fuzz::readCorner(*reader, props, 1.0, false, 64);
    Fuzz::readCorner(*reader, props, 1.0, true, 64);
    return 0;
}
