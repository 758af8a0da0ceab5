// Single-image Korvid readers behind the factory's reader: band selection,
// georeferencing, metadata, memory usage, worker threads and sizes.

#include "core/Delegates.h"
#include "core/GeoCoord.h"
#include "korvid/decode/KV3DecodeContext.h"
#include "korvid/decode/KV3DecoderTool.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/KV4SingleImageReader.h"
#include "korvid/KorvidImageReader.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/KorvidReaderTestSupport.h"
#include "korvid/KorvidSingleImageReaderBase.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "core/StandardMetadata.h"

#include <gtest/gtest.h>

#include <string>

namespace Brevant {
namespace {

using namespace KorvidTest;

// Writes stage to the file name in dir with the given options. A failed encode is only an EXPECT,
// so the path comes back either way and the later open reports the failure too.
std::string encode(const TempDir& dir, const std::string& name, BVIImageStage& stage,
                   KV3EncoderOptions options = {})
{
    const std::string path = dir.file(name);
    EXPECT_EQ(KV3Encoder::encodeFile(stage, path, options), Status::success);
    return path;
}

// Opens path with a KorvidImageReader made directly, without the factory, so tests can reach its
// single image and manager. useWorldFile decides whether a world file beside the file is read.
StageHandle<KorvidImageReader> createReader(const std::string& path,
                                            KorvidMemoryUsage memoryUsage = KorvidMemoryUsage::LOW,
                                            bool useWorldFile = false)
{
    StageHandle<KorvidImageReader> reader(new KorvidImageReader());
    EXPECT_EQ(reader->create(BVFileSpec(path), useWorldFile, memoryUsage,
                             KorvidStreamUsage::TRANSIENT),
              Status::success);
    return reader;
}

// The bands of `full` named by `list`, in that order.
Bands pick(const Bands& full, const std::vector<std::uint16_t>& list)
{
    // Bands may repeat and come in any order. Each index must be below full.size(), since nothing
    // checks it.
    Bands out;
    for (std::uint16_t b : list)
        out.push_back(full[b]);
    return out;
}

TEST(KorvidSingleImageReaderTest, KV4DecodesBandSubsetsInAnyOrder)
{
    TempDir dir;
    // The 45 x 33 size is not a multiple of the 8-pixel blocks, and the UINT16 stage has a fourth
    // band. So edge blocks and a band count beyond three are both covered.
    auto rgb = makeStage(45, 33, 3, UINT8, 3);
    auto four = makeStage(40, 30, 4, UINT16, 4);
    KV3EncoderOptions options;
    options.blockSize = 8;
    options.levels = 2;
    const std::string yiqPath = encode(dir, "yiq.kv4", *rgb, options);
    const std::string fourPath = encode(dir, "four.kv4", *four, options);

    struct Case {
        // Held by reference; the two path strings outlive the cases array.
        const std::string& path;
        std::vector<std::uint16_t> bands;
    };
    const Case cases[] = {
        // Only band 0 of a YIQ image: all three are decoded for the transform.
        {yiqPath, {0}},
        {yiqPath, {1}},
        {yiqPath, {2}},
        {yiqPath, {2, 0}},
        {yiqPath, {1, 2}},
        {yiqPath, {2, 1, 0}},
        {yiqPath, {0, 1, 2}},
        {fourPath, {3}},
        {fourPath, {3, 0}},
        {fourPath, {1, 3, 2}},
        {fourPath, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.bands.size()) + " bands from " +
                     std::to_string(c.bands[0]));
        auto reader = createReader(c.path);
        // Both files are KV4, so the reader's single image must be a KV4SingleImageReader.
        ASSERT_NE(dynamic_cast<KV4SingleImageReader*>(reader->getSingleImage()), nullptr);
        // The reader's pixel layout restricted to c.bands, in that order.
        const BVIPixel props(reader->getPixelProps(), c.bands.data(),
                             static_cast<std::uint16_t>(c.bands.size()));
        for (const double mag : {1.0, 0.5, 0.25}) {
            SCOPED_TRACE(mag);
            // All bands in stored order form the reference. The selected read must equal those
            // bands as picked by c.bands.
            const Bands full = readBands(*reader, mag);
            EXPECT_EQ(readBands(*reader, mag, &props), pick(full, c.bands));
        }
    }
}

TEST(KorvidSingleImageReaderTest, ABandNamedTwice)
{
    TempDir dir;
    auto rgb = makeStage(20, 10, 3, UINT8);
    // Band 1 asked for twice in one layout.
    const std::vector<std::uint16_t> twice = {1, 1};
    struct Case {
        KorvidGeneration generation;
        BV_STATUS expected;
    };
    // KV4 hands the list to the decoder tool, which refuses it; KV3 decodes
    // every band and copies the ones asked for.
    const Case cases[] = {{KorvidGeneration::KV4, Status::korvidBadBandSelection},
                          {KorvidGeneration::KV3, Status::success}};
    for (const Case& c : cases) {
        KV3EncoderOptions options;
        options.generation = c.generation;
        const std::string path =
            encode(dir, c.generation == KorvidGeneration::KV4 ? "a.kv4" : "a.kv3", *rgb, options);
        auto reader = createReader(path);
        const BVIPixel props(reader->getPixelProps(), twice.data(), 2);
        BV_STATUS status = Status::failure;
        // Given a status pointer, readBands does not EXPECT success, so the refusal expected for
        // KV4 does not fail the test by itself.
        const Bands got = readBands(*reader, 1.0, &props, &status);
        EXPECT_EQ(status, c.expected);
        if (status == Status::success) {
            // Compared exactly with the source stage's band 1, taken twice.
            EXPECT_EQ(got, pick(readBands(*rgb, 1.0), twice));
        }
    }
}

// The rotation terms are always expected to be zero here.
void expectGeo(const BVIGeoCoord& geo, double ulx, double uly, double xres, double yres)
{
    EXPECT_DOUBLE_EQ(geo.getULX(), ulx);
    EXPECT_DOUBLE_EQ(geo.getULY(), uly);
    EXPECT_DOUBLE_EQ(geo.getXRes(), xres);
    EXPECT_DOUBLE_EQ(geo.getYRes(), yres);
    EXPECT_DOUBLE_EQ(geo.getXRot(), 0.0);
    EXPECT_DOUBLE_EQ(geo.getYRot(), 0.0);
}

TEST(KorvidSingleImageReaderTest, GeoreferencingFromPropertiesMetadataAndWorldFile)
{
    TempDir dir;
    // The properties record: y resolution made negative.
    auto recorded = makeStage(16, 12, 1, UINT8);
    ASSERT_EQ(recorded->setGeoCoord(BVIGeoCoord(500.5, 900.25, 2.0, 3.0, 0.0, 0.0)), 0u);
    const std::string recordedPath = encode(dir, "recorded.kv4", *recorded);
    auto reader = createReader(recordedPath);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    expectGeo(reader->getGeoCoord(), 500.5, 900.25, 2.0, -3.0);

    // A world file beside the file wins when asked for.
    std::ofstream(dir.file("recorded.k4w")) << "4\n0\n0\n-5\n100\n200\n";
    // The six world-file lines give x resolution 4, two zero rotations, y resolution -5 and
    // upper-left 100, 200. With useWorldFile true these replace the recorded transform.
    expectGeo(createReader(recordedPath, KorvidMemoryUsage::LOW, true)->getGeoCoord(), 100.0, 200.0, 4.0, -5.0);
    // The same file opened with useWorldFile false ignores the world file.
    expectGeo(createReader(recordedPath, KorvidMemoryUsage::LOW, false)->getGeoCoord(), 500.5, 900.25, 2.0, -3.0);
    BV_STATUS status = Status::failure;
    // The factory passes useWorldFile through to the reader.
    auto viaFactory = openWithFactory(recordedPath, true, status);
    ASSERT_EQ(status, Status::success);
    expectGeo(viaFactory->getGeoCoord(), 100.0, 200.0, 4.0, -5.0);
    // One that does not parse is passed over.
    std::ofstream(dir.file("recorded.k4w")) << "4\n0\n";
    // Two lines instead of six, so the reader falls back to the recorded transform.
    expectGeo(createReader(recordedPath, KorvidMemoryUsage::LOW, true)->getGeoCoord(), 500.5, 900.25, 2.0, -3.0);

    // Without a record, the metadata's standard records; without those, none.
    auto described = makeStage(16, 12, 1, UINT8);
    // Made implicit, so the transform can come only from the standard records written to its
    // metadata below.
    described->makeGeoCoordImplicit();
    BVIMetadataDatabase md;
    ASSERT_EQ(BVIStandardMetadata(&md).writeGeoCoord(BVIGeoCoord(10.0, 20.0, 0.5, -0.25, 0.0, 0.0)),
              Status::success);
    ASSERT_EQ(described->setMetadata(&md), Status::success);
    auto fromMetadata = createReader(encode(dir, "described.kv4", *described));
    EXPECT_FALSE(fromMetadata->isGeoCoordImplicit());
    expectGeo(fromMetadata->getGeoCoord(), 10.0, 20.0, 0.5, -0.25);

    auto plain = makeStage(16, 12, 1, UINT8);
    plain->makeGeoCoordImplicit();
    EXPECT_TRUE(createReader(encode(dir, "plain.kv4", *plain))->isGeoCoordImplicit());
}

TEST(KorvidSingleImageReaderTest, RecordsThatBecameProperties)
{
    TempDir dir;
    auto stage = makeStage(16, 12, 3, UINT8);
    stage->makeGeoCoordImplicit();
    BVIMetadataDatabase md;
    BVIStandardMetadata records(&md);
    // Written as standard records. After the round trip the reader must give it back as its geo
    // coord.
    ASSERT_EQ(records.writeGeoCoord(BVIGeoCoord(1.0, 2.0, 1.0, -1.0, 0.0, 0.0)), 0u);
    const std::uint32_t width = 16, height = 12;
    // Size records matching the stage's 16 x 12, added directly as UINT32 records.
    ASSERT_EQ(md.addRecord(BVIMetadataRecord("IMAGE::WIDTH", BVI_METADATA_UINT32, &width)), 0u);
    ASSERT_EQ(md.addRecord(BVIMetadataRecord("IMAGE::HEIGHT", BVI_METADATA_UINT32, &height)), 0u);
    const std::uint8_t background[3] = {1, 2, 3};
    // One background value per band, 1, 2 and 3, so each band's sample can be checked against its
    // index plus one.
    ASSERT_EQ(records.writeUint8Vector("IMAGE::DEFAULT_DATA_VALUE", background), 0u);
    ASSERT_EQ(records.writeAsciiScalar("TEST::KEPT", "yes"), 0u);
    ASSERT_EQ(stage->setMetadata(&md), Status::success);

    auto reader = createReader(encode(dir, "records.kv4", *stage));
    const BVIMetadataDatabase& kept = reader->getMetadata();
    EXPECT_TRUE(kept.hasTag("TEST::KEPT"));
    // None of these may remain in the reader's metadata, while TEST::KEPT does.
    for (const char* tag : {"IMAGE::WIDTH", "IMAGE::HEIGHT", "IMAGE::DEFAULT_DATA_VALUE",
                            "IMAGE::XY_ORIGIN", "IMAGE::X_RESOLUTION", "IMAGE::Y_RESOLUTION"})
        EXPECT_FALSE(kept.hasTag(tag)) << tag;
    // What they said is now a property.
    ASSERT_NE(reader->getBackgroundPixel(), nullptr);
    for (std::uint16_t b = 0; b < 3; ++b)
        EXPECT_EQ(reader->getBackgroundPixel()->getSample(b).getValueAsDouble(), b + 1);
    expectGeo(reader->getGeoCoord(), 1.0, 2.0, 1.0, -1.0);
}

TEST(KorvidSingleImageReaderTest, MemoryUsageChoosesThePlaneIndex)
{
    TempDir dir;
    auto stage = makeStage(30, 20, 1, UINT8);
    KV3EncoderOptions options;
    // The partial index is kept for data-first planesets of layout 1 only.
    options.layoutVersion = KV3EncoderOptions::kPipelined;
    options.layoutKind = KV3EncoderOptions::kDataFirst;
    const std::string path = encode(dir, "usage.kv4", *stage, options);
    const Bands original = readBands(*stage, 1.0);
    struct Case {
        KorvidMemoryUsage usage;
        BV_STATUS expected;
        std::int32_t model;
    };
    // AUTO, MEDIUM and HIGH give the full index, and only LOW gives the partial one. The values 0
    // and 5 lie outside the enum: create accepts them, but the first read refuses them.
    const Case cases[] = {
        {KorvidMemoryUsage::AUTO, Status::success, KV3MemoryModel::kFull},
        {KorvidMemoryUsage::LOW, Status::success, KV3MemoryModel::kPartial},
        {KorvidMemoryUsage::MEDIUM, Status::success, KV3MemoryModel::kFull},
        {KorvidMemoryUsage::HIGH, Status::success, KV3MemoryModel::kFull},
        {static_cast<KorvidMemoryUsage>(5), Status::korvidInvalidMemoryModel, 0},
        {static_cast<KorvidMemoryUsage>(0), Status::korvidInvalidMemoryModel, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.usage));
        auto reader = createReader(path, c.usage);
        // The requested usage is reported back unchanged, even when it is invalid.
        EXPECT_EQ(reader->getMemoryUsage(), c.usage);
        KorvidSingleImageReaderBase* single = reader->getSingleImage();
        EXPECT_EQ(single->getMemoryUsage(), c.usage);
        // No plane source exists before the first read; the read creates it.
        EXPECT_EQ(single->getPlaneSource(), nullptr);
        BV_STATUS status = Status::failure;
        const Bands got = readBands(*reader, 1.0, nullptr, &status);
        EXPECT_EQ(status, c.expected);
        if (c.expected != Status::success) {
            // A refused read leaves no decoder tool behind.
            EXPECT_EQ(single->getDecoderTool(), nullptr);
            continue;
        }
        EXPECT_EQ(got, original);
        ASSERT_NE(single->getPlaneSource(), nullptr);
        EXPECT_EQ(single->getPlaneSource()->getMemoryModel(), c.model);
    }
}

