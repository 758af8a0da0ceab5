#pragma once
// Where the packets of one tile lie in a codestream, found from the packet
// headers themselves (or the tile's PLT markers): how far a decode that
// discards d resolution levels has to read. Anything unsupported or
// inconsistent gives no index, and the caller reads the whole codestream.

#include <cstdint>
#include <functional>
#include <span>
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
};

// The packets of `tile` of the codestream of `length` bytes read by
// `source`. false: no index.
bool indexTilePackets(const J2KByteSource& source, std::uint64_t length, std::uint32_t tile,
                      J2KTilePackets& out);

// Every tile of the codestream, tiles[t] for tile t. false: no index.
bool indexCodestreamPackets(const J2KByteSource& source, std::uint64_t length,
                            std::vector<J2KTilePackets>& tiles);

} // namespace Brevant
