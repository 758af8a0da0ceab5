// A filter forwards what it does not override to its upstream stage and
// holds that stage by reference count; releasing the last stage of a chain
// frees the chain.

#include "core/GeoCoord.h"
#include "core/ImageFilter.h"
#include "core/PixelLookupTable.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// TearDown requires that no stage or filter is left alive after any test, so a missed or extra
// release fails the test that caused it.
class ImageFilterTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(SyntheticStage::instances(), 0);
        EXPECT_EQ(PassThroughFilter::instances(), 0);
    }
};

// ---------------------------------------------------------------------------
// Reference counting and chain lifetime.

TEST_F(ImageFilterTest, RetainAndReleaseReturnTheNewCount)
{
    // A new stage starts with one reference, owned by the caller; retain and release return the
    // count after the change.
    auto* stage = new SyntheticStage();
    EXPECT_EQ(stage->getRefCount(), 1);
    EXPECT_EQ(stage->retain(), 2);
    EXPECT_EQ(stage->retain(), 3);
    EXPECT_EQ(stage->release(), 2);
    EXPECT_EQ(stage->release(), 1);
    EXPECT_EQ(SyntheticStage::instances(), 1);
    // Dropping to 0 destroys the stage, which the instance counter confirms.
    EXPECT_EQ(stage->release(), 0);
    EXPECT_EQ(SyntheticStage::instances(), 0);
}

// Initializing a filter retains its upstream, and destroying the filter releases that reference.
TEST_F(ImageFilterTest, InitializeRetainsTheUpstreamUntilTheFilterGoes)
{
    auto* reader = new SyntheticStage();
    auto* filter = new PassThroughFilter();
    EXPECT_EQ(filter->getPreviousStage(), nullptr);
    EXPECT_EQ(filter->initialize(reader), Status::success);
    EXPECT_EQ(filter->getPreviousStage(), reader);
    // One reference belongs to the caller and one to the filter.
    EXPECT_EQ(reader->getRefCount(), 2);

    EXPECT_EQ(filter->release(), 0);
    EXPECT_EQ(PassThroughFilter::instances(), 0);
    EXPECT_EQ(reader->getRefCount(), 1);
    EXPECT_EQ(reader->release(), 0);
}

// StageHandle owns one reference and drops it at scope end; the fixture's zero count after the
// test depends on this.
TEST_F(ImageFilterTest, ReinitializeSwapsTheRetainedUpstream)
{
    StageHandle<SyntheticStage> first(new SyntheticStage());
    StageHandle<SyntheticStage> second(new SyntheticStage());
    StageHandle<PassThroughFilter> filter(new PassThroughFilter());
    ASSERT_EQ(filter->initialize(first.get()), Status::success);
    // Switching upstream releases the old stage (first falls back to 1) and retains the new one.
    ASSERT_EQ(filter->initialize(second.get()), Status::success);
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 2);
    // The same stage again keeps exactly one reference.
    ASSERT_EQ(filter->initialize(second.get()), Status::success);
    EXPECT_EQ(second->getRefCount(), 2);
    // Passing nullptr drops the held upstream and leaves the filter with none.
    ASSERT_EQ(filter->initialize(nullptr), Status::success);
    EXPECT_EQ(second->getRefCount(), 1);
    EXPECT_EQ(filter->getPreviousStage(), nullptr);
}

TEST_F(ImageFilterTest, ReleasePreviousStageLetsGoEarly)
{
    auto* reader = new SyntheticStage();
    StageHandle<PassThroughFilter> filter(new PassThroughFilter());
    filter->initialize(reader);
    // After this release the filter holds the reader's only reference, so the reader stays alive
    // only because of the filter.
    reader->release();
    EXPECT_EQ(SyntheticStage::instances(), 1);
    filter->releasePreviousStage();
    EXPECT_EQ(SyntheticStage::instances(), 0);
    EXPECT_EQ(filter->getPreviousStage(), nullptr);
    // A second call with no upstream held must not touch the reader freed by the first call.
    filter->releasePreviousStage();
}

