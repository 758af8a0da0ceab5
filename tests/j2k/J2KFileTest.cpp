// JP2 and JPX files: palette and channel definitions applied, every
// codestream of a JPX file, georeferencing from GeoJP2 and GML boxes equal
// to GDAL's, world files first; malformed and truncated files and a GML
// that names a remote coordinate system give a status or a clean open.

#include "J2KTestFiles.h"

#include "core/FileType.h"
#include "core/ReaderFactory.h"
#include "core/Scene.h"
#include "core/WorldFile.h"
#include "j2k/J2KCodestreamReader.h"
#include "j2k/J2KGeoref.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace Brevant;
using namespace Brevant::J2KTest;

namespace {

// A JP2 file around a codestream with the given header boxes.
Bytes wrapJP2(const Bytes& codestream, const Raster& r, const Bytes& headerBoxes)
{
    // The image header gets the raster's size, component count and depth minus one, as JP2 stores
    // bit depth. The given header boxes follow it inside jp2h, and the codestream goes in jp2c.
    return cat({signatureBox(), fileTypeBox(),
                box("jp2h", cat({imageHeaderBox(r.width, r.height,
                                                static_cast<std::uint16_t>(r.components),
                                                static_cast<std::uint8_t>(r.bits - 1)),
                                 headerBoxes})),
                box("jp2c", codestream)});
}

// Concatenates whole planes of planeSize samples in the given order; order {1, 2, 3, 0} gives
// planes 1, 2 and 3, then plane 0.
std::vector<std::int32_t> permute(const std::vector<std::int32_t>& planes, std::size_t planeSize,
                                  const std::vector<std::size_t>& order)
{
    std::vector<std::int32_t> out;
    for (std::size_t c : order)
        out.insert(out.end(), planes.begin() + c * planeSize, planes.begin() + (c + 1) * planeSize);
    return out;
}

} // namespace

TEST(J2KFile, PaletteMatchesOpenJPEG)
{
    StageTest::TempDir dir;
    // A one-component index image that the palette turns into colour.
    const Raster indices = makeRaster(41, 27, 1, 8, false, 10);
    const std::string cs = dir.file("index.j2k");
    ASSERT_TRUE(encode(dir, "src", indices, "-n 3", cs));
    Bytes pclr{0, 10, 3, 7, 7, 7};
    // Entry e gets the colour (25e, 255 - 20e, 37e mod 256); entry 2, for example, is (50, 215,
    // 74).
    for (std::uint8_t e = 0; e < 10; ++e) {
        pclr.push_back(static_cast<std::uint8_t>(e * 25));
        pclr.push_back(static_cast<std::uint8_t>(255 - e * 20));
        pclr.push_back(static_cast<std::uint8_t>(e * 37 % 256));
    }
    const Bytes cmap{0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 2};
    const std::string file = dir.file("palette.jp2");
    // The header boxes are a colour box, the palette box and the component mapping box, in that
    // order.
    writeFile(file, wrapJP2(readFile(cs), indices, cat({colourBox(16), box("pclr", pclr), box("cmap", cmap)})));

    ManagerPtr manager;
    StagePtr stage;
    ASSERT_EQ(openFile(file, manager, stage), 0);
    // With the palette applied, the reader reports three RGB samples from one codestream
    // component.
    EXPECT_EQ(stage->getPixelProps().getColorSpace(), RGB);
    ASSERT_EQ(stage->getPixelProps().getNumSamples(), 3);
    // Levels 0 and 1 are compared with the reference decode of the same JP2 file.
    for (std::uint32_t r = 0; r <= 1; ++r) {
        const double mag = std::ldexp(1.0, -static_cast<int>(r));
        std::uint32_t w = 0, h = 0;
        ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, w, h, mag), ours), 0);
        ASSERT_TRUE(referenceDecode(dir, file, r, "", 3, 8, false, theirs));
        EXPECT_EQ(ours, theirs) << "level " << r;
    }
}

