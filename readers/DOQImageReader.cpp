/*
 * Decodes orthophoto quadrangle images whose header is either keyword text opening with the begin
 * marker, or fixed-width fields at byte offsets within the first four records. initialize picks
 * the layout from the first bytes. Either parser fills the shared size, band, datum, unit, zone,
 * origin, resolution and corner members. finish then checks them, derives the EPSG code and geo
 * transform and, when cropping, the box around the four corners. DOQQuadrangle::rowExtent gives
 * each box row's column span inside the corner outline; decodeUInt8 reads only that span and
 * zeroes the rest, and getMaskRuns scales it to the scene.
 */
#include "readers/DOQImageReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/GeoLock.h"
#include "core/RowRunList.h"
#include "core/Scene.h"
#include "core/StandardMetadata.h"
#include "io/StreamInf.h"
#include "readers/LegacyStatus.h"

#include <cpl_conv.h>
#include <ogr_spatialref.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace Brevant {

namespace {

namespace Code {
// Status codes specific to this reader; the four corner-named codes report which ordering check in
// finish failed, and several are pushed with extra data through LegacyStatus or zoneError.
constexpr BV_STATUS internal = 7130;
constexpr BV_STATUS badDatumForUtm = 7131;
constexpr BV_STATUS geographic = 7132;
constexpr BV_STATUS coordinateSystem = 7133;
constexpr BV_STATUS seNorthOfNe = 7134;
constexpr BV_STATUS swNorthOfNw = 7135;
constexpr BV_STATUS nwEastOfNe = 7136;
constexpr BV_STATUS swEastOfSe = 7137;
constexpr BV_STATUS puertoRico = 7138;
constexpr BV_STATUS datumHeader = 7139;
constexpr BV_STATUS unitHeader = 7140;
constexpr BV_STATUS keywordLine = 7141;
constexpr BV_STATUS readError = 7142;
constexpr BV_STATUS unknownDatum = 7143;
constexpr BV_STATUS horizontalSystem = 7144;
constexpr BV_STATUS spcsDatum = 7150;
constexpr BV_STATUS spcsZone = 7151;
constexpr BV_STATUS notGreyOrRgb = 7156;
} // namespace Code

// Compared byte for byte with the first 21 bytes of the file; a match selects keyword parsing,
// anything else the fixed-field layout.
constexpr std::string_view kBegin = "BEGIN_USGS_DOQ_HEADER";
// Keyword headers are one record long; more than this is not read as text.
constexpr std::int64_t kMaxKeywordHeader = std::int64_t{1} << 20;
// Length of the first fixed block: the last corner field starts at 207 + 48 * 3 = 351 and is 48
// bytes long, ending at 399.
constexpr std::int64_t kFixedFieldsBytes = 399;
// Quadrangle names are cut to this many characters in both layouts, matching the fixed name field
// at bytes 0 to 37.
constexpr std::size_t kNameSlot = 38;
// State, nation and quadrant codes are kept to two characters.
constexpr std::size_t kCodeSlot = 2;
// Datum codes held in m_datum; finish switches on them for UTM, and addFormatMetadata writes them
// as the horizontal datum.
constexpr std::int32_t kNAD27 = 6267;
constexpr std::int32_t kNAD83 = 6269;
constexpr std::int32_t kWGS72 = 6322;
constexpr std::int32_t kWGS84 = 6326;

// C-style field scanning without the locale: blanks are skipped before
// every value, and a value may be limited to a width.
class Scan {
public:
    // Keeps a view, so the scanned text must outlive the Scan.
    explicit Scan(std::string_view text) : m_text(text) {}

    // Called before every numeric read, so values may be padded with blanks, tabs or line ends;
    // the position only moves forward.
    void skipBlanks()
    {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r' ||
                m_text[m_pos] == '\n'))
            ++m_pos;
    }
    // Parses from the current position, limited to width characters. A leading '+' is stepped over
    // because from_chars rejects it, and from_chars stops at any 'D', so "0.5D03" yields 0.5 with
    // the position left on the 'D'. Infinity and NaN, which from_chars accepts as "inf" and "nan",
    // are refused. On failure the blanks stay skipped but the position is otherwise unchanged.
    std::optional<double> real(std::size_t width = std::string_view::npos)
    {
        skipBlanks();
        std::string_view s = m_text.substr(m_pos, width);
        std::size_t skip = 0;
        if (!s.empty() && s[0] == '+')
            skip = 1;
        double value = 0.0;
        const auto [end, error] =
            std::from_chars(s.data() + skip, s.data() + s.size(), value);
        if (error != std::errc() || (skip == 1 && end == s.data() + 1) || !std::isfinite(value))
            return std::nullopt;
        // The position moves past the '+' as well, since end is measured from the start of the
        // slice.
        m_pos += static_cast<std::size_t>(end - s.data());
        return value;
    }
    // Same rules as real for an optional '+' and the width limit; trailing non-digits are left for
    // the next read, so "12abc" yields 12.
    std::optional<std::int64_t> integer(std::size_t width = std::string_view::npos)
    {
        skipBlanks();
        std::string_view s = m_text.substr(m_pos, width);
        std::size_t skip = 0;
        if (!s.empty() && s[0] == '+')
            skip = 1;
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(s.data() + skip, s.data() + s.size(), value);
        if (error != std::errc())
            return std::nullopt;
        m_pos += static_cast<std::size_t>(end - s.data());
        return value;
    }
    // Takes the mark only when it is the very next character; no blanks are skipped, so "1.5 D3"
    // fails where "1.5D3" succeeds.
    bool exponentMark()
    {
        if (m_pos < m_text.size() && (m_text[m_pos] == 'D' || m_text[m_pos] == 'd')) {
            ++m_pos;
            return true;
        }
        return false;
    }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// A mantissa with a "D" exponent, as a 32-bit float.
