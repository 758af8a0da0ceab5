/*
 * Checks the KV3 container writer, from the smallest encoded packet header up to whole files. Free
 * encode functions are compared byte for byte with hand-written layouts. KV3ContainerWriter is
 * driven through its ordering rules: signature, announced contents tables and streamed planeset
 * bodies. Each writer writes into an in-memory stream whose bytes bytesOf reads back, so the
 * positions the writer reports can be compared with what a reader later finds. Round trips reopen
 * the written bytes with KV3FileSimpleContainer or KV3PacketDB and require every packet to come
 * back unchanged.
 */
#include "korvid/KV3ContainerTestFiles.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3Container.h"
#include "korvid/container/KV3Writer.h"

#include <gtest/gtest.h>

using namespace Brevant;
using namespace Brevant::KV3Test;

namespace {

// One header to encode, the bytes it must give, and a name that SCOPED_TRACE prints when a check
// fails.
struct HeaderCase {
    const char* name;
    KV3PacketType header;
    Bytes expected;
};

// Appends the eight-byte length field that each expected header ends with. The first seven bytes
// are zero, so only lengths below 256 can be written this way: withLength({0x01, 0x03}, 5) gives
// ten bytes ending 0, 0, 0, 0, 0, 0, 0, 5.
Bytes withLength(Bytes head, std::uint8_t last)
{
    head.insert(head.end(), {0, 0, 0, 0, 0, 0, 0, last});
    return head;
}

TEST(KV3WriterHeader, UsesTheSmallestWidths)
{
    // Each id sits just past a width limit. Id1 200 fits one byte, 300 needs two (0x01 0x2C) and
    // 70000 needs four (0x00 0x01 0x11 0x70); id2 crosses the same limits at 255, 256 and 65536.
    // The "to end" case has eight 0xFF bytes in place of a real length.
    const HeaderCase cases[] = {
        {"bare", KV3PacketType(1, 0, 0, 0, 5), withLength({0x01, 0x03}, 5)},
        {"id1 one byte", KV3PacketType(2, 200, 0, 0, 1), withLength({0x02, 0x43, 200}, 1)},
        {"id1 two bytes", KV3PacketType(2, 300, 0, 0, 1), withLength({0x02, 0x83, 0x01, 0x2C}, 1)},
        {"id1 four bytes", KV3PacketType(2, 70000, 0, 0, 1),
         withLength({0x02, 0xC3, 0x00, 0x01, 0x11, 0x70}, 1)},
        {"id2 one byte", KV3PacketType(2, 0, 255, 0, 1), withLength({0x02, 0x13, 255}, 1)},
        {"id2 two bytes", KV3PacketType(2, 0, 256, 0, 1), withLength({0x02, 0x23, 1, 0}, 1)},
        {"id2 four bytes", KV3PacketType(2, 0, 65536, 0, 1),
         withLength({0x02, 0x33, 0, 1, 0, 0}, 1)},
        {"image index", KV3PacketType(4, 0, 0, 2, 3), withLength({0x04, 0x07, 0, 0, 0, 2}, 3)},
        {"extra bytes", KV3PacketType(6, 0, 0, 0, 4, 1, 0), withLength({0x46, 0x03, 1, 0}, 4)},
        {"only extra 2", KV3PacketType(4, 0, 0, 0, 4, 0, 1), withLength({0x44, 0x03, 0, 1}, 4)},
        {"to end",
         KV3PacketType(0, 0, 0, 0, KV3PacketType::kToEnd),
         {0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // getKV3PacketHeaderSize must agree with the encoder in every case, since it gives the header
    // size without encoding anything.
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_EQ(encodeKV3PacketHeader(c.header, out), Status::success);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(getKV3PacketHeaderSize(c.header), c.expected.size());
    }

    // A non-zero reserved field adds its four bytes, here 1, 2, 3, 4, after the type bytes, and
    // the second byte becomes 0x0B instead of the plain case's 0x03.
    KV3PacketType reserved(0, 0, 0, 0, 1);
    reserved.reserved = 0x01020304;
    Bytes out;
    ASSERT_EQ(encodeKV3PacketHeader(reserved, out), Status::success);
    EXPECT_EQ(out, withLength({0x00, 0x0B, 1, 2, 3, 4}, 1));
}

TEST(KV3WriterHeader, RefusesWhatCannotBeEncoded)
{
    // Refused are types 16 and -1, an id1 of 2^32, an id2 of -5, an image index of 2^32 and a
    // length of -2. For each, the size query answers 0, so no caller can take it for a real header
    // size.
    const KV3PacketType cases[] = {
        KV3PacketType(16, 0, 0, 0, 1),          KV3PacketType(-1, 0, 0, 0, 1),
        KV3PacketType(1, 0x100000000, 0, 0, 1), KV3PacketType(1, 0, -5, 0, 1),
        KV3PacketType(1, 0, 0, 0x100000000, 1), KV3PacketType(1, 0, 0, 0, -2),
    };
    for (const KV3PacketType& h : cases) {
        Bytes out;
        EXPECT_EQ(encodeKV3PacketHeader(h, out), Status::korvidBadArgument);
        EXPECT_EQ(getKV3PacketHeaderSize(h), 0u);
    }
}

TEST(KV3Writer, SignatureOfEachGeneration)
{
    // The KV2 generation gets no signature: the call returns korvidBadArgument, writes nothing and
    // leaves the position at 0.
    const struct {
        KorvidGeneration generation;
        Bytes expected;
        BV_STATUS status;
    } cases[] = {
        {KorvidGeneration::KV3, {'k', 'o', 'r', 'v', 3, 0, 26, 0x75}, Status::success},
        {KorvidGeneration::KV4, {'k', 'o', 'r', 'v', 3, 4, 0, 0x61}, Status::success},
        {KorvidGeneration::KV2, {}, Status::korvidBadArgument},
    };
    for (const auto& c : cases) {
        auto stream = createMemoryStream();
        KV3ContainerWriter writer(*stream);
        EXPECT_EQ(writer.writeSignature(c.generation), c.status);
        EXPECT_EQ(bytesOf(*stream), c.expected);
        // The writer keeps its own position counter, and it must equal the number of bytes in the
        // stream.
        EXPECT_EQ(writer.getPosition(), static_cast<std::int64_t>(c.expected.size()));
    }
}

TEST(KV3Writer, HeaderPayloadLayout)
{
    // Every field gets a distinct value, so a misplaced or wrongly sized field shows in the
    // comparison. The expected payload is 8+4+4+1+2+1+2+1+4+4+9 = 40 bytes, the length the packet
    // header must declare.
    KV3ImageInfo info = makeInfo(3, 0x01020304, 0x0A0B0C0D, 4, 0x0102, 2);
    info.dataTypeCode = 7;
    info.dynamicRangeMin = -2;
    info.dynamicRangeMax = 0x11223344;
    info.colorCode = 5;
    info.reserved1 = 0x21;
    info.colorTransformCode = 254;
    info.filterField1 = 0;
    info.filterField2 = 0;
    info.reserved2 = 0x22;
    KV3EncodedPacket packet;
    ASSERT_EQ(encodeKV3HeaderPacket(info, packet), Status::success);
    // Multi-byte fields are big-endian, and dynamicRangeMin -2 appears as its 32-bit two's
    // complement, FF FF FF FE.
    const Bytes expected = {
        0,    0,    0,    0,    0, 0, 0, 0x02, // flags: the writer's bit
        0x01, 0x02, 0x03, 0x04,                // width
        0x0A, 0x0B, 0x0C, 0x0D,                // height
        4,                                     // levels
        0,    2,                               // bands
        32,                                    // precision
        0x01, 0x02,                            // block size
        7,                                     // data type
        0xFF, 0xFF, 0xFF, 0xFE,                // minimum
        0x11, 0x22, 0x33, 0x44,                // maximum
        5,    0x21, 254,  0,    0, 0, 0, 0,    0x22,
    };
    EXPECT_EQ(packet.payload, expected);
    // Besides the payload, the encoder fills in the packet header: the header type, the image
    // index taken from the info, extra1 of 1 and the payload length.
    EXPECT_EQ(packet.header.type, KV3PacketType::kHeader);
    EXPECT_EQ(packet.header.imageIndex, 3);
    EXPECT_EQ(packet.header.extra1, 1);
    EXPECT_EQ(packet.header.length, 40);

    // Giving this same info one float range makes the encoder fail with korvidBadArgument.
    info.floatRanges.resize(1);
    EXPECT_EQ(encodeKV3HeaderPacket(info, packet), Status::korvidBadArgument);
}

TEST(KV3Writer, PropertiesRecordLayout)
{
    // Only value and noData are set. The expected record carries the value as 0A 0B 0C 0D and the
    // two 16-bit noData samples -1 and 2 as FF FF and 00 02.
    KV3ImageProperties props;
    props.value = 0x0A0B0C0D;
    props.noData = KV3PixelRecord{KV3PixelRecord::kSInt16, {-1, 2}};
    Bytes out;
    ASSERT_EQ(encodeKV3ImageProperties(props, out), Status::success);
    EXPECT_EQ(out, (Bytes{0x06, 0x0A, 0x0B, 0x0C, 0x0D, 0, 2, 8, 0xFF, 0xFF, 0, 2}));

    // A type code of 9 is refused as a background pixel. So is one sample just outside each type's
    // range: 256 for UInt8, -129 for SInt8, -1 for UInt16 and 40000 for SInt16.
    const KV3PixelRecord refused[] = {
        {9, {1}},
        {KV3PixelRecord::kUInt8, {256}},
        {KV3PixelRecord::kSInt8, {-129}},
        {KV3PixelRecord::kUInt16, {-1}},
        {KV3PixelRecord::kSInt16, {40000}},
    };
    for (const KV3PixelRecord& pixel : refused) {
        KV3ImageProperties bad;
        bad.background = pixel;
        Bytes ignored;
        EXPECT_EQ(encodeKV3ImageProperties(bad, ignored), Status::korvidBadArgument);
    }
}

TEST(KV3Writer, PlanesetPlacementMatchesWhatIsWritten)
{
    // Runs once with extra2 0 and once with 1, since the flag changes the header and so where the
    // payload and the plane data start.
    const Bytes planes{1, 2, 3};
    for (std::uint8_t extra2 : {0, 1}) {
        auto stream = createMemoryStream();
        KV3ContainerWriter writer(*stream);
        ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV4), Status::success);
        ASSERT_EQ(writer.writeHeaderPacket(makeInfo(300)), Status::success);
        // planPlaneset is asked before anything is written. The container that reopens the bytes
        // must then find the header, payload and plane data at exactly the planned offsets.
        const KV3PlanesetPlacement plan = writer.planPlaneset(300, extra2);
        ASSERT_EQ(writer.writePlanesetPacket(300, 1, 2, planes, extra2), Status::success);

        std::unique_ptr<KV3FileSimpleContainer> container;
        ASSERT_EQ(openContainer(bytesOf(*stream), container), Status::success);
        const KV3PlanesetPacket* planeset = nullptr;
        ASSERT_EQ(container->getPlaneset(300, planeset), Status::success);
        ASSERT_NE(planeset, nullptr);
        EXPECT_EQ(planeset->getHeader().startPosition, plan.headerPosition);
        EXPECT_EQ(planeset->getPayloadPosition(), plan.payloadPosition);
        EXPECT_EQ(planeset->getPlaneDataPosition(), plan.planeDataPosition);
        EXPECT_EQ(planeset->getHeader().extra2, extra2);
        // Two headers are recorded, the image header and then the planeset; the signature is not
        // one of them.
        const auto& written = writer.getWrittenHeaders();
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[1].startPosition, plan.headerPosition);
    }
}

