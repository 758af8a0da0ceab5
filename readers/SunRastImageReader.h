#pragma once
// Sun raster files: depths 1, 8 (with or without an RGB colour map), 24 and
// 32, standard and RGB-ordered types. Depth-32 pixels are shown as RGB; their
// pad byte is dropped.

#include "readers/LegacyImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class SunRastImage final : public LegacyImage {
public:
    SunRastImage() = default;
    ~SunRastImage() override;

    BV_STATUS initialize(const BVFileSpec& path) override;
    void decodeUInt8(const StripRect& rect, std::uint8_t* planes) override;

    std::int32_t getDepth() const { return m_depth; }
    std::int32_t getType() const { return m_type; }

private:
    std::unique_ptr<BVIOStreamInf> m_stream;
    std::int32_t m_depth = 0;
    std::int32_t m_type = 0;
    std::int64_t m_mapLength = 0;
    // The map as stored: all reds, then all greens, then all blues.
    std::vector<std::uint8_t> m_map;
    std::int64_t m_rowBytes = 0;
};

class SunRastImageReader final : public OldImageReader {
public:
    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile);
};

} // namespace Brevant
