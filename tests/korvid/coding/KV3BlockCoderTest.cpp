/*
 * Tests the KV3 block coder and the tables behind it: significance, sign and refinement context
 * lookups, initial MQ context states, the coded rectangle a window gives each block, and block
 * encoding and decoding. Planes lays every band of a block in rows stride apart, starting offset
 * columns in. checkRoundTrip encodes from one layout and checks the 32 plane segments per band. It
 * then decodes into a different layout padded with kSentinel and compares each cell with
 * expectedValue, which models truncated planes and midpoint reconstruction. Other tests build
 * segments by hand, from packed raw bits or mqEncode output, to reach single decoder paths, and
 * they compare run and reference encoder kernels, reused and fresh coders, and damaged input.
 */
#include "base/StatusCodes.h"
#include "korvid/coding/KV3BlockCoder.h"
#include "korvid/coding/KV3CodedRect.h"
#include "korvid/coding/KV3ContextTables.h"
#include "korvid/coding/KV3MQDecoder.h"
#include "korvid/coding/KV3MQEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace Brevant;
using namespace Brevant::KV3Flags;

namespace {

// Fill for cells outside the block and for output not yet decoded, so any stray write by the
// decoder shows up as a changed value.
constexpr std::int32_t kSentinel = 0x5A5A5A5A;
// The largest magnitude the coder accepts, 31 bits. INT32_MIN is refused, as the overflow test
// shows.
constexpr std::int32_t kMaxMagnitude = std::numeric_limits<std::int32_t>::max();

// Coefficients of one block, all bands, in rows `stride` apart from `offset`,
// like a slice of a block-row cache.
struct Planes {
    // Distance between rows: the block width plus the padding columns.
    std::size_t stride = 0;
    // Padding columns before each row's first coefficient.
    std::size_t offset = 0;
    std::vector<std::vector<std::int32_t>> bands;

    // Each band is height rows of stride cells, all set to fill, so the padding keeps fill unless
    // something writes outside the block.
    Planes(const KV3BlockShape& shape, std::size_t extraColumns, std::size_t columnOffset, std::int32_t fill)
        : stride(shape.width + extraColumns), offset(columnOffset),
          bands(shape.bandCount, std::vector<std::int32_t>(stride * shape.height, fill))
    {
    }

    // Returns in-block cell (x, y) of a band; x must be below the block width to stay off the
    // padding.
    std::int32_t& at(std::size_t band, std::size_t x, std::size_t y) { return bands[band][y * stride + offset + x]; }
    std::int32_t at(std::size_t band, std::size_t x, std::size_t y) const
    {
        return bands[band][y * stride + offset + x];
    }

