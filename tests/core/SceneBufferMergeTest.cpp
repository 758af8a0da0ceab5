/*
 * Tests BVISceneBuffer's pixel copying and merging. copyFrom copies the colour bands of a source
 * buffer, either plainly or composited by alpha, optionally only inside a run list.
 * getMergeDataRuns decides per row which source columns count as data, by the mode, the source and
 * destination no-data pixels, alpha, magnification and tolerance. mergeFrom copies exactly those
 * columns, after intersecting them with the runs of an optional mask source. The small helpers
 * read and write raw samples by address, so each test can set up single pixels and compare them
 * with hand-worked values.
 */
#include "core/Image.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace Brevant;

namespace {

// Reads one sample by copying sizeof(T) bytes from its address, so T must match the size of the
// band's data type; memcpy avoids alignment and aliasing assumptions about the buffer.
template <typename T> T get(const BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b)
{
    T v;
    std::memcpy(&v, buf.getSampleAddress(c, r, b), sizeof(T));
    return v;
}

// Writes one sample, the mirror of get.
template <typename T> void put(BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b, T v)
{
    std::memcpy(buf.getSampleAddress(c, r, b), &v, sizeof(T));
}

// Sets every band of pixel (c, r); values are given in band order.
template <typename T>
void putPixel(BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::vector<T> values)
{
    // Only as many bands as there are values are written, so three values on a four-band pixel
    // leave band 3 as it was; BlendsUint8 uses this to set alpha separately.
    for (std::uint16_t b = 0; b < values.size(); ++b)
        put<T>(buf, c, r, b, values[b]);
}

// One grey row per vector entry, starting at row 0.
template <typename T> void putRow(BVISceneBuffer& buf, std::uint32_t r, std::uint16_t b, std::vector<T> values)
{
    // Column c of row r in band b takes values[c], so one call fills a row of one band from column
    // 0.
    for (std::uint32_t c = 0; c < values.size(); ++c)
        put<T>(buf, c, r, b, values[c]);
}

// Builds a one-band grey pixel of the given type, used below as a no-data value or a fill value.
BVIPixel grayValue(BVIDataType type, double v)
{
    BVIPixel p(GRAYSCALE, 1, type);
    p.getSample(0).setValueFromDouble(v);
    return p;
}

TEST(SceneBufferCopyTest, WithoutBlendingCopiesColourBandsOnly)
{
    BVISceneBuffer rgb(BVIPixel(RGB, 3, UINT8), 2, 1);
    BVISceneBuffer rgba(BVIPixel(RGBA, 4, UINT8), 2, 1);
    putPixel<std::uint8_t>(rgb, 1, 0, {10, 20, 30});
    putPixel<std::uint8_t>(rgba, 1, 0, {1, 2, 3, 4});

    // The last argument false turns blending off, so the source's missing alpha does not matter
    // and the destination's alpha band keeps its 4.
    ASSERT_EQ(rgba.copyFrom(rgb, nullptr, false), Status::success);
    EXPECT_EQ(get<std::uint8_t>(rgba, 1, 0, 0), 10);
    EXPECT_EQ(get<std::uint8_t>(rgba, 1, 0, 2), 30);
    EXPECT_EQ(get<std::uint8_t>(rgba, 1, 0, 3), 4) << "alpha untouched";

    putPixel<std::uint8_t>(rgba, 0, 0, {7, 8, 9, 0});
    ASSERT_EQ(rgb.copyFrom(rgba, nullptr, false), Status::success);
    EXPECT_EQ(get<std::uint8_t>(rgb, 0, 0, 0), 7) << "a transparent source still copies";
    EXPECT_EQ(get<std::uint8_t>(rgb, 0, 0, 2), 9);

    BVISceneBuffer gray(BVIPixel(GRAYSCALE, 1, UINT8), 2, 1);
    // Each mismatch has its own status: one band against three is bandCountMismatch, the same band
    // count in CMY against RGB is colorSpaceMismatch, and UINT16 against UINT8 is
    // dataTypeMismatch.
    EXPECT_EQ(gray.copyFrom(rgb, nullptr, false), Status::bandCountMismatch);
    BVISceneBuffer cmy(BVIPixel(CMY, 3, UINT8), 2, 1);
    EXPECT_EQ(cmy.copyFrom(rgb, nullptr, false), Status::colorSpaceMismatch);
    BVISceneBuffer rgb16(BVIPixel(RGB, 3, UINT16), 2, 1);
    EXPECT_EQ(rgb16.copyFrom(rgb, nullptr, true), Status::dataTypeMismatch);
}

// Values below were worked by hand from the compositing formulas with
// sa = a_s / 255, da = a_d / 255, oa = (1 - sa) da + sa.
TEST(SceneBufferCopyTest, BlendsUint8)
{
    // s and sa are the source colour and alpha as raw 0 to 255 values, d and da the destination's;
    // value is expected in all three colour bands.
    struct Case {
        const char* name;
        BVIColorSpace srcSpace;
        BVIColorSpace dstSpace;
        int s, sa, d, da;
        int value;
        int alpha; // -1: destination has no alpha, or not checked
    };
    // Worked case: half over opaque has sa = 128 / 255, so v = (127 / 255) 100 + (128 / 255) 200 =
    // 49.8 + 100.4 = 150.2, stored as 150.
    const Case cases[] = {
        // Destination without alpha counts as premultiplied with da = 1:
        // v = (1 - sa) d + sa s.
        {"half over opaque", RGBA, RGB, 200, 128, 100, 0, 150, -1},
        {"transparent source", RGBA, RGB, 200, 0, 100, 0, 100, -1},
        {"opaque source", RGBA, RGB, 200, 255, 100, 0, 200, -1},
        // oa = 40768 / 65025; v = 112.89 -> 112, 112 / oa = 178.6 -> 178;
        // alpha 255 oa = 159.87 -> 159.
        {"half over quarter", RGBA, RGBA, 200, 128, 100, 64, 178, 159},
        // Premultiplied source adds s itself: v = 12.5 + 60 -> 72, / oa -> 114.
        {"premultiplied source", RGBA_PM, RGBA, 60, 128, 100, 64, 114, 159},
        // Premultiplied destination: v = (1 - sa) d + sa s without da, no division.
        {"premultiplied destination", RGBA, RGBA_PM, 200, 128, 100, 64, 150, 159},
        {"opaque over quarter", RGBA, RGBA, 200, 255, 100, 64, 200, 255},
        {"nothing over nothing", RGBA, RGBA, 200, 0, 100, 0, 0, 0},
        // oa = da: v = 100 da = 25.1 -> 25, 25 / da = 99.6 -> 99.
        {"transparent over quarter", RGBA, RGBA, 200, 0, 100, 64, 99, -1},
        {"transparent over opaque", RGBA, RGBA, 200, 0, 100, 255, 100, 255},
        // A source without alpha is opaque and not premultiplied.
        {"opaque rgb over quarter", RGB, RGBA, 200, 0, 100, 64, 200, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool srcAlpha = colorSpaceHasAlpha(c.srcSpace);
        const bool dstAlpha = colorSpaceHasAlpha(c.dstSpace);
        // The band count follows the colour space: 4 bands when it has alpha, 3 otherwise.
        BVISceneBuffer src(BVIPixel(c.srcSpace, srcAlpha ? 4 : 3, UINT8), 1, 1);
        BVISceneBuffer dst(BVIPixel(c.dstSpace, dstAlpha ? 4 : 3, UINT8), 1, 1);
        const auto s = static_cast<std::uint8_t>(c.s);
        const auto d = static_cast<std::uint8_t>(c.d);
        // Colour goes into bands 0 to 2 only; alpha is written next, and only when that side has
        // an alpha band.
        putPixel<std::uint8_t>(src, 0, 0, {s, s, s});
        putPixel<std::uint8_t>(dst, 0, 0, {d, d, d});
        if (srcAlpha)
            put<std::uint8_t>(src, 0, 0, 3, static_cast<std::uint8_t>(c.sa));
        if (dstAlpha)
            put<std::uint8_t>(dst, 0, 0, 3, static_cast<std::uint8_t>(c.da));
        ASSERT_EQ(dst.copyFrom(src, nullptr, true), Status::success);
        for (std::uint16_t b = 0; b < 3; ++b)
            EXPECT_EQ(get<std::uint8_t>(dst, 0, 0, b), c.value) << "band " << b;
        // A negative expected alpha skips the alpha check.
        if (c.alpha >= 0) {
            EXPECT_EQ(get<std::uint8_t>(dst, 0, 0, 3), c.alpha);
        }
    }
}

TEST(SceneBufferCopyTest, BlendsSignedAndFloat)
{
    struct Case {
        std::int16_t alpha;
        std::int16_t value;
    };
    // sa = (a + 32768) / 65535; source 10000 over -20000.
    const Case cases[] = {{32767, 10000}, {-32768, -20000}, {0, -4999}};
    for (const Case& c : cases) {
        BVISceneBuffer src(BVIPixel(GRAYALPHA, 2, SINT16), 1, 1);
        BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, SINT16), 1, 1);
        putPixel<std::int16_t>(src, 0, 0, {10000, c.alpha});
        put<std::int16_t>(dst, 0, 0, 0, -20000);
        ASSERT_EQ(dst.copyFrom(src, nullptr, true), Status::success);
        EXPECT_EQ(get<std::int16_t>(dst, 0, 0, 0), c.value) << "alpha " << c.alpha;
    }

