/*
 * Checks that shapes from vector files, drawn or masked onto an image, land on the same pixels as
 * GDAL's own rasterisation. Each overlay test writes its vectors with ogr2ogr, builds a uniform
 * image with a georeference, and opens the vector as a shape database given that image's geocoord.
 * It then wraps the image in a draw or mask filter and reads band 0 back for a pixel-by-pixel
 * comparison with gdal_rasterize on the same grid. Further tests query the database's mask runs,
 * counts and bounds directly, and cover interrupting a drawing, the ungeoreferenced case, failed
 * opens and the ring fill's pixel-centre rule.
 */
#include "base/ReferenceCounted.h"
#include "base/StatusCodes.h"
#include "core/GeoCoord.h"
#include "core/ImageStage.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "core/SpatialReference.h"
#include "shapes/ShapeDB.h"
#include "shapes/ShapeDraw.h"
#include "shapes/ShapeFill.h"
#include "shapes/ShapeFilters.h"
#include "shapes/ShapeTestSupport.h"
#include "support/TempDir.h"
#include "support/ValueStage.h"

#include <gtest/gtest.h>

#include <ogr_spatialref.h>

#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::ShapeTest;
using StageTest::TempDir;
using StageTest::ValueStage;

namespace {

// The value 10 is neither the 0 of an unburnt reference pixel nor the 255 of a drawn one, so any
// pixel a filter touched by mistake shows up.
constexpr double kBackground = 10.0;

std::string utmWkt()
{
    OGRSpatialReference srs;
    srs.importFromEPSG(32633);
    // exportToWkt allocates the text for the caller, which is why it is released with CPLFree; a
    // null result gives an empty string, and makeImage then leaves the geocoord without WKT.
    char* text = nullptr;
    srs.exportToWkt(&text);
    std::string wkt = text ? text : "";
    CPLFree(text);
    return wkt;
}

// An 8-bit grey image of the grid, every pixel at the background value.
BVIReference<ValueStage> makeImage(const Grid& g, const std::string& wkt, std::uint16_t bands = 1)
{
    // Three bands make an RGB stage, and any other count a greyscale one; every sample of every
    // band starts at the background.
    BVIReference<ValueStage> stage(
        new ValueStage(g.width, g.height, bands == 3 ? RGB : GRAYSCALE, bands, UINT8));
    for (std::uint16_t b = 0; b < bands; ++b)
        for (std::uint32_t r = 0; r < g.height; ++r)
            for (std::uint32_t c = 0; c < g.width; ++c)
                stage->set(b, c, r, kBackground);
    // Our origin is the centre of the upper-left pixel.
    BVIGeoCoord geo(g.x0 + g.res / 2, g.y0 - g.res / 2, g.res, -g.res, 0, 0);
    if (!wkt.empty()) {
        EXPECT_EQ(geo.setWKT(wkt), Status::success);
    }
    // For m_grid the upper-left pixel centre is (500005, 4099995), and the negative row step makes
    // rows run south.
    EXPECT_EQ(stage->setGeoCoord(geo), Status::success);
    return stage;
}

// The database gets the image's geocoord before any filter is built on it, which is what lets the
// geographic layers below be compared with the same UTM references as the projected ones.
BVIReference<BVIShapeDB> openDB(const std::string& path, const BVIImageStage& image)
{
    BVIReference<BVIShapeDB> db(new BVIShapeDB());
    EXPECT_EQ(db->open(BVFileSpec(path), false), Status::success) << path;
    EXPECT_EQ(db->setGeoCoord(image.getGeoCoord()), Status::success);
    return db;
}

// Band 0 of the whole stage, read in strips of `stripHeight` rows.
std::vector<std::uint8_t> readAll(BVIImageStage& stage, std::uint32_t stripHeight = 7,
                                  double mag = 1.0)
{
    // The default of 7 rows does not divide 60 (8 strips of 7 and one of 4), so reads cross strip
    // edges and end on a short strip.
    EXPECT_EQ(stage.setStripHeight(stripHeight), Status::success);
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(stage.getDimensionsAtMagnification(mag, w, h), Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(BVISceneBuffer::create(stage.getPixelProps(), w, h, buf), Status::success);
    EXPECT_EQ(stage.read(BVIScene(0, 0, w, h, mag), *buf), Status::success);
    std::vector<std::uint8_t> out;
    for (std::uint32_t r = 0; r < h; ++r)
        for (std::uint32_t c = 0; c < w; ++c)
            out.push_back(*static_cast<const std::uint8_t*>(buf->getSampleAddress(c, r, 0)));
    return out;
}

// No colour is passed, so the filter paints with the upstream samples at their maximum, 255 on
// these UINT8 images, as the RGB check further down shows.
template <class Filter>
std::vector<std::uint8_t> overlay(BVIImageStage& image, BVIShapeDB& db)
{
    BVIReference<Filter> filter(new Filter());
    EXPECT_EQ(filter->initialize(&image, &db, nullptr), Status::success);
    return readAll(*filter);
}

// True when some pixel within `reach` columns and rows holds `value`.
bool near(const std::vector<std::uint8_t>& pixels, const Grid& g, std::int64_t col,
          std::int64_t row, std::uint8_t value, int reach)
{
    // The window is (2 * reach + 1) squared, e.g. 3 x 3 for reach 1; positions off the grid are
    // skipped rather than wrapped.
    for (std::int64_t r = row - reach; r <= row + reach; ++r)
        for (std::int64_t c = col - reach; c <= col + reach; ++c)
            if (r >= 0 && c >= 0 && r < g.height && c < g.width &&
                pixels[std::size_t(r) * g.width + std::size_t(c)] == value)
                return true;
    return false;
}

// Lines one pixel wide agree with the reference within that width, both ways.
void expectLinesMatch(const std::vector<std::uint8_t>& drawn, const std::vector<std::uint8_t>& reference,
                      const Grid& g)
{
    // The check runs both ways, so a drawn pixel must have a reference burn within one pixel and a
    // reference burn must have a drawn pixel within one. This allows for the two line algorithms
    // stepping differently. Every other pixel must still be the background, and drawnCount > 0
    // stops an empty drawing from passing against an empty reference.
    int drawnCount = 0;
    for (std::uint32_t r = 0; r < g.height; ++r)
        for (std::uint32_t c = 0; c < g.width; ++c) {
            const std::size_t i = std::size_t(r) * g.width + c;
            if (drawn[i] == 255) {
                ++drawnCount;
                EXPECT_TRUE(near(reference, g, c, r, 255, 1)) << "drawn at " << c << ", " << r;
            } else {
                EXPECT_EQ(drawn[i], kBackground);
            }
            if (reference[i] == 255) {
                EXPECT_TRUE(near(drawn, g, c, r, 255, 1)) << "missed at " << c << ", " << r;
            }
        }
    EXPECT_GT(drawnCount, 0);
}

// A mask agrees with the reference except on the reference's own edge.
void expectMaskMatches(const std::vector<std::uint8_t>& masked, const std::vector<std::uint8_t>& reference,
                       const Grid& g)
{
    // Unlike the lines, no tolerance is allowed: each pixel must be exactly 255 where the
    // reference burnt and the background elsewhere. `inside` makes sure the reference covers
    // something.
    int inside = 0;
    for (std::uint32_t r = 0; r < g.height; ++r)
        for (std::uint32_t c = 0; c < g.width; ++c) {
            const std::size_t i = std::size_t(r) * g.width + c;
            const bool want = reference[i] == 255;
            inside += want;
            EXPECT_EQ(masked[i], want ? 255 : kBackground) << c << ", " << r;
        }
    EXPECT_GT(inside, 0);
}

// Both the vectors and the references come from GDAL's command-line tools, so every test of the
// fixture is skipped when either tool is missing.
class ShapeOverlay : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveTool("ogr2ogr") || !haveTool("gdal_rasterize"))
            GTEST_SKIP() << "ogr2ogr and gdal_rasterize are needed";
    }

    // A temporary directory holds every vector, intermediate CSV and reference raster made by a
    // test.
    TempDir m_dir;
    // 80 x 60 pixels of 10 m in UTM zone 33 north.
    Grid m_grid{500000.0, 4100000.0, 10.0, 80, 60};

    // The helpers turn pixel positions, counted from the grid's corner, into map coordinates, e.g.
    // x(5.3) = 500053 and y(4.2) = 4099958. So whole numbers fall on pixel edges and halves on
    // pixel centres.
    std::string x(double col) const { return std::to_string(m_grid.x0 + col * m_grid.res); }
    std::string y(double row) const { return std::to_string(m_grid.y0 - row * m_grid.res); }
    std::string point(double col, double row) const { return x(col) + " " + y(row); }
};

