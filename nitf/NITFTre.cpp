/*
 * Walks TRE areas and turns a fixed set of TREs into typed metadata records. forEachTre splits an
 * area into tag, length and data items, and publishRawTres stores each item as a raw bytes record.
 * publishParsedTres then reads those raw records back from the writer's database, so the raw
 * records must be published first. Most TREs are decoded through fixed-width field tables. J2KLRA
 * and the RPC TREs use their own walkers, because their layout depends on a count or on repeated
 * coefficient groups. A record that ends early stops its parsing quietly, and the fields before
 * that point remain published.
 */
#include "nitf/NITFTre.h"

#include "base/StatusCodes.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFFieldReader.h"
#include "nitf/NITFMetadataWriter.h"

#include <string>
#include <vector>

namespace Brevant::Nitf {

namespace {

// Each item header is these 6 tag characters followed by 5 decimal length digits, 11 bytes in all.
constexpr std::size_t kTagLength = 6;
constexpr std::size_t kLengthDigits = 5;

// A skip field advances the cursor without publishing anything.
enum class Kind { integer, real, text, skip };

// Fields are located only by their order in a table, so a table's widths must follow the record
// layout exactly.
struct TreField {
    const char* name;
    std::size_t width;
    Kind kind;
};

// Unnamed skip entries hold the place of unpublished fields, so each named field after them lands
// at its proper offset.
constexpr TreField kUse00a[] = {
    {"ANGLE_TO_NORTH", 3, Kind::integer}, {"MEAN_GSD", 5, Kind::real}, {"", 1, Kind::skip},
    {"DYNAMIC_RANGE", 5, Kind::integer},  {"", 3, Kind::skip},         {"", 1, Kind::skip},
    {"", 3, Kind::skip},                  {"OBL_ANG", 5, Kind::real},  {"ROLL_ANG", 6, Kind::real},
    {"", 12, Kind::skip},                 {"", 15, Kind::skip},        {"", 4, Kind::skip},
    {"", 1, Kind::skip},                  {"", 3, Kind::skip},         {"", 1, Kind::skip},
    {"", 1, Kind::skip},                  {"N_REF", 2, Kind::integer}, {"REV_NUM", 5, Kind::integer},
    {"N_SEG", 3, Kind::integer},          {"MAX_LP_SEG", 6, Kind::integer},
    {"", 6, Kind::skip},                  {"", 6, Kind::skip},         {"SUN_EL", 5, Kind::real},
    {"SUN_AZ", 5, Kind::real}};

constexpr TreField kStdidc[] = {
    {"ACQUISITION_DATE", 14, Kind::text}, {"MISSION", 14, Kind::text},
    {"PASS", 2, Kind::text},              {"OP_NUM", 3, Kind::integer},
    {"START_SEGMENT", 2, Kind::text},     {"REPRO_NUM", 2, Kind::integer},
    {"REPLAY_RGEN", 3, Kind::text},       {"", 1, Kind::skip},
    {"START_COLUMN", 3, Kind::integer},   {"START_ROW", 5, Kind::integer},
    {"END_SEGMENT", 2, Kind::text},       {"END_COLUMN", 3, Kind::integer},
    {"END_ROW", 5, Kind::integer},        {"COUNTRY", 2, Kind::text},
    {"WAC", 4, Kind::integer},            {"LOCATION", 11, Kind::text},
    {"", 5, Kind::skip},                  {"", 8, Kind::skip}};

constexpr TreField kPiaimc[] = {
    {"CLOUDCVR", 3, Kind::integer},   {"SRP", 1, Kind::text},         {"SENSMODE", 12, Kind::text},
    {"SENSNAME", 18, Kind::text},     {"SOURCE", 255, Kind::text},    {"COMGEN", 2, Kind::integer},
    {"SUBQUAL", 1, Kind::text},       {"PIAMSNNUM", 7, Kind::text},   {"CAMSPECS", 32, Kind::text},
    {"PROJID", 2, Kind::text},        {"GENERATION", 1, Kind::integer}, {"ESD", 1, Kind::text},
    {"OTHERCOND", 2, Kind::text},     {"MEANGSD", 7, Kind::real},     {"IDATUM", 3, Kind::text},
    {"IELLIP", 3, Kind::text},        {"PREPROC", 2, Kind::text},     {"IPROJ", 2, Kind::text},
    {"SATTRACK_PATH", 4, Kind::integer}, {"SATTRACK_ROW", 4, Kind::integer}};

// The fixed part of an RPC record; the four coefficient groups follow it.
constexpr TreField kRpcHead[] = {
    {"SUCCESS", 1, Kind::integer},     {"ERR_BIAS", 7, Kind::real},    {"ERR_RAND", 7, Kind::real},
    {"LINE_OFF", 6, Kind::integer},    {"SAMP_OFF", 5, Kind::integer}, {"LAT_OFF", 8, Kind::real},
    {"LONG_OFF", 9, Kind::real},       {"HEIGHT_OFF", 5, Kind::integer},
    {"LINE_SCALE", 6, Kind::integer},  {"SAMP_SCALE", 5, Kind::integer},
    {"LAT_SCALE", 8, Kind::real},      {"LONG_SCALE", 9, Kind::real},
    {"HEIGHT_SCALE", 5, Kind::integer}};

constexpr const char* kRpcCoefficients[] = {"LINE_NUM_COEFF", "LINE_DEN_COEFF",
                                            "SAMP_NUM_COEFF", "SAMP_DEN_COEFF"};
// Each coefficient group is 20 values of 12 characters, 240 bytes.
constexpr std::size_t kRpcCoefficientCount = 20;
constexpr std::size_t kRpcCoefficientWidth = 12;

constexpr TreField kBlocka[] = {
    {"BLOCK_INSTANCE", 2, Kind::integer}, {"N_GRAY", 5, Kind::integer},
    {"L_LINES", 5, Kind::integer},        {"LAYOVER_ANGLE", 3, Kind::text},
    {"SHADOW_ANGLE", 3, Kind::text},      {"", 16, Kind::skip},
    {"FRLC_LOC", 21, Kind::text},         {"LRLC_LOC", 21, Kind::text},
    {"LRFC_LOC", 21, Kind::text},         {"FRFC_LOC", 21, Kind::text},
    {"", 5, Kind::skip}};

// Reads the fields of one raw record from its start, never past its end.
class TreCursor {
public:
    explicit TreCursor(std::span<const std::uint8_t> data) : m_data(data) {}

