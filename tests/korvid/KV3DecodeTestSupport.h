/*
 * Supports the decoder tests. makeSamples builds seeded test bands, encodeWithKV3Encoder writes
 * them through KV3Encoder and records the subbands a lossless decode must rebuild, and openFile
 * stacks a container, a plane source and a decoder tool over file bytes. readScene and wholeScene
 * drive reads through a stage. expectLevel compares every sample of a read against referenceLevel,
 * which synthesises the expected subbands back to the requested level, crops the window and passes
 * each value through toSample's clamping or float scaling.
 */
#pragma once
// Helpers of the decoder tests: test images, files opened into a decoder
// tool, whole-scene reads and the values a plain whole-image synthesis
// says a read must give.

#include "base/CheckedMath.h"
#include "core/Pixel.h"
#include "base/ReferenceCounted.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3Container.h"
#include "korvid/decode/KV3DecoderTool.h"
#include "korvid/encode/KV3Encoder.h"
#include "korvid/container/KV3Packet.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/wavelet/KV3WaveletReference.h"
#include "tests/korvid/KV3TestEncoder.h"
#include "support/PassThroughFilter.h"
#include "support/ValueStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace Brevant::KV3DecodeTest {

using KV3TestEncoder::Encoded;
using KV3TestEncoder::Options;
using KV3TestEncoder::SubbandSet;

// A gradient with noise on it, inside [lo, hi].
inline std::vector<KV3CoefficientPlane> makeSamples(std::uint32_t width, std::uint32_t height,
                                                    std::uint16_t bands, std::int32_t lo,
                                                    std::int32_t hi, std::uint32_t seed)
{
    // One generator serves every band, so a seed fixes all planes, and each band's noise depends
    // on how many draws the bands before it used.
    std::mt19937 rng(seed);
    std::vector<KV3CoefficientPlane> planes;
    const double span = static_cast<double>(hi) - lo;
    for (std::uint16_t b = 0; b < bands; ++b) {
        KV3CoefficientPlane plane(width, height);
        std::uniform_real_distribution<double> noise(-0.15, 0.15);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // 0.5 plus at most 0.35 of wave plus at most 0.15 of noise already lies in [0, 1],
                // so the clamp only keeps rounding inside. With lo 0 and hi 255, t of 0.5 gives
                // llround(127.5), that is 128. The band index shifts the phase so the bands
                // differ.
                double t = 0.5 + 0.35 * std::sin((x + 3.0 * b) * 0.21) * std::cos(y * 0.17 + b) +
                           noise(rng);
                t = std::clamp(t, 0.0, 1.0);
                plane.at(x, y) = static_cast<std::int32_t>(lo + std::llround(t * span));
            }
        planes.push_back(std::move(plane));
    }
    return planes;
}

// A whole-image file written by the product encoder from `samples` held as
// a stage of `type` in colour space `cs`; `info` is the header it wrote and
// `expected` the subbands a lossless decode rebuilds.
inline BV_STATUS encodeWithKV3Encoder(const std::vector<KV3CoefficientPlane>& samples, BVIDataType type,
                                      BVIColorSpace cs, const KV3EncoderOptions& options, KV3ImageInfo& info,
                                      Encoded& out)
{
    if (samples.empty())
        return Status::korvidBadArgument;
    // The band count is the number of planes, and the stage size is taken from the first plane.
    const auto bands = static_cast<std::uint16_t>(samples.size());
    StageTest::StageHandle<StageTest::ValueStage> stage(
        new StageTest::ValueStage(samples[0].width, samples[0].height, cs, bands, type));
    for (std::uint16_t b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < samples[b].height; ++y)
            for (std::uint32_t x = 0; x < samples[b].width; ++x)
                stage->set(b, x, y, samples[b].at(x, y));
    auto stream = createMemoryStream();
    if (!stream)
        return Status::outOfMemory;
    if (BV_STATUS st = KV3Encoder::encode(*stage, *stream, options))
        return st;
    // The file bytes are copied out before the container reads the same stream.
    const auto bytes = stream->getData();
    out.file.assign(bytes.begin(), bytes.end());
    KV3FileSimpleContainer container(*stream, true);
    if (BV_STATUS st = container.open())
        return st;
    const KV3HeaderPacket* header = nullptr;
    if (BV_STATUS st = container.getImageHeader(0, header))
        return st;
    if (!header)
        return Status::korvidBadContext;
    // numLevels here is what the encoder chose and wrote. The expected subbands are computed with
    // it, so they follow the file's decomposition.
    info = header->getImageInfo();
    out.expected.assign(bands, {});
    for (std::uint16_t b = 0; b < bands; ++b)
        if (BV_STATUS st = kv3WaveletForward(samples[b], info.numLevels, out.expected[b]))
            return st;
    return Status::success;
}

