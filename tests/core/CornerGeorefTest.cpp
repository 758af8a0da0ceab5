/*
 * Exercises the corner-georeferencing helpers. parseCornerField turns a 60-character, four-corner
 * text of a given kind into corner points and a zone. cornersToGeoCoord turns those corners plus
 * an image size into a BVIGeoCoord affine transform and, for known kinds, WKT for a UTM or WGS84
 * geographic system. Local helpers build the fixed-width corner texts and derive exact corners
 * from a chosen affine transform, so each expected value traces back to the transform's
 * parameters. Further tests cover the GDAL data directory checks, the WKT builders and
 * BVCNumericLocaleScope, which swaps in a numeric locale for the current thread only.
 */
#include "core/CornerGeoref.h"
#include "core/GeoCoord.h"
#include "core/GeoLock.h"
#include "core/SpatialReference.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

using namespace Brevant;

namespace {

// Fixed-width corner texts as image headers carry them.
std::string utmCorner(int zone, int easting, int northing)
{
    // A two-digit zone, six-digit easting and seven-digit northing give 15 characters per corner;
    // zone 18, easting 500000, northing 4000000 becomes 185000004000000.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%06d%07d", zone, easting, northing);
    return buf;
}

std::string dmsCorner(int latD, int latM, int latS, char latH, int lonD, int lonM, int lonS,
                      char lonH)
{
    char buf[32];
    // Latitude is ddmmss plus a hemisphere letter and longitude dddmmss plus a letter, 7 + 8 = 15
    // characters. The letters go in unchanged, so cases can pass lower-case hemispheres.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%c%03d%02d%02d%c", latD, latM, latS, latH, lonD,
                  lonM, lonS, lonH);
    return buf;
}

std::string decimalCorner(double lat, double lon)
{
    char buf[32];
    // A sign, then the latitude in six characters with three decimals, then a sign and the
    // longitude in seven characters. 12.345, -123.456 gives +12.345-123.456, again 15 characters.
    std::snprintf(buf, sizeof buf, "%c%06.3f%c%07.3f", lat < 0 ? '-' : '+', std::fabs(lat),
                  lon < 0 ? '-' : '+', std::fabs(lon));
    return buf;
}

std::string field(const std::string& a, const std::string& b, const std::string& c,
                  const std::string& d)
{
    // The corners are joined in the order the parser fills BVICorners: upper-left, upper-right,
    // lower-right, lower-left.
    return a + b + c + d;
}

// For example, 33, 22, 11 gives 33 + 22/60 + 11/3600 ≈ 33.369722 degrees.
double dmsValue(int d, int m, int s) { return d + m / 60.0 + s / 3600.0; }

// Sets GDAL_DATA for the scope of a test and restores what was there.
class ScopedGdalData {
public:
    explicit ScopedGdalData(const char* value)
    {
        // An unset option is kept as an empty optional, so the destructor clears it again with
        // nullptr instead of setting an empty string.
        if (const char* old = CPLGetConfigOption("GDAL_DATA", nullptr))
            m_old = old;
        CPLSetConfigOption("GDAL_DATA", value);
    }
    ~ScopedGdalData() { CPLSetConfigOption("GDAL_DATA", m_old ? m_old->c_str() : nullptr); }

private:
    // Holds the option's prior value, if any, for the destructor to put back.
    std::optional<std::string> m_old;
};

// Applies x = ulx + col*xres + row*xrot and y = uly + col*yrot + row*yres at the pixel-edge
// corners (0,0), (w,0), (w,h) and (0,h). BVICornerPoint is brace-initialised with y first, then x.
BVICorners cornersOf(double ulx, double uly, double xres, double yres, double xrot, double yrot,
                     double w, double h)
{
    auto at = [&](double c, double r) {
        return BVICornerPoint{uly + c * yrot + r * yres, ulx + c * xres + r * xrot};
    };
    return {at(0, 0), at(w, 0), at(w, h), at(0, h)};
}

