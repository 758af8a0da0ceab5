/*
 * Tests how the packet database and the simple container read a korvid container. The database is
 * built from a stream, either by scanning packet headers one after another or by trusting a
 * contents packet that carries a table of headers. The container opens on top of the database and
 * answers image, planeset, metadata and KV2 queries. Files come from the container writer or are
 * spliced together by hand with appendPacket, so that broken lengths and tables the writer cannot
 * make can be tried. The writer's list of written headers serves as the expected database entries.
 * Container queries need exactly one successful open; later tests cover cached results, reopening
 * a stream that was closed, and sharing one container between threads.
 */
#include "korvid/KV3ContainerTestFiles.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3PacketDB.h"
#include "korvid/container/KV3Writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <utility>

using namespace Brevant;
using namespace Brevant::KV3Test;

namespace {

// A memory stream that remembers the ranges read from it.
class SpyStream : public BVIOStreamInf {
public:
    explicit SpyStream(std::unique_ptr<BVIODynamicMemStream> inner) : m_inner(std::move(inner)) {}
    bool isEOF() override { return m_inner->isEOF(); }
    bool isOpen() override { return m_inner->isOpen(); }
    BV_STATUS open() override { return m_inner->open(); }
    BV_STATUS close() override { return m_inner->close(); }
    // Records the half-open range [position before, position after) of every read, zero-length
    // reads included, so a test can later ask whether any byte of a region was fetched.
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override
    {
        const std::int64_t at = m_inner->tell();
        const std::uint32_t got = m_inner->read(buf, count);
        reads.emplace_back(at, at + got);
        return got;
    }
    std::uint32_t write(const std::uint8_t* buf, std::uint32_t count) override
    {
        return m_inner->write(buf, count);
    }
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override
    {
        return m_inner->seek(offset, origin);
    }
    std::int64_t tell() override { return m_inner->tell(); }
    std::unique_ptr<BVIOStreamInf> duplicate() override { return m_inner->duplicate(); }
    BV_STATUS getLastError() override { return m_inner->getLastError(); }
    const char* getID() override { return "spy"; }

    // Half-open overlap test: a read of [a, b) touches [begin, end) when a < end and b > begin.
    // For example, a read of [10, 20) touches [19, 30) but not [20, 30).
    bool readInside(std::int64_t begin, std::int64_t end) const
    {
        for (const auto& [a, b] : reads)
            if (a < end && b > begin)
                return true;
        return false;
    }

