/*
 * Maps a position in the stream order of plane blocks to a subband and block, and back, for two
 * layouts that createSubblockIter chooses between. SBCPSubblockIter puts the subbands end to end,
 * so a position is a prefix sum plus a block index. PipeSubblockIter interleaves block rows of all
 * levels: OrderingPipe computes the position of any block from per-level column sums, and search
 * inverts it by finding, in each subband, the block row whose start lies at or before the
 * position. countBlocks validates the subband table for both, and initialize must succeed before
 * any lookup.
 */
#include "korvid/planes/KV3Ordering.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <limits>
#include <new>

namespace Brevant {

namespace {

// Block counts the pipelined order accepts: every product of its position
// arithmetic then stays well inside 64 bits.
constexpr std::uint64_t kMaxTableBlocks = kMaxBufferBytes / sizeof(KV3BlockId);

} // namespace

bool countBlocks(const KV3ImageInfo& info, std::uint64_t& total)
{
    // Every product and sum is overflow-checked here, so totals rebuilt later from the same
    // subbands without checks also fit in 64 bits.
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
        // One prefix sum per subband plus one past the end: block counts 4, 0 and 6 give 0, 4, 4
        // and 10.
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
    // With 0, 4, 4, 10, position 5 finds 10 at index 3, giving subband 2 block 1; position 4 also
    // lands in subband 2, skipping the empty subband 1.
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
        // A height of 100 at block size 64 gives one complete block row and one incomplete one;
        // m_incompleteBefore sums the columns of earlier subbands that have an incomplete row.
        m_completeRows[s] = m_height[s] / m_blockSize;
        m_completeTotal += m_columns[s] * m_completeRows[s];
        m_incompleteBefore[s] = incomplete;
        if (m_height[s] % m_blockSize != 0)
            incomplete += m_columns[s];
    }
    // m_q[k] is the block count of one block row across level k: the columns of subbands 4k-3 to
    // 4k, with subband 0 added at level 1.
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
    // With no levels only subband 0 exists, ordered row by row.
    if (m_levels == 0)
        return m_columns[0] * d + c;
    // Last, incomplete rows come after all complete ones, in subband order.
    if (d >= m_completeRows[s])
        return m_completeTotal + m_incompleteBefore[s] + c;

    // Subbands 0 to 4 are level 1 and 4i-3 to 4i are level i, so subband 6 is level 2 with m 2; m
    // is the place within the level, 0 for subband 0.
    const std::uint32_t i = s <= 4 ? 1 : (s + 3) / 4;
    const std::uint32_t m = s == 0 ? 0 : s - 4 * (i - 1);
    // Earlier complete rows of the same level come first, and within a row the level's subbands
    // follow in order, so the columns of those before this one are added.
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
    // r is the last sample row the block row covers, 63 for d 0 at B 64; subbands 3 and 4 of a
    // level reach one row further, unless that passes the height of subband s-2.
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
        // Each step maps f to min(g, 2f+3): 63 with g 200 gives 129, adding 2 complete block rows
        // of that level; on an exact block boundary, subbands 4l-1 and 4l of that row are taken
        // off again when f is below g or subband 4l-1 is shorter than g.
        f = std::min(g, 2 * f + 3);
        pos += levelQ(l) * (f / B);
        if (f % B == 0 && (f < g || m_height[4 * l - 1] < g))
            pos -= m_columns[4 * l - 1] + m_columns[4 * l];
    }
    // Rows of coarser levels they needed.
    std::int64_t rows = r;
    // Each coarser level needs (rows-3)/2, so 63 becomes 30, which is 31 rows and no complete
    // block row at 64; the loop stops once 2 rows or fewer remain, or after level 1.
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
        m_rows.clear();
        for (const KV3SubbandInfo& sb : info.subbands) {
            m_columns.push_back(sb.blockColumns);
            m_rows.push_back(sb.blockRows);
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    m_count = total;
    return Status::success;
}