// The `what` label is streamed into every failure, so a table-driven caller can tell which case
// broke.
void expectGeo(const BVIGeoCoord& g, double ulx, double uly, double xres, double yres, double xrot,
               double yrot, const char* what)
{
    EXPECT_NEAR(g.getULX(), ulx, 1e-7) << what;
    EXPECT_NEAR(g.getULY(), uly, 1e-7) << what;
    EXPECT_NEAR(g.getXRes(), xres, 1e-9) << what;
    EXPECT_NEAR(g.getYRes(), yres, 1e-9) << what;
    EXPECT_NEAR(g.getXRot(), xrot, 1e-9) << what;
    EXPECT_NEAR(g.getYRot(), yrot, 1e-9) << what;
}

} // namespace

TEST(CornerGeorefTest, ParseCornerFields)
{
    struct Case {
        const char* name;
        char kind;
        std::string text;
        BVICorners expected;
        int expectedZone;
    };
    // The DMS case below uses these values, with negation where the hemisphere letter is S or W.
    const double lat1 = dmsValue(33, 22, 11);
    const double lon1 = dmsValue(101, 12, 13);
    // The geocentric 'C' text uses the DMS layout and parses to plain degrees; conversion to
    // geodetic latitude happens only in cornersToGeoCoord. The southern MGRS case yields the same
    // easting and northing as the "utm south" case, with zone -56 instead of 56. For the
    // geographic kinds the zone is expected to stay at -1, the value set before the call.
    const Case cases[] = {
        {"utm north", 'N',
         field(utmCorner(18, 500000, 4000000), utmCorner(18, 501000, 4000000),
               utmCorner(18, 501000, 3998000), utmCorner(18, 500000, 3998000)),
         {{{4000000, 500000}, {4000000, 501000}, {3998000, 501000}, {3998000, 500000}}}, 18},
        {"utm south", 'S',
         field(utmCorner(56, 334900, 6252288), utmCorner(56, 335900, 6252288),
               utmCorner(56, 335900, 6251288), utmCorner(56, 334900, 6251288)),
         {{{6252288, 334900}, {6252288, 335900}, {6251288, 335900}, {6251288, 334900}}}, 56},
        {"dms", 'G',
         field(dmsCorner(33, 22, 11, 'N', 101, 12, 13, 'W'), dmsCorner(33, 22, 11, 'N', 101, 12, 13, 'E'),
               dmsCorner(33, 22, 11, 's', 101, 12, 13, 'e'), dmsCorner(33, 22, 11, 'S', 101, 12, 13, 'w')),
         {{{lat1, -lon1}, {lat1, lon1}, {-lat1, lon1}, {-lat1, -lon1}}}, -1},
        {"geocentric uses dms layout", 'C',
         field(dmsCorner(45, 0, 0, 'N', 10, 30, 0, 'E'), dmsCorner(45, 0, 0, 'N', 11, 0, 0, 'E'),
               dmsCorner(44, 30, 0, 'N', 11, 0, 0, 'E'), dmsCorner(44, 30, 0, 'N', 10, 30, 0, 'E')),
         {{{45, 10.5}, {45, 11}, {44.5, 11}, {44.5, 10.5}}}, -1},
        {"decimal", 'D',
         field(decimalCorner(12.345, -123.456), decimalCorner(12.345, -123.0),
               decimalCorner(-45.5, 99.25), decimalCorner(-45.5, 179.999)),
         {{{12.345, -123.456}, {12.345, -123.0}, {-45.5, 99.25}, {-45.5, 179.999}}}, -1},
        {"mgrs north", 'U',
         std::string("18SUJ2337106519") + "18SUJ2437106519" + "18SUJ2437105519" +
             "18SUJ2337105519",
         {{{4306519, 323371}, {4306519, 324371}, {4305519, 324371}, {4305519, 323371}}}, 18},
        {"mgrs south signs the zone", 'U',
         std::string("56HLH3490052288") + "56HLH3590052288" + "56HLH3590051288" +
             "56HLH3490051288",
         {{{6252288, 334900}, {6252288, 335900}, {6251288, 335900}, {6251288, 334900}}}, -56},
    };
    for (const Case& c : cases) {
        // Each text must be exactly four 15-character corners, so a broken helper shows up here
        // rather than as a parse failure.
        ASSERT_EQ(c.text.size(), 60u) << c.name;
        BVICorners corners{};
        int zone = -1;
        ASSERT_EQ(parseCornerField(c.kind, c.text.c_str(), corners, zone), 0u) << c.name;
        EXPECT_EQ(zone, c.expectedZone) << c.name;
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_NEAR(corners[i].y, c.expected[i].y, 1e-9) << c.name << " corner " << i;
            EXPECT_NEAR(corners[i].x, c.expected[i].x, 1e-9) << c.name << " corner " << i;
        }
    }
}