    BVISceneBuffer src(BVIPixel(GRAYALPHA, 2, FLOAT32), 2, 1);
    BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, FLOAT32), 2, 1);
    // Pixel 0 is 0.8 at alpha 0.5 over 0.2, giving 0.5 (0.2) + 0.5 (0.8) = 0.5; pixel 1 is opaque
    // 2.0, which comes out as 1.0.
    putPixel<float>(src, 0, 0, {0.8f, 0.5f});
    putPixel<float>(src, 1, 0, {2.0f, 1.0f});
    putRow<float>(dst, 0, 0, {0.2f, 0.2f});
    ASSERT_EQ(dst.copyFrom(src, nullptr, true), Status::success);
    EXPECT_FLOAT_EQ(get<float>(dst, 0, 0, 0), 0.5f);
    EXPECT_FLOAT_EQ(get<float>(dst, 1, 0, 0), 1.0f) << "clamped to the float range";
}

// The run list has one row for a two-row buffer. Row 0's runs {-1, 0} and {2, 9} reach outside the
// four columns, so only columns 0, 2 and 3 are blended. Column 1 and all of row 1 keep the
// destination's starting 0, while blended pixels take the opaque source's 200.
TEST(SceneBufferCopyTest, BlendingOnlyInsideRuns)
{
    BVISceneBuffer src(BVIPixel(GRAYALPHA, 2, UINT8), 4, 2);
    BVISceneBuffer dst(BVIPixel(GRAYALPHA, 2, UINT8), 4, 2);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 4; ++c)
            putPixel<std::uint8_t>(src, c, r, {200, 255});
    BVIRowRunList runs;
    ASSERT_EQ(runs.resize(1), Status::success);
    runs.setRow(0, {{-1, 0}, {2, 9}});
    ASSERT_EQ(dst.copyFrom(src, &runs, true), Status::success);
    std::vector<int> row0;
    for (std::uint32_t c = 0; c < 4; ++c)
        row0.push_back(get<std::uint8_t>(dst, c, 0, 0));
    EXPECT_EQ(row0, (std::vector<int>{200, 0, 200, 200}));
    EXPECT_EQ(get<std::uint8_t>(dst, 0, 1, 0), 0);
}

