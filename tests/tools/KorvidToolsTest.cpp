// kvencode's Korvid files seen through kvinfo and kvexport: they describe and
// export as the raw files they were made from, at every native
// magnification, and a mosaic file joins its images without seams.

#include "tools/ToolRunner.h"

#include <gdal_priv.h>
#include "support/GdalRaster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kWkt =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
    "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
    "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";

using Brevant::ToolsTest::RunResult;
using Brevant::ToolsTest::run;

// Returns a null json when kvinfo fails, so callers assert is_null before they index into the
// result.
json info(const std::string& file)
{
    const RunResult r = run("kvinfo --json " + file);
    EXPECT_EQ(r.exitCode, 0) << file;
    return r.exitCode == 0 ? json::parse(r.out) : json();
}

// The lines of kvinfo's text output that start with one of `keys`.
std::string infoLines(const std::string& file, std::initializer_list<std::string> keys)
{
    const RunResult r = run("kvinfo " + file);
    EXPECT_EQ(r.exitCode, 0) << file;
    std::string lines;
    // Walks the output line by line, and a last line without a newline is still taken. A line that
    // matches several keys is added once per key. Kept lines stay in order, so comparing two
    // results also compares their order.
    std::size_t start = 0;
    while (start < r.out.size()) {
        std::size_t end = r.out.find('\n', start);
        if (end == std::string::npos)
            end = r.out.size();
        for (const std::string& key : keys)
            if (r.out.compare(start, key.size(), key) == 0)
                lines += r.out.substr(start, end - start) + "\n";
        start = end + 1;
    }
    return lines;
}

// A GeoTIFF written by kvexport: its size, geo transform and samples.
using Exported = Brevant::TestSupport::GdalRaster;

Exported readExport(const std::string& file)
{
    return Brevant::TestSupport::readGdalRaster(file);
}

Exported exportAt(const std::string& in, const std::string& out, double mag,
                  const std::string& extra = "")
{
    char magText[32];
    // %.17g prints enough digits for the double to round-trip, so magnifications such as 0.25 or 2
    // reach the tool exactly.
    std::snprintf(magText, sizeof(magText), "%.17g", mag);
    // extra is appended as it stands, so a caller's extra options must begin with a space.
    EXPECT_EQ(run("kvexport " + in + " " + out + " --quiet --mag " + magText + extra).exitCode, 0)
        << in << " at " << magText;
    return readExport(out);
}

// Every pixel of `full` repeated `factor` times across and down.
Exported repeated(const Exported& full, int factor)
{
    // Builds the expected export at a whole-number upscale. Output pixel (x, y) takes source pixel
    // (x / factor, y / factor), so with factor 2, output (5, 3) reads source (2, 1). Only width,
    // height and bands are set; the transform stays empty.
    Exported out;
    out.width = full.width * factor;
    out.height = full.height * factor;
    for (const auto& band : full.bands) {
        std::vector<double> values;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x)
                values.push_back(band[static_cast<std::size_t>(y / factor) * full.width + x / factor]);
        out.bands.push_back(std::move(values));
    }
    return out;
}

// Columns [x, x + w) and rows [y, y + h) of `full`.
std::vector<std::vector<double>> crop(const Exported& full, int x, int y, int w, int h)
{
    // Nothing checks the window, so callers keep x + w and y + h within the image.
    std::vector<std::vector<double>> out;
    for (const auto& band : full.bands) {
        std::vector<double> values;
        for (int r = y; r < y + h; ++r)
            for (int c = x; c < x + w; ++c)
                values.push_back(band[static_cast<std::size_t>(r) * full.width + c]);
        out.push_back(std::move(values));
    }
    return out;
}

// Sample of band b at (c, r) of the raw file numbered `seed`.
int sampleValue(int seed, int b, int c, int r, int bytes)
{
    // A fixed pattern, with the (c*r)%7 term making it more than a plane. For seed 1, band 0,
    // column 1, row 1: v = 31+0+9+5+11 = 56. That gives 56 as U8, and 56*97 = 5432 as U16.
    const int v = seed * 31 + b * 40 + c * 9 + r * 5 + ((c * r) % 7) * 11;
    return bytes == 1 ? v % 256 : (v * 97) % 65536;
}

struct RawImage {
    int seed;
    int bands;
    int bytes;
    int cols;
    int rows;
    double ulx;
    double uly;
};

