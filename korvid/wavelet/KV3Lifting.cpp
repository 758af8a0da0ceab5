/*
 * Integer 5/3 lifting kernels. Helpers round an exact 64-bit sum and wrap the result to 32 bits,
 * and a chunked template applies one 32-bit step elementwise to produce the four row steps. Scalar
 * gives the same steps one sample at a time. inverseLift and forwardLift run the same two steps in
 * opposite order with opposite signs. Each step reads only samples the other leaves alone, so the
 * two undo each other exactly. inverseLiftWindow runs the synthesis over a contiguous part of a
 * longer signal.
 */
#include "korvid/wavelet/KV3Lifting.h"

#include <cstring>

namespace Brevant::KV3Lifting {

namespace {

inline std::int32_t minusRhe4(std::int32_t x, std::int64_t sum)
{
    // The sum stays exact in 64 bits and only the final result wraps, so a huge corrupt sum still
    // gives a defined value.
    return wrap32(std::int64_t{x} - rhe4(sum));
}

// The 32-bit forms for the horizontal steps, on the two neighbours.
inline std::int32_t minusRhe4Of(std::int32_t x, std::int32_t a, std::int32_t b)
{
    return minusWrap(x, rhe4Sum(a, b));
}

inline std::int32_t plusRhe2Of(std::int32_t x, std::int32_t a, std::int32_t b)
{
    return plusWrap(x, rhe2Sum(a, b));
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

namespace {

// Chunks of fixed width, read before they are written: the compiler turns
// the inner loop into vector code (even at -O2, where it vectorises only
// loops with a known trip count), and the remainder goes one at a time.
template <typename Step>
[[gnu::always_inline]] inline void rowStep(std::int32_t* x, const std::int32_t* a, const std::int32_t* b,
                                           std::size_t n, Step step)
{
    // With n = 37, two chunks cover samples 0 to 31 and the tail loop handles 32 to 36. With n
    // below 16, the chunk loop never runs.
    constexpr std::size_t kChunk = 16;
    std::size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        std::int32_t xs[kChunk];
        std::int32_t as[kChunk];
        std::int32_t bs[kChunk];
        // Working on local copies means no store to x can change an a or b value the chunk still
        // reads, however the rows overlap.
        std::memcpy(xs, x + i, sizeof xs);
        std::memcpy(as, a + i, sizeof as);
        std::memcpy(bs, b + i, sizeof bs);
        for (std::size_t j = 0; j < kChunk; ++j)
            xs[j] = step(xs[j], as[j], bs[j]);
        std::memcpy(x + i, xs, sizeof xs);
    }
    for (; i < n; ++i)
        x[i] = step(x[i], a[i], b[i]);
}

} // namespace

void subtractRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    rowStep(x, a, b, n, [](std::int32_t v, std::int32_t p, std::int32_t q) { return minusWrap(v, rhe4Sum(p, q)); });
}

void addRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    rowStep(x, a, b, n, [](std::int32_t v, std::int32_t p, std::int32_t q) { return plusWrap(v, rhe2Sum(p, q)); });
}

void addRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    rowStep(x, a, b, n, [](std::int32_t v, std::int32_t p, std::int32_t q) { return plusWrap(v, rhe4Sum(p, q)); });
}

void subtractRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    rowStep(x, a, b, n, [](std::int32_t v, std::int32_t p, std::int32_t q) { return minusWrap(v, rhe2Sum(p, q)); });
}

namespace Scalar {

void subtractRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n)
{
    // a[i] + b[i] is formed exactly in 64 bits, then rounded and wrapped.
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

} // namespace Scalar

void inverseLift(std::int32_t* x, std::size_t n, std::ptrdiff_t stride)
{
    // With 0 or 1 samples there is no neighbour to lift from.
    if (n < 2)
        return;
    const auto at = [x, stride](std::size_t i) -> std::int32_t& {
        return x[static_cast<std::ptrdiff_t>(i) * stride];
    };
    // Even samples; x[-1] mirrors to x[1] and x[n] to x[n - 2].
    at(0) = minusRhe4(at(0), twice(at(1)));
    std::size_t i = 2;
    // The loop takes even samples that have both neighbours. For n = 5 it does i = 2 and stops at
    // 4, which the mirrored step finishes. For n = 4 it stops at i = 4 and the tail is skipped.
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
    // Even steps read the odd samples just updated, the reverse of inverseLift's order.
    at(0) = plusRhe4(at(0), twice(at(1)));
    i = 2;
    for (; i + 1 < n; i += 2)
        at(i) = plusRhe4(at(i), std::int64_t{at(i - 1)} + at(i + 1));
    if (i == n - 1)
        at(i) = plusRhe4(at(i), twice(at(i - 1)));
}

void inverseLiftWindow(std::int32_t* x, std::size_t n, std::uint64_t first, std::uint64_t length)
{
    // A one-sample signal is left as it is, as in inverseLift.
    if (length < 2 || n == 0)
        return;
    const std::uint64_t last = length - 1;
    // Even samples. Inside the signal, a window edge leaves its sample
    // unfinished; at the signal's edges the neighbour is mirrored.
    if (first == 0 && n >= 2)
        x[0] = minusRhe4Of(x[0], x[1], x[1]);
    std::size_t i = 2;
    for (; i + 1 < n; i += 2)
        x[i] = minusRhe4Of(x[i], x[i - 1], x[i + 1]);
    // The last window sample is finished only when it is also the signal's last (first + i ==
    // length - 1).
    if (i == n - 1 && first + i == last)
        x[i] = minusRhe4Of(x[i], x[i - 1], x[i - 1]);
    // Odd samples.
    i = 1;
    // x[1] reads x[0], which stays unfinished unless first is 0, which is why exactness starts at
    // first + 2.
    for (; i + 1 < n; i += 2)
        x[i] = plusRhe2Of(x[i], x[i - 1], x[i + 1]);
    if (i == n - 1 && first + i == last)
        x[i] = plusRhe2Of(x[i], x[i - 1], x[i - 1]);
}

} // namespace Brevant::KV3Lifting
