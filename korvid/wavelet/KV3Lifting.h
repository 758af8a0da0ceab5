#pragma once
// Integer 5/3 lifting steps of the Korvid KV3/KV4 wavelet: round-half-to-even
// divisions and the 1-D kernels the forward transform, the reference synthesis
// and the pipelined decoder share.
//
// Each step is defined on the exact sum of two 32-bit samples with the result
// wrapped to 32 bits, so corrupt coefficients give wrong samples, never
// undefined behaviour, and forward and inverse steps still undo each other
// exactly. The row kernels reach the same values in 32-bit lanes (the halved
// sum and its low bit never overflow), in fixed-width chunks the compiler
// turns into vector code on any target; Scalar:: keeps the 64-bit form they
// are tested against.

#include <cstddef>
#include <cstdint>

namespace Brevant::KV3Lifting {

// v / 4 rounded to the nearest integer, ties to even (arithmetic shifts).
template <typename T>
constexpr T rhe4(T v)
{
    return (v >> 2) + (((v >> 2) | v) & (v >> 1) & 1);
}

// v / 2 rounded to the nearest integer, ties to even.
template <typename T>
constexpr T rhe2(T v)
{
    return (v >> 1) + ((v >> 1) & v & 1);
}

// Two's-complement wrap of a 64-bit value to 32 bits.
constexpr std::int32_t wrap32(std::int64_t v)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// a + b wrapped to 32 bits.
constexpr std::int32_t addWrap(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// rhe4(a + b) and rhe2(a + b) of two 32-bit samples in 32-bit arithmetic:
// h = floor((a + b) / 2) fits 32 bits, and (a + b) >> 2 = h >> 1.
constexpr std::int32_t halfSum(std::int32_t a, std::int32_t b)
{
    return (a >> 1) + (b >> 1) + (a & b & 1);
}
constexpr std::int32_t rhe4Sum(std::int32_t a, std::int32_t b)
{
    const std::int32_t h = halfSum(a, b);
    const std::int32_t odd = (a ^ b) & 1;
    return (h >> 1) + ((((h >> 1) | odd) & h) & 1);
}
constexpr std::int32_t rhe2Sum(std::int32_t a, std::int32_t b)
{
    const std::int32_t h = halfSum(a, b);
    return h + (h & (a ^ b) & 1);
}
// x + d and x - d wrapped to 32 bits.
constexpr std::int32_t plusWrap(std::int32_t x, std::int32_t d)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) + static_cast<std::uint32_t>(d));
}
constexpr std::int32_t minusWrap(std::int32_t x, std::int32_t d)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(d));
}

// Row-wise steps over n samples (the vertical direction works on whole rows).
// x may be a or b only if it is both or neither; a and b may be the same row.
// x -= rhe4(a + b)
void subtractRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
// x += rhe2(a + b)
void addRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
// x += rhe4(a + b)
void addRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
// x -= rhe2(a + b)
void subtractRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);

// The same steps one sample at a time with 64-bit sums.
namespace Scalar {
void subtractRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
void addRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
void addRhe4(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
void subtractRhe2(std::int32_t* x, const std::int32_t* a, const std::int32_t* b, std::size_t n);
} // namespace Scalar

// Synthesis of a whole interleaved signal of n samples in place (low-pass at
// even, high-pass at odd positions, `stride` samples apart): every even sample
// -= rhe4 of its neighbours, then every odd sample += rhe2 of its neighbours,
// mirrored about the first and last sample. A signal of one sample is left as
// it is.
void inverseLift(std::int32_t* x, std::size_t n, std::ptrdiff_t stride = 1);

// Analysis, the exact inverse of inverseLift: odd samples -= rhe2, then even
// samples += rhe4; leaves the signal interleaved.
void forwardLift(std::int32_t* x, std::size_t n, std::ptrdiff_t stride = 1);

// Synthesis of the window [first, first + n) of a signal `length` samples
// long, `first` even. Samples that need neighbours outside the window are
// left unfinished: the result is exact on [first + 2, first + n - 3] and up
// to the window's ends where they are the signal's ends.
void inverseLiftWindow(std::int32_t* x, std::size_t n, std::uint64_t first, std::uint64_t length);

} // namespace Brevant::KV3Lifting
