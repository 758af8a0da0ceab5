#pragma once
// TIFF and GeoTIFF files through libtiff over our own byte stream: strips or
// tiles, either planar configuration, 1 to 64 bits per sample, palettes,
// CMYK, alpha, every codec libtiff has. Georeferencing from GeoTIFF keys, a
// world file beside the image, or the resolution tags. Only the full
// resolution is offered; reduced views come from the multi-resolution filter.

#include "core/GeoImageReader.h"
#include "core/GeoTIFFKeys.h"
#include "io/FileSpec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

namespace TIFFStatus {
inline constexpr BV_STATUS cannotOpen = 7012;
inline constexpr BV_STATUS cannotRead = 7014;
inline constexpr BV_STATUS invalidFormat = 7330;
inline constexpr BV_STATUS unsupportedColorSpace = 7339;
inline constexpr BV_STATUS unsupportedPlanar = 7340;
inline constexpr BV_STATUS unsupportedBits = 7341;
inline constexpr BV_STATUS internalError = 7346;
inline constexpr BV_STATUS libraryError = 7349;
} // namespace TIFFStatus

class TIFFXImageReader final : public BVIGeoImageReader {
public:
    TIFFXImageReader();
    ~TIFFXImageReader() override;

    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile);
    // Reads from a stream the reader then owns; name is only for messages.
    BV_STATUS initialize(std::unique_ptr<BVIOStreamInf> stream, const char* name);

    const char* getSourceName() const override { return m_name.c_str(); }

    // Called from libtiff's error callback.
    void recordLibraryError(const char* module, const char* text);

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    struct Handle;
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::uint64_t lastUse = 0;
    };

    BV_STATUS open(const BVFileSpec* path);
    BV_STATUS examine();
    BV_STATUS choosePixelLayout();
    BV_STATUS readPalette(std::uint16_t alphaSamples, std::uint16_t& bands);
    BV_STATUS chooseBlockLayout();
    BV_STATUS applyRangeAndNoData();
    BV_STATUS applyGeoreferencing(const BVFileSpec* path);
    BV_STATUS takeLibraryError(BV_STATUS fallback);
    BV_STATUS checkStoredBlock(std::uint32_t index, std::uint32_t rows);
    BV_STATUS getBlock(std::uint32_t index, std::uint32_t rows, const Block*& out);
    void copyRows(BVISceneBuffer& buf, std::uint16_t band, const Block& block,
                  std::uint32_t sample, bool invert, std::uint32_t samplesPerRowPixel, std::uint32_t blockRow0,
                  std::uint32_t rows, std::uint32_t col0, std::uint32_t cols, std::uint32_t bufRow0,
                  std::uint32_t bufCol0);

    std::string m_name;
    std::unique_ptr<BVIOStreamInf> m_stream;
    std::unique_ptr<Handle> m_tiff;
    BVTIFFDirectory m_dir;

    // Last libtiff error since it was taken.
    BV_STATUS m_libraryStatus = 0;
    std::string m_libraryMessage;

    std::uint16_t m_compression = 1;
    std::uint16_t m_photometric = 1;
    std::uint16_t m_samplesPerPixel = 1;
    std::uint16_t m_bitsPerSample = 1;
    std::uint16_t m_alphaSamples = 0;
    bool m_tiled = false;
    bool m_separate = false;
    bool m_expandPalette = false;
    bool m_palette = false;
    std::uint32_t m_blockWidth = 0;
    std::uint32_t m_blockHeight = 0;
    std::uint32_t m_blocksAcross = 0;
    std::uint32_t m_blocksDown = 0;
    // Bytes of one decoded block and of one of its rows.
    std::uint64_t m_blockBytes = 0;
    std::uint64_t m_rowBytes = 0;
    // Palette colours, 3 x entries, when palette indices are expanded.
    std::vector<std::uint8_t> m_colours;
    std::uint32_t m_paletteEntries = 0;

    std::unordered_map<std::uint32_t, Block> m_cache;
    std::uint64_t m_cacheBytes = 0;
    std::uint64_t m_useCounter = 0;
};

} // namespace Brevant
