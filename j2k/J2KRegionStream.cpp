/*
 * Builds a list of pieces for a region of a tiled JPEG 2000 codestream, each piece either a byte
 * range of the original stream or new bytes, which together form a codestream. buildRegionStream
 * orders every tile-part by its SOT position. Tiles that meet the region go through TileRebuild,
 * which works out per-component sub-band windows, marks the code-blocks they meet and re-encodes
 * each packet header with BitWriter and per-precinct TagTreeEncoder state in BandCoder. PieceList
 * merges adjacent ranges and tracks byte totals. Other tiles are cut short, each tile-part gets a
 * rewritten Psot, and an EOC marker closes the stream.
 */
#include "j2k/J2KRegionStream.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

namespace Brevant {

namespace {

// Samples of margin, in the interleaved signal of each level, around what a
// level's synthesis reads: the 9/7 filters reach 4 samples, 5/3 two; more
// costs only a few code-blocks.
constexpr std::int64_t kMargin = 12;
// Samples of margin around the region at the decoded level.
constexpr std::int64_t kRegionMargin = 4;

// Rounds toward negative infinity for a positive divisor, where C++ division truncates toward
// zero: floorDiv(-3, 2) has q = -1 and a nonzero remainder with a negative a, so it gives -2.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Rounds up by negating a floor division: ceilDiv(3, 2) = -floorDiv(-3, 2) = 2, while ceilDiv(4,
// 2) stays 2.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

struct Window {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    // Half-open rectangles overlap only when each range starts before the other ends, so boxes
    // that merely touch, or are empty, never meet.
    bool meets(std::int64_t bx0, std::int64_t by0, std::int64_t bx1, std::int64_t by1) const
    {
        return bx0 < x1 && x0 < bx1 && by0 < y1 && y0 < by1;
    }
};

// Packet header bits: after a 0xFF byte the next byte carries 7 bits.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    void bit(std::uint32_t b)
    {
        // Bits enter at the low end and shift up, so the first bit written ends as the byte's most
        // significant.
        m_byte = (m_byte << 1) | (b & 1u);
        // m_left counts the free bits of the current byte; reaching zero writes the byte out.
        if (--m_left == 0)
            push();
    }
    void bits(std::uint64_t v, std::uint32_t n)
    {
        // Writes the n low bits of v, most significant first: bits(0b10, 2) writes 1 then 0.
        while (n-- > 0)
            bit(static_cast<std::uint32_t>(v >> n));
    }
    // Pads the last byte with zeros; a last 0xFF gets the byte holding its
    // stuffed bit.
    void flush()
    {
        if (m_left != m_capacity) {
            m_byte <<= m_left;
            push();
        }
        // Capacity is 7 here only when no bits were pending and the last full byte was 0xFF,
        // because a padded byte ends in a zero bit or, after 0xFF, has a zero top bit; the extra
        // zero byte completes the stuffing.
        if (m_capacity == 7)
            m_out.push_back(0);
    }

private:
    void push()
    {
        m_out.push_back(static_cast<std::uint8_t>(m_byte));
        // After a 0xFF the next byte takes only 7 bits, so its top bit stays zero.
        m_capacity = m_byte == 0xFF ? 7 : 8;
        m_left = m_capacity;
        m_byte = 0;
    }

    std::vector<std::uint8_t>& m_out;
    std::uint32_t m_byte = 0;
    std::uint32_t m_left = 8;
    std::uint32_t m_capacity = 8;
};

// A tag tree over w x h leaves whose values are known up front; what has
// been coded so far carries over from one call to the next.
class TagTreeEncoder {
public:
    TagTreeEncoder(std::uint32_t w, std::uint32_t h, const std::vector<std::uint16_t>& leaves)
    {
        // Level 0 holds the leaves in row-major order; each level above halves width and height,
        // rounding up, until a single root remains.
        m_levels.push_back({w, h, {}});
        m_levels.back().nodes.reserve(leaves.size());
        for (std::uint16_t v : leaves)
            m_levels.back().nodes.push_back({v, 0, false});
        while (m_levels.back().w > 1 || m_levels.back().h > 1) {
            const Level& below = m_levels.back();
            Level up{(below.w + 1) / 2, (below.h + 1) / 2, {}};
            // Parents start at the largest 16-bit value so the min over their up to four children
            // sets them: leaves 5, 2, 7, 3 in a 2 x 2 tree give a root of 2.
            up.nodes.assign(std::size_t{up.w} * up.h, {std::numeric_limits<std::uint16_t>::max(), 0, false});
            for (std::uint32_t y = 0; y < below.h; ++y)
                for (std::uint32_t x = 0; x < below.w; ++x) {
                    Node& parent = up.nodes[std::size_t{y / 2} * up.w + x / 2];
                    parent.value = std::min(parent.value, below.nodes[std::size_t{y} * below.w + x].value);
                }
            m_levels.push_back(std::move(up));
        }
    }

