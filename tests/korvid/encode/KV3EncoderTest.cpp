// Encodes test stages and decodes the files again through the container, the
// plane store, the block coder, the inverse colour transform and the
// reference synthesis.

#include "core/Delegates.h"
#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "core/SceneBuffer.h"
#include "korvid/container/KV3Container.h"
#include "korvid/decode/KV3DecoderTool.h"
#include "korvid/encode/KV3Encoder.h"
#include "korvid/KV3EncoderTestSupport.h"
#include "korvid/container/KV3MetadataBlockWriter.h"
#include "korvid/container/KV3Packet.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"
#include "support/PassThroughFilter.h"
#include "support/TempDir.h"
#include "support/ValueStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using StageTest::StageHandle;
using StageTest::ValueStage;
using KV3RefDecode::Decoded;
using KV3RefDecode::decodeFile;

// Encodes the stage into a fresh memory stream, checks the status against `expected` and returns a
// copy of whatever bytes were written, so a failing encode still yields a vector and the caller's
// own assertions carry the failure.
std::vector<std::uint8_t> encodeToBytes(BVIImageStage& stage, const KV3EncoderOptions& options,
                                        BV_STATUS expected = Status::success)
{
    auto stream = createMemoryStream();
    EXPECT_EQ(KV3Encoder::encode(stage, *stream, options), expected);
    const auto data = stream->getData();
    return {data.begin(), data.end()};
}

// Lower bound for the values makeStage generates: the signed integer types use their full range,
// FLOAT32 uses -1000 so float samples span [-1000, 1000] together with typeMax, and every other
// type starts at 0.
double typeMin(BVIDataType type)
{
    switch (type) {
    case SINT8: return -128;
    case SINT16: return -32768;
    case FLOAT32: return -1000;
    default: return 0;
    }
}

// Upper bound paired with typeMin; types not listed, FLOAT32 among them, fall to 1000, so any type
// missing from both switches gets [0, 1000].
double typeMax(BVIDataType type)
{
    switch (type) {
    case UINT8: return 255;
    case SINT8: return 127;
    case UINT16: return 65535;
    case SINT16: return 32767;
    default: return 1000;
    }
}

// Picks the stage's colour space from the band count: 1 grey, 3 RGB, 4 RGBA, and any other count,
// such as the 2-band cases, MULTISPECTRAL.
BVIColorSpace colorSpaceFor(std::uint16_t bands)
{
    return bands == 1 ? GRAYSCALE : bands == 3 ? RGB : bands == 4 ? RGBA : MULTISPECTRAL;
}

// A stage with smooth content, noise and a few full-range samples, so that
// every plane and both signs occur.
StageHandle<ValueStage> makeStage(std::uint32_t width, std::uint32_t height, std::uint16_t bands,
                                  BVIDataType type, std::uint32_t seed = 1)
{
    StageHandle<ValueStage> stage(new ValueStage(width, height, colorSpaceFor(bands), bands, type));
    // Seeded generator, so the same arguments always give the same image and separate encodes of
    // it can be compared byte for byte.
    std::mt19937 rng(seed);
    const double lo = typeMin(type), hi = typeMax(type);
    for (std::uint16_t b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // sin lies in [-1, 1], so t stays in [0.1, 0.9] of the type's range; adding the
                // band number shifts the phase so the bands differ.
                const double t = 0.5 + 0.4 * std::sin(0.1 * x + 0.07 * y + b);
                // Adds integer noise from -8 to +8, since rng() % 17 is 0..16. Example for UINT8
                // with t = 0.5: 0 + 255 * 0.5 = 127.5, and the noise gives 119.5 to 135.5 before
                // rounding.
                double v = lo + (hi - lo) * t + static_cast<double>(rng() % 17) - 8.0;
                // About one sample in 97 becomes exactly the lower or upper bound, so the type's
                // extremes, and negative values for the signed types, occur in the data.
                if (rng() % 97 == 0)
                    v = rng() % 2 ? lo : hi;
                // Keeps the noisy value inside the bounds the type can hold.
                v = std::clamp(v, lo, hi);
                // Float samples gain 0, 0.25, 0.5 or 0.75 and are narrowed to float so the stored
                // value is exact; integer types are rounded so their round trip can be checked
                // with equality.
                if (type == FLOAT32)
                    v = static_cast<float>(v + 0.25 * (rng() % 4));
                else
                    v = std::round(v);
                stage->set(b, x, y, v);
            }
    return stage;
}

