/*
 * Checks the GDAL-backed image readers (IMAGINE, ECW, PNG, DTED and CADRG) against GDAL's own view
 * of the same files. GDAL writes each fixture into a temporary directory from an in-memory raster,
 * the reader under test opens it through initialize, and readAll pulls the whole image through the
 * stage protocol into a scene buffer. The expect helpers then compare samples, no-data and
 * georeferencing with a dataset that GDAL opens separately. A parameterised suite runs the common
 * checks over kFormatCases, and single tests cover statistics, numeric locale, colour spaces,
 * refusals, overviews, band selection, the factory and concurrent readers. Each fixture registers
 * every GDAL driver first and holds a StatusDetails, so failure statuses carry the messages the
 * tests search.
 */
#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "core/GeoCoord.h"
#include "core/PixelLookupTable.h"
#include "core/ReaderFactory.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"
#include "readers/CadrgFrame.h"
#include "readers/GDALFixtures.h"
#include "readers/GDALImageReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Brevant;
using namespace Brevant::ReaderTest;

namespace {

using StageTest::TempDir;

// Readers are reference counted, so the smart pointer calls release instead of delete and leaves
// the reader's own count to decide when it is freed.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};
using ReaderPtr = std::unique_ptr<GDALImageReader, Releaser>;

// Selects the concrete reader class; each value has exactly one case in makeReader.
enum class Kind { img, ecw, png, dted, cadrg };

// Returns a new reader of the requested class; the nullptr after the switch is reached only for a
// value outside the enumeration.
ReaderPtr makeReader(Kind kind)
{
    switch (kind) {
    case Kind::img: return ReaderPtr(new IMGImageReader());
    case Kind::ecw: return ReaderPtr(new ECWImageReader());
    case Kind::png: return ReaderPtr(new PNGImageReader());
    case Kind::dted: return ReaderPtr(new DTEDImageReader());
    case Kind::cadrg: return ReaderPtr(new CADRGImageReader());
    }
    return nullptr;
}

// The status goes back through an out parameter, not in place of the reader, so a test can check a
// failed open and still use the reader afterwards, for example to show that a read then fails;
// expandPalette defaults to true, so palette images come out as colours unless a test asks for
// indices.
ReaderPtr openReader(Kind kind, const std::string& path, BV_STATUS& status,
                     bool expandPalette = true)
{
    ReaderPtr reader = makeReader(kind);
    status = reader->initialize(BVFileSpec(path), true, expandPalette);
    return reader;
}

// Tests attach this text to failed expectations and search it for paths and reasons, which depends
// on the StatusDetails held by the fixture.
std::string statusText(BV_STATUS status)
{
    return getStatusMessage(status);
}

// The FLOAT64 scalar record `tag`; NaN when there is none of that shape.
double float64Record(const BVIMetadataDatabase& md, const std::string& tag)
{
    // A missing record, a record of another type and a non-scalar record all give NaN. Since NaN
    // compares unequal to everything, an expectation of 0.0 passes only when the record exists and
    // holds zero.
    const BVIMetadataRecord* record = nullptr;
    if (md.getRecord(tag.c_str(), record) != Status::success || !record ||
        record->getDataType() != BVI_METADATA_FLOAT64 || !record->isScalar())
        return std::nan("");
    return *static_cast<const double*>(record->getScalarData());
}

// Takes the band first to match the loops in this file, while the buffer itself takes the column,
// then the row, then the band.
double sampleAt(const BVISceneBuffer& buf, std::uint16_t band, std::uint32_t x, std::uint32_t y)
{
    return buf.getSampleValue(x, y, band);
}

// A whole image at a magnification, through the stage protocol.
std::unique_ptr<BVISceneBuffer> readAll(GDALImageReader& reader, double mag,
                                        const BVIPixel* props = nullptr)
{
    // The buffer is sized from the reader's own dimensions at mag, so the scene covers exactly the
    // whole image. Non-fatal EXPECTs are used because gtest's fatal assertions work only in
    // functions that return void.
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    EXPECT_EQ(reader.getDimensionsAtMagnification(mag, w, h), Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(BVISceneBuffer::create(props ? *props : reader.getPixelProps(), w, h, buf),
              Status::success);
    const BV_STATUS st = reader.read(BVIScene(0, 0, w, h, mag), *buf);
    EXPECT_EQ(st, Status::success) << statusText(st);
    return buf;
}

// GDAL's values of band `band` (1-based) scaled into cols x rows.
std::vector<double> gdalBand(GDALDatasetH ds, int band, int cols, int rows)
{
    // GDALRasterIO reads the full raster window into a cols by rows buffer, so at full size this
    // is a plain copy and at a smaller size GDAL does its own resampling (40 x 30 into 20 x 15,
    // for example). Float64 lets every data type be compared in the same way.
    std::vector<double> values(static_cast<std::size_t>(cols) * rows);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, 0, GDALGetRasterXSize(ds),
                           GDALGetRasterYSize(ds), values.data(), cols, rows, GDT_Float64, 0, 0),
              CE_None);
    return values;
}

// Sample 0 maps to c1, 1 to c2, 2 to c3, and any other index to c4, which in an RGB-interpreted
// table is alpha, so the four RGBA bands of an expanded palette line up with the entry's fields.
short component(const GDALColorEntry& e, int s)
{
    return s == 0 ? e.c1 : s == 1 ? e.c2 : s == 2 ? e.c3 : e.c4;
}

