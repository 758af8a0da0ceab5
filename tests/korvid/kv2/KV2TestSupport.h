/*
 * Builds test inputs and a slow, independent decoder so KV2 tests can check the product reader
 * against it. makeImage makes repeatable synthetic bands. encode runs them through writeKV2 into a
 * byte vector, and memoryStream wraps bytes for readers that take a stream. referenceDecode reads
 * the file's tables with KV2FileDBInfo and decodes the coarsest LL with refSubband. It then
 * decodes each level's three detail subbands and rebuilds each finer LL with refSynth, on columns
 * and then on rows, down to the requested level. toBytes passes the float result through
 * KV2Decoder::convertRow to get the reader's 8-bit form.
 */
#pragma once
// KV2 files made by the product writer from synthetic images, and a
// whole-image reference decoder of their own (tables through
// KV2FileDBInfo; entropy decoding, dequantisation and 9/7 synthesis written
// again here in the plainest whole-signal form).

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/kv2/KV2Constants.h"
#include "korvid/kv2/KV2Decoder.h"
#include "korvid/kv2/KV2FileDBInfo.h"
#include "korvid/kv2/KV2Writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace Brevant::KV2Test {

// Per band, row-major samples 0 .. 255.
using Image = std::vector<std::vector<float>>;

// Smooth gradients, a few edges and some noise: every subband gets
// coefficients, large and small.
inline Image makeImage(std::uint32_t w, std::uint32_t h, std::uint32_t bands, unsigned seed)
{
    // A fixed seed gives the same image on every run.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-6.0f, 6.0f);
    Image img(bands, std::vector<float>(std::size_t{w} * h));
    for (std::uint32_t b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                // The sine phase shifts with the band. The block term adds 30 on a pattern of
                // 13x17 cells to make edges. After clamping, each sample is rounded, so every
                // value is an integer in 0..255.
                float v = 128.0f + 80.0f * std::sin(0.05f * float(x + 7 * b) + 0.03f * float(y)) +
                          ((x / 13 + y / 17 + b) % 3 == 0 ? 30.0f : 0.0f) + noise(rng);
                img[b][std::size_t{y} * w + x] = std::round(std::clamp(v, 0.0f, 255.0f));
            }
    return img;
}

// Returns the written bytes. A failing writer status is reported through EXPECT_EQ, but the vector
// is still returned.
inline std::vector<std::uint8_t> encode(const KV2WriterOptions& options, const Image& img,
                                        std::uint32_t w, std::uint32_t h)
{
    std::vector<std::uint8_t> out;
    const auto bands = static_cast<std::uint32_t>(img.size());
    const BV_STATUS st = writeKV2(options, w, h, bands,
                                  [&](std::uint32_t row0, std::uint32_t rows,
                                      std::vector<std::vector<float>>& planes) -> BV_STATUS {
                                      // The callback is asked for rows row0..row0+rows-1 of every
                                      // band. It copies them from the row-major image into planes,
                                      // which must already hold at least rows*w samples per band.
                                      for (std::uint32_t b = 0; b < bands; ++b)
                                          std::copy_n(img[b].begin() + std::size_t{row0} * w,
                                                      std::size_t{rows} * w, planes[b].begin());
                                      return Status::success;
                                  },
                                  out);
    EXPECT_EQ(st, Status::success);
    return out;
}

inline std::unique_ptr<BVIODynamicMemStream> memoryStream(const std::vector<std::uint8_t>& bytes)
{
    auto stream = createMemoryStream();
    // Writing leaves the position at the end, so seeking back to 0 lets a reader start at the file
    // header.
    stream->write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    stream->seek(0, BVIOStreamInf::kSeekStart);
    return stream;
}

// ---- Reference decoder -------------------------------------------------

struct RefBits {
    // p and n bound the entropy-coded bytes. pos is the next byte to load, and left counts the
    // unread bits of byte.
    const std::uint8_t* p;
    std::size_t n, pos = 0;
    int left = 0;
    std::uint8_t byte = 0;
    int bit()
    {
        // Bits come MSB first. A 0x00 after a 0xFF byte is skipped, so FF 00 81 yields eight ones
        // and then the bits of 0x81. Returns -1 once all n bytes are used.
        if (!left) {
            if (pos >= n)
                return -1;
            byte = p[pos++];
            if (byte == 0xFF && pos < n && p[pos] == 0)
                ++pos;
            left = 8;
        }
        return (byte >> --left) & 1;
    }
    int bits(int k)
    {
        int v = 0;
        // Reads k bits as a big-endian unsigned value, e.g. bits 1,0,1 give 5. Any shortfall makes
        // the whole result -1.
        for (int i = 0; i < k; ++i) {
            const int b = bit();
            if (b < 0)
                return -1;
            v = 2 * v + b;
        }
        return v;
    }
};