    // Kept in call order and left public for the tests to inspect.
    std::vector<std::pair<std::int64_t, std::int64_t>> reads;

private:
    std::unique_ptr<BVIODynamicMemStream> m_inner;
};

// Appends one packet, header encoded by hand from its fields.
void appendPacket(Bytes& file, const KV3PacketType& header, const Bytes& payload)
{
    // ASSERT_EQ works here only because the function returns void. On failure it returns from this
    // helper alone, so the payload is not appended and the calling test goes on with a partial
    // file.
    ASSERT_EQ(encodeKV3PacketHeader(header, file), Status::success);
    file.insert(file.end(), payload.begin(), payload.end());
}

Bytes signature()
{
    // The four magic letters, then version bytes that isKV3ContainerVersion accepts (see
    // ContainerVersions), so hand-made files get past the signature check and reach packet
    // parsing.
    return {'k', 'o', 'r', 'v', 3, 0, 26, 0x75};
}

// Compares entries in file order with the headers the writer reports. The payload offset is
// derived from the header: a packet at 8 with a 10-byte header has its payload at 18. The payload
// length must equal the declared length.
void expectEntries(const KV3PacketDB& db, const std::vector<KV3PacketType>& written)
{
    const auto& entries = db.getEntries();
    ASSERT_EQ(entries.size(), written.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(entries[i]->getHeader().type, written[i].type);
        EXPECT_EQ(entries[i]->getHeader().imageIndex, written[i].imageIndex);
        EXPECT_EQ(entries[i]->getHeader().startPosition, written[i].startPosition);
        EXPECT_EQ(entries[i]->getPayloadOffset(), written[i].startPosition + written[i].headerSize);
        EXPECT_EQ(entries[i]->getPayloadLength(), written[i].length);
    }
}

// Table of contents.

struct TableFile {
    Bytes bytes;
    // Every header the writer emitted, in file order, the contents packet included; this is the
    // expected list of database entries.
    std::vector<KV3PacketType> written;
    Bytes planes{1, 2, 3, 4, 5, 6};
    Bytes metadata{0, 1, 0, 0, 0, 0, 0, 0};
};

// Optionally a header packet first, then a contents packet listing all
// packets written so far and the header, metadata and planeset of image
// 1, those packets, and then `appended` unknown packets nobody lists.
TableFile makeTableFile(bool packetBefore, int appended)
{
    TableFile file;
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    // EXPECT rather than ASSERT, because a helper that returns a value cannot use ASSERT. Failures
    // are recorded and the file is still returned.
    EXPECT_EQ(writer.writeSignature(KorvidGeneration::KV4), Status::success);
    if (packetBefore) {
        EXPECT_EQ(writer.writeHeaderPacket(makeInfo(0)), Status::success);
    }
    KV3EncodedPacket header, metadata, planeset;
    EXPECT_EQ(encodeKV3HeaderPacket(makeInfo(1), header), Status::success);
    EXPECT_EQ(encodeKV3MetadataPacket(1, 0, 1, file.metadata, metadata), Status::success);
    EXPECT_EQ(encodeKV3PlanesetPacket(1, 1, 2, file.planes, 0, planeset), Status::success);
    // The plan is listed before its packets are written. The writer adds the contents packet's own
    // entry, as TableListingOnlyItselfThenScanning shows with an empty plan.
    const std::vector<KV3PacketType> plan{header.header, metadata.header, planeset.header};
    EXPECT_EQ(writer.writeContentsPacketWithTable(9, plan), Status::success);
    EXPECT_EQ(writer.writePacket(header), Status::success);
    EXPECT_EQ(writer.writePacket(metadata), Status::success);
    EXPECT_EQ(writer.writePacket(planeset), Status::success);
    // These unknown packets are in no table, so the database must find them by scanning past the
    // end of what the table covers.
    for (int i = 0; i < appended; ++i)
        EXPECT_EQ(writer.writeUnknownPacket(i + 1, 0, 0, file.planes), Status::success);
    file.bytes = bytesOf(*stream);
    file.written = writer.getWrittenHeaders();
    return file;
}

TEST(KV3PacketDBTable, ListedPacketsAreNotVisited)
{
    const TableFile file = makeTableFile(false, 0);
    auto spy = std::make_unique<SpyStream>(streamOf(file.bytes));
    KV3PacketDB db;
    ASSERT_EQ(db.read(*spy), Status::success);
    expectEntries(db, file.written);
    // Nothing after the table was read: neither the headers nor the payloads.
    const std::int64_t tableEnd =
        file.written[0].startPosition + file.written[0].headerSize + file.written[0].length;
    EXPECT_FALSE(spy->readInside(tableEnd, static_cast<std::int64_t>(file.bytes.size())));

    // So their headers may even be spoiled, and the packets still load.
    Bytes spoiled = file.bytes;
    // Index 0 is the contents packet itself and stays intact. Writing 0xFF into each other
    // packet's first header byte sets type bits that a header read refuses (see
    // ReservedTypeBitsAreRefusedAfterTheWholeHeader), so the load can only succeed through the
    // table's copies of these headers.
    for (std::size_t i = 1; i < file.written.size(); ++i)
        spoiled[static_cast<std::size_t>(file.written[i].startPosition)] = 0xFF;
    std::unique_ptr<KV3FileSimpleContainer> container;
    ASSERT_EQ(openContainer(spoiled, container), Status::success);
    // The overview id is the 9 passed to writeContentsPacketWithTable, and image 1 comes from
    // makeInfo(1).
    EXPECT_EQ(container->getOverviewImageId(), 9);
    EXPECT_EQ(container->getImageList(), (KV3List<KV3ImageDesc>{{1, 5}}));
    const KV3PlanesetPacket* planeset = nullptr;
    ASSERT_EQ(container->getPlaneset(1, planeset), Status::success);
    ASSERT_NE(planeset, nullptr);
    EXPECT_EQ(planeset->getPlaneDataSize(), file.planes.size());
    auto block = createMemoryStream();
    // Ids 1, 0 and image 1 are the ones given to encodeKV3MetadataPacket in makeTableFile.
    ASSERT_EQ(container->getMetadataBlock(1, 0, 1, *block), Status::success);
    EXPECT_EQ(bytesOf(*block), file.metadata);
}

TEST(KV3PacketDBTable, Layouts)
{
    const struct {
        const char* name;
        bool packetBefore;
        int appended;
    } cases[] = {
        {"table first", false, 0},
        {"table after a packet", true, 0},
        {"packets appended after the listed ones", false, 2},
        {"both", true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TableFile file = makeTableFile(c.packetBefore, c.appended);
        auto stream = streamOf(file.bytes);
        KV3PacketDB db;
        ASSERT_EQ(db.read(*stream), Status::success);
        expectEntries(db, file.written);
        std::unique_ptr<KV3FileSimpleContainer> container;
        ASSERT_EQ(openContainer(file.bytes, container), Status::success);
        // Beyond building the entry list, every packet must also load through the container in
        // each layout.
        EXPECT_EQ(loadAll(*container), Status::success);
    }
}

TEST(KV3PacketDBTable, TableListingOnlyItselfThenScanning)
{
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV3), Status::success);
    // With an empty plan the table holds only its own entry, so both header packets after it are
    // found by scanning.
    ASSERT_EQ(writer.writeContentsPacketWithTable(0, {}), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(2)), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(3)), Status::success);
    auto copy = streamOf(bytesOf(*stream));
    KV3PacketDB db;
    ASSERT_EQ(db.read(*copy), Status::success);
    expectEntries(db, writer.getWrittenHeaders());
}