TEST(KV3Writer, TableOfContentsHoldsTheWriterToItsPlan)
{
    const Bytes planes{1, 2, 3};
    KV3EncodedPacket header;
    KV3EncodedPacket planeset;
    // The two encoded packets serve both as the announced table and as what is written afterwards,
    // so their headers match the table exactly.
    ASSERT_EQ(encodeKV3HeaderPacket(makeInfo(0), header), Status::success);
    ASSERT_EQ(encodeKV3PlanesetPacket(0, 5, 0, planes, 0, planeset), Status::success);
    const KV3PacketType plan[] = {header.header, planeset.header};

    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV3), Status::success);
    // Announcing the two headers binds the next two packet writes to them, one by one and in that
    // order.
    ASSERT_EQ(writer.writeContentsPacketWithTable(0, plan), Status::success);
    // Another table while the first one's packets are still due.
    EXPECT_EQ(writer.writeContentsPacketWithTable(0, {}), Status::korvidBadArgument);
    // The planeset is announced second, not first.
    EXPECT_EQ(writer.writePacket(planeset), Status::korvidBadArgument);
    // Each write is matched against the next announced header; after these two the plan is used
    // up.
    ASSERT_EQ(writer.writePacket(header), Status::success);
    ASSERT_EQ(writer.writePacket(planeset), Status::success);
    // Past the plan anything goes.
    EXPECT_EQ(writer.writeUnknownPacket(0, 0, 0, planes), Status::success);
}

