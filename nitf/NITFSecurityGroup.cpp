/*
 * Reads a security group in the layout of its version and publishes it as metadata records.
 * Version 2.0 is kept as one text under a single record. Every other version is split into sixteen
 * fields using the width table.
 */
#include "nitf/NITFSecurityGroup.h"

#include "base/StatusCodes.h"
#include "nitf/NITFFieldReader.h"
#include "nitf/NITFMetadataWriter.h"

namespace Brevant::Nitf {

namespace {

// The widths add up to 167 characters.
constexpr std::array<std::size_t, SecurityGroup::kFieldCount> kWidths = {
    1, 2, 11, 2, 20, 2, 8, 4, 1, 8, 43, 1, 40, 1, 8, 15};

// Version 2.0 group: fixed part, the downgrade field inside it, and the
// event that follows when the field says so.
constexpr std::size_t kFixedLength20 = 167;
constexpr std::size_t kDowngradeOffset20 = 161;
constexpr std::size_t kDowngradeEvent20 = 40;

} // namespace

const std::array<const char*, SecurityGroup::kFieldCount> SecurityGroup::kFieldNames = {
    "SCLAS", "SCLSY", "SCODE", "SCTLH", "SREL", "SDCTP", "SDCDT", "SDCXM",
    "SDG",   "SDGDT", "SCLTX", "SCATP", "SCAUT", "SCRSN", "SSRDT", "SCTLN"};

BV_STATUS SecurityGroup::parse(FieldReader& reader, int version)
{
    m_version = version;
    if (version == kVersion20) {
        m_whole = reader.text(kFixedLength20);
        // When the six characters at offset 161 are 999998, a 40-character event follows, making
        // 207 characters in all.
        if (m_whole.compare(kDowngradeOffset20, 6, "999998") == 0)
            m_whole += reader.text(kDowngradeEvent20);
        // Failed reads show up only through the reader's status.
        return reader.status();
    }
    for (std::size_t i = 0; i < kFieldCount; ++i)
        m_fields[i] = reader.text(kWidths[i]);
    return reader.status();
}

BV_STATUS SecurityGroup::publish(MetadataWriter& writer) const
{
    if (m_version == kVersion20)
        return writer.text("SECURITY", m_whole);
    // SCLAS is always published. The other fields are published only when they are not blank.
    if (BV_STATUS st = writer.text(kFieldNames[0], m_fields[0]))
        return st;
    for (std::size_t i = 1; i < kFieldCount; ++i)
        if (BV_STATUS st = writer.textIfNotBlank(kFieldNames[i], m_fields[i]))
            return st;
    return Status::success;
}

} // namespace Brevant::Nitf
