/*
 * Lists the packets of a KV3/KV4 container without reading their payloads, and writes such a list
 * back out. read checks the 8-byte signature, notes where packets start and how long the stream
 * is, then scanPackets walks from header to header and turns each header into a DBObjectProxy with
 * its payload offset and length resolved. When a contents packet carries a table,
 * walkTableOfContents reads the headers in its payload, lists those that describe packets past the
 * table, and scanning resumes after the last one. A proxy builds its packet through the owning
 * DB's createObject on its first load and keeps it, which DB::write uses to copy packets from a
 * source stream.
 */
#include "korvid/container/KV3PacketDB.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"
#include "io/SubStream.h"

#include <algorithm>
#include <array>
#include <optional>

namespace Brevant {

namespace {

// Bytes of the overview image id at the front of a contents packet's payload; the table starts
// after them, so walkTableOfContents refuses shorter payloads.
constexpr std::int64_t kOverviewIdSize = 4;

// Payload length of a header at payloadOffset: "to end" resolved, and the
// payload checked against the stream size. Empty when it does not fit.
std::optional<std::int64_t> payloadLengthFor(const KV3PacketType& header,
                                             std::int64_t payloadOffset, std::int64_t streamSize)
{
    // The offset itself may equal the stream size; for example, with size 100, offset 100 and "to
    // end", the length is 0.
    if (payloadOffset < 0 || payloadOffset > streamSize)
        return std::nullopt;
    if (header.length == KV3PacketType::kToEnd)
        return streamSize - payloadOffset;
    // The test is written as length > size - offset so no sum can overflow; with size 100 and
    // offset 90, length 10 fits and 11 is refused.
    if (header.length < 0 || header.length > streamSize - payloadOffset)
        return std::nullopt;
    return header.length;
}

} // namespace

// Keeps only a pointer to db, which load calls through createObject, so the DB must outlive its
// proxies.
DBObjectProxy::DBObjectProxy(const DB& db, const KV3PacketType& header, std::int64_t payloadOffset,
                             std::int64_t payloadLength)
    : m_db(&db), m_header(header), m_payloadOffset(payloadOffset), m_payloadLength(payloadLength)
{
}

// out is cleared first so that every failure leaves it null; once a read succeeds, later calls
// return the kept packet without touching the stream.
BV_STATUS DBObjectProxy::load(BVIOStreamInf& stream, const KV3Packet*& out)
{
    out = nullptr;
    // A failed read leaves m_object empty, so the next call tries again.
    if (!m_object) {
        if (BV_STATUS st = guardStatus([&] { return readObject(stream); },
                                       Status::korvidOutOfMemory))
            return st;
    }
    out = m_object.get();
    return Status::success;
}

BV_STATUS DBObjectProxy::readObject(BVIOStreamInf& stream)
{
    // The owning DB picks the packet class from the header type; a type without a class gives
    // korvidBadContext before any stream work.
    std::unique_ptr<KV3Packet> object = m_db->createObject(m_header);
    if (!object)
        return Status::korvidBadContext;

    // Only a stream this call opened is closed again, so a stream the caller keeps open stays
    // open.
    const bool openedHere = !stream.isOpen();
    if (openedHere) {
        if (BV_STATUS st = stream.open())
            return st;
    }
    // A failed seek is reported as korvidReadError and not with the stream's own status.
    BV_STATUS st = stream.seek(m_payloadOffset, BVIOStreamInf::kSeekStart);
    if (st != Status::success)
        st = Status::korvidReadError;
    else
        st = object->read(stream, m_payloadLength);
    // The close happens on both paths, before the status is checked.
    if (openedHere)
        stream.close();
    if (st != Status::success)
        return st;
    // Kept only after a successful read, so a half-read packet is never cached.
    m_object = std::move(object);
    return Status::success;
}

// Compares the entries in order by header fields and resolved payload length; payload offsets and
// loaded packets are not compared, so the same packets at other positions compare equal.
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

// Each packet is loaded from source (read now if it was not loaded yet) and then written; the
// first failure stops, with earlier packets already in the stream.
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
    // A DB of another class never compares equal; version bytes are checked before the entries.
    const auto* o = dynamic_cast<const KV3PacketDB*>(&other);
    return o && o->m_version == m_version && DB::isEqual(other);
}

BV_STATUS KV3PacketDB::write(BVIOStreamInf& stream, BVIOStreamInf& source)
{
    // Magic goes into bytes 0 to 3 and the version into 4 to 7, the layout readSignature expects.
    std::array<std::uint8_t, kKorvidSignatureSize> signature{};
    std::copy(kKorvidMagic.begin(), kKorvidMagic.end(), signature.begin());
    std::copy(m_version.begin(), m_version.end(), signature.begin() + 4);
    if (stream.writeFrom(signature) != signature.size())
        return Status::korvidWriteError;
    return DB::write(stream, source);
}