TEST(KV3Writer, LengthMustMatchThePayload)
{
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    KV3EncodedPacket packet;
    const Bytes data{1, 2};
    // The payload is two bytes. The header's length is then changed by hand, to show that
    // writePacket checks it against the payload.
    ASSERT_EQ(encodeKV3UnknownPacket(0, 0, 0, data, 0, 0, packet), Status::success);
    packet.header.length = 3;
    EXPECT_EQ(writer.writePacket(packet), Status::korvidBadArgument);
    // kToEnd is accepted in place of the real length.
    packet.header.length = KV3PacketType::kToEnd;
    EXPECT_EQ(writer.writePacket(packet), Status::success);
}

// A planeset whose plane data arrives in pieces is the same packet, and
// nothing else may be written until every announced byte has come.
TEST(KV3Writer, StreamedPlanesetEqualsTheWholeOne)
{
    const Bytes planes{1, 2, 3, 4, 5};
    auto whole = createMemoryStream();
    KV3ContainerWriter wholeWriter(*whole);
    // The same planeset written in one call gives the reference bytes, and the streamed writer
    // must produce exactly those.
    ASSERT_EQ(wholeWriter.writePlanesetPacket(7, 1, 2, planes), Status::success);

    auto streamed = createMemoryStream();
    KV3ContainerWriter writer(*streamed);
    // Announces five bytes of plane data; getStreamedBytesLeft counts down as writePacketBody
    // delivers them.
    ASSERT_EQ(writer.startPlanesetPacket(7, 1, 2, planes.size()), Status::success);
    EXPECT_EQ(writer.getStreamedBytesLeft(), 5u);
    ASSERT_EQ(writer.writePacketBody(std::span(planes).first(2)), Status::success);
    // With 3 bytes still owed, other packets are refused. So is a body of 4 bytes, which would run
    // past the announced length.
    EXPECT_EQ(writer.writeContentsPacket(0), Status::korvidBadArgument);
    EXPECT_EQ(writer.writeContentsPacketWithTable(0, {}), Status::korvidBadArgument);
    EXPECT_EQ(writer.writePacketBody(Bytes(4, 0)), Status::korvidBadArgument);
    ASSERT_EQ(writer.writePacketBody(std::span(planes).subspan(2)), Status::success);
    EXPECT_EQ(writer.getStreamedBytesLeft(), 0u);
    EXPECT_EQ(bytesOf(*streamed), bytesOf(*whole));
    // Only the planeset header is recorded, since this writer wrote no signature or other packet.
    // Once every byte is in, a further body is refused and a contents packet succeeds.
    EXPECT_EQ(writer.getWrittenHeaders().size(), 1u);
    EXPECT_EQ(writer.writePacketBody(Bytes(1, 0)), Status::korvidBadArgument);
    EXPECT_EQ(writer.writeContentsPacket(0), Status::success);
}

