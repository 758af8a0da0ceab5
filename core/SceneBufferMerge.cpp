// Alpha compositing and the masked merge of one buffer into another.

#include "core/Image.h"
#include "core/SampleConvert.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <cmath>
#include <cstring>
#include <new>

namespace Brevant {

namespace {

// Output alpha at or below this value skips the division that restores straight colour, which
// avoids dividing by a near-zero alpha.
constexpr float kMinOutputAlpha = 0.00392f;

template <typename T> T truncToType(float v)
{
    // Converts through the same sampleFromDouble path used for other type conversions, after
    // compositeKernel has clamped the value.
    return sampleFromDouble<T>(static_cast<double>(v));
}

// Source over destination in single precision with the range of T.
template <typename T>
void compositeKernel(BVISceneBuffer& dst, const BVISceneBuffer& src, const BVIRowRunList* runs)
{
    // Alpha is normalised as (a - fmin) / range, so for uint8 an alpha of 51 becomes 0.2.
    const float fmin = static_cast<float>(sampleTypeMinimum<T>());
    const float fmax = static_cast<float>(sampleTypeMaximum<T>());
    const float range = fmax - fmin;
    const BVIPixel& dp = dst.getPixelProps();
    const BVIPixel& sp = src.getPixelProps();
    const bool dstAlpha = dp.hasAlpha();
    const bool srcAlpha = sp.hasAlpha();
    // Without alpha a destination counts as premultiplied, a source as not.
    const bool dstPremultiplied = !dstAlpha || colorSpaceIsPremultiplied(dp.getColorSpace());
    const bool srcPremultiplied = srcAlpha && colorSpaceIsPremultiplied(sp.getColorSpace());
    // Colour bands are counted from the destination, and alpha is taken as the last band of each
    // buffer.
    const std::uint16_t colorBands = dp.getNumColorSamples();
    const std::uint16_t dstAlphaBand = static_cast<std::uint16_t>(dst.getNumBands() - 1);
    const std::uint16_t srcAlphaBand = static_cast<std::uint16_t>(src.getNumBands() - 1);

    // Row pointers are refilled for each span and then indexed by column.
    std::vector<T*> d(colorBands);
    std::vector<const T*> s(colorBands);
    BVISceneBuffer::forEachSpan(
        runs, std::min(dst.getNumRows(), src.getNumRows()),
        std::min(dst.getNumCols(), src.getNumCols()),
        [&](std::uint32_t r, std::uint32_t first, std::uint32_t last) {
            for (std::uint16_t b = 0; b < colorBands; ++b) {
                // Column 0 gives the row start inside the window, and c indexes from there.
                d[b] = static_cast<T*>(dst.getSampleAddress(0, r, b));
                s[b] = static_cast<const T*>(src.getSampleAddress(0, r, b));
            }
            T* da_ = dstAlpha ? static_cast<T*>(dst.getSampleAddress(0, r, dstAlphaBand)) : nullptr;
            const T* sa_ =
                srcAlpha ? static_cast<const T*>(src.getSampleAddress(0, r, srcAlphaBand)) : nullptr;
            for (std::uint32_t c = first; c <= last; ++c) {
                const float sa = sa_ ? (static_cast<float>(sa_[c]) - fmin) / range : 1.0f;
                const float da = da_ ? (static_cast<float>(da_[c]) - fmin) / range : 1.0f;
                // Output alpha is sa + da(1 - sa): sa 0.5 and da 0.5 give 0.75.
                const float oa = (1.0f - sa) * da + sa;
                for (std::uint16_t b = 0; b < colorBands; ++b) {
                    // Straight uint8 example: d 200, da 0.5, s 100, sa 0.5 gives 0.5 x 200 x 0.5 =
                    // 50, plus 100 x 0.5 = 50, so v is 100.
                    float v = (1.0f - sa) * static_cast<float>(d[b][c]);
                    if (!dstPremultiplied)
                        v *= da;
                    v += srcPremultiplied ? static_cast<float>(s[b][c])
                                          : static_cast<float>(s[b][c]) * sa;
                    // The value is clamped first, and integer types are truncated only when
                    // already inside the range.
                    if (v < fmin)
                        v = fmin;
                    else if (v > fmax)
                        v = fmax;
                    else if constexpr (std::is_integral_v<T>)
                        v = std::trunc(v);
                    // Dividing by output alpha turns the premultiplied sum back into straight
                    // colour. In the example 100 / 0.75 gives about 133.3 before truncToType.
                    if (!dstPremultiplied && oa > kMinOutputAlpha)
                        v /= oa;
                    d[b][c] = truncToType<T>(v);
                }
                // Output alpha is mapped back into the type range: for uint8, oa 0.75 gives 191.25
                // before conversion.
                if (da_)
                    da_[c] = truncToType<T>((1.0f - oa) * fmin + fmax * oa);
            }
        });
}

// Constants of the data run list for the destination's type.
template <typename T> struct RunListTraits;
// fullScale is the destination distance when the destination has neither alpha nor no-data. Only
// these five types exist, matching what getMergeDataRuns accepts.
template <> struct RunListTraits<std::uint8_t> { static constexpr double fullScale = 65025.0; };
template <> struct RunListTraits<std::int8_t> { static constexpr double fullScale = 65025.0; };
template <> struct RunListTraits<std::uint16_t> { static constexpr double fullScale = 4294836225.0; };
template <> struct RunListTraits<std::int16_t> { static constexpr double fullScale = 4294836225.0; };
template <> struct RunListTraits<float> { static constexpr double fullScale = 1.0; };

// Bundles getMergeDataRuns's arguments for the typed kernel.
struct RunListParams {
    int mode;
    const BVIPixel* srcNoData;
    const BVIPixel* dstNoData;
    double magnification;
    double tolerance;
    bool blendAlpha;
};

// Values of a no-data pixel per band of `props`, through the index fields.
template <typename T> std::vector<T> noDataValues(const BVIPixel& props, const BVIPixel& noData)
{
    // Raw bytes of sizeof(T) are copied. This relies on checkNoData having confirmed each index
    // and type.
    std::vector<T> values(props.getNumSamples());
    for (std::uint16_t b = 0; b < props.getNumSamples(); ++b) {
        const auto index = static_cast<std::uint16_t>(props.getSample(b).getIndex());
        std::memcpy(&values[b], noData.getSample(index).getValueBytes(), sizeof(T));
    }
    return values;
}

template <typename T>
void dataRunKernel(const BVISceneBuffer& dst, const BVISceneBuffer& src,
                   const RunListParams& p, BVIRowRunList& out)
{
    const double tmin = sampleTypeMinimum<T>();
    const double tmax = sampleTypeMaximum<T>();
    // With blending, any alpha above the type minimum counts. Otherwise the midpoint counts, for
    // uint8 about 127.5 after sampleFromDouble.
    const T threshold = p.blendAlpha ? sampleFromDouble<T>(tmin)
                                     : sampleFromDouble<T>(0.5 * tmax + 0.5 * tmin);
    const double thr = static_cast<double>(threshold);
    const std::uint32_t rows = std::min(dst.getNumRows(), src.getNumRows());
    const std::uint32_t cols = std::min(dst.getNumCols(), src.getNumCols());
    const bool srcAlpha = src.getPixelProps().hasAlpha();
    const bool dstAlpha = dst.getPixelProps().hasAlpha();
    const std::uint16_t srcBands = src.getNumBands();
    const std::uint16_t dstBands = dst.getNumBands();
    const std::vector<T> srcND =
        p.srcNoData ? noDataValues<T>(src.getPixelProps(), *p.srcNoData) : std::vector<T>();
    const std::vector<T> dstND =
        p.dstNoData ? noDataValues<T>(dst.getPixelProps(), *p.dstNoData) : std::vector<T>();
    // The limit scales tolerance by the number of shared bands. Magnification 1 makes the
    // square-root factor 1, and smaller magnifications raise it.
    const double limit = std::sqrt(1.0666666666666667 /
                                       (std::min(p.magnification, 1.0) + 0.0666666666666667)) *
                             p.tolerance * static_cast<double>(std::min(srcBands, dstBands));

    std::vector<const T*> s(srcBands);
    std::vector<const T*> d(dstBands);
    for (std::uint32_t r = 0; r < rows; ++r) {
        for (std::uint16_t b = 0; b < srcBands; ++b)
            s[b] = static_cast<const T*>(src.getSampleAddress(0, r, b));
        for (std::uint16_t b = 0; b < dstBands; ++b)
            d[b] = static_cast<const T*>(dst.getSampleAddress(0, r, b));
        // Alpha is taken as the last band of each buffer.
        const T* srcA = srcAlpha ? s[srcBands - 1] : nullptr;
        const T* dstA = dstAlpha ? d[dstBands - 1] : nullptr;

        auto included = [&](std::uint32_t c) -> bool {
            // Exact mode takes a column when source alpha is above the threshold or any band
            // differs from no-data. With neither alpha nor no-data, every column is taken.
            if (p.mode == BVISceneBuffer::kMergeExact) {
                if (srcA)
                    return srcA[c] > threshold;
                if (srcND.empty())
                    return true;
                for (std::uint16_t b = 0; b < srcBands; ++b)
                    if (s[b][c] != srcND[b])
                        return true;
                return false;
            }
            // Strength is the squared distance of the source from its alpha threshold or its
            // no-data pixel. A source exactly at no-data, or alpha at or below the threshold, is
            // never taken.
            double strength = 0.0;
            if (srcA) {
                if (srcA[c] <= threshold)
                    return false;
                const double e = static_cast<double>(srcA[c]) - thr;
                strength = e * e;
            } else if (!srcND.empty()) {
                bool same = true;
                for (std::uint16_t b = 0; b < srcBands; ++b) {
                    const double e = static_cast<double>(s[b][c]) - static_cast<double>(srcND[b]);
                    same = same && s[b][c] == srcND[b];
                    strength += e * e;
                }
                if (same)
                    return false;
            } else {
                return true;
            }
            // A destination that is transparent or exactly no-data always takes the source.
            // Otherwise distance measures it the same way strength measures the source.
            double distance = RunListTraits<T>::fullScale;
            if (dstA) {
                if (dstA[c] <= threshold)
                    return true;
                const double e = static_cast<double>(dstA[c]) - thr;
                distance = e * e;
            } else if (!dstND.empty()) {
                bool same = true;
                distance = 0.0;
                for (std::uint16_t b = 0; b < dstBands; ++b) {
                    const double e = static_cast<double>(d[b][c]) - static_cast<double>(dstND[b]);
                    same = same && d[b][c] == dstND[b];
                    distance += e * e;
                }
                if (same)
                    return true;
            }
            // A column is taken if strength exceeds the limit, if the limit exceeds distance, or
            // if strength is more than twice distance. With limit 3 and strength 4 it is taken.
            return strength > limit || limit > distance || strength > 2.0 * distance;
        };

        BVIRowRuns runs;
        bool inRun = false;
        std::uint32_t first = 0;
        // Consecutive taken columns become inclusive runs: taken columns 2, 3, 4 and 7 yield {2,
        // 4} and {7, 7}.
        for (std::uint32_t c = 0; c < cols; ++c) {
            const bool in = included(c);
            if (in && !inRun) {
                first = c;
                inRun = true;
            } else if (!in && inRun) {
                runs.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(c - 1)});
                inRun = false;
            }
        }
        // A run still open at the end of the row closes at the last common column.
        if (inRun)
            runs.push_back({static_cast<std::int32_t>(first), static_cast<std::int32_t>(cols - 1)});
        // Every row is replaced, including empty ones, within the row count set by the caller's
        // resize.
        out.setRow(r, std::move(runs));
    }
}