std::optional<float> exponentNumber(Scan& scan)
{
    // Example: "0.5D03" gives mantissa 0.5, the mark, then exponent 3, so 0.5 * 10^3 = 500. Each
    // step must succeed in order, or the result is empty and the caller falls back to plain
    // numbers.
    const auto mantissa = scan.real();
    if (!mantissa || !scan.exponentMark())
        return std::nullopt;
    const auto exponent = scan.integer();
    // The exponent is bounded to plus or minus 60, so pow stays far from overflow in double;
    // "5.0D70" is refused.
    if (!exponent || *exponent < -60 || *exponent > 60)
        return std::nullopt;
    // The mantissa is narrowed to float before the multiply and the product is narrowed again, so
    // results carry float precision.
    return static_cast<float>(std::pow(10.0, static_cast<double>(*exponent)) *
                              static_cast<float>(*mantissa));
}

// Parses a fixed-width field as a whole: leading blanks are skipped and trailing text is ignored.
// For example "   123" gives 123, while an all-blank field or a value outside 32-bit range gives
// empty.
std::optional<std::int32_t> fixedInt(std::string_view field)
{
    Scan scan(field);
    const auto v = scan.integer(field.size());
    if (!v || *v < std::numeric_limits<std::int32_t>::min() ||
        *v > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*v);
}

