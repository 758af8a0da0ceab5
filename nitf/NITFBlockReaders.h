#pragma once
// Image segments of several blocks. A strip is widened to whole blocks; the
// blocks of that area are decoded into a cache that later strips reuse, and
// the strip is copied out of it over the background colour.

#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "nitf/NITFImageReader.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant::Nitf {

class BlockReader : public ImageReader {
public:
    // The cache never holds more than this many bytes of samples.
    static constexpr std::uint64_t kCacheBudgetBytes = std::uint64_t{256} << 20;

protected:
    BV_STATUS initializeDecoder() override { return Status::success; }
    BV_STATUS beginDecode(const BVIPixel&, const BVIScene&) override { return 0; }
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override { return 0; }

    // Decodes block (bx, by) into `target`, a window of the block's size.
    virtual BV_STATUS decodeBlock(std::uint32_t bx, std::uint32_t by, BVISceneBuffer& target) = 0;

private:
    struct Area {
        std::uint32_t bx0 = 0, by0 = 0, bx1 = 0, by1 = 0; // inclusive block indices
    };
    bool cached(const Area& area) const;
    BV_STATUS fillCache(const Area& area);
    BV_STATUS copyOut(BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row) const;

    std::unique_ptr<BVISceneBuffer> m_cache;
    Area m_cached;
};

class RawBlockReader final : public BlockReader {
protected:
    BV_STATUS decodeBlock(std::uint32_t bx, std::uint32_t by, BVISceneBuffer& target) override;

private:
    BV_STATUS readBlock(std::uint64_t entry, std::vector<std::uint8_t>& bytes, bool& recorded);
    void placeBand(std::span<const std::uint8_t> bytes, std::uint16_t band, std::uint64_t first,
                   std::uint64_t pixelStride, std::uint64_t rowStride, BVISceneBuffer& target) const;

    std::vector<std::uint8_t> m_scratch;
};

class JpegBlockReader final : public BlockReader {
protected:
    BV_STATUS decodeBlock(std::uint32_t bx, std::uint32_t by, BVISceneBuffer& target) override;
};

} // namespace Brevant::Nitf