// Polygons (one with a hole, one leaving the image), lines (one crossing the
// image's edge and strip edges) and points, as a projected and a geographic
// layer over the UTM image, in the three formats.
TEST_F(ShapeOverlay, DrawnAndMaskedAsTheReferenceRasterisation)
{
    // The vertices sit at uneven fractions of a pixel, so edges cross pixels at varied places;
    // each ring repeats its first point to close.
    const std::string outer = "(" + point(5.3, 4.2) + "," + point(40.7, 6.1) + "," + point(35.2, 30.6) +
                              "," + point(8.1, 27.4) + "," + point(5.3, 4.2) + ")";
    // At half-pixel positions the hole's edges run through pixel centres, e.g. x(15.5) is the
    // centre of column 15.
    const std::string hole = "(" + point(15.5, 12.5) + "," + point(25.5, 12.5) + "," +
                             point(25.5, 20.5) + "," + point(15.5, 20.5) + "," + point(15.5, 12.5) + ")";
    // This polygon reaches column 95 and row 70, past the 80 x 60 image, so clipping at the right
    // and bottom edges is exercised.
    const std::string leaving = "(" + point(60.2, 40.4) + "," + point(95.0, 45.0) + "," +
                                point(70.3, 70.0) + "," + point(60.2, 40.4) + ")";
    const std::vector<std::string> polygons = {"POLYGON(" + outer + "," + hole + ")",
                                               "POLYGON(" + leaving + ")"};
    // The same polygons without the hole are the mask's reference, since the mask is expected to
    // fill the hole.
    const std::vector<std::string> outers = {"POLYGON(" + outer + ")", "POLYGON(" + leaving + ")"};
    // The first line starts 10 columns left of the image, and the second runs from row -8 to row
    // 75, crossing the top, the bottom and every 7-row strip edge. The third lies wholly inside.
    const std::vector<std::string> lines = {
        "LINESTRING(" + point(-10.0, 50.2) + "," + point(30.4, 44.6) + "," + point(50.1, 58.0) + ")",
        "LINESTRING(" + point(45.0, -8.0) + "," + point(52.3, 75.0) + ")",
        "LINESTRING(" + point(60.0, 10.0) + "," + point(78.0, 12.0) + ")"};
    const std::vector<std::string> points = {"MULTIPOINT(" + point(3.2, 55.7) + "," + point(70.6, 2.4) + ")",
                                             "POINT(" + point(50.0, 30.0) + ")"};

    // The same UTM zone as the image, so the first layers need no reprojection.
    const std::string srs = "EPSG:32633";
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("polygons.shp"), "ESRI Shapefile", polygons, srs));
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("outers.shp"), "ESRI Shapefile", outers, srs));
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("lines.tab"), "MapInfo File", lines, srs));
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("points.gml"), "GML", points, srs));
    // The polygons' rings as lines, for the outline reference.
    ASSERT_TRUE(run("ogr2ogr -nlt MULTILINESTRING " + quoted(m_dir.file("rings.shp")) + " " +
                    quoted(m_dir.file("polygons.shp"))));
    // The same polygons and lines in longitude and latitude.
    ASSERT_TRUE(run("ogr2ogr -t_srs EPSG:4326 " + quoted(m_dir.file("polygons-geo.shp")) + " " +
                    quoted(m_dir.file("polygons.shp"))));
    // Converted to EPSG:4326, these layers must be reprojected onto the UTM image and still meet
    // the same references.
    ASSERT_TRUE(run("ogr2ogr -t_srs EPSG:4326 " + quoted(m_dir.file("lines-geo.shp")) + " " +
                    quoted(m_dir.file("lines.tab"))));

    auto image = makeImage(m_grid, utmWkt());
    // The polygons are drawn as outlines, so their reference is the rasterised rings, not the
    // filled polygons.
    const std::vector<std::uint8_t> ringsReference = rasterize(m_dir, m_dir.file("rings.shp"), m_grid);
    const std::vector<std::uint8_t> outersReference = rasterize(m_dir, m_dir.file("outers.shp"), m_grid);
    const std::vector<std::uint8_t> linesReference = rasterize(m_dir, m_dir.file("lines.tab"), m_grid);
    const std::vector<std::uint8_t> pointsReference = rasterize(m_dir, m_dir.file("points.gml"), m_grid);

    // The projected and geographic layers are held to the same references.
    for (const char* name : {"polygons.shp", "polygons-geo.shp"}) {
        SCOPED_TRACE(name);
        auto db = openDB(m_dir.file(name), *image);
        expectLinesMatch(overlay<BVIShapeDrawFilter>(*image, *db), ringsReference, m_grid);
        // The mask fills the hole.
        expectMaskMatches(overlay<BVIShapeMaskFilter>(*image, *db), outersReference, m_grid);
    }
    for (const char* name : {"lines.tab", "lines-geo.shp"}) {
        SCOPED_TRACE(name);
        auto db = openDB(m_dir.file(name), *image);
        expectLinesMatch(overlay<BVIShapeDrawFilter>(*image, *db), linesReference, m_grid);
        // Lines cover no area.
        const std::vector<std::uint8_t> masked = overlay<BVIShapeMaskFilter>(*image, *db);
        // Masking with a layer of lines must leave every pixel at the background.
        EXPECT_EQ(masked, std::vector<std::uint8_t>(masked.size(), kBackground));
    }
    {
        SCOPED_TRACE("points.gml");
        // Points are compared exactly, with no one-pixel tolerance.
        auto db = openDB(m_dir.file("points.gml"), *image);
        // A point is the one pixel it falls in.
        EXPECT_EQ(overlay<BVIShapeDrawFilter>(*image, *db),
                  [&] {
                      // Unburnt reference pixels are 0, so they are mapped to the background the
                      // image keeps.
                      std::vector<std::uint8_t> want(pointsReference);
                      for (auto& v : want)
                          v = v == 255 ? 255 : kBackground;
                      return want;
                  }());
    }
}

