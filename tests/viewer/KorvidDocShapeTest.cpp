// The document's mosaic AUX pre-read and its shape overlay.

#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "filters/ViewerImageFilter.h"
#include "nitf/AUXFile.h"
#include "shapes/ShapeDB.h"
#include "shapes/ShapeFilters.h"
#include "shapes/ShapeTestSupport.h"
#include "support/SyntheticStage.h"
#include "support/TempDir.h"
#include "viewer/KorvidDocCore.h"
#include "viewer/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace Brevant;
using namespace Brevant::Viewer;
using Brevant::StageTest::SyntheticStage;
using Brevant::ViewerTest::DocFixture;

namespace {

SyntheticStage::Config smallImage()
{
    SyntheticStage::Config config;
    config.width = 40;
    config.height = 30;
    return config;
}

TEST(KorvidDocAux, FirstImageTypeIsTheHintOrTheFailureIsFatal)
{
    struct Case {
        const char* what;
        const char* text;
        BV_STATUS code;
        std::int32_t hint;
    };
    const Case cases[] = {
        {"korvid first", "# sheets\ntiles/a.kv4 10 -5\nb.bil\n", Status::success, FileType::korvid},
        {"unknown extension gives no hint", "a.dat\n", Status::success, 0},
        {"lists no image", "# nothing\n\n", AUXStatus::readError, 0},
        {"malformed first entry", "a.kv4 1 2 3\n", AUXStatus::malformed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocFixture fixture({}, "list.aux");
        std::ofstream(fixture.file(), std::ios::trunc) << c.text;
        fixture.useSynthetic(smallImage());
        const KorvidDocCore::OpenResult result = fixture.open();
        if (c.code == Status::success) {
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(fixture.seenType, FileType::mosaicAux);
            EXPECT_EQ(fixture.seenTypeHint, c.hint);
        } else {
            EXPECT_FALSE(result.ok);
            ASSERT_TRUE(result.fatal);
            EXPECT_EQ(result.fatal->caption, "Error opening mosaic AUX file");
            EXPECT_EQ(result.fatal->code, c.code);
            // An AUX failure stops the open before the opener is ever called.
            EXPECT_EQ(fixture.opens, 0);
        }
    }
}

TEST(KorvidDocAux, OpensAMosaicThroughTheFactory)
{
    StageTest::TempDir dir;
    // Each tile is 6x4 with 1 band, so 24 bytes. The header puts its upper-left corner at (0, 3).
    std::ofstream(dir.file("a.bil"), std::ios::binary) << std::string(6 * 4, 'a');
    std::ofstream(dir.file("a.hdr")) << "NCOLS 6\nNROWS 4\nNBANDS 1\nULXMAP 0\nULYMAP 3\n";
    // The second entry places the same tile 6 columns to the right, so the mosaic spans 6 + 6 = 12
    // columns and 4 rows.
    std::ofstream(dir.file("m.aux")) << "a.bil\na.bil 6 0\n";
    KorvidDocCore doc;
    const KorvidDocCore::OpenResult result = doc.openDocument(dir.file("m.aux"));
    ASSERT_TRUE(result.ok) << (result.fatal ? result.fatal->message() : "");
    EXPECT_EQ(doc.getPipeline()->getWidth(), 12u);
    EXPECT_EQ(doc.getPipeline()->getHeight(), 4u);
}

class KorvidDocShape : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The shape file is generated with ogr2ogr, so without that tool these tests are skipped
        // instead of failing.
        if (!ShapeTest::haveTool("ogr2ogr"))
            GTEST_SKIP() << "ogr2ogr is needed";
        // One square polygon from (2,2) to (20,20), inside the 40x30 test image.
        ASSERT_TRUE(ShapeTest::makeVector(m_shapes, m_shapes.file("box.shp"), "ESRI Shapefile",
                                          {"POLYGON((2 2,20 2,20 20,2 20,2 2))"}, "EPSG:32633"));
    }
    StageTest::TempDir m_shapes;
};

TEST_F(KorvidDocShape, OverlayOrMaskGoesAboveTheViewerFilter)
{
    for (const bool mask : {false, true}) {
        SCOPED_TRACE(mask ? "mask" : "outline");
        ViewerSettings settings;
        settings.shapeFile = m_shapes.file("box.shp");
        settings.shapeAsMask = mask;
        settings.stripHeight = 8;
        DocFixture fixture(settings);
        fixture.useSynthetic(smallImage());
        ASSERT_TRUE(fixture.open().ok);
        BVIImageStage* pipeline = fixture.doc().getPipeline();
        // With a shape file, the overlay, not the viewer filter, is the last stage.
        auto* overlay = dynamic_cast<BVIShapeOverlayFilter*>(pipeline);
        ASSERT_NE(overlay, nullptr);
        // The cast to the overlay filter also succeeds in mask mode, so the mask filter is a kind
        // of overlay filter. This line tells the two modes apart.
        EXPECT_EQ(dynamic_cast<BVIShapeMaskFilter*>(pipeline) != nullptr, mask);
        // The overlay reads straight from the viewer filter, above all the other filters.
        EXPECT_NE(dynamic_cast<BVIViewerImageFilter*>(overlay->getPreviousStage()), nullptr);
        ASSERT_NE(fixture.doc().getShapeDB(), nullptr);
        // The filter and the document refer to the same shape database.
        EXPECT_EQ(overlay->getShapeDB(), fixture.doc().getShapeDB());
        // The strip height set in settings still shows at the top stage after the overlay is
        // added.
        EXPECT_EQ(pipeline->getStripHeight(), 8u);
        // Display-ready 8-bit pixels, painted at their maximum.
        EXPECT_EQ(overlay->getColour().getSample(0).getValueAsDouble(), 255.0);
    }
}

TEST_F(KorvidDocShape, MaskAloneChangesNothing)
{
    ViewerSettings settings;
    // The mask flag with no shape file adds no filter and opens no database.
    settings.shapeAsMask = true;
    DocFixture fixture(settings);
    fixture.useSynthetic(smallImage());
    ASSERT_TRUE(fixture.open().ok);
    EXPECT_NE(dynamic_cast<BVIViewerImageFilter*>(fixture.doc().getPipeline()), nullptr);
    EXPECT_EQ(fixture.doc().getShapeDB(), nullptr);
}

TEST_F(KorvidDocShape, UnreadableShapeFileIsFatal)
{
    ViewerSettings settings;
    // The file has a .shp name but text contents, so opening it as shape data fails.
    settings.shapeFile = m_shapes.file("notes.shp", "not a shape file\n");
    DocFixture fixture(settings);
    fixture.useSynthetic(smallImage());
    const KorvidDocCore::OpenResult result = fixture.open();
    ASSERT_TRUE(result.fatal);
    EXPECT_EQ(result.fatal->caption, "Error creating shape database");
    EXPECT_EQ(result.fatal->code, ShapeStatus::openError);
    // The failed shape step leaves neither a pipeline nor a database behind.
    EXPECT_EQ(fixture.doc().getPipeline(), nullptr);
    EXPECT_EQ(fixture.doc().getShapeDB(), nullptr);
}

} // namespace
