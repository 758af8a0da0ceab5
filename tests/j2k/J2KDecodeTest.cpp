// Codestreams made by opj_compress in the main coding variants decode, at
// every level and over regions at each level, equal to opj_decompress on
// the same file.

#include "J2KTestFiles.h"

#include "core/Scene.h"
#include "j2k/J2KCodestreamReader.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Brevant;
using namespace Brevant::J2KTest;

namespace {

// One coding variant: the generated raster's size, component count, bit depth and sign, plus the
// opj_compress options and the file extension that selects the container.
struct Case {
    const char* name;
    std::uint32_t width, height, components, bits;
    bool isSigned;
    const char* options;
    const char* extension;
};

// The rows cover tiling, quality layers, precincts with SOP and EPH, the other progression orders,
// no component transform, lossy coding, an offset origin and a larger image with five levels.
const Case kCases[] = {
    {"grey8", 61, 47, 1, 8, false, "-n 4", "j2k"},
    {"rgb8_tiled_jp2", 70, 53, 3, 8, false, "-n 3 -t 32,24", "jp2"},
    {"grey12_layers", 40, 40, 1, 12, false, "-n 2 -r 20,10,1", "j2c"},
    {"signed16_precincts_sop_eph", 33, 29, 1, 16, true,
     "-n 3 -p RPCL -c [16,16],[8,8] -SOP -EPH", "jpc"},
    {"signed8_pcrl", 45, 31, 1, 8, true, "-n 2 -p PCRL", "j2k"},
    {"rgb16_no_mct_cprl_tiled", 50, 38, 3, 16, false, "-n 3 -mct 0 -p CPRL -t 20,24", "j2k"},
    {"four_components_lossy_97", 48, 36, 4, 8, false, "-n 3 -I -r 8", "jp2"},
    {"offset_origin", 37, 29, 3, 8, false, "-n 3 -d 5,3 -T 2,1 -t 16,16", "j2k"},
    {"big_64px_levels5_layers", 300, 200, 3, 8, false, "-n 5 -r 40,10,1 -p LRCP -b 32,32", "jp2"},
};

// Parameterised fixture; each row of kCases becomes one test instance.
class J2KDecode : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(J2KDecode, EveryLevelAndRegionsMatchOpenJPEG)
{
    const Case& c = GetParam();
    StageTest::TempDir dir;
    const Raster raster = makeRaster(c.width, c.height, c.components, c.bits, c.isSigned);
    const std::string file = dir.file(std::string("in.") + c.extension);
    // encode writes the raster and compresses it to file with the row's options; if that fails,
    // the instance stops.
    ASSERT_TRUE(encode(dir, "src", raster, c.options, file)) << c.name;

    ManagerPtr manager;
    StagePtr stage;
    ASSERT_EQ(openFile(file, manager, stage), 0) << c.name;
    auto* reader = dynamic_cast<J2KCodestreamReader*>(stage.get());
    ASSERT_NE(reader, nullptr);
    const J2KCodestreamInfo& info = reader->getCodestreamInfo();
    EXPECT_EQ(stage->getWidth(), c.width);
    EXPECT_EQ(stage->getHeight(), c.height);
    const BVIPixel& props = stage->getPixelProps();
    ASSERT_EQ(props.getNumSamples(), c.components);
    EXPECT_EQ(props.getSample(0).getPrecision(), static_cast<std::int32_t>(c.bits));
    // Depth picks the expected sample type: up to 8 bits gives UINT8 or SINT8, deeper gives the
    // 16-bit type of the same signedness.
    const BVIDataType expectedType =
        c.bits <= 8 ? (c.isSigned ? SINT8 : UINT8) : (c.isSigned ? SINT16 : UINT16);
    EXPECT_EQ(props.getCommonDataType(), expectedType);

    // The minimum magnification is a power of two, so -log2 recovers the number of levels; for
    // example, 1/16 gives 4.
    const auto levels = static_cast<std::uint32_t>(std::lround(-std::log2(stage->getMinMagnification())));
    EXPECT_GE(levels, 1u);
    for (std::uint32_t r = 0; r <= levels; ++r) {
        // Level r is read at magnification 2^-r, e.g. 0.25 for r = 2.
        const double mag = std::ldexp(1.0, -static_cast<int>(r));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);

