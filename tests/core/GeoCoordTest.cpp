/*
 * Checks BVIGeoCoord: six numbers that map pixel positions to ground coordinates, plus an optional
 * WKT text. The tests cover defaults, an equality with tolerance that also compares the WKT,
 * copying, conversion in both directions at a magnification, and the ground box of a BVIScene. The
 * expected values spell out the mapping: x = ULX + col*XRes + row*XRot and y = ULY + col*YRot +
 * row*YRes. Pixel positions are first divided by the magnification.
 */
#include "core/GeoCoord.h"
#include "core/Scene.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Brevant;

namespace {

// One equality case. Its name is printed with any failure, since all cases share one loop.
struct EqualityCase {
    const char* name;
    BVIGeoCoord a;
    BVIGeoCoord b;
    bool equal;
};

} // namespace

TEST(GeoCoordTest, DefaultRecord)
{
    // A default record maps pixel (c, r) to (c, -r): no offset, unit size, no rotation, y growing
    // downward, and no WKT.
    const BVIGeoCoord g;
    EXPECT_EQ(g.getULX(), 0.0);
    EXPECT_EQ(g.getULY(), 0.0);
    EXPECT_EQ(g.getXRes(), 1.0);
    EXPECT_EQ(g.getYRes(), -1.0);
    EXPECT_EQ(g.getXRot(), 0.0);
    EXPECT_EQ(g.getYRot(), 0.0);
    EXPECT_FALSE(g.hasWKT());
    EXPECT_EQ(g.getWKT(), nullptr);
}

TEST(GeoCoordTest, Equality)
{
    // Offsets near 1 match within 1e-7 but not 1e-5, while 5e6 + 1e-4 still matches, so the
    // tolerance scales with the value. A zero term never matches even 1e-12, and an empty WKT is
    // not the same as no WKT.
    const EqualityCase cases[] = {
        {"identical", {1, 2, 3, -4, 0, 0}, {1, 2, 3, -4, 0, 0}, true},
        {"ulx off by 1e-7", {1, 2, 3, -4, 0, 0}, {1 + 1e-7, 2, 3, -4, 0, 0}, true},
        {"ulx off by 1e-5", {1, 2, 3, -4, 0, 0}, {1 + 1e-5, 2, 3, -4, 0, 0}, false},
        {"uly off by 1e-5", {1, 2, 3, -4, 0, 0}, {1, 2 + 1e-5, 3, -4, 0, 0}, false},
        {"large ulx relative", {5e6, 0, 1, -1, 0, 0}, {5e6 + 1e-4, 0, 1, -1, 0, 0}, true},
        {"xres within 1e-6", {0, 0, 1.0, -1, 0, 0}, {0, 0, 1.0000005, -1, 0, 0}, true},
        {"xres beyond 1e-6", {0, 0, 1.0, -1, 0, 0}, {0, 0, 1.00001, -1, 0, 0}, false},
        {"yres sign", {0, 0, 1, -1, 0, 0}, {0, 0, 1, 1, 0, 0}, false},
        {"xrot zero vs tiny", {0, 0, 1, -1, 0.0, 0}, {0, 0, 1, -1, 1e-12, 0}, false},
        {"yrot zero vs tiny", {0, 0, 1, -1, 0, 0.0}, {0, 0, 1, -1, 0, 1e-12}, false},
        {"xres zero vs tiny", {0, 0, 0.0, -1, 0, 0}, {0, 0, 1e-12, -1, 0, 0}, false},
        {"both wkt equal", {0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, "A"}, true},
        {"wkt differs", {0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0, "B"}, false},
        {"one wkt absent", {0, 0, 1, -1, 0, 0, "A"}, {0, 0, 1, -1, 0, 0}, false},
        {"empty wkt vs absent", {0, 0, 1, -1, 0, 0, ""}, {0, 0, 1, -1, 0, 0}, false},
    };
    // Each case is checked both ways round and through !=, so the two operators must agree and be
    // symmetric.
    for (const EqualityCase& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        EXPECT_EQ(c.b == c.a, c.equal) << c.name;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
    }
}

TEST(GeoCoordTest, CopyAndSetWKT)
{
    BVIGeoCoord a(10, 20, 2, -2, 0.5, 0.25, "GEOGCS[\"x\"]");
    BVIGeoCoord b(a);
    EXPECT_EQ(a, b);
    ASSERT_NE(b.getWKT(), a.getWKT());  // own copy of the text
    EXPECT_STREQ(b.getWKT(), "GEOGCS[\"x\"]");

    BVIGeoCoord c;
    c = a;
    EXPECT_EQ(c, a);
    // Passing nullptr clears the text and returns 0. The record then differs from a even though
    // all six numbers match.
    EXPECT_EQ(c.setWKT(nullptr), 0u);
    EXPECT_FALSE(c.hasWKT());
    EXPECT_NE(c, a);
    // The std::string overload replaces only the copy's text; a keeps its own.
    EXPECT_EQ(c.setWKT(std::string("other")), 0u);
    EXPECT_STREQ(c.getWKT(), "other");
    EXPECT_STREQ(a.getWKT(), "GEOGCS[\"x\"]");
}

