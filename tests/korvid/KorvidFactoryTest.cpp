// Korvid files through the reader factory: every kind of file the encoder
// makes reads back exactly, generations are told apart by their signature,
// and failures name what went wrong.

#include "core/GeoCoord.h"
#include "base/Status.h"
#include "korvid/KorvidImageReader.h"
#include "korvid/kv2/KV2Status.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/KorvidReaderTestSupport.h"
#include "korvid/KorvidSingleImageReaderBase.h"

#include <gtest/gtest.h>

#include <string>

namespace Brevant {
namespace {

using namespace KorvidTest;

// One round-trip image and the encoder settings for it; a negative `levels` asks the encoder for
// its default level count.
struct RoundTripCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bands;
    BVIDataType type;
    int levels;
    std::uint16_t block;
    std::int32_t layoutVersion;
    std::int32_t layoutKind;
    KorvidGeneration generation;
    bool colorTransform;
};

// Each case is encoded from a synthetic stage, opened through the factory and checked as a single
// image (no mosaic) with the source's size, band count, type, a 64-row strip and the expected
// levels; full resolution must equal the source exactly, every reduced level must equal a direct
// decode, and magnification 2 must repeat each pixel.
TEST(KorvidFactoryTest, EncodedFilesReadBackAtEveryPowerOfTwo)
{
    constexpr auto KV3 = KorvidGeneration::KV3;
    constexpr auto KV4 = KorvidGeneration::KV4;
    // The cases mix 1 to 4 bands, signed and unsigned 8- and 16-bit types, zero and default level
    // counts, blocks of 4 to 64, both generations, both layout versions and kinds, tall and wide
    // shapes, and one case without the colour transform.
    const RoundTripCase cases[] = {
        {37, 29, 1, UINT8, 2, 8, 1, 0, KV4, true},
        {37, 29, 1, UINT8, 2, 16, 5, 2, KV3, true},
        {64, 48, 3, UINT8, 3, 8, 1, 2, KV4, true},
        {64, 48, 3, UINT8, 3, 8, 1, 2, KV4, false},
        {50, 41, 3, UINT16, 2, 16, 5, 0, KV3, true},
        {33, 35, 4, UINT8, 2, 8, 5, 2, KV4, true},
        {45, 31, 1, SINT8, 3, 4, 1, 0, KV3, true},
        {31, 45, 2, SINT16, 2, 8, 5, 0, KV4, true},
        {70, 20, 1, UINT16, 0, 32, 1, 0, KV4, true},
        {130, 70, 3, UINT8, -1, 64, 1, 0, KV4, true},
        {24, 90, 1, UINT8, 3, 8, 1, 2, KV3, true},
    };
    TempDir dir;
    int index = 0;
    for (const RoundTripCase& tc : cases) {
        const std::string path = dir.file("image" + std::to_string(index++) + ".kv4");
        SCOPED_TRACE(path + " " + std::to_string(tc.width) + "x" + std::to_string(tc.height) +
                     " bands " + std::to_string(tc.bands) + " type " + std::to_string(tc.type));
        // The index has already been advanced in the file name above, so the first case passes 1,
        // and each case passes a different value.
        auto source = makeStage(tc.width, tc.height, tc.bands, tc.type, index);
        KV3EncoderOptions options;
        options.levels = tc.levels;
        options.blockSize = tc.block;
        options.layoutVersion = tc.layoutVersion;
        options.layoutKind = tc.layoutKind;
        options.generation = tc.generation;
        options.colorTransform = tc.colorTransform;
        ASSERT_EQ(KV3Encoder::encodeFile(*source, path, options), Status::success);

        BV_STATUS status = Status::failure;
        auto stage = openWithFactory(path, true, status);
        ASSERT_EQ(status, Status::success);
        ASSERT_NE(stage, nullptr);
        auto* reader = dynamic_cast<KorvidImageReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        ASSERT_NE(reader->getSingleImage(), nullptr);
        EXPECT_EQ(reader->getMosaic(), nullptr);
        EXPECT_EQ(stage->getWidth(), tc.width);
        EXPECT_EQ(stage->getHeight(), tc.height);
        EXPECT_EQ(stage->getPixelProps().getNumSamples(), tc.bands);
        EXPECT_EQ(stage->getPixelProps().getCommonDataType(), tc.type);
        EXPECT_EQ(stage->getStripHeight(), 64u);
        // Default levels come from defaultLevels for the source's size, as the encoder picks them.
        const unsigned levels = tc.levels < 0 ? KV3Encoder::defaultLevels(tc.width, tc.height)
                                              : unsigned(tc.levels);
        EXPECT_EQ(reader->getNumLevels(), levels);
        // The smallest magnification is 2 to the minus level count, e.g. 3 levels give 0.125.
        EXPECT_EQ(stage->getMinMagnification(), std::ldexp(1.0, -int(levels)));
        // Byte 4 is 3 for both generations; only byte 5 separates them, 4 for KV4 and 0 for KV3.
        EXPECT_EQ(reader->getSignatureBytes()[4], tc.generation == KV4 ? 3 : 3);
        EXPECT_EQ(reader->getSignatureBytes()[5], tc.generation == KV4 ? 4 : 0);

        const Bands original = readBands(*source, 1.0);
        EXPECT_EQ(readBands(*stage, 1.0), original);
        for (unsigned level = 1; level <= levels; ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const double mag = std::ldexp(1.0, -int(level));
            // Reduced levels are checked against the decoder's own output for the same file and
            // magnification, so the factory path must not change them.
            EXPECT_EQ(readBands(*stage, mag), decodeDirectly(path, mag));
        }
        // At magnification 2 each source pixel is expected as a 2 x 2 block.
        EXPECT_EQ(readBands(*stage, 2.0), repeatPixels(original, tc.width, tc.height, 2));
    }
}

// For both generations a two-band FLOAT32 image must read through the factory exactly as the
// decoder gives it at full and half magnification, and the reported per-band dynamic range must
// lie within 1e-3 of the source's actual minimum and maximum.
TEST(KorvidFactoryTest, FloatImagesReadAsTheDecoderGivesThem)
{
    TempDir dir;
    for (const auto generation : {KorvidGeneration::KV3, KorvidGeneration::KV4}) {
        const bool kv3 = generation == KorvidGeneration::KV3;
        const std::string path = dir.file(std::string("float") + (kv3 ? "3" : "4") + ".kv4");
        auto source = makeStage(41, 27, 2, FLOAT32, 5);
        KV3EncoderOptions options;
        options.generation = generation;
        options.blockSize = 16;
        options.levels = 2;
        ASSERT_EQ(KV3Encoder::encodeFile(*source, path, options), Status::success);
        BV_STATUS status = Status::failure;
        auto stage = openWithFactory(path, false, status);
        ASSERT_EQ(status, Status::success);
        EXPECT_EQ(stage->getPixelProps().getCommonDataType(), FLOAT32);
        EXPECT_EQ(readBands(*stage, 1.0), decodeDirectly(path, 1.0));
        EXPECT_EQ(readBands(*stage, 0.5), decodeDirectly(path, 0.5));
        // The range is in sample values, as the decoded samples are.
        const Bands original = readBands(*source, 1.0);
        for (std::uint16_t b = 0; b < 2; ++b) {
            const auto [lo, hi] = std::minmax_element(original[b].begin(), original[b].end());
            EXPECT_NEAR(stage->getMinDynamicRange().getSample(b).getValueAsDouble(), *lo, 1e-3);
            EXPECT_NEAR(stage->getMaxDynamicRange().getSample(b).getValueAsDouble(), *hi, 1e-3);
        }
    }
}

// A path that does not exist must give korvidCannotOpenFile with no stage, and the message must
// begin with the path and the numeric code; rfind at position 0 returning 0 tests that prefix.
TEST(KorvidFactoryTest, MissingFileIsNamed)
{
    StatusStackScope stack;
    TempDir dir;
    const std::string path = dir.file("absent.kv4");
    BV_STATUS status = Status::success;
    auto stage = openWithFactory(path, true, status);
    EXPECT_EQ(status, Status::korvidCannotOpenFile);
    EXPECT_EQ(stage, nullptr);
    const std::string text = getStatusMessage(status);
    EXPECT_EQ(text.rfind("can't open file: " + path + " [50613]", 0), 0u) << text;
}

// An encoded file with its version bytes replaced.
std::vector<std::uint8_t> withVersion(std::vector<std::uint8_t> file, KorvidVersionBytes version)
{
    // Overwrites the bytes from offset 4 on, the version bytes after the four-byte magic; the file
    // must be long enough to hold them.
    std::copy(version.begin(), version.end(), file.begin() + 4);
    return file;
}

// Only the signature differs between cases: the same encoded file is relabelled with different
// version bytes, and both the stage manager and the factory must return the same status for each.
TEST(KorvidFactoryTest, SignatureDecidesTheGeneration)
{
    TempDir dir;
    auto source = makeStage(20, 12, 1, UINT8);
    const std::string encoded = dir.file("source.kv4");
    ASSERT_EQ(KV3Encoder::encodeFile(*source, encoded, KV3EncoderOptions{}), Status::success);
    const std::vector<std::uint8_t> kv4 = readBytes(encoded);
    ASSERT_GT(kv4.size(), 8u);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        BV_STATUS expected;
        // Compared only for files that open.
        KorvidGeneration kind;
    };
    // Seven bytes or none are too short to be a file; a wrong magic fails even with valid version
    // bytes; major 4 means LiDAR whatever the other bytes; majors 0 and 5 are unsupported; major 3
    // with minor 5 is KV4 by generation but a version the container refuses.
    const Case cases[] = {
        {"seven bytes", {'k', 'o', 'r', 'v', 3, 4, 0}, Status::korvidInvalidFileFormat, {}},
        {"empty", {}, Status::korvidInvalidFileFormat, {}},
        {"bad magic", withVersion({'k', 'o', 'r', 'w', 0, 0, 0, 0, 1, 2}, {3, 4, 0, 0x61}),
         Status::korvidInvalidFileFormat, {}},
        {"KV4", withVersion(kv4, {3, 4, 0, 0x61}), Status::success, KorvidGeneration::KV4},
        {"KV3", withVersion(kv4, {3, 0, 26, 0x6F}), Status::success, KorvidGeneration::KV3},
        {"LiDAR", withVersion(kv4, {4, 0, 0, 0}), Status::korvidLidarData, {}},
        {"LiDAR, any bytes", withVersion(kv4, {4, 9, 200, 0x61}), Status::korvidLidarData, {}},
        {"major 0", withVersion(kv4, {0, 4, 0, 0x61}), Status::korvidUnsupportedVersion, {}},
        {"major 5", withVersion(kv4, {5, 0, 0, 0}), Status::korvidUnsupportedVersion, {}},
        // Generation KV4, but not a version the container reads.
        {"KV4 unknown to the container", withVersion(kv4, {3, 5, 0, 0}), Status::korvidBadVersion,
         {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("case" + std::to_string(index++) + ".kv4");
        writeBytes(path, c.bytes);

        // A fresh manager is opened for each case so nothing carries over between cases.
        BVIReference<KorvidImageStageManager> manager(new KorvidImageStageManager());
        EXPECT_EQ(manager->open(BVFileSpec(path), KorvidMemoryUsage::LOW,
                                KorvidStreamUsage::TRANSIENT),
                  c.expected);
        BV_STATUS status = Status::failure;
        auto stage = openWithFactory(path, false, status);
        EXPECT_EQ(status, c.expected);
        // A stage exists exactly when opening succeeds.
        EXPECT_EQ(stage != nullptr, c.expected == Status::success);
        if (c.expected != Status::success)
            continue;
        ASSERT_EQ(manager->getImageDescriptors().size(), 1u);
        EXPECT_EQ(manager->getImageDescriptors()[0].kind, c.kind);
        EXPECT_EQ(manager->holdsKV3(), c.kind == KorvidGeneration::KV3);
        EXPECT_EQ(manager->holdsKV4(), c.kind == KorvidGeneration::KV4);
        EXPECT_FALSE(manager->holdsKV2());
        // Relabelling the KV4 file as KV3 must still decode to the source's pixels.
        EXPECT_EQ(readBands(*stage, 1.0), readBands(*source, 1.0));
        // The signature the reader keeps is the file's.
        const auto* reader = dynamic_cast<KorvidImageReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        // Both the reader and its single image must keep the file's own leading signature bytes.
        EXPECT_TRUE(std::equal(reader->getSignatureBytes().begin(),
                               reader->getSignatureBytes().end(), c.bytes.begin()));
        EXPECT_TRUE(std::equal(reader->getSingleImage()->getSignatureBytes().begin(),
                               reader->getSingleImage()->getSignatureBytes().end(),
                               c.bytes.begin()));
    }
}

// Files with major 1 or 2 are recognised as KV2 by the manager, which opens them with one image
// and no container, but the factory's KV2 decoder must fail with readError on a header this short.
TEST(KorvidFactoryTest, KV2FilesAreRecognisedAndTheirDecoderRefusesAShortHeader)
{
    StatusStackScope stack;
    TempDir dir;
    for (std::uint8_t major : {1, 2}) {
        SCOPED_TRACE(int(major));
        const std::string path = dir.file("old" + std::to_string(major) + ".kv2");
        // Twelve bytes: the magic, the major version, three zero bytes and four filler bytes.
        writeBytes(path, {'k', 'o', 'r', 'v', major, 0, 0, 0, 1, 2, 3, 4});

        BVIReference<KorvidImageStageManager> manager(new KorvidImageStageManager());
        ASSERT_EQ(manager->open(BVFileSpec(path), KorvidMemoryUsage::LOW,
                                KorvidStreamUsage::TRANSIENT),
                  Status::success);
        EXPECT_EQ(manager->getNumImages(), 1u);
        EXPECT_TRUE(manager->holdsKV2());
        EXPECT_EQ(manager->getContainer(), nullptr);
        EXPECT_EQ(manager->getImageDescriptors()[0].kind, KorvidGeneration::KV2);

        BV_STATUS status = Status::success;
        auto stage = openWithFactory(path, false, status);
        // Twelve bytes hold no KV2 header.
        EXPECT_EQ(status, KV2Status::readError);
        EXPECT_EQ(stage, nullptr);
    }
}

} // namespace
} // namespace Brevant