TEST(CornerGeorefTest, ParseCornerFieldFailures)
{
    const std::string goodUtm = field(utmCorner(18, 500000, 4000000), utmCorner(18, 501000, 4000000),
                                      utmCorner(18, 501000, 3998000), utmCorner(18, 500000, 3998000));
    std::string embeddedNul = goodUtm;
    // A NUL at index 31 makes c_str() read as a 31-character string, so the parser sees a short
    // field.
    embeddedNul[31] = '\0';
    struct Case {
        const char* name;
        char kind;
        std::string text;
        unsigned status;
    };
    // Short, NUL-truncated and non-numeric text share one status. Out-of-range coordinates share
    // another. MGRS zone or hemisphere mismatches and an unknown kind share a third. The "bad
    // mgrs" text puts 'I' among the third corner's square letters, a letter MGRS does not use.
    const Case cases[] = {
        {"short field", 'N', goodUtm.substr(0, 59), 3},
        {"embedded NUL", 'N', embeddedNul, 3},
        {"not numbers", 'N', std::string(60, 'x'), 3},
        {"latitude above 90", 'D',
         field(decimalCorner(95, 10), decimalCorner(10, 10), decimalCorner(10, 10), decimalCorner(10, 10)),
         51311},
        {"longitude above 180", 'D',
         field(decimalCorner(10, 10), decimalCorner(10, 10), decimalCorner(10, 180.5), decimalCorner(10, 10)),
         51311},
        {"dms latitude above 90", 'G',
         field(dmsCorner(91, 0, 0, 'N', 10, 0, 0, 'E'), dmsCorner(10, 0, 0, 'N', 10, 0, 0, 'E'),
               dmsCorner(10, 0, 0, 'N', 10, 0, 0, 'E'), dmsCorner(10, 0, 0, 'N', 10, 0, 0, 'E')),
         51311},
        {"mgrs zones differ", 'U',
         std::string("18SUJ2337106519") + "18SUJ2437106519" + "19SCJ2437105519" +
             "18SUJ2337105519",
         51309},
        {"mgrs hemispheres differ", 'U',
         std::string("18SUJ2337106519") + "18SUJ2437106519" + "18HUJ2437105519" +
             "18SUJ2337105519",
         51309},
        {"bad mgrs", 'U', std::string("18SUJ2337106519") + "18SUJ2437106519" + "18SIJ2437105519" +
                              "18SUJ2337105519",
         51308},
        {"unknown kind", 'X', goodUtm, 51309},
    };
    for (const Case& c : cases) {
        BVICorners corners{};
        // The sentinels show that a failing parse writes nothing to its outputs. This includes
        // corners parsed before the failing one: "longitude above 180" fails on the third corner,
        // yet corners[0] keeps 7.
        corners[0] = {7, 8};
        int zone = 42;
        // Pass a buffer of exactly the text's length plus the terminator.
        EXPECT_EQ(parseCornerField(c.kind, c.text.c_str(), corners, zone), c.status) << c.name;
        EXPECT_EQ(zone, 42) << c.name;
        EXPECT_EQ(corners[0].y, 7) << c.name;
    }

    BVICorners corners{};
    int zone = 0;
    // A null text is rejected before anything is read.
    EXPECT_EQ(parseCornerField('N', nullptr, corners, zone), 7u);
    // Blank kind parses nothing.
    zone = 5;
    EXPECT_EQ(parseCornerField(' ', "garbage", corners, zone), 0u);
    // Zone is left untouched even though the text is not a valid field.
    EXPECT_EQ(zone, 5);
}

