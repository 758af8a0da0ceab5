// An Erdas LAN file from arbitrary bytes: whatever opens is read at two
// corners.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "readers/LANImageReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

using namespace Brevant;

namespace {

// Built on the first call and kept for the whole process, so every run writes into the same
// directory.
const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-lanfuzz");
    return dir.path();
}

// A unique_ptr deleter that ends the reader through release() rather than delete.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.lan";
    if (!Fuzz::writeBytes(file, data, size))
        return 0;
    std::unique_ptr<LANImageReader, Releaser> reader(new LANImageReader());
    // Inputs the reader refuses end the run; any status is acceptable here.
    if (reader->initialize(BVFileSpec(file.string()), false) != Status::success)
        return 0;
    const BVIPixel& props = reader->getPixelProps();
    // Both reads share the pixel layout and the other arguments, differing only in the boolean.
    Fuzz::readCorner(*reader, props, 1.0, false, 64);
    Fuzz::readCorner(*reader, props, 1.0, true, 64);
    return 0;
}
