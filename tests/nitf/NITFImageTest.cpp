// Image segments written by GDAL's NITF driver, read through our stage
// manager and compared with GDAL's own decode.

#include "NITFRewrite.h"
#include "NITFTestSupport.h"

#include "core/ReaderFactory.h"
#include "core/FileType.h"
#include "nitf/NITFImageSegment.h"
#include "support/FreshStatusData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace Brevant {
namespace {

using namespace NITFTest;

// Writes images with GDAL's NITF driver across sample types, band counts and block sizes, and
// rewrites their bytes into other interleavings. It then opens them through openImage or the
// reader factory and checks pixels, pixel properties, dynamic range and partial reads. Pixels are
// compared with GDAL's own decode of the same file through expectPixelsLikeGdal, or with
// patternValue for the sample expected at a position. The factory test sets the image-number
// environment variable before each call and unsets it at the end.
class NITFImageTest : public TestSupport::FreshStatusData {
protected:
    StageTest::TempDir dir;
};

// Each row names the common data type and colour space the stage must report for its file.
struct PixelCase {
    const char* name;
    RasterSpec spec;
    double tolerance;
    BVIDataType type;
    BVIColorSpace space;
};

// Unlike the compressed tests' helper, passes no final true to rasterSpec.
RasterSpec spec(int w, int h, int bands, GDALDataType type, std::vector<std::string> options,
                double maxValue = 255.0)
{
    return rasterSpec(w, h, bands, type, std::move(options), maxValue);
}

TEST_F(NITFImageTest, PixelsEqualGdalsDecode)
{
    // Three bands give RGB only with IREP=RGB and MULTISPECTRAL otherwise; one band is GRAYSCALE,
    // and 12-bit data in a UInt16 raster stays UINT16.
    const PixelCase cases[] = {
        {"grey", spec(37, 23, 1, GDT_Byte, {}), 0, UINT8, GRAYSCALE},
        {"rgb", spec(40, 30, 3, GDT_Byte, {"IREP=RGB"}), 0, UINT8, RGB},
        {"multi", spec(20, 10, 4, GDT_Byte, {}), 0, UINT8, MULTISPECTRAL},
        {"blocked 64", spec(150, 100, 3, GDT_Byte, {"BLOCKXSIZE=64", "BLOCKYSIZE=64"}), 0, UINT8, MULTISPECTRAL},
        {"blocked rgb", spec(130, 70, 3, GDT_Byte, {"IREP=RGB", "BLOCKXSIZE=64", "BLOCKYSIZE=64"}), 0, UINT8, RGB},
        {"12 bit", spec(50, 40, 1, GDT_UInt16, {"ABPP=12"}, 4095), 0, UINT16, GRAYSCALE},
        {"int16", spec(33, 21, 1, GDT_Int16, {}), 0, SINT16, GRAYSCALE},
        {"int16 blocked", spec(90, 70, 2, GDT_Int16, {"BLOCKXSIZE=64", "BLOCKYSIZE=64"}), 0, SINT16, MULTISPECTRAL},
        {"float32", spec(31, 17, 1, GDT_Float32, {}), 0, FLOAT32, GRAYSCALE},
        {"float32 blocked", spec(70, 70, 1, GDT_Float32, {"BLOCKXSIZE=64", "BLOCKYSIZE=64"}), 0, FLOAT32, GRAYSCALE},
        {"uint32", spec(20, 20, 1, GDT_UInt32, {}), 0, UINT32, GRAYSCALE},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".ntf");
        ASSERT_TRUE(writeNitf(path, c.spec));
        expectPixelsLikeGdal(path, 0, c.tolerance);
        Opened opened = openImage(path);
        ASSERT_EQ(opened.status, Status::success);
        EXPECT_EQ(opened.stage->getPixelProps().getCommonDataType(), c.type);
        EXPECT_EQ(opened.stage->getPixelProps().getColorSpace(), c.space);
    }
}

