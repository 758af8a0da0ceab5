#pragma once
// Slow, direct evaluation of the resampling kernels, one output sample at a
// time, for comparison with the optimised paths.

#include "core/DataType.h"
#include "filters/Resampler.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace Brevant::StageTest {

inline double typeLowest(BVIDataType type)
{
    switch (type) {
    case FLOAT32: return -static_cast<double>(std::numeric_limits<float>::max());
    case FLOAT64: return -std::numeric_limits<double>::max();
    default: return getDataTypeMinimum(type);
    }
}

inline double typeHighest(BVIDataType type)
{
    switch (type) {
    case FLOAT32: return static_cast<double>(std::numeric_limits<float>::max());
    case FLOAT64: return std::numeric_limits<double>::max();
    default: return getDataTypeMaximum(type);
    }
}

// The value a sample of `type` holds after being given v.
inline double storedAs(BVIDataType type, double v)
{
    if (isIntegerDataType(type)) {
        if (std::isnan(v) || v <= typeLowest(type))
            return typeLowest(type);
        if (v >= typeHighest(type))
            return typeHighest(type);
        return std::trunc(v);
    }
    if (type == FLOAT32)
        return static_cast<double>(static_cast<float>(v));
    return v;
}

inline double cubicReference(double a, double b, double c, double e, double t)
{
    return b + t * (c - a) + t * t * (2 * a - 2 * b + c - e) + t * t * t * (b - a - c + e);
}

// Kernel at source position (c, y), both already clamped to the source;
// at(col, row) returns the source sample with edges replicated.
template <typename At>
double referenceSample(BVIResampleMethod method, BVIDataType type, const At& at, double c, double y)
{
    const auto d = static_cast<std::int64_t>(c);
    const auto row = static_cast<std::int64_t>(y);
    const double fx = c - static_cast<double>(d);
    const double fy = y - static_cast<double>(row);
    switch (method) {
    case NEAREST: return at(d, row);
    case BILINEAR: {
        const double g0 = at(d, row) + (at(d + 1, row) - at(d, row)) * fx;
        const double g1 = at(d, row + 1) + (at(d + 1, row + 1) - at(d, row + 1)) * fx;
        return storedAs(type, g0 + (g1 - g0) * fy);
    }
    case BICUBIC: {
        double h[4];
        for (int k = 0; k < 4; ++k) {
            const std::int64_t r = row + k - 1;
            h[k] = cubicReference(at(d - 1, r), at(d, r), at(d + 1, r), at(d + 2, r), fx);
        }
        double v = cubicReference(h[0], h[1], h[2], h[3], fy);
        v = v < typeLowest(type) ? typeLowest(type)
                                 : (v > typeHighest(type) ? typeHighest(type) : v);
        return storedAs(type, v);
    }
    }
    return 0.0;
}

} // namespace Brevant::StageTest
