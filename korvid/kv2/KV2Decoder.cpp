/*
 * Decodes a rectangle of a KV2 image by recursion. decodeRegion checks the rectangle and calls
 * decodeLowPass. At each depth, decodeLowPass uses childRange to find the parts of the four
 * quarter subbands that the 9/7 synthesis needs, recurses into the low-pass quarter down to the
 * coarsest depth, and fills the three detail quarters through decodeLeaf. decodeLeaf finds the
 * blocks that meet its range, and decodeBlockBand reads, Huffman-decodes and dequantises each band
 * segment, after which join rebuilds the columns and then the rows. All these steps share the
 * scratch vectors, and decodeRegion must set m_level before any block band is dequantised;
 * convertRow turns synthesised rows into output samples.
 */
#include "korvid/kv2/KV2Decoder.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "korvid/kv2/KV2Constants.h"
#include "korvid/kv2/KV2Huffman.h"
#include "korvid/kv2/KV2Status.h"
#include "korvid/kv2/KV2Wavelet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace Brevant {

using namespace KV2;

namespace {

// Rounds toward minus infinity where C++ division truncates: floorDiv2(-3) is -2 and ceilDiv2(-3)
// is -1.
std::int64_t floorDiv2(std::int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }
std::int64_t ceilDiv2(std::int64_t v) { return -floorDiv2(-v); }

// Largest |q| taken from the per-block table.
constexpr std::int32_t kTableRange = 45;

} // namespace

// Negative sizes become zero, and every band is refilled with zeros, so absent subbands, blocks or
// sub-blocks leave zeros behind.
void KV2Plane::reset(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                     std::uint32_t numBands)
{
    x0 = x;
    y0 = y;
    width = std::max<std::int64_t>(w, 0);
    height = std::max<std::int64_t>(h, 0);
    bands.resize(numBands);
    for (auto& b : bands)
        b.assign(static_cast<std::size_t>(width * height), 0.0f);
}

// Multiplies kLevelGain in `level` times with one float rounding per step; level 0 gives 1.
float KV2Decoder::rootGain(std::uint32_t level)
{
    float g = 1.0f;
    for (std::uint32_t i = 0; i < level; ++i)
        g = g * kLevelGain;
    return g;
}

// Divides step by (2 / kLevelGain)^level times gain, building the power by the same repeated
// multiplication; at level 0 the result is step / gain.
float KV2Decoder::quantStep(float step, std::uint32_t level, float gain)
{
    const float perLevel = 2.0f / kLevelGain;
    float scale = 1.0f;
    for (std::uint32_t i = 0; i < level; ++i)
        scale = scale * perLevel;
    const float divisor = scale * gain;
    return step / divisor;
}

// Gives the samples of a half of length `size` that the synthesis of parent positions a..b draws
// on. Low children start at ceil((a - 3) / 2) and high ones at ceil((a - 5) / 2); both end at
// floor((b + 3) / 2), are at least five wide before clipping, and are clipped to the half. Example
// a = 10, b = 20: low 4..11, high 3..11. A size of zero or less gives the empty range; otherwise
// first is pulled down to last, so the range is never empty.
KV2Decoder::Range KV2Decoder::childRange(std::int64_t a, std::int64_t b, bool high,
                                         std::int64_t size)
{
    Range r;
    if (size <= 0)
        return r;
    r.first = std::max<std::int64_t>(high ? ceilDiv2(a - 5) : ceilDiv2(a - 3), 0);
    r.last = std::max(floorDiv2(b + 3), r.first + 4);
    r.last = std::min(r.last, size - 1);
    r.first = std::min(r.first, r.last);
    return r;
}

