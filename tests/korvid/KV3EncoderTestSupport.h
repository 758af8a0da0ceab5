/*
 * Decodes one image of a KV3/KV4 file at full resolution using only the library's lower layers.
 * decodeFile opens the container and reads one image header. It then loads each block's segments
 * through a plane store client and decodes them into per-band subband planes, undoing the colour
 * transform block by block. Finally it synthesises each band and converts the values to samples in
 * Decoded.
 */
#pragma once
// A small reference decode of KV3/KV4 files for the encoder's tests: the
// container, the plane store, the block coder, the inverse colour transform
// and the whole-image synthesis, without the decoder stage.

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/coding/KV3BlockCoder.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3Packet.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/wavelet/KV3WaveletReference.h"
#include "korvid/coding/KV3YIQTransform.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant::KV3RefDecode {

// A decoded image: per band, width x height values (as double).
struct Decoded {
    KV3ImageInfo info;
    std::vector<std::vector<double>> bands;
};

// Decodes one image of a file held in memory, at full resolution.
inline BV_STATUS decodeFile(const std::vector<std::uint8_t>& file, Decoded& out, std::int32_t imageId = 0)
{
    auto stream = createMemoryStream();
    // The whole file must be written, or the decode fails.
    if (stream->writeFrom(file) != file.size())
        return Status::failure;
    KV3FileSimpleContainer container(*stream, true);
    if (BV_STATUS st = container.open())
        return st;
    const KV3HeaderPacket* header = nullptr;
    if (BV_STATUS st = container.getImageHeader(imageId, header))
        return st;
    if (!header)
        return Status::korvidBadContext;
    const KV3ImageInfo info = header->getImageInfo();
    // The source, opened with the full memory model, hands out the client that loads blocks.
    KV3FileSimplePlaneSource source(container, info, KV3MemoryModel::kFull);
    if (BV_STATUS st = source.open())
        return st;
    std::unique_ptr<KV3FilePlaneStoreClient> client;
    if (BV_STATUS st = source.createClient(client))
        return st;

    const std::uint16_t nb = info.numBands;
    const std::uint32_t B = info.blockSize;
    // A null transformer leaves the bands as decoded.
    auto inverse = KV3ColorTransformSupport::createTransformer(info, true, nullptr);
    // subbands[b][s]
    std::vector<std::vector<KV3CoefficientPlane>> planes(nb);
    // 32 records per band, one per plane, reused for every block.
    std::vector<KV3SegmentRecord> records(std::size_t{nb} * 32);
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
        const KV3SubbandInfo& sb = info.subbands[s];
        for (std::uint16_t b = 0; b < nb; ++b)
            planes[b].emplace_back(sb.width, sb.height);
        for (std::uint32_t r = 0; r < sb.blockRows; ++r)
            for (std::uint32_t c = 0; c < sb.blockColumns; ++c) {
                // Blocks are numbered row by row across the subband.
                const std::uint32_t j = r * sb.blockColumns + c;
                if (BV_STATUS st = client->loadBlock(s, j, records))
                    return st;
                std::vector<KV3PlaneSegmentView> views;
                for (const KV3SegmentRecord& rec : records)
                    views.push_back({std::span<const std::uint8_t>(rec.data.data(), rec.length),
                                     rec.isPresent(), rec.isRaw()});
                KV3BlockShape shape;
                shape.subband = static_cast<std::uint8_t>(s);
                // Edge blocks are clipped: in a subband 40 wide with blocks of 16, block column 2
                // keeps 8 columns.
                shape.width = static_cast<std::uint16_t>(std::min(B, sb.width - c * B));
                shape.height = static_cast<std::uint16_t>(std::min(B, sb.height - r * B));
                shape.bandCount = nb;
                // Every block is decoded as wholly coded.
                shape.codedRect = KV3CodedRect::wholeBlock(shape.width, shape.height);
                std::vector<std::span<std::int32_t>> spans;
                for (std::uint16_t b = 0; b < nb; ++b)
                    spans.emplace_back(planes[b][s].row(r * B),
                                       (std::size_t{shape.height} - 1) * sb.width + c * B + shape.width);
                if (BV_STATUS st = decodeBlock(shape, views, spans, sb.width, c * B, true))
                    return st;
                // The inverse transform runs on the first three bands of a block once every band
                // of that block has been decoded.
                if (inverse)
                    inverse->apply({planes[0][s].row(r * B), planes[1][s].row(r * B), planes[2][s].row(r * B)},
                                   sb.width, c * B, shape.width, shape.height);
            }
    }
    out.info = info;
    out.bands.assign(nb, {});
    const BVIDataType type = getKV3DataType(info.dataTypeCode);
    for (std::uint16_t b = 0; b < nb; ++b) {
        KV3CoefficientPlane image;
        // Each band is synthesised through all numLevels levels back to full size.
        if (BV_STATUS st = kv3WaveletReferenceSynthesis(planes[b], info.numLevels, image))
            return st;
        for (std::int32_t v : image.values) {
            // Float data are scaled and offset in float; other types are clamped to the header's
            // dynamic range.
            if (type == FLOAT32)
                out.bands[b].push_back(static_cast<float>(v * info.floatRanges[b].scale + info.floatRanges[b].offset));
            else
                out.bands[b].push_back(std::clamp(v, info.dynamicRangeMin, info.dynamicRangeMax));
        }
    }
    return Status::success;
}

} // namespace Brevant::KV3RefDecode