// Round trips: what the writer writes, the container reads back unchanged.

TEST(KV3WriterRoundTrip, EveryPacketType)
{
    // Both generations go through the same checks; only the image type of image 0 differs, 2 for
    // KV3 and 5 for KV4.
    for (KorvidGeneration generation : {KorvidGeneration::KV3, KorvidGeneration::KV4}) {
        const SampleFile file = makeSampleFile(generation);
        ASSERT_FALSE(file.bytes.empty());
        std::unique_ptr<KV3FileSimpleContainer> container;
        ASSERT_EQ(openContainer(file.bytes, container), Status::success);

        const std::int32_t imageType = generation == KorvidGeneration::KV3 ? 2 : 5;
        // Image 1 is a KV2 image embedded in the file.
        EXPECT_EQ(container->getImageList(),
                  (KV3List<KV3ImageDesc>{{0, imageType}, {1, kKV3ImageTypeKV2}}));
        EXPECT_EQ(container->getOverviewImageId(), 7);
        EXPECT_EQ(container->getMetadataIndex(), (KV3List<KV3MetadataDesc>{{1, 0, 0}, {3, 0, 0}}));

        const KV3HeaderPacket* header = nullptr;
        ASSERT_EQ(container->getImageHeader(0, header), Status::success);
        ASSERT_NE(header, nullptr);
        KV3EncodedPacket expected;
        // The header that was read back is encoded again and must give the same payload as the
        // info it was first written from.
        ASSERT_EQ(encodeKV3HeaderPacket(makeInfo(0), expected), Status::success);
        KV3EncodedPacket again;
        ASSERT_EQ(encodeKV3HeaderPacket(header->getImageInfo(), again), Status::success);
        EXPECT_EQ(again.payload, expected.payload);

        auto block = createMemoryStream();
        ASSERT_EQ(container->getMetadataBlock(1, 0, 0, *block), Status::success);
        EXPECT_EQ(bytesOf(*block), file.metadata);

        KV3ImageProperties props;
        bool present = false;
        ASSERT_EQ(container->getImageProperties(0, props, present), Status::success);
        EXPECT_TRUE(present);
        ASSERT_TRUE(props.geoTransform.has_value());
        EXPECT_EQ((*props.geoTransform)[5], -2.0);
        ASSERT_TRUE(props.noData.has_value());
        EXPECT_EQ(props.noData->values, (std::vector<std::int32_t>{0, 0, 0}));
        EXPECT_FALSE(props.background.has_value());

        const KV3PlanesetPacket* planeset = nullptr;
        ASSERT_EQ(container->getPlaneset(0, planeset), Status::success);
        ASSERT_NE(planeset, nullptr);
        EXPECT_EQ(planeset->getLayoutVersion(), 5);
        EXPECT_EQ(planeset->getLayoutKind(), 0);
        EXPECT_EQ(planeset->getPlaneDataSize(), file.planeData.size());
        // The plane data's position in the file is used to cut the expected bytes directly out of
        // file.bytes.
        const auto at = static_cast<std::size_t>(planeset->getPlaneDataPosition());
        EXPECT_EQ(Bytes(file.bytes.begin() + at, file.bytes.begin() + at + file.planeData.size()),
                  file.planeData);

        std::unique_ptr<BVIOStreamInf> kv2;
        ASSERT_EQ(container->getKV2Stream(1, kv2), Status::success);
        ASSERT_NE(kv2, nullptr);
        ASSERT_EQ(kv2->open(), Status::success);
        // Four spare bytes let readInto return more than the stored KV2 bytes if the stream were
        // longer. The buffer is then cut to the count actually read, so any extra or missing byte
        // fails the comparison.
        Bytes kv2Bytes(file.kv2.size() + 4);
        kv2Bytes.resize(kv2->readInto(kv2Bytes));
        EXPECT_EQ(kv2Bytes, file.kv2);

        const KV3Packet* unknown = nullptr;
        ASSERT_EQ(container->findPacket(KV3PacketType::query(0, 3, 4, 5), unknown),
                  Status::success);
        // The packet of type 0 reads back as a KV3UnknownPacket, whose data must be the opaque
        // bytes as written.
        const auto* opaque = dynamic_cast<const KV3UnknownPacket*>(unknown);
        ASSERT_NE(opaque, nullptr);
        EXPECT_EQ(Bytes(opaque->getData().begin(), opaque->getData().end()), file.opaque);
    }
}