// The polygon lies around columns and rows 200 to 210, wholly off the 80 x 60 image. The mask and
// the count must come back empty with success, not as an error.
TEST_F(ShapeOverlay, EmptySceneLeavesTheStripAndFlagsAlone)
{
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("far.shp"), "ESRI Shapefile",
                           {"POLYGON((" + point(200, 200) + "," + point(210, 200) + "," +
                            point(210, 210) + "," + point(200, 200) + "))"},
                           "EPSG:32633"));
    auto image = makeImage(m_grid, utmWkt());
    auto db = openDB(m_dir.file("far.shp"), *image);
    BVIRowRunList mask;
    const BVIScene scene(0, 0, 80, 60, 1.0);
    ASSERT_EQ(db->getMask(scene, mask), Status::success);
    EXPECT_EQ(mask.getTotalPixels(), 0.0);
    // The count starts at -1, so a call that left it unwritten would fail the check.
    double count = -1;
    ASSERT_EQ(db->getMaskedPixelCount(scene, count), Status::success);
    EXPECT_EQ(count, 0.0);

    BVIReference<BVIShapeMaskFilter> maskFilter(new BVIShapeMaskFilter());
    ASSERT_EQ(maskFilter->initialize(image.get(), db.get(), nullptr), Status::success);
    // With nothing in the scene, the mask filter must not report the scene as masked.
    EXPECT_EQ(maskFilter->getModifications(scene) & kModMasked, 0u);
    const std::vector<std::uint8_t> pixels = readAll(*maskFilter);
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(pixels.size(), kBackground));

    BVIReference<BVIShapeDrawFilter> drawFilter(new BVIShapeDrawFilter());
    ASSERT_EQ(drawFilter->initialize(image.get(), db.get(), nullptr), Status::success);
    // The draw filter reports an overlay even though no shape reaches the scene; only disabling it
    // clears the flag.
    EXPECT_NE(drawFilter->getModifications(scene) & kModOverlaid, 0u);
    drawFilter->setEnabled(false);
    EXPECT_EQ(drawFilter->getModifications(scene) & kModOverlaid, 0u);
}