// Splits on spaces, tabs and carriage returns; callers pass single lines, so newlines never reach
// here. Empty pieces are dropped, so "A   B\r" yields two tokens.
std::vector<std::string_view> tokens(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Truncates to at most size characters; shorter text is kept whole.
std::string slot(std::string_view text, std::size_t size)
{
    return std::string(text.substr(0, size));
}

BV_STATUS wktFromEpsg(std::int32_t code, std::string& wkt)
{
    // The guard is held for the whole import and export, so the OGR calls run under the shared geo
    // lock.
    BVGeoLockGuard guard;
    OGRSpatialReference srs;
    if (srs.importFromEPSG(code) != OGRERR_NONE)
        return Status::invalidSRS;
    char* text = nullptr;
    // exportToWkt allocates the text through CPL, so it is released with CPLFree on both the
    // failure and the success path.
    const OGRErr error = srs.exportToWkt(&text);
    if (error != OGRERR_NONE || text == nullptr) {
        CPLFree(text);
        return Status::invalidSRS;
    }
    wkt = text;
    CPLFree(text);
    return Status::success;
}

// Integer pixel position, truncated toward zero; empty when out of range.
std::optional<std::int32_t> toPixel(double v)
{
    // The range test comes before the cast because converting an out-of-range or non-finite double
    // to an integer is undefined.
    if (!std::isfinite(v) || v > std::numeric_limits<std::int32_t>::max() ||
        v < std::numeric_limits<std::int32_t>::min())
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::int32_t roundedPosition(double v)
{
    // Adds 0.5 and truncates toward zero, so 3.5 becomes 4 and -1.2 becomes 0. The clamp keeps the
    // cast within 32-bit range.
    return static_cast<std::int32_t>(std::clamp(v + 0.5, -2e9, 2e9));
}

// One row of the state plane table: EPSG bases and allowed zones.
struct StateZones {
    // Base codes are added to the zone number. Zones outside first..last for the chosen datum are
    // rejected; a row with first 0 and last 0 accepts only zone 0, and a row with first above last
    // accepts none.
    std::int32_t nad27;
    std::int32_t nad83;
    std::int32_t first27;
    std::int32_t last27;
    std::int32_t first83;
    std::int32_t last83;
};

// Indexed by state number minus one, where the state is the zone code divided by 100; the table
// has 52 rows, matching the accepted state range 1 to 52.
constexpr StateZones kStates[] = {
    {26728, 26928, 1, 2, 1, 2},   {26747, 26947, 1, 3, 1, 3},   {26750, 26950, 1, 2, 1, 2},
    {26740, 26940, 1, 7, 1, 6},   {26752, 26952, 1, 3, 1, 3},   {26756, 26956, 0, 0, 0, 0},
    {26757, 26957, 0, 0, 0, 0},   {0, 0, 1, 0, 1, 0},           {26757, 26957, 1, 3, 1, 3},
    {26765, 26965, 1, 2, 1, 2},   {26767, 26967, 1, 3, 1, 3},   {26770, 26970, 1, 2, 1, 2},
    {26772, 26972, 1, 2, 1, 2},   {26774, 26974, 1, 2, 1, 2},   {26776, 26976, 1, 2, 1, 2},
    {26778, 26978, 1, 2, 1, 2},   {26780, 26980, 1, 2, 1, 2},   {26782, 26982, 1, 2, 1, 2},
    {26785, 26985, 0, 0, 0, 0},   {26785, 26985, 1, 2, 1, 2},   {26787, 26987, 11, 13, 11, 13},
    {26790, 26990, 1, 3, 1, 3},   {26793, 26993, 1, 2, 1, 2},   {26795, 26995, 1, 3, 1, 3},
    {32000, 32100, 1, 2, 0, 0},   {32004, 32104, 1, 2, 0, 0},   {32006, 32106, 1, 3, 1, 3},
    {32010, 32110, 0, 0, 0, 0},   {32011, 32111, 0, 0, 0, 0},   {32011, 32111, 1, 3, 1, 3},
    {32014, 32114, 1, 4, 1, 4},   {32019, 32119, 0, 0, 0, 0},   {32019, 32119, 1, 2, 1, 2},
    {32021, 32121, 1, 2, 1, 2},   {32023, 32123, 1, 2, 1, 2},   {32025, 32125, 1, 2, 1, 2},
    {32027, 32127, 1, 2, 1, 2},   {32030, 32130, 0, 0, 0, 0},   {32030, 32133, 1, 2, 0, 0},
    {32033, 32133, 1, 2, 1, 2},   {32036, 32136, 0, 0, 0, 0},   {32036, 32136, 1, 5, 1, 5},
    {32041, 32141, 1, 3, 1, 3},   {32045, 32145, 0, 0, 0, 0},   {32045, 32145, 1, 2, 1, 2},
    {32047, 32147, 1, 2, 1, 2},   {32049, 32149, 1, 2, 1, 2},   {32051, 32151, 1, 3, 1, 3},
    {32054, 32154, 1, 4, 1, 4},   {26730, 26930, 1, 10, 1, 10}, {26760, 26960, 1, 5, 1, 5},
    {32058, 32161, 1, 2, 0, 0},
};

// Records the status and the offending zone code in the status data before returning the same
// code.
BV_STATUS zoneError(std::int32_t zoneCode)
{
    BVStatusData::push(Code::spcsZone);
    BVStatusData::addInt(static_cast<std::uint32_t>(zoneCode));
    return Code::spcsZone;
}

// Gives the mask interface a shared hold on the quadrangle, so the mask stays usable independently
// of the image's own pointer; the pixel argument is not used.
class DOQMask final : public BVIMaskSource {
public:
    explicit DOQMask(std::shared_ptr<const DOQQuadrangle> quad) : m_quad(std::move(quad)) {}
    BV_STATUS getMaskRuns(const BVIScene& scene, BVIRowRunList& out, const BVIPixel*) override
    {
        return guardStatus([&] { return m_quad->getMaskRuns(scene, out); });
    }

private:
    std::shared_ptr<const DOQQuadrangle> m_quad;
};

} // namespace

DOQImage::~DOQImage() = default;

// Example: zone code 402 with NAD83 gives state 4, zone 2 and row {26740, 26940, 1, 7, 1, 6}, so
// epsg = 26940 + 2 = 26942. Zone 7 is allowed for NAD27 (26747) but rejected for NAD83. epsg is
// written only on success.
BV_STATUS DOQImage::statePlaneEpsg(std::int32_t zoneCode, std::int32_t datum, std::int32_t& epsg)
{
    // Only NAD27 and NAD83 have state plane codes here; any other datum fails before the zone is
    // looked at.
    if (datum != kNAD27 && datum != kNAD83)
        return Code::spcsDatum;
    const std::int32_t state = zoneCode / 100;
    const std::int32_t zone = zoneCode % 100;
    // Division truncates toward zero, so a negative code such as -101 would give state -1; the
    // explicit sign test rejects every negative code regardless.
    if (zoneCode < 0 || state < 1 || state > 52)
        return zoneError(zoneCode);
    // For NAD27, state 17 zone 3 and state 21 zones 1 to 3 return their own status codes (7152 and
    // 7153 to 7155) without consulting the table or setting epsg.
    if (datum == kNAD27) {
        if (state == 17 && zone == 3)
            return 7152;
        if (state == 21 && zone >= 1 && zone <= 3)
            return static_cast<BV_STATUS>(7152 + zone);
    }
    const StateZones& row = kStates[state - 1];
    const bool nad27 = datum == kNAD27;
    const std::int32_t first = nad27 ? row.first27 : row.first83;
    const std::int32_t last = nad27 ? row.last27 : row.last83;
    if (zone < first || zone > last)
        return zoneError(zoneCode);
    epsg = (nad27 ? row.nad27 : row.nad83) + zone;
    return Status::success;
}

BV_STATUS DOQImage::initialize(const BVFileSpec& path)
{
    // The file size is kept for the exact-size check in finish.
    m_fileSize = path.getSize();
    m_stream = LegacyIO::openOrThrow(path);
    LegacyIO::OpenForDecode closeAfter(*m_stream);
    m_hasGeo = true;
    // One band unless the header says otherwise; the keyword BAND_CONTENT line and the fixed band
    // code both overwrite this.
    m_numBands = 1;

    // Sized from the marker, 21 bytes, so a file shorter than the marker fails here with
    // cannotReadFile.
    std::uint8_t start[kBegin.size()] = {};
    if (m_stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
        return LegacyStatus::imageIOError;
    if (m_stream->readInto(start) != sizeof start)
        return LegacyStatus::cannotReadFile;
    if (std::string_view(reinterpret_cast<const char*>(start), sizeof start) == kBegin) {
        // Reads from the start of the file again, at most 1 MiB; a header whose end marker lies
        // beyond that fails in parseKeywordHeader.
        const std::int64_t size = std::min(m_fileSize, kMaxKeywordHeader);
        // The max with zero keeps a negative reported size from becoming a huge string length.
        std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
        if (m_stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
            return LegacyStatus::imageIOError;
        if (m_stream->readInto(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(text.data()),
                                                       text.size())) != text.size())
            return LegacyStatus::cannotReadFile;
        if (BV_STATUS st = parseKeywordHeader(text))
            return st;
    } else if (BV_STATUS st = parseFixedHeader(*m_stream)) {
        return st;
    }
    return finish();
}

// Parsing starts after the first newline, so the line holding the begin marker is skipped. Each
// later line is split into a key, the second token as its value, and the text after the key for
// numbers. Unknown keys are ignored. Parsing stops at either end key, and the coordinate system
// and sizes are settled only after that.
BV_STATUS DOQImage::parseKeywordHeader(std::string_view text)
{
    std::size_t stateCount = 0;
    std::size_t nationCount = 0;
    std::size_t pos = text.find('\n');
    bool ended = false;
    // pos holds the previous newline; the loop ends at the end key, or when no newline is left.
    while (pos != std::string_view::npos && pos + 1 <= text.size() && !ended) {
        const std::size_t begin = pos + 1;
        const std::size_t end = text.find('\n', begin);
        // Stops when the text ends right after a newline, so no empty trailing line is looked at.
        if (end == std::string_view::npos && begin >= text.size())
            break;
        const std::string_view line = text.substr(begin, end == std::string_view::npos ? text.size() - begin : end - begin);
        pos = end;
        const std::vector<std::string_view> t = tokens(line);
        if (t.empty())
            continue;
        const std::string_view key = t[0];
        // rest starts just after the key inside the line, so numeric keys scan every field on the
        // line, not only the second token.
        const std::string_view rest = line.substr(static_cast<std::size_t>(key.data() - line.data()) + key.size());
        const std::optional<std::string_view> value =
            t.size() > 1 ? std::optional<std::string_view>(t[1]) : std::nullopt;
        Scan numbers(rest);
        if (key == "END_USGS_DOQ_HEADER" || key == "END_USGS_HEADER") {
            ended = true;
        } else if (key == "STATE" || key == "state") {
            if (!value)
                return Code::readError;
            // Extra STATE or NATION lines beyond the array size are silently dropped.
            if (stateCount < m_states.size())
                m_states[stateCount++] = slot(*value, kCodeSlot);
        } else if (key == "NATION" || key == "nation") {
            if (!value)
                return Code::readError;
            if (nationCount < m_nations.size())
                m_nations[nationCount++] = slot(*value, kCodeSlot);
        } else if (key == "QUADRANGLE_NAME") {
            const std::size_t first = rest.find_first_not_of(" \t\r");
            if (first == std::string_view::npos)
                return Code::readError;
            // A quoted name may contain blanks and runs to the next quote; an unquoted name is
            // only its first token.
            if (rest[first] == '"') {
                const std::size_t close = rest.find('"', first + 1);
                if (close == std::string_view::npos)
                    return Code::keywordLine;
                m_name = slot(rest.substr(first + 1, close - first - 1), kNameSlot);
            } else {
                m_name = slot(*value, kNameSlot);
            }
        } else if (key == "QUADRANT") {
            if (!value)
                return Code::readError;
            m_quadrant = slot(*value, kCodeSlot);
        } else if (key == "HORIZONTAL_RESOLUTION") {
            const auto v = numbers.real();
            if (!v)
                return LegacyStatus::cannotReadFile;
            // Sets both axes, so a VERTICAL_RESOLUTION line overrides y only if it comes later; if
            // it comes first, this line overwrites it.
            m_xRes = m_yRes = *v;
        } else if (key == "VERTICAL_RESOLUTION") {
            const auto v = numbers.real();
            if (!v)
                return LegacyStatus::cannotReadFile;
            m_yRes = *v;
        } else if (key == "HORIZONTAL_UNITS") {
            if (!value)
                return Code::readError;
            const std::string_view u = *value;
            // Each unit keyword maps to a unit code that finish leaves untouched and
            // addFormatMetadata writes as horizontal units; unknown units are an error rather than
            // a default.
            if (u == "METERS" || u == "meters")
                m_units = 9001;
            else if (u == "FEET" || u == "feet")
                m_units = 9003;
            else if (u == "INTERNATIONAL" || u == "international")
                m_units = 9002;
            else if (u == "RADIANS" || u == "radians")
                m_units = 9101;
            else if (u == "ARC" || u == "arc")
                m_units = 9104;
            else
                return Code::unitHeader;
        } else if (key == "SAMPLES_AND_LINES") {
            const auto samples = numbers.integer();
            const auto lines = numbers.integer();
            // Negative and over-large counts fail here; zero passes and is rejected in finish.
            if (!samples || !lines || *samples > std::numeric_limits<std::int32_t>::max() ||
                *lines > std::numeric_limits<std::int32_t>::max() || *samples < 0 || *lines < 0)
                return LegacyStatus::cannotReadFile;
            m_samples = static_cast<std::int32_t>(*samples);
            m_rows = static_cast<std::int32_t>(*lines);
        } else if (key == "HORIZONTAL_COORDINATE_SYSTEM") {
            if (!value)
                return Code::readError;
            m_coordToken = std::string(*value);
        } else if (key == "COORDINATE_ZONE") {
            const auto zone = numbers.integer();
            // Bounded so that adding the zone to an EPSG base in finish cannot overflow.
            if (!zone || *zone < -1000000 || *zone > 1000000)
                return LegacyStatus::cannotReadFile;
            m_zone = static_cast<std::int32_t>(*zone);
        } else if (key == "BAND_CONTENT") {
            if (!value)
                return LegacyStatus::cannotReadFile;
            // Only the exact text BLACK&WHITE selects one band; every other value, in any
            // spelling, gives three.
            m_numBands = *value == "BLACK&WHITE" ? 1 : 3;
        } else if (key == "XY_ORIGIN") {
            const auto x = numbers.real();
            const auto y = numbers.real();
            if (!x || !y)
                return LegacyStatus::cannotReadFile;
            m_originX = *x;
            m_originY = *y;
        } else if (key == "NW_QUAD_CORNER_XY" || key == "NE_QUAD_CORNER_XY" ||
                   key == "SW_QUAD_CORNER_XY" || key == "SE_QUAD_CORNER_XY") {
            const auto x = numbers.real();
            const auto y = numbers.real();
            if (!x || !y)
                return LegacyStatus::cannotReadFile;
            // The first letter picks north or south and the second east or west, so
            // "SE_QUAD_CORNER_XY" indexes SE. The values are stored through float precision.
            const int corner = key[0] == 'N' ? (key[1] == 'E' ? NE : NW) : (key[1] == 'E' ? SE : SW);
            m_cornerX[static_cast<std::size_t>(corner)] = static_cast<float>(*x);
            m_cornerY[static_cast<std::size_t>(corner)] = static_cast<float>(*y);
        } else if (key == "SOURCE_IMAGE_DATE") {
            const auto year = numbers.integer();
            const auto month = numbers.integer();
            const auto day = numbers.integer();
            if (!year || !month || !day)
                return Code::readError;
            // The date parts are clamped rather than rejected, so odd values still load and the
            // snprintf in addFormatMetadata gets bounded numbers.
            m_year = static_cast<std::int32_t>(std::clamp<std::int64_t>(*year, -99999, 99999));
            m_month = static_cast<std::int32_t>(std::clamp<std::int64_t>(*month, -99, 99));
            m_day = static_cast<std::int32_t>(std::clamp<std::int64_t>(*day, -99, 99));
        } else if (key == "HORIZONTAL_DATUM") {
            if (!value)
                return Code::readError;
            const std::string_view d = *value;
            if (d == "NAD83" || d == "nad83")
                m_datum = kNAD83;
            else if (d == "NAD27" || d == "nad27")
                m_datum = kNAD27;
            else if (d == "WGS72" || d == "wgs72")
                m_datum = kWGS72;
            else if (d == "WGS84" || d == "wgs84")
                m_datum = kWGS84;
            else
                return LegacyStatus::withText(Code::unknownDatum, std::string(d.substr(0, 64)));
        }
    }
    // Reached when no end key was found, including when it lies past the 1 MiB read.
    if (!ended)
        return LegacyStatus::cannotReadFile;
    // Resolved after the loop, so the coordinate system line may come anywhere in the header.
    // Geographic is accepted here and rejected later in finish.
    if (m_coordToken == "Geographic")
        m_coordSystem = 0;
    else if (m_coordToken == "UTM" || m_coordToken == "utm")
        m_coordSystem = 1;
    else if (m_coordToken == "SPCS" || m_coordToken == "spcs")
        m_coordSystem = 2;
    else
        return Code::horizontalSystem;

    // One header record followed by one record per row. Example: 1000 samples, 3 bands, 800 rows
    // give record 3000, so 3000 header bytes and an expected file size of 3000 * 801 = 2403000.
    // checkedMul yields empty on overflow.
    const auto record = checkedMul<std::int64_t>(m_samples, m_numBands);
    const auto size = record ? checkedMul<std::int64_t>(*record, std::int64_t{m_rows} + 1) : std::nullopt;
    if (!size)
        return Code::internal;
    m_headerBytes = *record;
    m_expectedSize = *size;
    return Status::success;
}

// Fields sit at fixed byte offsets: names and codes in bytes 0 to 51, rows, samples and band code
// from 144, datum at 167, system, zone and units from 195, and corners from 207. The origin,
// resolution and date sit in later records whose offsets depend on the record length. The whole
// header is four records long.
BV_STATUS DOQImage::parseFixedHeader(BVIOStreamInf& stream)
{
    // Reads exactly length bytes at offset into out; a seek failure and a short read are reported
    // differently.
    auto readField = [&](std::int64_t offset, std::size_t length, std::string& out) -> BV_STATUS {
        out.assign(length, '\0');
        if (stream.seek(offset, BVIOStreamInf::kSeekStart) != Status::success)
            return LegacyStatus::imageIOError;
        if (stream.readInto(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()),
                                                    out.size())) != out.size())
            return LegacyStatus::cannotReadFile;
        return Status::success;
    };
    std::string head;
    if (BV_STATUS st = readField(0, kFixedFieldsBytes, head))
        return st;
    const std::string_view h(head);

    std::string_view name = h.substr(0, kNameSlot);
    // The name field is padded with blanks or NULs; both are trimmed from the end.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.remove_suffix(1);
    m_name = std::string(name);
    m_quadrant = slot(h.substr(38, 2), kCodeSlot);
    m_nations[0] = slot(h.substr(40, 2), kCodeSlot);
    // A blank second nation stays empty.
    m_nations[1] = h.substr(42, 2) == "  " ? std::string() : slot(h.substr(42, 2), kCodeSlot);
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string_view code = h.substr(44 + 2 * i, 2);
        // A state slot is kept only if at least one of its two characters is a letter; digits or
        // blanks leave it empty.
        const bool letter = std::isalpha(static_cast<unsigned char>(code[0])) ||
                            std::isalpha(static_cast<unsigned char>(code[1]));
        m_states[i] = letter ? std::string(code) : std::string();
    }

    const auto rows = fixedInt(h.substr(144, 6));
    const auto samples = fixedInt(h.substr(150, 6));
    const auto bandCode = fixedInt(h.substr(156, 3));
    if (!rows || !samples || !bandCode)
        return LegacyStatus::cannotReadFile;
    m_rows = *rows;
    m_samples = *samples;
    m_bandCode = *bandCode;
    // Band codes 5, 6, 8 and 9 mean three interleaved bands; every other code is read as one band.
    m_numBands = (m_bandCode == 5 || m_bandCode == 6 || m_bandCode == 8 || m_bandCode == 9) ? 3 : 1;

    const auto datum = fixedInt(h.substr(167, 2));
    if (!datum)
        return LegacyStatus::cannotReadFile;
    // Datum code 5 has its own error; codes other than 1 to 5 fail as an unreadable datum.
    switch (*datum) {
    case 1: m_datum = kNAD27; break;
    case 2: m_datum = kWGS72; break;
    case 3: m_datum = kWGS84; break;
    case 4: m_datum = kNAD83; break;
    case 5: return Code::puertoRico;
    default: return Code::datumHeader;
    }
    const auto system = fixedInt(h.substr(195, 3));
    const auto zone = fixedInt(h.substr(198, 6));
    const auto units = fixedInt(h.substr(204, 3));
    if (!system || !zone || !units)
        return LegacyStatus::cannotReadFile;
    m_coordSystem = *system;
    m_zone = *zone;
    // Unit codes 0 to 3 map to the same unit codes used by the keyword layout; anything else is an
    // error.
    switch (*units) {
    case 0: m_units = 9101; break;
    case 1: m_units = 9003; break;
    case 2: m_units = 9001; break;
    case 3: m_units = 9104; break;
    default: return Code::unitHeader;
    }

    // Corners: SW, NW, NE, SE, each "%fD%d%fD%d" or two 24-character numbers.
    const int order[4] = {SW, NW, NE, SE};
    // Each 48-byte corner field is tried first as two numbers with a "D" exponent. If either
    // fails, the field is reparsed from its start as two plain numbers, each within 24 characters.
    for (int i = 0; i < 4; ++i) {
        const std::string_view field = h.substr(207 + 48 * static_cast<std::size_t>(i), 48);
        Scan scan(field);
        auto x = exponentNumber(scan);
        auto y = x ? exponentNumber(scan) : std::nullopt;
        double cx = 0.0;
        double cy = 0.0;
        if (x && y) {
            cx = *x;
            cy = *y;
        } else {
            Scan plain(field);
            const auto px = plain.real(24);
            const auto py = px ? plain.real(24) : std::nullopt;
            if (!px || !py)
                return LegacyStatus::cannotReadFile;
            cx = *px;
            cy = *py;
        }
        m_cornerX[static_cast<std::size_t>(order[i])] = cx;
        m_cornerY[static_cast<std::size_t>(order[i])] = cy;
    }

    // Checked before the record length is used to place the later fields, so the offsets below are
    // never computed from zero or negative sizes.
    if (m_rows <= 0 || m_samples <= 0)
        return Code::internal;
    const std::int64_t record = std::int64_t{m_samples} * m_numBands;
    std::string field;
    for (int i = 0; i < 2; ++i) {
        // Origin X and Y lie in the third record. Example: 1000 samples and 1 band give record
        // 1000, so X is read at 2288 and Y at 2312. Both forms are narrowed to float precision.
        if (BV_STATUS st = readField(2 * record + 288 + 24 * i, 24, field))
            return st;
        double value = 0.0;
        Scan scan(field);
        if (field.find_first_of("Dd") != std::string::npos) {
            const auto v = exponentNumber(scan);
            if (!v)
                return LegacyStatus::cannotReadFile;
            value = *v;
        } else {
            const auto v = scan.real();
            if (!v)
                return LegacyStatus::cannotReadFile;
            value = static_cast<float>(*v);
        }
        (i == 0 ? m_originX : m_originY) = value;
    }
    for (int i = 0; i < 2; ++i) {
        // The X and Y resolutions are 12-character fields in the fourth record, at 3 * record + 59
        // and + 71.
        if (BV_STATUS st = readField(3 * record + 59 + 12 * i, 12, field))
            return st;
        Scan scan(field);
        const auto v = scan.real();
        if (!v)
            return LegacyStatus::cannotReadFile;
        (i == 0 ? m_xRes : m_yRes) = *v;
    }
    // The date is read as yyyymmdd at 3 * record + 214; unreadable parts become 0 rather than
    // failing the header.
    if (BV_STATUS st = readField(3 * record + 214, 8, field))
        return st;
    const auto year = fixedInt(std::string_view(field).substr(0, 4));
    const auto month = fixedInt(std::string_view(field).substr(4, 2));
    const auto day = fixedInt(std::string_view(field).substr(6, 2));
    m_year = year.value_or(0);
    m_month = month.value_or(0);
    m_day = day.value_or(0);

    // Four header records precede the pixels. Example: 1000 by 1000 grey gives 4000 header bytes
    // and an expected size of 1004 * 1000 = 1004000.
    m_headerBytes = 4 * record;
    m_expectedSize = (std::int64_t{m_rows} + 4) * record;
    return Status::success;
}

