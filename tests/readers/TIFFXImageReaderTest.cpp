/*
 * Tests TIFFXImageReader against GDAL, which writes each test file and decodes it as a reference.
 * The parameterised pixel test writes many layouts, compressions, bit depths and photometric
 * kinds, then compares every sample the reader returns with GDAL's values. A whole-image read is
 * also compared with a partial read through a band selection. The geo tests compare the origin,
 * resolution and coordinate system with GDAL's transform and projection, and check world-file,
 * resolution-tag and metadata handling. The remaining tests write hand-built, truncated or
 * randomly damaged files and expect failure statuses rather than crashes.
 */
#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "core/GeoCoord.h"
#include "core/PixelLookupTable.h"
#include "core/ReaderFactory.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"
#include "io/MemoryStream.h"
#include "readers/GDALFixtures.h"
#include "readers/TIFFXImageReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::ReaderTest;

namespace {

using StageTest::TempDir;

// Reader objects are reference counted, so the smart pointer calls release() instead of delete;
// reassigning a ReaderPtr releases the reader it held before.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};
using ReaderPtr = std::unique_ptr<TIFFXImageReader, Releaser>;

// Always returns the new reader, even when initialize fails, so callers can check the status and
// still own the object.
ReaderPtr openTiff(const std::string& path, BV_STATUS& status, bool useWorldFile = true)
{
    ReaderPtr reader(new TIFFXImageReader());
    status = reader->initialize(BVFileSpec(path), useWorldFile);
    return reader;
}

double sampleAt(const BVISceneBuffer& buf, std::uint16_t band, std::uint32_t x, std::uint32_t y)
{
    return buf.getSampleValue(x, y, band);
}

std::unique_ptr<BVISceneBuffer> readAll(TIFFXImageReader& reader, BV_STATUS& status)
{
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(BVISceneBuffer::create(reader.getPixelProps(), reader.getWidth(),
                                     reader.getHeight(), buf),
              Status::success);
    status = reader.read(BVIScene(0, 0, reader.getWidth(), reader.getHeight(), 1.0), *buf);
    return buf;
}

// Reads one whole GDAL band (1-based) as doubles in row-major order, so the sample at x,y is
// values[y * w + x].
std::vector<double> gdalBand(GDALDatasetH ds, int band)
{
    const int w = GDALGetRasterXSize(ds);
    const int h = GDALGetRasterYSize(ds);
    std::vector<double> values(static_cast<std::size_t>(w) * h);
    EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, 0, w, h, values.data(), w, h,
                           GDT_Float64, 0, 0),
              CE_None);
    return values;
}

// bilevel: 1-bit grey spans the byte (0 and 255).
enum class Expect { same, bilevel, inverted, palette };

// One written TIFF kind: bands, type and bits shape the source data, options are the GTiff
// creation options, and space and dataType are what the reader must report.
struct PixelCase {
    const char* name;
    int bands;
    GDALDataType type;
    int bits;  // significant bits of the pattern
    std::vector<const char*> options;
    BVIColorSpace space;
    BVIDataType dataType;
    Expect expect = Expect::same;
    // Allowed absolute difference per sample; the JPEG cases use 1.0 because GDAL and the reader
    // may decode lossy data slightly differently.
    double tolerance = 0.0;
    // Makes palette entries grey (all three components equal), which the reader is expected to
    // report as GRAYSCALE indices instead of expanding to RGB.
    bool greyPalette = false;
};

// Gives each band and pixel a distinct value that fits in the given bit depth. Example with bits
// 8, band 1, x 2, y 3: 14 + 39 + 29 + (6 % 5) = 83, below the range of 256, so 83 is kept.
double pattern(int band, int x, int y, int bits, GDALDataType type)
{
    // Capping at 2147483647 keeps 31-bit patterns inside the positive range of a signed 32-bit
    // value.
    const double range = bits >= 31 ? 2147483647.0 : double(1u << bits);
    double v = std::fmod(x * 7.0 + y * 13.0 + band * 29.0 + (x * y) % 5, range);
    // Signed types are shifted to centre on zero, so a 12-bit Int16 pattern spans -2048 to 2047.
    if (type == GDT_Int16 || type == GDT_Int32)
        v -= range / 2;
    // Floats get fractional and negative values, so 83 becomes about 7.667.
    if (type == GDT_Float32 || type == GDT_Float64)
        v = v / 3.0 - 20.0;
    return v;
}

