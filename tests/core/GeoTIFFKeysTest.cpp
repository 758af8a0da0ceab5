/*
 * Tests TIFF directory parsing and the conversion between GeoTIFF keys, metadata records, geo
 * coordinates and WKT. Hand-built byte images pass through an in-memory stream into readDirectory,
 * covering both byte orders, BigTIFF, bad headers and truncated files. Key directories built in
 * memory then go through directoryToMetadata, wktFromDirectory and metadataToDirectory. These
 * tests check the pixel-centre origin shift, the bounds on key counts and parameter offsets, round
 * trips through metadata, and EPSG lookups. Spatial systems are compared through the OGR C API.
 */
#include "base/StatusCodes.h"
#include "core/GeoCoord.h"
#include "core/GeoTIFFKeys.h"
#include "core/StandardMetadata.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <gtest/gtest.h>

#include <ogr_srs_api.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Little-endian or big-endian bytes of a TIFF file under construction.
struct Bytes {
    // Selects the byte order for every later put; it must be set before the first put, since bytes
    // already written are not reordered.
    bool big = false;
    std::vector<std::uint8_t> data;
    // Appends the low size bytes of v, most significant first when big is set and least
    // significant first otherwise; put(42, 2) gives 0x2A 0x00 in little-endian order and 0x00 0x2A
    // in big-endian order.
    void put(std::uint64_t v, int size)
    {
        for (int i = 0; i < size; ++i) {
            const int shift = big ? 8 * (size - 1 - i) : 8 * i;
            data.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
};

// Writes the bytes into a growable memory stream and rewinds it so readDirectory parses from the
// header; the EXPECTs flag a stream that could not hold the bytes.
BV_STATUS readBytes(const std::vector<std::uint8_t>& bytes, BVTIFFDirectory& dir)
{
    BVIODynamicMemStream stream;
    EXPECT_EQ(stream.initialize(0, 2.0f), Status::success);
    EXPECT_EQ(stream.open(), Status::success);
    EXPECT_EQ(stream.writeFrom(bytes), bytes.size());
    // Without this seek the stream would sit at its end after the write, and the reader would find
    // no header.
    EXPECT_EQ(stream.seek(0, BVIOStreamInf::kSeekStart), Status::success);
    return readDirectory(stream, dir);
}

// A classic or BigTIFF file of one directory holding a SHORT inline, a
// DOUBLE pair out of line and a RATIONAL, in either byte order.
std::vector<std::uint8_t> smallFile(bool big, bool bigTiff)
{
    Bytes b;
    b.big = big;
    b.data = big ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
    const int off = bigTiff ? 8 : 4;
    const int cnt = bigTiff ? 8 : 4;
    b.put(bigTiff ? 43 : 42, 2);
    // BigTIFF's header also carries the offset size 8 and a zero reserved word, so its first
    // directory starts at 16 instead of 8.
    if (bigTiff) {
        b.put(8, 2);
        b.put(0, 2);
    }
    const std::uint64_t ifd = bigTiff ? 16 : 8;
    b.put(ifd, off);
    // The directory's entry count, a 2-byte SHORT in classic TIFF and 8 bytes in BigTIFF.
    b.put(3, bigTiff ? 8 : 2);
    const std::uint64_t entrySize = bigTiff ? 20 : 12;
    // First byte after the directory, where out-of-line values go: classic 8 + 2 + 3·12 + 4 = 50;
    // BigTIFF 16 + 8 + 3·20 + 8 = 92.
    const std::uint64_t extra = ifd + (bigTiff ? 8 : 2) + 3 * entrySize + off;
    // Tag 256 of type 3 (SHORT), count 1, value 77; the next put zero-pads the 2-byte value to
    // fill the offset field.
    b.put(256, 2);
    b.put(3, 2);
    b.put(1, cnt);
    b.put(77, 2);
    b.put(0, off - 2);
    // Tag 282 of type 5 (RATIONAL), one value; its two LONGs make 300/2 = 150.
    b.put(282, 2);
    b.put(5, 2);
    b.put(1, cnt);
    // Eight bytes fit BigTIFF's value field, so the rational is inline there; classic TIFF points
    // past the 16 bytes of doubles, to 50 + 16 = 66.
    if (bigTiff) {
        b.put(300, 4);
        b.put(2, 4);
    } else {
        b.put(extra + 16, off);
    }
    // Tag 33550 of type 12 (DOUBLE), count 2; 16 bytes never fit inline, so both layouts point to
    // extra.
    b.put(33550, 2);
    b.put(12, 2);
    b.put(2, cnt);
    b.put(extra, off);
    b.put(0, off);  // no next directory
    double values[2] = {30.5, -2.25};
    for (double v : values) {
        std::uint64_t bits;
        // Copies the double's bit pattern so put writes it in the file's byte order like any other
        // 8-byte integer.
        std::memcpy(&bits, &v, 8);
        b.put(bits, 8);
    }
    // Classic files end with the out-of-line rational at 66, making 74 bytes in all.
    if (!bigTiff) {
        b.put(300, 4);
        b.put(2, 4);
    }
    return b.data;
}

TEST(GeoTIFFDirectory, ReadsBothByteOrdersAndBigTIFF)
{
    for (bool big : {false, true}) {
        for (bool bigTiff : {false, true}) {
            SCOPED_TRACE(std::string(big ? "MM" : "II") + (bigTiff ? " BigTIFF" : " classic"));
            BVTIFFDirectory dir;
            ASSERT_EQ(readBytes(smallFile(big, bigTiff), dir), Status::success);
            // Each of the four combinations of byte order and TIFF variant must yield all three
            // entries with the same values.
            ASSERT_EQ(dir.getEntries().size(), 3u);
            EXPECT_EQ(getValueAsDouble(*dir.find(256), 0), 77.0);
            EXPECT_EQ(getValueAsDouble(*dir.find(282), 0), 150.0);
            EXPECT_EQ(getValueAsDouble(*dir.find(33550), 0), 30.5);
            EXPECT_EQ(getValueAsDouble(*dir.find(33550), 1), -2.25);
            // Index 2 is past the DOUBLE's count of 2, and the test expects NaN for it.
            EXPECT_TRUE(std::isnan(getValueAsDouble(*dir.find(33550), 2)));
            EXPECT_TRUE(hasGeoTIFFTags(dir));
        }
    }
}

TEST(GeoTIFFDirectory, HeadersThatAreNotTIFFGiveOne)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Each case has a broken header field: the byte-order mark, the version, BigTIFF's offset size
    // (4 instead of 8), or BigTIFF's reserved word.
    const Case cases[] = {
        {"not a byte order", {'X', 'X', 42, 0, 8, 0, 0, 0}},
        {"version 44", {'I', 'I', 44, 0, 8, 0, 0, 0}},
        {"big-endian BigTIFF with 4-byte offsets", {'M', 'M', 0, 43, 0, 4, 0, 0, 0, 0, 0, 16}},
        {"BigTIFF with a non-zero reserved word", {'I', 'I', 43, 0, 8, 0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVTIFFDirectory dir;
        EXPECT_EQ(readBytes(c.bytes, dir), Status::failure);
    }
    BVTIFFDirectory dir;
    // Three bytes are too few to hold a header, and this gives badDirectory instead of the failure
    // status of the cases above.
    EXPECT_EQ(readBytes({'I', 'I', 42}, dir), GeoTIFFStatus::badDirectory);
}

TEST(GeoTIFFDirectory, CutShortFilesGiveBadIfd)
{
    // The 74-byte classic file; every shorter prefix from 4 bytes up cuts off the offset, the
    // entries or an out-of-line value.
    const std::vector<std::uint8_t> whole = smallFile(false, false);
    // Every proper prefix long enough to be a header misses some value.
    for (std::size_t size = 4; size < whole.size(); ++size) {
        SCOPED_TRACE(size);
        BVTIFFDirectory dir;
        EXPECT_EQ(readBytes({whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)}, dir),
                  GeoTIFFStatus::badDirectory);
    }
}

// Key directory helpers: header then 4 SHORTs per key.
BVTIFFDirectory keyDirectory(std::vector<std::uint16_t> keys, std::vector<double> doubles = {},
                             std::string ascii = {})
{
    // Key SHORTs go in as given, so a test can write counts and offsets that disagree with the
    // data; the double and text tags are added only when non-empty, which lets the "without their
    // tag" case leave them out.
    BVTIFFDirectory dir;
    dir.setShorts(TIFFTag::geoKeyDirectory, keys);
    if (!doubles.empty())
        dir.setDoubles(TIFFTag::geoDoubleParams, doubles);
    if (!ascii.empty())
        dir.setAscii(TIFFTag::geoAsciiParams, ascii);
    return dir;
}

void addTiePoint(BVTIFFDirectory& dir, double sx, double sy, double x, double y)
{
    // Sets the pixel size and ties raster point (0, 0, 0) to model point (x, y, 0); the third
    // scale is 0 because only 2-D placement is used.
    const double scale[3] = {sx, sy, 0};
    const double tie[6] = {0, 0, 0, x, y, 0};
    dir.setDoubles(TIFFTag::modelPixelScale, scale);
    dir.setDoubles(TIFFTag::modelTiePoint, tie);
}

TEST(GeoTIFFKeys, RasterTypeMovesTheOriginToThePixelCentre)
{
    struct Case {
        std::uint16_t rasterType;
        double ulx;
        double uly;
    };
    // With raster type 1 the reported origin moves half a 30-unit pixel inward, 500000 + 15 and
    // 4000000 − 15; with type 2 it stays at the tie point.
    for (const Case& c : {Case{1, 500015, 3999985}, Case{2, 500000, 4000000}}) {
        SCOPED_TRACE(c.rasterType);
        // Header claims 3 keys; key 1025 carries the raster type under test and key 3072 carries
        // code 32611, which the WKT check below finds as UTM zone 11N.
        BVTIFFDirectory dir =
            keyDirectory({1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, c.rasterType, 3072, 0, 1, 32611});
        addTiePoint(dir, 30, 30, 500000, 4000000);
        BVIMetadataDatabase md;
        BVIGeoCoord geo;
        ASSERT_EQ(directoryToMetadata(dir, md, &geo), Status::success);
        EXPECT_EQ(geo.getULX(), c.ulx);
        EXPECT_EQ(geo.getULY(), c.uly);
        EXPECT_EQ(geo.getXRes(), 30.0);
        // Y resolution comes out negative, so rows run downward from the upper-left origin.
        EXPECT_EQ(geo.getYRes(), -30.0);
        ASSERT_TRUE(geo.hasWKT());
        EXPECT_NE(std::string(geo.getWKT()).find("UTM zone 11N"), std::string::npos);
        // Each key is stored as a numeric record named by id and key name, next to a second record
        // under GEOTIFF_CHAR.
        EXPECT_TRUE(md.hasTag("GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey"));
        EXPECT_TRUE(md.hasTag("GEOTIFF_CHAR::ProjectedCSTypeGeoKey"));
        EXPECT_TRUE(md.hasTag("IMAGE::XY_ORIGIN"));
        EXPECT_TRUE(metadataHasGeoTIFFKeys(md));
    }
}

TEST(GeoTIFFKeys, KeyCountIsBoundedByTheTag)
{
    // Claims 10 keys, holds 5.
    std::vector<std::uint16_t> shorts = {1, 1, 0, 10};
    // Five keys of 4 SHORTs each follow the header; the 24 SHORTs are 20 fewer than the 44 needed
    // for the claimed 10.
    for (std::uint16_t k = 0; k < 5; ++k)
        shorts.insert(shorts.end(), {static_cast<std::uint16_t>(4000 + k), 0, 1, k});
    BVIMetadataDatabase md;
    // The call reports tagNotFound for the missing keys but keeps the five it could read, as the
    // count below checks.
    EXPECT_EQ(directoryToMetadata(keyDirectory(shorts), md), Status::tagNotFound);
    std::uint32_t numeric = 0;
    const BVIMetadataRecord* record = nullptr;
    for (std::uint32_t i = 0; i < md.getRecordCount(); ++i)
        if (md.getRecordAt(i, record) == Status::success &&
            std::string(record->getTagName()).starts_with("GEOTIFF_NUM::"))
            ++numeric;
    EXPECT_EQ(numeric, 5u);
}

TEST(GeoTIFFKeys, MalformedKeysFailWithoutReadingOutside)
{
    struct Case {
        const char* name;
        BVTIFFDirectory dir;
    };
    const Case cases[] = {
        {"doubles past their tag", keyDirectory({1, 1, 0, 1, 2057, 34736, 3, 1}, {1.0, 2.0, 3.0})},
        {"doubles without their tag", keyDirectory({1, 1, 0, 1, 2057, 34736, 1, 0})},
        {"text past its tag", keyDirectory({1, 1, 0, 1, 1026, 34737, 20, 0}, {}, "short|")},
        {"text of count 0", keyDirectory({1, 1, 0, 1, 1026, 34737, 0, 0}, {}, "name|")},
        {"unknown location", keyDirectory({1, 1, 0, 1, 1026, 999, 1, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BVIMetadataDatabase md;
        EXPECT_EQ(directoryToMetadata(c.dir, md), Status::failure);
        std::string wkt;
        EXPECT_EQ(wktFromDirectory(c.dir, wkt), Status::failure);
    }
}

// Keys, geo records and back: the rebuilt directory gives the same records.
TEST(GeoTIFFKeys, MetadataRoundTrip)
{
    // Key 1026 takes 6 characters from offset 0 of "hello|", and the stored citation lacks the
    // closing '|'.
    BVTIFFDirectory dir = keyDirectory(
        {1, 1, 0, 4, 1024, 0, 1, 1, 1025, 0, 1, 1, 1026, 34737, 6, 0, 3072, 0, 1, 32611}, {},
        "hello|");
    addTiePoint(dir, 30, 30, 500000, 4000000);
    BVIMetadataDatabase md;
    ASSERT_EQ(directoryToMetadata(dir, md), Status::success);
    const BVIMetadataRecord* citation = nullptr;
    ASSERT_EQ(md.getRecord("GEOTIFF_NUM::1026::GTCitationGeoKey", citation), Status::success);
    EXPECT_STREQ(*static_cast<const char* const*>(citation->getScalarData()), "hello");

    // Rebuilding a directory from the records and reading it again must give the same records and
    // the same half-pixel-shifted origin.
    BVTIFFDirectory back;
    ASSERT_EQ(metadataToDirectory(md, back), Status::success);
    BVIMetadataDatabase again;
    BVIGeoCoord geo;
    ASSERT_EQ(directoryToMetadata(back, again, &geo), Status::success);
    EXPECT_EQ(geo.getULX(), 500015.0);
    EXPECT_EQ(geo.getULY(), 3999985.0);
    for (const char* name : {"GEOTIFF_NUM::1026::GTCitationGeoKey",
                             "GEOTIFF_NUM::3072::ProjectedCSTypeGeoKey", "IMAGE::WKT"})
        EXPECT_TRUE(again.hasTag(name)) << name;

    std::string wkt;
    ASSERT_EQ(wktFromMetadata(md, wkt), Status::success);
    EXPECT_NE(wkt.find("UTM zone 11N"), std::string::npos);
}

TEST(GeoTIFFKeys, OverlongTextIsRefused)
{
    BVIMetadataDatabase md;
    BVIStandardMetadata records(&md);
    // The limit is one below the largest SHORT: 65535 characters fail and 65534 succeed, which
    // fits a stored count that also includes the '|' end mark.
    const std::string text(65535, 'x');
    ASSERT_EQ(records.writeAsciiScalar("GEOTIFF_NUM::1026::GTCitationGeoKey", text.c_str()),
              Status::success);
    BVTIFFDirectory dir;
    EXPECT_EQ(metadataToDirectory(md, dir), Status::failure);
    ASSERT_EQ(records.writeAsciiScalar("GEOTIFF_NUM::1026::GTCitationGeoKey",
                                       text.substr(1).c_str()),
              Status::success);
    EXPECT_EQ(metadataToDirectory(md, dir), Status::success);
}

TEST(GeoTIFFKeys, WktOnlyMetadataBecomesKeys)
{
    std::string utm;
    // Metadata holding only WKT, with no key records, must still be turned into a key directory
    // whose WKT describes the same system.
    ASSERT_EQ(wktFromEPSG(32633, utm), Status::success);
    BVIMetadataDatabase md;
    BVIStandardMetadata records(&md);
    ASSERT_EQ(records.writeGeoCoord(BVIGeoCoord(15, 25, 10, -10, 0, 0, utm.c_str())),
              Status::success);
    BVTIFFDirectory dir;
    ASSERT_EQ(metadataToDirectory(md, dir), Status::success);
    ASSERT_NE(dir.find(TIFFTag::geoKeyDirectory), nullptr);
    std::string wkt;
    ASSERT_EQ(wktFromDirectory(dir, wkt), Status::success);
    OGRSpatialReferenceH a = OSRNewSpatialReference(utm.c_str());
    OGRSpatialReferenceH b = OSRNewSpatialReference(wkt.c_str());
    EXPECT_TRUE(OSRIsSame(a, b)) << wkt;
    OSRDestroySpatialReference(a);
    OSRDestroySpatialReference(b);
}

// Whatever the keys define, a root EPSG code left in the text names that
// same system; keys mixing a code with other parameters are the test.
TEST(GeoTIFFKeys, RootAuthorityNamesTheTextsSystem)
{
    // Each set names a system by EPSG code and also gives a parameter that the code already fixes.
    const std::vector<std::vector<std::uint16_t>> keySets = {
        // Geographic by code 4326 with the prime meridian of Paris.
        {1, 1, 0, 3, 1024, 0, 1, 2, 2048, 0, 1, 4326, 2051, 0, 1, 8903},
        // UTM 11N by code with linear units in feet.
        {1, 1, 0, 3, 1024, 0, 1, 1, 3072, 0, 1, 32611, 3076, 0, 1, 9002},
    };
    for (const auto& keys : keySets) {
        std::string wkt;
        ASSERT_EQ(wktFromDirectory(keyDirectory(keys), wkt), Status::success);
        OGRSpatialReferenceH srs = OSRNewSpatialReference(wkt.c_str());
        ASSERT_NE(srs, nullptr) << wkt;
        const char* name = OSRGetAuthorityName(srs, nullptr);
        const char* code = OSRGetAuthorityCode(srs, nullptr);
        // Only WKT with a root EPSG authority is checked; if the authority is absent, nothing is
        // asserted.
        if (name != nullptr && code != nullptr && std::string(name) == "EPSG") {
            OGRSpatialReferenceH byCode = OSRNewSpatialReference(nullptr);
            ASSERT_EQ(OSRImportFromEPSG(byCode, std::atoi(code)), OGRERR_NONE);
            EXPECT_TRUE(OSRIsSame(srs, byCode)) << wkt;
            OSRDestroySpatialReference(byCode);
        }
        OSRDestroySpatialReference(srs);
    }
}

TEST(GeoTIFFKeys, EpsgCodes)
{
    std::string wkt;
    EXPECT_EQ(wktFromEPSG(4326, wkt), Status::success);
    EXPECT_NE(wkt.find("WGS 84"), std::string::npos);
    // Code 1 names no EPSG system and gets its own status, not a generic failure.
    EXPECT_EQ(wktFromEPSG(1, wkt), GeoTIFFStatus::noEpsgSystem);

    BVIMetadataDatabase md;
    BVIStandardMetadata records(&md);
    ASSERT_EQ(records.writeProjectedCSType(26915), Status::success);
    // A projected code alone is not enough; the lookup also needs the datum and unit records
    // written below.
    EXPECT_EQ(wktFromEPSGMetadata(md, wkt), Status::tagNotFound);
    ASSERT_EQ(records.writeHorizontalDatum(6269), Status::success);
    ASSERT_EQ(records.writeHorizontalUnits(9001), Status::success);
    ASSERT_EQ(wktFromEPSGMetadata(md, wkt), Status::success);
    EXPECT_NE(wkt.find("UTM zone 15N"), std::string::npos);
}

} // namespace
