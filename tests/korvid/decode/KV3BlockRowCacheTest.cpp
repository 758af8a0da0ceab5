/*
 * Checks KV3BlockRowCache, which serves rows of coded wavelet subbands for the selected bands by
 * loading and decoding whole block rows through a KV3PlaneStoreClient. Each test builds a small
 * encoded image in a Fixture, wraps its client in a KV3DecodeContext with makeContext, calls
 * initialize and then getSubbandRow. The rows are compared with the coefficients the encoder
 * recorded in Encoded::expected. Wrapping clients and interrupt delegates count calls and detect
 * overlapping ones. That shows whether loads and interrupt checks stay serial with several
 * threads, and which status is returned when one step fails.
 */
#include "korvid/decode/KV3BlockRowCache.h"

#include "base/StatusCodes.h"
#include "korvid/coding/KV3YIQTransform.h"
#include "tests/korvid/KV3DecodeTestSupport.h"
#include "tests/korvid/KV3TestEncoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace Brevant {
namespace {

using namespace KV3DecodeTest;

// Forwards to a real client; counts loads, notes loads that overlap, and
// fails one load on request.
class WatchingClient final : public KV3PlaneStoreClient {
public:
    // Holds the inner client by reference, so the inner client must outlive the wrapper; every
    // call except loadBlock passes straight through.
    explicit WatchingClient(KV3PlaneStoreClient& inner) : m_inner(inner) {}

    bool setBandSet(const KV3BandSet& bands) override { return m_inner.setBandSet(bands); }
    const KV3BandSet& getBandSet() const override { return m_inner.getBandSet(); }
    bool hasData(std::uint32_t s, std::uint32_t b) const override { return m_inner.hasData(s, b); }
    bool hasDataInRange(std::uint32_t s, std::uint32_t f, std::uint32_t l) const override
    {
        return m_inner.hasDataInRange(s, f, l);
    }
    BV_STATUS loadBlock(std::uint32_t s, std::uint32_t b,
                        std::span<KV3SegmentRecord> records) override
    {
        // m_inside rises on entry and falls on exit, so a value above 1 means two loads ran at
        // once. The yield gives another thread a chance to enter while this one is inside.
        const int inside = ++m_inside;
        if (inside > 1)
            overlapped = true;
        std::this_thread::yield();
        const std::uint64_t n = ++loads;
        // loads is counted from 1, so failAt 0 never matches and failAt 2 fails only the second
        // load.
        BV_STATUS st = n == failAt ? failStatus : m_inner.loadBlock(s, b, records);
        --m_inside;
        return st;
    }

    std::atomic<std::uint64_t> loads{0};
    std::atomic<bool> overlapped{false};
    // Plain fields, changed by the tests only between reads.
    std::uint64_t failAt = 0;
    BV_STATUS failStatus = 0;

private:
    KV3PlaneStoreClient& m_inner;
    std::atomic<int> m_inside{0};
};

// Stops after a number of calls; notes calls that overlap.
class CountingInterrupt final : public BVIInterruptDelegate {
public:
    BV_STATUS checkInterrupt() override
    {
        // Detects overlap the same way as WatchingClient::loadBlock.
        const int inside = ++m_inside;
        if (inside > 1)
            overlapped = true;
        std::this_thread::yield();
        const int n = ++calls;
        --m_inside;
        // With stopAt 0 it never stops. Otherwise every call from the stopAt-th on returns
        // stopStatus, so a stop is reported again if the cache checks once more.
        return stopAt > 0 && n >= stopAt ? stopStatus : Status::success;
    }

