// Header fields, security groups, tagged record extensions, text, graphic
// and data extension segments as records; georeferencing from every corner
// kind compared with GDAL's.

#include "NITFRewrite.h"
#include "NITFTestSupport.h"

#include "core/Mgrs.h"
#include "nitf/NITFImageSegment.h"
#include "support/FreshStatusData.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace Brevant {
namespace {

using namespace NITFTest;

// Writes small NITF files through GDAL with header, security, TRE, text, graphic and data
// extension options, opens them with openImage and checks records published under names such as
// NITF::FH000:: for the file header and NITF::IM001:: for the first image. The georeferencing
// tests compare the stage's geo coordinate with GDAL's transform and spatial reference for each
// ICORDS kind. They rewrite corner bytes to cover MGRS, geocentric and version 2.0 forms that the
// options here do not produce. Other tests patch ILOC, FBKGC, the user area pointer or the
// version, writing the changed bytes back before opening.
class NITFMetadataTest : public TestSupport::FreshStatusData {
protected:
    StageTest::TempDir dir;

    // Writes under the fixture's temporary directory; a failed write is an EXPECT failure and the
    // path is still returned.
    std::string write(const std::string& name, RasterSpec s)
    {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeNitf(path, s));
        return path;
    }
};

// A 20 x 10 raster with only the given options; band count and type stay at RasterSpec's defaults.
RasterSpec small(std::vector<std::string> options = {})
{
    RasterSpec s;
    s.width = 20;
    s.height = 10;
    s.options = std::move(options);
    return s;
}

// Pads with blanks to the field width, since text records keep the fixed-width field padding; text
// must not be longer than width.
std::string padded(const std::string& text, std::size_t width)
{
    return text + std::string(width - text.size(), ' ');
}

// ---- Georeferencing ----

struct GeoCase {
    const char* name;
    std::array<double, 6> transform;
    int epsg;
    std::vector<std::string> options;
    // The ICORDS letter the segment must report and the ICORDS record must hold.
    char icords;
};

TEST_F(NITFMetadataTest, GeoreferencingFromEveryCornerKindMatchesGdal)
{
    // G and D use EPSG 4326 with steps of two arc seconds and 0.001 degrees; N and S are UTM zones
    // 31 north and 33 south with 10 m and 30 m steps, written without an ICORDS option.
    const GeoCase cases[] = {
        {"G", {2.0, 2.0 / 3600, 0, 45.0, 0, -2.0 / 3600}, 4326, {"ICORDS=G"}, 'G'},
        {"D", {-93.0, 0.001, 0, 45.0, 0, -0.001}, 4326, {"ICORDS=D"}, 'D'},
        {"N", {500000, 10, 0, 4500000, 0, -10}, 32631, {}, 'N'},
        {"S", {300000, 30, 0, 7000000, 0, -30}, 32733, {}, 'S'},
    };
    for (const GeoCase& c : cases) {
        SCOPED_TRACE(c.name);
        RasterSpec s = small(c.options);
        s.width = 64;
        s.height = 48;
        s.transform = c.transform;
        s.epsg = c.epsg;
        const std::string path = write(std::string(c.name) + ".ntf", s);
        Opened opened = openImage(path);
        ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
        const auto* segment = opened.manager->getImageSegment(1);
        EXPECT_EQ(segment->coordinateKind(), c.icords);
        EXPECT_FALSE(opened.stage->isGeoCoordImplicit());
        const BVIGeoCoord& geo = opened.stage->getGeoCoord();
        const TestSupport::GdalRaster gdal = gdalImage(path);
        // GDAL's corners are pixel edges, ours pixel centres; the steps
        // come from the corner distance over the width (or height).
        const double xres = gdal.transform[1], yres = gdal.transform[5];
        EXPECT_NEAR(geo.getULX(), gdal.transform[0] + xres / 2, std::fabs(xres) * 1e-3);
        EXPECT_NEAR(geo.getULY(), gdal.transform[3] + yres / 2, std::fabs(yres) * 1e-3);
        // For the N case, 64 pixels wide with GDAL's step of 10, our step must be 10 x 63 / 64 =
        // 9.84375, with a tolerance of a thousandth of the step.
        EXPECT_NEAR(geo.getXRes(), xres * (s.width - 1) / s.width, std::fabs(xres) * 1e-3);
        EXPECT_NEAR(geo.getYRes(), yres * (s.height - 1) / s.height, std::fabs(yres) * 1e-3);
        EXPECT_EQ(geo.getXRot(), 0.0);
        EXPECT_EQ(geo.getYRot(), 0.0);
        ASSERT_NE(geo.getWKT(), nullptr);
        // Spatial references are compared with IsSame, not as WKT text, so differences in wording
        // do not matter.
        OGRSpatialReference ours, theirs;
        ours.importFromWkt(geo.getWKT());
        theirs.importFromEPSG(c.epsg);
        EXPECT_TRUE(ours.IsSame(&theirs)) << geo.getWKT();
        EXPECT_EQ(textRecord(opened.stage->getMetadata(), "NITF::IM001::ICORDS"),
                  std::string(1, c.icords));
    }
}

