/*
 * Keeps tiles in a list ordered by use, plus a hash map from each key to its list position, both
 * guarded by one mutex. find moves a hit to the front, and insert adds at the front before
 * evictLocked trims from the back. m_bytes is the sum of byteSize() over every entry, so the bound
 * counts each Tile's struct as well as its pixels.
 */
#include "viewer/TileCache.h"

#include <functional>

namespace Brevant::Viewer {

std::size_t TileKeyHash::operator()(const TileKey& key) const noexcept
{
    // Each field's hash is folded into the running value in turn. Keys that differ only in phase
    // or magnification therefore still tend to fall into different buckets.
    std::size_t h = std::hash<std::uint64_t>{}(key.file);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<double>{}(key.magnification));
    mix(std::hash<double>{}(key.phaseX));
    mix(std::hash<double>{}(key.phaseY));
    mix(std::hash<std::int64_t>{}(key.col));
    mix(std::hash<std::int64_t>{}(key.row));
    return h;
}

TileCache::TileCache(std::size_t maxBytes) : m_maxBytes(maxBytes) {}

std::shared_ptr<const Tile> TileCache::find(const TileKey& key)
{
    const std::lock_guard lock(m_mutex);
    const auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    // splice relinks the node without invalidating iterators, so the iterator stored in m_index
    // stays valid.
    m_order.splice(m_order.begin(), m_order, it->second);
    return it->second->second;
}

bool TileCache::contains(const TileKey& key) const
{
    const std::lock_guard lock(m_mutex);
    return m_index.contains(key);
}

void TileCache::insert(const TileKey& key, std::shared_ptr<const Tile> tile)
{
    if (!tile)
        return;
    const std::lock_guard lock(m_mutex);
    // A replaced key first gives back its bytes and entries, so the same key is never counted
    // twice.
    if (const auto it = m_index.find(key); it != m_index.end()) {
        m_bytes -= it->second->second->byteSize();
        m_order.erase(it->second);
        m_index.erase(it);
    }
    const std::size_t size = tile->byteSize();
    // The old entry is already gone at this point, so an oversized replacement leaves the key
    // absent.
    if (size > m_maxBytes)
        return;
    m_order.emplace_front(key, std::move(tile));
    m_index.emplace(key, m_order.begin());
    m_bytes += size;
    evictLocked();
}

void TileCache::clear()
{
    const std::lock_guard lock(m_mutex);
    m_index.clear();
    m_order.clear();
    m_bytes = 0;
}

std::size_t TileCache::bytes() const
{
    const std::lock_guard lock(m_mutex);
    return m_bytes;
}

std::size_t TileCache::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_index.size();
}

void TileCache::evictLocked()
{
    // The caller holds m_mutex. The new tile sits at the front and fits the bound, so it outlasts
    // all the others. With a bound of 100, a back-to-front list of 60 and 30, and a new tile of
    // 50, the total is 140; dropping the 60 leaves 80.
    while (m_bytes > m_maxBytes && !m_order.empty()) {
        const Entry& oldest = m_order.back();
        m_bytes -= oldest.second->byteSize();
        m_index.erase(oldest.first);
        m_order.pop_back();
    }
}

} // namespace Brevant::Viewer
