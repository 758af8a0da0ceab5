/*
 * Checks PipelinedWaveletDecoder, which rebuilds a rectangular region of one level of a multi-band
 * wavelet image while pulling subband rows from a PlaneRowSource. The decoder is made with create,
 * given its minimum and maximum with start, and then drained with readRows strip by strip until
 * the region's height is delivered. decodeRegion drives that order and gathers the band-major
 * strips into planes. Results are compared with crops of kv3WaveletReferenceSynthesis, with the
 * image fed to kv3WaveletForward, and across strip heights. Other tests bound buffered samples and
 * source fetches, check refusals and sticky failures, and check how convertRow clamps and scales.
 */
#include "korvid/wavelet/KV3WaveletPipe.h"
#include "korvid/wavelet/KV3WaveletForward.h"
#include "korvid/wavelet/KV3WaveletReference.h"

#include "korvid/KV3WaveletTestSupport.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

using namespace Brevant;
using namespace Brevant::KV3WaveletTest;

namespace {

// The full int32 range, passed to start as minimum and maximum, so every coefficient lies within
// them.
constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

using BandSubbands = std::vector<std::vector<KV3CoefficientPlane>>;

// Shape of a test image: the level 0 size, the number of levels, and how many bands share that
// shape.
struct Image {
    std::uint32_t width;
    std::uint32_t height;
    unsigned levels;
    std::uint16_t bands;
};

// One random subband set per band, all of the same size and level count, with values in [lo, hi].
BandSubbands randomImage(const Image& image, std::int64_t lo, std::int64_t hi, std::mt19937& rng)
{
    BandSubbands out;
    for (std::uint16_t b = 0; b < image.bands; ++b)
        out.push_back(randomSubbands(image.width, image.height, image.levels, lo, hi, rng));
    return out;
}

// Decodes `region` of level v strip by strip, the strip heights taken in turn.
BV_STATUS decodeRegion(PlaneRowSource& source, const Image& image, unsigned v,
                       const KV3WaveletRegion& region, const std::vector<std::uint32_t>& strips,
                       std::vector<KV3CoefficientPlane>& out, std::uint64_t* buffered = nullptr)
{
    // The number of levels to rebuild is the image's levels less v, the target level. create
    // checks the region against that level's size before any row is read.
    std::unique_ptr<PipelinedWaveletDecoder> decoder;
    if (BV_STATUS st = PipelinedWaveletDecoder::create(
            region, static_cast<std::uint8_t>(image.levels - v), image.height, image.width,
            image.bands, static_cast<std::uint8_t>(v), source, decoder))
        return st;
    if (BV_STATUS st = decoder->start(16, kMin32, kMax32))
        return st;
    // Region size as the decoder reports it after start; every band's plane is sized to it.
    const std::uint32_t rw = decoder->getRegionWidth();
    const std::uint32_t rh = decoder->getRegionHeight();
    out.assign(image.bands, KV3CoefficientPlane(rw, rh));
    std::uint32_t row = 0;
    for (std::size_t i = 0; row < rh; ++i) {
        // Strip heights repeat in turn, and the last strip is cut to the rows left: the pattern
        // {7, 1} over 10 rows reads 7, 1, then 2.
        const std::uint32_t n = std::min(strips[i % strips.size()], rh - row);
        // readRows fills n rows of band 0, then n rows of band 1 and so on, so band b starts b * n
        // * rw samples in.
        std::vector<std::int32_t> strip(static_cast<std::size_t>(n) * rw * image.bands);
        if (BV_STATUS st = decoder->readRows(n, strip))
            return st;
        for (std::uint16_t b = 0; b < image.bands; ++b)
            std::copy_n(strip.data() + static_cast<std::size_t>(b) * n * rw,
                        static_cast<std::size_t>(n) * rw, out[b].row(row));
        row += n;
    }
    // Buffered samples are read only after the whole region is out, for the memory tests.
    if (buffered)
        *buffered = decoder->getBufferedSampleCount();
    // Nothing is left to deliver.
    std::vector<std::int32_t> extra(static_cast<std::size_t>(rw) * image.bands);
    // Every decode also checks that a read past the region's last row is refused.
    EXPECT_EQ(decoder->readRows(1, extra), Status::korvidBadArgument);
    return Status::success;
}

KV3CoefficientPlane crop(const KV3CoefficientPlane& p, const KV3WaveletRegion& r)
{
    // The rectangle is inclusive at both ends, so {1, 2, 3, 4} gives 3x3.
    KV3CoefficientPlane out(static_cast<std::uint32_t>(r.x1 - r.x0 + 1),
                            static_cast<std::uint32_t>(r.y1 - r.y0 + 1));
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::copy_n(p.row(static_cast<std::uint32_t>(r.y0) + y) + r.x0, out.width, out.row(y));
    return out;
}

// Regions to try on a w x h level: fixed shapes that touch corners, edges, a middle row and column
// and an odd start, plus four random ones with ordered corners.
std::vector<KV3WaveletRegion> regionsOf(std::uint32_t w, std::uint32_t h, std::mt19937& rng)
{
    const std::int32_t W = static_cast<std::int32_t>(w);
    const std::int32_t H = static_cast<std::int32_t>(h);
    std::vector<KV3WaveletRegion> regions = {
        {0, 0, W - 1, H - 1},         // whole image
        {0, H / 2, W - 1, H / 2},     // one row in the middle
        {W / 2, 0, W / 2, H - 1},     // one column in the middle
        {0, 0, 0, 0},                 // top-left sample
        {W - 1, H - 1, W - 1, H - 1}, // bottom-right sample
        {W - 2, 0, W - 1, H - 1},     // right edge
        {0, H - 3, W - 1, H - 1},     // bottom edge
        {1, 1, W - 2, H - 2},         // odd start
    };
    for (int i = 0; i < 4; ++i) {
        std::uniform_int_distribution<std::int32_t> xs(0, W - 1);
        std::uniform_int_distribution<std::int32_t> ys(0, H - 1);
        std::int32_t x0 = xs(rng), x1 = xs(rng), y0 = ys(rng), y1 = ys(rng);
        regions.push_back({std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)});
    }
    // Levels one or two samples across leave some of the fixed regions empty.
    std::erase_if(regions, [](const KV3WaveletRegion& r) {
        // For w = 1, the right-edge region starts at x0 = -1 and the odd-start region has x1 = -1
        // < x0 = 1, so both are dropped.
        return r.x0 < 0 || r.y0 < 0 || r.x1 < r.x0 || r.y1 < r.y0;
    });
    return regions;
}