TEST(J2KFile, ChannelDefinitionsGiveAlphaAndOrder)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(30, 22, 4, 8, false);
    const std::string cs = dir.file("four.j2k");
    ASSERT_TRUE(encode(dir, "src", raster, "-n 2", cs));
    std::vector<std::int32_t> planes;
    // Reference planes are decoded from the bare codestream, before any channel definition
    // applies.
    ASSERT_TRUE(referenceDecode(dir, cs, 0, "", 4, 8, false, planes));
    struct Case {
        const char* name;
        std::vector<ChannelDef> defs;
        BVIColorSpace colorSpace;
        std::vector<std::size_t> order;
    };
    // order lists which reference plane lands in each output plane. Premultiplied alpha first
    // gives colour planes 1, 2, 3 and then plane 0. Reversed colours give 2, 1, 0 and then alpha
    // plane 3. With the fourth definition's values at 65535, the image becomes MULTISPECTRAL in
    // stored order.
    const Case cases[] = {
        {"alpha last", {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 1, 0}}, RGBA, {0, 1, 2, 3}},
        {"premultiplied alpha first", {{0, 2, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}, RGBA_PM, {1, 2, 3, 0}},
        {"colours reversed", {{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 1, 0}}, RGBA, {2, 1, 0, 3}},
        {"no opacity", {{0, 0, 1}, {1, 0, 2}, {2, 0, 3}, {3, 65535, 65535}}, MULTISPECTRAL, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file("alpha.jp2");
        writeFile(file, wrapJP2(readFile(cs), raster, cat({colourBox(16), channelDefBox(c.defs)})));
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0) << c.name;
        EXPECT_EQ(stage->getPixelProps().getColorSpace(), c.colorSpace) << c.name;
        std::vector<std::int32_t> ours;
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 30, 22, 1.0), ours), 0);
        EXPECT_EQ(ours, permute(planes, 30 * 22, c.order)) << c.name;
    }
    // A channel definition naming a channel the image does not have.
    const std::string file = dir.file("bad.jp2");
    // Channel 9 does not exist in the four-channel codestream, so opening fails with 50952.
    writeFile(file, wrapJP2(readFile(cs), raster, cat({colourBox(16), channelDefBox({{9, 1, 0}})})));
    ManagerPtr manager;
    StagePtr stage;
    EXPECT_EQ(openFile(file, manager, stage), 50952);
}

TEST(J2KFile, JpxCodestreamsEachDecode)
{
    StageTest::TempDir dir;
    const Raster first = makeRaster(40, 30, 1, 8, false);
    const Raster second = makeRaster(67, 45, 1, 8, false, 0);
    const std::string cs1 = dir.file("one.j2k"), cs2 = dir.file("two.j2k");
    ASSERT_TRUE(encode(dir, "a", first, "-n 3", cs1));
    // The second codestream differs in size, tiling and progression from the first, so the two
    // cannot be confused.
    ASSERT_TRUE(encode(dir, "b", second, "-n 4 -t 32,32 -p RLCP", cs2));
    const Bytes one = readFile(cs1), two = readFile(cs2);

    // The second codestream is named by a fragment table in two pieces.
    const Bytes head = cat({signatureBox(), fileTypeBox("jpx "),
                            box("jp2h", cat({imageHeaderBox(40, 30, 1, 7), colourBox(17)})),
                            box("jp2c", one)});
    // dataOffset must be where the free box's payload, the second codestream, begins. That is
    // after head, the ftbl and flst boxes holding a 2-byte count and two 14-byte entries (three
    // 32-bit fields and one 16-bit field each), and the free box's own header.
    const std::uint64_t dataOffset = head.size() + (8 + 8 + 2 + 2 * 14) + 8;
    // The codestream is split at a third of its length, so a reader has to join both fragments.
    const std::uint32_t split = static_cast<std::uint32_t>(two.size() / 3);
    Bytes list;
    put16(list, 2);
    for (auto [off, len] : {std::pair<std::uint64_t, std::uint32_t>{dataOffset, split},
                            {dataOffset + split, static_cast<std::uint32_t>(two.size() - split)}}) {
        put32(list, 0);
        put32(list, static_cast<std::uint32_t>(off));
        put32(list, len);
        put16(list, 0);
    }
    const std::string file = dir.file("two.jpx");
    writeFile(file, cat({head, box("ftbl", box("flst", list)), box("free", two)}));

    const std::string sources[] = {cs1, cs2};
    for (std::uint32_t index = 0; index < 2; ++index) {
        ManagerPtr manager;
        StagePtr stage;
        // The fourth argument selects the codestream; either choice opens a file reporting two
        // images.
        ASSERT_EQ(openFile(file, manager, stage, index), 0) << index;
        EXPECT_EQ(manager->getNumImages(), 2u);
        const auto levels = static_cast<std::uint32_t>(std::lround(-std::log2(stage->getMinMagnification())));
        for (std::uint32_t r = 0; r <= levels; ++r) {
            const double mag = std::ldexp(1.0, -static_cast<int>(r));
            std::uint32_t w = 0, h = 0;
            ASSERT_EQ(stage->getDimensionsAtMagnification(mag, w, h), 0);
            std::vector<std::int32_t> ours, theirs;
            ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, w, h, mag), ours), 0);
            // Each codestream is compared with the reference decode of its own bare file.
            ASSERT_TRUE(referenceDecode(dir, sources[index], r, "", 1, 8, false, theirs));
            EXPECT_EQ(ours, theirs) << "codestream " << index << " level " << r;
        }
    }
    ManagerPtr manager;
    StagePtr stage;
    // There is no third codestream, so index 2 is refused.
    EXPECT_EQ(openFile(file, manager, stage, 2), 50954);
}

