// Resampling kernels on scene buffers, checked sample by sample against a
// direct per-pixel evaluation of each kernel.

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/ResampleKernels.h"
#include "filters/Resampler.h"
#include "support/SyntheticStage.h"
#include "tests/filters/ResampleReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// ---------------------------------------------------------------------------
// Direct evaluation: every output sample computed on its own.

// Reads source pixel (col, row) of a rectangle with replicated edges.
struct SourceView {
    // Upper buffer. Stacked rows below its row count are read from it.
    const BVISceneBuffer* a;
    const BVISceneBuffer* b; // stacked below a, may be null
    // Columns passed to at() are relative to rect.ulx, while rows are in the stacked row numbering
    // and clamped to uly..lry.
    BVIResampleRect rect;
    std::uint16_t band;

    // Clamping replicates the edges: column -3 reads the rectangle's first column, and a row past
    // lry reads row lry. Rows at or past a's row count come from b. For example, with a 9-row a,
    // row 12 is b's row 3.
    double at(std::int64_t col, std::int64_t row) const
    {
        const std::int64_t width = rect.lrx - rect.ulx + 1;
        col = std::clamp<std::int64_t>(col, 0, width - 1) + rect.ulx;
        row = std::clamp<std::int64_t>(row, rect.uly, rect.lry);
        const std::int64_t rowsA = a->getNumRows();
        if (row < rowsA)
            return sampleAsDouble(*a, static_cast<std::uint32_t>(col),
                                  static_cast<std::uint32_t>(row), band);
        return sampleAsDouble(*b, static_cast<std::uint32_t>(col),
                              static_cast<std::uint32_t>(row - rowsA), band);
    }
};

// Clamps the column position into [0, width] and the row into [uly, lry + 1] before running the
// kernel. A position far before the source therefore samples the first column and row instead of
// extrapolating. A column equal to width is then clamped again by at().
double referenceAt(BVIResampleMethod method, BVIDataType type, const SourceView& src, double c,
                   double y)
{
    const double width = src.rect.lrx - src.rect.ulx + 1;
    c = std::clamp(c, 0.0, width);
    y = std::clamp(y, static_cast<double>(src.rect.uly), src.rect.lry + 1.0);
    return referenceSample(
        method, type, [&](std::int64_t col, std::int64_t row) { return src.at(col, row); }, c, y);
}

// First sample of dstRect that differs from the direct evaluation.
std::string firstMismatch(BVIResampleMethod method, const BVISceneBuffer& dst,
                          const BVIResampleRect& dstRect, const BVISceneBuffer& srcA,
                          const BVISceneBuffer* srcB, const BVIResampleRect& srcRect,
                          const BVIResampleGrid& g)
{
    // The sample type is taken from band 0 of the destination; every buffer in these tests uses
    // one type for all bands.
    const BVIDataType type = dst.getPixelProps().getSample(0).getDataType();
    for (std::uint16_t band = 0; band < dst.getNumBands(); ++band) {
        const SourceView src{&srcA, srcB, srcRect, band};
        for (std::int32_t j = dstRect.uly; j <= dstRect.lry; ++j) {
            // Row position is start plus (base + index + offset within the rectangle) times step,
            // minus the origin. With base, index and origin at zero, the identity grid maps output
            // row uly + 5 to source row 5.
            const double y =
                (g.yStart +
                 (g.yBase + static_cast<double>(g.yIndex + (j - dstRect.uly))) * g.yStep) -
                static_cast<double>(g.yOrigin);
            for (std::int32_t i = 0; i <= dstRect.lrx - dstRect.ulx; ++i) {
                // Same formula for columns, with the offset counted from dstRect.ulx. The result
                // is relative to the source rectangle's left edge, as SourceView::at expects.
                const double c =
                    (g.xStart + (g.xBase + static_cast<double>(g.xIndex + i)) * g.xStep) -
                    static_cast<double>(g.xOrigin);
                const double want = referenceAt(method, type, src, c, y);
                const double got = sampleAsDouble(dst, static_cast<std::uint32_t>(dstRect.ulx + i),
                                                  static_cast<std::uint32_t>(j), band);
                // Exact equality is required. NaN on both sides counts as a match, because NaN
                // never compares equal to itself.
                if (!(got == want) && !(std::isnan(got) && std::isnan(want)))
                    return "band " + std::to_string(band) + " col " + std::to_string(i) + " row " +
                           std::to_string(j) + ": got " + std::to_string(got) + ", want " +
                           std::to_string(want);
            }
        }
    }
    // An empty string means every sample matched, which the tests compare against "".
    return {};
}