// Shared by both layouts: it validates sizes and resolution, turns the corners into pixel
// positions, checks the exact file size and derives the EPSG code. It then checks corner order,
// sets the crop box and image size, and builds the geo transform.
BV_STATUS DOQImage::finish()
{
    if (m_samples <= 0 || m_rows <= 0)
        return Code::internal;
    // A resolution of 0 would put every corner at infinity.
    if (!(m_xRes > 0.0) || !(m_yRes > 0.0) || !std::isfinite(m_xRes) || !std::isfinite(m_yRes))
        return Code::internal;

    std::array<double, 4> realCol{};
    std::array<double, 4> realRow{};
    std::array<std::int32_t, 4> col{};
    std::array<std::int32_t, 4> row{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Columns grow east and rows grow south, hence origin Y minus corner Y. Example: origin X
        // 500000, resolution 1, corner X 500010.4 gives realCol 10.4, and toPixel(10.9) gives
        // column 10.
        realCol[i] = (m_cornerX[i] - m_originX) / m_xRes;
        realRow[i] = (m_originY - m_cornerY[i]) / m_yRes;
        const auto c = toPixel(realCol[i] + 0.5);
        const auto r = toPixel(realRow[i] + 0.5);
        if (!c || !r)
            return Code::internal;
        col[i] = *c;
        row[i] = *r;
    }
    // The size must match exactly, so both a truncated file and one with trailing bytes are
    // refused.
    if (m_fileSize != m_expectedSize)
        return Code::internal;

    switch (m_coordSystem) {
    case 1:
        switch (m_datum) {
        // UTM codes are a datum base plus the zone, for example NAD83 zone 15 gives 26915.
        case kNAD27: m_epsg = 26700 + m_zone; break;
        case kWGS72: m_epsg = 32200 + m_zone; break;
        case kWGS84: m_epsg = 32600 + m_zone; break;
        case kNAD83: m_epsg = 26900 + m_zone; break;
        default: return Code::badDatumForUtm;
        }
        break;
    case 2:
        if (BV_STATUS st = statePlaneEpsg(m_zone, m_datum, m_epsg))
            return st;
        break;
    case 0: return Code::geographic;
    default: return LegacyStatus::withInt(Code::coordinateSystem, m_coordSystem);
    }

    // Rows grow southward, so each north corner must lie on a smaller row than its south corner,
    // and each west corner on a smaller column than its east corner.
    if (row[NE] >= row[SE])
        return Code::seNorthOfNe;
    if (row[NW] >= row[SW])
        return Code::swNorthOfNw;
    if (col[NW] >= col[NE])
        return Code::nwEastOfNe;
    if (col[SW] >= col[SE])
        return Code::swEastOfSe;

    // The box around the quadrangle, kept inside the image.
    const std::int64_t boxX0 = std::max<std::int64_t>(std::min(col[NW], col[SW]), 0);
    // The box spans the outermost corners, clipped to the image, so parts of the quadrangle
    // outside the image are cut off.
    const std::int64_t boxY0 = std::max<std::int64_t>(std::min(row[NW], row[NE]), 0);
    const std::int64_t boxX1 = std::min<std::int64_t>(std::max(col[SE], col[NE]), m_samples - 1);
    const std::int64_t boxY1 = std::min<std::int64_t>(std::max(row[SE], row[SW]), m_rows - 1);
    // An empty box can only come from clipping, when the corners lie wholly outside the image.
    if (m_crop && (boxX0 > boxX1 || boxY0 > boxY1))
        return Code::internal;

    auto quad = std::make_shared<DOQQuadrangle>();
    quad->crop = m_crop;
    if (m_crop) {
        // The decoded window starts at the box's top-left pixel in the file; decodeUInt8 and the
        // geo transform both add these offsets.
        m_xOffset = static_cast<std::int32_t>(boxX0);
        m_yOffset = static_cast<std::int32_t>(boxY0);
        quad->boxWidth = static_cast<std::int32_t>(boxX1 - boxX0 + 1);
        quad->boxHeight = static_cast<std::int32_t>(boxY1 - boxY0 + 1);
        // Real positions count from the smaller real corner, moved as the
        // box edge was when it had to be kept inside the image.
        const double c0 = std::min(realCol[NW], realCol[SW]) +
                          static_cast<double>(boxX0 - std::min(col[NW], col[SW]));
        const double r0 = std::min(realRow[NW], realRow[NE]) +
                          static_cast<double>(boxY0 - std::min(row[NW], row[NE]));
        for (std::size_t i = 0; i < 4; ++i) {
            // Fractional corners are made relative to the box for rowExtent's edge interpolation,
            // and rounded corners for its direction tests.
            quad->column[i] = realCol[i] - c0;
            quad->row[i] = realRow[i] - r0;
            quad->intColumn[i] = static_cast<std::int32_t>(col[i] - boxX0);
            quad->intRow[i] = static_cast<std::int32_t>(row[i] - boxY0);
        }
        m_width = quad->boxWidth;
        m_height = quad->boxHeight;
    } else {
        // Without cropping the whole stored image is shown, and the offsets are not set here.
        m_width = m_samples;
        m_height = m_rows;
    }
    m_quad = std::move(quad);
    m_dataType = UINT8;
    // The same band count drives both the colour space and decodeUInt8's interleave step.
    m_colorSpace = m_numBands == 1 ? GRAYSCALE : RGB;

    std::string wkt;
    if (BV_STATUS st = wktFromEpsg(m_epsg, wkt))
        return st;
    // The pixel centre of the first pixel shown.
    const double ulx = m_originX + m_xRes / 2 + m_xOffset * m_xRes;
    // Example: origin X 500000, resolution 1 and x offset 10 give ulx = 500000 + 0.5 + 10 =
    // 500010.5. Y moves the other way because rows grow southward, hence the negative y
    // resolution.
    const double uly = m_originY - m_yRes / 2 - m_yOffset * m_yRes;
    m_geo.emplace(ulx, uly, m_xRes, -m_yRes, 0.0, 0.0, wkt.c_str());
    return Status::success;
}