// In corner-based pixel coordinates the box spans columns 10 to 30 and rows 20 to 30. Centres sit
// at half positions, so columns 10 through 29 and rows 20 through 29 are inside: 20 x 10 = 200
// pixels.
TEST_F(ShapeOverlay, MaskCountsAndBoundsFollowTheShape)
{
    // A 20 x 10 pixel rectangle whose edges lie between pixel centres.
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("box.shp"), "ESRI Shapefile",
                           {"POLYGON((" + point(10, 20) + "," + point(30, 20) + "," + point(30, 30) +
                            "," + point(10, 30) + "," + point(10, 20) + "))"},
                           "EPSG:32633"));
    auto image = makeImage(m_grid, utmWkt());
    auto db = openDB(m_dir.file("box.shp"), *image);
    BVIRowRunList mask;
    ASSERT_EQ(db->getMask(BVIScene(0, 0, 80, 60, 1.0), mask), Status::success);
    EXPECT_EQ(mask.getTotalPixels(), 200.0);
    // Runs are inclusive column ranges: the first row of the box covers columns 10 through 29, and
    // row 19 above it holds no run.
    EXPECT_EQ(mask.getRow(20), (BVIRowRuns{{10, 29}}));
    EXPECT_TRUE(mask.getRow(19).empty());
    double count = 0;
    ASSERT_EQ(db->getMaskedPixelCount(BVIScene(0, 0, 80, 60, 1.0), count), Status::success);
    EXPECT_NEAR(count, 200.0, 1e-6);
    // At half the size a pixel holds four, and a scene of the left 20
    // columns (centres -1 to 19 at full size) a little less than half.
    ASSERT_EQ(db->getMaskedPixelCount(BVIScene(0, 0, 40, 30, 0.5), count), Status::success);
    EXPECT_NEAR(count, 50.0, 1e-6);
    ASSERT_EQ(db->getMaskedPixelCount(BVIScene(0, 0, 10, 30, 0.5), count), Status::success);
    EXPECT_NEAR(count, 95.0 / 4.0, 1e-6);
    BVIScene bounds;
    // The bounds' upper-left corner is the first column and row of the mask runs above.
    ASSERT_EQ(db->getMaskBounds(BVIScene(0, 0, 80, 60, 1.0), bounds), Status::success);
    EXPECT_EQ(bounds.getUpperLeftCol(), 10);
    EXPECT_EQ(bounds.getUpperLeftRow(), 20);

    // The colour is the upstream's samples at their maximum: white on RGB.
    auto rgb = makeImage(m_grid, utmWkt(), 3);
    // The same database now masks a three-band image with no colour given, so all three bands must
    // read 255 at (15, 25) inside the box. At (5, 25), left of it, they keep the background.
    BVIReference<BVIShapeMaskFilter> filter(new BVIShapeMaskFilter());
    ASSERT_EQ(filter->initialize(rgb.get(), db.get(), nullptr), Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(BVISceneBuffer::create(rgb->getPixelProps(), 80, 60, buf), Status::success);
    ASSERT_EQ(filter->read(BVIScene(0, 0, 80, 60, 1.0), *buf), Status::success);
    for (std::uint16_t b = 0; b < 3; ++b) {
        EXPECT_EQ(*static_cast<std::uint8_t*>(buf->getSampleAddress(15, 25, b)), 255);
        EXPECT_EQ(*static_cast<std::uint8_t*>(buf->getSampleAddress(5, 25, b)), kBackground);
    }
    EXPECT_NE(filter->getModifications(BVIScene(0, 0, 80, 60, 1.0)) & kModMasked, 0u);

    // A colour of another layout is refused by the mask filter.
    const BVIPixel grey(GRAYSCALE, 1, UINT16);
    // The requested colour is one UINT16 grey sample while the upstream is three UINT8 samples, so
    // initialisation must fail.
    BVIReference<BVIShapeMaskFilter> wrong(new BVIShapeMaskFilter());
    EXPECT_NE(wrong->initialize(rgb.get(), db.get(), &grey), Status::success);
}

