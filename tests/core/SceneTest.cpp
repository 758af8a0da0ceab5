/*
 * Tests the scene, a rectangle in fractional pixel coordinates at a magnification, and the bound
 * scene, which ties a scene to an image and can check, clip or reject it against the image's size
 * at that magnification. FakeImage supplies only a size and a magnification range; its size at a
 * magnification is ceil(size * mag), and a public flag makes that query fail. The tests cover
 * integer rounding of edges, the factory functions, the set modes (1 stores as given, 2 requires
 * the scene inside the image, 3 clips it), translation, inside checks, clipping, and the halving
 * search in fitImageInWindow.
 */
#include "core/BoundScene.h"
#include "core/Image.h"
#include "core/Scene.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

using namespace Brevant;

namespace {

// Just enough of an image for scene checks: a size and a magnification range.
class FakeImage : public BVIImage {
public:
    // The pixel properties are fixed at one UINT8 grayscale band and also serve as both
    // dynamic-range bounds.
    FakeImage(std::uint32_t w, std::uint32_t h, double minMag, double maxMag)
        : m_w(w), m_h(h), m_minMag(minMag), m_maxMag(maxMag), m_props(GRAYSCALE, 1, UINT8)
    {
    }

    std::uint32_t getWidth() const override { return m_w; }
    std::uint32_t getHeight() const override { return m_h; }
    // Written as a negated range test, so a NaN magnification is also out of range. For example,
    // 100 at 0.5 gives 50 and 1000 at 0.25 gives 250.
    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override
    {
        if (m_failDimensions)
            return Status::integerOverflow;
        if (!(mag >= m_minMag && mag <= m_maxMag))
            return Status::magnificationOutOfRange;
        w = static_cast<std::uint32_t>(std::ceil(m_w * mag));
        h = static_cast<std::uint32_t>(std::ceil(m_h * mag));
        return Status::success;
    }
    const BVIPixel& getPixelProps() const override { return m_props; }
    const BVIPixel* getBackgroundPixel() const override { return nullptr; }
    const BVIPixel* getNoDataPixel() const override { return nullptr; }
    const BVIPixelLookupTable* getPixelLookupTable() const override { return nullptr; }
    const BVIPixel& getMinDynamicRange() const override { return m_props; }
    const BVIPixel& getMaxDynamicRange() const override { return m_props; }
    // These accessors abort, so no tested path may call them.
    const BVIGeoCoord& getGeoCoord() const override { std::abort(); }
    bool isGeoCoordImplicit() const override { return true; }
    const BVIMetadataDatabase& getMetadata() const override { std::abort(); }
    double getMinMagnification() const override { return m_minMag; }
    double getMaxMagnification() const override { return m_maxMag; }
    bool isSelective() const override { return true; }
    std::uint32_t getModifications(const BVIScene&) const override { return 0; }