// Indices of a no-data pixel must name its samples, in the band's type.
BV_STATUS checkNoData(const BVIPixel& props, const BVIPixel& noData)
{
    // Each band's index must name a sample of noData whose data type equals the band's.
    for (std::uint16_t b = 0; b < props.getNumSamples(); ++b) {
        const BVISample& sample = props.getSample(b);
        if (sample.getIndex() < 0 || sample.getIndex() >= noData.getNumSamples())
            return Status::bandCountMismatch;
        if (noData.getSample(static_cast<std::uint16_t>(sample.getIndex())).getDataType() !=
            sample.getDataType())
            return Status::dataTypeMismatch;
    }
    return Status::success;
}

} // namespace

BV_STATUS BVISceneBuffer::copyFrom(const BVISceneBuffer& src, const BVIRowRunList* runs,
                                   bool blendAlpha)
{
    if (const BV_STATUS st = m_props.checkColorCompatible(src.m_props); st != Status::success)
        return st;
    // With blending off, or no alpha on either side, this is a band-by-band copy over the smaller
    // band count. A type mismatch stops it after earlier bands were already copied.
    if ((!m_props.hasAlpha() && !src.m_props.hasAlpha()) || !blendAlpha) {
        const std::uint16_t bands = std::min(m_numBands, src.m_numBands);
        for (std::uint16_t b = 0; b < bands; ++b)
            if (const BV_STATUS st = copyBand(b, src, b, runs); st != Status::success)
                return st;
        return Status::success;
    }
    // The kernels read both buffers in one type, and every colour band of
    // the destination from the source.
    const BVIDataType type = src.m_props.getCommonDataType();
    if (m_props.getCommonDataType() != type)
        return Status::unsupportedDataType;
    if (src.m_props.getNumColorSamples() < m_props.getNumColorSamples())
        return Status::bandCountMismatch;
    try {
        switch (type) {
        // Each case runs the compositing kernel instantiated for that sample type.
        case UINT8: compositeKernel<std::uint8_t>(*this, src, runs); break;
        case SINT8: compositeKernel<std::int8_t>(*this, src, runs); break;
        case UINT16: compositeKernel<std::uint16_t>(*this, src, runs); break;
        case SINT16: compositeKernel<std::int16_t>(*this, src, runs); break;
        case UINT32: compositeKernel<std::uint32_t>(*this, src, runs); break;
        case SINT32: compositeKernel<std::int32_t>(*this, src, runs); break;
        case FLOAT32: compositeKernel<float>(*this, src, runs); break;
        case FLOAT64: compositeKernel<double>(*this, src, runs); break;
        default: return Status::unsupportedDataType;
        }
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVISceneBuffer::getMergeDataRuns(int mode, const BVISceneBuffer& src,
                                           const BVIPixel* srcNoData, const BVIPixel* dstNoData,
                                           double magnification, double tolerance,
                                           bool blendAlpha, BVIRowRunList& out) const
{
    // Only modes 0 and 1 produce data runs; mask-only merges never reach here.
    if (mode != kMergeExact && mode != kMergeTolerant)
        return Status::invalidArgument;
    const BVIDataType type = m_props.getCommonDataType();
    // The accepted types are exactly those with RunListTraits.
    if (type != UINT8 && type != SINT8 && type != UINT16 && type != SINT16 && type != FLOAT32)
        return Status::badParameter;
    // The source is read in the destination's type.
    if (src.m_props.getCommonDataType() != type)
        return Status::badParameter;
    if (srcNoData)
        if (const BV_STATUS st = checkNoData(src.m_props, *srcNoData); st != Status::success)
            return st;
    if (dstNoData)
        if (const BV_STATUS st = checkNoData(m_props, *dstNoData); st != Status::success)
            return st;
    const RunListParams params{mode, srcNoData, dstNoData, magnification, tolerance, blendAlpha};
    try {
        BVIRowRunList runs;
        // The list is sized to the common row count before the kernel sets each row.
        if (const BV_STATUS st = runs.resize(std::min(m_numRows, src.m_numRows));
            st != Status::success)
            return st;
        switch (type) {
        case UINT8: dataRunKernel<std::uint8_t>(*this, src, params, runs); break;
        case SINT8: dataRunKernel<std::int8_t>(*this, src, params, runs); break;
        case UINT16: dataRunKernel<std::uint16_t>(*this, src, params, runs); break;
        case SINT16: dataRunKernel<std::int16_t>(*this, src, params, runs); break;
        case FLOAT32: dataRunKernel<float>(*this, src, params, runs); break;
        default: return Status::badParameter;
        }
        // out is replaced only after every row succeeded.
        out = std::move(runs);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVISceneBuffer::mergeFrom(int mode, const BVISceneBuffer& src,
                                    const BVIPixel* srcNoData, const BVIPixel* dstNoData,
                                    BVIMaskSource* mask, const BVIScene& scene, double tolerance,
                                    bool blendAlpha)
{
    if (const BV_STATUS st = m_props.checkColorCompatible(src.m_props); st != Status::success)
        return st;
    BVIRowRunList maskRuns;
    // The mask's runs for this scene limit every path below.
    if (mask)
        if (const BV_STATUS st = mask->getMaskRuns(scene, maskRuns, srcNoData);
            st != Status::success)
            return st;
    const BVIRowRunList* maskList = mask ? &maskRuns : nullptr;
    // A source without alpha or no-data has nothing to judge, so a masked copy is all that
    // remains.
    if (!src.m_props.hasAlpha() && !srcNoData)
        return copyFrom(src, maskList, blendAlpha);
    if (mode == kMergeMaskOnly)
        return copyFrom(src, maskList, blendAlpha);
    // Any mode other than 0, 1 or 2 is rejected before runs are built.
    if (mode != kMergeExact && mode != kMergeTolerant)
        return Status::invalidArgument;
    BVIRowRunList dataRuns;
    if (const BV_STATUS st = getMergeDataRuns(mode, src, srcNoData, dstNoData,
                                              scene.getMagnification(), tolerance, blendAlpha,
                                              dataRuns);
        st != Status::success)
        return st;
    // Intersecting keeps only data columns that the mask also marks.
    if (mask)
        if (const BV_STATUS st = dataRuns.intersect(dataRuns, maskRuns); st != Status::success)
            return st;
    return copyFrom(src, &dataRuns, blendAlpha);
}

BV_STATUS BVISceneBuffer::mergeFrom(int mode, const BVISceneBuffer& src,
                                    const BVIPixel* srcNoData, const BVIPixel* dstNoData,
                                    BVIMaskSource* mask, double magnification, double tolerance,
                                    bool blendAlpha)
{
    // The scene covers the whole source window at the given magnification.
    const BVIScene scene(0.0, 0.0, static_cast<double>(src.m_numCols),
                         static_cast<double>(src.m_numRows), magnification);
    return mergeFrom(mode, src, srcNoData, dstNoData, mask, scene, tolerance, blendAlpha);
}

} // namespace Brevant
