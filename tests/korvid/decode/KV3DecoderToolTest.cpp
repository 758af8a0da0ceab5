/*
 * Checks KV3DecoderTool end to end. Images are encoded, opened with openFile and read back as
 * scenes at each magnification the tool offers. Results are compared with the encoder's expected
 * coefficients, with the original samples where coding is lossless, or with a whole-image decode
 * of the same file. The tests vary layout, sample type, colour transform, band count, threads,
 * strip height, window and level offset. They also cover the read protocol itself: beginRead,
 * readStripInto and endRead, the block row cache that exists only during a read, interrupts,
 * refused headers and the stream's state between steps.
 */
#include "korvid/decode/KV3DecoderTool.h"

#include "core/GeoCoord.h"
#include "base/StatusCodes.h"
#include "tests/korvid/KV3DecodeTestSupport.h"
#include "tests/korvid/KV3TestEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>

namespace Brevant {
namespace {

using namespace KV3DecodeTest;

// One image to encode and decode: size, wavelet levels, block size, bands, sample type, whether
// YIQ is used, layout version and kind, and the worker threads used to read it.
struct LosslessCase {
    const char* name;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t levels;
    std::uint16_t blockSize;
    std::uint16_t bands;
    BVIDataType type;
    bool yiq;
    std::int32_t layoutVersion;
    std::int32_t layoutKind;
    std::int32_t threads;
};

// Besides ordinary sizes, the cases include no levels at all, one column, two rows, a 9-wide image
// with four levels and three levels on a 2 by 2 image.
const LosslessCase kLosslessCases[] = {
    {"grey uint8 v5 interleaved", 37, 29, 2, 8, 1, UINT8, false, 5, 0, 1},
    {"rgb yiq uint8 v1 data-first", 64, 48, 3, 16, 3, UINT8, true, 1, 2, 2},
    {"rgb sint16 v5 data-first", 50, 41, 3, 8, 3, SINT16, false, 5, 2, 4},
    {"rgbk yiq uint16 v1 interleaved", 45, 33, 2, 4, 4, UINT16, true, 1, 0, 3},
    {"grey sint8 v1 raster-block", 40, 36, 1, 32, 1, SINT8, false, 1, 3, 2},
    {"grey float32 v5 interleaved", 33, 70, 4, 8, 1, FLOAT32, false, 5, 0, 1},
    {"no levels", 20, 19, 0, 8, 1, UINT8, false, 5, 0, 2},
    {"rgb yiq sint16 many levels", 70, 52, 5, 8, 3, SINT16, true, 5, 0, 4},
    {"thin, levels down to one pixel", 9, 40, 4, 4, 1, UINT8, false, 1, 2, 2},
    {"one column", 1, 23, 3, 4, 1, UINT8, false, 1, 0, 2},
    {"two rows, rgb", 30, 2, 2, 8, 3, UINT16, true, 5, 0, 1},
    {"2 x 2, levels past one pixel", 2, 2, 3, 4, 1, UINT8, false, 1, 0, 1},
};

struct TypeRange {
    std::int32_t lo;
    std::int32_t hi;
};

// Sample range per type, used both to generate samples and as the header range. Types without a
// case, FLOAT32 among them, use -3000 to 3000.
TypeRange rangeOf(BVIDataType type)
{
    switch (type) {
    case UINT8: return {0, 255};
    case SINT8: return {-128, 127};
    case UINT16: return {0, 65535};
    case SINT16: return {-32768, 32767};
    default: return {-3000, 3000};
    }
}

// Lossless whole-image files come from the product encoder. Raster-block
// layouts, FLOAT32 with chosen ranges, YIQ on signed samples and the
// `special` options (a fixed
// last plane, chosen properties, a plane-0 segment) are beyond it and come
// from the test encoder.
Encoded encodeCase(const LosslessCase& c, KV3ImageInfo& info, const Options* special = nullptr)
{
    const TypeRange range = rangeOf(c.type);
    const bool signedYIQ = c.yiq && (c.type == SINT8 || c.type == SINT16);
    // The product encoder is used whenever it can make the case; otherwise the test encoder writes
    // it.
    if (!special && c.layoutKind != 3 && c.type != FLOAT32 && !signedYIQ) {
        KV3EncoderOptions options;
        options.levels = c.levels;
        options.blockSize = c.blockSize;
        options.layoutVersion = c.layoutVersion;
        options.layoutKind = c.layoutKind;
        options.colorTransform = c.yiq;
        // Four YIQ bands are RGBK and three are RGB. Without YIQ, one band is greyscale and more
        // are multispectral.
        const BVIColorSpace cs = c.yiq ? (c.bands == 4 ? RGBK : RGB) : c.bands == 1 ? GRAYSCALE : MULTISPECTRAL;
        Encoded encoded;
        // The last argument, c.width * 7 + c.bands, is repeated wherever the samples are made
        // again, so the lossless check compares with the same image.
        EXPECT_EQ(encodeWithKV3Encoder(makeSamples(c.width, c.height, c.bands, range.lo, range.hi,
                                                   c.width * 7 + c.bands),
                                       c.type, cs, options, info, encoded),
                  Status::success);
        EXPECT_EQ(isKV3YIQTransform(info.colorTransformCode), c.yiq);
        return encoded;
    }
    // The test encoder takes its header from makeInfo and its layout from the options, with
    // rasterBlocks fixed at 3 and any special options kept.
    info = KV3TestEncoder::makeInfo(c.width, c.height, c.levels, c.blockSize, c.bands, c.type,
                                    range.lo, range.hi);
    if (c.yiq)
        info.colorTransformCode = 7;
    if (c.type == FLOAT32)
        info.floatRanges.assign(c.bands, KV3BandFloatRange{10.0f, 0.0f, 0.0f, 0.5f});
    Options o = special ? *special : Options{};
    o.layoutVersion = c.layoutVersion;
    o.layoutKind = c.layoutKind;
    o.rasterBlocks = 3;
    Encoded encoded;
    EXPECT_EQ(KV3TestEncoder::encode(info, makeSamples(c.width, c.height, c.bands, range.lo,
                                                       range.hi, c.width * 7 + c.bands),
                                     o, encoded),
              Status::success);
    return encoded;
}

TEST(KV3DecoderToolTest, LosslessAtEveryLevel)
{
    for (const LosslessCase& c : kLosslessCases) {
        SCOPED_TRACE(c.name);
        KV3ImageInfo info;
        const Encoded encoded = encodeCase(c, info);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        KV3FileSimpleDecoderTool& tool = *file.tool;
        tool.setMaxWorkerThreads(c.threads);
        EXPECT_EQ(tool.getWidth(), c.width);
        EXPECT_EQ(tool.getHeight(), c.height);
        EXPECT_EQ(tool.getPixelProps().getNumSamples(), c.bands);
        // The minimum magnification is 2^-levels, 0.125 for three levels; the maximum, 1048576, is
        // 2^20.
        EXPECT_EQ(tool.getMinMagnification(), std::ldexp(1.0, -c.levels));
        EXPECT_EQ(tool.getMaxMagnification(), 1048576.0);

        for (unsigned level = 0; level <= c.levels; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            // Level n is read at magnification 2^-n.
            const double mag = std::ldexp(1.0, -static_cast<int>(level));
            std::unique_ptr<BVISceneBuffer> buf;
            ASSERT_EQ(readScene(tool, wholeScene(tool, mag), buf), Status::success);
            expectLevel(info, encoded.expected, *buf, level);
            // FLOAT32 is left out of the direct sample comparison; expectLevel above still checks
            // it.
            if (level == 0 && c.type != FLOAT32) {
                // Lossless: the samples themselves.
                const TypeRange range = rangeOf(c.type);
                const auto samples = makeSamples(c.width, c.height, c.bands, range.lo, range.hi,
                                                 c.width * 7 + c.bands);
                // At level 0, every fifth row of every band is compared with the generated
                // samples.
                for (std::uint16_t b = 0; b < c.bands; ++b)
                    for (std::uint32_t y = 0; y < c.height; y += 5)
                        for (std::uint32_t x = 0; x < c.width; ++x)
                            ASSERT_EQ(sampleAt(*buf, x, y, b), samples[b].at(x, y));
            }
        }
    }
}


// A three-band YIQ UInt8 image, read with two threads and shared by several tests.
const LosslessCase kColour = {"rgb yiq", 53, 47, 3, 8, 3, UINT8, true, 5, 0, 2};

// Reads the whole image at a level.
std::unique_ptr<BVISceneBuffer> readWhole(KV3DecoderTool& tool, unsigned level)
{
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(readScene(tool, wholeScene(tool, std::ldexp(1.0, -static_cast<int>(level))), buf),
              Status::success);
    return buf;
}

TEST(KV3DecoderToolTest, StripsAndRegionsEqualTheWholeDecode)
{
    KV3ImageInfo info;
    const Encoded encoded = encodeCase(kColour, info);
    OpenedFile file;
    ASSERT_EQ(openFile(encoded.file, file), Status::success);
    KV3DecoderTool& tool = *file.tool;
    struct Region {
        unsigned level;
        std::uint32_t x, y, w, h, strip;
    };
    // Strip heights run from 1 row to 64, more than the image's 47 rows. The regions include
    // single rows, single columns and the last pixel at (52, 46).
    const Region regions[] = {
        {0, 0, 0, 53, 47, 1},   {0, 0, 0, 53, 47, 7},  {0, 0, 0, 53, 47, 64},
        {0, 10, 23, 17, 1, 16}, {0, 21, 9, 1, 30, 3},  {0, 5, 6, 40, 33, 2},
        {0, 52, 46, 1, 1, 5},   {1, 3, 4, 20, 15, 4},  {1, 0, 11, 27, 13, 5},
        {2, 1, 1, 11, 10, 3},   {0, 17, 0, 9, 47, 13},
    };
    // Whole decodes at levels 0 to 2 are the reference for every region read at the same level.
    std::unique_ptr<BVISceneBuffer> whole[3];
    for (unsigned level = 0; level < 3; ++level)
        whole[level] = readWhole(tool, level);
    for (const Region& r : regions) {
        SCOPED_TRACE(testing::Message() << "level " << r.level << " region " << r.x << "," << r.y
                                        << " " << r.w << "x" << r.h << " strips of " << r.strip);
        // Each region is read with its own strip height, set just before the read.
        ASSERT_EQ(tool.setStripHeight(r.strip), Status::success);
        std::unique_ptr<BVISceneBuffer> buf;
        const double mag = std::ldexp(1.0, -static_cast<int>(r.level));
        ASSERT_EQ(readScene(tool, BVIScene(r.x, r.y, r.w, r.h, mag), buf), Status::success);
        for (std::uint16_t b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < r.h; ++y)
                for (std::uint32_t x = 0; x < r.w; ++x)
                    ASSERT_EQ(sampleAt(*buf, x, y, b), sampleAt(*whole[r.level], r.x + x, r.y + y, b));
        // Nothing of a read is kept after it.
        EXPECT_EQ(tool.getBlockRowCache(), nullptr);
    }
}

TEST(KV3DecoderToolTest, MagnificationsAboveOneRepeatPixels)
{
    KV3ImageInfo info;
    const Encoded encoded = encodeCase(kColour, info);
    OpenedFile file;
    ASSERT_EQ(openFile(encoded.file, file), Status::success);
    KV3DecoderTool& tool = *file.tool;
    tool.setMaxWorkerThreads(2);
    const auto full = readWhole(tool, 0);
    struct Zoom {
        int power;
        double x, y, w, h;
        std::uint32_t strip;
    };
    // Regions are given in magnified coordinates. At 2^20 the region starts at 2^20 * 52 + 7,
    // inside the last column 52, and all its 6 columns stay in that column.
    const Zoom zooms[] = {
        {1, 0, 0, 106, 94, 16}, {1, 13, 7, 31, 20, 3}, {2, 5, 3, 40, 29, 7},
        {3, 100, 60, 33, 17, 1}, {20, 1048576.0 * 52 + 7, 1048576.0 * 46 + 3, 6, 5, 2},
    };
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(testing::Message() << "mag 2^" << z.power);
        ASSERT_EQ(tool.setStripHeight(z.strip), Status::success);
        const double mag = std::ldexp(1.0, z.power);
        std::unique_ptr<BVISceneBuffer> buf;
        const BVIScene scene(z.x, z.y, z.w, z.h, mag);
        ASSERT_EQ(readScene(tool, scene, buf), Status::success);
        // Output pixel (x, y) maps back to full-resolution pixel ((c0 + x) >> power, (r0 + y) >>
        // power); at power 1, column 13 reads column 6.
        const std::int64_t c0 = scene.getUpperLeftCol();
        const std::int64_t r0 = scene.getUpperLeftRow();
        for (std::uint16_t b = 0; b < 3; ++b)
            for (std::uint32_t y = 0; y < buf->getNumRows(); ++y)
                for (std::uint32_t x = 0; x < buf->getNumCols(); ++x)
                    ASSERT_EQ(sampleAt(*buf, x, y, b),
                              sampleAt(*full, static_cast<std::uint32_t>((c0 + x) >> z.power),
                                       static_cast<std::uint32_t>((r0 + y) >> z.power), b));
    }
    std::unique_ptr<BVISceneBuffer> buf;
    // 2^21 lies above the maximum of 2^20, and 3.0 is refused although it lies between the minimum
    // and the maximum.
    EXPECT_EQ(readScene(tool, BVIScene(0, 0, 4, 4, std::ldexp(1.0, 21)), buf),
              Status::magnificationOutOfRange);
    EXPECT_EQ(readScene(tool, BVIScene(0, 0, 4, 4, 3.0), buf), Status::magnificationOutOfRange);
}

TEST(KV3DecoderToolTest, ThreadCountsGiveIdenticalBytes)
{
    // kColour and cases 2 and 3 cover three and four bands, signed and unsigned 16-bit samples,
    // with and without YIQ.
    const LosslessCase cases[] = {kColour, kLosslessCases[2], kLosslessCases[3]};
    for (const LosslessCase& c : cases) {
        SCOPED_TRACE(c.name);
        KV3ImageInfo info;
        Options lossy;
        // The lossy options stop at plane 26. Because options are passed, encodeCase always uses
        // the test encoder here.
        lossy.lastPlane = 26;
        lossy.rawPlanes = 0x0F000000;
        const Encoded encoded = encodeCase(c, info, &lossy);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        for (unsigned level = 0; level < 2; ++level) {
            std::vector<std::uint8_t> first;
            for (std::int32_t threads : {1, 2, 4}) {
                file.tool->setMaxWorkerThreads(threads);
                EXPECT_EQ(file.tool->getMaxWorkerThreads(), threads);
                // The one-thread decode is the reference, and two or four threads must give the
                // same bytes.
                const auto bytes = bytesOf(*readWhole(*file.tool, level));
                if (threads == 1)
                    first = bytes;
                else
                    EXPECT_EQ(bytes, first) << threads << " threads, level " << level;
            }
        }
        // Zero threads is accepted and reads back as at least one.
        file.tool->setMaxWorkerThreads(0);
        EXPECT_GE(file.tool->getMaxWorkerThreads(), 1);
    }
}

TEST(KV3DecoderToolTest, TruncatedPlanesDecodeToTheMidPoints)
{
    // Each last plane is tried on a greyscale, a YIQ colour and a FLOAT32 image. expectLevel
    // compares each level with the values the encoder recorded for that truncation.
    const std::uint32_t lastPlanes[] = {20, 24, 27, 30};
    for (std::uint32_t lastPlane : lastPlanes) {
        for (const LosslessCase& c : {kLosslessCases[0], kColour, kLosslessCases[5]}) {
            SCOPED_TRACE(testing::Message() << c.name << " last plane " << lastPlane);
            KV3ImageInfo info;
            Options lossy;
            lossy.lastPlane = lastPlane;
            lossy.rawPlanes = 0x00F00000;
            const Encoded encoded = encodeCase(c, info, &lossy);
            OpenedFile file;
            ASSERT_EQ(openFile(encoded.file, file), Status::success);
            file.tool->setMaxWorkerThreads(c.threads);
            for (unsigned level = 0; level < 2; ++level)
                expectLevel(info, encoded.expected, *readWhole(*file.tool, level), level);
        }
    }
}

TEST(KV3DecoderToolTest, WindowsAndLevelOffsets)
{
    struct WindowCase {
        std::uint8_t offset;
        std::int32_t x0, y0, x1, y1;
    };
    // Windows inside the 80 by 60 image with level offsets 0 to 2; the last case is the whole
    // image.
    const WindowCase cases[] = {
        {0, 7, 5, 60, 40}, {1, 3, 2, 30, 25}, {1, 0, 0, 39, 29}, {2, 2, 1, 17, 13}, {0, 0, 0, 79, 59},
    };
    for (const WindowCase& w : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << int{w.offset} << " window " << w.x0 << ","
                                        << w.y0 << " .. " << w.x1 << "," << w.y1);
        KV3ImageInfo info = KV3TestEncoder::makeInfo(80, 60, 3, 8, 3, UINT8, 0, 255);
        info.colorTransformCode = 10;
        info.levelOffset = w.offset;
        info.windowX0 = w.x0;
        info.windowY0 = w.y0;
        info.windowX1 = w.x1;
        info.windowY1 = w.y1;
        Encoded encoded;
        ASSERT_EQ(KV3TestEncoder::encode(info, makeSamples(80, 60, 3, 0, 255, 5), {}, encoded),
                  Status::success);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        KV3DecoderTool& tool = *file.tool;
        // Window corners are inclusive, so x from 7 to 60 gives a width of 54.
        EXPECT_EQ(tool.getWidth(), static_cast<std::uint32_t>(w.x1 - w.x0 + 1));
        EXPECT_EQ(tool.getHeight(), static_cast<std::uint32_t>(w.y1 - w.y0 + 1));
        // Each level offset takes one of the three coded levels away from what the tool offers:
        // offset 2 leaves one level and a minimum magnification of 0.5.
        const unsigned levels = 3u - w.offset;
        EXPECT_EQ(tool.getMinMagnification(), std::ldexp(1.0, -static_cast<int>(levels)));
        for (unsigned level = 0; level <= levels; ++level) {
            SCOPED_TRACE(testing::Message() << "level " << level);
            std::unique_ptr<BVISceneBuffer> buf;
            const BV_STATUS st =
                readScene(tool, wholeScene(tool, std::ldexp(1.0, -static_cast<int>(level))), buf);
            // A level that is 2 pixels or fewer in either direction at level plus offset must be
            // refused with korvidBadArgument instead of decoded.
            if (kv3WaveletLevelSize(80, level + w.offset) <= 2 ||
                kv3WaveletLevelSize(60, level + w.offset) <= 2) {
                EXPECT_EQ(st, Status::korvidBadArgument);
                continue;
            }
            ASSERT_EQ(st, Status::success);
            expectLevel(info, encoded.expected, *buf, level);
        }
        // The window holds what the whole virtual image has there.
        const auto whole = readWhole(tool, 0);
        {
            // The reference applies the forward transform with three levels to the full 80 by 60
            // samples. It then takes level 0 through referenceLevel, which must match the windowed
            // decode at every pixel.
            SubbandSet unmasked(3);
            const auto samples = makeSamples(80, 60, 3, 0, 255, 5);
            for (std::uint16_t b = 0; b < 3; ++b)
                ASSERT_EQ(kv3WaveletForward(samples[b], 3, unmasked[b]), Status::success);
            int differ = 0;
            // Mismatches are counted over all bands, so one failure reports how many pixels
            // differ.
            for (std::uint16_t b = 0; b < 3; ++b) {
                const KV3CoefficientPlane ref = referenceLevel(info, unmasked, b, 0);
                for (std::uint32_t y = 0; y < ref.height; ++y)
                    for (std::uint32_t x = 0; x < ref.width; ++x)
                        differ += toSample(info, ref.at(x, y), UINT8, b) != sampleAt(*whole, x, y, b);
            }
            EXPECT_EQ(differ, 0);
        }
        std::unique_ptr<BVISceneBuffer> part;
        // A 9 by 6 part at (2, 3) must equal the same pixels of the whole decode.
        ASSERT_EQ(readScene(tool, BVIScene(2, 3, 9, 6, 1.0), part), Status::success);
        for (std::uint32_t y = 0; y < 6; ++y)
            for (std::uint32_t x = 0; x < 9; ++x)
                ASSERT_EQ(sampleAt(*part, x, y, 1), sampleAt(*whole, x + 2, y + 3, 1));
        // Nothing past the window.
        EXPECT_EQ(readScene(tool, BVIScene(0, 0, tool.getWidth() + 1.0, 2, 1.0), part),
                  Status::sceneOutOfRange);
    }
}

