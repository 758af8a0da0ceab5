#include "core/SampleConvert.h"

#include <array>
#include <cstring>
#include <utility>

namespace Brevant {

namespace {

template <typename S, typename D>
void convertPlane(const void* src, std::ptrdiff_t srcStride, void* dst, std::ptrdiff_t dstStride,
                  std::uint32_t cols, std::uint32_t rows)
{
    const S* s = static_cast<const S*>(src);
    D* d = static_cast<D*>(dst);
    for (std::uint32_t r = 0; r < rows; ++r, s += srcStride, d += dstStride) {
        if constexpr (std::is_same_v<S, D>) {
            std::memmove(d, s, static_cast<std::size_t>(cols) * sizeof(S));
        } else {
            for (std::uint32_t c = 0; c < cols; ++c)
                d[c] = convertSample<S, D>(s[c]);
        }
    }
}

constexpr std::size_t kNumTypes = 8;

template <std::size_t From, std::size_t To> constexpr BVISampleConvertKernel kernelAt()
{
    using S = typename BVISampleTypeOf<static_cast<BVIDataType>(From + 1)>::type;
    using D = typename BVISampleTypeOf<static_cast<BVIDataType>(To + 1)>::type;
    return &convertPlane<S, D>;
}

template <std::size_t From, std::size_t... To>
constexpr std::array<BVISampleConvertKernel, kNumTypes> kernelRow(std::index_sequence<To...>)
{
    return {kernelAt<From, To>()...};
}

template <std::size_t... From>
constexpr std::array<std::array<BVISampleConvertKernel, kNumTypes>, kNumTypes>
kernelTable(std::index_sequence<From...>)
{
    return {kernelRow<From>(std::make_index_sequence<kNumTypes>())...};
}

constexpr auto kKernels = kernelTable(std::make_index_sequence<kNumTypes>());

} // namespace

BVISampleConvertKernel getSampleConvertKernel(BVIDataType from, BVIDataType to)
{
    if (from < UINT8 || from > FLOAT64 || to < UINT8 || to > FLOAT64)
        return nullptr;
    return kKernels[from - 1][to - 1];
}

} // namespace Brevant
