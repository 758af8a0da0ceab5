/*
 * Rebuilds one rectangular region of a wavelet-coded image row by row, without holding whole
 * planes. A Pipe chains one PipeSeg per level, with the coarsest at index 0. Asking the finest
 * level for a row makes each level pull, on demand, rows from the next coarser level (or from
 * subband 0 at the bottom) and from its own four subbands through a KV3SubbandRowSource. Each
 * PipeSeg keeps four row slots per band and finishes an even and an odd row at a time, by vertical
 * then horizontal lifting over a column window padded on both sides. PipelinedWaveletDecoder wraps
 * the pipe, hands rows to a sink in region order after start, and latches the first failure.
 */
#include "korvid/wavelet/KV3WaveletPipe.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "korvid/wavelet/KV3Lifting.h"
#include "korvid/wavelet/KV3WaveletForward.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace Brevant {

namespace {

// Samples each side of an output column that its synthesis reads.
constexpr std::uint32_t kSupport = 2;

// Asks the source for columns first .. first + count - 1 of one subband row and treats any null
// band pointer as a bad context, so callers can read count values from every returned row without
// further checks.
BV_STATUS fetch(KV3SubbandRowSource& source, std::span<const std::int32_t*> rows,
                std::uint32_t subband, std::uint32_t row, std::uint32_t first, std::size_t count)
{
    const auto last = static_cast<std::uint32_t>(first + count - 1);
    if (BV_STATUS st = source.getSubbandRow(rows, subband, row, first, last))
        return st;
    for (const std::int32_t* p : rows) {
        if (!p)
            return Status::korvidBadContext;
    }
    return Status::success;
}

} // namespace

// ---------------------------------------------------------------- PipeSeg

PipeSeg::PipeSeg(unsigned level, std::uint32_t width, std::uint32_t height,
                 std::uint32_t firstColumn, std::uint32_t lastColumn, std::uint16_t bands)
    : m_level(level), m_width(width), m_height(height), m_bands(bands)
{
    // The window starts on an even column so that its even samples are LL/LH.
    m_first = (firstColumn >= kSupport ? firstColumn - kSupport : 0) & ~std::uint32_t{1};
    // The window end is clamped to the level's last column; the sum is formed in 64 bits so
    // lastColumn + kSupport cannot wrap.
    const std::uint32_t last = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{width} - 1, std::uint64_t{lastColumn} + kSupport));
    // Example: firstColumn 5, lastColumn 9, width 20 give m_first 2 and last 11, so the window
    // holds columns 2..11 (10 samples) and output starts at offset 3. LL/LH columns 1..5 sit at
    // even positions 2..10, and HL/HH columns 1..5 sit at odd positions 3..11.
    m_window = static_cast<std::size_t>(last - m_first) + 1;
    m_outOffset = firstColumn - m_first;
    m_lowFirst = m_first / 2;
    m_lowCount = (last - m_first) / 2 + 1;
    // An odd-length window ends on an even column and so has one odd sample fewer. A one-column
    // level has none, which loadLow and loadHigh take as the cue to skip HL and HH.
    m_highCount = (static_cast<std::size_t>(last - m_first) + 1) / 2;
}

