// NITF file headers and segment subheaders from arbitrary bytes, parsed from
// memory: whatever parses publishes the records of every image segment.

#include "FuzzStages.h"

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "io/StreamInf.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFReaderManager.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

using namespace Brevant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<BVIODynamicMemStream> stream = createMemoryStream();
    if (!stream || stream->writeFrom(std::span<const std::uint8_t>(data, size)) != size ||
        stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return 0;
    std::unique_ptr<NITFReaderManager, Fuzz::Releaser> manager(new NITFReaderManager());
    if (manager->open(*stream) != Status::success)
        return 0;
    const std::uint32_t images = std::min<std::uint32_t>(manager->getNumImages(), 8);
    for (std::uint32_t n = 0; n <= images; ++n) {
        BVIMetadataDatabase md;
        (void)manager->publishMetadata(n, md);
    }
    return 0;
}
