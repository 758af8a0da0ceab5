// Plane data from arbitrary bytes under a small fixed image header: the scan
// at open, then every block loaded. The first byte picks the image, the
// layout version and kind, the index table and the read buffers; the rest
// is the plane data.

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3PlaneSource.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

using namespace Brevant;

namespace {

// Size, level count, block size and band count of the fixed image that the plane data is read
// against.
struct ImageShape {
    std::uint32_t width, height;
    std::uint8_t levels;
    std::uint16_t blockSize, bands;
};
constexpr ImageShape kShapes[] = {
    {20, 13, 2, 4, 3},
    {9, 9, 0, 8, 1},
    {33, 17, 1, 8, 2},
    {5, 40, 3, 2, 1},
};

// Stands for the planeset packet's header in front of the payload.
constexpr std::size_t kHeaderBytes = 5;

// Statuses the store may return for bad plane data; any other status from open or load traps.
bool isExpected(BV_STATUS st)
{
    return st == Status::success || st == Status::korvidReadError ||
           st == Status::korvidFormatError || st == Status::korvidBadContext ||
           st == Status::korvidBadArgument || st == Status::korvidCorruptFile;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The environment must not choose for the fuzzer.
    ::unsetenv(kKV3MemoryModelVariable);
    ::unsetenv(kKV3StreamBuffersVariable);

    // Bits 0-1 pick the shape, bit 2 segment values, bit 3 layout version 1 over 5, bits 4-5 the
    // kind from kKinds, bit 6 the partial memory model, and bit 7 read buffers.
    const std::uint8_t select = data[0];
    const ImageShape& shape = kShapes[select & 3];
    KV3ImageInfo info;
    info.width = shape.width;
    info.height = shape.height;
    info.numLevels = shape.levels;
    info.blockSize = shape.blockSize;
    info.numBands = shape.bands;
    info.precision = 32;
    info.hasSegmentValues = (select & 4) != 0;
    // The fixed shapes must always give a table, so a failure here traps.
    if (computeSubbandTable(info) != Status::success)
        __builtin_trap();

    KV3PlanesetLayout layout;
    layout.version = (select & 8) ? 1 : 5;
    static constexpr std::int32_t kKinds[] = {0, 2, 3, 2};
    layout.kind = kKinds[(select >> 4) & 3];
    const std::int32_t mode = (select & 0x40) ? KV3MemoryModel::kPartial : KV3MemoryModel::kFull;
    const bool buffers = (select & 0x80) != 0;

    const std::span<const std::uint8_t> planeData(data + 1, size - 1);
    // Zeroed header bytes, then the payload prefix with version and kind in its first two bytes,
    // then the input, so the plane data starts at kHeaderBytes + kPayloadPrefix, as the layout
    // below says.
    std::vector<std::uint8_t> bytes(kHeaderBytes + KV3PlanesetLayout::kPayloadPrefix, 0);
    bytes[kHeaderBytes] = static_cast<std::uint8_t>(layout.version);
    bytes[kHeaderBytes + 1] = static_cast<std::uint8_t>(layout.kind);
    bytes.insert(bytes.end(), planeData.begin(), planeData.end());
    auto stream = createMemoryStream();
    if (!stream || stream->writeFrom(bytes) != bytes.size())
        return 0;
    layout.packetHeaderStart = 0;
    layout.planeDataStart = static_cast<std::int64_t>(kHeaderBytes) +
                            KV3PlanesetLayout::kPayloadPrefix;
    layout.planeDataSize = planeData.size();

    KV3PlaneSource source;
    BV_STATUS st = source.openPlanes(*stream, static_cast<std::int64_t>(bytes.size()), info,
                                     layout, mode);
    if (!isExpected(st))
        __builtin_trap();
    if (st != Status::success)
        return 0;

    std::unique_ptr<KV3FilePlaneStoreClient> client;
    // After a successful open, creating a client must succeed, so a failure traps.
    if (source.createClient(buffers, client) != Status::success)
        __builtin_trap();
    // One record per plane of each band, reused for every block that is loaded.
    std::vector<KV3SegmentRecord> records(std::size_t{info.numBands} * kKV3PlanesPerBand);
    for (int pass = 0; pass < 2; ++pass) {
        // The second pass loads band 0 only.
        if (pass == 1) {
            KV3BandSet band0;
            band0.add(0);
            client->setBandSet(band0);
        }
        for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
            const std::uint32_t blocks =
                info.subbands[s].blockRows * info.subbands[s].blockColumns;
            if (blocks == 0)
                continue;
            (void)client->hasDataInRange(s, 0, blocks - 1);
            for (std::uint32_t j = 0; j < blocks; ++j) {
                const bool has = client->hasData(s, j);
                st = client->loadBlock(s, j, records);
                if (!isExpected(st))
                    __builtin_trap();
                // A successful load must not yield present segments for a block that hasData
                // reported empty, so that case traps.
                if (st == Status::success && !has)
                    for (const KV3SegmentRecord& r : records)
                        if (r.isPresent())
                            __builtin_trap();
            }
        }
    }
    return 0;
}