namespace {

// gt holds GDAL's geotransform; wkt holds the exported coordinate system, or is empty.
struct GdalGeo {
    double gt[6] = {};
    std::string wkt;
};

// Returns true only when GDAL opens the file and reports a geotransform. The WKT is filled
// whenever a spatial reference exists, and the string from exportToWkt is freed with CPLFree.
bool gdalGeoreferencing(const std::string& path, GdalGeo& out)
{
    GDALAllRegister();
    GDALDataset* ds = static_cast<GDALDataset*>(GDALOpen(path.c_str(), GA_ReadOnly));
    if (!ds)
        return false;
    const bool ok = ds->GetGeoTransform(out.gt) == CE_None;
    if (const OGRSpatialReference* srs = ds->GetSpatialRef()) {
        char* wkt = nullptr;
        srs->exportToWkt(&wkt);
        out.wkt = wkt ? wkt : "";
        CPLFree(wkt);
    }
    GDALClose(ds);
    return ok;
}

// Parses both strings as WKT; a null first string or a parse failure counts as different.
bool sameSrs(const char* a, const std::string& b)
{
    OGRSpatialReference sa, sb;
    if (!a || sa.importFromWkt(a) != OGRERR_NONE || sb.importFromWkt(b.c_str()) != OGRERR_NONE)
        return false;
    return sa.IsSame(&sb) != 0;
}

// Writes a 40 x 30 one-band byte image carrying gt and the EPSG system through GDAL's MEM and
// JP2OpenJPEG drivers. The GeoJP2 and GMLJP2 creation options are set from geoJp2 and gml. Returns
// the path, or an empty string if either driver is absent or the copy fails.
std::string writeGeoJp2(const StageTest::TempDir& dir, const std::string& name, int epsg,
                        const double (&gt)[6], const char* geoJp2, const char* gml)
{
    GDALAllRegister();
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* jp2 = GetGDALDriverManager()->GetDriverByName("JP2OpenJPEG");
    if (!mem || !jp2)
        return {};
    GDALDataset* src = mem->Create("", 40, 30, 1, GDT_Byte, nullptr);
    double copy[6];
    std::copy(std::begin(gt), std::end(gt), copy);
    src->SetGeoTransform(copy);
    OGRSpatialReference srs;
    srs.importFromEPSG(epsg);
    src->SetSpatialRef(&srs);
    const std::string path = dir.file(name);
    char** options = nullptr;
    options = CSLSetNameValue(options, "GeoJP2", geoJp2);
    options = CSLSetNameValue(options, "GMLJP2", gml);
    // The options list is destroyed and the source closed whether or not CreateCopy succeeded.
    GDALDataset* out = jp2->CreateCopy(path.c_str(), src, FALSE, options, nullptr, nullptr);
    CSLDestroy(options);
    GDALClose(src);
    if (!out)
        return {};
    GDALClose(out);
    return path;
}

} // namespace

