#pragma once
// Writes KV3/KV4 containers: the signature, packet headers with the
// smallest field widths, and the payload of every packet type. Values are
// written as given and not judged; only what cannot be encoded is refused
// (2009). Plane data is made elsewhere and handed in as a byte block.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3ImageProperties.h"
#include "korvid/container/KV3PacketType.h"
#include "korvid/container/KV3Signature.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

// One packet ready to be written: the header (its length is the payload
// size, or KV3PacketType::kToEnd), the leading payload bytes it owns, and
// trailing payload bytes it borrows (plane data, a KV2 file, a block).
struct KV3EncodedPacket {
    KV3PacketType header;
    std::vector<std::uint8_t> payload;
    std::span<const std::uint8_t> body;

    std::uint64_t getPayloadSize() const { return payload.size() + body.size(); }
};

// Header encoding: id widths 0, 1, 2 or 4 bytes by value, reserved value and
// image index only when non-zero, extra bytes only when one is non-zero,
// length always in 8 bytes. Ids and image index must fit 32 bits unsigned
// (2009).
BV_STATUS encodeKV3PacketHeader(const KV3PacketType& header, std::vector<std::uint8_t>& out);
// Size the encoding above gives, 0 when it cannot encode the header.
std::uint32_t getKV3PacketHeaderSize(const KV3PacketType& header);

// Header packet of an image: flag bit 1 is always set; bits 2, 15 and 18
// follow hasSegmentValues, hasWindow and floatRanges (one per band, else
// 2009). The data type code is written as it stands, with extra 1 = 1.
BV_STATUS encodeKV3HeaderPacket(const KV3ImageInfo& info, KV3EncodedPacket& out);
// Metadata block (id1, id2, image); the data is borrowed.
BV_STATUS encodeKV3MetadataPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                  std::span<const std::uint8_t> data, KV3EncodedPacket& out);
// The image-properties record bytes.
BV_STATUS encodeKV3ImageProperties(const KV3ImageProperties& props, std::vector<std::uint8_t>& out);
// The record as metadata block (3, 0, image).
BV_STATUS encodeKV3ImagePropertiesPacket(std::int32_t imageId, const KV3ImageProperties& props,
                                         KV3EncodedPacket& out);
// Planeset of an image; the plane data is borrowed.
BV_STATUS encodeKV3PlanesetPacket(std::int32_t imageId, std::uint8_t layoutVersion,
                                  std::uint8_t layoutKind, std::span<const std::uint8_t> planeData,
                                  std::uint8_t extra2, KV3EncodedPacket& out);
// Contents packet without a table of contents.
BV_STATUS encodeKV3ContentsPacket(std::uint32_t overviewImageId, KV3EncodedPacket& out);
// A KV2 file embedded as image imageId; the bytes are borrowed.
BV_STATUS encodeKV3KV2Packet(std::int32_t imageId, std::span<const std::uint8_t> kv2File,
                             KV3EncodedPacket& out);
// Opaque packet of type 0; the bytes are borrowed.
BV_STATUS encodeKV3UnknownPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                 std::span<const std::uint8_t> data, std::uint8_t extra1,
                                 std::uint8_t extra2, KV3EncodedPacket& out);

// Where a planeset about to be written will lie, for plane data that
// addresses the file (data-first locators).
struct KV3PlanesetPlacement {
    std::int64_t headerPosition = 0;
    std::int64_t payloadPosition = 0;
    std::int64_t planeDataPosition = 0;
};

class KV3ContainerWriter {
public:
    // The stream must be open and positioned where the file starts.
    explicit KV3ContainerWriter(BVIOStreamInf& stream);

    // "korv" and the version bytes of new KV3 or KV4 files (other
    // generations 2009).
    BV_STATUS writeSignature(KorvidGeneration generation);
    BV_STATUS writeSignature(const KorvidVersionBytes& version);

    // Header then payload. 2009 when the header's length is neither the
    // payload size nor "to end", or when a table of contents announced a
    // different packet here; 2002 on a short write.
    BV_STATUS writePacket(const KV3EncodedPacket& packet);
    // The same for a packet whose last streamedSize payload bytes the caller
    // then hands to writePacketBody; no other packet may be written before
    // they all are (2009).
    BV_STATUS writePacketStart(const KV3EncodedPacket& packet, std::uint64_t streamedSize);
    BV_STATUS writePacketBody(std::span<const std::uint8_t> bytes);
    // Payload bytes still owed to the packet begun last.
    std::uint64_t getStreamedBytesLeft() const { return m_streamedLeft; }
    // A planeset whose planeDataSize bytes of plane data follow through
    // writePacketBody.
    BV_STATUS startPlanesetPacket(std::int32_t imageId, std::uint8_t layoutVersion, std::uint8_t layoutKind,
                                  std::uint64_t planeDataSize, std::uint8_t extra2 = 0);

    // A contents packet (extra 1 = 1) whose table lists every packet written
    // so far, itself, and the packets given in `following`, which must then
    // be written next, in that order. Packets after those are not listed.
    BV_STATUS writeContentsPacketWithTable(std::uint32_t overviewImageId,
                                           std::span<const KV3PacketType> following);

    BV_STATUS writeHeaderPacket(const KV3ImageInfo& info);
    BV_STATUS writeMetadataPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                  std::span<const std::uint8_t> data);
    // Classical metadata block (1, 0, image).
    BV_STATUS writeClassicalMetadata(std::int32_t imageId, std::span<const std::uint8_t> data);
    BV_STATUS writeImageProperties(std::int32_t imageId, const KV3ImageProperties& props);
    BV_STATUS writePlanesetPacket(std::int32_t imageId, std::uint8_t layoutVersion,
                                  std::uint8_t layoutKind, std::span<const std::uint8_t> planeData,
                                  std::uint8_t extra2 = 0);
    BV_STATUS writeContentsPacket(std::uint32_t overviewImageId);
    BV_STATUS writeKV2Packet(std::int32_t imageId, std::span<const std::uint8_t> kv2File);
    BV_STATUS writeUnknownPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                 std::span<const std::uint8_t> data);

    // Stream position of the next packet's first header byte.
    std::int64_t getPosition() const { return m_position; }
    // Positions of a planeset of this image if it were written next.
    KV3PlanesetPlacement planPlaneset(std::int32_t imageId, std::uint8_t extra2 = 0) const;
    // Headers written so far, with start positions and header sizes.
    const std::vector<KV3PacketType>& getWrittenHeaders() const { return m_written; }

private:
    BV_STATUS writeBytes(std::span<const std::uint8_t> bytes);

    BVIOStreamInf& m_stream;
    std::int64_t m_position = 0;
    std::vector<KV3PacketType> m_written;
    // Packets a table of contents announced and not yet written.
    std::vector<KV3PacketType> m_announced;
    std::size_t m_nextAnnounced = 0;
    std::uint64_t m_streamedLeft = 0;
};

} // namespace Brevant
