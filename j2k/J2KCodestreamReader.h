#pragma once
// The image stage of one codestream of a JPEG 2000 file. Scenes are decoded
// in bands of rows at the scene's resolution level, only over the scene's
// columns, so that memory stays bounded for large images; palette and
// channel definitions of the file are applied here.

#include "base/ReferenceCounted.h"
#include "core/GeoImageReader.h"
#include "j2k/J2KCodestreamDecoder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Brevant {

class J2KStageManager;

class J2KCodestreamReader : public BVIGeoImageReader {
public:
    // Decoded int32 samples a band may hold at once, over all components.
    static constexpr std::uint64_t kBandBudgetBytes = std::uint64_t{48} << 20;

    // Where one sample of the stage's pixel comes from.
    struct Channel {
        std::uint16_t component = 0;
        // Palette column, or -1 for the component's own values.
        std::int32_t paletteColumn = -1;
    };

    J2KCodestreamReader();
    ~J2KCodestreamReader() override;

    // Retains the manager.
    BV_STATUS initialize(J2KStageManager& manager, std::uint32_t index, bool persistent,
                         float bitRateLimit);

    const char* getSourceName() const override;
    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    std::int64_t getReadCost(const BVIScene&) const override { return 0; }

    std::uint32_t getCodestreamIndex() const { return m_index; }
    const J2KCodestreamInfo& getCodestreamInfo() const { return m_info; }
    const std::vector<Channel>& getChannels() const { return m_channels; }
    // Bytes of decoded samples a band may hold (tests make it small).
    void setBandBudget(std::uint64_t bytes) { m_bandBudget = bytes; }
    // Codestream bytes read so far.
    std::uint64_t getCodestreamBytesRead() const { return m_decoder ? m_decoder->bytesRead() : 0; }
    // Region streams per level before one codec takes the whole level.
    void setRegionStreamsPerLevel(std::uint32_t n)
    {
        if (m_decoder)
            m_decoder->setRegionStreamsPerLevel(n);
    }
    // Bytes handed to the codec so far (rebuilt streams' own included).
    std::uint64_t getCodecBytesGiven() const { return m_decoder ? m_decoder->bytesGiven() : 0; }
    // Bands decoded so far (for tests of bounded decoding).
    std::uint32_t getBandsDecoded() const { return m_bandsDecoded; }

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;
    BV_STATUS getInternalErrorStatus() const override;

private:
    BV_STATUS setupChannels();
    BV_STATUS setupPixel();
    BV_STATUS setupGeoreferencing();
    // The image's rectangle at level r on component 0's grid.
    J2KRect levelRect(std::uint32_t level) const;
    BV_STATUS ensureBand(std::int64_t row, std::int64_t rows);
    BV_STATUS convertRows(BVISceneBuffer& buf, std::int64_t firstRow, std::uint32_t rows);

    BVIReference<J2KStageManager> m_manager;
    std::uint32_t m_index = 0;
    bool m_persistent = true;
    std::unique_ptr<J2KCodestreamDecoder> m_decoder;
    J2KCodestreamInfo m_info;
    std::vector<Channel> m_channels;
    const JP2Palette* m_palette = nullptr;
    std::uint32_t m_decodeCount = 0;
    std::uint32_t m_bandsDecoded = 0;
    std::uint64_t m_bandBudget = kBandBudgetBytes;

    // Between beginDecode and endDecode.
    struct ReadState {
        std::uint32_t level = 0;
        // The scene on component 0's grid at the level (absolute coordinates).
        J2KRect region;
        std::int64_t sceneRow0 = 0;
        std::vector<std::uint16_t> components;
        std::int64_t bandRows = 0;
        std::optional<J2KDecodedRegion> band;
    };
    std::optional<ReadState> m_read;
};

} // namespace Brevant