TEST(J2KFile, GeoreferencingEqualsGdal)
{
    StageTest::TempDir dir;
    struct Case {
        const char* name;
        int epsg;
        double gt[6];
        const char* geoJp2;
        const char* gml;
    };
    // Each row places a north-up 40 x 30 image in an EPSG system, written with a GeoJP2 box, a GML
    // box or both.
    const Case cases[] = {
        {"geojp2 utm", 32633, {500000, 30, 0, 4000000, 0, -30}, "YES", "NO"},
        {"gml utm", 32633, {500000, 30, 0, 4000000, 0, -30}, "NO", "YES"},
        {"geojp2 geographic", 4326, {10, 0.5, 0, 50, 0, -0.5}, "YES", "NO"},
        {"gml geographic", 4326, {10, 0.5, 0, 50, 0, -0.5}, "NO", "YES"},
        {"both boxes", 3857, {1000, 10, 0, 2000, 0, -10}, "YES", "YES"},
    };
    for (const Case& c : cases) {
        // Every row overwrites the same geo.jp2.
        const std::string file = writeGeoJp2(dir, "geo.jp2", c.epsg, c.gt, c.geoJp2, c.gml);
        ASSERT_FALSE(file.empty()) << c.name;
        GdalGeo gdal;
        ASSERT_TRUE(gdalGeoreferencing(file, gdal)) << c.name;
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0) << c.name;
        EXPECT_FALSE(stage->isGeoCoordImplicit()) << c.name;
        const BVIGeoCoord& geo = stage->getGeoCoord();
        // The expected upper-left is GDAL's corner plus half a pixel. For the UTM rows that is
        // 500000 + 30/2 = 500015 and 4000000 - 30/2 = 3999985.
        EXPECT_NEAR(geo.getULX(), gdal.gt[0] + (gdal.gt[1] + gdal.gt[2]) / 2, 1e-9) << c.name;
        EXPECT_NEAR(geo.getULY(), gdal.gt[3] + (gdal.gt[4] + gdal.gt[5]) / 2, 1e-9) << c.name;
        EXPECT_NEAR(geo.getXRes(), gdal.gt[1], 1e-12) << c.name;
        EXPECT_NEAR(geo.getYRes(), gdal.gt[5], 1e-12) << c.name;
        // Coordinate systems are compared by meaning, not by WKT text.
        EXPECT_TRUE(sameSrs(geo.getWKT(), gdal.wkt)) << c.name;
        // Pixels come through as well.
        std::vector<std::int32_t> ours, theirs;
        ASSERT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 40, 30, 1.0), ours), 0);
        // The reference decode checks that the pixels are unaffected by the georeferencing boxes.
        ASSERT_TRUE(referenceDecode(dir, file, 0, "", 1, 8, false, theirs));
        EXPECT_EQ(ours, theirs) << c.name;
    }
}

TEST(J2KFile, WorldFileComesFirst)
{
    StageTest::TempDir dir;
    const double gt[6] = {500000, 30, 0, 4000000, 0, -30};
    const std::string file = writeGeoJp2(dir, "geo.jp2", 32633, gt, "YES", "YES");
    ASSERT_FALSE(file.empty());
    // The world file gives a pixel size of 2 and an origin of 100, 500, unlike the embedded
    // 30-metre geotransform.
    const std::string worldFile = dir.file("geo." + getWorldFileExtension(BVFileSpec(file)),
                                           "2\n0\n0\n-2\n100\n500\n");
    ManagerPtr manager;
    StagePtr stage;
    // With the fifth argument true, the world file is read and wins over the boxes.
    ASSERT_EQ(openFile(file, manager, stage, 0, true), 0);
    // The world file's origin 100 is taken unchanged, with no half-pixel shift.
    EXPECT_EQ(stage->getGeoCoord().getULX(), 100);
    EXPECT_EQ(stage->getGeoCoord().getXRes(), 2);
    // With the world file not read, the GeoJP2 box's resolution of 30 comes back.
    ASSERT_EQ(openFile(file, manager, stage, 0, false), 0);
    EXPECT_EQ(stage->getGeoCoord().getXRes(), 30);
}