TEST(KV3PacketDBTable, BrokenTables)
{
    // A contents packet with extra bytes 1, 0 and its length still unset. Its encoded size serves
    // for every self() entry, whatever length those entries carry.
    const KV3PacketType tableHeader(6, 0, 0, 0, 0, 1, 0);
    const std::uint32_t tableHeaderSize = getKV3PacketHeaderSize(tableHeader);
    const Bytes two{7, 7};
    const KV3PacketType unknown(0, 0, 0, 0, 2);
    const std::uint32_t unknownSize = getKV3PacketHeaderSize(unknown);

    // Builds sig | [unknown before] | contents(table) | unknown, the table
    // holding the given headers, optionally cut by `cut` bytes.
    auto build = [&](bool before, std::vector<KV3PacketType> listed, std::size_t cut) {
        Bytes table;
        for (const KV3PacketType& h : listed)
            EXPECT_EQ(encodeKV3PacketHeader(h, table), Status::success);
        // Only the encoded headers are shortened, so the packet's own header stays whole and the
        // cut falls in the last listed entry.
        table.resize(table.size() - cut);
        Bytes file = signature();
        if (before)
            appendPacket(file, unknown, two);
        KV3PacketType self = tableHeader;
        // The length covers the four leading payload bytes plus the table, the same rule self()
        // applies to the listed copy.
        self.length = static_cast<std::int64_t>(4 + table.size());
        Bytes payload{0, 0, 0, 0};
        payload.insert(payload.end(), table.begin(), table.end());
        appendPacket(file, self, payload);
        appendPacket(file, unknown, two);
        return file;
    };
    // The table's entry for itself. tableBytes is the size of all listed headers, so a consistent
    // table passes exactly the count that build ends up encoding.
    auto self = [&](std::int64_t tableBytes) {
        KV3PacketType h = tableHeader;
        h.length = 4 + tableBytes;
        return h;
    };
    // Size of a table that lists itself and one unknown packet. If each header took 10 bytes this
    // would be 20, giving a self length of 24.
    const std::int64_t full = tableHeaderSize + unknownSize;
    const std::int64_t withBefore = unknownSize + tableHeaderSize + unknownSize;
    KV3PacketType far = unknown;
    // Ends far past the few bytes the file holds; used by the "entry past the end" case.
    far.length = 1000;
    // A length above 2^63 reads as negative; the writer cannot make one.
    Bytes negative = build(false, {self(full), far}, 0);
    // Steps back over the trailing packet (2 payload bytes, then 8 + 2 header bytes) and fills the
    // 8 bytes before it, the last table entry's length field, with 0x80, which sets the top bit.
    std::fill(negative.end() - 2 - 8 - 2 - 8, negative.end() - 2 - 8 - 2, 0x80);

    // Only the two consistent tables succeed. A cut entry, a table that does not list itself, a
    // self length that disagrees, and an entry beyond the file all report a corrupt file rather
    // than a read error.
    const struct {
        const char* name;
        Bytes file;
        BV_STATUS status;
    } cases[] = {
        {"sound", build(false, {self(full), unknown}, 0), Status::success},
        {"sound with one before", build(true, {unknown, self(withBefore), unknown}, 0),
         Status::success},
        {"last entry cut", build(false, {self(full - 3), unknown}, 3), Status::korvidCorruptFile},
        {"cut inside the id", build(false, {self(full - 9), unknown}, 9),
         Status::korvidCorruptFile},
        // Lists only what lies before it: scanning would come back to it.
        {"ends before itself", build(true, {unknown}, 0), Status::korvidCorruptFile},
        {"claims a shorter self", build(false, {self(0), unknown}, 0), Status::korvidCorruptFile},
        {"entry past the end", build(false, {self(full), far}, 0), Status::korvidCorruptFile},
        {"negative entry", negative, Status::korvidCorruptFile},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = streamOf(c.file);
        KV3PacketDB db;
        EXPECT_EQ(db.read(*stream), c.status);
    }
}