// A file opened the way a reader opens it: container, plane source, tool.
struct OpenedFile {
    // Members are destroyed in reverse order of declaration, so the tool and the source built over
    // the container go before it. The container owns the stream.
    std::unique_ptr<KV3FileSimpleContainer> container;
    std::unique_ptr<KV3FileSimplePlaneSource> source;
    BVIReference<KV3FileSimpleDecoderTool> tool;
};

inline BV_STATUS openFile(const std::vector<std::uint8_t>& bytes, OpenedFile& out,
                          bool keepOpen = true, std::int32_t mode = 2, std::int32_t imageId = 0)
{
    auto stream = createMemoryStream();
    if (!stream)
        return Status::outOfMemory;
    // A short write gives korvidWriteError, and a failed rewind returns its own status.
    if (!bytes.empty() && stream->writeFrom(bytes) != bytes.size())
        return Status::korvidWriteError;
    if (BV_STATUS st = stream->seek(0, BVIOStreamInf::kSeekStart))
        return st;
    // The container takes the stream, and each later step fills one more member, so on failure out
    // holds the parts built so far.
    out.container = std::make_unique<KV3FileSimpleContainer>(std::move(stream), keepOpen);
    if (BV_STATUS st = out.container->open())
        return st;
    const KV3HeaderPacket* header = nullptr;
    // The header of imageId supplies the image info the plane source is built from. A success that
    // yields no header is reported as korvidBadContext.
    if (BV_STATUS st = out.container->getImageHeader(imageId, header))
        return st;
    if (!header)
        return Status::korvidBadContext;
    out.source =
        std::make_unique<KV3FileSimplePlaneSource>(*out.container, header->getImageInfo(), mode);
    if (BV_STATUS st = out.source->open())
        return st;
    // The tool is attached only after the source has opened.
    out.tool.reset(new KV3FileSimpleDecoderTool(*out.container));
    return out.tool->attach(*out.source);
}

// The whole read protocol into a new buffer of `props`.
inline BV_STATUS readScene(BVIImageStage& stage, const BVIScene& scene, const BVIPixel& props,
                           std::unique_ptr<BVISceneBuffer>& out)
{
    // Both sizes are at least 1, so an empty scene still gets a 1 by 1 buffer.
    const auto cols = static_cast<std::uint32_t>(std::max<std::int64_t>(scene.getNumCols(), 1));
    const auto rows = static_cast<std::uint32_t>(std::max<std::int64_t>(scene.getNumRows(), 1));
    if (BV_STATUS st = BVISceneBuffer::create(props, cols, rows, out))
        return st;
    return stage.read(scene, *out);
}

inline BV_STATUS readScene(BVIImageStage& stage, const BVIScene& scene,
                           std::unique_ptr<BVISceneBuffer>& out)
{
    // Reads with the stage's own pixel properties.
    return readScene(stage, scene, stage.getPixelProps(), out);
}

// The scene of the whole image at a magnification.
inline BVIScene wholeScene(const BVIImage& image, double mag)
{
    std::uint32_t w = 0, h = 0;
    // A failed lookup records a test failure but still returns a scene, sized from whatever w and
    // h then hold (they start at 0).
    EXPECT_EQ(image.getDimensionsAtMagnification(mag, w, h), Status::success);
    return BVIScene(0.0, 0.0, w, h, mag);
}

inline double sampleAt(const BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row,
                       std::uint16_t band)
{
    return buf.getSampleValue(col, row, band);
}

