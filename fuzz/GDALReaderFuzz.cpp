// Arbitrary bytes as a file of one of the formats read through GDAL: the
// first byte picks the reader (and the file's extension), the rest is the
// file. Whatever opens is read in a corner at full size, reduced to 1/8 and
// with its bands reversed.

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "core/SceneBuffer.h"
#include "io/FileSpec.h"
#include "readers/GDALImageReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

using namespace Brevant;

namespace {

constexpr std::uint32_t kCornerSize = 64;

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-gdalfuzz");
    return dir.path();
}

using ReaderPtr = std::unique_ptr<GDALImageReader, Fuzz::Releaser>;

struct Format {
    const char* fileName;
    ReaderPtr (*make)();
};

template <class Reader>
ReaderPtr makeReader()
{
    return ReaderPtr(new Reader());
}

constexpr Format kFormats[] = {
    {"fuzz.img", &makeReader<IMGImageReader>},   {"fuzz.ecw", &makeReader<ECWImageReader>},
    {"fuzz.png", &makeReader<PNGImageReader>},   {"fuzz.dt1", &makeReader<DTEDImageReader>},
    {"00000010.ON1", &makeReader<CADRGImageReader>},
};

// Reads the upper-left corner of the image at `mag`, at most 64 x 64.
void readCorner(GDALImageReader& reader, const BVIPixel& props, double mag)
{
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    if (reader.getDimensionsAtMagnification(mag, w, h) != Status::success)
        return;
    w = std::min(w, kCornerSize);
    h = std::min(h, kCornerSize);
    std::unique_ptr<BVISceneBuffer> buf;
    if (w == 0 || h == 0 || BVISceneBuffer::create(props, w, h, buf) != Status::success)
        return;
    (void)reader.read(BVIScene(0, 0, w, h, mag), *buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const Format& format = kFormats[data[0] % std::size(kFormats)];
    const std::filesystem::path file = workDir() / format.fileName;
    if (!Fuzz::writeBytes(file, data + 1, size - 1))
        return 0;

    ReaderPtr reader = format.make();
    const bool expandPalette = (data[0] / std::size(kFormats)) % 2 == 0;
    if (reader->initialize(BVFileSpec(file.string()), false, expandPalette) != Status::success)
        return 0;

    const BVIPixel& props = reader->getPixelProps();
    (void)reader->setStripHeight(1 + static_cast<std::uint32_t>(size % 7));
    readCorner(*reader, props, 1.0);
    readCorner(*reader, props, 0.125);
    if (props.getNumSamples() > 1) {
        const std::uint16_t bands[2] = {static_cast<std::uint16_t>(props.getNumSamples() - 1), 0};
        readCorner(*reader, BVIPixel(props, bands, 2), 1.0);
    }
    return 0;
}
