#pragma once
// The security fields of one (sub)header. Version 2.0 keeps the group as one
// text of 167 characters, or 207 when its downgrade field announces a
// downgrade event; 2.1 and NSIF have sixteen named fields.

#include "base/Status.h"

#include <array>
#include <string>

namespace Brevant::Nitf {

class FieldReader;
class MetadataWriter;

// NITF version codes.
inline constexpr int kVersion11 = 1;
inline constexpr int kVersion20 = 2;
inline constexpr int kVersion21 = 3;

class SecurityGroup {
public:
    static constexpr std::size_t kFieldCount = 16;

    BV_STATUS parse(FieldReader& reader, int version);
    BV_STATUS publish(MetadataWriter& writer) const;

    int version() const { return m_version; }
    // Version 2.0: the whole group.
    const std::string& whole() const { return m_whole; }
    // Version 2.1: field i of kFieldNames.
    const std::string& field(std::size_t i) const { return m_fields[i]; }
    const std::string& classification() const { return m_fields[0]; }

    static const std::array<const char*, kFieldCount> kFieldNames;

private:
    int m_version = 0;
    std::string m_whole;
    std::array<std::string, kFieldCount> m_fields;
};

} // namespace Brevant::Nitf
