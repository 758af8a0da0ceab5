// Runs the built kvinfo and kvexport on raw files made here, and checks what
// they print and write.

#include "tools/ToolRunner.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Brevant::ToolsTest::RunResult;
using Brevant::ToolsTest::run;

// Gives each test its own directory under the system's temporary directory and removes it
// afterwards. GDAL's drivers are registered so that GDALOpen can read the GeoTIFFs the tools
// write.
class ToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep parallel runs and separate tests from sharing files.
        m_dir = fs::temp_directory_path() /
                ("kvtools-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        GDALAllRegister();
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Full path of a file inside this test's directory.
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    static void writeText(const std::string& file, const std::string& text)
    {
        std::ofstream(file, std::ios::binary) << text;
    }

    fs::path m_dir;
};

// Sample value of band b at (c, r); fits every type below.
double sampleValue(int b, int c, int r)
{
    // For the largest image here (3 bands, 9 x 7) the maximum is 2 x 50 + 8 x 7 + 6 x 3 = 174.
    // That fits U8, and as an integer it is exact in F32.
    return b * 50 + c * 7 + r * 3;
}

enum class Layout { BIL, BIP, BSQ };

// One raw-file variant: header type keyword, expected kvinfo name, sample size, float or integer,
// band count, interleave and byte order.
struct RawCase {
    const char* type;   // header DATATYPE
    const char* name;   // kvinfo's data type name
    int bytes;
    bool isFloat;
    int bands;
    Layout layout;
    bool bigEndian;
};

// Writes v in the case's sample format: 4-byte float, 2-byte unsigned or one byte. The bytes are
// copied in host order and reversed when the case is big-endian.
void appendSample(std::vector<std::uint8_t>& out, const RawCase& rc, double v)
{
    std::uint8_t bytes[8] = {};
    if (rc.isFloat) {
        const float f = static_cast<float>(v);
        std::memcpy(bytes, &f, 4);
    } else if (rc.bytes == 2) {
        const auto u = static_cast<std::uint16_t>(v);
        std::memcpy(bytes, &u, 2);
    } else {
        bytes[0] = static_cast<std::uint8_t>(v);
    }
    if (rc.bigEndian)
        std::reverse(bytes, bytes + rc.bytes);
    out.insert(out.end(), bytes, bytes + rc.bytes);
}

// A raw file of `cols` x `rows` with a keyword header and a world file.
void writeRaw(const std::string& base, const RawCase& rc, int cols, int rows)
{
    std::vector<std::uint8_t> data;
    const auto at = [&](int b, int c, int r) { appendSample(data, rc, sampleValue(b, c, r)); };
    // BIP writes all bands of each pixel together, BIL writes one row of each band in turn, and
    // BSQ writes each whole band after the previous one. The same sample values end up at
    // different file offsets.
    if (rc.layout == Layout::BIP) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int b = 0; b < rc.bands; ++b)
                    at(b, c, r);
    } else if (rc.layout == Layout::BIL) {
        for (int r = 0; r < rows; ++r)
            for (int b = 0; b < rc.bands; ++b)
                for (int c = 0; c < cols; ++c)
                    at(b, c, r);
    } else {
        for (int b = 0; b < rc.bands; ++b)
            for (int r = 0; r < rows; ++r)
                for (int c = 0; c < cols; ++c)
                    at(b, c, r);
    }
    std::ofstream(base + ".bil", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    const char* layout = rc.layout == Layout::BIL ? "BIL" : rc.layout == Layout::BIP ? "BIP" : "BSQ";
    std::ofstream(base + ".hdr") << "NCOLS " << cols << "\nNROWS " << rows << "\nNBANDS " << rc.bands
                                 << "\nDATATYPE " << rc.type << "\nLAYOUT " << layout
                                 << "\nBYTE_ORDER " << (rc.bigEndian ? "M" : "I") << "\n";
    // World file: x pixel size 2, no rotation, y pixel size -2, and (500, 900) as the centre of
    // the upper-left pixel.
    std::ofstream(base + ".blw") << "2\n0\n0\n-2\n500\n900\n";
}

// Every combination of 3 types, 1 or 3 bands, 3 layouts and 2 byte orders: 36 cases.
std::vector<RawCase> allRawCases()
{
    struct Type {
        const char* type;
        const char* name;
        int bytes;
        bool isFloat;
    };
    const Type types[] = {{"U8", "uint8", 1, false},
                          {"U16", "uint16", 2, false},
                          {"F32", "float32", 4, true}};
    std::vector<RawCase> cases;
    for (const Type& t : types)
        for (int bands : {1, 3})
            for (Layout layout : {Layout::BIL, Layout::BIP, Layout::BSQ})
                for (bool big : {false, true})
                    cases.push_back({t.type, t.name, t.bytes, t.isFloat, bands, layout, big});
    return cases;
}

