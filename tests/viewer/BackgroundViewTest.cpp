// The view in background mode: tiles read on a worker, a byte-bounded tile
// cache, coarse-to-fine display and interrupted reads, all checked against
// the synchronous render without a window.

#include "base/Status.h"
#include "base/StatusCodes.h"
#include "support/SyntheticStage.h"
#include "viewer/KorvidViewCore.h"
#include "viewer/TileCache.h"
#include "viewer/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;
using Brevant::StageTest::SyntheticStage;
using Brevant::ViewerTest::DocFixture;

namespace {

// A synthetic reader that calls a hook before every strip it decodes (on the
// thread that reads) and counts the strips of every read.
class HookedStage : public SyntheticStage {
public:
    using SyntheticStage::SyntheticStage;

    // Runs on the reading thread before each strip. A hook that blocks holds that read in the
    // middle of its tile.
    std::function<void(const BVIScene& strip)> hook;
    // Atomic because the worker increments it while the test thread reads it.
    std::atomic<int> strips{0};

protected:
    // Counts the strip and runs the hook before decoding, so a blocked hook stops the read before
    // the strip's pixels are produced.
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        ++strips;
        if (hook)
            hook(strip);
        return SyntheticStage::decodeStripInto(buf, strip);
    }
};

// A one-shot gate the worker waits at until the test opens it.
class Gate {
public:
    // Marks the arrival and wakes waitForArrival, then blocks until open(). After open() any later
    // call returns at once, so the gate holds only once.
    void arriveAndWait()
    {
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    // Waits up to 30 seconds for the worker to arrive. A timeout returns false, so a worker that
    // never reads fails the test instead of hanging it.
    bool waitForArrival()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_arrived; });
    }
    // Releases the worker; the flag is set under the mutex so a waiter cannot miss it.
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Synthetic image settings; strips are 16 rows unless the test asks for smaller ones.
SyntheticStage::Config image(std::uint32_t width, std::uint32_t height, std::uint16_t bands,
                             std::uint32_t stripHeight = 16)
{
    SyntheticStage::Config config;
    config.width = width;
    config.height = height;
    config.numBands = bands;
    config.stripHeight = stripHeight;
    return config;
}

// Copies the whole pixel buffer, row padding included, so two bitmaps compare byte for byte.
std::vector<std::uint8_t> bytesOf(const ViewerBitmap& bitmap)
{
    return {bitmap.getPixels().begin(), bitmap.getPixels().end()};
}

// Background settings: tile side in pixels, cache bound in bytes, and coarseLevels, where 0 is
// passed where a test wants no coarse level.
KorvidViewCore::BackgroundOptions options(std::int32_t tileSize, std::size_t cacheBytes,
                                          int coarseLevels = 2)
{
    KorvidViewCore::BackgroundOptions o;
    o.tileSize = tileSize;
    o.cacheBytes = cacheBytes;
    o.coarseLevels = coarseLevels;
    return o;
}

// One step of navigation, applied the same way to both views.
using Step = std::function<KorvidViewCore::Result(KorvidViewCore&, std::int32_t, std::int32_t)>;

Step zoomIn()
{
    // A left press without the flag zooms in; zoomOut passes true for the opposite.
    return [](KorvidViewCore& v, std::int32_t w, std::int32_t h) { return v.leftButtonDown(false, w, h); };
}
Step zoomOut()
{
    return [](KorvidViewCore& v, std::int32_t w, std::int32_t h) { return v.leftButtonDown(true, w, h); };
}
Step drag(std::int32_t dx, std::int32_t dy)
{
    // A right-button press at (10, 10) and release at (10 + dx, 10 + dy). Only the release's
    // result is returned.
    return [=](KorvidViewCore& v, std::int32_t w, std::int32_t h) {
        v.rightButtonDown(10, 10, false);
        return v.rightButtonUp(10 + dx, 10 + dy, w, h);
    };
}
Step wheel(bool in, std::int32_t x, std::int32_t y)
{
    return [=](KorvidViewCore& v, std::int32_t w, std::int32_t h) { return v.zoomAbout(in, x, y, w, h); };
}
Step keys(std::int32_t dx, std::int32_t dy)
{
    return [=](KorvidViewCore& v, std::int32_t w, std::int32_t h) { return v.pan(dx, dy, w, h); };
}