// Starts from the full box width and lets each quadrangle edge that crosses row r narrow first or
// last. Each edge is probed at r + 0.5 or r - 0.5, whichever places its crossing further out, so
// pixels an edge only touches stay inside. A top or bottom edge that lies on one rounded row
// resets both bounds to its corner columns.
void DOQQuadrangle::rowExtent(std::int32_t r, std::int32_t& first, std::int32_t& last) const
{
    using C = DOQImage::Corner;
    first = 0;
    last = boxWidth - 1;
    auto between = [](double v, double a, double b) {
        return v >= std::min(a, b) && v <= std::max(a, b);
    };
    // A crossing that rounds to -1 leaves the bound unchanged.
    auto set = [](std::int32_t& bound, std::int32_t v) {
        if (v != -1)
            bound = v;
    };
    // Linear interpolation of an edge's column at row y; each caller makes sure the two corner
    // rows differ before calling.
    auto along = [&](C a, C b, double y) {
        return roundedPosition(column[a] + (column[b] - column[a]) * (y - row[a]) / (row[b] - row[a]));
    };

    double y = r + 0.5;
    if (between(y, row[C::NW], row[C::NE])) {
        // A top edge rising to the east cuts off the columns left of its crossing, so it sets
        // first; one falling to the east sets last.
        if (intRow[C::NE] < intRow[C::NW]) {
            set(first, along(C::NW, C::NE, y));
        } else if (intRow[C::NE] > intRow[C::NW]) {
            set(last, along(C::NW, C::NE, y));
        } else {
            first = intColumn[C::NW];
            last = intColumn[C::NE];
        }
    }
    y = r - 0.5;
    if (between(y, row[C::SW], row[C::SE])) {
        // Mirrors the top edge: a bottom edge rising to the east bounds the right end, one falling
        // to the east bounds the left.
        if (intRow[C::SE] < intRow[C::SW]) {
            set(last, along(C::SW, C::SE, y));
        } else if (intRow[C::SE] > intRow[C::SW]) {
            set(first, along(C::SW, C::SE, y));
        } else {
            first = intColumn[C::SW];
            last = intColumn[C::SE];
        }
    }
    // If the west edge leans outward going south, its crossing is furthest west at r + 0.5,
    // otherwise at r - 0.5.
    y = intColumn[C::SW] < intColumn[C::NW] ? r + 0.5 : r - 0.5;
    if (between(y, row[C::NW], row[C::SW]) && row[C::SW] != row[C::NW])
        set(first, along(C::NW, C::SW, y));
    // The east edge uses the same rule mirrored: when it runs further east going south, the larger
    // probe row gives the outer crossing.
    y = intColumn[C::NE] <= intColumn[C::SE] ? r + 0.5 : r - 0.5;
    if (between(y, row[C::NE], row[C::SE]) && row[C::SE] != row[C::NE])
        set(last, along(C::NE, C::SE, y));
}