// Builds pixel properties for the listed bands of all, in the listed order.
BVIPixel selectBands(const BVIPixel& all, std::vector<std::uint16_t> bands)
{
    return BVIPixel(all, bands.data(), static_cast<std::uint16_t>(bands.size()));
}

TEST(KV3DecoderToolTest, BandSubsets)
{
    for (bool yiq : {false, true}) {
        LosslessCase c = kLosslessCases[3];
        c.yiq = yiq;
        SCOPED_TRACE(testing::Message() << "yiq " << yiq);
        KV3ImageInfo info;
        const Encoded encoded = encodeCase(c, info);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        KV3DecoderTool& tool = *file.tool;
        const auto whole = readWhole(tool, 1);
        // Subsets include reordered bands and all four bands in a new order; sample i of the
        // result must be band subset[i] of the whole decode.
        const std::vector<std::uint16_t> subsets[] = {{2, 0}, {1}, {3}, {3, 1, 0, 2}, {0, 3}};
        for (const auto& subset : subsets) {
            std::unique_ptr<BVISceneBuffer> buf;
            const BVIPixel props = selectBands(tool.getPixelProps(), subset);
            ASSERT_EQ(readScene(tool, wholeScene(tool, 0.5), props, buf), Status::success);
            for (std::uint16_t i = 0; i < subset.size(); ++i)
                for (std::uint32_t y = 0; y < buf->getNumRows(); ++y)
                    for (std::uint32_t x = 0; x < buf->getNumCols(); ++x)
                        ASSERT_EQ(sampleAt(*buf, x, y, i), sampleAt(*whole, x, y, subset[i]))
                            << "band " << subset[i] << " of a subset of " << subset.size();
        }
        std::unique_ptr<BVISceneBuffer> buf;
        // A band named twice is refused.
        EXPECT_EQ(readScene(tool, wholeScene(tool, 1.0),
                            selectBands(tool.getPixelProps(), {1, 2, 1}), buf),
                  Status::korvidBadBandSelection);
    }
}