std::unique_ptr<KV3Packet> KV3PacketDB::createObject(const KV3PacketType& type) const
{
    // Types 3, 5 and 8 to 15 have no class and give null, which makes load return
    // korvidBadContext.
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
    // Only a contents packet whose extra1 flags a table is walked; a plain contents packet is
    // listed like any other.
    return type.type == KV3PacketType::kContents && type.extra1 == KV3ContentsPacket::kWithTable;
}

// A table of contents: packet headers back to back in [start, end) of the
// stream, read through a range of their own; `offset` runs over the file as
// the table describes it.
struct KV3PacketDB::TableOfContents {
    // A sub-stream over the table bytes alone, so reads in it report EOF at the table's end.
    BVIOSubStream range;
    // Start and end are file positions of the table bytes, past the overview id.
    std::int64_t start = 0;
    std::int64_t end = 0;
    // Running file position of the packet the table is describing; begins where the first packet
    // lies.
    std::int64_t offset = 0;
};

void KV3PacketDB::addEntry(const KV3PacketType& header, std::int64_t payloadOffset,
                           std::int64_t payloadLength)
{
    m_entries.push_back(
        std::make_unique<DBObjectProxy>(*this, header, payloadOffset, payloadLength));
}

BV_STATUS KV3PacketDB::checkInterrupt() const
{
    // Without a delegate a read is never interrupted.
    return m_interrupt ? m_interrupt->checkInterrupt() : Status::success;
}

BV_STATUS KV3PacketDB::read(BVIOStreamInf& stream)
{
    // The header names korvidOutOfMemory as the result when memory runs out anywhere in the read.
    return guardStatus([&] { return readPackets(stream); }, Status::korvidOutOfMemory);
}

