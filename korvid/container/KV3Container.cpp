/*
 * Implements a packet container and a version of it that reads through a single stream. open reads
 * the packet database once. From it, open builds the image list, the overview image id and the
 * metadata index, and only then marks the container opened. Each query locks m_lock and borrows
 * the stream through StreamUse. StreamUse calls acquireStream when it is built and releaseStream
 * when it goes out of scope. KV3FileSimpleContainer supplies that stream. It opens the stream on
 * acquire if it is closed, and closes it on release unless keep-open is set.
 */
#include "korvid/container/KV3Container.h"

#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "io/SubStream.h"

#include <algorithm>
#include <functional>
#include <new>

namespace Brevant {

namespace {

// Holds the stream for one container operation.
class StreamUse {
public:
    // acquire runs at once. The release is kept and runs only when acquire succeeded, so a failed
    // acquire never gets a matching release.
    template <class Acquire, class Release>
    StreamUse(Acquire&& acquire, Release release) : m_release(std::move(release))
    {
        m_status = acquire(m_stream);
    }
    ~StreamUse()
    {
        if (m_status == Status::success)
            m_release();
    }
    StreamUse(const StreamUse&) = delete;
    StreamUse& operator=(const StreamUse&) = delete;

    BV_STATUS status() const { return m_status; }
    // This dereferences the acquired pointer, so call it only after status() is success.
    BVIOStreamInf& stream() const { return *m_stream; }

private:
    std::function<void()> m_release;
    BVIOStreamInf* m_stream = nullptr;
    BV_STATUS m_status = Status::success;
};

} // namespace

KV3Container::~KV3Container() = default;

BV_STATUS KV3Container::open()
{
    std::lock_guard guard(m_lock);
    return openLocked();
}

BV_STATUS KV3Container::afterDatabaseRead(BVIOStreamInf&)
{
    return Status::success;
}

BV_STATUS KV3Container::openLocked()
{
    // A container opens only once. A second call after a successful open gives korvidBadContext,
    // but a failed open leaves m_opened false, so open can be tried again.
    if (m_opened)
        return Status::korvidBadContext;
    StreamUse use([this](BVIOStreamInf*& s) { return acquireStream(s); },
                  [this] { releaseStream(); });
    if (use.status() != Status::success)
        return use.status();
    BV_STATUS st = Status::success;
    // Allocation failures anywhere in reading or indexing become a status instead of leaving the
    // call as an exception.
    try {
        st = openWith(use.stream());
    } catch (const std::bad_alloc&) {
        st = Status::korvidOutOfMemory;
    }
    // Partial state from a failed open is cleared, so a retry starts with empty lists and
    // getPacketDB returns null in the meantime.
    if (st != Status::success) {
        m_db.reset();
        m_images.clear();
        m_metadataIndex.clear();
        m_overviewImageId = -1;
        return st;
    }
    m_opened = true;
    return Status::success;
}

BV_STATUS KV3Container::openWith(BVIOStreamInf& stream)
{
    // The database is read into a local pointer and moved into m_db only after a successful read.
    auto db = std::make_unique<KV3PacketDB>();
    if (BV_STATUS st = db->read(stream))
        return st;
    m_db = std::move(db);
    // The hook runs with the stream still at the position the database read left it. m_db is
    // already set, so an override may call getPacketDB.
    if (BV_STATUS st = afterDatabaseRead(stream))
        return st;

    // Header entries get the type derived from the version bytes, KV2 entries get the KV2 type,
    // and other entries are skipped. Each image id is listed once: if an image has both a header
    // and a KV2 entry, the one earlier in file order decides its type.
    const std::int32_t imageType = getKV3ImageTypeForVersion(m_db->getVersionBytes());
    for (const auto& entry : m_db->getEntries()) {
        const KV3PacketType& header = entry->getHeader();
        std::int32_t type = 0;
        if (header.type == KV3PacketType::kHeader)
            type = imageType;
        else if (header.type == KV3PacketType::kKV2)
            type = kKV3ImageTypeKV2;
        else
            continue;
        const auto id = static_cast<std::int32_t>(header.imageIndex);
        const bool listed = std::any_of(m_images.begin(), m_images.end(),
                                        [id](const KV3ImageDesc& d) { return d.imageId == id; });
        if (!listed)
            m_images.push_back({id, type});
    }

    // The overview id is set only when exactly one contents packet matches. An error while loading
    // that packet fails the whole open.
    const KV3Packet* contents = nullptr;
    if (BV_STATUS st =
            findPacketWith(stream,
                           KV3PacketType::query(KV3PacketType::kContents, KV3PacketType::kAny,
                                                KV3PacketType::kAny, 0),
                           contents))
        return st;
    m_overviewImageId = -1;
    // A matching packet of any other class also leaves the id at -1.
    if (const auto* packet = dynamic_cast<const KV3ContentsPacket*>(contents))
        m_overviewImageId = static_cast<std::int32_t>(packet->getOverviewImageId());

    for (const auto& entry : m_db->getEntries()) {
        const KV3PacketType& header = entry->getHeader();
        // Every metadata entry is recorded in file order, with duplicates kept.
        if (header.type == KV3PacketType::kMetadata)
            m_metadataIndex.push_back({header.id1, header.id2, header.imageIndex});
    }
    return Status::success;
}

BV_STATUS KV3Container::findPacketWith(BVIOStreamInf& stream, const KV3PacketType& query,
                                       const KV3Packet*& out)
{
    // out is cleared first, so every early return leaves it null.
    out = nullptr;
    DBObjectProxy* found = nullptr;
    for (const auto& entry : m_db->getEntries()) {
        if (!entry->getHeader().matches(query))
            continue;
        // Several matches answer nothing.
        if (found)
            return Status::success;
        found = entry.get();
    }
    if (!found)
        return Status::success;
    // Only the single match is loaded, by reading it through the borrowed stream.
    return found->load(stream, out);
}

BV_STATUS KV3Container::findPacket(const KV3PacketType& query, const KV3Packet*& out)
{
    out = nullptr;
    std::lock_guard guard(m_lock);
    if (!m_opened)
        return Status::korvidBadContext;
    StreamUse use([this](BVIOStreamInf*& s) { return acquireStream(s); },
                  [this] { releaseStream(); });
    if (use.status() != Status::success)
        return use.status();
    return findPacketWith(use.stream(), query, out);
}

BV_STATUS KV3Container::findPackets(const KV3PacketType& query, std::vector<KV3PacketType>& out)
{
    std::lock_guard guard(m_lock);
    if (!m_opened)
        return Status::korvidBadContext;
    // out is appended to, not cleared. On bad_alloc, the headers appended before the failure
    // remain.
    try {
        for (const auto& entry : m_db->getEntries())
            if (entry->getHeader().matches(query))
                out.push_back(entry->getHeader());
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

namespace {

// The one packet of `type` for an image, as its packet class; null when
// none or several match.
template <class Packet>
BV_STATUS findImagePacket(KV3Container& container, std::int32_t type, std::int32_t imageId,
                          const Packet*& out)
{
    const KV3Packet* packet = nullptr;
    // findPacket takes m_lock itself, and std::mutex is not recursive, so this helper must be
    // called without the lock held.
    const BV_STATUS st = container.findPacket(
        KV3PacketType::query(type, KV3PacketType::kAny, KV3PacketType::kAny, imageId), packet);
    // When the packet is missing, duplicated or of another class, out is null and the status of
    // the lookup is returned.
    out = dynamic_cast<const Packet*>(packet);
    return st;
}

} // namespace

BV_STATUS KV3Container::getImageHeader(std::int32_t imageId, const KV3HeaderPacket*& out)
{
    return findImagePacket(*this, KV3PacketType::kHeader, imageId, out);
}

BV_STATUS KV3Container::getPlaneset(std::int32_t imageId, const KV3PlanesetPacket*& out)
{
    return findImagePacket(*this, KV3PacketType::kPlaneset, imageId, out);
}

BV_STATUS KV3Container::getKV2Stream(std::int32_t imageId, std::unique_ptr<BVIOStreamInf>& out)
{
    out.reset();
    std::lock_guard guard(m_lock);
    if (!m_opened)
        return Status::korvidBadContext;
    StreamUse use([this](BVIOStreamInf*& s) { return acquireStream(s); },
                  [this] { releaseStream(); });
    if (use.status() != Status::success)
        return use.status();
    const KV3Packet* packet = nullptr;
    if (BV_STATUS st = findPacketWith(use.stream(),
                                      KV3PacketType::query(KV3PacketType::kKV2, KV3PacketType::kAny,
                                                           KV3PacketType::kAny, imageId),
                                      packet))
        return st;
    const auto* kv2 = dynamic_cast<const KV3KV2Packet*>(packet);
    // This covers no KV2 packet, several of them, or a match of another class.
    if (!kv2)
        return Status::korvidBadContext;
    try {
        // The sub-stream reads only the range from the payload start to the payload end, over the
        // container's own stream.
        auto sub = std::make_unique<BVIOSubStream>();
        if (BV_STATUS st =
                sub->initialize(&use.stream(), kv2->getPayloadStart(), kv2->getPayloadEnd(), false))
            return st;
        out = std::move(sub);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

bool KV3Container::hasMetadataBlock(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex)
{
    std::lock_guard guard(m_lock);
    const KV3MetadataDesc wanted{id1, id2, imageIndex};
    return std::find(m_metadataIndex.begin(), m_metadataIndex.end(), wanted) !=
           m_metadataIndex.end();
}

BV_STATUS KV3Container::findMetadataPacket(std::int64_t id1, std::int64_t id2,
                                           std::int64_t imageIndex, const KV3MetadataPacket*& out)
{
    out = nullptr;
    // The index check and the packet lookup each take m_lock separately, one after the other.
    if (!hasMetadataBlock(id1, id2, imageIndex))
        return Status::korvidBadArgument;
    const KV3Packet* packet = nullptr;
    if (BV_STATUS st = findPacket(
            KV3PacketType::query(KV3PacketType::kMetadata, id1, id2, imageIndex), packet))
        return st;
    out = dynamic_cast<const KV3MetadataPacket*>(packet);
    // A matching packet that is not a metadata packet is reported as korvidBadArgument, the same
    // as a missing block.
    return out ? Status::success : Status::korvidBadArgument;
}

BV_STATUS KV3Container::getMetadataBlock(std::int64_t id1, std::int64_t id2,
                                         std::int64_t imageIndex, BVIOStreamInf& memoryStream)
{
    if (!m_opened)
        return Status::korvidBadContext;
    const KV3MetadataPacket* packet = nullptr;
    if (BV_STATUS st = findMetadataPacket(id1, id2, imageIndex, packet))
        return st;
    const auto data = packet->getData();
    // On a short write, the bytes already written stay in memoryStream.
    if (memoryStream.writeFrom(data) != data.size())
        return Status::korvidWriteError;
    return Status::success;
}

BV_STATUS KV3Container::getImageProperties(std::int32_t imageId, KV3ImageProperties& out,
                                           bool& present)
{
    present = false;
    // out is reset before any check, so it is default on every path that does not read it.
    out = KV3ImageProperties();
    if (!m_opened)
        return Status::korvidBadContext;
    // When the file has no such block, the call succeeds and present stays false.
    if (!hasMetadataBlock(KV3PacketType::kMetadataImageProperties, 0, imageId))
        return Status::success;
    const KV3MetadataPacket* packet = nullptr;
    if (BV_STATUS st =
            findMetadataPacket(KV3PacketType::kMetadataImageProperties, 0, imageId, packet))
        return st;
    if (BV_STATUS st = out.read(packet->getData()))
        return st;
    present = true;
    return Status::success;
}

const KorvidVersionBytes& KV3Container::getVersionBytes() const
{
    // Before open, or after a failed open, this returns a static default-built value.
    static const KorvidVersionBytes none{};
    return m_db ? m_db->getVersionBytes() : none;
}

// One stream.

KV3FileSimpleContainer::KV3FileSimpleContainer(BVIOStreamInf& stream, bool keepOpen)
    : m_stream(&stream), m_keepOpen(keepOpen)
{
}

// m_ownedStream is declared before m_stream, so m_stream takes the pointer after the move has
// filled m_ownedStream.
KV3FileSimpleContainer::KV3FileSimpleContainer(std::unique_ptr<BVIOStreamInf> stream, bool keepOpen)
    : m_ownedStream(std::move(stream)), m_stream(m_ownedStream.get()), m_keepOpen(keepOpen)
{
}

KV3FileSimpleContainer::~KV3FileSimpleContainer()
{
    // Only an owned stream is closed here; a borrowed stream is left as it is.
    if (m_ownedStream)
        m_ownedStream->close();
}

BV_STATUS KV3FileSimpleContainer::afterDatabaseRead(BVIOStreamInf& stream)
{
    m_endPosition = stream.tell();
    // A negative tell fails the open with korvidReadError.
    if (m_endPosition < 0)
        return Status::korvidReadError;
    // m_db was set by openWith before this hook runs, so getPacketDB is not null here.
    m_streamSize = getPacketDB()->getStreamSize();
    return Status::success;
}

BV_STATUS KV3FileSimpleContainer::acquireStream(BVIOStreamInf*& stream)
{
    stream = nullptr;
    if (!m_stream)
        return Status::korvidBadContext;
    // A stream that is already open is used where it stands; it is not reopened.
    if (!m_stream->isOpen()) {
        if (BV_STATUS st = m_stream->open())
            return st;
    }
    stream = m_stream;
    return Status::success;
}

void KV3FileSimpleContainer::releaseStream()
{
    // With keep-open, the stream stays open after the first acquire. An owned stream is then
    // closed by the destructor; a borrowed one is left open.
    if (!m_keepOpen)
        m_stream->close();
}

} // namespace Brevant