// Every sample of the stage, band by band.
std::vector<std::vector<double>> readStage(ValueStage& stage)
{
    // Reads the whole image at magnification 1.0 into one scene buffer; the result has one vector
    // per band, each holding width * height values in row-major order (index y * width + x), the
    // order the reference decoder's bands use too.
    const std::uint32_t w = stage.getWidth(), h = stage.getHeight();
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(BVISceneBuffer::create(stage.getPixelProps(), w, h, buf), 0u);
    EXPECT_EQ(stage.read(BVIScene(0, 0, w, h, 1.0), *buf), 0u);
    std::vector<std::vector<double>> out(stage.getPixelProps().getNumSamples());
    for (std::uint16_t b = 0; b < out.size(); ++b) {
        // One sample object of the band's type is reused to read the raw bytes at each address as
        // a double.
        BVISample s = stage.getPixelProps().getSample(b);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                s.setValueBytes(buf->getSampleAddress(x, y, b));
                out[b].push_back(s.getValueAsDouble());
            }
    }
    return out;
}

// One lossless case; a negative `levels` leaves the choice to the encoder, which the test then
// checks against defaultLevels, and version and kind go to layoutVersion and layoutKind.
struct RoundTripCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bands;
    BVIDataType type;
    int levels;
    std::uint16_t block;
    std::int32_t version;
    std::int32_t kind;
    KorvidGeneration generation;
};

TEST(KV3EncoderTest, LosslessRoundTrips)
{
    constexpr auto KV3 = KorvidGeneration::KV3;
    constexpr auto KV4 = KorvidGeneration::KV4;
    // Odd sizes, 1 to 4 bands, the integer types, levels 0 to 4 plus -1 for the default, block
    // sizes 4 to 64, layout versions 1 and 5 and kinds 0 and 2, spread over both generations; the
    // 3 x 200 case is far taller than wide.
    const RoundTripCase cases[] = {
        {37, 29, 1, UINT8, 2, 8, 1, 0, KV4},
        {37, 29, 1, UINT8, 0, 16, 5, 2, KV3},
        {64, 48, 3, UINT8, 3, 8, 1, 2, KV4},
        {50, 41, 3, UINT16, 2, 16, 5, 0, KV4},
        {33, 35, 4, UINT8, 2, 8, 5, 2, KV3},
        {40, 23, 4, UINT16, 1, 32, 1, 0, KV4},
        {45, 31, 1, SINT8, 3, 4, 1, 0, KV3},
        {31, 45, 2, SINT16, 2, 8, 5, 0, KV4},
        {100, 100, 1, UINT16, 2, 8, 1, 0, KV4},
        {17, 9, 3, SINT16, -1, 64, 1, 2, KV4},
        {130, 70, 3, UINT8, -1, 64, 1, 0, KV4},
        {3, 200, 1, UINT8, 4, 8, 1, 0, KV4},
    };
    for (const RoundTripCase& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.width) + "x" + std::to_string(tc.height) + " bands " +
                     std::to_string(tc.bands) + " type " + std::to_string(tc.type) + " levels " +
                     std::to_string(tc.levels) + " block " + std::to_string(tc.block) + " layout " +
                     std::to_string(tc.version) + "/" + std::to_string(tc.kind));
        // The seed comes from width plus bands, so content changes with the shape.
        auto stage = makeStage(tc.width, tc.height, tc.bands, tc.type, tc.width + tc.bands);
        KV3EncoderOptions options;
        options.levels = tc.levels;
        options.blockSize = tc.block;
        options.layoutVersion = tc.version;
        options.layoutKind = tc.kind;
        options.generation = tc.generation;
        const auto file = encodeToBytes(*stage, options);
        Decoded decoded;
        ASSERT_EQ(decodeFile(file, decoded), 0u);
        // With levels -1 the header must report exactly what defaultLevels computes for the size;
        // otherwise the requested count.
        EXPECT_EQ(decoded.info.numLevels,
                  tc.levels < 0 ? KV3Encoder::defaultLevels(tc.width, tc.height) : unsigned(tc.levels));
        // Exact double equality on every sample: a loss in any plane, band or transform fails the
        // case.
        EXPECT_EQ(decoded.bands, readStage(*stage));
    }
}

TEST(KV3EncoderTest, Float32DecodesWithinHalfAStep)
{
    // One and three bands; the check on the transform code shows float data reports no colour
    // transform whatever the band count.
    for (std::uint16_t bands : {1, 3}) {
        auto stage = makeStage(41, 27, bands, FLOAT32, 7);
        // A single NaN in band 0 at (3, 4); it cannot be quantised, and the test expects it back
        // as the band's range offset.
        stage->set(0, 3, 4, std::numeric_limits<double>::quiet_NaN());
        const auto file = encodeToBytes(*stage, KV3EncoderOptions{});
        Decoded decoded;
        ASSERT_EQ(decodeFile(file, decoded), 0u);
        EXPECT_EQ(decoded.info.colorTransformCode, KV3Encoder::kNoTransformCode);
        const auto expected = readStage(*stage);
        for (std::uint16_t b = 0; b < bands; ++b) {
            // Per band, the offset and scale the encoder used to map floats onto its integer grid.
            const KV3BandFloatRange& range = decoded.info.floatRanges[b];
            for (std::size_t i = 0; i < expected[b].size(); ++i) {
                if (std::isnan(expected[b][i])) {
                    // NaN compares unequal to everything, so it is checked on its own before
                    // EXPECT_NEAR; the decoder gives the offset in its place.
                    EXPECT_EQ(decoded.bands[b][i], range.offset);
                    continue;
                }
                // Quantising to a step of `scale` misses by at most half a step; the 1e-3 absorbs
                // float rounding. Example: scale 0.01 allows an error of 0.006.
                EXPECT_NEAR(decoded.bands[b][i], expected[b][i], range.scale * 0.5 + 1e-3) << i;
            }
        }
    }
}