    // Spans over whole bands, padding included, in the form the coder takes them along with stride
    // and offset.
    std::vector<std::span<std::int32_t>> spans()
    {
        return {bands.begin(), bands.end()};
    }
    std::vector<std::span<const std::int32_t>> constSpans() const
    {
        return {bands.begin(), bands.end()};
    }
};

KV3BlockShape makeShape(std::uint8_t subband, std::uint16_t w, std::uint16_t h, std::uint16_t bands = 1)
{
    KV3BlockShape shape;
    shape.subband = subband;
    shape.width = w;
    shape.height = h;
    shape.bandCount = bands;
    // The coded rectangle defaults to the whole block; tests narrow it after the call.
    shape.codedRect = KV3CodedRect::wholeBlock(w, h);
    return shape;
}

bool inside(const KV3CodedRect& r, std::size_t x, std::size_t y)
{
    // Bounds are inclusive and compared as signed 64-bit values, since the rectangle's fields can
    // be negative.
    return !r.isEmpty() && static_cast<std::int64_t>(x) >= r.firstColumn &&
           static_cast<std::int64_t>(x) <= r.lastColumn && static_cast<std::int64_t>(y) >= r.firstRow &&
           static_cast<std::int64_t>(y) <= r.lastRow;
}

// What a band decodes to when planes down to `lastPlane` are present.
std::int32_t expectedValue(std::int32_t original, std::uint32_t lastPlane, bool reconstruct, std::size_t linearIndex)
{
    // Negating in 64 bits keeps -original defined for every int32 input.
    const std::uint32_t magnitude = static_cast<std::uint32_t>(original < 0 ? -std::int64_t{original} : original);
    // Plane p holds bit 31 - p, so planes 1 to lastPlane keep bits 30 down to 31 - lastPlane and
    // everything below is dropped. For example, lastPlane 31 drops nothing (mask 0), and lastPlane
    // 20 drops the low 11 bits (mask 0x7FF).
    const std::uint32_t lowBits = (std::uint32_t{1} << (31 - lastPlane)) - 1;
    std::uint32_t kept = magnitude & ~lowBits;
    // Zero stays zero, and with all planes kept there is nothing to restore. lastPlane 31 would
    // also make the shift below negative.
    if (kept != 0 && reconstruct && lastPlane != 31) {
        // Half the weight of the lowest kept bit. For example, lastPlane 4 keeps bits down to 27
        // and adds 1 << 26, less 1 at even linear indices.
        const std::uint32_t interval = std::uint32_t{1} << (30 - lastPlane);
        kept += (linearIndex % 2 == 0) ? interval - 1 : interval;
    }
    const auto value = static_cast<std::int32_t>(kept);
    // The sign is put back on the reconstructed magnitude.
    return original < 0 ? -value : value;
}

// Value mixes: none, tiny, three-digit, any 31-bit magnitude, sparse 31-bit, and boundary values.
enum class Values { Zeros, Small, Medium, Full, SparseFull, Extremes };

std::int32_t drawValue(Values kind, std::mt19937& rng)
{
    switch (kind) {
    case Values::Zeros:
        return 0;
    case Values::Small:
        // Small draws from -3 to 3 and Medium from -1000 to 1000.
        return static_cast<std::int32_t>(rng() % 7) - 3;
    case Values::Medium:
        return static_cast<std::int32_t>(rng() % 2001) - 1000;
    case Values::Full:
        // Bounds of plus or minus kMaxMagnitude keep out INT32_MIN, which the encoder refuses.
        return std::uniform_int_distribution<std::int32_t>(-kMaxMagnitude, kMaxMagnitude)(rng);
    case Values::SparseFull:
        // About one coefficient in 13 is drawn from the full range; the rest are zero.
        return rng() % 13 == 0 ? std::uniform_int_distribution<std::int32_t>(-kMaxMagnitude, kMaxMagnitude)(rng) : 0;
    case Values::Extremes: {
        // The largest magnitudes, plus and minus 1, 0, and the lone bit 30, which is the highest
        // bit a plane can carry.
        const std::int32_t pick[] = {kMaxMagnitude, -kMaxMagnitude, 1, -1, 0, 1 << 30, -(1 << 30)};
        return pick[rng() % 7];
    }
    }
    // Reached only for a value outside the enum; it keeps every path returning a value.
    return 0;
}

void fillRandom(Planes& p, const KV3BlockShape& shape, Values kind, std::mt19937& rng)
{
    // Only in-block cells are written, so the padding keeps the Planes fill.
    for (std::size_t b = 0; b < shape.bandCount; ++b)
        for (std::size_t y = 0; y < shape.height; ++y)
            for (std::size_t x = 0; x < shape.width; ++x)
                p.at(b, x, y) = drawValue(kind, rng);
}

// Encodes `input`, decodes into a fresh buffer with another layout and
// checks every coefficient and that nothing outside the block moved.
void checkRoundTrip(KV3BlockCoder& coder, const KV3BlockShape& shape, const Planes& input,
                    const KV3BlockEncodeOptions& options, bool reconstruct, const std::string& label)
{
    std::vector<KV3CodedPlane> segments;
    // Status 0 is success throughout these tests.
    ASSERT_EQ(coder.encodeBlock(shape, input.constSpans(), input.stride, input.offset, options, segments), 0u)
        << label;
    // Segments come 32 per band, at index band * 32 + plane.
    ASSERT_EQ(segments.size(), 32u * shape.bandCount) << label;
    for (std::size_t b = 0; b < shape.bandCount; ++b) {
        EXPECT_FALSE(segments[b * 32].present) << label << ": plane 0 is never written";
        for (std::size_t p = 1; p < 32; ++p) {
            if (!segments[b * 32 + p].present)
                continue;
            // A present plane must carry the raw flag of its bit in rawPlanes. Absent planes are
            // skipped because the mask says nothing about them.
            EXPECT_EQ(segments[b * 32 + p].raw, ((options.rawPlanes >> p) & 1u) != 0) << label;
        }
    }

    // Five padding columns at offset 3, a layout unlike any input's, so stride and offset must be
    // honoured separately on the two sides.
    Planes output(shape, 5, 3, kSentinel);
    const std::vector<KV3PlaneSegmentView> views = makeSegmentViews(segments);
    auto spans = output.spans();
    ASSERT_EQ(coder.decodeBlock(shape, views, spans, output.stride, output.offset, reconstruct), 0u) << label;
    for (std::size_t b = 0; b < shape.bandCount; ++b) {
        for (std::size_t y = 0; y < shape.height; ++y) {
            for (std::size_t x = 0; x < output.stride; ++x) {
                const std::int32_t got = output.bands[b][y * output.stride + x];
                // Padding cells must still hold the sentinel.
                if (x < output.offset || x >= output.offset + shape.width) {
                    ASSERT_EQ(got, kSentinel) << label << ": outside the block at " << x << "," << y;
                    continue;
                }
                const std::size_t bx = x - output.offset;
                // Outside the coded rectangle the decoder writes 0. Inside, the linear index y *
                // width + bx counts in-block cells only and sets the parity that picks interval -
                // 1 or interval.
                const std::int32_t want = inside(shape.codedRect, bx, y)
                                              ? expectedValue(input.at(b, bx, y), options.lastPlane, reconstruct,
                                                              y * shape.width + bx)
                                              : 0;
                ASSERT_EQ(got, want) << label << " band " << b << " at " << bx << "," << y
                                     << " input " << input.at(b, bx, y);
            }
        }
    }
}

std::vector<std::uint8_t> mqEncode(const std::vector<std::pair<int, int>>& contextAndBit)
{
    std::vector<std::uint8_t> out;
    KV3ContextStates contexts;
    initContextStates(contexts);
    KV3MQEncoder encoder(out);
    for (auto [cx, bit] : contextAndBit)
        encoder.encode(bit, contexts[static_cast<std::size_t>(cx)]);
    encoder.flush();
    return out;
}

} // namespace

// ---- Context tables

TEST(KV3ContextTablesTest, SignificanceBySubbandKind)
{
    // a, b and c are the expected entries of significanceA, significanceB and significanceC for
    // the given neighbour flags.
    struct Case {
        const char* name;
        std::uint32_t flags;
        int a, b, c;
    };
    const Case cases[] = {
        {"nothing", 0, 0, 0, 0},
        {"left", left, 5, 3, 1},
        {"left and right", left | right, 8, 4, 2},
        {"up", up, 3, 5, 1},
        {"up and down", up | down, 4, 8, 2},
        {"left and up", left | up, 7, 7, 2},
        {"one diagonal", aboveLeft, 1, 1, 3},
        {"two diagonals", aboveLeft | belowRight, 2, 2, 6},
        {"three diagonals", aboveLeft | aboveRight | belowLeft, 2, 2, 8},
        {"left and a diagonal", left | belowLeft, 6, 3, 4},
        {"up and a diagonal", up | aboveRight, 3, 6, 4},
        {"two diagonals and left", left | aboveLeft | belowLeft, 6, 3, 7},
        {"one diagonal, left and up", left | up | belowRight, 7, 7, 5},
        {"right, up, down", right | up | down, 7, 8, 2},
        {"everything", 0xFF, 8, 8, 8},
        // Bits above the low byte do not take part.
        {"sign and state bits only", rightPositive | leftPositive | refined | significant, 0, 0, 0},
    };
    const KV3ContextTables& t = getContextTables();
    for (const Case& c : cases) {
        // Only the neighbour bits index the tables, so the last case's sign and state bits are
        // masked away to index 0.
        const std::uint32_t i = c.flags & neighbours;
        EXPECT_EQ(t.significanceA[i], c.a) << c.name;
        EXPECT_EQ(t.significanceB[i], c.b) << c.name;
        EXPECT_EQ(t.significanceC[i], c.c) << c.name;
    }
    struct Pick {
        std::uint32_t subband;
        const std::array<std::uint8_t, 256>* table;
    };
    // Subbands 2 and 6 use table B, 4 and 8 use table C, and the rest use table A. The check
    // compares addresses, so each subband must return the shared table itself.
    const Pick picks[] = {{0, &t.significanceA}, {1, &t.significanceA}, {2, &t.significanceB},
                          {3, &t.significanceA}, {4, &t.significanceC}, {5, &t.significanceA},
                          {6, &t.significanceB}, {7, &t.significanceA}, {8, &t.significanceC}};
    for (const Pick& p : picks)
        EXPECT_EQ(&t.significanceFor(p.subband), p.table) << "subband " << p.subband;
}

