#pragma once
// Band-sequential sample planes of one scene, possibly a window into planes
// that belong to someone else.

#include "core/Pixel.h"
#include "core/RowRunList.h"
#include "base/Status.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVIMaskSource;
class BVIScene;

class BVISceneBuffer {
public:
    // Modes of mergeFrom().
    static constexpr int kMergeExact = 0;
    static constexpr int kMergeTolerant = 1;
    static constexpr int kMergeMaskOnly = 2;

    // Without band data, allocates zero-filled planes of totalNumCols x
    // numRows samples and owns them; with it, wraps the caller's planes.
    // totalNumCols 0 means numCols. Throws BVUtilException: 50012 when a
    // plane would exceed 2^31 - 1 bytes, 8 when memory runs out, 3 for a
    // total column count below numCols or a missing plane. Planes must be
    // aligned to their sample size.
    BVISceneBuffer(const BVIPixel& props, std::uint32_t numCols, std::uint32_t numRows,
                   void* const* bandData = nullptr, std::uint32_t totalNumCols = 0);
    // Window into caller planes of totalNumCols x totalNumRows samples;
    // throws 3 when the window does not fit or a plane is missing.
    BVISceneBuffer(const BVIPixel& props, std::uint32_t totalNumCols, std::uint32_t totalNumRows,
                   std::uint32_t colOffset, std::uint32_t rowOffset, std::uint32_t numCols,
                   std::uint32_t numRows, void* const* bandData);
    // Window into another buffer's window, sharing its planes (never owned);
    // throws 3 when it does not fit. The parent's planes must outlive it.
    BVISceneBuffer(const BVISceneBuffer& parent, std::uint32_t colOffset, std::uint32_t rowOffset,
                   std::uint32_t numCols, std::uint32_t numRows);

    BVISceneBuffer(const BVISceneBuffer&) = delete;
    BVISceneBuffer& operator=(const BVISceneBuffer&) = delete;
    BVISceneBuffer(BVISceneBuffer&&) noexcept = default;
    BVISceneBuffer& operator=(BVISceneBuffer&&) noexcept = default;
    ~BVISceneBuffer() = default;

    // The allocating constructor with the exception turned into a status.
    static BV_STATUS create(const BVIPixel& props, std::uint32_t numCols, std::uint32_t numRows,
                            std::unique_ptr<BVISceneBuffer>& out);

    std::uint16_t getNumBands() const { return m_numBands; }
    const BVIPixel& getPixelProps() const { return m_props; }
    std::uint32_t getNumCols() const { return m_numCols; }
    std::uint32_t getNumRows() const { return m_numRows; }
    std::uint32_t getTotalNumCols() const { return m_totalNumCols; }
    bool ownsData() const { return !m_owned.empty(); }

    // First sample of the window in band i; nullptr for a bad band.
    void* getBandData(std::uint16_t band) const;
    // nullptr when the band, column or row is outside the window.
    void* getSampleAddress(std::uint32_t col, std::uint32_t row, std::uint16_t band) const;
    // The sample's value whatever its type; NaN outside the window.
    double getSampleValue(std::uint32_t col, std::uint32_t row, std::uint16_t band) const;
    // Columns x rows; 0 when the product does not fit 32 bits.
    std::uint32_t getTotalNumPixels() const;
    std::uint64_t getTotalNumPixels64() const;
    // Index field of sample i; -1 for a bad band.
    std::int32_t getSourceBandIndex(std::uint16_t band) const;
    // First band whose index field equals `index`, or -1.
    std::int32_t findBandBySourceIndex(std::int32_t index) const;

    // Band b takes the value of value's sample numbered by b's index field.
    BV_STATUS fill(const BVIPixel& value);
    BV_STATUS fillBand(const BVIPixel& value, std::uint16_t band);
    BV_STATUS fillWithinRuns(const BVIRowRunList& runs, const BVIPixel& value);
    void byteSwap();
    // Plane b of `planes` is packed: numCols samples per row.
    BV_STATUS importPlanes(const void* const* planes);
    // Sample (c, r) of band b goes to dst + b x bandStride + r x rowStride +
    // c x pixelStride, all in bytes.
    BV_STATUS exportTo(std::uint8_t* dst, std::ptrdiff_t pixelStride, std::ptrdiff_t rowStride,
                       std::ptrdiff_t bandStride) const;
    BV_STATUS copyBand(std::uint16_t dstBand, const BVISceneBuffer& src, std::uint16_t srcBand,
                       const BVIRowRunList* runs);
    // Copies every common band converting each sample by value to this
    // buffer's band type (clamped; NaN to the type minimum).
    BV_STATUS convertFrom(const BVISceneBuffer& src);

    BV_STATUS copyFrom(const BVISceneBuffer& src, const BVIRowRunList* runs, bool blendAlpha);
    BV_STATUS mergeFrom(int mode, const BVISceneBuffer& src, const BVIPixel* srcNoData,
                        const BVIPixel* dstNoData, BVIMaskSource* mask, const BVIScene& scene,
                        double tolerance, bool blendAlpha);
    // Uses the scene (0, 0, src columns, src rows, magnification).
    BV_STATUS mergeFrom(int mode, const BVISceneBuffer& src, const BVIPixel* srcNoData,
                        const BVIPixel* dstNoData, BVIMaskSource* mask, double magnification,
                        double tolerance, bool blendAlpha);
    // Run list of the source pixels a merge in mode 0 or 1 takes over.
    BV_STATUS getMergeDataRuns(int mode, const BVISceneBuffer& src, const BVIPixel* srcNoData,
                               const BVIPixel* dstNoData, double magnification, double tolerance,
                               bool blendAlpha, BVIRowRunList& out) const;

    // Calls f(row, firstCol, lastCol) for every marked span inside rows below
    // numRows and columns below numCols; every column without a run list.
    template <typename F>
    static void forEachSpan(const BVIRowRunList* runs, std::uint32_t numRows,
                            std::uint32_t numCols, F&& f)
    {
        if (numCols == 0)
            return;
        const std::int64_t lastCol = static_cast<std::int64_t>(numCols) - 1;
        if (!runs) {
            for (std::uint32_t r = 0; r < numRows; ++r)
                f(r, std::uint32_t{0}, static_cast<std::uint32_t>(lastCol));
            return;
        }
        const std::uint32_t rows = std::min(numRows, runs->getNumRows());
        for (std::uint32_t r = 0; r < rows; ++r) {
            for (const BVIRun& run : runs->getRow(r)) {
                const std::int64_t first = std::max<std::int64_t>(run.first, 0);
                const std::int64_t last = std::min<std::int64_t>(run.last, lastCol);
                if (first <= last)
                    f(r, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last));
            }
        }
    }

private:
    std::size_t bandByteSize(std::uint16_t band) const;
    // Row stride of every plane in bytes for band b.
    std::size_t rowBytes(std::uint16_t band) const;
    unsigned char* rowAddress(std::uint16_t band, std::uint32_t row) const;
    BV_STATUS checkValueForBand(const BVIPixel& value, std::uint16_t band) const;
    void fillBandSpans(const BVIPixel& value, std::uint16_t band, const BVIRowRunList* runs);

    std::uint16_t m_numBands = 0;
    BVIPixel m_props;
    std::uint32_t m_numCols = 0;
    std::uint32_t m_numRows = 0;
    std::uint32_t m_totalNumCols = 0;
    std::vector<unsigned char*> m_bandData;
    std::vector<std::unique_ptr<unsigned char[]>> m_owned;
};

} // namespace Brevant