TEST(KV3WriterRoundTrip, PacketsWriteThemselvesBack)
{
    const SampleFile file = makeSampleFile();
    std::unique_ptr<KV3FileSimpleContainer> container;
    ASSERT_EQ(openContainer(file.bytes, container), Status::success);
    // Four packets found in the sample file are written by their own write method after a fresh
    // signature. Each is then looked up in the copy by type, ids and image index.
    const KV3Packet* packets[4] = {};
    ASSERT_EQ(container->findPacket(KV3PacketType::query(6, -1, -1, -1), packets[0]),
              Status::success);
    ASSERT_EQ(container->findPacket(KV3PacketType::query(1, -1, -1, 0), packets[1]),
              Status::success);
    ASSERT_EQ(container->findPacket(KV3PacketType::query(2, 1, 0, 0), packets[2]), Status::success);
    ASSERT_EQ(container->findPacket(KV3PacketType::query(0, -1, -1, -1), packets[3]),
              Status::success);

    auto out = createMemoryStream();
    KV3ContainerWriter writer(*out);
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV3), Status::success);
    for (const KV3Packet* packet : packets) {
        ASSERT_NE(packet, nullptr);
        ASSERT_EQ(packet->write(*out), Status::success);
    }
    std::unique_ptr<KV3FileSimpleContainer> copy;
    ASSERT_EQ(openContainer(bytesOf(*out), copy), Status::success);
    for (const KV3Packet* packet : packets) {
        const KV3PacketType& h = packet->getHeader();
        const KV3Packet* reread = nullptr;
        ASSERT_EQ(
            copy->findPacket(KV3PacketType::query(h.type, h.id1, h.id2, h.imageIndex), reread),
            Status::success);
        ASSERT_NE(reread, nullptr);
        // isEqual compares each packet read from the copy with the packet it was written from.
        EXPECT_TRUE(reread->isEqual(*packet)) << "type " << h.type;
    }

    // Packets that only point into their file cannot.
    const KV3PlanesetPacket* planeset = nullptr;
    ASSERT_EQ(container->getPlaneset(0, planeset), Status::success);
    EXPECT_EQ(planeset->write(*out), Status::korvidBadContext);
}