inline std::uint32_t be32(const std::vector<std::uint8_t>& f, std::size_t at)
{
    return KV2::readBE32(&f[at]);
}

// Dequantised coefficients of a whole subband (decode level `level`, gain g).
inline bool refSubband(const std::vector<std::uint8_t>& f, const KV2FileDBInfo& info,
                       std::uint32_t k, std::uint32_t level, float g, bool dither, Image& out)
{
    const KV2SubbandInfo& sb = info.subbands[k];
    // Every coefficient starts at 0, so bands with no stored data and tiles treated as empty
    // decode as zeros.
    out.assign(info.numBands, std::vector<float>(std::size_t{sb.width} * sb.height, 0.0f));
    for (std::size_t blk = 0; blk < sb.blocks.size(); ++blk)
        for (std::uint32_t band = 0; band < info.numBands; ++band) {
            // bandStart and bandEnd are indexed by block and then band. A start offset of 0 means
            // the block has no data for this band.
            const std::size_t start = static_cast<std::size_t>(sb.bandStart[blk * info.numBands + band]);
            const std::size_t end = static_cast<std::size_t>(sb.bandEnd[blk * info.numBands + band]);
            if (!start)
                continue;
            // Canonical code: (length, code) -> symbol.
            std::vector<std::vector<std::pair<int, int>>> codes(17);
            // Bytes start+2..start+17 hold the number of codes of each length 1..16, and the
            // symbols follow from start+18 in code order. Codes are canonical: counts len2=2 and
            // len3=1 give 00, 01 and then 100, because code shifts left after each length.
            std::size_t at = start + 18;
            int code = 0;
            for (int len = 1; len <= 16; ++len) {
                for (int i = 0; i < f[start + 1 + len]; ++i)
                    codes[len].push_back({code++, f[at++]});
                code <<= 1;
            }
            // After the symbols come the step, stored as a big-endian float bit pattern, and the
            // tile width and height sw, sh. Then comes one 32-bit start offset per tile, in row
            // order.
            const float step = std::bit_cast<float>(be32(f, at));
            const std::uint32_t sw = be32(f, at + 4), sh = be32(f, at + 8);
            at += 12;
            const KV2Block& b = sb.blocks[blk];
            const std::int64_t bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
            // Edge tiles are clipped. For example, a 100-wide block with sw 64 gives nx=2, and its
            // last tile is 36 wide.
            const std::int64_t nx = (bw + sw - 1) / sw, ny = (bh + sh - 1) / sh;
            const float s = KV2Decoder::quantStep(step, level, g);
            for (std::int64_t j = 0; j < ny; ++j)
                for (std::int64_t i = 0; i < nx; ++i) {
                    const std::size_t idx = static_cast<std::size_t>(j * nx + i);
                    const std::size_t from = be32(f, at + 4 * idx);
                    // A tile ends where the next tile's offset begins. The last tile runs to the
                    // band's end offset.
                    const std::size_t to = idx + 1 < std::size_t(nx * ny) ? be32(f, at + 4 * idx + 4) : end;
                    const std::int64_t x0 = b.x0 + i * sw, y0 = b.y0 + j * sh;
                    const std::int64_t w = std::min<std::int64_t>(sw, b.x1 - x0 + 1);
                    const std::int64_t h = std::min<std::int64_t>(sh, b.y1 - y0 + 1);
                    std::vector<std::int32_t> q(static_cast<std::size_t>(w * h), 0);
                    // Each tile must open with the bytes FF A3. Anything else fails the whole
                    // decode.
                    if (f[from] != 0xFF || f[from + 1] != 0xA3)
                        return false;
                    // A tile counts as empty when nothing follows its marker, or when the next two
                    // bytes are FF and a nonzero byte.
                    const bool empty = to - from <= 2 || (f[from + 2] == 0xFF && f[from + 3] != 0);
                    if (!empty) {
                        RefBits rb{&f[from + 2], to - from - 2};
                        std::int64_t pos = 0;
                        while (pos < w * h) {
                            int c = 0, sym = -1;
                            // Codes are matched bit by bit against each length's list. Running out
                            // of bits, or finding no match within 16 bits, fails the decode.
                            for (int len = 1; len <= 16 && sym < 0; ++len) {
                                const int bit = rb.bit();
                                if (bit < 0)
                                    return false;
                                c = 2 * c + bit;
                                for (auto [cc, ss] : codes[len])
                                    if (cc == c)
                                        sym = ss;
                            }
                            if (sym < 0)
                                return false;
                            // Symbols 0..100 skip that many zeros, and 105 and 106 skip a run read
                            // from the next 8 or 16 bits. Symbols 101..104 carry a magnitude in 8
                            // bits (101, 102) or 16 bits (103, 104), positive for odd symbols. Any
                            // other symbol is the value sym-180, e.g. 178 gives -2.
                            if (sym <= 100)
                                pos += sym;
                            else if (sym == 105 || sym == 106)
                                pos += rb.bits(sym == 105 ? 8 : 16);
                            else if (sym >= 101 && sym <= 104)
                                q[static_cast<std::size_t>(pos++)] =
                                    (sym % 2 ? 1 : -1) * rb.bits(sym <= 102 ? 8 : 16);
                            else
                                q[static_cast<std::size_t>(pos++)] = sym - 180;
                        }
                    }
                    for (std::int64_t y = 0; y < h; ++y)
                        for (std::int64_t x = 0; x < w; ++x) {
                            const std::int32_t v = q[static_cast<std::size_t>(y * w + x)];
                            // Nonzero values are placed at (|v|+0.06)*s with the sign of v. For
                            // v=1 and s=2 this gives (1-0.44)*2+1 = 2.12.
                            float d = v == 0 ? 0.0f
                                      : v > 0 ? (float(v) - 0.44f) * s + s / 2.0f
                                              : (float(v) + 0.44f) * s - s / 2.0f;
                            const std::int64_t sx = x0 + x, sy = y0 + y;
                            // Only band 0 is dithered. A 128x128 table entry is chosen by subband
                            // coordinates plus the subband phase, wrapped at 128, then scaled by s
                            // and subtracted.
                            if (dither && band == 0)
                                d = d - s * KV2::ditherTable()[std::size_t(((sy + sb.phaseY) % 128) * 128 +
                                                                            (sx + sb.phaseX) % 128)];
                            out[band][std::size_t(sy * sb.width + sx)] = d;
                        }
                }
        }
    return true;
}