    // Codes whether leaf (x, y)'s value is below `threshold`, as far as the
    // earlier calls have not.
    void encode(BitWriter& out, std::uint32_t x, std::uint32_t y, std::uint32_t threshold)
    {
        // Values and thresholds stay within 16 bits: layers and bit-planes.
        std::uint32_t low = 0;
        // Walks from the root, the last level, down to the leaf; at level i the leaf's ancestor
        // sits at (x >> i, y >> i), matching the round-up halving of the constructor.
        for (std::size_t i = m_levels.size(); i-- > 0;) {
            Level& level = m_levels[i];
            Node& node = level.nodes[std::size_t{y >> i} * level.w + (x >> i)];
            // A node never restarts below what its parent has already established, so bits sent
            // for the parent are not repeated.
            low = std::max<std::uint32_t>(low, node.low);
            // Each 0 says the value exceeds low and a 1 says it equals low, sent once per node. A
            // single leaf of value 2 with threshold 1 sends 0 and stops at low 1; a later call
            // with threshold 3 sends 0 then 1.
            while (low < threshold) {
                if (low >= node.value) {
                    if (!node.known) {
                        out.bit(1);
                        node.known = true;
                    }
                    break;
                }
                out.bit(0);
                ++low;
            }
            // Saving low lets the next call with a higher threshold resume where this one stopped.
            node.low = static_cast<std::uint16_t>(low);
        }
    }

private:
    struct Node {
        std::uint16_t value;
        std::uint16_t low;
        bool known;
    };
    struct Level {
        std::uint32_t w, h;
        std::vector<Node> nodes;
    };
    std::vector<Level> m_levels;
};

// The coding state of one precinct's sub-band in the rebuilt stream.
struct BandCoder {
    // One tree over first layers and one over zero bit-plane counts, plus per-block flags for
    // whether a block has appeared yet and its Lblock state.
    std::unique_ptr<TagTreeEncoder> inclusion, zeroPlanes;
    std::vector<std::uint8_t> included;
    std::vector<std::uint8_t> lblock;
};

// Codes the number of coding passes with the JPEG 2000 packet-header codewords: 4 passes give 11
// then 01; 40 passes give 1111, 11111, then 3 in seven bits, which reach up to 164 passes.
void putPasses(BitWriter& out, std::uint32_t passes)
{
    if (passes == 1) {
        out.bit(0);
    } else if (passes == 2) {
        out.bits(0b10, 2);
    } else if (passes <= 5) {
        out.bits(0b11, 2);
        out.bits(passes - 3, 2);
    } else if (passes <= 36) {
        out.bits(0b1111, 4);
        out.bits(passes - 6, 5);
    } else {
        out.bits(0b1111, 4);
        out.bits(0b11111, 5);
        out.bits(passes - 37, 7);
    }
}

// Appends pieces, merging neighbours.
class PieceList {
public:
    explicit PieceList(std::vector<J2KStreamPiece>& out) : m_out(out) {}

