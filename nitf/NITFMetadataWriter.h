#pragma once
// Field values as metadata records named after a segment's prefix
// ("NITF::IM001::" + field). Each record replaces one of the same name.

#include "base/Status.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Brevant {
class BVIMetadataDatabase;
}

namespace Brevant::Nitf {

class MetadataWriter {
public:
    MetadataWriter(BVIMetadataDatabase& md, std::string prefix);

    BV_STATUS text(std::string_view name, std::string_view value);
    // Only when the value has a character other than a blank.
    BV_STATUS textIfNotBlank(std::string_view name, std::string_view value);
    BV_STATUS integer(std::string_view name, std::int32_t value);
    BV_STATUS real(std::string_view name, double value);
    BV_STATUS bytes(std::string_view name, std::span<const std::uint8_t> value);
    BV_STATUS reals(std::string_view name, std::span<const double> values);

    const std::string& prefix() const { return m_prefix; }
    BVIMetadataDatabase& database() { return m_md; }

private:
    template <class Build>
    BV_STATUS replace(std::string_view name, Build&& build);

    BVIMetadataDatabase& m_md;
    std::string m_prefix;
};

} // namespace Brevant::Nitf