// Whole-signal inverse lifting with mirrored ends.
inline void refSynth(std::vector<float>& x)
{
    const auto n = static_cast<std::int64_t>(x.size());
    // A signal of 0 or 1 samples is left unchanged.
    if (n < 2)
        return;
    // Indices mirror about the end samples without repeating them: for n=5, v(-1) reads x[1] and
    // v(5) reads x[3].
    auto v = [&](std::int64_t i) { return x[std::size_t(i < 0 ? -i : i >= n ? 2 * (n - 1) - i : i)]; };
    // The four steps alternate even and odd samples, and each reads values the step before has
    // updated, so reordering them changes the result.
    for (std::int64_t i = 0; i < n; i += 2)
        x[std::size_t(i)] -= KV2::kLift1 * (v(i - 1) + v(i + 1));
    for (std::int64_t i = 1; i < n; i += 2)
        x[std::size_t(i)] -= KV2::kLift2 * (v(i - 1) + v(i + 1));
    for (std::int64_t i = 0; i < n; i += 2)
        x[std::size_t(i)] += KV2::kLift3 * (v(i - 1) + v(i + 1));
    for (std::int64_t i = 1; i < n; i += 2)
        x[std::size_t(i)] += KV2::kLift4 * (v(i - 1) + v(i + 1));
}

