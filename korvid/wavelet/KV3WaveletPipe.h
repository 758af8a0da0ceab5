#pragma once
// Row-pipelined synthesis of the Korvid KV3/KV4 wavelet. Each level (`PipeSeg`,
// chained coarsest first in a `Pipe`) pulls rows from the next coarser level
// and from its own subbands and emits its rows two at a time, so a decode
// holds a few rows per level and band whatever the image height.
// `PipelinedWaveletDecoder` runs a pipe over one region and delivers its rows
// in order, in any row counts.

#include "core/DataType.h"
#include "base/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant {

// Where the pipe gets subband coefficients (the block decoder).
class KV3SubbandRowSource {
public:
    virtual ~KV3SubbandRowSource() = default;
    // One pointer per band to row `row` of `subband`, at firstColumn; valid
    // until the next call for the same subband. 2009 for rows or columns
    // outside the subband.
    virtual BV_STATUS getSubbandRow(std::span<const std::int32_t*> bandRows, std::uint32_t subband,
                                    std::uint32_t row, std::uint32_t firstColumn,
                                    std::uint32_t lastColumn) = 0;
};

// Inclusive bounds in the coordinates of the decoded level.
struct KV3WaveletRegion {
    std::int32_t x0 = 0;
    std::int32_t y0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
};

class Pipe;

// One level n of the synthesis (subbands 4n - 3 .. 4n): delivers the rows of
// its output over a column range, in order from a first row.
class PipeSeg {
public:
    // width x height is the level's output; [firstColumn, lastColumn] the
    // output columns wanted (inside the level).
    PipeSeg(unsigned level, std::uint32_t width, std::uint32_t height, std::uint32_t firstColumn,
            std::uint32_t lastColumn, std::uint16_t bands);

    // Output columns wanted from the coarser level (its LL columns).
    std::uint32_t getCoarserFirstColumn() const { return m_lowFirst; }
    std::uint32_t getCoarserLastColumn() const
    {
        return static_cast<std::uint32_t>(m_lowFirst + m_lowCount - 1);
    }
    // First coarser row the level pulls when starting at firstRow.
    static std::uint32_t coarserFirstRow(std::uint32_t firstRow) { return firstRow / 2; }

    // Allocates the row buffers: 2012 on failure or when they would be too big.
    BV_STATUS allocate();
    // Rows are then delivered from firstRow (< height).
    void start(std::uint32_t firstRow);
    // The next row: one pointer per band at the first wanted column, valid
    // until the next call. 2009 past the last row.
    BV_STATUS nextRow(Pipe& pipe, std::span<const std::int32_t*> out);

    std::uint64_t getBufferedSampleCount() const { return m_storage.size(); }

private:
    std::int32_t* slot(int s, std::uint16_t band)
    {
        return m_storage.data() + (static_cast<std::size_t>(s) * m_bands + band) * m_window;
    }
    BV_STATUS prime(Pipe& pipe, std::uint32_t pair);
    BV_STATUS producePair(Pipe& pipe, std::uint32_t pair);
    // Row k of the LL (coarser plus residual) and HL subbands, interleaved.
    BV_STATUS loadLow(Pipe& pipe, std::uint32_t k, int s);
    // Row k of the LH and HH subbands, interleaved.
    BV_STATUS loadHigh(Pipe& pipe, std::uint32_t k, int s);
    void liftVerticalEven(int s, int above, int below);
    void liftVerticalOdd(int s, int above, int below);
    void liftHorizontal(int s);

    unsigned m_level;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint16_t m_bands;
    // Interleaved window [m_first, m_first + m_window) with m_first even.
    std::uint32_t m_first = 0;
    std::size_t m_window = 0;
    std::size_t m_outOffset = 0;
    std::uint32_t m_lowFirst = 0;
    std::size_t m_lowCount = 0;
    std::size_t m_highCount = 0;

    std::uint32_t m_nextRow = 0;
    bool m_skipFirst = false;
    bool m_primed = false;
    bool m_oddPending = false;
    // Four row slots per band: E(2k) and E(2k + 2), the vertically lifted
    // even rows, and the odd rows 2k + 1 and 2k + 3.
    std::vector<std::int32_t> m_storage;
    int m_evenCur = 0;
    int m_evenNext = 1;
    int m_oddCur = 2;
    int m_oddNext = 3;
    std::vector<const std::int32_t*> m_rowsA;
    std::vector<const std::int32_t*> m_rowsB;
};

// The levels 1 .. levelsToRun of one region, coarsest first, fed by subband 0.
class Pipe {
public:
    // width x height is the finest level's output; its columns
    // [firstColumn, lastColumn] are delivered from firstRow on. 2009 for sizes
    // or columns that do not fit, 2012 when memory runs out.
    BV_STATUS init(KV3SubbandRowSource& source, std::uint16_t bands, std::uint32_t width,
                   std::uint32_t height, unsigned levelsToRun, std::uint32_t firstColumn,
                   std::uint32_t lastColumn, std::uint32_t firstRow);

