/*
 * Removes the alpha band from a source stage and replaces each pixel whose alpha is below a
 * threshold with a fill value. initialize decides whether the source has alpha and sets this
 * stage's properties to the source's first bands. beginDecode must run before decoding: it asks
 * the source for the requested bands plus the alpha band. decodeStripInto reads into a temporary
 * buffer of that layout and copies each band into the caller's buffer. It then overwrites masked
 * columns with the no-data value. Errors raised inside the copyProperty lambdas are thrown as
 * BVUtilException.
 */
#include "filters/AlphaMaskFilter.h"

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace Brevant {

namespace {

double thresholdFor(BVIDataType type)
{
    switch (type) {
    // The threshold is chosen by the source's common data type. For signed integers it is 0, so
    // only negative alpha masks a pixel.
    case UINT8: return 127.5;
    case UINT16: return 32767.5;
    case UINT32: return 2147483647.5;
    case FLOAT32:
    case FLOAT64: return 0.5;
    case SINT8:
    case SINT16:
    case SINT32: return 0.0;
    default: return 1.0;
    }
}

// Marks the columns of one alpha row whose alpha is at or above the threshold.
template <typename T>
void markKept(const unsigned char* row, std::uint32_t cols, T threshold,
              std::vector<unsigned char>& keep)
{
    for (std::uint32_t c = 0; c < cols; ++c) {
        T alpha;
        // memcpy reads the sample without requiring the row to be aligned for T.
        std::memcpy(&alpha, row + static_cast<std::size_t>(c) * sizeof(T), sizeof(T));
        keep[c] = alpha < threshold ? 0 : 1;
    }
}

// Integer thresholds truncate (127.5 -> 127); values outside a type clamp.
template <typename T>
T integerThreshold(double t)
{
    // As an example, UINT8 gives 127, so alpha 127 is kept and 126 is masked. Float types compare
    // against 0.5 directly.
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    const double v = t < lo ? lo : (t > hi ? hi : t);
    return static_cast<T>(v);
}

BV_STATUS markRow(BVIDataType type, const unsigned char* row, std::uint32_t cols,
                  double threshold, std::vector<unsigned char>& keep)
{
    switch (type) {
    case UINT8: markKept(row, cols, integerThreshold<std::uint8_t>(threshold), keep); break;
    case SINT8: markKept(row, cols, integerThreshold<std::int8_t>(threshold), keep); break;
    case UINT16: markKept(row, cols, integerThreshold<std::uint16_t>(threshold), keep); break;
    case SINT16: markKept(row, cols, integerThreshold<std::int16_t>(threshold), keep); break;
    case UINT32: markKept(row, cols, integerThreshold<std::uint32_t>(threshold), keep); break;
    case SINT32: markKept(row, cols, integerThreshold<std::int32_t>(threshold), keep); break;
    case FLOAT32: markKept(row, cols, static_cast<float>(threshold), keep); break;
    case FLOAT64: markKept(row, cols, threshold, keep); break;
    // The threshold value for other types is never used, because this case fails first.
    default: return Status::filterUnsupportedDataType;
    }
    return Status::success;
}

} // namespace

BV_STATUS BVIAlphaMaskFilter::initialize(BVIImageStage* source, const BVIPixel* fill)
{
    if (!source)
        return Status::nullPointer;
    const BVIPixel& sourceProps = source->getPixelProps();
    const std::uint16_t bands = sourceProps.getNumSamples();
    const BVIColorSpace cs = sourceProps.getColorSpace();
    // The source has alpha when its colour space differs from its base colour space. kept then
    // drops the last band, so RGBA with 4 bands keeps 3. Zero bands fails whether or not there is
    // alpha.
    const bool hasAlpha = cs != getBaseColorSpace(cs);
    const std::uint16_t kept = hasAlpha && bands > 0 ? static_cast<std::uint16_t>(bands - 1) : bands;
    if (kept == 0)
        return Status::bandCountMismatch;
    // The fill has the source's layout, with or without its alpha band.
    if (fill) {
        if (fill->getNumSamples() != bands && fill->getNumSamples() != kept)
            return Status::bandCountMismatch;
        // Data types are compared only for the kept bands. A fill's alpha band, if it has one, is
        // not checked.
        for (std::uint16_t i = 0; i < kept; ++i)
            if (fill->getSample(i).getDataType() != sourceProps.getSample(i).getDataType())
                return Status::dataTypeMismatch;
    }

    // The threshold is set before the base initialize, while m_hasAlpha and the reading layout
    // change only after it succeeds. A stale layout from an earlier source is dropped.
    m_alphaThreshold = thresholdFor(sourceProps.getCommonDataType());
    if (BV_STATUS st = BVIImageFilter::initialize(source))
        return st;
    m_hasAlpha = hasAlpha;
    m_readingPixel.reset();

    return copyProperty([&] {
        // Band selection keeps the colour order: RGBA becomes RGB, never BGR.
        auto firstBands = [&](const BVIPixel& p) { return BVIPixel(p, nullptr, kept); };
        // Pixels of another layout than the source's cannot be restricted.
        auto usable = [&](const BVIPixel* p) { return p && p->getNumSamples() >= kept; };
        if (BV_STATUS s = setPixelProps(firstBands(sourceProps)))
            throw BVUtilException(s);
        if (BV_STATUS s = setDynamicRange(firstBands(source->getMinDynamicRange()),
                                          firstBands(source->getMaxDynamicRange())))
            throw BVUtilException(s);
        // A fill, when given, becomes both the background and the no-data pixel. A pixel with
        // fewer than kept bands clears the property to nullptr instead.
        const BVIPixel* background = fill ? fill : source->getBackgroundPixel();
        const BVIPixel* noData = fill ? fill : source->getNoDataPixel();
        std::optional<BVIPixel> value;
        if (usable(background))
            value.emplace(firstBands(*background));
        if (BV_STATUS s = setBackgroundPixel(value ? &*value : nullptr))
            throw BVUtilException(s);
        value.reset();
        if (usable(noData))
            value.emplace(firstBands(*noData));
        if (BV_STATUS s = setNoDataPixel(value ? &*value : nullptr))
            throw BVUtilException(s);
    });
}

std::uint32_t BVIAlphaMaskFilter::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* source = getPreviousStage();
    if (!source)
        return kModUnknown;
    std::uint32_t bits = source->getModifications(scene);
    // The mask and alpha-interpretation bits are added only when the source actually has an alpha
    // band.
    if (m_hasAlpha)
        bits |= kModMasked | kModInterpretedAlpha;
    return bits;
}