// Decodes every level v from 0 to the image's levels and, at each level, every region from
// regionsOf, comparing all bands with the reference crop.
void expectDecodesLikeReference(const Image& image, const BandSubbands& subbands,
                                std::mt19937& rng)
{
    // Patterns are picked by region index, so each level meets several strip patterns.
    const std::vector<std::vector<std::uint32_t>> stripPatterns = {
        {1}, {2}, {3}, {16}, {64}, {1, 2, 3, 5}, {7, 1},
    };
    for (unsigned v = 0; v <= image.levels; ++v) {
        const std::uint32_t lw = kv3WaveletLevelSize(image.width, v);
        const std::uint32_t lh = kv3WaveletLevelSize(image.height, v);
        std::vector<KV3CoefficientPlane> reference(image.bands);
        for (std::uint16_t b = 0; b < image.bands; ++b)
            ASSERT_EQ(kv3WaveletReferenceSynthesis(subbands[b], image.levels - v, reference[b]),
                      Status::success);
        ASSERT_EQ(reference[0].width, lw);
        ASSERT_EQ(reference[0].height, lh);
        const std::vector<KV3WaveletRegion> regions = regionsOf(lw, lh, rng);
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const KV3WaveletRegion& r = regions[i];
            SCOPED_TRACE(testing::Message()
                         << image.width << "x" << image.height << " L" << image.levels << " v" << v
                         << " region " << r.x0 << "," << r.y0 << ".." << r.x1 << "," << r.y1);
            // A fresh source for each region, so its counters cover one decode only.
            PlaneRowSource source(subbands);
            std::vector<KV3CoefficientPlane> decoded;
            ASSERT_EQ(decodeRegion(source, image, v, r, stripPatterns[i % stripPatterns.size()],
                                   decoded),
                      Status::success);
            for (std::uint16_t b = 0; b < image.bands; ++b)
                ASSERT_EQ(decoded[b].values, crop(reference[b], r).values) << "band " << b;
            EXPECT_EQ(source.badRequests, 0);
            EXPECT_EQ(source.repeatedOrBackwardRows, 0);
        }
    }
}