TEST(KV3ContextTablesTest, SignAndRefinement)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        int context;
        int xorBit;
    };
    // Contexts 9 to 13 come from the signs of the horizontal and vertical neighbours, and the XOR
    // bit flips the decoded sign. For example, a negative right neighbour gives context 12 with
    // XOR 1. Opposite signs on one axis cancel, as if that axis had no neighbour.
    const Case cases[] = {
        {"no neighbour", 0, 9, 0},
        {"right positive", right | rightPositive, 12, 0},
        {"right negative", right, 12, 1},
        {"left and right both positive", left | leftPositive | right | rightPositive, 12, 0},
        {"left positive, right negative", left | leftPositive | right, 9, 0},
        {"up positive", up | upPositive, 10, 0},
        {"down negative", down, 10, 1},
        {"up positive, down negative", up | upPositive | down, 9, 0},
        {"right positive, up positive", right | rightPositive | up | upPositive, 13, 0},
        {"right positive, down negative", right | rightPositive | down, 11, 0},
        {"left negative, up positive", left | up | upPositive, 11, 1},
        {"left negative, nothing vertical", left, 12, 1},
        {"all negative", left | right | up | down, 13, 1},
        {"horizontal mixed, vertical negative", left | right | rightPositive | up, 10, 1},
        // Diagonals and the coefficient's own bits do not count.
        {"diagonals only", aboveLeft | belowRight | significant | refined, 9, 0},
    };
    const KV3ContextTables& t = getContextTables();
    for (const Case& c : cases) {
        // The sign table is indexed by the flags shifted right by 4 and cut to a byte. Each entry
        // holds the context in its low bits and the XOR flag in bit 7.
        const std::uint8_t entry = t.sign[(c.flags >> 4) & 0xFF];
        EXPECT_EQ(entry & ~kKV3SignXorBit, c.context) << c.name;
        EXPECT_EQ(entry >> 7, c.xorBit) << c.name;
    }
    // A coefficient's first refinement uses context 14 with no significant neighbour and 15 with
    // any, checked for each single neighbour bit and for all eight together.
    EXPECT_EQ(t.firstRefinement[0], 14);
    for (std::uint32_t bit : {belowRight, belowLeft, aboveRight, aboveLeft, right, left, up, down})
        EXPECT_EQ(t.firstRefinement[bit], 15) << bit;
    EXPECT_EQ(t.firstRefinement[0xFF], 15);
}

TEST(KV3ContextTablesTest, InitialStates)
{
    KV3ContextStates contexts;
    // States are preset to a non-initial value so the check shows that initContextStates overwrote
    // every one.
    for (KV3MQContext& cx : contexts)
        cx = {7, 1};
    initContextStates(contexts);
    for (int i = 0; i < kKV3ContextCount; ++i) {
        // Context 0 starts at state 4, 17 at 3, 18 at 46 and all others at 0, each with MPS 0.
        const int want = i == 0 ? 4 : i == 17 ? 3 : i == 18 ? 46 : 0;
        EXPECT_EQ(contexts[i].state, want) << i;
        EXPECT_EQ(contexts[i].mps, 0) << i;
    }
}

// ---- Coded rectangle