std::int64_t PipeSubblockIter::findRow(std::uint32_t s, std::int64_t p,
                                       KV3OrderCursor::Row& at) const
{
    // The cached row answers directly when p lies in its span from start up to next.
    if (at.known && at.start <= p && p < at.next)
        return at.row;
    // Rows past the complete ones, or past the subband's own row count, get the largest start so
    // that neither path below can select them.
    const std::int64_t complete = std::min<std::int64_t>(m_pipe.getCompleteRows(s), m_rows[s]);
    auto start = [&](std::int64_t d) {
        return d < complete ? m_pipe.position(s, static_cast<std::uint64_t>(d), 0)
                            : std::numeric_limits<std::int64_t>::max();
    };
    std::int64_t row = -1;
    if (at.known && at.row + 1 < complete && p >= at.next && p < start(at.row + 2)) {
        // A walk usually moves on to the next row.
        row = at.row + 1;
    } else if (complete > 0 && start(0) <= p) {
        // Finds the last row whose start is at or below p, relying on row starts growing with the
        // row; mid rounds up so that lo = mid always makes progress.
        std::int64_t lo = 0;
        std::int64_t hi = complete - 1;
        while (lo < hi) {
            const std::int64_t mid = lo + (hi - lo + 1) / 2;
            if (start(mid) <= p)
                lo = mid;
            else
                hi = mid - 1;
        }
        row = lo;
    }
    // A p before row 0 caches row -1 with start at the minimum and next at row 0's start, so later
    // positions in that gap also hit the cache.
    at.known = true;
    at.row = row;
    at.start = row < 0 ? std::numeric_limits<std::int64_t>::min() : start(row);
    at.next = start(row + 1);
    return row;
}

KV3BlockId PipeSubblockIter::blockAt(std::uint64_t position) const
{
    return search(position, nullptr);
}

KV3BlockId PipeSubblockIter::findBlock(std::uint64_t position, KV3OrderCursor& cursor) const
{
    // A new cursor, or one sized for another image, is reset to one unknown row per subband.
    if (cursor.rows.size() != m_columns.size())
        cursor.rows.assign(m_columns.size(), KV3OrderCursor::Row{});
    return search(position, &cursor);
}

KV3BlockId PipeSubblockIter::search(std::uint64_t position, KV3OrderCursor* cursor) const
{
    if (position >= m_count)
        return {kNoBlock, 0};
    if (m_pipe.getLevels() == 0)
        return {0, static_cast<std::uint32_t>(position)};
    const auto p = static_cast<std::int64_t>(position);
    KV3BlockId found{kNoBlock, 0};
    int matches = 0;
    for (std::uint32_t s = 0; s < m_columns.size(); ++s) {
        const std::int64_t columns = m_columns[s];
        if (columns == 0 || m_rows[s] == 0)
            continue;
        const std::int64_t complete = std::min<std::int64_t>(m_pipe.getCompleteRows(s), m_rows[s]);
        std::int64_t row = -1;
        std::int64_t column = 0;
        KV3OrderCursor::Row fresh;
        KV3OrderCursor::Row& at = cursor ? cursor->rows[s] : fresh;
        // The incomplete row is a run of the subband's columns from its incomplete start;
        // otherwise only the first columns positions after the row's start belong to this subband.
        if (complete < m_rows[s] && p >= m_pipe.getIncompleteStart(s) &&
            p - m_pipe.getIncompleteStart(s) < columns) {
            row = complete;
            column = p - m_pipe.getIncompleteStart(s);
        } else if (const std::int64_t d = findRow(s, p, at); d >= 0 && p - at.start < columns) {
            row = d;
            column = p - at.start;
        }
        if (row < 0)
            continue;
        ++matches;
        found = {static_cast<std::uint8_t>(s), static_cast<std::uint32_t>(row * columns + column)};
    }
    // Exactly one subband must claim p; none or several give kNoBlock.
    return matches == 1 ? found : KV3BlockId{kNoBlock, 0};
}

std::uint64_t PipeSubblockIter::positionOf(KV3BlockId block) const
{
    const std::uint32_t columns = m_columns[block.subband];
    // Block 7 in a subband with 3 columns is row 2, column 1.
    return static_cast<std::uint64_t>(
        m_pipe.position(block.subband, block.block / columns, block.block % columns));
}

BV_STATUS createSubblockIter(const KV3ImageInfo& info, std::int32_t layoutVersion,
                             std::shared_ptr<const KV3SubblockIter>& out)
{
    out.reset();
    try {
        // Layout 5 puts the subbands one after another, layout 1 interleaves them, and any other
        // value is rejected with out left empty.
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
