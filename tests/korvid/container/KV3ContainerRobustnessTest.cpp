/*
 * Checks that container reading never gets past damaged input. exercise opens a byte span as a
 * container, loads it and asks for every part of every image, and returns the first failing
 * status. The inputs are a rich file built with KV3ContainerWriter and a sample file, each read
 * whole, cut at every byte and with random bytes overwritten.
 */
#include "korvid/KV3ContainerTestFiles.h"

#include "base/StatusCodes.h"
#include "korvid/container/KV3Container.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

using namespace Brevant;
using namespace Brevant::KV3Test;

namespace {

// Everything a reader would ask of a container; the first failure's status.
BV_STATUS exercise(std::span<const std::uint8_t> bytes)
{
    std::unique_ptr<KV3FileSimpleContainer> container;
    // A container that fails to open is reported at once, since there is nothing more to ask of
    // it.
    if (BV_STATUS st = openContainer(bytes, container, false))
        return st;
    BV_STATUS first = loadAll(*container);
    // Keeps only the first failure, but every accessor still runs so the later reads also meet the
    // damaged data.
    auto note = [&first](BV_STATUS st) {
        if (first == Status::success)
            first = st;
    };
    for (const KV3ImageDesc& image : container->getImageList()) {
        // KV2 images have only a stream to fetch.
        if (image.imageType == kKV3ImageTypeKV2) {
            std::unique_ptr<BVIOStreamInf> kv2;
            note(container->getKV2Stream(image.imageId, kv2));
            continue;
        }
        const KV3HeaderPacket* header = nullptr;
        const KV3PlanesetPacket* planeset = nullptr;
        KV3ImageProperties props;
        bool present = false;
        note(container->getImageHeader(image.imageId, header));
        note(container->getPlaneset(image.imageId, planeset));
        note(container->getImageProperties(image.imageId, props, present));
        // The metadata block is requested only when the container reports that it exists.
        if (container->hasMetadataBlock(1, 0, image.imageId)) {
            auto block = createMemoryStream();
            note(container->getMetadataBlock(1, 0, image.imageId, *block));
        }
    }
    return first;
}

// A file with a table of contents, a window, float ranges and appended packets.
Bytes makeRichFile()
{
    // ASSERT cannot be used in a function that returns a value, so EXPECT reports the write
    // failures here instead.
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    KV3ImageInfo info = makeInfo(1, 64, 48, 3, 8, 2);
    info.dataTypeCode = 13;
    info.floatRanges = {{0.0f, 0, 0, 1.0f}, {1.0f, 0, 0, 2.0f}};
    info.hasWindow = true;
    info.windowX0 = 2;
    info.windowX1 = 20;
    info.windowY0 = 3;
    info.windowY1 = 10;
    // At level offset 1 the 64 x 48 image is 32 x 24, so the 2..20 by 3..10 window fits.
    info.levelOffset = 1;
    KV3ImageProperties props;
    props.geoTransform = std::array<double, 6>{1, 2, 3, 4, 5, 6};
    props.value = 3;
    props.noData = KV3PixelRecord{KV3PixelRecord::kUInt16, {1, 2}};
    props.background = KV3PixelRecord{KV3PixelRecord::kSInt8, {-1, -2}};
    const Bytes metadata{0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes planes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes kv2{'k', 'o', 'r', 'v', 2, 0, 0, 0};

    // The packets are encoded first so their headers can go into the table of contents, which is
    // written ahead of them.
    KV3EncodedPacket header, properties, planeset;
    EXPECT_EQ(encodeKV3HeaderPacket(info, header), Status::success);
    EXPECT_EQ(encodeKV3ImagePropertiesPacket(1, props, properties), Status::success);
    EXPECT_EQ(encodeKV3PlanesetPacket(1, 1, 2, planes, 1, planeset), Status::success);
    const KV3PacketType plan[] = {header.header, properties.header, planeset.header};
    EXPECT_EQ(writer.writeSignature(KorvidGeneration::KV4), Status::success);
    EXPECT_EQ(writer.writeClassicalMetadata(1, metadata), Status::success);
    EXPECT_EQ(writer.writeContentsPacketWithTable(2, plan), Status::success);
    EXPECT_EQ(writer.writePacket(header), Status::success);
    EXPECT_EQ(writer.writePacket(properties), Status::success);
    EXPECT_EQ(writer.writePacket(planeset), Status::success);
    // A second image header, a KV2 packet and an unknown packet follow, so the reader also meets
    // types beyond image 1.
    EXPECT_EQ(writer.writeHeaderPacket(makeInfo(2, 16, 16, 1, 8, 1)), Status::success);
    EXPECT_EQ(writer.writeKV2Packet(3, kv2), Status::success);
    EXPECT_EQ(writer.writeUnknownPacket(1, 2, 3, planes), Status::success);
    return bytesOf(*stream);
}

TEST(KV3ContainerRobustness, SoundFilesReadWhole)
{
    EXPECT_EQ(exercise(makeRichFile()), Status::success);
    EXPECT_EQ(exercise(makeSampleFile().bytes), Status::success);
}

TEST(KV3ContainerRobustness, TruncatedAtEveryByte)
{
    for (const Bytes& file : {makeRichFile(), makeSampleFile(KorvidGeneration::KV4).bytes}) {
        // A cut between two packets leaves a valid, shorter file.
        auto whole = streamOf(file);
        KV3PacketDB db;
        ASSERT_EQ(db.read(*whole), Status::success);
        // A cut after the first eight bytes counts as a boundary, as does the end of each packet's
        // payload.
        std::set<std::size_t> boundaries{8};
        for (const auto& entry : db.getEntries())
            boundaries.insert(
                static_cast<std::size_t>(entry->getPayloadOffset() + entry->getPayloadLength()));
        for (std::size_t size = 0; size < file.size(); ++size) {
            SCOPED_TRACE(size);
            // Only one direction is checked: any size that still reads cleanly must be a boundary,
            // and failing at a boundary is allowed.
            if (exercise(std::span(file).first(size)) == Status::success) {
                EXPECT_TRUE(boundaries.count(size));
            }
        }
    }
}

TEST(KV3ContainerRobustness, FlippedBytes)
{
    const Bytes file = makeRichFile();
    // A fixed seed makes the same corruptions happen on every run.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> where(0, file.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    std::uniform_int_distribution<int> count(1, 4);
    int failures = 0;
    for (int round = 0; round < 3000; ++round) {
        Bytes spoiled = file;
        // One to four positions get random values, which can match the original byte.
        for (int i = count(random); i > 0; --i)
            spoiled[where(random)] = static_cast<std::uint8_t>(value(random));
        // A status either way; the sanitizers watch for the rest.
        if (exercise(spoiled) != Status::success)
            ++failures;
    }
    // At least one corrupted file must be refused, so the reader does detect damage.
    EXPECT_GT(failures, 0);
}

} // namespace
