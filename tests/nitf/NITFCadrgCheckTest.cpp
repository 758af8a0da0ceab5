// CADRG frames are opened by GDAL, after our parser has refused the frames
// GDAL's NITF driver cannot take.

#include "NITFRewrite.h"
#include "NITFTestSupport.h"

#include "core/FileType.h"
#include "core/ReaderFactory.h"
#include "nitf/NITFCadrgCheck.h"
#include "support/FreshStatusData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace Brevant {
namespace {

using namespace NITFTest;

class NITFCadrgCheckTest : public TestSupport::FreshStatusData {
protected:
    StageTest::TempDir dir;
};

TEST_F(NITFCadrgCheckTest, PaletteBandWithoutTableIsRefusedBeforeGdal)
{
    RasterSpec s;
    s.width = 32;
    s.height = 32;
    const std::string source = dir.file("frame.ntf");
    ASSERT_TRUE(writeNitf(source, s));
    std::vector<std::uint8_t> f = readBytes(source);
    const ImageLayout l = imageLayout(f);
    const std::size_t irepband = l.imode - 1 - 13;
    ASSERT_EQ(fieldAt(f, irepband + 8, 1), "N"); // IFC of band 1
    putField(f, irepband, "LU");
    const std::string frame = dir.file("00000010.ON1");
    writeBytes(frame, f);
    ASSERT_EQ(getFileType(BVFileSpec(frame)), FileType::cadrg);

    EXPECT_EQ(checkCadrgFrame(BVFileSpec(frame)), 50312u);
    BVIImageStage* stage = nullptr;
    BVIImageStageManager* manager = nullptr;
    EXPECT_EQ(createReader(BVFileSpec(frame), FileType::cadrg, false, &stage, &manager), 50312u);
    EXPECT_EQ(stage, nullptr);
    EXPECT_NE(std::string(getStatusMessage(50312)).find("palette"), std::string::npos);

    // The frame as GDAL wrote it passes the check and opens through GDAL.
    const std::string plain = dir.file("00000020.ON1");
    writeBytes(plain, readBytes(source));
    EXPECT_EQ(checkCadrgFrame(BVFileSpec(plain)), Status::success);
    EXPECT_EQ(createReader(BVFileSpec(plain), FileType::cadrg, false, &stage, &manager),
              Status::success);
    if (stage)
        stage->release();
    // Files our parser does not take are left to GDAL.
    const std::string text = dir.file("00000030.ON1", "not a frame at all");
    EXPECT_EQ(checkCadrgFrame(BVFileSpec(text)), Status::success);
}

} // namespace
} // namespace Brevant