TEST(KV3PacketDBTable, EntryInsideTheTableIsRefused)
{
    // The table lists itself as holding only the id, then packets: by its
    // count the second one starts inside the table's own bytes.
    const KV3PacketType unknown(0, 0, 0, 0, 0);
    Bytes table;
    // The table's entry for itself claims a 4-byte payload, so by that count the table ends right
    // after its leading bytes, while the real packet also holds three headers.
    ASSERT_EQ(encodeKV3PacketHeader(KV3PacketType(6, 0, 0, 0, 4, 1, 0), table), Status::success);
    ASSERT_EQ(encodeKV3PacketHeader(KV3PacketType(0, 0, 0, 0, 20), table), Status::success);
    ASSERT_EQ(encodeKV3PacketHeader(unknown, table), Status::success);
    Bytes file = signature();
    Bytes payload{0, 0, 0, 0};
    payload.insert(payload.end(), table.begin(), table.end());
    // The real header carries the true payload size and so disagrees with the self entry listed
    // inside the table.
    appendPacket(file, KV3PacketType(6, 0, 0, 0, static_cast<std::int64_t>(payload.size()), 1, 0),
                 payload);
    auto stream = streamOf(file);
    KV3PacketDB db;
    EXPECT_EQ(db.read(*stream), Status::korvidCorruptFile);
}

// Lengths and scanning.

