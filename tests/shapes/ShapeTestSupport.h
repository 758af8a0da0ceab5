#pragma once
// Shape files made by ogr2ogr and reference rasters made by gdal_rasterize,
// both run as the GDAL command-line tools a user would run.

#include "support/TempDir.h"

#include <gdal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Brevant::ShapeTest {

inline bool haveTool(const char* name)
{
    return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a GDAL tool quietly; true when it succeeded.
inline bool run(const std::string& command)
{
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

// A CSV file of features given as WKT geometries; ogr2ogr turns it into
// `format` at `out` in the coordinate system `srs`.
inline bool makeVector(const StageTest::TempDir& dir, const std::string& out,
                       const std::string& format, const std::vector<std::string>& wkts,
                       const std::string& srs, const std::string& extra = "")
{
    const std::string csv = dir.file("features-" + std::to_string(std::hash<std::string>{}(out)) + ".csv");
    {
        std::ofstream file(csv);
        file << "id,WKT\n";
        for (std::size_t i = 0; i < wkts.size(); ++i)
            file << i << ",\"" << wkts[i] << "\"\n";
    }
    return run("ogr2ogr -f " + quoted(format) + " -a_srs " + srs + " " + extra + " " +
               quoted(out) + " " + quoted(csv) + " -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO");
}

// The grid of a test image: GDAL's corner origin and square pixels.
struct Grid {
    double x0 = 0.0;
    double y0 = 0.0;
    double res = 1.0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// gdal_rasterize of the layer on the grid, 255 where burnt, 0 elsewhere.
inline std::vector<std::uint8_t> rasterize(const StageTest::TempDir& dir, const std::string& vector,
                                           const Grid& g)
{
    const std::string out = dir.file("reference-" + std::to_string(std::hash<std::string>{}(vector)) + ".tif");
    const std::string command =
        "gdal_rasterize -q -burn 255 -ot Byte -init 0 -te " + std::to_string(g.x0) + " " +
        std::to_string(g.y0 - g.res * g.height) + " " + std::to_string(g.x0 + g.res * g.width) +
        " " + std::to_string(g.y0) + " -ts " + std::to_string(g.width) + " " +
        std::to_string(g.height) + " " + quoted(vector) + " " + quoted(out);
    EXPECT_TRUE(run(command)) << command;
    std::vector<std::uint8_t> pixels(std::size_t{g.width} * g.height, 0);
    GDALAllRegister();
    GDALDatasetH dataset = GDALOpen(out.c_str(), GA_ReadOnly);
    EXPECT_NE(dataset, nullptr) << out;
    if (!dataset)
        return pixels;
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(dataset, 1), GF_Read, 0, 0, static_cast<int>(g.width),
                           static_cast<int>(g.height), pixels.data(), static_cast<int>(g.width),
                           static_cast<int>(g.height), GDT_Byte, 0, 0),
              CE_None);
    GDALClose(dataset);
    return pixels;
}

} // namespace Brevant::ShapeTest