TEST_F(ImageFilterTest, ReleasingTheLastStageFreesTheWholeChain)
{
    for (int depth : {1, 3, 10}) {
        // buildChain wraps the stage in depth pass-through filters and returns the outermost; the
        // counts below show the caller's reference passing to the chain.
        BVIImageStage* last = buildChain(new SyntheticStage(), depth);
        EXPECT_EQ(SyntheticStage::instances(), 1);
        EXPECT_EQ(PassThroughFilter::instances(), depth);
        // Every stage is held once, by the next one or by us.
        for (BVIImageStage* s = last; s;) {
            EXPECT_EQ(s->getRefCount(), 1);
            auto* filter = dynamic_cast<BVIImageFilter*>(s);
            s = filter ? filter->getPreviousStage() : nullptr;
        }
        // One release at the top cascades down the chain, since each filter drops its upstream
        // when it is destroyed.
        EXPECT_EQ(last->release(), 0);
        EXPECT_EQ(SyntheticStage::instances(), 0) << depth;
        EXPECT_EQ(PassThroughFilter::instances(), 0) << depth;
    }
}

TEST_F(ImageFilterTest, AStageSharedByTwoChainsLivesUntilBothAreReleased)
{
    auto* reader = new SyntheticStage();
    // The extra retain covers the second chain, because each buildChain takes over one of the
    // caller's references.
    reader->retain();
    BVIImageStage* a = buildChain(reader, 2);
    BVIImageStage* b = buildChain(reader, 1);
    EXPECT_EQ(reader->getRefCount(), 2);
    a->release();
    // After chain a goes, only the reader and chain b's single filter are left alive.
    EXPECT_EQ(SyntheticStage::instances(), 1);
    EXPECT_EQ(PassThroughFilter::instances(), 1);
    // Releasing b frees the reader too, so the fixture sees no live instances.
    b->release();
}

TEST_F(ImageFilterTest, CountsStayExactUnderConcurrentRetainAndRelease)
{
    StageHandle<SyntheticStage> stage(new SyntheticStage());
    std::vector<std::thread> threads;
    // Four threads each run 20000 retain/release pairs; the count returns to exactly 1 only if
    // concurrent updates are never lost.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                stage->retain();
                stage->release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(stage->getRefCount(), 1);
}

// ---------------------------------------------------------------------------
// Forwarding.

TEST_F(ImageFilterTest, GettersAnswerWithTheUpstreamsProperties)
{
    // Unusual values for every property show that each getter answers with the reader's own value
    // and not a default.
    SyntheticStage::Config config{.width = 100, .height = 35, .numBands = 3, .dataType = UINT16,
                                  .minMag = 0.25, .maxMag = 8, .stripHeight = 7};
    auto* reader = new SyntheticStage(config);
    const BVIPixel background(RGB, 3, UINT16);
    ASSERT_EQ(reader->setBackgroundPixel(&background), Status::success);
    reader->setSelective(false);
    reader->makeGeoCoordImplicit();
    StageHandle<> last(buildChain(reader, 3));

    EXPECT_EQ(last->getWidth(), 100u);
    EXPECT_EQ(last->getHeight(), 35u);
    std::uint32_t w = 0, h = 0;
    // 35 × 0.5 = 17.5 rounds up to 18 rows.
    EXPECT_EQ(last->getDimensionsAtMagnification(0.5, w, h), Status::success);
    EXPECT_EQ(w, 50u);
    EXPECT_EQ(h, 18u);
    // 16 exceeds the reader's maximum magnification of 8.
    EXPECT_EQ(last->getDimensionsAtMagnification(16, w, h), Status::magnificationOutOfRange);
    // Getters that return references give back the reader's own objects, as the equal addresses
    // show.
    EXPECT_EQ(&last->getPixelProps(), &reader->getPixelProps());
    EXPECT_EQ(last->getBackgroundPixel(), reader->getBackgroundPixel());
    EXPECT_EQ(last->getNoDataPixel(), nullptr);
    EXPECT_EQ(last->getPixelLookupTable(), nullptr);
    EXPECT_EQ(&last->getMinDynamicRange(), &reader->getMinDynamicRange());
    EXPECT_EQ(&last->getMaxDynamicRange(), &reader->getMaxDynamicRange());
    EXPECT_EQ(&last->getGeoCoord(), &reader->getGeoCoord());
    EXPECT_TRUE(last->isGeoCoordImplicit());
    EXPECT_EQ(&last->getMetadata(), &reader->getMetadata());
    EXPECT_EQ(last->getMinMagnification(), 0.25);
    EXPECT_EQ(last->getMaxMagnification(), 8.0);
    EXPECT_FALSE(last->isSelective());
    EXPECT_EQ(last->getStripHeight(), 7u);
    const BVIScene scene(0, 0, 100, 35, 1);
    EXPECT_EQ(last->getReadCost(scene), reader->getReadCost(scene));
    BVIScene clipped;
    // The scene starting at x = −10 loses its left 10 columns (40 of 50 remain), and its 50 rows
    // are cut to the image's 35.
    EXPECT_TRUE(last->getClippedScene(BVIScene(-10, 0, 50, 50, 1), clipped));
    EXPECT_EQ(clipped.getX(), 0.0);
    EXPECT_EQ(clipped.getWidth(), 40.0);
    EXPECT_EQ(clipped.getHeight(), 35.0);
    EXPECT_EQ(last->getMask(), nullptr);
    EXPECT_FALSE(last->supportsCapability(kCapabilityAnyMagnification));
}