TEST(KV3EncoderTest, HeaderFieldsPropertiesAndMetadata)
{
    auto stage = makeStage(70, 50, 3, UINT16, 3);
    // Declared range 100..40000 in each band; the header must report it widened to the data
    // actually present.
    stage->setRange({100, 100, 100}, {40000, 40000, 40000});
    // Origin (500.5, 900.25) and pixel sizes 2.0 and -3.0; they come back at geoTransform indices
    // 0, 1, 4 and 5.
    ASSERT_EQ(stage->setGeoCoord(BVIGeoCoord(500.5, 900.25, 2.0, -3.0, 0.0, 0.0)), 0u);
    BVIPixel noData(RGB, 3, UINT16);
    // No-data values 7, 8 and 9 for bands 0, 1 and 2.
    for (std::uint16_t b = 0; b < 3; ++b)
        noData.getSample(b).setValueFromDouble(7 + b);
    ASSERT_EQ(stage->setNoDataPixel(&noData), 0u);
    BVIMetadataDatabase db;
    const double res = 0.5;
    // A scalar, a 2 x 3 array and a two-string vector that includes an empty string, so scalar,
    // array and vector records are all written and read back.
    const std::uint16_t shorts[6] = {1, 2, 3, 4, 5, 6};
    const std::uint32_t dims[2] = {2, 3};
    const char* texts[2] = {"alpha", ""};
    ASSERT_EQ(db.addRecord(BVIMetadataRecord("TEST::RES", BVI_METADATA_FLOAT64, &res)), 0u);
    ASSERT_EQ(db.addRecord(BVIMetadataRecord("TEST::GRID", BVI_METADATA_UINT16, shorts, 2, dims)), 0u);
    ASSERT_EQ(db.addRecord(BVIMetadataRecord("TEST::TEXT", BVI_METADATA_ASCII, texts, 2)), 0u);
    ASSERT_EQ(stage->setMetadata(&db), 0u);

    KV3EncoderOptions options;
    options.generation = KorvidGeneration::KV3;
    options.blockSize = 16;
    const auto file = encodeToBytes(*stage, options);
    auto stream = createMemoryStream();
    ASSERT_EQ(stream->writeFrom(file), file.size());
    // Reopens the encoded bytes through the container alone, so header, properties and metadata
    // are read without decoding pixels.
    KV3FileSimpleContainer container(*stream, true);
    ASSERT_EQ(container.open(), 0u);
    // Generation KV3 was asked for, so the container must carry the KV3 write version.
    EXPECT_EQ(container.getVersionBytes(), kKV3WriteVersion);
    ASSERT_EQ(container.getImageList().size(), 1u);
    // -1 because no overview image was supplied.
    EXPECT_EQ(container.getOverviewImageId(), -1);
    const KV3HeaderPacket* header = nullptr;
    ASSERT_EQ(container.getImageHeader(0, header), 0u);
    ASSERT_NE(header, nullptr);
    const KV3ImageInfo& info = header->getImageInfo();
    EXPECT_EQ(info.width, 70u);
    EXPECT_EQ(info.height, 50u);
    EXPECT_EQ(info.numLevels, 1u); // 35 x 25 after one level
    EXPECT_EQ(info.numBands, 3u);
    EXPECT_EQ(info.precision, 32u);
    EXPECT_EQ(info.blockSize, 16u);
    EXPECT_EQ(info.dataTypeCode, 7u);
    EXPECT_EQ(info.colorCode, 10u);
    // Three integer bands with the colour transform left on get the YIQ code.
    EXPECT_EQ(info.colorTransformCode, KV3Encoder::kYIQCode);
    EXPECT_FALSE(info.hasWindow);
    // Float ranges exist only for float data, so this integer image has none.
    EXPECT_TRUE(info.floatRanges.empty());
    // The declared range, widened to the values met.
    const auto values = readStage(*stage);
    // The expected range starts at the declared bounds and is widened by every sample; any value
    // outside 100..40000, such as makeStage's occasional 0 or 65535, moves the matching end.
    double lo = 100, hi = 40000;
    for (const auto& band : values)
        for (double v : band) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_EQ(info.dynamicRangeMin, lo);
    EXPECT_EQ(info.dynamicRangeMax, hi);

    KV3ImageProperties props;
    bool present = false;
    // `present` tells whether the image carries a properties record at all.
    ASSERT_EQ(container.getImageProperties(0, props, present), 0u);
    ASSERT_TRUE(present);
    ASSERT_TRUE(props.geoTransform.has_value());
    EXPECT_EQ((*props.geoTransform)[0], 500.5);
    EXPECT_EQ((*props.geoTransform)[1], 900.25);
    EXPECT_EQ((*props.geoTransform)[4], 2.0);
    EXPECT_EQ((*props.geoTransform)[5], -3.0);
    ASSERT_TRUE(props.noData.has_value());
    // The no-data record keeps the source sample type and carries its values as 32-bit integers.
    EXPECT_EQ(props.noData->sampleType, KV3PixelRecord::kUInt16);
    EXPECT_EQ(props.noData->values, (std::vector<std::int32_t>{7, 8, 9}));
    // Only no-data was set, so no background value may appear.
    EXPECT_FALSE(props.background.has_value());

    auto block = createMemoryStream();
    // The last argument is the image id, 0 for the only image; the block's bytes are copied into
    // `block`.
    ASSERT_EQ(container.getMetadataBlock(1, 0, 0, *block), 0u);
    // Writing leaves the stream at its end; rewinding lets the reader parse from the first byte.
    ASSERT_EQ(block->seek(0, BVIOStreamInf::kSeekStart), 0u);
    BVIMetadataDatabase back;
    BVIMetadataClassicalReader reader(back, *block);
    ASSERT_EQ(reader.read(), 0u);
    // Equal counts mean no record was dropped or added beside the three checked below.
    ASSERT_EQ(back.getRecordCount(), stage->getMetadata().getRecordCount());
    const BVIMetadataRecord* record = nullptr;
    ASSERT_EQ(back.getRecord("TEST::RES", record), 0u);
    EXPECT_EQ(*static_cast<const double*>(record->getScalarData()), 0.5);
    ASSERT_EQ(back.getRecord("TEST::GRID", record), 0u);
    std::uint32_t numDims = 0;
    const std::uint32_t* gotDims = nullptr;
    const auto* grid = static_cast<const std::uint16_t*>(record->getArrayData(numDims, gotDims));
    ASSERT_EQ(numDims, 2u);
    EXPECT_EQ(gotDims[0], 2u);
    EXPECT_EQ(gotDims[1], 3u);
    // All six values of the 2 x 3 grid, in order.
    EXPECT_TRUE(std::equal(shorts, shorts + 6, grid));
    ASSERT_EQ(back.getRecord("TEST::TEXT", record), 0u);
    std::uint32_t length = 0;
    const auto* gotTexts = static_cast<const char* const*>(record->getVectorData(length));
    ASSERT_EQ(length, 2u);
    EXPECT_STREQ(gotTexts[0], "alpha");
    // The empty string comes back as an empty string, not as a missing entry.
    EXPECT_STREQ(gotTexts[1], "");

    Decoded decoded;
    ASSERT_EQ(decodeFile(file, decoded), 0u);
    // Colour-transformed data still decodes exactly to the source.
    EXPECT_EQ(decoded.bands, values);
}