BV_STATUS KV2Decoder::decodeRegion(std::uint32_t level, std::int64_t x0, std::int64_t y0,
                                   std::int64_t x1, std::int64_t y1, KV2Plane& out)
{
    // The level counts halvings from the full image, so it may equal numLevels (the coarsest
    // low-pass) but not exceed it.
    if (level > m_info.numLevels)
        return KV2Status::levelBelowDecodeLevel;
    const std::int64_t w = sizeAtLevel(m_info.width, level);
    const std::int64_t h = sizeAtLevel(m_info.height, level);
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= w || y1 >= h)
        return KV2Status::regionOutsideSubband;
    // decodeBlockBand reads this through its quantStep call, so it must be set before the
    // recursion starts.
    m_level = level;
    return decodeLowPass(level, Range{x0, x1}, Range{y0, y1}, rootGain(level), out);
}

BV_STATUS KV2Decoder::decodeLowPass(std::uint32_t depth, Range cols, Range rows, float gain,
                                    KV2Plane& out)
{
    // depth counts halvings from the full image; at depth numLevels the range lies in subband 0.
    const std::uint32_t L = m_info.numLevels;
    if (depth == L)
        return decodeLeaf(0, cols, rows, gain, out);
    const std::uint32_t bands = m_info.numBands;
    const std::int64_t pw = sizeAtLevel(m_info.width, depth);
    const std::int64_t ph = sizeAtLevel(m_info.height, depth);
    // A parent of length pw splits into a low half of (pw + 1) / 2 samples and a high half of pw /
    // 2, matching subbandSize.
    const Range lowC = childRange(cols.first, cols.last, false, (pw + 1) / 2);
    const Range highC = childRange(cols.first, cols.last, true, pw / 2);
    const Range lowR = childRange(rows.first, rows.last, false, (ph + 1) / 2);
    const Range highR = childRange(rows.first, rows.last, true, ph / 2);
    // l is 1 for the coarsest split, so this depth's detail subbands are 3l - 2 (high across
    // columns), 3l - 1 (high across rows) and 3l.
    const std::uint32_t l = L - depth;

    // Columns low or high, then rows: the gain factors in that order.
    KV2Plane ll, hl, lh, hh;
    if (BV_STATUS st = decodeLowPass(depth + 1, lowC, lowR, (gain * kLowGain) * kLowGain, ll))
        return st;
    if (BV_STATUS st = decodeLeaf(3 * l - 2, highC, lowR, (gain * kHighGain) * kLowGain, hl))
        return st;
    if (BV_STATUS st = decodeLeaf(3 * l - 1, lowC, highR, (gain * kLowGain) * kHighGain, lh))
        return st;
    if (BV_STATUS st = decodeLeaf(3 * l, highC, highR, (gain * kHighGain) * kHighGain, hh))
        return st;

    // Vertical synthesis of each half into the rows wanted, then horizontal.
    const std::int64_t outRows = rows.count();
    KV2Plane lowHalf, highHalf;
    lowHalf.reset(lowC.first, rows.first, lowC.count(), outRows, bands);
    // highC is empty when pw is 1; the half then has no columns.
    highHalf.reset(highC.first, rows.first, std::max<std::int64_t>(highC.count(), 0), outRows, bands);
    std::vector<float> column;
    // For each band and each column of the half, this gathers one column of the low quarter and
    // one of the high quarter into the shared scratch columns. It then joins them over the parent
    // height ph into rows.first..rows.last.
    auto vertical = [&](const KV2Plane& lo, const KV2Plane& hi, KV2Plane& half) -> BV_STATUS {
        for (std::uint32_t b = 0; b < bands; ++b)
            for (std::int64_t c = 0; c < half.width; ++c) {
                m_lowColumn.resize(static_cast<std::size_t>(lo.height));
                for (std::int64_t r = 0; r < lo.height; ++r)
                    m_lowColumn[static_cast<std::size_t>(r)] = lo.row(b, r)[c];
                m_highColumn.resize(static_cast<std::size_t>(hi.height));
                for (std::int64_t r = 0; r < hi.height; ++r)
                    m_highColumn[static_cast<std::size_t>(r)] = hi.row(b, r)[c];
                column.resize(static_cast<std::size_t>(outRows));
                if (BV_STATUS st = join(m_lowColumn, lo.y0, m_highColumn, hi.y0, ph, rows.first,
                                        rows.last, column.data()))
                    return st;
                for (std::int64_t r = 0; r < outRows; ++r)
                    half.row(b, r)[c] = column[static_cast<std::size_t>(r)];
            }
        return Status::success;
    };
    if (BV_STATUS st = vertical(ll, lh, lowHalf))
        return st;
    // Released once joined, so this depth's quarters do not stay alive during the row synthesis
    // and the deeper recursion's memory is already gone.
    ll = KV2Plane{};
    lh = KV2Plane{};
    // With pw of 1 there is no high half, and the horizontal join of a length-1 signal uses only
    // the low sample.
    if (highHalf.width > 0)
        if (BV_STATUS st = vertical(hl, hh, highHalf))
            return st;
    hl = KV2Plane{};
    hh = KV2Plane{};

    out.reset(cols.first, rows.first, cols.count(), outRows, bands);
    for (std::uint32_t b = 0; b < bands; ++b)
        for (std::int64_t r = 0; r < outRows; ++r) {
            const std::span<const float> lo(lowHalf.row(b, r), static_cast<std::size_t>(lowHalf.width));
            // An empty high half gives an empty span instead of indexing a band that holds no
            // samples.
            const std::span<const float> hi(highHalf.width ? highHalf.row(b, r) : nullptr,
                                            static_cast<std::size_t>(highHalf.width));
            if (BV_STATUS st = join(lo, lowHalf.x0, hi, highHalf.x0, pw, cols.first, cols.last,
                                    out.row(b, r)))
                return st;
        }
    return Status::success;
}