TEST(KV3CodedRectTest, Table)
{
    // The fields are width, height, level count, window corners x0, y0, x1, y1, a level offset and
    // whether a window is set; this helper always sets it.
    auto window = [](std::uint32_t w, std::uint32_t h, std::uint32_t levels, std::int32_t x0, std::int32_t y0,
                     std::int32_t x1, std::int32_t y1, std::uint32_t offset) {
        return KV3WindowGeometry{w, h, levels, x0, y0, x1, y1, offset, true};
    };
    struct Case {
        const char* name;
        KV3WindowGeometry geometry;
        std::uint32_t subband, blockColumn, blockRow, blockSize, blockWidth, blockHeight;
        KV3CodedRect expected;
    };
    const KV3CodedRect empty{};
    // With the flag unset, the window coordinates are ignored and the whole block is coded. Take a
    // 100 by 100 image with 2 levels and a window over columns 40 to 59 and rows 10 to 19. The
    // coarsest low band then covers columns 10 to 15 and rows 2 to 5, and the finest HH band
    // covers columns 19 to 30 and rows 4 to 10. Block column 1 of size 16 covers columns 3 to 14.
    // Blocks the window misses get an empty rectangle.
    const Case cases[] = {
        {"no window: whole block", KV3WindowGeometry{100, 100, 2, 40, 10, 59, 19, 0, false}, 8, 0, 0, 64, 50, 50,
         {0, 49, 0, 49}},
        {"full window, finest HH", window(100, 100, 2, 0, 0, 99, 99, 0), 8, 0, 0, 64, 50, 50, {0, 49, 0, 49}},
        {"full window, odd size, finest low", window(101, 101, 1, 0, 0, 100, 100, 0), 1, 0, 0, 64, 51, 51,
         {0, 50, 0, 50}},
        {"full window, odd size, finest high", window(101, 101, 1, 0, 0, 100, 100, 0), 4, 0, 0, 64, 50, 50,
         {0, 49, 0, 49}},
        {"window, coarsest low band", window(100, 100, 2, 40, 10, 59, 19, 0), 0, 0, 0, 64, 25, 25, {10, 15, 2, 5}},
        {"window, finest HH", window(100, 100, 2, 40, 10, 59, 19, 0), 8, 0, 0, 64, 50, 50, {19, 30, 4, 10}},
        {"window, finest high across columns", window(100, 100, 2, 40, 10, 59, 19, 0), 6, 0, 0, 64, 50, 50,
         {19, 30, 5, 10}},
        {"window, finest high across rows", window(100, 100, 2, 40, 10, 59, 19, 0), 7, 0, 0, 64, 50, 50,
         {20, 30, 4, 10}},
        {"window across a block edge", window(100, 100, 2, 40, 10, 59, 19, 0), 8, 1, 0, 16, 16, 16,
         {3, 14, 4, 10}},
        {"window left of the block", window(100, 100, 2, 40, 10, 59, 19, 0), 8, 2, 0, 16, 16, 16, empty},
        {"window right of the block", window(100, 100, 2, 40, 10, 59, 19, 0), 8, 0, 0, 16, 16, 16, empty},
        {"window below the block", window(100, 100, 2, 40, 40, 59, 59, 0), 8, 1, 0, 16, 16, 16, empty},
        {"last column 0", window(100, 100, 2, 0, 0, 0, 0, 0), 8, 0, 0, 64, 50, 50, {0, 0, 0, 0}},
        {"level offset, finest level at m = 0", window(100, 100, 2, 5, 6, 49, 40, 1), 8, 0, 0, 64, 50, 50,
         {5, 49, 6, 40}},
        {"level offset, coarse level", window(100, 100, 2, 0, 0, 49, 49, 1), 4, 0, 0, 64, 25, 25, {0, 24, 0, 24}},
        {"level offset beyond the levels", window(100, 100, 2, 3, 4, 20, 21, 3), 0, 0, 0, 64, 25, 25,
         {3, 20, 4, 21}},
        {"deepest levels shift by 62", window(0xFFFFFFFFu, 0xFFFFFFFFu, 62, 5, 5, 10, 10, 0), 0, 0, 0, 64, 1, 1,
         {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const KV3CodedRect got = computeCodedRect(c.geometry, c.subband, c.blockColumn, c.blockRow, c.blockSize,
                                                  c.blockWidth, c.blockHeight);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << got.firstColumn << ".." << got.lastColumn << " x "
                                   << got.firstRow << ".." << got.lastRow;
        EXPECT_EQ(got.isEmpty(), c.expected.isEmpty()) << c.name;
    }
}

// ---- Block coder round trips

TEST(KV3BlockCoderTest, LosslessRoundTrips)
{
    struct Size {
        std::uint16_t w, h;
    };
    // Sizes from 1 by 1 up to 64 by 64, including single rows, single columns and odd shapes.
    const Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 5}, {17, 9}, {33, 64}, {64, 64}, {64, 19}};
    const Values kinds[] = {Values::Zeros,      Values::Small,   Values::Medium, Values::Full,
                            Values::SparseFull, Values::Extremes};
    const std::uint8_t subbands[] = {0, 5, 6, 7, 8};
    // Bit p of a mask marks plane p as raw; 0xFFFFFFFE makes every plane from 1 on raw.
    const std::uint32_t rawMasks[] = {0, 0xFFFFFFFEu, 0xAAAAAAAAu, 0x0000FF00u, 0x7Bu << 20};
    KV3BlockCoder coder;
    // A fixed seed makes every run draw the same blocks.
    std::mt19937 rng(2024);
    std::size_t round = 0;
    for (const Size& size : sizes) {
        for (Values kind : kinds) {
            for (std::uint8_t subband : subbands) {
                const KV3BlockShape shape = makeShape(subband, size.w, size.h, 1);
                // The input is padded by 2 columns at offset 1, unlike the decoder's output
                // layout.
                Planes input(shape, 2, 1, kSentinel);
                fillRandom(input, shape, kind, rng);
                KV3BlockEncodeOptions options;
                // Masks are taken in turn as the rounds advance.
                options.rawPlanes = rawMasks[round++ % std::size(rawMasks)];
                const std::string label = std::to_string(size.w) + "x" + std::to_string(size.h) + " kind " +
                                          std::to_string(static_cast<int>(kind)) + " subband " +
                                          std::to_string(subband) + " raw " + std::to_string(options.rawPlanes);
                checkRoundTrip(coder, shape, input, options, true, label);
            }
        }
    }
}

// Several bands in one block, one of them empty; a coded rectangle inside
// the block; values outside it are neither coded nor decoded.
TEST(KV3BlockCoderTest, BandsAndCodedRectangle)
{
    struct Case {
        const char* name;
        std::uint16_t w, h;
        KV3CodedRect rect;
    };
    const Case cases[] = {
        {"inner rectangle", 20, 13, {3, 11, 2, 9}},
        {"one column", 20, 13, {19, 19, 0, 12}},
        {"one row", 20, 13, {0, 19, 12, 12}},
        {"single coefficient", 9, 9, {4, 4, 4, 4}},
        {"whole block", 9, 9, {0, 8, 0, 8}},
    };
    KV3BlockCoder coder;
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        KV3BlockShape shape = makeShape(8, c.w, c.h, 3);
        shape.codedRect = c.rect;
        // Unpadded rows, filled with zeros.
        Planes input(shape, 0, 0, 0);
        fillRandom(input, shape, Values::Medium, rng);
        for (std::size_t y = 0; y < c.h; ++y)
            for (std::size_t x = 0; x < c.w; ++x)
                input.at(1, x, y) = 0;  // band 1 has no planes at all
        KV3BlockEncodeOptions options;
        // Planes 12 to 15 and 20 to 23 are raw, mixed with MQ planes.
        options.rawPlanes = 0x00F0F000u;
        checkRoundTrip(coder, shape, input, options, true, c.name);

        // Only the rectangle is coded: other values change nothing.
        Planes masked = input;
        for (std::size_t b = 0; b < 3; ++b)
            for (std::size_t y = 0; y < c.h; ++y)
                for (std::size_t x = 0; x < c.w; ++x)
                    if (!inside(c.rect, x, y))
                        masked.at(b, x, y) = (x + y) % 2 ? kMaxMagnitude : -5;
        std::vector<KV3CodedPlane> a;
        std::vector<KV3CodedPlane> b;
        // The free encodeBlock is used here, with the same unpadded layout for both inputs.
        ASSERT_EQ(encodeBlock(shape, input.constSpans(), input.stride, 0, options, a), 0u);
        ASSERT_EQ(encodeBlock(shape, masked.constSpans(), masked.stride, 0, options, b), 0u);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].present, b[i].present) << c.name << " segment " << i;
            EXPECT_EQ(a[i].data, b[i].data) << c.name << " segment " << i;
        }
        // Band 1 is all zero, so none of its 32 planes is present.
        for (std::size_t p = 0; p < 32; ++p)
            EXPECT_FALSE(a[32 + p].present) << c.name << ": empty band plane " << p;
    }
}

