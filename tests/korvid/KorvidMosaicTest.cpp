// Korvid files holding several images: the factory's reader mosaics them,
// and the overview image stays out of the mosaic's images.

#include "core/GeoCoord.h"
#include "filters/MosaicFilter.h"
#include "korvid/KV4SingleImageReader.h"
#include "korvid/KorvidImageReader.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/KorvidReaderTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace Brevant {
namespace {

using namespace KorvidTest;

// Places `part` (width x height) at (x, y) of a canvas of canvasWidth columns.
void place(Bands& canvas, std::uint32_t canvasWidth, const Bands& part, std::uint32_t width,
           std::uint32_t height, std::uint32_t x, std::uint32_t y)
{
    // Copies each band row by row with no bounds check, so the part must fit inside the canvas.
    // Example: with canvasWidth 64 and the part at (40, 0), its pixel at row 1, column 2 lands at
    // index 1 * 64 + 40 + 2 = 106.
    for (std::size_t b = 0; b < part.size(); ++b)
        for (std::uint32_t r = 0; r < height; ++r)
            for (std::uint32_t c = 0; c < width; ++c)
                canvas[b][std::size_t{y + r} * canvasWidth + x + c] =
                    part[b][std::size_t{r} * width + c];
}

TEST(KorvidMosaicTest, ImagesOfOneFileMeetExactly)
{
    struct Case {
        const char* name;
        std::uint32_t width0, height0, width1, height1;
        // Image 1's upper-left pixel on the canvas.
        std::uint32_t x1, y1;
    };
    // Side by side gives a 64 x 32 canvas (40 + 24 columns). One above the other gives 36 x 48 (20
    // + 28 rows). In both, the two images cover the canvas with no gap and no overlap.
    const Case cases[] = {
        {"side by side", 40, 32, 24, 32, 40, 0},
        {"one above the other", 36, 20, 36, 28, 0, 20},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = makeStage(c.width0, c.height0, 3, UINT8, 1);
        auto second = makeStage(c.width1, c.height1, 3, UINT8, 2);
        ASSERT_EQ(first->setGeoCoord(BVIGeoCoord(1000.0, 5000.0, 2.0, -2.0, 0.0, 0.0)), 0u);
        // Image 1 starts c.x1 columns right and c.y1 rows down from image 0, at 2 units per pixel.
        // For side by side its upper-left x is 1000 + 2 * 40 = 1080.
        ASSERT_EQ(second->setGeoCoord(BVIGeoCoord(1000.0 + 2.0 * c.x1, 5000.0 - 2.0 * c.y1, 2.0,
                                                  -2.0, 0.0, 0.0)),
                  0u);
        BVIImageStage* const images[] = {first.get(), second.get()};
        KV3EncoderOptions options;
        options.levels = 2;
        options.blockSize = 8;
        const std::string path = dir.file(std::string(c.name) + ".kv4");
        ASSERT_EQ(KV3Encoder::encodeImagesFile(images, nullptr, path, options), Status::success);

        BV_STATUS status = Status::failure;
        auto stage = openWithFactory(path, false, status);
        ASSERT_EQ(status, Status::success);
        auto* reader = dynamic_cast<KorvidImageReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        // With two images the reader holds a mosaic of both and no single image.
        ASSERT_NE(reader->getMosaic(), nullptr);
        EXPECT_EQ(reader->getSingleImage(), nullptr);
        EXPECT_EQ(reader->getMosaic()->getNumImages(), 2u);
        EXPECT_EQ(reader->getNumLevels(), 2u);
        // Canvas size comes from the farthest edge of either image. Side by side: max(40, 40 + 24)
        // = 64 wide by max(32, 0 + 32) = 32 high.
        const std::uint32_t width = std::max(c.width0, c.x1 + c.width1);
        const std::uint32_t height = std::max(c.height0, c.y1 + c.height1);
        ASSERT_EQ(stage->getWidth(), width);
        ASSERT_EQ(stage->getHeight(), height);

        for (const std::uint32_t shift : {0u, 1u}) {
            SCOPED_TRACE(shift);
            const double mag = std::ldexp(1.0, -int(shift));
            // At shift 1 the mosaic must match, pixel for pixel, each image decoded on its own at
            // the same magnification.
            const Bands part0 = shift == 0 ? readBands(*first, 1.0) : decodeDirectly(path, mag, 0);
            const Bands part1 = shift == 0 ? readBands(*second, 1.0) : decodeDirectly(path, mag, 1);
            // Canvas, sizes and offsets all shrink by the shift. At shift 1, side by side is 32 x
            // 16, with image 1 at column 20 and 12 x 16 pixels.
            const std::uint32_t w = width >> shift, h = height >> shift;
            // Filled with -1, a value makeStage never produces for UINT8. Any canvas pixel that
            // neither place call writes would therefore show as a mismatch.
            Bands expected(3, std::vector<double>(std::size_t{w} * h, -1.0));
            place(expected, w, part0, c.width0 >> shift, c.height0 >> shift, 0, 0);
            place(expected, w, part1, c.width1 >> shift, c.height1 >> shift, c.x1 >> shift,
                  c.y1 >> shift);
            EXPECT_EQ(readBands(*stage, mag), expected);
        }
        // Cost and modifications come from the mosaic.
        const BVIScene scene(0, 0, 8, 8, 1.0);
        EXPECT_EQ(reader->getReadCost(scene), reader->getMosaic()->getReadCost(scene));
        EXPECT_EQ(reader->getModifications(scene), reader->getMosaic()->getModifications(scene));
    }
}

TEST(KorvidMosaicTest, WorkerThreadsGoToImagesMadeLater)
{
    TempDir dir;
    auto first = makeStage(16, 16, 1, UINT8, 1);
    auto second = makeStage(16, 16, 1, UINT8, 2);
    // Set in the reverse order of the images array. East sits at x 16, just past west's 16
    // columns.
    ASSERT_EQ(second->setGeoCoord(BVIGeoCoord(16.0, 0.0, 1.0, -1.0, 0.0, 0.0)), 0u);
    ASSERT_EQ(first->setGeoCoord(BVIGeoCoord(0.0, 0.0, 1.0, -1.0, 0.0, 0.0)), 0u);
    BVIImageStage* const images[] = {first.get(), second.get()};
    const std::string path = dir.file("threads.kv4");
    ASSERT_EQ(KV3Encoder::encodeImagesFile(images, nullptr, path, KV3EncoderOptions{}),
              Status::success);

    StageHandle<KorvidImageReader> reader(new KorvidImageReader());
    ASSERT_EQ(reader->create(BVFileSpec(path), false, KorvidMemoryUsage::LOW,
                             KorvidStreamUsage::TRANSIENT), Status::success);
    // A fresh reader reports -1 before any count is set.
    EXPECT_EQ(reader->getMaxWorkerThreads(), -1);
    reader->setMaxWorkerThreads(2);
    EXPECT_EQ(reader->getMaxWorkerThreads(), 2);
    BVIImageStage* made = nullptr;
    // Image 1 is created only after the count was set, and it must still pick the count up from
    // the reader.
    ASSERT_EQ(reader->getManager()->createImageStage(1, &made), Status::success);
    StageHandle<BVIImageStage> held(made);
    EXPECT_EQ(dynamic_cast<KorvidSingleImageReaderBase*>(made)->getMaxWorkerThreads(), 2);
}

TEST(KorvidMosaicTest, OverviewIsKeptApart)
{
    TempDir dir;
    auto image = makeStage(32, 24, 1, UINT8, 1);
    // Seed 9 gives the overview content that differs from the image's, so the comparisons below
    // cannot match the wrong one.
    auto overview = makeStage(8, 6, 1, UINT8, 9);
    BVIImageStage* const images[] = {image.get()};
    const std::string path = dir.file("overview.kv4");
    // The overview is passed apart from the images array, which holds a single image.
    ASSERT_EQ(KV3Encoder::encodeImagesFile(images, overview.get(), path, KV3EncoderOptions{}),
              Status::success);

    BV_STATUS status = Status::failure;
    auto stage = openWithFactory(path, false, status);
    ASSERT_EQ(status, Status::success);
    auto* reader = dynamic_cast<KorvidImageReader*>(stage.get());
    ASSERT_NE(reader, nullptr);
    // One image: no mosaic, the image itself.
    ASSERT_NE(reader->getSingleImage(), nullptr);
    EXPECT_EQ(reader->getMosaic(), nullptr);
    // The overview is not counted among the manager's images.
    EXPECT_EQ(reader->getManager()->getNumImages(), 1u);
    EXPECT_EQ(readBands(*stage, 1.0), readBands(*image, 1.0));

    BVIImageStage* made = nullptr;
    // The overview is reached through its own call on the manager rather than by an index.
    ASSERT_EQ(reader->getManager()->createOverviewImageStage(&made), Status::success);
    StageHandle<BVIImageStage> held(made);
    auto* overviewReader = dynamic_cast<KV4SingleImageReader*>(made);
    ASSERT_NE(overviewReader, nullptr);
    // The overview reports image id 1, while the one image sits at index 0.
    EXPECT_EQ(overviewReader->getImageId(), 1);
    // Width 8 belongs to the overview, not to the 32-wide image.
    EXPECT_EQ(made->getWidth(), 8u);
    EXPECT_EQ(readBands(*made, 1.0), readBands(*overview, 1.0));
}

} // namespace
} // namespace Brevant
