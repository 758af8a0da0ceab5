/*
 * Stores a scene as one plane of samples per band. Each plane row is m_totalNumCols samples wide,
 * and only the first m_numCols columns of the first m_numRows rows form the visible window. A
 * constructor either allocates zero-filled planes and owns them, wraps the caller's planes, or
 * points into a larger plane set (or another buffer's window) at a column and row offset. In every
 * case m_bandData holds each band's window start, and rowAddress adds row times the full byte
 * stride. Every fill, swap, import, export, copy and conversion addresses samples through those
 * two values. The fill, swap and export helpers act only on bands of 1, 2, 4 or 8 bytes and pass
 * over other sizes without error.
 */
#include "core/SceneBuffer.h"

#include "base/CheckedMath.h"
#include "core/SampleConvert.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <cstring>
#include <limits>
#include <new>

namespace Brevant {

namespace {

// Sized unsigned word for a sample of N bytes; fills and swaps copy bits only.
template <std::size_t N> struct Word;
// Only these four sizes have a word type, so the helpers below can be instantiated only for them;
// callers switch on the band's byte size and skip any other size.
template <> struct Word<1> { using type = std::uint8_t; };
template <> struct Word<2> { using type = std::uint16_t; };
template <> struct Word<4> { using type = std::uint32_t; };
template <> struct Word<8> { using type = std::uint64_t; };

template <std::size_t N>
void fillSpan(unsigned char* row, std::uint32_t first, std::uint32_t last, const void* valueBytes)
{
    using W = typename Word<N>::type;
    // Copying the value bytes into a word moves bits without interpreting the sample type, so
    // float and integer bands of equal size share one instantiation.
    W v;
    std::memcpy(&v, valueBytes, N);
    // first and last are inclusive column indices: first 2 and last 5 write 4 words, starting 2 x
    // N bytes into the row.
    W* p = reinterpret_cast<W*>(row) + first;
    std::fill(p, p + (last - first + 1), v);
}

// Swaps only the first cols samples of the row, so padding columns up to the full stride keep
// their byte order.
template <std::size_t N> void swapRow(unsigned char* row, std::uint32_t cols)
{
    using W = typename Word<N>::type;
    W* p = reinterpret_cast<W*>(row);
    for (std::uint32_t c = 0; c < cols; ++c) {
        if constexpr (N == 2)
            p[c] = __builtin_bswap16(p[c]);
        else if constexpr (N == 4)
            p[c] = __builtin_bswap32(p[c]);
        else
            p[c] = __builtin_bswap64(p[c]);
    }
}

template <std::size_t N>
void exportPlane(const unsigned char* src, std::size_t srcRowBytes, std::uint8_t* dst,
                 std::ptrdiff_t pixelStride, std::ptrdiff_t rowStride, std::uint32_t cols,
                 std::uint32_t rows)
{
    // The source advances by the plane's full row stride and the destination by the caller's
    // rowStride, so the two layouts can differ.
    for (std::uint32_t r = 0; r < rows; ++r, src += srcRowBytes, dst += rowStride) {
        // A pixel stride equal to the sample size means the destination row is packed, so one
        // memcpy copies it: N 2 with 100 columns copies 200 bytes.
        if (pixelStride == static_cast<std::ptrdiff_t>(N)) {
            std::memcpy(dst, src, static_cast<std::size_t>(cols) * N);
            continue;
        }
        // Otherwise each sample goes to its own slot pixelStride bytes apart, which gives
        // interleaved output. Copying sample by sample with memcpy needs no alignment at the
        // destination.
        std::uint8_t* d = dst;
        for (std::uint32_t c = 0; c < cols; ++c, d += pixelStride)
            std::memcpy(d, src + static_cast<std::size_t>(c) * N, N);
    }
}

// Bytes of one owned plane, or the status that forbids it.
BV_STATUS planeBytes(std::uint64_t cols, std::uint64_t rows, std::uint64_t byteSize,
                     std::size_t& out)
{
    // The product is checked for overflow. An empty result or a size above kMaxBufferBytes becomes
    // sceneTooLarge. For example, 1000 columns x 1000 rows x 4 bytes gives 4,000,000 bytes.
    const auto bytes = checkedMul3(cols, rows, byteSize);
    if (!bytes || *bytes > kMaxBufferBytes)
        return Status::sceneTooLarge;
    out = static_cast<std::size_t>(*bytes);
    return Status::success;
}

} // namespace

BVISceneBuffer::BVISceneBuffer(const BVIPixel& props, std::uint32_t numCols,
                               std::uint32_t numRows, void* const* bandData,
                               std::uint32_t totalNumCols)
    : m_numBands(props.getNumSamples()),
      m_props(props),
      m_numCols(numCols),
      m_numRows(numRows),
      m_totalNumCols(totalNumCols == 0 ? numCols : totalNumCols)
{
    // The stride must hold the window width, otherwise rows would overlap: numCols 100 with
    // totalNumCols 80 is rejected.
    if (m_totalNumCols < m_numCols)
        throw BVUtilException(Status::badParameter);
    try {
        // Every band slot exists before either path fills it, so the later loops can index
        // m_bandData by band.
        m_bandData.resize(m_numBands, nullptr);
        // Caller planes are wrapped, not allocated. m_owned stays empty, so ownsData reports false
        // and the caller keeps the planes alive.
        if (bandData) {
            for (std::uint16_t b = 0; b < m_numBands; ++b) {
                if (!bandData[b])
                    throw BVUtilException(Status::badParameter);
                m_bandData[b] = static_cast<unsigned char*>(bandData[b]);
            }
            // Returning here skips allocation, leaving the buffer a view of the caller's memory.
            return;
        }
        // The plane spans the full row stride so that no row runs short.
        m_owned.resize(m_numBands);
        // Each band is sized on its own, from totalNumCols x numRows x that band's sample size,
        // because bands may differ in byte size.
        for (std::uint16_t b = 0; b < m_numBands; ++b) {
            std::size_t bytes = 0;
            if (const BV_STATUS st = planeBytes(m_totalNumCols, m_numRows, bandByteSize(b), bytes);
                st != Status::success)
                throw BVUtilException(st);
            // An array make_unique value-initialises, so owned planes start as zero bytes. m_owned
            // frees them with the buffer, and the heap arrays stay put when the buffer is moved.
            m_owned[b] = std::make_unique<unsigned char[]>(bytes);
            m_bandData[b] = m_owned[b].get();
        }
    } catch (const std::bad_alloc&) {
        // Only bad_alloc from the vector resizes or plane allocations is translated here; a
        // BVUtilException thrown inside the try passes through unchanged.
        throw BVUtilException(Status::outOfMemory);
    }
}

BVISceneBuffer::BVISceneBuffer(const BVIPixel& props, std::uint32_t totalNumCols,
                               std::uint32_t totalNumRows, std::uint32_t colOffset,
                               std::uint32_t rowOffset, std::uint32_t numCols,
                               std::uint32_t numRows, void* const* bandData)
    : m_numBands(props.getNumSamples()),
      m_props(props),
      m_numCols(numCols),
      m_numRows(numRows),
      m_totalNumCols(totalNumCols)
{
    // A null plane array, or a window that rangeInside does not place within the total columns or
    // rows, is rejected before any pointer is stored.
    if (!bandData || !rangeInside(colOffset, numCols, totalNumCols) ||
        !rangeInside(rowOffset, numRows, totalNumRows))
        throw BVUtilException(Status::badParameter);
    try {
        m_bandData.resize(m_numBands, nullptr);
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
    // The window's first sample is counted in samples and scaled per band below. colOffset 10,
    // rowOffset 2 and totalNumCols 100 give 210, so a 4-byte band starts 840 bytes in.
    const std::size_t first =
        static_cast<std::size_t>(colOffset) + static_cast<std::size_t>(rowOffset) * totalNumCols;
    for (std::uint16_t b = 0; b < m_numBands; ++b) {
        if (!bandData[b])
            throw BVUtilException(Status::badParameter);
        m_bandData[b] = static_cast<unsigned char*>(bandData[b]) + first * bandByteSize(b);
    }
}

// Offsets are relative to the parent's window and checked against its window size, not its stride.
// The stride is inherited, so rowAddress still steps over whole parent rows.
BVISceneBuffer::BVISceneBuffer(const BVISceneBuffer& parent, std::uint32_t colOffset,
                               std::uint32_t rowOffset, std::uint32_t numCols,
                               std::uint32_t numRows)
    : m_numBands(parent.m_numBands),
      m_props(parent.m_props),
      m_numCols(numCols),
      m_numRows(numRows),
      m_totalNumCols(parent.m_totalNumCols)
{
    if (!rangeInside(colOffset, numCols, parent.m_numCols) ||
        !rangeInside(rowOffset, numRows, parent.m_numRows))
        throw BVUtilException(Status::badParameter);
    try {
        m_bandData.resize(m_numBands, nullptr);
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
    // With parent stride 100, colOffset 3 and rowOffset 1 give 103 samples past the parent's
    // window start.
    const std::size_t first = static_cast<std::size_t>(colOffset) +
                              static_cast<std::size_t>(rowOffset) * m_totalNumCols;
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        m_bandData[b] = parent.m_bandData[b] + first * bandByteSize(b);
}

// Any allocation failure or bad size becomes a returned status instead of an exception.
BV_STATUS BVISceneBuffer::create(const BVIPixel& props, std::uint32_t numCols,
                                 std::uint32_t numRows, std::unique_ptr<BVISceneBuffer>& out)
{
    try {
        out = std::make_unique<BVISceneBuffer>(props, numCols, numRows);
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

std::size_t BVISceneBuffer::bandByteSize(std::uint16_t band) const
{
    // A zero or negative size from the sample becomes 0. Such a band then gets a zero-byte plane,
    // and every size switch skips it.
    const std::int32_t size = m_props.getSample(band).getByteSize();
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

std::size_t BVISceneBuffer::rowBytes(std::uint16_t band) const
{
    // The stride uses total columns, not window columns, so windows and their parents step over
    // the same rows.
    return static_cast<std::size_t>(m_totalNumCols) * bandByteSize(band);
}

unsigned char* BVISceneBuffer::rowAddress(std::uint16_t band, std::uint32_t row) const
{
    // There is no bounds check here, so callers must pass a valid band and row.
    return m_bandData[band] + static_cast<std::size_t>(row) * rowBytes(band);
}

void* BVISceneBuffer::getBandData(std::uint16_t band) const
{
    return band < m_numBands ? m_bandData[band] : nullptr;
}

void* BVISceneBuffer::getSampleAddress(std::uint32_t col, std::uint32_t row,
                                       std::uint16_t band) const
{
    // Bounds are the window size, so padding columns between numCols and totalNumCols can't be
    // reached through this call.
    if (band >= m_numBands || col >= m_numCols || row >= m_numRows)
        return nullptr;
    return rowAddress(band, row) + static_cast<std::size_t>(col) * bandByteSize(band);
}

double BVISceneBuffer::getSampleValue(std::uint32_t col, std::uint32_t row,
                                      std::uint16_t band) const
{
    const void* p = getSampleAddress(col, row, band);
    if (!p)
        return std::numeric_limits<double>::quiet_NaN();
    // The sample is read as its declared type and widened to double. A data type outside this list
    // yields NaN.
    switch (m_props.getSample(band).getDataType()) {
    case UINT8: return *static_cast<const std::uint8_t*>(p);
    case SINT8: return *static_cast<const std::int8_t*>(p);
    case UINT16: return *static_cast<const std::uint16_t*>(p);
    case SINT16: return *static_cast<const std::int16_t*>(p);
    case UINT32: return *static_cast<const std::uint32_t*>(p);
    case SINT32: return *static_cast<const std::int32_t*>(p);
    case FLOAT32: return *static_cast<const float*>(p);
    case FLOAT64: return *static_cast<const double*>(p);
    default: return std::numeric_limits<double>::quiet_NaN();
    }
}

std::uint64_t BVISceneBuffer::getTotalNumPixels64() const
{
    return static_cast<std::uint64_t>(m_numCols) * m_numRows;
}

std::uint32_t BVISceneBuffer::getTotalNumPixels() const
{
    const std::uint64_t n = getTotalNumPixels64();
    // 70000 x 70000 = 4.9e9 exceeds 32 bits, so this returns 0 and the 64-bit variant must be
    // used.
    return n > 0xffffffffULL ? 0 : static_cast<std::uint32_t>(n);
}

std::int32_t BVISceneBuffer::getSourceBandIndex(std::uint16_t band) const
{
    return band < m_numBands ? m_props.getSample(band).getIndex() : -1;
}

std::int32_t BVISceneBuffer::findBandBySourceIndex(std::int32_t index) const
{
    // A linear scan where the lowest band wins if several share an index.
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        if (m_props.getSample(b).getIndex() == index)
            return b;
    return -1;
}

BV_STATUS BVISceneBuffer::checkValueForBand(const BVIPixel& value, std::uint16_t band) const
{
    // The band's index field chooses which sample of value supplies it. The index must be a valid
    // sample of value and must have the same data type.
    const BVISample& sample = m_props.getSample(band);
    const std::int32_t index = sample.getIndex();
    if (index < 0 || index >= value.getNumSamples())
        return Status::bandCountMismatch;
    if (value.getSample(static_cast<std::uint16_t>(index)).getDataType() != sample.getDataType())
        return Status::dataTypeMismatch;
    return Status::success;
}

void BVISceneBuffer::fillBandSpans(const BVIPixel& value, std::uint16_t band,
                                   const BVIRowRunList* runs)
{
    // The cast relies on checkValueForBand having already accepted this band's index, so every
    // caller validates first.
    const BVISample& sample =
        value.getSample(static_cast<std::uint16_t>(m_props.getSample(band).getIndex()));
    const void* bytes = sample.getValueBytes();
    const std::size_t size = bandByteSize(band);
    // A null run list selects every row and column of the window.
    forEachSpan(runs, m_numRows, m_numCols,
                [&](std::uint32_t r, std::uint32_t first, std::uint32_t last) {
                    unsigned char* row = rowAddress(band, r);
                    // Bands of any other byte size are left unwritten without an error.
                    switch (size) {
                    case 1: fillSpan<1>(row, first, last, bytes); break;
                    case 2: fillSpan<2>(row, first, last, bytes); break;
                    case 4: fillSpan<4>(row, first, last, bytes); break;
                    case 8: fillSpan<8>(row, first, last, bytes); break;
                    default: break;
                    }
                });
}

BV_STATUS BVISceneBuffer::fill(const BVIPixel& value)
{
    // All checks run over every band before any write, so a rejected value leaves every band
    // unchanged.
    if (const BV_STATUS st = m_props.checkAgainstSource(value); st != Status::success)
        return st;
    // Also catches negative indices, which would address outside `value`.
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        if (const BV_STATUS st = checkValueForBand(value, b); st != Status::success)
            return st;
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        fillBandSpans(value, b, nullptr);
    return Status::success;
}

// Validates only the named band; the whole-pixel checkAgainstSource used by fill is not applied
// here.
BV_STATUS BVISceneBuffer::fillBand(const BVIPixel& value, std::uint16_t band)
{
    if (band >= m_numBands)
        return Status::badParameter;
    if (const BV_STATUS st = checkValueForBand(value, band); st != Status::success)
        return st;
    fillBandSpans(value, band, nullptr);
    return Status::success;
}

// forEachSpan clips the runs to the window. Rows past the run list's row count, and columns
// outside the runs, keep their values.
BV_STATUS BVISceneBuffer::fillWithinRuns(const BVIRowRunList& runs, const BVIPixel& value)
{
    if (const BV_STATUS st = m_props.checkAgainstSource(value); st != Status::success)
        return st;
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        if (const BV_STATUS st = checkValueForBand(value, b); st != Status::success)
            return st;
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        fillBandSpans(value, b, &runs);
    return Status::success;
}

// Reverses the byte order of each window sample in bands of 2, 4 or 8 bytes, so calling it twice
// restores the data. Single-byte bands and padding columns are untouched.
void BVISceneBuffer::byteSwap()
{
    for (std::uint16_t b = 0; b < m_numBands; ++b) {
        const std::size_t size = bandByteSize(b);
        if (size != 2 && size != 4 && size != 8)
            continue;
        for (std::uint32_t r = 0; r < m_numRows; ++r) {
            unsigned char* row = rowAddress(b, r);
            if (size == 2)
                swapRow<2>(row, m_numCols);
            else if (size == 4)
                swapRow<4>(row, m_numCols);
            else
                swapRow<8>(row, m_numCols);
        }
    }
}

// All plane pointers are checked before copying, so a null entry leaves the buffer unchanged.
BV_STATUS BVISceneBuffer::importPlanes(const void* const* planes)
{
    if (!planes)
        return Status::nullPointer;
    for (std::uint16_t b = 0; b < m_numBands; ++b)
        if (!planes[b])
            return Status::nullPointer;
    for (std::uint16_t b = 0; b < m_numBands; ++b) {
        // Source rows are packed while destination rows use the stride. numCols 3, stride 5 and
        // 2-byte samples copy 6 bytes per row into rows 10 bytes apart.
        const std::size_t packedRow = static_cast<std::size_t>(m_numCols) * bandByteSize(b);
        const unsigned char* src = static_cast<const unsigned char*>(planes[b]);
        for (std::uint32_t r = 0; r < m_numRows; ++r, src += packedRow)
            std::memcpy(rowAddress(b, r), src, packedRow);
    }
    return Status::success;
}

// Only window samples are written. Bands of unsupported byte size are skipped, and the call still
// returns success.
BV_STATUS BVISceneBuffer::exportTo(std::uint8_t* dst, std::ptrdiff_t pixelStride,
                                   std::ptrdiff_t rowStride, std::ptrdiff_t bandStride) const
{
    if (!dst)
        return Status::nullPointer;
    for (std::uint16_t b = 0; b < m_numBands; ++b) {
        const unsigned char* src = m_bandData[b];
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(b) * bandStride;
        const std::size_t stride = rowBytes(b);
        switch (bandByteSize(b)) {
        case 1: exportPlane<1>(src, stride, out, pixelStride, rowStride, m_numCols, m_numRows); break;
        case 2: exportPlane<2>(src, stride, out, pixelStride, rowStride, m_numCols, m_numRows); break;
        case 4: exportPlane<4>(src, stride, out, pixelStride, rowStride, m_numCols, m_numRows); break;
        case 8: exportPlane<8>(src, stride, out, pixelStride, rowStride, m_numCols, m_numRows); break;
        default: break;
        }
    }
    return Status::success;
}

// Both bands must have the same data type, so the destination's byte size serves both sides.
BV_STATUS BVISceneBuffer::copyBand(std::uint16_t dstBand, const BVISceneBuffer& src,
                                   std::uint16_t srcBand, const BVIRowRunList* runs)
{
    if (dstBand >= m_numBands || srcBand >= src.m_numBands)
        return Status::badParameter;
    // Samples of another type would be copied with the wrong size.
    if (m_props.getSample(dstBand).getDataType() != src.m_props.getSample(srcBand).getDataType())
        return Status::dataTypeMismatch;
    const std::size_t size = bandByteSize(dstBand);
    // Only the area common to both windows is copied, and runs are clipped to it.
    forEachSpan(runs, std::min(m_numRows, src.m_numRows), std::min(m_numCols, src.m_numCols),
                [&](std::uint32_t r, std::uint32_t first, std::uint32_t last) {
                    // memmove: a window may overlap its source.
                    std::memmove(rowAddress(dstBand, r) + first * size,
                                 src.rowAddress(srcBand, r) + first * size,
                                 static_cast<std::size_t>(last - first + 1) * size);
                });
    return Status::success;
}

// Bands, columns and rows beyond the smaller of the two buffers are left untouched.
BV_STATUS BVISceneBuffer::convertFrom(const BVISceneBuffer& src)
{
    const std::uint16_t bands = std::min(m_numBands, src.m_numBands);
    const std::uint32_t cols = std::min(m_numCols, src.m_numCols);
    const std::uint32_t rows = std::min(m_numRows, src.m_numRows);
    // Every band pair is checked before any conversion, so an unsupported pairing returns before
    // any band is written.
    for (std::uint16_t b = 0; b < bands; ++b) {
        if (!getSampleConvertKernel(src.m_props.getSample(b).getDataType(),
                                    m_props.getSample(b).getDataType()))
            return Status::unsupportedDataType;
    }
    for (std::uint16_t b = 0; b < bands; ++b) {
        const BVISampleConvertKernel kernel = getSampleConvertKernel(
            src.m_props.getSample(b).getDataType(), m_props.getSample(b).getDataType());
        // The kernel receives strides in samples (total columns), not bytes, and converts only the
        // common area.
        kernel(src.m_bandData[b], src.m_totalNumCols, m_bandData[b], m_totalNumCols, cols, rows);
    }
    return Status::success;
}

} // namespace Brevant
