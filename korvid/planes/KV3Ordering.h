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

// Maps between a block and its position in the order; positions run from 0
// to getCount() - 1.
class KV3SubblockIter {
public:
    virtual ~KV3SubblockIter() = default;
    std::uint64_t getCount() const { return m_count; }
    // Valid for positions below getCount().
    virtual KV3BlockId blockAt(std::uint64_t position) const = 0;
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

// Pipelined order; the reverse mapping is a table indexed by position.
class PipeSubblockIter : public KV3SubblockIter {
public:
    // 2009 when the positions are not exactly 0 .. blocks - 1; 2012 when the
    // table would be too large.
    BV_STATUS initialize(const KV3ImageInfo& info);
    KV3BlockId blockAt(std::uint64_t position) const override;
    std::uint64_t positionOf(KV3BlockId block) const override;

private:
    OrderingPipe m_pipe;
    std::vector<std::uint32_t> m_columns;
    std::vector<KV3BlockId> m_table;
};

// The block order of a layout version: 1 pipelined, 5 subband-major, any
// other 2009.
BV_STATUS createSubblockIter(const KV3ImageInfo& info, std::int32_t layoutVersion,
                             std::shared_ptr<const KV3SubblockIter>& out);

// Blocks of every subband, summed in 64 bits; nothing when the image info's
// subband table is inconsistent or the sum overflows.
bool countBlocks(const KV3ImageInfo& info, std::uint64_t& total);

} // namespace Brevant
