// The packet walker on codestreams made by opj_compress: it accounts for
// every byte of every tile, agrees with the encoder's own PLT markers,
// finds the packets of the coarse levels first in resolution-major orders,
// and gives up (never crashes) on damaged data. Decodes through it equal
// opj_decompress at every level, in any order of levels.

#include "J2KTestFiles.h"

#include "core/Scene.h"
#include "j2k/J2KCodestreamReader.h"
#include "j2k/J2KPacketIndex.h"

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
    std::uint32_t tiles;
    // The packets of levels 0..r come before all others.
    bool resolutionMajor;
};

const Case kCases[] = {
    {"lrcp_one_layer", 150, 110, 3, "-n 4 -p LRCP", 1, true},
    {"lrcp_layers_small_blocks", 120, 90, 3, "-n 5 -b 16,16 -r 30,5", 1, false},
    {"rlcp_layers", 130, 100, 3, "-n 4 -p RLCP -r 20,10,1", 1, true},
    {"rpcl_precincts", 150, 110, 3, "-n 4 -p RPCL -c [32,32],[32,32],[16,16]", 1, true},
    {"rpcl_odd_origin", 141, 97, 3, "-n 4 -p RPCL -d 13,7 -c [16,16]", 1, true},
    {"pcrl_layers_precincts", 100, 80, 3, "-n 3 -p PCRL -c [16,16] -r 10,1", 1, false},
    {"cprl_precincts", 100, 80, 3, "-n 3 -p CPRL -c [64,64],[32,32]", 1, false},
    {"sop", 120, 90, 3, "-n 3 -p RLCP -r 15,1 -SOP", 1, true},
    {"sop_eph", 120, 90, 3, "-n 3 -p RLCP -r 15,1 -SOP -EPH", 1, true},
    {"grey_blocks_32x16", 97, 131, 1, "-n 4 -b 32,16 -r 8,1", 1, false},
    {"grey_rlcp_tile_parts", 97, 131, 1, "-n 3 -p RLCP -r 8,1 -TP R", 1, true},
    {"tiled_rpcl", 150, 110, 3, "-n 3 -t 64,48 -p RPCL", 9, true},
    {"tiled_offset_pcrl", 150, 110, 3, "-n 3 -d 13,7 -T 5,3 -t 50,40 -p PCRL -c [16,16]", 12, false},
};

class J2KPacketIndexCase : public ::testing::TestWithParam<Case> {};

std::string encodeCase(const StageTest::TempDir& dir, const Case& c, const std::string& extra,
                       const std::string& name)
{
    const Raster raster = makeRaster(c.width, c.height, c.components, 8, false);
    const std::string file = dir.file(name + ".j2k");
    if (!encode(dir, "src", raster, std::string(c.options) + extra, file))
        return {};
    return file;
}

J2KByteSource sourceOf(const Bytes& bytes)
{
    return [&bytes](std::uint64_t offset, std::span<std::uint8_t> out) -> std::size_t {
        if (offset >= bytes.size())
            return 0;
        const std::size_t n = std::min<std::size_t>(out.size(), bytes.size() - offset);
        std::memcpy(out.data(), bytes.data() + offset, n);
        return n;
    };
}

// An offset in the codestream as a position in the tile's packet data.
std::uint64_t dataPosition(const J2KTilePackets& p, std::uint64_t offset)
{
    std::uint64_t pos = 0;
    for (const J2KTilePart& part : p.parts)
        pos += std::clamp(offset, part.dataBegin, part.end) - part.dataBegin;
    return pos;
}