// Truncated coding: planes down to lastPlane only; decoding adds I - 1 at
// even and I at odd positions with I = 1 << (30 - lastPlane), or nothing
// when asked not to reconstruct.
TEST(KV3BlockCoderTest, TruncatedPlanesDecodeToMidpoints)
{
    struct Case {
        std::uint32_t lastPlane;
        Values kind;
        std::uint32_t rawPlanes;
    };
    const Case cases[] = {
        {1, Values::Full, 0},     {2, Values::Full, 0x4},    {5, Values::Full, 0},
        {12, Values::Full, 0x1F00}, {20, Values::Medium, 0},  {24, Values::Small, 0xFFFFFFFEu},
        {29, Values::Small, 0},   {30, Values::Extremes, 0}, {30, Values::Medium, 0x40000000u},
    };
    KV3BlockCoder coder;
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        for (bool reconstruct : {true, false}) {
            // Two bands of 13 by 6 in subband 4, padded by one column.
            const KV3BlockShape shape = makeShape(4, 13, 6, 2);
            Planes input(shape, 1, 0, 0);
            fillRandom(input, shape, c.kind, rng);
            KV3BlockEncodeOptions options;
            options.lastPlane = c.lastPlane;
            options.rawPlanes = c.rawPlanes;
            // Each case runs in both modes; without reconstruction the dropped low bits decode as
            // zero.
            checkRoundTrip(coder, shape, input, options, reconstruct,
                           "last plane " + std::to_string(c.lastPlane) + (reconstruct ? " reconstructed" : ""));
        }
    }
}

// Planes 3, 4 and 6 present: plane 5 is missing, so 6 is never read and
// the values are those of planes 3 and 4 plus 1 << 26 (less 1 at even positions).
TEST(KV3BlockCoderTest, FirstAbsentPlaneEndsTheBand)
{
    const KV3BlockShape shape = makeShape(0, 2, 2, 1);
    Planes input(shape, 0, 0, 0);
    // Planes 3 and 4 are bits 28 and 27, and I = 1 << 26. 0x18000005 keeps 0x18000000, which
    // becomes 0x1BFFFFFF at even index 0. -0x0C000000 loses its plane 5 bit and becomes
    // -(0x08000000 + I) at odd index 1. 0x00FFFFFF has nothing in planes 3 and 4 and stays 0.
    // -0x10000001 becomes -0x14000000 at odd index 3.
    input.at(0, 0, 0) = 0x18000000 + 5;
    input.at(0, 1, 0) = -(0x08000000 + 0x04000000);
    input.at(0, 0, 1) = 0x00FFFFFF;
    input.at(0, 1, 1) = -0x10000001;
    std::vector<KV3CodedPlane> segments;
    // Default options; marking planes absent below decides what survives.
    ASSERT_EQ(encodeBlock(shape, input.constSpans(), input.stride, 0, {}, segments), 0u);
    // Every plane except 3, 4 and 6 is marked absent, leaving a gap at 5.
    for (std::size_t p = 0; p < 32; ++p)
        if (p != 3 && p != 4 && p != 6)
            segments[p].present = false;
    // The test needs the encoder to have written all three planes.
    ASSERT_TRUE(segments[3].present && segments[4].present && segments[6].present);

    Planes output(shape, 0, 0, kSentinel);
    auto spans = output.spans();
    // Reconstruction is on, so each nonzero value gets its midpoint for lastPlane 4.
    ASSERT_EQ(decodeBlock(shape, makeSegmentViews(segments), spans, output.stride, 0, true), 0u);
    EXPECT_EQ(output.at(0, 0, 0), 0x1BFFFFFF);
    EXPECT_EQ(output.at(0, 1, 0), -0x0C000000);
    EXPECT_EQ(output.at(0, 0, 1), 0);
    EXPECT_EQ(output.at(0, 1, 1), -0x14000000);

    // Corrupting the unread plane 6 changes nothing.
    segments[6].data.assign(9, 0xA5);
    ASSERT_EQ(decodeBlock(shape, makeSegmentViews(segments), spans, output.stride, 0, true), 0u);
    EXPECT_EQ(output.at(0, 0, 0), 0x1BFFFFFF);
    EXPECT_EQ(output.at(0, 1, 1), -0x14000000);
}

// A raw plane takes each decision as the next bit; a sign bit that falls
// after the last bit of a byte comes from the next byte. The sign of a
// coefficient beside a negative one is XORed by its sign context.
TEST(KV3BlockCoderTest, RawSignBitFromNextByte)
{
    const KV3BlockShape shape = makeShape(0, 9, 1, 1);
    // Bits: seven insignificant, the eighth significant; byte 2: its sign
    // (negative), the ninth significant, its raw sign 1 (XOR 1: positive).
    const std::vector<std::uint8_t> plane = {0x01, 0xE0};
    // Views are indexed by plane. Only plane 5, bit 26, is present and raw, so every value is 0 or
    // plus or minus 1 << 26 before reconstruction.
    std::vector<KV3PlaneSegmentView> views(32);
    // As elsewhere in this file, the fields are the bytes, present and raw.
    views[5] = {plane, true, true};

    struct Case {
        bool reconstruct;
        std::int32_t seventh, eighth;
    };
    const Case cases[] = {
        {false, -(1 << 26), 1 << 26},
        // I = 1 << 25: index 7 is odd, index 8 even.
        {true, -((1 << 26) + (1 << 25)), (1 << 26) + (1 << 25) - 1},
    };
    for (const Case& c : cases) {
        Planes output(shape, 0, 0, kSentinel);
        auto spans = output.spans();
        ASSERT_EQ(decodeBlock(shape, views, spans, output.stride, 0, c.reconstruct), 0u);
        // The first seven coefficients read 0 bits and stay zero.
        for (std::size_t x = 0; x < 7; ++x)
            EXPECT_EQ(output.at(0, x, 0), 0) << x;
        EXPECT_EQ(output.at(0, 7, 0), c.seventh);
        EXPECT_EQ(output.at(0, 8, 0), c.eighth);
    }
}

