#pragma once
// The in-memory form of a KV3/KV4 image header packet, copied by every
// consumer: sizes, levels, block size, sample layout, optional window and
// the subband table derived from them.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Brevant {

struct KV3SubbandInfo {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Counted in 32 bits: block rows and columns of tiny blocks on a huge
    // image do not fit 16.
    std::uint32_t blockRows = 0;
    std::uint32_t blockColumns = 0;
};

// Per-band float range, stored for FLOAT32 images.
struct KV3BandFloatRange {
    float offset = 0.0f;
    float maximum = 0.0f;
    float unused = 0.0f;
    float scale = 0.0f;
};

struct KV3ImageInfo {
    std::int32_t imageId = 0;
    std::uint8_t numLevels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t blockSize = 0;
    std::uint16_t numBands = 0;
    std::uint8_t precision = 0;
    std::uint8_t dataTypeCode = 0;
    // Empty when the header has no per-band float ranges.
    std::vector<KV3BandFloatRange> floatRanges;
    std::int32_t dynamicRangeMin = 0;
    std::int32_t dynamicRangeMax = 0;
    std::uint8_t colorCode = 0;
    std::uint8_t reserved1 = 0;
    std::uint8_t colorTransformCode = 254;
    std::uint8_t filterField2 = 0;
    std::uint8_t reserved2 = 0;
    std::uint32_t filterField1 = 0;
    std::uint64_t flags = 0;
    std::uint8_t numSubbands = 0;
    std::uint64_t totalBlocks = 0;
    std::vector<KV3SubbandInfo> subbands;
    std::int32_t windowX0 = 0;
    std::int32_t windowY0 = 0;
    std::int32_t windowX1 = 0;
    std::int32_t windowY1 = 0;
    std::uint8_t levelOffset = 0;
    bool hasWindow = false;
    // Every plane segment carries a 2-byte value.
    bool hasSegmentValues = false;
    // From the planeset packet.
    std::int32_t planesetLayoutVersion = 0;
    std::int32_t planesetLayoutKind = 0;
};

} // namespace Brevant