TEST(KV3DecoderToolTest, HeaderRangeBoundsEverySample)
{
    // The last plane is 31, then 22. The header range is 10 to 200 while the samples span 0 to
    // 255.
    for (std::uint32_t lastPlane : {31u, 22u}) {
        KV3ImageInfo info = KV3TestEncoder::makeInfo(45, 38, 3, 8, 1, UINT8, 10, 200);
        Options options;
        options.lastPlane = lastPlane;
        Encoded encoded;
        ASSERT_EQ(KV3TestEncoder::encode(info, makeSamples(45, 38, 1, 0, 255, 3), options, encoded),
                  Status::success);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        for (unsigned level = 0; level <= 3; ++level) {
            std::unique_ptr<BVISceneBuffer> buf;
            // Levels that cannot be read are skipped.
            if (readScene(*file.tool, wholeScene(*file.tool, std::ldexp(1.0, -static_cast<int>(level))),
                          buf) != Status::success)
                continue;
            double lo = 255, hi = 0;
            for (std::uint32_t y = 0; y < buf->getNumRows(); ++y)
                for (std::uint32_t x = 0; x < buf->getNumCols(); ++x) {
                    lo = std::min(lo, sampleAt(*buf, x, y, 0));
                    hi = std::max(hi, sampleAt(*buf, x, y, 0));
                }
            EXPECT_GE(lo, 10);
            EXPECT_LE(hi, 200);
            // Only the full-resolution level with every plane is expected to reach both ends of
            // the range exactly.
            if (level == 0 && lastPlane == 31) {
                EXPECT_EQ(lo, 10);
                EXPECT_EQ(hi, 200);
            }
        }
    }
}

