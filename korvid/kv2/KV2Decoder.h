#pragma once
// Decodes any rectangle of a KV2 image at a decode level: a quadtree of
// subband regions, each just as large as the 9/7 synthesis of its parent
// needs, whose leaves are decoded from the blocks of the file that meet
// them. Memory follows the rectangle and the blocks it meets.

#include "base/Status.h"
#include "core/DataType.h"
#include "korvid/kv2/KV2FileDBInfo.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

// Samples of a rectangle, one float plane per band, row-major.
struct KV2Plane {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<std::vector<float>> bands;

    void reset(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t numBands);
    float* row(std::uint32_t band, std::int64_t r)
    {
        return bands[band].data() + static_cast<std::size_t>(r * width);
    }
    const float* row(std::uint32_t band, std::int64_t r) const
    {
        return bands[band].data() + static_cast<std::size_t>(r * width);
    }
};

class KV2Decoder {
public:
    // The stream and tables must outlive the decoder.
    KV2Decoder(BVIOStreamInf& stream, const KV2FileDBInfo& info, bool dither)
        : m_stream(stream), m_info(info), m_dither(dither)
    {
    }

    // The inclusive rectangle x0..x1, y0..y1 of the image at level v:
    // 8009 for a level past the file's, 8008 for a rectangle outside the
    // image there; the file's statuses for its faults.
    BV_STATUS decodeRegion(std::uint32_t level, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                           std::int64_t y1, KV2Plane& out);

    // Converts `count` pixels (source columns given by `columns`) of one row
    // of the synthesised bands to output samples of `type`, one pointer per
    // band: 8118 for 4 bands as FLOAT32, 50001 for types other than UINT8,
    // UINT16 and FLOAT32.
    static BV_STATUS convertRow(std::span<const float* const> bands,
                                std::span<const std::uint32_t> columns, BVIDataType type,
                                std::span<void* const> out);

    // The dequantisation step of a block band at a decode level and gain.
    static float quantStep(float step, std::uint32_t level, float gain);
    // The gain of the image at decode level v.
    static float rootGain(std::uint32_t level);

private:
    struct Range {
        std::int64_t first = 0;
        std::int64_t last = -1; // empty when last < first
        std::int64_t count() const { return last - first + 1; }
    };
    static Range childRange(std::int64_t a, std::int64_t b, bool high, std::int64_t size);

    BV_STATUS decodeLowPass(std::uint32_t depth, Range cols, Range rows, float gain, KV2Plane& out);
    BV_STATUS decodeLeaf(std::uint32_t subband, Range cols, Range rows, float gain, KV2Plane& out);
    BV_STATUS decodeBlockBand(const KV2SubbandInfo& sb, std::uint32_t block, std::uint32_t band,
                              Range cols, Range rows, float gain, KV2Plane& out);
    // Joins low (positions 2k) and high (2k + 1) samples of a signal of
    // length n and writes positions first .. last.
    BV_STATUS join(std::span<const float> low, std::int64_t lowFirst, std::span<const float> high,
                   std::int64_t highFirst, std::int64_t n, std::int64_t first, std::int64_t last,
                   float* out);

    BVIOStreamInf& m_stream;
    const KV2FileDBInfo& m_info;
    bool m_dither;
    std::uint32_t m_level = 0;
    // Scratch reused within a region.
    std::vector<float> m_line;
    std::vector<std::uint8_t> m_data;
    std::vector<std::int32_t> m_q;
    std::vector<std::uint32_t> m_blocks;
    std::vector<float> m_lowColumn, m_highColumn;
};

} // namespace Brevant