// Counts interrupt checks: with calls = 1 the first check decrements to 0 and continues, and the
// second goes below zero and returns 1 to stop.
class StopAfter final : public BVIInterruptDelegate {
public:
    explicit StopAfter(int calls) : m_left(calls) {}
    BV_STATUS checkInterrupt() override { return --m_left < 0 ? 1u : 0u; }

private:
    int m_left;
};

TEST_F(ShapeOverlay, InterruptStopsTheDrawing)
{
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("many.shp"), "ESRI Shapefile",
                           {"POINT(" + point(1, 1) + ")", "POINT(" + point(2, 2) + ")",
                            "POINT(" + point(3, 3) + ")"},
                           "EPSG:32633"));
    auto image = makeImage(m_grid, utmWkt());
    auto db = openDB(m_dir.file("many.shp"), *image);
    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(BVISceneBuffer::create(image->getPixelProps(), 80, 60, buf), Status::success);
    BVIPixel white = image->getPixelProps();
    white.setAllToMaximum();
    const BVIScene scene(0, 0, 80, 60, 1.0);
    // Draws straight into the buffer in white, with no filter in between, limited to the ground
    // area of the whole scene.
    BVIShapeDrawSimple draw(*db, *buf, scene, white);
    const BVIGroundRect area = db->getSceneArea(scene);
    draw.setArea({area.minX, area.minY}, {area.maxX, area.maxY});
    // The test expects exactly two of the three point pixels to be written before the stop takes
    // effect.
    StopAfter stop(1);
    draw.setInterruptDelegate(&stop);
    EXPECT_EQ(draw.visitShapes(), 1u);
    int drawn = 0;
    for (std::uint32_t i = 1; i <= 3; ++i)
        drawn += *static_cast<std::uint8_t*>(buf->getSampleAddress(i, i, 0)) == 255;
    EXPECT_EQ(drawn, 2);
}