    // Public so a test can make the dimension query fail after a bound scene already exists.
    bool m_failDimensions = false;

private:
    std::uint32_t m_w;
    std::uint32_t m_h;
    double m_minMag;
    double m_maxMag;
    BVIPixel m_props;
};

void expectScene(const BVIScene& s, double x, double y, double w, double h, double mag)
{
    EXPECT_DOUBLE_EQ(s.getX(), x);
    EXPECT_DOUBLE_EQ(s.getY(), y);
    EXPECT_DOUBLE_EQ(s.getWidth(), w);
    EXPECT_DOUBLE_EQ(s.getHeight(), h);
    EXPECT_DOUBLE_EQ(s.getMagnification(), mag);
}

TEST(SceneTest, DefaultIsNoScene)
{
    // A default scene is empty at magnification -1.
    expectScene(BVIScene(), 0, 0, 0, 0, -1.0);
}

TEST(SceneTest, IntegerViewsRoundHalfUp)
{
    struct Case {
        double x, y, w, h;
        std::int64_t ulCol, ulRow, lrCol, lrRow, cols, rows;
    };
    // Edges round half up: the first column is floor(x + 0.5), the last is floor(x + w + 0.5) - 1,
    // and the count is last - first + 1. So -0.5 rounds to 0, not -1, and y = -0.6 gives
    // floor(-0.1) = -1. A zero extent yields a last index one before the first and a count of 0.
    const Case cases[] = {
        {0.4, 0.4, 10, 10, 0, 0, 9, 9, 10, 10},
        {0.5, 0, 10, 1, 1, 0, 10, 0, 10, 1},
        {-0.5, -0.6, 2, 3, 0, -1, 1, 1, 2, 3},
        {2.49, 3.5, 0.02, 0.0, 2, 4, 2, 3, 1, 0},
        {0, 0, 0, 0, 0, 0, -1, -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.w << "," << c.h);
        const BVIScene s(c.x, c.y, c.w, c.h, 1.0);
        EXPECT_EQ(s.getUpperLeftCol(), c.ulCol);
        EXPECT_EQ(s.getUpperLeftRow(), c.ulRow);
        EXPECT_EQ(s.getLowerRightCol(), c.lrCol);
        EXPECT_EQ(s.getLowerRightRow(), c.lrRow);
        EXPECT_EQ(s.getNumCols(), c.cols);
        EXPECT_EQ(s.getNumRows(), c.rows);
        EXPECT_DOUBLE_EQ(s.getLowerRightX(), c.x + c.w);
        EXPECT_DOUBLE_EQ(s.getLowerRightY(), c.y + c.h);
    }
}

TEST(SceneTest, EdgesOfAbsurdScenesStayDefined)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Edges are clamped to plus or minus 2^60, so counts fit in int64. A NaN x gives column 0, and
    // the rows span 2^60 - 1 - (-2^60) + 1 = 2^61.
    const BVIScene s(nan, -1e300, 1e300, 2e300, 1.0);
    EXPECT_EQ(s.getUpperLeftCol(), 0);
    EXPECT_EQ(s.getUpperLeftRow(), -(std::int64_t{1} << 60));
    EXPECT_EQ(s.getNumRows(), std::int64_t{1} << 61);
}

TEST(SceneTest, Factories)
{
    // The corners are inclusive, so the width is lrCol - ulCol + 1 = 100.
    const BVIScene rect = BVIScene::fromIntegerRect(0, 0, 99, 49, 1.0);
    expectScene(rect, 0, 0, 100, 50, 1.0);
    EXPECT_EQ(rect.getNumCols(), 100);
    EXPECT_EQ(rect.getNumRows(), 50);
    EXPECT_EQ(rect.getLowerRightCol(), 99);

    expectScene(BVIScene::fromIntegerRect(10, 20, 10, 29, 0.5), 10, 20, 1, 10, 0.5);
    // fromCenter puts the corner at the center minus half the size: 50 - 20 / 2 = 40 and 25 - 10 /
    // 2 = 20.
    expectScene(BVIScene::fromCenter(50, 25, 20, 10, 0.5), 40, 20, 20, 10, 0.5);
    expectScene(BVIScene::fromCenter(0, 0, 3, 5, 2.0), -1.5, -2.5, 3, 5, 2.0);
}

TEST(BoundSceneTest, StartsAsWholeImage)
{
    const FakeImage image(100, 80, 0.125, 4.0);
    const BVIBoundScene bound(image);
    // A new bound scene covers the whole image at magnification 1.
    expectScene(bound.getScene(), 0, 0, 100, 80, 1.0);
    EXPECT_EQ(&bound.getImage(), &image);
    EXPECT_TRUE(bound.isInsideImage());
}