BV_STATUS KV2Decoder::join(std::span<const float> low, std::int64_t lowFirst,
                           std::span<const float> high, std::int64_t highFirst, std::int64_t n,
                           std::int64_t first, std::int64_t last, float* out)
{
    // A length-1 signal is its own low sample at position 0, so nothing is synthesised.
    if (n == 1) {
        if (first != 0 || last != 0 || low.empty() || lowFirst != 0)
            return KV2Status::regionOutsideSubband;
        out[0] = low[0];
        return Status::success;
    }
    const auto lowLast = lowFirst + static_cast<std::int64_t>(low.size()) - 1;
    const auto highLast = highFirst + static_cast<std::int64_t>(high.size()) - 1;
    if (low.empty() || high.empty())
        return KV2Status::regionOutsideSubband;
    auto covered = [&](std::int64_t p) {
        if (p < 0 || p >= n)
            return false;
        const std::int64_t k = p / 2;
        return (p & 1) == 0 ? k >= lowFirst && k <= lowLast : k >= highFirst && k <= highLast;
    };
    // [s, e] is the run of positions the two halves cover without a gap: an even p needs low index
    // p / 2 and an odd p needs high index p / 2. Example lowFirst 4, highFirst 3: max(8, 7) = 8,
    // and position 7 is covered by high index 3, so s becomes 7.
    std::int64_t s = std::max(2 * lowFirst, 2 * highFirst + 1);
    if (covered(s - 1))
        --s;
    std::int64_t e = std::min(2 * lowLast, 2 * highLast + 1);
    if (covered(e + 1))
        ++e;
    // The wanted positions must lie inside that run; otherwise the region is refused.
    if (first < s || last > e)
        return KV2Status::regionOutsideSubband;
    m_line.resize(static_cast<std::size_t>(e - s + 1));
    // Interleaves the halves: even positions come from low and odd ones from high, each shifted by
    // its half's first index.
    for (std::int64_t p = s; p <= e; ++p)
        m_line[static_cast<std::size_t>(p - s)] =
            (p & 1) == 0 ? low[static_cast<std::size_t>(p / 2 - lowFirst)]
                         : high[static_cast<std::size_t>(p / 2 - highFirst)];
    // m_line is synthesised in place, with s as the position of its first sample in the length-n
    // signal; only first..last are copied out.
    synthesize(m_line, s, n);
    std::memcpy(out, m_line.data() + (first - s), static_cast<std::size_t>(last - first + 1) * sizeof(float));
    return Status::success;
}