// Counts the samples of `buf` that differ from what GDAL gives for the same
// image at the same size; a palette being expanded is compared with GDAL's
// indices looked up in GDAL's colour table (entry 0 for indices past it).
void expectPixelsMatchGdal(const GDALImageReader& reader, const BVISceneBuffer& buf,
                           GDALDatasetH ds)
{
    // The comparison size comes from the buffer, not from GDAL, so the same helper checks
    // full-size reads and half-size reads.
    const int cols = static_cast<int>(buf.getNumCols());
    const int rows = static_cast<int>(buf.getNumRows());
    std::size_t mismatches = 0;
    std::string first;
    // Two NaNs count as a match because a plain != would report them as different. Only the first
    // mismatch is described in full, and the total goes into the final expectation.
    auto check = [&](std::uint16_t band, int x, int y, double expected) {
        const double got = sampleAt(buf, band, static_cast<std::uint32_t>(x),
                                    static_cast<std::uint32_t>(y));
        if (got != expected && !(std::isnan(got) && std::isnan(expected))) {
            if (mismatches++ == 0)
                first = "band " + std::to_string(band) + " at (" + std::to_string(x) + ", " +
                        std::to_string(y) + "): " + std::to_string(got) + " instead of " +
                        std::to_string(expected);
        }
    };

    // An expanding reader publishes colours, not GDAL's band values, so GDAL's indices are read
    // once and every output band b is compared with component b of the indexed entry.
    if (reader.isExpandingPalette()) {
        const std::vector<double> indices = gdalBand(ds, 1, cols, rows);
        GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(ds, 1));
        ASSERT_NE(table, nullptr);
        const int count = GDALGetColorEntryCount(table);
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b)
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) {
                    const double index = indices[static_cast<std::size_t>(y) * cols + x];
                    // Indices outside the table fall back to entry 0. In ImaginePalette, indices
                    // run up to 11 over a table of 8, so a pixel holding index 9 is expected to
                    // show entry 0's colours.
                    const int entry = index >= 0 && index < count ? static_cast<int>(index) : 0;
                    check(b, x, y, component(*GDALGetColorEntry(table, entry), b));
                }
    } else {
        // Without expansion the band counts must agree, and buffer band b is compared with GDAL
        // band b + 1 because GDAL numbers bands from 1.
        ASSERT_EQ(buf.getNumBands(), GDALGetRasterCount(ds));
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            const std::vector<double> values = gdalBand(ds, b + 1, cols, rows);
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x)
                    check(b, x, y, values[static_cast<std::size_t>(y) * cols + x]);
        }
    }
    EXPECT_EQ(mismatches, 0u) << first;
}

void expectGeoreferencingMatchesGdal(const GDALImageReader& reader, GDALDatasetH ds)
{
    double g[6];
    // A dataset without a geotransform must be reported as having implicit coordinates, and
    // nothing else is checked for it.
    if (GDALGetGeoTransform(ds, g) != CE_None) {
        EXPECT_TRUE(reader.isGeoCoordImplicit());
        return;
    }
    EXPECT_FALSE(reader.isGeoCoordImplicit());
    const BVIGeoCoord& geo = reader.getGeoCoord();
    // The stage names the centre of the first pixel.
    EXPECT_DOUBLE_EQ(geo.getULX(), g[0] + g[1] / 2 + g[2] / 2);
    EXPECT_DOUBLE_EQ(geo.getULY(), g[3] + g[4] / 2 + g[5] / 2);
    EXPECT_DOUBLE_EQ(geo.getXRes(), g[1]);
    EXPECT_DOUBLE_EQ(geo.getYRes(), g[5]);
    EXPECT_DOUBLE_EQ(geo.getXRot(), g[2]);
    EXPECT_DOUBLE_EQ(geo.getYRot(), g[4]);
    // The WKT must be exactly GDAL's string, and an empty projection from GDAL means the reader
    // must report no WKT at all.
    const char* wkt = GDALGetProjectionRef(ds);
    if (wkt && *wkt) {
        ASSERT_TRUE(geo.hasWKT());
        EXPECT_STREQ(geo.getWKT(), wkt);
    } else {
        EXPECT_FALSE(geo.hasWKT());
    }
}

void expectNoDataMatchesGdal(const GDALImageReader& reader, GDALDatasetH ds)
{
    const BVIPixel* noData = reader.getNoDataPixel();
    int has = 0;
    // With an expanded palette, GDAL's no-data value is an index, so the reader's no-data pixel
    // must hold that entry's colour, one component per sample.
    if (reader.isExpandingPalette()) {
        const double index = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, 1), &has);
        GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(ds, 1));
        if (!has) {
            EXPECT_EQ(noData, nullptr);
            return;
        }
        ASSERT_NE(noData, nullptr);
        const GDALColorEntry* e = GDALGetColorEntry(table, static_cast<int>(index));
        ASSERT_NE(e, nullptr);
        for (std::uint16_t s = 0; s < noData->getNumSamples(); ++s)
            EXPECT_EQ(noData->getSample(s).getValueAsDouble(), component(*e, s)) << "sample " << s;
        return;
    }
    // Otherwise each band that GDAL gives a no-data value must have it at sample b - 1; bands
    // without one are not checked, and when no band has one the reader must return no pixel.
    bool any = false;
    for (int b = 1; b <= GDALGetRasterCount(ds); ++b) {
        const double value = GDALGetRasterNoDataValue(GDALGetRasterBand(ds, b), &has);
        if (!has)
            continue;
        any = true;
        ASSERT_NE(noData, nullptr);
        EXPECT_EQ(noData->getSample(static_cast<std::uint16_t>(b - 1)).getValueAsDouble(), value);
    }
    if (!any) {
        EXPECT_EQ(noData, nullptr);
    }
}

// ---- Fixtures ----

double bytePattern(int b, int x, int y)
{
    // Stays within 0 to 255, and the band offset of 50 keeps the bands distinct: band 1 at (2, 1)
    // is (6 + 5 + 50) % 256 = 61.
    return (x * 3 + y * 5 + b * 50) % 256;
}

double wordPattern(int b, int x, int y)
{
    // Spreads values over the whole 16-bit range; band 0 at (1, 1) gives 331 + 97 = 428.
    return (x * 331 + y * 97 + b * 1000) % 65536;
}