TEST_F(ImageFilterTest, SettersReachTheUpstream)
{
    auto* reader = new SyntheticStage(SyntheticStage::Config{.numBands = 3});
    StageHandle<> last(buildChain(reader, 2));

    const BVIPixel value(RGB, 3, UINT8);
    // Setters on the outermost filter pass through both filters and change the reader itself.
    EXPECT_EQ(last->setBackgroundPixel(&value), Status::success);
    ASSERT_NE(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(last->setNoDataPixel(&value), Status::success);
    ASSERT_NE(reader->getNoDataPixel(), nullptr);
    EXPECT_EQ(last->setNoDataPixel(nullptr), Status::success);
    EXPECT_EQ(reader->getNoDataPixel(), nullptr);

    reader->makeGeoCoordImplicit();
    const BVIGeoCoord geo(500000.0, 4000000.0, 2.0, -2.0, 0.0, 0.0);
    // Setting explicit coordinates also clears the reader's implicit flag set above.
    EXPECT_EQ(last->setGeoCoord(geo), Status::success);
    EXPECT_EQ(reader->getGeoCoord(), geo);
    EXPECT_FALSE(reader->isGeoCoordImplicit());

    BVIPixel min(RGB, 3, UINT8), max(RGB, 3, UINT8);
    min.setAllFromDouble(10);
    max.setAllFromDouble(200);
    EXPECT_EQ(last->setDynamicRange(min, max), Status::success);
    EXPECT_EQ(reader->getMaxDynamicRange().getSample(2).getValueAsDouble(), 200.0);
    EXPECT_EQ(last->setPrecision(5), Status::success);
    EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), 5);

    const BVIPixelLookupTable table(BVIPixel(RGB, 3, UINT8), 256);
    EXPECT_EQ(last->setPixelLookupTable(&table), Status::success);
    ASSERT_NE(reader->getPixelLookupTable(), nullptr);
    EXPECT_EQ(reader->getPixelLookupTable()->getTableSize(), 256u);

    BVIMetadataDatabase md;
    const std::uint32_t v = 7;
    ASSERT_EQ(md.addRecord(BVIMetadataRecord("TEST::VALUE", BVI_METADATA_UINT32, &v)),
              Status::success);
    EXPECT_EQ(last->setMetadata(&md), Status::success);
    EXPECT_TRUE(reader->getMetadata().hasTag("TEST::VALUE"));

    EXPECT_EQ(last->setStripHeight(3), Status::success);
    EXPECT_EQ(reader->getStripHeight(), 3u);
}

TEST_F(ImageFilterTest, DelegatesAreTheUpstreams)
{
    // Minimal delegates; only their addresses are compared.
    struct Progress : BVIProgressDelegate {
        BV_STATUS setProgress(float) override { return Status::success; }
    } progress;
    struct Interrupt : BVIInterruptDelegate {
        BV_STATUS checkInterrupt() override { return Status::success; }
    } interrupt;
    auto* reader = new SyntheticStage();
    StageHandle<> last(buildChain(reader, 2));
    last->setProgressDelegate(&progress);
    last->setInterruptDelegate(&interrupt);
    // The delegates are stored on the reader, and the filter's getter reports the reader's
    // delegate.
    EXPECT_EQ(reader->getProgressDelegate(), &progress);
    EXPECT_EQ(reader->getInterruptDelegate(), &interrupt);
    EXPECT_EQ(last->getProgressDelegate(), &progress);
    last->setProgressDelegate(nullptr);
    EXPECT_EQ(reader->getProgressDelegate(), nullptr);
}

