// JPEG (8 and 12 bits, blocked and masked) and JPEG 2000 image segments,
// several segments of different kinds in one file, and the kinds that
// open the file but have no reader.

#include "NITFRewrite.h"
#include "NITFTestSupport.h"

#include "nitf/NITFImageSegment.h"
#include "support/FreshStatusData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace Brevant {
namespace {

using namespace NITFTest;

// Builds NITF files with GDAL's writer from smooth rasters, opens them through openImage and
// checks compression codes, reduced levels and pixels against GDAL's own decode for JPEG and JPEG
// 2000 segments. The multi-segment test checks that each segment keeps its own code, records and
// zero-based stage index. The remaining tests patch single fields of a written file in memory and
// write the copy beside it. They check that unsupported compressions, modes, lookup tables and
// fields give their own status while other segments of the same file still open. Every file goes
// into the temporary directory the fixture holds.
class NITFCompressedTest : public TestSupport::FreshStatusData {
protected:
    StageTest::TempDir dir;
};

// Wraps rasterSpec with true as its final argument for every compressed case; maxValue is 4095 in
// the 12-bit cases so the samples fit in twelve bits.
RasterSpec smooth(int w, int h, int bands, std::vector<std::string> options,
                  GDALDataType type = GDT_Byte, double maxValue = 255.0)
{
    return rasterSpec(w, h, bands, type, std::move(options), maxValue, true);
}

// One table row: a trace label, the raster to write, the IC code the first segment must report and
// the largest per-sample difference allowed against GDAL's decode.
struct CompressedCase {
    const char* name;
    RasterSpec spec;
    const char* ic;
    double tolerance;
};

TEST_F(NITFCompressedTest, PixelsEqualGdalsDecode)
{
    // The C3 and M3 rows allow a difference of 1 from GDAL while the C8 rows must match exactly;
    // blocked sizes such as 150 x 100 leave partial 64 x 64 blocks at the right and bottom, since
    // 150 = 2 x 64 + 22.
    const CompressedCase cases[] = {
        {"C3 grey", smooth(40, 24, 1, {"IC=C3"}), "C3", 1},
        {"C3 rgb", smooth(48, 32, 3, {"IC=C3", "IREP=RGB"}), "C3", 1},
        {"C3 blocked", smooth(150, 100, 1, {"IC=C3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}), "C3", 1},
        {"C3 blocked rgb", smooth(130, 70, 3, {"IC=C3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}), "C3", 1},
        {"C3 12 bit", smooth(40, 24, 1, {"IC=C3"}, GDT_UInt16, 4095), "C3", 1},
        {"C3 12 bit blocked", smooth(100, 70, 1, {"IC=C3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}, GDT_UInt16, 4095), "C3", 1},
        {"M3", smooth(150, 100, 3, {"IC=M3", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}), "M3", 1},
        {"M3 single block", smooth(40, 30, 1, {"IC=M3"}), "M3", 1},
        {"C8", smooth(60, 40, 1, {"IC=C8"}), "C8", 0},
        {"C8 rgb", smooth(60, 40, 3, {"IC=C8", "IREP=RGB"}), "C8", 0},
        {"C8 NPJE", smooth(60, 40, 3, {"IC=C8", "PROFILE=NPJE"}), "C8", 0},
    };
    for (const CompressedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".ntf");
        ASSERT_TRUE(writeNitf(path, c.spec));
        Opened opened = openImage(path);
        ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
        // getImageSegment counts segments from 1, while the index given to expectPixelsLikeGdal
        // counts from 0.
        EXPECT_EQ(opened.manager->getImageSegment(1)->compressionCode(), c.ic);
        expectPixelsLikeGdal(path, 0, c.tolerance);
    }
}

TEST_F(NITFCompressedTest, JpegTwoThousandSegmentsKeepTheirCodestreamRecordsAndLevels)
{
    const std::string path = dir.file("levels.ntf");
    ASSERT_TRUE(writeNitf(path, smooth(256, 200, 1, {"IC=C8"})));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    // A minimum magnification below 1 shows that reduced levels exist; at 0.5 the 256 x 200 image
    // halves to 128 x 100, and the read must fill a buffer of that size.
    EXPECT_LT(opened.stage->getMinMagnification(), 1.0);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(opened.stage->getDimensionsAtMagnification(0.5, w, h), Status::success);
    EXPECT_EQ(w, 128u);
    EXPECT_EQ(h, 100u);
    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(BVISceneBuffer::create(opened.stage->getPixelProps(), w, h, buf), Status::success);
    EXPECT_EQ(opened.stage->read(BVIScene(0, 0, w, h, 0.5), *buf), Status::success);
}

TEST_F(NITFCompressedTest, ThreeSegmentsOfDifferentKindsInOneFile)
{
    const std::string path = dir.file("three.ntf");
    // NUMI=3 reserves three image segments; the two writes passing true add the C3 and C8 segments
    // to the same file, in the order the codes array checks.
    RasterSpec first = smooth(40, 30, 1, {"NUMI=3"});
    ASSERT_TRUE(writeNitf(path, first));
    ASSERT_TRUE(writeNitf(path, smooth(50, 20, 1, {"IC=C3"}), true));
    ASSERT_TRUE(writeNitf(path, smooth(64, 64, 3, {"IC=C8"}), true));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    ASSERT_EQ(opened.manager->getNumImages(), 3u);
    const char* codes[] = {"NC", "C3", "C8"};
    for (std::uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(opened.manager->getImageSegment(i + 1)->compressionCode(), codes[i]);
        // Only the C3 segment, index 1, is allowed a difference of 1.
        expectPixelsLikeGdal(path, i, i == 1 ? 1 : 0);
    }
    // The second stage names its own segment's records.
    BVIImageStage* stage = nullptr;
    // createImageStage takes a zero-based index, so 1 is the second segment and 3, one past the
    // last of three, is refused.
    ASSERT_EQ(opened.manager->createImageStage(1, &stage), Status::success);
    Stage second(stage);
    EXPECT_TRUE(textRecord(second->getMetadata(), "NITF::IM002::IID1"));
    EXPECT_FALSE(textRecord(second->getMetadata(), "NITF::IM001::IID1"));
    EXPECT_EQ(opened.manager->createImageStage(3, &stage), Status::invalidImageSegmentNumber);
}

// The kinds without a reader open the file; only their own stage fails,
// with a message naming the compression.
TEST_F(NITFCompressedTest, DeferredKindsFailOnlyTheirStage)
{
    struct Case {
        const char* ic;
        BV_STATUS status;
    };
    // C6 has no dedicated status and must give the general nitfInvalidFile; each other code has
    // its own.
    const Case cases[] = {{"C1", Status::nitfBilevel},
                          {"C4", Status::nitfVectorQuantization},
                          {"C5", Status::nitfLosslessJpeg},
                          {"I1", Status::nitfDownsampledJpeg},
                          {"C6", Status::nitfInvalidFile}};
    const std::string source = dir.file("two.ntf");
    // The first segment is C3 so its IC field can be patched; the second, uncompressed, segment
    // must still open and match GDAL after every patch.
    ASSERT_TRUE(writeNitf(source, smooth(40, 24, 1, {"NUMI=2", "IC=C3"})));
    ASSERT_TRUE(writeNitf(source, smooth(20, 10, 1, {}), true));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ic);
        std::vector<std::uint8_t> f = readBytes(source);
        const ImageLayout l = imageLayout(f);
        // Steps back from IMODE by 1, 13, 1, 4 and 2 bytes, 21 in all, to the two-byte IC field of
        // the first segment; the assertion that it holds C3 checks this walk before it is
        // overwritten.
        const std::size_t icAt = l.imode - 1 - 13 - 1 - 4 - 2;
        ASSERT_EQ(fieldAt(f, icAt, 2), "C3");
        putField(f, icAt, c.ic);
        const std::string path = dir.file(std::string(c.ic) + ".ntf");
        writeBytes(path, f);
        Opened first = openImage(path, 0);
        EXPECT_EQ(first.status, c.status);
        // The message for the status must contain the patched code, C6 included, not only the
        // status number.
        EXPECT_NE(std::string(getStatusMessage(c.status)).find(c.ic), std::string::npos);
        Opened second = openImage(path, 1);
        ASSERT_EQ(second.status, Status::success);
        expectPixelsLikeGdal(path, 1, 0);
    }
    // JPEG in band-sequential or row-interleaved order has no reader either.
    for (const char* mode : {"S", "R"}) {
        SCOPED_TRACE(mode);
        std::vector<std::uint8_t> f = readBytes(source);
        // Replaces the first segment's IMODE with S or R while its IC stays C3.
        putField(f, imageLayout(f).imode, mode);
        const std::string path = dir.file(std::string("mode") + mode + ".ntf");
        writeBytes(path, f);
        EXPECT_EQ(openImage(path, 0).status, Status::nitfJpegMode);
        EXPECT_EQ(openImage(path, 1).status, Status::success);
    }
}

TEST_F(NITFCompressedTest, LookupTablesAreDeferred)
{
    const std::string path = dir.file("lut.ntf");
    ASSERT_TRUE(writeNitf(path, smooth(20, 10, 1, {})));
    std::vector<std::uint8_t> f = readBytes(path);
    const ImageLayout l = imageLayout(f);
    // With one band, the single NLUTS digit sits two bytes before IMODE, just ahead of ISYNC.
    const std::size_t nluts = l.imode - 2;
    ASSERT_EQ(fieldAt(f, nluts, 1), "0");
    putField(f, nluts, "1");
    // Inserts a five-digit count of 2 and two entry bytes after NLUTS, seven bytes in all, so
    // LISH1 grows by 7 to keep the subheader length right.
    insertBytes(f, nluts + 1, "00002" "\x01\x02");
    putField(f, FH::LISH1, digits(l.subheaderLength + 7, 6));
    writeBytes(path, f);
    Opened opened = openImage(path);
    // The lookup table refuses the open, yet the manager is still returned and lists the segment.
    EXPECT_EQ(opened.status, Status::nitfLutsUnsupported);
    ASSERT_TRUE(opened.manager);
    EXPECT_EQ(opened.manager->getNumImages(), 1u);
}

TEST_F(NITFCompressedTest, OtherDeferredFields)
{
    struct Case {
        const char* name;
        std::size_t offset; // from "IM"
        const char* text;
        BV_STATUS status;
    };
    // Offsets count from the start of the image subheader, which begins at headerLength of the
    // file; each case overwrites the start of the field at that offset with its text.
    const Case cases[] = {
        {"PJUST=L", 370, "L", Status::nitfLeftJustified},
        {"YCbCr601", 352, "YCbCr601", Status::nitfUnsupportedColorSpace},
        {"PVTYPE", 349, "C  ", Status::nitfUnsupportedDataType},
    };
    const std::string source = dir.file("plain.ntf");
    ASSERT_TRUE(writeNitf(source, smooth(20, 10, 1, {})));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> f = readBytes(source);
        putField(f, headerLength(f) + c.offset, c.text);
        const std::string path = dir.file(std::string(c.name) + ".ntf");
        writeBytes(path, f);
        EXPECT_EQ(openImage(path).status, c.status);
    }
}

} // namespace
} // namespace Brevant
