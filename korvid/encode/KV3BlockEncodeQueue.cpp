/*
 * Codes the blocks of one block row in parallel. encodeRow splits the row into ceil(width /
 * blockSize) block columns and runs encodeRowBlock on each inside the queue's own TBB arena; each
 * column writes only its own entry of `blocks`. encodeRowBlock codes each band of a block on its
 * own, chooses from that band's largest magnitude how many bit-planes to keep, and returns the
 * present planes tagged with band and plane index. The first failing status is recorded, and
 * columns not yet started are then skipped.
 */
#include "korvid/encode/KV3BlockEncodeQueue.h"

#include "base/StatusCodes.h"
#include "base/ThreadHandOff.h"
#include "korvid/coding/KV3BlockCoder.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <new>

namespace Brevant {

using ThreadHandOff::handOff;
using ThreadHandOff::takeOver;

// A thread count of zero or below leaves the arena at TBB's automatic concurrency.
KV3BlockEncodeQueue::KV3BlockEncodeQueue(int threads)
    : m_arena(std::make_unique<oneapi::tbb::task_arena>(
          threads > 0 ? threads : static_cast<int>(oneapi::tbb::task_arena::automatic)))
{
}

BV_STATUS encodeRowBlock(const KV3BlockRowInput& input, const KV3BlockRowSettings& settings,
                         std::uint32_t column, std::vector<KV3EncodedPlane>& out)
{
    out.clear();
    // The block's first coefficient column is computed in 64 bits so that column * blockSize
    // cannot wrap. The check rejects a zero block size, a column past the end of the row, and a
    // row count of zero or larger than one block.
    const std::uint64_t first = std::uint64_t{column} * input.blockSize;
    if (input.blockSize == 0 || first >= input.width || input.rows == 0 || input.rows > input.blockSize)
        return Status::korvidBadArgument;
    // The last block column may be narrower: with width 1000 and blockSize 256, column 3 starts at
    // 768 and is 232 wide.
    const auto width = static_cast<std::uint16_t>(std::min<std::uint64_t>(input.blockSize, input.width - first));
    const auto height = static_cast<std::uint16_t>(input.rows);
    KV3BlockShape shape;
    shape.subband = input.subband;
    shape.width = width;
    shape.height = height;
    shape.bandCount = 1;
    shape.codedRect = KV3CodedRect::wholeBlock(width, height);

    std::vector<KV3CodedPlane> segments;
    for (std::size_t b = 0; b < input.bands.size(); ++b) {
        const std::span<const std::int32_t> band = input.bands[b];
        // Each band must hold all rows of the row, packed, because the block is read at offset y *
        // width + first.
        if (band.size() < std::uint64_t{input.width} * input.rows)
            return Status::korvidBadArgument;
        // The top plane of this band of the block decides where truncation stops.
        std::uint32_t largest = 0;
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::int32_t* row = band.data() + std::size_t{y} * input.width + first;
            for (std::uint32_t x = 0; x < width; ++x) {
                const std::int64_t v = row[x];
                // ORing the magnitudes gives a value whose highest set bit is the highest set bit
                // of the largest magnitude, which is all the plane choice needs.
                largest |= static_cast<std::uint32_t>(v < 0 ? -v : v);
            }
        }
        // A band that is all zero in this block contributes no planes at all.
        if (largest == 0)
            continue;
        const auto top = static_cast<std::uint32_t>(std::countl_zero(largest));
        KV3BlockEncodeOptions options;
        options.rawPlanes = settings.rawPlanes;
        // top is the number of empty planes above the first used one. For example, a largest value
        // of 300 has bit 8 as its highest bit, so top is 23; with planesBelowTop 3 coding stops at
        // plane 26. The result is held to 1..31, and lossless coding always goes to 31.
        options.lastPlane = settings.lossless ? 31u : std::min<std::uint32_t>(31u, std::max(1u, top + settings.planesBelowTop));
        // encodeBlock gets a single band because shape.bandCount is 1; input.width is the row
        // stride and first is the x offset into it.
        const std::span<const std::int32_t> one[1] = {band};
        if (BV_STATUS st = encodeBlock(shape, one, input.width, first, options, segments))
            return st;
        // Only present planes are emitted, in plane order, so `out` comes band by band and, within
        // a band, most significant plane first.
        for (std::uint32_t p = 0; p < kKV3BlockPlanes && p < segments.size(); ++p) {
            KV3CodedPlane& s = segments[p];
            if (!s.present)
                continue;
            out.push_back(KV3EncodedPlane{static_cast<std::uint16_t>(b), static_cast<std::uint8_t>(p), s.raw,
                                          std::move(s.data)});
        }
    }
    return Status::success;
}

BV_STATUS KV3BlockEncodeQueue::encodeRow(const KV3BlockRowInput& input, const KV3BlockRowSettings& settings,
                                         std::vector<std::vector<KV3EncodedPlane>>& blocks)
{
    if (input.blockSize == 0)
        return Status::korvidBadArgument;
    // This is a ceiling division: width 1000 with blockSize 256 gives 4 block columns.
    const std::uint32_t columns = (input.width + input.blockSize - 1) / input.blockSize;
    try {
        blocks.resize(columns);
        std::atomic<BV_STATUS> failure{Status::success};
        char started = 0, finished = 0;
        // The body is copied into TBB's task, so its captures are not read
        // from this frame before takeOver.
        auto encodeSome = [&](const oneapi::tbb::blocked_range<std::uint32_t>& range) {
            takeOver(&started);
            const ThreadHandOff::HandOffOnExit done(&finished);
            for (std::uint32_t c = range.begin(); c != range.end(); ++c) {
                // Once any column has failed, every chunk stops at its next column.
                if (failure.load() != Status::success)
                    return;
                BV_STATUS st = Status::success;
                try {
                    st = encodeRowBlock(input, settings, c, blocks[c]);
                } catch (const std::bad_alloc&) {
                    st = Status::korvidOutOfMemory;
                }
                if (st != Status::success) {
                    BV_STATUS expected = Status::success;
                    // The compare-exchange succeeds only from success, so the first failure
                    // recorded is the one returned.
                    failure.compare_exchange_strong(expected, st);
                }
            }
        };
        handOff(&started);
        m_arena->execute([&] {
            oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::uint32_t>(0, columns), encodeSome);
        });
        // This pairs with each task's HandOffOnExit on `finished` before the caller reads
        // `failure` and `blocks`.
        takeOver(&finished);
        return failure.load();
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
}

} // namespace Brevant
