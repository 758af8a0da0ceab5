// Region decodes, which hand OpenJPEG a stream keeping only the code-blocks
// a region needs, equal opj_decompress -d on the original file: regions at
// code-block, precinct and tile edges, single pixels, image edges and
// corners, at several levels, for both wavelets, several layers and
// progressions, tiled and not. A region of an untiled file hands the codec
// far fewer bytes than the file has; damaged files decode as OpenJPEG does
// or fail with a status.

#include "J2KTestFiles.h"

#include "core/Scene.h"
#include "j2k/J2KCodestreamReader.h"
#include "j2k/J2KPacketIndex.h"
#include "j2k/J2KRegionStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Brevant;
using namespace Brevant::J2KTest;

namespace {

struct Case {
    const char* name;
    std::uint32_t width, height, components;
    const char* options;
    // A spacing of edges worth straddling (code-blocks, precincts or tiles),
    // in full-resolution pixels.
    std::uint32_t edge;
};

const Case kCases[] = {
    {"r53_blocks16", 200, 150, 3, "-n 5 -b 16,16", 32},
    {"i97_blocks16", 200, 150, 3, "-n 5 -b 16,16 -I", 32},
    {"i97_blocks8_deep", 256, 96, 1, "-n 6 -b 8,8 -I", 16},
    {"r53_precincts_rpcl", 180, 140, 3, "-n 4 -b 16,16 -p RPCL -c [64,64],[32,32]", 64},
    {"i97_precincts_pcrl_layers", 180, 140, 3, "-n 4 -I -b 16,16 -p PCRL -c [32,32] -r 20,5", 32},
    {"r53_layers_lrcp", 170, 130, 3, "-n 4 -b 16,16 -p LRCP -r 30,10,1", 32},
    {"i97_layers_cprl", 170, 130, 3, "-n 4 -I -b 16,16 -p CPRL -r 20,5,1 -c [32,32]", 32},
    {"r53_rlcp_blocks32x8", 150, 120, 1, "-n 5 -b 32,8 -p RLCP -r 10,1", 16},
    {"r53_tiled", 150, 110, 3, "-n 3 -b 16,16 -t 64,48", 64},
    {"i97_tiled_offset_pcrl", 150, 110, 3, "-n 3 -I -b 8,8 -d 13,7 -T 5,3 -t 50,40 -p PCRL -c [16,16]", 50},
    {"r53_tile_parts", 160, 120, 1, "-n 3 -b 16,16 -p RLCP -r 8,1 -TP R", 32},
    {"r53_plt", 160, 120, 3, "-n 4 -b 16,16 -r 10,1 -PLT", 32},
    {"sop_eph_whole_stream", 120, 90, 3, "-n 3 -b 16,16 -SOP -EPH", 32},
};

class J2KRegion : public ::testing::TestWithParam<Case> {};

struct Region {
    std::int64_t x, y, w, h;
};

// Regions of an image w x h at some level straddling and touching edges
// `e` apart, the first at (ex, ey).
std::vector<Region> regionsFor(std::int64_t w, std::int64_t h, std::int64_t ex, std::int64_t ey,
                               std::int64_t e)
{
    std::vector<Region> all = {
        {0, 0, 1, 1},
        {w - 1, h - 1, 1, 1},
        {w / 2, h / 3, 1, 1},
        {ex - 1, ey - 1, 2, 2},
        {ex, ey, 1, 1},
        {ex + e - 1, 0, 1, h},
        {0, ey, w, 1},
        {ex + e - 3, ey - 2, 5, e + 3},
        {w - 5, h - 3, 5, 3},
        {w / 3, h / 4, w / 3, h / 2},
        {0, h / 2, 3, h - h / 2},
    };
    std::vector<Region> out;
    for (Region r : all) {
        r.x = std::clamp<std::int64_t>(r.x, 0, w - 1);
        r.y = std::clamp<std::int64_t>(r.y, 0, h - 1);
        r.w = std::clamp<std::int64_t>(r.w, 1, w - r.x);
        r.h = std::clamp<std::int64_t>(r.h, 1, h - r.y);
        out.push_back(r);
    }
    return out;
}

std::string encodeCase(const StageTest::TempDir& dir, const Case& c, const std::string& name)
{
    const Raster raster = makeRaster(c.width, c.height, c.components, 8, false);
    const std::string file = dir.file(name + ".j2k");
    return encode(dir, "src", raster, c.options, file) ? file : std::string();
}

std::uint32_t levelsOf(BVIImageStage& stage)
{
    return static_cast<std::uint32_t>(std::lround(-std::log2(stage.getMinMagnification())));
}

} // namespace

