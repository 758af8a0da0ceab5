#include "korvid/planes/KV3MSPTable.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <new>

namespace Brevant {

namespace {

// Either table above this many bytes is refused rather than attempted.
constexpr std::uint64_t kMaxTableBytes = kMaxBufferBytes;

} // namespace

bool KV3MSPTable::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                 std::uint32_t last) const
{
    if (subband >= m_blockCounts.size() || first > last || first >= m_blockCounts[subband])
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(last, m_blockCounts[subband] - 1);
    for (std::uint64_t b = first; b <= end; ++b)
        if (hasData(subband, static_cast<std::uint32_t>(b)))
            return true;
    return false;
}

BV_STATUS KV3MSPTable::keepFirst(const KV3SegmentLocation*& slot,
                                 const KV3SegmentLocation& location)
{
    if (slot)
        return Status::success;
    try {
        if (m_poolUsed == kPoolSize) {
            m_pools.push_back(std::make_unique<std::array<KV3SegmentLocation, kPoolSize>>());
            m_poolUsed = 0;
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    KV3SegmentLocation* copy = &(*m_pools.back())[m_poolUsed++];
    *copy = location;
    slot = copy;
    return Status::success;
}

BV_STATUS KV3MSPTable::initializeSizes(const KV3ImageInfo& info)
{
    if (info.subbands.size() != std::size_t{4} * info.numLevels + 1)
        return Status::korvidCorruptFile;
    m_blockColumns.clear();
    m_blockCounts.clear();
    for (const KV3SubbandInfo& sb : info.subbands) {
        const std::uint64_t blocks = std::uint64_t{sb.blockRows} * sb.blockColumns;
        if (blocks > UINT32_MAX)
            return Status::korvidCorruptFile;
        m_blockColumns.push_back(sb.blockColumns);
        m_blockCounts.push_back(blocks);
    }
    return Status::success;
}

BV_STATUS KV3FullMSPTable::initialize(const KV3ImageInfo& info)
{
    try {
        if (BV_STATUS st = initializeSizes(info))
            return st;
        std::uint64_t bytes = 0;
        for (std::uint64_t blocks : m_blockCounts)
            bytes += blocks * sizeof(const KV3SegmentLocation*);
        if (bytes > kMaxTableBytes)
            return Status::korvidOutOfMemory;
        m_blocks.clear();
        for (std::uint64_t blocks : m_blockCounts)
            m_blocks.emplace_back(static_cast<std::size_t>(blocks), nullptr);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3FullMSPTable::record(const KV3SegmentLocation& location)
{
    if (!contains(location.subband, location.block))
        return Status::korvidBadArgument;
    return keepFirst(m_blocks[location.subband][location.block], location);
}

bool KV3FullMSPTable::hasData(std::uint32_t subband, std::uint32_t block) const
{
    return contains(subband, block) && m_blocks[subband][block] != nullptr;
}

const KV3SegmentLocation* KV3FullMSPTable::find(std::uint32_t subband, std::uint32_t block) const
{
    return contains(subband, block) ? m_blocks[subband][block] : nullptr;
}

BV_STATUS KV3PartialMSPTable::initialize(const KV3ImageInfo& info)
{
    try {
        if (BV_STATUS st = initializeSizes(info))
            return st;
        std::uint64_t bytes = 0;
        for (std::size_t s = 0; s < m_blockCounts.size(); ++s) {
            const std::uint64_t rows = m_blockColumns[s] ? m_blockCounts[s] / m_blockColumns[s] : 0;
            bytes += rows * sizeof(const KV3SegmentLocation*) + (m_blockCounts[s] + 63) / 64 * 8;
        }
        if (bytes > kMaxTableBytes)
            return Status::korvidOutOfMemory;
        m_rows.clear();
        m_bits.clear();
        for (std::size_t s = 0; s < m_blockCounts.size(); ++s) {
            const std::uint64_t rows = m_blockColumns[s] ? m_blockCounts[s] / m_blockColumns[s] : 0;
            m_rows.emplace_back(static_cast<std::size_t>(rows), nullptr);
            m_bits.emplace_back(static_cast<std::size_t>((m_blockCounts[s] + 63) / 64), 0);
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3PartialMSPTable::record(const KV3SegmentLocation& location)
{
    if (!contains(location.subband, location.block))
        return Status::korvidBadArgument;
    const std::uint32_t row = location.block / m_blockColumns[location.subband];
    m_bits[location.subband][location.block / 64] |= std::uint64_t{1} << (location.block % 64);
    return keepFirst(m_rows[location.subband][row], location);
}

bool KV3PartialMSPTable::hasData(std::uint32_t subband, std::uint32_t block) const
{
    return contains(subband, block) &&
           (m_bits[subband][block / 64] >> (block % 64) & 1) != 0;
}

bool KV3PartialMSPTable::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                        std::uint32_t last) const
{
    if (subband >= m_blockCounts.size() || first > last || first >= m_blockCounts[subband])
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(last, m_blockCounts[subband] - 1);
    for (std::uint64_t b = first; b <= end;) {
        const std::uint64_t word = m_bits[subband][b / 64] >> (b % 64);
        const std::uint64_t span = std::min<std::uint64_t>(64 - b % 64, end - b + 1);
        const std::uint64_t mask = span == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << span) - 1;
        if (word & mask)
            return true;
        b += span;
    }
    return false;
}

const KV3SegmentLocation* KV3PartialMSPTable::find(std::uint32_t subband,
                                                   std::uint32_t block) const
{
    if (!hasData(subband, block))
        return nullptr;
    return m_rows[subband][block / m_blockColumns[subband]];
}

} // namespace Brevant
