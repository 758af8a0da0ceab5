#pragma once
// A KV3/KV4 file seen as a container of packets: the packet database, the
// list of images it holds, the overview image and the metadata blocks.
// Queries run under a lock, so several decoders may share one container.

#include "base/Status.h"
#include "korvid/container/KV3ImageProperties.h"
#include "korvid/container/KV3Packet.h"
#include "korvid/container/KV3PacketDB.h"
#include "korvid/container/KV3PacketType.h"
#include "korvid/container/KV3Signature.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

struct KV3ImageDesc {
    std::int32_t imageId = 0;
    // 2 KV3, 3 KV2, 5 KV4, 0 refused (see KV3Signature.h).
    std::int32_t imageType = 0;
    bool operator==(const KV3ImageDesc&) const = default;
};

struct KV3MetadataDesc {
    std::int64_t id1 = 0;
    std::int64_t id2 = 0;
    std::int64_t imageIndex = 0;
    bool operator==(const KV3MetadataDesc&) const = default;
};

template <typename T>
using KV3List = std::vector<T>;

class KV3Container {
public:
    KV3Container() = default;
    KV3Container(const KV3Container&) = delete;
    KV3Container& operator=(const KV3Container&) = delete;
    virtual ~KV3Container();

    // Reads the packet list and builds the image list, the overview image id
    // and the metadata index. A second call gives 2010.
    virtual BV_STATUS open();
    bool isOpened() const { return m_opened.load(); }

    // The one packet matching the query, loaded; null with success when none
    // or several match.
    BV_STATUS findPacket(const KV3PacketType& query, const KV3Packet*& out);
    // Headers of every matching entry, in file order, appended to out.
    BV_STATUS findPackets(const KV3PacketType& query, std::vector<KV3PacketType>& out);

    BV_STATUS getImageHeader(std::int32_t imageId, const KV3HeaderPacket*& out);
    BV_STATUS getPlaneset(std::int32_t imageId, const KV3PlanesetPacket*& out);
    // A sub-stream over the payload of the image's KV2 packet, on this
    // container's stream (not owned); 2010 when there is none.
    BV_STATUS getKV2Stream(std::int32_t imageId, std::unique_ptr<BVIOStreamInf>& out);
    // Writes the block's bytes to the stream: 2009 when the block does not
    // exist, 2002 on a short write.
    BV_STATUS getMetadataBlock(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                               BVIOStreamInf& memoryStream);
    bool hasMetadataBlock(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex);
    // The image's properties record (block 3, 0, id); present is false, with
    // success, when the file has none.
    BV_STATUS getImageProperties(std::int32_t imageId, KV3ImageProperties& out, bool& present);

    const KV3List<KV3ImageDesc>& getImageList() const { return m_images; }
    // -1 when the file has no overview image.
    std::int32_t getOverviewImageId() const { return m_overviewImageId; }
    const KV3List<KV3MetadataDesc>& getMetadataIndex() const { return m_metadataIndex; }
    const KorvidVersionBytes& getVersionBytes() const;
    // Only valid after a successful open; do not use while other threads
    // query the container.
    const KV3PacketDB* getPacketDB() const { return m_db.get(); }

protected:
    // The stream for one operation: opened when closed. Called under the lock.
    virtual BV_STATUS acquireStream(BVIOStreamInf*& stream) = 0;
    // Ends the operation's use of the stream. Called under the lock.
    virtual void releaseStream() = 0;

    // Called by open right after the packet list is read, with the stream
    // still where the read left it.
    virtual BV_STATUS afterDatabaseRead(BVIOStreamInf& stream);

    std::mutex m_lock;

private:
    // Callers hold the lock and the stream.
    BV_STATUS openLocked();
    BV_STATUS openWith(BVIOStreamInf& stream);
    BV_STATUS findPacketWith(BVIOStreamInf& stream, const KV3PacketType& query,
                             const KV3Packet*& out);
    // 2009 when the block is not indexed or no single packet holds it.
    BV_STATUS findMetadataPacket(std::int64_t id1, std::int64_t id2, std::int64_t imageIndex,
                                 const KV3MetadataPacket*& out);

    std::unique_ptr<KV3PacketDB> m_db;
    KV3List<KV3ImageDesc> m_images;
    std::int32_t m_overviewImageId = -1;
    KV3List<KV3MetadataDesc> m_metadataIndex;
    std::atomic<bool> m_opened = false;
};

// A container on one stream. With keep-open the stream stays open from open
// to destruction; otherwise every operation opens it when it is closed and
// closes it again when done.
class KV3FileSimpleContainer : public KV3Container {
public:
    // The stream is borrowed and must outlive the container.
    KV3FileSimpleContainer(BVIOStreamInf& stream, bool keepOpen);
    // The container owns the stream.
    KV3FileSimpleContainer(std::unique_ptr<BVIOStreamInf> stream, bool keepOpen);
    ~KV3FileSimpleContainer() override;

    BVIOStreamInf& getStream() { return *m_stream; }
    std::int64_t getStreamSize() const { return m_streamSize; }
    std::int64_t getEndPosition() const { return m_endPosition; }
    bool getKeepOpen() const { return m_keepOpen; }

protected:
    BV_STATUS acquireStream(BVIOStreamInf*& stream) override;
    void releaseStream() override;
    // Records the stream's size and its position after the read (2001 when
    // that position is negative).
    BV_STATUS afterDatabaseRead(BVIOStreamInf& stream) override;

private:
    std::unique_ptr<BVIOStreamInf> m_ownedStream;
    BVIOStreamInf* m_stream;
    bool m_keepOpen;
    std::int64_t m_streamSize = -1;
    std::int64_t m_endPosition = -1;
};

} // namespace Brevant