    // Zero lengths are dropped; a range starting where the previous range piece ends extends it,
    // so contiguous kept bytes of the original become one piece.
    void range(std::uint64_t offset, std::uint64_t length)
    {
        if (length == 0)
            return;
        if (!m_out.empty() && m_out.back().bytes.empty() &&
            m_out.back().offset + m_out.back().length == offset)
            m_out.back().length += length;
        else
            m_out.push_back({offset, length, {}});
        m_total += length;
    }
    // Bytes to add to: the last piece when it holds bytes.
    std::vector<std::uint8_t>& bytes()
    {
        // Opens a new bytes piece when the last piece is a range. Callers must call bytesAdded
        // before any range call, since range may push a piece and move the vector this returns.
        if (m_out.empty() || m_out.back().bytes.empty())
            m_out.push_back({0, 0, {}});
        return m_out.back().bytes;
    }
    // After appending to bytes().
    void bytesAdded()
    {
        J2KStreamPiece& p = m_out.back();
        // Adds only the growth since the last call, because the piece may already have held bytes.
        m_total += p.bytes.size() - p.length;
        p.length = p.bytes.size();
    }
    void append(std::vector<J2KStreamPiece>&& pieces)
    {
        // Pieces are replayed through range and bytes, so they also merge with whatever this list
        // already ends with.
        for (J2KStreamPiece& p : pieces) {
            if (p.bytes.empty()) {
                range(p.offset, p.length);
            } else {
                std::vector<std::uint8_t>& b = bytes();
                b.insert(b.end(), p.bytes.begin(), p.bytes.end());
                bytesAdded();
            }
        }
    }
    std::uint64_t total() const { return m_total; }

private:
    std::vector<J2KStreamPiece>& m_out;
    std::uint64_t m_total = 0;
};

void putPsot(PieceList& out, std::uint64_t psot)
{
    // Writes the low four bytes of psot, big-endian.
    std::vector<std::uint8_t>& b = out.bytes();
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(psot >> s));
    out.bytesAdded();
}

// The rebuilt tile-parts of one tile the region touches, in part order.
class TileRebuild {
public:
    TileRebuild(const J2KTilePackets& tile, const J2KTileBlocks& blocks) : m_tile(tile), m_b(blocks) {}

    bool build(const J2KRegionRequest& request, std::vector<std::vector<J2KStreamPiece>>& parts);

private:
    bool windows(const J2KRegionRequest& request);
    void startPrecinct(std::uint32_t precinct);
    void encodePacket(const J2KTileBlocks::Packet& packet, PieceList& out);

    const J2KTilePackets& m_tile;
    const J2KTileBlocks& m_b;
    // Per component: the sub-band window of each resolution kept.
    std::vector<std::vector<Window>> m_windows;
    // One flag per code-block of the tile, set when the block meets its resolution's window.
    std::vector<std::uint8_t> m_keep;
    // One entry per precinct, null until encodePacket meets its first packet with a kept block.
    std::vector<std::unique_ptr<std::vector<BandCoder>>> m_coders;
};

bool TileRebuild::windows(const J2KRegionRequest& request)
{
    const std::uint32_t d = request.level;
    for (std::size_t c = 0; c < m_b.levels.size(); ++c) {
        const std::uint32_t levels = m_b.levels[c];
        // Fails when the request discards more levels than a component has, or when a component
        // has more than 32 levels.
        if (d > levels || levels > 32)
            return false;
        const std::int64_t scale = std::int64_t{1} << d;
        // The region on the component's grid at the decoded level.
        Window w{floorDiv(floorDiv(request.x0, m_b.dx[c]), scale) - kRegionMargin,
                 floorDiv(floorDiv(request.y0, m_b.dy[c]), scale) - kRegionMargin,
                 ceilDiv(ceilDiv(request.x1, m_b.dx[c]), scale) + kRegionMargin,
                 ceilDiv(ceilDiv(request.y1, m_b.dy[c]), scale) + kRegionMargin};
        // top is the highest resolution decoded: with 5 levels and level 2, resolutions 0 to 3 are
        // kept and w is resolution 3's window.
        const std::uint32_t top = levels - d;
        std::vector<Window> bands(top + 1);
        // Resolution r's samples at 2k come from low-pass coefficient k,
        // at 2k + 1 from high-pass k: each level halves the window, widened.
        for (std::uint32_t r = top; r > 0; --r) {
            // Example: x0 = 100 with dx = 1 and level 1 gives w.x0 = 50 - 4 = 46; the sub-bands of
            // resolution top then start at floorDiv(46 - 12, 2) = 17.
            w = {floorDiv(w.x0 - kMargin, 2), floorDiv(w.y0 - kMargin, 2), ceilDiv(w.x1 + kMargin, 2),
                 ceilDiv(w.y1 + kMargin, 2)};
            bands[r] = w;
        }
        // After the loop w is the window on resolution 0, whose only band is the lowest-pass one
        // on the same grid; with top = 0 the loop does not run and the window stays unhalved.
        bands[0] = w;
        m_windows.push_back(std::move(bands));
    }
    // Which code-blocks stay.
    m_keep.assign(m_b.blocks.size(), 0);
    for (const J2KTileBlocks::Precinct& p : m_b.precincts) {
        // Precincts outside the component or resolution ranges keep none of their blocks.
        if (p.component >= m_windows.size() || p.r >= m_windows[p.component].size())
            continue;
        const Window& w = m_windows[p.component][p.r];
        for (std::uint32_t i = 0; i < p.bands; ++i) {
            const J2KTileBlocks::Band& band = m_b.bands[p.firstBand + i];
            // gx and gy index the code-block grid cell holding the band's origin; cell gx + x
            // spans [(gx + x) << xcb, (gx + x + 1) << xcb), clipped to the band below.
            const std::int64_t gx = floorDiv(band.x0, std::int64_t{1} << band.xcb);
            const std::int64_t gy = floorDiv(band.y0, std::int64_t{1} << band.ycb);
            for (std::uint32_t y = 0; y < band.ch; ++y)
                for (std::uint32_t x = 0; x < band.cw; ++x) {
                    const std::int64_t bx0 = std::max(band.x0, (gx + x) << band.xcb);
                    const std::int64_t bx1 = std::min(band.x1, (gx + x + 1) << band.xcb);
                    const std::int64_t by0 = std::max(band.y0, (gy + y) << band.ycb);
                    const std::int64_t by1 = std::min(band.y1, (gy + y + 1) << band.ycb);
                    if (w.meets(bx0, by0, bx1, by1))
                        m_keep[band.firstBlock + std::size_t{y} * band.cw + x] = 1;
                }
        }
    }
    return true;
}