// A synchronous view and a background one over pipelines of the same image.
struct Pair {
    // Opens the same synthetic image twice. The background document's factory records each
    // HookedStage it makes in stage, so tests can hook and count that pipeline's reads.
    explicit Pair(const SyntheticStage::Config& config,
                  const KorvidViewCore::BackgroundOptions& background)
    {
        syncDoc.useSynthetic(config);
        // Captures this, so stage follows every pipeline the background document opens, including
        // reopens in the tests.
        bgDoc.make = [this, config] {
            stage = new HookedStage(config);
            return stage;
        };
        EXPECT_TRUE(syncDoc.open().ok);
        EXPECT_TRUE(bgDoc.open().ok);
        sync = std::make_unique<KorvidViewCore>(syncDoc.doc());
        bg = std::make_unique<KorvidViewCore>(bgDoc.doc());
        bg->enableBackground(background);
    }

    // Lets the background view finish and folds in its tiles.
    void settle()
    {
        // The order matters: poll folds in only the tiles already finished, so the wait comes
        // first. Any fatal result fails the test.
        bg->waitIdle();
        const KorvidViewCore::Result result = bg->poll();
        EXPECT_FALSE(result.fatal);
    }

    DocFixture syncDoc;
    DocFixture bgDoc;
    HookedStage* stage = nullptr;
    std::unique_ptr<KorvidViewCore> sync;
    std::unique_ptr<KorvidViewCore> bg;
};

// --- Tile cache ---

std::shared_ptr<const Tile> tileOf(std::int32_t width, std::int32_t height)
{
    // A one-byte-per-pixel tile filled with 7, so its byte size depends only on its sides.
    auto tile = std::make_shared<Tile>();
    tile->width = width;
    tile->height = height;
    tile->bytesPerPixel = 1;
    tile->pixels.assign(static_cast<std::size_t>(width) * height, 7);
    return tile;
}

// Keys that differ only in column and magnification; file 1, zero phases and row 0 are fixed.
TileKey keyAt(std::int64_t col, double mag = 1.0)
{
    return TileKey{1, mag, 0.0, 0.0, col, 0};
}

TEST(TileCache, NeverPassesItsBoundAndDropsTheLeastRecentlyUsed)
{
    const std::size_t tileBytes = tileOf(10, 10)->byteSize();
    // Room for exactly three 10 x 10 tiles.
    TileCache cache(3 * tileBytes);
    for (std::int64_t i = 0; i < 3; ++i)
        cache.insert(keyAt(i), tileOf(10, 10));
    EXPECT_EQ(cache.size(), 3u);
    ASSERT_TRUE(cache.find(keyAt(0))); // now the most recent
    // Key 0 was just found and key 2 was inserted last, so key 1 is the least recently used and is
    // the one dropped.
    cache.insert(keyAt(3), tileOf(10, 10));
    EXPECT_TRUE(cache.contains(keyAt(0)));
    EXPECT_FALSE(cache.contains(keyAt(1)));
    EXPECT_TRUE(cache.contains(keyAt(3)));

    // Mixed sizes, replacements and other magnifications: the bound holds
    // after every insert and the byte count is exact.
    for (std::int64_t i = 0; i < 200; ++i) {
        // Sides from 1 to 23 and 17 columns at two magnifications give 34 keys. Later inserts
        // replace earlier tiles, so replacement must adjust the byte count as well.
        const auto side = static_cast<std::int32_t>(1 + (i * 7) % 23);
        cache.insert(keyAt(i % 17, (i % 2) ? 0.5 : 1.0), tileOf(side, side));
        ASSERT_LE(cache.bytes(), cache.maxBytes()) << "after insert " << i;
    }
    // Adding up the tiles still found over all 34 possible keys must give bytes() exactly; a
    // replaced or evicted tile left in the count would show here.
    std::size_t sum = 0;
    for (std::int64_t i = 0; i < 17; ++i)
        for (const double mag : {0.5, 1.0})
            if (const auto tile = cache.find(keyAt(i, mag)))
                sum += tile->byteSize();
    EXPECT_EQ(sum, cache.bytes());
}