TEST(KorvidSingleImageReaderTest, WorkerThreadsReachTheDecoder)
{
    TempDir dir;
    auto stage = makeStage(30, 20, 1, UINT8);
    auto reader = createReader(encode(dir, "threads.kv4", *stage));
    KorvidSingleImageReaderBase* single = reader->getSingleImage();
    // A fresh reader reports -1.
    EXPECT_EQ(reader->getMaxWorkerThreads(), -1);
    // Setting the count on the reader passes it to the manager and the single image before any
    // decoder exists.
    reader->setMaxWorkerThreads(3);
    EXPECT_EQ(reader->getManager()->getMaxWorkerThreads(), 3);
    EXPECT_EQ(single->getMaxWorkerThreads(), 3);
    // The first read creates the decoder tool, which takes the count already set.
    readBands(*reader, 1.0);
    ASSERT_NE(single->getDecoderTool(), nullptr);
    EXPECT_EQ(single->getDecoderTool()->getMaxWorkerThreads(), 3);
    // A later change also reaches the decoder tool that already exists.
    reader->setMaxWorkerThreads(2);
    EXPECT_EQ(single->getDecoderTool()->getMaxWorkerThreads(), 2);
    EXPECT_EQ(reader->getMaxWorkerThreads(), 2);
    // Automatic once the decoder exists: its effective count.
    reader->setMaxWorkerThreads(-1);
    EXPECT_EQ(reader->getMaxWorkerThreads(), getKV3DefaultWorkerThreads());
    // The manager keeps the -1 as set, while the reader reports the decoder's effective count.
    EXPECT_EQ(reader->getManager()->getMaxWorkerThreads(), -1);
}