TEST_F(NITFMetadataTest, MgrsCornersGiveTheUtmGeoreferencing)
{
    RasterSpec s = small();
    s.width = 64;
    s.height = 48;
    s.transform = std::array<double, 6>{500000, 10, 0, 4500000, 0, -10};
    s.epsg = 32631;
    const std::string utm = write("utm.ntf", s);
    std::vector<std::uint8_t> f = readBytes(utm);
    // at is the ICORDS byte; the four 15-character IGEOLO corners follow it.
    const std::size_t at = headerLength(f) + IM::ICORDS;
    ASSERT_EQ(f[at], 'N');
    std::string corners;
    for (int i = 0; i < 4; ++i) {
        // Each UTM corner is a two-digit zone, a six-digit easting at offset 2 and a seven-digit
        // northing at offset 8.
        const std::string text = fieldAt(f, at + 1 + 15 * i, 15);
        const double easting = std::stod(text.substr(2, 6));
        const double northing = std::stod(text.substr(8, 7));
        // Each corner becomes a 15-character MGRS string in zone 31T and is read back with
        // mgrsToUtm, so the easting must survive the round trip before the file is rewritten.
        corners += mgrsZone31T(easting, northing);
        BVIUtmPosition check;
        ASSERT_EQ(mgrsToUtm(corners.substr(15 * i, 15), check), Status::success);
        EXPECT_NEAR(check.easting, easting, 1e-6);
    }
    // Switching ICORDS to U and writing the MGRS corners over IGEOLO gives a second file whose
    // georeferencing must equal the UTM file's exactly.
    f[at] = 'U';
    putField(f, at + 1, corners);
    const std::string mgrs = dir.file("mgrs.ntf");
    writeBytes(mgrs, f);

    Opened a = openImage(utm), b = openImage(mgrs);
    ASSERT_EQ(a.status, Status::success);
    ASSERT_EQ(b.status, Status::success) << getStatusMessage(b.status);
    EXPECT_EQ(b.manager->getImageSegment(1)->coordinateKind(), 'U');
    EXPECT_TRUE(a.stage->getGeoCoord() == b.stage->getGeoCoord());
    const TestSupport::GdalRaster gdal = gdalImage(mgrs);
    EXPECT_NEAR(b.stage->getGeoCoord().getULX(), gdal.transform[0] + gdal.transform[1] / 2, 1e-3);
    EXPECT_NEAR(b.stage->getGeoCoord().getULY(), gdal.transform[3] + gdal.transform[5] / 2, 1e-3);
}

TEST_F(NITFMetadataTest, GeocentricLatitudesBecomeGeodetic)
{
    RasterSpec s = small({"ICORDS=G"});
    s.transform = std::array<double, 6>{2.0, 2.0 / 3600, 0, 45.0, 0, -2.0 / 3600};
    const std::string g = write("g.ntf", s);
    std::vector<std::uint8_t> f = readBytes(g);
    const std::size_t at = headerLength(f) + IM::ICORDS;
    ASSERT_EQ(f[at], 'G');
    // Only the letter changes, so the same corner numbers are now read as geocentric latitudes
    // while longitude must stay the same.
    f[at] = 'C';
    const std::string c = dir.file("c.ntf");
    writeBytes(c, f);
    Opened a = openImage(g), b = openImage(c);
    ASSERT_EQ(a.status, Status::success);
    ASSERT_EQ(b.status, Status::success) << getStatusMessage(b.status);
    const double lat = a.stage->getGeoCoord().getULY();
    const double pi = std::acos(-1.0);
    // The expected value scales the tangent of the G file's latitude by a fixed ratio; the
    // reader's result must agree to 1e-9 degrees.
    const double geodetic = std::atan(std::tan(lat * pi / 180) * 1.0067394967565868) * 180 / pi;
    EXPECT_NEAR(b.stage->getGeoCoord().getULY(), geodetic, 1e-9);
    EXPECT_NEAR(b.stage->getGeoCoord().getULX(), a.stage->getGeoCoord().getULX(), 1e-12);
}