// GDAL writes IMODE B; the other interleavings are rewritten from it and
// must read back as the same pixels.
TEST_F(NITFImageTest, EveryInterleavingReadsTheSamePixels)
{
    struct Case {
        const char* name;
        RasterSpec spec;
    };
    const Case cases[] = {
        {"blocked", spec(100, 90, 3, GDT_Byte, {"BLOCKXSIZE=64", "BLOCKYSIZE=64"})},
        {"blocked int16", spec(70, 40, 2, GDT_Int16, {"BLOCKXSIZE=32", "BLOCKYSIZE=32"})},
        {"single", spec(30, 20, 3, GDT_Byte, {})},
        {"single uint16", spec(30, 20, 2, GDT_UInt16, {}, 65535)},
    };
    for (const Case& c : cases) {
        const std::string source = dir.file(std::string(c.name) + ".ntf");
        ASSERT_TRUE(writeNitf(source, c.spec));
        // GDAL's decode of the original file is the reference for all three rewritten copies, so
        // each must match it exactly, band by band.
        const TestSupport::GdalRaster reference = gdalImage(source);
        for (const char mode : {'P', 'R', 'S'}) {
            SCOPED_TRACE(std::string(c.name) + " IMODE " + mode);
            std::vector<std::uint8_t> f = readBytes(source);
            // reinterleave rewrites the file in memory to the given IMODE; the mode the segment
            // reports must follow it.
            reinterleave(f, mode);
            const std::string path = dir.file(std::string(c.name) + mode + ".ntf");
            writeBytes(path, f);
            Opened opened = openImage(path);
            ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
            EXPECT_EQ(opened.manager->getImageSegment(1)->mode(),
                      mode == 'P' ? Nitf::InterleaveMode::pixel
                                  : mode == 'R' ? Nitf::InterleaveMode::row
                                                : Nitf::InterleaveMode::sequential);
            BV_STATUS status = Status::failure;
            const auto ours = readAll(*opened.stage, status);
            ASSERT_EQ(status, Status::success) << getStatusMessage(status);
            ASSERT_EQ(ours.size(), reference.bands.size());
            for (std::size_t b = 0; b < ours.size(); ++b)
                EXPECT_EQ(ours[b], reference.bands[b]) << "band " << b;
        }
    }
}

TEST_F(NITFImageTest, TwelveBitImagesHaveTheirPrecisionAndRange)
{
    const std::string path = dir.file("abpp12.ntf");
    ASSERT_TRUE(writeNitf(path, spec(16, 8, 1, GDT_UInt16, {"ABPP=12"}, 4095)));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success);
    // ABPP=12 in a UInt16 raster gives a precision of 12 and a dynamic range of 0 to 4095.
    EXPECT_EQ(opened.stage->getPixelProps().getSample(0).getPrecision(), 12);
    EXPECT_EQ(opened.stage->getMinDynamicRange().getSample(0).getValueAsDouble(), 0.0);
    EXPECT_EQ(opened.stage->getMaxDynamicRange().getSample(0).getValueAsDouble(), 4095.0);
}

TEST_F(NITFImageTest, PartialScenesOfBlockedImages)
{
    const std::string path = dir.file("blocked.ntf");
    const RasterSpec s = spec(150, 100, 2, GDT_Byte, {"BLOCKXSIZE=32", "BLOCKYSIZE=32"});
    ASSERT_TRUE(writeNitf(path, s));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success);
    // A scene crossing block edges, read in strips of 7 rows.
    ASSERT_EQ(opened.stage->setStripHeight(7), Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(BVISceneBuffer::create(opened.stage->getPixelProps(), 50, 41, buf), Status::success);
    // The scene spans columns 30 to 79 and rows 20 to 60 of a 150 x 100 image in 32 x 32 blocks,
    // so it crosses block edges at columns 32 and 64 and at row 32.
    ASSERT_EQ(opened.stage->read(BVIScene(30, 20, 50, 41, 1.0), *buf), Status::success);
    for (std::uint16_t b = 0; b < 2; ++b)
        for (std::uint32_t y = 0; y < 41; ++y)
            for (std::uint32_t x = 0; x < 50; ++x)
                ASSERT_EQ(buf->getSampleValue(x, y, b), patternValue(s, b, 30 + x, 20 + y))
                    << x << "," << y << "," << b;
}

TEST_F(NITFImageTest, FactoryOpensTheImageTheVariableNames)
{
    const std::string path = dir.file("two.ntf");
    ASSERT_TRUE(writeNitf(path, spec(20, 10, 1, GDT_Byte, {"NUMI=2"})));
    ASSERT_TRUE(writeNitf(path, spec(30, 15, 1, GDT_Byte, {}), true));
    struct Case {
        const char* value;
        BV_STATUS status;
        std::uint32_t width;
    };
    // Status 0 is success: an unset variable or 1 opens the first segment, 20 wide, 2 opens the
    // 30-wide second one, and 3 names no segment.
    const Case cases[] = {{nullptr, 0, 20}, {"1", 0, 20}, {"2", 0, 30}, {"3", Status::invalidImageSegmentNumber, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ASSERT_EQ(setenv(kNitfImageNumberVariable, c.value, 1), 0);
        else
            ASSERT_EQ(unsetenv(kNitfImageNumberVariable), 0);
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        EXPECT_EQ(getFileType(BVFileSpec(path)), FileType::nitf);
        // Both out pointers start null, so only what createReader sets is released.
        EXPECT_EQ(createReader(BVFileSpec(path), FileType::nitf, true, &stage, &manager), c.status);
        if (stage) {
            EXPECT_EQ(stage->getWidth(), c.width);
            EXPECT_NE(manager, nullptr);
            stage->release();
        }
        if (manager)
            manager->release();
    }
    // Leaves the variable unset so later tests in the process see the default.
    ASSERT_EQ(unsetenv(kNitfImageNumberVariable), 0);
}

} // namespace
} // namespace Brevant