// ---------------------------------------------------------------------------
// Modifications.

struct ModificationCase {
    // Scene to ask about, number of filters over the reader (0 means the bare reader), and the
    // expected modification bits.
    BVIScene scene;
    int depth;
    std::uint32_t expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const ModificationCase& c, std::ostream* os)
{
    *os << c.scene.getWidth() << " x " << c.scene.getHeight() << " at magnification "
        << c.scene.getMagnification() << " behind " << c.depth << " filters";
}

// Every filter adds kModUnknown to the bits the reader reports.
class FilterModifications : public ::testing::TestWithParam<ModificationCase> {};

TEST_P(FilterModifications, AddTheUnknownBitToTheUpstreams)
{
    const ModificationCase& c = GetParam();
    SyntheticStage::Config config{.width = 100, .height = 35, .minMag = 0.25, .maxMag = 4};
    StageHandle<> last(buildChain(new SyntheticStage(config), c.depth));
    EXPECT_EQ(last->getModifications(c.scene), c.expected);
}

// At depth 0 the whole image is unmodified; 50 × 18 at 0.5 is the full image scaled; 10 columns at
// that magnification are also cropped; a 10 × 10 window at (5, 5) is cropped only.
INSTANTIATE_TEST_SUITE_P(
    Scenes, FilterModifications,
    ::testing::Values(ModificationCase{BVIScene(0, 0, 100, 35, 1), 0, 0},
                      ModificationCase{BVIScene(0, 0, 100, 35, 1), 1, kModUnknown},
                      ModificationCase{BVIScene(0, 0, 100, 35, 1), 3, kModUnknown},
                      ModificationCase{BVIScene(0, 0, 50, 18, 0.5), 1, kModUnknown | kModScaled},
                      ModificationCase{BVIScene(0, 0, 10, 18, 0.5), 1,
                                       kModUnknown | kModScaled | kModCropped},
                      ModificationCase{BVIScene(5, 5, 10, 10, 1), 3, kModUnknown | kModCropped}));

// ---------------------------------------------------------------------------
// A filter without an upstream stage.

TEST_F(ImageFilterTest, WithoutUpstreamModificationsAreJustUnknown)
{
    StageHandle<PassThroughFilter> filter(new PassThroughFilter());
    // Without an upstream there is no size to compare, so even a scaled scene reports only
    // kModUnknown.
    EXPECT_EQ(filter->getModifications(BVIScene(0, 0, 10, 10, 1)), kModUnknown);
    ASSERT_EQ(filter->initialize(nullptr), Status::success);
    EXPECT_EQ(filter->getModifications(BVIScene(0, 0, 10, 10, 0.5)), kModUnknown);
}

TEST_F(ImageFilterTest, WithoutUpstreamReadsFailInsteadOfCrashing)
{
    StageHandle<PassThroughFilter> filter(new PassThroughFilter());
    // With no upstream, size queries answer 0 and read calls return an error status, and no read
    // is left open.
    EXPECT_EQ(filter->getWidth(), 0u);
    BVISceneBuffer buf(BVIPixel(GRAYSCALE, 1, UINT8), 4, 4);
    EXPECT_NE(filter->read(BVIScene(0, 0, 4, 4, 1), buf), Status::success);
    EXPECT_NE(filter->beginRead(buf.getPixelProps(), BVIScene(0, 0, 4, 4, 1)), Status::success);
    EXPECT_NE(filter->setStripHeight(4), Status::success);
    EXPECT_EQ(filter->getCurrentScene(), nullptr);
}

// ---------------------------------------------------------------------------
// Reads through filters.

