// JP2/JPX box structures from arbitrary bytes: the file parse, and each
// content parser on the same bytes. Any status is fine; reads past the
// input, huge allocations, deep recursion and crashes are not.
//
// Seeds: any small .jp2 or .jpx file, e.g. one written by opj_compress
//   opj_compress -i in.pgm -o seed.jp2 -n 2

#include "j2k/J2KGeoref.h"
#include "j2k/JP2Boxes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

using namespace Brevant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    JP2MemorySource source(bytes);
    JP2FileStructure structure;
    (void)parseJP2File(source, structure);

    std::vector<JP2BoxHeader> boxes;
    (void)listJP2Boxes(source, 0, size, boxes);

    JP2Palette palette;
    (void)parseJP2Palette(bytes, palette);
    std::vector<JP2ComponentMap> map;
    (void)parseJP2ComponentMap(bytes, map);
    std::vector<JP2ChannelDef> defs;
    (void)parseJP2ChannelDefs(bytes, defs);
    JP2CodestreamRange range;
    (void)parseJP2FragmentList(bytes, size, range);
    std::optional<BVIGeoCoord> geo;
    (void)J2KGeoref::parseGeoChunks(bytes, geo);
    return 0;
}
