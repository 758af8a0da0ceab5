/*
 * Converts a source stage's pixels to another colour space for UINT8, UINT16 and FLOAT32 samples,
 * carrying alpha and any extra bands past the colour bands. Initialisation checks both layouts,
 * then either passes all values through when colour space and band count match, or sets the target
 * layout and converts the source's background, no-data pixel and dynamic range into it. A read
 * runs beginDecode, which plans which own and source bands to read and begins the source read.
 * Each decodeStripInto then reads the source colour bands into a side buffer and converts them
 * into buf's planes or a scratch plane. endDecode ends the source read and drops the plan.
 */
#include "filters/ColorTransformer.h"

#include "core/SampleConvert.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Brevant {

namespace {

constexpr BV_STATUS kUnsupportedTransform = 50202;
constexpr BV_STATUS kDuplicateBands = 50239;

// The conversion formulas; 0 copies the colour bands (equal base spaces).
int formulaFor(BVIColorSpace from, BVIColorSpace to)
{
    // Both spaces are reduced to their base space first, so an alpha variant uses its base's
    // formula.
    from = getBaseColorSpace(from);
    to = getBaseColorSpace(to);
    if (from == to)
        return 0;
    struct Pair {
        BVIColorSpace from;
        BVIColorSpace to;
        int formula;
    };
    static constexpr Pair kPairs[] = {
        {GRAYSCALE, RGB, 1}, {RGB, GRAYSCALE, 2}, {RGB, YIQ, 3},   {YIQ, RGB, 4},  {RGB, CMYK, 5},
        {CMYK, RGB, 6},      {CMYK, RGBK, 7},     {CMYK, YIQK, 8}, {YIQK, CMYK, 9},
    };
    for (const Pair& p : kPairs)
        if (p.from == from && p.to == to)
            return p.formula;
    return -1;
}

// Colour bands of the base colour space (alpha not counted).
std::uint16_t colorBandCount(BVIColorSpace cs)
{
    return static_cast<std::uint16_t>(getColorSpaceBandCount(getBaseColorSpace(cs)));
}

// Colour bands plus the alpha band of the pixel's colour space, limited to
// the bands it has (an alpha space may come without its alpha band).
std::uint16_t colorWidth(const BVIPixel& p)
{
    const auto width = static_cast<std::uint16_t>(getColorSpaceBandCount(p.getColorSpace()));
    return std::min(width, p.getNumSamples());
}

bool supportedType(BVIDataType t)
{
    return t == UINT8 || t == UINT16 || t == FLOAT32;
}

// Stores a formula result: integers round half up and clamp to the type
// (NaN to the minimum) so overshoots saturate instead of wrapping.
template <typename T> T storeValue(double v)
{
    // Example for UINT8: 254.5 becomes floor(255.0) = 255, and -3.2 becomes floor(-2.7) = -3,
    // which clamps to 0. Float results keep NaN and clamp to ±FLT_MAX.
    if constexpr (std::is_integral_v<T>)
        return sampleFromDouble<T>(std::floor(v + 0.5));
    else
        return static_cast<T>(std::isnan(v) ? v : std::clamp(v, -double(FLT_MAX), double(FLT_MAX)));
}

// Planes of one side of a conversion, all with the same row stride.
template <typename T> struct Planes {
    // Four colour planes plus one for alpha; null entries are never read or written.
    T* band[5] = {};
};

// Converts cols x rows pixels; strides in samples.
template <typename T>
void convertPixels(int formula, const Planes<T>& in, std::uint16_t inCount, const Planes<T>& out,
                   std::uint16_t outCount, std::size_t stride, std::uint32_t cols,
                   std::uint32_t rows, float F)
{
    for (std::uint32_t r = 0; r < rows; ++r) {
        const std::size_t base = static_cast<std::size_t>(r) * stride;
        for (std::uint32_t c = 0; c < cols; ++c) {
            const std::size_t at = base + c;
            // At most four colour bands feed a formula; unused input slots stay 0.
            float v[4] = {};
            for (std::uint16_t b = 0; b < inCount && b < 4; ++b)
                v[b] = static_cast<float>(in.band[b][at]);
            double o[4] = {};
            switch (formula) {
            // Copies all four slots; only outCount of them are stored.
            case 0:
                for (std::uint16_t b = 0; b < 4; ++b)
                    o[b] = v[b];
                break;
            case 1: o[0] = o[1] = o[2] = v[0]; break;
            case 2: o[0] = 0.3f * v[0] + 0.6f * v[1] + 0.1f * v[2]; break;
            case 3:
                o[0] = 0.3f * v[0] + 0.6f * v[1] + 0.1f * v[2];
                o[1] = 0.6f * v[0] - 0.28f * v[1] - 0.32f * v[2];
                o[2] = 0.21f * v[0] - 0.53f * v[1] + 0.32f * v[2];
                break;
            case 4:
                o[0] = v[0] + 0.94521606f * v[1] + 0.63271606f * v[2];
                o[1] = v[0] - 0.28935185f * v[1] - 0.6018519f * v[2];
                o[2] = v[0] - 1.099537f * v[1] + 1.712963f * v[2];
                break;
            case 5: {
                // Example with F = 255: RGB (255,128,0) gives C,M,Y = 0,127,255, k = 0 and CMYK
                // (0,127,255,0); grey (100,100,100) gives (0,0,0,155).
                const float cc = F - v[0], m = F - v[1], y = F - v[2];
                const float k = std::min({cc, m, y});
                o[0] = cc - k;
                o[1] = m - k;
                o[2] = y - k;
                o[3] = k;
                break;
            }
            case 6: {
                const float K = v[3];
                const float f = 1.0f - K / F;
                for (int b = 0; b < 3; ++b)
                    o[b] = 0.5f * (F - (f * v[b] + K)) + 0.5f * (F - (K + v[b]) / 2.0f);
                break;
            }
            case 7:
                for (int b = 0; b < 3; ++b)
                    o[b] = F - (v[3] + v[b]) / 2.0f;
                o[3] = std::min({v[0], v[1], v[2]});
                break;
            case 8:
                o[0] = F - 0.5f * v[3] - 0.15f * v[0] - 0.3f * v[1] - 0.05f * v[2];
                o[1] = -0.3f * v[0] + 0.14f * v[1] + 0.16f * v[2];
                o[2] = -0.105f * v[0] + 0.265f * v[1] - 0.16f * v[2];
                o[3] = std::min({v[0], v[1], v[2]});
                break;
            case 9: {
                const float Y = v[0], I = v[1], Q = v[2], K = v[3];
                const float c0 =
                    std::clamp(F - (Y + 0.94521606f * I + 0.63271606f * Q), 0.0f, F);
                const float m0 =
                    std::clamp(F - (Y - 0.28935185f * I - 0.6018519f * Q), 0.0f, F);
                const float y0 = std::clamp(F - (Y - 1.099537f * I + 1.712963f * Q), 0.0f, F);
                // t is twice the smallest clamped C, M or Y value. K is clamped into [0, t] before
                // the part above it, u, is taken back out of each colour.
                const float t = 2.0f * std::min({c0, m0, y0});
                const float k = std::min(t, std::max(K, 0.0f));
                const float u = t - k;
                o[0] = 2.0f * c0 - u;
                o[1] = 2.0f * m0 - u;
                o[2] = 2.0f * y0 - u;
                o[3] = K;
                break;
            }
            default: break;
            }
            // storeValue saturates, so a result outside the type's range becomes its limit instead
            // of wrapping.
            for (std::uint16_t b = 0; b < outCount && b < 4; ++b)
                out.band[b][at] = storeValue<T>(o[b]);
        }
    }
}

// Colour conversion from the source colour bands (`inPlanes`, in the source's
// colour width) into the target colour bands (`outPlanes`, target width).
// An alpha band is carried over, or made opaque when the source has none.
template <typename T>
void convertTyped(BVIColorSpace from, std::uint16_t m, BVIColorSpace to, std::uint16_t n,
                  void* const* inPlanes, void* const* outPlanes, std::size_t stride,
                  std::uint32_t cols, std::uint32_t rows)
{
    Planes<T> in;
    Planes<T> out;
    for (std::uint16_t b = 0; b < m && b < 5; ++b)
        in.band[b] = static_cast<T*>(inPlanes[b]);
    for (std::uint16_t b = 0; b < n && b < 5; ++b)
        out.band[b] = static_cast<T*>(outPlanes[b]);
    // F is the type's full scale: 255, 65535, or 1.0 for float.
    const auto F = static_cast<float>(BVIColorTransformer::getFullScale(
        std::is_same_v<T, std::uint8_t> ? UINT8 : std::is_same_v<T, std::uint16_t> ? UINT16 : FLOAT32));
    const std::uint16_t inColors = colorBandCount(from);
    const std::uint16_t outColors = colorBandCount(to);
    convertPixels<T>(formulaFor(from, to), in, inColors, out, outColors, stride, cols, rows, F);

    // Alpha is written only when the target's alpha band is present. It copies the source alpha
    // when the source has its alpha band, and otherwise is the type maximum.
    if (colorSpaceHasAlpha(to) && n > outColors) {
        T* alpha = out.band[n - 1];
        const T* srcAlpha = colorSpaceHasAlpha(from) && m > inColors ? in.band[m - 1] : nullptr;
        const T opaque = static_cast<T>(sampleTypeMaximum<T>());
        for (std::uint32_t r = 0; r < rows; ++r)
            for (std::uint32_t c = 0; c < cols; ++c) {
                const std::size_t at = static_cast<std::size_t>(r) * stride + c;
                alpha[at] = srcAlpha ? srcAlpha[at] : opaque;
            }
    }
}

BV_STATUS convertColors(BVIDataType type, BVIColorSpace from, std::uint16_t m, BVIColorSpace to,
                        std::uint16_t n, void* const* inPlanes, void* const* outPlanes, std::size_t stride,
                        std::uint32_t cols, std::uint32_t rows)
{
    // Planes holds five pointers, so neither side may have more than five bands.
    if (formulaFor(from, to) < 0)
        return kUnsupportedTransform;
    // Every colour band must be there; only an alpha band may be missing.
    if (m < colorBandCount(from) || n < colorBandCount(to) || m > 5 || n > 5)
        return Status::bandCountMismatch;
    switch (type) {
    case UINT8:
        convertTyped<std::uint8_t>(from, m, to, n, inPlanes, outPlanes, stride, cols, rows);
        return Status::success;
    case UINT16:
        convertTyped<std::uint16_t>(from, m, to, n, inPlanes, outPlanes, stride, cols, rows);
        return Status::success;
    case FLOAT32:
        convertTyped<float>(from, m, to, n, inPlanes, outPlanes, stride, cols, rows);
        return Status::success;
    default: return Status::filterUnsupportedDataType;
    }
}

// `from`'s values on the layout `sp`; samples of another size stay at the
// minimum.
BVIPixel onSourceLayout(const BVIPixel& sp, const BVIPixel& from)
{
    // Starts at the minimum so a sample `from` lacks, or has at another byte size, gets a defined
    // value.
    BVIPixel in = sp;
    in.setAllToMinimum();
    for (std::uint16_t b = 0; b < sp.getNumSamples() && b < from.getNumSamples(); ++b)
        if (from.getSample(b).getByteSize() == in.getSample(b).getByteSize())
            in.getSample(b).setValueBytes(from.getSample(b).getValueBytes());
    return in;
}

// One pixel of the source layout `sp` in the layout `props`: the colour bands
// converted, the further bands carried over.
BV_STATUS convertPixel(const BVIPixel& sp, const BVIPixel& props, const BVIPixel& from,
                       BVIPixel& to)
{
    const BVIDataType type = sp.getCommonDataType();
    const auto size = static_cast<std::size_t>(getDataTypeByteSize(type));
    const std::uint16_t m = colorWidth(sp);
    const std::uint16_t n = colorWidth(props);
    const std::uint16_t srcCount = sp.getNumSamples();
    const std::uint16_t count = props.getNumSamples();
    const BVIPixel in = onSourceLayout(sp, from);
    to = props;
    to.setAllToMinimum();
    // Each band is one 8-byte cell, wider than any supported sample, so convertColors can run on a
    // one-pixel image with stride 1.
    alignas(8) unsigned char inBytes[5][8] = {};
    alignas(8) unsigned char outBytes[5][8] = {};
    void* inPlanes[5] = {};
    void* outPlanes[5] = {};
    for (std::uint16_t b = 0; b < m && b < 5; ++b) {
        std::memcpy(inBytes[b], in.getSample(b).getValueBytes(), size);
        inPlanes[b] = inBytes[b];
    }
    for (std::uint16_t b = 0; b < n && b < 5; ++b)
        outPlanes[b] = outBytes[b];
    if (BV_STATUS st = convertColors(type, sp.getColorSpace(), m, props.getColorSpace(), n,
                                     inPlanes, outPlanes, 1, 1, 1))
        return st;
    for (std::uint16_t b = 0; b < n && b < count; ++b)
        to.getSample(b).setValueBytes(outBytes[b]);
    // An extra own band b comes from source band b + m - n, the same offset past the colour width.
    // Example: RGB with 4 samples (m=3) to CMYK with 5 (n=4) takes band 4 from source band 3.
    for (std::uint16_t b = n; b < count; ++b) {
        const int s = b + m - n;
        if (s >= 0 && s < srcCount)
            to.getSample(b).setValueBytes(in.getSample(static_cast<std::uint16_t>(s)).getValueBytes());
    }
    return Status::success;
}

} // namespace

