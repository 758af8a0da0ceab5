/*
 * Indexes the packets of JPEG 2000 tiles by walking a codestream through a byte callback. The main
 * header's SIZ, COD and COC segments are read first and the tile-parts are found by their lengths.
 * For each tile, the tile-part bodies are joined into one TileData, resolutions and precincts are
 * laid out, and packets are sorted into the progression's order. Each packet header is then
 * decoded with tag trees to learn where the packet ends. When PLT lengths are present and cover
 * every packet, they give the ends directly. Headers are still decoded to fill the optional
 * code-block index (J2KTileBlocks), which is dropped once a header disagrees or the shared byte
 * budget runs out. readMainHeader must run before indexTile, which resets all per-tile state;
 * anything unsupported or malformed makes a call return false.
 */
#include "j2k/J2KPacketIndex.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <optional>

namespace Brevant {

namespace {

// Past these the index is not worth its memory; the caller reads everything.
constexpr std::uint64_t kMaxPackets = std::uint64_t{1} << 20;
// kMaxLevels bounds the decomposition levels accepted from COD/COC and sizes the per-level
// precinct arrays; kMaxTiles limits only indexCodestreamPackets.
constexpr std::uint64_t kMaxCodeBlocks = std::uint64_t{1} << 22;
constexpr std::uint32_t kMaxLevels = 32;
constexpr std::uint64_t kMaxTiles = 4096;
// More zero bit-planes than any sample precision allows.
constexpr std::uint32_t kMaxTagValue = 255;

// Values as stored in COD; RPCL and the orders after it are driven by position and need
// precinctPositions.
enum Progression : std::uint32_t { LRCP = 0, RLCP = 1, RPCL = 2, PCRL = 3, CPRL = 4 };

// Rounds toward minus infinity for positive b, where C++ division truncates toward zero: -7 / 2 is
// -3, but floorDiv(-7, 2) is -4.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Ceiling as the negated floor of the negation: ceilDiv(7, 2) = -floorDiv(-7, 2) = 4.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return -floorDiv(-a, b); }

// Codestream bytes through a small block cache; -1 past the end.
class ByteCache {
public:
    ByteCache(const J2KByteSource& source, std::uint64_t length) : m_source(source), m_length(length) {}

    std::uint64_t length() const { return m_length; }

    // Any pos outside the cached block refills the block starting at pos, so forward scans cost
    // one source call per 1024 bytes, while a step backwards refetches. A source that yields no
    // bytes empties the cache and gives -1.
    int at(std::uint64_t pos)
    {
        if (pos >= m_length)
            return -1;
        if (pos < m_start || pos - m_start >= m_size) {
            m_start = pos;
            const std::uint64_t n = std::min<std::uint64_t>(m_block.size(), m_length - pos);
            m_size = m_source(pos, std::span(m_block.data(), static_cast<std::size_t>(n)));
            if (m_size == 0) {
                m_start = std::numeric_limits<std::uint64_t>::max();
                return -1;
            }
        }
        return m_block[static_cast<std::size_t>(pos - m_start)];
    }

