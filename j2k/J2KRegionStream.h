#pragma once
// A codestream rebuilt for the decode of one region: in the tiles the region
// touches, every packet keeps only the code-blocks whose samples the
// region's pixels can depend on (their footprint widened well past the
// synthesis filters' reach at every level); the others are left out of the
// packet headers, re-encoded, and their bytes are dropped. Other tiles end
// after the last packet the level uses.

#include "j2k/J2KPacketIndex.h"

#include <cstdint>
#include <vector>

namespace Brevant {

// Bytes of a stream made of pieces: codestream bytes at `offset`, or `bytes`
// when it has any.
struct J2KStreamPiece {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::vector<std::uint8_t> bytes;
};

// The region [x0, x1) x [y0, y1) on the reference grid, decoded discarding
// `level` levels.
struct J2KRegionRequest {
    std::uint32_t level = 0;
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The pieces of a complete codestream (main header, tile-parts, EOC) that
// decodes the region as `tiles`' codestream does. false: some tile has no
// code-block index or too few levels, or the rebuilt stream would not fit;
// the caller decodes from the original stream.
bool buildRegionStream(const std::vector<J2KTilePackets>& tiles, const J2KRegionRequest& request,
                       std::vector<J2KStreamPiece>& out);

} // namespace Brevant