TEST(KV3PacketDB, Lengths)
{
    const Bytes three{1, 2, 3};
    // The declared length and the payload actually present differ on purpose, which lets each case
    // put the packet's end before, at or after the file's end.
    auto fileWith = [&](std::int64_t length, std::size_t payloadBytes) {
        Bytes file = signature();
        appendPacket(file, KV3PacketType(0, 0, 0, 0, length), Bytes(payloadBytes, 9));
        return file;
    };
    // Flags 0x03 ask for an 8-byte length, but only two length bytes follow, so the failure is a
    // read error rather than corruption.
    Bytes truncatedHeader = signature();
    truncatedHeader.insert(truncatedHeader.end(), {0x01, 0x03, 0, 0});
    const struct {
        const char* name;
        Bytes file;
        BV_STATUS status;
        std::int64_t length;
    } cases[] = {
        {"exact", fileWith(3, 3), Status::success, 3},
        {"to end", fileWith(KV3PacketType::kToEnd, 5), Status::success, 5},
        {"to end, empty", fileWith(KV3PacketType::kToEnd, 0), Status::success, 0},
        {"past the end", fileWith(4, 3), Status::korvidCorruptFile, 0},
        {"huge", fileWith(0x7FFFFFFFFFFFFFFF, 3), Status::korvidCorruptFile, 0},
        {"negative",
         [&] {
             // Above 2^63 reads as negative; the writer cannot make one.
             Bytes f = fileWith(3, 3);
             // Sets the 8-byte length before the 3 payload bytes to all ones and then lowers its
             // last byte to 0xFE. All ones would be the kToEnd marker (see HandMadeHeaders), so
             // the value must differ from it to test a plain negative length.
             std::fill(f.end() - 3 - 8, f.end() - 3, 0xFF);
             f[f.size() - 4] = 0xFE;
             return f;
         }(),
         Status::korvidCorruptFile, 0},
        {"truncated header", truncatedHeader, Status::korvidReadError, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = streamOf(c.file);
        KV3PacketDB db;
        ASSERT_EQ(db.read(*stream), c.status);
        if (c.status == Status::success) {
            ASSERT_EQ(db.getEntries().size(), 1u);
            EXPECT_EQ(db.getEntries()[0]->getPayloadLength(), c.length);
            // A to-end packet keeps kToEnd as its header length, while its payload length becomes
            // the bytes that remain (5 or 0 here). Only the "exact" case stores 3.
            EXPECT_EQ(db.getEntries()[0]->getHeader().length,
                      c.length == 3 ? 3 : KV3PacketType::kToEnd);
        }
    }
}

TEST(KV3PacketDB, LastPacketRunsToTheEnd)
{
    const Bytes kv2{'k', 'o', 'r', 'v', 2, 0, 0, 0, 42};
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV3), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(0)), Status::success);
    KV3EncodedPacket packet;
    ASSERT_EQ(encodeKV3KV2Packet(4, kv2, packet), Status::success);
    // Overrides the encoded length so the packet claims the rest of the file; the sub-stream must
    // then stop at the file's end, after the 9 bytes of kv2.
    packet.header.length = KV3PacketType::kToEnd;
    ASSERT_EQ(writer.writePacket(packet), Status::success);

    std::unique_ptr<KV3FileSimpleContainer> container;
    ASSERT_EQ(openContainer(bytesOf(*stream), container), Status::success);
    // Image 0 comes from the header packet and image 4 from the KV2 packet, each with the image
    // type the container assigns to it.
    EXPECT_EQ(container->getImageList(), (KV3List<KV3ImageDesc>{{0, 2}, {4, 3}}));
    std::unique_ptr<BVIOStreamInf> sub;
    ASSERT_EQ(container->getKV2Stream(4, sub), Status::success);
    ASSERT_EQ(sub->open(), Status::success);
    Bytes read(64);
    read.resize(sub->readInto(read));
    EXPECT_EQ(read, kv2);
    EXPECT_EQ(getStreamSize(*sub), static_cast<std::int64_t>(kv2.size()));

    // Image 0 has no KV2 packet, so the call fails and also resets sub.
    EXPECT_EQ(container->getKV2Stream(0, sub), Status::korvidBadContext);
    EXPECT_EQ(sub, nullptr);
}