TEST_F(NITFMetadataTest, ImageLocationMovesImplicitGeoreferencing)
{
    const std::string path = write("iloc.ntf", small());
    std::vector<std::uint8_t> f = readBytes(path);
    const ImageLayout l = imageLayout(f);
    // ILOC follows NBPP, IDLVL and IALVL.
    const std::size_t iloc = l.imode + 17 + 2 + 3 + 3;
    ASSERT_EQ(fieldAt(f, iloc, 10), "0000000000");
    // Row 10, column 20: implicit georeferencing puts the upper left at x 20 and y 9 - 10 = -1 for
    // this 10-row image.
    putField(f, iloc, "0001000020");
    writeBytes(path, f);
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success);
    const BVIGeoCoord& geo = opened.stage->getGeoCoord();
    EXPECT_EQ(geo.getULX(), 20.0);
    EXPECT_EQ(geo.getULY(), 9.0 - 10.0);
}

TEST_F(NITFMetadataTest, BackgroundComesFromTheFileHeader)
{
    const std::string path = write("rgb.ntf", [] {
        RasterSpec s = small({"IREP=RGB"});
        s.bands = 3;
        return s;
    }());
    std::vector<std::uint8_t> f = readBytes(path);
    // FBKGC is three bytes, one per band here, written over the file just created.
    putField(f, FH::FBKGC, "\x10\x20\x30");
    writeBytes(path, f);
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success);
    const BVIPixel* background = opened.stage->getBackgroundPixel();
    ASSERT_NE(background, nullptr);
    EXPECT_EQ(background->getSample(0).getValueAsDouble(), 0x10);
    EXPECT_EQ(background->getSample(1).getValueAsDouble(), 0x20);
    EXPECT_EQ(background->getSample(2).getValueAsDouble(), 0x30);
}

TEST_F(NITFMetadataTest, BlankCornersLeaveImplicitGeoreferencing)
{
    const std::string path = write("blank.ntf", small());
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success);
    // A blank ICORDS is reported as a space, keeps the georeferencing implicit and publishes no
    // ICORDS record.
    EXPECT_EQ(opened.manager->getImageSegment(1)->coordinateKind(), ' ');
    EXPECT_TRUE(opened.stage->isGeoCoordImplicit());
    EXPECT_FALSE(textRecord(opened.stage->getMetadata(), "NITF::IM001::ICORDS"));
}

// ---- Records ----

TEST_F(NITFMetadataTest, HeaderFieldsAndSecurityAreRecords)
{
    // Records keep the field's blank padding, so FTITLE is checked at 80 characters, ONAME at 27
    // and IID1 at 10.
    const std::string path =
        write("fields.ntf", small({"FTITLE=Harbour survey", "ONAME=Someone", "IID1=ImageOne",
                                   "IID2=Second identifier", "ICOM=a first comment",
                                   "FSCLAS=R", "ISCLAS=C", "ISCODE=CODEWORDS"}));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success);
    const BVIMetadataDatabase& md = opened.stage->getMetadata();
    EXPECT_EQ(textRecord(md, "NITF::FH000::FHDR"), "NITF");
    EXPECT_EQ(textRecord(md, "NITF::FH000::FVER"), "02.10");
    EXPECT_EQ(textRecord(md, "NITF::FH000::FTITLE"), padded("Harbour survey", 80));
    EXPECT_EQ(textRecord(md, "NITF::FH000::ONAME"), padded("Someone", 27));
    // A blank OPHONE publishes nothing.
    EXPECT_FALSE(textRecord(md, "NITF::FH000::OPHONE"));
    EXPECT_EQ(numberRecord(md, "NITF::FH000::NUMI"), 1.0);
    EXPECT_EQ(numberRecord(md, "NITF::FH000::NUMDES"), 0.0);
    // FSCLAS appears as the file header's SCLAS and ISCLAS as the image's; the blank file SCODE
    // publishes nothing while the image's is padded to 11.
    EXPECT_EQ(textRecord(md, "NITF::FH000::SCLAS"), "R");
    EXPECT_FALSE(textRecord(md, "NITF::FH000::SCODE"));
    EXPECT_EQ(textRecord(md, "NITF::IM001::SCLAS"), "C");
    EXPECT_EQ(textRecord(md, "NITF::IM001::SCODE"), padded("CODEWORDS", 11));
    EXPECT_EQ(textRecord(md, "NITF::IM001::IID1"), padded("ImageOne", 10));
    EXPECT_EQ(textRecord(md, "NITF::IM001::IID2"), padded("Second identifier", 80));
    EXPECT_EQ(textRecord(md, "NITF::IM001::ICOM1"), padded("a first comment", 80));
    EXPECT_TRUE(textRecord(md, "NITF::IM001::IMAG"));
}