// Produces one run list per scene row. Without cropping, each row holds one run across all scene
// columns. With cropping, the scene row is divided by the magnification to get a box row, its
// extent is scaled back and widened outward, then clipped to the scene. Rows with no overlap stay
// empty.
BV_STATUS DOQQuadrangle::getMaskRuns(const BVIScene& scene, BVIRowRunList& runs) const
{
    const std::int64_t rows = scene.getNumRows();
    const std::int64_t cols = scene.getNumCols();
    if (rows < 0 || cols < 0 || rows > std::numeric_limits<std::int32_t>::max() ||
        cols > std::numeric_limits<std::int32_t>::max())
        return Status::invalidScene;
    // Sized first so that every row index set below is in range.
    if (BV_STATUS st = runs.resize(static_cast<std::uint32_t>(rows)))
        return st;
    const std::int64_t firstCol = scene.getUpperLeftCol();
    const std::int64_t lastCol = firstCol + cols - 1;
    const std::int64_t firstRow = scene.getUpperLeftRow();
    const double mag = scene.getMagnification();
    for (std::int64_t i = 0; i < rows; ++i) {
        BVIRowRuns row;
        if (!crop) {
            if (cols > 0)
                row.push_back({0, static_cast<std::int32_t>(cols - 1)});
        } else {
            // Example: magnification 2 and scene row 10 give box row 5. An extent of 3..7 becomes
            // 6..14, and with scene columns 8..100 the stored run is 0..6.
            const double boxRow = static_cast<double>(firstRow + i) / mag;
            std::int32_t first = 0;
            std::int32_t last = 0;
            // The clamp keeps the double-to-int cast defined; the cast truncates toward zero.
            rowExtent(static_cast<std::int32_t>(std::clamp(boxRow, -1e9, 1e9)), first, last);
            double f = first;
            double l = last;
            if (mag != 1.0) {
                f = std::floor(f * mag);
                l = std::ceil(l * mag);
            }
            f = std::max(f, static_cast<double>(firstCol));
            l = std::min(l, static_cast<double>(lastCol));
            if (f <= l)
                row.push_back({static_cast<std::int32_t>(f - static_cast<double>(firstCol)),
                               static_cast<std::int32_t>(l - static_cast<double>(firstCol))});
        }
        if (BV_STATUS st = runs.setRow(static_cast<std::uint32_t>(i), std::move(row)))
            return st;
    }
    return Status::success;
}