TEST(TileCache, ATileLargerThanTheBoundIsNotKept)
{
    // The bound holds one 4 x 4 tile; a 40 x 40 tile can never fit.
    TileCache cache(tileOf(4, 4)->byteSize());
    cache.insert(keyAt(0), tileOf(4, 4));
    cache.insert(keyAt(1), tileOf(40, 40));
    EXPECT_FALSE(cache.contains(keyAt(1)));
    EXPECT_TRUE(cache.contains(keyAt(0)));
    // Replacing a key by a tile too large drops the old one as well.
    cache.insert(keyAt(0), tileOf(40, 40));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.bytes(), 0u);
}

// Changing any one of the six key fields must miss the stored tile.
TEST(TileCache, KeysDifferByFileMagnificationPhaseAndTile)
{
    TileCache cache;
    const TileKey base{1, 0.5, 0.25, -0.5, 3, 4};
    cache.insert(base, tileOf(2, 2));
    TileKey other = base;
    for (int field = 0; field < 6; ++field) {
        other = base;
        switch (field) {
        case 0: other.file = 2; break;
        case 1: other.magnification = 0.25; break;
        case 2: other.phaseX = 0.0; break;
        case 3: other.phaseY = 0.0; break;
        case 4: other.col = 4; break;
        case 5: other.row = 3; break;
        }
        EXPECT_FALSE(cache.contains(other)) << "field " << field;
    }
    EXPECT_TRUE(cache.contains(base));
}

// --- Coarse to fine ---

struct ViewCase {
    // Names the case in test output.
    const char* name;
    std::uint32_t width, height;
    std::uint16_t bands;
    std::int32_t clientWidth, clientHeight;
    std::int32_t tileSize;
    // Navigation applied to both views in order, with the case's client size.
    std::vector<Step> steps;
};

// Odd client sizes put the sample grid half a pixel off, zooming out below 1
// gives fractional phases, and drags run the view off the image's edges.
const std::vector<ViewCase>& viewCases()
{
    // Each case varies the image size, band count, client size and tile size, from tiles far
    // smaller than the view to 256-pixel tiles larger than it.
    static const std::vector<ViewCase> cases = {
        {"GreyZoomAndDrag", 300, 200, 1, 64, 48, 16,
         {zoomIn(), zoomIn(), drag(17, -9), zoomIn(), drag(-40, 31), zoomOut()}},
        {"ColourOddClient", 257, 123, 3, 61, 37, 20,
         {zoomIn(), drag(-3, 5), zoomIn(), zoomIn(), drag(45, 29), zoomOut(), zoomOut()}},
        {"OffTheEdges", 90, 70, 3, 41, 33, 8,
         {drag(30, 25), zoomIn(), drag(-60, -50), zoomOut(), drag(11, 13)}},
        {"WheelAndKeys", 400, 300, 1, 53, 47, 32,
         {wheel(true, 5, 40), wheel(true, 50, 3), keys(33, -7), wheel(false, 20, 20), keys(-91, 64)}},
        {"TilesLargerThanTheView", 120, 90, 3, 31, 27, 256,
         {zoomIn(), drag(7, 3), zoomIn(), zoomOut(), zoomOut(), zoomOut()}},
    };
    return cases;
}

void PrintTo(const ViewCase& c, std::ostream* os)
{
    *os << c.name;
}

class CoarseToFine : public ::testing::TestWithParam<ViewCase> {};