void TileRebuild::startPrecinct(std::uint32_t precinct)
{
    const J2KTileBlocks::Precinct& p = m_b.precincts[precinct];
    // Bands with no code-blocks keep default coders with no trees.
    auto coders = std::make_unique<std::vector<BandCoder>>(p.bands);
    for (std::uint32_t i = 0; i < p.bands; ++i) {
        const J2KTileBlocks::Band& band = m_b.bands[p.firstBand + i];
        const std::size_t n = std::size_t{band.cw} * band.ch;
        if (n == 0)
            continue;
        // Left-out code-blocks are never included; their zero bit-planes are
        // never coded and must not lower their parents'.
        std::vector<std::uint16_t> first(n), zeros(n);
        for (std::size_t k = 0; k < n; ++k) {
            const std::uint32_t id = band.firstBlock + static_cast<std::uint32_t>(k);
            // A block counts as kept only when it meets the window and its first layer is one the
            // tile has; others get m_b.layers, which a threshold of packet.layer + 1 reaches only
            // when a packet's layer is m_b.layers or more.
            const bool kept = m_keep[id] && m_b.blocks[id].firstLayer < m_b.layers;
            first[k] = static_cast<std::uint16_t>(kept ? m_b.blocks[id].firstLayer : m_b.layers);
            zeros[k] = kept ? m_b.blocks[id].zeroPlanes : 255;
        }
        BandCoder& coder = (*coders)[i];
        coder.inclusion = std::make_unique<TagTreeEncoder>(band.cw, band.ch, first);
        coder.zeroPlanes = std::make_unique<TagTreeEncoder>(band.cw, band.ch, zeros);
        coder.included.assign(n, 0);
        // Lblock starts at 3 for every block, as JPEG 2000 packet headers require.
        coder.lblock.assign(n, 3);
    }
    m_coders[precinct] = std::move(coders);
}

