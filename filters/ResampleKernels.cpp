/*
 * Defines the per-row loops declared in the header and instantiates them for the eight sample
 * types. Horizontal passes read one source row of T through column index tables and write doubles.
 * Vertical passes blend two or four of those double rows and convert the result back to T through
 * storeSample. The Interior variants read neighbouring samples by pointer offset instead of
 * loading one index per tap, but evaluate the same expression in the same order, so both paths
 * give identical values for the same columns.
 */
#include "filters/ResampleKernels.h"

namespace Brevant::ResampleKernels {

// The __restrict qualifiers promise that source, index and output never overlap; every idx[i] must
// lie inside the source row, and nothing here checks it.
template <typename T> void gather(const T* __restrict src, const std::int32_t* __restrict idx,
                                  T* __restrict out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        out[i] = src[idx[i]];
}

template <typename T>
void bilinearHorizontal(const T* __restrict src, const std::int32_t* __restrict i0,
                        const std::int32_t* __restrict i1, const double* __restrict fx,
                        double* __restrict out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const double a = static_cast<double>(src[i0[i]]);
        const double b = static_cast<double>(src[i1[i]]);
        // With fx = 0.25, a = 10 and b = 30 the result is 10 + 20 * 0.25 = 15; when i0 and i1 name
        // the same clamped edge column the result is just a.
        out[i] = a + (b - a) * fx[i];
    }
}

template <typename T>
void bilinearHorizontalInterior(const T* __restrict src, const std::int32_t* __restrict i0,
                                const double* __restrict fx, double* __restrict out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // The caller must make sure i0[i] + 1 is still inside the row, since p[1] is read without
        // any index table.
        const T* p = src + i0[i];
        const double a = static_cast<double>(p[0]);
        const double b = static_cast<double>(p[1]);
        out[i] = a + (b - a) * fx[i];
    }
}

template <typename T> void bilinearVertical(const double* __restrict g0,
                                            const double* __restrict g1, double f,
                                            T* __restrict out, std::size_t n)
{
    // For integer T, storeSample saturates, so out-of-range values do not wrap and NaN becomes the
    // type's minimum.
    for (std::size_t i = 0; i < n; ++i)
        out[i] = storeSample<T>(g0[i] + (g1[i] - g0[i]) * f);
}

template <typename T> void bicubicHorizontal(const T* __restrict src, const CubicColumns& cols,
                                             double* __restrict out, std::size_t n)
{
    const std::int32_t* __restrict p0 = cols.tap[0];
    const std::int32_t* __restrict p1 = cols.tap[1];
    const std::int32_t* __restrict p2 = cols.tap[2];
    const std::int32_t* __restrict p3 = cols.tap[3];
    const double* __restrict t = cols.t;
    for (std::size_t i = 0; i < n; ++i) {
        const double ti = t[i];
        const double t2 = ti * ti;
        out[i] = cubic(static_cast<double>(src[p0[i]]), static_cast<double>(src[p1[i]]),
                       static_cast<double>(src[p2[i]]), static_cast<double>(src[p3[i]]), ti, t2,
                       t2 * ti);
    }
}

template <typename T>
void bicubicHorizontalInterior(const T* __restrict src, const std::int32_t* __restrict d,
                               const double* __restrict t, double* __restrict out, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // d[i] is the second tap, so reading p[-1] and p[2] needs d[i] >= 1 and d[i] + 2 below the
        // row width.
        const T* p = src + d[i];
        const double ti = t[i];
        const double t2 = ti * ti;
        out[i] = cubic(static_cast<double>(p[-1]), static_cast<double>(p[0]),
                       static_cast<double>(p[1]), static_cast<double>(p[2]), ti, t2, t2 * ti);
    }
}

template <typename T> void bicubicVertical(const double* const h[4], double f, double lo, double hi,
                                           T* __restrict out, std::size_t n)
{
    const double* __restrict h0 = h[0];
    const double* __restrict h1 = h[1];
    const double* __restrict h2 = h[2];
    const double* __restrict h3 = h[3];
    const double f2 = f * f;
    const double f3 = f2 * f;
    for (std::size_t i = 0; i < n; ++i) {
        double v = cubic(h0[i], h1[i], h2[i], h3[i], f, f2, f3);
        // The cubic can overshoot its inputs: taps 0, 255, 255, 0 at f = 0.5 give 255 + 127.5 -
        // 63.75 = 318.75, which this clamp brings down to hi. A NaN fails both comparisons and
        // reaches storeSample unchanged.
        v = v < lo ? lo : v;
        v = v > hi ? hi : v;
        out[i] = storeSample<T>(v);
    }
}

// The templates are defined only in this file, so every sample type used elsewhere must be listed
// here or its calls fail to link.
#define BV_RESAMPLE_KERNELS(T)                                                                     \
    template void gather<T>(const T*, const std::int32_t*, T*, std::size_t);                       \
    template void bilinearHorizontal<T>(const T*, const std::int32_t*, const std::int32_t*,        \
                                        const double*, double*, std::size_t);                      \
    template void bilinearHorizontalInterior<T>(const T*, const std::int32_t*, const double*,      \
                                                double*, std::size_t);                             \
    template void bilinearVertical<T>(const double*, const double*, double, T*, std::size_t);      \
    template void bicubicHorizontal<T>(const T*, const CubicColumns&, double*, std::size_t);       \
    template void bicubicHorizontalInterior<T>(const T*, const std::int32_t*, const double*,       \
                                               double*, std::size_t);                              \
    template void bicubicVertical<T>(const double* const[4], double, double, double, T*,           \
                                     std::size_t);

BV_RESAMPLE_KERNELS(std::uint8_t)
BV_RESAMPLE_KERNELS(std::int8_t)
BV_RESAMPLE_KERNELS(std::uint16_t)
BV_RESAMPLE_KERNELS(std::int16_t)
BV_RESAMPLE_KERNELS(std::uint32_t)
BV_RESAMPLE_KERNELS(std::int32_t)
BV_RESAMPLE_KERNELS(float)
BV_RESAMPLE_KERNELS(double)

#undef BV_RESAMPLE_KERNELS

} // namespace Brevant::ResampleKernels