TEST(KV3WaveletPipe, MatchesReferenceForEveryLevelAndRegion)
{
    // Sizes from 3x3 up, odd and even, flat and tall, with up to 3 bands; 6x6 at seven levels goes
    // past the depth where levels stop shrinking.
    const Image images[] = {
        {3, 3, 1, 1},   {4, 5, 2, 1},  {5, 7, 2, 1},   {13, 17, 3, 2}, {33, 20, 2, 1},
        {61, 47, 4, 3}, {100, 9, 3, 1}, {8, 64, 5, 1}, {6, 6, 7, 1},   {37, 3, 1, 2},
    };
    std::mt19937 rng(17);
    for (const Image& image : images)
        expectDecodesLikeReference(image, randomImage(image, -(1 << 20), 1 << 20, rng), rng);
}

TEST(KV3WaveletPipe, WrapsLikeReferenceOverTheWholeInt32Range)
{
    std::mt19937 rng(19);
    const Image image{29, 23, 3, 1};
    // Values over all of int32, so the pipe must match the reference at the extremes too.
    expectDecodesLikeReference(image, randomImage(image, kMin32, kMax32, rng), rng);
}

TEST(KV3WaveletPipe, AnyStripHeightsGiveTheSameRows)
{
    std::mt19937 rng(23);
    const Image image{29, 131, 3, 2};
    const BandSubbands subbands = randomImage(image, -4000, 4000, rng);
    // A 23x124 region of a 29x131 image. Every pattern must give the first pattern's rows,
    // including 200, which is taller than the region and cut to 124 by decodeRegion.
    const KV3WaveletRegion region{3, 5, 25, 128};
    std::vector<KV3CoefficientPlane> first;
    for (const std::vector<std::uint32_t>& strips : std::vector<std::vector<std::uint32_t>>{
             {1}, {2}, {3}, {16}, {64}, {200}, {5, 1, 2}, {2, 3}}) {
        PlaneRowSource source(subbands);
        std::vector<KV3CoefficientPlane> decoded;
        ASSERT_EQ(decodeRegion(source, image, 0, region, strips, decoded), Status::success);
        if (first.empty())
            first = decoded;
        for (std::uint16_t b = 0; b < image.bands; ++b)
            EXPECT_EQ(decoded[b].values, first[b].values) << strips.front();
    }
}

TEST(KV3WaveletPipe, CoarsestLevelIsSubbandZeroWithoutTheResidual)
{
    std::mt19937 rng(29);
    const Image image{40, 36, 3, 1};
    const BandSubbands subbands = randomImage(image, 1, 1000, rng);
    PlaneRowSource source(subbands);
    const KV3WaveletRegion region{1, 2, 3, 4};
    std::vector<KV3CoefficientPlane> decoded;
    // v equals the level count, so no level is rebuilt and the output is a crop of subband 0
    // itself.
    ASSERT_EQ(decodeRegion(source, image, 3, region, {2}, decoded), Status::success);
    EXPECT_EQ(decoded[0].values, crop(subbands[0][0], region).values);
    // Subband 1 is never fetched, and every fetch made is from subband 0.
    EXPECT_EQ(source.fetches(1), 0u);
    EXPECT_EQ(source.totalFetches(), source.fetches(0));
}

TEST(KV3WaveletPipe, DecodesTheForwardTransformBackExactly)
{
    struct Case {
        std::uint32_t w;
        std::uint32_t h;
        unsigned levels;
        std::int64_t lo;
        std::int64_t hi;
    };
    // A forward transform followed by a pipe decode of the whole level 0 image must return the
    // input; 23x29 at nine levels uses half the int32 range.
    const Case cases[] = {
        {3, 3, 1, 0, 255},         {17, 5, 3, 0, 255},       {64, 48, 4, -32768, 32767},
        {3, 41, 6, 0, 65535},      {97, 13, 2, -128, 127},   {23, 29, 9, kMin32 / 2, kMax32 / 2},
    };
    std::mt19937 rng(31);
    for (const Case& c : cases) {
        const KV3CoefficientPlane image = randomPlane(c.w, c.h, c.lo, c.hi, rng);
        std::vector<KV3CoefficientPlane> subbands;
        ASSERT_EQ(kv3WaveletForward(image, c.levels, subbands), Status::success);
        // One band, so the subbands are wrapped in a one-element band list.
        PlaneRowSource source({subbands});
        std::vector<KV3CoefficientPlane> decoded;
        const KV3WaveletRegion all{0, 0, static_cast<std::int32_t>(c.w) - 1,
                                   static_cast<std::int32_t>(c.h) - 1};
        ASSERT_EQ(decodeRegion(source, {c.w, c.h, c.levels, 1}, 0, all, {3}, decoded),
                  Status::success);
        EXPECT_EQ(decoded[0].values, image.values) << c.w << "x" << c.h;
    }
}

