/*
 * Streamed forward 5/3 analysis of one band, plus a whole-plane wrapper. The analyzer owns a chain
 * of Level objects, finest first. Each image row is lifted horizontally on arrival. Once the even
 * row below a pair arrives, the pair is lifted vertically and split into low and high columns.
 * Detail rows go to the sink, and each low-pass row is pushed as an image row into the next
 * coarser level, with the coarsest writing subband 0. finish must follow the last pushRow to flush
 * held-back rows level by level. The first failure is kept and returned by every later call.
 */
#include "korvid/wavelet/KV3WaveletForward.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "korvid/wavelet/KV3Lifting.h"

#include <algorithm>
#include <new>
#include <utility>

namespace Brevant {

namespace {

// The header stores the level count in one byte.
constexpr unsigned kMaxLevels = 255;

} // namespace

std::uint32_t kv3WaveletLevelSize(std::uint32_t size, unsigned halvings)
{
    // Rounds up at each halving and stops at 1: size 5 with 2 halvings gives 3, then 2. Size 0
    // stays 0.
    for (; halvings > 0 && size > 1; --halvings)
        size = size / 2 + size % 2;
    return size;
}

std::vector<KV3SubbandSize> kv3WaveletSubbandSizes(std::uint32_t width, std::uint32_t height,
                                                   unsigned levels)
{
    std::vector<KV3SubbandSize> sizes(static_cast<std::size_t>(levels) * 4 + 1);
    std::uint32_t w = width;
    std::uint32_t h = height;
    // Fills from the finest level down, four entries at a time, so index 4 * levels is the finest
    // HH. With no levels the loop never runs and only sizes[0] is set.
    for (std::size_t i = sizes.size() - 1; i >= 4; i -= 4) {
        const std::uint32_t w2 = w / 2 + w % 2;
        const std::uint32_t h2 = h / 2 + h % 2;
        // For a 5 x 3 image at one level: HH {2, 1}, LH {3, 1}, HL {2, 2}, the residual {3, 2} and
        // subband 0 {3, 2}.
        sizes[i] = {w / 2, h / 2};
        sizes[i - 1] = {w2, h / 2};
        sizes[i - 2] = {w / 2, h2};
        sizes[i - 3] = {w2, h2};
        w = w2;
        h = h2;
    }
    sizes[0] = {w, h};
    return sizes;
}

// Analysis of one level: rows of the level image in, rows of its four
// subbands out. Keeps the last even and odd input rows and the previous
// high-pass row.
class KV3WaveletAnalyzer::Level {
public:
    Level(KV3WaveletAnalyzer& owner, std::size_t index, unsigned level, std::uint32_t width,
          std::uint32_t height)
        : m_owner(owner), m_index(index), m_level(level), m_width(width), m_height(height),
          m_lowWidth(width / 2 + width % 2), m_highWidth(width / 2)
    {
        // Throws std::bad_alloc; create() turns that into a status.
        m_rows.assign(static_cast<std::size_t>(width) * 4, 0);
        // The low width counts the even columns, rounded up, and the high width the odd ones.
        // m_zeros has the residual's width.
        m_low.assign(m_lowWidth, 0);
        m_high.assign(m_highWidth, 0);
        m_zeros.assign(m_lowWidth, 0);
    }

    std::uint64_t bufferedSamples() const
    {
        return m_rows.size() + m_low.size() + m_high.size() + m_zeros.size();
    }

    BV_STATUS pushRow(const std::int32_t* row)
    {
        if (m_next >= m_height)
            return Status::korvidBadArgument;
        const std::uint32_t y = m_next++;
        std::int32_t* dst = nullptr;
        // Odd rows always take m_odd. Row 0 has no pair above it, so it waits in m_even. Later
        // even rows go to m_evenNext, the neighbour below the waiting pair.
        if (y % 2 == 1)
            dst = slot(m_odd);
        else if (y == 0)
            dst = slot(m_even);
        else
            dst = slot(m_evenNext);
        std::copy_n(row, m_width, dst);
        // Horizontal analysis runs first, so the vertical steps work on rows already interleaved
        // low and high.
        KV3Lifting::forwardLift(dst, m_width);
        // An even row y >= 2 completes pair k = y / 2 - 1. For example, y = 4 finishes rows 2 and
        // 3 as low and high row 1, then the swap makes row 4 the waiting even row.
        if (y % 2 == 0 && y >= 2) {
            if (BV_STATUS st = finishPair(y / 2 - 1, true))
                return st;
            std::swap(m_even, m_evenNext);
        }
        return Status::success;
    }