void TileRebuild::encodePacket(const J2KTileBlocks::Packet& packet, PieceList& out)
{
    const J2KTileBlocks::Contribution* first = m_b.contributions.data() + packet.firstContribution;
    const J2KTileBlocks::Contribution* last = first + packet.contributions;
    // header is the last piece's byte vector, which a range call could move; that is why kept
    // bodies are collected first and appended only after bytesAdded.
    std::vector<std::uint8_t>& header = out.bytes();
    BitWriter bits(header);
    const bool any = std::any_of(first, last, [&](const J2KTileBlocks::Contribution& c) { return m_keep[c.block] != 0; });
    // With no kept contribution the packet becomes empty: one 0 bit padded to a zero byte, with
    // all its original body bytes dropped and its precinct's trees untouched.
    if (!any) {
        bits.bit(0);
        bits.flush();
        out.bytesAdded();
        return;
    }
    // Empty packets code nothing from the trees, so building precinct state at the first non-empty
    // packet loses nothing.
    if (!m_coders[packet.precinct])
        startPrecinct(packet.precinct);
    std::vector<BandCoder>& coders = *m_coders[packet.precinct];
    const J2KTileBlocks::Precinct& p = m_b.precincts[packet.precinct];
    // Kept bodies: (offset, length) in header order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bodies;
    // offset follows the original packet body: bodies lie in header order, so once a
    // contribution's length is added, offset - length is where its bytes start.
    std::uint64_t offset = packet.bodyBegin;
    const J2KTileBlocks::Contribution* next = first;
    bits.bit(1);
    for (std::uint32_t b = 0; b < p.bands; ++b) {
        const J2KTileBlocks::Band& band = m_b.bands[p.firstBand + b];
        BandCoder& coder = coders[b];
        for (std::uint32_t y = 0; y < band.ch; ++y)
            for (std::uint32_t x = 0; x < band.cw; ++x) {
                const std::size_t k = std::size_t{y} * band.cw + x;
                const std::uint32_t id = band.firstBlock + static_cast<std::uint32_t>(k);
                const J2KTileBlocks::Contribution* mine = nullptr;
                // Contributions are matched in block raster order within each band; a block with
                // none has no contribution in this packet.
                if (next != last && next->block == id) {
                    mine = next++;
                    offset += mine->length;
                }
                // A dropped block's contribution is left out of the header, yet its length already
                // advanced offset, so later bodies keep their true positions.
                const bool included = mine && m_keep[id];
                if (!coder.included[k]) {
                    // Threshold layer + 1 codes whether the block's first layer is at most this
                    // layer; a block first included later gets only its 0 bits here.
                    coder.inclusion->encode(bits, x, y, packet.layer + 1);
                    if (!included)
                        continue;
                    // Threshold 256 exceeds every stored value, up to 255, so the zero bit-plane
                    // count is coded in full.
                    coder.zeroPlanes->encode(bits, x, y, 256);
                    coder.included[k] = 1;
                } else {
                    // Once included, a block costs a single bit in each later packet of its
                    // precinct.
                    bits.bit(included ? 1 : 0);
                    if (!included)
                        continue;
                }
                putPasses(bits, mine->passes);
                // log2 becomes floor(log2(passes)): 1 pass gives 0, 3 passes give 1, 4 give 2.
                std::uint32_t log2 = 0;
                while ((mine->passes >> (log2 + 1)) != 0)
                    ++log2;
                // Grows Lblock, sending a 1 per step, until length fits in Lblock + log2 bits.
                // With 3 passes, 40 bytes and Lblock 3, 40 >> 4 and 40 >> 5 are nonzero, so two 1s
                // raise Lblock to 5, then 0 and 40 in 6 bits follow. Lblock never shrinks.
                while (std::uint64_t{mine->length} >> (coder.lblock[k] + log2) != 0) {
                    bits.bit(1);
                    ++coder.lblock[k];
                }
                bits.bit(0);
                bits.bits(mine->length, coder.lblock[k] + log2);
                bodies.emplace_back(offset - mine->length, mine->length);
            }
    }
    bits.flush();
    out.bytesAdded();
    for (const auto& [at, length] : bodies)
        out.range(at, length);
}

bool TileRebuild::build(const J2KRegionRequest& request, std::vector<std::vector<J2KStreamPiece>>& parts)
{
    if (!windows(request))
        return false;
    // One slot per precinct, filled on demand by encodePacket.
    m_coders.resize(m_b.precincts.size());
    parts.assign(m_tile.parts.size(), {});
    // Each tile-part needs its own list of byte ranges to cut from its header.
    if (m_b.dropped.size() != m_tile.parts.size())
        return false;
    std::vector<std::uint64_t> sizes(m_tile.parts.size(), 0);
    std::vector<std::unique_ptr<PieceList>> lists;
    for (std::size_t i = 0; i < m_tile.parts.size(); ++i) {
        const J2KTilePart& part = m_tile.parts[i];
        auto list = std::make_unique<PieceList>(parts[i]);
        // The tile-part header after SOT, without the packet lengths.
        std::uint64_t at = part.sot + 12;
        for (const auto& [begin, end] : m_b.dropped[i]) {
            list->range(at, begin - at);
            at = end;
        }
        list->range(at, part.dataBegin - at);
        lists.push_back(std::move(list));
    }
    // Packets are encoded in index order into their own tile-part's list, so tag tree and Lblock
    // state carry across packets and parts in that order; any index outside its table fails the
    // tile.
    for (const J2KTileBlocks::Packet& packet : m_b.packets) {
        if (packet.part >= lists.size() || packet.precinct >= m_b.precincts.size() ||
            std::uint64_t{packet.firstContribution} + packet.contributions > m_b.contributions.size())
            return false;
        encodePacket(packet, *lists[packet.part]);
    }
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // SOT, then the part.
        const std::uint64_t psot = 12 + lists[i]->total();
        if (psot > std::numeric_limits<std::uint32_t>::max())
            return false;
        std::vector<J2KStreamPiece> whole;
        PieceList head(whole);
        const J2KTilePart& part = m_tile.parts[i];
        // Copies the SOT marker, Lsot and Isot, writes the new Psot in place of the old, then
        // copies TPsot and TNsot from sot + 10.
        head.range(part.sot, 6);
        putPsot(head, psot);
        head.range(part.sot + 10, 2);
        head.append(std::move(parts[i]));
        parts[i] = std::move(whole);
    }
    return true;
}

} // namespace

