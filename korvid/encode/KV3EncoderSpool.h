#pragma once
// The coded plane segments of one image while it is encoded: each band of
// each block goes to an unnamed temporary file as soon as it is coded, with
// a small index entry in memory; at the end the segments are copied into the
// planeset packet in the layout's order (pipelined or subband-major,
// interleaved or data-first). Memory follows the number of blocks, not the
// coded size; the file disappears with the object, also on failure.

#include "base/Status.h"
#include "korvid/encode/KV3BlockEncodeQueue.h"
#include "korvid/container/KV3ImageInfo.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace Brevant {

class KV3ContainerWriter;
class KV3SubblockIter;

class KV3EncoderSpool {
public:
    KV3EncoderSpool() = default;
    KV3EncoderSpool(const KV3EncoderSpool&) = delete;
    KV3EncoderSpool& operator=(const KV3EncoderSpool&) = delete;
    ~KV3EncoderSpool();

    // Layout version 1 or 5, kind interleaved or data-first (else 2009). The
    // temporary file goes into `directory`, or $TMPDIR (else /tmp) when that
    // is empty or refuses it; 2002 when none can be made.
    BV_STATUS initialize(const KV3ImageInfo& info, std::int32_t layoutVersion, std::int32_t layoutKind,
                         const std::string& directory);

    // The coded planes of one band of one block (each plane at most once);
    // 2009 for a block or band outside the image, a repeated put or a
    // segment too long for the layout version; 2002 when the file refuses
    // the bytes.
    BV_STATUS put(std::uint8_t subband, std::uint32_t block, std::uint16_t band,
                  std::span<const KV3EncodedPlane> planes);

    // Writes the planeset packet of image `imageId` with every segment put.
    BV_STATUS writePlaneset(std::int32_t imageId, KV3ContainerWriter& writer);

private:
    // One band of one block: where its records lie in the file (segment
    // headers and bytes back to back, planes in ascending order), which
    // planes they are and how many bytes of each kind.
    struct Entry {
        std::uint64_t offset = 0;
        std::uint32_t present = 0;
        std::uint32_t headerBytes = 0;
        std::uint32_t bodyBytes = 0;
        bool filled = false;
    };
    class Output;

    BV_STATUS readEntry(const Entry& entry, std::vector<std::uint8_t>& out) const;
    // Headers for the empty descriptors [first, end).
    BV_STATUS emptyRuns(std::uint64_t first, std::uint64_t end, std::vector<std::uint8_t>& out) const;
    // Goes over every entry in the planeset's order: the headers (with the
    // empty runs) and, unless bodies is null, the segment bytes.
    BV_STATUS walk(Output* headers, Output* bodies, std::uint64_t& headerBytes) const;

    KV3ImageInfo m_info;
    std::int32_t m_version = 0;
    std::int32_t m_kind = 0;
    std::shared_ptr<const KV3SubblockIter> m_order;
    std::vector<std::uint64_t> m_firstBlock;
    std::vector<Entry> m_entries;
    std::uint64_t m_bodyBytes = 0;
    std::uint64_t m_fileSize = 0;
    int m_fd = -1;
};

} // namespace Brevant
