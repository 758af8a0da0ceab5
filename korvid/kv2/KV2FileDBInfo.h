#pragma once
// The tables of a KV2 file: header, window, metadata position and every
// present subband's block list with its block grid. Band data is left in
// the file until a decode needs it.

#include "base/Status.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

struct KV2Block {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0; // inclusive, subband coordinates
};

struct KV2SubbandInfo {
    std::uint32_t offset = 0; // 0: absent
    std::uint8_t phaseX = 0;
    std::uint8_t phaseY = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<KV2Block> blocks;
    // Per block and band: where its data starts and ends (start 0: absent).
    std::vector<std::int64_t> bandStart;
    std::vector<std::int64_t> bandEnd;
    // Block grid: sorted distinct edges; cell (row, col) holds block + 1.
    std::vector<std::int64_t> colEdges;
    std::vector<std::int64_t> rowEdges;
    std::vector<std::uint32_t> cells;

    // Indices of the blocks meeting the inclusive rectangle, increasing.
    void findBlocks(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                    std::vector<std::uint32_t>& out) const;
};

class KV2FileDBInfo {
public:
    // Reads and checks the header and the tables: 8104 (no "korv"), 8105
    // (version), 50601 (band count), 8106 (markers, layout, records that
    // overlap the header or each other, blocks that overlap), 8119 (block bounds), 8101 (short
    // reads, offsets past the file), 8103 (seeks).
    BV_STATUS open(BVIOStreamInf& stream);

    std::uint32_t numBands = 0;
    std::uint32_t numLevels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t version[3]{};
    std::int64_t metadataPosition = 0;
    // Window at the level offset, inclusive.
    std::int64_t windowX0 = 0, windowY0 = 0, windowX1 = 0, windowY1 = 0;
    std::uint32_t levelOffset = 0;
    std::int64_t dataStart = 0;
    std::int64_t streamSize = 0;
    std::vector<KV2SubbandInfo> subbands;

    // Only the header (through the marked fields), for the metadata position.
    BV_STATUS readHeader(BVIOStreamInf& stream);

private:
    BV_STATUS readSubband(BVIOStreamInf& stream, std::uint32_t index);
    BV_STATUS computeEnds();
    std::vector<std::uint32_t> m_offsets;
};

// Reads count bytes at offset: 8103 when the seek fails, 8101 when short.
BV_STATUS kv2ReadAt(BVIOStreamInf& stream, std::int64_t offset, std::span<std::uint8_t> out);

} // namespace Brevant
