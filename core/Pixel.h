#pragma once
// A pixel layout (one sample description per band plus a colour space) that
// can also carry concrete values: background, no-data, dynamic range.

#include "core/Sample.h"
#include "base/Status.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVIImage;

class BVIPixel {
public:
    BVIPixel() = default;
    BVIPixel(BVIColorSpace colorSpace, std::uint16_t numSamples, BVIDataType dataType);
    BVIPixel(BVIColorSpace colorSpace, std::uint16_t numSamples, const BVISample* samples);
    // Band selection; with no list the first `count` samples are taken.
    BVIPixel(const BVIPixel& source, const std::uint16_t* bandList, std::uint16_t count);
    // Deep copies; running out of memory throws BVUtilException(8).
    BVIPixel(const BVIPixel& other);
    BVIPixel& operator=(const BVIPixel& other);
    BVIPixel(BVIPixel&&) noexcept = default;
    BVIPixel& operator=(BVIPixel&&) noexcept = default;
    virtual ~BVIPixel() = default;

    std::uint16_t getNumSamples() const { return static_cast<std::uint16_t>(m_samples.size()); }
    BVIColorSpace getColorSpace() const { return m_colorSpace; }
    void setColorSpace(BVIColorSpace cs) { m_colorSpace = cs; }
    // No bounds check: i must be below getNumSamples().
    const BVISample& getSample(std::uint16_t i) const { return m_samples[i]; }
    BVISample& getSample(std::uint16_t i) { return m_samples[i]; }

    bool hasAlpha() const;
    std::uint16_t getNumColorSamples() const;
    BVIDataType getCommonDataType() const;
    std::uint32_t getMaxByteSize() const;
    std::uint32_t getBytesPerPixel() const;

    void setAllFromDouble(double v);
    void setAllToMaximum();
    void setAllToMinimum();
    bool areAllMaximum() const;
    bool areAllMinimum() const;

    // Each sample's source index, in order.
    BV_STATUS getSourceIndices(std::vector<std::uint16_t>& out) const;

    BV_STATUS checkAgainstSource(const BVIPixel& source) const;
    BV_STATUS checkSameLayout(const BVIPixel& other, bool compareColorSpace) const;
    BV_STATUS checkColorCompatible(const BVIPixel& other) const;

private:
    // Holds the given samples as they are; the public constructor derives
    // its colour space from them.
    static BVIPixel withSamples(BVIColorSpace colorSpace, std::uint16_t numSamples,
                                const BVISample* samples);

    std::vector<BVISample> m_samples;
    BVIColorSpace m_colorSpace = BVI_COLORSPACE_INVALID;
};

// Pixel for area no source covers: the stage's background pixel, or the
// type minimum (maximum for CMY/CMYK), alpha opaque.
std::unique_ptr<BVIPixel> makeDefaultFillPixel(const BVIImage& stage);

} // namespace Brevant
