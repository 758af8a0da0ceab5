/*
 * Sets up plane reader and writer tests without a container. makeInfo fills an image info and its
 * subband table. makeStream puts a planeset payload behind padding bytes in a memory stream and
 * reads its layout from the payload's first bytes. fillRandom fills a KV3PlaneWriter with seeded
 * segments and returns what each descriptor index should read back. ScopedEnv changes an
 * environment variable until it goes out of scope.
 */
#pragma once
// Helpers of the plane tests: image infos without a header packet, planesets
// held in memory streams, random segments, and a scoped environment variable.

#include "io/MemoryStream.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3PlaneReader.h"
#include "korvid/planes/KV3PlaneWriter.h"
#include "korvid/planes/KV3SegmentRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Brevant::KV3PlaneTest {

inline KV3ImageInfo makeInfo(std::uint32_t width, std::uint32_t height, std::uint8_t levels,
                             std::uint16_t blockSize, std::uint16_t bands,
                             bool segmentValues = false)
{
    KV3ImageInfo info;
    info.width = width;
    info.height = height;
    info.numLevels = levels;
    info.blockSize = blockSize;
    info.numBands = bands;
    info.precision = 32;
    info.dataTypeCode = 5;
    info.colorCode = bands == 1 ? 1 : 5;
    info.hasSegmentValues = segmentValues;
    info.windowX1 = static_cast<std::int32_t>(width - 1);
    info.windowY1 = static_cast<std::int32_t>(height - 1);
    // computeSubbandTable fills info.subbands, which fillRandom walks. A nonzero result is
    // recorded as a test failure, but the info is still returned.
    EXPECT_EQ(computeSubbandTable(info), 0u);
    return info;
}

// Sets (or, with nullptr, unsets) a variable for the scope's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // The old value is saved before any change. A variable that was unset leaves m_old empty,
        // so the destructor unsets it instead of restoring it.
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_old)
            ::setenv(m_name.c_str(), m_old->c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    // Copying is deleted so that the old value is restored only once.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The name is copied, so the caller's string need not outlive the object.
    std::string m_name;
    std::optional<std::string> m_old;
};

// A planeset as it lies in a file: some bytes standing for the packet
// header, then the payload; nothing else of a container.
struct PlanesetStream {
    std::unique_ptr<BVIODynamicMemStream> stream;
    // The same bytes that were written to the stream, padding included.
    std::vector<std::uint8_t> bytes;
    KV3PlanesetLayout layout;
};

inline constexpr std::int64_t kFakeHeaderSize = 13;

inline PlanesetStream makeStream(const std::vector<std::uint8_t>& payload,
                                 std::int64_t headerSize = kFakeHeaderSize)
{
    PlanesetStream p;
    // headerSize bytes of 0xEE come first, then the payload.
    p.bytes.assign(static_cast<std::size_t>(headerSize), 0xEE);
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    p.stream = createMemoryStream();
    EXPECT_EQ(p.stream->writeFrom(p.bytes), p.bytes.size());
    p.layout.packetHeaderStart = 0;
    // Plane data start past the padding and the payload prefix, counted from the start of the
    // stream.
    p.layout.planeDataStart = headerSize + KV3PlanesetLayout::kPayloadPrefix;
    // A payload shorter than 10 bytes leaves version, kind and planeDataSize at the layout's
    // defaults.
    if (payload.size() >= 10) {
        p.layout.version = payload[0];
        p.layout.kind = payload[1];
        std::uint64_t size = 0;
        // Bytes 2 to 9 form a big-endian size: 00 00 00 00 00 00 01 02 gives 258.
        for (int i = 2; i < 10; ++i)
            size = (size << 8) | payload[static_cast<std::size_t>(i)];
        p.layout.planeDataSize = size;
    }
    return p;
}

inline PlanesetStream makeStream(const KV3PlaneWriter& writer)
{
    std::vector<std::uint8_t> payload;
    // The writer lays out the payload for a planeset that starts after kFakeHeaderSize bytes. A
    // nonzero result is recorded as a test failure.
    EXPECT_EQ(writer.writePayload(kFakeHeaderSize, payload), 0u);
    return makeStream(payload);
}

// What every descriptor index holds.
using SegmentMap = std::map<std::uint64_t, KV3PlaneSegment>;

// Random segments: per block and band a random run of planes, some with
// holes, some blocks and bands left empty.
inline SegmentMap fillRandom(KV3PlaneWriter& writer, const KV3ImageInfo& info, std::uint32_t seed,
                             int emptyBlockPercent = 30)
{
    // Every choice is drawn from one seeded generator in a fixed order, so a seed always gives the
    // same segments. Reordering the draws changes them.
    std::mt19937 rng(seed);
    SegmentMap expected;
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
        const std::uint64_t blocks =
            std::uint64_t{info.subbands[s].blockRows} * info.subbands[s].blockColumns;
        for (std::uint32_t j = 0; j < blocks; ++j) {
            // About emptyBlockPercent percent of blocks get no segments, and within a kept block
            // about one band in four is left empty.
            if (static_cast<int>(rng() % 100) < emptyBlockPercent)
                continue;
            for (std::uint16_t b = 0; b < info.numBands; ++b) {
                if (rng() % 4 == 0)
                    continue;
                const std::uint32_t first = rng() % 32;
                const std::uint32_t count = 1 + rng() % 6;
                // Runs stop at plane 31: a run that starts at 30 with a count of 5 covers only
                // planes 30 and 31.
                for (std::uint32_t p = first; p < std::min(32u, first + count); ++p) {
                    // About one plane in seven is skipped, which leaves holes inside the run.
                    if (rng() % 7 == 0)
                        continue;
                    KV3PlaneSegment seg;
                    // Payloads are 0 to 11 random bytes, so empty ones occur too; about a third of
                    // the segments are marked raw.
                    seg.data.resize(rng() % 12);
                    for (auto& byte : seg.data)
                        byte = static_cast<std::uint8_t>(rng());
                    seg.raw = rng() % 3 == 0;
                    // A value is drawn only when the info carries segment values.
                    if (info.hasSegmentValues)
                        seg.value = static_cast<std::int16_t>(rng());
                    const KV3PlaneDescriptor d{static_cast<std::uint8_t>(s), j, b,
                                               static_cast<std::uint8_t>(p)};
                    EXPECT_EQ(writer.setSegment(d, seg), 0u);
                    // Keys come from the writer's own indexOf, so a test can look up results by
                    // the index the writer uses.
                    expected[writer.indexOf(d)] = seg;
                }
            }
        }
    }
    return expected;
}

} // namespace Brevant::KV3PlaneTest