// Significance found in a raw plane does not reach the diagonal neighbours'
// flags. A 16x2 diagonal-context (4n) block: a raw plane makes the even
// columns of row 0 significant; in the following MQ plane the odd columns
// of row 1 have only those as (diagonal) neighbours, so they take context 0
// where diagonal bits would give 6 (3 at the last column).
TEST(KV3BlockCoderTest, RawPlaneLeavesDiagonalFlags)
{
    constexpr int width = 16;
    const KV3BlockShape shape = makeShape(4, width, 2, 1);

    // Plane 2, raw: row 0 even columns significant with sign bit 0
    // (positive: no significant neighbour yet), everything else 0.
    std::vector<std::uint8_t> rawPlane;
    int bitCount = 0;
    // Packs bits most significant first, starting a new byte every eight bits.
    auto putBit = [&](int bit) {
        if (bitCount % 8 == 0)
            rawPlane.push_back(0);
        rawPlane.back() |= static_cast<std::uint8_t>(bit << (7 - bitCount % 8));
        ++bitCount;
    };
    // Row 0 gets one significance bit per column and, after each significant one, a 0 sign bit.
    for (int x = 0; x < width; ++x) {
        putBit(x % 2 == 0);
        if (x % 2 == 0)
            putBit(0);
    }
    // Row 1 gets sixteen insignificant bits.
    for (int x = 0; x < width; ++x)
        putBit(0);

    // Plane 3: row 0 even columns: first refinement (14), some 1s; odd
    // columns: two significant horizontal neighbours (2), one at the end (1);
    // row 1 even columns: one significant vertical neighbour (1); odd columns
    // as above. No coefficient becomes significant.
    auto refinementBit = [](int x) { return (x / 2) % 3 == 0 ? 1 : 0; };
    std::vector<std::pair<int, int>> decisions;
    std::vector<int> diagonalContexts;
    for (int x = 0; x < width; ++x) {
        // Row 0 contexts: 14 for refinement at even columns, 2 for odd columns between two
        // significant neighbours, and 1 for column 15, which has only its left neighbour.
        const int cx = x % 2 == 0 ? 14 : (x == width - 1 ? 1 : 2);
        decisions.push_back({cx, x % 2 == 0 ? refinementBit(x) : 0});
        diagonalContexts.push_back(cx);
    }
    for (int x = 0; x < width; ++x) {
        // Row 1 as the decoder should see it: context 1 at even columns (significant above) and 0
        // at odd ones. diagonalContexts records what flags with diagonal bits would select
        // instead.
        decisions.push_back({x % 2 == 0 ? 1 : 0, 0});
        diagonalContexts.push_back(x % 2 == 0 ? 1 : (x == width - 1 ? 3 : 6));
    }
    const std::vector<std::uint8_t> mqPlane = mqEncode(decisions);

    // The test only means something if the contexts with diagonal bits
    // would read these bytes otherwise.
    {
        KV3ContextStates contexts;
        initContextStates(contexts);
        KV3MQDecoder decoder(mqPlane);
        bool differs = false;
        for (std::size_t i = 0; i < decisions.size(); ++i)
            differs |= decoder.decode(contexts[static_cast<std::size_t>(diagonalContexts[i])]) != decisions[i].second;
        ASSERT_TRUE(differs);
    }

    std::vector<KV3PlaneSegmentView> views(32);
    // Plane 2 is raw and plane 3 is MQ; no other plane is present.
    views[2] = {rawPlane, true, true};
    views[3] = {mqPlane, true, false};
    Planes output(shape, 0, 0, kSentinel);
    auto spans = output.spans();
    // No reconstruction, so values are exactly the decoded bits.
    ASSERT_EQ(decodeBlock(shape, views, spans, output.stride, 0, false), 0u);
    for (int x = 0; x < width; ++x) {
        // Plane 2 gives bit 29, and a 1 in the plane 3 refinement adds bit 28. Odd columns and row
        // 1 stay zero.
        const std::int32_t top = x % 2 == 0 ? (1 << 29) + refinementBit(x) * (1 << 28) : 0;
        EXPECT_EQ(output.at(0, x, 0), top) << x;
        EXPECT_EQ(output.at(0, x, 1), 0) << x;
    }
}

TEST(KV3BlockCoderTest, EmptyCodedRectangleDecodesZeros)
{
    KV3BlockShape shape = makeShape(3, 6, 4, 2);
    shape.codedRect = KV3CodedRect{};
    // Segments that would fail or decode to something if they were looked at.
    const std::vector<std::uint8_t> junk(16, 0xC3);
    // All 64 planes of the two bands are present with junk bytes.
    std::vector<KV3PlaneSegmentView> views(64, KV3PlaneSegmentView{junk, true, false});
    Planes output(shape, 3, 2, kSentinel);
    auto spans = output.spans();
    // With an empty rectangle the decoder must write zeros into the block without reading any
    // segment.
    ASSERT_EQ(decodeBlock(shape, views, spans, output.stride, output.offset, true), 0u);
    for (std::size_t b = 0; b < 2; ++b)
        for (std::size_t y = 0; y < shape.height; ++y)
            for (std::size_t x = 0; x < shape.width; ++x)
                EXPECT_EQ(output.at(b, x, y), 0);
    // bands[0][0] lies in the padding (offset 2), which must keep the sentinel.
    EXPECT_EQ(output.bands[0][0], kSentinel);

    // One stale element beforehand: the size check below shows that encodeBlock replaces the
    // vector's contents rather than appending to them.
    std::vector<KV3CodedPlane> segments(1);
    // Values of 77 would produce planes if any cell were coded.
    Planes input(shape, 0, 0, 77);
    ASSERT_EQ(encodeBlock(shape, input.constSpans(), input.stride, 0, {}, segments), 0u);
    ASSERT_EQ(segments.size(), 64u);
    for (const KV3CodedPlane& s : segments)
        EXPECT_FALSE(s.present);
}

// Plane 0 would carry bit 31, the sign marker: a band holding it is corrupt.
TEST(KV3BlockCoderTest, PlaneZeroIsCorrupt)
{
    const KV3BlockShape shape = makeShape(0, 4, 4, 2);
    // Plane 0 is present in the second band, at index 32 + 0.
    const std::vector<std::uint8_t> bytes = {0x12, 0x34};
    std::vector<KV3PlaneSegmentView> views(64);
    views[32 + 0] = {bytes, true, false};
    views[32 + 1] = {bytes, true, false};
    Planes output(shape, 0, 0, kSentinel);
    auto spans = output.spans();
    // The failure leaves every band zeroed, including band 0, which had no segment at all.
    EXPECT_EQ(decodeBlock(shape, views, spans, output.stride, 0, true), Status::korvidCorruptFile);
    for (std::size_t b = 0; b < 2; ++b)
        for (std::int32_t v : output.bands[b])
            EXPECT_EQ(v, 0);
}

TEST(KV3BlockCoderTest, EncoderRefusesMagnitudesBeyond31Bits)
{
    const KV3BlockShape shape = makeShape(0, 3, 1, 1);
    Planes input(shape, 0, 0, 0);
    // INT32_MIN has magnitude 1 << 31, which would need the sign bit's plane.
    input.at(0, 1, 0) = std::numeric_limits<std::int32_t>::min();
    std::vector<KV3CodedPlane> segments;
    EXPECT_EQ(encodeBlock(shape, input.constSpans(), input.stride, 0, {}, segments),
              Status::korvidIntegerOverflow);
}

