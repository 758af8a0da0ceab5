#pragma once
// Inner loops of the resampling kernels, kept apart so that they compile to
// tight loops. All arithmetic is in double, in the order the per-pixel
// formulas use, so cached and direct evaluation give the same bits.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Brevant::ResampleKernels {

// Cubic convolution with parameter -1 at t, with t2 = t * t and t3 = t2 * t.
inline double cubic(double a, double b, double c, double e, double t, double t2, double t3)
{
    return b + t * (c - a) + t2 * (2.0 * a - 2.0 * b + c - e) + t3 * (b - a - c + e);
}

// Double to sample: integers clamp in double to the type's limits (NaN to
// the minimum) and truncate toward zero; floating types round.
template <typename T> inline T storeSample(double v)
{
    if constexpr (std::is_integral_v<T>) {
        constexpr double lo = static_cast<double>(std::numeric_limits<T>::lowest());
        constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
        v = v > lo ? v : lo;
        v = v < hi ? v : hi;
        return static_cast<T>(v);
    } else {
        return static_cast<T>(v);
    }
}

// out[i] = src[idx[i]].
template <typename T> void gather(const T* src, const std::int32_t* idx, T* out, std::size_t n);

// out[i] = src[i0[i]] + (src[i1[i]] - src[i0[i]]) * fx[i].
template <typename T> void bilinearHorizontal(const T* src, const std::int32_t* i0,
                                              const std::int32_t* i1, const double* fx, double* out,
                                              std::size_t n);
// The same where i1[i] = i0[i] + 1 for every column.
template <typename T> void bilinearHorizontalInterior(const T* src, const std::int32_t* i0,
                                                      const double* fx, double* out, std::size_t n);

// out[i] = g0[i] + (g1[i] - g0[i]) * f, stored as T.
template <typename T>
void bilinearVertical(const double* g0, const double* g1, double f, T* out, std::size_t n);

// Column taps d - 1, d, d + 1, d + 2 and the fraction.
struct CubicColumns {
    const std::int32_t* tap[4];
    const double* t;
};

// out[i] = cubic(src at the four taps of column i, t[i]).
template <typename T>
void bicubicHorizontal(const T* src, const CubicColumns& cols, double* out, std::size_t n);
// The same where the taps of column i are d[i] - 1 .. d[i] + 2.
template <typename T> void bicubicHorizontalInterior(const T* src, const std::int32_t* d,
                                                     const double* t, double* out, std::size_t n);

// out[i] = cubic(h0[i], h1[i], h2[i], h3[i], f) clamped to [lo, hi], stored as T.
template <typename T> void bicubicVertical(const double* const h[4], double f, double lo, double hi,
                                           T* out, std::size_t n);

} // namespace Brevant::ResampleKernels
