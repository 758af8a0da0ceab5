#pragma once
// Forward integer 5/3 wavelet of Korvid KV3/KV4 images for the writer: rows of
// one band go in from the top, subband rows come out in the layout of the
// subband table (subband 0 the coarsest image; for level n, coarsest n = 1:
// 4n - 3 the residual added to the coarser image, 4n - 2 HL, 4n - 1 LH, 4n HH).
// Memory follows the image width, not its height.
//
// The residual subbands are all zero: level n - 1 is the analysis of level n's
// low-pass image itself, so its reconstruction already equals that image and
// nothing is left to add.

#include "base/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Brevant {

struct KV3SubbandSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Sizes of the 4 x levels + 1 subbands of a width x height image (some are
// 0 wide or high once a level is one sample across).
std::vector<KV3SubbandSize> kv3WaveletSubbandSizes(std::uint32_t width, std::uint32_t height,
                                                   unsigned levels);

// ceil(size / 2^halvings).
std::uint32_t kv3WaveletLevelSize(std::uint32_t size, unsigned halvings);

// A plane of int32 coefficients or samples, rows packed.
struct KV3CoefficientPlane {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::int32_t> values;

    KV3CoefficientPlane() = default;
    // Zero-filled; throws std::bad_alloc.
    KV3CoefficientPlane(std::uint32_t w, std::uint32_t h)
        : width(w), height(h), values(static_cast<std::size_t>(w) * h, 0)
    {
    }
    std::int32_t* row(std::uint32_t y) { return values.data() + static_cast<std::size_t>(y) * width; }
    const std::int32_t* row(std::uint32_t y) const
    {
        return values.data() + static_cast<std::size_t>(y) * width;
    }
    std::int32_t& at(std::uint32_t x, std::uint32_t y) { return row(y)[x]; }
    std::int32_t at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }
};

// Receives subband rows; each subband's rows arrive in order, the subbands'
// rows interleaved. `values` is valid during the call only.
class KV3SubbandRowSink {
public:
    virtual ~KV3SubbandRowSink() = default;
    virtual BV_STATUS putSubbandRow(std::uint32_t subband, std::uint32_t row,
                                    std::span<const std::int32_t> values) = 0;
};

// Streamed analysis of one band.
class KV3WaveletAnalyzer {
public:
    ~KV3WaveletAnalyzer();
    KV3WaveletAnalyzer(const KV3WaveletAnalyzer&) = delete;
    KV3WaveletAnalyzer& operator=(const KV3WaveletAnalyzer&) = delete;

    // 2009 for an empty image or too many levels, 2012 when the row buffers
    // cannot be allocated. The sink must outlive the analyzer.
    static BV_STATUS create(std::uint32_t width, std::uint32_t height, unsigned levels,
                            KV3SubbandRowSink& sink, std::unique_ptr<KV3WaveletAnalyzer>& out);

    // The next image row, `width` samples. 2009 for a wrong length or a row
    // past the last; sink failures are passed through and end the transform.
    BV_STATUS pushRow(std::span<const std::int32_t> row);
    // Emits what the last rows held back; 2009 before every row was pushed.
    BV_STATUS finish();

    std::uint32_t getRowsPushed() const { return m_rowsPushed; }
    // Samples held in row buffers, for memory checks.
    std::uint64_t getBufferedSampleCount() const;

private:
    class Level;
    KV3WaveletAnalyzer() = default;

    std::uint32_t m_width = 0;
    std::uint32_t m_height = 0;
    std::uint32_t m_rowsPushed = 0;
    bool m_finished = false;
    BV_STATUS m_failure = 0;
    KV3SubbandRowSink* m_sink = nullptr;
    // Finest level first.
    std::vector<std::unique_ptr<Level>> m_levels;
};

// Whole-plane forward transform into 4 x levels + 1 subband planes.
BV_STATUS kv3WaveletForward(const KV3CoefficientPlane& image, unsigned levels,
                            std::vector<KV3CoefficientPlane>& subbands);

} // namespace Brevant