BV_STATUS PipeSeg::allocate()
{
    // Four slots (two even rows, two odd rows) per band, each m_window samples. The product is
    // overflow-checked and capped by kMaxBufferBytes before anything is allocated.
    const auto samples = checkedMul3(4, m_bands, m_window);
    if (!samples || *samples > kMaxBufferBytes / sizeof(std::int32_t))
        return Status::korvidOutOfMemory;
    try {
        m_storage.assign(static_cast<std::size_t>(*samples), 0);
        // Scratch pointer spans, one per band, that the source and the coarser level fill on each
        // fetch.
        m_rowsA.assign(m_bands, nullptr);
        m_rowsB.assign(m_bands, nullptr);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

void PipeSeg::start(std::uint32_t firstRow)
{
    // Work is done in pairs of rows 2k and 2k + 1, so delivery starts at the pair holding
    // firstRow; an odd firstRow makes nextRow drop that pair's even row once. k = firstRow / 2
    // then matches coarserFirstRow, the row where the coarser level starts.
    m_nextRow = firstRow & ~std::uint32_t{1};
    m_skipFirst = (firstRow & 1) != 0;
    m_primed = false;
    m_oddPending = false;
}

BV_STATUS PipeSeg::loadLow(Pipe& pipe, std::uint32_t k, int s)
{
    KV3SubbandRowSource& source = pipe.getSource();
    const std::uint32_t base = 4 * m_level;
    // The coarser row stays valid while this level's own subbands are read.
    if (BV_STATUS st = pipe.pullRow(m_level - 1, m_rowsA))
        return st;
    // Each call consumes exactly one coarser row, so loadLow must run once per k, with k
    // increasing. The coarser row covers the same column range as the residual, starting at
    // m_lowFirst.
    if (BV_STATUS st = fetch(source, m_rowsB, base - 3, k, m_lowFirst, m_lowCount))
        return st;
    for (std::uint16_t b = 0; b < m_bands; ++b) {
        std::int32_t* dst = slot(s, b);
        const std::int32_t* coarse = m_rowsA[b];
        const std::int32_t* residual = m_rowsB[b];
        // Position 2i is column m_first + 2i, which is LL column m_lowFirst + i; there coarse and
        // residual are combined by addWrap.
        for (std::size_t i = 0; i < m_lowCount; ++i)
            dst[2 * i] = KV3Lifting::addWrap(coarse[i], residual[i]);
    }
    // No odd columns in the window (a one-column level), so the HL fetch is skipped.
    if (m_highCount == 0)
        return Status::success;
    if (BV_STATUS st = fetch(source, m_rowsB, base - 2, k, m_lowFirst, m_highCount))
        return st;
    for (std::uint16_t b = 0; b < m_bands; ++b) {
        std::int32_t* dst = slot(s, b);
        const std::int32_t* hl = m_rowsB[b];
        for (std::size_t i = 0; i < m_highCount; ++i)
            dst[2 * i + 1] = hl[i];
    }
    return Status::success;
}

BV_STATUS PipeSeg::loadHigh(Pipe& pipe, std::uint32_t k, int s)
{
    KV3SubbandRowSource& source = pipe.getSource();
    const std::uint32_t base = 4 * m_level;
    // Nothing is pulled from the coarser level here, so rows of subbands 4n - 1 and 4n can be read
    // out of order, as prime does for row k - 1.
    if (BV_STATUS st = fetch(source, m_rowsB, base - 1, k, m_lowFirst, m_lowCount))
        return st;
    for (std::uint16_t b = 0; b < m_bands; ++b) {
        std::int32_t* dst = slot(s, b);
        const std::int32_t* lh = m_rowsB[b];
        for (std::size_t i = 0; i < m_lowCount; ++i)
            dst[2 * i] = lh[i];
    }
    if (m_highCount == 0)
        return Status::success;
    if (BV_STATUS st = fetch(source, m_rowsB, base, k, m_lowFirst, m_highCount))
        return st;
    for (std::uint16_t b = 0; b < m_bands; ++b) {
        std::int32_t* dst = slot(s, b);
        const std::int32_t* hh = m_rowsB[b];
        for (std::size_t i = 0; i < m_highCount; ++i)
            dst[2 * i + 1] = hh[i];
    }
    return Status::success;
}

void PipeSeg::liftVerticalEven(int s, int above, int below)
{
    // Updates even row s in place from the odd rows above and below. It must run before those odd
    // rows get their own step, because it reads their unlifted values.
    for (std::uint16_t b = 0; b < m_bands; ++b)
        KV3Lifting::subtractRhe4(slot(s, b), slot(above, b), slot(below, b), m_window);
}

void PipeSeg::liftVerticalOdd(int s, int above, int below)
{
    // Updates odd row s from the even rows above and below, which must already have had their even
    // step.
    for (std::uint16_t b = 0; b < m_bands; ++b)
        KV3Lifting::addRhe2(slot(s, b), slot(above, b), slot(below, b), m_window);
}

void PipeSeg::liftHorizontal(int s)
{
    for (std::uint16_t b = 0; b < m_bands; ++b)
        KV3Lifting::inverseLiftWindow(slot(s, b), m_window, m_first, m_width);
}

// E(2k), the even row of the first pair, and the odd row below it.
BV_STATUS PipeSeg::prime(Pipe& pipe, std::uint32_t k)
{
    const std::uint64_t even = 2 * std::uint64_t{k};
    // A single-row level gets no vertical step: its lone row is the LL/HL row as loaded.
    if (m_height == 1)
        return loadLow(pipe, k, m_evenCur);
    // For k = 0 the row above E(0) is row -1, which mirrors to row 1, the odd row loaded into
    // m_oddCur below.
    int above = m_oddCur;
    if (even + 1 < m_height) {
        // Row 2k - 1 uses m_oddNext only as scratch; producePair overwrites that slot with row 2k
        // + 3 before it is read again.
        if (k > 0) {
            if (BV_STATUS st = loadHigh(pipe, k - 1, m_oddNext))
                return st;
            above = m_oddNext;
        }
        if (BV_STATUS st = loadHigh(pipe, k, m_oddCur))
            return st;
    } else {
        // The last row is even: both neighbours mirror to the row above it.
        if (BV_STATUS st = loadHigh(pipe, k - 1, m_oddCur))
            return st;
    }
    // E(2k) gets its even step now, while its odd neighbours are still unlifted; row 2k + 1 is
    // finished in producePair once E(2k + 2) is known.
    if (BV_STATUS st = loadLow(pipe, k, m_evenCur))
        return st;
    liftVerticalEven(m_evenCur, above, m_oddCur);
    return Status::success;
}

// Rows 2k and 2k + 1, given E(2k) and odd row 2k + 1 (when it exists).
BV_STATUS PipeSeg::producePair(Pipe& pipe, std::uint32_t k)
{
    const std::uint64_t even = 2 * std::uint64_t{k};
    // The level's last row is even: E(2k) is already vertically complete and needs only the
    // horizontal pass.
    if (even + 1 >= m_height) {
        liftHorizontal(m_evenCur);
        return Status::success;
    }
    // Both neighbours of odd row 2k + 1 exist, so E(2k + 2) is built. Its lower neighbour, row 2k
    // + 3, mirrors to 2k + 1 past the end. Example: height 5, k = 1 uses row 3 on both sides of
    // E(4).
    if (even + 2 < m_height) {
        int below = m_oddCur;
        if (even + 3 < m_height) {
            if (BV_STATUS st = loadHigh(pipe, k + 1, m_oddNext))
                return st;
            below = m_oddNext;
        }
        // loadLow(k + 1) consumes the next coarser row, keeping the one-row-per-k order.
        if (BV_STATUS st = loadLow(pipe, k + 1, m_evenNext))
            return st;
        // E(2k + 2)'s even step reads raw odd row 2k + 1, so it has to come before that row's odd
        // step.
        liftVerticalEven(m_evenNext, m_oddCur, below);
        liftVerticalOdd(m_oddCur, m_evenCur, m_evenNext);
    } else {
        // Row 2k + 1 is the level's last row: row 2k + 2 mirrors back to 2k, so E(2k) stands on
        // both sides. Example: height 4, k = 1 lands here.
        liftVerticalOdd(m_oddCur, m_evenCur, m_evenCur);
    }
    // Horizontal passes come last because the odd step needs the even rows before any horizontal
    // change. Afterwards m_evenNext and m_oddNext still hold the vertically lifted E(2k + 2) and
    // the raw odd row 2k + 3 for the next pair.
    liftHorizontal(m_evenCur);
    liftHorizontal(m_oddCur);
    return Status::success;
}

BV_STATUS PipeSeg::nextRow(Pipe& pipe, std::span<const std::int32_t*> out)
{
    // Reading past the level's last row, or passing a span sized for a different band count, is
    // rejected.
    if (m_nextRow >= m_height || out.size() != m_bands)
        return Status::korvidBadArgument;
    int s = m_oddCur;
    // The odd row of the current pair was finished along with its even row, so it is handed out
    // with no new work.
    if (m_oddPending) {
        m_oddPending = false;
    } else {
        const std::uint32_t k = m_nextRow / 2;
        if (!m_primed) {
            if (BV_STATUS st = prime(pipe, k))
                return st;
            m_primed = true;
        } else {
            // Swapping slot indices, not data, turns the previous pair's lookahead into this
            // pair's current rows.
            std::swap(m_evenCur, m_evenNext);
            std::swap(m_oddCur, m_oddNext);
        }
        if (BV_STATUS st = producePair(pipe, k))
            return st;
        s = m_evenCur;
        // When the pair's odd row lies past the end (odd height, last pair), only the even row is
        // delivered.
        m_oddPending = 2 * std::uint64_t{k} + 1 < m_height;
        if (m_skipFirst) {
            // The first wanted row is odd: its even partner is dropped.
            m_skipFirst = false;
            // Example: firstRow 3 starts with m_nextRow 2. The first call builds pair k = 1,
            // returns row 3 and leaves m_nextRow at 4.
            ++m_nextRow;
            s = m_oddCur;
            m_oddPending = false;
        }
    }
    ++m_nextRow;
    for (std::uint16_t b = 0; b < m_bands; ++b)
        out[b] = slot(s, b) + m_outOffset;
    return Status::success;
}

// ---------------------------------------------------------------- Pipe

BV_STATUS Pipe::init(KV3SubbandRowSource& source, std::uint16_t bands, std::uint32_t width,
                     std::uint32_t height, unsigned levelsToRun, std::uint32_t firstColumn,
                     std::uint32_t lastColumn, std::uint32_t firstRow)
{
    // Old levels are dropped before validation, so a rejected init leaves no levels.
    m_source = &source;
    m_bands = bands;
    m_segs.clear();
    m_baseNextRow = 0;
    // The column range must be nonempty and inside the finest level's width, and firstRow inside
    // its height.
    if (bands == 0 || width == 0 || height == 0 || firstColumn > lastColumn ||
        lastColumn >= width || firstRow >= height)
        return Status::korvidBadArgument;
    try {
        m_segs.reserve(levelsToRun);
        // Finest first while the column ranges narrow down, then reversed.
        std::uint32_t c0 = firstColumn;
        std::uint32_t c1 = lastColumn;
        std::uint32_t row = firstRow;
        for (unsigned i = 0; i < levelsToRun; ++i) {
            // The loop index counts down from the finest level, which gets level number
            // levelsToRun.
            const unsigned level = levelsToRun - i;
            m_segs.emplace_back(level, kv3WaveletLevelSize(width, i),
                                kv3WaveletLevelSize(height, i), c0, c1, bands);
            PipeSeg& seg = m_segs.back();
            // An allocation failure discards every level built so far.
            if (BV_STATUS st = seg.allocate()) {
                m_segs.clear();
                return st;
            }
            seg.start(row);
            // Example: columns 5..9 from row 7 at one level ask the next coarser level for columns
            // 1..5 from row 3.
            c0 = seg.getCoarserFirstColumn();
            c1 = seg.getCoarserLastColumn();
            row = PipeSeg::coarserFirstRow(row);
        }
        // After reversal m_segs[n - 1] is level n, which is how pullRow(stage) and each level's
        // pullRow(m_level - 1) index it.
        std::reverse(m_segs.begin(), m_segs.end());
        // What remains after the loop is the range subband 0 must supply. With levelsToRun 0 there
        // are no levels, and nextRow reads subband 0 over the requested columns directly.
        m_baseHeight = kv3WaveletLevelSize(height, levelsToRun);
        m_baseFirstColumn = c0;
        m_baseLastColumn = c1;
        m_baseNextRow = row;
    } catch (const std::bad_alloc&) {
        m_segs.clear();
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS Pipe::pullRow(std::size_t stage, std::span<const std::int32_t*> out)
{
    // Stage 0 is subband 0 and stage n is m_segs[n - 1]. A stage above the level count, or a pipe
    // never given a source, is a bad context.
    if (!m_source || out.size() != m_bands || stage > m_segs.size())
        return Status::korvidBadContext;
    if (stage > 0)
        return m_segs[stage - 1].nextRow(*this, out);
    // Subband 0 is read in strict row order, one row per call, over the columns the coarsest level
    // asked for.
    if (m_baseNextRow >= m_baseHeight)
        return Status::korvidBadArgument;
    const std::size_t count = static_cast<std::size_t>(m_baseLastColumn - m_baseFirstColumn) + 1;
    if (BV_STATUS st = fetch(*m_source, out, 0, m_baseNextRow, m_baseFirstColumn, count))
        return st;
    ++m_baseNextRow;
    return Status::success;
}

std::uint64_t Pipe::getBufferedSampleCount() const
{
    std::uint64_t total = 0;
    // Sums every level's slot storage (4 x bands x window each); the scratch pointer vectors are
    // not counted.
    for (const PipeSeg& seg : m_segs)
        total += seg.getBufferedSampleCount();
    return total;
}

// ---------------------------------------------------------------- decoder

BV_STATUS PipelinedWaveletDecoder::create(const KV3WaveletRegion& region,
                                          std::uint8_t levelsToRun, std::uint32_t height,
                                          std::uint32_t width, std::uint16_t bandCount,
                                          std::uint8_t virtualLevel, KV3SubbandRowSource& source,
                                          std::unique_ptr<PipelinedWaveletDecoder>& out)
{
    // out stays empty on every failure path; the decoder is moved into it only once the pipe is
    // built.
    out.reset();
    const std::uint32_t levelWidth = kv3WaveletLevelSize(width, virtualLevel);
    const std::uint32_t levelHeight = kv3WaveletLevelSize(height, virtualLevel);
    // Levels only one or two samples across are synthesised like any other
    // (the lifting copies a lone sample): the files that hold them are valid.
    if (levelWidth == 0 || levelHeight == 0 || bandCount == 0)
        return Status::korvidBadArgument;
    // Bounds are inclusive, and x1 >= x0 >= 0 with x1 < levelWidth, so the casts below cannot wrap
    // and the region is at least 1 x 1.
    if (region.x0 < 0 || region.y0 < 0 || region.x1 < region.x0 || region.y1 < region.y0 ||
        static_cast<std::uint32_t>(region.x1) >= levelWidth ||
        static_cast<std::uint32_t>(region.y1) >= levelHeight)
        return Status::korvidBadArgument;
    try {
        std::unique_ptr<PipelinedWaveletDecoder> decoder(new PipelinedWaveletDecoder());
        decoder->m_region = region;
        decoder->m_regionWidth = static_cast<std::uint32_t>(region.x1 - region.x0) + 1;
        decoder->m_regionHeight = static_cast<std::uint32_t>(region.y1 - region.y0) + 1;
        decoder->m_bands = bandCount;
        // One pointer per band, reused for every row the pipe delivers.
        decoder->m_rows.assign(bandCount, nullptr);
        // The pipe's finest level is the decoded level, started at the region's top-left corner;
        // on failure the half-built decoder is destroyed.
        if (BV_STATUS st = decoder->m_pipe.init(source, bandCount, levelWidth, levelHeight,
                                                levelsToRun, static_cast<std::uint32_t>(region.x0),
                                                static_cast<std::uint32_t>(region.x1),
                                                static_cast<std::uint32_t>(region.y0)))
            return st;
        out = std::move(decoder);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS PipelinedWaveletDecoder::start(std::uint32_t stripHeight, std::int32_t minimum,
                                         std::int32_t maximum)
{
    // A latched failure is returned before anything else, so a failed decoder cannot be restarted.
    if (m_failure)
        return m_failure;
    if (m_started)
        return Status::korvidBadContext;
    m_stripHeight = stripHeight;
    m_minimum = minimum;
    m_maximum = maximum;
    m_started = true;
    // The region's first row is produced here, so source errors surface from start. m_pending
    // records that m_rows already holds this undelivered row.
    if (BV_STATUS st = m_pipe.nextRow(m_rows))
        return fail(st);
    m_pending = true;
    return Status::success;
}

BV_STATUS PipelinedWaveletDecoder::readRows(std::uint32_t rows, KV3CoefficientRowSink& sink)
{
    if (m_failure)
        return m_failure;
    if (!m_started)
        return Status::korvidBadContext;
    // m_delivered never exceeds m_regionHeight, so the subtraction cannot wrap. A request for too
    // many rows is refused before any row is made; zero rows do nothing.
    if (rows > m_regionHeight - m_delivered)
        return Status::korvidBadArgument;
    for (std::uint32_t r = 0; r < rows; ++r) {
        // A new row is pulled only when one is about to be delivered, so the pipe is never asked
        // for a row below the region.
        if (!m_pending) {
            if (BV_STATUS st = m_pipe.nextRow(m_rows))
                return fail(st);
        }
        m_pending = false;
        // Rows are numbered from 0 at the region's top; a sink failure is latched just like a pipe
        // failure.
        if (BV_STATUS st = sink.putRow(m_delivered, m_rows, m_regionWidth))
            return fail(st);
        ++m_delivered;
    }
    return Status::success;
}

namespace {

// Writes rows into band-sequential planes: band b of the batch's row r lands at b x planeSize + r
// x width.
class PlanesSink final : public KV3CoefficientRowSink {
public:
    PlanesSink(std::span<std::int32_t> dest, std::size_t planeSize, std::uint32_t firstRow)
        : m_dest(dest), m_planeSize(planeSize), m_firstRow(firstRow)
    {
    }

    BV_STATUS putRow(std::uint32_t regionRow, std::span<const std::int32_t* const> bandRows,
                     std::uint32_t width) override
    {
        // m_firstRow is the delivery count when the batch began. Example: 3 bands, width 10, 4
        // rows give planeSize 40, and band 2 of the batch's second row starts at 2 x 40 + 10 = 90.
        const std::size_t offset = static_cast<std::size_t>(regionRow - m_firstRow) * width;
        for (std::size_t b = 0; b < bandRows.size(); ++b)
            std::copy_n(bandRows[b], width, m_dest.data() + b * m_planeSize + offset);
        return Status::success;
    }

private:
    std::span<std::int32_t> m_dest;
    std::size_t m_planeSize;
    std::uint32_t m_firstRow;
};

} // namespace

BV_STATUS PipelinedWaveletDecoder::readRows(std::uint32_t rows, std::span<std::int32_t> dest)
{
    // Needs rows x width x bands values; the product is taken in 64 bits and overflow-checked
    // before dest is used.
    const std::uint64_t planeSize = std::uint64_t{rows} * m_regionWidth;
    const auto needed = checkedMul(planeSize, std::uint64_t{m_bands});
    if (!needed || dest.size() < *needed)
        return Status::korvidBadArgument;
    // Row-count and state checks, including a latched failure, are left to the sink overload.
    PlanesSink sink(dest, static_cast<std::size_t>(planeSize), m_delivered);
    return readRows(rows, sink);
}

namespace {

template <typename T>
[[gnu::always_inline]] inline T clampSample(std::int32_t v, std::int32_t minimum, std::int32_t maximum)
{
    // Then kept inside the type: a header range wider than the type saturates
    // instead of wrapping.
    constexpr std::int32_t typeMin = std::numeric_limits<T>::min();
    constexpr std::int32_t typeMax = std::numeric_limits<T>::max();
    // If minimum exceeds maximum, every value becomes minimum. Example: uint8 with range [-100,
    // 300] turns 280 into 280 and then 255, and -5 into -5 and then 0.
    const std::int32_t c = std::max(std::min(v, maximum), minimum);
    return static_cast<T>(std::max(std::min(c, typeMax), typeMin));
}

// Chunks of fixed width so that the compiler vectorises the clamping on any
// target; the remainder goes one at a time.
template <typename T>
void clampInto(std::span<const std::int32_t> src, std::int32_t minimum, std::int32_t maximum,
               void* dst)
{
    constexpr std::size_t kChunk = 16;
    // dst needs no alignment: every store goes through memcpy into bytes.
    auto* out = static_cast<unsigned char*>(dst);
    const std::int32_t* in = src.data();
    const std::size_t n = src.size();
    std::size_t i = 0;
    // Example: 37 samples give two chunks covering 32, then a tail of 5 done one by one.
    for (; i + kChunk <= n; i += kChunk) {
        std::int32_t v[kChunk];
        T t[kChunk];
        std::memcpy(v, in + i, sizeof v);
        for (std::size_t j = 0; j < kChunk; ++j)
            t[j] = clampSample<T>(v[j], minimum, maximum);
        std::memcpy(out + i * sizeof(T), t, sizeof t);
    }
    for (; i < n; ++i) {
        const T v = clampSample<T>(in[i], minimum, maximum);
        std::memcpy(out + i * sizeof(T), &v, sizeof(T));
    }
}

} // namespace

void PipelinedWaveletDecoder::convertRow(std::span<const std::int32_t> src, BVIDataType type,
                                         std::int32_t minimum, std::int32_t maximum, float scale,
                                         float offset, void* dst)
{
    // Integer types are clamped. FLOAT32 ignores minimum and maximum and applies only scale and
    // offset, with no clamping.
    switch (type) {
    case UINT8:
        clampInto<std::uint8_t>(src, minimum, maximum, dst);
        break;
    case SINT8:
        clampInto<std::int8_t>(src, minimum, maximum, dst);
        break;
    case UINT16:
        clampInto<std::uint16_t>(src, minimum, maximum, dst);
        break;
    case SINT16:
        clampInto<std::int16_t>(src, minimum, maximum, dst);
        break;
    case FLOAT32: {
        auto* out = static_cast<unsigned char*>(dst);
        for (std::size_t i = 0; i < src.size(); ++i) {
            const float v = static_cast<float>(src[i]) * scale + offset;
            std::memcpy(out + i * sizeof(float), &v, sizeof(float));
        }
        break;
    }
    // Any other type writes nothing to dst.
    default:
        break;
    }
}

} // namespace Brevant