TEST(KV3PacketDB, DelegatesCanStopTheRead)
{
    struct Stop : BVIInterruptDelegate {
        int calls = 0;
        // Returns 0 for the first two checks and 2007 from the third check on; read hands the code
        // back unchanged.
        BV_STATUS checkInterrupt() override { return ++calls > 2 ? 2007 : 0; }
    } stop;
    struct Count : BVIProgressDelegate {
        float last = -1;
        BV_STATUS setProgress(float f) override
        {
            last = f;
            return 0;
        }
    } progress;
    const SampleFile file = makeSampleFile();
    auto stream = streamOf(file.bytes);
    KV3PacketDB db;
    db.setProgressDelegate(&progress);
    ASSERT_EQ(db.read(*stream), Status::success);
    // A completed read leaves the progress at exactly 1.0.
    EXPECT_EQ(progress.last, 1.0f);
    db.setInterruptDelegate(&stop);
    EXPECT_EQ(db.read(*stream), 2007u);
}

// The container.

TEST(KV3Container, DuplicateHeadersKeepTheFirstImage)
{
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    const Bytes kv2{1};
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV4), Status::success);
    // The KV2 packet for image 5 comes first, so image 5 is first in the image list.
    ASSERT_EQ(writer.writeKV2Packet(5, kv2), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(2, 10, 10)), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(5)), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(2, 20, 20)), Status::success);

    std::unique_ptr<KV3FileSimpleContainer> container;
    ASSERT_EQ(openContainer(bytesOf(*stream), container), Status::success);
    // One entry per image in first-seen order: image 5 from its KV2 packet and image 2 from its
    // first header. The later headers add no entries.
    EXPECT_EQ(container->getImageList(), (KV3List<KV3ImageDesc>{{5, 3}, {2, 5}}));
    const KV3HeaderPacket* header = nullptr;
    ASSERT_EQ(container->getImageHeader(2, header), Status::success);
    // Image 2 has two header packets, so the call succeeds but returns no header.
    EXPECT_EQ(header, nullptr);
    std::vector<KV3PacketType> matches;
    // Type 1 with image index 2 finds both header packets written for image 2.
    ASSERT_EQ(container->findPackets(KV3PacketType::query(1, -1, -1, 2), matches), Status::success);
    EXPECT_EQ(matches.size(), 2u);
    ASSERT_EQ(container->getImageHeader(5, header), Status::success);
    ASSERT_NE(header, nullptr);
    // The width is the one makeInfo(5) supplies when no size is given.
    EXPECT_EQ(header->getImageInfo().width, 100u);
    // Asked again, the same loaded packet.
    const KV3HeaderPacket* again = nullptr;
    ASSERT_EQ(container->getImageHeader(5, again), Status::success);
    EXPECT_EQ(again, header);
}

