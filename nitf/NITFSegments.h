/*
 * Declares one final Segment subclass per non-image kind; each passes its two-letter type code to
 * the Segment base and overrides the parsing and publishing hooks. Graphic, label and text
 * segments report an extended subheader area, while data and reserved segments keep the base
 * answer. Label, text and data segments hold their payload in a byte vector filled by readData.
 * Graphic and reserved segments have no payload member and publish nothing of their own.
 */
#pragma once
// The segment kinds beside images: graphics ("SY"), labels ("LA"), text
// ("TE"), data extensions ("DE") and reserved extensions ("RE").

#include "nitf/NITFSegment.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Brevant::Nitf {

class GraphicSegment final : public Segment {
public:
    // The manager, segment number, place and version go straight to the base, together with the
    // code "SY".
    GraphicSegment(const NITFReaderManager* m, std::uint32_t n, const SegmentPlace& p, int v)
        : Segment(m, "SY", n, p, v)
    {
    }

protected:
    BV_STATUS parseSubheader(FieldReader& reader) override;
    // Returns 0, which is success; graphics add no metadata of their own.
    BV_STATUS publishOwnMetadata(MetadataWriter&) const override { return 0; }
    bool hasExtendedArea() const override { return true; }

private:
    BV_STATUS parseVersion20(FieldReader& reader);
    // After a successful parse this is "B", "C" or "O". parseVersion20 reads it to decide whether
    // a look-up table follows.
    std::string m_format;
};

class LabelSegment final : public Segment {
public:
    LabelSegment(const NITFReaderManager* m, std::uint32_t n, const SegmentPlace& p, int v)
        : Segment(m, "LA", n, p, v)
    {
    }
    // Empty until readData has run.
    const std::vector<std::uint8_t>& data() const { return m_data; }

protected:
    BV_STATUS parseSubheader(FieldReader& reader) override;
    // Label text is loaded whole into m_data.
    BV_STATUS readData(BVIOStreamInf& stream) override { return loadData(stream, m_data); }
    BV_STATUS publishOwnMetadata(MetadataWriter&) const override { return 0; }
    bool hasExtendedArea() const override { return true; }

private:
    std::vector<std::uint8_t> m_data;
};

class TextSegment final : public Segment {
public:
    TextSegment(const NITFReaderManager* m, std::uint32_t n, const SegmentPlace& p, int v)
        : Segment(m, "TE", n, p, v)
    {
    }
    const std::vector<std::uint8_t>& data() const { return m_data; }

protected:
    BV_STATUS parseSubheader(FieldReader& reader) override;
    BV_STATUS readData(BVIOStreamInf& stream) override { return loadData(stream, m_data); }
    BV_STATUS publishOwnMetadata(MetadataWriter& writer) const override;
    bool hasExtendedArea() const override { return true; }

private:
    // All of these are set by parseSubheader; m_format is read there but publishOwnMetadata does
    // not write it.
    std::string m_textId, m_attachment, m_dateTime, m_title, m_format;
    std::vector<std::uint8_t> m_data;
};

class DataSegment final : public Segment {
public:
    DataSegment(const NITFReaderManager* m, std::uint32_t n, const SegmentPlace& p, int v)
        : Segment(m, "DE", n, p, v)
    {
    }
    // Includes the trailing spaces of the fixed-width field.
    const std::string& desId() const { return m_desId; }
    // The data of a segment holding tagged extensions; empty otherwise.
    std::span<const std::uint8_t> data() const { return m_data; }
    // True only for the three exact extension identifiers; this flag decides whether readData
    // keeps the payload.
    bool holdsExtensions() const { return m_holdsExtensions; }

protected:
    BV_STATUS parseSubheader(FieldReader& reader) override;
    BV_STATUS readData(BVIOStreamInf& stream) override;
    BV_STATUS publishOwnMetadata(MetadataWriter& writer) const override;

private:
    std::string m_desId;
    bool m_holdsExtensions = false;
    std::vector<std::uint8_t> m_data;
};

class ReservedSegment final : public Segment {
public:
    ReservedSegment(const NITFReaderManager* m, std::uint32_t n, const SegmentPlace& p, int v)
        : Segment(m, "RE", n, p, v)
    {
    }

protected:
    BV_STATUS parseSubheader(FieldReader& reader) override;
    // Reserved segments publish nothing of their own.
    BV_STATUS publishOwnMetadata(MetadataWriter&) const override { return 0; }
};

} // namespace Brevant::Nitf