TEST(SceneBufferCopyTest, BlendingNeedsOneCommonType)
{
    // Grey is UINT8 but alpha is UINT16, so the source pixel has no single data type.
    const BVISample mixed[] = {BVISample(0, GRAY, UINT8), BVISample(1, ALPHA, UINT16)};
    BVISceneBuffer src(BVIPixel(GRAYALPHA, 2, mixed), 1, 1);
    BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), 1, 1);
    // Only blending needs one common type; the plain copy below succeeds with the same pair.
    EXPECT_EQ(dst.copyFrom(src, nullptr, true), Status::unsupportedDataType);
    EXPECT_EQ(dst.copyFrom(src, nullptr, false), Status::success);
}

// Mask source that hands out a fixed run list and remembers the scene.
class FixedMask : public BVIMaskSource {
public:
    // The scene is recorded before the failure check, so tests can see what was asked for even
    // when the call fails; the pixel argument is ignored.
    BV_STATUS getMaskRuns(const BVIScene& scene, BVIRowRunList& out, const BVIPixel*) override
    {
        m_scene = scene;
        if (m_fail != Status::success)
            return m_fail;
        return out.copyFrom(m_runs);
    }

    // Runs handed out on each call; its row count need not match the buffer.
    BVIRowRunList m_runs;
    BVIScene m_scene;
    // When set to anything but success, getMaskRuns returns it instead of the runs.
    BV_STATUS m_fail = Status::success;
};

