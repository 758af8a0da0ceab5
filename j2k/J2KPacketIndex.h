#pragma once
// Where the packets of one tile lie in a codestream, found from the packet
// headers themselves (or the tile's PLT markers): how far a decode that
// discards d resolution levels has to read. Anything unsupported or
// inconsistent gives no index, and the caller reads the whole codestream.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace Brevant {

// Reads codestream bytes at an offset into out; returns how many it got.
using J2KByteSource = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> out)>;

// One tile-part: its SOT marker, the start of its packet data and its end
// (before EOC).
struct J2KTilePart {
    std::uint64_t sot = 0;
    std::uint64_t dataBegin = 0;
    std::uint64_t end = 0;
};

// The code-blocks of one tile as its packet headers give them: enough to
// rebuild its packets carrying only some code-blocks.
struct J2KTileBlocks {
    // One sub-band of one precinct: its area in sub-band coordinates and its
    // code-blocks, raster order from `firstBlock`.
    struct Band {
        std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        std::uint32_t firstBlock = 0;
        std::uint32_t cw = 0, ch = 0;
        std::uint8_t xcb = 6, ycb = 6;
    };
    struct Precinct {
        std::uint32_t component = 0;
        std::uint32_t r = 0;
        std::uint32_t firstBand = 0;
        std::uint32_t bands = 0;
    };
    // In codestream order.
    struct Packet {
        std::uint32_t layer = 0;
        std::uint32_t precinct = 0;
        std::uint32_t part = 0; // the tile-part holding it
        std::uint32_t firstContribution = 0;
        std::uint32_t contributions = 0;
        std::uint64_t bodyBegin = 0; // codestream offset
    };
    // One code-block's bytes in one packet, in packet-header order.
    struct Contribution {
        std::uint32_t block = 0;
        std::uint32_t length = 0;
        std::uint32_t passes = 0;
    };
    struct Block {
        std::uint16_t firstLayer = 0; // `layers`: never included
        std::uint8_t zeroPlanes = 0;
    };
    // The tile on the reference grid.
    std::int64_t tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
    std::uint32_t layers = 1;
    // Per component.
    std::vector<std::uint32_t> levels, dx, dy;
    std::vector<Band> bands;
    std::vector<Precinct> precincts;
    std::vector<Packet> packets;
    std::vector<Contribution> contributions;
    std::vector<Block> blocks;
    // Per tile-part: marker segments [begin, end) a rebuilt tile-part leaves
    // out (packet lengths that no longer hold).
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> dropped;

    std::uint64_t memoryBytes() const;
};

struct J2KTilePackets {
    std::vector<J2KTilePart> parts;
    std::uint64_t packetCount = 0;
    // Codestream offsets: where the tile's last packet ends, and where its
    // last tile-part ends (equal for a consistent tile).
    std::uint64_t packetsEnd = 0;
    std::uint64_t tileEnd = 0;
    // neededEnd[d]: the offset right after the last packet a decode that
    // discards d levels uses (every layer, every component).
    std::vector<std::uint64_t> neededEnd;
    // The lengths came from PLT markers rather than the packet headers.
    bool fromPacketLengths = false;
    // Packet headers end with EPH markers.
    bool headerEndMarkers = false;
    // Code-block index, when asked for and the tile allows it (no SOP or
    // EPH, no length markers in the main header, within the budget).
    std::shared_ptr<const J2KTileBlocks> blocks;
};

// The packets of `tile` of the codestream of `length` bytes read by
// `source`. false: no index.
bool indexTilePackets(const J2KByteSource& source, std::uint64_t length, std::uint32_t tile,
                      J2KTilePackets& out);

// Every tile of the codestream, tiles[t] for tile t. false: no index.
// blockBudget > 0 also indexes the code-blocks of every tile while their
// index takes at most that many bytes in all (else no tile has one).
bool indexCodestreamPackets(const J2KByteSource& source, std::uint64_t length,
                            std::vector<J2KTilePackets>& tiles, std::uint64_t blockBudget = 0);

} // namespace Brevant
