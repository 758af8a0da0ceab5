/*
 * Encodes an image into a KV2 byte buffer. Each band is pulled strip by strip from the source,
 * turned into its coded component and transformed in place by L levels of row and column analysis.
 * Each subband is then cut into blocks, quantized and Huffman-coded per sub-block. Coded pieces
 * stay in memory until every band is done, because the file stores all bands of a block together
 * under its subband record. Header offsets are reserved and patched once positions are known, all
 * as 32-bit big-endian words.
 */
#include "korvid/kv2/KV2Writer.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "korvid/kv2/KV2Constants.h"
#include "korvid/kv2/KV2Decoder.h"
#include "korvid/kv2/KV2Huffman.h"
#include "korvid/kv2/KV2Wavelet.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Brevant {

using namespace KV2;

namespace {

// Rows asked of the source per call. The whole band is still held in plane, so this only bounds
// the strip buffers.
constexpr std::uint32_t kStripRows = 64;

void putBE32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v >> 24));
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void patchBE32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v)
{
    out[at] = static_cast<std::uint8_t>(v >> 24);
    out[at + 1] = static_cast<std::uint8_t>(v >> 16);
    out[at + 2] = static_cast<std::uint8_t>(v >> 8);
    out[at + 3] = static_cast<std::uint8_t>(v);
}

// Where subband k lies in the in-place (Mallat) layout of the transform.
struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};
// Subband 0 is the low-pass at the top-left. For k >= 1, l = (k + 2) / 3 picks the level, and k -
// 3(l - 1) of 1, 2 or 3 places the subband right of, below or diagonal to the low area at level
// levels - l + 1. So k = 1..3 border the deepest low area, and the last three border the first
// level's.
Rect subbandRect(std::uint32_t width, std::uint32_t height, std::uint32_t levels, std::uint32_t k)
{
    const SubbandSize size = subbandSize(width, height, levels, k);
    if (k == 0)
        return {0, 0, size.width, size.height};
    const std::uint32_t l = (k + 2) / 3;
    const std::uint32_t lowW = sizeAtLevel(width, levels - l + 1);
    const std::uint32_t lowH = sizeAtLevel(height, levels - l + 1);
    switch (k - 3 * (l - 1)) {
    case 1: return {lowW, 0, size.width, size.height};
    case 2: return {0, lowH, size.width, size.height};
    default: return {lowW, lowH, size.width, size.height};
    }
}

// The gain the reader gives subband k at decode level 0, in its order.
float leafGain(std::uint32_t levels, std::uint32_t k)
{
    // Each level adds kLowGain twice, once per direction. A detail subband takes the low levels
    // below its own, then its own pair. With 2 levels, k = 4 (l = 2) skips the loop and returns
    // kHighGain * kLowGain, while k = 1 first multiplies by kLowGain twice.
    float g = 1.0f;
    if (k == 0) {
        for (std::uint32_t i = 0; i < levels; ++i)
            g = (g * kLowGain) * kLowGain;
        return g;
    }
    const std::uint32_t l = (k + 2) / 3;
    for (std::uint32_t i = 0; i + 1 < levels - l + 1; ++i)
        g = (g * kLowGain) * kLowGain;
    switch (k - 3 * (l - 1)) {
    case 1: return (g * kHighGain) * kLowGain;
    case 2: return (g * kLowGain) * kHighGain;
    default: return (g * kHighGain) * kHighGain;
    }
}

// One direction of the analysis over the top-left w x h of the plane,
// leaving low-pass samples first and high-pass after.
void analyzeRows(std::vector<float>& plane, std::uint32_t stride, std::uint32_t w, std::uint32_t h)
{
    // Even outputs (low-pass) go to the front, odd ones after lowW = (w + 1) / 2, so an odd width
    // keeps the extra sample low. With w = 5, positions 0, 2, 4 land at 0, 1, 2 and positions 1, 3
    // at 3, 4.
    std::vector<float> line(w), split(w);
    const std::uint32_t lowW = (w + 1) / 2;
    for (std::uint32_t y = 0; y < h; ++y) {
        float* row = plane.data() + std::size_t{y} * stride;
        std::copy(row, row + w, line.begin());
        analyze(line);
        for (std::uint32_t x = 0; x < w; ++x)
            split[(x & 1) ? lowW + x / 2 : x / 2] = line[x];
        std::copy(split.begin(), split.end(), row);
    }
}

