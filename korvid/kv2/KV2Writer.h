#pragma once
// Writes KV2 files: the exact inverse of the reader's layout, with the same
// float32 lifting, gains and dither table, so that any shape of file can be
// made for round trips and for mutation.

#include "base/Status.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace Brevant {

struct KV2WriterOptions {
    // Decomposition levels; fewer when the image is too small for them.
    std::uint32_t levels = 5;
    // Block side in subband samples.
    std::uint32_t blockSize = 64;
    // Sub-block side (coded runs restart at each one).
    std::uint32_t subBlockSize = 16;
    // Quantisation step of every subband, in the units of the samples.
    float step = 1.0f;
    // Dither band 0 (the reader dithers unless the metadata says
    // IMAGE::NO_DITHER: the caller keeps both in step).
    bool dither = true;
    // A classical metadata block, written at the end.
    std::vector<std::uint8_t> metadata;
    // Window x0, y0, x1, y1 (inclusive) at levelOffset, when set.
    std::optional<std::array<std::uint32_t, 4>> window;
    std::uint32_t levelOffset = 0;
    // Version bytes 4 to 6.
    std::array<std::uint8_t, 3> version{1, 1, 0};
};

// Fills `bands` (one plane per band, rows x width samples each, 0 .. 255:
// grey, RGB or CMYK) with rows row0 .. row0 + rows - 1 of the source.
using KV2RowSource =
    std::function<BV_STATUS(std::uint32_t row0, std::uint32_t rows, std::vector<std::vector<float>>& bands)>;

// 3 for a band count other than 1, 3 or 4, a zero size, a block or
// sub-block size of 0 or a step that is not positive and finite; the
// source's status; 8 when out of memory.
BV_STATUS writeKV2(const KV2WriterOptions& options, std::uint32_t width, std::uint32_t height,
                   std::uint32_t numBands, const KV2RowSource& source,
                   std::vector<std::uint8_t>& out);

// Levels the writer uses for an image of this size when asked for `wanted`.
std::uint32_t kv2UsableLevels(std::uint32_t width, std::uint32_t height, std::uint32_t wanted);

} // namespace Brevant