    // Compares with the remaining size instead of summing m_pos and n, so a large n cannot
    // overflow. This relies on take being called only after has.
    bool has(std::size_t n) const { return n <= m_data.size() - m_pos; }
    std::string_view take(std::size_t n)
    {
        // The view points into the raw record's storage and is valid only while that storage
        // lives.
        const std::string_view out(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
        m_pos += n;
        return out;
    }

private:
    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

// Parses as a real and truncates toward zero, so "12.7" gives 12. Values outside the open int32
// range, including exactly -2147483648, give 0, and so does NaN, which fails both comparisons.
std::int32_t scanInteger(std::string_view text)
{
    const double value = parseReal(text);
    if (!(value > -2147483648.0 && value < 2147483648.0))
        return 0;
    return static_cast<std::int32_t>(value);
}

// Publishes `field` under prefix + name; false when the record has ended.
BV_STATUS publishField(MetadataWriter& writer, const std::string& prefix, const TreField& field,
                       TreCursor& cursor, bool& ended)
{
    // A field that does not fit sets ended instead of failing, so a short record publishes its
    // leading fields with no error.
    if (!cursor.has(field.width)) {
        ended = true;
        return Status::success;
    }
    const std::string_view value = cursor.take(field.width);
    const std::string name = prefix + field.name;
    switch (field.kind) {
    case Kind::integer: return writer.integer(name, scanInteger(value));
    case Kind::real: return writer.real(name, parseReal(value));
    case Kind::text: return writer.text(name, value);
    case Kind::skip: return Status::success;
    }
    // Reached only with a Kind value outside the enumerators.
    return Status::success;
}

// Returns the first failing write's status. It stops at the first field that does not fit, and
// leaves the cursor after the last field taken so callers can go on reading.
BV_STATUS publishFields(MetadataWriter& writer, const std::string& prefix,
                        std::span<const TreField> fields, TreCursor& cursor)
{
    bool ended = false;
    for (const TreField& field : fields) {
        if (BV_STATUS st = publishField(writer, prefix, field, cursor, ended))
            return st;
        if (ended)
            break;
    }
    return Status::success;
}

// The raw record of `tag`, or an empty optional when there is none.
bool findRaw(MetadataWriter& writer, std::string_view tag, std::span<const std::uint8_t>& out)
{
    const std::string name = writer.prefix() + "TRE_" + std::string(tag);
    const BVIMetadataRecord* record = nullptr;
    if (writer.database().getRecord(name.c_str(), record) != Status::success || !record)
        return false;
    std::uint32_t length = 0;
    const void* values = record->getVectorData(length);
    // A record without data, or with a type other than unsigned bytes, counts as absent.
    if (!values || record->getDataType() != BVI_METADATA_UINT8)
        return false;
    out = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(values), length);
    return true;
}

BV_STATUS publishTable(MetadataWriter& writer, std::string_view tag, std::span<const TreField> fields)
{
    std::span<const std::uint8_t> raw;
    if (!findRaw(writer, tag, raw))
        return Status::success;
    TreCursor cursor(raw);
    // Parsed fields are published as TRE_<tag>_<field>, for example TRE_USE00A_MEAN_GSD.
    return publishFields(writer, "TRE_" + std::string(tag) + "_", fields, cursor);
}

// The layer count sits at bytes 8 to 10, after ORIG, NLEVELS_O and NBANDS_O. A separate probe
// cursor therefore reads it, and ORIG, ahead of the main walk.
BV_STATUS publishJ2klra(MetadataWriter& writer)
{
    std::span<const std::uint8_t> raw;
    if (!findRaw(writer, "J2KLRA", raw))
        return Status::success;
    static constexpr TreField kHead[] = {{"ORIG", 1, Kind::integer},
                                         {"NLEVELS_O", 2, Kind::integer},
                                         {"NBANDS_O", 5, Kind::integer},
                                         {"NLAYERS_O", 3, Kind::integer}};
    static constexpr TreField kInput[] = {{"NLEVELS_I", 2, Kind::integer},
                                          {"NBANDS_I", 5, Kind::integer},
                                          {"NLAYERS_I", 3, Kind::integer}};
    TreCursor probe(raw);
    // A record too short for either value leaves it 0. Zero layers and an even ORIG then stop
    // everything after the head.
    const int orig = probe.has(1) ? scanInteger(probe.take(1)) : 0;
    // take(7) steps over NLEVELS_O and NBANDS_O to reach NLAYERS_O.
    const int layers = probe.has(10) ? (probe.take(7), scanInteger(probe.take(3))) : 0;
    TreCursor cursor(raw);
    if (BV_STATUS st = publishFields(writer, "TRE_J2KLRA_", kHead, cursor))
        return st;
    // Each layer's id and bit rate are stepped over.
    for (int i = 0; i < layers; ++i) {
        // Each layer entry is 12 bytes, so 3 layers step over 36 bytes. A truncated layer list
        // ends quietly, without the input fields.
        if (!cursor.has(12))
            return Status::success;
        cursor.take(12);
    }
    // An odd ORIG adds the input-side fields after the layers; an even ORIG ends the record there.
    if (orig % 2 == 1)
        return publishFields(writer, "TRE_J2KLRA_", kInput, cursor);
    return Status::success;
}

BV_STATUS publishRpc(MetadataWriter& writer)
{
    std::span<const std::uint8_t> raw;
    // RPC00A is preferred; RPC00B is used only when RPC00A is absent. The records are named after
    // whichever tag was found.
    std::string tag = "RPC00A";
    if (!findRaw(writer, tag, raw)) {
        tag = "RPC00B";
        if (!findRaw(writer, tag, raw))
            return Status::success;
    }
    const std::string prefix = "TRE_" + tag + "_";
    TreCursor cursor(raw);
    if (BV_STATUS st = publishFields(writer, prefix, kRpcHead, cursor))
        return st;
    for (const char* name : kRpcCoefficients) {
        // Only a whole 240-byte group is taken. A shorter remainder ends with success and keeps
        // the groups already written.
        if (!cursor.has(kRpcCoefficientCount * kRpcCoefficientWidth))
            return Status::success;
        std::vector<double> values(kRpcCoefficientCount);
        for (double& v : values)
            v = parseReal(cursor.take(kRpcCoefficientWidth));
        // Each group becomes one vector record of 20 reals.
        if (BV_STATUS st = writer.reals(prefix + name, values))
            return st;
    }
    return Status::success;
}

} // namespace

void forEachTre(std::span<const std::uint8_t> area,
                const std::function<void(std::string_view, std::span<const std::uint8_t>)>& item)
{
    std::size_t pos = 0;
    // A tail shorter than an 11-byte item header is ignored. For example, the 14-byte area
    // "ABCDEF00003xyz" yields one item, ABCDEF with data "xyz", and then ends.
    while (area.size() - pos >= kTagLength + kLengthDigits) {
        const std::string_view tag(reinterpret_cast<const char*>(area.data() + pos), kTagLength);
        const std::string_view digits(reinterpret_cast<const char*>(area.data() + pos + kTagLength),
                                      kLengthDigits);
        std::uint64_t length = 0;
        if (!parseDigits(digits, length))
            return;
        pos += kTagLength + kLengthDigits;
        // Compared with the remaining bytes rather than added to pos, so a huge declared length
        // cannot wrap.
        if (length > area.size() - pos)
            return;
        item(tag, area.subspan(pos, static_cast<std::size_t>(length)));
        pos += static_cast<std::size_t>(length);
    }
}

BV_STATUS publishRawTres(MetadataWriter& writer, std::span<const std::uint8_t> area)
{
    BV_STATUS status = Status::success;
    // Only the first failing write's status is kept. Later items are still visited but not
    // written.
    forEachTre(area, [&](std::string_view tag, std::span<const std::uint8_t> data) {
        if (status == Status::success)
            status = writer.bytes("TRE_" + std::string(tag), data);
    });
    return status;
}

BV_STATUS publishParsedTres(MetadataWriter& writer)
{
    // The parsers run in a fixed order, and the first failure is returned without running the
    // rest.
    if (BV_STATUS st = publishJ2klra(writer))
        return st;
    if (BV_STATUS st = publishTable(writer, "USE00A", kUse00a))
        return st;
    if (BV_STATUS st = publishTable(writer, "STDIDC", kStdidc))
        return st;
    if (BV_STATUS st = publishTable(writer, "PIAIMC", kPiaimc))
        return st;
    if (BV_STATUS st = publishRpc(writer))
        return st;
    return publishTable(writer, "BLOCKA", kBlocka);
}

} // namespace Brevant::Nitf