TEST(KV3WriterRoundTrip, DatabaseWritesTheWholeFile)
{
    // A default SampleFile is used only for its metadata and opaque bytes; its file bytes play no
    // part here.
    SampleFile file;
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV4), Status::success);
    ASSERT_EQ(writer.writeContentsPacket(2), Status::success);
    ASSERT_EQ(writer.writeHeaderPacket(makeInfo(0)), Status::success);
    ASSERT_EQ(writer.writeClassicalMetadata(0, file.metadata), Status::success);
    ASSERT_EQ(writer.writeUnknownPacket(1, 2, 3, file.opaque), Status::success);
    const Bytes original = bytesOf(*stream);

    auto source = streamOf(original);
    KV3PacketDB db;
    ASSERT_EQ(db.read(*source), Status::success);
    auto out = createMemoryStream();
    // db.write is given the source stream as well as the output, and the result must equal the
    // original byte for byte.
    ASSERT_EQ(db.write(*out, *source), Status::success);
    EXPECT_EQ(bytesOf(*out), original);

    // Reading the rewritten bytes must give a database equal to the first one.
    KV3PacketDB again;
    auto copy = streamOf(bytesOf(*out));
    ASSERT_EQ(again.read(*copy), Status::success);
    EXPECT_TRUE(again.isEqual(db));
}

} // namespace