    std::atomic<int> calls{0};
    std::atomic<bool> overlapped{false};
    int stopAt = 0;
    BV_STATUS stopStatus = 0;

private:
    std::atomic<int> m_inside{0};
};

// Keeps the header, the encoded bytes, the opened file and the client made from it together, so a
// cache built from the fixture reads from objects that stay alive for the whole test.
struct Fixture {
    KV3ImageInfo info;
    Encoded encoded;
    OpenedFile file;
    std::unique_ptr<KV3FilePlaneStoreClient> client;
};

// The product encoder writes the file; a plane-0 segment (`special`) is
// beyond it and comes from the test encoder.
void makeFixture(Fixture& f, std::uint16_t bands, bool yiq, const Options* special = nullptr,
                 bool zeros = false)
{
    // 61 by 45 samples in the range 0 to 255; neither size is a multiple of the block size of 8.
    auto samples = makeSamples(61, 45, bands, 0, 255, 99);
    // With zeros set, every sample is 0.
    if (zeros)
        for (auto& plane : samples)
            std::fill(plane.values.begin(), plane.values.end(), 0);
    // On the test encoder path YIQ is chosen by header code. On the product encoder path it is
    // asked for with colorTransform, and the check after encoding confirms the file really carries
    // a YIQ transform.
    if (special) {
        f.info = KV3TestEncoder::makeInfo(61, 45, 2, 8, bands, UINT8, 0, 255);
        if (yiq)
            f.info.colorTransformCode = 4;
        ASSERT_EQ(KV3TestEncoder::encode(f.info, samples, *special, f.encoded), Status::success);
    } else {
        KV3EncoderOptions options;
        options.levels = 2;
        options.blockSize = 8;
        options.layoutVersion = KV3EncoderOptions::kSubbandMajor;
        options.colorTransform = yiq;
        const BVIColorSpace cs = yiq ? RGB : bands == 1 ? GRAYSCALE : MULTISPECTRAL;
        ASSERT_EQ(encodeWithKV3Encoder(samples, UINT8, cs, options, f.info, f.encoded), Status::success);
        ASSERT_EQ(isKV3YIQTransform(f.info.colorTransformCode), yiq);
    }
    // These ASSERTs return only from makeFixture, so a failure here leaves the caller with a
    // partly filled Fixture; the test is still marked failed.
    ASSERT_EQ(openFile(f.encoded.file, f.file), Status::success);
    ASSERT_EQ(f.file.source->createClient(f.client), Status::success);
}

KV3DecodeContext makeContext(const Fixture& f, KV3PlaneStoreClient& client, std::int32_t threads,
                             std::vector<std::uint16_t> bands = {})
{
    KV3DecodeContext context;
    context.info = f.file.source->getImageInfo();
    context.client = &client;
    // No bands given means every band in ascending order, for example 0, 1, 2 for a three-band
    // image.
    if (bands.empty())
        for (std::uint16_t b = 0; b < context.info.numBands; ++b)
            bands.push_back(b);
    KV3BandSet set;
    for (std::uint16_t b : bands)
        set.add(b);
    // The client's band set and the transformer are built from the same set, so both cover exactly
    // the bands the cache will ask for.
    client.setBandSet(set);
    context.transformer = KV3ColorTransformSupport::createTransformer(context.info, true, &set);
    context.bands = bands;
    context.threads = threads;
    return context;
}

TEST(KV3BlockRowCacheTest, RowsEqualTheCodedSubbands)
{
    for (bool yiq : {false, true}) {
        Fixture f;
        makeFixture(f, 3, yiq);
        for (std::int32_t threads : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << "yiq " << yiq << " threads " << threads);
            KV3BlockRowCache cache(makeContext(f, *f.client, threads));
            ASSERT_EQ(cache.initialize(), Status::success);
            // Seeded with the thread count, so each run picks the same columns.
            std::mt19937 rng(threads);
            std::vector<const std::int32_t*> rows(3);
            for (std::uint32_t s = 0; s < f.info.subbands.size(); ++s) {
                const KV3SubbandInfo& sb = f.info.subbands[s];
                for (std::uint32_t r = 0; r < sb.height; ++r) {
                    // The whole row, then a random part of it.
                    ASSERT_EQ(cache.getSubbandRow(rows, s, r, 0, sb.width - 1), Status::success);
                    for (std::uint16_t b = 0; b < 3; ++b)
                        for (std::uint32_t x = 0; x < sb.width; ++x)
                            ASSERT_EQ(rows[b][x], f.encoded.expected[b][s].at(x, r))
                                << "subband " << s << " row " << r << " band " << b;
                    // a is any column, and z lies from a to the last column: width 16 and a = 10
                    // give z in 10..15. The returned pointers start at column a, hence rows[b][x -
                    // a].
                    const std::uint32_t a = rng() % sb.width;
                    const std::uint32_t z = a + rng() % (sb.width - a);
                    ASSERT_EQ(cache.getSubbandRow(rows, s, r, a, z), Status::success);
                    for (std::uint16_t b = 0; b < 3; ++b)
                        for (std::uint32_t x = a; x <= z; ++x)
                            ASSERT_EQ(rows[b][x - a], f.encoded.expected[b][s].at(x, r));
                }
                // Rows read in order load every block row once.
                EXPECT_EQ(cache.getLoadCount(s), sb.blockRows);
            }
            EXPECT_GT(cache.getBlocksDecoded(), 0u);
            // Pipeline runs happen only with more than one thread.
            EXPECT_EQ(cache.getPipelineRuns() > 0, threads > 1);
        }
    }
}