std::ostream& operator<<(std::ostream& os, const PixelCase& c)
{
    return os << c.name;
}

class TIFFPixels : public ::testing::TestWithParam<PixelCase> {};

// Every kind of TIFF GDAL writes reads back with GDAL's own values.
TEST_P(TIFFPixels, MatchGdalDecode)
{
    const PixelCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    const int width = 37;
    const int height = 29;
    // The source has 37 by 29 pixels, so 16-pixel tiles and 5-row strips leave partial blocks at
    // the right and bottom edges.
    GdalDataset source = makeMemDataset(width, height, c.bands, c.type, [&](int b, int x, int y) {
        return pattern(b, x, y, c.bits, c.type);
    });
    // Palette cases put the table on band 1 of the source. Entry i has grey level g = (i * 37) %
    // 256; for i = 3 that is 111, with 144 and 33 in the other components unless the palette is
    // grey.
    if (c.expect == Expect::palette) {
        GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
        for (int i = 0; i < (1 << c.bits); ++i) {
            const short g = static_cast<short>((i * 37) % 256);
            GDALColorEntry e{g, c.greyPalette ? g : static_cast<short>(255 - g),
                             c.greyPalette ? g : static_cast<short>((i * 11) % 256), 255};
            GDALSetColorEntry(table, i, &e);
        }
        GDALSetRasterColorTable(GDALGetRasterBand(handle(source), 1), table);
        GDALDestroyColorTable(table);
    }
    createCopy("GTiff", source, path, {});
    {
        // GDALCreateCopy expects a null-terminated char* list, so the options are copied into one
        // and closed with nullptr.
        std::vector<char*> list;
        for (const char* o : c.options)
            list.push_back(const_cast<char*>(o));
        list.push_back(nullptr);
        GdalDataset copy(GDALCreateCopy(GDALGetDriverByName("GTiff"), path.c_str(),
                                        handle(source), FALSE, list.data(), nullptr, nullptr));
        // The copy is closed at the end of this block, so the file is complete on disk before GDAL
        // and the reader open it.
        ASSERT_TRUE(copy) << CPLGetLastErrorMsg();
    }
    // GDAL shows CMYK as RGBA unless asked for the stored samples.
    GdalDataset reference = openWithGdal(c.space == CMYK ? "GTIFF_RAW:" + path : path);
    ASSERT_TRUE(reference);

    BV_STATUS status = 0;
    ReaderPtr reader = openTiff(path, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    EXPECT_EQ(reader->getWidth(), static_cast<std::uint32_t>(width));
    EXPECT_EQ(reader->getHeight(), static_cast<std::uint32_t>(height));
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.space);
    EXPECT_EQ(reader->getPixelProps().getSample(0).getDataType(), c.dataType);
    std::unique_ptr<BVISceneBuffer> buf = readAll(*reader, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);

    // The loop runs over the bands the reader reports, which for palette files is three RGB bands
    // or one grey band, not the source's single band.
    const std::uint16_t bands = reader->getPixelProps().getNumSamples();
    std::size_t mismatches = 0;
    std::string first;
    GDALColorTableH table = GDALGetRasterColorTable(GDALGetRasterBand(handle(reference), 1));
    for (std::uint16_t b = 0; b < bands; ++b) {
        // For palettes the reference is always GDAL's band 1, which holds the indices; each output
        // band is then looked up through the colour table.
        const int gdalBandNumber = c.expect == Expect::palette ? 1 : b + 1;
        const std::vector<double> want = gdalBand(handle(reference), gdalBandNumber);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                double expected = want[static_cast<std::size_t>(y) * width + x];
                // GDAL returns 1-bit samples as 0 or 1, while the reader spreads them over the
                // byte, so 1 is expected as 255.
                if (c.expect == Expect::bilevel)
                    expected *= 255.0;
                // Min-is-white data is expected inverted relative to GDAL's stored values: with 1
                // bit, GDAL's 1 becomes 0; with 4 bits, 3 becomes 15 - 3 = 12.
                if (c.expect == Expect::inverted)
                    expected = c.bits == 1 ? 255.0 - 255.0 * expected
                                           : double((1u << c.bits) - 1) - expected;
                // Colour palettes expand to the c1, c2 and c3 components of the entry for the
                // stored index. Grey palettes keep the index itself.
                if (c.expect == Expect::palette && !c.greyPalette) {
                    const GDALColorEntry* e =
                        GDALGetColorEntry(table, static_cast<int>(expected));
                    expected = b == 0 ? e->c1 : b == 1 ? e->c2 : e->c3;
                }
                const double got = sampleAt(*buf, b, static_cast<std::uint32_t>(x),
                                            static_cast<std::uint32_t>(y));
                // Every mismatch is counted, but only the first is described, which keeps a
                // failure message short.
                if (std::fabs(got - expected) > c.tolerance) {
                    if (mismatches++ == 0)
                        first = "band " + std::to_string(b) + " at " + std::to_string(x) + "," +
                                std::to_string(y) + ": " + std::to_string(got) + " instead of " +
                                std::to_string(expected);
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0u) << first;

    // A scene away from the origin, through a band selection, reads the
    // same samples.
    const std::uint16_t last = static_cast<std::uint16_t>(bands - 1);
    // Selects only the last band, so the partial read also exercises band selection.
    const BVIPixel selection(reader->getPixelProps(), &last, 1);
    std::unique_ptr<BVISceneBuffer> part;
    ASSERT_EQ(BVISceneBuffer::create(selection, 11, 7, part), Status::success);
    // The 11 by 7 scene at 20,17 covers x 20 to 30 and y 17 to 23, inside the 37 by 29 image and
    // away from block boundaries.
    ASSERT_EQ(reader->read(BVIScene(20, 17, 11, 7, 1.0), *part), Status::success);
    for (std::uint32_t y = 0; y < 7; ++y)
        for (std::uint32_t x = 0; x < 11; ++x)
            ASSERT_EQ(sampleAt(*part, 0, x, y), sampleAt(*buf, last, 20 + x, 17 + y));
}

// Each name becomes the test's suffix, so names must stay unique and made of letters, digits and
// underscores.
const PixelCase kPixelCases[] = {
    {"strips_grey", 1, GDT_Byte, 8, {"BLOCKYSIZE=5"}, GRAYSCALE, UINT8},
    {"tiles_rgb_lzw", 3, GDT_Byte, 8,
     {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=LZW"}, RGB, UINT8},
    {"planar_rgb_deflate", 3, GDT_Byte, 8, {"INTERLEAVE=BAND", "COMPRESS=DEFLATE"}, RGB, UINT8},
    {"planar_tiles", 3, GDT_UInt16, 16,
     {"INTERLEAVE=BAND", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "PHOTOMETRIC=RGB"}, RGB,
     UINT16},
    {"jpeg_ycbcr", 3, GDT_Byte, 8, {"COMPRESS=JPEG", "PHOTOMETRIC=YCBCR"}, RGB, UINT8,
     Expect::same, 1.0},
    {"jpeg_ycbcr_tiles", 3, GDT_Byte, 8,
     {"COMPRESS=JPEG", "PHOTOMETRIC=YCBCR", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, RGB,
     UINT8, Expect::same, 1.0},
    {"packbits_int16", 1, GDT_Int16, 12, {"COMPRESS=PACKBITS"}, GRAYSCALE, SINT16},
    {"lzw_predictor_uint16", 2, GDT_UInt16, 16, {"COMPRESS=LZW", "PREDICTOR=2"}, MULTISPECTRAL,
     UINT16},
    {"uint32", 1, GDT_UInt32, 31, {}, GRAYSCALE, UINT32},
    {"int32_deflate", 1, GDT_Int32, 31, {"COMPRESS=DEFLATE"}, GRAYSCALE, SINT32},
    {"float32_predictor", 1, GDT_Float32, 10, {"COMPRESS=DEFLATE", "PREDICTOR=3"}, GRAYSCALE,
     FLOAT32},
    {"float64", 2, GDT_Float64, 10, {"INTERLEAVE=BAND"}, MULTISPECTRAL, FLOAT64},
    {"bits1", 1, GDT_Byte, 1, {"NBITS=1"}, GRAYSCALE, UINT8, Expect::bilevel},
    {"bits4", 1, GDT_Byte, 4, {"NBITS=4"}, GRAYSCALE, UINT8},
    {"bits12", 1, GDT_UInt16, 12, {"NBITS=12"}, GRAYSCALE, UINT16},
    {"bits24", 2, GDT_UInt32, 24, {"NBITS=24"}, MULTISPECTRAL, UINT32},
    {"bits12_rgb_tiles", 3, GDT_UInt16, 12,
     {"NBITS=12", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=LZW", "PHOTOMETRIC=RGB"},
     RGB, UINT16},
    {"bigtiff", 3, GDT_Byte, 8, {"BIGTIFF=YES", "TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"},
     RGB, UINT8},
    {"rgba", 4, GDT_Byte, 8, {"ALPHA=YES"}, RGBA, UINT8},
    {"rgba_premultiplied", 4, GDT_Byte, 8, {"ALPHA=PREMULTIPLIED"}, RGBA_PM, UINT8},
    {"cmyk", 4, GDT_Byte, 8, {"PHOTOMETRIC=CMYK"}, CMYK, UINT8},
    {"miniswhite1", 1, GDT_Byte, 1, {"NBITS=1", "PHOTOMETRIC=MINISWHITE"}, GRAYSCALE, UINT8,
     Expect::inverted},
    {"miniswhite4", 1, GDT_Byte, 4, {"NBITS=4", "PHOTOMETRIC=MINISWHITE"}, GRAYSCALE, UINT8,
     Expect::inverted},
    {"miniswhite8", 1, GDT_Byte, 8, {"PHOTOMETRIC=MINISWHITE"}, GRAYSCALE, UINT8,
     Expect::inverted},
    {"miniswhite12", 1, GDT_UInt16, 12, {"NBITS=12", "PHOTOMETRIC=MINISWHITE"}, GRAYSCALE, UINT16,
     Expect::inverted},
    {"miniswhite16", 1, GDT_UInt16, 16, {"PHOTOMETRIC=MINISWHITE"}, GRAYSCALE, UINT16,
     Expect::inverted},
    {"palette1", 1, GDT_Byte, 1, {"NBITS=1"}, RGB, UINT8, Expect::palette},
    {"palette4", 1, GDT_Byte, 4, {"NBITS=4"}, RGB, UINT8, Expect::palette},
    {"palette8", 1, GDT_Byte, 8, {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"}, RGB, UINT8,
     Expect::palette},
    {"palette4_grey", 1, GDT_Byte, 4, {"NBITS=4"}, GRAYSCALE, UINT8, Expect::palette, 0.0, true},
};

// Names each instantiated test after its case instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, TIFFPixels, ::testing::ValuesIn(kPixelCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct GeoCase {
    const char* name;
    const char* srs;  // anything OSRSetFromUserInput takes
};

class TIFFGeo : public ::testing::TestWithParam<GeoCase> {};

// Georeferencing from GeoTIFF keys: the pixel-centre origin and resolutions
// of GDAL's transform, and the same coordinate system.
TEST_P(TIFFGeo, MatchesGdal)
{
    const GeoCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(std::string(c.name) + ".tif");
    GdalDataset source = makeMemDataset(20, 10, 1, GDT_Byte, [](int, int x, int y) { return x + y; });
    // The transform has origin 500000, 4000000 and 30-unit pixels with y decreasing downward; the
    // geographic case swaps in degree values below.
    double gt[6] = {500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
    if (std::string(c.name) == "geographic")
        gt[0] = -100.0, gt[1] = 0.001, gt[3] = 40.0, gt[5] = -0.001;
    GDALSetGeoTransform(handle(source), gt);
    OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
    ASSERT_EQ(OSRSetFromUserInput(srs, c.srs), OGRERR_NONE);
    char* wkt = nullptr;
    OSRExportToWkt(srs, &wkt);
    GDALSetProjection(handle(source), wkt);
    CPLFree(wkt);
    createCopy("GTiff", source, path);

    GdalDataset reference = openWithGdal(path);
    ASSERT_TRUE(reference);
    double want[6] = {};
    ASSERT_EQ(GDALGetGeoTransform(handle(reference), want), CE_None);
    BV_STATUS status = 0;
    ReaderPtr reader = openTiff(path, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    const BVIGeoCoord& geo = reader->getGeoCoord();
    // The reader reports the centre of the upper-left pixel, while GDAL's transform gives its
    // corner: 500000 + 30 / 2 = 500015, and 4000000 - 30 / 2 = 3999985.
    EXPECT_DOUBLE_EQ(geo.getULX(), want[0] + want[1] / 2);
    EXPECT_DOUBLE_EQ(geo.getULY(), want[3] + want[5] / 2);
    EXPECT_DOUBLE_EQ(geo.getXRes(), want[1]);
    EXPECT_DOUBLE_EQ(geo.getYRes(), want[5]);
    ASSERT_TRUE(geo.hasWKT());
    // Both WKT strings are parsed and compared with OSRIsSame, so differences in text formatting
    // alone do not fail the test.
    OGRSpatialReferenceH ours = OSRNewSpatialReference(geo.getWKT());
    OGRSpatialReferenceH theirs = OSRNewSpatialReference(GDALGetProjectionRef(handle(reference)));
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_TRUE(OSRIsSame(ours, theirs)) << geo.getWKT() << "\n" << GDALGetProjectionRef(handle(reference));
    OSRDestroySpatialReference(ours);
    OSRDestroySpatialReference(theirs);
    OSRDestroySpatialReference(srs);

    const BVIMetadataRecord* record = nullptr;
    // A file with GeoTIFF keys must be labelled GeoTIFF, and each key appears as its own metadata
    // record.
    EXPECT_EQ(reader->getMetadata().getRecord("IMAGE::INPUT_FORMAT", record), Status::success);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "GeoTIFF");
    EXPECT_EQ(reader->getMetadata().getRecord("GEOTIFF_NUM::1024::GTModelTypeGeoKey", record),
              Status::success);
}

const GeoCase kGeoCases[] = {
    {"utm", "EPSG:32617"},
    {"geographic", "EPSG:4326"},
    {"transverse_mercator",
     "+proj=tmerc +lat_0=10 +lon_0=-75 +k=0.9996 +x_0=200000 +y_0=0 +datum=WGS84 +units=m"},
    {"lambert_conformal_conic",
     "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=39 +lon_0=-96 +x_0=0 +y_0=0 +datum=NAD83 +units=m"},
    {"state_plane", "EPSG:2263"},
};

INSTANTIATE_TEST_SUITE_P(Systems, TIFFGeo, ::testing::ValuesIn(kGeoCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TIFFReader, WorldFileReplacesKeysAndNoDataIsKept)
{
    TempDir dir;
    const std::string path = dir.file("image.tif");
    GdalDataset source = makeMemDataset(8, 6, 1, GDT_Int16, [](int, int x, int) { return x; });
    GDALSetRasterNoDataValue(GDALGetRasterBand(handle(source), 1), -9999);
    double gt[6] = {500000.0, 30.0, 0.0, 4000000.0, 0.0, -30.0};
    GDALSetGeoTransform(handle(source), gt);
    createCopy("GTiff", source, path);
    // A world file next to the image gives 2-unit pixels with the upper-left pixel centre at 100,
    // 200. World files already refer to pixel centres, so the values come back unchanged.
    dir.file("image.tfw", "2\n0\n0\n-2\n100\n200\n");

    BV_STATUS status = 0;
    ReaderPtr reader = openTiff(path, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getULX(), 100.0);
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getULY(), 200.0);
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getXRes(), 2.0);
    const BVIMetadataRecord* record = nullptr;
    ASSERT_EQ(reader->getMetadata().getRecord("IMAGE::INPUT_FORMAT", record), Status::success);
    // The format label changes when the world file supplies the georeferencing.
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "TIFF w/ World File");
    ASSERT_NE(reader->getNoDataPixel(), nullptr);
    // The GDAL no-data value of band 1 must survive as the reader's no-data pixel.
    EXPECT_EQ(reader->getNoDataPixel()->getSample(0).getValueAsDouble(), -9999.0);

    // Without the world file switch the keys stay.
    reader = openTiff(path, status, false);
    ASSERT_EQ(status, Status::success);
    // With the switch off, the keys give the transform origin plus half a pixel: 500000 + 15.
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getULX(), 500015.0);
}

// The factory opens .tif and .tiff files with this reader.
TEST(TIFFReader, FactoryOpensTiff)
{
    TempDir dir;
    for (const char* name : {"a.tif", "b.tiff"}) {
        const std::string path = dir.file(name);
        createCopy("GTiff", makeMemDataset(4, 3, 1, GDT_Byte, [](int, int x, int) { return x; }),
                   path);
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        // The factory may or may not hand back a manager, so both it and the stage are released
        // separately, and the manager only when one exists.
        ASSERT_EQ(createReader(BVFileSpec(path), FileType::tiff, true, &stage, &manager),
                  Status::success);
        ASSERT_NE(stage, nullptr);
        EXPECT_NE(dynamic_cast<TIFFXImageReader*>(stage), nullptr);
        stage->release();
        if (manager)
            manager->release();
    }
}

// ---- Hostile files ----

struct Bytes {
    // Holds raw file bytes, written little-endian to match the II byte order of the headers built
    // below.
    std::vector<std::uint8_t> data;
    // Low byte first, so 0x0100 is written as 00 01.
    void u16(std::uint16_t v) { data.insert(data.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); }
    void u32(std::uint32_t v)
    {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v)
    {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    // Appends one 12-byte classic TIFF directory entry: tag, type, count and a 32-bit value or
    // offset.
    void entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::uint32_t value)
    {
        u16(tag);
        u16(type);
        u32(count);
        u32(value);
    }
};

// Builds the 8-byte classic header: byte order, version 42, and the offset of the first directory.
Bytes classicHeader(std::uint32_t ifd)
{
    Bytes b;
    b.data = {'I', 'I', 42, 0};
    b.u32(ifd);
    return b;
}

struct HostileCase {
    const char* name;
    Bytes bytes;
};

std::vector<HostileCase> hostileCases()
{
    std::vector<HostileCase> cases;
    {
        Bytes b = classicHeader(8);
        b.u16(0xFFFF);  // far more entries than the file holds
        b.entry(256, 3, 1, 1);
        cases.push_back({"huge_entry_count", b});
    }
    {
        Bytes b = classicHeader(8);
        b.u16(1);
        b.entry(33550, 12, 0x20000000, 16);  // 4 GiB of doubles
        b.u32(0);
        cases.push_back({"huge_value_count", b});
    }
    {
        Bytes b = classicHeader(8);
        b.u16(1);
        b.entry(273, 4, 4, 0x7FFFFFF0);  // values past the end
        b.u32(0);
        cases.push_back({"offset_past_end", b});
    }
    {
        // An offset of 0 would make the directory overlap the 8-byte header itself.
        Bytes b = classicHeader(0);  // the directory would be the header
        b.u16(0);
        cases.push_back({"directory_in_header", b});
    }
    {
        Bytes b = classicHeader(0x7FFFFFFF);
        cases.push_back({"directory_past_end", b});
    }
    {
        // BigTIFF header: version 43, an offset size of 8, a zero pad, then a 64-bit directory
        // offset of 16, which is right after the header.
        Bytes b;
        b.data = {'I', 'I', 43, 0};
        b.u16(8);
        b.u16(0);
        b.u64(16);
        b.u64(0x1000000000000000ull);  // BigTIFF entry count
        cases.push_back({"bigtiff_huge_entry_count", b});
    }
    {
        Bytes b;
        b.data = {'I', 'I', 43, 0};
        b.u16(8);
        b.u16(0);
        b.u64(16);
        b.u64(1);
        b.u16(33550);
        b.u16(12);
        // 0x2000000000000000 times 8 is exactly 2^64, which wraps to zero in 64-bit arithmetic.
        b.u64(0x2000000000000000ull);  // count x 8 overflows 64 bits
        b.u64(40);
        cases.push_back({"bigtiff_count_overflow", b});
    }
    return cases;
}

TEST(TIFFReader, HostileDirectoriesGiveBadIfd)
{
    TempDir dir;
    // Every hand-built file must be rejected with badDirectory, not some other status, and not by
    // a crash or an oversized allocation.
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(std::string(c.name) + ".tif");
        // The temporary stream is flushed and closed at the end of the statement, before the
        // reader opens the file.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data.data()),
                   static_cast<std::streamsize>(c.bytes.data.size()));
        BV_STATUS status = 0;
        ReaderPtr reader = openTiff(path, status);
        EXPECT_EQ(status, GeoTIFFStatus::badDirectory) << getStatusMessage(status);
    }
}

// Without keys, the resolution tags give a scale; the compression is named
// in the metadata; a grey palette leaves indices and carries its table.
TEST(TIFFReader, ResolutionTagsCompressionAndGreyPalette)
{
    TempDir dir;
    const std::string path = dir.file("scan.tif");
    GdalDataset source = makeMemDataset(8, 4, 1, GDT_Byte, [](int, int x, int) { return x; });
    GDALSetMetadataItem(handle(source), "TIFFTAG_XRESOLUTION", "300", nullptr);
    GDALSetMetadataItem(handle(source), "TIFFTAG_YRESOLUTION", "300", nullptr);
    GDALColorTableH table = GDALCreateColorTable(GPI_RGB);
    for (int i = 0; i < 16; ++i) {
        const short g = static_cast<short>(i * 17);
        const GDALColorEntry e{g, g, g, 255};
        GDALSetColorEntry(table, i, &e);
    }
    GDALSetRasterColorTable(GDALGetRasterBand(handle(source), 1), table);
    GDALDestroyColorTable(table);
    createCopy("GTiff", source, path, {"NBITS=4", "COMPRESS=PACKBITS"});

    BV_STATUS status = 0;
    ReaderPtr reader = openTiff(path, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    // With no geo keys, 300 pixels per unit gives a pixel size of 1/300, with y decreasing
    // downward.
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getXRes(), 1.0 / 300);
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getYRes(), -1.0 / 300);
    // The origin is the bottom-left corner, so the top row's centre in this 4-row image lies (4 -
    // 1) / 300 above it.
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getULY(), 3.0 / 300);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), GRAYSCALE);
    EXPECT_EQ(reader->getPixelProps().getNumSamples(), 1);
    ASSERT_NE(reader->getPixelLookupTable(), nullptr);
    EXPECT_EQ(reader->getPixelLookupTable()->getTableSize(), 16u);
    // The 4-bit palette keeps its 16 entries; entry 15 is 15 * 17 = 255.
    EXPECT_EQ(static_cast<const std::uint8_t*>(reader->getPixelLookupTable()->getTableData())[15],
              255);
    const BVIMetadataRecord* record = nullptr;
    ASSERT_EQ(reader->getMetadata().getRecord("IMAGE::INPUT_COMPRESSION_FORMAT", record),
              Status::success);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "Pack-bits encoding");
    ASSERT_EQ(reader->getMetadata().getRecord("IMAGE::INPUT_FORMAT", record), Status::success);
    EXPECT_STREQ(*static_cast<const char* const*>(record->getScalarData()), "TIFF");
    std::unique_ptr<BVISceneBuffer> buf = readAll(*reader, status);
    ASSERT_EQ(status, Status::success);
    // The grey palette leaves indices unexpanded, so pixel 7,2 reads back its index 7.
    EXPECT_EQ(sampleAt(*buf, 0, 7, 2), 7.0);
}