TEST_F(NITFMetadataTest, TresAreRawAndParsedRecords)
{
    // USE00A is built field by field; the 107-byte assertion guards the widths before the parsed
    // records are checked.
    const std::string use00a = "090" "00123" " " "00255" "   " " " "   " "045.5" "-010.2" +
                               std::string(12 + 15 + 4 + 1 + 3 + 1 + 1, ' ') + "07" "00042" "003" +
                               "000100" + std::string(12, ' ') + "030.5" "100.0";
    ASSERT_EQ(use00a.size(), 107u);
    // STDIDC likewise must total 89 bytes.
    const std::string stdidc = std::string("20240102030405") + padded("MISSION", 14) + "AB" "007" +
                               "S1" "03" "RGN" " " "004" "00005" "E2" "006" "00007" "US" "1234" +
                               padded("LOCATION", 11) + std::string(13, ' ');
    ASSERT_EQ(stdidc.size(), 89u);
    std::string piaimc = "   " + std::string(359, 'x');
    // RPC00A and RPC00B share this content; of the 80 coefficients appended below, only the first
    // is 1, so LINE_NUM_COEFF, the first 20, begins with 1.
    std::string rpc = std::string("1" "0001.50" "0002.50" "000100" "00200" "+45.0000" "+002.0000" "+0100") +
                      "000100" "00200" "+00.1000" "+000.1000" "+0100";
    for (int i = 0; i < 80; ++i)
        rpc += i == 0 ? "+1.000000E+0" : "+0.000000E+0";
    std::string j2klra = "1" "05" "00003" "002" "000" "000.50000" "001" "001.00000" "05" "00003" "002";
    // FILE_TRE puts SHORT in the file header, under FH000 rather than IM001.
    const std::string path = write(
        "tres.ntf", small({"TRE=USE00A=" + use00a, "TRE=STDIDC=" + stdidc, "TRE=PIAIMC=" + piaimc,
                           "TRE=RPC00A=" + rpc, "TRE=RPC00B=" + rpc, "TRE=J2KLRA=" + j2klra,
                           "FILE_TRE=SHORT=abc"}));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    const BVIMetadataDatabase& md = opened.stage->getMetadata();
    // Parsed fields are published as this prefix, the tag, an underscore and the field name,
    // beside the raw TRE bytes under the tag alone.
    const std::string p = "NITF::IM001::TRE_";
    EXPECT_EQ(bytesRecord(md, p + "USE00A"), use00a);
    EXPECT_EQ(numberRecord(md, p + "USE00A_ANGLE_TO_NORTH"), 90.0);
    EXPECT_EQ(numberRecord(md, p + "USE00A_MEAN_GSD"), 123.0);
    EXPECT_EQ(numberRecord(md, p + "USE00A_DYNAMIC_RANGE"), 255.0);
    EXPECT_EQ(numberRecord(md, p + "USE00A_OBL_ANG"), 45.5);
    EXPECT_EQ(numberRecord(md, p + "USE00A_ROLL_ANG"), -10.2);
    EXPECT_EQ(numberRecord(md, p + "USE00A_N_REF"), 7.0);
    EXPECT_EQ(numberRecord(md, p + "USE00A_MAX_LP_SEG"), 100.0);
    EXPECT_EQ(numberRecord(md, p + "USE00A_SUN_AZ"), 100.0);
    EXPECT_EQ(textRecord(md, p + "STDIDC_MISSION"), padded("MISSION", 14));
    EXPECT_EQ(textRecord(md, p + "STDIDC_REPLAY_RGEN"), "RGN");
    EXPECT_EQ(numberRecord(md, p + "STDIDC_END_ROW"), 7.0);
    EXPECT_EQ(numberRecord(md, p + "STDIDC_WAC"), 1234.0);
    // A blank number is 0.
    EXPECT_EQ(numberRecord(md, p + "PIAIMC_CLOUDCVR"), 0.0);
    // RPC00A wins over RPC00B; both raw records stay.
    EXPECT_EQ(numberRecord(md, p + "RPC00A_LINE_OFF"), 100.0);
    EXPECT_FALSE(numberRecord(md, p + "RPC00B_LINE_OFF"));
    EXPECT_TRUE(bytesRecord(md, p + "RPC00B"));
    const BVIMetadataRecord* coefficients = nullptr;
    // The coefficient record is a vector of doubles read through getVectorData, which reports its
    // length of 20.
    ASSERT_EQ(md.getRecord((p + "RPC00A_LINE_NUM_COEFF").c_str(), coefficients), Status::success);
    std::uint32_t length = 0;
    const auto* values = static_cast<const double*>(coefficients->getVectorData(length));
    ASSERT_EQ(length, 20u);
    EXPECT_EQ(values[0], 1.0);
    // ORIG odd: the input levels, bands and layers are published too.
    EXPECT_EQ(numberRecord(md, p + "J2KLRA_NLAYERS_O"), 2.0);
    EXPECT_EQ(numberRecord(md, p + "J2KLRA_NLEVELS_I"), 5.0);
    EXPECT_EQ(numberRecord(md, p + "J2KLRA_NLAYERS_I"), 2.0);
    // A tag of five characters keeps its blank.
    EXPECT_EQ(bytesRecord(md, "NITF::FH000::TRE_SHORT "), "abc");
}

