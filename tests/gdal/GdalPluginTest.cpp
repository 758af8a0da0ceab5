// The GDAL driver plugin seen from GDAL's own programs and Python bindings:
// Korvid files made by kvencode describe and translate as kvinfo and
// kvexport see them, at full size and through the overviews.

#include "tools/ToolRunner.h"

#include <gdal_priv.h>
#include "support/GdalRaster.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using Brevant::ToolsTest::RunResult;
using Brevant::ToolsTest::run;

namespace {

// Side of the sample image; overview level k is kSize >> k, so level 3 of a 256 image is 32 by 32.
constexpr int kSize = 256;

// A GDAL program or Python run with the build's plugin; a sanitized plugin
// needs its runtime loaded first into programs that were not built with it.
RunResult runGdal(const std::string& command)
{
    // GDAL_DRIVER_PATH makes GDAL load the plugin from the build, and turning PAM off stops GDAL
    // from writing or reading .aux.xml side files that could change later results; leak detection
    // is off so a leak report cannot change the exit codes these tests check.
    std::string env = "GDAL_DRIVER_PATH=" KORVID_GDAL_PLUGIN_DIR " GDAL_PAM_ENABLED=NO "
                      "ASAN_OPTIONS=detect_leaks=0 ";
    // An empty preload setting means nothing has to be preloaded.
    if (std::string(KORVID_GDAL_PRELOAD).size())
        env += "LD_PRELOAD=" KORVID_GDAL_PRELOAD " ";
    // The settings go in front of the command line, where they apply to the program it starts.
    return Brevant::ToolsTest::runCommand(env + command);
}

// Reads a GeoTIFF in this process, where the plugin is not loaded.
using Raster = Brevant::TestSupport::GdalRaster;

// Also used on the raw .bip and .bil inputs, so decoded pixels can be compared with the source
// samples.
Raster readTiff(const std::string& file)
{
    return Brevant::TestSupport::readGdalRaster(file);
}

class GdalPluginTest : public ::testing::Test {
protected:
    // Runs once for the suite: makes a scratch directory, writes one sample image and encodes it
    // three times with different generations, level counts and block sizes; every test reads these
    // files.
    static void SetUpTestSuite()
    {
        GDALAllRegister();
        // The process id keeps concurrent runs from sharing a directory.
        s_dir = fs::temp_directory_path() / ("kvgdal-" + std::to_string(::getpid()));
        fs::create_directories(s_dir);
        ASSERT_EQ(run("kvsample --size " + std::to_string(kSize) + " " + path("in.bip")).exitCode,
                  0);
        ASSERT_EQ(run("kvencode --quiet --gen kv4 --levels 3 --block 32 " + path("in.bip") + " " +
                      path("a.kv4"))
                      .exitCode,
                  0);
        ASSERT_EQ(run("kvencode --quiet --gen kv3 --levels 2 --block 16 " + path("in.bip") + " " +
                      path("b.kv3"))
                      .exitCode,
                  0);
        // The oldest generation, which the plugin knows by its major version.
        ASSERT_EQ(run("kvencode --quiet --gen kv2 --levels 3 --block 32 " + path("in.bip") + " " +
                      path("c.kv2"))
                      .exitCode,
                  0);
    }
    // Removes the encoded files together with everything the tests wrote next to them.
    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    static std::string path(const std::string& name) { return (s_dir / name).string(); }