BVIColorTransformer::BVIColorTransformer() = default;
BVIColorTransformer::~BVIColorTransformer() = default;

double BVIColorTransformer::getFullScale(BVIDataType type)
{
    switch (type) {
    case UINT8: return 255.0;
    case UINT16: return 65535.0;
    // Nominal range of floating samples; FLT_MAX would give no usable results.
    case FLOAT32: return 1.0;
    default: return 0.0;
    }
}

bool BVIColorTransformer::canTransform(const BVIPixel& source, const BVIPixel& target)
{
    if (formulaFor(source.getColorSpace(), target.getColorSpace()) < 0)
        return false;
    const BVIDataType type = source.getCommonDataType();
    if (type != target.getCommonDataType() || !supportedType(type))
        return false;
    // Alpha counts as an extra band here. Example: RGB with 4 samples to CMYK with 5 has 1 extra
    // on each side and passes; RGB with 3 samples to CMYK with 5 does not.
    const int sourceExtra = source.getNumSamples() - colorBandCount(source.getColorSpace());
    const int targetExtra = target.getNumSamples() - colorBandCount(target.getColorSpace());
    return sourceExtra == targetExtra && sourceExtra >= 0;
}

BV_STATUS BVIColorTransformer::initialize(BVIImageStage* source, const BVIPixel& target)
{
    if (!source)
        return Status::nullPointer;
    if (!canTransform(source->getPixelProps(), target))
        return kUnsupportedTransform;
    return guardStatus([&] { return initializeFrom(*source, target); });
}