BV_STATUS KV2Decoder::decodeLeaf(std::uint32_t subband, Range cols, Range rows, float gain,
                                 KV2Plane& out)
{
    // The output is zeroed over the whole range first, so any part that no block covers stays
    // zero.
    out.reset(cols.first, rows.first, cols.count(), rows.count(), m_info.numBands);
    if (cols.count() <= 0 || rows.count() <= 0)
        return Status::success;
    if (subband >= m_info.subbands.size())
        return KV2Status::levelBelowDecodeLevel;
    const KV2SubbandInfo& sb = m_info.subbands[subband];
    if (cols.first < 0 || rows.first < 0 || cols.last >= sb.width || rows.last >= sb.height)
        return KV2Status::regionOutsideSubband;
    // An offset of 0 marks a subband absent from the file; its samples stay zero.
    if (sb.offset == 0)
        return Status::success;
    std::vector<std::uint32_t> blocks;
    // Only blocks that meet the rectangle come back, sorted and without repeats, so each band of
    // each block is decoded once.
    sb.findBlocks(cols.first, rows.first, cols.last, rows.last, blocks);
    for (std::uint32_t block : blocks)
        for (std::uint32_t band = 0; band < m_info.numBands; ++band)
            if (BV_STATUS st = decodeBlockBand(sb, block, band, cols, rows, gain, out))
                return st;
    return Status::success;
}

