// The viewer's document and view over a real multi-resolution Korvid file,
// opened through the reader factory: the fitted first view, zooming down to
// the coarsest level, up to magnification 4 and back, and panning.

#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "korvid/encode/KV3Encoder.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"
#include "support/TempDir.h"
#include "viewer/KorvidDocCore.h"
#include "viewer/KorvidViewCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

using namespace Brevant;
using namespace Brevant::Viewer;
using Brevant::StageTest::SyntheticStage;
using Brevant::StageTest::TempDir;

namespace {

constexpr std::int32_t kClientWidth = 600;
constexpr std::int32_t kClientHeight = 560;
constexpr int kLevels = 5;

std::string makeKorvidFile(const TempDir& dir)
{
    SyntheticStage::Config config;
    config.width = 1536;
    config.height = 1024;
    config.numBands = 3;
    config.dataType = UINT8;
    StageTest::StageHandle<SyntheticStage> stage(new SyntheticStage(config));
    KV3EncoderOptions options;
    options.levels = kLevels;
    options.blockSize = 32;
    const std::string path = dir.file("view.kv4");
    EXPECT_EQ(KV3Encoder::encodeFile(*stage, path, options), Status::success);
    return path;
}

// The view's bitmap shows the pipeline's pixels: compares a grid of bitmap
// pixels inside the image with a direct read of the same scene.
void expectBitmapShowsPipeline(const KorvidDocCore& doc, const KorvidViewCore& view)
{
    const ViewerBitmap& bitmap = view.getBitmap();
    const double mag = view.getMagnification();
    const auto left = static_cast<std::int64_t>(std::floor(view.getRequestedUpperLeftX() + 0.5));
    const auto top = static_cast<std::int64_t>(std::floor(view.getRequestedUpperLeftY() + 0.5));
    BVIImageStage* pipeline = doc.getPipeline();
    ASSERT_NE(pipeline, nullptr);
    std::uint32_t width = 0, height = 0;
    ASSERT_EQ(pipeline->getDimensionsAtMagnification(mag, width, height), Status::success);
    for (std::int32_t y = 3; y < bitmap.getHeight(); y += 37) {
        for (std::int32_t x = 5; x < bitmap.getWidth(); x += 41) {
            const std::int64_t col = left + x, row = top + y;
            if (col < 0 || row < 0 || col >= width || row >= height)
                continue;
            BVISceneBuffer expected(pipeline->getPixelProps(), 1, 1);
            ASSERT_EQ(pipeline->read(BVIScene(col, row, 1, 1, mag), expected), Status::success);
            const std::size_t at = static_cast<std::size_t>(y) * bitmap.getRowStride() +
                                   static_cast<std::size_t>(x) * bitmap.getBytesPerPixel();
            for (std::uint16_t b = 0; b < pipeline->getPixelProps().getNumSamples(); ++b)
                ASSERT_EQ(bitmap.getPixels()[at + b],
                          *static_cast<const std::uint8_t*>(expected.getSampleAddress(0, 0, b)))
                    << "mag " << mag << " at " << x << "," << y << " band " << b;
        }
    }
}

} // namespace

TEST(KorvidFileView, ZoomsFromTheCoarsestLevelToFourAndBackAndPans)
{
    TempDir dir;
    const std::string path = makeKorvidFile(dir);
    KorvidDocCore doc;
    ASSERT_TRUE(doc.openDocument(path).ok);
    KorvidViewCore view(doc);

    KorvidViewCore::Result result = view.onUpdate(kHintNewPipeline, kClientWidth, kClientHeight);
    ASSERT_FALSE(result.fatal);
    ASSERT_TRUE(result.rendered);
    EXPECT_EQ(view.getMagnification(), 0.25); // 1536 x 1024 fitted into 600 x 560
    expectBitmapShowsPipeline(doc, view);

    // Down to the coarsest level the file holds, then no further.
    while ((result = view.leftButtonDown(true, kClientWidth, kClientHeight)).rendered)
        ASSERT_FALSE(result.fatal);
    ASSERT_FALSE(result.fatal);
    EXPECT_EQ(view.getMagnification(), std::ldexp(1.0, -kLevels));
    expectBitmapShowsPipeline(doc, view);

    // Up to 4, every step a good view.
    while (view.getMagnification() < 4.0) {
        result = view.leftButtonDown(false, kClientWidth, kClientHeight);
        ASSERT_FALSE(result.fatal);
        ASSERT_TRUE(result.rendered);
        ASSERT_EQ(view.getLastGoodMagnification(), view.getMagnification());
        expectBitmapShowsPipeline(doc, view);
    }
    EXPECT_EQ(view.getMagnification(), 4.0);

    // Pan at magnification 4: drag 100 pixels right and 60 down.
    const std::int32_t centerX = view.getCenterX(), centerY = view.getCenterY();
    view.rightButtonDown(300, 300, false);
    result = view.rightButtonUp(400, 360, kClientWidth, kClientHeight);
    ASSERT_FALSE(result.fatal);
    ASSERT_TRUE(result.rendered);
    EXPECT_EQ(view.getCenterX(), centerX - 25);
    EXPECT_EQ(view.getCenterY(), centerY - 15);
    expectBitmapShowsPipeline(doc, view);

    // And back down to the fitted magnification.
    while (view.getMagnification() > 0.25) {
        result = view.leftButtonDown(true, kClientWidth, kClientHeight);
        ASSERT_FALSE(result.fatal);
        ASSERT_TRUE(result.rendered);
        expectBitmapShowsPipeline(doc, view);
    }
    EXPECT_EQ(view.getMagnification(), 0.25);
}