TEST_P(J2KRegion, RegionsAtEdgesMatchOpenJPEG)
{
    const Case& c = GetParam();
    StageTest::TempDir dir;
    const std::string file = encodeCase(dir, c, "in");
    ASSERT_FALSE(file.empty()) << c.name;
    ManagerPtr manager;
    StagePtr stage;
    ASSERT_EQ(openFile(file, manager, stage), 0);
    auto* reader = dynamic_cast<J2KCodestreamReader*>(stage.get());
    ASSERT_NE(reader, nullptr);
    // Every area through a rebuilt stream.
    reader->setRegionStreamsPerLevel(1000);
    const J2KCodestreamInfo& info = reader->getCodestreamInfo();
    const BVIPixel& props = stage->getPixelProps();
    const std::uint32_t levels = levelsOf(*stage);
    std::vector<std::uint32_t> order = {0, 1, levels};
    order.erase(std::unique(order.begin(), order.end()), order.end());
    for (std::uint32_t r : order) {
        const double mag = std::ldexp(1.0, -static_cast<int>(r));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);
        const std::int64_t ox = ceilDivPow2(info.x0, 1, r), oy = ceilDivPow2(info.y0, 1, r);
        // Edges lie at multiples of `edge` on the grid, not in the image.
        const std::int64_t edge = std::max<std::int64_t>(1, c.edge >> r);
        const std::int64_t ex = edge - ox % edge, ey = edge - oy % edge;
        for (const Region& g : regionsFor(w, h, ex, ey, edge)) {
            std::vector<std::int32_t> ours, theirs;
            const std::string area = areaOf(ox + g.x, oy + g.y, ox + g.x + g.w, oy + g.y + g.h, r,
                                            c.width, c.height, info.x0, info.y0);
            SCOPED_TRACE(std::string(c.name) + " r" + std::to_string(r) + " area " + area);
            ASSERT_EQ(readScene(*stage, props, BVIScene(g.x, g.y, g.w, g.h, mag), ours), 0);
            ASSERT_TRUE(referenceDecode(dir, file, r, area, c.components, 8, false, theirs));
            EXPECT_EQ(ours, theirs);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, J2KRegion, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A region of an untiled file gets a stream of its code-blocks: far fewer
// bytes than the file, read once per region; the packet headers are walked
// once for all the regions one reader decodes.
TEST(J2KRegionStream, RegionHandsTheCodecFewBytes)
{
    StageTest::TempDir dir;
    for (const char* options : {"-n 5 -b 32,32", "-n 5 -b 32,32 -I -r 20,4,1", "-n 4 -b 32,32 -p RPCL -c [128,128]"}) {
        SCOPED_TRACE(options);
        const Case c{"big", 1024, 1024, 1, options, 0};
        const std::string file = encodeCase(dir, c, "big");
        ASSERT_FALSE(file.empty());
        const std::uint64_t size = readFile(file).size();
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0);
        const auto* reader = dynamic_cast<const J2KCodestreamReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        // What opening took: the main header.
        const std::uint64_t opened = reader->getCodecBytesGiven();
        const std::uint64_t openRead = reader->getCodestreamBytesRead();
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(300, 200, 64, 64, 1.0), ours), 0);
        ASSERT_TRUE(referenceDecode(dir, file, 0, "300,200,364,264", 1, 8, false, theirs));
        EXPECT_EQ(ours, theirs);
        const std::uint64_t given = reader->getCodecBytesGiven() - opened;
        const std::uint64_t read = reader->getCodestreamBytesRead() - openRead;
        EXPECT_LT(given, size / 10);
        // With the walk over every packet header.
        EXPECT_LT(read, size / 2);

        // More regions: each about as many bytes, no second walk.
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(500, 600, 64, 64, 1.0), ours), 0);
        ASSERT_TRUE(referenceDecode(dir, file, 0, "500,600,564,664", 1, 8, false, theirs));
        EXPECT_EQ(ours, theirs);
        EXPECT_LT(reader->getCodecBytesGiven() - opened - given, size / 10);
        EXPECT_LT(reader->getCodestreamBytesRead() - openRead - read, given * 2);
    }
}

