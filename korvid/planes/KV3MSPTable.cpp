/*
 * Records where each block's plane data begins and answers has-data and lookup queries, with a
 * shared size check in the base and two stores behind it. initializeSizes validates the subband
 * table and keeps each subband's block columns and block count, which contains() uses to reject
 * keys outside the grid, so initialize must succeed before record or any query. The full table
 * keeps one location per recorded block. The partial table keeps a has-data bit per block, packed
 * in 64-block words, plus one location per block row, so find returns the row's location and
 * loading walks the row from there.
 */
#include "korvid/planes/KV3MSPTable.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>

namespace Brevant {

bool KV3MSPTable::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                 std::uint32_t last) const
{
    // Unknown subbands, reversed ranges and a start past the last block give false, but a last
    // beyond the grid is clamped rather than rejected.
    if (subband >= m_blockCounts.size() || first > last || first >= m_blockCounts[subband])
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(last, m_blockCounts[subband] - 1);
    // The index is 64-bit so that b <= end still ends when end is UINT32_MAX; this fallback asks
    // hasData once per block, so its cost follows the size of the range.
    for (std::uint64_t b = first; b <= end; ++b)
        if (hasData(subband, static_cast<std::uint32_t>(b)))
            return true;
    return false;
}

BV_STATUS KV3MSPTable::initializeSizes(const KV3ImageInfo& info)
{
    // Each level has four subbands plus the single subband 0, so 5 levels need 21 entries.
    if (info.subbands.size() != std::size_t{4} * info.numLevels + 1)
        return Status::korvidCorruptFile;
    m_blockColumns.clear();
    m_blockCounts.clear();
    for (const KV3SubbandInfo& sb : info.subbands) {
        const std::uint64_t blocks = std::uint64_t{sb.blockRows} * sb.blockColumns;
        // Block indices are 32-bit, so a grid such as 65536 rows by 65537 columns, which passes
        // UINT32_MAX, is rejected.
        if (blocks > UINT32_MAX)
            return Status::korvidCorruptFile;
        m_blockColumns.push_back(sb.blockColumns);
        m_blockCounts.push_back(blocks);
    }
    return Status::success;
}

BV_STATUS KV3FullMSPTable::initialize(const KV3ImageInfo& info)
{
    m_blocks.clear();
    return guardStatus(
        [&] {
            if (BV_STATUS st = initializeSizes(info))
                return st;
            m_blocks.resize(m_blockCounts.size());
            return Status::success;
        },
        Status::korvidOutOfMemory);
}

BV_STATUS KV3FullMSPTable::record(const KV3SegmentLocation& location)
{
    if (!contains(location.subband, location.block))
        return Status::korvidBadArgument;
    return guardStatus(
        [&] {
            (void)m_blocks[location.subband].obtain(location.block, location);
            return Status::success;
        },
        Status::korvidOutOfMemory);
}

bool KV3FullMSPTable::hasData(std::uint32_t subband, std::uint32_t block) const
{
    return find(subband, block) != nullptr;
}

bool KV3FullMSPTable::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                     std::uint32_t last) const
{
    if (subband >= m_blocks.size() || first > last)
        return false;
    // No clamping is needed because record admits only blocks inside the grid, so any stored key
    // in the range is a real block with data.
    return m_blocks[subband].anyIn(first, last, [](std::uint32_t, const auto&) { return true; });
}

const KV3SegmentLocation* KV3FullMSPTable::find(std::uint32_t subband, std::uint32_t block) const
{
    return contains(subband, block) ? m_blocks[subband].find(block) : nullptr;
}

BV_STATUS KV3PartialMSPTable::initialize(const KV3ImageInfo& info)
{
    m_rows.clear();
    m_bits.clear();
    return guardStatus(
        [&] {
            if (BV_STATUS st = initializeSizes(info))
                return st;
            m_rows.resize(m_blockCounts.size());
            m_bits.resize(m_blockCounts.size());
            return Status::success;
        },
        Status::korvidOutOfMemory);
}

BV_STATUS KV3PartialMSPTable::record(const KV3SegmentLocation& location)
{
    if (!contains(location.subband, location.block))
        return Status::korvidBadArgument;
    // contains has passed, so the subband has at least one block and a non-zero column count;
    // block 10 with 4 columns lies in row 2.
    const std::uint32_t row = location.block / m_blockColumns[location.subband];
    return guardStatus(
        [&] {
            // Block 70 sets bit 6 of word 1, a word made as 0 on first use; the row then keeps
            // only the first location recorded for it, which need not be the row's lowest block.
            m_bits[location.subband].obtain(location.block / 64, 0) |=
                std::uint64_t{1} << (location.block % 64);
            (void)m_rows[location.subband].obtain(row, location);
            return Status::success;
        },
        Status::korvidOutOfMemory);
}

bool KV3PartialMSPTable::hasData(std::uint32_t subband, std::uint32_t block) const
{
    if (!contains(subband, block))
        return false;
    const std::uint64_t* word = m_bits[subband].find(block / 64);
    return word && (*word >> (block % 64) & 1) != 0;
}

bool KV3PartialMSPTable::hasDataInRange(std::uint32_t subband, std::uint32_t first,
                                        std::uint32_t last) const
{
    if (subband >= m_blockCounts.size() || first > last || first >= m_blockCounts[subband])
        return false;
    const std::uint64_t end = std::min<std::uint64_t>(last, m_blockCounts[subband] - 1);
    // Only words that have a bit set are stored; each is masked to the range.
    return m_bits[subband].anyIn(
        first / 64, static_cast<std::uint32_t>(end / 64),
        [&](std::uint32_t w, std::uint64_t bits) {
            // For first 70 and end 130 the words are 1 and 2: word 1 gives lo 6 and hi 63, so bits
            // 6 to 63; word 2 gives lo 0 and hi 2, so bits 0 to 2.
            const std::uint64_t base = std::uint64_t{w} * 64;
            const std::uint64_t lo = std::max<std::uint64_t>(first, base) - base;
            const std::uint64_t hi = std::min<std::uint64_t>(end, base + 63) - base;
            const std::uint64_t span = hi - lo + 1;
            // A 64-wide span takes the all-ones mask because shifting 1 by 64 is undefined.
            const std::uint64_t mask =
                span == 64 ? ~std::uint64_t{0} : ((std::uint64_t{1} << span) - 1) << lo;
            return (bits & mask) != 0;
        });
}

const KV3SegmentLocation* KV3PartialMSPTable::find(std::uint32_t subband,
                                                   std::uint32_t block) const
{
    if (!hasData(subband, block))
        return nullptr;
    return m_rows[subband].find(block / m_blockColumns[subband]);
}

} // namespace Brevant