TEST(KV3BlockRowCacheTest, BandSubsetKeepsItsOrder)
{
    Fixture f;
    makeFixture(f, 4, false);
    KV3BlockRowCache cache(makeContext(f, *f.client, 2, {1, 3}));
    ASSERT_EQ(cache.initialize(), Status::success);
    // Row pointer i belongs to the i-th requested band, so rows[0] holds band 1 and rows[1] holds
    // band 3.
    EXPECT_EQ(cache.getBandCount(), 2);
    std::vector<const std::int32_t*> rows(2);
    const std::uint32_t last = f.info.subbands.size() - 1;
    const KV3SubbandInfo& sb = f.info.subbands[last];
    for (std::uint32_t r = 0; r < sb.height; ++r) {
        ASSERT_EQ(cache.getSubbandRow(rows, last, r, 0, sb.width - 1), Status::success);
        for (std::uint32_t x = 0; x < sb.width; ++x) {
            ASSERT_EQ(rows[0][x], f.encoded.expected[1][last].at(x, r));
            ASSERT_EQ(rows[1][x], f.encoded.expected[3][last].at(x, r));
        }
    }
}

TEST(KV3BlockRowCacheTest, RefusesBadRequestsAndContexts)
{
    Fixture f;
    makeFixture(f, 3, true);
    {
        KV3BlockRowCache cache(makeContext(f, *f.client, 1));
        std::vector<const std::int32_t*> rows(3);
        // Before initialize, any row request fails with korvidBadContext.
        EXPECT_EQ(cache.getSubbandRow(rows, 0, 0, 0, 0), Status::korvidBadContext);
        ASSERT_EQ(cache.initialize(), Status::success);
        const KV3SubbandInfo& sb = f.info.subbands[4];
        struct Bad {
            std::uint32_t subband, row, first, last;
        };
        const Bad bad[] = {
            {9, 0, 0, 0},                      // no such subband
            {4, sb.height, 0, 0},              // row past the end
            {4, 0, 0, sb.width},               // column past the end
            {4, 0, 3, 2},                      // inverted
        };
        for (const Bad& b : bad) {
            EXPECT_EQ(cache.getSubbandRow(rows, b.subband, b.row, b.first, b.last),
                      Status::korvidBadArgument);
            EXPECT_EQ(rows[0], nullptr);
        }
        // The rows vector must have one pointer per selected band: two pointers for three bands is
        // refused, three succeed.
        std::vector<const std::int32_t*> two(2);
        EXPECT_EQ(cache.getSubbandRow(two, 4, 0, 0, 0), Status::korvidBadArgument);
        EXPECT_EQ(cache.getSubbandRow(rows, 4, 0, 0, 0), Status::success);
    }
    struct BadBands {
        std::vector<std::uint16_t> bands;
        BV_STATUS status;
    };
    // A duplicate band, a band past the last one (5 of 3) and a descending order each give
    // korvidBadBandSelection.
    const BadBands cases[] = {
        {{0, 0, 1}, Status::korvidBadBandSelection},
        {{0, 1, 5}, Status::korvidBadBandSelection},
        {{2, 1, 0}, Status::korvidBadBandSelection},
    };
    for (const BadBands& c : cases) {
        KV3DecodeContext context = makeContext(f, *f.client, 1);
        context.bands = c.bands;
        KV3BlockRowCache cache(std::move(context));
        EXPECT_EQ(cache.initialize(), c.status);
    }
    {
        // An empty selection is refused too. makeContext fills in all bands only while it builds
        // the context, so clearing them afterwards reaches the cache.
        KV3DecodeContext context = makeContext(f, *f.client, 1);
        context.bands.clear();
        KV3BlockRowCache cache(std::move(context));
        EXPECT_EQ(cache.initialize(), Status::korvidBadBandSelection);
    }
    {
        // The inverse colour transform needs bands 0 to 2.
        KV3DecodeContext context = makeContext(f, *f.client, 1);
        context.bands = {0, 2};
        KV3BlockRowCache cache(std::move(context));
        EXPECT_EQ(cache.initialize(), Status::korvidBadArgument);
    }
    {
        KV3DecodeContext context = makeContext(f, *f.client, 1);
        context.client = nullptr;
        KV3BlockRowCache cache(std::move(context));
        EXPECT_EQ(cache.initialize(), Status::korvidBadContext);
    }
}

