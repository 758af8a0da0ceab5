/*
 * Checks that IMAGINE-style projection records in a metadata database are turned into WKT. Each
 * result is parsed with the GDAL/OGR spatial-reference C API and queried for its zone, parameters,
 * units or sameness with a reference system. Records holds one case's inputs, makeRecords writes
 * them under the IMG:: keys, and wktFromImagineMetadata produces the string that parse wraps in an
 * owning handle. The tests also cover the unit-name and State Plane zone tables. They also cover
 * the fallback to a local system when the projection number is unknown or past the table, the type
 * is External, or only a name and units are present.
 */
#include "base/StatusCodes.h"
#include "core/ImagineProjection.h"
#include "core/StandardMetadata.h"
#include "metadata/MetadataDatabase.h"

#include <gtest/gtest.h>

#include <ogr_srs_api.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Degrees-to-radians factor. The parameter vector holds angles in radians, so the transverse
// Mercator case multiplies by this and expects degrees back from OGR.
constexpr double kRad = 0.017453292519943295;

TEST(ImagineProjection, UnitAndZoneTables)
{
    // The same factor is expected for "feet" in the State Plane case, since that result must equal
    // a reference built with this factor.
    EXPECT_EQ(getLinearUnitFactor("FEET"), 0.3048006096012192);
    EXPECT_EQ(getLinearUnitFactor("International_Foot"), 0.3048);
    // Unknown unit names and a null name both fall back to 1.0 instead of failing.
    EXPECT_EQ(getLinearUnitFactor("furlongs"), 1.0);
    EXPECT_EQ(getLinearUnitFactor(nullptr), 1.0);
    EXPECT_EQ(getUsgsStatePlaneZone(3101), 101);
    EXPECT_EQ(getUsgsStatePlaneZone(3126), 102);
    EXPECT_EQ(getUsgsStatePlaneZone(6051), 5201);  // the first of two rows
    // A code missing from the zone table yields 0.
    EXPECT_EQ(getUsgsStatePlaneZone(1234), 0);
}

// Inputs for one case: by default an Internal projection with number 0, in meters, on WGS 84 axes.
// Each case overrides only what it tests.
struct Records {
    std::string type = "Internal";
    double number = 0;
    double zone = 0;
    std::vector<double> params;
    const char* units = "meters";
    double a = 6378137.0;
    double b = 6356752.314245;
};

// Writes every key the conversion reads and checks each write, so a failed write shows up inside
// the test that used it.
BVIMetadataDatabase makeRecords(const Records& r)
{
    BVIMetadataDatabase md;
    BVIStandardMetadata w(&md);
    EXPECT_EQ(w.writeAsciiScalar("IMG::PROJECTION:NAME", "Test projection"), Status::success);
    EXPECT_EQ(w.writeAsciiScalar("IMG::HORIZONTAL_UNITS", r.units), Status::success);
    EXPECT_EQ(w.writeAsciiScalar("IMG::PROJECTION:TYPE", r.type.c_str()), Status::success);
    EXPECT_EQ(w.writeFloat64Scalar("IMG::PROJECTION:NUMBER", r.number), Status::success);
    EXPECT_EQ(w.writeFloat64Scalar("IMG::PROJECTION:ZONE", r.zone), Status::success);
    std::vector<double> p = r.params;
    // Padding to 15 zeros lets a case list only its leading parameters.
    p.resize(15, 0.0);
    EXPECT_EQ(w.writeFloat64Vector("IMG::PROJECTION:PARAMETERS", p), Status::success);
    EXPECT_EQ(w.writeAsciiScalar("IMG::SPHEROID:NAME", "WGS 84"), Status::success);
    EXPECT_EQ(w.writeFloat64Scalar("IMG::SPHEROID:SEMI_MAJOR_AXIS", r.a), Status::success);
    EXPECT_EQ(w.writeFloat64Scalar("IMG::SPHEROID:SEMI_MINOR_AXIS", r.b), Status::success);
    EXPECT_EQ(w.writeFloat64Scalar("IMG::SPHEROID:ECCENTRICITY_SQUARED", 0.00669), Status::success);
    EXPECT_EQ(w.writeFloat64Scalar("IMG::SPHEROID:RADIUS", 6371000.0), Status::success);
    return md;
}

// The handle is opaque, so the owning pointer is unique_ptr<void> and this deleter casts it back
// to the OGR handle type before destroying it.
struct SrsDeleter {
    void operator()(void* s) const { OSRDestroySpatialReference(static_cast<OGRSpatialReferenceH>(s)); }
};
using Srs = std::unique_ptr<void, SrsDeleter>;

Srs parse(const std::string& wkt)
{
    return Srs(OSRNewSpatialReference(wkt.c_str()));
}