TEST(GeoCoordTest, PixelToGround)
{
    const BVIGeoCoord g(100, 200, 2, -3, 0.5, 0.25);
    double x = 0, y = 0;
    EXPECT_EQ(g.pixelToGround(0, 0, 1.0, x, y), 0u);
    EXPECT_DOUBLE_EQ(x, 100);
    EXPECT_DOUBLE_EQ(y, 200);
    // With XRot 0.5 and YRot 0.25, pixel (10, 4) goes to x = 100 + 20 + 2 = 122 and y = 200 + 2.5
    // - 12 = 190.5.
    g.pixelToGround(10, 4, 1.0, x, y);
    EXPECT_DOUBLE_EQ(x, 100 + 10 * 2 + 4 * 0.5);
    EXPECT_DOUBLE_EQ(y, 200 + 10 * 0.25 - 4 * 3);
    // Pixel (10, 4) at half size is pixel (20, 8) at full size.
    g.pixelToGround(10, 4, 0.5, x, y);
    EXPECT_DOUBLE_EQ(x, 100 + 20 * 2 + 8 * 0.5);
    EXPECT_DOUBLE_EQ(y, 200 + 20 * 0.25 - 8 * 3);
}

TEST(GeoCoordTest, GroundToPixelSingular)
{
    // A determinant XRes*YRes - XRot*YRot of zero has no inverse, and groundToPixel reports it
    // with status 1 instead of 0.
    double c = -7, r = -7;
    const BVIGeoCoord zero(0, 0, 0, 0, 0, 0);
    EXPECT_EQ(zero.groundToPixel(1, 1, 1.0, c, r), 1u);
    const BVIGeoCoord collinear(0, 0, 2, 2, 2, 2);  // det = 4 - 4
    EXPECT_EQ(collinear.groundToPixel(1, 1, 1.0, c, r), 1u);
}

TEST(GeoCoordTest, RoundTripWithRotationAndMagnification)
{
    // The points include fractions and a negative column, and the magnifications lie below and
    // above 1. groundToPixel must undo pixelToGround within 1e-6 for each pair.
    const BVIGeoCoord g(500000, 4000000, 0.6, -0.5, 0.1, -0.07);
    const double points[][2] = {{0, 0}, {123.25, 456.5}, {-10, 3000}, {4096, 1}};
    for (double m : {1.0, 0.25, 4.0, 0.75}) {
        for (const auto& p : points) {
            double x = 0, y = 0, c = 0, r = 0;
            g.pixelToGround(p[0], p[1], m, x, y);
            ASSERT_EQ(g.groundToPixel(x, y, m, c, r), 0u);
            EXPECT_NEAR(c, p[0], 1e-6) << "m=" << m;
            EXPECT_NEAR(r, p[1], 1e-6) << "m=" << m;
        }
    }
}

TEST(GeoCoordTest, SceneGroundExtent)
{
    // North-up: columns to the east, rows to the south.
    const BVIGeoCoord g(1000, 2000, 2, -2, 0, 0);
    // The scene covers columns 10 to 40 and rows 20 to 60, which gives x from 1020 to 1080 and y
    // from 1880 to 1960.
    BVIGroundRect r = g.getSceneGroundExtent(BVIScene(10, 20, 30, 40, 1.0));
    EXPECT_DOUBLE_EQ(r.minX, 1000 + 10 * 2);
    EXPECT_DOUBLE_EQ(r.maxX, 1000 + 40 * 2);
    EXPECT_DOUBLE_EQ(r.minY, 2000 - 60 * 2);
    EXPECT_DOUBLE_EQ(r.maxY, 2000 - 20 * 2);

    // Half size: each scene pixel covers two image pixels; the integer edges
    // round half up (10.4 -> 10, 40.6 -> 41 exclusive edge).
    r = g.getSceneGroundExtent(BVIScene(10.4, 0, 30.2, 10, 0.5));
    EXPECT_DOUBLE_EQ(r.minX, 1000 + 10 * 2 * 2);
    EXPECT_DOUBLE_EQ(r.maxX, 1000 + 41 * 2 * 2);
    EXPECT_DOUBLE_EQ(r.minY, 2000 - 10 * 2 * 2);
    EXPECT_DOUBLE_EQ(r.maxY, 2000);

    // Rotated: the bounding box takes the extremes over all four corners.
    const BVIGeoCoord rot(0, 0, 1, 1, -1, 1);
    // For this record x = col - row and y = col + row.
    r = rot.getSceneGroundExtent(BVIScene(0, 0, 2, 2, 1.0));
    // Corners (0,0)->(0,0), (2,0)->(2,2), (0,2)->(-2,2), (2,2)->(0,4).
    EXPECT_DOUBLE_EQ(r.minX, -2);
    EXPECT_DOUBLE_EQ(r.maxX, 2);
    EXPECT_DOUBLE_EQ(r.minY, 0);
    EXPECT_DOUBLE_EQ(r.maxY, 4);
}