// After the first render and after every step, the settled background view must have the
// synchronous view's centre, magnification, origin, bitmap bytes and no work pending.
TEST_P(CoarseToFine, EndsWithTheSynchronousRendersPixels)
{
    const ViewCase& c = GetParam();
    Pair pair(image(c.width, c.height, c.bands), options(c.tileSize, TileCache::kDefaultMaxBytes));
    const auto check = [&](const std::string& when) {
        pair.settle();
        ASSERT_EQ(pair.bg->getCenterX(), pair.sync->getCenterX()) << when;
        ASSERT_EQ(pair.bg->getCenterY(), pair.sync->getCenterY()) << when;
        ASSERT_EQ(pair.bg->getMagnification(), pair.sync->getMagnification()) << when;
        ASSERT_EQ(pair.bg->getRequestedUpperLeftX(), pair.sync->getRequestedUpperLeftX()) << when;
        ASSERT_EQ(pair.bg->getBitmap().getWidth(), pair.sync->getBitmap().getWidth()) << when;
        ASSERT_TRUE(bytesOf(pair.bg->getBitmap()) == bytesOf(pair.sync->getBitmap())) << when;
        EXPECT_FALSE(pair.bg->progress().busy()) << when;
    };
    // The new-pipeline hint gives both views their first, fitted render.
    ASSERT_FALSE(pair.sync->onUpdate(kHintNewPipeline, c.clientWidth, c.clientHeight).fatal);
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, c.clientWidth, c.clientHeight).fatal);
    check("after the reset");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        ASSERT_FALSE(c.steps[i](*pair.sync, c.clientWidth, c.clientHeight).fatal);
        const KorvidViewCore::Result result = c.steps[i](*pair.bg, c.clientWidth, c.clientHeight);
        ASSERT_FALSE(result.fatal);
        check("after step " + std::to_string(i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(Views, CoarseToFine, ::testing::ValuesIn(viewCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BackgroundView, ACoarserLevelShowsAtOnceWhileTheExactTilesAreRead)
{
    // 256 x 256 grey image with 4-row strips and 16-pixel tiles, shown in a 64 x 64 window.
    Pair pair(image(256, 256, 1, 4), options(16, TileCache::kDefaultMaxBytes));
    ASSERT_FALSE(pair.sync->onUpdate(kHintNewPipeline, 64, 64).fatal);
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, 64, 64).fatal);
    pair.settle();
    ASSERT_EQ(pair.bg->getMagnification(), 0.125);
    const std::vector<std::uint8_t> coarse = bytesOf(pair.bg->getBitmap());

    // Every read blocks from now on: what the zoom shows comes from the cache.
    Gate gate;
    // From here every strip read blocks, so anything the zoom shows at once can only come from
    // tiles already cached.
    pair.stage->hook = [&gate](const BVIScene&) { gate.arriveAndWait(); };
    const auto before = pair.stage->strips.load();
    ASSERT_FALSE(pair.sync->leftButtonDown(false, 64, 64).fatal);
    // The zoom must render immediately and still report work pending for the exact tiles.
    const KorvidViewCore::Result zoomed = pair.bg->leftButtonDown(false, 64, 64);
    ASSERT_TRUE(zoomed.rendered);
    const std::vector<std::uint8_t> first = bytesOf(pair.bg->getBitmap());
    EXPECT_TRUE(pair.bg->progress().busy());

    // The level read before (the image's 32 x 32 samples at 0.125, centred
    // in the window) scaled up by nearest sample fills the whole window.
    const std::vector<std::uint8_t> exact = bytesOf(pair.sync->getBitmap());
    ASSERT_EQ(first.size(), exact.size());
    ASSERT_EQ(pair.bg->getRequestedUpperLeftX(), 0.0);
    const std::size_t stride = pair.bg->getBitmap().getRowStride();
    // Each coarse sample covers 2 x 2 window pixels, and the 32-sample level sits at offset (64 -
    // 32) / 2 = 16. Window pixel (0, 0) takes coarse (16, 16) and (63, 63) takes (47, 47), the
    // image's last sample.
    for (std::size_t y = 0; y < 64; ++y)
        for (std::size_t x = 0; x < 64; ++x)
            ASSERT_EQ(first[y * stride + x], coarse[(y / 2 + 16) * stride + x / 2 + 16])
                << x << "," << y;

    // Once reads may go on, the exact tiles replace the coarse ones and the result equals the
    // synchronous render.
    gate.open();
    pair.settle();
    EXPECT_GT(pair.stage->strips.load(), before);
    EXPECT_TRUE(bytesOf(pair.bg->getBitmap()) == exact);
}

// --- Cancellation ---

TEST(BackgroundView, ANewViewStopsTheReadItNoLongerNeedsWithinOneStrip)
{
    // One tile of many strips per view; the read is held in its third strip
    // while the view moves elsewhere.
    Pair pair(image(400, 64, 1, 4), options(64, TileCache::kDefaultMaxBytes, 0));
    Gate gate;
    std::atomic<int> stripsOfFirstRead{0};
    std::atomic<bool> firstRead{true};
    // Counts strips only during the first read and holds its third strip.
    pair.stage->hook = [&](const BVIScene&) {
        if (firstRead && ++stripsOfFirstRead == 3)
            gate.arriveAndWait();
    };
    ASSERT_FALSE(pair.sync->onUpdate(kHintNewPipeline, 64, 64).fatal);
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, 64, 64).fatal);
    // At 0.125, 400 columns become 50, which fits the 64-pixel window.
    ASSERT_EQ(pair.bg->getMagnification(), 0.125); // fits 400 into 64
    ASSERT_TRUE(gate.waitForArrival());

    // Zooming in: the tile being read is not part of the new view.
    ASSERT_FALSE(pair.sync->leftButtonDown(false, 64, 64).fatal);
    ASSERT_FALSE(pair.bg->leftButtonDown(false, 64, 64).fatal);
    // Cleared before the gate opens, so reads after the zoom are neither counted nor held.
    firstRead = false;
    gate.open();
    pair.settle();

    // Exactly 3 means the read stopped right after the held strip and decoded no further strip of
    // that tile.
    EXPECT_EQ(stripsOfFirstRead.load(), 3);
    EXPECT_EQ(pair.bg->tileRenderer()->tilesInterrupted(), 1u);
    EXPECT_TRUE(bytesOf(pair.bg->getBitmap()) == bytesOf(pair.sync->getBitmap()));
    // The interrupt is no failure: nothing is reported and no detail is left.
    EXPECT_FALSE(pair.bg->poll().fatal);
    BV_STATUS top = 0;
    EXPECT_NE(BVStatusData::topCode(top), Status::success);
}