    // The next row of the finest level, one pointer per band at firstColumn,
    // valid until the next call.
    BV_STATUS nextRow(std::span<const std::int32_t*> out) { return pullRow(m_segs.size(), out); }
    // The next row of stage s: 0 is subband 0, n is level n.
    BV_STATUS pullRow(std::size_t stage, std::span<const std::int32_t*> out);

    KV3SubbandRowSource& getSource() const { return *m_source; }
    std::uint64_t getBufferedSampleCount() const;

private:
    KV3SubbandRowSource* m_source = nullptr;
    std::uint16_t m_bands = 0;
    std::uint32_t m_baseHeight = 0;
    std::uint32_t m_baseFirstColumn = 0;
    std::uint32_t m_baseLastColumn = 0;
    std::uint32_t m_baseNextRow = 0;
    std::vector<PipeSeg> m_segs;
};

// Receives the delivered rows of a region.
class KV3CoefficientRowSink {
public:
    virtual ~KV3CoefficientRowSink() = default;
    // Row `regionRow` (0 is the region's first row): one pointer per band to
    // the region's first column, `width` coefficients each.
    virtual BV_STATUS putRow(std::uint32_t regionRow,
                             std::span<const std::int32_t* const> bandRows,
                             std::uint32_t width) = 0;
};

class PipelinedWaveletDecoder {
public:
    PipelinedWaveletDecoder(const PipelinedWaveletDecoder&) = delete;
    PipelinedWaveletDecoder& operator=(const PipelinedWaveletDecoder&) = delete;

    // width x height is the virtual image at level 0; the decoded image is its
    // level virtualLevel, rebuilt from subband 0 through levelsToRun levels.
    // 2009 when that image is 2 pixels or less across, for 0 bands, or for a
    // region outside it; 2012 when memory runs out. The source must outlive
    // the decoder.
    static BV_STATUS create(const KV3WaveletRegion& region, std::uint8_t levelsToRun,
                            std::uint32_t height, std::uint32_t width, std::uint16_t bandCount,
                            std::uint8_t virtualLevel, KV3SubbandRowSource& source,
                            std::unique_ptr<PipelinedWaveletDecoder>& out);

    // Produces the region's first row; minimum and maximum are the dynamic
    // range convertRow clamps to.
    BV_STATUS start(std::uint32_t stripHeight, std::int32_t minimum, std::int32_t maximum);

    // Delivers the next `rows` rows of the region, continuing where the last
    // call stopped. 2009 for more rows than are left; 2010 before start; a
    // failure ends the decoder (later calls return it again).
    BV_STATUS readRows(std::uint32_t rows, KV3CoefficientRowSink& sink);
    // The same into band-sequential planes of `rows` x region width values.
    BV_STATUS readRows(std::uint32_t rows, std::span<std::int32_t> dest);

    // Stores coefficients as samples of `type`: clamped to [minimum, maximum]
    // for the 8 and 16-bit types, c x scale + offset for FLOAT32; other types
    // are left unwritten. dst holds src.size() samples.
    static void convertRow(std::span<const std::int32_t> src, BVIDataType type,
                           std::int32_t minimum, std::int32_t maximum, float scale, float offset,
                           void* dst);

    const KV3WaveletRegion& getRegion() const { return m_region; }
    std::uint32_t getRegionWidth() const { return m_regionWidth; }
    std::uint32_t getRegionHeight() const { return m_regionHeight; }
    std::uint16_t getBandCount() const { return m_bands; }
    std::uint32_t getStripHeight() const { return m_stripHeight; }
    std::int32_t getMinimum() const { return m_minimum; }
    std::int32_t getMaximum() const { return m_maximum; }
    std::uint32_t getRowsDelivered() const { return m_delivered; }
    // Coefficients held by the pipe's levels.
    std::uint64_t getBufferedSampleCount() const { return m_pipe.getBufferedSampleCount(); }

private:
    PipelinedWaveletDecoder() = default;
    BV_STATUS fail(BV_STATUS status)
    {
        m_failure = status;
        return status;
    }

    KV3WaveletRegion m_region;
    std::uint32_t m_regionWidth = 0;
    std::uint32_t m_regionHeight = 0;
    std::uint16_t m_bands = 0;
    std::uint32_t m_stripHeight = 0;
    std::int32_t m_minimum = 0;
    std::int32_t m_maximum = 0;
    Pipe m_pipe;
    std::vector<const std::int32_t*> m_rows;
    bool m_started = false;
    bool m_pending = false;
    std::uint32_t m_delivered = 0;
    BV_STATUS m_failure = 0;
};

} // namespace Brevant