TEST(KV3BlockRowCacheTest, PipelineReadsSeriallyAndKeepsTheFirstFailure)
{
    Fixture f;
    makeFixture(f, 3, false);
    // The finest subband is used because its more than two block columns make each row need
    // several loads, which a multi-threaded cache could run at once.
    const std::uint32_t finest = f.info.subbands.size() - 1;
    const KV3SubbandInfo& sb = f.info.subbands[finest];
    ASSERT_GT(sb.blockColumns, 2u);
    for (std::int32_t threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << "threads " << threads);
        {
            WatchingClient client(*f.client);
            KV3BlockRowCache cache(makeContext(f, client, threads));
            ASSERT_EQ(cache.initialize(), Status::success);
            std::vector<const std::int32_t*> rows(3);
            for (std::uint32_t r = 0; r < sb.height; ++r)
                ASSERT_EQ(cache.getSubbandRow(rows, finest, r, 0, sb.width - 1), Status::success);
            EXPECT_FALSE(client.overlapped.load());
            // One load per decoded block, so the load count equals the blocks decoded.
            EXPECT_EQ(client.loads.load(), cache.getBlocksDecoded());
        }
        {
            WatchingClient client(*f.client);
            // Only the second load fails, and the row request returns this read error.
            client.failAt = 2;
            client.failStatus = Status::korvidReadError;
            KV3BlockRowCache cache(makeContext(f, client, threads));
            ASSERT_EQ(cache.initialize(), Status::success);
            std::vector<const std::int32_t*> rows(3);
            EXPECT_EQ(cache.getSubbandRow(rows, finest, 0, 0, sb.width - 1),
                      Status::korvidReadError);
            // The row is not kept half decoded: the next request loads again.
            client.failAt = 0;
            ASSERT_EQ(cache.getSubbandRow(rows, finest, 0, 0, sb.width - 1), Status::success);
            for (std::uint32_t x = 0; x < sb.width; ++x)
                ASSERT_EQ(rows[1][x], f.encoded.expected[1][finest].at(x, 0));
        }
        {
            CountingInterrupt interrupt;
            // The second interrupt check stops the read. Its status comes back from getSubbandRow
            // unchanged, and checks never overlap, even with four threads.
            interrupt.stopAt = 2;
            interrupt.stopStatus = 8040;
            KV3DecodeContext context = makeContext(f, *f.client, threads);
            context.interrupt = &interrupt;
            KV3BlockRowCache cache(std::move(context));
            ASSERT_EQ(cache.initialize(), Status::success);
            std::vector<const std::int32_t*> rows(3);
            EXPECT_EQ(cache.getSubbandRow(rows, finest, 0, 0, sb.width - 1), 8040u);
            EXPECT_FALSE(interrupt.overlapped.load());
        }
    }
}

