/*
 * Builds pixel layouts, each a vector of sample descriptions with a colour space, and keeps that
 * colour space consistent with the samples' colours. Colours are tracked as bit sets, one bit per
 * sample colour, so what a family needs becomes a subset test. A new pixel names its leading
 * samples after its family and may mark its last sample as alpha. Selecting bands works the family
 * out again from the colours that remain.
 */
#include "core/Pixel.h"

#include "core/Image.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <algorithm>
#include <bitset>
#include <new>
#include <span>

namespace Brevant {

namespace {

// Colours numbered 32 or more map to no bit, because a shift that large is undefined, so such
// colours never satisfy a set test.
constexpr std::uint32_t colorBit(BVISampleColor c)
{
    return static_cast<std::uint32_t>(c) < 32 ? (1u << c) : 0u;
}

constexpr std::uint32_t kGraySet = colorBit(GRAY);
constexpr std::uint32_t kRgbSet = colorBit(RED) | colorBit(GREEN) | colorBit(BLUE);
constexpr std::uint32_t kCmySet = colorBit(CYAN) | colorBit(MAGENTA) | colorBit(YELLOW);
constexpr std::uint32_t kRgbkSet = kRgbSet | colorBit(BLACK);
constexpr std::uint32_t kCmykSet = kCmySet | colorBit(BLACK);
constexpr std::uint32_t kAlphaSet = colorBit(ALPHA) | colorBit(PREMULTIPLIED_ALPHA);

// True when every bit of wanted is in set; an empty wanted always passes.
bool contains(std::uint32_t set, std::uint32_t wanted)
{
    return (set & wanted) == wanted;
}

// Returns an empty vector with room for count samples, so later appends up to count do not
// reallocate; bad_alloc becomes BVUtilException with the out-of-memory status.
std::vector<BVISample> allocateSamples(std::size_t count)
{
    try {
        std::vector<BVISample> samples;
        samples.reserve(count);
        return samples;
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

std::vector<BVISample> copySamples(const std::vector<BVISample>& source)
{
    try {
        return source;
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

// Colours given to the leading samples of a new pixel of this family.
std::span<const BVISampleColor> namedColors(BVIColorSpace base)
{
    static constexpr BVISampleColor gray[] = {GRAY};
    static constexpr BVISampleColor rgb[] = {RED, GREEN, BLUE};
    static constexpr BVISampleColor cmyk[] = {CYAN, MAGENTA, YELLOW, BLACK};
    // Families other than these three get no named colours, so their samples stay multispectral
    // apart from a possible alpha.
    switch (base) {
    case GRAYSCALE: return gray;
    case RGB: return rgb;
    case CMYK: return cmyk;
    default: return {};
    }
}

} // namespace

// Example: an RGB family with alpha and four samples gives RED, GREEN and BLUE, then alpha on
// sample 3; each sample is built with its own position as its index.
BVIPixel::BVIPixel(BVIColorSpace colorSpace, std::uint16_t numSamples, BVIDataType dataType)
    : m_samples(allocateSamples(numSamples)), m_colorSpace(colorSpace)
{
    const auto named = namedColors(getBaseColorSpace(colorSpace));
    const bool alpha = colorSpaceHasAlpha(colorSpace);
    for (std::uint16_t i = 0; i < numSamples; ++i)
        m_samples.emplace_back(i, BVI_COLOR_MULTISPECTRAL, dataType);
    for (std::size_t i = 0; i < named.size() && i < m_samples.size(); ++i)
        m_samples[i].setColor(named[i]);
    // Too few samples for colours and alpha: the colours win.
    if (alpha && m_samples.size() > named.size())
        m_samples.back().setColor(colorSpaceIsPremultiplied(colorSpace) ? PREMULTIPLIED_ALPHA : ALPHA);
}

// Delegates to band selection with no list, so the first numSamples copied samples are kept and
// the colour space is worked out again from their colours; a null samples pointer yields a pixel
// with no samples.
BVIPixel::BVIPixel(BVIColorSpace colorSpace, std::uint16_t numSamples, const BVISample* samples)
    : BVIPixel(withSamples(colorSpace, numSamples, samples), nullptr, numSamples)
{
}

BVIPixel BVIPixel::withSamples(BVIColorSpace colorSpace, std::uint16_t numSamples,
                               const BVISample* samples)
{
    BVIPixel pixel;
    pixel.m_colorSpace = colorSpace;
    if (samples != nullptr) {
        pixel.m_samples = allocateSamples(numSamples);
        pixel.m_samples.assign(samples, samples + numSamples);
    }
    return pixel;
}

BVIPixel::BVIPixel(const BVIPixel& source, const std::uint16_t* bandList, std::uint16_t count)
    : m_samples(allocateSamples(count))
{
    const BVIColorSpace base = getBaseColorSpace(source.m_colorSpace);
    // The number of leading colour bands, read from bits 8 to 15 of the base value; zero for
    // multispectral.
    const std::uint32_t colorBands = base == MULTISPECTRAL ? 0 : (base >> 8) & 0xFF;

    std::uint32_t colorSet = 0;
    std::bitset<256> leadingKept;
    for (std::uint16_t i = 0; i < count; ++i) {
        // Indexes past the source's samples are skipped, so the result can hold fewer than count
        // samples; each kept sample keeps the source sample's own index and colour.
        const std::uint16_t m = bandList != nullptr ? bandList[i] : i;
        if (m >= source.m_samples.size())
            continue;
        m_samples.push_back(source.m_samples[m]);
        colorSet |= colorBit(source.m_samples[m].getColor());
        if (m < colorBands)
            leadingKept.set(m);
    }

    bool holds = false;
    switch (base) {
    case BVI_COLORSPACE_INVALID: holds = false; break;
    case GRAYSCALE: holds = contains(colorSet, kGraySet); break;
    case RGB: holds = contains(colorSet, kRgbSet); break;
    case CMY: holds = contains(colorSet, kCmySet); break;
    case RGBK: holds = contains(colorSet, kRgbkSet); break;
    case CMYK: holds = contains(colorSet, kCmykSet); break;
    // Distinct bands: a band listed twice does not stand in for another.
    case YIQ:
    case YIQK: holds = leadingKept.count() == colorBands; break;
    default: holds = true; break;
    }

    // Example: selecting the C, M and Y bands of a CMYK source leaves out BLACK, so CMYK does not
    // hold and the fallback finds CMY.
    BVIColorSpace result = base;
    if (!holds) {
        if (contains(colorSet, kGraySet))
            result = GRAYSCALE;
        else if (contains(colorSet, kRgbSet))
            result = RGB;
        else if (contains(colorSet, kCmySet))
            result = CMY;
        else if (contains(colorSet, kRgbkSet))
            result = RGBK;
        else if (contains(colorSet, kCmykSet))
            result = CMYK;
        else
            result = MULTISPECTRAL;
    }
    // The alpha bits come from the source's colour space, and only when a kept sample is alpha or
    // premultiplied alpha, so dropping the alpha band drops the flag.
    if ((colorSet & kAlphaSet) != 0)
        result = static_cast<BVIColorSpace>(result | (source.m_colorSpace & kColorSpaceAlphaMask));
    m_colorSpace = result;
}

BVIPixel::BVIPixel(const BVIPixel& other)
    : m_samples(copySamples(other.m_samples)), m_colorSpace(other.m_colorSpace)
{
}

// The copy is made before either member changes, so a failed copy leaves this pixel as it was.
BVIPixel& BVIPixel::operator=(const BVIPixel& other)
{
    if (this != &other) {
        m_samples = copySamples(other.m_samples);
        m_colorSpace = other.m_colorSpace;
    }
    return *this;
}

bool BVIPixel::hasAlpha() const
{
    return colorSpaceHasAlpha(m_colorSpace);
}

std::uint16_t BVIPixel::getNumColorSamples() const
{
    const std::uint16_t n = getNumSamples();
    // With alpha, the last sample is not a colour; the n > 0 test keeps an empty pixel from
    // wrapping to 65535.
    return hasAlpha() && n > 0 ? static_cast<std::uint16_t>(n - 1) : n;
}

BVIDataType BVIPixel::getCommonDataType() const
{
    if (m_samples.empty())
        return BVI_DATATYPE_INVALID;
    const BVIDataType type = m_samples.front().getDataType();
    for (const auto& s : m_samples) {
        if (s.getDataType() != type)
            return BVI_DATATYPE_INVALID;
    }
    return type;
}

std::uint32_t BVIPixel::getMaxByteSize() const
{
    std::uint32_t size = 0;
    for (const auto& s : m_samples)
        size = std::max(size, static_cast<std::uint32_t>(s.getByteSize()));
    return size;
}

// Example: three 1-byte samples and one 2-byte sample give 5 here and 2 from getMaxByteSize.
std::uint32_t BVIPixel::getBytesPerPixel() const
{
    std::uint32_t size = 0;
    for (const auto& s : m_samples)
        size += static_cast<std::uint32_t>(s.getByteSize());
    return size;
}

void BVIPixel::setAllFromDouble(double v)
{
    for (auto& s : m_samples)
        s.setValueFromDouble(v);
}

void BVIPixel::setAllToMaximum()
{
    for (auto& s : m_samples)
        s.setToMaximum();
}

void BVIPixel::setAllToMinimum()
{
    for (auto& s : m_samples)
        s.setToMinimum();
}

bool BVIPixel::areAllMaximum() const
{
    // An empty pixel counts as all maximum here and as all minimum below.
    return std::all_of(m_samples.begin(), m_samples.end(),
                       [](const BVISample& s) { return s.isMaximum(); });
}

bool BVIPixel::areAllMinimum() const
{
    return std::all_of(m_samples.begin(), m_samples.end(),
                       [](const BVISample& s) { return s.isMinimum(); });
}

BV_STATUS BVIPixel::getSourceIndices(std::vector<std::uint16_t>& out) const
{
    try {
        out.resize(m_samples.size());
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    for (std::size_t i = 0; i < m_samples.size(); ++i)
        out[i] = static_cast<std::uint16_t>(m_samples[i].getIndex());
    return Status::success;
}

BV_STATUS BVIPixel::checkAgainstSource(const BVIPixel& source) const
{
    // Each sample's index must name a sample of source with the same data type, and the first
    // sample that fails decides the status.
    for (const auto& s : m_samples) {
        const std::int32_t index = s.getIndex();
        if (index < 0 || index >= source.getNumSamples())
            return Status::bandCountMismatch;
        if (source.m_samples[static_cast<std::size_t>(index)].getDataType() != s.getDataType())
            return Status::dataTypeMismatch;
    }
    return Status::success;
}

BV_STATUS BVIPixel::checkSameLayout(const BVIPixel& other, bool compareColorSpace) const
{
    if (m_samples.size() != other.m_samples.size())
        return Status::bandCountMismatch;
    if (compareColorSpace && m_colorSpace != other.m_colorSpace)
        return Status::colorSpaceMismatch;
    // Types are compared position by position, so the same types in a different order do not
    // match.
    for (std::size_t i = 0; i < m_samples.size(); ++i) {
        if (m_samples[i].getDataType() != other.m_samples[i].getDataType())
            return Status::dataTypeMismatch;
    }
    return Status::success;
}

BV_STATUS BVIPixel::checkColorCompatible(const BVIPixel& other) const
{
    // A pixel without alpha counts one extra sample, so an RGB pixel of 3 samples matches an RGBA
    // pixel of 4 (4 against 4), and two RGB pixels also match.
    const std::size_t mine = m_samples.size() + (hasAlpha() ? 0 : 1);
    const std::size_t theirs = other.m_samples.size() + (other.hasAlpha() ? 0 : 1);
    if (mine != theirs)
        return Status::bandCountMismatch;
    if (getBaseColorSpace(m_colorSpace) != getBaseColorSpace(other.m_colorSpace))
        return Status::colorSpaceMismatch;
    // Only colour samples are compared, bounded by the other pixel's size so that index i stays in
    // range for both.
    const std::size_t colors = std::min<std::size_t>(getNumColorSamples(), other.m_samples.size());
    for (std::size_t i = 0; i < colors; ++i) {
        if (m_samples[i].getDataType() != other.m_samples[i].getDataType())
            return Status::dataTypeMismatch;
    }
    return Status::success;
}

std::unique_ptr<BVIPixel> makeDefaultFillPixel(const BVIImage& stage)
{
    try {
        // A background pixel set on the stage is copied as it stands, alpha included.
        if (const BVIPixel* background = stage.getBackgroundPixel())
            return std::make_unique<BVIPixel>(*background);

        auto pixel = std::make_unique<BVIPixel>(stage.getPixelProps());
        const BVIColorSpace base = getBaseColorSpace(pixel->getColorSpace());
        // For CMY families the maximum of every ink is taken as white; all other families take the
        // minimum.
        if (base == CMY || base == CMYK)
            pixel->setAllToMaximum(); // white
        else
            pixel->setAllToMinimum();
        // The alpha sample, which is last by the constructor's convention, is set to maximum so
        // the fill is opaque.
        if (pixel->hasAlpha() && pixel->getNumSamples() > 0)
            pixel->getSample(static_cast<std::uint16_t>(pixel->getNumSamples() - 1)).setToMaximum();
        return pixel;
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

} // namespace Brevant