    BV_STATUS finish()
    {
        if (m_next != m_height)
            return Status::korvidBadArgument;
        // A single row gets no vertical lifting and no high row.
        if (m_height == 1)
            return emitLow(0, slot(m_even));
        // With an even height, the last pair has no even row below, so finishPair mirrors the
        // pair's own even row.
        if (m_height % 2 == 0)
            return finishPair(m_height / 2 - 1, false);
        // The last row is even: its lower neighbour mirrors to the one above.
        std::int32_t* even = slot(m_even);
        const std::int32_t* prev = slot(m_highPrev);
        KV3Lifting::addRhe4(even, prev, prev, m_width);
        // With height 5, pairs 0 and 1 were finished during pushRow, and row 4 becomes low row 2,
        // the third of ceil(5 / 2) = 3.
        return emitLow(m_height / 2, even);
    }

private:
    // Slots are indices into m_rows, so swapping the ints moves rows without copying them.
    std::int32_t* slot(int s) { return m_rows.data() + static_cast<std::size_t>(s) * m_width; }

    // Rows 2k and 2k + 1 into low-pass row k and high-pass row k; the even
    // row below is mirrored when there is none.
    BV_STATUS finishPair(std::uint32_t k, bool haveEvenBelow)
    {
        std::int32_t* even = slot(m_even);
        std::int32_t* odd = slot(m_odd);
        const std::int32_t* below = haveEvenBelow ? slot(m_evenNext) : even;
        // The odd row becomes high-pass first. The even update then reads it and m_highPrev, the
        // previous pair's high row; at k = 0 it mirrors to the odd row itself.
        KV3Lifting::subtractRhe2(odd, even, below, m_width);
        const std::int32_t* above = k == 0 ? odd : slot(m_highPrev);
        KV3Lifting::addRhe4(even, above, odd, m_width);
        if (BV_STATUS st = emitLow(k, even))
            return st;
        if (BV_STATUS st = emitHigh(k, odd))
            return st;
        // The fresh high row becomes m_highPrev for the next pair or for finish, and its old slot
        // takes the next odd row.
        std::swap(m_odd, m_highPrev);
        return Status::success;
    }

    void split(const std::int32_t* row)
    {
        for (std::uint32_t i = 0; i < m_highWidth; ++i) {
            m_low[i] = row[2 * i];
            m_high[i] = row[2 * i + 1];
        }
        // An odd width leaves one more low sample: width 5 gives low columns 0, 2, 4 and high
        // columns 1, 3.
        if (m_lowWidth > m_highWidth)
            m_low[m_lowWidth - 1] = row[m_width - 1];
    }

    BV_STATUS emitLow(std::uint32_t k, const std::int32_t* row)
    {
        split(row);
        KV3SubbandRowSink& sink = *m_owner.m_sink;
        const std::uint32_t base = 4 * m_level;
        // 4 * level - 3 takes the zero residual, then 4 * level - 2 takes this low-pass row's high
        // columns.
        if (BV_STATUS st = sink.putSubbandRow(base - 3, k, m_zeros))
            return st;
        // A one-sample-wide level has no high columns and sends no row for its 0-wide subband.
        if (m_highWidth > 0) {
            if (BV_STATUS st = sink.putSubbandRow(base - 2, k, m_high))
                return st;
        }
        // The low-pass row is the next coarser level's image row.
        if (m_index + 1 < m_owner.m_levels.size())
            return m_owner.m_levels[m_index + 1]->pushRow(m_low.data());
        return sink.putSubbandRow(0, k, m_low);
    }

    BV_STATUS emitHigh(std::uint32_t k, const std::int32_t* row)
    {
        split(row);
        KV3SubbandRowSink& sink = *m_owner.m_sink;
        const std::uint32_t base = 4 * m_level;
        // A high-pass row's low columns go to 4 * level - 1 and its high columns to 4 * level.
        if (BV_STATUS st = sink.putSubbandRow(base - 1, k, m_low))
            return st;
        if (m_highWidth > 0)
            return sink.putSubbandRow(base, k, m_high);
        return Status::success;
    }

