#pragma once
// Numbers both the KV2 reader and writer must agree on bit for bit: the
// markers, the lifting and gain constants (float32) and the dither table.

#include <array>
#include <cstdint>

namespace Brevant::KV2 {

inline constexpr std::uint8_t kMarker = 0xFF;
inline constexpr std::uint8_t kMetadataPosition = 0xD0;
inline constexpr std::uint8_t kMetadataBlock = 0xD1;
inline constexpr std::uint8_t kWindow = 0xD2;
inline constexpr std::uint8_t kDataStart = 0xD3;
inline constexpr std::uint8_t kSubbandRecord = 0xAC;
inline constexpr std::uint8_t kBandData = 0xAA;
inline constexpr std::uint8_t kSubBlock = 0xA3;
// After the last subband, when there is no metadata: the end of the file.
inline constexpr std::uint8_t kEndOfFile = 0xD9;

// Fixed header size before the subband offsets.
inline constexpr std::uint32_t kHeaderSize = 23;
// Levels beyond this leave no image to decompose.
inline constexpr std::uint32_t kMaxLevels = 30;

// CDF 9/7 lifting, synthesis order.
inline constexpr float kLift1 = 0.44350684f;
inline constexpr float kLift2 = 0.8829111f;
inline constexpr float kLift3 = 0.052980117f;
inline constexpr float kLift4 = 1.5861344f;

inline constexpr float kLevelGain = 1.3215904f;
inline constexpr float kLowGain = 1.1496044397354126f;
inline constexpr float kHighGain = 0.8698644206960049f;

// Dequantisation: reconstruction offset inside the quantisation interval.
inline constexpr float kDeadZone = 0.44f;

// Symbols of the coefficient code.
inline constexpr int kMaxRunSymbol = 100;
inline constexpr int kPos8 = 101;
inline constexpr int kNeg8 = 102;
inline constexpr int kPos16 = 103;
inline constexpr int kNeg16 = 104;
inline constexpr int kRun8 = 105;
inline constexpr int kRun16 = 106;
inline constexpr int kFirstValueSymbol = 107;
inline constexpr int kValueBias = 180;
inline constexpr int kMinDirectValue = kFirstValueSymbol - kValueBias; // -73
inline constexpr int kMaxDirectValue = 255 - kValueBias;                 // 75

inline constexpr int kDitherSize = 128;
// D[i / 128][i % 128], row-major.
const std::array<float, kDitherSize * kDitherSize>& ditherTable();

inline std::uint32_t readBE32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The image's size at a level: halved that many times, rounding up.
inline std::uint32_t sizeAtLevel(std::uint32_t size, std::uint32_t level)
{
    if (level >= 32)
        return size ? 1 : 0;
    return static_cast<std::uint32_t>((std::uint64_t{size} + (std::uint64_t{1} << level) - 1) >> level);
}

// Size of subband k of an image of width x height with `levels` levels.
struct SubbandSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
SubbandSize subbandSize(std::uint32_t width, std::uint32_t height, std::uint32_t levels,
                        std::uint32_t subband);

} // namespace Brevant::KV2