TEST_F(ImageFilterTest, DecodeStepsRunTheUpstreamsReadProtocol)
{
    auto* reader = new SyntheticStage(SyntheticStage::Config{.width = 100, .height = 35});
    StageHandle<> last(buildChain(reader, 1));
    const BVIScene scene(0, 0, 100, 35, 1);
    // beginRead on the filter runs the reader's beginDecode exactly once and leaves the reader
    // with an open scene.
    ASSERT_EQ(last->beginRead(last->getPixelProps(), scene), Status::success);
    ASSERT_NE(reader->getCurrentScene(), nullptr);
    EXPECT_EQ(reader->counters().beginDecode, 1);

    BVISceneBuffer buf(last->getPixelProps(), 100, 16);
    // Reads rows 16–31; an empty string from firstDifference means the buffer matches the reader's
    // pattern there.
    ASSERT_EQ(last->readStripInto(buf, BVIScene(0, 16, 100, 16, 1)), Status::success);
    EXPECT_EQ(firstDifference(buf, 0, 16, 100, 16, 1.0), "");
    EXPECT_EQ(reader->counters().decodeStrip, 1);

    // Ending the read on the filter ends the reader's decode and clears its current scene.
    ASSERT_EQ(last->endRead(), Status::success);
    EXPECT_EQ(reader->counters().endDecode, 1);
    EXPECT_EQ(reader->getCurrentScene(), nullptr);
}

// A filter whose own decode step throws, as a copy or an allocation inside it would.
class ThrowingFilter : public PassThroughFilter {
public:
    // Which decode step throws; the other two steps run normally.
    enum class Step { Begin, Strip, End };
    ThrowingFilter(Step step, std::function<void()> raise) : m_step(step), m_raise(std::move(raise))
    {
    }

protected:
    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override
    {
        // Begin throws before the base class runs, so the reader's beginDecode is never reached.
        if (m_step == Step::Begin)
            m_raise();
        return PassThroughFilter::beginDecode(props, scene);
    }
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        if (m_step == Step::Strip)
            m_raise();
        return PassThroughFilter::decodeStripInto(buf, strip);
    }
    BV_STATUS endDecode() override
    {
        // The base class runs first, so the reader's decode is already ended when this step
        // throws.
        const BV_STATUS st = PassThroughFilter::endDecode();
        if (m_step == Step::End)
            m_raise();
        return st;
    }

private:
    Step m_step;
    std::function<void()> m_raise;
};

TEST_F(ImageFilterTest, ExceptionsOfDecodeStepsLeaveTheReadAsStatuses)
{
    using Step = ThrowingFilter::Step;
    struct Case {
        const char* name;
        Step step;
        std::function<void()> raise;
        BV_STATUS expected;
    };
    // BVUtilException keeps its status; bad_alloc and length_error both become outOfMemory; any
    // other std exception becomes internalError.
    const Case cases[] = {
        {"util at begin", Step::Begin, [] { throw BVUtilException(Status::fileReadError); },
         Status::fileReadError},
        {"bad_alloc at begin", Step::Begin, [] { throw std::bad_alloc(); }, Status::outOfMemory},
        {"length_error in a strip", Step::Strip, [] { throw std::length_error("too long"); },
         Status::outOfMemory},
        {"other in a strip", Step::Strip, [] { throw std::runtime_error("broken"); },
         Status::internalError},
        {"util at end", Step::End, [] { throw BVUtilException(Status::badContext); },
         Status::badContext},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* reader = new SyntheticStage(SyntheticStage::Config{.width = 20, .height = 35});
        StageHandle<ThrowingFilter> filter(new ThrowingFilter(c.step, c.raise));
        ASSERT_EQ(filter->initialize(reader), Status::success);
        // The filter now holds the reader's only reference, so releasing the filter at loop end
        // frees the reader.
        reader->release();

        BVISceneBuffer buf(filter->getPixelProps(), 20, 35);
        BV_STATUS st = Status::success;
        // The exception must not escape read, and the status that replaces it is checked next.
        EXPECT_NO_THROW(st = filter->read(BVIScene(0, 0, 20, 35, 1), buf));
        EXPECT_EQ(st, c.expected);
        // Whichever step failed, neither the filter's nor the upstream's read stays open.
        EXPECT_EQ(filter->getCurrentScene(), nullptr);
        EXPECT_EQ(reader->getCurrentScene(), nullptr);
        // When begin throws the reader never begins or ends; in the other cases it both begins and
        // ends once, so a failed strip still ends the reader's decode.
        EXPECT_EQ(reader->counters().beginDecode, c.step == Step::Begin ? 0 : 1);
        EXPECT_EQ(reader->counters().endDecode, c.step == Step::Begin ? 0 : 1);
    }
}

} // namespace