// Entry i of the table takes entries[i]. The caller owns the returned table and must destroy it.
GDALColorTableH makeColorTable(GDALPaletteInterp interpretation,
                               const std::vector<GDALColorEntry>& entries)
{
    GDALColorTableH table = GDALCreateColorTable(interpretation);
    for (std::size_t i = 0; i < entries.size(); ++i)
        GDALSetColorEntry(table, static_cast<int>(i), &entries[i]);
    return table;
}

// A one-band Byte image of indices into `entries`.
GdalDataset makePaletteImage(const std::vector<GDALColorEntry>& entries, int indexLimit)
{
    // A 37 x 23 image whose pixel (x, y) holds (x + 2y) % indexLimit. With an indexLimit above the
    // entry count, some indices point past the table, for example 8 to 11 with 8 entries.
    GdalDataset mem = makeMemDataset(
        37, 23, 1, GDT_Byte, [=](int, int x, int y) { return (x + 2 * y) % indexLimit; });
    // GDAL copies the table into the band when it is set, so destroying the local table right
    // after attaching it leaves the band's palette intact.
    GDALRasterBandH band = GDALGetRasterBand(handle(mem), 1);
    GDALColorTableH table = makeColorTable(GPI_RGB, entries);
    GDALSetRasterColorTable(band, table);
    GDALSetRasterColorInterpretation(band, GCI_PaletteIndex);
    GDALDestroyColorTable(table);
    return mem;
}

// Only entry 1 has alpha 0, and that transparent entry is why the palette cases expect RGBA. Entry
// 2, for example, is (80, 195, 34, 255).
std::vector<GDALColorEntry> colourfulEntries(int count)
{
    std::vector<GDALColorEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back({static_cast<short>(40 * i % 256), static_cast<short>(255 - 30 * i),
                           static_cast<short>(17 * i), static_cast<short>(i == 1 ? 0 : 255)});
    return entries;
}

// Red, green and blue all equal the index, with full alpha, so entry i is plain grey level i;
// PngGreyPalette expects this table to be published but not expanded.
std::vector<GDALColorEntry> greyRampEntries(int count)
{
    std::vector<GDALColorEntry> entries;
    for (int i = 0; i < count; ++i) {
        const auto level = static_cast<short>(i);
        entries.push_back({level, level, level, 255});
    }
    return entries;
}

// A DTED cell of 1 x 1 degree at (20 E, 10 N) with `posts` posts per side and
// a few void posts.
std::string makeDted(const TempDir& dir, const char* name, int posts)
{
    // Posts where (17x + y) % 7 == 0 hold -32767 and serve as the void posts; post (0, 0) is one
    // of them, while post (1, 1) gives (7 + 3) % 3000 - 100 = -90.
    GdalDataset mem = makeMemDataset(posts, posts, 1, GDT_Int16, [](int, int x, int y) {
        return (x * 17 + y) % 7 == 0 ? -32767.0 : (x * 7 + y * 3) % 3000 - 100.0;
    });
    // With 121 posts the step is 1/120 degree, so the first and last posts of each side fall on
    // whole degrees.
    const double step = 1.0 / (posts - 1);
    // Shifting the origin by half a step puts the centre of the first post on 20 E, 11 N, and the
    // centre of the last on 21 E, 10 N.
    double transform[6] = {20.0 - step / 2, step, 0.0, 11.0 + step / 2, 0.0, -step};
    GDALSetGeoTransform(handle(mem), transform);
    GDALSetProjection(handle(mem), SRS_WKT_WGS84_LAT_LONG);
    const std::string path = dir.file(name);
    createCopy("DTED", mem, path);
    return path;
}

// One generated file and what the reader must present for it; make writes the file into the given
// directory and returns its path.
struct FormatCase {
    const char* name;
    Kind kind;
    std::function<std::string(const TempDir&)> make;
    // The presentation: colour space, bands and type of the stage's pixels,
    // whether a lookup table is published and whether it is expanded.
    BVIColorSpace colorSpace;
    std::uint16_t bands;
    BVIDataType dataType;
    bool lookupTable;
    bool expanded;
};

