// A TIFF file from arbitrary bytes through the TIFF reader: whatever opens
// has its two corners and one band read. Any status is fine; reads past the
// input, huge allocations, hangs and crashes are not.
//
// Seeds: small TIFF files of many kinds, e.g. with gdal_translate -co
//   TILED=YES, COMPRESS=LZW/DEFLATE/JPEG/PACKBITS, NBITS=1/4/12,
//   INTERLEAVE=BAND, PHOTOMETRIC=MINISWHITE/CMYK, BIGTIFF=YES.

#include "FuzzStages.h"

#include "io/MemoryStream.h"
#include "readers/TIFFXImageReader.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>

using namespace Brevant;

namespace {


} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > std::numeric_limits<std::int32_t>::max())
        return 0;
    auto stream = std::make_unique<BVIODynamicMemStream>();
    if (stream->initialize(0, 2.0f) != 0 || stream->open() != 0)
        return 0;
    if (stream->writeFrom(std::span<const std::uint8_t>(data, size)) != size ||
        stream->seek(0, BVIOStreamInf::kSeekStart) != 0)
        return 0;
    std::unique_ptr<TIFFXImageReader, Fuzz::Releaser> reader(new TIFFXImageReader());
    if (reader->initialize(std::move(stream), "fuzz.tif") != 0)
        return 0;
    const BVIPixel props = reader->getPixelProps();
    Fuzz::readCorner(*reader, props, 1.0, false, 64);
    Fuzz::readCorner(*reader, props, 1.0, true, 64);
    const std::uint16_t last = static_cast<std::uint16_t>(props.getNumSamples() - 1);
    const BVIPixel one(props, &last, 1);
    Fuzz::readCorner(*reader, one, 1.0, true, 17);
    return 0;
}