// Random samples over the whole range of the type, extremes included.
void fillRandom(BVISceneBuffer& buf, std::mt19937& rng)
{
    const BVIDataType type = buf.getPixelProps().getSample(0).getDataType();
    // Integer types use their full range; floating types use -1000 to 1000.
    const double lo = isIntegerDataType(type) ? getDataTypeMinimum(type) : -1000.0;
    const double hi = isIntegerDataType(type) ? getDataTypeMaximum(type) : 1000.0;
    std::uniform_real_distribution<double> dist(lo, hi);
    // One sample in ten is set to lo and one in ten to hi, so extremes appear often enough to test
    // clamping.
    std::uniform_int_distribution<int> pick(0, 9);
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        BVISample sample = buf.getPixelProps().getSample(b);
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                const int p = pick(rng);
                const double v = p == 0 ? lo : (p == 1 ? hi : dist(rng));
                // Integer values are floored first so the sample receives a whole number.
                sample.setValueFromDouble(isIntegerDataType(type) ? std::floor(v) : v);
                // Copies the encoded sample bytes straight into the buffer at (c, r, b).
                std::memcpy(buf.getSampleAddress(c, r, b), sample.getValueBytes(),
                            static_cast<std::size_t>(sample.getByteSize()));
            }
    }
}

const BVIResampleMethod kMethods[] = {NEAREST, BILINEAR, BICUBIC};

const char* methodName(BVIResampleMethod m)
{
    return m == NEAREST ? "nearest" : (m == BILINEAR ? "bilinear" : "bicubic");
}

// ---------------------------------------------------------------------------
// Factory.

TEST(ResamplerTest, FactoryGivesOneKernelPerTypeAndMethodWithItsReach)
{
    // The first and last source offsets a kernel reads around the floor of a position: 0 for
    // nearest, 0 and 1 for bilinear, -1 to 2 for bicubic. These match the taps in referenceSample.
    struct Reach {
        BVIResampleMethod method;
        std::int32_t first;
        std::int32_t last;
    };
    const Reach reaches[] = {{NEAREST, 0, 0}, {BILINEAR, 0, 1}, {BICUBIC, -1, 2}};
    const BVIDataType types[] = {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64};
    for (const BVIDataType type : types)
        for (const Reach& r : reaches) {
            auto resampler = BVIResampler::createResampler(type, r.method);
            ASSERT_NE(resampler, nullptr) << getDataTypeName(type) << " " << methodName(r.method);
            EXPECT_EQ(resampler->getDataType(), type);
            EXPECT_EQ(resampler->getMethod(), r.method);
            EXPECT_EQ(resampler->getFirstOffset(), r.first);
            EXPECT_EQ(resampler->getLastOffset(), r.last);
        }
}

TEST(ResamplerTest, FactoryRefusesUnknownTypesAndMethods)
{
    // An invalid type, and cast values 9, 0 and 4, are each expected to match no kernel, so the
    // factory returns null.
    EXPECT_EQ(BVIResampler::createResampler(BVI_DATATYPE_INVALID, NEAREST), nullptr);
    EXPECT_EQ(BVIResampler::createResampler(static_cast<BVIDataType>(9), BILINEAR), nullptr);
    EXPECT_EQ(BVIResampler::createResampler(UINT8, static_cast<BVIResampleMethod>(0)), nullptr);
    EXPECT_EQ(BVIResampler::createResampler(UINT8, static_cast<BVIResampleMethod>(4)), nullptr);
}