BV_STATUS KV2Decoder::decodeBlockBand(const KV2SubbandInfo& sb, std::uint32_t block,
                                      std::uint32_t band, Range cols, Range rows, float gain,
                                      KV2Plane& out)
{
    // Slots are block-major and band-minor; a start of 0 marks a band with no data.
    const std::size_t slot = std::size_t{block} * m_info.numBands + band;
    const std::int64_t start = sb.bandStart[slot];
    if (start == 0)
        return Status::success;
    // The end comes from computeEnds: the next present band start, or the end of the subband or of
    // the data.
    const std::int64_t end = sb.bandEnd[slot];
    const KV2Block& blk = sb.blocks[block];
    m_data.resize(static_cast<std::size_t>(end - start));
    if (BV_STATUS st = kv2ReadAt(m_stream, start, m_data))
        return st;
    const std::span<const std::uint8_t> data(m_data);

    // Band header.
    if (data.size() < 18 || data[0] != kMarker || data[1] != kBandData)
        return KV2Status::badMarker;
    // After the two marker bytes come 16 counts whose sum is the number of symbol bytes that
    // follow; together they build the Huffman table.
    const std::span<const std::uint8_t, 16> bits(data.data() + 2, 16);
    std::size_t symbols = 0;
    for (std::uint8_t b : bits)
        symbols += b;
    std::size_t p = 18;
    // The symbols plus the 12 bytes of step and sub-block size must fit in the segment, and at
    // most 256 symbols are accepted.
    if (symbols > 256 || data.size() < p + symbols + 12)
        return KV2Status::decodeError;
    KV2HuffmanTable table;
    if (BV_STATUS st = table.build(bits, data.subspan(p, symbols)))
        return st;
    p += symbols;
    // The step is a big-endian float32; sw and sh are the sub-block width and height.
    const float step = std::bit_cast<float>(readBE32(&data[p]));
    const std::uint32_t sw = readBE32(&data[p + 4]);
    const std::uint32_t sh = readBE32(&data[p + 8]);
    p += 12;
    if (!std::isfinite(step) || sw == 0 || sh == 0)
        return KV2Status::decodeError;
    const std::int64_t bw = blk.x1 - blk.x0 + 1, bh = blk.y1 - blk.y0 + 1;
    // Sub-blocks tile the block in raster order, and the last row and column may be narrower: a
    // 100-wide block with sw 32 has nx = 4.
    const std::int64_t nx = (bw + sw - 1) / sw, ny = (bh + sh - 1) / sh;
    const auto count = checkedMul<std::uint64_t>(static_cast<std::uint64_t>(nx), static_cast<std::uint64_t>(ny));
    // The position table holds nx * ny big-endian 4-byte file offsets and must fit in the rest of
    // the segment; the checked product also refuses an overflowing count.
    if (!count || *count > (data.size() - p) / 4)
        return KV2Status::decodeError;
    const std::size_t positionsAt = p;
    // This is the file offset just past the table; no sub-block may start before it.
    const std::int64_t positionsEnd = start + static_cast<std::int64_t>(p + *count * 4);
    auto subBlockStart = [&](std::uint64_t i) -> std::int64_t {
        return readBE32(&data[positionsAt + static_cast<std::size_t>(i) * 4]);
    };

    // The dequantisation step depends on the band's step, the decode level set by decodeRegion and
    // the gain carried down the recursion.
    const float s = quantStep(step, m_level, gain);
    std::array<float, 2 * kTableRange + 1> table45{};
    // A positive q maps to (q - kDeadZone) * s + s / 2; for example q = 1, s = 2 gives 0.56 * 2 +
    // 1 = 2.12. Negative q mirror this and 0 stays 0. The table covers |q| <= kTableRange, and
    // larger values use the same formula inline.
    for (std::int32_t q = -kTableRange; q <= kTableRange; ++q) {
        float v = 0.0f;
        if (q > 0)
            v = (static_cast<float>(q) - kDeadZone) * s + s / 2.0f;
        else if (q < 0)
            v = (static_cast<float>(q) + kDeadZone) * s - s / 2.0f;
        table45[static_cast<std::size_t>(q + kTableRange)] = v;
    }
    auto dequantise = [&](std::int32_t q) -> float {
        if (q >= -kTableRange && q <= kTableRange)
            return table45[static_cast<std::size_t>(q + kTableRange)];
        return q > 0 ? (static_cast<float>(q) - kDeadZone) * s + s / 2.0f
                     : (static_cast<float>(q) + kDeadZone) * s - s / 2.0f;
    };
    // Dither applies only to band 0, and only when the decoder was built with it.
    const bool dither = m_dither && band == 0;
    const auto& D = ditherTable();

    // Sub-blocks that meet the region.
    const std::int64_t rx0 = std::max(cols.first, blk.x0), rx1 = std::min(cols.last, blk.x1);
    const std::int64_t ry0 = std::max(rows.first, blk.y0), ry1 = std::min(rows.last, blk.y1);
    // The block may meet the leaf's range only partly, or not at all.
    if (rx0 > rx1 || ry0 > ry1)
        return Status::success;
    // Only sub-blocks whose rows and columns meet the intersection are visited; their indices are
    // the offsets within the block divided by the sub-block size.
    for (std::int64_t j = (ry0 - blk.y0) / sh; j <= (ry1 - blk.y0) / sh; ++j)
        for (std::int64_t i = (rx0 - blk.x0) / sw; i <= (rx1 - blk.x0) / sw; ++i) {
            const auto index = static_cast<std::uint64_t>(j * nx + i);
            const std::int64_t from = subBlockStart(index);
            // Each sub-block ends where the next in table order starts, and the last ends at the
            // band end, so offsets must rise and stay inside the segment.
            const std::int64_t to = index + 1 < *count ? subBlockStart(index + 1) : end;
            if (from < positionsEnd || from >= to || to > end)
                return KV2Status::decodeError;
            const std::span<const std::uint8_t> sub =
                data.subspan(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from));
            if (sub.size() < 2 || sub[0] != kMarker || sub[1] != kSubBlock)
                return KV2Status::badSubBlockMarker;
            const std::span<const std::uint8_t> coded = sub.subspan(2);
            const std::int64_t sx0 = blk.x0 + i * sw, sy0 = blk.y0 + j * sh;
            const std::int64_t subW = std::min<std::int64_t>(sw, blk.x1 - sx0 + 1);
            const std::int64_t subH = std::min<std::int64_t>(sh, blk.y1 - sy0 + 1);
            // Coefficients are coded in raster order, so decoding stops after lastRow. needed
            // counts the positions up to there, while total bounds runs by the whole sub-block.
            const std::int64_t lastRow = std::min(ry1, sy0 + subH - 1);
            const std::int64_t total = subW * subH;
            const std::int64_t needed = (lastRow - sy0 + 1) * subW;
            // Only the part inside the region is kept: memory follows it,
            // however wide the sub-block claims to be.
            const std::int64_t cx0 = std::max(rx0, sx0), cx1 = std::min(rx1, sx0 + subW - 1);
            const std::int64_t cy0 = std::max(ry0, sy0);
            const std::int64_t keepW = cx1 - cx0 + 1, keepH = lastRow - cy0 + 1;
            m_q.assign(static_cast<std::size_t>(keepW * keepH), 0);
            // A sub-block with no bytes, or whose first two bytes are 0xFF and a non-zero byte, is
            // not decoded and keeps all zeros.
            const bool empty = coded.empty() || (coded.size() >= 2 && coded[0] == 0xFF && coded[1] != 0);
            if (!empty) {
                KV2BitReader reader(coded);
                std::int64_t pos = 0;
                // Symbols 0..kMaxRunSymbol are zero runs, and kRun8/kRun16 read the run length
                // from the next 8 or 16 bits. kPos8..kNeg16 read a magnitude from 8 or 16 bits,
                // with the sign set by the symbol. All other symbols carry sym - kValueBias
                // directly.
                while (pos < needed) {
                    const int sym = reader.decode(table);
                    if (sym < 0)
                        return KV2Status::decodeError;
                    std::int64_t run = -1;
                    std::int32_t value = 0;
                    if (sym <= kMaxRunSymbol) {
                        run = sym;
                    } else if (sym == kRun8 || sym == kRun16) {
                        run = reader.bits(sym == kRun8 ? 8 : 16);
                        if (run < 0)
                            return KV2Status::decodeError;
                    } else if (sym >= kPos8 && sym <= kNeg16) {
                        value = reader.bits(sym <= kNeg8 ? 8 : 16);
                        if (value < 0)
                            return KV2Status::decodeError;
                        if (sym == kNeg8 || sym == kNeg16)
                            value = -value;
                    } else {
                        value = sym - kValueBias;
                    }
                    // A run skips zeros already in m_q; it may go past needed but not past the end
                    // of the sub-block.
                    if (run >= 0) {
                        if (pos + run > total)
                            return KV2Status::decodeError;
                        pos += run;
                        continue;
                    }
                    const std::int64_t y = sy0 + pos / subW, x = sx0 + pos % subW;
                    // Values above the kept rectangle or beside it are decoded only to advance
                    // pos.
                    if (y >= cy0 && x >= cx0 && x <= cx1)
                        m_q[static_cast<std::size_t>((y - cy0) * keepW + (x - cx0))] = value;
                    ++pos;
                }
            }
            for (std::int64_t y = cy0; y <= lastRow; ++y) {
                float* dst = out.row(band, y - out.y0);
                const std::int32_t* src = m_q.data() + (y - cy0) * keepW;
                // Dither rows and columns wrap every kDitherSize samples and are shifted by the
                // subband's phases from its record.
                const float* drow =
                    D.data() + ((y + sb.phaseY) % kDitherSize) * kDitherSize;
                for (std::int64_t x = cx0; x <= cx1; ++x) {
                    float v = dequantise(src[x - cx0]);
                    // The dither is subtracted in units of the step, so it moves a sample by at
                    // most a quarter of s.
                    if (dither)
                        v = v - s * drow[(x + sb.phaseX) % kDitherSize];
                    dst[x - out.x0] = v;
                }
            }
        }
    return Status::success;
}