// The whole image at decode level `level` as float bands; empty on failure.
inline Image referenceDecode(const std::vector<std::uint8_t>& f, std::uint32_t level, bool dither = true)
{
    auto stream = memoryStream(f);
    KV2FileDBInfo info;
    // A table error returns an empty image instead of failing the test here.
    if (info.open(*stream) != Status::success)
        return {};
    const std::uint32_t L = info.numLevels;
    // The coarsest LL's gain is the root gain times kLowGain twice, once per direction, for each
    // depth from level to numLevels-1.
    float g = KV2Decoder::rootGain(level);
    for (std::uint32_t d = level; d < L; ++d)
        g = (g * KV2::kLowGain) * KV2::kLowGain;
    Image ll;
    if (!refSubband(f, info, 0, level, g, dither, ll))
        return {};
    // d counts down from numLevels-1 to level. Testing d-- > level keeps the unsigned counter from
    // wrapping when level is 0. When level equals numLevels the loop is skipped and the coarsest
    // LL is returned.
    for (std::uint32_t d = L; d-- > level;) {
        // Gain of the parent at depth d.
        float pg = KV2Decoder::rootGain(level);
        for (std::uint32_t i = level; i < d; ++i)
            pg = (pg * KV2::kLowGain) * KV2::kLowGain;
        // Detail subbands come three per depth, starting at the coarsest. d = numLevels-1 gives
        // l=1 and subbands 1, 2, 3; the next finer depth gives 4, 5, 6.
        const std::uint32_t l = L - d;
        Image hl, lh, hh;
        // Each detail gain is the parent gain pg times kHighGain in each high direction and
        // kLowGain in each low one.
        if (!refSubband(f, info, 3 * l - 2, level, (pg * KV2::kHighGain) * KV2::kLowGain, dither, hl) ||
            !refSubband(f, info, 3 * l - 1, level, (pg * KV2::kLowGain) * KV2::kHighGain, dither, lh) ||
            !refSubband(f, info, 3 * l, level, (pg * KV2::kHighGain) * KV2::kHighGain, dither, hh))
            return {};
        const std::uint32_t pw = KV2::sizeAtLevel(info.width, d), ph = KV2::sizeAtLevel(info.height, d);
        // The low half takes the extra sample of an odd size: pw=5 gives lw=3 low columns and hw=2
        // high ones. lhh and hhh are not used.
        const std::uint32_t lw = (pw + 1) / 2, lhh = (ph + 1) / 2, hw = pw / 2, hhh = ph / 2;
        Image next(info.numBands, std::vector<float>(std::size_t{pw} * ph));
        for (std::uint32_t b = 0; b < info.numBands; ++b) {
            // Columns: [LL; LH] -> left half, [HL; HH] -> right half.
            std::vector<float> tmp(std::size_t{pw} * ph), col(ph), row(pw);
            for (std::uint32_t x = 0; x < pw; ++x) {
                // Columns below lw are low and the rest are high; with lw=3, column 3 is high
                // column 0.
                const bool high = x >= lw;
                const std::uint32_t cx = high ? x - lw : x, cw = high ? hw : lw;
                // Even rows take the vertically low subband (LL or HL) and odd rows the vertically
                // high one (LH or HH). Each column is interleaved this way before synthesis.
                for (std::uint32_t y = 0; y < ph; ++y)
                    col[y] = (y % 2 == 0) ? (high ? hl : ll)[b][std::size_t{y / 2} * cw + cx]
                                          : (high ? hh : lh)[b][std::size_t{y / 2} * cw + cx];
                refSynth(col);
                for (std::uint32_t y = 0; y < ph; ++y)
                    tmp[std::size_t{y} * pw + x] = col[y];
            }
            for (std::uint32_t y = 0; y < ph; ++y) {
                for (std::uint32_t x = 0; x < pw; ++x)
                    row[x] = tmp[std::size_t{y} * pw + (x % 2 == 0 ? x / 2 : lw + x / 2)];
                refSynth(row);
                std::copy(row.begin(), row.end(), next[b].begin() + std::size_t{y} * pw);
            }
            (void)lhh;
            (void)hhh;
        }
        // The rebuilt image becomes the LL input for the next finer depth.
        ll = std::move(next);
    }
    return ll;
}

// The reference image converted as the reader converts, to 8 bits.
inline Image toBytes(const Image& planes, std::uint32_t w, std::uint32_t h)
{
    // Each row of every band goes through convertRow with an identity column map and UINT8 output,
    // into per-band slices of one byte buffer. The bytes are then stored back as floats.
    Image out(planes.size(), std::vector<float>(std::size_t{w} * h));
    std::vector<std::uint32_t> cols(w);
    for (std::uint32_t x = 0; x < w; ++x)
        cols[x] = x;
    std::vector<std::uint8_t> row(std::size_t{w} * planes.size());
    for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<const float*> src;
        std::vector<void*> dst;
        for (std::size_t b = 0; b < planes.size(); ++b) {
            src.push_back(planes[b].data() + std::size_t{y} * w);
            dst.push_back(row.data() + b * w);
        }
        // A failed conversion is reported through EXPECT_EQ, and the row's bytes are still copied.
        EXPECT_EQ(KV2Decoder::convertRow(src, cols, UINT8, dst), Status::success);
        for (std::size_t b = 0; b < planes.size(); ++b)
            for (std::uint32_t x = 0; x < w; ++x)
                out[b][std::size_t{y} * w + x] = row[b * w + x];
    }
    return out;
}

} // namespace Brevant::KV2Test