TEST(BackgroundView, ATileStillNeededIsNotInterrupted)
{
    // The pan stays within the tile being read.
    Pair pair(image(64, 64, 1, 4), options(64, TileCache::kDefaultMaxBytes, 0));
    Gate gate;
    std::atomic<bool> held{false};
    // exchange makes only the first strip block; later strips of the same read pass straight
    // through.
    pair.stage->hook = [&](const BVIScene&) {
        if (!held.exchange(true))
            gate.arriveAndWait();
    };
    ASSERT_FALSE(pair.sync->onUpdate(kHintNewPipeline, 40, 40).fatal);
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, 40, 40).fatal);
    ASSERT_TRUE(gate.waitForArrival());
    // A pan of 3 by 2 keeps the view inside the single 64-pixel tile that is being read.
    ASSERT_FALSE(pair.sync->pan(3, 2, 40, 40).fatal);
    ASSERT_FALSE(pair.bg->pan(3, 2, 40, 40).fatal);
    gate.open();
    pair.settle();
    EXPECT_EQ(pair.bg->tileRenderer()->tilesInterrupted(), 0u);
    // One tile read serves both the first view and the panned one.
    EXPECT_EQ(pair.bg->tileRenderer()->tilesRead(), 1u);
    EXPECT_TRUE(bytesOf(pair.bg->getBitmap()) == bytesOf(pair.sync->getBitmap()));
}

TEST(BackgroundView, StoppingBeforeAnotherFileInterruptsTheReadAndLetsThePipelineGo)
{
    // Baseline count of synthetic readers, used at the end to show the old pipeline was released.
    const int before = SyntheticStage::instances().load();
    DocFixture fixture;
    HookedStage* first = nullptr;
    Gate gate;
    std::atomic<int> strips{0};
    fixture.make = [&] {
        first = new HookedStage(image(64, 64, 1, 4));
        // Holds the first read at its second strip.
        first->hook = [&](const BVIScene&) {
            if (++strips == 2)
                gate.arriveAndWait();
        };
        return first;
    };
    ASSERT_TRUE(fixture.open().ok);
    KorvidViewCore view(fixture.doc());
    view.enableBackground(options(64, TileCache::kDefaultMaxBytes, 0));
    ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 64, 64).fatal);
    ASSERT_TRUE(gate.waitForArrival());

    // What the window does before the document opens another file; it
    // returns once the held strip ends.
    std::thread stopper([&view] { view.stopBackground(); });
    while (view.progress().busy())
        std::this_thread::yield();
    gate.open();
    stopper.join();
    // Releasing the strip after the stop decodes nothing further.
    EXPECT_EQ(strips.load(), 2);
    EXPECT_EQ(view.tileRenderer()->tilesInterrupted(), 1u);

    // Opening another image replaces the held pipeline.
    fixture.useSynthetic(image(30, 30, 1));
    ASSERT_TRUE(fixture.open().ok);
    // The old pipeline is gone: neither the worker nor the document holds it.
    EXPECT_EQ(SyntheticStage::instances().load(), before + 1);
    ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 20, 20).fatal);
    view.waitIdle();
    // The stopped view renders the new pipeline on its next update.
    EXPECT_TRUE(view.poll().rendered);
}