TEST_P(J2KPacketIndexCase, AccountsForEveryTileAndAgreesWithPLT)
{
    const Case& c = GetParam();
    StageTest::TempDir dir;
    const std::string plain = encodeCase(dir, c, "", "plain");
    const std::string withPlt = encodeCase(dir, c, " -PLT", "plt");
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(withPlt.empty());
    const Bytes a = readFile(plain), b = readFile(withPlt);
    std::vector<J2KTilePackets> all;
    ASSERT_TRUE(indexCodestreamPackets(sourceOf(a), a.size(), all));
    ASSERT_EQ(all.size(), c.tiles);

    for (std::uint32_t tile = 0; tile < c.tiles; ++tile) {
        SCOPED_TRACE(std::string(c.name) + " tile " + std::to_string(tile));
        J2KTilePackets headers, lengths;
        ASSERT_TRUE(indexTilePackets(sourceOf(a), a.size(), tile, headers));
        ASSERT_TRUE(indexTilePackets(sourceOf(b), b.size(), tile, lengths));
        EXPECT_EQ(all[tile].neededEnd, headers.neededEnd);
        EXPECT_EQ(all[tile].packetCount, headers.packetCount);
        EXPECT_FALSE(headers.fromPacketLengths);
        EXPECT_TRUE(lengths.fromPacketLengths);

        // Every packet read: the last ends where the tile's last part ends.
        EXPECT_EQ(headers.packetsEnd, headers.tileEnd);
        EXPECT_EQ(headers.packetsEnd, headers.parts.back().end);
        EXPECT_EQ(headers.neededEnd.front(), headers.packetsEnd);
        EXPECT_EQ(headers.packetCount, lengths.packetCount);
        ASSERT_EQ(headers.neededEnd.size(), lengths.neededEnd.size());
        for (std::size_t d = 0; d < headers.neededEnd.size(); ++d)
            EXPECT_EQ(dataPosition(headers, headers.neededEnd[d]),
                      dataPosition(lengths, lengths.neededEnd[d]))
                << "level " << d;

        // Coarser levels never need more; resolution-major orders need a
        // strictly shorter prefix for each level dropped.
        for (std::size_t d = 1; d < headers.neededEnd.size(); ++d) {
            EXPECT_LE(headers.neededEnd[d], headers.neededEnd[d - 1]);
            if (c.resolutionMajor) {
                EXPECT_LT(headers.neededEnd[d], headers.neededEnd[d - 1]) << "level " << d;
            }
        }
    }
    J2KTilePackets none;
    EXPECT_FALSE(indexTilePackets(sourceOf(a), a.size(), c.tiles, none));
}

TEST_P(J2KPacketIndexCase, EveryLevelInAnyOrderMatchesOpenJPEG)
{
    const Case& c = GetParam();
    StageTest::TempDir dir;
    const std::string file = encodeCase(dir, c, "", "in");
    ASSERT_FALSE(file.empty());
    ManagerPtr manager;
    StagePtr stage;
    ASSERT_EQ(openFile(file, manager, stage), 0);
    const BVIPixel& props = stage->getPixelProps();
    const auto levels = static_cast<std::uint32_t>(std::lround(-std::log2(stage->getMinMagnification())));
    // Coarse to fine, then coarse again: kept codecs serve finer levels only
    // when they have all their packets.
    std::vector<std::uint32_t> order;
    for (std::uint32_t r = levels + 1; r-- > 0;)
        order.push_back(r);
    order.push_back(levels);
    order.push_back(1);
    for (std::uint32_t r : order) {
        const double mag = std::ldexp(1.0, -static_cast<int>(r));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, props, BVIScene(0, 0, w, h, mag), ours), 0) << c.name << " r" << r;
        ASSERT_TRUE(referenceDecode(dir, file, r, "", c.components, 8, false, theirs));
        EXPECT_EQ(ours, theirs) << c.name << " r" << r;
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, J2KPacketIndexCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A coarse decode reads little more than its packets, tiled or not.
TEST(J2KPacketIndex, CoarseDecodeReadsOnlyItsPackets)
{
    StageTest::TempDir dir;
    for (const Case& c : {Case{"single", 768, 768, 3, "-n 4 -p RLCP", 1, true},
                          Case{"tiled", 768, 768, 3, "-n 4 -p RPCL -t 256,256", 9, true}}) {
        const std::string file = encodeCase(dir, c, "", c.name);
        ASSERT_FALSE(file.empty());
        const Bytes bytes = readFile(file);
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0);
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 96, 96, 0.125), ours), 0);
        ASSERT_TRUE(referenceDecode(dir, file, 3, "", 3, 8, false, theirs));
        EXPECT_EQ(ours, theirs) << c.name;
        const auto* reader = dynamic_cast<const J2KCodestreamReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        // The header reads, the walk over the packet headers, then the packets.
        EXPECT_LT(reader->getCodestreamBytesRead(), bytes.size() / 4) << c.name;
    }
}