// The pipe holds a few rows per level and band, the same for a tall image as
// for a short one, and pulls every subband row once, top to bottom.
TEST(KV3WaveletPipe, MemoryFollowsTheWidthNotTheHeight)
{
    std::mt19937 rng(37);
    std::uint64_t shortImage = 0;
    for (std::uint32_t height : {50u, 4001u}) {
        // 40 wide, 4 levels and 2 bands at heights 50 and 4001; shortImage keeps the count from
        // the 50-row pass.
        const Image image{40, height, 4, 2};
        const BandSubbands subbands = randomImage(image, -100, 100, rng);
        PlaneRowSource source(subbands);
        std::vector<KV3CoefficientPlane> decoded;
        std::uint64_t buffered = 0;
        const KV3WaveletRegion all{0, 0, 39, static_cast<std::int32_t>(height) - 1};
        ASSERT_EQ(decodeRegion(source, image, 0, all, {16}, decoded, &buffered), Status::success);
        EXPECT_EQ(source.repeatedOrBackwardRows, 0);
        const std::vector<KV3SubbandSize> layout = kv3WaveletSubbandSizes(40, height, 4);
        // No subband is fetched for more rows than it has.
        for (std::uint32_t s = 0; s < layout.size(); ++s)
            EXPECT_LE(source.fetches(s), layout[s].height) << s;
        // Four rows of (width + support) per level and band.
        EXPECT_LE(buffered, 4u * 2u * ((40 + 6) + (20 + 6) + (10 + 6) + (5 + 6)));
        if (shortImage == 0)
            shortImage = buffered;
        // The tall image must buffer exactly as many samples as the short one.
        EXPECT_EQ(buffered, shortImage);
    }
}

TEST(KV3WaveletPipe, OneRowPullsOnlyTheRowsAroundIt)
{
    std::mt19937 rng(41);
    const Image image{64, 3000, 3, 1};
    const BandSubbands subbands = randomImage(image, -100, 100, rng);
    PlaneRowSource source(subbands);
    std::vector<KV3CoefficientPlane> decoded;
    std::uint64_t buffered = 0;
    // A region 3 wide and 1 high at row 1501 of 3000 rows, with three levels and one band.
    const KV3WaveletRegion row{10, 1501, 12, 1501};
    ASSERT_EQ(decodeRegion(source, image, 0, row, {1}, decoded, &buffered), Status::success);
    // At most three rows from each of the 13 subbands.
    EXPECT_LE(source.totalFetches(), 3u * 13u);
    // A narrow region keeps narrow rows.
    EXPECT_LE(buffered, 4u * 3u * (3 + 8));
}