void analyzeColumns(std::vector<float>& plane, std::uint32_t stride, std::uint32_t w, std::uint32_t h)
{
    // Same split down each column, copied out first because a column is strided by the full image
    // width.
    std::vector<float> line(h), split(h);
    const std::uint32_t lowH = (h + 1) / 2;
    for (std::uint32_t x = 0; x < w; ++x) {
        for (std::uint32_t y = 0; y < h; ++y)
            line[y] = plane[std::size_t{y} * stride + x];
        analyze(line);
        for (std::uint32_t y = 0; y < h; ++y)
            split[(y & 1) ? lowH + y / 2 : y / 2] = line[y];
        for (std::uint32_t y = 0; y < h; ++y)
            plane[std::size_t{y} * stride + x] = split[y];
    }
}

// A coded block band with sub-block positions relative to its start.
struct CodedBand {
    std::vector<std::uint8_t> bytes;
    // The sub-block start positions stored at positionsAt are relative to the start of bytes until
    // writeKV2 rebases them.
    std::size_t positionsAt = 0;
    std::uint32_t numSubBlocks = 0;
};

struct Symbol {
    std::uint8_t symbol;
    std::uint8_t extraBits;
    std::uint16_t extra;
};

void addRun(std::vector<Symbol>& out, std::uint32_t run)
{
    // Short runs are the symbol itself, runs up to 255 take kRun8 plus 8 bits, and longer runs go
    // out in pieces of at most 65535 with kRun16. A run of 70000 becomes 65535, then 4465. A run
    // of 0 adds nothing.
    while (run > 0) {
        if (run <= static_cast<std::uint32_t>(kMaxRunSymbol)) {
            out.push_back({static_cast<std::uint8_t>(run), 0, 0});
            run = 0;
        } else if (run <= 255) {
            out.push_back({static_cast<std::uint8_t>(kRun8), 8, static_cast<std::uint16_t>(run)});
            run = 0;
        } else {
            const std::uint32_t part = std::min<std::uint32_t>(run, 65535);
            out.push_back({static_cast<std::uint8_t>(kRun16), 16, static_cast<std::uint16_t>(part)});
            run -= part;
        }
    }
}

void addValue(std::vector<Symbol>& out, std::int32_t v)
{
    // Values in the direct range map to one biased symbol. Others carry their sign in the symbol
    // and their magnitude in 8 or 16 extra bits, which suffices because the quantizer clamps
    // magnitudes at 65535.
    if (v >= kMinDirectValue && v <= kMaxDirectValue) {
        out.push_back({static_cast<std::uint8_t>(v + kValueBias), 0, 0});
        return;
    }
    const std::uint32_t mag = static_cast<std::uint32_t>(v < 0 ? -v : v);
    if (mag <= 255)
        out.push_back({static_cast<std::uint8_t>(v < 0 ? kNeg8 : kPos8), 8, static_cast<std::uint16_t>(mag)});
    else
        out.push_back({static_cast<std::uint8_t>(v < 0 ? kNeg16 : kPos16), 16, static_cast<std::uint16_t>(mag)});
}