        // The whole image at this level.
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, props, BVIScene(0, 0, w, h, mag), ours), 0) << c.name << " r" << r;
        ASSERT_TRUE(referenceDecode(dir, file, r, "", c.components, c.bits, c.isSigned, theirs));
        ASSERT_EQ(ours.size(), theirs.size()) << c.name << " r" << r;
        EXPECT_EQ(ours, theirs) << c.name << " r" << r;

        // A region inside: a quarter in from the left, a third down.
        const std::int64_t ox = ceilDivPow2(info.x0, 1, r), oy = ceilDivPow2(info.y0, 1, r);
        // For grey8 at r = 0 (61 x 47), the region starts at 15, 15.
        const std::uint32_t rx = w / 4, ry = h / 3;
        // The region is at least one pixel each way, so even the coarsest levels test a region;
        // for grey8 at r = 0 it is 30 x 23.
        const std::uint32_t rw = std::max(1u, w / 2), rh = std::max(1u, h / 2);
        ASSERT_EQ(readScene(*stage, props, BVIScene(rx, ry, rw, rh, mag), ours), 0);
        const std::string area = areaOf(ox + rx, oy + ry, ox + rx + rw, oy + ry + rh, r, c.width,
                                        c.height, info.x0, info.y0);
        ASSERT_TRUE(referenceDecode(dir, file, r, area, c.components, c.bits, c.isSigned, theirs));
        EXPECT_EQ(ours, theirs) << c.name << " region r" << r << " " << area;
    }
}

// Each instance is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Variants, J2KDecode, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(J2KDecodeBands, SmallBandsGiveTheSameImage)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(120, 90, 3, 8, false);
    const std::string file = dir.file("in.j2k");
    ASSERT_TRUE(encode(dir, "src", raster, "-n 3", file));
    // Both an untiled file and a 32 x 32 tiled file are read the two ways and must agree.
    for (const char* tiling : {"", "-t 32,32"}) {
        const std::string tiled = dir.file("tiled.j2k");
        ASSERT_TRUE(encode(dir, "src", raster, std::string("-n 3 ") + tiling, tiled));
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(tiled, manager, stage), 0);
        auto* reader = dynamic_cast<J2KCodestreamReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        std::vector<std::int32_t> whole, banded;
        // This first read of 110 x 80 at full size counts as one band.
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(3, 5, 110, 80, 1.0), whole), 0);
        EXPECT_EQ(reader->getBandsDecoded(), 1u);
        // Ten rows of three components a band.
        reader->setBandBudget(110 * 3 * 4 * 10);
        // A strip height of 7 keeps strip edges off the 10-row band edges.
        stage->setStripHeight(7);
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(3, 5, 110, 80, 1.0), banded), 0);
        // The count is cumulative: the 80 rows split into 8 ten-row bands, added to the 1 from the
        // earlier read.
        EXPECT_EQ(reader->getBandsDecoded(), 1u + 8u) << tiling;
        EXPECT_EQ(banded, whole) << tiling;
    }
}

TEST(J2KDecodeBands, BandSelectionAndBadRequests)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(40, 30, 3, 8, false);
    // The selection must pick the same planes with and without -mct 0.
    for (const char* options : {"-n 2", "-n 2 -mct 0"}) {
        const std::string file = dir.file("in.j2k");
        ASSERT_TRUE(encode(dir, "src", raster, options, file));
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0);
        const BVIPixel& props = stage->getPixelProps();
        std::vector<std::int32_t> all, picked;
        ASSERT_EQ(readScene(*stage, props, BVIScene(0, 0, 40, 30, 1.0), all), 0);
        // The selection asks for component 2 and then component 0.
        const std::uint16_t bands[] = {2, 0};
        const BVIPixel selection(props, bands, 2);
        ASSERT_EQ(readScene(*stage, selection, BVIScene(0, 0, 40, 30, 1.0), picked), 0);
        const std::size_t plane = 40 * 30;
        // Plane 2 of the full read must equal the first selected plane, and plane 0 the second.
        EXPECT_TRUE(std::equal(all.begin() + 2 * plane, all.end(), picked.begin())) << options;
        EXPECT_TRUE(std::equal(all.begin(), all.begin() + plane, picked.begin() + plane)) << options;

        // A band index past the components.
        BVIPixel bad(props, bands, 1);
        // Sample index 5 is past the 3 components, so the read must fail.
        bad.getSample(0).setIndex(5);
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(BVISceneBuffer::create(bad, 4, 4, buf), 0);
        EXPECT_NE(stage->read(BVIScene(0, 0, 4, 4, 1.0), *buf), 0);
        // A data type the conversion does not write.
        BVIPixel floats(RGB, 3, FLOAT32);
        ASSERT_EQ(BVISceneBuffer::create(floats, 4, 4, buf), 0);
        EXPECT_NE(stage->read(BVIScene(0, 0, 4, 4, 1.0), *buf), 0);
    }
}

