/*
 * Parses the file header in four steps in a fixed order: version, origin, lengths, then segment
 * tables. Each step ends the chain on its first non-success status, and the FieldReader carries
 * the cursor and the first failure from one step to the next. The version step sets the version
 * code that parseOrigin() tests, so the order matters. Tables are read per segment kind in enum
 * order, using a per-kind layout of count name and field widths, and they fill the paired length
 * lists exposed through table(). Parsed text fields and the per-kind counts are later written out
 * as metadata.
 */
#include "nitf/NITFFileHeader.h"

#include "base/StatusCodes.h"
#include "nitf/NITFFieldReader.h"
#include "nitf/NITFMetadataWriter.h"

#include <algorithm>

namespace Brevant::Nitf {

namespace {

// Field widths for one kind's table. countName doubles as the name in errors and metadata. Each
// entry holds a subheader length subheaderDigits wide, then a data length dataDigits wide.
struct TableLayout {
    const char* countName;
    std::size_t subheaderDigits;
    std::size_t dataDigits;
    // Reserved extensions have no streaming marker.
    bool checkStreaming;
};

// Indexed by SegmentKind, so the entries must stay in enum order. For example, each image entry
// takes 6 + 10 = 16 digits.
constexpr std::array<TableLayout, kKindCount> kTableLayouts = {{
    {"NUMI", 6, 10, true},
    {"NUMS", 4, 6, true},
    {"NUML", 4, 3, true},
    {"NUMT", 4, 5, true},
    {"NUMDES", 4, 9, true},
    {"NUMRES", 4, 7, false},
}};

// The largest value a field of that many digits can hold; for example, 4 gives 9999. parseTable()
// compares lengths against it to spot the streaming marker.
constexpr std::uint64_t allNines(std::size_t digits)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits; ++i)
        value = value * 10 + 9;
    return value;
}

// An FL holding this value is accepted without being compared with the stream length.
constexpr std::uint64_t kUnknownFileLength = 999999999999ULL;

} // namespace

// Keeps the stream length for the FL and HL checks in parseLengths().
FileHeader::FileHeader(const NITFReaderManager* manager, std::uint64_t streamLength)
    : Segment(manager, "FH", 0, SegmentPlace{0, 0, 0, streamLength}, 0), m_streamLength(streamLength)
{
}

std::uint64_t FileHeader::loadLength(std::uint64_t streamLength) const
{
    // Short files are loaded whole, longer ones only up to kMaxHeaderLength bytes; for example, a
    // 100000-byte stream loads 40960.
    return std::min(streamLength, kMaxHeaderLength);
}

BV_STATUS FileHeader::pastEndStatus(std::uint64_t streamLength) const
{
    // A header cut by the end of the file is a short read; one longer than
    // the bytes we read it from is refused as not valid.
    return streamLength < kMaxHeaderLength ? Status::nitfReadError : Status::nitfInvalidFile;
}

BV_STATUS FileHeader::parseSubheader(FieldReader& reader)
{
    if (BV_STATUS st = parseVersion(reader))
        return st;
    if (BV_STATUS st = parseOrigin(reader))
        return st;
    if (BV_STATUS st = parseLengths(reader))
        return st;
    return parseTables(reader);
}

BV_STATUS FileHeader::parseVersion(FieldReader& reader)
{
    m_fhdr = reader.text(4);
    m_fver = reader.text(5);
    if (reader.status() != Status::success)
        return reader.status();
    // Only these pairs are accepted. NSIF 01.00 is treated as the 2.1 layout, which parseOrigin()
    // relies on to read the background field.
    if ((m_fhdr == "NITF" && m_fver == "02.10") || (m_fhdr == "NSIF" && m_fver == "01.00"))
        setVersion(kVersion21);
    else if (m_fhdr == "NITF" && m_fver == "02.00")
        setVersion(kVersion20);
    else if (m_fhdr == "NITF" && m_fver == "01.10")
        return reader.fail(Status::nitfVersion11, "FVER 01.10");
    else
        return reader.fail(Status::nitfInvalidFile, "FHDR/FVER \"" + m_fhdr + m_fver + "\"");
    return Status::success;
}