TEST_F(NITFMetadataTest, TextGraphicAndDataSegmentsAreParsed)
{
    // The DES option carries a 167-byte security group whose classification is U.
    const std::string security = "U" + std::string(166, ' ');
    const std::string path = write(
        "segments.ntf",
        small({"TEXT=DATA_0=hello text", "CGM=SEGMENT_COUNT=1", "CGM=SEGMENT_0_SLOC_ROW=0",
               "CGM=SEGMENT_0_SLOC_COL=0", "CGM=SEGMENT_0_SDLVL=2", "CGM=SEGMENT_0_SALVL=1",
               "CGM=SEGMENT_0_CCS_ROW=0", "CGM=SEGMENT_0_CCS_COL=0", "CGM=SEGMENT_0_DATA=abc",
               "DES=TEST_DES=01" + security + "0000payload"}));
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    // Counts are kept per segment kind; each kind's records use its own prefix, TE, SY or DE,
    // numbered from 001.
    EXPECT_EQ(opened.manager->getSegmentCount(Nitf::kText), 1u);
    EXPECT_EQ(opened.manager->getSegmentCount(Nitf::kGraphic), 1u);
    EXPECT_EQ(opened.manager->getSegmentCount(Nitf::kDataExtension), 1u);
    const BVIMetadataDatabase& md = opened.stage->getMetadata();
    EXPECT_EQ(bytesRecord(md, "NITF::TE001::DATA"), "hello text");
    EXPECT_TRUE(textRecord(md, "NITF::TE001::TXTDT"));
    EXPECT_EQ(textRecord(md, "NITF::SY001::SCLAS"), "U");
    EXPECT_EQ(textRecord(md, "NITF::DE001::SCLAS"), "U");
    EXPECT_EQ(numberRecord(md, "NITF::FH000::NUMT"), 1.0);
    EXPECT_EQ(numberRecord(md, "NITF::FH000::NUMS"), 1.0);
}

