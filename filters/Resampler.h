#pragma once
// Resampling of scene buffers with nearest-neighbour, bilinear and bicubic
// kernels, one class per kernel and sample type.

#include "core/DataType.h"
#include "core/Scene.h"
#include "base/Status.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVIImageStage;
class BVISceneBuffer;

enum BVIResampleMethod : std::int32_t {
    NEAREST = 1,
    BILINEAR = 2,
    BICUBIC = 3,
};

// Inclusive integer rectangle.
struct BVIResampleRect {
    std::int32_t ulx = 0;
    std::int32_t uly = 0;
    std::int32_t lrx = -1;
    std::int32_t lry = -1;
};

// Where the output samples fall in the source. Output column i of the
// rectangle (from 0) samples source column sourceX(i) - xOrigin, counted
// from the source rectangle's left column; output row j samples buffer row
// sourceY(j) - yOrigin. xBase + xIndex + i is the output column's own
// coordinate (the index is summed in integers first), so a position depends
// only on that column and not on where the read or the call began; shifting
// by whole pixels only at the end keeps it the same whichever window of the
// source serves it.
struct BVIResampleGrid {
    double xStart = 0.0;
    double yStart = 0.0;
    double xStep = 1.0;
    double yStep = 1.0;
    double xBase = 0.0;
    double yBase = 0.0;
    std::int64_t xIndex = 0;
    std::int64_t yIndex = 0;
    std::int64_t xOrigin = 0;
    std::int64_t yOrigin = 0;

    double sourceX(std::int64_t i) const
    {
        return xStart + (xBase + static_cast<double>(xIndex + i)) * xStep;
    }
    double sourceY(std::int64_t j) const
    {
        return yStart + (yBase + static_cast<double>(yIndex + j)) * yStep;
    }
};

class BVIResampler {
public:
    virtual ~BVIResampler();

    BVIResampler(const BVIResampler&) = delete;
    BVIResampler& operator=(const BVIResampler&) = delete;

    // The kernel for a data type and method; null when either is unknown.
    static std::unique_ptr<BVIResampler> createResampler(BVIDataType type,
                                                         BVIResampleMethod method);

    // Rows and columns the kernel reads before and after a sample position.
    std::int32_t getFirstOffset() const { return m_first; }
    std::int32_t getLastOffset() const { return m_last; }
    BVIDataType getDataType() const { return m_type; }
    BVIResampleMethod getMethod() const { return m_method; }

    // The source area the kernel needs to produce `scene`, clipped to the
    // source's size at the scene's magnification.
    BV_STATUS getSourceSceneFor(BVIScene& out, const BVIImageStage& source,
                                const BVIScene& scene) const;

    // Fills dstRect of dst from srcRect of src. Sample positions are clamped
    // to [0, source width] and [srcRect.uly, srcRect.lry + 1]; edge rows and
    // columns are replicated.
    BV_STATUS resampleBuffer(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                             const BVISceneBuffer& src, const BVIResampleRect& srcRect,
                             double xStart, double yStart, double xStep, double yStep);
    BV_STATUS resampleBuffer(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                             const BVISceneBuffer& src, const BVIResampleRect& srcRect,
                             const BVIResampleGrid& grid);
    // As above from srcA stacked on srcB (same widths); srcRect counts the
    // rows of srcA first.
    BV_STATUS resampleBufferPair(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                                 const BVISceneBuffer& srcA, const BVISceneBuffer& srcB,
                                 const BVIResampleRect& srcRect, double xStart, double yStart,
                                 double xStep, double yStep);
    BV_STATUS resampleBufferPair(BVISceneBuffer& dst, const BVIResampleRect& dstRect,
                                 const BVISceneBuffer& srcA, const BVISceneBuffer& srcB,
                                 const BVIResampleRect& srcRect, const BVIResampleGrid& grid);

protected:
    BVIResampler(std::int32_t first, std::int32_t last, BVIDataType type, BVIResampleMethod method);