TEST(KV3EncoderTest, ColourTransformCanBeTurnedOff)
{
    auto stage = makeStage(30, 20, 3, UINT8, 5);
    KV3EncoderOptions options;
    // Turning the transform off must show in the header while the round trip stays exact.
    options.colorTransform = false;
    Decoded decoded;
    ASSERT_EQ(decodeFile(encodeToBytes(*stage, options), decoded), 0u);
    EXPECT_EQ(decoded.info.colorTransformCode, KV3Encoder::kNoTransformCode);
    EXPECT_EQ(decoded.bands, readStage(*stage));
}

TEST(KV3EncoderTest, PlaneTruncationLosesLittleAndLessWithMorePlanes)
{
    auto stage = makeStage(64, 64, 1, UINT8, 11);
    const auto expected = readStage(*stage);
    // Starts at infinity so the first plane count always passes the check that error never rises.
    double previous = std::numeric_limits<double>::infinity();
    std::size_t previousSize = 0;
    // Increasing plane counts: from one to the next, the error must not rise and the file must not
    // shrink.
    for (std::uint32_t planes : {2u, 4u, 6u, 30u}) {
        SCOPED_TRACE(planes);
        KV3EncoderOptions options;
        // Lossy mode keeps only `planes` planes of each coefficient.
        options.lossless = false;
        options.planes = planes;
        options.blockSize = 16;
        const auto file = encodeToBytes(*stage, options);
        Decoded decoded;
        ASSERT_EQ(decodeFile(file, decoded), 0u);
        double squared = 0;
        for (std::size_t i = 0; i < expected[0].size(); ++i)
            squared += (decoded.bands[0][i] - expected[0][i]) * (decoded.bands[0][i] - expected[0][i]);
        // Root mean square error over the 64 x 64 = 4096 samples.
        const double rms = std::sqrt(squared / static_cast<double>(expected[0].size()));
        EXPECT_LE(rms, previous);
        if (planes == 2) {
            // Even two planes must stay within 40 levels RMS of this 8-bit image.
            EXPECT_LT(rms, 40.0);
        }
        if (planes == 30) {
            // Thirty planes hold 8-bit data exactly.
            EXPECT_EQ(rms, 0.0);
        }
        // previousSize starts at 0, so the first file always passes.
        EXPECT_GE(file.size(), previousSize);
        previous = rms;
        previousSize = file.size();
    }
}