TEST_F(NITFMetadataTest, OverflowSegmentTresBelongToTheImage)
{
    // BLOCKA carries an L_LINES of 10 and 84 bytes of L, of which the first 21 are FRLC_LOC.
    const std::string items = tre("BLOCKA", "01" "00000" "00010" "   " "   " + std::string(16, ' ') +
                                                std::string(84, 'L') + std::string(5, ' ')) +
                              tre("MYTAG1", "overflowed");
    // Both TREs are wrapped in a TRE_OVERFLOW data extension segment.
    const std::string path = write("overflow.ntf", small({"DES=TRE_OVERFLOW=" + overflowDes(items)}));
    std::vector<std::uint8_t> f = readBytes(path);
    // pointUserAreaAt makes the image's user area refer to data extension segment 1, so its TREs
    // are published under IM001 as well as DE001.
    pointUserAreaAt(f, 1);
    writeBytes(path, f);
    Opened opened = openImage(path);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    const BVIMetadataDatabase& md = opened.stage->getMetadata();
    EXPECT_EQ(bytesRecord(md, "NITF::IM001::TRE_MYTAG1"), "overflowed");
    EXPECT_EQ(numberRecord(md, "NITF::IM001::TRE_BLOCKA_L_LINES"), 10.0);
    EXPECT_EQ(textRecord(md, "NITF::IM001::TRE_BLOCKA_FRLC_LOC"), std::string(21, 'L'));
    EXPECT_EQ(bytesRecord(md, "NITF::DE001::TRE_MYTAG1"), "overflowed");
    // GDAL agrees on the pixels of the rewritten file.
    expectPixelsLikeGdal(path, 0, 0);
}

TEST_F(NITFMetadataTest, NsifAndVersion20FilesParse)
{
    // FHDR=NSIF01.00 gives an NSIF file, which reports the 2.1 version code while the FHDR record
    // holds NSIF.
    const std::string nsif = write("nsif.nsf", small({"FHDR=NSIF01.00"}));
    Opened a = openImage(nsif);
    ASSERT_EQ(a.status, Status::success) << getStatusMessage(a.status);
    EXPECT_EQ(a.manager->getFileHeader().versionCode(), Nitf::kVersion21);
    EXPECT_EQ(textRecord(a.stage->getMetadata(), "NITF::FH000::FHDR"), "NSIF");
    expectPixelsLikeGdal(nsif, 0, 0);

    for (const bool longSecurity : {false, true}) {
        SCOPED_TRACE(longSecurity ? "207" : "167");
        const std::string path = write(longSecurity ? "v20long.ntf" : "v20.ntf", small({"ONAME=Origin"}));
        std::vector<std::uint8_t> f = readBytes(path);
        // makeVersion20 rewrites the file as version 2.0, with a 207-byte file security group when
        // longSecurity is set and 167 bytes otherwise; the image's stays 167.
        makeVersion20(f, longSecurity);
        writeBytes(path, f);
        Opened opened = openImage(path);
        ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
        EXPECT_EQ(opened.manager->getFileHeader().versionCode(), Nitf::kVersion20);
        const BVIMetadataDatabase& md = opened.stage->getMetadata();
        const auto security = textRecord(md, "NITF::FH000::SECURITY");
        ASSERT_TRUE(security);
        EXPECT_EQ(security->size(), longSecurity ? 207u : 167u);
        EXPECT_EQ(textRecord(md, "NITF::IM001::SECURITY")->size(), 167u);
        // In 2.0 the security group is published as one SECURITY record, with no separate SCLAS.
        EXPECT_FALSE(textRecord(md, "NITF::FH000::SCLAS"));
        // The 2.0 ONAME takes the three bytes 2.1 gives the background.
        EXPECT_EQ(textRecord(md, "NITF::FH000::ONAME"), padded("ORGOrigin", 27));
        // With those three bytes taken by ONAME, the first background byte reads as 0.
        EXPECT_EQ(opened.manager->getFileHeader().background()[0], 0);
        expectPixelsLikeGdal(path, 0, 0);
    }

    // In version 2.0 ICORDS "N" means no corners (and no IGEOLO follows).
    const std::string none = write("v20none.ntf", small());
    std::vector<std::uint8_t> f = readBytes(none);
    makeVersion20(f, false);
    ASSERT_EQ(f[headerLength(f) + IM::ICORDS], ' ');
    // The segment must report a blank kind and implicit georeferencing, not UTM north.
    f[headerLength(f) + IM::ICORDS] = 'N';
    writeBytes(none, f);
    Opened opened = openImage(none);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    EXPECT_EQ(opened.manager->getImageSegment(1)->coordinateKind(), ' ');
    EXPECT_TRUE(opened.stage->isGeoCoordImplicit());
}

} // namespace
} // namespace Brevant