    static fs::path s_dir;
};

fs::path GdalPluginTest::s_dir;

// levels matches the --levels given to the encoder and is the overview count gdalinfo must show.
struct FileCase {
    const char* name;
    int levels;
};
// kFiles serves the georeferencing checks, which the KV2 file cannot pass.
constexpr FileCase kFiles[] = {{"a.kv4", 3}, {"b.kv3", 2}};
// Every generation the plugin reads, KV2 too (it has no georeferencing).
constexpr FileCase kAllFiles[] = {{"a.kv4", 3}, {"b.kv3", 2}, {"c.kv2", 3}};

// For each georeferenced file, gdalinfo's JSON through the plugin must agree with kvinfo's on
// size, band count, grid, coordinate system, band types and colours, overviews and metadata.
TEST_F(GdalPluginTest, GdalinfoReportsWhatKvinfoDoes)
{
    for (const FileCase& file : kFiles) {
        SCOPED_TRACE(file.name);
        const RunResult kv = run("kvinfo --json " + path(file.name));
        ASSERT_EQ(kv.exitCode, 0);
        const json expected = json::parse(kv.out);
        const RunResult r = runGdal("gdalinfo -json " + path(file.name));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json info = json::parse(r.out);
        EXPECT_EQ(info["driverShortName"], "Korvid");
        EXPECT_EQ(info["size"], json::array({kSize, kSize}));
        ASSERT_EQ(info["bands"].size(), expected["bands"].get<std::size_t>());
        // GDAL's origin is the corner of the upper-left pixel, ours its centre.
        const json& geo = expected["geo"];
        const std::vector<double> transform = info["geoTransform"];
        // For a centre at 200.5 with yres -1 the corner is 200.5 + 0.5 = 201; x works the same way
        // with a positive xres.
        const std::vector<double> corner = {
            geo["ulx"].get<double>() - 0.5 * geo["xres"].get<double>(), geo["xres"], 0.0,
            geo["uly"].get<double>() - 0.5 * geo["yres"].get<double>(), 0.0, geo["yres"]};
        EXPECT_EQ(transform, corner);
        // The sample image's coordinate system must reach GDAL as WKT.
        EXPECT_NE(info["coordinateSystem"]["wkt"].get<std::string>().find("UTM zone 33N"),
                  std::string::npos);
        // Band b must be reported as colours[b], so bands come in red, green, blue order.
        const char* colours[] = {"Red", "Green", "Blue"};
        for (std::size_t b = 0; b < info["bands"].size(); ++b) {
            const json& band = info["bands"][b];
            EXPECT_EQ(band["type"], "Byte");
            EXPECT_EQ(band["colorInterpretation"], colours[b]);
            ASSERT_EQ(band["overviews"].size(), static_cast<std::size_t>(file.levels));
            // Overview k - 1 is level k: with kSize 256 and three levels the sizes are 128, 64 and
            // 32.
            for (int level = 1; level <= file.levels; ++level)
                EXPECT_EQ(band["overviews"][level - 1]["size"],
                          json::array({kSize >> level, kSize >> level}));
        }
        // The metadata records become items of the default domain, "A::B"
        // named "A_B" (GDAL cuts keys at ':').
        ASSERT_FALSE(expected["metadata"].empty());
        for (const json& record : expected["metadata"]) {
            std::string key = record["name"];
            key.replace(key.find("::"), 2, "_");
            EXPECT_TRUE(info["metadata"][""].contains(key)) << key;
        }
        // Equal counts mean the plugin adds no items of its own to the default domain.
        EXPECT_EQ(info["metadata"][""].size(), expected["metadata"].size());
    }
}

// A KV2 file is recognised by its signature, under any name, with the size,
// bands and sample type kvinfo reports.
TEST_F(GdalPluginTest, Kv2OpensWithItsSizeBandsAndType)
{
    // The copy has no extension, so only the file's bytes can tell GDAL which driver opens it.
    fs::copy_file(path("c.kv2"), path("kv2-noext"), fs::copy_options::overwrite_existing);
    const RunResult kv = run("kvinfo --json " + path("c.kv2"));
    ASSERT_EQ(kv.exitCode, 0) << kv.err;
    const json expected = json::parse(kv.out);
    for (const char* name : {"c.kv2", "kv2-noext"}) {
        SCOPED_TRACE(name);
        const RunResult r = runGdal("gdalinfo -json " + path(name));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const json info = json::parse(r.out);
        EXPECT_EQ(info["driverShortName"], "Korvid");
        EXPECT_EQ(info["size"], json::array({kSize, kSize}));
        ASSERT_EQ(info["bands"].size(), 3u);
        // kvinfo reports bands as a count, not as a list.
        EXPECT_EQ(expected["bands"], 3);
        for (const json& band : info["bands"]) {
            EXPECT_EQ(band["type"], "Byte");
            ASSERT_EQ(band["overviews"].size(), 3u);
            // The third overview of a 256 image is 256 >> 3 = 32 pixels square.
            EXPECT_EQ(band["overviews"][2]["size"], json::array({kSize >> 3, kSize >> 3}));
        }
    }
    // KV2 is lossy even at step 1, but only by a few levels: the plugin's
    // pixels are the source's, not merely the same as kvexport's.
    ASSERT_EQ(runGdal("gdal_translate -q " + path("c.kv2") + " " + path("c2.tif")).exitCode, 0);
    const Raster decoded = readTiff(path("c2.tif"));
    const Raster source = readTiff(path("in.bip"));
    // Source and decoded rasters must have the same band count and band lengths before samples are
    // compared.
    ASSERT_EQ(decoded.bands.size(), source.bands.size());
    for (std::size_t b = 0; b < source.bands.size(); ++b) {
        ASSERT_EQ(decoded.bands[b].size(), source.bands[b].size());
        double worst = 0;
        for (std::size_t i = 0; i < source.bands[b].size(); ++i)
            worst = std::max(worst, std::abs(decoded.bands[b][i] - source.bands[b][i]));
        EXPECT_LE(worst, 4.0) << "band " << b + 1;
    }
}

TEST_F(GdalPluginTest, SixteenBitGreyWithNoDataAndNoCoordinateSystem)
{
    // A 16-bit grey raw file with a no-data value and a grid but no WKT.
    constexpr int kCols = 96, kRows = 64;
    // Two bytes per sample, high byte first as BYTE_ORDER M declares; the multiply, shift and mask
    // give varied 16-bit values.
    std::vector<char> bytes;
    for (int i = 0; i < kCols * kRows; ++i) {
        const int v = (i * 2654435761u >> 7) & 0xffff;
        bytes.push_back(static_cast<char>(v >> 8));
        bytes.push_back(static_cast<char>(v & 0xff));
    }
    std::ofstream(path("grey.bil"), std::ios::binary).write(bytes.data(),
                                                            static_cast<std::streamsize>(bytes.size()));
    // The header puts the upper-left pixel centre at (100.5, 200.5) with 1-unit pixels and no-data
    // 7, and gives no coordinate system.
    std::ofstream(path("grey.hdr")) << "NCOLS " << kCols << "\nNROWS " << kRows
                                    << "\nNBANDS 1\nDATATYPE U16\nLAYOUT BIL\nBYTE_ORDER M\n"
                                       "NODATA 7\nULXMAP 100.5\nULYMAP 200.5\nXDIM 1\nYDIM 1\n";
    ASSERT_EQ(run("kvencode --quiet --levels 2 --block 16 " + path("grey.bil") + " " +
                  path("grey.kv4"))
                  .exitCode,
              0);

    const RunResult r = runGdal("gdalinfo -json " + path("grey.kv4"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const json info = json::parse(r.out);
    EXPECT_EQ(info["size"], json::array({kCols, kRows}));
    ASSERT_EQ(info["bands"].size(), 1u);
    const json& band = info["bands"][0];
    EXPECT_EQ(band["type"], "UInt16");
    EXPECT_EQ(band["colorInterpretation"], "Gray");
    EXPECT_EQ(band["noDataValue"], 7.0);
    EXPECT_EQ(band["overviews"].size(), 2u);
    // Corners are centre minus half a pixel: 100.5 - 0.5 = 100 and 200.5 + 0.5 = 201, with the y
    // step made negative so rows run downwards.
    EXPECT_EQ(info["geoTransform"], json::array({100.0, 1.0, 0.0, 201.0, 0.0, -1.0}));
    // A missing coordinate system or an empty WKT passes; any non-empty WKT fails.
    EXPECT_FALSE(info.contains("coordinateSystem") && info["coordinateSystem"].contains("wkt") &&
                 !info["coordinateSystem"]["wkt"].get<std::string>().empty());

    ASSERT_EQ(runGdal("gdal_translate -q " + path("grey.kv4") + " " + path("gg.tif")).exitCode, 0);
    ASSERT_EQ(run("kvexport --quiet " + path("grey.kv4") + " " + path("gk.tif")).exitCode, 0);
    const Raster viaGdal = readTiff(path("gg.tif"));
    // The encoding is exact here: GDAL's translation, kvexport's output and the raw input must
    // hold identical samples.
    EXPECT_EQ(viaGdal.bands, readTiff(path("gk.tif")).bands);
    EXPECT_EQ(viaGdal.bands, readTiff(path("grey.bil")).bands);
}

TEST_F(GdalPluginTest, ReducedTranslateDecodesOnlyItsLevel)
{
    // The plugin logs each decode; -outsize 12.5% must decode level 3 once
    // for all bands, never full resolution.
    const RunResult r = runGdal("gdal_translate -q --debug on -outsize 12.5% 12.5% " +
                                path("a.kv4") + " " + path("d.tif"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.err);
    std::string line;
    // Counts the plugin's decode lines in the debug output.
    int reads = 0;
    while (std::getline(lines, line)) {
        // rfind at position 0 matches only at the start, so only lines beginning with the decode
        // message are counted.
        if (line.rfind("Korvid: read ", 0) != 0)
            continue;
        ++reads;
        // 0.125 of 256 is 32, the size of level 3, so every decode must be at that level and cover
        // all 3 bands at once.
        EXPECT_NE(line.find("of 3 bands at 0.125"), std::string::npos) << line;
    }
    // At least one decode line is required, so a run that logs nothing cannot pass.
    EXPECT_GE(reads, 1) << r.err;
}

// Each file is translated by GDAL and exported by kvexport at full, half and eighth size, and the
// two TIFFs must match in size, samples and pixel width.
TEST_F(GdalPluginTest, TranslateEqualsKvexportAtFullAndEighthSize)
{
    struct Case {
        const char* gdalOptions;
        const char* kvOptions;
    };
    // Each pair asks both tools for the same scale: GDAL as an output percentage, kvexport as a
    // magnification.
    const Case cases[] = {{"", ""}, {"-outsize 12.5% 12.5%", "--mag 0.125"},
                          {"-outsize 50% 50%", "--mag 0.5"}};
    for (const FileCase& file : kAllFiles) {
        for (const Case& tc : cases) {
            // Below the coarsest level GDAL resamples; kvexport refuses.
            if (std::string(tc.kvOptions) == "--mag 0.125" && file.levels < 3)
                continue;
            SCOPED_TRACE(std::string(file.name) + " " + tc.gdalOptions);
            const RunResult g = runGdal("gdal_translate -q " + std::string(tc.gdalOptions) + " " +
                                        path(file.name) + " " + path("g.tif"));
            ASSERT_EQ(g.exitCode, 0) << g.err;
            ASSERT_EQ(run("kvexport --quiet " + std::string(tc.kvOptions) + " " + path(file.name) +
                          " " + path("k.tif"))
                          .exitCode,
                      0);
            const Raster viaGdal = readTiff(path("g.tif"));
            const Raster viaKv = readTiff(path("k.tif"));
            EXPECT_EQ(viaGdal.width, viaKv.width);
            EXPECT_EQ(viaGdal.height, viaKv.height);
            EXPECT_EQ(viaGdal.bands, viaKv.bands);
            // transform[1] is the pixel width, which must scale the same way in both outputs.
            EXPECT_DOUBLE_EQ(viaGdal.transform[1], viaKv.transform[1]);
        }
    }
}

// The script prints one word per check; "same" is a match.
constexpr const char* kPythonChecks = R"(
import sys, threading
from osgeo import gdal
gdal.UseExceptions()
kv, window, eighth = sys.argv[1:4]
ds = gdal.Open(kv)
want = gdal.Open(window).ReadAsArray()
print('same' if (ds.ReadAsArray(10, 20, 100, 50) == want).all() else 'differs')
print('same' if (ds.GetRasterBand(2).ReadAsArray(10, 20, 100, 50) == want[1]).all() else 'differs')
small = gdal.Open(eighth).ReadAsArray()
print('same' if (ds.ReadAsArray(buf_xsize=32, buf_ysize=32) == small).all() else 'differs')
# Several datasets read at once from several threads.
results = [None] * 4
def work(i):
    mine = gdal.Open(kv)
    results[i] = all((mine.ReadAsArray(10, 20, 100, 50) == want).all() for _ in range(3))
threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
for t in threads: t.start()
for t in threads: t.join()
print('same' if all(results) else 'differs')
# Windows larger than a block, band by band (decoded once for all bands),
# in any order and twice over, against the dataset's all-band read.
big = gdal.Open(sys.argv[4])
whole = big.ReadAsArray()
order = [3, 1, 2, 2, 1, 3, 3]
print('same' if all((big.GetRasterBand(b).ReadAsArray() == whole[b - 1]).all() for b in order)
      else 'differs')
)";

// The script's five checks compare the plugin's reads with files kvexport wrote: a window from all
// bands and from band 2, an eighth-size read, reads from four threads at once, and band-by-band
// reads of a larger image in repeated order.
TEST_F(GdalPluginTest, PythonReadsWindowsOverviewsAndFromThreads)
{
    // A 600-pixel image with one level is what the script's last check reads band by band.
    ASSERT_EQ(run("kvsample --size 600 " + path("big.bip")).exitCode, 0);
    ASSERT_EQ(run("kvencode --quiet --levels 1 " + path("big.bip") + " " + path("big.kv4")).exitCode,
              0);
    const std::string script = path("checks.py");
    std::ofstream(script) << kPythonChecks;
    // This window matches the script's ReadAsArray(10, 20, 100, 50): x 10, y 20, 100 wide and 50
    // high.
    ASSERT_EQ(run("kvexport --quiet --scene 10,20,100,50 " + path("a.kv4") + " " + path("w.tif"))
                  .exitCode,
              0);
    // At 0.125 the 256 image is 32 by 32, matching buf_xsize and buf_ysize in the script.
    ASSERT_EQ(run("kvexport --quiet --mag 0.125 " + path("a.kv4") + " " + path("e.tif")).exitCode,
              0);
    // Arguments follow the script's sys.argv order: dataset, window, eighth-size image, larger
    // dataset.
    const RunResult r = runGdal(std::string(KORVID_PYTHON) + " " + script + " " + path("a.kv4") +
                                " " + path("w.tif") + " " + path("e.tif") + " " + path("big.kv4"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One "same" for each of the script's five checks, in order.
    EXPECT_EQ(r.out, "same\nsame\nsame\nsame\nsame\n");
}

TEST_F(GdalPluginTest, IdentifiesBySignatureAndRefusesBadFiles)
{
    // With no extension left, the plugin must claim the file by its signature alone.
    fs::copy_file(path("a.kv4"), path("noext"), fs::copy_options::overwrite_existing);
    const RunResult named = runGdal("gdalinfo -json " + path("noext"));
    ASSERT_EQ(named.exitCode, 0) << named.err;
    EXPECT_EQ(json::parse(named.out)["driverShortName"], "Korvid");

    // The signature of a KV4 file followed by nothing useful, a cut file,
    // and a LiDAR generation that is not an image.
    std::ifstream whole(path("a.kv4"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(whole)),
                            std::istreambuf_iterator<char>());
    struct Bad {
        const char* name;
        std::string content;
        bool korvid;
    };
    // korvid says whether the plugin should claim the file as its own.
    const Bad cases[] = {{"junk.kv4", std::string("korv\x03\x04\x00\x61", 8) + "junkjunk", true},
                         {"cut.kv4", bytes.substr(0, bytes.size() / 3), true},
                         {"lidar.kv4", std::string("korv\x04\x00\x00\x00", 8) + "junkjunk", false}};
    for (const Bad& bad : cases) {
        SCOPED_TRACE(bad.name);
        std::ofstream(path(bad.name), std::ios::binary) << bad.content;
        const RunResult r = runGdal("gdalinfo " + path(bad.name));
        // When one of its own files fails to open, the error must name the driver.
        if (bad.korvid && r.exitCode != 0) {
            EXPECT_NE(r.err.find("Korvid"), std::string::npos) << r.err;
        }
        if (!bad.korvid) {
            // The non-image generation must not open at all.
            EXPECT_NE(r.exitCode, 0);
        }
        // Opening may succeed on a cut file; reading it must fail cleanly.
        const RunResult t = runGdal("gdal_translate -q " + path(bad.name) + " " + path("bad.tif"));
        // Only 0 or 1 is allowed, so a failure must come back as an ordinary error, not an abort
        // or a signal.
        EXPECT_TRUE(t.exitCode == 0 || t.exitCode == 1) << t.err;
        // Sanitizer reports in the error output fail the test even when the exit code is allowed.
        EXPECT_EQ(t.err.find("AddressSanitizer"), std::string::npos) << t.err;
        EXPECT_EQ(t.err.find("runtime error"), std::string::npos) << t.err;
    }
}

} // namespace
