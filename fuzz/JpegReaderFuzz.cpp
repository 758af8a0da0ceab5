// A JPEG stream from arbitrary bytes, read from its own file or, when the
// first byte is odd, in embedded mode from inside a larger file: whatever
// opens is read at two corners, the second read restarting the
// decompression.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "io/FileStream.h"
#include "readers/JpegImageReader.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

using namespace Brevant;

namespace {

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-jpegfuzz");
    return dir.path();
}


// Bytes around an embedded stream.
constexpr std::size_t kPadding = 17;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const bool embedded = size > 0 && (data[0] & 1) != 0;
    const std::filesystem::path file = workDir() / "fuzz.jpg";
    std::unique_ptr<JpegImageReader, Fuzz::Releaser> reader(new JpegImageReader());
    BV_STATUS status = Status::success;
    BVIOFileStream outer;
    if (embedded) {
        std::vector<std::uint8_t> padded(kPadding, 0xA5);
        padded.insert(padded.end(), data, data + size);
        padded.insert(padded.end(), kPadding, 0x5A);
        if (!Fuzz::writeBytes(file, padded.data(), padded.size()) ||
            outer.initialize(BVFileSpec(file.string()), "rb") != Status::success)
            return 0;
        status = reader->initializeEmbedded(outer, kPadding, static_cast<std::int64_t>(size));
    } else {
        if (!Fuzz::writeBytes(file, data, size))
            return 0;
        status = reader->initialize(BVFileSpec(file.string()), false);
    }
    if (status != Status::success)
        return 0;
    const BVIPixel& props = reader->getPixelProps();
    Fuzz::readCorner(*reader, props, 1.0, true, 64);
    Fuzz::readCorner(*reader, props, 1.0, false, 64);
    return 0;
}