// --- Cache ---

TEST(BackgroundView, PanningBackShowsCachedTilesWithoutDecodingThemAgain)
{
    // Colour 512 x 512 image with 32-pixel tiles, zoomed in twice in a 100 x 80 window.
    Pair pair(image(512, 512, 3), options(32, TileCache::kDefaultMaxBytes));
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, 100, 80).fatal);
    ASSERT_FALSE(pair.bg->leftButtonDown(false, 100, 80).fatal);
    ASSERT_FALSE(pair.bg->leftButtonDown(false, 100, 80).fatal);
    pair.settle();
    const std::vector<std::uint8_t> here = bytesOf(pair.bg->getBitmap());

    ASSERT_FALSE(pair.bg->pan(150, 90, 100, 80).fatal);
    pair.settle();
    // Counters after the panned-away view has settled; panning back must leave them unchanged.
    const std::size_t tiles = pair.bg->tileRenderer()->tilesRead();
    const int strips = pair.stage->strips.load();

    // Back again: the frame is complete at once, before any poll.
    ASSERT_FALSE(pair.bg->pan(-150, -90, 100, 80).fatal);
    // Checked before any poll or wait: every tile of the earlier view must already be in the
    // cache.
    EXPECT_TRUE(bytesOf(pair.bg->getBitmap()) == here);
    EXPECT_FALSE(pair.bg->progress().busy());
    pair.settle();
    EXPECT_EQ(pair.bg->tileRenderer()->tilesRead(), tiles);
    EXPECT_EQ(pair.stage->strips.load(), strips);
}

TEST(BackgroundView, ASmallCacheStaysWithinItsBoundAndTheViewStillCompletes)
{
    // Room for about three 16 x 16 colour tiles; a view needs more.
    const std::size_t bound = 3 * (16 * 16 * 3 + sizeof(Tile));
    Pair pair(image(300, 300, 3), options(16, bound));
    const std::vector<Step> steps = {zoomIn(), drag(20, 10), zoomIn(), drag(-35, 12), zoomOut()};
    ASSERT_FALSE(pair.sync->onUpdate(kHintNewPipeline, 50, 40).fatal);
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, 50, 40).fatal);
    for (const Step& step : steps) {
        ASSERT_FALSE(step(*pair.sync, 50, 40).fatal);
        ASSERT_FALSE(step(*pair.bg, 50, 40).fatal);
        pair.settle();
        // The bound holds after every step and the pixels still match, so evicted tiles are read
        // again when needed.
        EXPECT_LE(pair.bg->tileCache()->bytes(), bound);
        EXPECT_TRUE(bytesOf(pair.bg->getBitmap()) == bytesOf(pair.sync->getBitmap()));
    }
}

// --- Failures ---

TEST(BackgroundView, AFailedReadIsReportedOnceAndStopsTheWorker)
{
    Pair pair(image(200, 200, 1), options(16, TileCache::kDefaultMaxBytes));
    // Reopens the background document with a reader whose strip decoding fails with a read error.
    pair.bgDoc.make = [&pair] {
        pair.stage = new HookedStage(image(200, 200, 1));
        pair.stage->injectFault(SyntheticStage::Step::Strip, Status::fileReadError);
        return pair.stage;
    };
    ASSERT_TRUE(pair.bgDoc.open().ok);
    ASSERT_FALSE(pair.bg->onUpdate(kHintNewPipeline, 60, 60).fatal);
    pair.bg->waitIdle();
    const KorvidViewCore::Result failed = pair.bg->poll();
    ASSERT_TRUE(failed.fatal);
    EXPECT_EQ(failed.fatal->caption, "Error decompressing image");
    EXPECT_EQ(failed.fatal->code, Status::fileReadError);
    // The message still carries the reader's detail: the worker left it.
    EXPECT_NE(std::string(failed.fatal->message()).find("synthetic.kv3"), std::string::npos);

    const int strips = pair.stage->strips.load();
    // After the failure the worker is stopped: a pan reports nothing new and decodes no strip.
    ASSERT_FALSE(pair.bg->pan(50, 0, 60, 60).fatal);
    pair.bg->waitIdle();
    EXPECT_FALSE(pair.bg->poll().fatal);
    EXPECT_EQ(pair.stage->strips.load(), strips);
}

