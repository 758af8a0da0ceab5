// kvexport --shape and --mask on a raw image made here, against
// gdal_rasterize of the same shape file on the same grid.

#include "shapes/ShapeTestSupport.h"
#include "support/TempDir.h"
#include "tools/ToolRunner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Brevant::ShapeTest::Grid;
using Brevant::StageTest::TempDir;
using Brevant::ToolsTest::run;

// Reads a binary greyscale netpbm file: the text header gives the magic, the width and height
// (returned through w and h) and the maximum value, and every byte after it is returned as pixel
// data. Only the magic is checked, and that check is reported through EXPECT.
std::vector<std::uint8_t> readPgm(const std::string& path, std::uint32_t& w, std::uint32_t& h)
{
    std::ifstream pgm(path, std::ios::binary);
    std::string magic;
    int max = 0;
    pgm >> magic >> w >> h >> max;
    // The >> reads stop before the single whitespace byte that ends the header; without this get()
    // that byte would be returned as the first pixel.
    pgm.get();
    EXPECT_EQ(magic, "P5");
    return {std::istreambuf_iterator<char>(pgm), std::istreambuf_iterator<char>()};
}

TEST(KvexportShape, OutlinesAndMasksAsTheReference)
{
    // The reference is made by GDAL's command-line programs, so the test is skipped rather than
    // failed where they are not found.
    if (!Brevant::ShapeTest::haveTool("ogr2ogr") || !Brevant::ShapeTest::haveTool("gdal_rasterize"))
        GTEST_SKIP() << "ogr2ogr and gdal_rasterize are needed";
    TempDir dir;
    // The same grid backs both outputs: the header's ULXMAP 1001 and ULYMAP 1999 are the centre of
    // the upper-left 2-unit pixel whose corner is (1000, 2000).
    const Grid grid{1000.0, 2000.0, 2.0, 30, 20};
    const std::string image = dir.file("img.bil");
    // 30 x 20 = 600 single-byte samples, each 0x14, so any pixel that is not 0x14 in the output
    // was changed by kvexport.
    std::ofstream(image, std::ios::binary) << std::string(30 * 20, '\x14');
    std::ofstream(dir.file("img.hdr")) << "NCOLS 30\nNROWS 20\nNBANDS 1\nDATATYPE U8\nLAYOUT BIL\n"
                                          "ULXMAP 1001\nULYMAP 1999\nXDIM 2\nYDIM 2\n";
    // Vertices off the pixel centres: rasterisers break ties their own way.
    const std::string box =
        "POLYGON((1005.3 1995.3,1041.3 1993.1,1035.3 1965.3,1007.3 1971.1,1005.3 1995.3))";
    // The polygon covers about columns 2.6 to 20.6 and rows 2.4 to 17.4, since (x - 1000) / 2 and
    // (2000 - y) / 2 give about 18 x 15 pixels on the grid.
    ASSERT_TRUE(Brevant::ShapeTest::makeVector(dir, dir.file("box.shp"), "ESRI Shapefile", {box},
                                               "EPSG:32633"));
    // gdal_rasterize's fill of the same shape; the checks below treat 255 as inside.
    const std::vector<std::uint8_t> filled =
        Brevant::ShapeTest::rasterize(dir, dir.file("box.shp"), grid);

    // With --mask, every pixel inside the reference fill must become 255 and every pixel outside
    // it must keep the image's 0x14.
    ASSERT_EQ(run("kvexport " + image + " " + dir.file("mask.pgm") + " --shape " +
                  dir.file("box.shp") + " --mask --quiet")
                  .exitCode,
              0);
    std::uint32_t w = 0, h = 0;
    const std::vector<std::uint8_t> masked = readPgm(dir.file("mask.pgm"), w, h);
    ASSERT_EQ(w, 30u);
    ASSERT_EQ(h, 20u);
    ASSERT_EQ(masked.size(), filled.size());
    for (std::size_t i = 0; i < masked.size(); ++i)
        EXPECT_EQ(masked[i], filled[i] == 255 ? 255 : 0x14) << i;

    // Without --mask the shape is only outlined, so this output is checked against the edge of the
    // fill and not the fill itself.
    ASSERT_EQ(run("kvexport " + image + " " + dir.file("draw.pgm") + " --shape " +
                  dir.file("box.shp") + " --quiet")
                  .exitCode,
              0);
    const std::vector<std::uint8_t> drawn = readPgm(dir.file("draw.pgm"), w, h);
    ASSERT_EQ(drawn.size(), filled.size());
    int outline = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        outline += drawn[i] == 255;
        // The outline runs along the filled area's edge, never far inside or out.
        if (drawn[i] == 255) {
            const std::size_t r = i / 30, c = i % 30;
            bool nearEdge = false;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    const long rr = long(r) + dr, cc = long(c) + dc;
                    const bool in = rr >= 0 && cc >= 0 && rr < 20 && cc < 30 &&
                                    filled[std::size_t(rr) * 30 + std::size_t(cc)] == 255;
                    nearEdge |= in != (filled[i] == 255) || (in && (dr || dc) && filled[i] != 255);
                }
            // An outline pixel passes if it is inside the fill or, when outside, has a neighbour
            // within one pixel on the other side of the fill's boundary. An outline pixel two
            // columns clear of the fill fails.
            EXPECT_TRUE(nearEdge || filled[i] == 255) << c << ", " << r;
        }
    }
    // The shape's border runs about 2 x (18 + 15) = 66 pixels, so counts outside 41 to 119 mean
    // kvexport drew too little or filled too much.
    EXPECT_GT(outline, 40);
    EXPECT_LT(outline, 120);
}

// Usage errors exit with 2 and file errors with 1; each message is checked as well, so a different
// failure with the same code does not pass.
TEST(KvexportShape, UsageAndOpenFailures)
{
    TempDir dir;
    const std::string image = dir.file("img.bil");
    std::ofstream(image, std::ios::binary) << std::string(4 * 3, '\x01');
    std::ofstream(dir.file("img.hdr")) << "NCOLS 4\nNROWS 3\nNBANDS 1\nDATATYPE U8\nLAYOUT BIL\n";
    // --mask alone is a command-line error because there is no shape to mask with.
    const auto masked = run("kvexport " + image + " " + dir.file("o.pgm") + " --mask --quiet");
    EXPECT_EQ(masked.exitCode, 2);
    EXPECT_NE(masked.err.find("--mask needs --shape"), std::string::npos) << masked.err;
    // A file with the .shp name but no shape data, so the failure comes from opening it and not
    // from a missing file.
    std::ofstream(dir.file("bad.shp")) << "not a shape file";
    const auto bad = run("kvexport " + image + " " + dir.file("o.pgm") + " --shape " +
                         dir.file("bad.shp") + " --quiet");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("error opening shape file"), std::string::npos) << bad.err;
}

} // namespace
