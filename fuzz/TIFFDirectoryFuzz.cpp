// A TIFF directory from arbitrary bytes, then its GeoTIFF keys to metadata
// records, coordinate-system text, and back to a directory. Any status is
// fine; reads past the input, huge allocations and crashes are not.
//
// Seeds: any small TIFF or GeoTIFF file, e.g.
//   gdal_translate -of GTiff -a_srs EPSG:32617 -a_ullr 0 10 10 0 in.pgm seed.tif

#include "core/GeoCoord.h"
#include "core/GeoTIFFKeys.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataDatabase.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>

using namespace Brevant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > std::numeric_limits<std::int32_t>::max())
        return 0;
    BVIODynamicMemStream stream;
    if (stream.initialize(0, 2.0f) != 0 || stream.open() != 0)
        return 0;
    if (stream.writeFrom(std::span<const std::uint8_t>(data, size)) != size ||
        stream.seek(0, BVIOStreamInf::kSeekStart) != 0)
        return 0;
    BVTIFFDirectory dir;
    if (readDirectory(stream, dir) != 0)
        return 0;
    for (const BVTIFFEntry& entry : dir.getEntries())
        for (std::uint64_t i = 0; i < entry.count && i < 4; ++i)
            (void)getValueAsDouble(entry, i);
    if (!hasGeoTIFFTags(dir))
        return 0;
    BVIMetadataDatabase md;
    BVIGeoCoord geo;
    (void)directoryToMetadata(dir, md, &geo);
    std::string wkt;
    (void)wktFromDirectory(dir, wkt);
    BVTIFFDirectory back;
    (void)metadataToDirectory(md, back);
    return 0;
}