bool buildRegionStream(const std::vector<J2KTilePackets>& tiles, const J2KRegionRequest& request,
                       std::vector<J2KStreamPiece>& out)
{
    out.clear();
    // An empty tile list or an empty or inverted region fails at once.
    if (tiles.empty() || request.x1 <= request.x0 || request.y1 <= request.y0)
        return false;
    try {
        struct Part {
            std::uint64_t sot;
            std::vector<J2KStreamPiece> pieces;
        };
        std::vector<Part> parts;
        for (const J2KTilePackets& tile : tiles) {
            // A tile without a code-block index or without tile-parts fails the whole stream,
            // which also keeps parts below from being empty.
            if (!tile.blocks || tile.parts.empty())
                return false;
            const J2KTileBlocks& b = *tile.blocks;
            // Tiles that overlap the region, half-open, on the reference grid are rebuilt; rebuilt
            // parts keep their original SOT position for sorting.
            if (b.tx0 < request.x1 && request.x0 < b.tx1 && b.ty0 < request.y1 && request.y0 < b.ty1) {
                std::vector<std::vector<J2KStreamPiece>> rebuilt;
                TileRebuild rebuild(tile, b);
                if (!rebuild.build(request, rebuilt))
                    return false;
                for (std::size_t i = 0; i < rebuilt.size(); ++i)
                    parts.push_back({tile.parts[i].sot, std::move(rebuilt[i])});
                continue;
            }
            // Outside the region: the packets up to the last the level uses.
            const std::uint64_t cut = request.level < tile.neededEnd.size()
                                          ? std::min(tile.neededEnd[request.level], tile.packetsEnd)
                                          : tile.packetsEnd;
            for (const J2KTilePart& part : tile.parts) {
                // cut is neededEnd for the level capped at packetsEnd, or packetsEnd when the
                // level has no entry; each part keeps bytes up to cut, clamped to its data: with
                // dataBegin 1000 and end 5000, cut 3000 keeps up to 3000, and cut 500 keeps only
                // the header up to 1000.
                const std::uint64_t end = std::clamp(cut, part.dataBegin, part.end);
                std::vector<J2KStreamPiece> pieces;
                PieceList list(pieces);
                list.range(part.sot, 6);
                // Psot then covers SOT through the new end, and the header and kept packets are
                // copied unchanged from sot + 10.
                putPsot(list, end - part.sot);
                list.range(part.sot + 10, end - (part.sot + 10));
                parts.push_back({part.sot, std::move(pieces)});
            }
        }
        // Restores stream order by SOT position, whatever the order of tiles.
        std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.sot < b.sot; });
        PieceList list(out);
        // The main header is taken as everything before the earliest tile-part.
        list.range(0, parts.front().sot);
        for (Part& part : parts)
            list.append(std::move(part.pieces));
        // Ends the stream with the EOC marker, 0xFF 0xD9.
        std::vector<std::uint8_t>& eoc = list.bytes();
        eoc.push_back(0xFF);
        eoc.push_back(0xD9);
        list.bytesAdded();
        return true;
    } catch (const std::bad_alloc&) {
        // A failed allocation leaves out empty, as the other failures do.
        out.clear();
        return false;
    }
}

} // namespace Brevant