// The raw bytes of every band of a buffer, for identity checks.
inline std::vector<std::uint8_t> bytesOf(const BVISceneBuffer& buf)
{
    // Copies band by band, then row by row. Each row copies the sample byte size times the column
    // count, starting at column 0, so a band's row is taken as one contiguous run.
    std::vector<std::uint8_t> out;
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const std::size_t size = buf.getPixelProps().getSample(b).getByteSize();
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r) {
            const auto* p = static_cast<const std::uint8_t*>(buf.getSampleAddress(0, r, b));
            out.insert(out.end(), p, p + size * buf.getNumCols());
        }
    }
    return out;
}

// Band `band` of the stored image at `level`, rebuilt whole from the
// subbands a decoder sees.
inline KV3CoefficientPlane referenceLevel(const KV3ImageInfo& info, const SubbandSet& expected,
                                          std::uint16_t band, unsigned level)
{
    // Synthesising numLevels minus level minus levelOffset levels gives the image at that level.
    // With 4 levels, an offset of 1 and level 0, three levels are undone.
    const unsigned virtualLevel = level + info.levelOffset;
    KV3CoefficientPlane whole;
    EXPECT_EQ(kv3WaveletReferenceSynthesis(expected[band], info.numLevels - virtualLevel, whole),
              Status::success);
    // The window origin shifts down with the level and rounds down: a windowX0 of 11 starts at
    // column 5 at level 1.
    const std::uint32_t x0 = static_cast<std::uint32_t>(info.windowX0) >> level;
    const std::uint32_t y0 = static_cast<std::uint32_t>(info.windowY0) >> level;
    // The cropped size is the window size as kv3WaveletLevelSize reduces it for the level.
    const std::uint32_t w = kv3WaveletLevelSize(
        static_cast<std::uint32_t>(info.windowX1 - info.windowX0 + 1), level);
    const std::uint32_t h = kv3WaveletLevelSize(
        static_cast<std::uint32_t>(info.windowY1 - info.windowY0 + 1), level);
    KV3CoefficientPlane out(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            out.at(x, y) = whole.at(x0 + x, y0 + y);
    return out;
}

// The sample a coefficient becomes.
inline double toSample(const KV3ImageInfo& info, std::int32_t c, BVIDataType type,
                       std::uint16_t sourceBand)
{
    // Float bands scale and offset the coefficient in float precision before widening to double.
    // at() throws std::out_of_range for a band with no range.
    if (type == FLOAT32) {
        const KV3BandFloatRange& r = info.floatRanges.at(sourceBand);
        const float v = static_cast<float>(c) * r.scale + r.offset;
        return v;
    }
    // Integer types clamp first to the header's dynamic range, then to the type's limits. A
    // coefficient of -4 with range -100 to 100, read as a type whose minimum is 0, becomes 0.
    double v = std::clamp<double>(c, info.dynamicRangeMin, info.dynamicRangeMax);
    return std::clamp(v, getDataTypeMinimum(type), getDataTypeMaximum(type));
}

// Checks a read of the whole image at `level` against the reference.
inline void expectLevel(const KV3ImageInfo& info, const SubbandSet& expected,
                        const BVISceneBuffer& buf, unsigned level,
                        std::uint32_t colOffset = 0, std::uint32_t rowOffset = 0)
{
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const BVISample& sample = buf.getPixelProps().getSample(b);
        // A buffer band may come from any stored band, so its sample index picks the reference
        // plane and the float range.
        const auto source = static_cast<std::uint16_t>(sample.getIndex());
        const KV3CoefficientPlane ref = referenceLevel(info, expected, source, level);
        int mismatches = 0;
        for (std::uint32_t y = 0; y < buf.getNumRows(); ++y)
            for (std::uint32_t x = 0; x < buf.getNumCols(); ++x) {
                // colOffset and rowOffset line up a read that starts inside the image with the
                // matching reference samples.
                const double want =
                    toSample(info, ref.at(colOffset + x, rowOffset + y), sample.getDataType(), source);
                const double got = sampleAt(buf, x, y, b);
                // Samples must match exactly. Only the first three mismatches of a band are
                // reported in detail, but the count covers all of them.
                if (want != got && ++mismatches <= 3)
                    ADD_FAILURE() << "band " << b << " level " << level << " at (" << x << ", " << y
                                  << "): " << got << " instead of " << want;
            }
        EXPECT_EQ(mismatches, 0) << "band " << b << " level " << level;
    }
}

} // namespace Brevant::KV3DecodeTest