// A BIL file whose keyword header holds its georeferencing, its coordinate
// system and a few projection words that become metadata records.
void writeRaw(const std::string& base, const RawImage& im)
{
    // BIL order: for each row, each band's full row of samples in turn. 16-bit samples are written
    // high byte first, which matches BYTE_ORDER M in the header.
    std::vector<std::uint8_t> data;
    for (int r = 0; r < im.rows; ++r)
        for (int b = 0; b < im.bands; ++b)
            for (int c = 0; c < im.cols; ++c) {
                const int v = sampleValue(im.seed, b, c, r, im.bytes);
                if (im.bytes == 2)
                    data.push_back(static_cast<std::uint8_t>(v >> 8));
                data.push_back(static_cast<std::uint8_t>(v));
            }
    std::ofstream(base + ".bil", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // XDIM and YDIM of 2 set the pixel size that the tests later expect as transform[1] = 2/mag
    // and transform[5] = -2/mag. ULXMAP and ULYMAP place the corner of the image.
    std::ofstream(base + ".hdr") << "NCOLS " << im.cols << "\nNROWS " << im.rows << "\nNBANDS "
                                 << im.bands << "\nDATATYPE " << (im.bytes == 1 ? "U8" : "U16")
                                 << "\nLAYOUT BIL\nBYTE_ORDER M\nULXMAP " << im.ulx << "\nULYMAP "
                                 << im.uly << "\nXDIM 2\nYDIM 2\nMAP_UNITS METERS\n"
                                 << "PROJECTION_NAME UTM\nPROJECTION_ZONE 33\nWKT " << kWkt << "\n";
}

class KorvidToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Adding the test name keeps tests of this fixture from sharing a directory within one
        // process.
        m_dir = fs::temp_directory_path() /
                ("kvkorvid-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        GDALAllRegister();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

TEST_F(KorvidToolsTest, EncodedFilesDescribeAndExportAsTheirSource)
{
    struct Case {
        int bands;
        int bytes;
        const char* options;
        int levels;
    };
    // Each levels value matches the --levels option in the same row. It is checked through minMag
    // = 2^-levels, so 3 levels give 0.125.
    const Case cases[] = {
        {1, 1, "--gen kv4 --levels 2 --block 8", 2},
        {3, 1, "--gen kv3 --layout subband --levels 3 --block 16", 3},
        {3, 2, "--gen kv4 --kind data-first --levels 2 --block 8 --no-yiq", 2},
        {1, 2, "--gen kv3 --layout subband --kind data-first --levels 1 --block 4", 1},
    };
    constexpr int kCols = 45, kRows = 33;
    int index = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.options);
        const std::string base = path("in" + std::to_string(index));
        const std::string raw = base + ".bil";
        // index is already incremented when writeRaw runs, so case 0's raw file is built with seed
        // 1, case 1 with seed 2, and so on.
        const std::string kv = path("out" + std::to_string(index++) + ".kv4");
        writeRaw(base, {index, tc.bands, tc.bytes, kCols, kRows, 500.0, 900.0});
        ASSERT_EQ(run("kvencode " + raw + " " + kv + " --quiet " + tc.options).exitCode, 0);

        const json source = info(raw);
        const json encoded = info(kv);
        ASSERT_FALSE(source.is_null());
        ASSERT_FALSE(encoded.is_null());
        // These fields must survive encoding unchanged. Comparing json values compares the nested
        // geo and metadata objects as wholes.
        for (const char* key : {"width", "height", "bands", "datatype", "colorspace", "dynamicRange",
                                "background", "noData", "geo", "geoImplicit", "metadata"})
            EXPECT_EQ(encoded[key], source[key]) << key;
        EXPECT_EQ(encoded["geo"]["wkt"], kWkt);
        EXPECT_DOUBLE_EQ(encoded["minMag"].get<double>(), std::ldexp(1.0, -tc.levels));
        EXPECT_EQ(infoLines(kv, {"size:", "geo:", "wkt:"}), infoLines(raw, {"size:", "geo:", "wkt:"}));

        const Exported whole = exportAt(raw, path("source.tif"), 1.0);
        ASSERT_EQ(whole.width, kCols);
        // Levels run from tc.levels down to -1, so magnifications go from 2^-levels up to 2;
        // levels 2 gives 0.25, 0.5, 1 and 2. Sizes round up: 45 columns at 0.25 is ceil(11.25) =
        // 12.
        for (int level = tc.levels; level >= -1; --level) {
            const double mag = std::ldexp(1.0, -level);
            SCOPED_TRACE(mag);
            const Exported got = exportAt(kv, path("mag.tif"), mag);
            EXPECT_EQ(got.width, static_cast<int>(std::ceil(kCols * mag)));
            EXPECT_EQ(got.height, static_cast<int>(std::ceil(kRows * mag)));
            EXPECT_DOUBLE_EQ(got.transform[1], 2.0 / mag);
            EXPECT_DOUBLE_EQ(got.transform[5], -2.0 / mag);
            ASSERT_EQ(got.bands.size(), static_cast<std::size_t>(tc.bands));
            // mag comes from ldexp with a whole exponent, so it equals 1.0 or 2.0 exactly at those
            // levels and == is exact.
            if (mag == 1.0) {
                EXPECT_EQ(got.bands, whole.bands);
                EXPECT_EQ(got.transform, whole.transform);
            } else if (mag == 2.0) {
                // The 2x export must equal plain pixel repetition of the source, so magnifying by
                // 2 must repeat pixels. Its transform is checked against the raw file's own 2x
                // export.
                EXPECT_EQ(got.bands, repeated(whole, 2).bands);
                EXPECT_EQ(got.transform, exportAt(raw, path("source2.tif"), 2.0).transform);
            } else {
                // Below full resolution: a sub-scene read in short strips
                // agrees with the whole image.
                const int w = got.width - 1, h = got.height - 1;
                // The scene starts at (1, 1) and is one pixel short in each direction, so it stays
                // inside the image. A strip height of 3 forces the read into several strips.
                const Exported part = exportAt(kv, path("part.tif"), mag,
                                               " --strip-height 3 --scene 1,1," + std::to_string(w) +
                                                   "," + std::to_string(h));
                EXPECT_EQ(part.bands, crop(got, 1, 1, w, h));
            }
        }
    }
}