TEST(KV3EncoderTest, ThreadCountAndRawPlanesKeepTheResult)
{
    auto stage = makeStage(150, 90, 3, UINT8, 13);
    KV3EncoderOptions one;
    one.threads = 1;
    one.blockSize = 16;
    // `many` copies every option of `one`, so only the thread count differs between the encodes.
    KV3EncoderOptions many = one;
    many.threads = 4;
    const auto a = encodeToBytes(*stage, one);
    // Output must be byte-identical for 1, 4 and -1 threads.
    EXPECT_EQ(a, encodeToBytes(*stage, many));
    many.threads = -1;
    EXPECT_EQ(a, encodeToBytes(*stage, many));

    // With rawPlanes set the bytes may change, but the image must still decode exactly.
    many.rawPlanes = 0xAAAAAAAAu;
    Decoded decoded;
    ASSERT_EQ(decodeFile(encodeToBytes(*stage, many), decoded), 0u);
    EXPECT_EQ(decoded.bands, readStage(*stage));
}

TEST(KV3EncoderTest, RefusesWhatTheFormatCannotHold)
{
    // One refused configuration and the status it must produce.
    struct BadCase {
        BVIDataType type;
        int levels;
        std::uint16_t block;
        std::int32_t version;
        std::int32_t kind;
        BV_STATUS expected;
    };
    // Two data types the format cannot store, then four out-of-range arguments: 63 levels, block
    // size 0, layout version 2 and layout kind 3.
    const BadCase cases[] = {
        {UINT32, 1, 64, 1, 0, Status::unsupportedDataType},
        {FLOAT64, 1, 64, 1, 0, Status::unsupportedDataType},
        {UINT8, 63, 64, 1, 0, Status::korvidBadArgument},
        {UINT8, 1, 0, 1, 0, Status::korvidBadArgument},
        {UINT8, 1, 64, 2, 0, Status::korvidBadArgument},
        {UINT8, 1, 64, 1, 3, Status::korvidBadArgument},
    };
    for (const BadCase& bc : cases) {
        SCOPED_TRACE(bc.expected);
        // A 9 x 9 grey stage suffices: the refusal depends only on the type and options.
        StageHandle<ValueStage> stage(new ValueStage(9, 9, GRAYSCALE, 1, bc.type));
        KV3EncoderOptions options;
        options.levels = bc.levels;
        options.blockSize = bc.block;
        options.layoutVersion = bc.version;
        options.layoutKind = bc.kind;
        auto stream = createMemoryStream();
        EXPECT_EQ(KV3Encoder::encode(*stage, *stream, options), bc.expected);
        // Nothing may reach the stream, so every check happens before the first write.
        EXPECT_EQ(stream->getDataSize(), 0u);
    }
}

TEST(KV3EncoderTest, DefaultLevels)
{
    // The expected values fit the fewest halvings, rounding up, that bring the longer side to 64
    // or less: 64 needs none, 65 one, 129 two (129, 65, 33) and 4096 six (down to 64).
    EXPECT_EQ(KV3Encoder::defaultLevels(64, 64), 0u);
    EXPECT_EQ(KV3Encoder::defaultLevels(65, 10), 1u);
    EXPECT_EQ(KV3Encoder::defaultLevels(4096, 1000), 6u);
    EXPECT_EQ(KV3Encoder::defaultLevels(1, 129), 2u);
}

