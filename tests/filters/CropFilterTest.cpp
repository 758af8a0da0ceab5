// The crop filter: a rectangle of the source, its georeferencing and the
// validation of the rectangle.

#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/CropFilter.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// Returns a new synthetic source of the given size, which each caller wraps in a StageHandle so it
// is released.
SyntheticStage* makeSource(std::uint32_t w, std::uint32_t h, std::uint16_t bands)
{
    SyntheticStage::Config config;
    config.width = w;
    config.height = h;
    config.numBands = bands;
    return new SyntheticStage(config);
}

} // namespace

TEST(CropFilter, ReadsTheRectangle)
{
    struct Case {
        const char* name;
        std::int32_t x, y;
        std::uint32_t w, h;
        std::uint16_t bands;
        BVIScene scene;
    };
    // Scenes are in crop coordinates. So "whole image" reads source pixels 990..999 in each
    // direction, and the corner case covers exactly the last 10 by 5 pixels of the 1000 by 1000
    // source.
    const Case cases[] = {
        {"cut of a large image", 10, 20, 100, 50, 1, BVIScene(0, 0, 100, 50, 1.0)},
        {"rgb part of the crop", 10, 20, 100, 50, 3, BVIScene(7, 3, 31, 19, 1.0)},
        {"whole image", 0, 0, 1000, 1000, 1, BVIScene(990, 990, 10, 10, 1.0)},
        {"lower-right corner", 990, 995, 10, 5, 1, BVIScene(0, 0, 10, 5, 1.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<SyntheticStage> source(makeSource(1000, 1000, c.bands));
        StageHandle<BVICropFilter> crop(new BVICropFilter());
        ASSERT_EQ(crop->initialize(source.get(), c.x, c.y, c.w, c.h), Status::success);
        EXPECT_EQ(crop->getWidth(), c.w);
        EXPECT_EQ(crop->getHeight(), c.h);
        EXPECT_EQ(crop->getPixelProps().getNumSamples(), c.bands);
        const auto cols = static_cast<std::uint32_t>(c.scene.getNumCols());
        const auto rows = static_cast<std::uint32_t>(c.scene.getNumRows());
        BVISceneBuffer buf(crop->getPixelProps(), cols, rows);
        ASSERT_EQ(crop->read(c.scene, buf), Status::success);
        // The pattern is checked at source coordinates, crop origin plus scene origin: 10 + 7 = 17
        // and 20 + 3 = 23 for the RGB case.
        EXPECT_EQ(firstDifference(buf, c.x + c.scene.getUpperLeftCol(),
                                  c.y + c.scene.getUpperLeftRow(), cols, rows, 1.0),
                  "");
        // The source is read straight, once, and only where the scene is.
        EXPECT_EQ(source->counters().beginDecode, 1);
        EXPECT_EQ(source->counters().endDecode, 1);
        ASSERT_FALSE(source->decodedStrips().empty());
        // A first decoded strip starting at column x plus the scene's left edge shows the crop
        // reads only the requested part of the source.
        EXPECT_EQ(source->decodedStrips().front().getUpperLeftCol(),
                  c.x + c.scene.getUpperLeftCol());
    }
}

TEST(CropFilter, GeoreferencingStartsAtTheRectangle)
{
    StageHandle<SyntheticStage> source(makeSource(1000, 1000, 1));
    ASSERT_EQ(source->setGeoCoord(BVIGeoCoord(1000.0, 5000.0, 0.5, -0.25, 0.0, 0.0)),
              Status::success);
    StageHandle<BVICropFilter> crop(new BVICropFilter());
    ASSERT_EQ(crop->initialize(source.get(), 10, 20, 100, 50), Status::success);
    // With pixels of 0.5 by −0.25 the new origin is 1000 + 10 × 0.5 = 1005 and 5000 − 20 × 0.25 =
    // 4995.
    EXPECT_DOUBLE_EQ(crop->getGeoCoord().getULX(), 1000.0 + 10 * 0.5);
    EXPECT_DOUBLE_EQ(crop->getGeoCoord().getULY(), 5000.0 - 20 * 0.25);
    // The offsets are the negated crop origin.
    EXPECT_DOUBLE_EQ(crop->getXOffset(), -10.0);
    EXPECT_DOUBLE_EQ(crop->getYOffset(), -20.0);
}

TEST(CropFilter, RejectsBadRectangles)
{
    struct Case {
        const char* name;
        bool nullSource;
        std::int32_t x, y;
        std::uint32_t w, h;
        BV_STATUS want;
    };
    // "Past the right edge" fails because 95 + 6 = 101 exceeds 100, while "exactly the image" (0 +
    // 100 = 100) passes. In 32-bit unsigned arithmetic 1 + 0xffffffff wraps to 0, yet "huge width"
    // must still be rejected.
    const Case cases[] = {
        {"null source", true, 0, 0, 10, 10, Status::nullPointer},
        {"zero width", false, 0, 0, 0, 10, Status::invalidScene},
        {"zero height", false, 0, 0, 10, 0, Status::invalidScene},
        {"negative x", false, -1, 0, 10, 10, Status::invalidScene},
        {"negative y", false, 0, -5, 10, 10, Status::invalidScene},
        {"past the right edge", false, 95, 0, 6, 10, Status::invalidScene},
        {"past the bottom edge", false, 0, 50, 10, 51, Status::invalidScene},
        {"huge width", false, 1, 0, 0xffffffffu, 10, Status::invalidScene},
        {"int32 extremes", false, 0x7fffffff, 0x7fffffff, 0xffffffffu, 0xffffffffu,
         Status::invalidScene},
        {"exactly the image", false, 0, 0, 100, 100, Status::success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageHandle<SyntheticStage> source(makeSource(100, 100, 1));
        StageHandle<BVICropFilter> crop(new BVICropFilter());
        // A null source is checked as well as the rectangle; every other case uses a live 100 by
        // 100 source.
        EXPECT_EQ(crop->initialize(c.nullSource ? nullptr : source.get(), c.x, c.y, c.w, c.h),
                  c.want);
    }
}
