/*
 * Resamples one buffer, or two stacked buffers, into a destination rectangle by nearest, bilinear
 * or bicubic filtering for eight sample types. run validates the grid, rectangles, band counts and
 * sample types, then calls beginResample once. For each band it rebuilds a table of source row
 * pointers and walks the output rows, mapping each one to a clamped source row and fraction that
 * go to resampleRow. Column index tables depend only on the widths and the x part of the grid, and
 * they are kept between calls until one of those changes; endResample empties the row table once
 * the rows are done. The bilinear and bicubic subclasses cache horizontally filtered rows in two
 * or four slots keyed by the source row pointer.
 */
#include "filters/Resampler.h"

#include "core/ImageStage.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "filters/ResampleKernels.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace Brevant {

namespace {

// Vector resize whose allocation failure becomes the library exception.
template <typename V> void resizeOrThrow(V& v, std::size_t n)
{
    // length_error comes from a size above max_size; both failures become outOfMemory so that run
    // reports them through its BVUtilException handler.
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    } catch (const std::length_error&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

bool sameColumns(const BVIResampleGrid& a, const BVIResampleGrid& b)
{
    // Only the x fields matter, because they alone shape the per-column tables; the comparison is
    // exact, so any change in a double rebuilds the tables.
    return a.xStart == b.xStart && a.xStep == b.xStep && a.xBase == b.xBase &&
           a.xIndex == b.xIndex && a.xOrigin == b.xOrigin;
}

bool bandTypesAre(const BVISceneBuffer& buf, std::uint16_t bands, BVIDataType type)
{
    // Only the first `bands` bands are checked; a buffer may carry extra bands of any type.
    for (std::uint16_t b = 0; b < bands; ++b)
        if (buf.getPixelProps().getSample(b).getDataType() != type)
            return false;
    return true;
}

} // namespace

BVIResampler::BVIResampler(std::int32_t first, std::int32_t last, BVIDataType type,
                           BVIResampleMethod method)
    : m_first(first), m_last(last), m_type(type), m_method(method)
{
}

BVIResampler::~BVIResampler() = default;

std::unique_ptr<BVIResampler> BVIResampler::createResampler(BVIDataType type,
                                                            BVIResampleMethod method)
{
    // The null pointer of type T* only selects the instantiation and is never dereferenced.
    auto make = [method]<typename T>(T*) -> std::unique_ptr<BVIResampler> {
        switch (method) {
        case NEAREST: return std::make_unique<NearestNeighbor<T>>();
        case BILINEAR: return std::make_unique<BiLinear<T>>();
        case BICUBIC: return std::make_unique<BiCubic<T>>();
        }
        // Reached for a method value outside the three cases.
        return nullptr;
    };
    // An invalid data type, an unknown method or an allocation failure all give a null result
    // instead of an exception.
    try {
        switch (type) {
        case UINT8: return make(static_cast<std::uint8_t*>(nullptr));
        case SINT8: return make(static_cast<std::int8_t*>(nullptr));
        case UINT16: return make(static_cast<std::uint16_t*>(nullptr));
        case SINT16: return make(static_cast<std::int16_t*>(nullptr));
        case UINT32: return make(static_cast<std::uint32_t*>(nullptr));
        case SINT32: return make(static_cast<std::int32_t*>(nullptr));
        case FLOAT32: return make(static_cast<float*>(nullptr));
        case FLOAT64: return make(static_cast<double*>(nullptr));
        case BVI_DATATYPE_INVALID: break;
        }
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

BV_STATUS BVIResampler::getSourceSceneFor(BVIScene& out, const BVIImageStage& source,
                                          const BVIScene& scene) const
{
    const double mag = scene.getMagnification();
    std::uint32_t w = 0, h = 0;
    if (BV_STATUS st = source.getDimensionsAtMagnification(mag, w, h))
        return st;
    // Widens the scene by the filter's tap offsets and rounds outward: for bicubic and x from 10.5
    // to 20.2, x0 = floor(9.5) = 9 and x1 = ceil(22.2) = 23, a width of 14.
    double x0 = std::floor(scene.getX() + m_first);
    double y0 = std::floor(scene.getY() + m_first);
    double x1 = std::ceil(scene.getLowerRightX() + m_last);
    double y1 = std::ceil(scene.getLowerRightY() + m_last);
    // Comparisons written so that NaN lands on the clamp value.
    x0 = x0 > 0.0 ? x0 : 0.0;
    y0 = y0 > 0.0 ? y0 : 0.0;
    x1 = x1 < static_cast<double>(w) ? x1 : static_cast<double>(w);
    y1 = y1 < static_cast<double>(h) ? y1 : static_cast<double>(h);
    // After clamping to [0, w] and [0, h], a scene lying wholly outside the source gives zero
    // width or height instead of a negative size.
    out = BVIScene(x0, y0, x1 > x0 ? x1 - x0 : 0.0, y1 > y0 ? y1 - y0 : 0.0, mag);
    return Status::success;
}

BV_STATUS BVIResampler::resampleBuffer(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                                       const BVISceneBuffer& src, const BVIResampleRect& srcRect,
                                       double xStart, double yStart, double xStep, double yStep)
{
    BVIResampleGrid grid;
    grid.xStart = xStart;
    grid.yStart = yStart;
    grid.xStep = xStep;
    grid.yStep = yStep;
    // Only start and step are set; the remaining grid fields keep their default values.
    return run(dst, dstRect, src, nullptr, srcRect, grid);
}

BV_STATUS BVIResampler::resampleBuffer(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                                       const BVISceneBuffer& src, const BVIResampleRect& srcRect,
                                       const BVIResampleGrid& grid)
{
    return run(dst, dstRect, src, nullptr, srcRect, grid);
}

// The pair form treats srcB as continuing srcA downward, so combined source row rowsA is row 0 of
// srcB.
BV_STATUS BVIResampler::resampleBufferPair(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                                           const BVISceneBuffer& srcA, const BVISceneBuffer& srcB,
                                           const BVIResampleRect& srcRect, double xStart,
                                           double yStart, double xStep, double yStep)
{
    BVIResampleGrid grid;
    grid.xStart = xStart;
    grid.yStart = yStart;
    grid.xStep = xStep;
    grid.yStep = yStep;
    return run(dst, dstRect, srcA, &srcB, srcRect, grid);
}

BV_STATUS BVIResampler::resampleBufferPair(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                                           const BVISceneBuffer& srcA, const BVISceneBuffer& srcB,
                                           const BVIResampleRect& srcRect,
                                           const BVIResampleGrid& grid)
{
    return run(dst, dstRect, srcA, &srcB, srcRect, grid);
}

BV_STATUS BVIResampler::run(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                            const BVISceneBuffer& srcA, const BVISceneBuffer* srcB,
                            const BVIResampleRect& srcRect, const BVIResampleGrid& grid)
{
    // Indices and origins beyond 2^52 could not be exact in double.
    constexpr std::int64_t kLimit = std::int64_t{1} << 52;
    // Non-finite starts, steps or bases are rejected before any table is touched.
    const auto inRange = [](std::int64_t v) { return v > -kLimit && v < kLimit; };
    if (!std::isfinite(grid.xStart) || !std::isfinite(grid.yStart) || !std::isfinite(grid.xStep) ||
        !std::isfinite(grid.yStep) || !std::isfinite(grid.xBase) || !std::isfinite(grid.yBase) ||
        !inRange(grid.xIndex) || !inRange(grid.yIndex) || !inRange(grid.xOrigin) ||
        !inRange(grid.yOrigin))
        return Status::filterInvalidArgument;
    // An empty destination rectangle succeeds at once, before its corners are checked against dst.
    if (dstRect.lrx < dstRect.ulx || dstRect.lry < dstRect.uly)
        return Status::success;
    // Rectangle corners are inclusive, so lrx and lry must themselves be valid indices in dst.
    if (dstRect.ulx < 0 || dstRect.uly < 0 ||
        static_cast<std::int64_t>(dstRect.lrx) >= dst.getNumCols() ||
        static_cast<std::int64_t>(dstRect.lry) >= dst.getNumRows())
        return Status::badParameter;

    const std::int64_t rowsA = srcA.getNumRows();
    const std::int64_t totalRows = rowsA + (srcB ? srcB->getNumRows() : 0);
    // The stacked buffers must share a column count because one set of column tables serves both.
    if (srcB && srcB->getNumCols() != srcA.getNumCols())
        return Status::badParameter;
    // srcRect rows may run on into srcB, so they are checked against the combined height.
    if (srcRect.ulx < 0 || srcRect.uly < 0 || srcRect.lrx < srcRect.ulx ||
        srcRect.lry < srcRect.uly || static_cast<std::int64_t>(srcRect.lrx) >= srcA.getNumCols() ||
        static_cast<std::int64_t>(srcRect.lry) >= totalRows)
        return Status::badParameter;
    // Table indices run to lry + last + 1 and must stay in 32 bits.
    if (static_cast<std::int64_t>(srcRect.lry) + m_last + 2 >
        std::numeric_limits<std::int32_t>::max())
        return Status::sceneTooLarge;

    const std::uint16_t bands = dst.getNumBands();
    // The destination band count sets how many bands are processed; each source needs at least
    // that many.
    if (srcA.getNumBands() < bands || (srcB && srcB->getNumBands() < bands))
        return Status::bandCountMismatch;
    if (!bandTypesAre(dst, bands, m_type) || !bandTypesAre(srcA, bands, m_type) ||
        (srcB && !bandTypesAre(*srcB, bands, m_type)))
        return Status::dataTypeMismatch;

    // yHigh is one past the last source row, so the lowest position maps to row uly with fraction
    // 0 and the highest to row lry + 1 with fraction 0.
    const double yLow = srcRect.uly;
    const double yHigh = static_cast<double>(srcRect.lry) + 1.0;
    BV_STATUS status = Status::success;
    try {
        // Column tables are built once for all bands, since they depend only on geometry and not
        // on sample values.
        beginResample(dstRect, srcRect, grid);
        for (std::uint16_t band = 0; band < bands; ++band) {
            // Rebuilt per band because each band's rows start at different sample addresses.
            buildRowTable(srcA, srcB, srcRect, band);
            for (std::int32_t j = dstRect.uly; j <= dstRect.lry; ++j) {
                // Maps output row j to a position counted from row 0 of srcA. For y = 3.75 the row
                // is 3 and the fraction 0.75; a NaN fails the first comparison and becomes yLow.
                double y = grid.sourceY(j - dstRect.uly) - static_cast<double>(grid.yOrigin);
                y = y > yLow ? y : yLow;
                y = y < yHigh ? y : yHigh;
                const auto row = static_cast<std::int32_t>(y);
                // resampleRow writes getOutputWidth consecutive samples of T starting at column
                // ulx of row j.
                resampleRow(dst.getSampleAddress(static_cast<std::uint32_t>(dstRect.ulx),
                                                 static_cast<std::uint32_t>(j), band),
                            row, y - row);
            }
        }
    } catch (const BVUtilException& e) {
        status = e.getStatus();
    } catch (const std::bad_alloc&) {
        status = Status::outOfMemory;
    }
    if (status != Status::success)
        m_haveColumns = false; // per-column tables may be half built
    // Runs after success and after a caught failure alike, so the row pointers are dropped either
    // way.
    endResample();
    return status;
}

void BVIResampler::beginResample(const BVIResampleRect& dstRect, const BVIResampleRect& srcRect,
                                 const BVIResampleGrid& grid)
{
    // Rectangles are inclusive, hence the + 1.
    const std::int32_t outputWidth = dstRect.lrx - dstRect.ulx + 1;
    const std::int32_t sourceWidth = srcRect.lrx - srcRect.ulx + 1;
    // Column tables are rebuilt when none exist yet, when a width changed or when the x grid
    // differs; otherwise the subclasses keep their previous tables.
    m_columnsChanged = !m_haveColumns || outputWidth != m_outputWidth ||
                       sourceWidth != m_sourceWidth || !sameColumns(grid, m_grid);
    m_outputWidth = outputWidth;
    m_sourceWidth = sourceWidth;
    m_grid = grid;
    m_haveColumns = true;

    // The row table spans uly + first - 1 through lry + last + 1; the upper end covers the taps of
    // row lry + 1, the largest row run produces when y reaches yHigh.
    m_tableFirst = srcRect.uly + m_first - 1;
    const std::int64_t tableLast = static_cast<std::int64_t>(srcRect.lry) + m_last + 1;
    resizeOrThrow(m_rowTable, static_cast<std::size_t>(tableLast - m_tableFirst + 1));
}

void BVIResampler::endResample()
{
    // clear keeps the vector's capacity, so the next run's resize does not reallocate unless the
    // table grows.
    m_rowTable.clear();
}

double BVIResampler::columnPosition(std::int32_t i) const
{
    // The position is measured from srcRect.ulx, the column that the row table pointers address.
    // It is clamped to [0, sourceWidth]; a position of exactly sourceWidth later has its taps
    // clamped to the last column, and NaN becomes 0.
    double c = m_grid.sourceX(i) - static_cast<double>(m_grid.xOrigin);
    c = c > 0.0 ? c : 0.0;
    const double high = m_sourceWidth;
    return c < high ? c : high;
}

void BVIResampler::buildRowTable(const BVISceneBuffer& srcA, const BVISceneBuffer* srcB,
                                 const BVIResampleRect& srcRect, std::uint16_t band)
{
    const std::int64_t rowsA = srcA.getNumRows();
    const auto col = static_cast<std::uint32_t>(srcRect.ulx);
    for (std::size_t k = 0; k < m_rowTable.size(); ++k) {
        std::int64_t r = static_cast<std::int64_t>(m_tableFirst) + static_cast<std::int64_t>(k);
        // Rows outside srcRect repeat its top or bottom row, so taps above or below the rectangle
        // read edge samples without leaving it.
        r = r < srcRect.uly ? srcRect.uly : (r > srcRect.lry ? srcRect.lry : r);
        // When srcB is null, run has kept lry below rowsA, so r never reaches rowsA and srcB is
        // not used.
        const void* p =
            r < rowsA ? srcA.getSampleAddress(col, static_cast<std::uint32_t>(r), band)
                      : srcB->getSampleAddress(col, static_cast<std::uint32_t>(r - rowsA), band);
        m_rowTable[k] = static_cast<const unsigned char*>(p);
    }
}

namespace {

// Column tap clamped into [0, width - 1].
inline std::int32_t tap(std::int32_t d, std::int32_t offset, std::int32_t width)
{
    // Adds in 64 bits so d + offset cannot overflow; with width 100, d = 99 and offset 2 give
    // column 99, and d = 0 with offset -1 gives 0.
    const std::int64_t v = static_cast<std::int64_t>(d) + offset;
    return static_cast<std::int32_t>(v < 0 ? 0 : (v >= width ? width - 1 : v));
}

template <typename T> constexpr BVIDataType dataTypeOf()
{
    // The enum handed to the base constructor, against which run checks each band type.
    if constexpr (std::is_same_v<T, std::uint8_t>)
        return UINT8;
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return SINT8;
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return UINT16;
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return SINT16;
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return UINT32;
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return SINT32;
    else if constexpr (std::is_same_v<T, float>)
        return FLOAT32;
    else
        return FLOAT64;
}

// The single run of columns whose taps all lie inside the row, or an empty
// run when they do not form one (steps that are not positive).
template <typename Inside>
void interiorRun(std::size_t n, Inside inside, std::size_t& begin, std::size_t& end)
{
    // For inside flags F T T F the run is [1, 3). For F T F T a second inside column follows the
    // run, so begin and end become 0 and every column takes the general kernel. With no inside
    // column both end at n, which also sends every column through the general kernel.
    std::size_t b = 0;
    while (b < n && !inside(b))
        ++b;
    std::size_t e = b;
    while (e < n && inside(e))
        ++e;
    for (std::size_t i = e; i < n; ++i)
        if (inside(i)) {
            begin = end = 0;
            return;
        }
    begin = b;
    end = e;
}

inline std::size_t slotOf(std::int32_t row, std::int32_t slots)
{
    // slots must be a power of two. Masking the unsigned value gives row mod slots even for
    // negative rows, so row -1 with 4 slots lands in slot 3, and any `slots` consecutive rows fall
    // in distinct slots.
    return static_cast<std::size_t>(static_cast<std::uint32_t>(row) &
                                    static_cast<std::uint32_t>(slots - 1));
}

} // namespace

// --- NearestNeighbor ---------------------------------------------------------

template <typename T> NearestNeighbor<T>::NearestNeighbor()
    : BVIResampler(0, 0, dataTypeOf<T>(), NEAREST)
{
}

template <typename T> void NearestNeighbor<T>::beginResample(const BVIResampleRect& dstRect,
                                                             const BVIResampleRect& srcRect,
                                                             const BVIResampleGrid& grid)
{
    // The previous-row shortcut is reset, so a row from an earlier run is never copied into this
    // one.
    BVIResampler::beginResample(dstRect, srcRect, grid);
    m_lastSource = nullptr;
    m_lastOutput = nullptr;
    if (!columnsChanged())
        return;
    const std::int32_t n = getOutputWidth();
    const std::int32_t width = getSourceWidth();
    resizeOrThrow(m_index, static_cast<std::size_t>(n));
    bool contiguous = true;
    for (std::int32_t i = 0; i < n; ++i) {
        // Truncation picks the column holding the position, so 5.9 becomes 5.
        const auto d = static_cast<std::int32_t>(columnPosition(i));
        m_index[static_cast<std::size_t>(i)] = tap(d, 0, width);
        // Contiguous means the indices rise by exactly one per column, as with step 1 away from
        // the edges, so a row can be copied with a single memcpy.
        contiguous = contiguous && m_index[static_cast<std::size_t>(i)] == m_index[0] + i;
    }
    m_contiguous = contiguous;
}

template <typename T> void NearestNeighbor<T>::resampleRow(void* out, std::int32_t row, double)
{
    const auto* src = static_cast<const T*>(tableRow(row));
    auto* dst = static_cast<T*>(out);
    const auto n = static_cast<std::size_t>(getOutputWidth());
    // When two output rows map to the same source row, as in vertical enlargement, the previous
    // output row is copied; the inequality test avoids copying a row onto itself. The fraction is
    // unused by nearest sampling.
    if (src == m_lastSource && m_lastOutput && m_lastOutput != dst)
        std::memcpy(dst, m_lastOutput, n * sizeof(T));
    else if (m_contiguous)
        std::memcpy(dst, src + m_index[0], n * sizeof(T));
    else
        ResampleKernels::gather(src, m_index.data(), dst, n);
    m_lastSource = src;
    m_lastOutput = dst;
}

// --- BiLinear ----------------------------------------------------------------

template <typename T> BiLinear<T>::BiLinear() : BVIResampler(0, 1, dataTypeOf<T>(), BILINEAR) {}

template <typename T> void BiLinear<T>::beginResample(const BVIResampleRect& dstRect,
                                                      const BVIResampleRect& srcRect,
                                                      const BVIResampleGrid& grid)
{
    BVIResampler::beginResample(dstRect, srcRect, grid);
    // Cached rows are keyed by pointer, so the keys are cleared at each run and no row filtered in
    // an earlier run is reused in this one.
    m_cacheKey[0] = m_cacheKey[1] = nullptr;
    if (!columnsChanged())
        return;
    const std::int32_t n = getOutputWidth();
    const std::int32_t width = getSourceWidth();
    const auto size = static_cast<std::size_t>(n);
    resizeOrThrow(m_i0, size);
    resizeOrThrow(m_i1, size);
    resizeOrThrow(m_fx, size);
    resizeOrThrow(m_cache[0], size);
    resizeOrThrow(m_cache[1], size);
    for (std::int32_t i = 0; i < n; ++i) {
        const double c = columnPosition(i);
        const auto d = static_cast<std::int32_t>(c);
        const auto k = static_cast<std::size_t>(i);
        // At the right edge both taps clamp to the last column: width 100 and position 99.4 give
        // i0 = i1 = 99, so the result is that sample.
        m_i0[k] = tap(d, 0, width);
        m_i1[k] = tap(d, 1, width);
        m_fx[k] = c - d;
    }
    // Interior columns are those whose second tap was not clamped.
    interiorRun(
        size, [this](std::size_t i) { return m_i1[i] == m_i0[i] + 1; }, m_interiorBegin,
        m_interiorEnd);
}

template <typename T> const double* BiLinear<T>::horizontal(std::int32_t row)
{
    // Rows row and row + 1 fall in different slots, so computing one never evicts the other within
    // resampleRow.
    const std::size_t slot = slotOf(row, 2);
    const void* key = tableRow(row);
    // The key is the row pointer, not the row number: rows beyond srcRect share the edge row's
    // pointer, and a slot already holding that pointer is reused.
    if (m_cacheKey[slot] != key) {
        const auto* src = static_cast<const T*>(key);
        double* out = m_cache[slot].data();
        const auto n = static_cast<std::size_t>(getOutputWidth());
        const std::size_t b = m_interiorBegin;
        const std::size_t e = m_interiorEnd;
        // Three passes over [0, b), [b, e) and [e, n): the interior pass needs no second index
        // table, and both kernels give the same value for the same column.
        ResampleKernels::bilinearHorizontal(src, m_i0.data(), m_i1.data(), m_fx.data(), out, b);
        ResampleKernels::bilinearHorizontalInterior(src, m_i0.data() + b, m_fx.data() + b, out + b,
                                                    e - b);
        ResampleKernels::bilinearHorizontal(src, m_i0.data() + e, m_i1.data() + e, m_fx.data() + e,
                                            out + e, n - e);
        m_cacheKey[slot] = key;
    }
    return m_cache[slot].data();
}

template <typename T> void BiLinear<T>::resampleRow(void* out, std::int32_t row, double fraction)
{
    const double* g0 = horizontal(row);
    const double* g1 = horizontal(row + 1);
    ResampleKernels::bilinearVertical(g0, g1, fraction, static_cast<T*>(out),
                                      static_cast<std::size_t>(getOutputWidth()));
}

// --- BiCubic -----------------------------------------------------------------

template <typename T> BiCubic<T>::BiCubic()
    : BVIResampler(-1, 2, dataTypeOf<T>(), BICUBIC),
      m_lower(static_cast<double>(std::numeric_limits<T>::lowest())),
      m_upper(static_cast<double>(std::numeric_limits<T>::max()))
{
}

template <typename T> void BiCubic<T>::beginResample(const BVIResampleRect& dstRect,
                                                     const BVIResampleRect& srcRect,
                                                     const BVIResampleGrid& grid)
{
    BVIResampler::beginResample(dstRect, srcRect, grid);
    for (const void*& key : m_cacheKey)
        key = nullptr;
    if (!columnsChanged())
        return;
    const std::int32_t n = getOutputWidth();
    const std::int32_t width = getSourceWidth();
    const auto size = static_cast<std::size_t>(n);
    for (auto& v : m_tap)
        resizeOrThrow(v, size);
    resizeOrThrow(m_t, size);
    for (auto& v : m_cache)
        resizeOrThrow(v, size);
    for (std::int32_t i = 0; i < n; ++i) {
        const double c = columnPosition(i);
        const auto d = static_cast<std::int32_t>(c);
        const auto k = static_cast<std::size_t>(i);
        // Taps d - 1 .. d + 2, each clamped into the row; d = 0 gives 0, 0, 1, 2.
        for (std::int32_t o = 0; o < 4; ++o)
            m_tap[o][k] = tap(d, o - 1, width);
        m_t[k] = c - d;
    }
    interiorRun(
        size,
        [this](std::size_t i) {
            // A column is interior only when all four taps are consecutive, which
            // bicubicHorizontalInterior relies on to read p[-1] through p[2].
            return m_tap[0][i] + 1 == m_tap[1][i] && m_tap[2][i] == m_tap[1][i] + 1 &&
                   m_tap[3][i] == m_tap[1][i] + 2;
        },
        m_interiorBegin, m_interiorEnd);
}

template <typename T> const double* BiCubic<T>::horizontal(std::int32_t row)
{
    // Four slots hold rows row - 1 .. row + 2 of one output row without any of them evicting
    // another.
    const std::size_t slot = slotOf(row, 4);
    const void* key = tableRow(row);
    if (m_cacheKey[slot] != key) {
        const auto* src = static_cast<const T*>(key);
        double* out = m_cache[slot].data();
        const auto n = static_cast<std::size_t>(getOutputWidth());
        const std::size_t b = m_interiorBegin;
        const std::size_t e = m_interiorEnd;
        const auto columnsFrom = [this](std::size_t i) {
            return ResampleKernels::CubicColumns{{m_tap[0].data() + i, m_tap[1].data() + i,
                                                  m_tap[2].data() + i, m_tap[3].data() + i},
                                                 m_t.data() + i};
        };
        ResampleKernels::bicubicHorizontal(src, columnsFrom(0), out, b);
        // m_tap[1] supplies the d from which the interior kernel offsets its four reads.
        ResampleKernels::bicubicHorizontalInterior(src, m_tap[1].data() + b, m_t.data() + b,
                                                   out + b, e - b);
        ResampleKernels::bicubicHorizontal(src, columnsFrom(e), out + e, n - e);
        m_cacheKey[slot] = key;
    }
    return m_cache[slot].data();
}

template <typename T> void BiCubic<T>::resampleRow(void* out, std::int32_t row, double fraction)
{
    const double* h[4];
    for (std::int32_t o = 0; o < 4; ++o)
        h[o] = horizontal(row + o - 1);
    // m_lower and m_upper are T's own limits, so cubic overshoot is clamped before conversion; for
    // float this is float's range.
    ResampleKernels::bicubicVertical(h, fraction, m_lower, m_upper, static_cast<T*>(out),
                                     static_cast<std::size_t>(getOutputWidth()));
}

#define BV_RESAMPLER_CLASSES(T)                                                                    \
    template class NearestNeighbor<T>;                                                             \
    template class BiLinear<T>;                                                                    \
    template class BiCubic<T>;

// Instantiates the three resamplers for the same eight types that createResampler dispatches on.
BV_RESAMPLER_CLASSES(std::uint8_t)
BV_RESAMPLER_CLASSES(std::int8_t)
BV_RESAMPLER_CLASSES(std::uint16_t)
BV_RESAMPLER_CLASSES(std::int16_t)
BV_RESAMPLER_CLASSES(std::uint32_t)
BV_RESAMPLER_CLASSES(std::int32_t)
BV_RESAMPLER_CLASSES(float)
BV_RESAMPLER_CLASSES(double)

#undef BV_RESAMPLER_CLASSES

} // namespace Brevant
