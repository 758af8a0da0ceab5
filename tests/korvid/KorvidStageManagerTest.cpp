// The Korvid stage manager: image lists, overview images, the memory-usage
// switch of AUTO files and KV2 images inside containers.

#include "base/Status.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "korvid/KV3ContainerTestFiles.h"
#include "korvid/container/KV3PacketType.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/KV3SingleImageReader.h"
#include "korvid/container/KV3Writer.h"
#include "korvid/KV4SingleImageReader.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/kv2/KV2Status.h"
#include "korvid/KorvidReaderTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace Brevant {
namespace {

using namespace KorvidTest;
using Manager = KorvidImageStageManager;

// Short names for the memory-usage values that the cases below combine.
constexpr KorvidMemoryUsage kAuto = KorvidMemoryUsage::AUTO;
constexpr KorvidMemoryUsage kLow = KorvidMemoryUsage::LOW;
constexpr KorvidMemoryUsage kMedium = KorvidMemoryUsage::MEDIUM;
// Not a usage: kept as it is.
constexpr auto kUnknownUsage = static_cast<KorvidMemoryUsage>(5);
// With KEEP_OPEN the container's stream stays open after open returns. With TRANSIENT the KV2 test
// below expects the stream to be closed between calls.
constexpr KorvidStreamUsage kKeepOpen = KorvidStreamUsage::KEEP_OPEN;
constexpr KorvidStreamUsage kTransient = KorvidStreamUsage::TRANSIENT;

// A container file made packet by packet.
std::string writeContainer(const TempDir& dir, const std::string& name, KorvidGeneration generation,
                           const std::function<void(KV3ContainerWriter&)>& packets)
{
    // The whole container is built in memory and written to a file in one step, so the manager
    // only ever opens a complete file.
    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    // The signature goes before any packet the caller writes. EXPECT is used rather than ASSERT
    // because gtest's ASSERT macros need a void function.
    EXPECT_EQ(writer.writeSignature(generation), Status::success);
    packets(writer);
    const auto data = stream->getData();
    const std::string path = dir.file(name);
    writeBytes(path, {data.begin(), data.end()});
    return path;
}

// Creates a fresh manager and opens it. The status is checked with EXPECT, so callers still get
// the manager back when they test an expected failure.
BVIReference<Manager> openManager(const std::string& path, KorvidMemoryUsage memoryUsage,
                                  KorvidStreamUsage streamUsage = kTransient,
                                  BV_STATUS expected = Status::success)
{
    BVIReference<Manager> manager(new Manager());
    EXPECT_EQ(manager->open(BVFileSpec(path), memoryUsage, streamUsage), expected);
    return manager;
}

// Asks the manager for the stage at index and passes the result, null on failure, to a StageHandle
// for the caller.
StageHandle<BVIImageStage> createImage(Manager& manager, std::uint32_t index,
                                       BV_STATUS expected = Status::success)
{
    BVIImageStage* stage = nullptr;
    EXPECT_EQ(manager.createImageStage(index, &stage), expected);
    // A stage must come back exactly when the call succeeds, and no stage on any failure.
    EXPECT_EQ(stage != nullptr, expected == Status::success);
    return StageHandle<BVIImageStage>(stage);
}

TEST(KorvidStageManagerTest, DescriptorsFollowTheImageList)
{
    // Each entry of list pairs an image id with a second field that the manager maps to a
    // generation. kinds holds the expected generations of the non-overview images, in order.
    struct Case {
        std::vector<KV3ImageDesc> list;
        std::int32_t overviewId;
        BV_STATUS expected;
        std::vector<KorvidGeneration> kinds;
        std::optional<KorvidGeneration> overviewKind;
    };
    using enum KorvidGeneration;
    // In these cases the second field 2 gives KV3, 3 gives KV2 and 5 gives KV4. The values 0, 1
    // and 4 fail with korvidUnknownTileFormat, also when the bad entry is the overview. An
    // overview id of -1 means there is none. A listed overview id is taken out of the image list,
    // so the third case keeps one KV4 image and an overview of kind KV3, and the fourth case
    // leaves no images at all.
    const Case cases[] = {
        {{{0, 2}}, -1, Status::success, {KV3}, {}},
        {{{0, 5}, {1, 5}, {2, 3}}, -1, Status::success, {KV4, KV4, KV2}, {}},
        {{{4, 5}, {7, 2}}, 7, Status::success, {KV4}, KV3},
        {{{0, 5}}, 0, Status::success, {}, KV4},
        {{{0, 5}, {1, 0}}, -1, Status::korvidUnknownTileFormat, {}, {}},
        {{{0, 4}}, -1, Status::korvidUnknownTileFormat, {}, {}},
        {{{0, 5}, {1, 1}}, 1, Status::korvidUnknownTileFormat, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.size());
        std::vector<Manager::ImageDescriptor> images;
        std::optional<Manager::ImageDescriptor> overview;
        // ASSERT ends the test on a wrong status, since the outputs mean nothing then.
        ASSERT_EQ(Manager::buildImageDescriptors(c.list, c.overviewId, images, overview),
                  c.expected);
        // When the build fails, images and overview are left unchecked.
        if (c.expected != Status::success)
            continue;
        std::vector<KorvidGeneration> kinds;
        for (const auto& d : images)
            kinds.push_back(d.kind);
        EXPECT_EQ(kinds, c.kinds);
        EXPECT_EQ(overview.has_value(), c.overviewKind.has_value());
        if (overview) {
            EXPECT_EQ(overview->kind, c.overviewKind);
            // The overview keeps the id it was requested under, not its position in the list.
            EXPECT_EQ(overview->imageId, c.overviewId);
        }
    }
}

TEST(KorvidStageManagerTest, AutoTurnsLowOnlyAboveTheThreshold)
{
    // half is 1 << 27, so two halves add up to exactly 1 << 28, the boundary these cases pin down.
    constexpr std::int64_t half = std::int64_t{1} << 27;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    struct Case {
        KorvidMemoryUsage usage;
        std::vector<std::int64_t> estimates;
        KorvidMemoryUsage expected;
    };
    // LOW needs the summed estimates to be strictly above 1 << 28. Exactly 1 << 28, whether in one
    // image or as two halves, stays AUTO, and one more byte turns it LOW. Two maximal estimates
    // must still give LOW, so their sum must not wrap to a negative value. An empty list stays
    // AUTO. LOW, MEDIUM and the unknown value 5 pass through unchanged.
    const Case cases[] = {
        {kAuto, {}, kAuto},
        {kAuto, {half, half}, kAuto},
        {kAuto, {half, half + 1}, kLow},
        {kAuto, {std::int64_t{1} << 28}, kAuto},
        {kAuto, {(std::int64_t{1} << 28) + 1}, kLow},
        {kAuto, {most, most}, kLow},
        {kLow, {most}, kLow},
        {kMedium, {most}, kMedium},
        {kUnknownUsage, {most}, kUnknownUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.estimates.size());
        EXPECT_EQ(Manager::decideMemoryUsage(c.usage, c.estimates), c.expected);
    }
}

TEST(KorvidStageManagerTest, TwoLargeImagesSwitchAutoToLowBeforeAnyReader)
{
    // Headers of two large images without plane data: only the estimates matter.
    KV3ImageInfo big = KV3Test::makeInfo(0, 14000, 14000, 3, 16, 1);
    // computeSubbandTable runs on the info before its estimate is taken.
    ASSERT_EQ(computeSubbandTable(big), Status::success);
    const std::int64_t estimate = KV3PlaneSource::estimateMemory(big, 0);
    // One estimate bounded between half the threshold and the threshold is what makes the cases
    // meaningful: one such image alone stays under the threshold, two together go over it.
    ASSERT_GT(estimate, Manager::kLowMemoryThreshold / 2);
    ASSERT_LT(estimate, Manager::kLowMemoryThreshold);

    TempDir dir;
    const std::string two = writeContainer(dir, "two.kv4", KorvidGeneration::KV4, [&](auto& w) {
        // The fourth and fifth makeInfo arguments are the level count and block size, as the
        // overview test's descriptors show. Each packet write must return 0.
        EXPECT_EQ(w.writeHeaderPacket(KV3Test::makeInfo(0, 14000, 14000, 3, 16, 1)), 0u);
        EXPECT_EQ(w.writeHeaderPacket(KV3Test::makeInfo(1, 14000, 14000, 3, 16, 1)), 0u);
    });
    const std::string one = writeContainer(dir, "one.kv4", KorvidGeneration::KV4, [&](auto& w) {
        EXPECT_EQ(w.writeHeaderPacket(KV3Test::makeInfo(0, 14000, 14000, 3, 16, 1)), 0u);
    });
    struct Case {
        const std::string& path;
        KorvidMemoryUsage usage;
        KorvidMemoryUsage expected;
    };
    // Only the two-image file under AUTO switches to LOW. MEDIUM and the unknown value are kept
    // even though the estimates exceed the threshold.
    const Case cases[] = {{two, kAuto, kLow},
                          {one, kAuto, kAuto},
                          {two, kMedium, kMedium},
                          {two, kUnknownUsage, kUnknownUsage}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(static_cast<int>(c.usage)));
        // openManager defaults to TRANSIENT, which the reader is expected to inherit below.
        auto manager = openManager(c.path, c.usage);
        EXPECT_EQ(manager->getMemoryUsage(), c.expected);
        auto stage = createImage(*manager, 0);
        // A KV4 container's image opens as a KV4SingleImageReader, and the decided usage must
        // reach that reader, not only the manager.
        const auto* reader = dynamic_cast<KV4SingleImageReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getMemoryUsage(), c.expected);
        EXPECT_EQ(reader->getStreamUsage(), kTransient);
    }
}