TEST(KV3DecoderToolTest, ThirtyTwoBitSamplesAreDecoded)
{
    for (BVIDataType type : {UINT32, SINT32}) {
        // The samples span -100000 to 100000, wider than the header range of 0 or -70000 up to
        // 90000.
        KV3ImageInfo info = KV3TestEncoder::makeInfo(30, 27, 2, 8, 1, type, type == UINT32 ? 0 : -70000,
                                                     90000);
        Encoded encoded;
        ASSERT_EQ(KV3TestEncoder::encode(info, makeSamples(30, 27, 1, -100000, 100000, 4), {}, encoded),
                  Status::success);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        for (unsigned level = 0; level <= 2; ++level)
            expectLevel(info, encoded.expected, *readWhole(*file.tool, level), level);
    }
}

TEST(KV3DecoderToolTest, PlaneZeroFailsTheRead)
{
    Options options;
    options.addPlaneZero = true;
    KV3ImageInfo info;
    const Encoded encoded = encodeCase(kColour, info, &options);
    OpenedFile file;
    ASSERT_EQ(openFile(encoded.file, file), Status::success);
    // The corrupt plane is reported with one thread and with four.
    for (std::int32_t threads : {1, 4}) {
        file.tool->setMaxWorkerThreads(threads);
        std::unique_ptr<BVISceneBuffer> buf;
        EXPECT_EQ(readScene(*file.tool, wholeScene(*file.tool, 1.0), buf), Status::korvidCorruptFile);
    }
}

