/*
 * Builds small KV3 containers in memory for the container and writer tests, then opens them again.
 * streamOf copies bytes into a memory stream rewound to 0, and openContainer hands such a stream
 * to a KV3FileSimpleContainer and opens it. loadAll walks the container's packet database and
 * looks up each listed packet. makeSampleFile drives a KV3ContainerWriter through a fixed sequence
 * of packets and keeps the payloads in SampleFile, so tests can compare what they read back.
 */
#pragma once
// Containers built in memory for the container and writer tests.

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3Writer.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant::KV3Test {

using Bytes = std::vector<std::uint8_t>;

// An open memory stream positioned at 0 holding the bytes.
inline std::unique_ptr<BVIODynamicMemStream> streamOf(std::span<const std::uint8_t> bytes)
{
    // Any failure in creating, writing or rewinding gives nullptr, so callers only test for null.
    auto stream = createMemoryStream();
    if (!stream)
        return nullptr;
    // An empty span skips the write; a short write counts as failure.
    if (!bytes.empty() && stream->writeFrom(bytes) != bytes.size())
        return nullptr;
    // Rewinding lets a reader of the stream start at the first byte.
    if (stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return nullptr;
    return stream;
}

inline Bytes bytesOf(const BVIODynamicMemStream& stream)
{
    const auto data = stream.getData();
    return Bytes(data.begin(), data.end());
}

// A small valid image description.
inline KV3ImageInfo makeInfo(std::int32_t id, std::uint32_t width = 100, std::uint32_t height = 60,
                             std::uint8_t levels = 2, std::uint16_t blockSize = 16,
                             std::uint16_t bands = 3)
{
    KV3ImageInfo info;
    info.imageId = id;
    info.width = width;
    info.height = height;
    info.numLevels = levels;
    info.blockSize = blockSize;
    info.numBands = bands;
    info.precision = 32;
    info.dataTypeCode = 5;
    info.dynamicRangeMin = 0;
    info.dynamicRangeMax = 255;
    info.colorCode = bands == 3 ? 10 : 1;
    info.colorTransformCode = 254;
    // The window spans the whole image: with the default size, x1 is 99 and y1 is 59.
    info.windowX1 = static_cast<std::int32_t>(width - 1);
    info.windowY1 = static_cast<std::int32_t>(height - 1);
    return info;
}

// Opens a container over a copy of the bytes; the stream is owned by it.
inline BV_STATUS openContainer(std::span<const std::uint8_t> bytes,
                               std::unique_ptr<KV3FileSimpleContainer>& out, bool keepOpen = true)
{
    auto stream = streamOf(bytes);
    if (!stream)
        return Status::outOfMemory;
    // out is set before open runs, so on failure the caller still holds the container along with
    // the returned status.
    out = std::make_unique<KV3FileSimpleContainer>(std::move(stream), keepOpen);
    return out->open();
}

// Loads every listed packet; the first failure's status.
inline BV_STATUS loadAll(KV3FileSimpleContainer& container)
{
    // Each entry's own header supplies the query keys. A status that tests true from either lookup
    // ends the walk and is returned.
    for (const auto& entry : container.getPacketDB()->getEntries()) {
        const KV3PacketType& h = entry->getHeader();
        std::vector<KV3PacketType> same;
        if (BV_STATUS st = container.findPackets(
                KV3PacketType::query(h.type, h.id1, h.id2, h.imageIndex), same))
            return st;
        const KV3Packet* packet = nullptr;
        if (BV_STATUS st = container.findPacket(
                KV3PacketType::query(h.type, h.id1, h.id2, h.imageIndex), packet))
            return st;
    }
    return Status::success;
}

// A file with one image of every common packet: contents, header, classical
// metadata, properties, planeset, a KV2 image and an unknown packet.
struct SampleFile {
    // The whole written file, left empty when any write failed.
    Bytes bytes;
    Bytes metadata{0, 1, 0, 0, 0, 0, 0, 0, 0};
    Bytes planeData{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0xAA};
    Bytes kv2{'k', 'o', 'r', 'v', 2, 0, 0, 0, 1, 2, 3};
    Bytes opaque{0xDE, 0xAD, 0xBE, 0xEF};
};

inline SampleFile makeSampleFile(KorvidGeneration generation = KorvidGeneration::KV3)
{
    SampleFile file;
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    KV3ImageProperties props;
    props.geoTransform = std::array<double, 6>{500000.0, 4200000.0, 0.0, 0.0, 2.0, -2.0};
    props.noData = KV3PixelRecord{KV3PixelRecord::kUInt8, {0, 0, 0}};
    BV_STATUS st = writer.writeSignature(generation);
    // Each write runs only while st is still zero, so the first failing status is kept and the
    // later packets are skipped.
    st = st ? st : writer.writeContentsPacket(7);
    st = st ? st : writer.writeHeaderPacket(makeInfo(0));
    st = st ? st : writer.writeClassicalMetadata(0, file.metadata);
    st = st ? st : writer.writeImageProperties(0, props);
    st = st ? st : writer.writePlanesetPacket(0, 5, 0, file.planeData);
    st = st ? st : writer.writeKV2Packet(1, file.kv2);
    st = st ? st : writer.writeUnknownPacket(3, 4, 5, file.opaque);
    // On any failure bytes stays empty, which a test can check.
    if (st == Status::success)
        file.bytes = bytesOf(*stream);
    return file;
}

} // namespace Brevant::KV3Test