// Files are data-first unless asked otherwise: their segment headers lie
// together, so opening one does not read the coded bytes. Both kinds hold
// the same pixels.
TEST(KV3EncoderTest, DataFirstByDefault)
{
    // Default seed 1, so both layouts encode the same image.
    StageHandle<ValueStage> stage = makeStage(150, 90, 3, UINT8);
    std::vector<std::vector<double>> decoded[2];
    // The first kind is whatever default options hold; the next check pins that default to
    // kDataFirst.
    const std::int32_t kinds[] = {KV3EncoderOptions{}.layoutKind, KV3EncoderOptions::kInterleaved};
    EXPECT_EQ(kinds[0], KV3EncoderOptions::kDataFirst);
    for (int i = 0; i < 2; ++i) {
        KV3EncoderOptions options;
        options.layoutKind = kinds[i];
        const std::vector<std::uint8_t> file = encodeToBytes(*stage, options);
        auto stream = createMemoryStream();
        ASSERT_EQ(stream->writeFrom(file), file.size());
        KV3FileSimpleContainer container(*stream, true);
        ASSERT_EQ(container.open(), 0u);
        const KV3PlanesetPacket* planeset = nullptr;
        ASSERT_EQ(container.getPlaneset(0, planeset), 0u);
        ASSERT_NE(planeset, nullptr);
        // The planeset packet must report the layout kind that was requested.
        EXPECT_EQ(planeset->getLayoutKind(), kinds[i]);
        Decoded back;
        ASSERT_EQ(decodeFile(file, back), 0u);
        decoded[i] = back.bands;
    }
    EXPECT_EQ(decoded[0], readStage(*stage));
    // Both layouts give the same pixels, and the data-first file gives the source exactly.
    EXPECT_EQ(decoded[0], decoded[1]);
}

// A non-success status that StopAt returns and that the tests expect back from the encode
// unchanged.
constexpr BV_STATUS kStopped = Status::failure;

// Fails the encode once the progress passes a fraction.
class StopAt final : public BVIProgressDelegate {
public:
    explicit StopAt(float fraction) : m_fraction(fraction) {}
    // Records each reported fraction and returns kStopped for any fraction strictly above the
    // threshold: with 2.0 it never stops, with 0.5 it stops at the first report past half.
    BV_STATUS setProgress(float fraction) override
    {
        m_last = fraction;
        return fraction > m_fraction ? kStopped : Status::success;
    }
    // Last fraction reported; public so a test can check the final progress.
    float m_last = 0.0f;

private:
    float m_fraction;
};

