// Runs the built kvencode on raw files made here and decodes what it writes.

#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "io/MemoryStream.h"
#include "korvid/KV2ImageReader.h"
#include "korvid/container/KV3Container.h"
#include "korvid/KV3EncoderTestSupport.h"
#include "korvid/container/KV3Packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace Brevant;

namespace {

// Runs kvencode from the build's tools directory through the shell, with all output thrown away.
// Returns the exit code, or -1 when the process did not exit normally, such as when a signal
// killed it. Arguments go to the shell unquoted.
int runTool(const std::string& args)
{
    const std::string command = std::string(KORVID_TOOLS_DIR) + "/kvencode " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class KvencodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and test name keep each test in its own directory.
        m_dir = fs::temp_directory_path() /
                ("kvencode-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

// Sample of band b at (c, r) of the raw files below.
int sampleValue(int b, int c, int r, int bytes)
{
    // Same pattern the raw files are written with. Decoded samples are checked against this
    // function, not against the file.
    const int v = b * 40 + c * 9 + r * 5 + ((c * r) % 7) * 11;
    return bytes == 1 ? v % 256 : (v * 97) % 65536;
}

// A BIL file with a keyword header and a world file.
void writeRaw(const std::string& base, int bands, int bytes, int cols, int rows)
{
    std::vector<std::uint8_t> data;
    // BIL order: for each row, each band's row of samples. 16-bit values go high byte first, to
    // match BYTE_ORDER M.
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < bands; ++b)
            for (int c = 0; c < cols; ++c) {
                const int v = sampleValue(b, c, r, bytes);
                if (bytes == 2)
                    data.push_back(static_cast<std::uint8_t>(v >> 8));
                data.push_back(static_cast<std::uint8_t>(v));
            }
    std::ofstream(base + ".bil", std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    std::ofstream(base + ".hdr") << "NCOLS " << cols << "\nNROWS " << rows << "\nNBANDS " << bands
                                 << "\nDATATYPE " << (bytes == 1 ? "U8" : "U16")
                                 << "\nLAYOUT BIL\nBYTE_ORDER M\n";
    // World-file lines give the x pixel size 2, two zero rotation terms, the y pixel size -2, then
    // the origin 500, 900. The tests expect these as geoTransform entries 4, 5, 0 and 1.
    std::ofstream(base + ".blw") << "2\n0\n0\n-2\n500\n900\n";
}

std::vector<std::uint8_t> readFile(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as bytes. A missing file gives an empty vector, which the size
    // assertions that follow catch.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(KvencodeTest, EncodesRawFilesLosslessly)
{
    struct Case {
        int bands;
        int bytes;
        const char* options;
        std::array<std::uint8_t, 4> version;
        int levels;
    };
    // version holds the four bytes expected at offsets 4 to 7 of the file. The first case passes
    // no options, so it checks kvencode's defaults, which include one level.
    const Case cases[] = {
        {1, 1, "", {3, 4, 0, 0x61}, 1},
        {3, 1, "--gen kv3 --levels 2 --block 16 --layout subband --threads 1", {3, 0, 26, 0x75}, 2},
        {3, 2, "--kind data-first --lossless --threads -1 --quiet", {3, 4, 0, 0x61}, 1},
        {1, 2, "--gen kv4 --layout pipelined --block 8 --levels 3 --no-yiq", {3, 4, 0, 0x61}, 3},
    };
    // 90 x 37 is not a multiple of the 8- or 16-pixel blocks used, so partial blocks at the right
    // and bottom edges are exercised.
    constexpr int kCols = 90, kRows = 37;
    int index = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.options);
        const std::string base = path("in" + std::to_string(index));
        const std::string out = path("out" + std::to_string(index++) + ".kv4");
        writeRaw(base, tc.bands, tc.bytes, kCols, kRows);
        ASSERT_EQ(runTool(base + ".bil " + out + " " + tc.options), 0);

        const auto file = readFile(out);
        ASSERT_GT(file.size(), 8u);
        EXPECT_TRUE(std::equal(tc.version.begin(), tc.version.end(), file.begin() + 4));
        KV3RefDecode::Decoded decoded;
        // decodeFile returns 0 on success. Each decoded sample must then equal the source exactly,
        // which is what makes each case lossless.
        ASSERT_EQ(KV3RefDecode::decodeFile(file, decoded), 0u);
        EXPECT_EQ(decoded.info.numLevels, tc.levels);
        EXPECT_EQ(decoded.info.width, static_cast<std::uint32_t>(kCols));
        for (int b = 0; b < tc.bands; ++b)
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c)
                    ASSERT_EQ(decoded.bands[b][static_cast<std::size_t>(r * kCols + c)],
                              sampleValue(b, c, r, tc.bytes))
                        << b << " " << c << " " << r;

        auto stream = createMemoryStream();
        ASSERT_EQ(stream->writeFrom(file), file.size());
        // The same bytes are read a second time through the container, to check image 0's stored
        // georeferencing and metadata.
        KV3FileSimpleContainer container(*stream, true);
        ASSERT_EQ(container.open(), 0u);
        KV3ImageProperties props;
        bool present = false;
        ASSERT_EQ(container.getImageProperties(0, props, present), 0u);
        ASSERT_TRUE(present && props.geoTransform.has_value());
        EXPECT_EQ((*props.geoTransform)[0], 500.0);
        EXPECT_EQ((*props.geoTransform)[1], 900.0);
        EXPECT_EQ((*props.geoTransform)[4], 2.0);
        EXPECT_EQ((*props.geoTransform)[5], -2.0);
        EXPECT_TRUE(container.hasMetadataBlock(1, 0, 0));
    }
}

TEST_F(KvencodeTest, PlaneTruncatedOutputIsSmaller)
{
    const std::string base = path("in");
    writeRaw(base, 3, 2, 64, 64);
    ASSERT_EQ(runTool(base + ".bil " + path("full.kv4")), 0);
    // --planes 3 keeps only some planes. The output must be smaller than the full encoding and
    // still decode, though its values are not compared.
    ASSERT_EQ(runTool(base + ".bil " + path("cut.kv4") + " --planes 3"), 0);
    const auto full = readFile(path("full.kv4"));
    const auto cut = readFile(path("cut.kv4"));
    EXPECT_LT(cut.size(), full.size());
    KV3RefDecode::Decoded decoded;
    EXPECT_EQ(KV3RefDecode::decodeFile(cut, decoded), 0u);
}

TEST_F(KvencodeTest, MosaicWritesEveryImageAndTheOverview)
{
    struct Input {
        int bands;
        int bytes;
        int cols;
        int rows;
    };
    // The third input is 2100 columns wide, wider than 1024, which forces the overview to shrink.
    const Input inputs[] = {{1, 1, 90, 37}, {3, 2, 40, 20}, {1, 1, 2100, 30}};
    std::string names;
    for (int i = 0; i < 3; ++i) {
        const std::string base = path("in" + std::to_string(i));
        writeRaw(base, inputs[i].bands, inputs[i].bytes, inputs[i].cols, inputs[i].rows);
        names += base + ".bil ";
    }
    struct Case {
        std::string args;
        std::vector<int> images;
        // Size of the overview image; none when 0.
        std::uint32_t overviewCols;
        std::uint32_t overviewRows;
    };
    // When an overview is written, it takes the id just after the last image, so
    // getOverviewImageId equals count; without one the id is -1. The first image, 90 x 37, is
    // already within 1024 pixels, so its overview keeps that size.
    const Case cases[] = {
        {"--mosaic " + names + path("all.kv4"), {0, 1, 2}, 0, 0},
        {"--mosaic --overview --block 16 " + names + path("all.kv4"), {0, 1, 2}, 90, 37},
        // 2100 x 30 is halved twice to come within 1024 pixels.
        {"--overview " + path("in2.bil") + " " + path("all.kv4"), {2}, 525, 8},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.args);
        ASSERT_EQ(runTool(tc.args), 0);
        const auto file = readFile(path("all.kv4"));
        auto stream = createMemoryStream();
        ASSERT_EQ(stream->writeFrom(file), file.size());
        KV3FileSimpleContainer container(*stream, true);
        ASSERT_EQ(container.open(), 0u);
        const auto count = static_cast<std::int32_t>(tc.images.size());
        ASSERT_EQ(container.getImageList().size(), tc.images.size() + (tc.overviewCols ? 1 : 0));
        EXPECT_EQ(container.getOverviewImageId(), tc.overviewCols ? count : -1);
        for (std::int32_t id = 0; id < count; ++id) {
            const Input& in = inputs[tc.images[static_cast<std::size_t>(id)]];
            KV3RefDecode::Decoded decoded;
            // The third argument picks the image id to decode. Each image must decode back to its
            // own input, sample for sample.
            ASSERT_EQ(KV3RefDecode::decodeFile(file, decoded, id), 0u);
            ASSERT_EQ(decoded.info.width, static_cast<std::uint32_t>(in.cols));
            ASSERT_EQ(decoded.info.height, static_cast<std::uint32_t>(in.rows));
            for (int b = 0; b < in.bands; ++b)
                for (int r = 0; r < in.rows; ++r)
                    for (int c = 0; c < in.cols; ++c)
                        ASSERT_EQ(decoded.bands[b][static_cast<std::size_t>(r * in.cols + c)],
                                  sampleValue(b, c, r, in.bytes))
                            << id << " " << b << " " << c << " " << r;
        }
        if (!tc.overviewCols)
            continue;
        KV3RefDecode::Decoded overview;
        ASSERT_EQ(KV3RefDecode::decodeFile(file, overview, count), 0u);
        EXPECT_EQ(overview.info.width, tc.overviewCols);
        EXPECT_EQ(overview.info.height, tc.overviewRows);
        KV3ImageProperties props;
        bool present = false;
        ASSERT_EQ(container.getImageProperties(count, props, present), 0u);
        // The expected pixel size is the source's 2 units times the ratio of widths: 2*90/90 = 2
        // for the second case and 2*2100/525 = 8 for the third.
        ASSERT_TRUE(present && props.geoTransform.has_value());
        // The overview covers the first image's ground at its own resolution.
        EXPECT_DOUBLE_EQ((*props.geoTransform)[4],
                         2.0 * inputs[tc.images[0]].cols / static_cast<double>(tc.overviewCols));
    }
}