TEST(J2KDecodeBands, MagnificationRangeFollowsLevelsAndSize)
{
    StageTest::TempDir dir;
    struct Size {
        std::uint32_t w, h, levels;
        double minMag;
        std::uint32_t w8, h8;
    };
    // 100 x 100 with 5 levels stops at 1/4 (25 x 25; 13 x 13 at 1/8 is too small).
    for (const Size s : {Size{100, 100, 5, 0.25, 0, 0}, Size{130, 140, 3, 0.125, 17, 18}}) {
        const std::string file = dir.file("in.j2k");
        // -n counts resolutions, one more than the levels.
        ASSERT_TRUE(encode(dir, "src", makeRaster(s.w, s.h, 1, 8, false),
                           "-n " + std::to_string(s.levels + 1), file));
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0);
        EXPECT_EQ(stage->getMinMagnification(), s.minMag);
        std::uint32_t w = 0, h = 0;
        // Half the minimum magnification is refused with the same status for both sizes.
        EXPECT_EQ(stage->getDimensionsAtMagnification(s.minMag / 2, w, h), 50015);
        if (s.w8) {
            ASSERT_EQ(stage->getDimensionsAtMagnification(0.125, w, h), 0);
            EXPECT_EQ(w, s.w8);
            EXPECT_EQ(h, s.h8);
        }
    }
}

TEST(J2KDecodeBands, LevelsPastTheCodestreamAndEmptyRegions)
{
    StageTest::TempDir dir;
    const std::string file = dir.file("in.j2k");
    ASSERT_TRUE(encode(dir, "src", makeRaster(40, 40, 1, 8, false), "-n 3", file));
    const std::uint64_t size = readFile(file).size();
    // The decoder is built directly over the whole file as a single range.
    J2KCodestreamDecoder decoder(BVFileSpec(file), JP2CodestreamRange{{{0, size}}, size});
    J2KCodestreamInfo info;
    ASSERT_EQ(decoder.readInfo(info), 0);
    // -n 3 gives two levels.
    EXPECT_EQ(info.minLevels, 2u);
    const std::uint16_t components[] = {0};
    J2KDecodedRegion region;
    // Level 2 is the deepest available; level 3 is past it and refused.
    EXPECT_EQ(decoder.decode(2, {0, 0, 10, 10}, components, region), 0);
    EXPECT_EQ(decoder.decode(3, {0, 0, 5, 5}, components, region), 50015);
    // A region wholly outside the 40 x 40 image and a region of zero width are refused with the
    // same status.
    EXPECT_EQ(decoder.decode(0, {50, 50, 60, 60}, components, region), 50906);
    EXPECT_EQ(decoder.decode(0, {0, 0, 0, 10}, components, region), 50906);
    const std::uint16_t missing[] = {1};
    // Component 1 does not exist in a one-component image.
    EXPECT_EQ(decoder.decode(0, {0, 0, 10, 10}, missing, region), 50925);
    // The codec is still usable after refusals.
    EXPECT_EQ(decoder.decode(0, {5, 5, 15, 15}, components, region), 0);
    // The 10 x 10 region gives 100 samples in its one plane.
    EXPECT_EQ(region.planes.at(0).size(), 100u);
}

// A viewer asks for a coarse level first and then finer ones, and jumps
// between levels and areas on the same reader: every read must still equal
// a fresh decode of that level.
TEST(J2KDecodeOrder, LevelsAndAreasInAnyOrderOnOneReader)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(400, 300, 3, 8, false);
    for (const char* options : {"-n 6", "-n 6 -p RPCL", "-n 6 -t 64,64"}) {
        SCOPED_TRACE(options);
        const std::string file = dir.file("in.j2k");
        ASSERT_TRUE(encode(dir, "src", raster, options, file));
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0);
        const BVIPixel& props = stage->getPixelProps();
        struct Read {
            std::uint32_t level;
            bool region;
        };
        // The order goes coarse to fine and back, mixing whole images and regions. Level 2 is read
        // again last, so state left by earlier reads would show.
        const Read order[] = {{4, false}, {2, false}, {0, true}, {3, true},
                              {0, false}, {1, true},  {4, true}, {2, true}, {2, false}};
        for (const Read& read : order) {
            SCOPED_TRACE("level " + std::to_string(read.level) + (read.region ? " region" : ""));
            const double mag = std::ldexp(1.0, -static_cast<int>(read.level));
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);
            // Regions start a third across and a quarter down and span half each way; at level 0
            // of 400 x 300 that is 133, 75 and 200 x 150.
            const std::uint32_t rx = read.region ? w / 3 : 0, ry = read.region ? h / 4 : 0;
            const std::uint32_t rw = read.region ? std::max(1u, w / 2) : w;
            const std::uint32_t rh = read.region ? std::max(1u, h / 2) : h;
            std::vector<std::int32_t> ours, theirs;
            ASSERT_EQ(readScene(*stage, props, BVIScene(rx, ry, rw, rh, mag), ours), 0);
            // The image origin is 0, 0 here, so areaOf gets the region's own coordinates.
            const std::string area =
                read.region ? areaOf(rx, ry, rx + rw, ry + rh, read.level, 400, 300, 0, 0) : "";
            ASSERT_TRUE(referenceDecode(dir, file, read.level, area, 3, 8, false, theirs));
            EXPECT_EQ(ours, theirs);
        }
    }
}