// The field is read corner by corner, so a number never runs into the next
// corner's text.
TEST(CornerGeorefTest, CornersAreParsedSeparately)
{
    // Each corner's last characters are blanks: a conversion reading on would
    // swallow the next corner's digits.
    const std::string corner = "+12.5  +010.0  ";
    ASSERT_EQ(corner.size(), 15u);
    // Each corner is a latitude in sign plus six characters ("+12.5" and two blanks) and a
    // longitude in sign plus seven, matching decimalCorner's widths; the four copies make 60
    // characters.
    const std::string text = corner + corner + corner + corner;
    BVICorners corners{};
    int zone = 0;
    ASSERT_EQ(parseCornerField('D', text.c_str(), corners, zone), 0u);
    for (const BVICornerPoint& p : corners) {
        EXPECT_DOUBLE_EQ(p.y, 12.5);
        EXPECT_DOUBLE_EQ(p.x, 10.0);
    }
}

TEST(CornerGeorefTest, ExactRectangleUtm)
{
    // The image is 1000 x 2000 pixels of 1 m starting at 500000 E, 4000000 N. The corners are
    // exactly affine, so the fit must reproduce the transform.
    const BVICorners corners = cornersOf(500000, 4000000, 1.0, -1.0, 0, 0, 1000, 2000);
    BVIGeoCoord g;
    ASSERT_EQ(cornersToGeoCoord('N', corners, 18, g, 1000, 2000), 0u);
    expectGeo(g, 500000, 4000000, (corners[1].x - corners[0].x) / 1000, -1.0, 0, 0, "rectangle");
    // These checks use exact equality: a true rectangle must yield rotations of exactly zero, not
    // merely near zero.
    EXPECT_EQ(g.getXRot(), 0.0);
    EXPECT_EQ(g.getYRot(), 0.0);

    ASSERT_TRUE(g.hasWKT());
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromWkt(g.getWKT()), OGRERR_NONE);
    EXPECT_TRUE(srs.IsProjected());
    int north = 0;
    // Kind 'N' with zone 18 must produce northern-hemisphere UTM zone 18.
    EXPECT_EQ(srs.GetUTMZone(&north), 18);
    EXPECT_TRUE(north);
}

TEST(CornerGeorefTest, RotatedParallelogram)
{
    // Non-zero rotations still give exactly affine corners, so all six parameters come back. Kind
    // 'S' selects the southern hemisphere of zone 33.
    const BVICorners corners = cornersOf(1000, 5000, 0.9, -0.8, 0.2, 0.3, 100, 50);
    BVIGeoCoord g;
    ASSERT_EQ(cornersToGeoCoord('S', corners, 33, g, 100, 50), 0u);
    expectGeo(g, 1000, 5000, 0.9, -0.8, 0.2, 0.3, "parallelogram");
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromWkt(g.getWKT()), OGRERR_NONE);
    int north = 1;
    EXPECT_EQ(srs.GetUTMZone(&north), 33);
    EXPECT_FALSE(north);
}

