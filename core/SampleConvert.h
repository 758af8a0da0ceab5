#pragma once
// Per-data-type sample conversion: value-preserving where the target type can
// hold the value, clamped where it cannot.

#include "core/DataType.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Brevant {

// C++ type of each data type.
template <BVIDataType T> struct BVISampleTypeOf;
template <> struct BVISampleTypeOf<UINT8> { using type = std::uint8_t; };
template <> struct BVISampleTypeOf<SINT8> { using type = std::int8_t; };
template <> struct BVISampleTypeOf<UINT16> { using type = std::uint16_t; };
template <> struct BVISampleTypeOf<SINT16> { using type = std::int16_t; };
template <> struct BVISampleTypeOf<UINT32> { using type = std::uint32_t; };
template <> struct BVISampleTypeOf<SINT32> { using type = std::int32_t; };
template <> struct BVISampleTypeOf<FLOAT32> { using type = float; };
template <> struct BVISampleTypeOf<FLOAT64> { using type = double; };

// Nominal range: integer limits, 0..1 for floating types.
template <typename T> constexpr double sampleTypeMinimum()
{
    return std::is_integral_v<T> ? static_cast<double>(std::numeric_limits<T>::lowest()) : 0.0;
}
template <typename T> constexpr double sampleTypeMaximum()
{
    return std::is_integral_v<T> ? static_cast<double>(std::numeric_limits<T>::max()) : 1.0;
}

// Double to sample type. Integers clamp in double to the type's limits and
// truncate toward zero, NaN giving the minimum; floating types take the value.
template <typename T> inline T sampleFromDouble(double v)
{
    if constexpr (std::is_integral_v<T>) {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        if (std::isnan(v) || v <= lo)
            return std::numeric_limits<T>::lowest();
        if (v >= hi)
            return std::numeric_limits<T>::max();
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

// One sample converted by value from S to D; same results as clamping in
// double, computed in the narrowest type that gives them so loops vectorize.
template <typename S, typename D> inline D convertSample(S s)
{
    if constexpr (std::is_same_v<S, D>) {
        return s;
    } else if constexpr (std::is_integral_v<S> && std::is_integral_v<D>) {
        constexpr std::int64_t dLo = static_cast<std::int64_t>(std::numeric_limits<D>::lowest());
        constexpr std::int64_t dHi = static_cast<std::int64_t>(std::numeric_limits<D>::max());
        constexpr std::int64_t sLo = static_cast<std::int64_t>(std::numeric_limits<S>::lowest());
        constexpr std::int64_t sHi = static_cast<std::int64_t>(std::numeric_limits<S>::max());
        // A bound that cuts S's range is itself inside S's range.
        S v = s;
        if constexpr (sLo < dLo)
            v = v < static_cast<S>(dLo) ? static_cast<S>(dLo) : v;
        if constexpr (sHi > dHi)
            v = v > static_cast<S>(dHi) ? static_cast<S>(dHi) : v;
        return static_cast<D>(v);
    } else if constexpr (std::is_integral_v<D>) {
        // Limits of types up to 16 bits are exact in float.
        using W = std::conditional_t<(sizeof(D) <= 2), S, double>;
        constexpr W lo = static_cast<W>(std::numeric_limits<D>::lowest());
        constexpr W hi = static_cast<W>(std::numeric_limits<D>::max());
        W v = static_cast<W>(s);
        v = v > lo ? v : lo; // NaN fails the test and takes the minimum
        v = v < hi ? v : hi;
        return static_cast<D>(v);
    } else {
        return static_cast<D>(s);
    }
}

// Converts `rows` rows of `cols` samples; strides are in samples of each side.
using BVISampleConvertKernel = void (*)(const void* src, std::ptrdiff_t srcStride, void* dst,
                                        std::ptrdiff_t dstStride, std::uint32_t cols,
                                        std::uint32_t rows);

// The kernel for a pair of data types, or nullptr when either is invalid.
BVISampleConvertKernel getSampleConvertKernel(BVIDataType from, BVIDataType to);

} // namespace Brevant