// rect is in displayed image coordinates and inclusive at both ends. planes holds one band-major
// plane of width times height per band. The file stores bands interleaved per pixel, and place
// splits each read row into the planes.
void DOQImage::decodeUInt8(const StripRect& rect, std::uint8_t* planes)
{
    if (!m_stream)
        throw BVUtilException(LegacyStatus::cannotOpenFile);
    if (m_numBands != 1 && m_numBands != 3)
        throw BVUtilException(Code::notGreyOrRgb);
    LegacyIO::OpenForDecode open(*m_stream);
    const std::int64_t w = rect.width();
    const std::int64_t plane = w * rect.height();
    const std::int64_t bands = m_numBands;
    // One buffer of the rect's width serves every row; cropped reads use only its first count
    // pixels.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * bands));
    auto place = [&](std::int64_t outRow, std::int64_t outCol, std::int64_t count) {
        for (std::int64_t x = 0; x < count; ++x)
            for (std::int64_t b = 0; b < bands; ++b)
                planes[b * plane + outRow * w + outCol + x] = pixels[static_cast<std::size_t>(x * bands + b)];
    };
    if (m_crop) {
        // Zeroed first so that pixels outside the quadrangle outline stay 0; only the span from
        // rowExtent is read.
        std::memset(planes, 0, static_cast<std::size_t>(plane * bands));
        for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
            std::int32_t first = 0;
            std::int32_t last = 0;
            m_quad->rowExtent(static_cast<std::int32_t>(y), first, last);
            const std::int64_t f = std::max<std::int64_t>(first, rect.x0);
            const std::int64_t l = std::min<std::int64_t>(last, rect.x1);
            if (f > l)
                continue;
            const std::int64_t count = l - f + 1;
            // Example: 1000 samples, 1 band, header 4000, offsets 30 and 20, y 0 and f 5 give 4000
            // + (1000 * 20 + 30 + 5) = 24035.
            const std::int64_t offset =
                m_headerBytes + bands * (std::int64_t{m_samples} * (m_yOffset + y) + m_xOffset + f);
            LegacyIO::readAt(*m_stream, offset,
                             std::span<std::uint8_t>(pixels.data(), static_cast<std::size_t>(count * bands)));
            place(y - rect.y0, f - rect.x0, count);
        }
        return;
    }
    for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
        // Without cropping the offsets are not used, and each row is read from x0 across the full
        // rect width.
        const std::int64_t offset = m_headerBytes + bands * (std::int64_t{m_samples} * y + rect.x0);
        LegacyIO::readAt(*m_stream, offset, pixels);
        place(y - rect.y0, 0, w);
    }
}