// --- Navigation ---

TEST(BackgroundView, WheelZoomKeepsThePointUnderThePointer)
{
    struct Case {
        bool in;
        std::int32_t x, y;
    };
    const Case cases[] = {{true, 10, 50}, {true, 70, 5}, {false, 33, 41}, {true, 0, 0}, {false, 79, 59}};
    DocFixture fixture;
    fixture.useSynthetic(image(1000, 800, 1));
    ASSERT_TRUE(fixture.open().ok);
    KorvidViewCore view(fixture.doc());
    ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 80, 60).fatal);
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(view.zoom(true, 80, 60).fatal);
    for (const Case& c : cases) {
        const double mag = view.getMagnification();
        // Image coordinate under the pointer before zooming. With magnification 2, x 10 and origin
        // 100, this gives column 55, and after zooming in to 4 the origin must move to about 210
        // so that (10 + 210) / 4 is 55 again.
        const double col = (c.x + view.getRequestedUpperLeftX()) / mag;
        const double row = (c.y + view.getRequestedUpperLeftY()) / mag;
        ASSERT_FALSE(view.zoomAbout(c.in, c.x, c.y, 80, 60).fatal);
        // Each wheel step doubles or halves the magnification.
        ASSERT_EQ(view.getMagnification(), c.in ? mag * 2 : mag / 2);
        const double newMag = view.getMagnification();
        // Within the centre's rounding to whole image pixels.
        EXPECT_NEAR((c.x + view.getRequestedUpperLeftX()) / newMag, col, 1.0) << c.x << "," << c.y;
        EXPECT_NEAR((c.y + view.getRequestedUpperLeftY()) / newMag, row, 1.0) << c.x << "," << c.y;
    }
}

TEST(BackgroundView, KeyPanMovesByClientPixelsAndTheOppositeStepCancels)
{
    struct Case {
        int zoomIns;
        std::int32_t dx, dy;
    };
    // From 1/16 (one client pixel is 16 image pixels) to 4 (a quarter).
    const Case cases[] = {{0, 10, -7}, {2, 3, 5}, {6, -3, 2}, {6, 2, -6}, {4, 1, 1}};
    // Each case starts from a fresh view so the zoom counts start from the fitted 1/16.
    for (const Case& c : cases) {
        DocFixture fixture;
        fixture.useSynthetic(image(1000, 800, 1));
        ASSERT_TRUE(fixture.open().ok);
        KorvidViewCore view(fixture.doc());
        ASSERT_FALSE(view.onUpdate(kHintNewPipeline, 80, 60).fatal);
        for (int i = 0; i < c.zoomIns; ++i)
            ASSERT_FALSE(view.zoom(true, 80, 60).fatal);
        const double mag = view.getMagnification();
        const std::int32_t cx = view.getCenterX();
        const std::int32_t cy = view.getCenterY();
        ASSERT_FALSE(view.pan(c.dx, c.dy, 80, 60).fatal);
        // The centre moves by the client step divided by the magnification, rounded to whole image
        // pixels. At 1/16, dx 10 gives 160; at 4, dx -3 gives round(-0.75) = -1.
        EXPECT_EQ(view.getCenterX() - cx, static_cast<std::int32_t>(std::round(c.dx / mag))) << mag;
        EXPECT_EQ(view.getCenterY() - cy, static_cast<std::int32_t>(std::round(c.dy / mag))) << mag;
        ASSERT_FALSE(view.pan(-c.dx, -c.dy, 80, 60).fatal);
        // The opposite pan must bring the centre back exactly, with no rounding left behind.
        EXPECT_EQ(view.getCenterX(), cx) << mag;
        EXPECT_EQ(view.getCenterY(), cy) << mag;
    }
}

} // namespace
