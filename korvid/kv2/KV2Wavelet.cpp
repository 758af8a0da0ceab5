/*
 * Four lifting steps, each adding or subtracting a constant times the sum of a sample's two
 * neighbours at one parity. synthesize runs them in one order over a window of a longer signal.
 * analyze runs them reversed with opposite signs over a whole signal, so each undoes the other.
 */
#include "korvid/kv2/KV2Wavelet.h"

#include "korvid/kv2/KV2Constants.h"

namespace Brevant::KV2 {

namespace {

// x[p] += sign * c * (left + right) for every p of the given parity.
template <bool Add>
void liftStep(std::span<float> x, std::int64_t start, std::int64_t n, int parity, float c)
{
    const std::int64_t end = start + static_cast<std::int64_t>(x.size()); // exclusive
    // Mirrors without repeating the edge sample: with n = 8, p = -1 reads 1 and p = 8 reads 6.
    auto at = [&](std::int64_t p, std::int64_t self) -> float {
        if (p < 0)
            p = -p;
        else if (p >= n)
            p = 2 * (n - 1) - p;
        if (p < start || p >= end)
            p = self; // outside the window: the result here is not used
        return x[static_cast<std::size_t>(p - start)];
    };
    std::int64_t p = start;
    // Starts at the first position of the given parity inside the window.
    if ((p & 1) != parity)
        ++p;
    for (; p < end; p += 2) {
        float& v = x[static_cast<std::size_t>(p - start)];
        const float sum = at(p - 1, p) + at(p + 1, p);
        if constexpr (Add)
            v = v + c * sum;
        else
            v = v - c * sum;
    }
}

} // namespace

void synthesize(std::span<float> x, std::int64_t start, std::int64_t n)
{
    if (n < 2 || x.empty())
        return;
    liftStep<false>(x, start, n, 0, kLift1);
    liftStep<false>(x, start, n, 1, kLift2);
    liftStep<true>(x, start, n, 0, kLift3);
    liftStep<true>(x, start, n, 1, kLift4);
}

void analyze(std::span<float> x)
{
    const auto n = static_cast<std::int64_t>(x.size());
    if (n < 2)
        return;
    liftStep<false>(x, 0, n, 1, kLift4);
    liftStep<false>(x, 0, n, 0, kLift3);
    liftStep<true>(x, 0, n, 1, kLift2);
    liftStep<true>(x, 0, n, 0, kLift1);
}

} // namespace Brevant::KV2
