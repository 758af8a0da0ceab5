/*
 * Builds a WKT coordinate system with OGR from IMAGINE projection records, the IMG:: tags. Small
 * helpers read record values and give empty or zero results for missing or mistyped records.
 * buildWkt gathers them into a ProjectionRecord and starts an OGRSpatialReference as local or
 * projected. It then applies the linear units, hands the projection number to setProjection, and
 * adds a geographic datum from the spheroid when none is present. OGR work runs under the geo
 * lock, and the public entry runs the whole build under guardStatus.
 */
#include "core/ImagineProjection.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/GeoLock.h"
#include "core/SpatialReference.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <strings.h>
#include <vector>

namespace Brevant {

namespace {

// Projection parameters are stored in radians; setProjection multiplies them by this to give the
// degrees the OGR setters take.
constexpr double kDegreesPerRadian = 57.29577951308232;

struct Unit {
    const char* name;
    double metres;
};

// Metres per unit, matched without regard to case. The first entry is the default for unknown or
// absent names, and plain feet names take the US survey value.
constexpr Unit kUnits[] = {
    {"meters", 1.0},
    {"meter", 1.0},
    {"m", 1.0},
    {"centimeters", 0.01},
    {"centimeter", 0.01},
    {"cm", 0.01},
    {"millimeters", 0.001},
    {"millimeter", 0.001},
    {"mm", 0.001},
    {"kilometers", 1000.0},
    {"kilometer", 1000.0},
    {"km", 1000.0},
    {"us_survey_feet", 0.3048006096012192},
    {"us_survey_foot", 0.3048006096012192},
    {"feet", 0.3048006096012192},
    {"foot", 0.3048006096012192},
    {"ft", 0.3048006096012192},
    {"international_feet", 0.3048},
    {"international_foot", 0.3048},
    {"inches", 0.0254000508001},
    {"inch", 0.0254000508001},
    {"in", 0.0254000508001},
    {"yards", 0.9144},
    {"yard", 0.9144},
    {"yd", 0.9144},
    {"miles", 1609.344},
    {"mile", 1609.344},
    {"mi", 1609.344},
    {"modified_american_feet", 0.304812253},
    {"modified_american_foot", 0.304812253},
    {"clarke_feet", 0.3047972651},
    {"clarke_foot", 0.3047972651},
    {"indian_feet", 0.3047995142},
    {"indian_foot", 0.3047995142},
};

// (USGS code, ESRI/ERDAS zone number), in the order IMAGINE files use.
constexpr std::array<std::array<int, 2>, 140> kStatePlaneZones = {{
    {101, 3101}, {102, 3126}, {201, 3151}, {202, 3176}, {203, 3201}, {301, 3226},
    {302, 3251}, {401, 3276}, {402, 3301}, {403, 3326}, {404, 3351}, {405, 3376},
    {406, 3401}, {407, 3426}, {501, 3451}, {502, 3476}, {503, 3501}, {600, 3526},
    {700, 3551}, {901, 3601}, {902, 3626}, {903, 3576}, {1001, 3651}, {1002, 3676},
    {1101, 3701}, {1102, 3726}, {1103, 3751}, {1201, 3776}, {1202, 3801}, {1301, 3826},
    {1302, 3851}, {1401, 3876}, {1402, 3901}, {1501, 3926}, {1502, 3951}, {1601, 3976},
    {1602, 4001}, {1701, 4026}, {1702, 4051}, {1703, 6426}, {1801, 4076}, {1802, 4101},
    {1900, 4126}, {2001, 4151}, {2002, 4176}, {2101, 4201}, {2102, 4226}, {2103, 4251},
    {2111, 6351}, {2112, 6376}, {2113, 6401}, {2201, 4276}, {2202, 4301}, {2203, 4326},
    {2301, 4351}, {2302, 4376}, {2401, 4401}, {2402, 4426}, {2403, 4451}, {2500, 0},
    {2501, 4476}, {2502, 4501}, {2503, 4526}, {2600, 0}, {2601, 4551}, {2602, 4576},
    {2701, 4601}, {2702, 4626}, {2703, 4651}, {2800, 4676}, {2900, 4701}, {3001, 4726},
    {3002, 4751}, {3003, 4776}, {3101, 4801}, {3102, 4826}, {3103, 4851}, {3104, 4876},
    {3200, 4901}, {3301, 4926}, {3302, 4951}, {3401, 4976}, {3402, 5001}, {3501, 5026},
    {3502, 5051}, {3601, 5076}, {3602, 5101}, {3701, 5126}, {3702, 5151}, {3800, 5176},
    {3900, 0}, {3901, 5201}, {3902, 5226}, {4001, 5251}, {4002, 5276}, {4100, 5301},
    {4201, 5326}, {4202, 5351}, {4203, 5376}, {4204, 5401}, {4205, 5426}, {4301, 5451},
    {4302, 5476}, {4303, 5501}, {4400, 5526}, {4501, 5551}, {4502, 5576}, {4601, 5601},
    {4602, 5626}, {4701, 5651}, {4702, 5676}, {4801, 5701}, {4802, 5726}, {4803, 5751},
    {4901, 5776}, {4902, 5801}, {4903, 5826}, {4904, 5851}, {5001, 6101}, {5002, 6126},
    {5003, 6151}, {5004, 6176}, {5005, 6201}, {5006, 6226}, {5007, 6251}, {5008, 6276},
    {5009, 6301}, {5010, 6326}, {5101, 5876}, {5102, 5901}, {5103, 5926}, {5104, 5951},
    {5105, 5976}, {5201, 6001}, {5200, 6026}, {5200, 6076}, {5201, 6051}, {5202, 6051},
    {5300, 0}, {5400, 0},
}};

// Null when the record is absent or the lookup fails.
const BVIMetadataRecord* findRecord(const BVIMetadataDatabase& md, const char* name)
{
    const BVIMetadataRecord* record = nullptr;
    return md.getRecord(name, record) == Status::success ? record : nullptr;
}

std::optional<std::string> text(const BVIMetadataDatabase& md, const char* name)
{
    const BVIMetadataRecord* record = findRecord(md, name);
    // Only ASCII scalar records count; a record holding a null string gives an empty string rather
    // than nothing.
    if (record == nullptr || record->getDataType() != BVI_METADATA_ASCII ||
        record->getScalarData() == nullptr)
        return std::nullopt;
    const char* value = *static_cast<const char* const*>(record->getScalarData());
    return std::string(value != nullptr ? value : "");
}

double numberAt(const BVIMetadataRecord& record, const void* values, std::uint32_t i)
{
    switch (record.getDataType()) {
    case BVI_METADATA_UINT8: return static_cast<const std::uint8_t*>(values)[i];
    case BVI_METADATA_SINT8: return static_cast<const std::int8_t*>(values)[i];
    case BVI_METADATA_UINT16: return static_cast<const std::uint16_t*>(values)[i];
    case BVI_METADATA_SINT16: return static_cast<const std::int16_t*>(values)[i];
    case BVI_METADATA_UINT32: return static_cast<const std::uint32_t*>(values)[i];
    case BVI_METADATA_SINT32: return static_cast<const std::int32_t*>(values)[i];
    case BVI_METADATA_FLOAT32: return static_cast<const float*>(values)[i];
    case BVI_METADATA_FLOAT64: return static_cast<const double*>(values)[i];
    // Non-numeric types give NaN, which numbers treats as an invalid record.
    default: return std::nan("");
    }
}

// Every number of a scalar or vector record; empty when missing or not numeric.
std::vector<double> numbers(const BVIMetadataDatabase& md, const char* name)
{
    std::vector<double> out;
    const BVIMetadataRecord* record = findRecord(md, name);
    if (record == nullptr || record->getDataType() == BVI_METADATA_ASCII)
        return out;
    std::uint32_t length = 0;
    // Vector data is preferred. A record without it is read as a one-value scalar, or as empty
    // when neither is present.
    const void* values = record->getVectorData(length);
    if (values == nullptr) {
        values = record->getScalarData();
        length = values != nullptr ? 1 : 0;
    }
    for (std::uint32_t i = 0; i < length; ++i) {
        const double v = numberAt(*record, values, i);
        // One unreadable value rejects the whole record rather than returning a partial list; a
        // NaN stored in a float record does the same.
        if (std::isnan(v))
            return {};
        out.push_back(v);
    }
    return out;
}

double number(const BVIMetadataDatabase& md, const char* name)
{
    const std::vector<double> v = numbers(md, name);
    // Absent or non-numeric records read as 0.
    return v.empty() ? 0.0 : v.front();
}

struct ProjectionRecord {
    bool external = false;
    int number = 0;
    std::string name;
    std::int32_t zone = 0;
    // Up to 15 parameters; missing ones stay 0 and extra ones are ignored.
    std::array<double, 15> p{};
    std::string spheroid;
    double a = 0.0;
    double b = 0.0;
};

// Sets the projection of `number`; false when it makes the system local.
bool setProjection(OGRSpatialReference& srs, const ProjectionRecord& r, const char* units,
                   double factor)
{
    const double D = kDegreesPerRadian;
    const auto& p = r.p;
    const double fe = p[6];
    const double fn = p[7];
    switch (r.number) {
    case 0: return true;
    // The north hemisphere is chosen when the parameter is zero or positive.
    case 1: srs.SetUTM(r.zone, p[3] >= 0.0); return true;
    case 2: {
        // A negative zone is used directly after negation. A positive one is a stored zone
        // translated to its USGS code, or 0 when it is not in the table. A zero semi-major axis
        // counts as 6378137, and an axis within 1 m of that selects NAD83.
        const int zone = r.zone < 0 ? -r.zone : getUsgsStatePlaneZone(r.zone);
        const double a = r.a == 0.0 ? 6378137.0 : r.a;
        srs.SetStatePlane(zone, std::fabs(a - 6378137.0) < 1.0, units, factor);
        return true;
    }
    case 3: srs.SetACEA(p[2] * D, p[3] * D, p[5] * D, p[4] * D, fe, fn); return true;
    case 4: srs.SetLCC(p[2] * D, p[3] * D, p[5] * D, p[4] * D, fe, fn); return true;
    case 5: srs.SetMercator(p[5] * D, p[4] * D, 1.0, fe, fn); return true;
    case 6: srs.SetPS(p[5] * D, p[4] * D, 1.0, fe, fn); return true;
    case 7: srs.SetPolyconic(p[5] * D, p[4] * D, fe, fn); return true;
    case 8:
        // The second standard parallel is used only when p[8] is nonzero; otherwise both parallels
        // are p[2].
        srs.SetEC(p[2] * D, p[8] != 0.0 ? p[3] * D : p[2] * D, p[5] * D, p[4] * D, fe, fn);
        return true;
    // p[2] here is the scale factor, so it is passed without conversion.
    case 9: srs.SetTM(p[5] * D, p[4] * D, p[2], fe, fn); return true;
    case 10: srs.SetStereographic(p[5] * D, p[4] * D, 1.0, fe, fn); return true;
    case 11: srs.SetLAEA(p[5] * D, p[4] * D, fe, fn); return true;
    case 12: srs.SetAE(p[5] * D, p[4] * D, fe, fn); return true;
    case 13: srs.SetGnomonic(p[5] * D, p[4] * D, fe, fn); return true;
    case 14: srs.SetOrthographic(p[5] * D, p[4] * D, fe, fn); return true;
    case 16: srs.SetSinusoidal(p[4] * D, fe, fn); return true;
    case 17: srs.SetEquirectangular(p[5] * D, p[4] * D, fe, fn); return true;
    case 18: srs.SetMC(0.0, p[4] * D, fe, fn); return true;
    case 19: srs.SetVDG(p[4] * D, fe, fn); return true;
    case 20:
        // Without a positive p[12] no projection is set, but true is still returned.
        if (p[12] > 0.0)
            srs.SetHOM(p[5] * D, p[4] * D, p[3] * D, 0.0, p[2], fe, fn);
        return true;
    // Unlisted numbers, such as 15, make the caller fall back to a local system.
    default: return false;
    }
}

BV_STATUS buildWkt(const BVIMetadataDatabase& md, std::string& wkt)
{
    const std::string name = text(md, "IMG::PROJECTION:NAME").value_or("");
    const std::optional<std::string> units = text(md, "IMG::HORIZONTAL_UNITS");
    std::optional<ProjectionRecord> record;
    // A record is built only when the type tag exists; any type other than "Internal" marks it
    // external.
    if (const auto type = text(md, "IMG::PROJECTION:TYPE")) {
        ProjectionRecord r;
        r.external = *type != "Internal";
        r.number = static_cast<int>(number(md, "IMG::PROJECTION:NUMBER"));
        r.name = name;
        r.zone = static_cast<std::int32_t>(number(md, "IMG::PROJECTION:ZONE"));
        const std::vector<double> params = numbers(md, "IMG::PROJECTION:PARAMETERS");
        for (std::size_t i = 0; i < params.size() && i < r.p.size(); ++i)
            r.p[i] = params[i];
        r.spheroid = text(md, "IMG::SPHEROID:NAME").value_or("");
        r.a = number(md, "IMG::SPHEROID:SEMI_MAJOR_AXIS");
        r.b = number(md, "IMG::SPHEROID:SEMI_MINOR_AXIS");
        record = r;
    }

    // Checked before the lock is taken or anything is built.
    if (BV_STATUS st = checkGdalDataDirectory())
        return st;
    const BVGeoLockGuard lock;
    OGRSpatialReference srs;
    // No record, or an external one, gives a local system named after the projection. Number 0
    // starts as neither, so it ends up geographic once the datum is added below.
    if (!record || record->external)
        srs.SetLocalCS(name.c_str());
    else if (record->number != 0)
        srs.SetProjCS(name.c_str());

    const std::string unitName = units.value_or("meters");
    const double factor = getLinearUnitFactor(units ? units->c_str() : nullptr);
    auto setUnits = [&] {
        // Units apply only to projected or local systems; a geographic one keeps its angular
        // units.
        if (srs.IsProjected() || srs.IsLocal())
            srs.SetLinearUnits(unitName.c_str(), factor);
    };
    setUnits();
    if (record && !record->external) {
        // An unsupported projection number discards the partial system and restarts it as a local
        // one with the same units.
        if (!setProjection(srs, *record, unitName.c_str(), factor)) {
            srs.Clear();
            srs.SetLocalCS(name.c_str());
            setUnits();
        }
    }
    if (record) {
        // Example with the defaults: a = 6378137 and b = 6356752.3 give a flattening of about
        // 0.0033528 and an inverse flattening of about 298.257. A sphere with a == b passes 0.
        if (!srs.IsLocal() && srs.GetAttrNode("GEOGCS") == nullptr) {
            const double a = record->a == 0.0 ? 6378137.0 : record->a;
            const double b = record->b == 0.0 ? 6356752.3 : record->b;
            const double flattening = 1.0 - b / a;
            const char* s = record->spheroid.c_str();
            srs.SetGeogCS(s, s, s, a, flattening != 0.0 ? 1.0 / flattening : 0.0);
        }
    } else if (!srs.IsLocal()) {
        return Status::failure;
    }
    char* raw = nullptr;
    const OGRErr err = srs.exportToWkt(&raw);
    // exportToWkt allocates the text with the CPL allocator, so it is freed with CPLFree on every
    // path.
    std::unique_ptr<char, decltype(&CPLFree)> textOut(raw, &CPLFree);
    // An empty WKT counts as a failure.
    if (err != OGRERR_NONE || !textOut || *textOut == '\0')
        return Status::failure;
    wkt = textOut.get();
    return Status::success;
}

} // namespace

double getLinearUnitFactor(const char* units)
{
    if (units != nullptr) {
        // Matching ignores case, so "FEET" gives 0.3048006096012192; null or unknown names give
        // 1.0.
        for (const Unit& unit : kUnits)
            if (strcasecmp(unit.name, units) == 0)
                return unit.metres;
    }
    return kUnits[0].metres;
}

int getUsgsStatePlaneZone(int storedZone)
{
    // Reverse lookup from the stored zone number to the USGS code. The first matching pair wins,
    // and an unmatched zone gives 0.
    for (const auto& [usgs, stored] : kStatePlaneZones)
        if (stored == storedZone)
            return usgs;
    return 0;
}

bool hasImagineProjection(const BVIMetadataDatabase& md)
{
    // Name plus units is enough; otherwise all nine projection and spheroid tags must be present.
    if (md.hasTag("IMG::PROJECTION:NAME") && md.hasTag("IMG::HORIZONTAL_UNITS"))
        return true;
    for (const char* name :
         {"IMG::PROJECTION:TYPE", "IMG::PROJECTION:NUMBER", "IMG::PROJECTION:ZONE",
          "IMG::PROJECTION:PARAMETERS", "IMG::SPHEROID:NAME", "IMG::SPHEROID:SEMI_MAJOR_AXIS",
          "IMG::SPHEROID:SEMI_MINOR_AXIS", "IMG::SPHEROID:ECCENTRICITY_SQUARED",
          "IMG::SPHEROID:RADIUS"})
        if (!md.hasTag(name))
            return false;
    return true;
}

BV_STATUS wktFromImagineMetadata(const BVIMetadataDatabase& md, std::string& wkt)
{
    // buildWkt runs under guardStatus, and `wkt` is written only when the export succeeds.
    return guardStatus([&] { return buildWkt(md, wkt); });
}

} // namespace Brevant