TEST(KV3BlockRowCacheTest, PlaneZeroIsACorruptFile)
{
    Options options;
    // The test encoder adds a plane-0 segment. Subbands are read in order until the first failure,
    // and that failure must be korvidCorruptFile.
    options.addPlaneZero = true;
    Fixture f;
    makeFixture(f, 1, false, &options);
    for (std::int32_t threads : {1, 4}) {
        KV3BlockRowCache cache(makeContext(f, *f.client, threads));
        ASSERT_EQ(cache.initialize(), Status::success);
        std::vector<const std::int32_t*> rows(1);
        BV_STATUS worst = Status::success;
        for (std::uint32_t s = 0; s < f.info.subbands.size() && !worst; ++s)
            worst = cache.getSubbandRow(rows, s, 0, 0, f.info.subbands[s].width - 1);
        EXPECT_EQ(worst, Status::korvidCorruptFile);
    }
}

TEST(KV3BlockRowCacheTest, MemoryFollowsTheColumnsAsked)
{
    Fixture f;
    makeFixture(f, 3, false);
    KV3BlockRowCache cache(makeContext(f, *f.client, 1));
    ASSERT_EQ(cache.initialize(), Status::success);
    const std::uint32_t finest = f.info.subbands.size() - 1;
    const KV3SubbandInfo& sb = f.info.subbands[finest];
    // Columns 0 to 3 lie in the first block column, so one block per band is held: 3 * b * b = 192
    // samples for b = 8. A full row holds a block for every block column.
    const std::uint64_t b = f.info.blockSize;
    std::vector<const std::int32_t*> rows(3);
    ASSERT_EQ(cache.getSubbandRow(rows, finest, 0, 0, 3), Status::success);
    EXPECT_EQ(cache.getCachedSampleCount(), 3 * b * b);
    ASSERT_EQ(cache.getSubbandRow(rows, finest, 0, 0, sb.width - 1), Status::success);
    EXPECT_EQ(cache.getCachedSampleCount(), 3 * b * b * sb.blockColumns);
    // clear drops every cached sample.
    cache.clear();
    EXPECT_EQ(cache.getCachedSampleCount(), 0u);
}

TEST(KV3BlockRowCacheTest, EmptyImageDecodesNoBlock)
{
    Fixture f;
    // An all-zero image: every row reads as zeros, yet no block is decoded and no pipeline runs.
    makeFixture(f, 1, false, nullptr, true);
    KV3BlockRowCache cache(makeContext(f, *f.client, 4));
    ASSERT_EQ(cache.initialize(), Status::success);
    std::vector<const std::int32_t*> rows(1);
    for (std::uint32_t s = 0; s < f.info.subbands.size(); ++s) {
        const KV3SubbandInfo& sb = f.info.subbands[s];
        for (std::uint32_t r = 0; r < sb.height; ++r) {
            ASSERT_EQ(cache.getSubbandRow(rows, s, r, 0, sb.width - 1), Status::success);
            for (std::uint32_t x = 0; x < sb.width; ++x)
                ASSERT_EQ(rows[0][x], 0);
        }
    }
    EXPECT_EQ(cache.getBlocksDecoded(), 0u);
    EXPECT_EQ(cache.getPipelineRuns(), 0u);
}

} // namespace
} // namespace Brevant
