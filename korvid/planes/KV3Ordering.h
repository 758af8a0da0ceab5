#pragma once
// Block orders of a planeset: the order in which the blocks of all subbands
// follow each other in the plane data. Layout version 5 stores subband after
// subband; layout version 1 stores blocks in the order a row-pipelined
// encoder completes them.

#include "base/Status.h"
#include "korvid/container/KV3ImageInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

struct KV3BlockId {
    std::uint8_t subband = 0;
    std::uint32_t block = 0;
    bool operator==(const KV3BlockId&) const = default;
};

// Where the lookups of one walk through an order last landed, so that
// positions met in increasing order cost little each. Owned by the walker,
// never shared between threads.
struct KV3OrderCursor {
    struct Row {
        bool known = false;
        // Block row holding the last position looked up (-1: before the
        // first), its first position and the next row's.
        std::int64_t row = -1;
        std::int64_t start = 0;
        std::int64_t next = 0;
    };
    std::vector<Row> rows;
};

// Maps between a block and its position in the order; positions run from 0
// to getCount() - 1.
class KV3SubblockIter {
public:
    virtual ~KV3SubblockIter() = default;
    std::uint64_t getCount() const { return m_count; }
    // Valid for positions below getCount().
    virtual KV3BlockId blockAt(std::uint64_t position) const = 0;
    // The same, faster for a walk that keeps its cursor.
    virtual KV3BlockId findBlock(std::uint64_t position, KV3OrderCursor& cursor) const
    {
        (void)cursor;
        return blockAt(position);
    }
    // Valid for existing blocks.
    virtual std::uint64_t positionOf(KV3BlockId block) const = 0;

protected:
    std::uint64_t m_count = 0;
};

// Subband-major order (layout version 5).
class SBCPSubblockIter : public KV3SubblockIter {
public:
    BV_STATUS initialize(const KV3ImageInfo& info);
    KV3BlockId blockAt(std::uint64_t position) const override;
    std::uint64_t positionOf(KV3BlockId block) const override;

private:
    // First position of every subband, plus the total at the end.
    std::vector<std::uint64_t> m_firstPosition;
};

// The pipelined position function (layout version 1).
class OrderingPipe {
public:
    BV_STATUS initialize(const KV3ImageInfo& info);
    // Position of block (subband, block row, block column).
    std::int64_t position(std::uint32_t subband, std::uint64_t row, std::uint64_t column) const;
    std::uint32_t getLevels() const { return m_levels; }
    // Complete block rows of a subband; its incomplete last row, if any,
    // starts at getIncompleteStart.
    std::int64_t getCompleteRows(std::uint32_t subband) const { return m_completeRows[subband]; }
    std::int64_t getIncompleteStart(std::uint32_t subband) const
    {
        return m_completeTotal + m_incompleteBefore[subband];
    }

private:
    std::int64_t levelQ(std::uint32_t level) const { return m_q[level]; }

    std::uint32_t m_levels = 0;
    std::int64_t m_blockSize = 0;
    std::vector<std::int64_t> m_height;
    std::vector<std::int64_t> m_columns;
    std::vector<std::int64_t> m_completeRows;
    std::vector<std::int64_t> m_q;
    std::vector<std::int64_t> m_incompleteBefore;
    std::int64_t m_completeTotal = 0;
};

// Pipelined order. Nothing is sized by the block count: within a subband
// the rows follow each other in the order, so the block at a position is
// found by searching each subband's rows (a cursor makes a walk in
// increasing positions constant work per subband). A position that no block
// or several blocks hold gives subband kNoBlock, which no table accepts.
class PipeSubblockIter : public KV3SubblockIter {
public:
    static constexpr std::uint8_t kNoBlock = 0xFF;

    // 2028 for an inconsistent subband table; 2012 for more blocks than
    // the order's arithmetic is bounded for.
    BV_STATUS initialize(const KV3ImageInfo& info);
    KV3BlockId blockAt(std::uint64_t position) const override;
    KV3BlockId findBlock(std::uint64_t position, KV3OrderCursor& cursor) const override;
    std::uint64_t positionOf(KV3BlockId block) const override;

private:
    // The complete block row of subband s holding position p, -1 when p lies
    // before its first one.
    std::int64_t findRow(std::uint32_t s, std::int64_t p, KV3OrderCursor::Row& at) const;
    // The block at a position, with a walk's cursor or (null) afresh.
    KV3BlockId search(std::uint64_t position, KV3OrderCursor* cursor) const;

    OrderingPipe m_pipe;
    std::vector<std::uint32_t> m_columns;
    std::vector<std::uint32_t> m_rows;
};

// The block order of a layout version: 1 pipelined, 5 subband-major, any
// other 2009.
BV_STATUS createSubblockIter(const KV3ImageInfo& info, std::int32_t layoutVersion,
                             std::shared_ptr<const KV3SubblockIter>& out);

// Blocks of every subband, summed in 64 bits; nothing when the image info's
// subband table is inconsistent or the sum overflows.
bool countBlocks(const KV3ImageInfo& info, std::uint64_t& total);

} // namespace Brevant
