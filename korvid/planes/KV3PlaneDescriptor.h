#pragma once
// Plane descriptors: every (subband, block, band, plane) of an image, in the
// order the plane data stores them: blocks in the planeset's block order,
// then bands, then planes 0 to 31. The iterator counts them with a 64-bit
// index and moves over runs of any length without visiting each one.

#include "base/Status.h"
#include "korvid/planes/KV3Ordering.h"

#include <cstdint>
#include <memory>

namespace Brevant {

struct KV3PlaneDescriptor {
    std::uint8_t subband = 0;
    std::uint32_t block = 0;
    std::uint16_t band = 0;
    std::uint8_t plane = 0;
    bool operator==(const KV3PlaneDescriptor&) const = default;
};

class KV3PlaneDescriptorIter {
public:
    // 2028 when the descriptor count does not fit 64 bits.
    BV_STATUS initialize(std::shared_ptr<const KV3SubblockIter> order, std::uint16_t numBands);

    // Back to the first descriptor.
    void reset() { m_index = 0; }
    // Moves n descriptors on; 2001 when that passes the end.
    BV_STATUS advance(std::uint64_t n);
    // To the descriptor with this index; 2001 beyond the end.
    BV_STATUS seek(std::uint64_t index);

    bool atEnd() const { return m_index >= m_total; }
    std::uint64_t getIndex() const { return m_index; }
    std::uint64_t getTotal() const { return m_total; }
    std::uint64_t getRemaining() const { return m_total - m_index; }
    std::uint64_t getPerBlock() const { return m_perBlock; }
    // The current descriptor; valid when not at the end.
    KV3PlaneDescriptor get() const;
    // Index of a block's first descriptor, or of a descriptor.
    std::uint64_t indexOf(KV3BlockId block) const;
    std::uint64_t indexOf(const KV3PlaneDescriptor& descriptor) const;

    const KV3SubblockIter& getOrder() const { return *m_order; }

private:
    std::shared_ptr<const KV3SubblockIter> m_order;
    std::uint64_t m_perBlock = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_index = 0;
    // The walk through the block order so far: the last block looked up
    // (consecutive descriptors mostly share it) and where the order's
    // search last landed.
    mutable std::uint64_t m_lastPosition = UINT64_MAX;
    mutable KV3BlockId m_lastBlock;
    mutable KV3OrderCursor m_cursor;
};

} // namespace Brevant
