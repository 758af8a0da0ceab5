// A Windows bitmap from arbitrary bytes: whatever opens is read at two
// corners.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "readers/BMPImageReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>

using namespace Brevant;

namespace {

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-bmpfuzz");
    return dir.path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.bmp";
    if (Fuzz::writeBytes(file, data, size))
        Fuzz::readFileAtCorners<BMPImageReader>(file);
    return 0;
}