// The code-block index and the rebuilt stream at the level of the index:
// absent for SOP/EPH streams and under a tiny budget; a rebuilt stream of
// the whole image keeps every body byte.
TEST(J2KRegionStream, IndexAndRebuildBounds)
{
    StageTest::TempDir dir;
    auto sourceOf = [](const Bytes& bytes) {
        return J2KByteSource([&bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
            if (offset >= bytes.size())
                return 0;
            const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
            std::memcpy(out.data(), bytes.data() + offset, n);
            return n;
        });
    };
    const Case plain{"plain", 100, 80, 3, "-n 3 -b 16,16 -r 10,1 -t 64,64", 0};
    const Case markers{"markers", 100, 80, 3, "-n 3 -b 16,16 -SOP", 0};
    const Bytes a = readFile(encodeCase(dir, plain, "plain"));
    const Bytes b = readFile(encodeCase(dir, markers, "markers"));
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());

    std::vector<J2KTilePackets> tiles;
    ASSERT_TRUE(indexCodestreamPackets(sourceOf(a), a.size(), tiles, 1 << 20));
    ASSERT_EQ(tiles.size(), 4u);
    std::uint64_t bodies = 0;
    for (const J2KTilePackets& t : tiles) {
        ASSERT_TRUE(t.blocks);
        EXPECT_EQ(t.blocks->layers, 2u);
        for (const J2KTileBlocks::Contribution& k : t.blocks->contributions)
            bodies += k.length;
    }
    // Everything at full resolution: every body byte, headers re-encoded.
    std::vector<J2KStreamPiece> pieces;
    ASSERT_TRUE(buildRegionStream(tiles, {0, 0, 0, 100, 80}, pieces));
    std::uint64_t fromFile = 0, total = 0;
    for (const J2KStreamPiece& p : pieces) {
        total += p.length;
        if (p.bytes.empty())
            fromFile += p.length;
    }
    EXPECT_GE(fromFile, bodies);
    EXPECT_LE(total, a.size() + 64);
    // Past the levels: no stream.
    EXPECT_FALSE(buildRegionStream(tiles, {4, 0, 0, 100, 80}, pieces));

    // No index under a budget too small, nor with SOP markers.
    ASSERT_TRUE(indexCodestreamPackets(sourceOf(a), a.size(), tiles, 512));
    for (const J2KTilePackets& t : tiles)
        EXPECT_FALSE(t.blocks);
    EXPECT_FALSE(buildRegionStream(tiles, {0, 0, 0, 10, 10}, pieces));
    ASSERT_TRUE(indexCodestreamPackets(sourceOf(b), b.size(), tiles, 1 << 20));
    EXPECT_FALSE(tiles.front().blocks);
}