BV_STATUS BVIAlphaMaskFilter::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return Status::badContext;
    // Clearing first means that, after a failed begin, decodeStripInto passes reads straight to
    // the source.
    m_readingPixel.reset();
    if (!m_hasAlpha)
        return source->beginRead(props, scene);

    const BVIPixel& sourceProps = source->getPixelProps();
    const std::uint16_t alphaBand = static_cast<std::uint16_t>(sourceProps.getNumSamples() - 1);
    BV_STATUS st = copyProperty([&] {
        std::vector<std::uint16_t> bands;
        bands.reserve(static_cast<std::size_t>(props.getNumSamples()) + 1);
        // Each requested band must name a source band before the alpha band. For RGBA with
        // requested indices {0, 2}, the source is asked for {0, 2, 3}.
        for (std::uint16_t i = 0; i < props.getNumSamples(); ++i) {
            const std::int32_t index = props.getSample(i).getIndex();
            // The alpha band is not part of this stage's layout.
            if (index < 0 || index >= alphaBand)
                throw BVUtilException(Status::bandCountMismatch);
            bands.push_back(static_cast<std::uint16_t>(index));
        }
        // Alpha is appended last, so in the reading layout its index equals the number of
        // requested bands.
        bands.push_back(alphaBand);
        m_readingPixel.emplace(sourceProps, bands.data(), static_cast<std::uint16_t>(bands.size()));
    });
    if (st)
        return st;
    return source->beginRead(*m_readingPixel, scene);
}

BV_STATUS BVIAlphaMaskFilter::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return Status::badContext;
    if (!m_hasAlpha || !m_readingPixel)
        return source->readStripInto(buf, strip);

    const std::int64_t cols64 = strip.getNumCols();
    const std::int64_t rows64 = strip.getNumRows();
    // The strip must fit inside the caller's buffer. Negative sizes are rejected before the casts
    // to unsigned.
    if (cols64 < 0 || rows64 < 0 || cols64 > buf.getNumCols() || rows64 > buf.getNumRows())
        return Status::bufferSizeMismatch;
    const auto cols = static_cast<std::uint32_t>(cols64);
    const auto rows = static_cast<std::uint32_t>(rows64);
    const std::uint16_t bands = buf.getNumBands();
    // The caller's buffer must hold exactly the requested bands, one fewer than the reading
    // layout.
    if (m_readingPixel->getNumSamples() != bands + 1)
        return Status::bandCountMismatch;

    std::unique_ptr<BVISceneBuffer> temp;
    if (BV_STATUS st = BVISceneBuffer::create(*m_readingPixel, cols, rows, temp))
        return st;
    if (BV_STATUS st = source->readStripInto(*temp, strip))
        return st;
    // Empty strips still go through the source read, but there is nothing to mask.
    if (cols == 0 || rows == 0)
        return Status::success;

    const BVIDataType alphaType = m_readingPixel->getSample(bands).getDataType();
    const BVIPixel* noData = getNoDataPixel();
    BV_STATUS st = copyProperty([&] {
        std::vector<unsigned char> keep(cols);
        // Fill value of each band in that band's own type.
        std::vector<BVISample> fills;
        fills.reserve(bands);
        for (std::uint16_t b = 0; b < bands; ++b) {
            BVISample sample = buf.getPixelProps().getSample(b);
            if (temp->getPixelProps().getSample(b).getDataType() != sample.getDataType())
                throw BVUtilException(Status::dataTypeMismatch);
            const std::int32_t index = sample.getIndex();
            // A band without a matching no-data sample is filled with 0. The value is converted
            // into the band's own type, so its bytes can be copied directly.
            double v = 0.0;
            if (noData && index >= 0 && index < noData->getNumSamples())
                v = noData->getSample(static_cast<std::uint16_t>(index)).getValueAsDouble();
            sample.setValueFromDouble(v);
            fills.push_back(sample);
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            // keep is rebuilt for every row, because markRow overwrites all cols entries.
            const auto* alphaRow =
                static_cast<const unsigned char*>(temp->getSampleAddress(0, r, bands));
            if (BV_STATUS s = markRow(alphaType, alphaRow, cols, m_alphaThreshold, keep))
                throw BVUtilException(s);
            for (std::uint16_t b = 0; b < bands; ++b) {
                const auto size = static_cast<std::size_t>(fills[b].getByteSize());
                const auto* src = static_cast<const unsigned char*>(temp->getSampleAddress(0, r, b));
                auto* dst = static_cast<unsigned char*>(buf.getSampleAddress(0, r, b));
                // The band's whole row is copied first, then masked columns are overwritten one
                // sample at a time. The data-type check above guarantees that source and
                // destination sample sizes match.
                std::memcpy(dst, src, size * cols);
                for (std::uint32_t c = 0; c < cols; ++c)
                    if (!keep[c])
                        std::memcpy(dst + c * size, fills[b].getValueBytes(), size);
            }
        }
    });
    return st;
}

} // namespace Brevant