TEST(KV3BlockCoderTest, BadArguments)
{
    struct Case {
        const char* name;
        KV3BlockShape shape;
        // These give the segment view count, the number of band spans and each span's length,
        // followed by the layout and lastPlane passed to the coder.
        std::size_t segments;
        std::size_t bands;
        std::size_t bandSize;
        std::size_t stride;
        std::size_t offset;
        std::uint32_t lastPlane;
    };
    // Column 4 is past a width of 4.
    KV3BlockShape rectOutside = makeShape(0, 4, 4, 1);
    rectOutside.codedRect = {0, 4, 0, 3};
    KV3BlockShape rectNegative = makeShape(0, 4, 4, 1);
    rectNegative.codedRect = {-1, 2, 0, 3};
    // Offset 1 with stride 4 puts each row's last cell on the next row's first. Half of size_t's
    // range as a stride overflows once multiplied by row 3. lastPlane 0 and 32 lie outside 1 to
    // 31.
    const Case cases[] = {
        {"too few segments", makeShape(0, 4, 4, 2), 63, 2, 16, 4, 0, 31},
        {"too few bands", makeShape(0, 4, 4, 2), 64, 1, 16, 4, 0, 31},
        {"rectangle beyond the block", rectOutside, 32, 1, 16, 4, 0, 31},
        {"rectangle before the block", rectNegative, 32, 1, 16, 4, 0, 31},
        {"rows overlap", makeShape(0, 4, 4, 1), 32, 1, 64, 4, 1, 31},
        {"band buffer too small", makeShape(0, 4, 4, 1), 32, 1, 15, 4, 0, 31},
        {"huge stride", makeShape(0, 4, 4, 1), 32, 1, 16, std::numeric_limits<std::size_t>::max() / 2, 0, 31},
        {"last plane 0", makeShape(0, 4, 4, 1), 32, 1, 16, 4, 0, 0},
        {"last plane 32", makeShape(0, 4, 4, 1), 32, 1, 16, 4, 0, 32},
    };
    KV3BlockCoder coder;
    for (const Case& c : cases) {
        // Bands are filled with 1 so that any write before the refusal shows.
        std::vector<std::vector<std::int32_t>> storage(c.bands, std::vector<std::int32_t>(c.bandSize, 1));
        std::vector<std::span<std::int32_t>> spans(storage.begin(), storage.end());
        std::vector<std::span<const std::int32_t>> constSpans(storage.begin(), storage.end());
        const std::vector<KV3PlaneSegmentView> views(c.segments);
        // Decoding takes no lastPlane, so only the layout cases are decoded, and the output must
        // stay untouched.
        if (c.lastPlane == 31) {
            EXPECT_EQ(coder.decodeBlock(c.shape, views, spans, c.stride, c.offset, true), Status::korvidBadArgument)
                << c.name;
            for (const auto& band : storage)
                for (std::int32_t v : band)
                    EXPECT_EQ(v, 1) << c.name << ": output touched";
        }
        // Encoding takes no segment views, so the case with too few is not encoded. All other
        // cases, the lastPlane ones included, must be refused.
        if (c.segments == 32u * c.shape.bandCount) {
            KV3BlockEncodeOptions options;
            options.lastPlane = c.lastPlane;
            std::vector<KV3CodedPlane> segments;
            EXPECT_EQ(coder.encodeBlock(c.shape, constSpans, c.stride, c.offset, options, segments),
                      Status::korvidBadArgument)
                << c.name;
        }
    }
}

// Random or damaged segment bytes decode to something without failing,
// crashing or reading outside the segments (which are exactly sized).
TEST(KV3BlockCoderTest, CorruptSegmentsNeverCrash)
{
    KV3BlockCoder coder;
    std::mt19937 rng(4242);
    for (int iteration = 0; iteration < 400; ++iteration) {
        // Random sizes from 1 to 24, one or two bands, and subbands 0 to 8.
        const auto w = static_cast<std::uint16_t>(1 + rng() % 24);
        const auto h = static_cast<std::uint16_t>(1 + rng() % 24);
        const auto bands = static_cast<std::uint16_t>(1 + rng() % 2);
        KV3BlockShape shape = makeShape(static_cast<std::uint8_t>(rng() % 9), w, h, bands);
        // One time in three the block gets a random rectangle; x0 + rng() % (w - x0) stays at most
        // w - 1.
        if (rng() % 3 == 0) {
            const auto x0 = static_cast<std::int32_t>(rng() % w);
            const auto y0 = static_cast<std::int32_t>(rng() % h);
            shape.codedRect = {x0, x0 + static_cast<std::int32_t>(rng() % (w - x0)), y0,
                               y0 + static_cast<std::int32_t>(rng() % (h - y0))};
        }
        std::vector<std::vector<std::uint8_t>> bytes(32u * bands);
        std::vector<KV3PlaneSegmentView> views(32u * bands);
        for (std::size_t b = 0; b < bands; ++b) {
            // A run of consecutive planes starting from 1 to 31; first + count never passes 32.
            const std::size_t first = 1 + rng() % 31;
            const std::size_t count = rng() % (33 - first);
            for (std::size_t p = first; p < first + count; ++p) {
                std::vector<std::uint8_t>& data = bytes[b * 32 + p];
                // Segment lengths from 0 to 23.
                data.resize(rng() % 24);
                // In half the segments about half the bytes are 0xFF; the others hold uniform
                // random bytes.
                const bool heavyFF = rng() % 2 == 0;
                for (std::uint8_t& v : data)
                    v = heavyFF && rng() % 2 ? 0xFF : static_cast<std::uint8_t>(rng());
                // One in three present planes is raw.
                views[b * 32 + p] = {data, true, rng() % 3 == 0};
            }
        }
        Planes output(shape, 1, 1, kSentinel);
        auto spans = output.spans();
        // Any bytes must decode with status 0.
        ASSERT_EQ(coder.decodeBlock(shape, views, spans, output.stride, output.offset, rng() % 2 == 0), 0u)
            << iteration;
    }

    // Valid segments cut short anywhere.
    const KV3BlockShape shape = makeShape(8, 16, 16, 1);
    Planes input(shape, 0, 0, 0);
    fillRandom(input, shape, Values::Full, rng);
    std::vector<KV3CodedPlane> segments;
    KV3BlockEncodeOptions options;
    // Every other group of four planes is raw.
    options.rawPlanes = 0x0F0F0F0Fu;
    ASSERT_EQ(coder.encodeBlock(shape, input.constSpans(), input.stride, 0, options, segments), 0u);
    // Each segment keeps cut / 40 of its bytes, from none up to 39/40.
    for (int cut = 0; cut < 40; ++cut) {
        std::vector<KV3CodedPlane> damaged = segments;
        for (KV3CodedPlane& s : damaged)
            if (!s.data.empty())
                s.data.resize(s.data.size() * static_cast<std::size_t>(cut) / 40);
        Planes output(shape, 0, 0, kSentinel);
        auto spans = output.spans();
        ASSERT_EQ(coder.decodeBlock(shape, makeSegmentViews(damaged), spans, output.stride, 0, true), 0u) << cut;
    }
}

