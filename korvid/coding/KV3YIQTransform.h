#pragma once
// The reversible integer YIQ colour transform applied to the wavelet
// coefficients of bands 0, 1 and 2. Decoding runs the inverse on every
// decoded block; the forward direction is what an encoder applies.

#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3SegmentRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Brevant::KV3ColorTransformSupport {

// Transforms rows of three coefficient planes in place: `rows` rows of
// `width` coefficients from column `firstColumn`, rows `rowStride` apart.
class Transformer {
public:
    virtual ~Transformer() = default;
    virtual void apply(const std::array<std::int32_t*, 3>& bands, std::size_t rowStride,
                       std::size_t firstColumn, std::size_t width, std::size_t rows) const = 0;
};

class YIQ2RGB : public Transformer {
public:
    void apply(const std::array<std::int32_t*, 3>& bands, std::size_t rowStride,
               std::size_t firstColumn, std::size_t width, std::size_t rows) const override;
    // One position: (Y, I, Q) in, (R, G, B) out.
    static void inverse(std::int32_t& c0, std::int32_t& c1, std::int32_t& c2);
};

class RGB2YIQ : public Transformer {
public:
    void apply(const std::array<std::int32_t*, 3>& bands, std::size_t rowStride,
               std::size_t firstColumn, std::size_t width, std::size_t rows) const override;
    // One position: (R, G, B) in, (Y, I, Q) out.
    static void forward(std::int32_t& c0, std::int32_t& c1, std::int32_t& c2);
};

// The transformer for the image, or null when the coefficients are used as
// they are: no YIQ code, fewer than three bands, or a band set that names
// some but not all bands and misses one of bands 0, 1 and 2. `bandSet` may
// be null (no selection).
std::unique_ptr<Transformer> createTransformer(const KV3ImageInfo& info, bool inverse,
                                               const KV3BandSet* bandSet);

} // namespace Brevant::KV3ColorTransformSupport