namespace {

// Builds an outer asoc box labelled topLabel, holding an inner asoc labelled gml.root-instance
// with an xml box. The GML describes a 40 x 30 grid (limits 0..39 and 0..29) with origin 1005,
// 1995 and offset vectors 10, 0 and 0, -10, all in srsName.
Bytes gmlBoxes(const std::string& srsName, const std::string& topLabel = "gml.data")
{
    const std::string gml =
        "<gml:FeatureCollection xmlns:gml=\"http://www.opengis.net/gml\">"
        "<gml:featureMember><gml:FeatureCollection><gml:featureMember>"
        "<gml:RectifiedGridCoverage dimension=\"2\" gml:id=\"RGC0001\">"
        "<gml:rectifiedGridDomain><gml:RectifiedGrid dimension=\"2\">"
        "<gml:limits><gml:GridEnvelope><gml:low>0 0</gml:low><gml:high>39 29</gml:high>"
        "</gml:GridEnvelope></gml:limits><gml:axisName>x</gml:axisName><gml:axisName>y</gml:axisName>"
        "<gml:origin><gml:Point gml:id=\"P0001\" srsName=\"" + srsName + "\">"
        "<gml:pos>1005 1995</gml:pos></gml:Point></gml:origin>"
        "<gml:offsetVector srsName=\"" + srsName + "\">10 0</gml:offsetVector>"
        "<gml:offsetVector srsName=\"" + srsName + "\">0 -10</gml:offsetVector>"
        "</gml:RectifiedGrid></gml:rectifiedGridDomain>"
        "<gml:rangeSet><gml:File><gml:fileName>gmljp2://codestream/0</gml:fileName>"
        "<gml:fileStructure>Record Interleaved</gml:fileStructure></gml:File></gml:rangeSet>"
        "</gml:RectifiedGridCoverage></gml:featureMember></gml:FeatureCollection>"
        "</gml:featureMember></gml:FeatureCollection>";
    const std::string label = "gml.root-instance";
    return box("asoc", cat({box("lbl ", Bytes(topLabel.begin(), topLabel.end())),
                            box("asoc", cat({box("lbl ", Bytes(label.begin(), label.end())),
                                             box("xml ", Bytes(gml.begin(), gml.end()))}))}));
}

} // namespace

TEST(J2KFile, GmlNamingARemoteSystemOpensWithoutNetwork)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(40, 30, 1, 8, false);
    const std::string cs = dir.file("g.j2k");
    ASSERT_TRUE(encode(dir, "src", raster, "-n 2", cs));
    struct Case {
        const char* name;
        std::string srs;
        bool hasWkt;
        std::string label = "gml.data";
    };
    // The EPSG URN gives a WKT. The http and https names are not resolved, and the upper-case
    // label is not recognised, so those rows get no GML georeferencing.
    const Case cases[] = {
        {"EPSG URN", "urn:ogc:def:crs:EPSG::3857", true},
        {"remote URL", "http://example.invalid/crs/remote-system.xml", false},
        {"remote dictionary", "https://example.invalid/dict.xml#crs1", false},
        {"label in other letter case", "urn:ogc:def:crs:EPSG::3857", false, "GML.data"},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file("gml.jp2");
        // The GML boxes follow the JP2 file's codestream box.
        writeFile(file, cat({wrapJP2(readFile(cs), raster, colourBox(17)), gmlBoxes(c.srs, c.label)}));
        ManagerPtr manager;
        StagePtr stage;
        ASSERT_EQ(openFile(file, manager, stage), 0) << c.name;
        EXPECT_EQ(stage->getGeoCoord().hasWKT(), c.hasWkt) << c.name;
        // A system that cannot be resolved here leaves the GML unused.
        EXPECT_EQ(manager->getGmlGeoCoord().has_value(), c.hasWkt) << c.name;
        // Without usable GML the georeferencing falls back to implicit.
        EXPECT_EQ(stage->isGeoCoordImplicit(), !c.hasWkt) << c.name;
        if (c.hasWkt) {
            // The GML origin 1005 comes through as the upper-left x unchanged, with a resolution
            // of 10.
            EXPECT_EQ(stage->getGeoCoord().getULX(), 1005) << c.name;
            EXPECT_EQ(stage->getGeoCoord().getXRes(), 10) << c.name;
        }
        // The pixels read all the same.
        std::vector<std::int32_t> out;
        // Pixels must read whatever the GML outcome.
        EXPECT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 40, 30, 1.0), out), 0);
    }
}