// ---------------------------------------------------------------------------
// Every kernel against the direct evaluation.

struct GridCase {
    double xStart, yStart, xStep, yStep;
};

// Start and step are in source pixels per output pixel. A step below 1 enlarges, above 1 reduces,
// a negative step walks backwards and zero repeats one position. The starts place samples inside,
// before and past the source to exercise clamping.
const GridCase kGrids[] = {
    {0.0, 0.0, 1.0, 1.0},                          // identity
    {0.0, 0.0, 1.0 / 3.0, 1.0 / 3.0},              // enlargement 3
    {0.25, 0.75, 0.4, 0.45},                       // enlargement with fractional start
    {1.5, 2.25, 3.0 + 1.0 / 3.0, 3.0 + 1.0 / 3.0}, // reduction 0.3
    {0.1, 0.2, 1.3333333333333333, 0.75},          // mixed
    {-0.7, -0.4, 0.8, 0.9},                        // negative fractional origin
    {-3.5, -250.5, 2.0, 0.5},                      // far before the source
    {20.0, 30.0, 1.0, 1.0},                        // past the right and bottom edges
    {20.0, 15.0, -0.7, -0.9},                      // walking backwards
    {3.3, 2.2, 0.0, 0.0},                          // one position repeated
};

// Every type, method and grid combination is resampled and then compared sample by sample with the
// direct formula.
TEST(ResamplerTest, EveryKernelMatchesTheDirectFormula)
{
    const BVIDataType types[] = {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64};
    std::mt19937 rng(12345);
    for (const BVIDataType type : types) {
        const BVIPixel props(MULTISPECTRAL, 2, type);
        BVISceneBuffer src(props, 23, 19);
        fillRandom(src, rng);
        // The reference replicates this rectangle's edges instead of reading the buffer's outer
        // rows and columns. A kernel that read outside srcRect would therefore generally produce a
        // mismatch.
        const BVIResampleRect srcRect{2, 1, 20, 17};
        for (const BVIResampleMethod method : kMethods) {
            auto resampler = BVIResampler::createResampler(type, method);
            for (const GridCase& g : kGrids) {
                SCOPED_TRACE(std::string(getDataTypeName(type)) + " " + methodName(method) +
                             " start " + std::to_string(g.xStart) + "," + std::to_string(g.yStart) +
                             " step " + std::to_string(g.xStep) + "," + std::to_string(g.yStep));
                BVISceneBuffer dst(props, 31, 27);
                const BVIResampleRect dstRect{3, 2, 29, 25};
                // This overload takes only start and step. For the reference, the same values go
                // into a grid whose other fields keep their defaults.
                ASSERT_EQ(resampler->resampleBuffer(dst, dstRect, src, srcRect, g.xStart, g.yStart,
                                                    g.xStep, g.yStep),
                          Status::success);
                BVIResampleGrid grid;
                grid.xStart = g.xStart;
                grid.yStart = g.yStart;
                grid.xStep = g.xStep;
                grid.yStep = g.yStep;
                EXPECT_EQ(firstMismatch(method, dst, dstRect, src, nullptr, srcRect, grid), "");
            }
        }
    }
}

