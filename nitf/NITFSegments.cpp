/*
 * Parses the subheaders of the non-image segment kinds field by field through a FieldReader,
 * keeping only the values that later publishing or payload handling needs and skipping or
 * discarding the rest. Each parseSubheader walks the fixed fields in file order and calls
 * readSecurity and readEncryption at the point its layout puts them. The reader's status is
 * checked once after the last fixed field rather than after every read. Text, label and data
 * segments then load their payload through readData, and text and data segments publish it through
 * publishOwnMetadata, which splits data extension payloads into raw TRE records.
 */
#include "nitf/NITFSegments.h"

#include "base/StatusCodes.h"
#include "nitf/NITFFieldReader.h"
#include "nitf/NITFMetadataWriter.h"
#include "nitf/NITFTre.h"

namespace Brevant::Nitf {

BV_STATUS GraphicSegment::parseSubheader(FieldReader& reader)
{
    // Every later field is found only by position, so each skip width must equal the width of the
    // fields it passes over.
    reader.skip(10 + 20); // SID, SNAME
    if (BV_STATUS st = readSecurity(reader))
        return st;
    if (BV_STATUS st = readEncryption(reader))
        return st;
    m_format = reader.text(1);
    // The status is tested before the format comparison, so a short read reports the reader's own
    // error rather than a bad-format error.
    if (reader.status() != Status::success)
        return reader.status();
    if (m_format != "B" && m_format != "C" && m_format != "O")
        return reader.fail(Status::nitfGraphicVersion, "graphic format \"" + m_format + "\"");
    // Version 2.0 subheaders use a different layout after the format field, so they go to
    // parseVersion20; any version other than 2.0 or 2.1 is rejected.
    if (version() == kVersion20)
        return parseVersion20(reader);
    if (version() != kVersion21)
        return reader.fail(Status::nitfGraphicVersion, "graphic segment version");
    reader.skip(13);                 // SSTRUCT
    // These values are not kept; the reads only advance the position, and a failure among them
    // shows up in the status returned at the end.
    reader.integer(3, "SDLVL");
    reader.integer(3, "SALVL");
    reader.integer(5, "SLOC row");
    reader.integer(5, "SLOC column");
    reader.skip(10 + 1 + 10 + 2);    // SBND1, SCOLOR, SBND2, SRES
    return reader.status();
}

// Reads the 2.0 layout, where the size of the trailing look-up table depends on earlier fields:
// NELUT entries, three bytes each when the colour field is "C" and one byte each otherwise,
// present only for format "B".
BV_STATUS GraphicSegment::parseVersion20(FieldReader& reader)
{
    reader.integer(4, "NLIPS");
    reader.integer(4, "NPIXPL");
    reader.integer(4, "NWDTH");
    reader.integer(1, "NBPP");
    reader.integer(3, "SDLVL");
    reader.integer(3, "SALVL");
    reader.integer(5, "SLOC row");
    reader.integer(5, "SLOC column");
    reader.skip(10); // SLOC2
    const std::string color = reader.text(1);
    reader.integer(6, "SNUM");
    reader.integer(3, "SROT");
    const std::uint32_t entries = reader.integer(3, "NELUT");
    // For example, format "B" with colour "C" and NELUT 16 skips 48 bytes, and colour "M" with
    // NELUT 16 skips 16. Formats "C" and "O" skip nothing.
    if (m_format == "B")
        reader.skip(color == "C" ? 3 * entries : entries); // DLUT
    return reader.status();
}

// Only the field positions matter here: every value is skipped or discarded, and the label text
// itself arrives later through readData.
BV_STATUS LabelSegment::parseSubheader(FieldReader& reader)
{
    reader.skip(10); // LID
    if (BV_STATUS st = readSecurity(reader))
        return st;
    if (BV_STATUS st = readEncryption(reader))
        return st;
    reader.skip(1); // LFS
    reader.integer(2, "LCW");
    reader.integer(2, "LCH");
    reader.integer(3, "LDLVL");
    reader.integer(3, "LALVL");
    reader.skip(10 + 3 + 3); // LLOC, LTC, LBC
    return reader.status();
}

BV_STATUS TextSegment::parseSubheader(FieldReader& reader)
{
    // Unlike the other kinds, the identifying fields come before the security group. Four of them,
    // plus the format, are kept for publishing.
    m_textId = reader.text(7);
    m_attachment = reader.text(3);
    m_dateTime = reader.text(14);
    m_title = reader.text(80);
    if (BV_STATUS st = readSecurity(reader))
        return st;
    if (BV_STATUS st = readEncryption(reader))
        return st;
    m_format = reader.text(3);
    return reader.status();
}

// Writes the kept fields and then the text bytes, stopping at the first failing write. DATA is
// whatever readData loaded, and it is empty if readData never ran.
BV_STATUS TextSegment::publishOwnMetadata(MetadataWriter& writer) const
{
    if (BV_STATUS st = writer.text("TEXTID", m_textId))
        return st;
    if (BV_STATUS st = writer.text("TXTALVL", m_attachment))
        return st;
    if (BV_STATUS st = writer.text("TXTDT", m_dateTime))
        return st;
    if (BV_STATUS st = writer.text("TXTITL", m_title))
        return st;
    return writer.bytes("DATA", m_data);
}

BV_STATUS DataSegment::parseSubheader(FieldReader& reader)
{
    // The 25-character identifier is kept with its trailing spaces, because the extension test
    // below compares the padded form.
    m_desId = reader.text(25);
    reader.skip(2); // DESVER
    if (BV_STATUS st = readSecurity(reader))
        return st;
    // The comparison is exact, so an identifier with different padding or different case counts as
    // a non-extension segment and its payload is not kept.
    m_holdsExtensions = m_desId == "TRE_OVERFLOW             " ||
                        m_desId == "Registered Extensions    " ||
                        m_desId == "Controlled Extensions    ";
    // The overflow fields exist only for the three extension identifiers, and they come before the
    // user-defined subheader length.
    if (m_holdsExtensions) {
        reader.skip(6); // DESOFLW
        reader.integer(3, "DESITEM");
    }
    // The user-defined subheader is stepped over by its declared length; a length of 0 skips
    // nothing.
    const std::uint32_t userLength = reader.integer(4, "DESSHL");
    reader.skip(userLength);
    return reader.status();
}

BV_STATUS DataSegment::readData(BVIOStreamInf& stream)
{
    // Only extension data is kept: other payloads (XML, streams) are not
    // tagged extensions and may be large.
    if (!m_holdsExtensions)
        return Status::success;
    // For a non-extension segment m_data stays empty, and data() and publishOwnMetadata then see
    // no records.
    return loadData(stream, m_data);
}

BV_STATUS DataSegment::publishOwnMetadata(MetadataWriter& writer) const
{
    // Each TRE item in the loaded data becomes one raw bytes record. Empty data, as in a
    // non-extension segment, publishes nothing.
    return publishRawTres(writer, m_data);
}

BV_STATUS ReservedSegment::parseSubheader(FieldReader& reader)
{
    // Only the identifier, version, security and length fields are read, and the length value is
    // not kept.
    reader.skip(25 + 2); // RESID, RESVER
    if (BV_STATUS st = readSecurity(reader))
        return st;
    reader.integer(4, "RESSHL");
    return reader.status();
}

} // namespace Brevant::Nitf