TEST(KorvidStageManagerTest, OverviewIsNotAnImageAndOpensAsKV4)
{
    TempDir dir;
    struct Case {
        KorvidGeneration generation;
        std::int32_t overviewId;
        std::uint32_t images;
    };
    // A contents packet naming an id makes that header the overview, so one of the two headers
    // remains an image. With id -1 no contents packet is written, so both headers are images and
    // there is no overview. The first case checks that a KV3 container's overview still opens with
    // the KV4 reader.
    const Case cases[] = {
        {KorvidGeneration::KV3, 1, 1},
        {KorvidGeneration::KV4, 1, 1},
        {KorvidGeneration::KV4, -1, 2},
        {KorvidGeneration::KV4, 0, 1},
    };
    // index makes each case's file name unique and labels its trace.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        // The image header has 2 levels, block size 16 and segment values. The overview header has
        // 1 level and block size 8, which lets the descriptor checks below tell the two apart.
        KV3ImageInfo image = KV3Test::makeInfo(0, 100, 60, 2, 16, 3);
        image.hasSegmentValues = true;
        const KV3ImageInfo overview = KV3Test::makeInfo(1, 25, 15, 1, 8, 3);
        const std::string path = writeContainer(
            dir, "overview" + std::to_string(index++) + ".kv4", c.generation, [&](auto& w) {
                EXPECT_EQ(w.writeHeaderPacket(image), 0u);
                EXPECT_EQ(w.writeHeaderPacket(overview), 0u);
                if (c.overviewId >= 0) {
                    EXPECT_EQ(w.writeContentsPacket(static_cast<std::uint32_t>(c.overviewId)), 0u);
                }
            });
        auto manager = openManager(path, kLow);
        ASSERT_EQ(manager->getNumImages(), c.images);
        // An index equal to the image count is one past the end and is refused.
        createImage(*manager, c.images, Status::badParameter);

        BVIImageStage* overviewStage = nullptr;
        // Success is expected even with no overview; the stage pointer then stays null.
        ASSERT_EQ(manager->createOverviewImageStage(&overviewStage), Status::success);
        // Wrapped before the ASSERTs that follow, since they can leave the loop.
        StageHandle<BVIImageStage> held(overviewStage);
        ASSERT_EQ(overviewStage != nullptr, c.overviewId >= 0);
        if (!overviewStage)
            continue;
        const auto* reader = dynamic_cast<KV4SingleImageReader*>(overviewStage);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getImageId(), c.overviewId);
        const auto& d = *manager->getOverviewDescriptor();
        EXPECT_EQ(d.imageId, c.overviewId);
        // The values come from the overview's own header: id 1 is the small header, id 0 the large
        // one.
        EXPECT_EQ(d.numLevels, c.overviewId == 1 ? 1u : 2u);
        EXPECT_EQ(d.blockSize, c.overviewId == 1 ? 8u : 16u);
        if (c.images == 0)
            continue;
        // The image opens with the reader of its generation, filling its descriptor.
        auto first = createImage(*manager, 0);
        if (c.generation == KorvidGeneration::KV3)
            EXPECT_NE(dynamic_cast<KV3SingleImageReader*>(first.get()), nullptr);
        else
            EXPECT_NE(dynamic_cast<KV4SingleImageReader*>(first.get()), nullptr);
        // Image 0 is the first header unless that one is the overview.
        const bool firstIsImage = c.overviewId != 0;
        EXPECT_EQ(manager->getImageDescriptors()[0].imageId, firstIsImage ? 0 : 1);
        EXPECT_EQ(manager->getImageDescriptors()[0].numLevels, firstIsImage ? 2u : 1u);
        EXPECT_EQ(manager->getImageDescriptors()[0].blockSize, firstIsImage ? 16u : 8u);
        EXPECT_EQ(manager->getImageDescriptors()[0].segmentValues, firstIsImage ? 1u : 0u);
    }
}

