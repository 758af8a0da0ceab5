#pragma once
// One-dimensional CDF 9/7 synthesis and analysis of KV2 in float32, without
// final scaling (the subband gains carry it), with whole-sample symmetric
// extension at the signal's edges.

#include <cstdint>
#include <span>

namespace Brevant::KV2 {

// Samples at positions start .. start + x.size() - 1 of a signal of length n
// (>= 2), interleaved: low-pass at even positions, high-pass at odd ones.
// Neighbours past the signal's ends mirror; neighbours past the window but
// inside the signal are unknown, so the outputs within 4 samples of such a
// window edge are not valid (callers take their window that much wider).
void synthesize(std::span<float> x, std::int64_t start, std::int64_t n);

// The exact inverse steps on a whole signal (the writer's side).
void analyze(std::span<float> x);

} // namespace Brevant::KV2