// Each name becomes the suffix of the test names, so the names must be unique and valid as
// identifiers.
const FormatCase kFormatCases[] = {
    {"ImagineRgb", Kind::img,
     [](const TempDir& dir) {
         const std::string path = dir.file("rgb.img");
         GdalDataset mem = makeMemDataset(41, 29, 3, GDT_Byte, bytePattern);
         // North-up, 2.5 units per pixel, origin at the upper-left corner.
         double transform[6] = {500000.0, 2.5, 0.0, 4100000.0, 0.0, -2.5};
         GDALSetGeoTransform(handle(mem), transform);
         GDALSetProjection(handle(mem),
                           "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\","
                           "SPHEROID[\"WGS 84\",6378137,298.257223563]],PRIMEM[\"Greenwich\",0],"
                           "UNIT[\"degree\",0.0174532925199433]],"
                           "PROJECTION[\"Transverse_Mercator\"],"
                           "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",15],"
                           "PARAMETER[\"scale_factor\",0.9996],PARAMETER[\"false_easting\",500000],"
                           "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]");
         createCopy("HFA", mem, path);
         return path;
     },
     RGB, 3, UINT8, false, false},
    {"ImagineUint16WithStatistics", Kind::img,
     [](const TempDir& dir) {
         const std::string path = dir.file("stats.img");
         // STATISTICS=YES makes the HFA driver store band statistics in the file, so this case and
         // the next differ only in that respect.
         createCopy("HFA", makeMemDataset(40, 30, 1, GDT_UInt16, wordPattern), path,
                    {"STATISTICS=YES"});
         return path;
     },
     MULTISPECTRAL, 1, UINT16, false, false},
    {"ImagineUint16", Kind::img,
     [](const TempDir& dir) {
         const std::string path = dir.file("plain.img");
         createCopy("HFA", makeMemDataset(40, 30, 1, GDT_UInt16, wordPattern), path);
         return path;
     },
     MULTISPECTRAL, 1, UINT16, false, false},
    // Indices up to 11 into a table of 8: the ones past it show entry 0.
    {"ImaginePalette", Kind::img,
     [](const TempDir& dir) {
         const std::string path = dir.file("palette.img");
         createCopy("HFA", makePaletteImage(colourfulEntries(8), 12), path);
         return path;
     },
     RGBA, 4, UINT8, true, true},
    {"PngRgb", Kind::png,
     [](const TempDir& dir) {
         const std::string path = dir.file("rgb.png");
         createCopy("PNG", makeMemDataset(33, 21, 3, GDT_Byte, bytePattern), path);
         return path;
     },
     RGB, 3, UINT8, false, false},
    {"PngGrey", Kind::png,
     [](const TempDir& dir) {
         const std::string path = dir.file("grey.png");
         createCopy("PNG", makeMemDataset(33, 21, 1, GDT_Byte, bytePattern), path);
         return path;
     },
     GRAYSCALE, 1, UINT8, false, false},
    {"Png16Bit", Kind::png,
     [](const TempDir& dir) {
         const std::string path = dir.file("deep.png");
         createCopy("PNG", makeMemDataset(33, 21, 1, GDT_UInt16, wordPattern), path);
         return path;
     },
     GRAYSCALE, 1, UINT16, false, false},
    {"PngRgba", Kind::png,
     [](const TempDir& dir) {
         const std::string path = dir.file("rgba.png");
         createCopy("PNG", makeMemDataset(33, 21, 4, GDT_Byte, bytePattern), path);
         return path;
     },
     RGBA, 4, UINT8, false, false},
    {"PngPalette", Kind::png,
     [](const TempDir& dir) {
         const std::string path = dir.file("palette.png");
         createCopy("PNG", makePaletteImage(colourfulEntries(6), 6), path);
         return path;
     },
     RGBA, 4, UINT8, true, true},
    // A table whose entry i is grey level i: the indices are the image.
    {"PngGreyPalette", Kind::png,
     [](const TempDir& dir) {
         const std::string path = dir.file("ramp.png");
         createCopy("PNG", makePaletteImage(greyRampEntries(16), 16), path);
         return path;
     },
     GRAYSCALE, 1, UINT8, true, false},
    {"DtedLevel0", Kind::dted, [](const TempDir& dir) { return makeDted(dir, "cell.dt0", 121); },
     MULTISPECTRAL, 1, SINT16, false, false},
    {"DtedLevel1", Kind::dted, [](const TempDir& dir) { return makeDted(dir, "cell.dt1", 1201); },
     MULTISPECTRAL, 1, SINT16, false, false},
    {"CadrgFrame", Kind::cadrg,
     [](const TempDir& dir) {
         // The masked subframes vary the frame's content; the frame is written by CadrgFrame, not
         // by GDAL.
         CadrgFrameOptions options;
         options.maskedSubframes = {1, 7, 35};
         const std::string path = dir.file("00000010.ON1");
         if (!CadrgFrame(options).write(path))
             throw std::runtime_error("cannot write the CADRG frame");
         return path;
     },
     RGBA, 4, UINT8, true, true},
};

// Failure details are kept for the messages the tests look at.
class StatusDetails {
public:
    // Any earlier status state is terminated first so each test starts with a fresh store; a
    // failed initialize throws, which fails the fixture's construction.
    StatusDetails()
    {
        BVStatusData::terminate();
        if (BVStatusData::initialize() != Status::success)
            throw std::runtime_error("no status details");
    }
    // Terminating here keeps failure details from one test out of the next.
    ~StatusDetails() { BVStatusData::terminate(); }
    StatusDetails(const StatusDetails&) = delete;
    StatusDetails& operator=(const StatusDetails&) = delete;
};

// Members are built in declaration order, so the status store exists before the temporary
// directory and outlives it during destruction.
class GDALReader : public ::testing::Test {
protected:
    GDALReader() { registerAllGdalDrivers(); }
    StatusDetails details;
    TempDir dir;
};

class GDALReaderFormats : public ::testing::TestWithParam<FormatCase> {
protected:
    // The file is made in SetUp, not in the constructor, so that GetParam is available and each
    // test gets a new file in its own directory.
    void SetUp() override
    {
        registerAllGdalDrivers();
        path = GetParam().make(dir);
    }
    StatusDetails details;
    TempDir dir;
    std::string path;
};

} // namespace

