/*
 * Translates between a 64-bit descriptor index and the (subband, block, band, plane) it names. The
 * index divided by the per-block count gives the block's position in the block order, and the
 * remainder splits into band and plane. advance and seek only move the index. get() maps the index
 * to a block when it is read, caching the last block and handing the order a cursor, so a walk in
 * increasing indices costs little per step.
 */
#include "korvid/planes/KV3PlaneDescriptor.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "korvid/planes/KV3SegmentRecord.h"

namespace Brevant {

BV_STATUS KV3PlaneDescriptorIter::initialize(std::shared_ptr<const KV3SubblockIter> order,
                                             std::uint16_t numBands)
{
    if (!order)
        return Status::korvidBadArgument;
    if (numBands == 0)
        return Status::korvidCorruptFile;
    // The product of block count, bands and planes per band is checked for overflow, so m_total
    // and every index below it fit in 64 bits.
    auto total = checkedMul3(order->getCount(), numBands, kKV3PlanesPerBand);
    if (!total)
        return Status::korvidCorruptFile;
    m_order = std::move(order);
    m_perBlock = std::uint64_t{numBands} * kKV3PlanesPerBand;
    m_total = *total;
    m_index = 0;
    // UINT64_MAX matches no real position, so the first get() after initialize always searches;
    // the cursor is cleared because it belongs to the previous order.
    m_lastPosition = UINT64_MAX;
    m_cursor = {};
    return Status::success;
}

BV_STATUS KV3PlaneDescriptorIter::advance(std::uint64_t n)
{
    // Written as a subtraction because m_index never exceeds m_total, while m_index + n could
    // wrap.
    if (n > m_total - m_index)
        return Status::korvidReadError;
    m_index += n;
    return Status::success;
}

BV_STATUS KV3PlaneDescriptorIter::seek(std::uint64_t index)
{
    // index == m_total is accepted and leaves the iterator at its end.
    if (index > m_total)
        return Status::korvidReadError;
    m_index = index;
    return Status::success;
}

KV3PlaneDescriptor KV3PlaneDescriptorIter::get() const
{
    // Example with two bands and P planes per band: index 2P + P + 5 gives position 1 and within P
    // + 5, so band 1, plane 5.
    const std::uint64_t position = m_index / m_perBlock;
    if (position != m_lastPosition) {
        m_lastBlock = m_order->findBlock(position, m_cursor);
        m_lastPosition = position;
    }
    const KV3BlockId block = m_lastBlock;
    const std::uint64_t within = m_index % m_perBlock;
    return {block.subband, block.block, static_cast<std::uint16_t>(within / kKV3PlanesPerBand),
            static_cast<std::uint8_t>(within % kKV3PlanesPerBand)};
}

// Not range-checked: an unknown block gives whatever positionOf returns, times perBlock.
std::uint64_t KV3PlaneDescriptorIter::indexOf(KV3BlockId block) const
{
    return m_order->positionOf(block) * m_perBlock;
}

std::uint64_t KV3PlaneDescriptorIter::indexOf(const KV3PlaneDescriptor& d) const
{
    return indexOf(KV3BlockId{d.subband, d.block}) + std::uint64_t{d.band} * kKV3PlanesPerBand +
           d.plane;
}

} // namespace Brevant