TEST_F(KvencodeTest, ExitCodes)
{
    const std::string base = path("in");
    writeRaw(base, 1, 1, 20, 10);
    const std::string in = base + ".bil";
    const std::string out = path("out.kv4");
    struct Case {
        std::string args;
        int exitCode;
    };
    // Exit 2 marks a usage error: the wrong number of paths, an unknown value or option, a number
    // out of range, --planes with --lossless, or --mosaic or --overview with a single path. Exit 1
    // marks a failure at run time: a missing input or a missing output directory. A mosaic may
    // repeat one input.
    const Case cases[] = {
        {in, 2},
        {in + " " + out + " extra", 2},
        {in + " " + out + " --gen kv5", 2},
        {in + " " + out + " --layout raster", 2},
        {in + " " + out + " --kind mixed", 2},
        {in + " " + out + " --block 0", 2},
        {in + " " + out + " --levels 63", 2},
        {in + " " + out + " --planes 3 --lossless", 2},
        {in + " " + out + " --planes 31", 2},
        {in + " " + out + " --threads many", 2},
        {in + " " + out + " --threads -2", 2},
        {in + " " + out + " --bogus", 2},
        {"--mosaic " + out, 2},
        {"--overview " + out, 2},
        {path("missing.bil") + " " + out, 1},
        {"--mosaic " + in + " " + path("missing.bil") + " " + out, 1},
        {in + " " + path("no/such/dir/out.kv4"), 1},
        {"--mosaic --overview " + in + " " + in + " " + out, 0},
        {in + " " + out, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.args);
        EXPECT_EQ(runTool(tc.args), tc.exitCode);
    }
    // out exists because the final cases succeed. The write into a missing directory must leave no
    // file behind.
    EXPECT_TRUE(fs::exists(out));
    EXPECT_FALSE(fs::exists(path("no/such/dir/out.kv4")));
}

} // namespace