class StopAfter final : public BVIInterruptDelegate {
public:
    explicit StopAfter(int n) : m_n(n) {}
    // Returns 8040 on the n-th call and on every call after it.
    BV_STATUS checkInterrupt() override { return ++calls >= m_n ? 8040u : 0u; }
    std::atomic<int> calls{0};

private:
    int m_n;
};

TEST(KV3DecoderToolTest, InterruptEndsTheRead)
{
    KV3ImageInfo info;
    const Encoded encoded = encodeCase(kColour, info);
    OpenedFile file;
    ASSERT_EQ(openFile(encoded.file, file), Status::success);
    for (std::int32_t threads : {1, 4}) {
        // Stopping at the first, fifth or fortieth check each ends the read with the delegate's
        // status.
        for (int after : {1, 5, 40}) {
            StopAfter stop(after);
            file.tool->setInterruptDelegate(&stop);
            file.tool->setMaxWorkerThreads(threads);
            std::unique_ptr<BVISceneBuffer> buf;
            EXPECT_EQ(readScene(*file.tool, wholeScene(*file.tool, 1.0), buf), 8040u);
            // The delegate is removed before stop goes out of scope. The final read without a
            // delegate succeeds, so an interrupted read leaves the tool usable.
            file.tool->setInterruptDelegate(nullptr);
        }
    }
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(readScene(*file.tool, wholeScene(*file.tool, 1.0), buf), Status::success);
}