TEST(ImagineProjection, ProjectionsFromRecords)
{
    {
        // Number 1 is read with the zone field, and a nonzero parameter at index 3 is expected to
        // select the northern hemisphere.
        SCOPED_TRACE("UTM north");
        Records r;
        r.number = 1;
        r.zone = 11;
        r.params = {0, 0, 0, 1.0};
        std::string wkt;
        const BVIMetadataDatabase md = makeRecords(r);
        EXPECT_TRUE(hasImagineProjection(md));
        ASSERT_EQ(wktFromImagineMetadata(md, wkt), Status::success);
        Srs srs = parse(wkt);
        int north = 0;
        EXPECT_EQ(OSRGetUTMZone(srs.get(), &north), 11);
        EXPECT_EQ(north, 1);
    }
    {
        // Number 2 takes the zone from the table: 3101 maps to USGS zone 101. The reference is
        // built directly on NAD83 in feet, and OSRIsSame compares the two whole definitions.
        SCOPED_TRACE("State Plane in feet on NAD83");
        Records r;
        r.number = 2;
        r.zone = 3101;
        r.units = "feet";
        std::string wkt;
        ASSERT_EQ(wktFromImagineMetadata(makeRecords(r), wkt), Status::success);
        Srs want(OSRNewSpatialReference(nullptr));
        ASSERT_EQ(OSRSetStatePlaneWithUnits(want.get(), 101, TRUE, "feet", 0.3048006096012192),
                  OGRERR_NONE);
        EXPECT_TRUE(OSRIsSame(parse(wkt).get(), want.get())) << wkt;
    }
    {
        SCOPED_TRACE("transverse Mercator");
        Records r;
        r.number = 9;
        // As this case lays them out: index 2 is the scale factor, 4 the central meridian, 5 the
        // latitude of origin, 6 the false easting and 7 the false northing.
        r.params = {0, 0, 0.9996, 0, -75 * kRad, 10 * kRad, 200000, 50};
        std::string wkt;
        ASSERT_EQ(wktFromImagineMetadata(makeRecords(r), wkt), Status::success);
        Srs srs = parse(wkt);
        OGRErr err = OGRERR_NONE;
        EXPECT_NEAR(OSRGetProjParm(srs.get(), SRS_PP_CENTRAL_MERIDIAN, 0, &err), -75, 1e-9);
        EXPECT_NEAR(OSRGetProjParm(srs.get(), SRS_PP_LATITUDE_OF_ORIGIN, 0, &err), 10, 1e-9);
        EXPECT_NEAR(OSRGetProjParm(srs.get(), SRS_PP_SCALE_FACTOR, 0, &err), 0.9996, 1e-12);
        EXPECT_NEAR(OSRGetProjParm(srs.get(), SRS_PP_FALSE_EASTING, 0, &err), 200000, 1e-9);
        EXPECT_TRUE(OSRIsProjected(srs.get()));
        // The spheroid name from the records is expected to be carried into the WKT.
        EXPECT_NE(wkt.find("WGS 84"), std::string::npos);
    }
    // None of these can be mapped to a projection. Each is expected to still succeed, giving a
    // local system that keeps the "FEET" horizontal unit factor.
    for (const auto& [name, number, type] :
         {std::tuple{"unknown number", 15.0, "Internal"}, std::tuple{"past the table", 30.0, "Internal"},
          std::tuple{"external", 1.0, "External"}}) {
        SCOPED_TRACE(name);
        Records r;
        r.number = number;
        r.type = type;
        r.units = "FEET";
        std::string wkt;
        ASSERT_EQ(wktFromImagineMetadata(makeRecords(r), wkt), Status::success);
        Srs srs = parse(wkt);
        EXPECT_TRUE(OSRIsLocal(srs.get())) << wkt;
        EXPECT_NEAR(OSRGetLinearUnits(srs.get(), nullptr), 0.3048006096012192, 1e-15);
    }
}

// Only the projection name and the horizontal units are written. That alone makes
// hasImagineProjection true and yields a local system named after the projection, with yards at
// 0.9144 m.
TEST(ImagineProjection, NameAndUnitsAloneGiveALocalSystem)
{
    BVIMetadataDatabase md;
    BVIStandardMetadata w(&md);
    EXPECT_FALSE(hasImagineProjection(md));
    ASSERT_EQ(w.writeAsciiScalar("IMG::PROJECTION:NAME", "Site grid"), Status::success);
    ASSERT_EQ(w.writeAsciiScalar("IMG::HORIZONTAL_UNITS", "yards"), Status::success);
    EXPECT_TRUE(hasImagineProjection(md));
    std::string wkt;
    ASSERT_EQ(wktFromImagineMetadata(md, wkt), Status::success);
    EXPECT_TRUE(OSRIsLocal(parse(wkt).get()));
    EXPECT_NE(wkt.find("Site grid"), std::string::npos);
    EXPECT_NEAR(OSRGetLinearUnits(parse(wkt).get(), nullptr), 0.9144, 1e-12);
}

} // namespace