TEST(TIFFReader, NotATiffFile)
{
    TempDir dir;
    BV_STATUS status = 0;
    // A text file long enough to hold a header must be rejected as not TIFF, which is a different
    // status from a file that cannot be opened.
    ReaderPtr reader = openTiff(dir.file("notes.tif", "just some text, long enough\n"), status);
    EXPECT_EQ(status, TIFFStatus::invalidFormat);
    // Here dir.file names a path without writing it, so the file does not exist.
    reader = openTiff(dir.file("missing.tif"), status);
    EXPECT_EQ(status, TIFFStatus::cannotOpen);
}

// Files with bytes changed here and there open or fail with a status, and
// whatever opens reads or fails with a status: no crash, no sanitizer report.
TEST(TIFFReader, DamagedFilesFailCleanly)
{
    TempDir dir;
    const std::string base = dir.file("base.tif");
    const std::vector<std::vector<const char*>> kinds = {
        {"TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=LZW"},
        {"NBITS=4", "COMPRESS=DEFLATE", "BLOCKYSIZE=3"},
        {"INTERLEAVE=BAND", "COMPRESS=PACKBITS", "BIGTIFF=YES"},
    };
    // A fixed seed for this linear congruential generator makes the damaged files the same on
    // every run.
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (const auto& options : kinds) {
        GdalDataset source =
            makeMemDataset(33, 21, 3, GDT_Byte, [](int b, int x, int y) { return b * 50 + x * y; });
        std::vector<char*> list;
        for (const char* o : options)
            list.push_back(const_cast<char*>(o));
        list.push_back(nullptr);
        GdalDataset copy(GDALCreateCopy(GDALGetDriverByName("GTiff"), base.c_str(),
                                        handle(source), FALSE, list.data(), nullptr, nullptr));
        ASSERT_TRUE(copy);
        // Closes the GDAL dataset so the file is complete before its bytes are read back.
        copy.reset();
        std::ifstream in(base, std::ios::binary);
        const std::vector<char> good((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
        for (int round = 0; round < 300; ++round) {
            std::vector<char> bytes = good;
            // Each round changes one to four bytes of a fresh copy of the intact file.
            const int flips = 1 + static_cast<int>(next() % 4);
            for (int f = 0; f < flips; ++f) {
                // Mostly the header and directory, where sizes live.
                const std::size_t limit = next() % 2 ? std::min<std::size_t>(bytes.size(), 400)
                                                     : bytes.size();
                // Uses the top byte of a generator value as the new byte, since the high bits of
                // this generator vary more than the low ones.
                bytes[next() % limit] = static_cast<char>(next() >> 24);
            }
            const std::string path = dir.file("damaged.tif");
            std::ofstream(path, std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            BV_STATUS status = 0;
            ReaderPtr reader = openTiff(path, status);
            if (status != Status::success)
                continue;
            // Width and height are multiplied in 64 bits, and damaged sizes above about a million
            // pixels are skipped so the buffer stays small.
            const std::uint64_t pixels = std::uint64_t{reader->getWidth()} * reader->getHeight();
            if (pixels > (1u << 20))
                continue;
            (void)readAll(*reader, status);
        }
    }
}

// A file cut short inside its image data fails the read with libtiff's
// message instead of handing back what the buffer held.
TEST(TIFFReader, TruncatedDataIsAnError)
{
    TempDir dir;
    const std::string path = dir.file("cut.tif");
    createCopy("GTiff", makeMemDataset(64, 64, 1, GDT_Byte, [](int, int x, int y) { return x ^ y; }),
               path, {"BLOCKYSIZE=8"});
    const auto size = std::filesystem::file_size(path);
    BV_STATUS status = 0;
    // Checks that the intact file opens, so any later failure comes from the cut.
    ReaderPtr full = openTiff(path, status);
    ASSERT_EQ(status, Status::success);
    // Where the directory sits decides what can be cut; GDAL writes it first.
    std::filesystem::resize_file(path, size - 100);
    ReaderPtr reader = openTiff(path, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    std::unique_ptr<BVISceneBuffer> buf = readAll(*reader, status);
    // The failure must be reported as a library error carrying the libtiff message, rather than as
    // success with a partly filled buffer.
    EXPECT_EQ(status, TIFFStatus::libraryError);
    EXPECT_NE(std::string(getStatusMessage(status)).find("TIFF: internal error"), std::string::npos)
        << getStatusMessage(status);
}

} // namespace
