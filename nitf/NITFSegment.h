#pragma once
// One segment of a NITF file (the file header counts as segment "FH" 0):
// where its subheader and data lie, its security group, its tagged
// extension areas, and the records it publishes. Subclasses decode their
// own subheader fields.

#include "base/Status.h"
#include "nitf/NITFSecurityGroup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Brevant {
class BVIMetadataDatabase;
class BVIOStreamInf;
class NITFReaderManager;
} // namespace Brevant

namespace Brevant::Nitf {

class FieldReader;
class MetadataWriter;

// 64-bit places in the file; a subheader length of 0 means "not known".
struct SegmentPlace {
    std::uint64_t subheaderOffset = 0;
    std::uint64_t subheaderLength = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;
};

// A user-defined or extended subheader area: its items, and the number of
// the data extension segment holding its overflow (0 for none).
struct ExtensionArea {
    std::vector<std::uint8_t> items;
    std::uint64_t fileOffset = 0;
    std::uint32_t overflow = 0;
};

class Segment {
public:
    Segment(const NITFReaderManager* manager, const char* kind, std::uint32_t number,
            const SegmentPlace& place, int version);
    virtual ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Reads and decodes the subheader, then the segment's data where kept.
    BV_STATUS parse(BVIOStreamInf& stream);
    // Security records, tagged extensions (with overflow), then own records.
    BV_STATUS publishMetadata(BVIMetadataDatabase& md) const;

    const std::string& kind() const { return m_kind; }
    std::uint32_t number() const { return m_number; }
    const SegmentPlace& place() const { return m_place; }
    int version() const { return m_version; }
    const SecurityGroup& security() const { return m_security; }
    // "NITF::IM001::" and the like.
    const std::string& prefix() const { return m_prefix; }
    const ExtensionArea& userArea() const { return m_userArea; }
    const ExtensionArea& extendedArea() const { return m_extendedArea; }

protected:
    // Bytes to load as the subheader.
    virtual std::uint64_t loadLength(std::uint64_t streamLength) const;
    // Status for fields past the loaded bytes.
    virtual BV_STATUS pastEndStatus(std::uint64_t streamLength) const;
    virtual BV_STATUS parseSubheader(FieldReader& reader) = 0;
    virtual BV_STATUS readData(BVIOStreamInf&) { return 0; }
    virtual BV_STATUS publishOwnMetadata(MetadataWriter& writer) const = 0;
    virtual bool hasUserArea() const { return false; }
    virtual bool hasExtendedArea() const { return false; }

    // The security group, then ENCRYP, which must be "0" (51211).
    BV_STATUS readSecurity(FieldReader& reader);
    BV_STATUS readEncryption(FieldReader& reader);
    // The `length` data bytes, checked against the stream first (51204).
    BV_STATUS loadData(BVIOStreamInf& stream, std::vector<std::uint8_t>& out) const;
    void setVersion(int version) { m_version = version; }
    void setPlace(const SegmentPlace& place) { m_place = place; }
    const NITFReaderManager* manager() const { return m_manager; }

private:
    // A 5-digit length, then (when not 0) a 3-digit overflow number and
    // length - 3 bytes of items. Lengths of 1 and 2 cannot hold the
    // overflow number: 51210.
    BV_STATUS readArea(FieldReader& reader, ExtensionArea& area, const char* lengthField);
    BV_STATUS publishOverflow(MetadataWriter& writer, std::uint32_t overflow) const;

    const NITFReaderManager* m_manager;
    std::string m_kind;
    std::uint32_t m_number;
    SegmentPlace m_place;
    int m_version;
    std::string m_prefix;
    SecurityGroup m_security;
    ExtensionArea m_userArea;
    ExtensionArea m_extendedArea;
};

} // namespace Brevant::Nitf