BV_STATUS FileHeader::parseOrigin(FieldReader& reader)
{
    // The fields are read in a row without checks in between. The reader's sticky status stops
    // later reads from moving, and it is checked once at the end.
    m_clevel = reader.integer(2, "CLEVEL");
    m_stype = reader.text(4);
    m_ostaid = reader.text(10);
    m_fdt = reader.text(14);
    m_ftitle = reader.text(80);
    if (BV_STATUS st = readSecurity(reader))
        return st;
    // Read only to step over them and to check that they are numbers; the values are not kept.
    reader.integer(5, "FSCOP");
    reader.integer(5, "FSCPYS");
    if (BV_STATUS st = readEncryption(reader))
        return st;
    // Version 2.1 has a 3-byte background colour ahead of a 24-character ONAME. ONAME is padded
    // with 3 blanks to the 27-character width of the 2.0 field, so both versions store the same
    // width.
    if (version() == kVersion21) {
        const std::span<const std::uint8_t> rgb = reader.bytes(3);
        // On a short read the background stays all zeros.
        if (rgb.size() == 3)
            std::copy(rgb.begin(), rgb.end(), m_background.begin());
        m_oname = reader.text(24) + "   ";
    } else {
        m_oname = reader.text(27);
    }
    m_ophone = reader.text(18);
    return reader.status();
}

BV_STATUS FileHeader::parseLengths(FieldReader& reader)
{
    m_fileLength = reader.number(12, "FL");
    m_headerLength = reader.number(6, "HL");
    if (reader.status() != Status::success)
        return reader.status();
    // FL must match the stream length unless it holds the unknown marker; for example, FL 1000 on
    // a 999-byte stream fails as invalid. An HL past the end is reported as a read error instead.
    if (m_fileLength != kUnknownFileLength && m_fileLength != m_streamLength)
        return reader.fail(Status::nitfInvalidFile,
                           "FL " + std::to_string(m_fileLength) + " but the file has " +
                               std::to_string(m_streamLength) + " bytes");
    if (m_headerLength > m_streamLength)
        return reader.fail(Status::nitfReadError, "HL past the end of the file");
    return Status::success;
}

BV_STATUS FileHeader::parseTables(FieldReader& reader)
{
    for (std::size_t kind = 0; kind < kKindCount; ++kind)
        if (BV_STATUS st = parseTable(reader, static_cast<SegmentKind>(kind)))
            return st;
    return Status::success;
}

BV_STATUS FileHeader::parseTable(FieldReader& reader, SegmentKind kind)
{
    const TableLayout& layout = kTableLayouts[kind];
    // The count field is always 3 digits wide. Each entry then reads its two lengths, and the loop
    // stops early once the reader fails.
    const std::uint32_t count = reader.integer(3, layout.countName);
    SegmentTable& table = m_tables[kind];
    for (std::uint32_t i = 0; i < count && reader.status() == Status::success; ++i) {
        const std::uint64_t subheader = reader.number(layout.subheaderDigits, "subheader length");
        const std::uint64_t data = reader.number(layout.dataDigits, "segment length");
        // A length made entirely of nines marks a streamed file and is refused here. The test runs
        // only after both reads succeed, so a failed read's 0 is never taken for the marker.
        // Reserved extensions skip this check, and entries are numbered from 1 in the message.
        if (layout.checkStreaming && reader.status() == Status::success &&
            (subheader == allNines(layout.subheaderDigits) || data == allNines(layout.dataDigits)))
            return reader.fail(Status::nitfStreaming,
                               std::string(layout.countName) + " entry " + std::to_string(i + 1));
        // Both lists grow together, so subheaderLengths[i] and dataLengths[i] describe the same
        // segment.
        table.subheaderLengths.push_back(subheader);
        table.dataLengths.push_back(data);
    }
    return reader.status();
}

BV_STATUS FileHeader::publishOwnMetadata(MetadataWriter& writer) const
{
    const std::pair<const char*, const std::string*> texts[] = {
        {"FHDR", &m_fhdr}, {"FVER", &m_fver}, {"STYPE", &m_stype}, {"OSTAID", &m_ostaid},
        {"FDT", &m_fdt}};
    // These fields are always written, and the loop stops at the writer's first failure.
    for (const auto& [name, value] : texts)
        if (BV_STATUS st = writer.text(name, *value))
            return st;
    const std::pair<const char*, const std::string*> optional[] = {
        {"FTITLE", &m_ftitle}, {"ONAME", &m_oname}, {"OPHONE", &m_ophone}};
    // textIfNotBlank leaves blank optional fields out.
    for (const auto& [name, value] : optional)
        if (BV_STATUS st = writer.textIfNotBlank(name, *value))
            return st;
    // The counts come from the stored table sizes, not from the count fields as read.
    for (std::size_t kind = 0; kind < kKindCount; ++kind)
        if (BV_STATUS st = writer.integer(kTableLayouts[kind].countName,
                                          static_cast<std::int32_t>(m_tables[kind].count())))
            return st;
    return Status::success;
}

} // namespace Brevant::Nitf