    // Allocates the row table; throws BVUtilException(8) when memory runs out.
    virtual void beginResample(const BVIResampleRect& dstRect, const BVIResampleRect& srcRect,
                               const BVIResampleGrid& grid);
    // One output row from the rows around table entry `row`.
    virtual void resampleRow(void* out, std::int32_t row, double fraction) = 0;
    virtual void endResample();

    std::int32_t getOutputWidth() const { return m_outputWidth; }
    std::int32_t getSourceWidth() const { return m_sourceWidth; }
    const BVIResampleGrid& getGrid() const { return m_grid; }
    // Clamped source position of output column i.
    double columnPosition(std::int32_t i) const;
    // Row `row` of the table (any index the kernel's offsets reach).
    const void* tableRow(std::int32_t row) const
    {
        return m_rowTable[static_cast<std::size_t>(row - m_tableFirst)];
    }
    // True when the column positions differ from those of the previous call,
    // so per-column tables must be rebuilt.
    bool columnsChanged() const { return m_columnsChanged; }

private:
    BV_STATUS run(BVISceneBuffer& dst, const BVIResampleRect& dstRect, const BVISceneBuffer& srcA,
                  const BVISceneBuffer* srcB, const BVIResampleRect& srcRect,
                  const BVIResampleGrid& grid);
    void buildRowTable(const BVISceneBuffer& srcA, const BVISceneBuffer* srcB,
                       const BVIResampleRect& srcRect, std::uint16_t band);

    std::int32_t m_first;
    std::int32_t m_last;
    BVIDataType m_type;
    BVIResampleMethod m_method;
    std::vector<const unsigned char*> m_rowTable;
    std::int32_t m_tableFirst = 0;
    std::int32_t m_outputWidth = 0;
    std::int32_t m_sourceWidth = 0;
    BVIResampleGrid m_grid;
    bool m_haveColumns = false;
    bool m_columnsChanged = true;
};

// Kernels over sample type T, computing in double.
template <typename T> class NearestNeighbor final : public BVIResampler {
public:
    NearestNeighbor();

protected:
    void beginResample(const BVIResampleRect& dstRect, const BVIResampleRect& srcRect,
                       const BVIResampleGrid& grid) override;
    void resampleRow(void* out, std::int32_t row, double fraction) override;

private:
    std::vector<std::int32_t> m_index;
    bool m_contiguous = false;
    // Source row and output of the previous row, copied when a row repeats.
    const void* m_lastSource = nullptr;
    const T* m_lastOutput = nullptr;
};

template <typename T> class BiLinear final : public BVIResampler {
public:
    BiLinear();

protected:
    void beginResample(const BVIResampleRect& dstRect, const BVIResampleRect& srcRect,
                       const BVIResampleGrid& grid) override;
    void resampleRow(void* out, std::int32_t row, double fraction) override;

private:
    const double* horizontal(std::int32_t row);

    std::vector<std::int32_t> m_i0, m_i1;
    std::vector<double> m_fx;
    // Columns [m_interiorBegin, m_interiorEnd) have both taps unclamped.
    std::size_t m_interiorBegin = 0;
    std::size_t m_interiorEnd = 0;
    // Horizontal pass of the last two source rows, by table index modulo 2.
    std::vector<double> m_cache[2];
    const void* m_cacheKey[2] = {};
};

template <typename T> class BiCubic final : public BVIResampler {
public:
    BiCubic();

protected:
    void beginResample(const BVIResampleRect& dstRect, const BVIResampleRect& srcRect,
                       const BVIResampleGrid& grid) override;
    void resampleRow(void* out, std::int32_t row, double fraction) override;

private:
    const double* horizontal(std::int32_t row);

    double m_lower;
    double m_upper;
    std::vector<std::int32_t> m_tap[4];
    std::vector<double> m_t;
    // Columns [m_interiorBegin, m_interiorEnd) have all four taps unclamped.
    std::size_t m_interiorBegin = 0;
    std::size_t m_interiorEnd = 0;
    // Horizontal pass of the last four source rows, by table index modulo 4.
    std::vector<double> m_cache[4];
    const void* m_cacheKey[4] = {};
};

} // namespace Brevant