TEST(ResamplerTest, SourcesNarrowerThanTheKernel)
{
    std::mt19937 rng(2024);
    const BVIPixel props(GRAYSCALE, 1, SINT16);
    // Sources from 1 by 1 to 4 by 4 are narrower than bicubic's four taps, so edge replication
    // supplies the missing neighbours.
    for (std::int32_t w = 1; w <= 4; ++w)
        for (std::int32_t h = 1; h <= 4; ++h) {
            BVISceneBuffer src(props, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
            fillRandom(src, rng);
            const BVIResampleRect srcRect{0, 0, w - 1, h - 1};
            for (const BVIResampleMethod method : kMethods) {
                SCOPED_TRACE(std::string(methodName(method)) + " " + std::to_string(w) + " x " +
                             std::to_string(h));
                auto resampler = BVIResampler::createResampler(SINT16, method);
                BVISceneBuffer dst(props, 9, 9);
                const BVIResampleRect dstRect{0, 0, 8, 8};
                BVIResampleGrid grid;
                // Negative starts put the first outputs before the source; steps below half a
                // pixel run across and past it.
                grid.xStart = -0.3;
                grid.yStart = -0.2;
                grid.xStep = 0.37;
                grid.yStep = 0.41;
                ASSERT_EQ(resampler->resampleBuffer(dst, dstRect, src, srcRect, grid),
                          Status::success);
                EXPECT_EQ(firstMismatch(method, dst, dstRect, src, nullptr, srcRect, grid), "");
            }
        }
}

TEST(ResamplerTest, StackedBuffersGiveTheSameResultAsOneBuffer)
{
    std::mt19937 rng(7);
    const BVIPixel props(GRAYSCALE, 1, UINT16);
    BVISceneBuffer whole(props, 17, 20);
    fillRandom(whole, rng);
    // The same rows split 9 + 11.
    BVISceneBuffer top(props, 17, 9);
    // The 17 UINT16 samples of each row are copied as one block: rows 0 to 8 go to top and rows 9
    // to 19 go to bottom.
    BVISceneBuffer bottom(props, 17, 11);
    for (std::uint32_t r = 0; r < 20; ++r)
        std::memcpy(r < 9 ? top.getSampleAddress(0, r, 0) : bottom.getSampleAddress(0, r - 9, 0),
                    whole.getSampleAddress(0, r, 0), 17 * sizeof(std::uint16_t));
    // The source rectangle spans all 20 rows, so the pair call must take rows 9 and later from the
    // bottom buffer.
    const BVIResampleRect srcRect{0, 0, 16, 19};
    for (const BVIResampleMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        auto resampler = BVIResampler::createResampler(UINT16, method);
        BVISceneBuffer one(props, 40, 45);
        BVISceneBuffer pair(props, 40, 45);
        const BVIResampleRect dstRect{0, 0, 39, 44};
        ASSERT_EQ(resampler->resampleBuffer(one, dstRect, whole, srcRect, 0.2, 0.3, 0.42, 0.43),
                  Status::success);
        ASSERT_EQ(resampler->resampleBufferPair(pair, dstRect, top, bottom, srcRect, 0.2, 0.3, 0.42,
                                                0.43),
                  Status::success);
        EXPECT_TRUE(sameSamples(one, pair));
    }
}

TEST(ResamplerTest, WholePixelOriginsDoNotChangeTheResult)
{
    // A window starting at source row 4 and column 6 sampled with origins
    // (6, 4) gives exactly what the full buffer gives without them.
    std::mt19937 rng(99);
    const BVIPixel props(GRAYSCALE, 1, FLOAT32);
    BVISceneBuffer full(props, 30, 30);
    fillRandom(full, rng);
    // The window is 20 columns by 22 rows, matching the source rectangle {0, 0, 19, 21} used with
    // it.
    BVISceneBuffer window(full, 6, 4, 20, 22);
    for (const BVIResampleMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        auto resampler = BVIResampler::createResampler(FLOAT32, method);
        BVIResampleGrid grid;
        grid.xStart = 7.1;
        grid.yStart = 5.3;
        grid.xStep = 0.37;
        grid.yStep = 0.61;
        // The nonzero indices shift positions in both calls alike, so only the origins differ
        // between them.
        grid.xIndex = 3;
        grid.yIndex = 2;
        BVISceneBuffer a(props, 25, 20);
        BVISceneBuffer b(props, 25, 20);
        const BVIResampleRect dstRect{0, 0, 24, 19};
        ASSERT_EQ(resampler->resampleBuffer(a, dstRect, full, BVIResampleRect{0, 0, 29, 29}, grid),
                  Status::success);
        // The origins are set only for the window call, where they subtract 6 and 4 so that
        // positions index the window.
        grid.xOrigin = 6;
        grid.yOrigin = 4;
        ASSERT_EQ(
            resampler->resampleBuffer(b, dstRect, window, BVIResampleRect{0, 0, 19, 21}, grid),
            Status::success);
        EXPECT_TRUE(sameSamples(a, b));
    }
}

TEST(ResamplerTest, OutputSplitIntoPiecesGivesTheSamplesOfOneCall)
{
    // Each piece names its first row and column by index; with a base that
    // is the output's own coordinate, every sample lands where one call over
    // the whole rectangle puts it.
    std::mt19937 rng(41);
    const BVIPixel props(GRAYSCALE, 1, FLOAT32);
    BVISceneBuffer src(props, 40, 40);
    fillRandom(src, rng);
    const BVIResampleRect srcRect{0, 0, 39, 39};
    struct Case {
        double base;
        double step;
    };
    // The bases include fractional and negative values. Steps such as 4/3 and 1/0.3 are not exact
    // in binary, so any per-piece recomputation that rounds differently would show up.
    const Case cases[] = {{0.0, 4.0 / 3.0}, {1.0, 4.0 / 3.0}, {3.0, 1.0 / 0.3},
                          {2.5, 1.0 / 1.5}, {-0.4, 0.7},      {3.49, 1.1}};
    // Seven does not divide 20, so the last piece is shorter.
    const std::int32_t pieces[] = {1, 3, 7};
    for (const BVIResampleMethod method : kMethods)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(methodName(method)) + " base " + std::to_string(c.base) +
                         " step " + std::to_string(c.step));
            auto resampler = BVIResampler::createResampler(FLOAT32, method);
            BVIResampleGrid grid;
            grid.xStart = 0.0;
            grid.yStart = 0.0;
            grid.xStep = grid.yStep = c.step;
            grid.xBase = grid.yBase = c.base;
            BVISceneBuffer whole(props, 20, 20);
            const BVIResampleRect all{0, 0, 19, 19};
            ASSERT_EQ(resampler->resampleBuffer(whole, all, src, srcRect, grid), Status::success);
            EXPECT_EQ(firstMismatch(method, whole, all, src, nullptr, srcRect, grid), "");
            for (const std::int32_t n : pieces) {
                BVISceneBuffer rows(props, 20, 20);
                BVISceneBuffer cols(props, 20, 20);
                for (std::int32_t k = 0; k < 20; k += n) {
                    // For n = 7 the pieces cover rows or columns 0 to 6, 7 to 13 and 14 to 19.
                    const std::int32_t end = std::min(k + n, 20) - 1;
                    // Each piece starts from the full grid and changes only its index, so the
                    // first row of the piece is sampled as output row k.
                    BVIResampleGrid piece = grid;
                    piece.yIndex = k;
                    ASSERT_EQ(resampler->resampleBuffer(rows, BVIResampleRect{0, k, 19, end}, src,
                                                        srcRect, piece),
                              Status::success);
                    piece = grid;
                    piece.xIndex = k;
                    ASSERT_EQ(resampler->resampleBuffer(cols, BVIResampleRect{k, 0, end, 19}, src,
                                                        srcRect, piece),
                              Status::success);
                }
                EXPECT_TRUE(sameSamples(rows, whole)) << "rows in pieces of " << n;
                EXPECT_TRUE(sameSamples(cols, whole)) << "columns in pieces of " << n;
            }
        }
}

