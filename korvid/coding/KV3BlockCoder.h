#pragma once
// Block entropy coder of KV3/KV4 images: turns the bit-plane segments of
// one block into signed coefficients (decodeBlock) and back (encodeBlock).
// One coding pass per bit-plane in raster order, each plane either
// MQ-coded with neighbourhood contexts or stored raw.

#include "base/Status.h"
#include "korvid/coding/KV3CodedRect.h"
#include "korvid/coding/KV3PlaneKernels.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

// Planes per band of a block; plane p carries bit 31 - p of the magnitudes.
inline constexpr std::uint32_t kKV3BlockPlanes = 32;

// One plane's segment as the decoder sees it; plane p of band b is at
// index 32 b + p. The bytes are borrowed.
struct KV3PlaneSegmentView {
    std::span<const std::uint8_t> data;
    bool present = false;
    bool raw = false;
};

// One plane's segment as the encoder produces it.
struct KV3CodedPlane {
    std::vector<std::uint8_t> data;
    bool present = false;
    bool raw = false;
};

// What the coder needs to know about a block.
struct KV3BlockShape {
    std::uint8_t subband = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint16_t bandCount = 0;
    KV3CodedRect codedRect;  // block coordinates; see computeCodedRect
};

struct KV3BlockEncodeOptions {
    // Last plane coded, 1..31; 31 is lossless, fewer planes lose low bits.
    std::uint32_t lastPlane = 31;
    // Bit p set: plane p is stored raw instead of MQ-coded.
    std::uint32_t rawPlanes = 0;
};

// Holds the scratch memory of the coder so that a thread decoding many
// blocks allocates it once. Not shareable between threads.
class KV3BlockCoder {
public:
    // Decodes `block` from `segments` (at least 32 x bandCount) into the
    // coefficient rows of each band: band b's block occupies `height` rows
    // of `width` coefficients, rows `rowStride` apart, from column
    // `columnOffset` of bands[b]. The whole block area is written; only the
    // coded rectangle can be non-zero. `reconstruct` adds the mid-point
    // offset of the planes that were not decoded.
    // Fails with 2009 on arguments that do not fit, 2028 when a band holds
    // plane 0, 2012 when scratch memory cannot be had.
    BV_STATUS decodeBlock(const KV3BlockShape& block, std::span<const KV3PlaneSegmentView> segments,
                          std::span<const std::span<std::int32_t>> bands, std::size_t rowStride,
                          std::size_t columnOffset, bool reconstruct);

    // Codes the coded rectangle of `block` from the coefficient rows of each
    // band (laid out as for decodeBlock) into `segments`, which becomes
    // 32 x bandCount entries: per band the planes from the most significant
    // non-zero one down to options.lastPlane. Magnitudes must fit 31 bits
    // (INT32_MIN fails with 2020).
    BV_STATUS encodeBlock(const KV3BlockShape& block, std::span<const std::span<const std::int32_t>> bands,
                          std::size_t rowStride, std::size_t columnOffset, const KV3BlockEncodeOptions& options,
                          std::vector<KV3CodedPlane>& segments);

    // The form of the encoder's MQ plane loop; both give the same bytes
    // (the reference form is kept to check that).
    void setKernel(KV3PlaneKernel kernel) { m_kernel = kernel; }

private:
    BV_STATUS prepareFlags(const KV3CodedRect& rect);

    KV3PlaneKernel m_kernel = KV3PlaneKernel::runs;
    std::vector<std::uint32_t> m_flags;
    std::vector<std::uint32_t> m_words;  // encoder's sign-magnitude copy
};

// The same with a per-thread coder.
BV_STATUS decodeBlock(const KV3BlockShape& block, std::span<const KV3PlaneSegmentView> segments,
                      std::span<const std::span<std::int32_t>> bands, std::size_t rowStride,
                      std::size_t columnOffset, bool reconstruct);

BV_STATUS encodeBlock(const KV3BlockShape& block, std::span<const std::span<const std::int32_t>> bands,
                      std::size_t rowStride, std::size_t columnOffset, const KV3BlockEncodeOptions& options,
                      std::vector<KV3CodedPlane>& segments);

// Views over encoded segments, in the same order.
std::vector<KV3PlaneSegmentView> makeSegmentViews(std::span<const KV3CodedPlane> segments);

} // namespace Brevant