TEST(J2KFile, MalformedAndTruncatedFiles)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(64, 48, 3, 8, false);
    const std::string cs = dir.file("t.j2k");
    ASSERT_TRUE(encode(dir, "src", raster, "-n 3 -t 32,32", cs));
    const Bytes codestream = readFile(cs);
    const Bytes good = wrapJP2(codestream, raster, colourBox(16));
    struct Case {
        const char* name;
        Bytes file;
    };
    // The cases run from plain text and a lone signature box to codestreams cut at several points
    // and a file of just two marker codes.
    std::vector<Case> cases = {
        {"text", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}},
        {"signature only", signatureBox()},
        {"codestream box cut", Bytes(good.begin(), good.end() - static_cast<std::ptrdiff_t>(codestream.size() / 2))},
        {"raw codestream cut in half", Bytes(codestream.begin(), codestream.begin() + static_cast<std::ptrdiff_t>(codestream.size() / 2))},
        {"raw codestream header only", Bytes(codestream.begin(), codestream.begin() + 60)},
        {"raw codestream markers only", Bytes{0xFF, 0x4F, 0xFF, 0x51}},
    };
    // Bytes flipped inside the codestream.
    Bytes flipped = good;
    // Starts 100 bytes into the jp2c payload, which begins at good.size() - codestream.size(). It
    // XORs every 37th byte with 0x5A, leaving the header boxes intact.
    for (std::size_t i = good.size() - codestream.size() + 100; i < flipped.size(); i += 37)
        flipped[i] ^= 0x5A;
    cases.push_back({"corrupted codestream", flipped});
    for (const Case& c : cases) {
        const std::string file = dir.file("bad.jp2");
        writeFile(file, c.file);
        ManagerPtr manager;
        StagePtr stage;
        const BV_STATUS st = openFile(file, manager, stage);
        // A refused open is acceptable; only files that open go on to be read.
        if (st != 0)
            continue;
        // Opened: reading must end with a status or pixels, never a crash.
        std::vector<std::int32_t> out;
        std::uint32_t w = 0, h = 0;
        // A full-size read and an 8 x 8 read at the lowest magnification may each return a status
        // or pixels; only a crash would fail the test.
        ASSERT_EQ(stage->getDimensionsAtMagnification(1.0, w, h), 0);
        (void)readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, w, h, 1.0), out);
        (void)readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 8, 8, stage->getMinMagnification()), out);
    }
    ManagerPtr manager;
    StagePtr stage;
    // A file that does not exist gives 50950.
    EXPECT_EQ(openFile(dir.file("missing.jp2"), manager, stage), 50950);
}

TEST(J2KFile, FactoryOpensEveryExtension)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(24, 20, 3, 8, false);
    for (const char* ext : {"jp2", "j2k", "jpc", "jpx", "jpf"}) {
        const std::string file = dir.file(std::string("f.") + ext);
        // jp2 and j2k are encoded directly. The jpc, jpx and jpf files receive the bytes of f.j2k,
        // so each holds a bare codestream.
        ASSERT_TRUE(encode(dir, "src", raster, "-n 2", std::string(ext) == "jp2" ? file : dir.file("f.j2k")));
        if (std::string(ext) != "jp2" && std::string(ext) != "j2k")
            writeFile(file, readFile(dir.file("f.j2k")));
        const BVFileSpec spec(file);
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        // createReader hands back a raw stage and manager, which are released by hand at the end
        // of each iteration.
        ASSERT_EQ(createReader(spec, getFileType(spec), false, &stage, &manager), 0) << ext;
        ASSERT_NE(stage, nullptr);
        EXPECT_NE(manager, nullptr);
        EXPECT_EQ(stage->getWidth(), 24u) << ext;
        EXPECT_EQ(stage->getPixelProps().getColorSpace(), RGB) << ext;
        stage->release();
        manager->release();
    }
}