// One resampler is reused across grids with different column positions. Each result is checked
// against the reference, so any per-column data kept between calls must match the current call.
TEST(ResamplerTest, RepeatedCallsWithOtherColumnsRebuildTheColumnTables)
{
    std::mt19937 rng(3);
    const BVIPixel props(GRAYSCALE, 1, UINT8);
    BVISceneBuffer src(props, 12, 12);
    fillRandom(src, rng);
    const BVIResampleRect srcRect{0, 0, 11, 11};
    for (const BVIResampleMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        auto resampler = BVIResampler::createResampler(UINT8, method);
        for (const GridCase& g : kGrids) {
            BVISceneBuffer dst(props, 10, 6);
            const BVIResampleRect dstRect{1, 1, 8, 4};
            ASSERT_EQ(resampler->resampleBuffer(dst, dstRect, src, srcRect, g.xStart, g.yStart,
                                                g.xStep, g.yStep),
                      Status::success);
            BVIResampleGrid grid;
            grid.xStart = g.xStart;
            grid.yStart = g.yStart;
            grid.xStep = g.xStep;
            grid.yStep = g.yStep;
            EXPECT_EQ(firstMismatch(method, dst, dstRect, src, nullptr, srcRect, grid), "");
        }
    }
}

// ---------------------------------------------------------------------------
// Clamping of results and positions.