// The image has only an implicit geocoord, so shape coordinates are read as pixel columns and rows
// with y counted up from the bottom row. POINT(4 0) must land in column 4 of row 59, and POINT(7
// 59) in column 7 of row 0.
TEST_F(ShapeOverlay, WithoutGeoreferencingShapesArePixelsCountedUpFromTheBottom)
{
    ASSERT_TRUE(makeVector(m_dir, m_dir.file("pixels.shp"), "ESRI Shapefile",
                           {"POINT(4 0)", "POINT(7 59)"}, "EPSG:32633"));
    BVIReference<ValueStage> image(new ValueStage(80, 60, GRAYSCALE, 1, UINT8));
    for (std::uint32_t r = 0; r < 60; ++r)
        for (std::uint32_t c = 0; c < 80; ++c)
            image->set(0, c, r, kBackground);
    image->makeGeoCoordImplicit();
    ASSERT_TRUE(image->isGeoCoordImplicit());
    auto db = openDB(m_dir.file("pixels.shp"), *image);
    const std::vector<std::uint8_t> drawn = overlay<BVIShapeDrawFilter>(*image, *db);
    EXPECT_EQ(drawn[59 * 80 + 4], 255);
    EXPECT_EQ(drawn[0 * 80 + 7], 255);
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), 255), 2);
}