    KV3WaveletAnalyzer& m_owner;
    std::size_t m_index;
    unsigned m_level;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint32_t m_lowWidth;
    std::uint32_t m_highWidth;
    std::uint32_t m_next = 0;
    // Four row slots: the even row waiting for its pair, the odd row, the
    // even row below, the previous high-pass row.
    std::vector<std::int32_t> m_rows;
    int m_even = 0;
    int m_odd = 1;
    int m_evenNext = 2;
    int m_highPrev = 3;
    std::vector<std::int32_t> m_low;
    std::vector<std::int32_t> m_high;
    std::vector<std::int32_t> m_zeros;
};

KV3WaveletAnalyzer::~KV3WaveletAnalyzer() = default;

BV_STATUS KV3WaveletAnalyzer::create(std::uint32_t width, std::uint32_t height, unsigned levels,
                                     KV3SubbandRowSink& sink,
                                     std::unique_ptr<KV3WaveletAnalyzer>& out)
{
    // out is emptied first, so every failure leaves it empty.
    out.reset();
    if (width == 0 || height == 0 || levels > kMaxLevels)
        return Status::korvidBadArgument;
    // Every level holds about six rows of its width.
    if (static_cast<std::uint64_t>(width) * 6 * sizeof(std::int32_t) > kMaxBufferBytes)
        return Status::korvidOutOfMemory;
    try {
        // The analyzer lives on the heap, so each Level's owner reference stays valid when the
        // pointer moves into out.
        std::unique_ptr<KV3WaveletAnalyzer> analyzer(new KV3WaveletAnalyzer());
        analyzer->m_width = width;
        analyzer->m_height = height;
        analyzer->m_sink = &sink;
        std::uint32_t w = width;
        std::uint32_t h = height;
        // Level i gets level number levels - i, so the finest level owns the highest subband
        // indices. w and h shrink by rounded-up halves, matching the low-pass rows the previous
        // level pushes.
        for (unsigned i = 0; i < levels; ++i) {
            analyzer->m_levels.push_back(
                std::make_unique<Level>(*analyzer, i, levels - i, w, h));
            w = w / 2 + w % 2;
            h = h / 2 + h % 2;
        }
        out = std::move(analyzer);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3WaveletAnalyzer::pushRow(std::span<const std::int32_t> row)
{
    if (m_failure)
        return m_failure;
    if (m_finished || row.size() != m_width || m_rowsPushed >= m_height)
        return Status::korvidBadArgument;
    const std::uint32_t y = m_rowsPushed++;
    // With no levels, the image row is itself subband 0.
    BV_STATUS st = m_levels.empty() ? m_sink->putSubbandRow(0, y, row)
                                    : m_levels.front()->pushRow(row.data());
    if (st)
        m_failure = st;
    return st;
}

BV_STATUS KV3WaveletAnalyzer::finish()
{
    if (m_failure)
        return m_failure;
    if (m_finished || m_rowsPushed != m_height)
        return Status::korvidBadArgument;
    // This is set before the flush, so a second finish is refused even after this one fails.
    m_finished = true;
    // Finest first: each level's last rows feed the next coarser one.
    for (auto& level : m_levels) {
        // A coarser level's finish would return korvidBadArgument if it ran before the finer one
        // had pushed its last low rows.
        if (BV_STATUS st = level->finish()) {
            m_failure = st;
            return st;
        }
    }
    return Status::success;
}

std::uint64_t KV3WaveletAnalyzer::getBufferedSampleCount() const
{
    std::uint64_t total = 0;
    for (const auto& level : m_levels)
        total += level->bufferedSamples();
    return total;
}

namespace {

class PlaneSink final : public KV3SubbandRowSink {
public:
    explicit PlaneSink(std::vector<KV3CoefficientPlane>& planes) : m_planes(planes) {}

    BV_STATUS putSubbandRow(std::uint32_t subband, std::uint32_t row,
                            std::span<const std::int32_t> values) override
    {
        // Unknown subbands, rows past the plane and rows of the wrong width are refused rather
        // than written.
        if (subband >= m_planes.size())
            return Status::korvidBadArgument;
        KV3CoefficientPlane& plane = m_planes[subband];
        if (row >= plane.height || values.size() != plane.width)
            return Status::korvidBadArgument;
        // The copy is needed because values is valid only during this call.
        std::copy(values.begin(), values.end(), plane.row(row));
        return Status::success;
    }

private:
    std::vector<KV3CoefficientPlane>& m_planes;
};

} // namespace

BV_STATUS kv3WaveletForward(const KV3CoefficientPlane& image, unsigned levels,
                            std::vector<KV3CoefficientPlane>& subbands)
{
    // subbands is cleared up front and filled only after finish succeeds, so any failure returns
    // no subbands.
    subbands.clear();
    // values must hold exactly width x height samples for image.row to stay inside it.
    if (image.width == 0 || image.height == 0 || levels > kMaxLevels ||
        image.values.size() != static_cast<std::size_t>(image.width) * image.height)
        return Status::korvidBadArgument;
    try {
        std::vector<KV3CoefficientPlane> planes;
        // One zero-filled plane per subband in table order, the indices the analyzer passes to
        // putSubbandRow.
        for (const KV3SubbandSize& s : kv3WaveletSubbandSizes(image.width, image.height, levels))
            planes.emplace_back(s.width, s.height);
        PlaneSink sink(planes);
        std::unique_ptr<KV3WaveletAnalyzer> analyzer;
        if (BV_STATUS st = KV3WaveletAnalyzer::create(image.width, image.height, levels, sink,
                                                      analyzer))
            return st;
        for (std::uint32_t y = 0; y < image.height; ++y) {
            // Rows go in from the top, one at a time, just as a streaming writer would push them.
            if (BV_STATUS st = analyzer->pushRow({image.row(y), image.width}))
                return st;
        }
        if (BV_STATUS st = analyzer->finish())
            return st;
        subbands = std::move(planes);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
