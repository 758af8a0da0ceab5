// Classical metadata blocks from arbitrary bytes, and the dump of whatever
// records they yield.

#include "io/MemoryStream.h"
#include "io/NullStream.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataDump.h"
#include "metadata/MetadataRecord.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace Brevant;

namespace {

// Full dumps of larger records only cost time, so they are abbreviated.
constexpr std::uint64_t kFullDumpElements = 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = createMemoryStream();
    if (!stream)
        return 0;
    if (stream->writeFrom(std::span(data, size)) != size)
        return 0;
    if (stream->seek(0, BVIOStreamInf::kSeekStart) != 0)
        return 0;

    BVIMetadataDatabase db;
    BVIMetadataClassicalReader reader(db, *stream);
    (void)reader.read();

    BVIONullStream sink;
    (void)sink.open();
    for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const BVIMetadataRecord* record = nullptr;
        if (db.getRecordAt(i, record) != 0 || !record)
            __builtin_trap();
        (void)dumpRecord(*record, sink, true);
        if (record->getElementCount() <= kFullDumpElements)
            (void)dumpRecord(*record, sink, false);
    }
    return 0;
}
