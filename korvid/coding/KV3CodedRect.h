#pragma once
// The part of a block that carries coded coefficients when an image stores
// only a window of its virtual image; everything else of the block is 0.

#include <cstdint>

namespace Brevant {

// Inclusive bounds in block coordinates; empty when first > last.
struct KV3CodedRect {
    std::int32_t firstColumn = 0;
    std::int32_t lastColumn = -1;
    std::int32_t firstRow = 0;
    std::int32_t lastRow = -1;

    bool isEmpty() const { return firstColumn > lastColumn || firstRow > lastRow; }
    std::uint32_t width() const { return isEmpty() ? 0 : static_cast<std::uint32_t>(lastColumn - firstColumn + 1); }
    std::uint32_t height() const { return isEmpty() ? 0 : static_cast<std::uint32_t>(lastRow - firstRow + 1); }

    static KV3CodedRect wholeBlock(std::uint32_t blockWidth, std::uint32_t blockHeight)
    {
        return {0, static_cast<std::int32_t>(blockWidth) - 1, 0, static_cast<std::int32_t>(blockHeight) - 1};
    }

    bool operator==(const KV3CodedRect&) const = default;
};

// What the coded rectangle depends on: the virtual image's size and levels,
// and the stored window (inclusive bounds) with its level offset.
struct KV3WindowGeometry {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t numLevels = 0;
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::uint32_t levelOffset = 0;
    bool hasWindow = false;
};

// The coded rectangle of block (blockColumn, blockRow) of `subband`, whose
// size is blockWidth x blockHeight, with `blockSize` the nominal block size.
KV3CodedRect computeCodedRect(const KV3WindowGeometry& geometry, std::uint32_t subband,
                              std::uint32_t blockColumn, std::uint32_t blockRow, std::uint32_t blockSize,
                              std::uint32_t blockWidth, std::uint32_t blockHeight);

} // namespace Brevant
