/*
 * Reversible integer colour transform between RGB and a YIQ-style triple held in bands 0-2, made
 * of lifting steps whose 14-bit fixed-point products are rounded by scaled(). inverse retraces
 * forward's steps in reverse order, so in-range values come back exactly. apply runs either
 * direction over a rectangle of rows through forEach. createTransformer picks the direction when
 * the image and the requested band set qualify.
 */
#include "korvid/coding/KV3YIQTransform.h"

namespace Brevant::KV3ColorTransformSupport {

namespace {

// x / 2^14 rounded half up. The products of 14-bit factors with coefficients
// and their differences need more than 32 bits, so everything runs in 64.
constexpr std::int64_t scaled(std::int64_t x)
{
    // The arithmetic shift floors, so halves round up for either sign; e.g. 24576 (1.5 x 2^14)
    // gives 2 and -8192 gives 0.
    return (x + 8192) >> 14;
}

template <typename Step>
void forEach(const std::array<std::int32_t*, 3>& bands, std::size_t rowStride,
             std::size_t firstColumn, std::size_t width, std::size_t rows, Step step)
{
    for (std::size_t r = 0; r < rows; ++r) {
        // Each row of each band starts rowStride values after the previous one, offset by
        // firstColumn.
        const std::size_t base = r * rowStride + firstColumn;
        std::int32_t* b0 = bands[0] + base;
        std::int32_t* b1 = bands[1] + base;
        std::int32_t* b2 = bands[2] + base;
        for (std::size_t x = 0; x < width; ++x)
            step(b0[x], b1[x], b2[x]);
    }
}

} // namespace

void YIQ2RGB::inverse(std::int32_t& c0, std::int32_t& c1, std::int32_t& c2)
{
    // All zeros map to all zeros through the steps too; this only skips the work.
    if (c0 == 0 && c1 == 0 && c2 == 0)
        return;
    const std::int64_t y = c0;
    const std::int64_t i = c1;
    const std::int64_t q = c2;
    // Recovers forward's g2 by undoing its last step; e.g. (100, 0, 0) gives t = 100, then i2 = 0,
    // y2 = 0, t2 = 100 and RGB (100, 100, 100).
    const std::int64_t t = q + y - scaled(19637 * i);
    const std::int64_t i2 = i - scaled(19309 * (y - t));
    const std::int64_t y2 = y - t - scaled(-22640 * i2);
    const std::int64_t t2 = t - scaled(24279 * i2 - 11469 * y2);
    // Outputs of out-of-range inputs wrap; in-range inputs come back exactly.
    c0 = static_cast<std::int32_t>(y2 + t2);
    c1 = static_cast<std::int32_t>(t2);
    c2 = static_cast<std::int32_t>(i2 + t2);
}

void RGB2YIQ::forward(std::int32_t& c0, std::int32_t& c1, std::int32_t& c2)
{
    const std::int64_t r = c0;
    const std::int64_t g = c1;
    const std::int64_t b = c2;
    const std::int64_t a = r - g;
    const std::int64_t d = b - g;
    // Gray input has a = d = 0, so y and i stay 0 and, e.g., (100, 100, 100) becomes (100, 0, 0).
    std::int64_t y = a + scaled(-22640 * d);
    const std::int64_t i = d + scaled(19309 * y);
    const std::int64_t g2 = g + scaled(24279 * d - 11469 * a);
    y += g2;
    const std::int64_t q = g2 + scaled(19637 * i) - y;
    c0 = static_cast<std::int32_t>(y);
    c1 = static_cast<std::int32_t>(i);
    c2 = static_cast<std::int32_t>(q);
}

void YIQ2RGB::apply(const std::array<std::int32_t*, 3>& bands, std::size_t rowStride,
                    std::size_t firstColumn, std::size_t width, std::size_t rows) const
{
    forEach(bands, rowStride, firstColumn, width, rows, &YIQ2RGB::inverse);
}

void RGB2YIQ::apply(const std::array<std::int32_t*, 3>& bands, std::size_t rowStride,
                    std::size_t firstColumn, std::size_t width, std::size_t rows) const
{
    forEach(bands, rowStride, firstColumn, width, rows, &RGB2YIQ::forward);
}

std::unique_ptr<Transformer> createTransformer(const KV3ImageInfo& info, bool inverse,
                                               const KV3BandSet* bandSet)
{
    // The transform reads and writes bands 0-2; an image with fewer bands has
    // nothing to transform, whatever its header says.
    if (info.numBands < 3)
        return nullptr;
    // A band set that does not name every band must include bands 0, 1 and 2 for the transform to
    // apply.
    if (bandSet && !bandSet->namesAll(info.numBands) &&
        !(bandSet->contains(0) && bandSet->contains(1) && bandSet->contains(2)))
        return nullptr;
    if (!isKV3YIQTransform(info.colorTransformCode))
        return nullptr;
    // inverse selects YIQ to RGB, as on decoding; otherwise RGB to YIQ.
    if (inverse)
        return std::make_unique<YIQ2RGB>();
    return std::make_unique<RGB2YIQ>();
}

} // namespace Brevant::KV3ColorTransformSupport