TEST(ResamplerTest, BicubicClampsToTheTypeRange)
{
    struct Case {
        BVIDataType type;
        double row[4]; // the four taps
        double want;
    };
    // At t = 0.5 the taps (0, H, H, 0) give 1.25 H and (H, 0, 0, H) give -0.25 H.
    const Case cases[] = {
        {UINT8, {0, 255, 255, 0}, 255},
        {UINT8, {255, 0, 0, 255}, 0},
        {UINT16, {0, 65535, 65535, 0}, 65535},
        {SINT16, {-32768, 32767, 32767, -32768}, 32767},
        {SINT16, {32767, -32768, -32768, 32767}, -32768},
        {FLOAT32, {-3.5, -3.5, -3.5, -3.5}, -3.5},
        {FLOAT32, {0, 3e38, 3e38, 0}, static_cast<double>(std::numeric_limits<float>::max())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getDataTypeName(c.type));
        const BVIPixel props(GRAYSCALE, 1, c.type);
        BVISceneBuffer src(props, 4, 1);
        BVISample sample = props.getSample(0);
        for (std::uint32_t i = 0; i < 4; ++i) {
            sample.setValueFromDouble(c.row[i]);
            std::memcpy(src.getSampleAddress(i, 0, 0), sample.getValueBytes(),
                        static_cast<std::size_t>(sample.getByteSize()));
        }
        BVISceneBuffer dst(props, 1, 1);
        auto resampler = BVIResampler::createResampler(c.type, BICUBIC);
        // The source row is 4 wide, and position 1.5 gives d = 1 and t = 0.5, so the taps are
        // exactly columns 0 to 3. The single row is replicated vertically.
        ASSERT_EQ(resampler->resampleBuffer(dst, BVIResampleRect{0, 0, 0, 0}, src,
                                            BVIResampleRect{0, 0, 3, 0}, 1.5, 0.0, 1.0, 1.0),
                  Status::success);
        // Per the taps above, 1.25 × 255 clamps to 255 and -0.25 × 255 clamps to 0. The FLOAT32
        // row reaching 3e38 clamps to the float maximum, and a constant row stays at -3.5.
        EXPECT_EQ(sampleAsDouble(dst, 0, 0, 0), c.want);
    }
}

