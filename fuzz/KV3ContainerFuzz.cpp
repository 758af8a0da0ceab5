// KV3/KV4 containers from arbitrary bytes: the packet list is read, every
// listed packet is loaded, and every image's header, planeset, KV2 range,
// properties and metadata are asked for.

#include "io/MemoryStream.h"
#include "korvid/container/KV3Container.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

using namespace Brevant;

// Copies the input into a memory stream and opens it as a container, with the low bit of the size
// choosing the stream usage flag; every query after that ignores its status, and the run always
// returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto stream = createMemoryStream();
    // A short write ends the run, so the container never opens a partial copy of the input.
    if (!stream || stream->writeFrom(std::span(data, size)) != size)
        return 0;
    // Alternate between the two stream usages.
    KV3FileSimpleContainer container(std::move(stream), (size & 1) != 0);
    if (container.open() != 0)
        return 0;

    const KV3PacketDB* db = container.getPacketDB();
    // The headers are copied out first, so the lookup loop below does not walk the entry list
    // while findPacket works on the container.
    std::vector<KV3PacketType> headers;
    for (const auto& entry : db->getEntries())
        headers.push_back(entry->getHeader());
    for (const KV3PacketType& h : headers) {
        const KV3Packet* packet = nullptr;
        (void)container.findPacket(KV3PacketType::query(h.type, h.id1, h.id2, h.imageIndex),
                                   packet);
    }
    for (const KV3ImageDesc& image : container.getImageList()) {
        const KV3HeaderPacket* header = nullptr;
        if (container.getImageHeader(image.imageId, header) == 0 && header) {
            const KV3ImageInfo& info = header->getImageInfo();
            std::uint32_t w = 0, h = 0;
            // The dimensions at the last level are worked out only to run that computation on
            // parsed values; the results are not used.
            getKV3LevelDimensions(info, getKV3NumLevels(info), w, h);
            // A subband table whose size disagrees with the stored count becomes a trap, which the
            // fuzzer reports as a crash.
            if (info.subbands.size() != info.numSubbands)
                __builtin_trap();
        }
        const KV3PlanesetPacket* planeset = nullptr;
        (void)container.getPlaneset(image.imageId, planeset);
        std::unique_ptr<BVIOStreamInf> kv2;
        if (container.getKV2Stream(image.imageId, kv2) == 0 && kv2 && kv2->open() == 0) {
            std::uint8_t buf[64];
            // Drains the KV2 stream in 64-byte reads until one comes back short.
            while (kv2->read(buf, sizeof buf) == sizeof buf) {
            }
        }
        KV3ImageProperties props;
        bool present = false;
        (void)container.getImageProperties(image.imageId, props, present);
        auto block = createMemoryStream();
        if (block)
            (void)container.getMetadataBlock(1, 0, image.imageId, *block);
    }
    return 0;
}