TEST(KV3WaveletPipe, CreateRefusesWhatCannotBeDecoded)
{
    std::mt19937 rng(43);
    const Image image{16, 12, 3, 1};
    PlaneRowSource source(randomImage(image, 0, 9, rng));
    struct Case {
        const char* what;
        KV3WaveletRegion region;
        std::uint32_t width;
        std::uint32_t height;
        std::uint16_t bands;
        std::uint8_t virtualLevel;
        BV_STATUS expected;
    };
    // Each case passes 3 - virtualLevel as the level count, with width and height giving the level
    // 0 size. At level 1 the 16x12 image is 8x6, so x1 = 8 is past it, while regions one or two
    // samples wide are still accepted.
    const Case cases[] = {
        {"fits", {0, 0, 15, 11}, 16, 12, 1, 0, Status::success},
        {"level 1 fits", {0, 0, 7, 5}, 16, 12, 1, 1, Status::success},
        {"two wide", {0, 0, 1, 5}, 2, 12, 1, 0, Status::success},
        {"two high", {0, 0, 5, 1}, 16, 2, 1, 0, Status::success},
        {"two wide at level 3", {0, 0, 1, 1}, 16, 12, 1, 3, Status::success},
        {"one wide", {0, 0, 0, 5}, 1, 12, 1, 0, Status::success},
        {"empty", {0, 0, 0, 0}, 0, 12, 1, 0, Status::korvidBadArgument},
        {"no bands", {0, 0, 15, 11}, 16, 12, 0, 0, Status::korvidBadArgument},
        {"x0 negative", {-1, 0, 15, 11}, 16, 12, 1, 0, Status::korvidBadArgument},
        {"y0 negative", {0, -1, 15, 11}, 16, 12, 1, 0, Status::korvidBadArgument},
        {"x1 past width", {0, 0, 16, 11}, 16, 12, 1, 0, Status::korvidBadArgument},
        {"y1 past height", {0, 0, 15, 12}, 16, 12, 1, 0, Status::korvidBadArgument},
        {"x1 past level width", {0, 0, 8, 5}, 16, 12, 1, 1, Status::korvidBadArgument},
        {"x1 before x0", {5, 0, 4, 11}, 16, 12, 1, 0, Status::korvidBadArgument},
        {"y1 before y0", {0, 5, 15, 4}, 16, 12, 1, 0, Status::korvidBadArgument},
    };
    for (const Case& c : cases) {
        std::unique_ptr<PipelinedWaveletDecoder> decoder;
        EXPECT_EQ(PipelinedWaveletDecoder::create(c.region, static_cast<std::uint8_t>(3 - c.virtualLevel),
                                                  c.height, c.width, c.bands, c.virtualLevel,
                                                  source, decoder),
                  c.expected)
            << c.what;
        // create hands back a decoder exactly when it succeeds.
        EXPECT_EQ(decoder != nullptr, c.expected == Status::success) << c.what;
    }
}

TEST(KV3WaveletPipe, RowDeliveryErrors)
{
    std::mt19937 rng(47);
    const Image image{16, 12, 2, 1};
    const BandSubbands subbands = randomImage(image, 0, 9, rng);
    PlaneRowSource source(subbands);
    std::unique_ptr<PipelinedWaveletDecoder> decoder;
    // The region spans x 2..9 and y 3..8, so it is 8 wide and 6 high.
    ASSERT_EQ(PipelinedWaveletDecoder::create({2, 3, 9, 8}, 2, 12, 16, 1, 0, source, decoder),
              Status::success);
    std::vector<std::int32_t> rows(8 * 6);
    // readRows before start is a context error, and so is a second start.
    EXPECT_EQ(decoder->readRows(1, rows), Status::korvidBadContext);
    ASSERT_EQ(decoder->start(16, 0, 255), Status::success);
    EXPECT_EQ(decoder->start(16, 0, 255), Status::korvidBadContext);
    // start's last two arguments come back as the minimum and maximum.
    EXPECT_EQ(decoder->getMinimum(), 0);
    EXPECT_EQ(decoder->getMaximum(), 255);
    // Asking for 7 rows of a 6-row region is refused, as is a buffer one sample short of 2 rows of
    // 8; a request for zero rows succeeds and delivers nothing.
    EXPECT_EQ(decoder->readRows(7, rows), Status::korvidBadArgument);
    std::vector<std::int32_t> tooSmall(8 * 2 - 1);
    EXPECT_EQ(decoder->readRows(2, tooSmall), Status::korvidBadArgument);
    EXPECT_EQ(decoder->readRows(0, rows), Status::success);
    EXPECT_EQ(decoder->readRows(4, rows), Status::success);
    EXPECT_EQ(decoder->getRowsDelivered(), 4u);
    // After 4 rows only 2 remain: 3 is refused without consuming any, 2 finishes the region, and
    // then even one more row is refused.
    EXPECT_EQ(decoder->readRows(3, rows), Status::korvidBadArgument);
    EXPECT_EQ(decoder->readRows(2, rows), Status::success);
    EXPECT_EQ(decoder->readRows(1, rows), Status::korvidBadArgument);
}