// Every format: the presentation the stage promises, and pixels, no-data and
// georeferencing as GDAL itself sees the file.
TEST_P(GDALReaderFormats, MatchGdal)
{
    // Besides pixels, the reader's size, presentation, magnification range, source name and input
    // metadata must all agree with the case and with the file.
    const FormatCase& c = GetParam();
    BV_STATUS st = Status::failure;
    ReaderPtr reader = openReader(c.kind, path, st);
    ASSERT_EQ(st, Status::success) << statusText(st);
    GdalDataset reference = openWithGdal(path);
    ASSERT_TRUE(reference);
    GDALDatasetH ds = handle(reference);

    EXPECT_EQ(reader->getWidth(), static_cast<std::uint32_t>(GDALGetRasterXSize(ds)));
    EXPECT_EQ(reader->getHeight(), static_cast<std::uint32_t>(GDALGetRasterYSize(ds)));
    const BVIPixel& props = reader->getPixelProps();
    EXPECT_EQ(props.getColorSpace(), c.colorSpace) << getColorSpaceName(props.getColorSpace());
    EXPECT_EQ(props.getNumSamples(), c.bands);
    EXPECT_EQ(props.getCommonDataType(), c.dataType);
    EXPECT_EQ(reader->getPixelLookupTable() != nullptr, c.lookupTable);
    EXPECT_EQ(reader->isExpandingPalette(), c.expanded);
    // Reductions go down to 1/512, and no enlargement above 1 is offered.
    EXPECT_EQ(reader->getMinMagnification(), 1.0 / 512.0);
    EXPECT_EQ(reader->getMaxMagnification(), 1.0);
    EXPECT_STREQ(reader->getSourceName(), path.c_str());

    std::unique_ptr<BVISceneBuffer> buf = readAll(*reader, 1.0);
    expectPixelsMatchGdal(*reader, *buf, ds);
    expectNoDataMatchesGdal(*reader, ds);
    expectGeoreferencingMatchesGdal(*reader, ds);

    // The input file size is held as a double and must equal the size of the file on disk.
    BVIStandardMetadata records(&reader->getMetadata());
    const char* name = nullptr;
    ASSERT_EQ(records.getScalarPointer(StandardTag::inputName, name), Status::success);
    EXPECT_STREQ(name, path.c_str());
    const double* size = nullptr;
    ASSERT_EQ(records.getScalarPointer(StandardTag::inputFileSize, size), Status::success);
    EXPECT_EQ(*size, static_cast<double>(BVFileSpec(path).getSize()));
}

// A reduced read is GDAL's own reduction of the same window.
TEST_P(GDALReaderFormats, HalfSizeMatchesGdal)
{
    const FormatCase& c = GetParam();
    BV_STATUS st = Status::failure;
    ReaderPtr reader = openReader(c.kind, path, st);
    ASSERT_EQ(st, Status::success) << statusText(st);
    GdalDataset reference = openWithGdal(path);
    ASSERT_TRUE(reference);
    // Strips of an even number of rows cover whole source rows at 1/2.
    ASSERT_EQ(reader->setStripHeight(16), Status::success);
    std::unique_ptr<BVISceneBuffer> buf = readAll(*reader, 0.5);
    // Only images with even sides are compared with GDAL's own halving. For odd sides just the
    // rounding is checked, for example 41 columns becoming 21; ImagineRgb, the PNG cases and both
    // DTED cells fall into that branch.
    if (reader->getWidth() % 2 == 0 && reader->getHeight() % 2 == 0)
        expectPixelsMatchGdal(*reader, *buf, handle(reference));
    else
        EXPECT_EQ(buf->getNumCols(), (reader->getWidth() + 1) / 2);
}