TEST(ResamplerTest, IntegerStoresClampInDoubleAndTakeTheMinimumForNaN)
{
    using ResampleKernels::storeSample;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN stores as the type's minimum: 0 for unsigned, the most negative value for signed.
    EXPECT_EQ(storeSample<std::uint8_t>(nan), 0);
    EXPECT_EQ(storeSample<std::int8_t>(nan), -128);
    EXPECT_EQ(storeSample<std::int32_t>(nan), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(storeSample<std::uint8_t>(300.7), 255);
    EXPECT_EQ(storeSample<std::uint8_t>(-5.0), 0);
    // In-range values truncate toward zero: 254.9 becomes 254 and -2.7 becomes -2.
    EXPECT_EQ(storeSample<std::uint8_t>(254.9), 254);
    EXPECT_EQ(storeSample<std::int16_t>(-40000.5), -32768);
    EXPECT_EQ(storeSample<std::int16_t>(-2.7), -2);
    EXPECT_EQ(storeSample<std::uint32_t>(5e9), 4294967295u);
    EXPECT_EQ(storeSample<std::int32_t>(-1e12), std::numeric_limits<std::int32_t>::min());
    // Infinity clamps to the maximum like any too-large value.
    EXPECT_EQ(storeSample<std::uint16_t>(std::numeric_limits<double>::infinity()), 65535);
    EXPECT_EQ(storeSample<float>(-3.5), -3.5f);
}

TEST(ResamplerTest, PositionsBeforeTheSourceReadItsFirstRowAndColumn)
{
    // A large negative start must neither read outside the buffer nor
    // extrapolate: every kernel gives the corner sample.
    const BVIPixel props(GRAYSCALE, 1, UINT8);
    BVISceneBuffer src(props, 5, 5);
    // Sample values fall as c and r grow, from 200 at (0, 0) down to 0 at (4, 4). Only the corner
    // holds 200, so reading any other pixel would show.
    for (std::uint32_t r = 0; r < 5; ++r)
        for (std::uint32_t c = 0; c < 5; ++c)
            *static_cast<std::uint8_t*>(src.getSampleAddress(c, r, 0)) =
                static_cast<std::uint8_t>(200 - 40 * c - 10 * r);
    for (const BVIResampleMethod method : kMethods) {
        SCOPED_TRACE(methodName(method));
        auto resampler = BVIResampler::createResampler(UINT8, method);
        BVISceneBuffer dst(props, 3, 3);
        // With step 0.1, the three outputs reach at most -1000.3 in x and below -999999 in y. Both
        // clamp to the first column and row.
        ASSERT_EQ(resampler->resampleBuffer(dst, BVIResampleRect{0, 0, 2, 2}, src,
                                            BVIResampleRect{0, 0, 4, 4}, -1000.5, -1e6, 0.1, 0.1),
                  Status::success);
        for (std::uint32_t r = 0; r < 3; ++r)
            for (std::uint32_t c = 0; c < 3; ++c)
                EXPECT_EQ(sampleAsDouble(dst, c, r, 0), 200.0);
    }
}

// ---------------------------------------------------------------------------
// Arguments.

TEST(ResamplerTest, BadArgumentsGiveAStatus)
{
    const BVIPixel bytes(GRAYSCALE, 1, UINT8);
    const BVIPixel words(GRAYSCALE, 1, UINT16);
    BVISceneBuffer src(bytes, 8, 8);
    BVISceneBuffer dst(bytes, 4, 4);
    BVISceneBuffer wordDst(words, 4, 4);
    BVISceneBuffer narrow(bytes, 7, 8);
    auto resampler = BVIResampler::createResampler(UINT8, BILINEAR);
    const BVIResampleRect all{0, 0, 7, 7};
    const BVIResampleRect out{0, 0, 3, 3};
    const double inf = std::numeric_limits<double>::infinity();

    // The destination rectangle reaches column 4 of a 4-column buffer.
    EXPECT_EQ(resampler->resampleBuffer(dst, BVIResampleRect{0, 0, 4, 3}, src, all, 0, 0, 1, 1),
              Status::badParameter);
    // The destination rectangle starts at column -1.
    EXPECT_EQ(resampler->resampleBuffer(dst, BVIResampleRect{-1, 0, 3, 3}, src, all, 0, 0, 1, 1),
              Status::badParameter);
    // The source rectangle reaches column 8 of an 8-column buffer.
    EXPECT_EQ(resampler->resampleBuffer(dst, out, src, BVIResampleRect{0, 0, 8, 7}, 0, 0, 1, 1),
              Status::badParameter);
    // The source rectangle's left edge (3) lies right of its right edge (2).
    EXPECT_EQ(resampler->resampleBuffer(dst, out, src, BVIResampleRect{3, 0, 2, 7}, 0, 0, 1, 1),
              Status::badParameter);
    // The two stacked buffers differ in width, with 8 and 7 columns.
    EXPECT_EQ(resampler->resampleBufferPair(dst, out, src, narrow, BVIResampleRect{0, 0, 6, 15}, 0,
                                            0, 1, 1),
              Status::badParameter);
    // A UINT16 destination given to a UINT8 kernel and source.
    EXPECT_EQ(resampler->resampleBuffer(wordDst, out, src, all, 0, 0, 1, 1),
              Status::dataTypeMismatch);
    // An infinite step, and below it a NaN start.
    EXPECT_EQ(resampler->resampleBuffer(dst, out, src, all, 0, 0, inf, 1),
              Status::filterInvalidArgument);
    EXPECT_EQ(resampler->resampleBuffer(dst, out, src, all, std::nan(""), 0, 1, 1),
              Status::filterInvalidArgument);
    BVIResampleGrid farAway;
    // An index at the int64 maximum.
    farAway.yIndex = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(resampler->resampleBuffer(dst, out, src, all, farAway),
              Status::filterInvalidArgument);
    BVIResampleGrid nanBase;
    nanBase.xBase = std::nan("");
    EXPECT_EQ(resampler->resampleBuffer(dst, out, src, all, nanBase),
              Status::filterInvalidArgument);
    // An empty output rectangle is nothing to do.
    EXPECT_EQ(resampler->resampleBuffer(dst, BVIResampleRect{2, 2, 1, 1}, src, all, 0, 0, 1, 1),
              Status::success);
}

// ---------------------------------------------------------------------------
// Source area for a scene.

TEST(ResamplerTest, SourceSceneCoversTheKernelAndStaysInsideTheImage)
{
    // A synthetic 40 by 30 image offering magnifications from 0.25 to 1.0.
    SyntheticStage::Config config;
    config.width = 40;
    config.height = 30;
    config.minMag = 0.25;
    config.maxMag = 1.0;
    // Created with new and given back with release() at the end of the test.
    auto* stage = new SyntheticStage(config);
    struct Case {
        BVIResampleMethod method;
        BVIScene scene;
        BVIScene want;
    };
    // Scenes are (x, y, width, height, magnification). For nearest, x 5.5 to 15.5 covers columns 5
    // to 15 (11 wide), and y 6.2 to 10.3 covers rows 6 to 10 (5 high). Bilinear adds one column
    // and row after. Bicubic adds one before and two after, giving 4 to 17 and 5 to 12. The last
    // two cases are clamped to the image.
    const Case cases[] = {
        {NEAREST, {5.5, 6.2, 10.0, 4.1, 1.0}, {5, 6, 11, 5, 1.0}},
        {BILINEAR, {5.5, 6.2, 10.0, 4.1, 1.0}, {5, 6, 12, 6, 1.0}},
        {BICUBIC, {5.5, 6.2, 10.0, 4.1, 1.0}, {4, 5, 14, 8, 1.0}},
        {BICUBIC, {0.0, 0.3, 40.0, 29.7, 1.0}, {0, 0, 40, 30, 1.0}},
        {BICUBIC, {2.0, 3.0, 8.0, 5.0, 0.25}, {1, 2, 9, 6, 0.25}}, // image is 10 x 8 there
    };
    for (const Case& c : cases) {
        auto resampler = BVIResampler::createResampler(UINT8, c.method);
        BVIScene got;
        ASSERT_EQ(resampler->getSourceSceneFor(got, *stage, c.scene), Status::success);
        EXPECT_EQ(got.getX(), c.want.getX());
        EXPECT_EQ(got.getY(), c.want.getY());
        EXPECT_EQ(got.getWidth(), c.want.getWidth());
        EXPECT_EQ(got.getHeight(), c.want.getHeight());
        EXPECT_EQ(got.getMagnification(), c.want.getMagnification());
    }
    auto resampler = BVIResampler::createResampler(UINT8, NEAREST);
    BVIScene got;
    // Magnification 2.0 is outside the stage's 0.25 to 1.0, so the call is refused.
    EXPECT_EQ(resampler->getSourceSceneFor(got, *stage, BVIScene(0, 0, 4, 4, 2.0)),
              Status::magnificationOutOfRange);
    stage->release();
}

} // namespace