// One coder reused on blocks of changing sizes gives what fresh coders give.
TEST(KV3BlockCoderTest, ReusedCoderMatchesFreshCoder)
{
    struct Size {
        std::uint16_t w, h;
    };
    // Sizes shrink and grow, so the coder set up for one block meets a differently sized one next.
    const Size sizes[] = {{64, 64}, {3, 2}, {40, 64}, {1, 1}, {64, 17}};
    KV3BlockCoder reused;
    std::mt19937 rng(5);
    for (const Size& s : sizes) {
        const KV3BlockShape shape = makeShape(7, s.w, s.h, 2);
        Planes input(shape, 0, 0, 0);
        fillRandom(input, shape, Values::SparseFull, rng);
        KV3BlockEncodeOptions options;
        options.lastPlane = 27;
        std::vector<KV3CodedPlane> segments;
        std::vector<KV3CodedPlane> fresh;
        ASSERT_EQ(reused.encodeBlock(shape, input.constSpans(), input.stride, 0, options, segments), 0u);
        // A temporary coder for each call gives the fresh result.
        ASSERT_EQ(KV3BlockCoder().encodeBlock(shape, input.constSpans(), input.stride, 0, options, fresh), 0u);
        ASSERT_EQ(segments.size(), fresh.size());
        for (std::size_t i = 0; i < segments.size(); ++i)
            EXPECT_EQ(segments[i].data, fresh[i].data) << i;

        Planes a(shape, 0, 0, kSentinel);
        Planes b(shape, 0, 0, kSentinel);
        auto spansA = a.spans();
        auto spansB = b.spans();
        const auto views = makeSegmentViews(segments);
        ASSERT_EQ(reused.decodeBlock(shape, views, spansA, a.stride, 0, true), 0u);
        ASSERT_EQ(KV3BlockCoder().decodeBlock(shape, views, spansB, b.stride, 0, true), 0u);
        EXPECT_EQ(a.bands, b.bands) << s.w << "x" << s.h;
    }
}

// The encoder's run form must write the reference form's bytes: blocks
// from empty to dense, with long stretches of insignificant coefficients
// (where runs happen), coded rectangles, truncated and raw planes.
TEST(KV3BlockCoderTest, RunKernelWritesTheReferenceBytes)
{
    struct Case {
        std::uint16_t w, h;
        std::uint8_t subband;
        int zeroOdds;  // 1 in zeroOdds coefficients is non-zero
        std::int32_t range;
        std::uint32_t lastPlane;
        std::uint32_t rawPlanes;
        bool partialRect;
    };
    // Cases run from nearly empty (1 in 1000000) to dense (1 in 1), with truncation at plane 29,
    // raw planes 29 and 30, and full-range values.
    const Case cases[] = {
        {64, 64, 5, 40, 3, 31, 0, false},       {64, 64, 6, 8, 60, 31, 0, false},
        {64, 64, 8, 1, 1000, 31, 0, false},     {64, 64, 0, 200, 1 << 20, 31, 0, false},
        {33, 17, 7, 5, 15, 29, 0, true},        {64, 64, 5, 3, 255, 31, 0x60000000u, false},
        {1, 1, 5, 1, 9, 31, 0, false},          {64, 7, 6, 16, kMaxMagnitude, 31, 0, true},
        {17, 64, 8, 1000000, 3, 31, 0, false},
    };
    std::mt19937 rng(77);
    for (const Case& c : cases) {
        KV3BlockShape shape = makeShape(c.subband, c.w, c.h, 2);
        // Covers columns 1 to w - 1 and rows 0 to h - 2; for 33 by 17 that is columns 1 to 32 and
        // rows 0 to 15.
        if (c.partialRect)
            shape.codedRect = KV3CodedRect{1, c.w - 1, 0, c.h - 2};
        Planes input(shape, 3, 2, kSentinel);
        for (std::size_t b = 0; b < shape.bandCount; ++b)
            for (std::size_t y = 0; y < shape.height; ++y)
                for (std::size_t x = 0; x < shape.width; ++x)
                    input.at(b, x, y) = rng() % static_cast<unsigned>(c.zeroOdds) != 0
                                            ? 0
                                            : std::uniform_int_distribution<std::int32_t>(-c.range, c.range)(rng);
        KV3BlockEncodeOptions options;
        options.lastPlane = c.lastPlane;
        options.rawPlanes = c.rawPlanes;
        const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " 1/" +
                                  std::to_string(c.zeroOdds) + " of +-" + std::to_string(c.range);
        std::vector<std::vector<KV3CodedPlane>> out(2);
        // The same input goes through both kernels, each on a new coder.
        const KV3PlaneKernel kernels[] = {KV3PlaneKernel::reference, KV3PlaneKernel::runs};
        for (std::size_t k = 0; k < 2; ++k) {
            KV3BlockCoder coder;
            coder.setKernel(kernels[k]);
            ASSERT_EQ(coder.encodeBlock(shape, input.constSpans(), input.stride, input.offset, options, out[k]), 0u)
                << label;
        }
        ASSERT_EQ(out[0].size(), out[1].size()) << label;
        for (std::size_t i = 0; i < out[0].size(); ++i) {
            EXPECT_EQ(out[0][i].present, out[1][i].present) << label << " segment " << i;
            EXPECT_EQ(out[0][i].data, out[1][i].data) << label << " segment " << i;
        }
        KV3BlockCoder coder;
        // The block must also decode back, without reconstruction.
        checkRoundTrip(coder, shape, input, options, false, label);
    }
}
