// The file half of the test encoder: plane layout and container.
#include "tests/korvid/KV3TestEncoder.h"

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/planes/KV3PlaneWriter.h"
#include "korvid/container/KV3Signature.h"
#include "korvid/container/KV3Writer.h"

namespace Brevant::KV3TestEncoder {

// Builds the whole plane layout before writing anything to the container, then writes signature,
// header packet, optional image properties and planeset packet in that order; the first failing
// status is returned as is, and `file` is assigned only once every step has succeeded, so on
// failure it keeps whatever it held before.
BV_STATUS writeFile(const KV3ImageInfo& info, const std::vector<BlockSegment>& segments,
                    const Options& options, std::vector<std::uint8_t>& file)
{
    KV3PlaneWriter planes;
    if (BV_STATUS st = planes.initialize(info, options.layoutVersion, options.layoutKind))
        return st;
    // The raster block count is set on the layout before any segment is placed.
    planes.setRasterBlockCount(options.rasterBlocks);
    for (const BlockSegment& seg : segments) {
        KV3PlaneSegment segment;
        segment.data = seg.data;
        segment.raw = seg.raw;
        // The descriptor keeps the subband as an 8-bit value, so the segment's 32-bit subband is
        // narrowed here.
        const KV3PlaneDescriptor where{static_cast<std::uint8_t>(seg.subband), seg.block, seg.band,
                                       seg.plane};
        if (BV_STATUS st = planes.setSegment(where, std::move(segment)))
            return st;
    }

    auto stream = createMemoryStream();
    if (!stream)
        return Status::outOfMemory;
    KV3ContainerWriter writer(*stream);
    if (BV_STATUS st =
            writer.writeSignature(options.kv4 ? KorvidGeneration::KV4 : KorvidGeneration::KV3))
        return st;
    if (BV_STATUS st = writer.writeHeaderPacket(info))
        return st;
    if (options.properties) {
        if (BV_STATUS st = writer.writeImageProperties(info.imageId, *options.properties))
            return st;
    }
    // The placement is planned before plane data is produced because writePlaneData needs the
    // distance from the planeset's header position to its plane data position.
    const KV3PlanesetPlacement place = writer.planPlaneset(info.imageId);
    std::vector<std::uint8_t> data;
    if (BV_STATUS st = planes.writePlaneData(place.planeDataPosition - place.headerPosition, data))
        return st;
    if (BV_STATUS st = writer.writePlanesetPacket(info.imageId,
                                                  static_cast<std::uint8_t>(options.layoutVersion),
                                                  static_cast<std::uint8_t>(options.layoutKind),
                                                  data))
        return st;
    // The stream's bytes are copied out only after the planeset packet, the last packet, has been
    // written.
    const auto bytes = stream->getData();
    file.assign(bytes.begin(), bytes.end());
    return Status::success;
}

} // namespace Brevant::KV3TestEncoder