TEST_F(KorvidToolsTest, MosaicFileIsOneImageWithExactSeams)
{
    // Side by side on the ground: the second starts where the first ends.
    const RawImage west{1, 3, 1, 30, 20, 500.0, 900.0};
    // east's ulx lies 30 columns of 2 units past west's. The mosaic is therefore expected to be 30
    // + 26 = 56 columns wide, with no gap or overlap.
    const RawImage east{2, 3, 1, 26, 20, 500.0 + 30 * 2.0, 900.0};
    writeRaw(path("west"), west);
    writeRaw(path("east"), east);
    const std::string kv = path("mosaic.kv4");
    ASSERT_EQ(run("kvencode --mosaic --quiet --block 8 --levels 2 " + path("west.bil") + " " +
                  path("east.bil") + " " + kv)
                  .exitCode,
              0);

    const json described = info(kv);
    ASSERT_FALSE(described.is_null());
    EXPECT_EQ(described["width"], west.cols + east.cols);
    EXPECT_EQ(described["height"], west.rows);
    EXPECT_EQ(described["bands"], 3);
    EXPECT_DOUBLE_EQ(described["geo"]["ulx"].get<double>(), 500.0);
    EXPECT_DOUBLE_EQ(described["geo"]["uly"].get<double>(), 900.0);
    EXPECT_DOUBLE_EQ(described["geo"]["xres"].get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(described["geo"]["yres"].get<double>(), -2.0);
    EXPECT_EQ(described["geo"]["wkt"], kWkt);

    const Exported whole = exportAt(kv, path("mosaic.tif"), 1.0);
    ASSERT_EQ(whole.width, west.cols + east.cols);
    ASSERT_EQ(whole.height, west.rows);
    // Each part of the mosaic's full-resolution export must equal its own source exported alone,
    // sample for sample, which is what makes the seam exact.
    EXPECT_EQ(crop(whole, 0, 0, west.cols, west.rows),
              exportAt(path("west.bil"), path("west.tif"), 1.0).bands);
    EXPECT_EQ(crop(whole, west.cols, 0, east.cols, east.rows),
              exportAt(path("east.bil"), path("east.tif"), 1.0).bands);
}

} // namespace
