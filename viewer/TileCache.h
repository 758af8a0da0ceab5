#pragma once
// Finished view tiles, kept so that panning back or zooming out shows them
// without decoding again. Bounded in bytes; the least recently used tile
// goes first. Shared by the window thread and the render worker.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Brevant::Viewer {

// A tile of the image at one magnification. The phase is the sub-pixel
// offset of the view's sample grid ([-0.5, 0.5) per axis): the same tile
// read at another phase holds other samples.
struct TileKey {
    std::uint64_t file = 0;
    double magnification = 1.0;
    double phaseX = 0.0;
    double phaseY = 0.0;
    std::int64_t col = 0;
    std::int64_t row = 0;

    bool operator==(const TileKey&) const = default;
};

struct TileKeyHash {
    std::size_t operator()(const TileKey& key) const noexcept;
};

// Pixels of a tile, rows packed (width x bytes per pixel per row).
struct Tile {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bytesPerPixel = 0;
    std::vector<std::uint8_t> pixels;

    std::size_t byteSize() const { return pixels.size() + sizeof(Tile); }
};

class TileCache {
public:
    static constexpr std::size_t kDefaultMaxBytes = std::size_t{256} << 20;

    explicit TileCache(std::size_t maxBytes = kDefaultMaxBytes);

    // The tile, or null; a hit makes it the most recently used.
    std::shared_ptr<const Tile> find(const TileKey& key);
    bool contains(const TileKey& key) const;
    // Stores or replaces the tile, then drops the oldest until the bound
    // holds. A tile larger than the whole bound is not kept.
    void insert(const TileKey& key, std::shared_ptr<const Tile> tile);
    void clear();

    std::size_t bytes() const;
    std::size_t size() const;
    std::size_t maxBytes() const { return m_maxBytes; }

private:
    using Entry = std::pair<TileKey, std::shared_ptr<const Tile>>;

    void evictLocked();

    const std::size_t m_maxBytes;
    mutable std::mutex m_mutex;
    // Most recently used first.
    std::list<Entry> m_order;
    std::unordered_map<TileKey, std::list<Entry>::iterator, TileKeyHash> m_index;
    std::size_t m_bytes = 0;
};

} // namespace Brevant::Viewer
