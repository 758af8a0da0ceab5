#pragma once
// Packets of a KV3/KV4 container: a base that owns a copy of the packet
// header, and one class per packet type the container can load. A loaded
// packet is not changed afterwards, so several readers may share it.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/container/KV3PacketType.h"

#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

class KV3Packet {
public:
    explicit KV3Packet(const KV3PacketType& header) : m_header(header) {}
    KV3Packet(const KV3Packet&) = default;
    KV3Packet& operator=(const KV3Packet&) = delete;
    virtual ~KV3Packet() = default;

    virtual std::unique_ptr<KV3Packet> clone() const = 0;
    virtual bool isEqual(const KV3Packet& other) const;
    // Reads the payload from the stream's position. payloadLength is the
    // real length (never "to end"), already checked against the stream.
    virtual BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) = 0;
    // Writes header and payload. Packets that only point at their payload
    // in the file they came from (planeset, KV2) cannot and give 2010.
    virtual BV_STATUS write(BVIOStreamInf& stream) const;

    const KV3PacketType& getHeader() const { return m_header; }
    std::int32_t getType() const { return m_header.type; }

protected:
    KV3PacketType m_header;
};

// Copying and comparing for one packet class: another packet is equal when
// it is of the same class, with an equal header and, by
// Derived::samePayload, equal payload fields.
template <class Derived>
class KV3PacketOf : public KV3Packet {
public:
    using KV3Packet::KV3Packet;

    std::unique_ptr<KV3Packet> clone() const override
    {
        try {
            return std::make_unique<Derived>(self());
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    bool isEqual(const KV3Packet& other) const override
    {
        const auto* o = dynamic_cast<const Derived*>(&other);
        return o && KV3Packet::isEqual(other) && self().samePayload(*o);
    }

private:
    const Derived& self() const { return static_cast<const Derived&>(*this); }
};

// A packet of type 0: the raw payload, kept as read.
class KV3UnknownPacket : public KV3PacketOf<KV3UnknownPacket> {
public:
    using KV3PacketOf::KV3PacketOf;
    bool samePayload(const KV3UnknownPacket& other) const;
    BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) override;
    BV_STATUS write(BVIOStreamInf& stream) const override;

    std::span<const std::uint8_t> getData() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
};

// A packet of type 1: one image's header. The image index is the image id.
class KV3HeaderPacket : public KV3PacketOf<KV3HeaderPacket> {
public:
    // Flag bits of the header.
    static constexpr std::uint64_t kFlagWriterMark = 1ull << 1;
    static constexpr std::uint64_t kFlagSegmentValues = 1ull << 2;
    static constexpr std::uint64_t kFlagWindow = 1ull << 15;
    static constexpr std::uint64_t kFlagRefused = 1ull << 17;
    static constexpr std::uint64_t kFlagFloatRanges = 1ull << 18;
    // Bits 0, 6, 8 to 14 and 19 to 63.
    static constexpr std::uint64_t kInvalidFlags = ~0x780beull;

    static constexpr std::uint8_t kMaxLevels = 62;
    static constexpr std::uint8_t kRequiredPrecision = 32;
    // Fixed part of the payload; the window and float ranges follow it.
    static constexpr std::uint32_t kFixedSize = 40;
    static constexpr std::uint32_t kWindowSize = 17;
    static constexpr std::uint32_t kFloatRangeSize = 8;

    using KV3PacketOf::KV3PacketOf;
    bool samePayload(const KV3HeaderPacket& other) const;
    BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) override;
    BV_STATUS write(BVIOStreamInf& stream) const override;

    // Filled in by read, subband table included.
    const KV3ImageInfo& getImageInfo() const { return m_info; }

    // Data type code of older files, stored as a bit count; 0 when unknown.
    static std::uint8_t translateBitCount(std::uint8_t bits);

private:
    KV3ImageInfo m_info;
};

// A packet of type 2: one metadata block named by id1, id2 and image index.
class KV3MetadataPacket : public KV3PacketOf<KV3MetadataPacket> {
public:
    using KV3PacketOf::KV3PacketOf;
    bool samePayload(const KV3MetadataPacket& other) const;
    // 2028 when the stated block size exceeds the payload.
    BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) override;
    BV_STATUS write(BVIOStreamInf& stream) const override;

    std::span<const std::uint8_t> getData() const { return m_data; }

private:
    std::vector<std::uint8_t> m_data;
};

// A packet of type 4: one image's plane data. Only the small leading fields
// are read; the plane data stays in the stream.
class KV3PlanesetPacket : public KV3PacketOf<KV3PlanesetPacket> {
public:
    // Layout kinds.
    static constexpr std::uint8_t kInterleaved = 0;
    static constexpr std::uint8_t kDataFirst = 2;
    static constexpr std::uint8_t kRasterBlock = 3;
    // Layout version, kind and plane-data size in front of the plane data.
    static constexpr std::uint32_t kLeadSize = 10;

    using KV3PacketOf::KV3PacketOf;
    bool samePayload(const KV3PlanesetPacket& other) const;
    // 2006 when extra 1 is not 0 or extra 2 above 1; 2028 when the
    // plane-data size does not fit the payload.
    BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) override;

    std::uint8_t getLayoutVersion() const { return m_layoutVersion; }
    std::uint8_t getLayoutKind() const { return m_layoutKind; }
    std::uint64_t getPlaneDataSize() const { return m_planeDataSize; }
    // Stream position of the payload's first byte (the layout version).
    std::int64_t getPayloadPosition() const { return m_payloadPosition; }
    std::int64_t getPayloadLength() const { return m_payloadLength; }
    // Stream position where the plane data begins.
    std::int64_t getPlaneDataPosition() const { return m_payloadPosition + kLeadSize; }

private:
    std::uint8_t m_layoutVersion = 0;
    std::uint8_t m_layoutKind = 0;
    std::uint64_t m_planeDataSize = 0;
    std::int64_t m_payloadPosition = -1;
    std::int64_t m_payloadLength = 0;
};

// A packet of type 6: the overview image id and, with extra 1 = 1, a table
// of contents (the headers of the file's packets, in file order).
class KV3ContentsPacket : public KV3PacketOf<KV3ContentsPacket> {
public:
    static constexpr std::uint8_t kNoTable = 0;
    static constexpr std::uint8_t kWithTable = 1;

    using KV3PacketOf::KV3PacketOf;
    bool samePayload(const KV3ContentsPacket& other) const;
    // Without a table the payload must be exactly 4 bytes (2001); an extra 1
    // other than 0 or 1 gives 2006.
    BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) override;
    BV_STATUS write(BVIOStreamInf& stream) const override;

    std::uint32_t getOverviewImageId() const { return m_overviewId; }
    bool hasTableOfContents() const { return m_header.extra1 == kWithTable; }
    // The table's bytes, as stored.
    std::span<const std::uint8_t> getTableOfContents() const { return m_table; }

private:
    std::uint32_t m_overviewId = 0;
    std::vector<std::uint8_t> m_table;
};

// A packet of type 7: a complete KV2 image, left in the stream.
class KV3KV2Packet : public KV3PacketOf<KV3KV2Packet> {
public:
    using KV3PacketOf::KV3PacketOf;
    bool samePayload(const KV3KV2Packet& other) const;
    BV_STATUS read(BVIOStreamInf& stream, std::int64_t payloadLength) override;

    // The payload's byte range [start, end) in the stream.
    std::int64_t getPayloadStart() const { return m_start; }
    std::int64_t getPayloadEnd() const { return m_end; }

private:
    std::int64_t m_start = -1;
    std::int64_t m_end = -1;
};

} // namespace Brevant