// Counts each call and returns success every time.
struct CountingProgress : BVIProgressDelegate {
    int calls = 0;
    BV_STATUS setProgress(float) override
    {
        ++calls;
        return Status::success;
    }
};

TEST(KorvidSingleImageReaderTest, DelegatesReachTheDecoder)
{
    TempDir dir;
    auto stage = makeStage(30, 20, 1, UINT8);
    auto reader = createReader(encode(dir, "delegates.kv4", *stage));
    CountingProgress progress;
    // Set before the first read, so the decoder tool that read creates must pick it up.
    reader->setProgressDelegate(&progress);
    readBands(*reader, 1.0);
    const KV3FileSimpleDecoderTool* tool = reader->getSingleImage()->getDecoderTool();
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->getProgressDelegate(), &progress);
    // At least one progress report arrived during the decode.
    EXPECT_GT(progress.calls, 0);
    // Clearing the delegate also reaches the existing tool.
    reader->setProgressDelegate(nullptr);
    EXPECT_EQ(tool->getProgressDelegate(), nullptr);
}

TEST(KorvidSingleImageReaderTest, SizesFollowTheNearestLevel)
{
    TempDir dir;
    // 37 x 29 is odd in both directions, so the reduced sizes show rounding up. For example, 37 /
    // 2 = 18.5 gives 19 and 29 / 2 = 14.5 gives 15.
    auto stage = makeStage(37, 29, 1, UINT8);
    KV3EncoderOptions options;
    options.levels = 3;
    auto reader = createReader(encode(dir, "sizes.kv4", *stage, options));
    struct Case {
        double mag;
        BV_STATUS expected;
        std::uint32_t width;
        std::uint32_t height;
    };
    // 0.75 gives full size and 0.35 gives the quarter level: 37 / 4 = 9.25 rounds up to 10, and 29
    // / 4 = 7.25 rounds up to 8. 2.0 doubles the full size, while 0.0625 lies below the 0.125 that
    // does succeed.
    const Case cases[] = {
        {1.0, Status::success, 37, 29},      {0.75, Status::success, 37, 29},
        {0.5, Status::success, 19, 15},      {0.35, Status::success, 10, 8},
        {0.125, Status::success, 5, 4},      {2.0, Status::success, 74, 58},
        {0.0625, Status::magnificationOutOfRange, 0, 0},
        {2097152.0, Status::magnificationOutOfRange, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(reader->getDimensionsAtMagnification(c.mag, w, h), c.expected);
        if (c.expected != Status::success)
            continue;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
    // Cost and modifications are the single image's.
    const BVIScene scene(0, 0, 10, 10, 0.5);
    EXPECT_EQ(reader->getReadCost(scene), reader->getSingleImage()->getReadCost(scene));
    EXPECT_EQ(reader->getModifications(scene), reader->getSingleImage()->getModifications(scene));
    EXPECT_EQ(reader->getSingleImage()->getStripHeight(), 64u);
    // Three levels, as encoded, on both the reader and its single image.
    EXPECT_EQ(reader->getNumLevels(), 3u);
    EXPECT_EQ(reader->getSingleImage()->getNumLevels(), 3u);
}

} // namespace
} // namespace Brevant