BV_STATUS BVIColorTransformer::initializeFrom(BVIImageStage& source, const BVIPixel& target)
{
    if (BV_STATUS st = BVIImageFilter::initialize(&source))
        return st;
    // Clears a band plan left from before, since the layout may change.
    clearReadProps();
    const BVIPixel& sp = source.getPixelProps();
    // Identity needs the same colour space and sample count; two spaces with the same base but
    // different spaces still convert through formula 0.
    m_identity = sp.getColorSpace() == target.getColorSpace() &&
                 sp.getNumSamples() == target.getNumSamples();
    if (m_identity)
        return takeSourceValues(source);

    // The target keeps the source's data type, which canTransform required the target to share.
    const BVIPixel props(target.getColorSpace(), target.getNumSamples(), sp.getCommonDataType());
    if (BV_STATUS st = setPixelProps(props))
        return st;
    if (BV_STATUS st = convertFillPixels(source, props))
        return st;
    return convertDynamicRange(source, props);
}

BV_STATUS BVIColorTransformer::takeSourceValues(const BVIImageStage& source)
{
    if (BV_STATUS st = setPixelProps(source.getPixelProps()))
        return st;
    if (BV_STATUS st = setDynamicRange(source.getMinDynamicRange(), source.getMaxDynamicRange()))
        return st;
    if (BV_STATUS st = setBackgroundPixel(source.getBackgroundPixel()))
        return st;
    return setNoDataPixel(source.getNoDataPixel());
}