TEST(KV3EncoderTest, SeveralImagesAndAnOverviewInOneFile)
{
    // Mixed layouts in one file: 3-band UINT8, 1-band SINT16, 2-band FLOAT32 and a 3-band
    // overview.
    auto first = makeStage(70, 45, 3, UINT8, 31);
    auto second = makeStage(33, 61, 1, SINT16, 32);
    auto third = makeStage(20, 20, 2, FLOAT32, 33);
    auto overview = makeStage(18, 12, 3, UINT8, 34);
    // Distinct georeferencing per image, so properties attached to the wrong image would show.
    ASSERT_EQ(first->setGeoCoord(BVIGeoCoord(100.5, 200.5, 1.0, -1.0, 0.0, 0.0)), 0u);
    ASSERT_EQ(second->setGeoCoord(BVIGeoCoord(300.5, 400.5, 4.0, -4.0, 0.0, 0.0)), 0u);
    ASSERT_EQ(third->setGeoCoord(BVIGeoCoord(7.5, 8.5, 0.25, -0.25, 0.0, 0.0)), 0u);
    BVIMetadataDatabase db;
    const double res = 4.0;
    ASSERT_EQ(db.addRecord(BVIMetadataRecord("TEST::SECOND", BVI_METADATA_FLOAT64, &res)), 0u);
    // Only image 1 gets a metadata record.
    ASSERT_EQ(second->setMetadata(&db), 0u);

    KV3EncoderOptions options;
    options.blockSize = 16;
    options.layoutKind = KV3EncoderOptions::kDataFirst;
    BVIImageStage* const images[] = {first.get(), second.get(), third.get()};
    // A threshold of 2.0 never stops the encode; the delegate only records progress.
    StopAt progress(2.0f);
    options.progress = &progress;
    auto stream = createMemoryStream();
    // Image ids follow the order of `images`, and the overview comes after them.
    ASSERT_EQ(KV3Encoder::encodeImages(images, overview.get(), *stream, options), 0u);
    // Progress must end at exactly 1.0, covering all four images.
    EXPECT_EQ(progress.m_last, 1.0f);
    const auto data = stream->getData();
    const std::vector<std::uint8_t> file(data.begin(), data.end());

    auto in = createMemoryStream();
    ASSERT_EQ(in->writeFrom(file), file.size());
    KV3FileSimpleContainer container(*in, true);
    ASSERT_EQ(container.open(), 0u);
    ASSERT_EQ(container.getImageList().size(), 4u);
    for (std::int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(container.getImageList()[static_cast<std::size_t>(i)].imageId, i);
        // The same image type code for every image, the overview included.
        EXPECT_EQ(container.getImageList()[static_cast<std::size_t>(i)].imageType, 5);
        // Each image has its own metadata block, even where its database is empty.
        EXPECT_TRUE(container.hasMetadataBlock(1, 0, i));
    }
    // The overview takes the id after the three images.
    EXPECT_EQ(container.getOverviewImageId(), 3);

    ValueStage* const stages[] = {first.get(), second.get(), third.get(), overview.get()};
    for (std::int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        Decoded decoded;
        // The third argument selects which image id decodeFile reads.
        ASSERT_EQ(decodeFile(file, decoded, i), 0u);
        EXPECT_EQ(decoded.info.imageId, i);
        EXPECT_EQ(decoded.info.width, stages[i]->getWidth());
        EXPECT_EQ(decoded.info.height, stages[i]->getHeight());
        const auto expected = readStage(*stages[i]);
        // Image 2 holds the float data, so it is compared within one full scale step of its band.
        if (i == 2) {
            for (std::size_t b = 0; b < expected.size(); ++b)
                for (std::size_t k = 0; k < expected[b].size(); ++k)
                    ASSERT_NEAR(decoded.bands[b][k], expected[b][k], decoded.info.floatRanges[b].scale);
        } else {
            EXPECT_EQ(decoded.bands, expected);
        }
    }

    // Each image keeps its own georeferencing and metadata.
    KV3ImageProperties props;
    bool present = false;
    ASSERT_EQ(container.getImageProperties(1, props, present), 0u);
    ASSERT_TRUE(present && props.geoTransform);
    EXPECT_EQ((*props.geoTransform)[0], 300.5);
    EXPECT_EQ((*props.geoTransform)[4], 4.0);
    ASSERT_EQ(container.getImageProperties(0, props, present), 0u);
    ASSERT_TRUE(present && props.geoTransform);
    EXPECT_EQ((*props.geoTransform)[0], 100.5);
    ASSERT_EQ(container.getImageProperties(2, props, present), 0u);
    ASSERT_TRUE(present && props.geoTransform);
    EXPECT_EQ((*props.geoTransform)[4], 0.25);
    // Images 0 and 1: only image 1's block may contain TEST::SECOND.
    for (std::int32_t i : {0, 1}) {
        auto block = createMemoryStream();
        ASSERT_EQ(container.getMetadataBlock(1, 0, i, *block), 0u);
        ASSERT_EQ(block->seek(0, BVIOStreamInf::kSeekStart), 0u);
        BVIMetadataDatabase back;
        BVIMetadataClassicalReader reader(back, *block);
        ASSERT_EQ(reader.read(), 0u);
        const BVIMetadataRecord* record = nullptr;
        EXPECT_EQ(back.getRecord("TEST::SECOND", record) == 0u, i == 1);
    }

    // One image without an overview is what encode() writes.
    BVIImageStage* const one[] = {first.get()};
    // The delegate is detached so both encodes below run with the same options.
    options.progress = nullptr;
    auto single = createMemoryStream();
    ASSERT_EQ(KV3Encoder::encodeImages(one, nullptr, *single, options), 0u);
    const auto singleData = single->getData();
    // The multi-image entry point with one image and no overview must write exactly what encode()
    // writes.
    EXPECT_EQ(std::vector<std::uint8_t>(singleData.begin(), singleData.end()), encodeToBytes(*first, options));
}

TEST(KV3EncoderTest, SeveralImagesAreCheckedBeforeAnythingIsWritten)
{
    auto good = makeStage(20, 20, 1, UINT8, 1);
    // UINT32 is refused, as the refusal test shows.
    StageHandle<ValueStage> bad(new ValueStage(9, 9, GRAYSCALE, 1, UINT32));
    struct Case {
        std::vector<BVIImageStage*> images;
        BVIImageStage* overview;
        BV_STATUS expected;
    };
    // An empty image list, with or without an overview, and a null entry are bad arguments; a bad
    // type is found even as the second image or as the overview behind a good image.
    const Case cases[] = {
        {{}, nullptr, Status::korvidBadArgument},
        {{}, good.get(), Status::korvidBadArgument},
        {{good.get(), nullptr}, nullptr, Status::korvidBadArgument},
        {{good.get(), bad.get()}, nullptr, Status::unsupportedDataType},
        {{good.get()}, bad.get(), Status::unsupportedDataType},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.expected);
        auto stream = createMemoryStream();
        EXPECT_EQ(KV3Encoder::encodeImages(tc.images, tc.overview, *stream, {}), tc.expected);
        // Every case leaves the stream empty, so all images and the overview are checked before
        // any byte is written.
        EXPECT_EQ(stream->getDataSize(), 0u);
    }
}