// Reads band 0 of row r as ints, so whole rows compare against vector literals.
std::vector<int> grayRow(const BVISceneBuffer& buf, std::uint32_t r)
{
    std::vector<int> out;
    for (std::uint32_t c = 0; c < buf.getNumCols(); ++c)
        out.push_back(get<std::uint8_t>(buf, c, r, 0));
    return out;
}

TEST(SceneBufferMergeTest, ModeAndTypeFailures)
{
    const BVIPixel noData = grayValue(UINT8, 0);
    BVISceneBuffer src(BVIPixel(GRAYSCALE, 1, UINT8), 2, 2);
    BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), 2, 2);
    // With a no-data pixel given, mode 3 and mode -1 are both outside the accepted modes.
    EXPECT_EQ(dst.mergeFrom(3, src, &noData, nullptr, nullptr, 1.0, 0.0, false),
              Status::invalidArgument);
    EXPECT_EQ(dst.mergeFrom(-1, src, &noData, nullptr, nullptr, 1.0, 0.0, false),
              Status::invalidArgument);
    // Without alpha or no-data there is nothing to test, so any mode copies.
    EXPECT_EQ(dst.mergeFrom(3, src, nullptr, nullptr, nullptr, 1.0, 0.0, false),
              Status::success);

    // For the 32-bit and 64-bit types, mode 0 with no-data is rejected with badParameter while
    // mode 2 succeeds.
    for (BVIDataType type : {UINT32, SINT32, FLOAT64}) {
        BVISceneBuffer s(BVIPixel(GRAYSCALE, 1, type), 2, 2);
        BVISceneBuffer d(BVIPixel(GRAYSCALE, 1, type), 2, 2);
        const BVIPixel nd = grayValue(type, 0);
        EXPECT_EQ(d.mergeFrom(0, s, &nd, nullptr, nullptr, 1.0, 0.0, false),
                  Status::badParameter)
            << getDataTypeName(type);
        EXPECT_EQ(d.mergeFrom(2, s, &nd, nullptr, nullptr, 1.0, 0.0, false), Status::success);
    }

    const BVIPixel wrongType = grayValue(UINT16, 0);
    // The no-data pixel must have the source's data type: UINT16 against UINT8 fails.
    EXPECT_EQ(dst.mergeFrom(0, src, &wrongType, nullptr, nullptr, 1.0, 0.0, false),
              Status::dataTypeMismatch);
    BVISceneBuffer rgb(BVIPixel(RGB, 3, UINT8), 2, 2);
    // A three-band RGB source against the one-band destination and no-data fails on band count.
    EXPECT_EQ(dst.mergeFrom(0, rgb, &noData, nullptr, nullptr, 1.0, 0.0, false),
              Status::bandCountMismatch);
}

TEST(SceneBufferMergeTest, ExactModeSkipsNoData)
{
    BVISceneBuffer src(BVIPixel(GRAYSCALE, 1, UINT8), 6, 3);
    // The destination has 2 rows and the source 3, so the runs get 2 rows and source row 2 is
    // never looked at.
    BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), 6, 2);
    putRow<std::uint8_t>(src, 0, 0, {0, 5, 0, 0, 7, 8});
    putRow<std::uint8_t>(src, 1, 0, {1, 0, 0, 0, 0, 0});
    BVIPixel fill = grayValue(UINT8, 9);
    // Filling with 9 makes every column the merge skips visible in the result.
    ASSERT_EQ(dst.fill(fill), Status::success);
    const BVIPixel noData = grayValue(UINT8, 0);

    BVIRowRunList runs;
    ASSERT_EQ(dst.getMergeDataRuns(0, src, &noData, nullptr, 1.0, 0.0, false, runs),
              Status::success);
    EXPECT_EQ(runs.getNumRows(), 2u);
    // Row 0 {0, 5, 0, 0, 7, 8} has data at column 1 and columns 4 to 5; the zeros match no-data
    // and are left out.
    EXPECT_EQ(runs.getRow(0), (BVIRowRuns{{1, 1}, {4, 5}}));
    EXPECT_EQ(runs.getRow(1), (BVIRowRuns{{0, 0}}));

    ASSERT_EQ(dst.mergeFrom(0, src, &noData, nullptr, nullptr, 1.0, 0.0, false),
              Status::success);
    EXPECT_EQ(grayRow(dst, 0), (std::vector<int>{9, 5, 9, 9, 7, 8}));
    EXPECT_EQ(grayRow(dst, 1), (std::vector<int>{1, 9, 9, 9, 9, 9}));
}