TEST_F(ToolsTest, InfoAndExportOfRawFiles)
{
    constexpr int kCols = 9, kRows = 7;
    int index = 0;
    for (const RawCase& rc : allRawCases()) {
        // A separate base name for each case, so no case reads files left by an earlier one.
        const std::string base = path("img" + std::to_string(index++));
        SCOPED_TRACE(base + " " + rc.type + " bands " + std::to_string(rc.bands));
        writeRaw(base, rc, kCols, kRows);

        const RunResult info = run("kvinfo --json " + base + ".bil");
        ASSERT_EQ(info.exitCode, 0);
        const auto json = nlohmann::json::parse(info.out);
        EXPECT_EQ(json["width"], kCols);
        EXPECT_EQ(json["height"], kRows);
        EXPECT_EQ(json["bands"], rc.bands);
        EXPECT_EQ(json["datatype"], rc.name);
        // Three bands are reported as RGB and one band as grey.
        EXPECT_EQ(json["colorspace"], rc.bands == 3 ? "RGB" : "GRAYSCALE");
        EXPECT_DOUBLE_EQ(json["geo"]["ulx"].get<double>(), 500.0);
        EXPECT_DOUBLE_EQ(json["geo"]["yres"].get<double>(), -2.0);

        // A sub-scene with the bands reversed, as a GeoTIFF.
        const std::string tif = base + ".tif";
        // With three bands the export reverses them, so output band b must hold source band 2 - b.
        const std::string bands = rc.bands == 3 ? " --bands 2,1,0" : "";
        // The scene starts at column 2, row 1 and is 5 x 4 pixels, as the size and pixel checks
        // below confirm.
        ASSERT_EQ(run("kvexport " + base + ".bil " + tif + " --scene 2,1,5,4 --strip-height 3 --quiet" +
                      bands)
                      .exitCode,
                  0);
        auto* ds = static_cast<GDALDataset*>(GDALOpen(tif.c_str(), GA_ReadOnly));
        ASSERT_NE(ds, nullptr);
        EXPECT_EQ(ds->GetRasterXSize(), 5);
        EXPECT_EQ(ds->GetRasterYSize(), 4);
        EXPECT_EQ(ds->GetRasterCount(), rc.bands);
        double gt[6] = {};
        ds->GetGeoTransform(gt);
        // Centre of source pixel (2, 1) is (504, 898); the file holds the corner.
        EXPECT_DOUBLE_EQ(gt[0], 503.0);
        EXPECT_DOUBLE_EQ(gt[3], 899.0);
        for (int b = 0; b < rc.bands; ++b) {
            std::vector<double> values(20);
            ASSERT_EQ(ds->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, 5, 4, values.data(), 5, 4,
                                                        GDT_Float64, 0, 0, nullptr),
                      CE_None);
            const int source = rc.bands == 3 ? 2 - b : b;
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 5; ++c)
                    EXPECT_EQ(values[r * 5 + c], sampleValue(source, c + 2, r + 1));
        }
        GDALClose(ds);
    }
}

TEST_F(ToolsTest, ExportAtHalfMagnificationAndToNetpbm)
{
    const RawCase rc{"U8", "uint8", 1, false, 1, Layout::BSQ, false};
    const std::string base = path("grey");
    writeRaw(base, rc, 8, 6);

    // A .pgm output holds the U8 samples unchanged: pixel (3, 2) must be 3 x 7 + 2 x 3 = 27.
    ASSERT_EQ(run("kvexport " + base + ".bil " + base + ".pgm --quiet").exitCode, 0);
    std::ifstream pgm(base + ".pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    pgm >> magic >> w >> h >> max;
    pgm.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 6);
    std::vector<char> pixels(48);
    pgm.read(pixels.data(), 48);
    EXPECT_EQ(static_cast<unsigned char>(pixels[2 * 8 + 3]), sampleValue(0, 3, 2));

    const std::string half = base + "-half.tif";
    // Magnification 0.5 halves 8 x 6 to 4 x 3 and doubles the 2-unit pixel size to 4.
    ASSERT_EQ(run("kvexport " + base + ".bil " + half + " --mag 0.5 --quiet").exitCode, 0);
    auto* ds = static_cast<GDALDataset*>(GDALOpen(half.c_str(), GA_ReadOnly));
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(ds->GetRasterXSize(), 4);
    EXPECT_EQ(ds->GetRasterYSize(), 3);
    double gt[6] = {};
    ds->GetGeoTransform(gt);
    EXPECT_DOUBLE_EQ(gt[1], 4.0);
    EXPECT_DOUBLE_EQ(gt[5], -4.0);
    GDALClose(ds);
}

