/*
 * Turns field values into metadata records whose tag is the segment prefix followed by the field
 * name. Every typed method hands a record builder to replace, which removes any record already
 * stored under that full tag before adding the new one, so publishing the same name twice leaves a
 * single record holding the later value.
 */
#include "nitf/NITFMetadataWriter.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFFieldReader.h"

#include <utility>

namespace Brevant::Nitf {

MetadataWriter::MetadataWriter(BVIMetadataDatabase& md, std::string prefix)
    : m_md(md), m_prefix(std::move(prefix))
{
}

template <class Build>
BV_STATUS MetadataWriter::replace(std::string_view name, Build&& build)
{
    // Runs inside guardStatus. The status of removing the old record is ignored, and the status of
    // adding the new one is returned.
    return guardStatus([&]() -> BV_STATUS {
        const std::string tag = m_prefix + std::string(name);
        if (m_md.hasTag(tag.c_str()))
            (void)m_md.removeRecord(tag.c_str());
        return m_md.addRecord(build(tag.c_str()));
    });
}

BV_STATUS MetadataWriter::text(std::string_view name, std::string_view value)
{
    // Copied into a std::string because a string_view need not end in a null. The record receives
    // the address of a pointer to this copy.
    const std::string copy(value.begin(), value.end());
    return replace(name, [&](const char* tag) {
        const char* pointer = copy.c_str();
        return BVIMetadataRecord(tag, BVI_METADATA_ASCII, &pointer);
    });
}

BV_STATUS MetadataWriter::textIfNotBlank(std::string_view name, std::string_view value)
{
    return hasNonBlank(value) ? text(name, value) : Status::success;
}

BV_STATUS MetadataWriter::integer(std::string_view name, std::int32_t value)
{
    return replace(name,
                   [&](const char* tag) { return BVIMetadataRecord(tag, BVI_METADATA_SINT32, &value); });
}

BV_STATUS MetadataWriter::real(std::string_view name, double value)
{
    return replace(name,
                   [&](const char* tag) { return BVIMetadataRecord(tag, BVI_METADATA_FLOAT64, &value); });
}

BV_STATUS MetadataWriter::bytes(std::string_view name, std::span<const std::uint8_t> value)
{
    static const std::uint8_t kNone = 0;
    return replace(name, [&](const char* tag) {
        // An empty span still passes a non-null address (kNone), together with a count of 0.
        return BVIMetadataRecord(tag, BVI_METADATA_UINT8, value.empty() ? &kNone : value.data(),
                                 static_cast<std::uint32_t>(value.size()));
    });
}

BV_STATUS MetadataWriter::reals(std::string_view name, std::span<const double> values)
{
    return replace(name, [&](const char* tag) {
        return BVIMetadataRecord(tag, BVI_METADATA_FLOAT64, values.data(),
                                 static_cast<std::uint32_t>(values.size()));
    });
}

} // namespace Brevant::Nitf