// Test names come from each case's name, as in MatchGdal/ImagineRgb.
INSTANTIATE_TEST_SUITE_P(Cases, GDALReaderFormats, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- IMAGINE statistics ----

TEST_F(GDALReader, ImagineStatisticsBecomeRecordsAndDynamicRange)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> options;
        bool statistics;
    };
    // Two identical 16-bit images, one written with statistics and one without.
    const Case cases[] = {{"with.img", {"STATISTICS=YES"}, true}, {"without.img", {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        createCopy("HFA", makeMemDataset(40, 30, 1, GDT_UInt16, wordPattern), path, c.options);
        BV_STATUS st = Status::failure;
        ReaderPtr reader = openReader(Kind::img, path, st);
        ASSERT_EQ(st, Status::success) << statusText(st);
        GdalDataset reference = openWithGdal(path);
        GDALRasterBandH band = GDALGetRasterBand(handle(reference), 1);

        // Each reader record IMG::STATISTICS:<item> is compared with GDAL's STATISTICS_<item> band
        // item; without statistics GDAL has no item and the record must hold 0.0.
        for (const char* item : {"MEAN", "MEDIAN", "MODE", "STDDEV"}) {
            const std::string tag = std::string("IMG::STATISTICS:") + item;
            const char* text =
                GDALGetMetadataItem(band, (std::string("STATISTICS_") + item).c_str(), nullptr);
            EXPECT_EQ(text != nullptr, c.statistics) << tag;
            EXPECT_EQ(float64Record(reader->getMetadata(), tag), text ? CPLAtof(text) : 0.0)
                << tag;
        }

        // The second call overwrites known, so it reflects whether GDAL has the maximum. Without
        // statistics the dynamic range must be the full 16-bit range, 0 to 65535.
        int known = 0;
        const double min = GDALGetRasterMinimum(band, &known);
        const double max = GDALGetRasterMaximum(band, &known);
        EXPECT_EQ(known != 0, c.statistics);
        EXPECT_EQ(reader->getMinDynamicRange().getSample(0).getValueAsDouble(),
                  c.statistics ? min : 0.0);
        EXPECT_EQ(reader->getMaxDynamicRange().getSample(0).getValueAsDouble(),
                  c.statistics ? max : 65535.0);
    }
}

// The numeric locale of the calling thread does not leak into what GDAL
// prints and the reader parses, and comes back unchanged afterwards; the
// process-wide locale is never touched.
// GDAL calls run with a decimal point on the calling thread only: another
// thread keeps its decimal comma meanwhile, the caller gets its own locale
// back, and what the reader parses comes out right under a comma locale.
TEST_F(GDALReader, NumericLocaleSwitchesForTheCallingThreadOnly)
{
    // A comma-decimal locale object for the worker thread alone; the test is skipped where that
    // locale is not installed.
    const locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.utf8", locale_t(0));
    if (comma == locale_t(0))
        GTEST_SKIP() << "no de_DE.utf8 locale";
    const std::string path = dir.file("stats.img");
    createCopy("HFA",
               makeMemDataset(40, 30, 1, GDT_UInt16, [](int, int x, int y) { return x * 7 + y; }),
               path, {"STATISTICS=YES"});
    GdalDataset reference = openWithGdal(path);
    const double deviation =
        CPLAtof(GDALGetMetadataItem(GDALGetRasterBand(handle(reference), 1), "STATISTICS_STDDEV",
                                    nullptr));
    // A whole-number deviation would read the same whether or not the decimal separator were
    // parsed correctly, so only a fractional one shows that parsing used a decimal point.
    ASSERT_NE(deviation, std::floor(deviation)) << "the fixture needs a fractional deviation";

    // The two promises order the threads: the worker enters a call scope and signals entered, the
    // main thread checks its own locale while the scope is still open, and then checked lets the
    // worker leave.
    std::promise<void> entered;
    std::promise<void> checked;
    std::thread worker([&] {
        // uselocale switches only this thread, and the returned previous locale is restored at the
        // end.
        const locale_t previous = uselocale(comma);
        {
            // Inside the scope this thread's decimal point must be '.', even though the thread
            // uses a comma locale.
            GDALAccess::CallScope scope;
            EXPECT_STREQ(localeconv()->decimal_point, ".");
            entered.set_value();
            checked.get_future().wait();
        }
        // Leaving the scope must bring back this thread's comma.
        EXPECT_STREQ(localeconv()->decimal_point, ",");

        BV_STATUS st = Status::failure;
        // Opening and reading under a comma locale must still parse GDAL's printed deviation
        // exactly and leave the thread's locale as it was.
        ReaderPtr reader = openReader(Kind::img, path, st);
        EXPECT_EQ(st, Status::success) << statusText(st);
        EXPECT_EQ(float64Record(reader->getMetadata(), "IMG::STATISTICS:STDDEV"), deviation);
        readAll(*reader, 1.0);
        EXPECT_STREQ(localeconv()->decimal_point, ",");
        uselocale(previous);
    });

    // This thread follows the process locale, made a comma one for the test.
    const std::string processLocale = std::setlocale(LC_NUMERIC, nullptr);
    // The main thread follows the global locale, so making it a comma locale lets the check after
    // entered show that the worker's scope did not change it.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.utf8"), nullptr);
    entered.get_future().wait();
    EXPECT_STREQ(localeconv()->decimal_point, ",");
    checked.set_value();
    worker.join();
    // The process locale must still be the comma one after the worker ran, and only then is the
    // saved locale restored.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "de_DE.utf8");
    std::setlocale(LC_NUMERIC, processLocale.c_str());
    freelocale(comma);
}

// ---- Colour spaces from band colours ----

TEST_F(GDALReader, BandColoursDecideTheColourSpace)
{
    // Each file has bytePattern bands written with the given options, and the reader's colour
    // space follows the band colours.
    struct Case {
        const char* name;
        Kind kind;
        const char* driver;
        int bands;
        std::initializer_list<const char*> options;
        BVIColorSpace expected;
    };
    // NITF keeps the band colours it is given; CADRG frames are NITF files.
    const Case cases[] = {
        {"grey-alpha.png", Kind::png, "PNG", 2, {}, GRAYALPHA},
        {"red-green-blue.ON1", Kind::cadrg, "NITF", 3, {"IREP=MULTI", "IREPBAND=R,G,B"}, RGB},
        {"grey-red.ON1", Kind::cadrg, "NITF", 2, {"IREP=MULTI", "IREPBAND=M,R"}, MULTISPECTRAL},
        // The right colours in another order are not red, green and blue.
        {"blue-green-red.ON1", Kind::cadrg, "NITF", 3, {"IREP=MULTI", "IREPBAND=B,G,R"},
         MULTISPECTRAL},
        {"rgb-grey.ON1", Kind::cadrg, "NITF", 4, {"IREP=MULTI", "IREPBAND=R,G,B,M"},
         MULTISPECTRAL},
    };
    // Every case must also keep one sample per band and read the same pixels as GDAL.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        createCopy(c.driver, makeMemDataset(12, 9, c.bands, GDT_Byte, bytePattern), path,
                   c.options);
        BV_STATUS st = Status::failure;
        ReaderPtr reader = openReader(c.kind, path, st);
        ASSERT_EQ(st, Status::success) << statusText(st);
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.expected)
            << getColorSpaceName(reader->getPixelProps().getColorSpace());
        EXPECT_EQ(reader->getPixelProps().getNumSamples(), c.bands);
        GdalDataset reference = openWithGdal(path);
        expectPixelsMatchGdal(*reader, *readAll(*reader, 1.0), handle(reference));
    }
}

// A reader opened again on another file keeps nothing of the first.
TEST_F(GDALReader, SecondFileReplacesTheFirst)
{
    // The palette file publishes a lookup table and the RGB file has none, so a leftover table
    // would show up after the second initialize.
    const std::string palette = dir.file("palette.png");
    createCopy("PNG", makePaletteImage(colourfulEntries(6), 6), palette);
    const std::string rgb = dir.file("rgb.png");
    createCopy("PNG", makeMemDataset(5, 4, 3, GDT_Byte, bytePattern), rgb);

    ReaderPtr reader = makeReader(Kind::png);
    ASSERT_EQ(reader->initialize(BVFileSpec(palette), true, true), Status::success);
    ASSERT_NE(reader->getPixelLookupTable(), nullptr);
    ASSERT_EQ(reader->initialize(BVFileSpec(rgb), true, true), Status::success);
    EXPECT_EQ(reader->getPixelLookupTable(), nullptr);
    EXPECT_FALSE(reader->isExpandingPalette());
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), RGB);
    EXPECT_EQ(reader->getWidth(), 5u);
    GdalDataset reference = openWithGdal(rgb);
    expectPixelsMatchGdal(*reader, *readAll(*reader, 1.0), handle(reference));
}

// ---- Refusals ----

