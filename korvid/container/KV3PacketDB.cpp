#include "korvid/container/KV3PacketDB.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "io/SubStream.h"

#include <algorithm>
#include <array>
#include <new>

namespace Brevant {

namespace {

constexpr std::int64_t kOverviewIdSize = 4;

// Payload length of a header at payloadOffset: "to end" resolved, and the
// payload checked against the stream size. Empty when it does not fit.
std::optional<std::int64_t> payloadLengthFor(const KV3PacketType& header,
                                             std::int64_t payloadOffset, std::int64_t streamSize)
{
    if (payloadOffset < 0 || payloadOffset > streamSize)
        return std::nullopt;
    if (header.length == KV3PacketType::kToEnd)
        return streamSize - payloadOffset;
    if (header.length < 0 || header.length > streamSize - payloadOffset)
        return std::nullopt;
    return header.length;
}

} // namespace

DBObjectProxy::DBObjectProxy(const DB& db, const KV3PacketType& header, std::int64_t payloadOffset,
                             std::int64_t payloadLength)
    : m_db(&db), m_header(header), m_payloadOffset(payloadOffset), m_payloadLength(payloadLength)
{
}

BV_STATUS DBObjectProxy::load(BVIOStreamInf& stream, const KV3Packet*& out)
{
    out = nullptr;
    if (m_object) {
        out = m_object.get();
        return Status::success;
    }
    std::unique_ptr<KV3Packet> object;
    try {
        object = m_db->createObject(m_header);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    if (!object)
        return Status::korvidBadContext;

    const bool openedHere = !stream.isOpen();
    if (openedHere) {
        if (BV_STATUS st = stream.open())
            return st;
    }
    BV_STATUS st = stream.seek(m_payloadOffset, BVIOStreamInf::kSeekStart);
    if (st != Status::success)
        st = Status::korvidReadError;
    else
        st = object->read(stream, m_payloadLength);
    if (openedHere)
        stream.close();
    if (st != Status::success)
        return st;
    m_object = std::move(object);
    out = m_object.get();
    return Status::success;
}

bool DB::isEqual(const DB& other) const
{
    if (m_entries.size() != other.m_entries.size())
        return false;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const DBObjectProxy& a = *m_entries[i];
        const DBObjectProxy& b = *other.m_entries[i];
        if (!a.getHeader().isEqual(b.getHeader()) || a.getPayloadLength() != b.getPayloadLength())
            return false;
    }
    return true;
}

BV_STATUS DB::write(BVIOStreamInf& stream, BVIOStreamInf& source)
{
    for (const auto& entry : m_entries) {
        const KV3Packet* packet = nullptr;
        if (BV_STATUS st = entry->load(source, packet))
            return st;
        if (BV_STATUS st = packet->write(stream))
            return st;
    }
    return Status::success;
}

bool KV3PacketDB::isEqual(const DB& other) const
{
    const auto* o = dynamic_cast<const KV3PacketDB*>(&other);
    return o && o->m_version == m_version && DB::isEqual(other);
}

BV_STATUS KV3PacketDB::write(BVIOStreamInf& stream, BVIOStreamInf& source)
{
    std::array<std::uint8_t, kKorvidSignatureSize> signature{};
    std::copy(kKorvidMagic.begin(), kKorvidMagic.end(), signature.begin());
    std::copy(m_version.begin(), m_version.end(), signature.begin() + 4);
    if (stream.writeFrom(signature) != signature.size())
        return Status::korvidWriteError;
    return DB::write(stream, source);
}

std::unique_ptr<KV3Packet> KV3PacketDB::createObject(const KV3PacketType& type) const
{
    switch (type.type) {
    case KV3PacketType::kUnknown: return std::make_unique<KV3UnknownPacket>(type);
    case KV3PacketType::kHeader: return std::make_unique<KV3HeaderPacket>(type);
    case KV3PacketType::kMetadata: return std::make_unique<KV3MetadataPacket>(type);
    case KV3PacketType::kPlaneset: return std::make_unique<KV3PlanesetPacket>(type);
    case KV3PacketType::kContents: return std::make_unique<KV3ContentsPacket>(type);
    case KV3PacketType::kKV2: return std::make_unique<KV3KV2Packet>(type);
    default: return nullptr;
    }
}

bool KV3PacketDB::isTableOfContents(const KV3PacketType& type) const
{
    return type.type == KV3PacketType::kContents && type.extra1 == KV3ContentsPacket::kWithTable;
}

BV_STATUS KV3PacketDB::addEntry(const KV3PacketType& header, std::int64_t payloadOffset,
                                std::int64_t payloadLength)
{
    try {
        m_entries.push_back(
            std::make_unique<DBObjectProxy>(*this, header, payloadOffset, payloadLength));
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3PacketDB::read(BVIOStreamInf& stream)
{
    m_entries.clear();
    if (stream.seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;
    std::array<std::uint8_t, kKorvidSignatureSize> signature{};
    if (stream.readInto(signature) != signature.size())
        return Status::korvidReadError;
    if (!std::equal(kKorvidMagic.begin(), kKorvidMagic.end(), signature.begin()))
        return Status::korvidBadVersion;
    KorvidVersionBytes version{};
    std::copy(signature.begin() + 4, signature.end(), version.begin());
    if (!isKV3ContainerVersion(version))
        return Status::korvidBadVersion;
    m_version = version;

    const std::int64_t start = stream.tell();
    const std::int64_t size = Brevant::getStreamSize(stream);
    if (start < 0 || size < start)
        return Status::korvidReadError;
    m_streamSize = size;

    // Scanning: the position of the next header in the file.
    std::int64_t position = start;
    // Table of contents: the headers are read from a range of the stream;
    // `offset` runs over the file as the table describes it.
    std::unique_ptr<BVIOSubStream> table;
    bool inTable = false;
    std::int64_t tableStart = 0;
    std::int64_t tableEnd = 0;
    std::int64_t offset = 0;

    for (;;) {
        if (m_interrupt) {
            if (BV_STATUS st = m_interrupt->checkInterrupt())
                return st;
        }
        if (!inTable) {
            if (position >= size)
                break;
            if (m_progress) {
                if (BV_STATUS st = m_progress->setProgress(static_cast<float>(position) /
                                                           static_cast<float>(size)))
                    return st;
            }
            if (stream.seek(position, BVIOStreamInf::kSeekStart) != Status::success)
                return Status::korvidReadError;
            KV3PacketType header = createType();
            if (BV_STATUS st = header.read(stream))
                return st;
            const std::int64_t payloadOffset = position + header.headerSize;
            const std::optional<std::int64_t> length =
                payloadLengthFor(header, payloadOffset, size);
            if (!length)
                return Status::korvidCorruptFile;
            if (BV_STATUS st = addEntry(header, payloadOffset, *length))
                return st;
            position = payloadOffset + *length;
            if (!isTableOfContents(header))
                continue;
            if (*length < kOverviewIdSize)
                return Status::korvidCorruptFile;
            // The table follows the overview image id.
            tableStart = payloadOffset + kOverviewIdSize;
            tableEnd = payloadOffset + *length;
            // A fresh range each time: initialising one again would close the stream.
            try {
                table = std::make_unique<BVIOSubStream>();
            } catch (const std::bad_alloc&) {
                return Status::korvidOutOfMemory;
            }
            if (table->initialize(&stream, tableStart, tableEnd, false) != Status::success ||
                table->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
                return Status::korvidReadError;
            inTable = true;
            offset = start;
            continue;
        }

        const std::int64_t cursor = table->tell();
        if (cursor < 0)
            return Status::korvidReadError;
        if (tableStart + cursor >= tableEnd) {
            // Table done: scan on after the last packet it describes, which
            // must not lie before the table's end, or the scan would return
            // to it.
            inTable = false;
            if (offset < tableEnd)
                return Status::korvidCorruptFile;
            position = offset;
            continue;
        }
        KV3PacketType header = createType();
        if (BV_STATUS st = header.read(*table)) {
            // A header running past the table's end.
            return table->isEOF() || st == Status::korvidReadError ? Status::korvidCorruptFile : st;
        }
        header.startPosition += tableStart;
        // Where the described packet's payload lies in the file.
        offset += header.headerSize;
        const std::optional<std::int64_t> length = payloadLengthFor(header, offset, size);
        if (!length)
            return Status::korvidCorruptFile;
        const std::int64_t read = tableStart + table->tell();
        if (read < offset) {
            // A packet after the table: it must start at or after the table's end.
            if (offset - header.headerSize < tableEnd)
                return Status::korvidCorruptFile;
            header.startPosition = offset - header.headerSize;
            if (BV_STATUS st = addEntry(header, offset, *length))
                return st;
        }
        offset += *length;
    }
    // Leave the stream past the last payload, as a scan that reads every
    // payload would.
    if (stream.seek(position, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;
    if (m_progress) {
        if (BV_STATUS st = m_progress->setProgress(1.0f))
            return st;
    }
    return Status::success;
}

} // namespace Brevant