TEST_F(ToolsTest, ExportForDisplay)
{
    // RGB keeps its order in the file; 16-bit grey is stretched over its range.
    const RawCase rgb{"U8", "uint8", 1, false, 3, Layout::BIP, false};
    const std::string colour = path("colour");
    writeRaw(colour, rgb, 4, 3);
    // The 4 x 3 three-band image goes to a P6 file with its bands in their stored order. Pixel (2,
    // 1) starts at byte (1 x 4 + 2) x 3 and holds 2 x 7 + 3 + 50 b for band b.
    ASSERT_EQ(run("kvexport " + colour + ".bil " + colour + ".ppm --display --quiet").exitCode, 0);
    std::ifstream ppm(colour + ".ppm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    ppm >> magic >> w >> h >> max;
    ppm.get();
    EXPECT_EQ(magic, "P6");
    std::vector<char> pixels(4 * 3 * 3);
    ppm.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(static_cast<unsigned char>(pixels[(1 * 4 + 2) * 3 + b]), sampleValue(b, 2, 1));

    const std::string grey = path("grey16");
    // The header's range 100 to 4000 is stretched over 0 to 255. 50 is below the range and gives
    // 0, 4000 and above give 255, and 2050 gives (2050 - 100) / 3900 x 255 = 127.5, which is
    // expected as 128.
    const std::uint16_t values[] = {50, 2050, 5000, 100};
    std::ofstream(grey + ".bil", std::ios::binary)
        .write(reinterpret_cast<const char*>(values), sizeof(values));
    writeText(grey + ".hdr", "NCOLS 4\nNROWS 1\nNBANDS 1\nDATATYPE U16\nLAYOUT BSQ\n"
                             "BYTE_ORDER I\nDYNAMICRANGEMIN 100\nDYNAMICRANGEMAX 4000\n");
    ASSERT_EQ(run("kvexport " + grey + ".bil " + grey + ".pgm --display --quiet").exitCode, 0);
    std::ifstream pgm(grey + ".pgm", std::ios::binary);
    pgm >> magic >> w >> h >> max;
    pgm.get();
    std::vector<char> out(4);
    pgm.read(out.data(), 4);
    const unsigned char expected[] = {0, 128, 255, 0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(static_cast<unsigned char>(out[i]), expected[i]) << i;
}

TEST_F(ToolsTest, BadFilesAndCommandLines)
{
    // 6 x 5 pixels, 3 bands, 2 bytes each: 180 bytes of data, cut to 17 below.
    const RawCase rc{"U16", "uint16", 2, false, 3, Layout::BIP, true};
    const std::string base = path("bad");
    writeRaw(base, rc, 6, 5);
    // Cut the data short, then break the header.
    fs::resize_file(base + ".bil", 17);
    const std::string out = path("out.tif");

    struct Case {
        std::string args;
        int exitCode;
    };
    // File problems (short data, missing or unknown files) exit with 1. Usage problems (missing
    // arguments, a non-numeric magnification, a three-value scene, a non-numeric band) exit with
    // 2. kvstatus exits with 0 for a known code.
    const Case cases[] = {
        {"kvinfo " + base + ".bil", 1},
        {"kvexport " + base + ".bil " + out + " --quiet", 1},
        {"kvinfo " + path("missing.bil"), 1},
        {"kvinfo " + path("unknown.xyz"), 1},
        {"kvinfo", 2},
        {"kvexport " + base + ".bil", 2},
        {"kvexport " + base + ".bil " + out + " --mag zero", 2},
        {"kvexport " + base + ".bil " + out + " --scene 1,2,3", 2},
        {"kvexport " + base + ".bil " + out + " --bands 0,x", 2},
        {"kvstatus 50014", 0},
        {"kvstatus nonsense", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args).exitCode, c.exitCode);
    }
    // Neither export case may leave an output file behind.
    EXPECT_FALSE(fs::exists(out));

    // A negative row count and a column count too large for the tools must both be rejected as
    // file errors.
    writeText(base + ".hdr", "NCOLS 6\nNROWS -5\nNBANDS 3\n");
    EXPECT_EQ(run("kvinfo " + base + ".bil").exitCode, 1);
    writeText(base + ".hdr", "NCOLS 99999999999999\nNROWS 5\nNBANDS 3\n");
    EXPECT_EQ(run("kvinfo " + base + ".bil").exitCode, 1);
}

TEST_F(ToolsTest, StatusPrintsMessages)
{
    const RunResult status = run("kvstatus 50014");
    // kvstatus prints the code, its message and the code again in brackets, ending with a newline.
    EXPECT_EQ(status.out, "50014: specified scene out of range of image [50014]\n");
}

} // namespace