// The source's background and no-data pixels in the layout `props`.
BV_STATUS BVIColorTransformer::convertFillPixels(const BVIImageStage& source, const BVIPixel& props)
{
    const BVIPixel& sp = source.getPixelProps();
    if (const BVIPixel* given = source.getBackgroundPixel()) {
        BVIPixel converted;
        if (BV_STATUS st = convertPixel(sp, props, *given, converted))
            return st;
        if (BV_STATUS st = setBackgroundPixel(&converted))
            return st;
    }
    if (const BVIPixel* given = source.getNoDataPixel()) {
        BVIPixel converted;
        if (BV_STATUS st = convertPixel(sp, props, *given, converted))
            return st;
        if (BV_STATUS st = setNoDataPixel(&converted))
            return st;
    }
    return Status::success;
}

// Each band's range from the source band it comes from; a colour band whose
// source band is not there keeps the type's full range.
BV_STATUS BVIColorTransformer::convertDynamicRange(const BVIImageStage& source,
                                                   const BVIPixel& props)
{
    const BVIPixel& sp = source.getPixelProps();
    const BVIPixel& srcMin = source.getMinDynamicRange();
    const BVIPixel& srcMax = source.getMaxDynamicRange();
    const std::uint16_t m = colorWidth(sp);
    const std::uint16_t n = colorWidth(props);
    BVIPixel min = props;
    BVIPixel max = props;
    min.setAllToMinimum();
    max.setAllToMaximum();
    const bool srcAlpha = colorSpaceHasAlpha(sp.getColorSpace()) && m > colorBandCount(sp.getColorSpace());
    // -1 when the source alpha band is absent, so copyRange leaves the target alpha at the full
    // range.
    const int srcAlphaBand = srcAlpha ? m - 1 : -1;
    const int srcColors = colorBandCount(sp.getColorSpace());
    const bool dstAlpha = colorSpaceHasAlpha(props.getColorSpace()) &&
                          n > colorBandCount(props.getColorSpace());
    const int dstAlphaBand = dstAlpha ? n - 1 : -1;
    // A source band beyond the source range pixels leaves the type's full range in place.
    auto copyRange = [&](std::uint16_t dst, int src) {
        if (src < 0 || src >= srcMin.getNumSamples() || src >= srcMax.getNumSamples())
            return;
        min.getSample(dst).setValueBytes(srcMin.getSample(static_cast<std::uint16_t>(src)).getValueBytes());
        max.getSample(dst).setValueBytes(srcMax.getSample(static_cast<std::uint16_t>(src)).getValueBytes());
    };
    for (std::uint16_t i = 0; i < props.getNumSamples(); ++i) {
        // Example: RGB with one extra band (m=3, 4 samples) to CMYK with 5 (n=4). Bands 0 to 3
        // take source ranges 0, 1, 2 and 0, and band 4 takes source band 3.
        if (i == dstAlphaBand)
            copyRange(i, srcAlphaBand);
        else if (i >= n)
            copyRange(i, i + m - n); // an extra band keeps its source's range
        else // a colour band never takes an extra band's range
            copyRange(i, i < srcColors ? i : 0);
    }
    return setDynamicRange(min, max);
}