BV_STATUS KV3PacketDB::readPackets(BVIOStreamInf& stream)
{
    // Cleared so a second read does not append to the first list; on failure, the entries listed
    // so far stay.
    m_entries.clear();
    if (BV_STATUS st = readSignature(stream))
        return st;
    std::int64_t start = 0;
    // start becomes the position just past the signature, where the first header lies.
    if (BV_STATUS st = measureStream(stream, start))
        return st;
    std::int64_t end = start;
    if (BV_STATUS st = scanPackets(stream, start, end))
        return st;
    // Leave the stream past the last payload, as a scan that reads every
    // payload would.
    if (stream.seek(end, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;
    // Progress reaches 1.0 only after a complete scan and the final seek.
    if (m_progress) {
        if (BV_STATUS st = m_progress->setProgress(1.0f))
            return st;
    }
    return Status::success;
}

BV_STATUS KV3PacketDB::readSignature(BVIOStreamInf& stream)
{
    // Rewinds first, so the signature is always taken from offset 0.
    if (stream.seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;
    std::array<std::uint8_t, kKorvidSignatureSize> signature{};
    if (stream.readInto(signature) != signature.size())
        return Status::korvidReadError;
    // A wrong magic and a refused version give the same korvidBadVersion.
    if (!std::equal(kKorvidMagic.begin(), kKorvidMagic.end(), signature.begin()))
        return Status::korvidBadVersion;
    KorvidVersionBytes version{};
    std::copy(signature.begin() + 4, signature.end(), version.begin());
    // Only the version bytes isKV3ContainerVersion accepts pass; KV2 files are refused here.
    if (!isKV3ContainerVersion(version))
        return Status::korvidBadVersion;
    m_version = version;
    return Status::success;
}

BV_STATUS KV3PacketDB::measureStream(BVIOStreamInf& stream, std::int64_t& start)
{
    // Both the start and the size must be sane; a size below the start means the stream shrank or
    // tell failed.
    start = stream.tell();
    const std::int64_t size = Brevant::getStreamSize(stream);
    if (start < 0 || size < start)
        return Status::korvidReadError;
    m_streamSize = size;
    return Status::success;
}

// Each pass lists one header and jumps past its payload; a header at 8 with size 10 and length 100
// sends the next pass to 118. Every header is at least 3 bytes, so position always grows and the
// loop ends.
BV_STATUS KV3PacketDB::scanPackets(BVIOStreamInf& stream, std::int64_t start, std::int64_t& end)
{
    // The position of the next header in the file.
    std::int64_t position = start;
    for (;;) {
        if (BV_STATUS st = checkInterrupt())
            return st;
        // A stream ending exactly at a payload's end ends cleanly; a header cut off by the end
        // fails in header.read.
        if (position >= m_streamSize)
            break;
        if (m_progress) {
            // Position over size, e.g. 500 of 1000 gives 0.5.
            if (BV_STATUS st = m_progress->setProgress(static_cast<float>(position) /
                                                       static_cast<float>(m_streamSize)))
                return st;
        }
        if (BV_STATUS st = listPacketAt(stream, position))
            return st;
        // The entry listPacketAt has just appended.
        const DBObjectProxy& packet = *m_entries.back();
        position = packet.getPayloadOffset() + packet.getPayloadLength();
        // For a table, position is replaced by the end of the last packet the table describes.
        if (isTableOfContents(packet.getHeader())) {
            if (BV_STATUS st = walkTableOfContents(stream, start, packet, position))
                return st;
        }
    }
    end = position;
    return Status::success;
}

BV_STATUS KV3PacketDB::listPacketAt(BVIOStreamInf& stream, std::int64_t position)
{
    // Seeks explicitly because the previous payload was skipped, not read.
    if (stream.seek(position, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;
    KV3PacketType header = createType();
    if (BV_STATUS st = header.read(stream))
        return st;
    // The payload begins right after the header, whose size header.read worked out from the flag
    // bits.
    const std::int64_t payloadOffset = position + header.headerSize;
    const std::optional<std::int64_t> length = payloadLengthFor(header, payloadOffset, m_streamSize);
    // A length that runs past the stream makes the whole file corrupt, and nothing is added.
    if (!length)
        return Status::korvidCorruptFile;
    addEntry(header, payloadOffset, *length);
    return Status::success;
}

BV_STATUS KV3PacketDB::walkTableOfContents(BVIOStreamInf& stream, std::int64_t start,
                                           const DBObjectProxy& contents, std::int64_t& next)
{
    // Anything under 4 bytes cannot even hold the overview id.
    if (contents.getPayloadLength() < kOverviewIdSize)
        return Status::korvidCorruptFile;
    TableOfContents table;
    // The table follows the overview image id; it describes the file from
    // the first packet on.
    table.start = contents.getPayloadOffset() + kOverviewIdSize;
    table.end = contents.getPayloadOffset() + contents.getPayloadLength();
    // The table describes the file from the first packet after the signature, so its running
    // offset starts there.
    table.offset = start;
    // A range of the table's own: initialising one again would close the stream.
    if (table.range.initialize(&stream, table.start, table.end, false) != Status::success ||
        table.range.seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;

    // Each entry moves the range cursor by one header; the loop ends when the cursor reaches the
    // table's end.
    for (;;) {
        if (BV_STATUS st = checkInterrupt())
            return st;
        // tell on the range is relative to the table, so table.start + cursor is the file
        // position.
        const std::int64_t cursor = table.range.tell();
        if (cursor < 0)
            return Status::korvidReadError;
        if (table.start + cursor >= table.end)
            break;
        if (BV_STATUS st = readTableEntry(table))
            return st;
    }
    // Scanning goes on after the last packet the table describes, which must
    // not lie before the table's end, or the scan would return to it.
    if (table.offset < table.end)
        return Status::korvidCorruptFile;
    // Scanning goes on at the end of the last described payload, which the check above keeps at or
    // past the table's end.
    next = table.offset;
    return Status::success;
}

// Mirrors the file layout: each table header advances the running offset past its own header and
// payload. With offset 8, a 12-byte header and length 100, the payload lies at 20 and the offset
// moves to 120.
BV_STATUS KV3PacketDB::readTableEntry(TableOfContents& table)
{
    KV3PacketType header = createType();
    // An EOF or read error in the range means a header cut off by the table's end, so it is
    // reported as corruption; other statuses, such as korvidBadVersion, pass through.
    if (BV_STATUS st = header.read(table.range)) {
        // A header running past the table's end.
        return table.range.isEOF() || st == Status::korvidReadError ? Status::korvidCorruptFile
                                                                    : st;
    }
    // Where the described packet's payload lies in the file.
    table.offset += header.headerSize;
    // "To end" is resolved against the whole stream from this payload's position.
    const std::optional<std::int64_t> length = payloadLengthFor(header, table.offset, m_streamSize);
    if (!length)
        return Status::korvidCorruptFile;
    // Packets up to the table itself were listed by the scan already.
    const std::int64_t read = table.start + table.range.tell();
    // A payload that starts at or before the table's current read position belongs to a packet up
    // to and including the contents packet itself, which the scan listed; only later packets are
    // added.
    if (read < table.offset) {
        // A packet after the table: it must start at or after the table's end.
        if (table.offset - header.headerSize < table.end)
            return Status::korvidCorruptFile;
        // header.read set startPosition to a place inside the range, so it is replaced with the
        // described file position.
        header.startPosition = table.offset - header.headerSize;
        addEntry(header, table.offset, *length);
    }
    // Moves past the payload so the next entry's header lies there.
    table.offset += *length;
    return Status::success;
}

} // namespace Brevant
