/*
 * Holds the parsing and publishing steps shared by every segment kind. parse loads the subheader
 * bytes into a FieldReader, checks the kind tag, and sets the record prefix. It then lets the
 * subclass decode its fields, reads the user and extended areas when the subclass has them, and
 * finally calls readData. publishMetadata writes, all under the same prefix, the security group,
 * the tagged extensions of both areas, those of any overflow data extension segments, and then the
 * subclass's own records.
 */
#include "nitf/NITFSegment.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFFieldReader.h"
#include "nitf/NITFMetadataWriter.h"
#include "nitf/NITFReaderManager.h"
#include "nitf/NITFSegments.h"
#include "nitf/NITFTre.h"

#include <cstdio>

namespace Brevant::Nitf {

namespace {

constexpr std::size_t kAreaLengthDigits = 5;
constexpr std::size_t kOverflowDigits = 3;

std::string makePrefix(const std::string& kind, std::uint32_t number)
{
    char text[32];
    // Example: kind IM with number 1 gives NITF::IM001::.
    std::snprintf(text, sizeof text, "NITF::%s%03u::", kind.c_str(), number % 1000);
    return text;
}

} // namespace

Segment::Segment(const NITFReaderManager* manager, const char* kind, std::uint32_t number,
                 const SegmentPlace& place, int version)
    : m_manager(manager), m_kind(kind), m_number(number), m_place(place), m_version(version)
{
}

Segment::~Segment() = default;

// By default, the subheader length recorded in the place. Subclasses may derive a different amount
// from the stream length.
std::uint64_t Segment::loadLength(std::uint64_t) const
{
    return m_place.subheaderLength;
}

BV_STATUS Segment::pastEndStatus(std::uint64_t) const
{
    return Status::nitfInvalidFile;
}

BV_STATUS Segment::parse(BVIOStreamInf& stream)
{
    const std::int64_t size = getStreamSize(stream);
    // An unknown stream size is passed on as 0.
    const std::uint64_t streamLength = size < 0 ? 0 : static_cast<std::uint64_t>(size);
    FieldReader reader;
    if (BV_STATUS st = reader.load(stream, m_place.subheaderOffset, loadLength(streamLength),
                                   pastEndStatus(streamLength)))
        return st;
    // Segments of kind FH skip this check. Every other subheader must begin with its kind text.
    if (m_kind != "FH" && !reader.match(m_kind))
        return reader.fail(Status::nitfInvalidFile,
                           m_kind + " subheader " + std::to_string(m_number) +
                               " does not start with its kind");
    m_prefix = makePrefix(m_kind, m_number);
    if (BV_STATUS st = parseSubheader(reader))
        return st;
    if (hasUserArea())
        if (BV_STATUS st = readArea(reader, m_userArea, "user-defined data length"))
            return st;
    if (hasExtendedArea())
        if (BV_STATUS st = readArea(reader, m_extendedArea, "extended data length"))
            return st;
    return readData(stream);
}

BV_STATUS Segment::readArea(FieldReader& reader, ExtensionArea& area, const char* lengthField)
{
    const std::uint32_t length = reader.integer(kAreaLengthDigits, lengthField);
    // A length of 0 means no area, so the area keeps empty items and overflow 0. A failed read
    // returns its error.
    if (reader.status() != Status::success || length == 0)
        return reader.status();
    if (length < kOverflowDigits)
        return reader.fail(Status::nitfInvalidFile,
                           std::string(lengthField) + " " + std::to_string(length) +
                               " cannot hold the overflow number");
    area.overflow = reader.integer(kOverflowDigits, "overflow segment number");
    // Example: a length of 10 reads a 3-digit overflow number and 7 item bytes. fileOffset is
    // where those items start in the file.
    area.fileOffset = m_place.subheaderOffset + reader.position();
    const std::span<const std::uint8_t> items = reader.bytes(length - kOverflowDigits);
    area.items.assign(items.begin(), items.end());
    return reader.status();
}

BV_STATUS Segment::readSecurity(FieldReader& reader)
{
    return m_security.parse(reader, m_version);
}

BV_STATUS Segment::readEncryption(FieldReader& reader)
{
    const std::string encryp = reader.text(1);
    if (reader.status() != Status::success)
        return reader.status();
    // Any value other than 0 fails, so an encrypted segment's parsing stops here.
    if (encryp != "0")
        return reader.fail(Status::nitfEncrypted, m_kind + " ENCRYP \"" + encryp + "\"");
    return Status::success;
}

BV_STATUS Segment::loadData(BVIOStreamInf& stream, std::vector<std::uint8_t>& out) const
{
    out.clear();
    // Zero-length data leaves out empty without reading the stream.
    if (m_place.dataLength == 0)
        return Status::success;
    FieldReader reader;
    if (BV_STATUS st = reader.load(stream, m_place.dataOffset, m_place.dataLength,
                                   Status::nitfReadError))
        return st;
    const std::span<const std::uint8_t> bytes = reader.bytes(reader.size());
    out.assign(bytes.begin(), bytes.end());
    return Status::success;
}

BV_STATUS Segment::publishOverflow(MetadataWriter& writer, std::uint32_t overflow) const
{
    if (overflow == 0 || !m_manager)
        return Status::success;
    // A number past the table names nothing.
    const DataSegment* des = m_manager->getDataSegment(overflow);
    if (!des)
        return Status::success;
    // The overflow segment's data is published as tagged extensions under this segment's prefix.
    return publishRawTres(writer, des->data());
}

BV_STATUS Segment::publishMetadata(BVIMetadataDatabase& md) const
{
    MetadataWriter writer(md, m_prefix);
    // The first failing step returns its status, and no later records are written.
    if (BV_STATUS st = m_security.publish(writer))
        return st;
    if (BV_STATUS st = publishRawTres(writer, m_userArea.items))
        return st;
    if (BV_STATUS st = publishRawTres(writer, m_extendedArea.items))
        return st;
    if (BV_STATUS st = publishOverflow(writer, m_userArea.overflow))
        return st;
    if (BV_STATUS st = publishOverflow(writer, m_extendedArea.overflow))
        return st;
    return publishOwnMetadata(writer);
}

} // namespace Brevant::Nitf