std::uint32_t BVIColorTransformer::getModifications(const BVIScene& scene) const
{
    const BVIImageStage* source = getPreviousStage();
    // With no source the change is reported as unknown.
    const std::uint32_t mods = source ? source->getModifications(scene) : kModUnknown;
    return m_identity ? mods : (mods | kModTransformedColorSpace);
}

void BVIColorTransformer::clearReadProps()
{
    m_ownReadProps.reset();
    m_sourceReadProps.reset();
}

BV_STATUS BVIColorTransformer::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return Status::badContext;
    // In identity mode the request goes to the source unchanged.
    const BV_STATUS st = guardStatus([&] {
        return m_identity ? source->beginRead(props, scene)
                          : beginConvertedRead(*source, props, scene);
    });
    // A read that did not begin keeps no band plan.
    if (st != Status::success)
        clearReadProps();
    return st;
}

BV_STATUS BVIColorTransformer::beginConvertedRead(BVIImageStage& source, const BVIPixel& props,
                                                  const BVIScene& scene)
{
    clearReadProps();
    if (BV_STATUS st = takeRequestedBands(props))
        return st;
    planBands(colorWidth(getPixelProps()), colorWidth(source.getPixelProps()));
    // Both read layouts list bands in plan order, which placeOwnBands and placeSourceBands index
    // by position.
    m_ownReadProps = std::make_unique<BVIPixel>(
        getPixelProps(), m_ownReadBands.data(), static_cast<std::uint16_t>(m_ownReadBands.size()));
    m_sourceReadProps = std::make_unique<BVIPixel>(
        source.getPixelProps(), m_sourceReadBands.data(),
        static_cast<std::uint16_t>(m_sourceReadBands.size()));
    // A source alpha band beside extra bands can leave an extra band
    // without a source band to come from.
    if (m_sourceReadProps->getNumSamples() != m_sourceReadBands.size())
        return Status::bandCountMismatch;
    return source.beginRead(*m_sourceReadProps, scene);
}

