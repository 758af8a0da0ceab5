#pragma once
// Index tables of the plane data: where the segments of a block begin. The
// full table keeps one location per block with data; the partial table one
// per block row with data plus a bit per block, and loading then walks the
// row from its first block with data. Blocks without data cost nothing.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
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

// Values for some of the 32-bit keys of a subband, stored only for the keys
// that have one, so the cost follows what the plane data holds and not the
// block grid the header declares. The scan meets keys mostly in increasing
// order, which are appended; a key met out of order goes to a side map, so
// any order stays logarithmic per key. The first value given to a key stays.
template <class V>
class KV3SparseIndex {
public:
    // The value of key, set to init when the key is new. May throw
    // std::bad_alloc; the reference is valid until the next call.
    V& obtain(std::uint32_t key, const V& init)
    {
        if (m_ordered.empty() || key > m_ordered.back().first) {
            m_ordered.emplace_back(key, init);
            return m_ordered.back().second;
        }
        if (const std::size_t i = orderedIndex(key); i != kNone)
            return m_ordered[i].second;
        return m_late.try_emplace(key, init).first->second;
    }

    const V* find(std::uint32_t key) const
    {
        if (const std::size_t i = orderedIndex(key); i != kNone)
            return &m_ordered[i].second;
        auto it = m_late.find(key);
        return it == m_late.end() ? nullptr : &it->second;
    }

    // True when pred holds for the value of any stored key first .. last.
    template <class Pred>
    bool anyIn(std::uint32_t first, std::uint32_t last, Pred pred) const
    {
        auto it = std::lower_bound(m_ordered.begin(), m_ordered.end(), first,
                                   [](const auto& e, std::uint32_t k) { return e.first < k; });
        for (; it != m_ordered.end() && it->first <= last; ++it)
            if (pred(it->first, it->second))
                return true;
        for (auto m = m_late.lower_bound(first); m != m_late.end() && m->first <= last; ++m)
            if (pred(m->first, m->second))
                return true;
        return false;
    }

    std::size_t size() const { return m_ordered.size() + m_late.size(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    std::size_t orderedIndex(std::uint32_t key) const
    {
        auto it = std::lower_bound(m_ordered.begin(), m_ordered.end(), key,
                                   [](const auto& e, std::uint32_t k) { return e.first < k; });
        if (it == m_ordered.end() || it->first != key)
            return kNone;
        return static_cast<std::size_t>(it - m_ordered.begin());
    }

    std::vector<std::pair<std::uint32_t, V>> m_ordered;
    std::map<std::uint32_t, V> m_late;
};

class KV3MSPTable {
public:
    virtual ~KV3MSPTable() = default;

    // Prepares the table for the image's subbands; nothing is sized by the
    // block grid. 2028 when the subband table is inconsistent.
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
    std::vector<std::uint32_t> m_blockColumns;
    std::vector<std::uint64_t> m_blockCounts;

    BV_STATUS initializeSizes(const KV3ImageInfo& info);
    bool contains(std::uint32_t subband, std::uint32_t block) const
    {
        return subband < m_blockCounts.size() && block < m_blockCounts[subband];
    }
};

class KV3FullMSPTable : public KV3MSPTable {
public:
    BV_STATUS initialize(const KV3ImageInfo& info) override;
    BV_STATUS record(const KV3SegmentLocation& location) override;
    bool hasData(std::uint32_t subband, std::uint32_t block) const override;
    bool hasDataInRange(std::uint32_t subband, std::uint32_t first,
                        std::uint32_t last) const override;
    const KV3SegmentLocation* find(std::uint32_t subband, std::uint32_t block) const override;
    bool isPartial() const override { return false; }

private:
    // Per subband, the blocks that have data.
    std::vector<KV3SparseIndex<KV3SegmentLocation>> m_blocks;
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
    // Per subband, the block rows that have data, and the 64-block words of
    // the has-data bits that have a bit set.
    std::vector<KV3SparseIndex<KV3SegmentLocation>> m_rows;
    std::vector<KV3SparseIndex<std::uint64_t>> m_bits;
};

} // namespace Brevant
