// The encoder's bytes are fixed: checksums of files made from fixed content
// under every layout, so that changes to how the coded data is gathered and
// written cannot change what is written.

#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/encode/KV3Encoder.h"
#include "metadata/MetadataDatabase.h"
#include "support/PassThroughFilter.h"
#include "support/ValueStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using StageTest::StageHandle;
using StageTest::ValueStage;

// 64-bit FNV-1a with its standard offset basis and prime, used as a fingerprint of the whole
// encoded stream; empty input returns the offset basis unchanged.
std::uint64_t fnv1a(std::span<const std::uint8_t> bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint8_t b : bytes) {
        // Each byte is XORed in before the multiply, which makes this the 1a variant; swapping the
        // two steps would change every expected checksum.
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

// Smooth waves with hashed noise and a few extremes: every plane occurs.
StageHandle<ValueStage> makeFixedStage(std::uint32_t width, std::uint32_t height, std::uint16_t bands,
                                       BVIDataType type, BVIColorSpace cs)
{
    StageHandle<ValueStage> stage(new ValueStage(width, height, cs, bands, type));
    // Each type gets its full range, and FLOAT32 gets -50..70; any type not named falls back to
    // 0..70.
    const double lo = type == SINT8 ? -128 : type == SINT16 ? -32768 : type == FLOAT32 ? -50 : 0;
    const double hi = type == UINT8 ? 255 : type == SINT8 ? 127 : type == UINT16 ? 65535 : type == SINT16 ? 32767 : 70;
    for (std::uint16_t b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                // Integer multiply-xor mixing that wraps modulo 2^32, so the noise depends only on
                // (x, y, band) and not on platform or run.
                std::uint32_t n = (x * 73856093u) ^ (y * 19349663u) ^ (b * 83492791u);
                n = (n ^ (n >> 13)) * 0x5bd1e995u;
                n ^= n >> 15;
                // t stays within 0.1..0.9, so the wave alone keeps clear of the extremes, and the
                // extremes come only from the forced samples below.
                const double t = 0.5 + 0.4 * std::sin(0.13 * x - 0.05 * y + b);
                // Noise n % 9 - 4 adds -4..+4. For example, in UINT8 with t = 0.5 and n % 9 = 6, v
                // = 127.5 + 2 = 129.5, which rounds to 130.
                double v = lo + (hi - lo) * t + static_cast<double>(n % 9) - 4.0;
                // About one sample in 89 is forced to lo or hi, chosen by the parity of n, so the
                // extreme values and their high planes occur.
                if (n % 89 == 0)
                    v = n % 2 ? lo : hi;
                // The clamp is needed because noise near the ends of the wave could leave the
                // type's range.
                v = std::clamp(v, lo, hi);
                // Integer types get whole values, while FLOAT32 gets a fractional part in eighths
                // (0..0.875) from the hash.
                stage->set(b, x, y, type == FLOAT32 ? v + 0.125 * (n % 8) : std::round(v));
            }
    return stage;
}

// One fixed input and encoder setup, with the FNV-1a checksum its output must match.
struct OutputCase {
    std::uint32_t width;
    std::uint32_t height;
    std::uint16_t bands;
    BVIDataType type;
    BVIColorSpace cs;
    int levels;
    std::uint16_t block;
    std::int32_t version;
    std::int32_t kind;
    KorvidGeneration generation;
    bool lossless;
    std::uint32_t planes;
    std::uint64_t checksum;
};

TEST(KV3EncoderOutputTest, BytesAreFixedForEveryLayoutAndThreadCount)
{
    constexpr auto KV3 = KorvidGeneration::KV3;
    constexpr auto KV4 = KorvidGeneration::KV4;
    // The rows cover both layout versions (1 and 5), both kinds (0 and 2), both generations,
    // lossless and lossy coding, and odd sizes that do not fill whole blocks.
    const OutputCase cases[] = {
        {97, 61, 3, UINT8, RGB, 2, 16, 1, 0, KV4, true, 31, 0xf4872b8e88d4fbfdull},
        {97, 61, 3, UINT8, RGB, 2, 16, 1, 2, KV4, true, 31, 0x505b8b2110e9f813ull},
        {97, 61, 3, UINT8, RGB, 2, 16, 5, 0, KV3, true, 31, 0x71c8d7f5bc86452dull},
        {97, 61, 3, UINT8, RGB, 2, 16, 5, 2, KV3, true, 31, 0x5c0436852b40cc03ull},
        {150, 40, 1, UINT16, GRAYSCALE, -1, 8, 1, 0, KV4, false, 3, 0x0a8176111244cea8ull},
        {150, 40, 1, UINT16, GRAYSCALE, -1, 8, 5, 2, KV4, false, 3, 0x39fd41704966f7c8ull},
        {45, 130, 2, SINT16, MULTISPECTRAL, 3, 32, 1, 2, KV4, true, 31, 0xdc1a0ce798be8cc4ull},
        {45, 130, 2, SINT16, MULTISPECTRAL, 3, 32, 5, 0, KV3, false, 6, 0x57b4e11982532187ull},
        {33, 21, 4, SINT8, MULTISPECTRAL, 1, 4, 1, 0, KV4, true, 31, 0x317cf32cf404cf7aull},
        {80, 80, 2, FLOAT32, MULTISPECTRAL, 2, 64, 1, 0, KV4, true, 31, 0x8d7e94409841bfd2ull},
        {80, 80, 2, FLOAT32, MULTISPECTRAL, 2, 16, 5, 2, KV4, true, 31, 0x9625698d9a8bd2c5ull},
        {300, 9, 1, UINT8, GRAYSCALE, 0, 64, 1, 2, KV4, true, 31, 0xcb28ce68392a5abaull},
    };
    for (const OutputCase& tc : cases) {
        const std::string name = std::to_string(tc.width) + "x" + std::to_string(tc.height) + " bands " +
                                 std::to_string(tc.bands) + " type " + std::to_string(tc.type) + " block " +
                                 std::to_string(tc.block) + " layout " + std::to_string(tc.version) + "/" +
                                 std::to_string(tc.kind);
        // Labels any failure inside this iteration with the case's size, type, block and layout.
        SCOPED_TRACE(name);
        auto stage = makeFixedStage(tc.width, tc.height, tc.bands, tc.type, tc.cs);
        // A geocoordinate and one metadata record are attached so that the checksum also covers
        // those parts of the file.
        ASSERT_EQ(stage->setGeoCoord(BVIGeoCoord(10.5, 20.5, 0.5, -0.5, 0.0, 0.0)), 0u);
        BVIMetadataDatabase db;
        const double res = 0.25;
        ASSERT_EQ(db.addRecord(BVIMetadataRecord("TEST::RES", BVI_METADATA_FLOAT64, &res)), 0u);
        ASSERT_EQ(stage->setMetadata(&db), 0u);
        KV3EncoderOptions options;
        options.levels = tc.levels;
        options.blockSize = tc.block;
        options.layoutVersion = tc.version;
        options.layoutKind = tc.kind;
        options.generation = tc.generation;
        options.lossless = tc.lossless;
        options.planes = tc.planes;
        // Both thread counts are checked against the same checksum, so the output must not depend
        // on how the work is split across threads.
        for (int threads : {1, 3}) {
            options.threads = threads;
            // A fresh stream for each run keeps the checksum limited to this one encode.
            auto stream = createMemoryStream();
            ASSERT_EQ(KV3Encoder::encode(*stage, *stream, options), 0u);
            const std::uint64_t sum = fnv1a(stream->getData());
            EXPECT_EQ(sum, tc.checksum) << threads << " threads";
        }
    }
}

} // namespace
} // namespace Brevant
