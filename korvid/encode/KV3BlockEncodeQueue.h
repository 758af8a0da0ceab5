#pragma once
// Entropy-codes the blocks of one block row of a subband in parallel, in a
// task arena of its own sized by the thread setting. The result is the same
// whatever the number of threads: every block is coded on its own.

#include "base/Status.h"

#include <oneapi/tbb/task_arena.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant {

// One coded bit-plane of one band of a block.
struct KV3EncodedPlane {
    std::uint16_t band = 0;
    std::uint8_t plane = 0;
    bool raw = false;
    std::vector<std::uint8_t> data;
};

// The coefficients of one block row of a subband: per band `rows` rows of
// `width` coefficients, packed.
struct KV3BlockRowInput {
    std::uint8_t subband = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    std::uint16_t blockSize = 0;
    std::span<const std::span<const std::int32_t>> bands;
};

struct KV3BlockRowSettings {
    // Lossless: every plane down to 31. Otherwise each band of a block keeps
    // its most significant plane and planesBelowTop planes after it.
    bool lossless = true;
    std::uint32_t planesBelowTop = 31;
    // Bit p set: plane p is stored raw.
    std::uint32_t rawPlanes = 0;
};

class KV3BlockEncodeQueue {
public:
    // threads <= 0: as many as the machine offers.
    explicit KV3BlockEncodeQueue(int threads);

    // Codes every block of the row; blocks[c] receives block column c's
    // planes, band by band, most significant first. 2009 when the input does
    // not fit together; coder failures are passed through.
    BV_STATUS encodeRow(const KV3BlockRowInput& input, const KV3BlockRowSettings& settings,
                        std::vector<std::vector<KV3EncodedPlane>>& blocks);

    int getConcurrency() { return m_arena->max_concurrency(); }

private:
    std::unique_ptr<oneapi::tbb::task_arena> m_arena;
};

// Codes one block (block column `column` of the row) on the calling thread.
BV_STATUS encodeRowBlock(const KV3BlockRowInput& input, const KV3BlockRowSettings& settings,
                         std::uint32_t column, std::vector<KV3EncodedPlane>& out);

} // namespace Brevant
