#pragma once
// The NITF/NSIF file header: version, origin fields, background colour, file
// and header lengths, and the table of segments that follow it.

#include "nitf/NITFSegment.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Brevant::Nitf {

// Segment kinds in the order of the header's tables and of the file.
enum SegmentKind : std::size_t {
    kImage = 0,
    kGraphic,
    kLabel,
    kText,
    kDataExtension,
    kReservedExtension,
    kKindCount
};

struct SegmentTable {
    std::vector<std::uint64_t> subheaderLengths;
    std::vector<std::uint64_t> dataLengths;
    std::size_t count() const { return subheaderLengths.size(); }
};

class FileHeader final : public Segment {
public:
    // The header is read from at most this many bytes.
    static constexpr std::uint64_t kMaxHeaderLength = 40960;

    FileHeader(const NITFReaderManager* manager, std::uint64_t streamLength);

    int versionCode() const { return version(); }
    const std::string& fhdr() const { return m_fhdr; }
    const std::string& fver() const { return m_fver; }
    const std::array<std::uint8_t, 3>& background() const { return m_background; }
    std::uint64_t fileLength() const { return m_fileLength; }
    std::uint64_t headerLength() const { return m_headerLength; }
    const SegmentTable& table(SegmentKind kind) const { return m_tables[kind]; }

protected:
    std::uint64_t loadLength(std::uint64_t streamLength) const override;
    BV_STATUS pastEndStatus(std::uint64_t streamLength) const override;
    BV_STATUS parseSubheader(FieldReader& reader) override;
    BV_STATUS publishOwnMetadata(MetadataWriter& writer) const override;
    bool hasUserArea() const override { return true; }
    bool hasExtendedArea() const override { return true; }

private:
    BV_STATUS parseVersion(FieldReader& reader);
    BV_STATUS parseOrigin(FieldReader& reader);
    BV_STATUS parseLengths(FieldReader& reader);
    BV_STATUS parseTables(FieldReader& reader);
    BV_STATUS parseTable(FieldReader& reader, SegmentKind kind);

    std::uint64_t m_streamLength;
    std::string m_fhdr, m_fver, m_stype, m_ostaid, m_fdt, m_ftitle, m_oname, m_ophone;
    std::uint32_t m_clevel = 0;
    std::array<std::uint8_t, 3> m_background{};
    std::uint64_t m_fileLength = 0;
    std::uint64_t m_headerLength = 0;
    std::array<SegmentTable, kKindCount> m_tables;
};

} // namespace Brevant::Nitf
