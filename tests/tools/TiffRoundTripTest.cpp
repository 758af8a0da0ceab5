// GeoTIFF files of every data type through kvinfo and kvexport: what our
// reader sees matches GDAL's view, and kvexport's own GeoTIFF output reads
// back with the same pixels and georeferencing.

#include "readers/GDALFixtures.h"
#include "support/TempDir.h"
#include "tools/ToolRunner.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <ogr_srs_api.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Brevant::ReaderTest;
using Brevant::StageTest::TempDir;
using Brevant::ToolsTest::run;

// One row of the table below: the data type name kvinfo must print, the GDAL type and band count
// of the source, and an optional GeoTIFF creation option. The option is null when GDAL's defaults
// are used.
struct TypeCase {
    const char* name;  // as kvinfo prints it
    GDALDataType type;
    int bands;
    const char* option;
};

// Lets the test framework print a case by its type name.
std::ostream& operator<<(std::ostream& os, const TypeCase& c)
{
    return os << c.name;
}

// Reads every band through GDAL as doubles, band after band: band b starts at b x w x h. An
// unopened file gives an empty vector after a failed expectation.
std::vector<double> pixels(const std::string& path)
{
    GdalDataset ds = openWithGdal(path);
    EXPECT_TRUE(ds);
    if (!ds)
        return {};
    const int w = GDALGetRasterXSize(handle(ds));
    const int h = GDALGetRasterYSize(handle(ds));
    const int n = GDALGetRasterCount(handle(ds));
    std::vector<double> values(static_cast<std::size_t>(w) * h * n);
    for (int b = 0; b < n; ++b)
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(handle(ds), b + 1), GF_Read, 0, 0, w, h,
                               values.data() + static_cast<std::size_t>(b) * w * h, w, h,
                               GDT_Float64, 0, 0),
                  CE_None);
    return values;
}

// Runs kvinfo --json on the file and parses its output. A non-zero exit gives a null value, which
// callers check before indexing.
nlohmann::json info(const std::string& path)
{
    const auto result = run("kvinfo --json " + path);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.exitCode == 0 ? nlohmann::json::parse(result.out) : nlohmann::json();
}

// Compares two WKT strings as coordinate systems with OSRIsSame, so different text for the same
// system still counts as the same. If either string fails to parse, the result is false.
bool sameSystem(const std::string& a, const std::string& b)
{
    OGRSpatialReferenceH x = OSRNewSpatialReference(a.c_str());
    OGRSpatialReferenceH y = OSRNewSpatialReference(b.c_str());
    const bool same = x && y && OSRIsSame(x, y);
    OSRDestroySpatialReference(x);
    OSRDestroySpatialReference(y);
    return same;
}

class TiffRoundTrip : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TiffRoundTrip, KeepsPixelsAndGeoreferencing)
{
    const TypeCase& c = GetParam();
    TempDir dir;
    const std::string source = dir.file("source.tif");
    // For a single band the values run from -13 (x 1, y 0) to 108 (x 12, y 8). Odd columns are
    // pulled down by 20, so even and odd columns are never equal.
    GdalDataset mem = makeMemDataset(13, 9, c.bands, c.type, [](int b, int x, int y) {
        return b * 40 + x * 7 + y * 3 - (x % 2) * 20;
    });
    // North-up transform with corner (300000, 4500000) and 2.5-unit pixels.
    double gt[6] = {300000.0, 2.5, 0.0, 4500000.0, 0.0, -2.5};
    GDALSetGeoTransform(handle(mem), gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRImportFromEPSG(srs, 32617), OGRERR_NONE);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(handle(mem), wkt);
    CPLFree(wkt);
    OSRDestroySpatialReference(srs);
    if (c.option)
        createCopy("GTiff", mem, source, {c.option});
    else
        createCopy("GTiff", mem, source);

    const nlohmann::json in = info(source);
    ASSERT_FALSE(in.is_null());
    EXPECT_EQ(in["datatype"], c.name);
    EXPECT_EQ(in["bands"], c.bands);
    // kvinfo reports the upper-left pixel's centre, not its corner: 300000 + 2.5 / 2 = 300001.25
    // and 4500000 - 1.25 = 4499998.75.
    EXPECT_DOUBLE_EQ(in["geo"]["ulx"].get<double>(), 300001.25);
    EXPECT_DOUBLE_EQ(in["geo"]["uly"].get<double>(), 4499998.75);
    ASSERT_TRUE(in["geo"]["wkt"].is_string());
    // The temporary dataset lives to the end of the full expression, so GDAL's projection string
    // stays valid for the comparison.
    EXPECT_TRUE(sameSystem(in["geo"]["wkt"].get<std::string>(),
                           GDALGetProjectionRef(handle(openWithGdal(source)))));

    const std::string once = dir.file("once.tif");
    const std::string twice = dir.file("twice.tif");
    // Exporting kvexport's own output again checks that what it writes is also a file it reads
    // correctly.
    auto exported = run("kvexport " + source + " " + once + " --quiet");
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    exported = run("kvexport " + once + " " + twice + " --quiet");
    ASSERT_EQ(exported.exitCode, 0) << exported.err;

    // Both generations must match the source pixel for pixel, as GDAL reads them, with no rounding
    // or clipping.
    const std::vector<double> want = pixels(source);
    EXPECT_EQ(pixels(once), want);
    EXPECT_EQ(pixels(twice), want);
    for (const std::string& path : {once, twice}) {
        SCOPED_TRACE(path);
        const nlohmann::json out = info(path);
        ASSERT_FALSE(out.is_null());
        EXPECT_EQ(out["datatype"], c.name);
        // Each export must keep the source's centre coordinates and pixel sizes exactly as kvinfo
        // reported them for the source.
        for (const char* key : {"ulx", "uly", "xres", "yres"})
            EXPECT_DOUBLE_EQ(out["geo"][key].get<double>(), in["geo"][key].get<double>()) << key;
        ASSERT_TRUE(out["geo"]["wkt"].is_string());
        EXPECT_TRUE(sameSystem(out["geo"]["wkt"].get<std::string>(),
                               in["geo"]["wkt"].get<std::string>()));
    }
}

// One case for each type name kvinfo reports. The options add a signed byte type, LZW and DEFLATE
// compression and a tiled layout, and some cases have several bands.
const TypeCase kTypes[] = {
    {"uint8", GDT_Byte, 3, nullptr},
    {"sint8", GDT_Byte, 1, "PIXELTYPE=SIGNEDBYTE"},
    {"uint16", GDT_UInt16, 2, nullptr},
    {"sint16", GDT_Int16, 1, "COMPRESS=LZW"},
    {"uint32", GDT_UInt32, 1, "TILED=YES"},
    {"sint32", GDT_Int32, 1, nullptr},
    {"float32", GDT_Float32, 1, "COMPRESS=DEFLATE"},
    {"float64", GDT_Float64, 1, nullptr},
};

// Names each instance after its type, e.g.
// Types/TiffRoundTrip.KeepsPixelsAndGeoreferencing/sint16.
INSTANTIATE_TEST_SUITE_P(Types, TiffRoundTrip, ::testing::ValuesIn(kTypes),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
