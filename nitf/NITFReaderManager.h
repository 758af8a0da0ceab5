#pragma once
// One NITF 2.0/2.1 or NSIF file: its header and every segment, parsed once
// when it opens, and one image stage per image segment on request (index 0
// is image segment 1).

#include "core/ImageStageManager.h"
#include "io/FileSpec.h"
#include "nitf/NITFFileHeader.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Brevant {

class BVIMetadataDatabase;
class BVIOStreamInf;

namespace Nitf {
class DataSegment;
class ImageSegment;
class Segment;
} // namespace Nitf

class NITFReaderManager final : public BVIImageStageManager {
public:
    NITFReaderManager();
    ~NITFReaderManager() override;

    // Opens the file ("rb"); 51203 when it cannot be opened.
    BV_STATUS open(const BVFileSpec& path, bool useWorldFile);
    // Parses a caller's stream, which must outlive the manager.
    BV_STATUS open(BVIOStreamInf& stream);

    // 51206 for an index past the image segments; the image's deferred
    // status when it has no reader.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override;

    const Nitf::FileHeader& getFileHeader() const { return *m_header; }
    std::size_t getSegmentCount(Nitf::SegmentKind kind) const { return m_segments[kind].size(); }
    // 1-based; null past the table.
    const Nitf::Segment* getSegment(Nitf::SegmentKind kind, std::uint32_t number) const;
    const Nitf::ImageSegment* getImageSegment(std::uint32_t number) const;
    const Nitf::DataSegment* getDataSegment(std::uint32_t number) const;

    // The records of the file header, the segments other than images, and
    // image segment `number`.
    BV_STATUS publishMetadata(std::uint32_t number, BVIMetadataDatabase& md) const;

    BVIOStreamInf& getStream() const { return *m_stream; }
    const std::optional<BVFileSpec>& getPath() const { return m_path; }
    std::uint64_t getStreamLength() const { return m_streamLength; }
    bool usesWorldFile() const { return m_useWorldFile; }

private:
    BV_STATUS parseAll();
    BV_STATUS walkSegments();
    std::unique_ptr<Nitf::Segment> makeSegment(Nitf::SegmentKind kind, std::uint32_t number,
                                               const Nitf::SegmentPlace& place) const;
    BV_STATUS createStage(const Nitf::ImageSegment& segment, BVIImageStage** out);
    BV_STATUS openDataStream(const Nitf::ImageSegment& segment,
                             std::unique_ptr<BVIOStreamInf>& out) const;

    std::optional<BVFileSpec> m_path;
    std::unique_ptr<BVIOStreamInf> m_ownedStream;
    BVIOStreamInf* m_stream = nullptr;
    std::uint64_t m_streamLength = 0;
    bool m_useWorldFile = false;
    std::unique_ptr<Nitf::FileHeader> m_header;
    std::array<std::vector<std::unique_ptr<Nitf::Segment>>, Nitf::kKindCount> m_segments;
};

} // namespace Brevant