TEST(KV3Container, MetadataBlocks)
{
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    const Bytes a{1, 2, 3};
    const Bytes b{4};
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV3), Status::success);
    // Found below under ids 1, 0 and image 0.
    ASSERT_EQ(writer.writeClassicalMetadata(0, a), Status::success);
    ASSERT_EQ(writer.writeMetadataPacket(7, 8, 9, b), Status::success);
    ASSERT_EQ(writer.writeMetadataPacket(7, 8, 10, b), Status::success);
    ASSERT_EQ(writer.writeMetadataPacket(7, 8, 10, a), Status::success);
    ASSERT_EQ(writer.writeMetadataPacket(3, 0, 4, Bytes{0xF0}), Status::success);

    std::unique_ptr<KV3FileSimpleContainer> container;
    ASSERT_EQ(openContainer(bytesOf(*stream), container), Status::success);
    // Each row gives the ids and image to look up, whether a block is reported present, and what
    // reading it yields; a failed read leaves out empty.
    const struct {
        std::int64_t id1, id2, image;
        bool has;
        BV_STATUS status;
        Bytes bytes;
    } cases[] = {
        {1, 0, 0, true, Status::success, a},
        {7, 8, 9, true, Status::success, b},
        {1, 0, 1, false, Status::korvidBadArgument, {}},
        {2, 0, 0, false, Status::korvidBadArgument, {}},
        // Two packets hold it: none can be chosen.
        {7, 8, 10, true, Status::korvidBadArgument, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(container->hasMetadataBlock(c.id1, c.id2, c.image), c.has);
        auto out = createMemoryStream();
        EXPECT_EQ(container->getMetadataBlock(c.id1, c.id2, c.image, *out), c.status);
        EXPECT_EQ(bytesOf(*out), c.bytes);
    }

    KV3ImageProperties props;
    bool present = true;
    // Image 0 has no properties block: the call succeeds with present cleared.
    ASSERT_EQ(container->getImageProperties(0, props, present), Status::success);
    EXPECT_FALSE(present);
    // Image 4 has only the one-byte block written under ids 3, 0. The container refuses it with a
    // format error and still reports present as false.
    EXPECT_EQ(container->getImageProperties(4, props, present), Status::korvidFormatError);
    EXPECT_FALSE(present);
}

TEST(KV3Container, OpenOnceAndQueriesNeedIt)
{
    const SampleFile file = makeSampleFile();
    auto stream = streamOf(file.bytes);
    // The second argument is keepOpen; here the stream stays open after open().
    KV3FileSimpleContainer container(*stream, true);
    const KV3Packet* packet = nullptr;
    std::vector<KV3PacketType> list;
    std::unique_ptr<BVIOStreamInf> sub;
    auto out = createMemoryStream();
    // Every query before open() fails with bad context.
    EXPECT_EQ(container.findPacket(KV3PacketType::query(1, -1, -1, 0), packet),
              Status::korvidBadContext);
    EXPECT_EQ(container.findPackets(KV3PacketType::query(1, -1, -1, 0), list),
              Status::korvidBadContext);
    EXPECT_EQ(container.getKV2Stream(1, sub), Status::korvidBadContext);
    EXPECT_EQ(container.getMetadataBlock(1, 0, 0, *out), Status::korvidBadContext);
    EXPECT_FALSE(container.isOpened());
    ASSERT_EQ(container.open(), Status::success);
    EXPECT_TRUE(container.isOpened());
    // A second open is refused, and the first stays in effect.
    EXPECT_EQ(container.open(), Status::korvidBadContext);
    EXPECT_EQ(container.getStreamSize(), static_cast<std::int64_t>(file.bytes.size()));
    EXPECT_EQ(container.getEndPosition(), static_cast<std::int64_t>(file.bytes.size()));
    EXPECT_EQ(container.getVersionBytes(), kKV3WriteVersion);
}

TEST(KV3Container, FailedOpenReportsTheReadStatus)
{
    // Bad version bytes, a signature cut short, and a contents packet whose extra bytes 2, 0 name
    // a form the container does not know.
    const struct {
        Bytes file;
        BV_STATUS status;
    } cases[] = {
        {{'k', 'o', 'r', 'v', 3, 0, 26, 0x70}, Status::korvidBadVersion},
        {{'k', 'o', 'r', 'v', 3, 0}, Status::korvidReadError},
        // A contents packet in an unknown form is loaded for the overview id.
        {[] {
             Bytes f = signature();
             appendPacket(f, KV3PacketType(6, 0, 0, 0, 4, 2, 0), {0, 0, 0, 1});
             return f;
         }(),
         Status::korvidBadVersion},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KV3FileSimpleContainer> container;
        EXPECT_EQ(openContainer(c.file, container), c.status);
        // Even when open fails, the helper still hands back a container; it stays unopened and has
        // no images.
        EXPECT_FALSE(container->isOpened());
        EXPECT_TRUE(container->getImageList().empty());
    }
}

