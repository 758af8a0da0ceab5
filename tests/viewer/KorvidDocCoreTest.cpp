/*
 * Tests how KorvidDocCore opens a file and builds its stage pipeline. DocFixture supplies
 * synthetic stages, opener statuses and stage managers, and records what the opener was given. The
 * tests walk the finished chain back from the last stage through each filter's previous stage.
 * They check where the multi-resolution and viewer filters sit, how strip height and CMYK are
 * derived, and which caption and code each failure reports. Live-instance counters on
 * SyntheticStage and CountingManager show that pipelines and managers are freed, and the last
 * tests use the real reader factory on small raw files.
 */
#include "core/FileType.h"
#include "core/ImageFilter.h"
#include "core/ImageStageManager.h"
#include "base/StatusCodes.h"
#include "filters/MultiResFilter.h"
#include "filters/ViewerImageFilter.h"
#include "support/SyntheticStage.h"
#include "support/TempDir.h"
#include "viewer/KorvidDocCore.h"
#include "viewer/ViewerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;
using Brevant::StageTest::SyntheticStage;
using Brevant::ViewerTest::DocFixture;

namespace {

// Stages from the last one back to the first.
std::vector<BVIImageStage*> chainOf(BVIImageStage* last)
{
    std::vector<BVIImageStage*> chain;
    // Only filters have a previous stage, so the walk stops at the first stage that is not a
    // BVIImageFilter, normally the source. The last element is therefore the source, and an empty
    // vector comes back only for a null start.
    for (BVIImageStage* stage = last; stage;) {
        chain.push_back(stage);
        const auto* filter = dynamic_cast<const BVIImageFilter*>(stage);
        stage = filter ? filter->getPreviousStage() : nullptr;
    }
    return chain;
}

// The stage that reads directly from `source`, or null.
BVIImageStage* stageAbove(BVIImageStage* last, const BVIImageStage* source)
{
    const std::vector<BVIImageStage*> chain = chainOf(last);
    // Compares each stage with the next one down the chain. For a chain [viewer, multires, source]
    // and source as the target, i = 1 matches and the multi-resolution filter is returned.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i)
        if (chain[i + 1] == source)
            return chain[i];
    return nullptr;
}

// Lets the open succeed but makes the later strip-height step fail with operationNotSupported, so
// a failure after the source exists can be tested.
class RefusingStripHeightStage : public SyntheticStage {
public:
    using SyntheticStage::SyntheticStage;
    BV_STATUS setStripHeight(std::uint32_t) override { return Status::operationNotSupported; }
};

// Counts live instances in a static, so a test can see whether the document still holds a manager
// after the open.
class CountingManager : public BVIImageStageManager {
public:
    CountingManager() { ++live; }
    ~CountingManager() override { --live; }
    static inline int live = 0;
};

SyntheticStage::Config singleResolution()
{
    SyntheticStage::Config config;
    config.width = 40;
    config.height = 30;
    return config;
}

// Same 40x30 image, but with the source itself covering magnifications 1/8 to 8, which the
// document treats as already multi-resolution.
SyntheticStage::Config multiResolution()
{
    SyntheticStage::Config config = singleResolution();
    config.minMag = 0.125;
    config.maxMag = 8.0;
    return config;
}

TEST(KorvidDocCore, PipelineOrderFollowsTheSourceAndTheSettings)
{
    struct Case {
        const char* what;
        SyntheticStage::Config config;
        bool noMultiRes;
        bool expectMultiRes;
    };
    const Case cases[] = {
        {"single resolution gets the multi-resolution filter", singleResolution(), false, true},
        {"multi-resolution source needs none", multiResolution(), false, false},
        {"nomultires leaves it out", singleResolution(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ViewerSettings settings;
        settings.noMultiRes = c.noMultiRes;
        DocFixture fixture(settings);
        fixture.useSynthetic(c.config);
        const KorvidDocCore::OpenResult result = fixture.open();
        ASSERT_TRUE(result.ok);
        EXPECT_FALSE(result.fatal);
        BVIImageStage* pipeline = fixture.doc().getPipeline();
        ASSERT_NE(pipeline, nullptr);

        // The viewer filter is always last.
        EXPECT_NE(dynamic_cast<BVIViewerImageFilter*>(pipeline), nullptr);
        const std::vector<BVIImageStage*> chain = chainOf(pipeline);
        ASSERT_EQ(chain.back(), fixture.source);

        int multiResCount = 0;
        for (BVIImageStage* stage : chain)
            multiResCount += dynamic_cast<BVIMultiResFilter*>(stage) != nullptr;
        // The filter is inserted at most once and only when needed, so the count is exactly 0 or
        // 1.
        EXPECT_EQ(multiResCount, c.expectMultiRes ? 1 : 0);
        if (c.expectMultiRes) {
            // The multi-resolution filter must sit directly on the source, below every other
            // filter.
            auto* multiRes = dynamic_cast<BVIMultiResFilter*>(stageAbove(pipeline, fixture.source));
            ASSERT_NE(multiRes, nullptr);
            // The range is a fixed 1/512 to 512 for a 40x30 source. The viewer filter at the top
            // passes the same maximum through.
            EXPECT_EQ(multiRes->getMinMagnification(), 1.0 / 512.0);
            EXPECT_EQ(multiRes->getMaxMagnification(), 512.0);
            EXPECT_EQ(multiRes->getXScale(), 1.0);
            EXPECT_EQ(pipeline->getMaxMagnification(), 512.0);
        } else {
            // Without an added filter, the pipeline's range is the source's own.
            EXPECT_EQ(pipeline->getMinMagnification(), fixture.source->getMinMagnification());
        }
    }
}

TEST(KorvidDocCore, OpenerGetsTheFileTypeAndHintZero)
{
    DocFixture fixture({}, "picture.KV3");
    fixture.useSynthetic(singleResolution());
    ASSERT_TRUE(fixture.open().ok);
    EXPECT_EQ(fixture.seenPath, fixture.file());
    EXPECT_EQ(fixture.seenType, FileType::korvid);
    EXPECT_EQ(fixture.seenTypeHint, 0);
}

TEST(KorvidDocCore, StripHeightIsAppliedOnlyWhenNonZero)
{
    for (const std::uint32_t height : {0u, 5u, 64u}) {
        SCOPED_TRACE(height);
        ViewerSettings settings;
        settings.stripHeight = height;
        DocFixture fixture(settings);
        fixture.useSynthetic(singleResolution()); // strip height 16
        ASSERT_TRUE(fixture.open().ok);
        // Zero means keep the source's height of 16. Any other value, smaller or larger, replaces
        // it.
        EXPECT_EQ(fixture.doc().getPipeline()->getStripHeight(), height == 0 ? 16u : height);
    }
}

TEST(KorvidDocCore, CmykFlagOnlyForExactlyCmyk)
{
    struct Case {
        BVIColorSpace colorSpace;
        std::uint16_t bands;
        bool cmyk;
    };
    const Case cases[] = {
        {CMYK, 4, true}, {CMYKA, 5, false}, {RGB, 3, false}, {GRAYSCALE, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(getColorSpaceName(c.colorSpace));
        DocFixture fixture;
        SyntheticStage::Config config = singleResolution();
        config.colorSpace = c.colorSpace;
        config.numBands = c.bands;
        fixture.useSynthetic(config);
        ASSERT_TRUE(fixture.open().ok);
        EXPECT_EQ(fixture.doc().isSourceCMYK(), c.cmyk);
    }
}

TEST(KorvidDocCore, FailuresAreFatalWithTheirCaptionAndKeepNothing)
{
    struct Case {
        const char* what;
        std::function<void(DocFixture&)> arrange;
        bool removeFile;
        const char* caption;
        BV_STATUS code;
        // Defaults to empty settings, so only the last two cases need to give their own.
        ViewerSettings settings = {};
    };
    ViewerSettings stripHeight;
    // Turning off the multi-resolution filter means the strip height is set straight on the
    // refusing source stage.
    stripHeight.noMultiRes = true;
    stripHeight.stripHeight = 8;
    ViewerSettings shape;
    shape.shapeFile = "outline.shp";
    const Case cases[] = {
        {"missing file", [](DocFixture& f) { f.useSynthetic(singleResolution()); }, true,
         kCaptionFileNotFound, 2},
        {"reader refuses the file",
         [](DocFixture& f) { f.openStatus = Status::badImageFormat; }, false, kCaptionOpenFailed,
         Status::badImageFormat},
        {"opener reports success without a stage", [](DocFixture&) {}, false, kCaptionOpenFailed,
         Status::failure},
        {"multi-resolution filter refuses the source",
         [](DocFixture& f) {
             SyntheticStage::Config config = singleResolution();
             // The width still fits in 32 bits but is large enough that the multi-resolution
             // filter reports integerOverflow when built on it.
             config.width = 4000000000u;
             f.useSynthetic(config);
         },
         false, kCaptionPipelineFailed, Status::integerOverflow},
        {"strip height refused",
         [](DocFixture& f) {
             f.make = [] { return new RefusingStripHeightStage(singleResolution()); };
         },
         false, kCaptionPipelineFailed, Status::operationNotSupported, stripHeight},
        {"shape file that cannot be opened",
         [](DocFixture& f) { f.useSynthetic(singleResolution()); }, false,
         kCaptionShapeDatabaseFailed, 51407, shape},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocFixture fixture(c.settings);

        // A good pipeline first (no open succeeds with a shape file): a
        // failed open must not leave it behind.
        const bool hadPipeline = !c.settings.shapeFile;
        if (hadPipeline) {
            SyntheticStage::Config cmyk = multiResolution();
            cmyk.colorSpace = CMYK;
            cmyk.numBands = 4;
            fixture.useSynthetic(cmyk);
            ASSERT_TRUE(fixture.open().ok);
            ASSERT_TRUE(fixture.doc().isSourceCMYK());
        }

        // Clears the stage factory left by the first open, so the case that arranges nothing gets
        // an opener that reports success without a stage.
        fixture.make = nullptr;
        c.arrange(fixture);
        if (c.removeFile)
            std::filesystem::remove(fixture.file());
        // Counts after the first open, so a drop of exactly one shows the earlier source was freed
        // and any stage the failed open made was freed as well.
        const int before = SyntheticStage::instances();
        const KorvidDocCore::OpenResult result = fixture.open();
        EXPECT_FALSE(result.ok);
        ASSERT_TRUE(result.fatal);
        EXPECT_EQ(result.fatal->caption, c.caption);
        EXPECT_EQ(result.fatal->code, c.code);
        EXPECT_EQ(fixture.doc().getPipeline(), nullptr);
        // A failed open also clears the CMYK flag set by the earlier successful open.
        EXPECT_FALSE(fixture.doc().isSourceCMYK());
        // The old pipeline and whatever the failed open built are gone.
        EXPECT_EQ(SyntheticStage::instances(), before - (hadPipeline ? 1 : 0));
    }
}

TEST(KorvidDocCore, MissingFileShowsTheUnknownStatusText)
{
    DocFixture fixture;
    const KorvidDocCore::OpenResult result =
        fixture.doc().openDocument((fixture.dir().path() / "absent.kv3").string());
    ASSERT_TRUE(result.fatal);
    EXPECT_EQ(result.fatal->caption, "File not found.");
    // Code 2 has no text of its own, so the message falls back to the generic form with the
    // number.
    EXPECT_EQ(result.fatal->message(), "unknown status [2]");
    EXPECT_EQ(fixture.opens, 0);
}

TEST(KorvidDocCore, StageManagerIsReleasedAfterTheOpen)
{
    DocFixture fixture;
    fixture.useSynthetic(singleResolution());
    fixture.makeManager = [] { return new CountingManager(); };
    ASSERT_TRUE(fixture.open().ok);
    // Zero live managers after a successful open shows the document does not keep the manager it
    // used.
    EXPECT_EQ(CountingManager::live, 0);
}

TEST(KorvidDocCore, ReleasesTheWholePipeline)
{
    const int before = SyntheticStage::instances();
    {
        DocFixture fixture;
        fixture.useSynthetic(singleResolution());
        ASSERT_TRUE(fixture.open().ok);
        ASSERT_TRUE(fixture.open().ok);
        // The second open frees the first pipeline before keeping its own, so only one synthetic
        // source is alive.
        EXPECT_EQ(SyntheticStage::instances(), before + 1);
    }
    // Leaving the scope destroys the document, which frees the last pipeline.
    EXPECT_EQ(SyntheticStage::instances(), before);
}

// --- The reader factory behind the default opener ---

TEST(KorvidDocCore, OpensARawFileThroughTheFactory)
{
    StageTest::TempDir dir;
    // The header and the image share a stem, which is how the raw reader finds the layout. 5
    // columns times 4 rows times 1 band needs exactly the 20 bytes written below.
    dir.file("grey.hdr", "NCOLS 5\nNROWS 4\nNBANDS 1\n");
    const std::string image = dir.file("grey.bbb", "ABCDEFGHIJKLMNOPQRST");
    KorvidDocCore doc;
    const KorvidDocCore::OpenResult result = doc.openDocument(image);
    ASSERT_TRUE(result.ok);
    BVIImageStage* pipeline = doc.getPipeline();
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->getWidth(), 5u);
    EXPECT_EQ(pipeline->getHeight(), 4u);
    // A raw file has one resolution, so the multi-resolution filter is added and gives the
    // pipeline its 1/512 lower bound.
    EXPECT_EQ(pipeline->getMinMagnification(), 1.0 / 512.0);
    EXPECT_NE(dynamic_cast<BVIViewerImageFilter*>(pipeline), nullptr);
}

TEST(KorvidDocCore, FactoryFailuresAreOpenErrors)
{
    StageTest::TempDir dir;
    struct Case {
        const char* name;
        const char* contents;
        BV_STATUS code;
    };
    const Case cases[] = {
        {"notes.xyz", "text", Status::badImageFormat},
        {"short.bbb", "ABC", Status::rawSizeMismatch},
    };
    // Written once before the loop. Only short.bbb has a matching header, while notes.xyz fails on
    // its extension alone.
    dir.file("short.hdr", "NCOLS 5\nNROWS 4\nNBANDS 1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvidDocCore doc;
        const KorvidDocCore::OpenResult result = doc.openDocument(dir.file(c.name, c.contents));
        EXPECT_FALSE(result.ok);
        ASSERT_TRUE(result.fatal);
        EXPECT_EQ(result.fatal->caption, kCaptionOpenFailed);
        EXPECT_EQ(result.fatal->code, c.code);
        EXPECT_EQ(doc.getPipeline(), nullptr);
    }
}

} // namespace