CodedBand codeBlockBand(const std::vector<std::int32_t>& q, std::uint32_t bw, std::uint32_t bh,
                        std::uint32_t sub, float step)
{
    // Sub-blocks tile the block row by row, with the last column and row cut short: bw = 10 with
    // sub = 4 gives nx = 3, the third only 2 wide.
    const std::uint32_t nx = (bw + sub - 1) / sub, ny = (bh + sub - 1) / sub;
    std::vector<std::vector<Symbol>> symbols(std::size_t{nx} * ny);
    std::array<std::uint64_t, 256> freq{};
    for (std::uint32_t j = 0; j < ny; ++j)
        for (std::uint32_t i = 0; i < nx; ++i) {
            const std::uint32_t sx = i * sub, sy = j * sub;
            const std::uint32_t w = std::min(sub, bw - sx), h = std::min(sub, bh - sy);
            std::vector<Symbol>& out = symbols[std::size_t{j} * nx + i];
            // Zeros are counted in raster order within the sub-block, so a run carries across row
            // ends, and the trailing run is coded too.
            std::uint32_t run = 0;
            bool any = false;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x) {
                    const std::int32_t v = q[std::size_t{sy + y} * bw + sx + x];
                    if (v == 0) {
                        ++run;
                        continue;
                    }
                    addRun(out, run);
                    run = 0;
                    addValue(out, v);
                    any = true;
                }
            // Zero sub-blocks add no frequencies, so the code covers only symbols that are
            // written. If every sub-block is zero, the band's tables are empty.
            if (!any) {
                out.clear(); // all zero: the marker alone
                continue;
            }
            addRun(out, run);
            for (const Symbol& s : out)
                ++freq[s.symbol];
        }
    const KV2HuffmanCode code = makeKV2HuffmanCode(freq);

    CodedBand band;
    std::vector<std::uint8_t>& b = band.bytes;
    // Marker, BITS and HUFFVAL in one piece.
    b.resize(2 + code.bits.size() + code.values.size());
    b[0] = kMarker;
    b[1] = kBandData;
    std::copy(code.bits.begin(), code.bits.end(), b.begin() + 2);
    std::copy(code.values.begin(), code.values.end(),
              b.begin() + 2 + static_cast<std::ptrdiff_t>(code.bits.size()));
    // After the tables come the step as the raw bits of the float, then the sub-block size twice,
    // then one 4-byte position per sub-block. Each position is filled in as its sub-block's marker
    // is appended.
    putBE32(b, std::bit_cast<std::uint32_t>(step));
    putBE32(b, sub);
    putBE32(b, sub);
    band.positionsAt = b.size();
    band.numSubBlocks = nx * ny;
    b.resize(b.size() + std::size_t{4} * nx * ny);
    for (std::size_t s = 0; s < symbols.size(); ++s) {
        patchBE32(b, band.positionsAt + 4 * s, static_cast<std::uint32_t>(b.size()));
        b.push_back(kMarker);
        b.push_back(kSubBlock);
        if (symbols[s].empty())
            continue;
        // A fresh writer per sub-block starts with an empty accumulator, and flush pads to a whole
        // byte so the next marker starts on a byte boundary.
        KV2BitWriter writer(b);
        for (const Symbol& sym : symbols[s]) {
            writer.put(code.code[sym.symbol], code.length[sym.symbol]);
            if (sym.extraBits)
                writer.put(sym.extra, sym.extraBits);
        }
        writer.flush();
    }
    return band;
}

} // namespace

std::uint32_t kv2UsableLevels(std::uint32_t width, std::uint32_t height, std::uint32_t wanted)
{
    // Every level halves a side of at least 2 samples.
    std::uint32_t levels = 0;
    // Stops at the wanted count, capped by kMaxLevels, or once neither side at the current level
    // reaches 2 samples.
    while (levels < std::min(wanted, kMaxLevels) &&
           std::max(sizeAtLevel(width, levels), sizeAtLevel(height, levels)) >= 2)
        ++levels;
    return levels;
}

