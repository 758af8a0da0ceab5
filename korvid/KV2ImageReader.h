#pragma once
// Reader of a KV2 image: a file of its own or the payload of a KV2 packet
// of a KV3/KV4 container. Decodes strip by strip at every level the file
// offers, through the window the file names.

#include "korvid/KorvidSingleImageReaderBase.h"
#include "korvid/kv2/KV2Decoder.h"
#include "korvid/kv2/KV2FileDBInfo.h"

#include <cstdint>
#include <memory>

namespace Brevant {

class KV2ImageReader : public KorvidSingleImageReaderBase {
public:
    KV2ImageReader() : KorvidSingleImageReaderBase(false) {}
    ~KV2ImageReader() override;

    // Takes the stream (the whole file, or a sub-stream over a packet).
    // 50607 for fewer than 8 bytes, 50605 when the metadata cannot be read,
    // the tables' statuses (KV2FileDBInfo::open), 50601 for a band count
    // other than 1, 3 or 4.
    BV_STATUS initialize(KorvidImageStageManager* manager, std::unique_ptr<BVIOStreamInf> stream,
                         bool isSubStream, BVIOStreamInf* worldFile,
                         KorvidMemoryUsage memoryUsage, KorvidStreamUsage streamUsage);

    std::uint8_t getNumLevels() const override;
    BV_STATUS getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                           std::uint32_t& h) const override;
    const KV2FileDBInfo& getFileInfo() const { return m_info; }
    bool isDithered() const { return m_dither; }

protected:
    // Unexpected failures inside the decoder.
    BV_STATUS getInternalErrorStatus() const override;
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    BV_STATUS loadMetadata();

    std::unique_ptr<BVIOStreamInf> m_stream;
    KV2FileDBInfo m_info;
    std::unique_ptr<KV2Decoder> m_decoder;
    bool m_dither = true;
    bool m_isSubStream = false;
    // The current read.
    std::uint32_t m_level = 0;
    std::uint32_t m_shift = 0;
    KV2Plane m_plane;
    std::vector<std::uint32_t> m_columns;
};

} // namespace Brevant
