/*
 * Decodes one block row of a subband at a time, for a chosen set of bands, into per-band sample
 * planes, and hands out row pointers into them. getSubbandRow calls load whenever the requested
 * row or columns fall outside the block row already cached for that subband. load sizes the planes
 * and then does one of three things: zero-fills them, decodes column by column, or runs a
 * two-stage TBB pipeline in which one serial stage reads blocks from the client and a parallel
 * stage decodes them. On every path each block's area goes through prepare, then zeroArea or
 * decode, and decode also applies the colour transformer when one is set. initialize must succeed
 * before any row is requested, and the returned pointers point into storage that the next load of
 * that subband or clear overwrites or frees.
 */
#include "korvid/decode/KV3BlockRowCache.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/ThreadHandOff.h"
#include "korvid/coding/KV3BlockCoder.h"
#include "korvid/planes/KV3SegmentRecord.h"

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

namespace Brevant {

using ThreadHandOff::handOff;
using ThreadHandOff::takeOver;
using ThreadHandOff::HandOffOnExit;

// One block on its way through the decoder; its records hold the segments
// of every band of the image (the client clears those not decoded).
struct KV3BlockRowCache::Block {
    // Row-major block position within the subband (block row times blockColumns plus column),
    // which is the index the client addresses blocks by.
    std::uint32_t index = 0;
    std::uint32_t column = 0;
    KV3BlockShape shape;
    // Sized to numBands times kKV3PlanesPerBand and indexed by image band number, not by position
    // in the band selection.
    std::vector<KV3SegmentRecord> records;
};

// Holds the task arena the pipeline runs in; it is created on the first pipelined load and kept
// for later ones.
struct KV3BlockRowCache::Workers {
    explicit Workers(int threads) : arena(threads) {}
    oneapi::tbb::task_arena arena;
};

KV3BlockRowCache::KV3BlockRowCache(KV3DecodeContext context)
    : m_context(std::move(context)), m_geometry(makeKV3WindowGeometry(m_context.info))
{
}

KV3BlockRowCache::~KV3BlockRowCache() = default;

BV_STATUS KV3BlockRowCache::initialize()
{
    const KV3ImageInfo& info = m_context.info;
    // The subband list must hold four subbands per level plus one; for example, numLevels 3
    // requires 13 entries.
    if (!m_context.client || info.blockSize == 0 || info.numBands == 0 ||
        info.subbands.size() != std::size_t{info.numLevels} * 4 + 1)
        return Status::korvidBadContext;
    const std::vector<std::uint16_t>& bands = m_context.bands;
    if (bands.empty())
        return Status::korvidBadBandSelection;
    // Selected bands must be valid band numbers in strictly ascending order, which also refuses
    // duplicates; for example, {0,2,5} passes, while {2,2} and {3,1} fail.
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (bands[i] >= info.numBands || (i > 0 && bands[i] <= bands[i - 1]))
            return Status::korvidBadBandSelection;
    }
    // The colour transformer needs bands 0, 1 and 2 all selected; m_colorPlanes keeps their
    // positions in the selection, so bands {0,1,2,5} give 0, 1 and 2.
    if (m_context.transformer) {
        for (std::uint16_t c = 0; c < 3; ++c) {
            const auto it = std::find(bands.begin(), bands.end(), c);
            if (it == bands.end())
                return Status::korvidBadArgument;
            m_colorPlanes[c] = static_cast<std::size_t>(it - bands.begin());
        }
    }
    // A thread count below one is treated as one, which means serial decoding.
    if (m_context.threads < 1)
        m_context.threads = 1;
    try {
        // One cache per subband, so each subband keeps its own block row independently.
        m_caches.assign(info.subbands.size(), Cache{});
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    m_initialized = true;
    return Status::success;
}

// Drops every cached block row and its memory but keeps the load counters, so getLoadCount keeps
// counting across clears.
void KV3BlockRowCache::clear()
{
    for (Cache& cache : m_caches) {
        const std::uint64_t loads = cache.loads;
        cache = Cache{};
        cache.loads = loads;
    }
}

std::uint64_t KV3BlockRowCache::getLoadCount(std::uint32_t subband) const
{
    return subband < m_caches.size() ? m_caches[subband].loads : 0;
}

std::uint64_t KV3BlockRowCache::getCachedSampleCount() const
{
    // Counts samples held in all planes of all subbands, which is the decoded memory in use
    // divided by sizeof(int32_t).
    std::uint64_t total = 0;
    for (const Cache& cache : m_caches)
        for (const auto& plane : cache.planes)
            total += plane.size();
    return total;
}

BV_STATUS KV3BlockRowCache::getSubbandRow(std::span<const std::int32_t*> bandRows,
                                          std::uint32_t subband, std::uint32_t row,
                                          std::uint32_t firstColumn, std::uint32_t lastColumn)
{
    // Outputs are nulled first so that no failing return leaves stale pointers behind.
    std::fill(bandRows.begin(), bandRows.end(), nullptr);
    if (!m_initialized)
        return Status::korvidBadContext;
    if (subband >= m_caches.size() || bandRows.size() != m_context.bands.size())
        return Status::korvidBadArgument;
    const KV3SubbandInfo& sb = m_context.info.subbands[subband];
    if (row >= sb.height || firstColumn > lastColumn || lastColumn >= sb.width)
        return Status::korvidBadArgument;

    const std::uint32_t size = m_context.info.blockSize;
    const std::uint32_t blockRow = row / size;
    const std::uint32_t first = firstColumn / size;
    const std::uint32_t last = lastColumn / size;
    Cache& cache = m_caches[subband];
    // Reloads when the cache is invalid, holds another block row, or does not cover the requested
    // block columns; a narrower request inside the cached range reuses it.
    if (!cache.valid || cache.blockRow != blockRow || first < cache.firstColumn ||
        last > cache.lastColumn) {
        if (BV_STATUS st = load(subband, blockRow, first, last))
            return st;
    }
    // Worked example: blockSize 64, row 130 and columns 200..300 give blockRow 2 and block columns
    // 3..4. With the cache holding columns 3..4, stride is 128 and offset is (130-128)*128 +
    // (200-192) = 264.
    const std::size_t offset = static_cast<std::size_t>(row - blockRow * size) * cache.stride +
                               (firstColumn - static_cast<std::size_t>(cache.firstColumn) * size);
    for (std::size_t b = 0; b < bandRows.size(); ++b)
        bandRows[b] = cache.planes[b].data() + offset;
    return Status::success;
}

BV_STATUS KV3BlockRowCache::load(std::uint32_t subband, std::uint32_t blockRow,
                                 std::uint32_t firstColumn, std::uint32_t lastColumn)
{
    const KV3SubbandInfo& sb = m_context.info.subbands[subband];
    const std::uint32_t size = m_context.info.blockSize;
    Cache& cache = m_caches[subband];
    // Marked invalid first so that any failing step below forces a reload on the next request.
    cache.valid = false;

    // Block indices are 32-bit in the plane store.
    const std::uint64_t firstIndex = std::uint64_t{blockRow} * sb.blockColumns + firstColumn;
    const std::uint64_t lastIndex = std::uint64_t{blockRow} * sb.blockColumns + lastColumn;
    // Refused because the client calls take the block index as 32 bits.
    if (lastIndex > std::numeric_limits<std::uint32_t>::max())
        return Status::korvidBadArgument;

    // Each plane holds size rows of stride samples; for example, 2 block columns at blockSize 64
    // give stride 128 and 8192 samples per plane, capped by kMaxBufferBytes.
    const std::uint64_t columns = std::uint64_t{lastColumn} - firstColumn + 1;
    const auto stride = checkedMul<std::uint64_t>(columns, size);
    const auto samples = stride ? checkedMul<std::uint64_t>(*stride, size) : std::nullopt;
    if (!samples || *samples > kMaxBufferBytes / sizeof(std::int32_t))
        return Status::korvidOutOfMemory;
    try {
        if (cache.planes.size() != m_context.bands.size())
            cache.planes.resize(m_context.bands.size());
        for (auto& plane : cache.planes) {
            // Planes are reallocated only when their size changes, so a same-sized reload reuses
            // their memory.
            if (plane.size() != *samples) {
                // Give back a wider row's memory rather than keep it.
                plane = std::vector<std::int32_t>();
                plane.resize(static_cast<std::size_t>(*samples));
            }
        }
    } catch (const std::bad_alloc&) {
        // Partially resized planes are dropped on failure, and the cache stays invalid.
        cache.planes.clear();
        return Status::korvidOutOfMemory;
    }
    cache.blockRow = blockRow;
    cache.firstColumn = firstColumn;
    cache.lastColumn = lastColumn;
    cache.stride = static_cast<std::size_t>(*stride);
    // Counted before decoding, so a load that fails below still counts.
    ++cache.loads;

    BV_STATUS st = Status::success;
    // When the client has no data anywhere in the index range, the row is all zeros and nothing is
    // decoded. The pipeline is used only with more than one thread and more than one block column.
    if (!m_context.client->hasDataInRange(subband, static_cast<std::uint32_t>(firstIndex),
                                          static_cast<std::uint32_t>(lastIndex))) {
        for (auto& plane : cache.planes)
            std::fill(plane.begin(), plane.end(), 0);
    } else if (m_context.threads > 1 && lastColumn > firstColumn) {
        st = decodePipelined(cache, subband);
    } else {
        st = decodeSerial(cache, subband);
    }
    if (st != Status::success)
        return st;
    cache.valid = true;
    return Status::success;
}

// Fills in the block's index and shape for one column of the cached block row and reports whether
// it needs decoding. It returns false when the coded rectangle is empty or the client has no data
// for the block, and the caller then zeroes its area.
bool KV3BlockRowCache::prepare(Block& block, const Cache& cache, std::uint32_t subband,
                               std::uint32_t column) const
{
    const KV3SubbandInfo& sb = m_context.info.subbands[subband];
    const std::uint32_t size = m_context.info.blockSize;
    const std::uint32_t x = column * size;
    const std::uint32_t y = cache.blockRow * size;
    block.column = column;
    block.index = static_cast<std::uint32_t>(std::uint64_t{cache.blockRow} * sb.blockColumns + column);
    block.shape.subband = static_cast<std::uint8_t>(subband);
    // Edge blocks are clipped to the subband; for example, subband width 200 with blockSize 64 at
    // column 3 gives x 192 and width 8.
    block.shape.width = static_cast<std::uint16_t>(std::min(size, sb.width - x));
    block.shape.height = static_cast<std::uint16_t>(std::min(size, sb.height - y));
    block.shape.bandCount = static_cast<std::uint16_t>(m_context.bands.size());
    block.shape.codedRect = computeCodedRect(m_geometry, subband, column, cache.blockRow, size,
                                             block.shape.width, block.shape.height);
    return !block.shape.codedRect.isEmpty() && m_context.client->hasData(subband, block.index);
}

void KV3BlockRowCache::zeroArea(Cache& cache, const Block& block) const
{
    // Sample offset of the block's left edge within each cached row; only the block's clipped
    // width and height are cleared.
    const std::size_t offset =
        static_cast<std::size_t>(block.column - cache.firstColumn) * m_context.info.blockSize;
    for (auto& plane : cache.planes) {
        for (std::uint32_t r = 0; r < block.shape.height; ++r) {
            std::int32_t* row = plane.data() + r * cache.stride + offset;
            std::fill(row, row + block.shape.width, 0);
        }
    }
}

BV_STATUS KV3BlockRowCache::decode(Cache& cache, Block& block) const
{
    const std::vector<std::uint16_t>& bands = m_context.bands;
    // Views are ordered by selection position, records by image band number; with bands {0,5},
    // view band 1 reads the records of band 5.
    std::vector<KV3PlaneSegmentView> views(bands.size() * kKV3PlanesPerBand);
    for (std::size_t b = 0; b < bands.size(); ++b) {
        for (std::uint32_t p = 0; p < kKV3PlanesPerBand; ++p) {
            const KV3SegmentRecord& record = block.records[bands[b] * kKV3PlanesPerBand + p];
            KV3PlaneSegmentView& view = views[b * kKV3PlanesPerBand + p];
            view.present = record.isPresent();
            view.raw = record.isRaw();
            // The span is clamped to the bytes actually held, whatever the record's length says.
            view.data = std::span<const std::uint8_t>(record.data.data(),
                                                      std::min<std::size_t>(record.length, record.data.size()));
        }
    }
    std::vector<std::span<std::int32_t>> planes;
    planes.reserve(cache.planes.size());
    for (auto& plane : cache.planes)
        planes.emplace_back(plane);
    const std::size_t offset =
        static_cast<std::size_t>(block.column - cache.firstColumn) * m_context.info.blockSize;
    if (BV_STATUS st = decodeBlock(block.shape, views, planes, cache.stride, offset, true))
        return st;
    // The colour transform runs on each block's area right after it is decoded, in the three
    // planes found by initialize.
    if (m_context.transformer) {
        const std::array<std::int32_t*, 3> colour = {cache.planes[m_colorPlanes[0]].data(),
                                                     cache.planes[m_colorPlanes[1]].data(),
                                                     cache.planes[m_colorPlanes[2]].data()};
        m_context.transformer->apply(colour, cache.stride, offset, block.shape.width,
                                     block.shape.height);
    }
    return Status::success;
}

BV_STATUS KV3BlockRowCache::checkInterrupt()
{
    BVIInterruptDelegate* interrupt = m_context.interrupt;
    // Success when no interrupt delegate is set.
    return interrupt ? interrupt->checkInterrupt() : Status::success;
}

BV_STATUS KV3BlockRowCache::decodeSerial(Cache& cache, std::uint32_t subband)
{
    const std::size_t records = std::size_t{m_context.info.numBands} * kKV3PlanesPerBand;
    try {
        Block block;
        // One Block and its record vector are reused for every column of the row.
        block.records.resize(records);
        for (std::uint32_t column = cache.firstColumn; column <= cache.lastColumn; ++column) {
            // Blocks that need no decoding are zeroed and skip the interrupt check.
            if (!prepare(block, cache, subband, column)) {
                zeroArea(cache, block);
                continue;
            }
            if (BV_STATUS st = m_context.client->loadBlock(subband, block.index, block.records))
                return st;
            if (BV_STATUS st = decode(cache, block))
                return st;
            ++m_blocksDecoded;
            // Checked after each decoded block; a non-success status ends the row and leaves the
            // cache invalid.
            if (BV_STATUS st = checkInterrupt())
                return st;
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3BlockRowCache::decodePipelined(Cache& cache, std::uint32_t subband)
{
    namespace tbb = oneapi::tbb;
    const std::size_t records = std::size_t{m_context.info.numBands} * kKV3PlanesPerBand;
    // Workers keep the first failure here and nowhere else.
    std::atomic<BV_STATUS> result{Status::success};
    // Keeps only the first failure: the exchange succeeds only while result still holds success.
    auto fail = [&result](BV_STATUS st) {
        BV_STATUS expected = Status::success;
        result.compare_exchange_strong(expected, st);
    };
    // Kept apart from m_blocksDecoded because decoders run concurrently; it is added in once the
    // pipeline ends.
    std::atomic<std::uint64_t> decoded{0};
    // Serializes interrupt checks so the delegate is never called from two decoders at once.
    std::mutex interruptLock;
    // Advanced only by the reader stage, which runs serially, so it needs no atomic.
    std::uint32_t next = cache.firstColumn;
    // Addresses that only name the orderings for handOff and takeOver.
    char started = 0, readerTurn = 0, finished = 0;

    // The reader owns the client and runs on one thread at a time.
    auto reader = [&](tbb::flow_control& control) -> Block* {
        // Pairs with the caller's handOff on started and with the previous reader call's hand-off
        // on readerTurn; every exit hands off on readerTurn and finished again.
        takeOver(&started);
        takeOver(&readerTurn);
        const HandOffOnExit toNextReader(&readerTurn);
        const HandOffOnExit toCaller(&finished);
        try {
            // Zeroes blocks that need no decoding as it passes them and returns the first block
            // that does. It stops once a failure is recorded or the columns run out.
            while (result.load() == Status::success && next <= cache.lastColumn) {
                auto block = std::make_unique<Block>();
                const std::uint32_t column = next++;
                if (!prepare(*block, cache, subband, column)) {
                    zeroArea(cache, *block);
                    continue;
                }
                block->records.resize(records);
                if (BV_STATUS st =
                        m_context.client->loadBlock(subband, block->index, block->records)) {
                    fail(st);
                    break;
                }
                // The block travels to the decoder stage as a raw pointer, and the decoder takes
                // ownership back.
                handOff(block.get());
                return block.release();
            }
        } catch (const std::bad_alloc&) {
            fail(Status::korvidOutOfMemory);
        } catch (const std::exception&) {
            fail(Status::internalError);
        }
        // Reached on failure or when no column is left; stopping the input lets blocks already in
        // flight finish.
        control.stop();
        return nullptr;
    };
    // Each block writes its own columns of the cache.
    auto decoder = [&](Block* raw) {
        // Pairs with the caller's hand-off on started and, for a real block, with the reader's
        // handOff of that block.
        takeOver(&started);
        if (raw)
            takeOver(raw);
        const HandOffOnExit toCaller(&finished);
        // Ownership is retaken so the block is freed on every return, including when an earlier
        // failure makes this decoder skip it.
        std::unique_ptr<Block> block(raw);
        if (!block || result.load() != Status::success)
            return;
        try {
            // Each block covers its own columns, so concurrent decodes, and their colour
            // transforms, write disjoint areas of the shared planes.
            if (BV_STATUS st = decode(cache, *block)) {
                fail(st);
                return;
            }
        } catch (const std::bad_alloc&) {
            fail(Status::korvidOutOfMemory);
            return;
        } catch (const std::exception&) {
            fail(Status::internalError);
            return;
        }
        decoded.fetch_add(1, std::memory_order_relaxed);
        if (m_context.interrupt) {
            std::lock_guard guard(interruptLock);
            if (BV_STATUS st = m_context.interrupt->checkInterrupt())
                fail(st);
        }
    };

    const int threads = m_context.threads;
    try {
        // More blocks in flight than cores is fine; more arena slots than the
        // scheduler has workers only draws a warning.
        if (!m_workers)
            m_workers = std::make_unique<Workers>(std::min(threads, getKV3DefaultWorkerThreads()));
        // The reader stage is serial and in order and the decoder stage is parallel; threads is
        // passed as the token limit, which caps how many blocks are in flight at once.
        const tbb::filter<void, void> stages =
            tbb::make_filter<void, Block*>(tbb::filter_mode::serial_in_order, reader) &
            tbb::make_filter<Block*, void>(tbb::filter_mode::parallel, decoder);
        auto run = [&] { tbb::parallel_pipeline(static_cast<std::size_t>(threads), stages); };
        // Hands off to the stages before they start; takeOver on finished then pairs with each
        // stage's exit hand-off after execute returns.
        handOff(&started);
        m_workers->arena.execute(run);
        takeOver(&finished);
    } catch (const std::bad_alloc&) {
        fail(Status::korvidOutOfMemory);
    } catch (const std::exception&) {
        fail(Status::internalError);
    }
    // Decoded blocks are counted even when the row fails, and the first recorded failure, from a
    // stage or from TBB itself, is returned.
    m_blocksDecoded += decoded.load();
    ++m_pipelineRuns;
    return result.load();
}

} // namespace Brevant
