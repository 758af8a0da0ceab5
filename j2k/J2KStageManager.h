#pragma once
// Every codestream of one JPEG 2000 file (raw codestream, JP2 or JPX): the
// file's box structure, read once when it opens, the metadata and
// georeferencing its boxes carry, and one reader per codestream on request.

#include "core/GeoCoord.h"
#include "core/ImageStageManager.h"
#include "io/FileSpec.h"
#include "j2k/JP2Boxes.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Brevant {

class BVIMetadataDatabase;

class J2KStageManager : public BVIImageStageManager {
public:
    struct ImageOptions {
        bool persistent = true;
        // Bits per pixel; 0 or less reads the whole codestream.
        float bitRateLimit = -1.0f;
    };

    J2KStageManager() = default;
    ~J2KStageManager() override = default;

    // 50950 for a missing file, 50951 when it cannot be read, 50952 when it
    // is not JPEG 2000 or its boxes are malformed.
    BV_STATUS open(const BVFileSpec& path, bool useWorldFile);
    // The same for a JPEG 2000 codestream or JP2 file held in the `length`
    // bytes at `offset` of the file (as NITF image segments hold them):
    // nothing outside the range is read. 50952 when the range is not inside
    // the file.
    BV_STATUS openRange(const BVFileSpec& path, std::uint64_t offset, std::uint64_t length,
                        bool useWorldFile);

    // 50954 for an index past the codestreams.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override;
    void setImageOptions(std::uint32_t index, bool persistent, float bitRateLimit);

    const BVFileSpec& getFileSpec() const { return m_path; }
    const JP2FileStructure& getStructure() const { return m_structure; }
    bool usesWorldFile() const { return m_useWorldFile; }
    // The GML georeferencing, when the file has one GDAL could read.
    const std::optional<BVIGeoCoord>& getGmlGeoCoord() const { return m_gml; }

    // The records of the file's metadata boxes (classical metadata, geo
    // chunk, GeoJP2), read afresh for each stage; a malformed box only
    // loses its own records.
    void readBoxMetadata(BVIMetadataDatabase& md) const;

    // The decoding boxes of codestream `index`: its JPX codestream header
    // when there is one, else the JP2 header.
    const JP2HeaderInfo& getCodestreamHeader(std::uint32_t index) const;
    // Colour and channel definitions: compositing layer 0, else the JP2 header.
    const JP2HeaderInfo& getLayerHeader() const;

private:
    BV_STATUS openSource(const BVFileSpec& path, bool useWorldFile, std::uint64_t offset,
                         std::optional<std::uint64_t> length);
    BV_STATUS readStructure(JP2ByteSource& source);
    // Codestream and box positions are kept as file offsets.
    void shiftOffsets(std::uint64_t offset);

    BVFileSpec m_path;
    bool m_useWorldFile = false;
    JP2FileStructure m_structure;
    std::vector<ImageOptions> m_options;
    std::optional<BVIGeoCoord> m_gml;
};

} // namespace Brevant