TEST_F(GDALReader, UnsupportedDataTypesAreNamed)
{
    // Each type is written through the HFA driver, and the reader must refuse it with a message
    // that names GDAL's name for the type, for example Float64.
    for (GDALDataType type : {GDT_Float64, GDT_Int32, GDT_UInt32}) {
        const char* name = GDALGetDataTypeName(type);
        SCOPED_TRACE(name);
        const std::string path = dir.file(std::string(name) + ".img");
        createCopy("HFA",
                   makeMemDataset(8, 8, 1, type, [](int, int x, int y) { return x * 0.25 + y; }),
                   path);
        // The status starts as success, so the expectation fails unless openReader writes a
        // refusal into it.
        BV_STATUS st = Status::success;
        openReader(Kind::img, path, st);
        EXPECT_EQ(st, GDALReaderStatus::unsupportedDataType);
        const std::string message = statusText(st);
        EXPECT_NE(message.find("unsupported datatype"), std::string::npos) << message;
        EXPECT_NE(message.find(name), std::string::npos) << message;
    }
}

TEST_F(GDALReader, FilesGdalCannotOpenGiveTheirPath)
{
    // Each file is given a supported reader's extension but contents that GDAL cannot open as an
    // image.
    struct Case {
        const char* name;
        Kind kind;
        const char* contents;
    };
    const Case cases[] = {
        {"notes.img", Kind::img, "just some text, renamed\n"},
        {"empty.png", Kind::png, ""},
        {"notes.dt1", Kind::dted, "UHL1 but nothing else"},
        {"notes.ON1", Kind::cadrg, "NITF02.00 and then nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name, c.contents);
        BV_STATUS st = Status::success;
        ReaderPtr reader = openReader(c.kind, path, st);
        EXPECT_EQ(st, GDALReaderStatus::cannotOpenFile);
        const std::string message = statusText(st);
        EXPECT_NE(message.find("cannot open file - " + path), std::string::npos) << message;
        // Nothing is left open to read from.
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(BVISceneBuffer::create(BVIPixel(GRAYSCALE, 1, UINT8), 1, 1, buf),
                  Status::success);
        // The failed reader keeps no dataset, so even a 1 x 1 read must fail.
        EXPECT_NE(reader->read(BVIScene(0, 0, 1, 1, 1.0), *buf), Status::success);
    }
    // Neither a directory nor a missing file gets to GDAL.
    for (const std::string& path : {dir.path().string() + "/missing.png", dir.path().string()}) {
        BV_STATUS st = Status::success;
        openReader(Kind::png, path, st);
        EXPECT_EQ(st, GDALReaderStatus::cannotOpenFile) << path;
    }
}

TEST_F(GDALReader, EcwSaysItsDecoderIsMissing)
{
    // Runs only where GDAL has no ECW driver of either name; the message must then name the file
    // and the missing decoder.
    if (GDALGetDriverByName("ECW") || GDALGetDriverByName("JP2ECW"))
        GTEST_SKIP() << "this GDAL reads ECW";
    const std::string path = dir.file("map.ecw", "not really ECW");
    BV_STATUS st = Status::success;
    openReader(Kind::ecw, path, st);
    EXPECT_EQ(st, GDALReaderStatus::cannotOpenFile);
    const std::string message = statusText(st);
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_NE(message.find("no ECW decoder is available"), std::string::npos) << message;
}

// ---- Reduced resolution ----

// Overviews are rewritten with a value the image never holds, so a reduced
// read shows whether it came from them or from the full-resolution pixels.
TEST_F(GDALReader, ReducedReadsUseOverviews)
{
    // The image holds (x + y) % 200, which never exceeds 199, so 201 can only come from the
    // overwritten overviews.
    constexpr double kMarker = 201.0;
    struct Case {
        const char* name;
        Kind kind;
        const char* driver;
        // The overview file GDAL builds beside the image, if any.
        const char* overviewSuffix;
        int factor;
    };
    // IMAGINE stores an 8x pyramid inside the file, while PNG gets a 2x overview in a separate
    // .ovr file.
    const Case cases[] = {
        {"pyramid.img", Kind::img, "HFA", nullptr, 8},
        {"external.png", Kind::png, "PNG", ".ovr", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        createCopy(c.driver, makeMemDataset(512, 256, 1, GDT_Byte, [](int, int x, int y) {
                       return (x + y) % 200;
                   }),
                   path);
        {
            // IMAGINE keeps its pyramid inside; PNG gets a GeoTIFF beside it.
            GdalDataset ds = openWithGdal(path, c.overviewSuffix == nullptr);
            ASSERT_TRUE(ds);
            int levels[] = {c.factor};
            ASSERT_EQ(GDALBuildOverviews(handle(ds), "NEAREST", 1, levels, 0, nullptr, nullptr,
                                         nullptr),
                      CE_None);
        }
        {
            // In the external file, band 1 is itself the overview; inside the IMAGINE file it has
            // to be fetched as overview 0 of band 1.
            GdalDataset target = c.overviewSuffix
                                     ? openWithGdal(path + c.overviewSuffix, true)
                                     : openWithGdal(path, true);
            ASSERT_TRUE(target);
            GDALRasterBandH band = GDALGetRasterBand(handle(target), 1);
            if (!c.overviewSuffix)
                band = GDALGetOverview(band, 0);
            ASSERT_NE(band, nullptr);
            const int w = GDALGetRasterBandXSize(band);
            const int h = GDALGetRasterBandYSize(band);
            // 512 / 8 = 64 columns for the pyramid and 512 / 2 = 256 for the .ovr.
            ASSERT_EQ(w, 512 / c.factor);
            std::vector<std::uint8_t> marker(static_cast<std::size_t>(w) * h,
                                             static_cast<std::uint8_t>(kMarker));
            ASSERT_EQ(GDALRasterIO(band, GF_Write, 0, 0, w, h, marker.data(), w, h, GDT_Byte, 0, 0),
                      CE_None);
        }

        BV_STATUS st = Status::failure;
        ReaderPtr reader = openReader(c.kind, path, st);
        ASSERT_EQ(st, Status::success) << statusText(st);
        // Every sample of the reduced read must carry the marker; a single value computed from the
        // full image would fail the count.
        std::unique_ptr<BVISceneBuffer> reduced = readAll(*reader, 1.0 / c.factor);
        std::size_t fromOverview = 0;
        for (std::uint32_t y = 0; y < reduced->getNumRows(); ++y)
            for (std::uint32_t x = 0; x < reduced->getNumCols(); ++x)
                fromOverview += sampleAt(*reduced, 0, x, y) == kMarker;
        EXPECT_EQ(fromOverview,
                  static_cast<std::size_t>(reduced->getNumCols()) * reduced->getNumRows());
        // Full resolution still comes from the image.
        std::unique_ptr<BVISceneBuffer> full = readAll(*reader, 1.0);
        // (7 + 3) % 200 = 10, so the full-size read must come from the image, not from the
        // overview.
        EXPECT_EQ(sampleAt(*full, 0, 7, 3), 10.0);
    }
}

// ---- Band selection, strips, factory, threads ----

TEST_F(GDALReader, SelectsBandsItself)
{
    const std::string rgb = dir.file("rgb.png");
    createCopy("PNG", makeMemDataset(20, 10, 3, GDT_Byte, bytePattern), rgb);
    const std::string palette = dir.file("palette.png");
    createCopy("PNG", makePaletteImage(colourfulEntries(6), 6), palette);

    for (const std::string& path : {rgb, palette}) {
        SCOPED_TRACE(path);
        BV_STATUS st = Status::failure;
        ReaderPtr reader = openReader(Kind::png, path, st);
        ASSERT_EQ(st, Status::success) << statusText(st);
        std::unique_ptr<BVISceneBuffer> all = readAll(*reader, 1.0);
        // Bands {2, 0} reverse the order and drop band 1: picked band 0 must equal full band 2,
        // and picked band 1 must equal full band 0; for the expanded palette those are blue and
        // red.
        const std::uint16_t bands[] = {2, 0};
        const BVIPixel selection(reader->getPixelProps(), bands, 2);
        std::unique_ptr<BVISceneBuffer> picked = readAll(*reader, 1.0, &selection);
        for (std::uint32_t y = 0; y < all->getNumRows(); ++y)
            for (std::uint32_t x = 0; x < all->getNumCols(); ++x) {
                ASSERT_EQ(sampleAt(*picked, 0, x, y), sampleAt(*all, 2, x, y));
                ASSERT_EQ(sampleAt(*picked, 1, x, y), sampleAt(*all, 0, x, y));
            }
    }
}

// Without expansion a palette image is its indices, with the table beside it.
TEST_F(GDALReader, PaletteKeptAsIndicesWhenNotExpanded)
{
    const std::string path = dir.file("palette.png");
    createCopy("PNG", makePaletteImage(colourfulEntries(6), 6), path);
    BV_STATUS st = Status::failure;
    // expandPalette is false, so the reader presents one grey band of indices and publishes the
    // six-entry table as RGBA beside it.
    ReaderPtr reader = openReader(Kind::png, path, st, false);
    ASSERT_EQ(st, Status::success) << statusText(st);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), GRAYSCALE);
    EXPECT_EQ(reader->getPixelProps().getNumSamples(), 1);
    const BVIPixelLookupTable* table = reader->getPixelLookupTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getColorSpace(), RGBA);
    EXPECT_EQ(table->getTableSize(), 6u);
    std::unique_ptr<BVISceneBuffer> buf = readAll(*reader, 1.0);
    GdalDataset reference = openWithGdal(path);
    // Because the reader is not expanding, the comparison takes the per-band branch and checks raw
    // indices against GDAL's band 1.
    expectPixelsMatchGdal(*reader, *buf, handle(reference));
}

