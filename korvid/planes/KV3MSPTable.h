#pragma once
// Index tables of the plane data: where the segments of a block begin. The
// full table keeps one location per block; the partial table one per block
// row plus a bit per block, and loading then walks the row from its first
// block with data.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

// The first non-empty segment of a block (or block row).
struct KV3SegmentLocation {
    std::uint8_t subband = 0;
    std::uint32_t block = 0;
    std::uint16_t band = 0;
    std::uint8_t plane = 0;
    // Stream positions of the segment's header and of its body.
    std::int64_t headerPosition = 0;
    std::int64_t bodyPosition = 0;
};

class KV3MSPTable {
public:
    virtual ~KV3MSPTable() = default;

    // Sizes the table for the image; 2012 when it would be too large, 2028
    // when the subband table is inconsistent.
    virtual BV_STATUS initialize(const KV3ImageInfo& info) = 0;
    // The first segment of a block; later calls for the same block are kept
    // out by the store. Blocks outside the image give 2009.
    virtual BV_STATUS record(const KV3SegmentLocation& location) = 0;
    virtual bool hasData(std::uint32_t subband, std::uint32_t block) const = 0;
    // True when any block first .. last (inclusive) has data.
    virtual bool hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                std::uint32_t last) const;
    // Where loading the block starts: its own location (full table) or its
    // block row's (partial table); null when the block has no data.
    virtual const KV3SegmentLocation* find(std::uint32_t subband, std::uint32_t block) const = 0;
    virtual bool isPartial() const = 0;

protected:
    // Location records are handed out from pools of this many.
    static constexpr std::size_t kPoolSize = 1024;
    // Points an empty slot at a pooled copy of `location`; a slot already
    // filled keeps the earlier (first) location.
    BV_STATUS keepFirst(const KV3SegmentLocation*& slot, const KV3SegmentLocation& location);

    std::vector<std::uint32_t> m_blockColumns;
    std::vector<std::uint64_t> m_blockCounts;

    BV_STATUS initializeSizes(const KV3ImageInfo& info);
    bool contains(std::uint32_t subband, std::uint32_t block) const
    {
        return subband < m_blockCounts.size() && block < m_blockCounts[subband];
    }

private:
    std::vector<std::unique_ptr<std::array<KV3SegmentLocation, kPoolSize>>> m_pools;
    std::size_t m_poolUsed = kPoolSize;
};

class KV3FullMSPTable : public KV3MSPTable {
public:
    BV_STATUS initialize(const KV3ImageInfo& info) override;
    BV_STATUS record(const KV3SegmentLocation& location) override;
    bool hasData(std::uint32_t subband, std::uint32_t block) const override;
    const KV3SegmentLocation* find(std::uint32_t subband, std::uint32_t block) const override;
    bool isPartial() const override { return false; }

private:
    std::vector<std::vector<const KV3SegmentLocation*>> m_blocks;
};

class KV3PartialMSPTable : public KV3MSPTable {
public:
    BV_STATUS initialize(const KV3ImageInfo& info) override;
    BV_STATUS record(const KV3SegmentLocation& location) override;
    bool hasData(std::uint32_t subband, std::uint32_t block) const override;
    bool hasDataInRange(std::uint32_t subband, std::uint32_t first,
                        std::uint32_t last) const override;
    const KV3SegmentLocation* find(std::uint32_t subband, std::uint32_t block) const override;
    bool isPartial() const override { return true; }

private:
    std::vector<std::vector<const KV3SegmentLocation*>> m_rows;
    std::vector<std::vector<std::uint64_t>> m_bits;
};

} // namespace Brevant