// Writes the quadrangle corners as eight values in NE, NW, SE, SW order and a text comment of
// nation, first state and date, both keyed by name and quadrant. It then writes the EPSG, datum
// and unit codes as 16-bit values. The writes stop at the first failure, which throws
// metadataError.
void DOQImage::addFormatMetadata(BVIMetadataDatabase& db)
{
    BVIStandardMetadata records(&db);
    const std::string suffix = m_name + ":" + m_quadrant;
    const double rect[8] = {m_cornerX[NE], m_cornerY[NE], m_cornerX[NW], m_cornerY[NW],
                            m_cornerX[SE], m_cornerY[SE], m_cornerX[SW], m_cornerY[SW]};
    char comment[160];
    std::snprintf(comment, sizeof comment, "Nation:%s, State:%s, Imagery date:%2d/%2d/%4d",
                  m_nations[0].c_str(), m_states[0].c_str(), m_month, m_day, m_year);
    const bool ok =
        records.writeFloat64Vector(("USGS::QUADRECT:" + suffix).c_str(), rect) == Status::success &&
        records.writeAsciiScalar(("USGS::QUADCOMMENT:" + suffix).c_str(), comment) == Status::success &&
        records.writeProjectedCSType(static_cast<std::uint16_t>(m_epsg)) == Status::success &&
        records.writeHorizontalDatum(static_cast<std::uint16_t>(m_datum)) == Status::success &&
        records.writeHorizontalUnits(static_cast<std::uint16_t>(m_units)) == Status::success;
    if (!ok)
        throw BVUtilException(LegacyStatus::metadataError);
}

DOQImageReader::DOQImageReader() = default;

DOQImageReader::~DOQImageReader() = default;

BV_STATUS DOQImageReader::initialize(const BVFileSpec& path, bool cropToQuadrangle,
                                     bool useWorldFile)
{
    // Cleared first, so a failed initialize leaves no mask from an earlier file.
    m_mask.reset();
    auto image = std::make_unique<DOQImage>(cropToQuadrangle);
    // Taken before the move, because image is empty once it has been handed to initializeWith.
    DOQImage* decoder = image.get();
    if (BV_STATUS st = initializeWith(std::move(image), path, useWorldFile))
        return st;
    return guardStatus([&]() -> BV_STATUS {
        // Built only after the image initialized, so the quadrangle it shares has been set by
        // finish.
        m_mask.reset(new DOQMask(decoder->getQuadrangle()));
        return Status::success;
    });
}

BVIMaskSource* DOQImageReader::getMask() const
{
    // The mask is handed out only while a decoder is present.
    return getDecoder() ? m_mask.get() : nullptr;
}

} // namespace Brevant