TEST(CornerGeorefTest, NonParallelogramUsesLeastSquares)
{
    const double w = 200, h = 100;
    BVICorners corners = cornersOf(300000, 4500000, 2.0, -2.0, 0.1, 0.05, w, h);
    // Pull the lower-right corner well off the parallelogram.
    corners[2].x += 37;
    corners[2].y -= 23;
    BVIGeoCoord g;
    ASSERT_EQ(cornersToGeoCoord('N', corners, 11, g, 200, 100), 0u);

    // For the four corners of a w x h rectangle the normal equations
    // decouple: each slope is a difference of edge means.
    auto fit = [&](auto coord, double& perCol, double& perRow, double& origin) {
        const double v1 = coord(corners[0]), v2 = coord(corners[1]);
        const double v3 = coord(corners[2]), v4 = coord(corners[3]);
        // Each slope compares the two right corners with the two left, or the two bottom with the
        // two top. The origin is the mean of the four values moved back from the rectangle's
        // centre (w/2, h/2).
        perCol = ((v2 + v3) - (v1 + v4)) / (2 * w);
        perRow = ((v3 + v4) - (v1 + v2)) / (2 * h);
        origin = (v1 + v2 + v3 + v4) / 4 - perCol * w / 2 - perRow * h / 2;
    };
    double xres, xrot, ulx, yrot, yres, uly;
    fit([](const BVICornerPoint& p) { return p.x; }, xres, xrot, ulx);
    // For y, the per-column slope is yrot and the per-row slope is yres, as in cornersOf.
    fit([](const BVICornerPoint& p) { return p.y; }, yrot, yres, uly);
    expectGeo(g, ulx, uly, xres, yres, xrot, yrot, "least squares");
    // Traced through the fit, the +37 on corner 2 shifts ulx by 37/4 - 37/4 - 37/4 = -9.25, so ulx
    // is 299990.75 rather than 300000.
    EXPECT_NE(g.getULX(), corners[0].x);  // not the exact upper-left corner
}

TEST(CornerGeorefTest, DegenerateEdgesUseDefaultStep)
{
    struct Case {
        const char* name;
        char kind;
        bool topEdge;
        double step;
    };
    // The defaults are 0.001 degrees for decimal, one arc-second for DMS and 1 unit for UTM, each
    // spread over the edge's pixel count.
    const Case cases[] = {
        {"decimal, top edge", 'D', true, 0.001},
        {"dms, left edge", 'G', false, 1.0 / 3600.0},
        {"utm, top edge", 'N', true, 1.0},
    };
    for (const Case& c : cases) {
        // Before collapsing an edge, the steps are 0.01 over 50 x 40 pixels.
        BVICorners corners = cornersOf(10, 20, 0.01, -0.01, 0, 0, 50, 40);
        if (c.topEdge)
            corners[1] = corners[0];
        else
            corners[3] = corners[0];
        BVIGeoCoord g;
        ASSERT_EQ(cornersToGeoCoord(c.kind, corners, 31, g, 50, 40), 0u) << c.name;
        // Whichever edge collapses, both steps take the default and the rotations are zero, even
        // though the other edge is intact. For decimal, xres = 0.001/50 = 0.00002 and yres =
        // -0.001/40 = -0.000025, while the origin stays at 10, 20.
        expectGeo(g, 10, 20, c.step / 50, -c.step / 40, 0, 0, c.name);
        EXPECT_TRUE(g.hasWKT()) << c.name;
    }
}

TEST(CornerGeorefTest, GeocentricLatitudesBecomeGeodetic)
{
    // tan(geodetic) = tan(geocentric) / (1 - e^2) on WGS84.
    const double f = 1.0 / 298.257223563;
    // The square of the first eccentricity, about 0.00669438.
    const double e2 = 2 * f - f * f;
    const double pi = std::acos(-1.0);
    auto geodetic = [&](double deg) {
        return std::atan(std::tan(deg * pi / 180) / (1 - e2)) * 180 / pi;
    };
    // The corners are given directly in degrees. Zone 0 is accepted for 'C'.
    const BVICorners corners = {{{45, 10}, {45, 11}, {44, 11}, {44, 10}}};
    BVIGeoCoord g;
    ASSERT_EQ(cornersToGeoCoord('C', corners, 0, g, 100, 100), 0u);
    EXPECT_NEAR(g.getULY(), geodetic(45), 1e-9);
    // A 45-degree geocentric latitude is about 45.1924 degrees geodetic; this literal checks the
    // formula independently.
    EXPECT_NEAR(g.getULY(), 45.1924, 1e-4);
    // The row step comes from the converted latitudes, while the longitude step (1 degree over 100
    // pixels) is not converted.
    EXPECT_NEAR(g.getYRes(), (geodetic(44) - geodetic(45)) / 100, 1e-9);
    EXPECT_NEAR(g.getXRes(), 0.01, 1e-12);

    OGRSpatialReference srs;
    ASSERT_TRUE(g.hasWKT());
    ASSERT_EQ(srs.importFromWkt(g.getWKT()), OGRERR_NONE);
    // The geocentric kind must produce a WGS84 geographic system, not a projected one.
    EXPECT_TRUE(srs.IsGeographic());
    OGRSpatialReference wgs84;
    wgs84.SetWellKnownGeogCS("WGS84");
    EXPECT_TRUE(srs.IsSameGeogCS(&wgs84));
}

