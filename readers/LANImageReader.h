#pragma once
// Erdas LAN/GIS files: 1, 3 or 4 bands of 8- or 16-bit samples,
// band-interleaved by line after a 128-byte header. Four-band files show
// bands 2, 1, 0 as red, green, blue.

#include "readers/LegacyImage.h"

#include <cstdint>
#include <memory>

namespace Brevant {

class LANImage final : public LegacyImage {
public:
    LANImage() = default;
    ~LANImage() override;

    BV_STATUS initialize(const BVFileSpec& path) override;
    void decodeUInt8(const StripRect& rect, std::uint8_t* planes) override;
    void decodeUInt16(const StripRect& rect, std::uint16_t* planes) override;

    std::int32_t getFileBands() const { return m_fileBands; }

private:
    template <typename T>
    void decode(const StripRect& rect, T* planes);

    std::unique_ptr<BVIOStreamInf> m_stream;
    std::int32_t m_fileBands = 0;
    std::int32_t m_words[2] = {0, 0};
};

class LANImageReader final : public OldImageReader {
public:
    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile);
};

} // namespace Brevant