namespace {

template <typename T>
void store(void* dst, std::size_t i, float v)
{
    static_cast<T*>(dst)[i] = static_cast<T>(v);
}

template <typename T>
void convertAll(std::span<const float* const> bands, std::span<const std::uint32_t> columns,
                float maxValue, std::span<void* const> out)
{
    // Written so that NaN (a damaged file's huge step can make inf - inf)
    // comes out as 0 instead of reaching an integer conversion.
    auto clamp = [maxValue](float v) { return v > 0.0f ? std::min(v, maxValue) : 0.0f; };
    const std::size_t n = columns.size();
    if (bands.size() == 1) {
        for (std::size_t i = 0; i < n; ++i)
            store<T>(out[0], i, clamp(bands[0][columns[i]] + 0.5f));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float Y = bands[0][columns[i]], I = bands[1][columns[i]], Q = bands[2][columns[i]];
        const float r = Y + 0.94521606f * I + 0.63271606f * Q;
        const float g = Y - 0.28935185f * I - 0.6018519f * Q;
        const float b = Y - 1.099537f * I + 1.712963f * Q;
        if (bands.size() == 3) {
            store<T>(out[0], i, clamp(r + 0.5f));
            store<T>(out[1], i, clamp(g + 0.5f));
            store<T>(out[2], i, clamp(b + 0.5f));
            continue;
        }
        // C, M and Y are twice the distance of R, G and B below maxValue, kept within [0, 2 *
        // maxValue]. The fourth band, clamped to [0, their minimum], sets how much of their shared
        // part stays in them. Example: maxValue 255, r = g = b = 155 gives c = m = y = 200, and a
        // fourth band of 50 gives rr = 150, so the outputs are 50, 50, 50 and 150.
        const float twoMax = 2.0f * maxValue;
        const float c = std::min(std::max(2.0f * (maxValue - r), 0.0f), twoMax);
        const float m = std::min(std::max(2.0f * (maxValue - g), 0.0f), twoMax);
        const float y = std::min(std::max(2.0f * (maxValue - b), 0.0f), twoMax);
        const float nn = std::min({c, m, y});
        const float kk = std::min(std::max(bands[3][columns[i]], 0.0f), nn);
        const float rr = nn - kk;
        store<T>(out[0], i, clamp(c + 0.5f - rr));
        store<T>(out[1], i, clamp(m + 0.5f - rr));
        store<T>(out[2], i, clamp(y + 0.5f - rr));
        store<T>(out[3], i, clamp(rr + 0.5f));
    }
}

} // namespace

// Checks the band count, the number of output pointers and the type before any sample is written.
BV_STATUS KV2Decoder::convertRow(std::span<const float* const> bands,
                                 std::span<const std::uint32_t> columns, BVIDataType type,
                                 std::span<void* const> out)
{
    if (bands.size() != 1 && bands.size() != 3 && bands.size() != 4)
        return Status::korvidUnsupportedColorSpace;
    if (out.size() < bands.size())
        return Status::badParameter;
    switch (type) {
    case UINT8: convertAll<std::uint8_t>(bands, columns, 255.0f, out); return Status::success;
    case UINT16: convertAll<std::uint16_t>(bands, columns, 65535.0f, out); return Status::success;
    case FLOAT32:
        if (bands.size() == 4)
            return KV2Status::badColorConversion;
        convertAll<float>(bands, columns, 3.40282347e38f, out);
        return Status::success;
    default: return Status::unsupportedDataType;
    }
}

} // namespace Brevant
