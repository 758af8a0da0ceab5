#pragma once
// Serves subband rows to the wavelet pipe from one cached block row per
// subband. A block row (over the block columns a request needs) is decoded
// when one of its rows is first asked for: block after block on the
// caller's thread, or, with several worker threads and blocks, through a
// two-stage pipeline (a serial reader that loads segments and a parallel
// decoder) with at most one block per worker thread in flight.

#include "base/Status.h"
#include "korvid/coding/KV3CodedRect.h"
#include "korvid/decode/KV3DecodeContext.h"
#include "korvid/wavelet/KV3WaveletPipe.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant {

class KV3BlockRowCache final : public KV3SubbandRowSource {
public:
    explicit KV3BlockRowCache(KV3DecodeContext context);
    KV3BlockRowCache(const KV3BlockRowCache&) = delete;
    KV3BlockRowCache& operator=(const KV3BlockRowCache&) = delete;
    ~KV3BlockRowCache() override;

    // Checks the context: a client, a subband table, decoded bands inside
    // the image and increasing (2026 otherwise), bands 0 to 2 among them
    // when there is a transformer (2009 otherwise).
    BV_STATUS initialize();

    // Pointers into the cache, valid until the next call for the subband.
    // 2009 for a subband, row or columns outside the image or a wrong band
    // count; block loading, decoding and interrupt statuses pass through.
    BV_STATUS getSubbandRow(std::span<const std::int32_t*> bandRows, std::uint32_t subband,
                            std::uint32_t row, std::uint32_t firstColumn,
                            std::uint32_t lastColumn) override;

    // Drops every cached block row and its memory.
    void clear();

    const KV3DecodeContext& getContext() const { return m_context; }
    std::uint16_t getBandCount() const { return static_cast<std::uint16_t>(m_context.bands.size()); }
    // Block rows loaded for a subband so far.
    std::uint64_t getLoadCount(std::uint32_t subband) const;
    // Blocks decoded (with data) and block rows run through the pipeline.
    std::uint64_t getBlocksDecoded() const { return m_blocksDecoded; }
    std::uint64_t getPipelineRuns() const { return m_pipelineRuns; }
    // Coefficients the caches hold now.
    std::uint64_t getCachedSampleCount() const;

private:
    struct Cache {
        bool valid = false;
        std::uint32_t blockRow = 0;
        std::uint32_t firstColumn = 0;
        std::uint32_t lastColumn = 0;
        // Coefficients per cached row: cached block count x block size.
        std::size_t stride = 0;
        std::vector<std::vector<std::int32_t>> planes;
        std::uint64_t loads = 0;
    };
    struct Block;
    // The worker arena, made on the first pipelined load and kept: a new
    // arena per block row leaves its workers too little time to join.
    struct Workers;

    BV_STATUS load(std::uint32_t subband, std::uint32_t blockRow, std::uint32_t firstColumn,
                   std::uint32_t lastColumn);
    BV_STATUS decodeSerial(Cache& cache, std::uint32_t subband);
    BV_STATUS decodePipelined(Cache& cache, std::uint32_t subband);

    // Sets up `block` for block column `column` of the cached row; false when
    // it has nothing to decode (no data, or nothing coded in it).
    bool prepare(Block& block, const Cache& cache, std::uint32_t subband,
                 std::uint32_t column) const;
    void zeroArea(Cache& cache, const Block& block) const;
    BV_STATUS decode(Cache& cache, Block& block) const;
    BV_STATUS checkInterrupt();

    KV3DecodeContext m_context;
    KV3WindowGeometry m_geometry;
    std::vector<Cache> m_caches;
    std::unique_ptr<Workers> m_workers;
    // Positions of source bands 0, 1 and 2 among the decoded bands.
    std::size_t m_colorPlanes[3] = {0, 1, 2};
    std::uint64_t m_blocksDecoded = 0;
    std::uint64_t m_pipelineRuns = 0;
    bool m_initialized = false;
};

} // namespace Brevant
