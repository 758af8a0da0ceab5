#pragma once
// The in-memory form of a KV3/KV4 image header packet, copied by every
// consumer: sizes, levels, block size, sample layout, optional window and
// the subband table derived from them.

#include "core/DataType.h"
#include "base/Status.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Brevant {

class BVIPixel;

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

// Fills numSubbands, subbands (4L + 1 entries, finest last) and totalBlocks
// from width, height, numLevels and blockSize. 2028 when a size is zero,
// 2027 for more than 62 levels.
BV_STATUS computeSubbandTable(KV3ImageInfo& info);

// Width and height of the stored image (the window when there is one).
std::uint32_t getKV3StoredWidth(const KV3ImageInfo& info);
std::uint32_t getKV3StoredHeight(const KV3ImageInfo& info);
// Levels the stored image offers below full resolution: L minus the level
// offset.
std::uint8_t getKV3NumLevels(const KV3ImageInfo& info);
// Size of the stored image at level k (0 is full resolution): the stored
// size divided by 2^k, rounded up. Levels past 31 give 1 x 1.
void getKV3LevelDimensions(const KV3ImageInfo& info, std::uint32_t level, std::uint32_t& width,
                           std::uint32_t& height);

// Sample data type of a header data type code; BVI_DATATYPE_INVALID when
// the code is not supported.
BVIDataType getKV3DataType(std::uint8_t dataTypeCode);
// Header data type code of a sample data type; 0 when it has none.
std::uint8_t getKV3DataTypeCode(BVIDataType type);
// Colour space of a header colour code; BVI_COLORSPACE_INVALID when unknown.
BVIColorSpace getKV3ColorSpace(std::uint8_t colorCode);
// Header colour code of a colour space; 0 when it has none.
std::uint8_t getKV3ColorCode(BVIColorSpace colorSpace);
// Colour-transform codes that mark bands 0 to 2 as YIQ.
bool isKV3YIQTransform(std::uint8_t colorTransformCode);

// Sets every band of `minimum` and `maximum` (already laid out as the image)
// to the header's integer dynamic range; FLOAT32 bands go through their
// scale and offset, as decoded samples do.
void setKV3HeaderDynamicRange(const KV3ImageInfo& info, BVIPixel& minimum, BVIPixel& maximum);

} // namespace Brevant