TEST(KV3DecoderToolTest, MemoryFollowsTheRegionWidth)
{
    // held gets the samples cached and buffered while rows 20 to 27 are read, for images 64 and
    // 640 rows tall.
    std::uint64_t held[2] = {};
    const std::uint32_t heights[2] = {64, 640};
    for (int i = 0; i < 2; ++i) {
        KV3ImageInfo info = KV3TestEncoder::makeInfo(48, heights[i], 3, 8, 1, UINT8, 0, 255);
        Encoded encoded;
        ASSERT_EQ(KV3TestEncoder::encode(info, makeSamples(48, heights[i], 1, 0, 255, 8), {}, encoded),
                  Status::success);
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file), Status::success);
        KV3DecoderTool& tool = *file.tool;
        // Strip height 4 splits the 8-row scene in two, and only the first strip is read before
        // measuring.
        ASSERT_EQ(tool.setStripHeight(4), Status::success);
        const BVIScene scene(0, 20, 48, 8, 1.0);
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(BVISceneBuffer::create(tool.getPixelProps(), 48, 8, buf), Status::success);
        // The block row cache exists between beginRead and endRead; it is checked to be present
        // during the strip and gone after endRead.
        ASSERT_EQ(tool.beginRead(tool.getPixelProps(), scene), Status::success);
        BVISceneBuffer strip(*buf, 0, 0, 48, 4);
        ASSERT_EQ(tool.readStripInto(strip, BVIScene(0, 20, 48, 4, 1.0)), Status::success);
        ASSERT_NE(tool.getBlockRowCache(), nullptr);
        held[i] = tool.getBlockRowCache()->getCachedSampleCount() +
                  tool.getWaveletDecoder()->getBufferedSampleCount();
        ASSERT_EQ(tool.endRead(), Status::success);
        EXPECT_EQ(tool.getBlockRowCache(), nullptr);
    }
    // What is held depends on the region's width, not the image's height, and stays under 48 * 8 *
    // 13 * 2 = 9984 samples.
    EXPECT_EQ(held[0], held[1]);
    EXPECT_LT(held[1], 48u * 8 * 13 * 2);
}