TEST(CornerGeorefTest, MgrsZoneSignGivesHemisphere)
{
    const BVICorners corners = cornersOf(334900, 6252288, 1, -1, 0, 0, 10, 10);
    BVIGeoCoord g;
    // With 'U' the zone's sign carries the hemisphere: -56 must give zone 56 south.
    ASSERT_EQ(cornersToGeoCoord('U', corners, -56, g, 10, 10), 0u);
    OGRSpatialReference srs;
    ASSERT_EQ(srs.importFromWkt(g.getWKT()), OGRERR_NONE);
    int north = 1;
    EXPECT_EQ(srs.GetUTMZone(&north), 56);
    EXPECT_FALSE(north);
}

TEST(CornerGeorefTest, FailuresLeaveGeoAlone)
{
    const BVICorners corners = cornersOf(500000, 4000000, 1, -1, 0, 0, 10, 10);
    struct Case {
        const char* name;
        char kind;
        int zone;
        std::uint32_t w, h;
        unsigned status;
    };
    // A blank kind succeeds but writes nothing. Zero width or height, 'U' with zone 0, and UTM
    // zones 0 or 61 fail before g is written.
    const Case cases[] = {
        {"blank kind", ' ', 18, 10, 10, 0},
        {"zero width", 'N', 18, 0, 10, 3},
        {"zero height", 'D', 18, 10, 0, 3},
        {"mgrs without zone", 'U', 0, 10, 10, 51311},
        {"utm zone 0", 'N', 0, 10, 10, 51304},
        {"utm zone 61", 'S', 61, 10, 10, 51304},
    };
    for (const Case& c : cases) {
        BVIGeoCoord g(1, 2, 3, -4, 5, 6, "keep");
        EXPECT_EQ(cornersToGeoCoord(c.kind, corners, c.zone, g, c.w, c.h), c.status) << c.name;
        // The comparison uses BVIGeoCoord equality, which covers the text argument as well as the
        // six numbers.
        EXPECT_EQ(g, BVIGeoCoord(1, 2, 3, -4, 5, 6, "keep")) << c.name;
    }
}

TEST(CornerGeorefTest, UnknownKindHasNoCoordinateSystem)
{
    const BVICorners corners = cornersOf(0, 100, 1, -1, 0, 0, 10, 10);
    BVIGeoCoord g(0, 0, 1, -1, 0, 0, "old");
    // An unrecognised kind still succeeds and fits the transform from the corners.
    ASSERT_EQ(cornersToGeoCoord('X', corners, 0, g, 10, 10), 0u);
    // g was built with the text "old", yet has no WKT afterwards.
    EXPECT_FALSE(g.hasWKT());
    expectGeo(g, 0, 100, 1, -1, 0, 0, "unknown kind");
}