BV_STATUS writeKV2(const KV2WriterOptions& options, std::uint32_t width, std::uint32_t height,
                   std::uint32_t numBands, const KV2RowSource& source,
                   std::vector<std::uint8_t>& out)
{
    // Only 1, 3 or 4 bands and sides that fit in 31 bits pass. !(step > 0) also turns away a NaN
    // step.
    if ((numBands != 1 && numBands != 3 && numBands != 4) || width == 0 || height == 0 ||
        width > 0x7fffffffu || height > 0x7fffffffu || options.blockSize == 0 ||
        options.subBlockSize == 0 || !(options.step > 0.0f) || !std::isfinite(options.step))
        return Status::badParameter;
    return guardStatus([&]() -> BV_STATUS {
        const std::uint32_t L = kv2UsableLevels(width, height, options.levels);
        // One low-pass subband plus three detail subbands per level.
        const std::uint32_t numSubbands = 3 * L + 1;
        const auto& D = ditherTable();
        // Coded bands per subband, block and band; blocks per subband.
        std::vector<std::vector<CodedBand>> coded(numSubbands);
        std::vector<std::vector<KV2Block>> blocks(numSubbands);
        std::vector<std::pair<std::uint8_t, std::uint8_t>> phases(numSubbands);
        for (std::uint32_t k = 0; k < numSubbands; ++k) {
            // Per-subband dither offsets are fixed by k and below kDitherSize. They are stored in
            // each subband record.
            phases[k] = {static_cast<std::uint8_t>((k * 37 + 5) % kDitherSize),
                         static_cast<std::uint8_t>((k * 91 + 11) % kDitherSize)};
            const SubbandSize size = subbandSize(width, height, L, k);
            // Blocks tile the subband row by row with inclusive bounds, clipped at the edges: a
            // width of 100 with blockSize 64 gives x ranges 0..63 and 64..99.
            for (std::uint32_t y = 0; y < size.height; y += options.blockSize)
                for (std::uint32_t x = 0; x < size.width; x += options.blockSize)
                    blocks[k].push_back(KV2Block{
                        x, y, std::min<std::int64_t>(std::int64_t{x} + options.blockSize, size.width) - 1,
                        std::min<std::int64_t>(std::int64_t{y} + options.blockSize, size.height) - 1});
            // Indexed b * numBands + band, the order the block records are written in.
            coded[k].resize(blocks[k].size() * numBands);
        }

        // YIQ from RGB: the inverse of the reader's matrix.
        const double m[3][3] = {{1, 0.94521606, 0.63271606},
                                {1, -0.28935185, -0.6018519},
                                {1, -1.099537, 1.712963}};
        const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        // The inverse is the adjugate over the determinant. The cyclic indices give each cofactor
        // its sign without a separate term, and taking rows from c and columns from r transposes
        // it.
        double inv[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
                inv[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
            }
        const double maxValue = 255.0;

        std::vector<float> plane(std::size_t{width} * height);
        std::vector<std::vector<float>> strip;
        // The source is read again, in full, for each band, so it must return the same rows on
        // every call.
        for (std::uint32_t band = 0; band < numBands; ++band) {
            // The coded component of this band, from the source strip by strip.
            for (std::uint32_t row0 = 0; row0 < height; row0 += kStripRows) {
                const std::uint32_t rows = std::min(kStripRows, height - row0);
                strip.assign(numBands, std::vector<float>(std::size_t{rows} * width));
                if (BV_STATUS st = source(row0, rows, strip))
                    return st;
                // With one band the value passes through, and band 3 codes the minimum of the
                // first three source bands. Otherwise row band of inv is applied to the first
                // three source bands; with four bands each is first combined with the fourth as
                // maxValue - (c + fourth) / 2.
                for (std::size_t i = 0; i < std::size_t{rows} * width; ++i) {
                    double v = 0.0;
                    if (numBands == 1) {
                        v = strip[0][i];
                    } else if (band == 3) {
                        v = std::min({strip[0][i], strip[1][i], strip[2][i]});
                    } else {
                        double rgb[3];
                        for (int c = 0; c < 3; ++c)
                            rgb[c] = numBands == 3 ? strip[static_cast<std::size_t>(c)][i]
                                                   : maxValue - (double{strip[static_cast<std::size_t>(c)][i]} +
                                                                 strip[3][i]) / 2.0;
                        v = inv[band][0] * rgb[0] + inv[band][1] * rgb[1] + inv[band][2] * rgb[2];
                    }
                    plane[std::size_t{row0} * width + i] = static_cast<float>(v);
                }
            }
            // Level d transforms the top-left low area left by level d - 1, rows before columns,
            // giving the layout subbandRect reads.
            for (std::uint32_t d = 0; d < L; ++d) {
                const std::uint32_t w = sizeAtLevel(width, d), h = sizeAtLevel(height, d);
                analyzeRows(plane, width, w, h);
                analyzeColumns(plane, width, w, h);
            }
            for (std::uint32_t k = 0; k < numSubbands; ++k) {
                const Rect rect = subbandRect(width, height, L, k);
                // The step comes from KV2Decoder::quantStep at level 0 with this subband's leaf
                // gain, so each subband is divided by its own scaled step.
                const float s = KV2Decoder::quantStep(options.step, 0, leafGain(L, k));
                // Dither goes into band 0 only. It is read at the subband position shifted by the
                // subband's phases, wrapped by kDitherSize.
                const bool dither = options.dither && band == 0;
                for (std::size_t b = 0; b < blocks[k].size(); ++b) {
                    const KV2Block& blk = blocks[k][b];
                    const auto bw = static_cast<std::uint32_t>(blk.x1 - blk.x0 + 1);
                    const auto bh = static_cast<std::uint32_t>(blk.y1 - blk.y0 + 1);
                    std::vector<std::int32_t> q(std::size_t{bw} * bh);
                    for (std::uint32_t y = 0; y < bh; ++y)
                        for (std::uint32_t x = 0; x < bw; ++x) {
                            const auto sy = static_cast<std::uint32_t>(blk.y0) + y;
                            const auto sx = static_cast<std::uint32_t>(blk.x0) + x;
                            double v = plane[std::size_t{rect.y + sy} * width + rect.x + sx] / double{s};
                            if (dither)
                                v += D[((sy + phases[k].second) % kDitherSize) * kDitherSize +
                                       (sx + phases[k].first) % kDitherSize];
                            // Magnitudes round down after adding kDeadZone and keep their sign.
                            // The clamp at 65535 keeps them within the 16 extra bits addValue can
                            // write.
                            double mag = std::floor(std::fabs(v) + double{kDeadZone});
                            mag = std::min(mag, 65535.0);
                            q[std::size_t{y} * bw + x] = static_cast<std::int32_t>(v < 0 ? -mag : mag);
                        }
                    // Each coded band's header stores options.step, not the scaled s.
                    coded[k][b * numBands + band] =
                        codeBlockBand(q, bw, bh, options.subBlockSize, options.step);
                }
            }
        }
        plane = {};

        // Header, marked fields, then each subband's record and its data.
        out.clear();
        out.insert(out.end(), {'k', 'o', 'r', 'v'});
        out.insert(out.end(), options.version.begin(), options.version.end());
        putBE32(out, numBands);
        putBE32(out, L);
        putBE32(out, width);
        putBE32(out, height);
        // One reserved word per subband, patched with its record's position below.
        const std::size_t offsetsAt = out.size();
        out.resize(out.size() + std::size_t{4} * numSubbands);
        std::size_t metadataAt = 0;
        if (!options.metadata.empty()) {
            out.push_back(kMarker);
            out.push_back(kMetadataPosition);
            metadataAt = out.size();
            putBE32(out, 0);
        }
        if (options.window) {
            out.push_back(kMarker);
            out.push_back(kWindow);
            for (std::uint32_t v : *options.window)
                putBE32(out, v);
            putBE32(out, options.levelOffset);
        }
        out.push_back(kMarker);
        out.push_back(kDataStart);
        for (std::uint32_t k = 0; k < numSubbands; ++k) {
            patchBE32(out, offsetsAt + 4 * k, static_cast<std::uint32_t>(out.size()));
            out.push_back(kMarker);
            out.push_back(kSubbandRecord);
            // After the marker, a record holds the two phases and the block count. Then, per
            // block, it holds one data offset per band followed by x0, y0, x1 and y1, each 4
            // bytes.
            out.push_back(phases[k].first);
            out.push_back(phases[k].second);
            putBE32(out, static_cast<std::uint32_t>(blocks[k].size()));
            const std::size_t recordsAt = out.size();
            const std::size_t recordSize = (std::size_t{numBands} + 4) * 4;
            out.resize(out.size() + recordSize * blocks[k].size());
            for (std::size_t b = 0; b < blocks[k].size(); ++b) {
                const std::size_t record = recordsAt + b * recordSize;
                const KV2Block& blk = blocks[k][b];
                patchBE32(out, record + 4 * numBands, static_cast<std::uint32_t>(blk.x0));
                patchBE32(out, record + 4 * numBands + 4, static_cast<std::uint32_t>(blk.y0));
                patchBE32(out, record + 4 * numBands + 8, static_cast<std::uint32_t>(blk.x1));
                patchBE32(out, record + 4 * numBands + 12, static_cast<std::uint32_t>(blk.y1));
                for (std::uint32_t band = 0; band < numBands; ++band) {
                    CodedBand& cb = coded[k][b * numBands + band];
                    // base is the band's absolute position in out. Its sub-block positions are
                    // moved from band-relative to absolute before the bytes are copied, and the
                    // coded band is then emptied to free memory.
                    const auto base = static_cast<std::uint32_t>(out.size());
                    patchBE32(out, record + 4 * band, base);
                    for (std::uint32_t s = 0; s < cb.numSubBlocks; ++s) {
                        const std::size_t at = cb.positionsAt + 4 * s;
                        patchBE32(cb.bytes, at, base + readBE32(&cb.bytes[at]));
                    }
                    out.insert(out.end(), cb.bytes.begin(), cb.bytes.end());
                    cb = CodedBand{};
                }
            }
            // Once out passes 0xfffffff0, the write stops with badParameter, since later offsets
            // would not fit in 32 bits.
            if (out.size() > 0xfffffff0u)
                return Status::badParameter;
        }
        // Metadata goes last, with its header field patched to point at its marker. Without
        // metadata, the buffer ends with kEndOfFile instead.
        if (metadataAt) {
            patchBE32(out, metadataAt, static_cast<std::uint32_t>(out.size()));
            out.push_back(kMarker);
            out.push_back(kMetadataBlock);
            out.insert(out.end(), options.metadata.begin(), options.metadata.end());
        } else {
            out.push_back(kMarker);
            out.push_back(kEndOfFile);
        }
        return Status::success;
    });
}

} // namespace Brevant