TEST(SceneBufferMergeTest, ExactModeComparesEveryBand)
{
    BVISceneBuffer src(BVIPixel(RGB, 3, UINT8), 3, 1);
    BVISceneBuffer dst(BVIPixel(RGB, 3, UINT8), 3, 1);
    putPixel<std::uint8_t>(src, 0, 0, {1, 2, 3});
    putPixel<std::uint8_t>(src, 1, 0, {1, 2, 4});
    putPixel<std::uint8_t>(src, 2, 0, {0, 2, 3});
    // No-data is {1, 2, 3}; a pixel counts as no-data only when all three bands match, so {1, 2,
    // 4} and {0, 2, 3} are data.
    BVIPixel noData(RGB, 3, UINT8);
    noData.getSample(0).setValueFromDouble(1);
    noData.getSample(1).setValueFromDouble(2);
    noData.getSample(2).setValueFromDouble(3);
    BVIRowRunList runs;
    ASSERT_EQ(dst.getMergeDataRuns(0, src, &noData, nullptr, 1.0, 0.0, false, runs),
              Status::success);
    EXPECT_EQ(runs.getRow(0), (BVIRowRuns{{1, 2}}));
}

TEST(SceneBufferMergeTest, AlphaThresholds)
{
    struct Case {
        BVIDataType type;
        bool blend;
        // One alpha per column, 0 to 3, set through BVISample so each type's bytes are produced
        // the same way.
        std::vector<double> alphas;
        BVIRowRuns expected;
    };
    // Without blending alpha must exceed the midpoint (127 for UINT8, 0 for SINT8, 32767 for
    // UINT16, 0 for SINT16, 0.5 for FLOAT32); with blending any alpha above the type's minimum
    // counts, so UINT8 alpha 127 is left out in one row and kept in the next.
    const Case cases[] = {
        {UINT8, false, {0, 127, 128, 255}, {{2, 3}}},
        {UINT8, true, {0, 127, 128, 255}, {{1, 3}}},
        {SINT8, false, {-128, -1, 0, 1}, {{3, 3}}},
        {SINT8, true, {-128, -1, 0, 1}, {{1, 3}}},
        {UINT16, false, {32767, 32768, 0, 65535}, {{1, 1}, {3, 3}}},
        {SINT16, false, {0, 1, -5, 32767}, {{1, 1}, {3, 3}}},
        {FLOAT32, false, {0.5, 0.51, 0.0, 1.0}, {{1, 1}, {3, 3}}},
        {FLOAT32, true, {0.0, 0.01, 0.0, 1.0}, {{1, 1}, {3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << getDataTypeName(c.type) << " blend " << c.blend);
        BVISceneBuffer src(BVIPixel(GRAYALPHA, 2, c.type), 4, 1);
        BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, c.type), 4, 1);
        for (std::uint32_t col = 0; col < 4; ++col) {
            // A copy of the band-1 sample properties is used as a scratch value; its bytes are
            // copied into column col, row 0, band 1.
            BVISample alpha = src.getPixelProps().getSample(1);
            alpha.setValueFromDouble(c.alphas[col]);
            std::memcpy(src.getSampleAddress(col, 0, 1), alpha.getValueBytes(),
                        static_cast<std::size_t>(alpha.getByteSize()));
        }
        // Both modes must yield the same runs, since alpha alone decides here.
        for (int mode : {0, 1}) {
            BVIRowRunList runs;
            // Mode 1 with alpha: D is the full-scale constant, so T > D never
            // holds and a zero tolerance keeps every pixel above the threshold.
            ASSERT_EQ(dst.getMergeDataRuns(mode, src, nullptr, nullptr, 1.0, 0.0, c.blend, runs),
                      Status::success);
            EXPECT_EQ(runs.getRow(0), c.expected) << "mode " << mode;
        }
    }
}