// The coded data waits in an unnamed file next to the output: nothing of it
// is left behind, whether the encode succeeds or fails.
TEST(KV3EncoderTest, FilesLeaveNothingBehind)
{
    StageTest::TempDir dir;
    auto stage = makeStage(150, 90, 3, UINT8, 5);
    KV3EncoderOptions options;
    options.blockSize = 16;
    const std::string out = dir.file("out.kv4");
    ASSERT_EQ(KV3Encoder::encodeFile(*stage, out, options), 0u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Only the output remains; the coded data's temporary file left no entry in the directory.
    EXPECT_EQ(names, std::vector<std::string>{"out.kv4"});
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Encoding to a file gives the same bytes as encoding to memory with the same options.
    EXPECT_EQ(written, encodeToBytes(*stage, options));

    // Stops once progress passes 0.5, part way through the two images.
    StopAt stop(0.5f);
    options.progress = &stop;
    const std::string failed = dir.file("failed.kv4");
    // The same stage twice, as two images of one file.
    BVIImageStage* const images[] = {stage.get(), stage.get()};
    // The delegate's status is returned unchanged.
    EXPECT_EQ(KV3Encoder::encodeImagesFile(images, nullptr, failed, options), kStopped);
    names.clear();
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // After the failure neither the output nor any temporary file is left; only the earlier file
    // remains.
    EXPECT_EQ(names, std::vector<std::string>{"out.kv4"});
}

TEST(KV3EncoderTest, EmptyMetadataIsAValidBlock)
{
    BVIMetadataDatabase db;
    std::vector<std::uint8_t> bytes;
    // An empty database still writes a nine-byte block with the content below, not zero bytes.
    ASSERT_EQ(writeClassicalMetadataBlock(db, bytes), 0u);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace
} // namespace Brevant

namespace Brevant {
namespace {

// The decoder stage reads what the encoder writes, sample for sample.
TEST(KV3EncoderTest, DecoderStageReadsEncodedFiles)
{
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        std::uint16_t bands;
        BVIDataType type;
        std::int32_t version;
        std::int32_t kind;
    };
    // Integer types of both signs and float, layout versions 1 and 5 and kinds 0 and 2, all with
    // two levels and 16-pixel blocks.
    const Case cases[] = {
        {70, 45, 3, UINT8, 1, 0},
        {45, 70, 1, SINT16, 5, 2},
        {66, 33, 4, UINT16, 1, 2},
        {40, 40, 2, FLOAT32, 5, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.bands) + " bands type " + std::to_string(tc.type));
        auto stage = makeStage(tc.width, tc.height, tc.bands, tc.type, 21);
        KV3EncoderOptions options;
        options.blockSize = 16;
        options.levels = 2;
        options.layoutVersion = tc.version;
        options.layoutKind = tc.kind;
        const auto file = encodeToBytes(*stage, options);
        Decoded reference;
        // The reference decode that the decoder stage must match.
        ASSERT_EQ(decodeFile(file, reference), 0u);

        auto stream = createMemoryStream();
        ASSERT_EQ(stream->writeFrom(file), file.size());
        KV3FileSimpleContainer container(*stream, true);
        ASSERT_EQ(container.open(), 0u);
        const KV3HeaderPacket* header = nullptr;
        ASSERT_EQ(container.getImageHeader(0, header), 0u);
        ASSERT_NE(header, nullptr);
        // A plane source over the container for image 0's header with the automatic memory model;
        // it is opened before the tool attaches to it.
        KV3FileSimplePlaneSource source(container, header->getImageInfo(), KV3MemoryModel::kAutomatic);
        ASSERT_EQ(source.open(), 0u);
        StageHandle<KV3FileSimpleDecoderTool> tool(new KV3FileSimpleDecoderTool(container));
        // The tool takes its planes from the source; its size must then match the stage.
        ASSERT_EQ(tool->attach(source), 0u);
        ASSERT_EQ(tool->getWidth(), tc.width);
        ASSERT_EQ(tool->getHeight(), tc.height);

        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(BVISceneBuffer::create(tool->getPixelProps(), tc.width, tc.height, buf), 0u);
        // The full image at magnification 1.0 in one read.
        ASSERT_EQ(tool->read(BVIScene(0, 0, tc.width, tc.height, 1.0), *buf), 0u);
        const auto expected = readStage(*stage);
        for (std::uint16_t b = 0; b < tc.bands; ++b) {
            BVISample s = tool->getPixelProps().getSample(b);
            for (std::uint32_t y = 0; y < tc.height; ++y)
                for (std::uint32_t x = 0; x < tc.width; ++x) {
                    s.setValueBytes(buf->getSampleAddress(x, y, b));
                    // The same row-major index the reference decoder and readStage use.
                    const std::size_t i = std::size_t{y} * tc.width + x;
                    // Every type, float included, must equal the reference decoder exactly.
                    ASSERT_EQ(s.getValueAsDouble(), reference.bands[b][i]) << b << " " << x << " " << y;
                    // Float data is quantised, so only integer types are compared with the source
                    // samples as well.
                    if (tc.type != FLOAT32) {
                        ASSERT_EQ(s.getValueAsDouble(), expected[b][i]) << b << " " << x << " " << y;
                    }
                }
        }
    }
}

} // namespace
} // namespace Brevant