namespace {

// KV2 files from kvencode decode close to their source; options it cannot
// honour are usage errors.
TEST_F(KvencodeTest, WritesKV2Files)
{
    // 61 x 44 with 16-pixel blocks leaves partial blocks at both edges.
    constexpr int kCols = 61, kRows = 44;
    for (int bands : {1, 3}) {
        SCOPED_TRACE(bands);
        const std::string base = path("kv2in" + std::to_string(bands));
        const std::string out = path("kv2out" + std::to_string(bands) + ".kv2");
        writeRaw(base, bands, 1, kCols, kRows);
        ASSERT_EQ(runTool(base + ".bil " + out + " --gen kv2 --levels 3 --block 16 --step 0.5"), 0);

        auto stream = createMemoryStream();
        const auto file = readFile(out);
        stream->write(file.data(), static_cast<std::uint32_t>(file.size()));
        BVIReference<KV2ImageReader> reader(new KV2ImageReader());
        ASSERT_EQ(reader->initialize(nullptr, std::move(stream), false, nullptr,
                                     KorvidMemoryUsage::AUTO, KorvidStreamUsage::TRANSIENT),
                  0u);
        EXPECT_EQ(reader->getFileInfo().numLevels, 3u);
        EXPECT_EQ(reader->getWidth(), static_cast<std::uint32_t>(kCols));
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(BVISceneBuffer::create(reader->getPixelProps(), kCols, kRows, buf), 0u);
        // Reads the full image at magnification 1 into a buffer shaped by the reader's own pixel
        // properties. Samples are taken as single bytes, which matches the 8-bit source.
        ASSERT_EQ(reader->read(BVIScene(0, 0, kCols, kRows, 1.0), *buf), 0u);
        int worst = 0;
        for (int b = 0; b < bands; ++b)
            for (int r = 0; r < kRows; ++r)
                for (int c = 0; c < kCols; ++c) {
                    const int v = *static_cast<const std::uint8_t*>(buf->getSampleAddress(
                        static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(r),
                        static_cast<std::uint16_t>(b)));
                    worst = std::max(worst, std::abs(v - sampleValue(b, c, r, 1)));
                }
        // With --step 0.5 the KV2 output need not be exact, but no sample may be more than 2 away
        // from the source.
        EXPECT_LE(worst, 2);
    }
    const std::string src = path("kv2in1.bil");
    // These are usage errors with exit 2: step 0, --mosaic with kv2, --step without kv2, and a
    // two-band source written as kv2.
    EXPECT_EQ(runTool(src + " " + path("a.kv2") + " --gen kv2 --step 0"), 2);
    EXPECT_EQ(runTool(src + " " + path("b.kv2") + " --gen kv2 --mosaic"), 2);
    EXPECT_EQ(runTool(src + " " + path("c.kv4") + " --step 2"), 2);
    writeRaw(path("two"), 2, 1, 8, 8);
    EXPECT_EQ(runTool(path("two.bil") + " " + path("d.kv2") + " --gen kv2"), 2);
}

} // namespace
