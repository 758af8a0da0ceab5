// What a user reads when a file cannot be opened, from the built tools:
// the message must say what is wrong and name the file, and the tool ends
// with exit code 1. Also headers as GDAL's EHdr driver writes them.

#include "tools/ToolRunner.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string err;
};

// Runs a tool and keeps what it printed to stderr, where failures go.
Outcome runForErrors(const std::string& args)
{
    // The order of the redirections matters: "2>&1" first points stderr at the pipe, and only then
    // ">/dev/null" discards stdout, so the pipe carries stderr alone. With the two swapped, stderr
    // would follow stdout into /dev/null and err would always be empty.
    const std::string command = std::string(KORVID_TOOLS_DIR) + "/" + args + " 2>&1 >/dev/null";
    Outcome result;
    FILE* pipe = popen(command.c_str(), "r");
    // When popen itself fails, the result keeps exitCode -1 and an empty err, which every test
    // here treats as a failure.
    if (!pipe)
        return result;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    // Reads until fread returns 0 at end of stream. Appending exactly n bytes keeps short reads
    // and any NUL bytes intact.
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.err.append(chunk.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status, not an exit code. A tool killed by a signal maps to -1, so it
    // can never pass a check that expects 0 or 1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Each test gets its own scratch directory, and the tools run against files in it.
class OpenFailureMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name in the directory name keep parallel runs and separate tests
        // from sharing files.
        m_dir = fs::temp_directory_path() /
                ("kvmessages-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        // Registers GDAL's drivers so that writeWithGdal can find MEM and EHdr by name.
        GDALAllRegister();
    }
    // Removes the directory and everything the tools or the test put in it.
    void TearDown() override { fs::remove_all(m_dir); }

    // Only joins the name onto the directory; the file need not exist, so it also builds the paths
    // expected inside messages.
    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    static void writeFile(const std::string& file, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before any tool runs.
        std::ofstream(file, std::ios::binary) << bytes;
    }

    fs::path m_dir;
};

TEST_F(OpenFailureMessages, KvinfoSaysWhatIsWrongAndNamesTheFile)
{
    // Two of the directories carry image extensions, and each must still get the same "a
    // directory" message rather than a reader's own failure.
    fs::create_directory(path("folder"));
    fs::create_directory(path("folder.kv4"));
    fs::create_directory(path("folder.bil"));
    // The expected message for this file builds its line-1 text with path(), so the test directory
    // appears in front of the file's first line.
    writeFile(path("notes.txt"), "shopping list\n");
    // No lonely.hdr exists, so the message must name the header that is missing, not the image.
    writeFile(path("lonely.bip"), std::string(12, '\0'));
    writeFile(path("broken.bil"), std::string(12, '\0'));
    // The third line is the one the expected message quotes, so lines are counted from 1.
    writeFile(path("broken.hdr"), "NCOLS 4\nNROWS 3\nBOGUS 12\nNBANDS 1\n");

    struct Case {
        std::string file;
        std::string message;
    };
    // Each message has the form: text, the code in brackets, then the full path and detail in
    // parentheses.
    const Case cases[] = {
        {"folder", "error opening file [50004] (" + path("folder") + ": a directory, not an image file)"},
        {"folder.kv4",
         "error opening file [50004] (" + path("folder.kv4") + ": a directory, not an image file)"},
        {"folder.bil",
         "error opening file [50004] (" + path("folder.bil") + ": a directory, not an image file)"},
        {"notes.txt", "The file was not found [3035] (" + path("notes.txt") + ", line 1: " +
                          path("shopping list") + ")"},
        {"missing", "The file was not found [3035] (" + path("missing") + ")"},
        {"missing.txt", "The file was not found [3035] (" + path("missing.txt") + ")"},
        {"lonely.bip", "error opening file [50004] (" + path("lonely.bip") + ": its header " +
                           path("lonely.hdr") + " is missing)"},
        {"broken.bil",
         "invalid BBB header format [50109] (" + path("broken.hdr") + ", line 3: BOGUS 12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome outcome = runForErrors("kvinfo " + path(c.file));
        EXPECT_EQ(outcome.exitCode, 1);
        // The whole of stderr must be exactly this one line, so any extra warning output fails the
        // case.
        EXPECT_EQ(outcome.err, "kvinfo: " + c.message + "\n");
    }
}

TEST_F(OpenFailureMessages, PlaceholdersNeverReachTheUser)
{
    struct Case {
        const char* code;
        const char* line;
    };
    // Each code printed by kvstatus must have its text, with no placeholder left, and the tool
    // exits 0.
    const Case cases[] = {
        {"50613", "50613: can't open file [50613]\n"},
        {"7012", "7012: cannot open file [7012]\n"},
        {"9017", "9017: temp file error [9017]\n"},
        {"50310", "50310: GDAL error [50310]\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const Brevant::ToolsTest::RunResult result = Brevant::ToolsTest::run(std::string("kvstatus ") + c.code);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, c.line);
    }

    // A reader that fails to open its file fills the placeholder with the name.
    const Outcome missing = runForErrors("kvinfo " + path("gone.kv4"));
    EXPECT_EQ(missing.exitCode, 1);
    // The check uses find, so other text may surround the message; the full stderr is printed if
    // the check fails.
    EXPECT_NE(missing.err.find("can't open file: " + path("gone.kv4") + " [50613]"),
              std::string::npos)
        << missing.err;
}

// ---- Headers written by GDAL ----

struct EHdrCase {
    // Base name of the .bil/.hdr pair, also used as the trace label.
    const char* name;
    GDALDataType type;
    int bands;
    const char* kvType; // kvinfo's data type name
    // When set, every band gets no-data value 7.0, which band 0 also holds as an ordinary sample
    // (i = 7).
    bool withNoData;
};

// A small image in a memory dataset, written out by GDAL's EHdr driver.
void writeWithGdal(const std::string& file, const EHdrCase& c, int cols, int rows)
{
    GDALDriver* memory = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* ehdr = GetGDALDriverManager()->GetDriverByName("EHdr");
    ASSERT_NE(memory, nullptr);
    ASSERT_NE(ehdr, nullptr);
    // An empty name gives a dataset held only in memory, so nothing reaches the disk until the
    // EHdr copy is made.
    GDALDataset* source = memory->Create("", cols, rows, c.bands, c.type, nullptr);
    ASSERT_NE(source, nullptr);
    // Top-left corner at (500000, 4000000), with 10-unit pixels and y decreasing downwards.
    double transform[6] = {500000.0, 10.0, 0.0, 4000000.0, 0.0, -10.0};
    source->SetGeoTransform(transform);
    for (int b = 0; b < c.bands; ++b) {
        // Sample i of band b is 40*b + i, shifted by -100 for Int16 to include negatives. Example:
        // int16 band 1 holds -60 to -41 over 20 pixels, and byte band 0 holds 0 to 19, within
        // range.
        std::vector<double> values(static_cast<std::size_t>(cols * rows));
        for (int i = 0; i < cols * rows; ++i)
            values[static_cast<std::size_t>(i)] = (c.type == GDT_Int16 ? -100 : 0) + b * 40 + i;
        GDALRasterBand* band = source->GetRasterBand(b + 1);
        // The values are passed as Float64, and GDAL converts them to the band's type on write.
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, cols, rows, values.data(), cols, rows,
                                 GDT_Float64, 0, 0, nullptr),
                  CE_None);
        if (c.withNoData)
            band->SetNoDataValue(7.0);
    }
    // CreateCopy writes NAME.bil and the NAME.hdr beside it, which is the file the test reads
    // next.
    GDALDataset* copy = ehdr->CreateCopy(file.c_str(), source, FALSE, nullptr, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    // Closing the copy flushes the header and data before kvinfo opens them.
    GDALClose(copy);
    GDALClose(source);
}

TEST_F(OpenFailureMessages, HeadersWrittenByGdalOpen)
{
    const EHdrCase cases[] = {
        {"byte", GDT_Byte, 1, "uint8", false},
        {"uint16", GDT_UInt16, 3, "uint16", false},
        {"int16", GDT_Int16, 2, "sint16", false},
        {"uint32", GDT_UInt32, 1, "uint32", false},
        {"int32", GDT_Int32, 1, "sint32", false},
        {"float32", GDT_Float32, 3, "float32", true},
    };
    constexpr int kCols = 5, kRows = 4;
    for (const EHdrCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = path(std::string(c.name) + ".bil");
        writeWithGdal(image, c, kCols, kRows);
        std::ifstream header(path(std::string(c.name) + ".hdr"));
        const std::string headerText((std::istreambuf_iterator<char>(header)),
                                     std::istreambuf_iterator<char>());
        // Makes sure the header GDAL wrote contains this keyword, so kvinfo's handling of it is
        // actually exercised.
        ASSERT_NE(headerText.find("PIXELTYPE"), std::string::npos) << headerText;

        const Brevant::ToolsTest::RunResult info = Brevant::ToolsTest::run("kvinfo --json " + image);
        // On failure, kvinfo is run again without --json so that its stderr message and the header
        // both appear in the report.
        ASSERT_EQ(info.exitCode, 0) << runForErrors("kvinfo " + image).err << headerText;
        const auto json = nlohmann::json::parse(info.out);
        EXPECT_EQ(json["width"], kCols);
        EXPECT_EQ(json["height"], kRows);
        EXPECT_EQ(json["bands"], c.bands);
        EXPECT_EQ(json["datatype"], c.kvType);
        // GDAL writes the centre of the first pixel.
        EXPECT_DOUBLE_EQ(json["geo"]["ulx"].get<double>(), 500005.0);
        EXPECT_DOUBLE_EQ(json["geo"]["uly"].get<double>(), 3999995.0);
        EXPECT_DOUBLE_EQ(json["geo"]["yres"].get<double>(), -10.0);
        if (c.withNoData) {
            // One value in the header stands for every band.
            ASSERT_EQ(json["noData"].size(), static_cast<std::size_t>(c.bands));
            for (const auto& value : json["noData"])
                EXPECT_EQ(value.get<double>(), 7.0);
        }

        // The samples come back as GDAL wrote them.
        const std::string tif = path(std::string(c.name) + ".tif");
        // Exports to TIFF and reads it back with GDAL, so the check covers the samples and not
        // just the header.
        ASSERT_EQ(Brevant::ToolsTest::run("kvexport " + image + " " + tif + " --quiet").exitCode, 0);
        auto* exported = static_cast<GDALDataset*>(GDALOpen(tif.c_str(), GA_ReadOnly));
        ASSERT_NE(exported, nullptr);
        for (int b = 0; b < c.bands; ++b) {
            std::vector<double> values(kCols * kRows);
            ASSERT_EQ(exported->GetRasterBand(b + 1)->RasterIO(GF_Read, 0, 0, kCols, kRows,
                                                              values.data(), kCols, kRows,
                                                              GDT_Float64, 0, 0, nullptr),
                      CE_None);
            // Exact comparison works because every sample is a small integer, which a double holds
            // exactly.
            for (int i = 0; i < kCols * kRows; ++i)
                EXPECT_EQ(values[static_cast<std::size_t>(i)],
                          (c.type == GDT_Int16 ? -100 : 0) + b * 40 + i);
        }
        GDALClose(exported);
    }
}

// ---- Colour spaces with bands to spare ----

TEST_F(OpenFailureMessages, ColourSpacesWithExtraBandsOpenAndDisplay)
{
    struct Case {
        const char* name;
        const char* colorSpace;
        int bands;
        const char* output;  // display export: grey or RGB
        int shownBands;
    };
    const Case cases[] = {
        {"rgbx", "RGB", 4, "rgbx.ppm", 3},
        {"greyx", "GRAY", 2, "greyx.pgm", 1},
    };
    constexpr int kCols = 3, kRows = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Band b of pixel i holds 10 * b + i, interleaved by pixel.
        std::string data;
        // Example: rgbx pixel 0 holds 0, 10, 20, 30 and pixel 5 holds 5, 15, 25, 35; every value
        // fits in one byte.
        for (int i = 0; i < kCols * kRows; ++i)
            for (int b = 0; b < c.bands; ++b)
                data.push_back(static_cast<char>(10 * b + i));
        const std::string image = path(std::string(c.name) + ".bil");
        writeFile(image, data);
        // The header hard-codes 3 x 2, so it must change together with kCols and kRows.
        writeFile(path(std::string(c.name) + ".hdr"),
                  "NCOLS 3\nNROWS 2\nNBANDS " + std::to_string(c.bands) +
                      "\nLAYOUT BIP\nCOLORSPACE " + c.colorSpace + "\n");

        const Brevant::ToolsTest::RunResult info = Brevant::ToolsTest::run("kvinfo --json " + image);
        ASSERT_EQ(info.exitCode, 0) << runForErrors("kvinfo " + image).err;
        const auto json = nlohmann::json::parse(info.out);
        EXPECT_EQ(json["bands"], c.bands);
        // The header says GRAY, but kvinfo is expected to report GRAYSCALE.
        EXPECT_EQ(json["colorspace"], c.bands == 4 ? "RGB" : "GRAYSCALE");

        // For display the colour space's own bands are kept and the rest left out.
        const std::string shown = path(c.output);
        ASSERT_EQ(Brevant::ToolsTest::run("kvexport " + image + " " + shown + " --display --quiet")
                      .exitCode,
                  0);
        std::ifstream netpbm(shown, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        // Netpbm header: magic, width, height, then maxval. The get() then consumes the single
        // whitespace byte before the binary samples.
        netpbm >> magic >> w >> h >> max;
        netpbm.get();
        EXPECT_EQ(magic, c.shownBands == 3 ? "P6" : "P5");
        EXPECT_EQ(w, kCols);
        EXPECT_EQ(h, kRows);
        std::vector<char> pixels(static_cast<std::size_t>(kCols * kRows * c.shownBands));
        netpbm.read(pixels.data(), static_cast<std::streamsize>(pixels.size()));
        // Only the first shownBands bands may appear. For example, rgbx pixel 4 shows 4, 14, 24
        // and drops 34.
        for (int i = 0; i < kCols * kRows; ++i)
            for (int b = 0; b < c.shownBands; ++b)
                EXPECT_EQ(static_cast<unsigned char>(pixels[static_cast<std::size_t>(i * c.shownBands + b)]),
                          10 * b + i);
    }

    // A colour space that names more bands than there are still fails, saying why.
    const std::string image = path("short.bil");
    // Six bytes are exactly 3 x 2 pixels of one band, so only the COLORSPACE line is at fault.
    writeFile(image, std::string(6, '\0'));
    writeFile(path("short.hdr"), "NCOLS 3\nNROWS 2\nNBANDS 1\nCOLORSPACE RGB\n");
    const Outcome outcome = runForErrors("kvinfo " + image);
    EXPECT_EQ(outcome.exitCode, 1);
    // The message must name the header and give both band counts.
    EXPECT_EQ(outcome.err,
              "kvinfo: BBB bad colorspace [50111] (" + path("short.hdr") +
                  ": COLORSPACE RGB needs 3 bands, NBANDS is 1)\n");
}

} // namespace