TEST(KV3DecoderToolTest, StreamIsClosedBetweenStepsUnlessKept)
{
    KV3ImageInfo info;
    const Encoded encoded = encodeCase(kLosslessCases[0], info);
    std::vector<std::uint8_t> first;
    for (bool keepOpen : {true, false}) {
        OpenedFile file;
        ASSERT_EQ(openFile(encoded.file, file, keepOpen), Status::success);
        // With keepOpen false the container's stream is closed after the read, and both ways give
        // identical bytes.
        const auto bytes = bytesOf(*readWhole(*file.tool, 0));
        EXPECT_EQ(file.container->getStream().isOpen(), keepOpen);
        if (keepOpen)
            first = bytes;
        else
            EXPECT_EQ(bytes, first);
    }
}

TEST(KV3DecoderToolTest, AttachSetsPropertiesAndRefusesWhatItCannotDecode)
{
    KV3ImageProperties props;
    // The upper-left corner is 500, 7000 and the resolution 2.5; the tool reports the y resolution
    // as -2.5.
    props.geoTransform = std::array<double, 6>{500.0, 7000.0, 0.0, 0.0, 2.5, 2.5};
    props.noData = KV3PixelRecord{KV3PixelRecord::kUInt8, {1, 2, 3}};
    KV3ImageInfo info;
    Options options;
    options.properties = props;
    const Encoded encoded = encodeCase(kColour, info, &options);
    OpenedFile file;
    ASSERT_EQ(openFile(encoded.file, file), Status::success);
    KV3DecoderTool& tool = *file.tool;
    // Geocoordinates come from the properties' geotransform, so they are not implicit.
    EXPECT_FALSE(tool.isGeoCoordImplicit());
    EXPECT_EQ(tool.getGeoCoord().getULX(), 500.0);
    EXPECT_EQ(tool.getGeoCoord().getULY(), 7000.0);
    EXPECT_EQ(tool.getGeoCoord().getXRes(), 2.5);
    EXPECT_EQ(tool.getGeoCoord().getYRes(), -2.5);
    ASSERT_NE(tool.getNoDataPixel(), nullptr);
    EXPECT_EQ(tool.getNoDataPixel()->getSample(2).getValueAsDouble(), 3.0);
    EXPECT_EQ(tool.getBackgroundPixel(), nullptr);
    EXPECT_EQ(tool.getPixelProps().getColorSpace(), RGB);
    EXPECT_EQ(tool.getMaxDynamicRange().getSample(0).getValueAsDouble(), 255.0);
    // Without a setStripHeight call the strip height is 16.
    EXPECT_EQ(tool.getStripHeight(), 16u);

    struct Refused {
        const char* name;
        void (*change)(KV3ImageInfo&);
        BV_STATUS status;
    };
    // Each header change on its own must make openFile fail with the status listed.
    const Refused refused[] = {
        {"filter field 1", [](KV3ImageInfo& i) { i.filterField1 = 1; }, Status::korvidBadArgument},
        {"filter field 2", [](KV3ImageInfo& i) { i.filterField2 = 3; }, Status::korvidBadArgument},
        {"colour code", [](KV3ImageInfo& i) { i.colorCode = 2; }, Status::unsupportedColorSpace},
        {"data type", [](KV3ImageInfo& i) { i.dataTypeCode = 11; }, Status::unsupportedDataType},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.name);
        KV3ImageInfo bad = KV3TestEncoder::makeInfo(20, 20, 1, 8, 1, UINT8, 0, 255);
        r.change(bad);
        Encoded e;
        ASSERT_EQ(KV3TestEncoder::encode(bad, makeSamples(20, 20, 1, 0, 255, 1), {}, e),
                  Status::success);
        OpenedFile f;
        EXPECT_EQ(openFile(e.file, f), r.status);
    }
    // No read without a client.
    BVIReference<KV3DecoderTool> bare(new KV3DecoderTool());
    // A tool built directly, without openFile, reports that it is not attached.
    EXPECT_FALSE(bare->isAttached());
}

} // namespace
} // namespace Brevant