TEST(J2KFile, PersistenceAndByteLimit)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(64, 64, 1, 8, false);
    const std::string file = dir.file("p.j2k");
    ASSERT_TRUE(encode(dir, "src", raster, "-n 3 -r 40,20,10,1", file));
    ManagerPtr manager(new J2KStageManager());
    ASSERT_EQ(manager->open(BVFileSpec(file), false), 0);
    manager->setImageOptions(0, false, -1.0f);
    BVIImageStage* raw = nullptr;
    ASSERT_EQ(manager->createImageStage(0, &raw), 0);
    StagePtr stage(raw);
    std::vector<std::int32_t> out;
    EXPECT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 64, 64, 1.0), out), 0);
    // An identical second read on this stage returns 50953 after the first succeeded.
    EXPECT_EQ(readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, 64, 64, 1.0), out), 50953);

    // A bit-rate limit reads fewer bytes and still gives an image.
    manager->setImageOptions(0, true, 0.5f);
    // A new stage is created after the options change; the limited reads use it.
    ASSERT_EQ(manager->createImageStage(0, &raw), 0);
    StagePtr limited(raw);
    std::vector<std::int32_t> coarse, full;
    EXPECT_EQ(readScene(*limited, limited->getPixelProps(), BVIScene(0, 0, 64, 64, 1.0), coarse), 0);
    // 0.5 bits per pixel of 64 x 64 pixels.
    const auto* reader = dynamic_cast<const J2KCodestreamReader*>(limited.get());
    ASSERT_NE(reader, nullptr);
    // 0.5 bits times 4096 pixels is 2048 bits, so at most 256 bytes may be read, and more than
    // none.
    EXPECT_LE(reader->getCodestreamBytesRead(), 256u);
    EXPECT_GT(reader->getCodestreamBytesRead(), 0u);
    ASSERT_TRUE(referenceDecode(dir, file, 0, "", 1, 8, false, full));
    // Reading fewer bytes must give an image that differs from the full reference decode.
    EXPECT_NE(coarse, full);
}