TEST_F(GDALReader, FactoryOpensEachTypeThroughItsReader)
{
    const std::string png = dir.file("a.png");
    createCopy("PNG", makeMemDataset(9, 7, 3, GDT_Byte, bytePattern), png);
    const std::string img = dir.file("a.img");
    createCopy("HFA", makeMemDataset(9, 7, 1, GDT_Byte, bytePattern), img);
    const std::string frame = dir.file("00000010.ON1");
    ASSERT_TRUE(CadrgFrame(CadrgFrameOptions{}).write(frame));
    const std::string dted = makeDted(dir, "a.dt0", 121);

    for (const std::string& path : {png, img, frame, dted}) {
        SCOPED_TRACE(path);
        const BVFileSpec file(path);
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        // The factory chooses the reader from the file's detected type, must return a
        // GDALImageReader with no manager, and the caller releases the stage.
        const BV_STATUS st = createReader(file, getFileType(file), true, &stage, &manager);
        ASSERT_EQ(st, Status::success) << statusText(st);
        ASSERT_NE(dynamic_cast<GDALImageReader*>(stage), nullptr);
        EXPECT_EQ(manager, nullptr);
        stage->release();
    }
}

// Four threads each open and half-read three times at once, odd threads using the PNG file and
// even ones the IMAGINE file with statistics.
TEST_F(GDALReader, ReadersOnSeveralThreadsAtOnce)
{
    const std::string png = dir.file("a.png");
    createCopy("PNG", makeMemDataset(64, 64, 3, GDT_Byte, bytePattern), png);
    const std::string img = dir.file("a.img");
    createCopy("HFA", makeMemDataset(64, 64, 1, GDT_UInt16, wordPattern), img, {"STATISTICS=YES"});

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                BV_STATUS st = Status::failure;
                ReaderPtr reader = openReader(t % 2 ? Kind::png : Kind::img, t % 2 ? png : img, st);
                // Non-fatal checks are used because a fatal assertion in a worker thread would
                // return only from the lambda, and a failed open skips the read.
                EXPECT_EQ(st, Status::success);
                if (st == Status::success)
                    readAll(*reader, 0.5);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
}
