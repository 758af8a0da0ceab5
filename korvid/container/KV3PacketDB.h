#pragma once
// The in-memory list of a container's packets. Reading it walks the packet
// headers (and a table of contents when the file has one) without reading
// payloads; each entry loads its packet on first use and keeps it.

#include "core/Delegates.h"
#include "base/Status.h"
#include "korvid/container/KV3Packet.h"
#include "korvid/container/KV3PacketType.h"
#include "korvid/container/KV3Signature.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVIOStreamInf;
class DB;

using DBObjectType = KV3PacketType;
using DBObject = KV3Packet;

// One entry of the list: its header, where its payload lies and, once
// loaded, the packet object.
class DBObjectProxy {
public:
    DBObjectProxy(const DB& db, const KV3PacketType& header, std::int64_t payloadOffset,
                  std::int64_t payloadLength);

    const KV3PacketType& getHeader() const { return m_header; }
    std::int64_t getPayloadOffset() const { return m_payloadOffset; }
    // The real length, "to end" already resolved.
    std::int64_t getPayloadLength() const { return m_payloadLength; }
    bool isLoaded() const { return m_object != nullptr; }

    // The packet, read from the stream on the first call (opening the stream
    // for the read when it is closed). Status::korvidBadContext when the
    // type has no class, Status::korvidOutOfMemory when memory runs out.
    BV_STATUS load(BVIOStreamInf& stream, const KV3Packet*& out);

private:
    BV_STATUS readObject(BVIOStreamInf& stream);

    const DB* m_db;
    KV3PacketType m_header;
    std::int64_t m_payloadOffset;
    std::int64_t m_payloadLength;
    std::unique_ptr<KV3Packet> m_object;
};

class DB {
public:
    DB() = default;
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;
    virtual ~DB() = default;

    virtual bool isEqual(const DB& other) const;
    virtual BV_STATUS read(BVIOStreamInf& stream) = 0;
    // Writes every entry's packet, loading it from source; packets that only
    // point into their file cannot be written (Status::korvidBadContext).
    virtual BV_STATUS write(BVIOStreamInf& stream, BVIOStreamInf& source);
    virtual KV3PacketType createType() const { return KV3PacketType(); }
    // Empty for types without a class.
    virtual std::unique_ptr<KV3Packet> createObject(const KV3PacketType& type) const = 0;
    virtual bool isTableOfContents(const KV3PacketType& type) const = 0;

    std::vector<std::unique_ptr<DBObjectProxy>>& getEntries() { return m_entries; }
    const std::vector<std::unique_ptr<DBObjectProxy>>& getEntries() const { return m_entries; }

    void setProgressDelegate(BVIProgressDelegate* delegate) { m_progress = delegate; }
    void setInterruptDelegate(BVIInterruptDelegate* delegate) { m_interrupt = delegate; }

protected:
    std::vector<std::unique_ptr<DBObjectProxy>> m_entries;
    BVIProgressDelegate* m_progress = nullptr;
    BVIInterruptDelegate* m_interrupt = nullptr;
};

class KV3PacketDB : public DB {
public:
    // Checks the signature (short read Status::korvidReadError, wrong magic
    // or version Status::korvidBadVersion), then lists the packets. Lengths,
    // tables of contents and offsets that do not fit the stream give
    // Status::korvidCorruptFile, running out of memory
    // Status::korvidOutOfMemory.
    BV_STATUS read(BVIOStreamInf& stream) override;
    BV_STATUS write(BVIOStreamInf& stream, BVIOStreamInf& source) override;
    bool isEqual(const DB& other) const override;
    std::unique_ptr<KV3Packet> createObject(const KV3PacketType& type) const override;
    bool isTableOfContents(const KV3PacketType& type) const override;

    const KorvidVersionBytes& getVersionBytes() const { return m_version; }
    // Stream size seen by the last read.
    std::int64_t getStreamSize() const { return m_streamSize; }

private:
    struct TableOfContents;

    BV_STATUS readPackets(BVIOStreamInf& stream);
    BV_STATUS readSignature(BVIOStreamInf& stream);
    // Where the packets start, and the stream size.
    BV_STATUS measureStream(BVIOStreamInf& stream, std::int64_t& start);
    // Lists the packets one header after another from `start`, and those a
    // table of contents describes; `end` is where the last payload ends.
    BV_STATUS scanPackets(BVIOStreamInf& stream, std::int64_t start, std::int64_t& end);
    // Lists the packet whose header is at `position`.
    BV_STATUS listPacketAt(BVIOStreamInf& stream, std::int64_t position);
    // Lists the packets the table of `contents` describes past its own end;
    // `next` is where scanning goes on.
    BV_STATUS walkTableOfContents(BVIOStreamInf& stream, std::int64_t start,
                                  const DBObjectProxy& contents, std::int64_t& next);
    BV_STATUS readTableEntry(TableOfContents& table);
    BV_STATUS checkInterrupt() const;
    void addEntry(const KV3PacketType& header, std::int64_t payloadOffset,
                  std::int64_t payloadLength);

    KorvidVersionBytes m_version{};
    std::int64_t m_streamSize = 0;
};

} // namespace Brevant
