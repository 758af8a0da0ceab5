#pragma once
// One codestream decoded by OpenJPEG from a byte range of a file (its
// segments presented as one stream): the main header's facts, and the
// samples of chosen components over a rectangle at a resolution level.
// Codec messages are collected per codec; failures come back as 50905 with
// the codec's text, never as exceptions through the C library.

#include "base/Status.h"
#include "io/FileSpec.h"
#include "j2k/JP2Boxes.h"
#include "j2k/J2KPacketIndex.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

struct J2KComponentInfo {
    std::uint32_t dx = 1;
    std::uint32_t dy = 1;
    std::uint32_t precision = 0;
    bool isSigned = false;
};

struct J2KCodestreamInfo {
    // Image area on the reference grid.
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t x1 = 0;
    std::uint32_t y1 = 0;
    std::vector<J2KComponentInfo> components;
    std::uint32_t numTiles = 0;
    // Smallest number of wavelet levels of any component (main header).
    std::uint32_t minLevels = 0;
    std::uint32_t numLayers = 0;
    std::int32_t progression = 0;
    bool hasColourTransform = false;
};

// A rectangle [x0, x1) x [y0, y1) on the grid of one component at a level.
struct J2KRect {
    std::int64_t x0 = 0;
    std::int64_t y0 = 0;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
    std::int64_t width() const { return x1 - x0; }
    std::int64_t height() const { return y1 - y0; }
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// ceil(a / 2^r) for non-negative a, on 64 bits.
inline std::int64_t ceilDivPow2(std::int64_t a, std::uint32_t divisor, std::uint32_t r)
{
    const std::int64_t d = std::int64_t{divisor} << r;
    return (a + d - 1) / d;
}

// The decoded samples of the requested components, each a plane of rect's size.
struct J2KDecodedRegion {
    J2KRect rect;
    std::uint32_t level = 0;
    std::vector<std::uint16_t> components;
    std::vector<std::vector<std::int32_t>> planes;
    const std::int32_t* plane(std::uint16_t component) const;
};

class J2KCodestreamDecoder {
public:
    // byteLimit 0: the whole codestream.
    J2KCodestreamDecoder(BVFileSpec path, JP2CodestreamRange range, std::uint64_t byteLimit = 0);
    ~J2KCodestreamDecoder();
    J2KCodestreamDecoder(const J2KCodestreamDecoder&) = delete;
    J2KCodestreamDecoder& operator=(const J2KCodestreamDecoder&) = delete;

    BV_STATUS readInfo(J2KCodestreamInfo& out);
    // Components `components` (codestream indices, ascending) over `rect`
    // on component 0's grid at `level` discarded levels. `coming`, on the
    // same grid: the area further decodes at the level will ask for (rect
    // within it), so that one codec serves them all.
    BV_STATUS decode(std::uint32_t level, const J2KRect& rect,
                     std::span<const std::uint16_t> components, J2KDecodedRegion& out,
                     const J2KRect* coming = nullptr);

    // Codestream byte reads, for tests of bounded reading.
    std::uint64_t bytesRead() const;
    // Bytes handed to the codec, the stream's own included.
    std::uint64_t bytesGiven() const { return m_bytesGiven; }

    // The code-block index of a codestream holds at most this many bytes;
    // past it region decodes read every code-block of the level.
    static constexpr std::uint64_t kBlockIndexBudget = std::uint64_t{64} << 20;
    // Region streams a single-tile codestream gets at one level before a
    // codec with the whole level takes over (tests set it).
    static constexpr std::uint32_t kRegionStreamsPerLevel = 2;
    void setRegionStreamsPerLevel(std::uint32_t n) { m_regionStreamsPerLevel = n; }

    struct Codec;

private:
    // A codec for decodes discarding `level` levels (none: the header only):
    // it sees each tile's packets up to the last one used, when indexed.
    // With `area` (on the reference grid), the codec may get a stream
    // rebuilt with the code-blocks that area needs only.
    BV_STATUS openCodec(std::optional<std::uint32_t> level, std::unique_ptr<Codec>& out,
                        const J2KRect* area = nullptr);
    // The packet index, walked once per codestream.
    void ensureIndex();
    // A region decode at `level` over `area` can have its own stream.
    bool regionStreamPossible(std::uint32_t level, const J2KRect& area) const;
    // How far a decode discarding `level` levels has to read: to the end of
    // a single tile's last packet it uses, or everything.
    std::uint64_t reach(std::uint32_t level);

    BVFileSpec m_path;
    JP2CodestreamRange m_range;
    std::uint64_t m_byteLimit = 0;
    std::unique_ptr<BVIOStreamInf> m_file;
    J2KCodestreamInfo m_info;
    bool m_haveInfo = false;
    // Kept between decodes of a single-tile codestream only, for further
    // decodes at the level it last decoded.
    std::unique_ptr<Codec> m_codec;
    std::vector<std::uint16_t> m_codecComponents;
    std::optional<std::uint32_t> m_codecLevel;
    // The reference-grid area the kept codec's stream serves; none: any.
    std::optional<J2KRect> m_codecArea;
    // Region streams opened for a single-tile codestream at m_regionLevel:
    // past m_regionStreamsPerLevel, one codec with every code-block of the
    // level serves all further areas (a viewer decoding tile after tile).
    std::uint32_t m_regionStreamsPerLevel = kRegionStreamsPerLevel;
    std::uint32_t m_regionStreams = 0;
    std::uint32_t m_regionLevel = 0;
    std::uint64_t m_bytesRead = 0;
    std::uint64_t m_bytesGiven = 0;
    // Every tile's packets, and their code-blocks within
    // kBlockIndexBudget; empty when not indexed.
    std::vector<J2KTilePackets> m_tiles;
    bool m_packetsTried = false;
};

} // namespace Brevant