TEST(BoundSceneTest, SetModes)
{
    const FakeImage image(100, 80, 0.125, 4.0);
    struct Case {
        const char* name;
        BVIScene scene;
        int mode;
        BV_STATUS status;
        BVIScene stored;
    };
    const BVIScene original(0, 0, 100, 80, 1.0);
    const BVIScene outside(-10, 5, 30, 200, 1.0);
    const BVIScene beyond(200, 5, 30, 20, 1.0);
    // Mode 2 returns invalidScene when the scene is not inside, yet the requested scene is still
    // stored. At 0.5 the image is 50x40, so a width of 51 fails, and magnification 8 is outside
    // 0.125..4. Mode 3 clips (-10, 5, 30, 200) to x 0..20 and y 5..80, and reports failure when
    // nothing is left. Modes 0 and 4 are rejected and keep the previous scene.
    const Case cases[] = {
        {"unchanged", outside, 1, Status::success, outside},
        {"inside ok", BVIScene(10, 10, 90, 70, 1.0), 2, Status::success, BVIScene(10, 10, 90, 70, 1.0)},
        {"inside fails, kept", outside, 2, Status::invalidScene, outside},
        {"inside at half size", BVIScene(0, 0, 50, 40, 0.5), 2, Status::success, BVIScene(0, 0, 50, 40, 0.5)},
        {"too wide at half size", BVIScene(0, 0, 51, 40, 0.5), 2, Status::invalidScene, BVIScene(0, 0, 51, 40, 0.5)},
        {"mag out of range", BVIScene(0, 0, 1, 1, 8.0), 2, Status::invalidScene, BVIScene(0, 0, 1, 1, 8.0)},
        {"clipped", outside, 3, Status::success, BVIScene(0, 5, 20, 75, 1.0)},
        {"nothing left", beyond, 3, Status::invalidScene, beyond},
        {"mode 0", outside, 0, Status::invalidMode, original},
        {"mode 4", outside, 4, Status::invalidMode, original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVIBoundScene bound(image);
        EXPECT_EQ(bound.set(c.scene, c.mode), c.status);
        const BVIScene& s = c.stored;
        expectScene(bound.getScene(), s.getX(), s.getY(), s.getWidth(), s.getHeight(),
                    s.getMagnification());
    }
}

TEST(BoundSceneTest, Translate)
{
    const FakeImage image(100, 80, 0.125, 4.0);
    BVIBoundScene bound(image);
    ASSERT_EQ(bound.set(BVIScene(10, 10, 20, 20, 1.0), 1), Status::success);
    // translate shifts the scene and then applies the given mode. In mode 3, 85 + 20 overruns the
    // width of 100, so the width is clipped to 15. In mode 2, a y of 7 - 100 lies outside and
    // fails.
    EXPECT_EQ(bound.translate(5, -3, 2), Status::success);
    expectScene(bound.getScene(), 15, 7, 20, 20, 1.0);
    EXPECT_EQ(bound.translate(70, 0, 3), Status::success);
    expectScene(bound.getScene(), 85, 7, 15, 20, 1.0);
    EXPECT_EQ(bound.translate(0, -100, 2), Status::invalidScene);
}

TEST(BoundSceneTest, IsInsideImage)
{
    FakeImage image(100, 80, 0.125, 4.0);
    struct Case {
        BVIScene scene;
        bool inside;
    };
    // The scene must lie within 0 and the image size at its own magnification, which is 400x320 at
    // 4. A magnification outside the range or a NaN coordinate counts as outside.
    const Case cases[] = {
        {BVIScene(0, 0, 100, 80, 1.0), true},
        {BVIScene(-0.1, 0, 10, 10, 1.0), false},
        {BVIScene(0, -1, 10, 10, 1.0), false},
        {BVIScene(0, 0, 100.5, 80, 1.0), false},
        {BVIScene(0, 0, 100, 80.5, 1.0), false},
        {BVIScene(0, 0, 400, 320, 4.0), true},
        {BVIScene(0, 0, 1, 1, -1.0), false},
        {BVIScene(0, 0, 1, 1, 0.1), false},
        {BVIScene(std::nan(""), 0, 1, 1, 1.0), false},
    };
    for (const Case& c : cases) {
        BVIBoundScene bound(image);
        ASSERT_EQ(bound.set(c.scene, 1), Status::success);
        EXPECT_EQ(bound.isInsideImage(), c.inside)
            << c.scene.getX() << "," << c.scene.getWidth() << "@" << c.scene.getMagnification();
    }
    BVIBoundScene bound(image);
    image.m_failDimensions = true;
    // When the dimension query fails, isInsideImage reports false rather than an error.
    EXPECT_FALSE(bound.isInsideImage());
}

TEST(BoundSceneTest, ClipToImage)
{
    FakeImage image(100, 80, 0.125, 4.0);
    BVIBoundScene bound(image);

    ASSERT_EQ(bound.set(BVIScene(-10, -5, 50, 50, 1.0), 1), Status::success);
    // (-10, -5, 50, 50) clips to x 0..40 and y 0..45. The return value is true when a non-empty
    // part remains.
    EXPECT_TRUE(bound.clipToImage());
    expectScene(bound.getScene(), 0, 0, 40, 45, 1.0);

    // Clipped against the size at the scene's own magnification.
    ASSERT_EQ(bound.set(BVIScene(40, 30, 50, 50, 0.5), 1), Status::success);
    // At 0.5 the image is 50x40, so (40, 30) keeps 10 by 10.
    EXPECT_TRUE(bound.clipToImage());
    expectScene(bound.getScene(), 40, 30, 10, 10, 0.5);

    // A sliver narrower than 1e-8 counts as empty and leaves the scene alone.
    const BVIScene sliver(100 - 5e-9, 0, 1, 10, 1.0);
    ASSERT_EQ(bound.set(sliver, 1), Status::success);
    EXPECT_FALSE(bound.clipToImage());
    EXPECT_DOUBLE_EQ(bound.getScene().getX(), sliver.getX());

    ASSERT_EQ(bound.set(BVIScene(0, 0, 10, 10, 16.0), 1), Status::success);
    // Magnification 16 is outside the image's range, so clipping fails and the scene stays as it
    // was.
    EXPECT_FALSE(bound.clipToImage());
    expectScene(bound.getScene(), 0, 0, 10, 10, 16.0);
}

TEST(BoundSceneTest, FitImageInWindow)
{
    struct Case {
        const char* name;
        std::uint32_t w, h;
        double minMag, maxMag;
        double winW, winH;
        BV_STATUS status;
        double mag;
        double outW, outH;
    };
    // The search starts at maxMag capped at 256 and halves it until the image fits. The width may
    // equal the window's, but the height must be strictly smaller, so 512x512 needs a 513-high
    // window at 1.0. For 1000x300 in 300x300 it tries 4, 2, 1 and 0.5 before 0.25 gives 250x75. It
    // fails once the next step would fall below minMag, and it also stops with a zero minimum. A
    // maximum below the minimum is reported separately.
    const Case cases[] = {
        {"height must be strictly below", 512, 512, 1.0 / 512, 1.0, 512, 512, 0, 0.5, 256, 256},
        {"fits at full size", 512, 512, 1.0 / 512, 1.0, 512, 513, 0, 1.0, 512, 512},
        {"starts at 256 at most", 1, 1, 1.0 / 512, 512.0, 1000, 1000, 0, 256.0, 256, 256},
        {"halves several times", 1000, 300, 1.0 / 512, 4.0, 300, 300, 0, 0.25, 250, 75},
        {"minimum reached", 512, 512, 0.5, 1.0, 100, 100, Status::failure, 0, 0, 0},
        // A zero minimum must not halve forever.
        {"zero minimum, empty window", 8, 8, 0.0, 1.0, 0, 0, Status::failure, 0, 0, 0},
        {"maximum below minimum", 8, 8, 2.0, 1.0, 100, 100, Status::magnificationOutOfRange, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeImage image(c.w, c.h, c.minMag, c.maxMag);
        const BVIScene untouched(1, 2, 3, 4, 5);
        BVIScene out = untouched;
        EXPECT_EQ(BVIBoundScene::fitImageInWindow(image, c.winW, c.winH, out), c.status);
        // A successful fit starts at the origin, and any failure leaves out exactly as it was
        // passed in.
        if (c.status == Status::success)
            expectScene(out, 0, 0, c.outW, c.outH, c.mag);
        else
            expectScene(out, 1, 2, 3, 4, 5);
    }
}

TEST(BoundSceneTest, FitImageInWindowPassesDimensionFailure)
{
    FakeImage image(64, 64, 0.125, 1.0);
    image.m_failDimensions = true;
    BVIScene out(1, 2, 3, 4, 5);
    // The image's own dimension error comes back unchanged, and out is left untouched.
    EXPECT_EQ(BVIBoundScene::fitImageInWindow(image, 100, 100, out), Status::integerOverflow);
    expectScene(out, 1, 2, 3, 4, 5);
}

} // namespace