// Damaged codestreams: truncated anywhere, or a byte changed anywhere in
// the headers and packet headers. The walker gives no index or one within
// the data; ASan checks every access.
TEST(J2KPacketIndex, DamagedDataGivesNoIndexOrABoundedOne)
{
    StageTest::TempDir dir;
    for (const Case& c : {Case{"a", 40, 30, 3, "-n 3 -p RPCL -c [16,16] -r 10,1 -SOP -EPH", 1, true},
                          Case{"b", 40, 30, 1, "-n 2 -b 8,8 -t 20,16 -PLT", 4, false}}) {
        const std::string file = encodeCase(dir, c, "", c.name);
        ASSERT_FALSE(file.empty());
        const Bytes good = readFile(file);
        J2KTilePackets intact;
        ASSERT_TRUE(indexTilePackets(sourceOf(good), good.size(), 0, intact));

        auto check = [&](const Bytes& bytes, const std::string& what) {
            for (std::uint32_t tile = 0; tile < c.tiles; ++tile) {
                J2KTilePackets p;
                if (!indexTilePackets(sourceOf(bytes), bytes.size(), tile, p))
                    continue;
                EXPECT_LE(p.packetsEnd, bytes.size()) << what;
                EXPECT_EQ(p.packetsEnd, p.tileEnd) << what;
                for (std::uint64_t end : p.neededEnd)
                    EXPECT_LE(end, p.packetsEnd) << what;
            }
        };
        for (std::size_t n = 0; n < good.size(); n += (n < 400 ? 1 : 97)) {
            const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
            check(cut, "cut at " + std::to_string(n));
            J2KTilePackets p;
            // Missing bytes of the tile are never taken for a whole tile.
            if (n < intact.tileEnd) {
                EXPECT_FALSE(indexTilePackets(sourceOf(cut), cut.size(), 0, p)) << n;
            }
        }
        const std::size_t span = std::min<std::size_t>(good.size(), intact.parts.front().dataBegin + 300);
        for (std::size_t i = 0; i < span; ++i)
            for (std::uint8_t v : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t(good[i] ^ 0x5A)}) {
                Bytes bad = good;
                bad[i] = v;
                check(bad, "byte " + std::to_string(i));
            }
    }
}

// A damaged packet header in a file still decodes as OpenJPEG decodes it, or
// fails with a status, never through a wrong index.
TEST(J2KPacketIndex, DamagedPacketHeaderDecodesLikeOpenJPEGOrFails)
{
    StageTest::TempDir dir;
    const Case c{"d", 64, 48, 1, "-n 3 -p RLCP", 1, true};
    const std::string file = encodeCase(dir, c, "", "d");
    ASSERT_FALSE(file.empty());
    const Bytes good = readFile(file);
    J2KTilePackets intact;
    ASSERT_TRUE(indexTilePackets(sourceOf(good), good.size(), 0, intact));
    const std::uint64_t first = intact.parts.front().dataBegin;
    for (std::uint64_t at : {first, first + 1, first + 2, intact.neededEnd[2], intact.neededEnd[1] + 1}) {
        Bytes bad = good;
        bad[at] ^= 0xA5;
        const std::string path = dir.file("bad" + std::to_string(at) + ".j2k");
        writeFile(path, bad);
        ManagerPtr manager;
        StagePtr stage;
        if (openFile(path, manager, stage) != 0)
            continue;
        const auto levels = static_cast<std::uint32_t>(std::lround(-std::log2(stage->getMinMagnification())));
        for (std::uint32_t r = 0; r <= levels; ++r) {
            const double mag = std::ldexp(1.0, -static_cast<int>(r));
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);
            std::vector<std::int32_t> ours, theirs;
            const BV_STATUS st = readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, w, h, mag), ours);
            if (st == 0 && referenceDecode(dir, path, r, "", 1, 8, false, theirs, "bad")) {
                EXPECT_EQ(ours, theirs) << "byte " << at << " r" << r;
            }
        }
    }
}

} // namespace