TEST(KV3WaveletPipe, SourceFailureEndsTheDecode)
{
    std::mt19937 rng(53);
    const Image image{16, 40, 2, 1};
    const BandSubbands subbands = randomImage(image, 0, 9, rng);
    PlaneRowSource source(subbands);
    std::unique_ptr<PipelinedWaveletDecoder> decoder;
    ASSERT_EQ(PipelinedWaveletDecoder::create({0, 0, 15, 39}, 2, 40, 16, 1, 0, source, decoder),
              Status::success);
    ASSERT_EQ(decoder->start(16, 0, 255), Status::success);
    std::vector<std::int32_t> rows(16 * 40);
    ASSERT_EQ(decoder->readRows(10, rows), Status::success);
    // Subband 4 fails after 10 good rows; the failure is set on the source just before the next
    // read.
    source.failSubband = 4;
    source.failStatus = Status::korvidCorruptFile;
    EXPECT_EQ(decoder->readRows(10, rows), Status::korvidCorruptFile);
    // The source works again, but the decoder keeps returning the first failure.
    source.failSubband = ~0u;
    EXPECT_EQ(decoder->readRows(1, rows), Status::korvidCorruptFile);

    // A failure while producing the first rows is reported by start.
    PlaneRowSource failing(subbands);
    // Subband 0 fails from the start, so start itself reports the error and readRows repeats it.
    failing.failSubband = 0;
    failing.failStatus = Status::korvidReadError;
    ASSERT_EQ(PipelinedWaveletDecoder::create({0, 0, 15, 39}, 2, 40, 16, 1, 0, failing, decoder),
              Status::success);
    EXPECT_EQ(decoder->start(16, 0, 255), Status::korvidReadError);
    EXPECT_EQ(decoder->readRows(1, rows), Status::korvidReadError);
}

TEST(KV3WaveletPipe, ConvertsCoefficientsToSamples)
{
    // The coefficients reach far past every output range, with values on both sides of the clamps
    // used below.
    const std::vector<std::int32_t> coeffs = {-100000, -5, 9, 10, 100, 200, 201, 300, 100000};
    struct Case {
        BVIDataType type;
        std::int32_t minimum;
        std::int32_t maximum;
        std::vector<double> expected;
    };
    // Integer types clamp to minimum..maximum and to the type's own range, so UINT8 with 0..1000
    // caps 300 at 255. FLOAT32 ignores the bounds and gives coeff * 0.5 + 1, so -5 becomes -1.5
    // and 100000 becomes 50001. The integer types take no scale, since 9 stays 9.
    const Case cases[] = {
        {UINT8, 10, 200, {10, 10, 10, 10, 100, 200, 200, 200, 200}},
        {UINT8, 0, 1000, {0, 0, 9, 10, 100, 200, 201, 255, 255}},
        {SINT8, -128, 127, {-128, -5, 9, 10, 100, 127, 127, 127, 127}},
        {UINT16, 0, 65535, {0, 0, 9, 10, 100, 200, 201, 300, 65535}},
        {SINT16, -300, 300, {-300, -5, 9, 10, 100, 200, 201, 300, 300}},
        {FLOAT32, 0, 0, {-49999, -1.5, 5.5, 6, 51, 101, 101.5, 151, 50001}},
    };
    for (const Case& c : cases) {
        // Four bytes per sample fit the widest type here, and the 0xAB filler shows any byte left
        // unwritten.
        std::vector<unsigned char> out(coeffs.size() * 4, 0xAB);
        PipelinedWaveletDecoder::convertRow(coeffs, c.type, c.minimum, c.maximum, 0.5f, 1.0f,
                                            out.data());
        for (std::size_t i = 0; i < coeffs.size(); ++i) {
            double got = 0;
            // Samples are packed at their type's size, 1, 2 or 4 bytes, and read back in native
            // byte order.
            switch (c.type) {
            case UINT8: got = out[i]; break;
            case SINT8: got = static_cast<std::int8_t>(out[i]); break;
            case UINT16: { std::uint16_t v; std::memcpy(&v, &out[2 * i], 2); got = v; break; }
            case SINT16: { std::int16_t v; std::memcpy(&v, &out[2 * i], 2); got = v; break; }
            default: { float v; std::memcpy(&v, &out[4 * i], 4); got = v; break; }
            }
            EXPECT_EQ(got, c.expected[i]) << c.type << " " << i;
        }
    }
    // Other types are left alone.
    std::vector<unsigned char> untouched(coeffs.size() * 8, 0xAB);
    // UINT32, SINT32 and FLOAT64 write nothing, so every filler byte must remain.
    for (BVIDataType type : {UINT32, SINT32, FLOAT64}) {
        PipelinedWaveletDecoder::convertRow(coeffs, type, 0, 255, 1.0f, 0.0f, untouched.data());
        EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(),
                                [](unsigned char v) { return v == 0xAB; }));
    }
}

} // namespace
