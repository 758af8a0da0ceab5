/*
 * Builds at compile time an 8 by 8 table of plane kernels, the row being the source type and the
 * column the target type; each kernel walks the rows by stride and converts samples with
 * convertSample, and getSampleConvertKernel picks an entry.
 */
#include "core/SampleConvert.h"

#include <array>
#include <cstring>
#include <utility>

namespace Brevant {

namespace {

// Samples per block: fixed-length inner loops vectorize even where the
// optimizer will not add a remainder loop of its own.
constexpr std::uint32_t kBlock = 32;

template <typename S, typename D>
void convertRow(const S* __restrict s, D* __restrict d, std::uint32_t cols)
{
    const S* const end = s + cols;
    // With 70 columns, two full blocks cover 64 samples and the tail loop converts the last 6.
    for (; end - s >= static_cast<std::ptrdiff_t>(kBlock); s += kBlock, d += kBlock)
        for (std::ptrdiff_t k = 0; k < static_cast<std::ptrdiff_t>(kBlock); ++k)
            d[k] = convertSample<S, D>(s[k]);
    for (; s < end; ++s, ++d)
        *d = convertSample<S, D>(*s);
}

template <typename S, typename D>
void convertPlane(const void* src, std::ptrdiff_t srcStride, void* dst, std::ptrdiff_t dstStride,
                  std::uint32_t cols, std::uint32_t rows)
{
    const S* s = static_cast<const S*>(src);
    D* d = static_cast<D*>(dst);
    for (std::uint32_t r = 0; r < rows; ++r, s += srcStride, d += dstStride) {
        // Same-type rows are copied as bytes; on the converting path the __restrict pointers
        // require source and target rows not to overlap.
        if constexpr (std::is_same_v<S, D>)
            std::memmove(d, s, static_cast<std::size_t>(cols) * sizeof(S));
        else
            convertRow<S, D>(s, d, cols);
    }
}

constexpr std::size_t kNumTypes = 8;

// Index i stands for the data type i + 1, and BVISampleTypeOf exists only for UINT8 through
// FLOAT64, so those types are numbered consecutively from 1.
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
    // Subtracting 1 undoes the +1 in kernelAt.
    return kKernels[from - 1][to - 1];
}

} // namespace Brevant