TEST(SceneBufferMergeTest, TolerantMode)
{
    // T = sqrt(1.0666.. / (min(mag, 1) + 0.0666..)) x tolerance x bands:
    // 1.2 at magnification 1, 4.8 at magnification 0.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> src;
        std::vector<std::uint8_t> dst;
        bool dstNoData;
        double mag;
        BVIRowRuns expected;
    };
    // In these cases S is the squared distance of the source from no-data (2 gives 4, 3 gives 9).
    // A column is taken when S > T, or when T > D for the destination's D. So column 0 of the
    // first case (S 0, D 2500) is skipped and column 3 (D 0) is taken.
    const Case cases[] = {
        // 0: source no-data; 1: S 1 < T; 2: S 4 > T; 3: destination is no-data.
        {"against destination no-data", {0, 1, 2, 1}, {50, 50, 50, 0}, true, 1.0, {{2, 3}}},
        // T > D: the destination is barely data (D = 1).
        {"weak destination", {1, 1}, {1, 50}, true, 1.0, {{0, 0}}},
        // Without destination no-data D = 65025.
        {"full scale", {0, 1, 2, 3}, {0, 0, 0, 0}, false, 1.0, {{2, 3}}},
        // At low magnification T is four times larger: S 4 < 4.8, S 9 > 4.8.
        {"low magnification", {0, 1, 2, 3}, {0, 0, 0, 0}, false, 0.0, {{3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cols = static_cast<std::uint32_t>(c.src.size());
        BVISceneBuffer src(BVIPixel(GRAYSCALE, 1, UINT8), cols, 1);
        BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), cols, 1);
        putRow<std::uint8_t>(src, 0, 0, c.src);
        putRow<std::uint8_t>(dst, 0, 0, c.dst);
        const BVIPixel noData = grayValue(UINT8, 0);
        BVIRowRunList runs;
        ASSERT_EQ(dst.getMergeDataRuns(1, src, &noData, c.dstNoData ? &noData : nullptr, c.mag,
                                       1.2, false, runs),
                  Status::success);
        EXPECT_EQ(runs.getRow(0), c.expected);

        // The merge copies exactly those pixels.
        std::vector<int> expected(c.dst.begin(), c.dst.end());
        for (const BVIRun& run : c.expected)
            for (std::int32_t col = run.first; col <= run.last; ++col)
                expected[static_cast<std::size_t>(col)] = c.src[static_cast<std::size_t>(col)];
        ASSERT_EQ(dst.mergeFrom(1, src, &noData, c.dstNoData ? &noData : nullptr, nullptr, c.mag,
                                1.2, false),
                  Status::success);
        EXPECT_EQ(grayRow(dst, 0), expected);
    }
}

TEST(SceneBufferMergeTest, TolerantModeWithDestinationAlpha)
{
    // Destination alpha at or below the threshold lets the source in; above
    // it, D = (alpha - 127)^2.
    BVISceneBuffer src(BVIPixel(GRAYSCALE, 1, UINT8), 3, 1);
    BVISceneBuffer dst(BVIPixel(GRAYALPHA, 2, UINT8), 3, 1);
    putRow<std::uint8_t>(src, 0, 0, {1, 1, 1});
    // Band 1 of the destination is its alpha; the grey band is not written.
    putRow<std::uint8_t>(dst, 0, 1, {127, 255, 128});
    const BVIPixel noData = grayValue(UINT8, 0);
    BVIRowRunList runs;
    // S = 1, T = 3: column 1 has D = 16384, column 2 D = 1 < T.
    ASSERT_EQ(dst.getMergeDataRuns(1, src, &noData, nullptr, 1.0, 3.0, false, runs),
              Status::success);
    EXPECT_EQ(runs.getRow(0), (BVIRowRuns{{0, 0}, {2, 2}}));
}