BV_STATUS BVIColorTransformer::takeRequestedBands(const BVIPixel& props)
{
    m_requested.clear();
    m_ownReadBands.clear();
    m_sourceReadBands.clear();
    for (std::uint16_t i = 0; i < props.getNumSamples(); ++i) {
        const std::int32_t index = props.getSample(i).getIndex();
        // Each requested index must name one of this filter's own bands.
        if (index < 0 || index >= getPixelProps().getNumSamples())
            return Status::bandCountMismatch;
        m_requested.push_back(static_cast<std::uint16_t>(index));
    }
    return Status::success;
}

// Own bands to read and source bands to read them from, with n own and m
// source colour bands. The colour bands are converted together: all of
// them are read when any is asked for, in their own planes unless the
// request starts with them in order.
void BVIColorTransformer::planBands(std::uint16_t n, std::uint16_t m)
{
    // Example: own RGB plus one extra (n=3) from CMYK plus one extra (m=4). Request {3,1} reads
    // own {0,1,2,3} and source {0,1,2,3,4}. Request {3} reads own {3} and source {4} only. Request
    // {0,1,2,3} is in place.
    m_colorNeeded = std::any_of(m_requested.begin(), m_requested.end(),
                                [&](std::uint16_t b) { return b < n; });
    // In place means the first n requested bands are 0 to n-1 in order, so all colour outputs
    // already have a plane in buf.
    m_colorInPlace = m_requested.size() >= n;
    for (std::uint16_t b = 0; b < n && m_colorInPlace; ++b)
        m_colorInPlace = m_requested[b] == b;

    if (m_colorNeeded && !m_colorInPlace) {
        for (std::uint16_t b = 0; b < n; ++b)
            m_ownReadBands.push_back(b);
        for (std::uint16_t b : m_requested)
            if (b >= n)
                m_ownReadBands.push_back(b);
    } else {
        m_ownReadBands = m_requested;
    }
    if (m_colorNeeded)
        for (std::uint16_t b = 0; b < m; ++b)
            m_sourceReadBands.push_back(b);
    for (std::uint16_t b : m_ownReadBands)
        if (!m_colorNeeded || b >= n)
            m_sourceReadBands.push_back(static_cast<std::uint16_t>(b + m - n));
}

BV_STATUS BVIColorTransformer::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return Status::badContext;
    return guardStatus([&] {
        return m_identity ? source->readStripInto(buf, strip) : readConverted(*source, buf, strip);
    });
}

// The strip must ask for the bands of the read, each once.
BV_STATUS BVIColorTransformer::checkStripBands(const BVISceneBuffer& buf) const
{
    if (!m_ownReadProps || !m_sourceReadProps)
        return Status::badContext;
    if (buf.getNumBands() != m_requested.size())
        return Status::bandCountMismatch;
    // buf must list exactly the requested bands in order. Repeats are refused because each own
    // band gets only one plane.
    for (std::uint16_t i = 0; i < buf.getNumBands(); ++i)
        if (buf.getSourceBandIndex(i) != m_requested[i])
            return Status::badParameter;
    for (std::size_t i = 0; i < m_requested.size(); ++i)
        for (std::size_t j = i + 1; j < m_requested.size(); ++j)
            if (m_requested[i] == m_requested[j])
                return kDuplicateBands;
    return Status::success;
}