TEST(KorvidStageManagerTest, BadCallsAreRefused)
{
    TempDir dir;
    const std::string path = writeContainer(dir, "one.kv4", KorvidGeneration::KV4, [&](auto& w) {
        EXPECT_EQ(w.writeHeaderPacket(KV3Test::makeInfo(0)), 0u);
    });
    auto manager = openManager(path, kLow);
    // Null output pointers are refused.
    EXPECT_EQ(manager->createImageStage(0, nullptr), Status::badParameter);
    EXPECT_EQ(manager->createOverviewImageStage(nullptr), Status::badParameter);
    // Index 1 is past the single image.
    createImage(*manager, 1, Status::badParameter);
    // Opened once only.
    EXPECT_EQ(manager->open(BVFileSpec(path), kLow, kTransient), Status::korvidBadContext);
    std::unique_ptr<BVIOStreamInf> stream;
    // Image 0 here is a KV4 image, so it has no KV2 stream to give.
    EXPECT_EQ(manager->createKV2Stream(0, stream), Status::badParameter);
}

// Reads `count` bytes from the stream's current position.
std::vector<std::uint8_t> readSome(BVIOStreamInf& stream, std::size_t count)
{
    // readInto reports how many bytes it read and the vector is cut to that count, so a read near
    // the end of the stream yields fewer bytes or none.
    std::vector<std::uint8_t> out(count);
    out.resize(stream.readInto(out));
    return out;
}

