#include "korvid/wavelet/KV3Lifting.h"

namespace Brevant::KV3Lifting {

namespace {

inline std::int32_t minusRhe4(std::int32_t x, std::int64_t sum)
{
    return wrap32(std::int64_t{x} - rhe4(sum));
}

inline std::int32_t plusRhe4(std::int32_t x, std::int64_t sum)
{
    return wrap32(std::int64_t{x} + rhe4(sum));
}

inline std::int32_t plusRhe2(std::int32_t x, std::int64_t sum)
{
    return wrap32(std::int64_t{x} + rhe2(sum));
}

inline std::int32_t minusRhe2(std::int32_t x, std::int64_t sum)
{
    return wrap32(std::int64_t{x} - rhe2(sum));
}

inline std::int64_t twice(std::int32_t v)
{
    return 2 * std::int64_t{v};
}

} // namespace

void subtractRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = minusRhe4(x[i], std::int64_t{a[i]} + b[i]);
}

void addRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = plusRhe2(x[i], std::int64_t{a[i]} + b[i]);
}

void addRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = plusRhe4(x[i], std::int64_t{a[i]} + b[i]);
}

void subtractRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        x[i] = minusRhe2(x[i], std::int64_t{a[i]} + b[i]);
}

void inverseLift(std::int32_t* x, std::size_t n, std::ptrdiff_t stride)
{
    if (n < 2)
        return;
    const auto at = [x, stride](std::size_t i) -> std::int32_t& {
        return x[static_cast<std::ptrdiff_t>(i) * stride];
    };
    // Even samples; x[-1] mirrors to x[1] and x[n] to x[n - 2].
    at(0) = minusRhe4(at(0), twice(at(1)));
    std::size_t i = 2;
    for (; i + 1 < n; i += 2)
        at(i) = minusRhe4(at(i), std::int64_t{at(i - 1)} + at(i + 1));
    if (i == n - 1)
        at(i) = minusRhe4(at(i), twice(at(i - 1)));
    // Odd samples.
    i = 1;
    for (; i + 1 < n; i += 2)
        at(i) = plusRhe2(at(i), std::int64_t{at(i - 1)} + at(i + 1));
    if (i == n - 1)
        at(i) = plusRhe2(at(i), twice(at(i - 1)));
}

void forwardLift(std::int32_t* x, std::size_t n, std::ptrdiff_t stride)
{
    if (n < 2)
        return;
    const auto at = [x, stride](std::size_t i) -> std::int32_t& {
        return x[static_cast<std::ptrdiff_t>(i) * stride];
    };
    // Odd samples first: the synthesis finishes with them.
    std::size_t i = 1;
    for (; i + 1 < n; i += 2)
        at(i) = minusRhe2(at(i), std::int64_t{at(i - 1)} + at(i + 1));
    if (i == n - 1)
        at(i) = minusRhe2(at(i), twice(at(i - 1)));
    at(0) = plusRhe4(at(0), twice(at(1)));
    i = 2;
    for (; i + 1 < n; i += 2)
        at(i) = plusRhe4(at(i), std::int64_t{at(i - 1)} + at(i + 1));
    if (i == n - 1)
        at(i) = plusRhe4(at(i), twice(at(i - 1)));
}

void inverseLiftWindow(std::int32_t* x, std::size_t n, std::uint64_t first, std::uint64_t length)
{
    if (length < 2 || n == 0)
        return;
    const std::uint64_t last = length - 1;
    // Even samples. Inside the signal, a window edge leaves its sample
    // unfinished; at the signal's edges the neighbour is mirrored.
    if (first == 0 && n >= 2)
        x[0] = minusRhe4(x[0], twice(x[1]));
    std::size_t i = 2;
    for (; i + 1 < n; i += 2)
        x[i] = minusRhe4(x[i], std::int64_t{x[i - 1]} + x[i + 1]);
    if (i == n - 1 && first + i == last)
        x[i] = minusRhe4(x[i], twice(x[i - 1]));
    // Odd samples.
    i = 1;
    for (; i + 1 < n; i += 2)
        x[i] = plusRhe2(x[i], std::int64_t{x[i - 1]} + x[i + 1]);
    if (i == n - 1 && first + i == last)
        x[i] = plusRhe2(x[i], twice(x[i - 1]));
}

} // namespace Brevant::KV3Lifting
