#pragma once
// The image-properties record a KV3/KV4 file keeps per image in metadata
// block (3, 0, image): geo transform, no-data pixel and background pixel.

#include "core/DataType.h"
#include "core/Pixel.h"
#include "base/Status.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Brevant {

// A pixel as the record stores it: a sample type code and one value per band.
struct KV3PixelRecord {
    // Sample type codes of the record (the header's data type codes).
    static constexpr std::uint8_t kUInt8 = 5;
    static constexpr std::uint8_t kSInt8 = 6;
    static constexpr std::uint8_t kUInt16 = 7;
    static constexpr std::uint8_t kSInt16 = 8;

    std::uint8_t sampleType = kUInt8;
    std::vector<std::int32_t> values;

    // The pixel in the given colour space; 50602 for a sample type the
    // record cannot hold.
    BV_STATUS toPixel(BVIColorSpace colorSpace, BVIPixel& out) const;
    bool operator==(const KV3PixelRecord&) const = default;
};

struct KV3ImageProperties {
    static constexpr std::uint8_t kHasGeoTransform = 0x01;
    static constexpr std::uint8_t kHasValue = 0x02;
    static constexpr std::uint8_t kHasNoData = 0x04;
    static constexpr std::uint8_t kHasBackground = 0x08;
    static constexpr std::uint8_t kMaxFlags = 15;

    // g0, g1 upper-left x and y; g4 x resolution; g5 y resolution.
    std::optional<std::array<double, 6>> geoTransform;
    std::optional<std::uint32_t> value;
    std::optional<KV3PixelRecord> noData;
    std::optional<KV3PixelRecord> background;

    // Parses the record's bytes. Flags above 15 give 2005; a record shorter
    // than its fields 2028. A pixel of an unknown sample type is absent and
    // ends the record (its size is unknown).
    BV_STATUS read(std::span<const std::uint8_t> bytes);
    bool operator==(const KV3ImageProperties&) const = default;
};

} // namespace Brevant