    bool u8(std::uint64_t pos, std::uint32_t& v)
    {
        const int b = at(pos);
        // On failure v holds a meaningless value; callers use v only when the call returns true.
        v = static_cast<std::uint32_t>(b);
        return b >= 0;
    }
    // Big-endian, like every codestream field: bytes 0x12 0x34 give 0x1234.
    bool u16(std::uint64_t pos, std::uint32_t& v)
    {
        std::uint32_t a = 0, b = 0;
        if (!u8(pos, a) || !u8(pos + 1, b))
            return false;
        v = (a << 8) | b;
        return true;
    }
    bool u32(std::uint64_t pos, std::uint32_t& v)
    {
        std::uint32_t a = 0, b = 0;
        if (!u16(pos, a) || !u16(pos + 2, b))
            return false;
        v = (a << 16) | b;
        return true;
    }

private:
    // Held by reference, so the source must outlive the cache and the Walker that owns it.
    const J2KByteSource& m_source;
    std::uint64_t m_length;
    std::array<std::uint8_t, 1024> m_block{};
    // A start at the maximum with zero size marks the cache empty, so the first at() always fills
    // it.
    std::uint64_t m_start = std::numeric_limits<std::uint64_t>::max();
    std::size_t m_size = 0;
};

// xcb and ycb are exponents (the coded value plus 2), so the default 6 means 64-sample
// code-blocks. ppx and ppy hold one precinct size exponent per level.
struct ComponentStyle {
    std::uint32_t levels = 0;
    std::uint32_t xcb = 6;
    std::uint32_t ycb = 6;
    std::uint32_t blockStyle = 0;
    std::array<std::uint8_t, kMaxLevels + 1> ppx{};
    std::array<std::uint8_t, kMaxLevels + 1> ppy{};
};

struct CodingStyle {
    std::uint32_t progression = 0;
    std::uint32_t layers = 1;
    bool sop = false;
    bool eph = false;
    ComponentStyle component;
};

struct Siz {
    std::uint32_t x1 = 0, y1 = 0, x0 = 0, y0 = 0;
    std::uint32_t tw = 0, th = 0, tx0 = 0, ty0 = 0;
    std::vector<std::uint32_t> dx, dy;
};

// Parameters of COD/COC from `pos` (levels onwards) to `end`.
bool readComponentStyle(ByteCache& bytes, std::uint64_t pos, std::uint64_t end, bool precincts,
                        ComponentStyle& out)
{
    // Four bytes are read: levels, the two code-block exponents and the block style. A fifth byte
    // is required but not read, and the precinct sizes, when present, start at pos + 5 with one
    // byte per level from 0 up to levels.
    std::uint32_t levels = 0, xcb = 0, ycb = 0, style = 0;
    if (pos + 5 > end || !bytes.u8(pos, levels) || !bytes.u8(pos + 1, xcb) ||
        !bytes.u8(pos + 2, ycb) || !bytes.u8(pos + 3, style))
        return false;
    // The limit applies to the coded values, so the code-block area is at most 2^12 samples; 64 x
    // 64 codes as 4 and 4.
    if (levels > kMaxLevels || xcb > 8 || ycb > 8 || xcb + ycb > 8)
        return false;
    out.levels = levels;
    out.xcb = xcb + 2;
    out.ycb = ycb + 2;
    out.blockStyle = style;
    for (std::uint32_t r = 0; r <= levels; ++r) {
        // Without explicit precinct sizes, 0xFF gives the largest exponents, 15 and 15, at every
        // level.
        std::uint32_t pp = 0xFF;
        if (precincts && (pos + 5 + r >= end || !bytes.u8(pos + 5 + r, pp)))
            return false;
        // The low nibble gives the width exponent and the high nibble the height exponent.
        out.ppx[r] = static_cast<std::uint8_t>(pp & 0x0F);
        out.ppy[r] = static_cast<std::uint8_t>(pp >> 4);
        // Below the lowest resolution a precinct is at least 2 x 2.
        if (r > 0 && (out.ppx[r] == 0 || out.ppy[r] == 0))
            return false;
    }
    return true;
}

bool readCod(ByteCache& bytes, std::uint64_t pos, std::uint64_t end, CodingStyle& out)
{
    std::uint32_t scod = 0, prog = 0, layers = 0;
    // Flag bits taken from the style byte: bit 0 marks explicit precinct sizes, bit 1 SOP markers
    // and bit 2 EPH markers. The progression byte and a 16-bit layer count follow, and the byte at
    // pos + 4 is not read.
    if (pos + 5 > end || !bytes.u8(pos, scod) || !bytes.u8(pos + 1, prog) || !bytes.u16(pos + 2, layers))
        return false;
    if (prog > CPRL || layers == 0)
        return false;
    out.progression = prog;
    out.layers = layers;
    out.sop = (scod & 0x02) != 0;
    out.eph = (scod & 0x04) != 0;
    return readComponentStyle(bytes, pos + 5, end, (scod & 0x01) != 0, out.component);
}

// COC: which component, and its style.
bool readCoc(ByteCache& bytes, std::uint64_t pos, std::uint64_t end, std::size_t components,
             std::uint32_t& component, ComponentStyle& out)
{
    // The component index takes one byte when there are fewer than 257 components, and two bytes
    // otherwise.
    const std::uint64_t size = components < 257 ? 1 : 2;
    std::uint32_t scoc = 0;
    if (pos + size + 1 > end)
        return false;
    if (!(size == 1 ? bytes.u8(pos, component) : bytes.u16(pos, component)) ||
        !bytes.u8(pos + size, scoc) || component >= components)
        return false;
    return readComponentStyle(bytes, pos + size + 1, end, (scoc & 0x01) != 0, out);
}

bool readSiz(ByteCache& bytes, std::uint64_t pos, std::uint64_t end, Siz& siz)
{
    // Skips the 16-bit field at pos. The eight 32-bit values are the image's far corner, its
    // origin, the tile size and the tile grid's origin.
    std::uint32_t v[8] = {};
    for (int i = 0; i < 8; ++i)
        if (!bytes.u32(pos + 2 + 4 * static_cast<std::uint64_t>(i), v[i]))
            return false;
    siz.x1 = v[0];
    siz.y1 = v[1];
    siz.x0 = v[2];
    siz.y0 = v[3];
    siz.tw = v[4];
    siz.th = v[5];
    siz.tx0 = v[6];
    siz.ty0 = v[7];
    std::uint32_t count = 0;
    // The component count is at pos + 34, followed by three bytes per component; the first of the
    // three is not read, and the next two are the horizontal and vertical subsampling.
    if (!bytes.u16(pos + 34, count) || count == 0 || pos + 36 + 3 * std::uint64_t{count} > end)
        return false;
    // The image must be non-empty, and the first tile must overlap it: the tile origin lies at or
    // before the image origin, and the first tile reaches past it.
    if (siz.x1 <= siz.x0 || siz.y1 <= siz.y0 || siz.tw == 0 || siz.th == 0 || siz.tx0 > siz.x0 ||
        siz.ty0 > siz.y0 || std::uint64_t{siz.tx0} + siz.tw <= siz.x0 ||
        std::uint64_t{siz.ty0} + siz.th <= siz.y0)
        return false;
    for (std::uint32_t c = 0; c < count; ++c) {
        std::uint32_t dx = 0, dy = 0;
        if (!bytes.u8(pos + 37 + 3 * std::uint64_t{c}, dx) || !bytes.u8(pos + 38 + 3 * std::uint64_t{c}, dy) ||
            dx == 0 || dy == 0)
            return false;
        siz.dx.push_back(dx);
        siz.dy.push_back(dy);
    }
    return true;
}

// The tile's packet data: its tile-parts' bodies, one after another.
struct TileData {
    // Maps one tile-part's body into the tile's joined data: bytes start .. start + length come
    // from begin .. begin + length in the codestream.
    struct Range {
        std::uint64_t begin = 0; // codestream offset
        std::uint64_t length = 0;
        std::uint64_t start = 0; // offset within the tile's data
        std::uint32_t part = 0;  // the tile-part
    };
    std::vector<Range> ranges;
    std::uint64_t length = 0;
    ByteCache* bytes = nullptr;

    // A linear search over the tile-parts; -1 for a position past the tile's data.
    int at(std::uint64_t pos) const
    {
        for (const Range& r : ranges)
            if (pos >= r.start && pos - r.start < r.length)
                return bytes->at(r.begin + (pos - r.start));
        return -1;
    }
    // The range holding [pos, end) whole, or null.
    const Range* rangeOf(std::uint64_t pos, std::uint64_t end) const
    {
        for (const Range& r : ranges)
            if (pos >= r.start && pos - r.start < r.length)
                return end - r.start <= r.length ? &r : nullptr;
        return nullptr;
    }
    // The codestream offset right after the byte before `pos`.
    std::uint64_t endOffset(std::uint64_t pos) const
    {
        // A position on the boundary between two ranges maps to the end of the earlier range. For
        // example, with ranges (begin 100, length 10, start 0) and (begin 200, length 5, start
        // 10), endOffset(10) is 110, not 200.
        if (pos == 0)
            return ranges.front().begin;
        for (const Range& r : ranges)
            if (pos > r.start && pos - r.start <= r.length)
                return r.begin + (pos - r.start);
        return ranges.back().begin + ranges.back().length;
    }
};

// Packet header bits, with a zero bit stuffed after every 0xFF byte.
class BitReader {
public:
    BitReader(const TileData& data, std::uint64_t pos) : m_data(data), m_pos(pos) {}