TEST(CornerGeorefTest, GdalDataDirectory)
{
    // Whatever GDAL finds on its own is enough.
    EXPECT_EQ(checkGdalDataDirectory(), 0u);
    // The directory GDAL found is then set explicitly, and the check must still pass.
    const std::string found = findGdalDataDirectory();
    ASSERT_FALSE(found.empty());
    {
        ScopedGdalData data(found.c_str());
        EXPECT_EQ(checkGdalDataDirectory(), 0u);
    }
    {
        ScopedGdalData data("/nonexistent/korvid/gdal-data");
        // A missing directory makes both the check and a UTM conversion fail with the same status,
        // leaving g default-constructed.
        EXPECT_EQ(checkGdalDataDirectory(), 51306u);
        const BVICorners corners = cornersOf(0, 0, 1, -1, 0, 0, 10, 10);
        BVIGeoCoord g;
        EXPECT_EQ(cornersToGeoCoord('N', corners, 18, g, 10, 10), 51306u);
        EXPECT_EQ(g, BVIGeoCoord());
    }
    // The scope has restored the earlier option, so the check passes again.
    EXPECT_EQ(checkGdalDataDirectory(), 0u);
}

TEST(CornerGeorefTest, SpatialReferenceText)
{
    std::string wkt;
    ASSERT_EQ(makeWgs84GeographicWKT(wkt), 0u);
    OGRSpatialReference geo;
    ASSERT_EQ(geo.importFromWkt(wkt.c_str()), OGRERR_NONE);
    EXPECT_TRUE(geo.IsGeographic());
    EXPECT_EQ(geo.Validate(), OGRERR_NONE);

    // Zones 1, 18 and 60 are tested in both hemispheres, and each must share the WGS84 geographic
    // system built above.
    for (int zone : {1, 18, 60}) {
        for (bool north : {true, false}) {
            ASSERT_EQ(makeUtmWKT(zone, north, wkt), 0u);
            OGRSpatialReference utm;
            ASSERT_EQ(utm.importFromWkt(wkt.c_str()), OGRERR_NONE);
            int isNorth = -1;
            EXPECT_EQ(utm.GetUTMZone(&isNorth), zone);
            EXPECT_EQ(isNorth != 0, north);
            EXPECT_TRUE(utm.IsSameGeogCS(&geo));
        }
    }
    EXPECT_EQ(makeUtmWKT(0, true, wkt), 51304u);
    // Unlike the 'U' path of cornersToGeoCoord, makeUtmWKT takes the hemisphere separately, so a
    // negative zone is refused.
    EXPECT_EQ(makeUtmWKT(-5, true, wkt), 51304u);
}

TEST(CornerGeorefTest, NumericLocaleScopeIsPerThread)
{
    // Calling uselocale with a null locale only queries the thread's current locale and changes
    // nothing.
    const locale_t before = uselocale(locale_t(0));
    {
        BVCNumericLocaleScope scope;
        ASSERT_TRUE(scope.isActive());
        EXPECT_NE(uselocale(locale_t(0)), before);
        EXPECT_STREQ(localeconv()->decimal_point, ".");
        // Another thread keeps its own (global) locale.
        locale_t other = locale_t(0);
        // A new thread starts on LC_GLOBAL_LOCALE, so it must not see the scope's locale.
        std::thread([&other] { other = uselocale(locale_t(0)); }).join();
        EXPECT_EQ(other, LC_GLOBAL_LOCALE);
    }
    // Leaving the scope restores exactly the locale the thread had before.
    EXPECT_EQ(uselocale(locale_t(0)), before);
}

TEST(CornerGeorefTest, NumericLocaleScopeOverridesCommaLocale)
{
    // Only LC_NUMERIC is taken from a locale that uses a comma as its decimal point; the test is
    // skipped where that locale is not installed.
    const locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", locale_t(0));
    if (comma == locale_t(0))
        GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    const locale_t saved = uselocale(comma);
    {
        BVCNumericLocaleScope scope;
        double v = 0;
        // Inside the scope, sscanf reads '.' as the decimal point even though the thread's locale
        // uses a comma.
        EXPECT_EQ(std::sscanf("1.5", "%lf", &v), 1);
        EXPECT_EQ(v, 1.5);
    }
    // Leaving the scope puts back the comma locale the thread had, not the global one.
    EXPECT_EQ(uselocale(locale_t(0)), comma);
    uselocale(saved);
    // The comma locale is freed only after the thread has switched away from it.
    freelocale(comma);
}