TEST(J2KFile, GeoChunkBoxGeoreferencesAndGeoJp2Wins)
{
    StageTest::TempDir dir;
    const Raster raster = makeRaster(40, 30, 1, 8, false);
    const std::string cs = dir.file("c.j2k");
    ASSERT_TRUE(encode(dir, "src", raster, "-n 2", cs));
    // d0..d5 = 2, 0, 0, 2, 100, 500.
    Bytes chunkBox(J2KGeoref::kGeoChunkUuid.begin(), J2KGeoref::kGeoChunkUuid.end());
    // The uuid payload is the chunk UUID, these fixed header bytes, six little-endian doubles and
    // six zero bytes.
    const Bytes head{'K', 'S', 'I', 'G', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 48, 0, 0, 0};
    chunkBox.insert(chunkBox.end(), head.begin(), head.end());
    for (double v : {2.0, 0.0, 0.0, 2.0, 100.0, 500.0}) {
        // Each double goes least significant byte first, taking byte k from its bit pattern
        // shifted right by 8k.
        const auto bits = std::bit_cast<std::uint64_t>(v);
        for (int k = 0; k < 8; ++k)
            chunkBox.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    chunkBox.resize(chunkBox.size() + 6, 0);
    const std::string file = dir.file("chunk.jp2");
    const Bytes plain = wrapJP2(readFile(cs), raster, colourBox(17));
    writeFile(file, cat({plain, box("uuid", chunkBox)}));
    ManagerPtr manager;
    StagePtr stage;
    ASSERT_EQ(openFile(file, manager, stage), 0);
    // The six values must yield exactly BVIGeoCoord(100, 500, 2, -2, 0, 0).
    EXPECT_EQ(stage->getGeoCoord(), BVIGeoCoord(100, 500, 2, -2, 0, 0));

    // A malformed container loses its georeferencing only.
    Bytes broken = chunkBox;
    // Just after the 16-byte UUID, index 18 is the header byte set to 48 above. Changing it to 40
    // breaks the container.
    broken[16 + 18] = 40;
    writeFile(file, cat({plain, box("uuid", broken)}));
    ASSERT_EQ(openFile(file, manager, stage), 0);
    // The file still opens; only the georeferencing falls back to implicit.
    EXPECT_TRUE(stage->isGeoCoordImplicit());

    // With a GeoJP2 box as well, the GeoJP2 box's georeferencing is used.
    const double gt[6] = {500000, 30, 0, 4000000, 0, -30};
    const std::string geoJp2 = writeGeoJp2(dir, "g.jp2", 32633, gt, "YES", "NO");
    ASSERT_FALSE(geoJp2.empty());
    // The GDAL-written GeoJP2 file gets the chunk box appended. A resolution of 30 and a WKT show
    // that the GeoJP2 box was used.
    writeFile(file, cat({readFile(geoJp2), box("uuid", chunkBox)}));
    ASSERT_EQ(openFile(file, manager, stage), 0);
    EXPECT_EQ(stage->getGeoCoord().getXRes(), 30);
    EXPECT_TRUE(stage->getGeoCoord().hasWKT());
}

TEST(J2KFile, MutatedFilesNeverCrash)
{
    StageTest::TempDir dir;
    const Raster indices = makeRaster(24, 18, 1, 8, false, 4);
    const std::string cs = dir.file("m.j2k");
    ASSERT_TRUE(encode(dir, "src", indices, "-n 3 -t 16,16 -SOP", cs));
    const Bytes pclr{0, 4, 2, 7, 7, 0, 1, 2, 3, 4, 5, 6, 7};
    const Bytes cmap{0, 0, 1, 0, 0, 0, 1, 1};
    // The base file combines a palette, component mapping, channel definitions and GML boxes, so
    // mutations reach each of their parsers.
    const Bytes base = cat({wrapJP2(readFile(cs), indices,
                                    cat({colourBox(16), box("pclr", pclr), box("cmap", cmap),
                                         channelDefBox({{0, 0, 1}, {1, 1, 0}})})),
                            gmlBoxes("urn:ogc:def:crs:EPSG::3857")});
    // A fixed seed and a linear congruential generator make every run mutate the same bytes.
    std::uint32_t seed = 99;
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 150; ++round) {
        Bytes file = base;
        // Each round replaces one to four bytes.
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int f = 0; f < flips; ++f) {
            // Headers and boxes are where the checks are: favour the first bytes.
            const std::size_t span = next() % 2 ? std::min<std::size_t>(file.size(), 200) : file.size();
            // The replacement is the top byte of the next generator value.
            file[next() % span] = static_cast<std::uint8_t>(next() >> 24);
        }
        // Every fifth round also cuts the file to a random length below its size.
        if (round % 5 == 0)
            file.resize(next() % file.size());
        const std::string path = dir.file("mutant.jp2");
        writeFile(path, file);
        ManagerPtr manager;
        StagePtr stage;
        if (openFile(path, manager, stage) != 0)
            continue;
        std::uint32_t w = 0, h = 0;
        // Images claiming more than 4096 pixels on a side are skipped, so a mutated size cannot
        // force a huge read.
        if (stage->getDimensionsAtMagnification(1.0, w, h) != 0 || w > 4096 || h > 4096)
            continue;
        std::vector<std::int32_t> out;
        (void)readScene(*stage, stage->getPixelProps(), BVIScene(0, 0, w, h, 1.0), out);
    }
}

TEST(J2KFile, DepthsTheReaderRefuses)
{
    StageTest::TempDir dir;
    const std::string cs = dir.file("d.j2k");
    ASSERT_TRUE(encode(dir, "src", makeRaster(20, 20, 3, 8, false), "-n 2", cs));
    const Bytes codestream = readFile(cs);
    // Component depths sit in the SIZ marker from byte 42 on, three bytes apart.
    ASSERT_EQ(codestream.at(42), 7);
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t value;
        BV_STATUS status;
    };
    // One row sets all three depth bytes to the value named 20-bit; the others change only the
    // second component's byte. Each must be refused at open with the status given.
    const Case cases[] = {
        {"20-bit components", 42, 19, 50903},
        {"second component deeper", 45, 11, 50926},
        {"second component signed", 45, 0x87, 50926},
    };
    for (const Case& c : cases) {
        Bytes patched = codestream;
        // For the 20-bit row the bytes at 45 and 48 are patched too, so all three components agree
        // and only the depth differs.
        if (c.offset == 42)
            patched[45] = patched[48] = c.value;
        patched[c.offset] = c.value;
        const std::string file = dir.file("patched.j2k");
        writeFile(file, patched);
        ManagerPtr manager;
        StagePtr stage;
        EXPECT_EQ(openFile(file, manager, stage), c.status) << c.name;
    }
}