BV_STATUS BVIColorTransformer::readConverted(BVIImageStage& source, BVISceneBuffer& buf,
                                             const BVIScene& strip)
{
    if (BV_STATUS st = checkStripBands(buf))
        return st;
    const std::uint16_t n = colorWidth(getPixelProps());
    const std::uint16_t m = colorWidth(source.getPixelProps());
    std::unique_ptr<BVISceneBuffer> scratch;
    // Own planes are placed first because the source's extra-band planes point at them.
    const std::vector<void*> ownPlanes = placeOwnBands(buf, scratch);
    std::unique_ptr<BVISceneBuffer> colors;
    std::vector<void*> sourcePlanes = placeSourceBands(buf, n, m, ownPlanes, colors);

    // Source extra bands land directly in their output planes; only the colour bands pass through
    // `colors`.
    BVISceneBuffer sourceBuf(*m_sourceReadProps, buf.getNumCols(), buf.getNumRows(),
                             sourcePlanes.data(), buf.getTotalNumCols());
    if (BV_STATUS st = source.readStripInto(sourceBuf, strip))
        return st;
    // Without colour bands the extra bands are already in place and nothing is converted.
    if (!m_colorNeeded)
        return Status::success;
    const BVIDataType type = m_ownReadProps->getNumSamples() > 0
                                 ? m_ownReadProps->getSample(0).getDataType()
                                 : BVI_DATATYPE_INVALID;
    // One stride serves every plane because `colors` and the scratch buffer are built with buf's
    // total column count.
    return convertColors(type, source.getPixelProps().getColorSpace(), m,
                         getPixelProps().getColorSpace(), n, sourcePlanes.data(),
                         ownPlanes.data(), buf.getTotalNumCols(), buf.getNumCols(),
                         buf.getNumRows());
}

// Planes of every own read band: buf's when requested, else scratch.
std::vector<void*> BVIColorTransformer::placeOwnBands(
    const BVISceneBuffer& buf, std::unique_ptr<BVISceneBuffer>& scratch) const
{
    std::vector<void*> planes(m_ownReadBands.size(), nullptr);
    for (std::size_t k = 0; k < m_ownReadBands.size(); ++k) {
        const std::uint16_t b = m_ownReadBands[k];
        const auto want = m_ownReadProps->getSample(static_cast<std::uint16_t>(k)).getByteSize();
        const std::int32_t at = buf.findBandBySourceIndex(b);
        // buf's plane is used only when it holds the band at the planned sample size; anything
        // else goes to scratch.
        if (at >= 0 &&
            buf.getPixelProps().getSample(static_cast<std::uint16_t>(at)).getByteSize() == want) {
            planes[k] = buf.getBandData(static_cast<std::uint16_t>(at));
            continue;
        }
        // Every band buf cannot take shares one scratch plane, so each overwrites the last and
        // none is returned to the caller.
        if (!scratch) {
            const BVIPixel one(*m_ownReadProps, nullptr, 1);
            scratch = std::make_unique<BVISceneBuffer>(one, buf.getNumCols(), buf.getNumRows(),
                                                       nullptr, buf.getTotalNumCols());
        }
        planes[k] = scratch->getBandData(0);
    }
    return planes;
}

// Planes of the source read bands: the colour bands go to a buffer of their
// own, `colors`, to be converted from; extra bands land in their own read
// planes directly.
std::vector<void*> BVIColorTransformer::placeSourceBands(
    const BVISceneBuffer& buf, std::uint16_t n, std::uint16_t m,
    const std::vector<void*>& ownPlanes, std::unique_ptr<BVISceneBuffer>& colors) const
{
    std::vector<void*> planes(m_sourceReadBands.size(), nullptr);
    std::size_t next = 0;
    if (m_colorNeeded) {
        const BVIPixel colorProps(*m_sourceReadProps, nullptr, m);
        colors = std::make_unique<BVISceneBuffer>(colorProps, buf.getNumCols(), buf.getNumRows(),
                                                  nullptr, buf.getTotalNumCols());
        for (std::uint16_t b = 0; b < m; ++b)
            planes[next++] = colors->getBandData(b);
    }
    // Fills the remaining planes in the same order planBands appended the extra source bands.
    for (std::size_t k = 0; k < m_ownReadBands.size() && next < planes.size(); ++k)
        if (!m_colorNeeded || m_ownReadBands[k] >= n)
            planes[next++] = ownPlanes[k];
    return planes;
}

BV_STATUS BVIColorTransformer::endDecode()
{
    BVIImageStage* source = getPreviousStage();
    if (!source)
        return Status::badContext;
    // The plan is cleared even when the source's endRead fails.
    clearReadProps();
    return guardStatus([&] { return source->endRead(); });
}

} // namespace Brevant