// Truncated or damaged files: a region decodes as opj_decompress -d decodes
// it, or fails with a status; never a crash (ASan checks every access).
TEST(J2KRegionStream, DamagedFilesDecodeLikeOpenJPEGOrFail)
{
    StageTest::TempDir dir;
    const Case c{"d", 96, 80, 1, "-n 3 -b 16,16 -r 8,1", 0};
    const std::string file = encodeCase(dir, c, "good");
    ASSERT_FALSE(file.empty());
    const Bytes good = readFile(file);
    std::vector<Bytes> damaged;
    for (std::size_t n : {good.size() - 2, good.size() - 40, good.size() / 2, good.size() / 4})
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    for (std::size_t at = 140; at < good.size(); at += good.size() / 23) {
        Bytes bad = good;
        bad[at] ^= 0x5A;
        damaged.push_back(std::move(bad));
    }
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        const std::string path = dir.file("bad" + std::to_string(i) + ".j2k");
        writeFile(path, damaged[i]);
        ManagerPtr manager;
        StagePtr stage;
        if (openFile(path, manager, stage) != 0)
            continue;
        for (std::uint32_t r : {0u, 1u}) {
            const double mag = std::ldexp(1.0, -static_cast<int>(r));
            const std::int64_t x = 40 >> r, y = 30 >> r, s = 16 >> r;
            std::vector<std::int32_t> ours, theirs;
            const BV_STATUS st = readScene(*stage, stage->getPixelProps(), BVIScene(x, y, s, s, mag), ours);
            const std::string area = areaOf(x, y, x + s, y + s, r, c.width, c.height, 0, 0);
            if (st == 0 && referenceDecode(dir, path, r, area, 1, 8, false, theirs, "bad")) {
                EXPECT_EQ(ours, theirs) << "file " << i << " r" << r;
            }
        }
    }
}

// A region read in many bands of rows: one stream for the whole region,
// decoded band by band, equal to opj_decompress -d.
TEST(J2KRegionStream, RegionInBandsIsOneStream)
{
    StageTest::TempDir dir;
    const Case c{"bands", 512, 512, 1, "-n 4 -b 32,32 -I", 0};
    const std::string file = encodeCase(dir, c, "bands");
    ASSERT_FALSE(file.empty());
    std::vector<std::uint64_t> given;
    for (std::uint64_t budget : {std::uint64_t{0}, std::uint64_t{100 * 4 * 24}}) {
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0);
        auto* reader = dynamic_cast<J2KCodestreamReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        reader->setRegionStreamsPerLevel(1000);
        if (budget)
            reader->setBandBudget(budget);
        const std::uint64_t opened = reader->getCodecBytesGiven();
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(130, 70, 100, 150, 1.0), ours), 0);
        ASSERT_TRUE(referenceDecode(dir, file, 0, "130,70,230,220", 1, 8, false, theirs));
        EXPECT_EQ(ours, theirs) << budget;
        given.push_back(reader->getCodecBytesGiven() - opened);
        if (budget) {
            EXPECT_GT(reader->getBandsDecoded(), 3u);
        }
    }
    EXPECT_EQ(given[0], given[1]);
}

// One reader decoding area after area at a level (as the viewer does): the
// first areas get their own streams, then one codec with the whole level
// serves every further area without reading again.
TEST(J2KRegionStream, ManyAreasEndInOneCodecForTheLevel)
{
    StageTest::TempDir dir;
    const Case c{"many", 512, 512, 1, "-n 4 -b 32,32", 0};
    const std::string file = encodeCase(dir, c, "many");
    ASSERT_FALSE(file.empty());
    const std::uint64_t size = readFile(file).size();
    ManagerPtr manager;
    StagePtr stage;
    ASSERT_EQ(openFile(file, manager, stage), 0);
    const auto* reader = dynamic_cast<const J2KCodestreamReader*>(stage.get());
    ASSERT_NE(reader, nullptr);
    std::vector<std::uint64_t> given;
    for (std::int64_t k = 0; k < 5; ++k) {
        const std::int64_t x = 64 + 80 * k, y = 400 - 70 * k;
        std::vector<std::int32_t> ours, theirs;
        const std::uint64_t before = reader->getCodecBytesGiven();
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(x, y, 64, 64, 1.0), ours), 0);
        given.push_back(reader->getCodecBytesGiven() - before);
        const std::string area = areaOf(x, y, x + 64, y + 64, 0, c.width, c.height, 0, 0);
        ASSERT_TRUE(referenceDecode(dir, file, 0, area, 1, 8, false, theirs));
        EXPECT_EQ(ours, theirs) << area;
    }
    EXPECT_LT(given[0], size / 4);
    EXPECT_LT(given[1], size / 4);
    EXPECT_GE(given[2], size - 1024);
    EXPECT_EQ(given[3], 0u);
    EXPECT_EQ(given[4], 0u);
}