// The failure cases run before the tool check, so they still run without ogr2ogr. They are a
// missing file, a text file named .shp, a directory, a device, a GDAL virtual network path and an
// empty path. Each must give openError, and masking on the unopened database must then fail.
TEST(ShapeDB, OpenFailuresAndLayers)
{
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
    };
    const Case cases[] = {
        {"missing", dir.file("missing.shp")},
        {"text", dir.file("notes.shp", "not a shapefile\n")},
        {"directory", dir.path().string()},
        {"device", "/dev/zero"},
        {"gdal virtual path", "/vsicurl/http://example.invalid/a.shp"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVIReference<BVIShapeDB> db(new BVIShapeDB());
        EXPECT_EQ(db->open(BVFileSpec(c.path), false), ShapeStatus::openError);
        BVIRowRunList mask;
        EXPECT_NE(db->getMask(BVIScene(0, 0, 4, 4, 1.0), mask), Status::success);
    }
    if (!haveTool("ogr2ogr"))
        GTEST_SKIP() << "ogr2ogr is needed";
    ASSERT_TRUE(makeVector(dir, dir.file("one.shp"), "ESRI Shapefile", {"POINT(1 2)", "POINT(5 9)"},
                           "EPSG:32633"));
    BVIReference<BVIShapeDB> db(new BVIShapeDB());
    ASSERT_EQ(db->open(BVFileSpec(dir.file("one.shp")), false), Status::success);
    EXPECT_EQ(db->getLayerIndex(), 0);
    EXPECT_EQ(std::string(db->getFileName()), dir.file("one.shp"));
    // The layer's own grid: its extent's upper-left corner, unit pixels.
    EXPECT_EQ(db->getGeoCoord().getULX(), 1.0);
    EXPECT_EQ(db->getGeoCoord().getULY(), 9.0);
    EXPECT_TRUE(db->getGeoCoord().hasWKT());
    // The file has one layer, so only index 0 is accepted; 1 and -1 are both out of range.
    EXPECT_EQ(db->selectLayer(1), ShapeStatus::invalidLayer);
    EXPECT_EQ(db->selectLayer(-1), ShapeStatus::invalidLayer);
    EXPECT_EQ(db->selectLayer(0), Status::success);
}

TEST(RingFill, CentresInsideTheRingAreFilled)
{
    struct Case {
        const char* name;
        std::vector<BVIPixelPoint> ring;
        std::vector<BVIRowRuns> expected;
    };
    const Case cases[] = {
        {"square between centres", {{0.5, 0.5}, {3.5, 0.5}, {3.5, 2.5}, {0.5, 2.5}},
         {{}, {{1, 3}}, {{1, 3}}, {}}},
        {"edges on centres", {{1, 1}, {3, 1}, {3, 3}, {1, 3}}, {{}, {{1, 2}}, {{1, 2}}, {}}},
        {"beyond the scene", {{-10, -10}, {20, -10}, {20, 20}, {-10, 20}},
         {{{0, 5}}, {{0, 5}}, {{0, 5}}, {{0, 5}}}},
        {"triangle", {{0, -0.5}, {6, 3.5}, {0, 3.5}},
         {{{0, 0}}, {{0, 2}}, {{0, 3}}, {{0, 5}}}},
        {"bow tie", {{0, 0}, {4, 3}, {4, 0}, {0, 3}}, {{}, {{0, 1}, {3, 3}}, {{0, 1}, {3, 3}}, {}}},
        {"not finite", {{0, 0}, {NAN, 1}, {4, 3}}, {{}, {}, {}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVIRingFill fill(6, 4);
        fill.addRing(c.ring);
        // One run list per scene row, sized to the fill's 4 rows.
        std::vector<BVIRowRuns> rows(4);
        fill.fillInto(rows);
        EXPECT_EQ(rows, c.expected);
    }
}

} // namespace
