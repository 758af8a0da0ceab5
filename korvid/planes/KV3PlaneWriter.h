#pragma once
// Writes the plane data of a planeset: segment records for every plane
// descriptor of an image, in any of the layouts (interleaved, data-first,
// raster-block) and layout versions 1 and 5. Consecutive empty descriptors
// become empty runs; callers may force runs to break at chosen descriptors
// or cap their length.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3Ordering.h"
#include "korvid/planes/KV3PlaneDescriptor.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Brevant {

struct KV3PlaneSegment {
    std::vector<std::uint8_t> data;
    bool raw = false;
    // Written when the image carries segment values (0 when not given).
    std::optional<std::int16_t> value;
};

class KV3PlaneWriter {
public:
    // 2009 for a layout version without block order or an unknown kind.
    BV_STATUS initialize(const KV3ImageInfo& info, std::int32_t layoutVersion,
                         std::int32_t layoutKind);

    // Plane (band, plane) of a block holds a segment; replaces an earlier one.
    // 2009 for a descriptor outside the image, a segment too long for the
    // layout version, or a value on an image without segment values.
    BV_STATUS setSegment(const KV3PlaneDescriptor& where, KV3PlaneSegment segment);
    // An empty run ends before this descriptor.
    BV_STATUS addRunBreak(std::uint64_t descriptorIndex);
    // Empty runs of at most n descriptors (0: as long as the header allows).
    void setMaxRunLength(std::uint64_t n) { m_maxRun = n; }
    // Raster-block layout: the blocks, in block order, are cut into this
    // many consecutive sequences (0 writes an image without data).
    void setRasterBlockCount(std::uint64_t count) { m_rasterBlocks = count; }

    std::uint64_t getDescriptorCount() const { return m_iter.getTotal(); }
    std::uint64_t indexOf(const KV3PlaneDescriptor& where) const { return m_iter.indexOf(where); }
    const KV3SubblockIter& getOrder() const { return *m_order; }

    // The plane data. headerToPlaneData is the distance from the planeset
    // packet's first header byte to the first plane-data byte; layout
    // versions other than 1 locate their headers from that header.
    BV_STATUS writePlaneData(std::int64_t headerToPlaneData, std::vector<std::uint8_t>& out) const;
    // The whole planeset payload (version, kind, size, plane data) for a
    // packet header of packetHeaderSize bytes.
    BV_STATUS writePayload(std::int64_t packetHeaderSize, std::vector<std::uint8_t>& out) const;

private:
    struct Sequence {
        std::vector<std::uint8_t> headers;
        std::vector<std::uint8_t> bodies;
    };
    // Records of the descriptors [0, total) with the segments in [from, to).
    BV_STATUS writeSequence(std::uint64_t from, std::uint64_t to, bool interleaved,
                            Sequence& out) const;
    BV_STATUS writeEmpty(std::uint64_t first, std::uint64_t end, Sequence& out) const;
    // Appends the locator, bodies and headers of one data-first sequence.
    BV_STATUS appendDataFirst(const Sequence& seq, std::int64_t headerToPlaneData,
                              std::vector<std::uint8_t>& out) const;

    KV3ImageInfo m_info;
    std::int32_t m_version = 0;
    std::int32_t m_kind = 0;
    std::shared_ptr<const KV3SubblockIter> m_order;
    KV3PlaneDescriptorIter m_iter;
    std::map<std::uint64_t, KV3PlaneSegment> m_segments;
    std::set<std::uint64_t> m_breaks;
    std::uint64_t m_maxRun = 0;
    std::uint64_t m_rasterBlocks = 1;
};

} // namespace Brevant
