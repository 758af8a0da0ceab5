#include "korvid/planes/KV3Ordering.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <new>

namespace Brevant {

namespace {

constexpr std::uint8_t kNoSubband = 0xFF;

// The order tables hold one entry per block; beyond this the image cannot be
// indexed in memory anyway.
constexpr std::uint64_t kMaxTableBlocks = kMaxBufferBytes / sizeof(KV3BlockId);

} // namespace

bool countBlocks(const KV3ImageInfo& info, std::uint64_t& total)
{
    if (info.subbands.size() != std::size_t{4} * info.numLevels + 1)
        return false;
    std::uint64_t sum = 0;
    for (const KV3SubbandInfo& sb : info.subbands) {
        auto blocks = checkedMul<std::uint64_t>(sb.blockRows, sb.blockColumns);
        // Block indices within a subband are 32-bit.
        if (!blocks || *blocks > UINT32_MAX)
            return false;
        auto next = checkedAdd(sum, *blocks);
        if (!next)
            return false;
        sum = *next;
    }
    total = sum;
    return true;
}

BV_STATUS SBCPSubblockIter::initialize(const KV3ImageInfo& info)
{
    std::uint64_t total = 0;
    if (!countBlocks(info, total))
        return Status::korvidCorruptFile;
    try {
        m_firstPosition.clear();
        m_firstPosition.reserve(info.subbands.size() + 1);
        std::uint64_t next = 0;
        for (const KV3SubbandInfo& sb : info.subbands) {
            m_firstPosition.push_back(next);
            next += std::uint64_t{sb.blockRows} * sb.blockColumns;
        }
        m_firstPosition.push_back(next);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    m_count = total;
    return Status::success;
}

KV3BlockId SBCPSubblockIter::blockAt(std::uint64_t position) const
{
    // Empty subbands share their first position with the next one; the last
    // subband starting at or before the position is the one holding it.
    auto it = std::upper_bound(m_firstPosition.begin(), m_firstPosition.end(), position);
    const auto subband = static_cast<std::size_t>(it - m_firstPosition.begin()) - 1;
    return {static_cast<std::uint8_t>(subband),
            static_cast<std::uint32_t>(position - m_firstPosition[subband])};
}

std::uint64_t SBCPSubblockIter::positionOf(KV3BlockId block) const
{
    return m_firstPosition[block.subband] + block.block;
}

BV_STATUS OrderingPipe::initialize(const KV3ImageInfo& info)
{
    std::uint64_t total = 0;
    if (!countBlocks(info, total) || info.blockSize == 0)
        return Status::korvidCorruptFile;
    // Bounding the block count bounds every product below well inside 64 bits.
    if (total > kMaxTableBlocks)
        return Status::korvidOutOfMemory;
    const std::size_t n = info.subbands.size();
    m_levels = info.numLevels;
    m_blockSize = info.blockSize;
    try {
        m_height.assign(n, 0);
        m_columns.assign(n, 0);
        m_completeRows.assign(n, 0);
        m_incompleteBefore.assign(n, 0);
        m_q.assign(std::size_t{m_levels} + 1, 0);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    for (std::size_t s = 0; s < n; ++s) {
        // Subband 0 is the size of subband 1.
        const KV3SubbandInfo& sb = (s == 0 && n > 1) ? info.subbands[1] : info.subbands[s];
        m_height[s] = sb.height;
        m_columns[s] = sb.blockColumns;
    }
    m_completeTotal = 0;
    std::int64_t incomplete = 0;
    for (std::size_t s = 0; s < n; ++s) {
        m_completeRows[s] = m_height[s] / m_blockSize;
        m_completeTotal += m_columns[s] * m_completeRows[s];
        m_incompleteBefore[s] = incomplete;
        if (m_height[s] % m_blockSize != 0)
            incomplete += m_columns[s];
    }
    for (std::uint32_t k = 1; k <= m_levels; ++k) {
        m_q[k] = m_columns[4 * k - 3] + m_columns[4 * k - 2] + m_columns[4 * k - 1] +
                 m_columns[4 * k];
        if (k == 1)
            m_q[k] += m_columns[0];
    }
    return Status::success;
}

std::int64_t OrderingPipe::position(std::uint32_t s, std::uint64_t rowIndex,
                                    std::uint64_t columnIndex) const
{
    const auto d = static_cast<std::int64_t>(rowIndex);
    const auto c = static_cast<std::int64_t>(columnIndex);
    const std::int64_t B = m_blockSize;
    if (m_levels == 0)
        return m_columns[0] * d + c;
    // Last, incomplete rows come after all complete ones, in subband order.
    if (d >= m_completeRows[s])
        return m_completeTotal + m_incompleteBefore[s] + c;

    const std::uint32_t i = s <= 4 ? 1 : (s + 3) / 4;
    const std::uint32_t m = s == 0 ? 0 : s - 4 * (i - 1);
    std::int64_t pos = c + d * levelQ(i);
    if (i == 1 && m != 0)
        pos += m_columns[0];
    if (m >= 2)
        pos += m_columns[4 * i - 3];
    if (m >= 3)
        pos += m_columns[4 * i - 2];
    if (m == 4)
        pos += m_columns[4 * i - 1];

    std::int64_t r = 0;
    if (m < 3) {
        r = (d + 1) * B - 1;
    } else {
        r = (d + 1) * B;
        if (r >= m_height[s - 2])
            r -= 1;
    }

    // Rows of finer levels produced by the time this row is complete.
    std::int64_t f = r;
    for (std::uint32_t l = i + 1; l <= m_levels; ++l) {
        const std::int64_t g = m_height[4 * l - 3];
        f = std::min(g, 2 * f + 3);
        pos += levelQ(l) * (f / B);
        if (f % B == 0 && (f < g || m_height[4 * l - 1] < g))
            pos -= m_columns[4 * l - 1] + m_columns[4 * l];
    }
    // Rows of coarser levels they needed.
    std::int64_t rows = r;
    for (std::uint32_t l = i - 1; l >= 1; --l) {
        if (rows <= 2)
            break;
        rows = (rows - 3) >> 1;
        pos += levelQ(l) * ((rows + 1) / B);
        if ((rows + 1) % B == 0)
            pos -= m_columns[4 * l - 1] + m_columns[4 * l];
    }
    return pos;
}

BV_STATUS PipeSubblockIter::initialize(const KV3ImageInfo& info)
{
    if (BV_STATUS st = m_pipe.initialize(info))
        return st;
    std::uint64_t total = 0;
    (void)countBlocks(info, total);
    try {
        m_columns.clear();
        for (const KV3SubbandInfo& sb : info.subbands)
            m_columns.push_back(sb.blockColumns);
        m_table.assign(static_cast<std::size_t>(total), KV3BlockId{kNoSubband, 0});
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    for (std::size_t s = 0; s < info.subbands.size(); ++s) {
        const KV3SubbandInfo& sb = info.subbands[s];
        for (std::uint64_t d = 0; d < sb.blockRows; ++d) {
            for (std::uint64_t c = 0; c < sb.blockColumns; ++c) {
                const std::int64_t p = m_pipe.position(static_cast<std::uint32_t>(s), d, c);
                if (p < 0 || static_cast<std::uint64_t>(p) >= total ||
                    m_table[static_cast<std::size_t>(p)].subband != kNoSubband)
                    return Status::korvidBadArgument;
                m_table[static_cast<std::size_t>(p)] = {
                    static_cast<std::uint8_t>(s),
                    static_cast<std::uint32_t>(d * sb.blockColumns + c)};
            }
        }
    }
    m_count = total;
    return Status::success;
}

KV3BlockId PipeSubblockIter::blockAt(std::uint64_t position) const
{
    return m_table[static_cast<std::size_t>(position)];
}

std::uint64_t PipeSubblockIter::positionOf(KV3BlockId block) const
{
    const std::uint32_t columns = m_columns[block.subband];
    return static_cast<std::uint64_t>(
        m_pipe.position(block.subband, block.block / columns, block.block % columns));
}

BV_STATUS createSubblockIter(const KV3ImageInfo& info, std::int32_t layoutVersion,
                             std::shared_ptr<const KV3SubblockIter>& out)
{
    out.reset();
    try {
        if (layoutVersion == 5) {
            auto iter = std::make_shared<SBCPSubblockIter>();
            if (BV_STATUS st = iter->initialize(info))
                return st;
            out = std::move(iter);
        } else if (layoutVersion == 1) {
            auto iter = std::make_shared<PipeSubblockIter>();
            if (BV_STATUS st = iter->initialize(info))
                return st;
            out = std::move(iter);
        } else {
            return Status::korvidBadArgument;
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