TEST(KorvidStageManagerTest, KV2ImagesOfAContainerGetAStreamOfTheirOwn)
{
    StatusStackScope stack;
    TempDir dir;
    // An 8-byte prefix followed by 200 bytes of i * 7 modulo 256, so any skipped, repeated or
    // shifted byte makes the comparison below fail.
    std::vector<std::uint8_t> kv2 = {'k', 'o', 'r', 'v', 2, 0, 0, 0};
    for (int i = 0; i < 200; ++i)
        kv2.push_back(static_cast<std::uint8_t>(i * 7));
    const std::string path = writeContainer(dir, "mixed.kv4", KorvidGeneration::KV4, [&](auto& w) {
        // Image 0 is the KV2 payload and image 1 a small KV4 header.
        EXPECT_EQ(w.writeKV2Packet(0, kv2), 0u);
        EXPECT_EQ(w.writeHeaderPacket(KV3Test::makeInfo(1)), 0u);
    });

    for (const KorvidStreamUsage streamUsage : {kTransient, kKeepOpen}) {
        SCOPED_TRACE(static_cast<int>(streamUsage));
        auto manager = openManager(path, kAuto, streamUsage);
        ASSERT_EQ(manager->getNumImages(), 2u);
        EXPECT_TRUE(manager->holdsKV2());
        EXPECT_TRUE(manager->holdsKV4());
        EXPECT_FALSE(manager->holdsKV3());
        // The one KV4 image is small, so AUTO is not switched to LOW.
        EXPECT_EQ(manager->getMemoryUsage(), kAuto);
        KV3FileSimpleContainer& container = *manager->getContainer();
        // Right after open, the container's stream is open only under KEEP_OPEN.
        EXPECT_EQ(container.getStream().isOpen(), streamUsage == kKeepOpen);

        std::unique_ptr<BVIOStreamInf> own;
        ASSERT_EQ(manager->createKV2Stream(0, own), Status::success);
        ASSERT_NE(own, nullptr);
        // Image 1 is the KV4 image, so it has no KV2 stream.
        EXPECT_NE(manager->createKV2Stream(1, own), Status::success);
        // Asked again so the stream read below comes from a successful call, whatever the failed
        // call left in own.
        ASSERT_EQ(manager->createKV2Stream(0, own), Status::success);
        ASSERT_EQ(own->open(), Status::success);
        // The first 100 bytes are read before the container touches its stream and the rest after,
        // so the own stream has to keep its position across that.
        std::vector<std::uint8_t> read = readSome(*own, 100);
        // The container opens, moves and closes its own stream meanwhile.
        const KV3HeaderPacket* header = nullptr;
        ASSERT_EQ(container.getImageHeader(1, header), Status::success);
        ASSERT_NE(header, nullptr);
        const auto rest = readSome(*own, 1000);
        read.insert(read.end(), rest.begin(), rest.end());
        // 100 bytes plus the remaining 108 make up the whole payload, because the request for 1000
        // stops at the payload's end.
        EXPECT_EQ(read, kv2);
        EXPECT_EQ(own->close(), Status::success);
        // Closing the own stream leaves the container's stream in its usual state for this usage.
        EXPECT_EQ(container.getStream().isOpen(), streamUsage == kKeepOpen);

        // The KV4 image is read as usual; the KV2 decoder refuses the
        // payload's major version 2.
        createImage(*manager, 1);
        // The KV4 image still opens after the KV2 stream was used.
        createImage(*manager, 0, KV2Status::unsupportedVersion);
    }

    // The container's own range stream shares the container's stream, which
    // a transient container closes under it.
    auto manager = openManager(path, kLow, kTransient);
    std::unique_ptr<BVIOStreamInf> shared;
    // This stream comes from the container itself, not from createKV2Stream on the manager.
    ASSERT_EQ(manager->getContainer()->getKV2Stream(0, shared), Status::success);
    ASSERT_EQ(shared->open(), Status::success);
    EXPECT_EQ(readSome(*shared, 100).size(), 100u);
    const KV3HeaderPacket* header = nullptr;
    ASSERT_EQ(manager->getContainer()->getImageHeader(1, header), Status::success);
    // After the header read the shared stream yields nothing, whereas the own stream above still
    // returned its remaining bytes.
    EXPECT_TRUE(readSome(*shared, 1000).empty());
}

} // namespace
} // namespace Brevant