TEST(SceneBufferMergeTest, MaskRunsCombine)
{
    BVISceneBuffer src(BVIPixel(GRAYSCALE, 1, UINT8), 6, 2);
    putRow<std::uint8_t>(src, 0, 0, {1, 0, 3, 4, 5, 6});
    putRow<std::uint8_t>(src, 1, 0, {1, 2, 3, 4, 5, 6});
    const BVIPixel noData = grayValue(UINT8, 0);
    FixedMask mask;
    ASSERT_EQ(mask.m_runs.resize(1), Status::success);
    // The mask has one row covering columns 0 to 3, so nothing in row 1 is selected in either
    // mode.
    mask.m_runs.setRow(0, {{0, 3}});

    struct Case {
        int mode;
        std::vector<int> row0;
        std::vector<int> row1;
    };
    // In mode 0 the data runs of row 0, columns 0 and 2 to 5, meet the mask's 0 to 3, so columns 4
    // and 5 stay 0; column 1 is 0 in the source as well as the destination.
    const Case cases[] = {
        {0, {1, 0, 3, 4, 0, 0}, {0, 0, 0, 0, 0, 0}}, // data runs and mask
        {2, {1, 0, 3, 4, 0, 0}, {0, 0, 0, 0, 0, 0}}, // mask only
    };
    for (const Case& c : cases) {
        BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), 6, 2);
        // This overload takes a scene in place of a magnification, and the mask must receive it
        // with its x and magnification unchanged.
        const BVIScene scene(10, 20, 6, 2, 0.5);
        ASSERT_EQ(dst.mergeFrom(c.mode, src, &noData, nullptr, &mask, scene, 0.0, false),
                  Status::success);
        EXPECT_EQ(grayRow(dst, 0), c.row0) << "mode " << c.mode;
        EXPECT_EQ(grayRow(dst, 1), c.row1) << "mode " << c.mode;
        EXPECT_DOUBLE_EQ(mask.m_scene.getX(), 10);
        EXPECT_DOUBLE_EQ(mask.m_scene.getMagnification(), 0.5);
    }

    // The short form asks the mask for the whole source at that magnification.
    BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), 6, 2);
    // No no-data here and no alpha, so the mask alone limits row 0 to columns 0 to 3.
    ASSERT_EQ(dst.mergeFrom(0, src, nullptr, nullptr, &mask, 0.25, 0.0, false), Status::success);
    EXPECT_DOUBLE_EQ(mask.m_scene.getX(), 0);
    EXPECT_DOUBLE_EQ(mask.m_scene.getWidth(), 6);
    EXPECT_DOUBLE_EQ(mask.m_scene.getHeight(), 2);
    EXPECT_DOUBLE_EQ(mask.m_scene.getMagnification(), 0.25);
    EXPECT_EQ(grayRow(dst, 0), (std::vector<int>{1, 0, 3, 4, 0, 0}));

    // A mask failure comes back unchanged from mergeFrom.
    mask.m_fail = Status::outOfMemory;
    EXPECT_EQ(dst.mergeFrom(0, src, &noData, nullptr, &mask, 1.0, 0.0, false),
              Status::outOfMemory);
}

TEST(SceneBufferMergeTest, MergeBlendsAlphaSources)
{
    BVISceneBuffer src(BVIPixel(RGBA, 4, UINT8), 3, 1);
    BVISceneBuffer dst(BVIPixel(RGB, 3, UINT8), 3, 1);
    putPixel<std::uint8_t>(src, 0, 0, {200, 200, 200, 128});
    putPixel<std::uint8_t>(src, 1, 0, {200, 200, 200, 0});
    putPixel<std::uint8_t>(src, 2, 0, {200, 200, 200, 100});
    for (std::uint32_t c = 0; c < 3; ++c)
        putPixel<std::uint8_t>(dst, c, 0, {100, 100, 100});
    // Mode 0 with blending: every alpha above 0 takes part and is composited.
    ASSERT_EQ(dst.mergeFrom(0, src, nullptr, nullptr, nullptr, 1.0, 0.0, true), Status::success);
    EXPECT_EQ(get<std::uint8_t>(dst, 0, 0, 0), 150);
    EXPECT_EQ(get<std::uint8_t>(dst, 1, 0, 0), 100);
    // v = (155 / 255) 100 + (100 / 255) 200 = 139.2.
    EXPECT_EQ(get<std::uint8_t>(dst, 2, 0, 0), 139);
}

} // namespace