TEST(KV3Container, PacketsWithoutAClass)
{
    Bytes file = signature();
    // Packets of types 5 and 15 with tiny payloads. The database keeps both, but no image or
    // overview id comes from them.
    appendPacket(file, KV3PacketType(5, 0, 0, 0, 1), {0});
    appendPacket(file, KV3PacketType(15, 0, 0, 0, 0), {});
    std::unique_ptr<KV3FileSimpleContainer> container;
    ASSERT_EQ(openContainer(file, container), Status::success);
    EXPECT_EQ(container->getPacketDB()->getEntries().size(), 2u);
    EXPECT_EQ(container->getOverviewImageId(), -1);
    const KV3Packet* packet = nullptr;
    // Asking for type 5 fails with bad context and also sets the out pointer to null.
    EXPECT_EQ(container->findPacket(KV3PacketType::query(5, -1, -1, -1), packet),
              Status::korvidBadContext);
    EXPECT_EQ(packet, nullptr);
}

TEST(KV3Container, KeepOpenOrNot)
{
    const SampleFile file = makeSampleFile();
    for (bool keepOpen : {true, false}) {
        SCOPED_TRACE(keepOpen);
        auto stream = streamOf(file.bytes);
        // The stream is closed first, so open() itself has to open it.
        ASSERT_EQ(stream->close(), Status::success);
        KV3FileSimpleContainer container(*stream, keepOpen);
        ASSERT_EQ(container.open(), Status::success);
        // After open, the stream is left open only when keepOpen is set; the same holds after each
        // later load.
        EXPECT_EQ(stream->isOpen(), keepOpen);
        EXPECT_EQ(container.getEndPosition(), static_cast<std::int64_t>(file.bytes.size()));

        const KV3HeaderPacket* header = nullptr;
        ASSERT_EQ(container.getImageHeader(0, header), Status::success);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(stream->isOpen(), keepOpen);

        // Closed behind its back, the stream is opened again when needed.
        ASSERT_EQ(stream->close(), Status::success);
        const KV3PlanesetPacket* planeset = nullptr;
        ASSERT_EQ(container.getPlaneset(0, planeset), Status::success);
        ASSERT_NE(planeset, nullptr);
        EXPECT_EQ(stream->isOpen(), keepOpen);

        auto out = createMemoryStream();
        // Ids 1, 0 and image 0 name the metadata block the sample file carries.
        ASSERT_EQ(container.getMetadataBlock(1, 0, 0, *out), Status::success);
        EXPECT_EQ(bytesOf(*out), file.metadata);
        EXPECT_EQ(stream->isOpen(), keepOpen);
    }
}

TEST(KV3Container, SharedBetweenThreads)
{
    const SampleFile file = makeSampleFile();
    std::unique_ptr<KV3FileSimpleContainer> container;
    // The last argument is keepOpen, set to false, so loads reopen and close the one shared stream
    // as KeepOpenOrNot shows.
    ASSERT_EQ(openContainer(file.bytes, container, false), Status::success);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, so each thread writes only its own slot of failures. The vector
        // is sized before any thread starts.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                const KV3HeaderPacket* header = nullptr;
                const KV3PlanesetPacket* planeset = nullptr;
                auto out = createMemoryStream();
                // Any nonzero status or null pointer counts as a failure; || stops at the first
                // one found.
                if (container->getImageHeader(0, header) || !header ||
                    container->getPlaneset(0, planeset) || !planeset ||
                    container->getMetadataBlock(1, 0, 0, *out))
                    ++failures[t];
            }
        });
    }
    // Every thread is joined before failures is read.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

} // namespace