    // After a 0xFF byte only seven bits of the next byte are read, because its top bit is the
    // stuffed zero. Reading past the data sets failed and returns zero bits from then on.
    std::uint32_t bit()
    {
        if (m_left == 0) {
            const int b = m_data.at(m_pos);
            if (b < 0) {
                m_failed = true;
                return 0;
            }
            m_left = m_byte == 0xFF ? 7 : 8;
            m_byte = static_cast<std::uint32_t>(b);
            ++m_pos;
        }
        --m_left;
        return (m_byte >> m_left) & 1u;
    }
    std::uint64_t bits(std::uint32_t n)
    {
        std::uint64_t v = 0;
        for (std::uint32_t i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    // The header's end: a last 0xFF byte is followed by the byte holding
    // its stuffed bit.
    std::uint64_t end() const { return m_byte == 0xFF ? m_pos + 1 : m_pos; }
    bool failed() const { return m_failed; }

private:
    const TileData& m_data;
    std::uint64_t m_pos;
    std::uint32_t m_byte = 0;
    std::uint32_t m_left = 0;
    bool m_failed = false;
};

// A tag tree over a w x h grid of leaves: each node's value is a lower
// bound until known.
class TagTree {
public:
    // Level 0 holds the leaves, and each level above halves the width and height, rounding up,
    // until a 1 x 1 root. For example, 5 x 3 leaves give levels of 3 x 2, 2 x 1 and 1 x 1, four in
    // all.
    TagTree(std::uint32_t w, std::uint32_t h)
    {
        do {
            m_levels.push_back({w, h, std::vector<Node>(std::size_t{w} * h)});
            w = (w + 1) / 2;
            h = (h + 1) / 2;
        } while (m_levels.back().w > 1 || m_levels.back().h > 1);
    }

    // Decodes whether leaf (x, y)'s value is below `threshold`; with
    // threshold past kMaxTagValue, decodes the value itself.
    bool below(BitReader& in, std::uint32_t x, std::uint32_t y, std::uint32_t threshold)
    {
        // Goes from the root down, raising each node to at least its parent's value. It reads bits
        // until the node is known or reaches the threshold: a 1 fixes the value, and a 0 adds one.
        // Returns false on a failed read or on a value past kMaxTagValue.
        std::uint32_t low = 0;
        for (std::size_t i = m_levels.size(); i-- > 0;) {
            Level& level = m_levels[i];
            // At level i, leaf (x, y) is covered by node (x >> i, y >> i).
            Node& node = level.nodes[std::size_t{y >> i} * level.w + (x >> i)];
            node.value = std::max(node.value, low);
            while (!node.known && node.value < threshold) {
                if (in.bit())
                    node.known = true;
                else
                    ++node.value;
                if (in.failed() || node.value > kMaxTagValue)
                    return false;
            }
            low = node.value;
        }
        // Node states persist in the tree, so the next packet of the same precinct resumes where
        // this one stopped.
        const Node& leaf = m_levels[0].nodes[std::size_t{y} * m_levels[0].w + x];
        return leaf.known && leaf.value < threshold;
    }
    std::uint32_t value(std::uint32_t x, std::uint32_t y) const
    {
        return m_levels[0].nodes[std::size_t{y} * m_levels[0].w + x].value;
    }

private:
    struct Node {
        std::uint32_t value = 0;
        bool known = false;
    };
    struct Level {
        std::uint32_t w, h;
        std::vector<Node> nodes;
    };
    std::vector<Level> m_levels;
};

struct BandState {
    // included and lblock hold one entry per code-block, row-major; lblock starts at 3 and only
    // grows.
    std::uint32_t cw = 0, ch = 0; // code-blocks across and down in the precinct
    std::uint32_t firstBlock = 0; // in the tile's code-block index
    std::unique_ptr<TagTree> inclusion;
    std::unique_ptr<TagTree> zeroPlanes;
    std::vector<std::uint8_t> included;
    std::vector<std::uint8_t> lblock;
};

struct PrecinctState {
    // Index into the code-block index's precincts, set only while that index is being recorded.
    std::uint32_t id = 0; // in the tile's code-block index
    std::vector<BandState> bands;
};

// One resolution level of one tile-component.
struct Resolution {
    std::uint32_t component = 0;
    std::uint32_t r = 0;
    // Bounds and precinct counts in this resolution's own coordinates; an empty resolution keeps
    // zero precincts.
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::uint32_t ppx = 15, ppy = 15;
    std::uint64_t precX = 0, precY = 0;
    // Reference-grid positions at which the position-driven progressions
    // reach each precinct column and row.
    std::vector<std::int64_t> columnAt, rowAt;
    std::vector<std::unique_ptr<PrecinctState>> precincts;
};

struct Packet {
    std::uint32_t layer;
    std::uint32_t res; // index into the resolutions
    std::uint32_t r;
    std::uint32_t component;
    std::uint64_t precinct;
    // Reference-grid positions used as sort keys by the position-driven orders; they are 0 for
    // LRCP and RLCP. precinct runs row-major over precX.
    std::int64_t py, px;
};

// The reference-grid positions at which the loops over y (or x) of a
// position-driven progression reach each precinct row (column); false when
// some precinct is never reached.
bool precinctPositions(std::int64_t t0, std::int64_t t1, std::int64_t sub, std::uint32_t shift,
                       std::uint32_t pp, std::int64_t res0, std::uint64_t count,
                       std::vector<std::int64_t>& at)
{
    // scale turns resolution coordinates into reference-grid ones, and step is one precinct's
    // extent on the grid. visit maps a grid position to a precinct index by taking the ceiling
    // into resolution coordinates, dividing by the precinct size and subtracting the first
    // precinct's index. For example, t0 = 0, t1 = 100, sub = 1, shift = 1, pp = 5, res0 = 0 and
    // count 2 give at = {0, 64}.
    at.assign(static_cast<std::size_t>(count), -1);
    const std::int64_t scale = sub << shift;
    const std::int64_t step = scale << pp;
    auto visit = [&](std::int64_t pos) {
        const std::int64_t k = floorDiv(ceilDiv(pos, scale), std::int64_t{1} << pp) -
                               floorDiv(res0, std::int64_t{1} << pp);
        if (k >= 0 && static_cast<std::uint64_t>(k) < count && at[static_cast<std::size_t>(k)] < 0)
            at[static_cast<std::size_t>(k)] = pos;
    };
    // When the resolution's first precinct does not start on a precinct boundary, the tile's own
    // start reaches it before the first multiple of step.
    if (((res0 << shift) % (std::int64_t{1} << (pp + shift))) != 0)
        visit(t0);
    std::uint64_t visits = 0;
    for (std::int64_t pos = ceilDiv(t0, step) * step; pos < t1; pos += step) {
        // There are count + 2 visits at most; more would mean positions that reach no new
        // precinct.
        if (++visits > count + 2)
            return false;
        visit(pos);
    }
    return std::none_of(at.begin(), at.end(), [](std::int64_t p) { return p < 0; });
}

class Walker {
public:
    Walker(const J2KByteSource& source, std::uint64_t length) : m_bytes(source, length) {}

    // Index code-blocks too, in at most `budget` bytes over all tiles.
    void recordBlocks(std::uint64_t budget) { m_blockBudget = budget; }

    bool readMainHeader();
    std::uint64_t tileCount() const
    {
        const Siz& s = m_siz;
        return static_cast<std::uint64_t>(ceilDiv(std::int64_t{s.x1} - s.tx0, s.tw)) *
               static_cast<std::uint64_t>(ceilDiv(std::int64_t{s.y1} - s.ty0, s.th));
    }
    // Per-tile state is cleared here; the tile-part list, the main-header styles and the remaining
    // block budget carry over from one tile to the next.
    bool indexTile(std::uint32_t tile, J2KTilePackets& out)
    {
        m_tileCod.reset();
        m_tileCoc.assign(m_siz.dx.size(), std::nullopt);
        m_components.clear();
        m_data = TileData{};
        m_lengths.clear();
        m_lengthsBroken = false;
        m_resolutions.clear();
        m_packets.clear();
        m_tileEnd = 0;
        m_parts.clear();
        m_tcx0.clear();
        m_tcx1.clear();
        m_tcy0.clear();
        m_tcy1.clear();
        m_codeBlocks = 0;
        m_dropped.clear();
        m_blocks.reset();
        m_blocksBroken = false;
        return readTileParts(tile) && layout(tile) && order() && walk(out);
    }

private:
    bool readTileParts(std::uint32_t tile);
    bool readTilePartHeader(std::uint64_t pos, std::uint64_t end, bool first, std::uint64_t& sodEnd);
    bool layout(std::uint32_t tile);
    bool order();
    bool walk(J2KTilePackets& out);
    bool packetLength(const Packet& p, std::uint64_t pos, std::uint64_t& end);
    bool recordPacket(const Packet& p, std::uint64_t start, std::uint64_t bodyPos,
                      std::uint64_t end, std::uint32_t precinct,
                      std::vector<J2KTileBlocks::Contribution>& contributions);

    ByteCache m_bytes;
    Siz m_siz;
    std::optional<CodingStyle> m_mainCod, m_tileCod;
    std::vector<std::optional<ComponentStyle>> m_mainCoc, m_tileCoc;
    CodingStyle m_style; // the tile's
    std::vector<ComponentStyle> m_components;
    TileData m_data;
    std::vector<std::uint64_t> m_lengths; // from PLT
    bool m_lengthsBroken = false;
    std::vector<Resolution> m_resolutions;
    std::vector<Packet> m_packets;
    std::uint64_t m_tileEnd = 0;
    std::vector<J2KTilePart> m_parts;
    struct SotPart {
        std::uint32_t tile;
        std::uint64_t sot, end;
    };
    std::vector<SotPart> m_allParts;
    // Tile-component areas, per component.
    std::vector<std::int64_t> m_tcx0, m_tcx1, m_tcy0, m_tcy1;
    std::uint64_t m_codeBlocks = 0;
    // Code-block index: budget left, this tile's index (null when not kept).
    std::uint64_t m_blockBudget = 0;
    bool m_mainLengthMarkers = false;
    std::shared_ptr<J2KTileBlocks> m_blocks;
    bool m_blocksBroken = false;
    std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> m_dropped;
    std::int64_t m_tx0 = 0, m_ty0 = 0, m_tx1 = 0, m_ty1 = 0;
};


// The stream must open with 0xFF4F. Marker segments are then skipped by their lengths until the
// first tile-part marker 0xFF90.
bool Walker::readMainHeader()
{
    std::uint32_t marker = 0;
    if (!m_bytes.u16(0, marker) || marker != 0xFF4F)
        return false;
    std::uint64_t pos = 2;
    bool haveSiz = false;
    for (;;) {
        std::uint32_t len = 0;
        if (!m_bytes.u16(pos, marker) || (marker >> 8) != 0xFF)
            return false;
        if (marker == 0xFF90)
            break;
        if (!m_bytes.u16(pos + 2, len) || len < 2)
            return false;
        // The length counts its own two bytes, so a segment runs from pos + 2 to pos + 2 + len.
        const std::uint64_t body = pos + 4, end = pos + 2 + len;
        if (end > m_bytes.length())
            return false;
        if (marker == 0xFF51) {
            if (haveSiz || !readSiz(m_bytes, body, end, m_siz))
                return false;
            haveSiz = true;
            // The per-component COC slots are sized once SIZ gives the component count, which is
            // why a COC met before SIZ fails.
            m_mainCoc.assign(m_siz.dx.size(), std::nullopt);
            m_tileCoc.assign(m_siz.dx.size(), std::nullopt);
        } else if (marker == 0xFF52) {
            CodingStyle cod;
            if (!readCod(m_bytes, body, end, cod))
                return false;
            m_mainCod = cod;
        } else if (marker == 0xFF53) {
            std::uint32_t c = 0;
            ComponentStyle style;
            if (!haveSiz || !readCoc(m_bytes, body, end, m_siz.dx.size(), c, style))
                return false;
            m_mainCoc[c] = style;
        } else if (marker == 0xFF5F || marker == 0xFF60) {
            // Progression changes and packed packet headers are not followed.
            return false;
        } else if (marker == 0xFF55 || marker == 0xFF57) {
            // Tile-part and packet lengths a rebuilt stream would contradict.
            m_mainLengthMarkers = true;
        }
        pos = end;
    }
    if (!haveSiz || !m_mainCod)
        return false;

    // The tile-parts, by their lengths.
    for (;;) {
        if (!m_bytes.u16(pos, marker))
            return false;
        if (marker == 0xFFD9)
            break;
        std::uint32_t lsot = 0, isot = 0, psot = 0;
        if (marker != 0xFF90 || !m_bytes.u16(pos + 2, lsot) || lsot != 10 ||
            !m_bytes.u16(pos + 4, isot) || !m_bytes.u32(pos + 6, psot))
            return false;
        std::uint64_t end = pos + psot;
        if (psot == 0) {
            // The last tile-part, up to EOC.
            std::uint32_t eoc = 0;
            end = m_bytes.length();
            // A trailing EOC is left out of the last part's data.
            if (end >= 2 && m_bytes.u16(end - 2, eoc) && eoc == 0xFFD9)
                end -= 2;
        }
        if (psot != 0 && psot < 14)
            return false;
        // A part must hold at least its 12-byte opening segment and a two-byte marker.
        if (end > m_bytes.length() || end < pos + 14)
            return false;
        m_allParts.push_back({isot, pos, end});
        // Reaching the end of the stream also ends the scan, so a missing EOC is accepted there.
        if (psot == 0 || end == m_bytes.length())
            break;
        pos = end;
    }
    return true;
}

// Gathers this tile's parts in stream order and appends each body after SOD to m_data at a running
// offset; a part with an empty body gets no range. m_dropped gains one entry per part to hold its
// PLT spans.
bool Walker::readTileParts(std::uint32_t tile)
{
    bool first = true;
    std::uint64_t start = 0;
    for (const SotPart& p : m_allParts) {
        if (p.tile != tile)
            continue;
        std::uint64_t sodEnd = 0;
        m_dropped.emplace_back();
        if (!readTilePartHeader(p.sot + 12, p.end, first, sodEnd))
            return false;
        first = false;
        m_parts.push_back({p.sot, sodEnd, p.end});
        if (p.end > sodEnd) {
            m_data.ranges.push_back({sodEnd, p.end - sodEnd, start, static_cast<std::uint32_t>(m_parts.size() - 1)});
            start += p.end - sodEnd;
        }
        m_tileEnd = p.end;
    }
    m_data.length = start;
    m_data.bytes = &m_bytes;
    // Fails when the tile has no part or when every body is empty.
    return !first && !m_data.ranges.empty();
}

// Walks the segments from just after the opening segment up to SOD; sodEnd is the first byte of
// the body.
bool Walker::readTilePartHeader(std::uint64_t pos, std::uint64_t end, bool first, std::uint64_t& sodEnd)
{
    for (;;) {
        std::uint32_t marker = 0, len = 0;
        if (pos + 2 > end || !m_bytes.u16(pos, marker))
            return false;
        if (marker == 0xFF93) {
            sodEnd = pos + 2;
            return true;
        }
        if (!m_bytes.u16(pos + 2, len) || len < 2 || pos + 2 + len > end)
            return false;
        const std::uint64_t body = pos + 4, segEnd = pos + 2 + len;
        if (marker == 0xFF52 || marker == 0xFF53) {
            // Coding styles belong in the first tile-part only.
            if (!first)
                return false;
            if (marker == 0xFF52) {
                CodingStyle cod;
                if (!readCod(m_bytes, body, segEnd, cod))
                    return false;
                m_tileCod = cod;
            } else {
                std::uint32_t c = 0;
                ComponentStyle style;
                if (!readCoc(m_bytes, body, segEnd, m_siz.dx.size(), c, style))
                    return false;
                m_tileCoc[c] = style;
            }
        } else if (marker == 0xFF5F || marker == 0xFF61) {
            // Tile-level progression changes and packed packet headers are not followed either.
            return false;
        } else if (marker == 0xFF58) {
            // The span of each PLT segment is kept per tile-part and copied into the code-block
            // index.
            m_dropped.back().emplace_back(pos, segEnd);
        }
        if (marker == 0xFF58 && !m_lengthsBroken) {
            // PLT: packet lengths, 7 bits a byte, high bit continuing.
            std::uint64_t value = 0;
            // The first body byte is skipped; only the bytes after it carry lengths.
            for (std::uint64_t p = body + 1; p < segEnd; ++p) {
                std::uint32_t b = 0;
                if (!m_bytes.u8(p, b))
                    return false;
                value = (value << 7) | (b & 0x7F);
                // A length past 2^40 marks all PLT lengths unusable, and walk then decodes every
                // header instead.
                if (value > (std::uint64_t{1} << 40)) {
                    m_lengthsBroken = true;
                    break;
                }
                if (!(b & 0x80)) {
                    m_lengths.push_back(value);
                    value = 0;
                } else if (p + 1 == segEnd) {
                    m_lengthsBroken = true;
                }
            }
            if (m_lengths.size() > kMaxPackets)
                m_lengthsBroken = true;
        }
        pos = segEnd;
    }
}

bool Walker::layout(std::uint32_t tile)
{
    const Siz& s = m_siz;
    const std::uint64_t tilesAcross = static_cast<std::uint64_t>(ceilDiv(std::int64_t{s.x1} - s.tx0, s.tw));
    const std::uint64_t tilesDown = static_cast<std::uint64_t>(ceilDiv(std::int64_t{s.y1} - s.ty0, s.th));
    if (tile >= tilesAcross * tilesDown)
        return false;
    // The tile's column p and row q on the tile grid; its rectangle is then clipped to the image.
    const std::int64_t p = tile % tilesAcross, q = tile / tilesAcross;
    const std::int64_t tx0 = std::max<std::int64_t>(s.tx0 + p * s.tw, s.x0);
    const std::int64_t tx1 = std::min<std::int64_t>(s.tx0 + (p + 1) * s.tw, s.x1);
    const std::int64_t ty0 = std::max<std::int64_t>(s.ty0 + q * s.th, s.y0);
    const std::int64_t ty1 = std::min<std::int64_t>(s.ty0 + (q + 1) * s.th, s.y1);
    if (tx1 <= tx0 || ty1 <= ty0)
        return false;
    m_tx0 = tx0;
    m_ty0 = ty0;
    m_tx1 = tx1;
    m_ty1 = ty1;

    // A tile COD replaces the main one. Each component's style is chosen in this order: tile COC,
    // tile COD, main COC, then main COD.
    m_style = m_tileCod ? *m_tileCod : *m_mainCod;
    const bool positional = m_style.progression >= RPCL;
    std::uint64_t packets = 0;
    for (std::uint32_t c = 0; c < s.dx.size(); ++c) {
        const ComponentStyle& style = m_tileCoc[c]   ? *m_tileCoc[c]
                                      : m_tileCod    ? m_tileCod->component
                                      : m_mainCoc[c] ? *m_mainCoc[c]
                                                     : m_mainCod->component;
        // Bypass, per-pass termination and HT code-blocks code several
        // lengths per contribution: not followed.
        if (style.blockStyle & (0x01 | 0x04 | 0x40))
            return false;
        m_components.push_back(style);
        // Tile-component bounds are ceilings of the tile bounds by the subsampling: a tile
        // spanning 0 .. 101 with dx 2 gives 0 .. 51.
        const std::int64_t tcx0 = ceilDiv(tx0, s.dx[c]), tcx1 = ceilDiv(tx1, s.dx[c]);
        const std::int64_t tcy0 = ceilDiv(ty0, s.dy[c]), tcy1 = ceilDiv(ty1, s.dy[c]);
        m_tcx0.push_back(tcx0);
        m_tcx1.push_back(tcx1);
        m_tcy0.push_back(tcy0);
        m_tcy1.push_back(tcy1);
        for (std::uint32_t r = 0; r <= style.levels; ++r) {
            const std::uint32_t shift = style.levels - r;
            Resolution res;
            res.component = c;
            res.r = r;
            // Resolution r of a component with L levels is the tile-component divided by 2^(L -
            // r), rounding up: 0 .. 51 with L = 2 gives 0 .. 13 at r = 0.
            res.x0 = ceilDiv(tcx0, std::int64_t{1} << shift);
            res.x1 = ceilDiv(tcx1, std::int64_t{1} << shift);
            res.y0 = ceilDiv(tcy0, std::int64_t{1} << shift);
            res.y1 = ceilDiv(tcy1, std::int64_t{1} << shift);
            res.ppx = style.ppx[r];
            res.ppy = style.ppy[r];
            if (res.x1 > res.x0 && res.y1 > res.y0) {
                // Counts the precinct columns the resolution touches: 0 .. 13 with ppx 3 gives
                // ceil(13 / 8) - 0 = 2.
                res.precX = static_cast<std::uint64_t>(ceilDiv(res.x1, std::int64_t{1} << res.ppx) -
                                                       floorDiv(res.x0, std::int64_t{1} << res.ppx));
                res.precY = static_cast<std::uint64_t>(ceilDiv(res.y1, std::int64_t{1} << res.ppy) -
                                                       floorDiv(res.y0, std::int64_t{1} << res.ppy));
            }
            if (res.precX > kMaxPackets || res.precY > kMaxPackets)
                return false;
            const std::uint64_t count = res.precX * res.precY;
            // Counts precincts times layers over all resolutions; past kMaxPackets the tile is not
            // indexed.
            packets += count * m_style.layers;
            if (packets > kMaxPackets)
                return false;
            if (positional && count > 0 &&
                (!precinctPositions(tx0, tx1, s.dx[c], shift, res.ppx, res.x0, res.precX, res.columnAt) ||
                 !precinctPositions(ty0, ty1, s.dy[c], shift, res.ppy, res.y0, res.precY, res.rowAt)))
                return false;
            // Precinct states stay null until packetLength meets the precinct's first packet.
            res.precincts.resize(static_cast<std::size_t>(count));
            m_resolutions.push_back(std::move(res));
        }
    }
    // A tile whose resolutions are all empty has no packets and is rejected.
    return packets > 0;
}

bool Walker::order()
{
    // Generates one packet per precinct and layer, resolution by resolution, then sorts them by
    // the progression's key.
    for (std::uint32_t i = 0; i < m_resolutions.size(); ++i) {
        const Resolution& res = m_resolutions[i];
        for (std::uint64_t k = 0; k < res.precX * res.precY; ++k) {
            const std::int64_t px = res.columnAt.empty() ? 0 : res.columnAt[k % res.precX];
            const std::int64_t py = res.rowAt.empty() ? 0 : res.rowAt[k / res.precX];
            for (std::uint32_t l = 0; l < m_style.layers; ++l)
                m_packets.push_back({l, i, res.r, res.component, k, py, px});
        }
    }
    // For the position-driven orders, grid positions interleave components with different
    // subsampling. The stable sort keeps the generation order on equal keys.
    auto key = [this](const Packet& p) {
        using K = std::array<std::int64_t, 5>;
        switch (m_style.progression) {
        case LRCP: return K{p.layer, p.r, p.component, static_cast<std::int64_t>(p.precinct), 0};
        case RLCP: return K{p.r, p.layer, p.component, static_cast<std::int64_t>(p.precinct), 0};
        case RPCL: return K{p.r, p.py, p.px, p.component, p.layer};
        case PCRL: return K{p.py, p.px, p.component, p.r, p.layer};
        default: return K{p.component, p.py, p.px, p.r, p.layer};
        }
    };
    std::stable_sort(m_packets.begin(), m_packets.end(),
                     [&](const Packet& a, const Packet& b) { return key(a) < key(b); });
    return true;
}

// The packet of `p` at `pos` in the tile's data: where it ends.
bool Walker::packetLength(const Packet& p, std::uint64_t pos, std::uint64_t& end)
{
    // Decodes one packet header at pos and returns in end the position just past its body.
    // Precinct and tag-tree state persist across the tile's packets, so packets must be handled in
    // progression order.
    Resolution& res = m_resolutions[p.res];
    const ComponentStyle& style = m_components[p.component];
    const std::uint64_t start = pos;
    J2KTileBlocks* blocks = m_blocksBroken ? nullptr : m_blocks.get();
    if (m_style.sop && m_data.at(pos) == 0xFF && m_data.at(pos + 1) == 0x91) {
        if (m_data.at(pos + 2) != 0 || m_data.at(pos + 3) != 4)
            return false;
        // Skips the six-byte SOP segment; its sequence number is not checked.
        pos += 6;
    }

    std::unique_ptr<PrecinctState>& state = res.precincts[static_cast<std::size_t>(p.precinct)];
    // The precinct's first packet builds its band states; later layers reuse those tag trees and
    // inclusion flags.
    if (!state) {
        state = std::make_unique<PrecinctState>();
        if (blocks) {
            state->id = static_cast<std::uint32_t>(blocks->precincts.size());
            blocks->precincts.push_back({p.component, p.r, static_cast<std::uint32_t>(blocks->bands.size()),
                                         p.r == 0 ? 1u : 3u});
        }
        const std::int64_t kx = static_cast<std::int64_t>(p.precinct % res.precX);
        const std::int64_t ky = static_cast<std::int64_t>(p.precinct / res.precX);
        // Above level 0 each subband's precinct size is one exponent smaller, and the code-block
        // size is capped by it.
        const std::uint32_t pw = p.r == 0 ? res.ppx : res.ppx - 1;
        const std::uint32_t ph = p.r == 0 ? res.ppy : res.ppy - 1;
        const std::uint32_t xcb = std::min(style.xcb, pw), ycb = std::min(style.ycb, ph);
        // The precinct's absolute column and row on the resolution's precinct grid.
        const std::int64_t pcx = floorDiv(res.x0, std::int64_t{1} << res.ppx) + kx;
        const std::int64_t pcy = floorDiv(res.y0, std::int64_t{1} << res.ppy) + ky;
        const std::uint32_t bands = p.r == 0 ? 1 : 3;
        const std::uint32_t nb = style.levels - p.r + 1;
        for (std::uint32_t b = 0; b < bands; ++b) {
            std::int64_t bx0 = res.x0, bx1 = res.x1, by0 = res.y0, by1 = res.y1;
            if (p.r > 0) {
                // HL, LH, HH: the band's area from the tile-component's.
                const std::int64_t xo = (b == 0 || b == 2) ? 1 : 0;
                const std::int64_t yo = (b == 1 || b == 2) ? 1 : 0;
                // With nb = levels - r + 1, a band spans ceil((tc - offset * 2^(nb - 1)) / 2^nb).
                // For example, tcx 0 .. 51, levels 2, r = 1 and the HL offset give 0 .. 13.
                const std::int64_t half = std::int64_t{1} << (nb - 1);
                const std::int64_t full = std::int64_t{1} << nb;
                bx0 = ceilDiv(m_tcx0[p.component] - xo * half, full);
                bx1 = ceilDiv(m_tcx1[p.component] - xo * half, full);
                by0 = ceilDiv(m_tcy0[p.component] - yo * half, full);
                by1 = ceilDiv(m_tcy1[p.component] - yo * half, full);
            }
            // Clips the band to the precinct's area in that band.
            const std::int64_t x0 = std::max(bx0, pcx << pw), x1 = std::min(bx1, (pcx + 1) << pw);
            const std::int64_t y0 = std::max(by0, pcy << ph), y1 = std::min(by1, (pcy + 1) << ph);
            BandState band;
            // A band the precinct does not cover gets no code-blocks, but it still takes its slot,
            // so band indices stay in step.
            if (x1 > x0 && y1 > y0) {
                band.cw = static_cast<std::uint32_t>(ceilDiv(x1, std::int64_t{1} << xcb) -
                                                     floorDiv(x0, std::int64_t{1} << xcb));
                band.ch = static_cast<std::uint32_t>(ceilDiv(y1, std::int64_t{1} << ycb) -
                                                     floorDiv(y0, std::int64_t{1} << ycb));
                m_codeBlocks += std::uint64_t{band.cw} * band.ch;
                if (m_codeBlocks > kMaxCodeBlocks)
                    return false;
                band.inclusion = std::make_unique<TagTree>(band.cw, band.ch);
                band.zeroPlanes = std::make_unique<TagTree>(band.cw, band.ch);
                band.included.assign(std::size_t{band.cw} * band.ch, 0);
                band.lblock.assign(std::size_t{band.cw} * band.ch, 3);
            }
            if (blocks) {
                band.firstBlock = static_cast<std::uint32_t>(blocks->blocks.size());
                blocks->bands.push_back({x0, y0, x1, y1, band.firstBlock, band.cw, band.ch,
                                         static_cast<std::uint8_t>(xcb), static_cast<std::uint8_t>(ycb)});
                // Each block starts as "never included": its first layer is set to the layer count
                // and its zero planes to 0.
                blocks->blocks.resize(blocks->blocks.size() + std::size_t{band.cw} * band.ch,
                                      {static_cast<std::uint16_t>(m_style.layers), 0});
            }
            state->bands.push_back(std::move(band));
        }
    }

    BitReader in(m_data, pos);
    std::uint64_t body = 0;
    std::vector<J2KTileBlocks::Contribution> contributions;
    // A leading 0 bit marks an empty packet, with no contributions and no body.
    if (in.bit()) {
        for (BandState& band : state->bands) {
            for (std::uint32_t y = 0; y < band.ch; ++y)
                for (std::uint32_t x = 0; x < band.cw; ++x) {
                    const std::size_t i = std::size_t{y} * band.cw + x;
                    bool included = false;
                    const bool firstTime = !band.included[i];
                    // A first inclusion comes from the tag tree with threshold layer + 1, so the
                    // block is included once its first layer is at most this layer; after that,
                    // one bit per layer.
                    if (firstTime)
                        included = band.inclusion->below(in, x, y, p.layer + 1);
                    else
                        included = in.bit() != 0;
                    if (in.failed())
                        return false;
                    if (!included)
                        continue;
                    if (firstTime) {
                        // The threshold past kMaxTagValue makes the tree decode the exact zero
                        // bit-plane count.
                        band.zeroPlanes->below(in, x, y, kMaxTagValue + 1);
                        if (in.failed() || band.zeroPlanes->value(x, y) >= kMaxTagValue)
                            return false;
                        band.included[i] = 1;
                    }
                    // Number of coding passes.
                    std::uint32_t passes = 1;
                    if (in.bit()) {
                        passes = 2;
                        if (in.bit()) {
                            const std::uint32_t two = static_cast<std::uint32_t>(in.bits(2));
                            passes = 3 + two;
                            if (two == 3) {
                                const std::uint32_t five = static_cast<std::uint32_t>(in.bits(5));
                                passes = 6 + five;
                                if (five == 31)
                                    passes = 37 + static_cast<std::uint32_t>(in.bits(7));
                            }
                        }
                    }
                    // Each 1 bit raises this block's lblock for good; a 0 ends the run.
                    while (in.bit()) {
                        if (in.failed() || ++band.lblock[i] > 32)
                            return false;
                    }
                    // The length takes lblock + floor(log2 passes) bits: lblock 3 with 5 passes
                    // gives 3 + 2 = 5 bits.
                    std::uint32_t log2 = 0;
                    while ((passes >> (log2 + 1)) != 0)
                        ++log2;
                    const std::uint64_t length = in.bits(band.lblock[i] + log2);
                    body += length;
                    if (in.failed())
                        return false;
                    if (blocks) {
                        const std::uint32_t id = band.firstBlock + static_cast<std::uint32_t>(i);
                        if (firstTime)
                            blocks->blocks[id] = {static_cast<std::uint16_t>(p.layer),
                                                  static_cast<std::uint8_t>(band.zeroPlanes->value(x, y))};
                        // A length too large for 32 bits stops recording for this packet, which
                        // then breaks the tile's index below.
                        if (length > std::numeric_limits<std::uint32_t>::max())
                            blocks = nullptr;
                        else
                            contributions.push_back({id, static_cast<std::uint32_t>(length), passes});
                    }
                }
        }
    }
    if (in.failed())
        return false;
    // The header ends at the BitReader's end, and the EPH marker, when used, must follow it.
    pos = in.end();
    if (m_style.eph) {
        if (m_data.at(pos) != 0xFF || m_data.at(pos + 1) != 0x92)
            return false;
        pos += 2;
    }
    // Written as a subtraction, so a huge body cannot overflow the comparison.
    if (pos > m_data.length || body > m_data.length - pos)
        return false;
    end = pos + body;
    // A failure to record drops the code-block index for the rest of the tile, while the packet's
    // end still counts.
    if (!blocks || !recordPacket(p, start, pos, end, state->id, contributions))
        m_blocksBroken = true;
    return true;
}

bool Walker::recordPacket(const Packet& p, std::uint64_t start, std::uint64_t bodyPos, std::uint64_t end,
                          std::uint32_t precinct, std::vector<J2KTileBlocks::Contribution>& contributions)
{
    // A packet within one tile-part, and an index within its budget.
    const TileData::Range* range = m_data.rangeOf(start, end);
    // The packet must lie inside one tile-part, so that its body can be located by a codestream
    // offset.
    if (!range || m_blocks->contributions.size() + contributions.size() > kMaxCodeBlocks)
        return false;
    J2KTileBlocks::Packet packet;
    packet.layer = p.layer;
    packet.precinct = precinct;
    packet.part = range->part;
    packet.firstContribution = static_cast<std::uint32_t>(m_blocks->contributions.size());
    packet.contributions = static_cast<std::uint32_t>(contributions.size());
    packet.bodyBegin = range->begin + (bodyPos - range->start);
    m_blocks->packets.push_back(packet);
    m_blocks->contributions.insert(m_blocks->contributions.end(), contributions.begin(), contributions.end());
    // The budget is checked after appending; going over it breaks the tile's index.
    return m_blocks->memoryBytes() <= m_blockBudget;
}

bool Walker::walk(J2KTilePackets& out)
{
    std::uint32_t maxLevels = 0;
    for (const ComponentStyle& c : m_components)
        maxLevels = std::max(maxLevels, c.levels);
    // needed[d] ends up at the end of the last packet that is still used when d levels are
    // discarded. A packet at resolution r counts for every d with d + r at most its component's
    // levels.
    std::vector<std::uint64_t> needed(maxLevels + 1, 0);
    // PLT lengths are trusted only when parsing them stayed intact and their count matches the
    // tile's packets exactly.
    const bool useLengths = !m_lengthsBroken && m_lengths.size() == m_packets.size();
    // Code-blocks indexed only where a rebuilt packet can stand in for the
    // original: no SOP or EPH markers, no lengths kept in the main header.
    if (m_blockBudget > 0 && !m_mainLengthMarkers && !m_style.sop && !m_style.eph) {
        m_blocks = std::make_shared<J2KTileBlocks>();
        m_blocks->tx0 = m_tx0;
        m_blocks->ty0 = m_ty0;
        m_blocks->tx1 = m_tx1;
        m_blocks->ty1 = m_ty1;
        m_blocks->layers = m_style.layers;
        for (std::uint32_t c = 0; c < m_components.size(); ++c) {
            m_blocks->levels.push_back(m_components[c].levels);
            m_blocks->dx.push_back(m_siz.dx[c]);
            m_blocks->dy.push_back(m_siz.dy[c]);
        }
        m_blocks->dropped = m_dropped;
    }
    // With no index the flag starts set, so PLT-driven walks skip header decoding altogether.
    m_blocksBroken = !m_blocks;
    std::uint64_t pos = 0;
    for (std::size_t i = 0; i < m_packets.size(); ++i) {
        const Packet& p = m_packets[i];
        std::uint64_t end = 0;
        if (useLengths) {
            // A PLT length running past the tile's data fails the tile.
            if (m_lengths[i] > m_data.length - pos)
                return false;
            end = pos + m_lengths[i];
            // The headers too for the code-blocks, agreeing with the lengths.
            std::uint64_t headerEnd = 0;
            if (!m_blocksBroken && (!packetLength(p, pos, headerEnd) || headerEnd != end))
                m_blocksBroken = true;
        } else if (!packetLength(p, pos, end)) {
            return false;
        }
        pos = end;
        const std::uint32_t levels = m_components[p.component].levels;
        for (std::uint32_t d = 0; d + p.r <= levels; ++d)
            needed[d] = std::max(needed[d], pos);
    }
    // The packets must consume the tile's data exactly.
    if (pos != m_data.length)
        return false;
    out.parts = m_parts;
    out.packetCount = m_packets.size();
    // Maps the tile-data position back to a codestream offset within the right tile-part.
    out.packetsEnd = m_data.endOffset(pos);
    out.tileEnd = m_tileEnd;
    out.fromPacketLengths = useLengths;
    out.headerEndMarkers = m_style.eph;
    out.blocks.reset();
    if (m_blocks && !m_blocksBroken) {
        m_blocks->bands.shrink_to_fit();
        m_blocks->precincts.shrink_to_fit();
        m_blocks->packets.shrink_to_fit();
        m_blocks->contributions.shrink_to_fit();
        m_blocks->blocks.shrink_to_fit();
        // The budget is shared across tiles, so the next tile gets only what this one left.
        m_blockBudget -= std::min(m_blockBudget, m_blocks->memoryBytes());
        out.blocks = std::move(m_blocks);
    }
    out.neededEnd.clear();
    for (std::uint64_t v : needed)
        out.neededEnd.push_back(m_data.endOffset(v));
    return true;
}

} // namespace

std::uint64_t J2KTileBlocks::memoryBytes() const
{
    // Estimated from element counts times element sizes, ignoring spare vector capacity; walk
    // shrinks the vectors before charging this amount.
    std::uint64_t n = sizeof(*this) + levels.size() * 12 + bands.size() * sizeof(Band) +
                      precincts.size() * sizeof(Precinct) + packets.size() * sizeof(Packet) +
                      contributions.size() * sizeof(Contribution) + blocks.size() * sizeof(Block);
    for (const auto& d : dropped)
        n += sizeof(d) + d.size() * sizeof(d[0]);
    return n;
}

bool indexTilePackets(const J2KByteSource& source, std::uint64_t length, std::uint32_t tile,
                      J2KTilePackets& out)
{
    // No code-blocks are recorded here, because the block budget stays 0; running out of memory
    // turns into false.
    try {
        Walker walker(source, length);
        return walker.readMainHeader() && walker.indexTile(tile, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool indexCodestreamPackets(const J2KByteSource& source, std::uint64_t length,
                            std::vector<J2KTilePackets>& tiles, std::uint64_t blockBudget)
{
    try {
        // One Walker serves all tiles, so the block budget is shared among them. If a tile fails,
        // false is returned and `tiles` is left partly filled.
        Walker walker(source, length);
        walker.recordBlocks(blockBudget);
        if (!walker.readMainHeader() || walker.tileCount() > kMaxTiles)
            return false;
        tiles.assign(static_cast<std::size_t>(walker.tileCount()), {});
        for (std::uint32_t t = 0; t < tiles.size(); ++t)
            if (!walker.indexTile(t, tiles[t]))
                return false;
        // Code-blocks of every tile or of none.
        if (std::any_of(tiles.begin(), tiles.end(), [](const J2KTilePackets& t) { return !t.blocks; }))
            for (J2KTilePackets& t : tiles)
                t.blocks.reset();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace Brevant
