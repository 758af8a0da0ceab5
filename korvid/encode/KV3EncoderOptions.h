#pragma once
// Settings of the KV3/KV4 encoder.

#include "korvid/container/KV3Signature.h"

#include <cstdint>

namespace Brevant {

class BVIProgressDelegate;

struct KV3EncoderOptions {
    // Layout versions and kinds of the planeset.
    static constexpr std::int32_t kPipelined = 1;
    static constexpr std::int32_t kSubbandMajor = 5;
    static constexpr std::int32_t kInterleaved = 0;
    static constexpr std::int32_t kDataFirst = 2;
    // Levels chosen so that the coarsest image is at most this many pixels
    // across.
    static constexpr std::uint32_t kCoarsestSize = 64;

    KorvidGeneration generation = KorvidGeneration::KV4;
    // Wavelet levels; negative: automatic (see KV3Encoder::defaultLevels).
    int levels = -1;
    std::uint16_t blockSize = 64;
    std::int32_t layoutVersion = kPipelined;
    // Data-first by default: its segment headers lie together, so opening
    // reads them and not the coded bytes, and a reduced resolution or a
    // region reads only the bytes of its blocks (same size as interleaved).
    std::int32_t layoutKind = kDataFirst;
    // Lossless keeps every plane; otherwise each band of each block keeps its
    // most significant plane and `planes` planes below it.
    bool lossless = true;
    std::uint32_t planes = 31;
    // Store bands 0 to 2 of 8- and 16-bit RGB images as YIQ.
    bool colorTransform = true;
    // Bit p set: plane p is stored uncoded.
    std::uint32_t rawPlanes = 0;
    // Worker threads for block coding; 0 or less: automatic.
    int threads = -1;
    // Told the fraction of rows read; a failure ends the encode with it.
    BVIProgressDelegate* progress = nullptr;
};

} // namespace Brevant
