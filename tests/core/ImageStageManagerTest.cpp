// Factories for files holding several images: either creation operation may
// be overridden, the other answers through it, and neither never recurses.

#include "core/ImageStageManager.h"
#include "base/StatusCodes.h"
#include "support/PassThroughFilter.h"
#include "support/SyntheticStage.h"

#include <gtest/gtest.h>

#include <string>

using namespace Brevant;
using namespace Brevant::StageTest;

namespace {

// A status distinct from the library's own codes, so the tests can see that an override's failure
// is returned unchanged rather than replaced.
constexpr BV_STATUS kBadImage = 51206;

// Creates a synthetic stage as wide as its index plus one, for indices below 2.
SyntheticStage* makeStage(std::uint32_t index)
{
    // Each new stage holds one reference, which the caller owns. Index 1 gives width 2, and the
    // tests read this back to tell which index the call reached.
    return new SyntheticStage(SyntheticStage::Config{.width = index + 1});
}

// Overrides only the status-returning creator and counts its calls, so the tests can show that
// each public creator reaches it exactly once.
class ImplManager : public BVIImageStageManager {
public:
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override
    {
        ++calls;
        if (index >= 2)
            return kBadImage;
        *out = makeStage(index);
        return Status::success;
    }
    int calls = 0;
};

// Overrides only the pointer-returning creator. A null return stands for failure, which the
// status-returning path must report as a plain failure status.
class PointerManager : public BVIImageStageManager {
public:
    BVIImageStage* createImageStagePointer(std::uint32_t index) override
    {
        ++calls;
        return index < 2 ? makeStage(index) : nullptr;
    }
    int calls = 0;
};

// Overrides neither creator, so every creation goes through the base defaults alone.
class NeitherManager : public BVIImageStageManager {};

class ImageStageManagerTest : public ::testing::Test {
protected:
    // Every synthetic stage a test creates must be released by the end, so a leaked reference
    // fails the test.
    void TearDown() override { EXPECT_EQ(SyntheticStage::instances(), 0); }
};

TEST_F(ImageStageManagerTest, ImplOverrideServesBothCreators)
{
    // Allocated on the heap because the manager is reference counted and its last release frees
    // it.
    auto* manager = new ImplManager();
    BVIImageStage* stage = nullptr;
    ASSERT_EQ(manager->createImageStage(1, &stage), Status::success);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getWidth(), 2u);
    EXPECT_EQ(stage->getRefCount(), 1);
    stage->release();

    stage = manager->createImageStagePointer(0);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getWidth(), 1u);
    stage->release();

    // The override's own failure is passed through unchanged.
    stage = reinterpret_cast<BVIImageStage*>(0x1);
    // The non-null sentinel stored in stage shows that a failing call overwrites the out parameter
    // with null.
    EXPECT_EQ(manager->createImageStage(2, &stage), kBadImage);
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(manager->createImageStagePointer(2), nullptr);
    // Four calls, one for each public creation above (indices 1, 0, 2 and 2), so neither path
    // calls the override twice.
    EXPECT_EQ(manager->calls, 4);
    // Release returns the remaining count; 0 means the manager has been freed.
    EXPECT_EQ(manager->release(), 0);
}

TEST_F(ImageStageManagerTest, PointerOverrideServesBothCreators)
{
    auto* manager = new PointerManager();
    BVIImageStage* stage = nullptr;
    ASSERT_EQ(manager->createImageStage(1, &stage), Status::success);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->getWidth(), 2u);
    stage->release();

    BVIImageStage* direct = nullptr;
    // The default status-returning creator, called directly, answers through the pointer override.
    ASSERT_EQ(manager->createImageStageImpl(0, &direct), Status::success);
    ASSERT_NE(direct, nullptr);
    direct->release();

    // Nothing from the override is a plain failure.
    stage = reinterpret_cast<BVIImageStage*>(0x1);
    EXPECT_EQ(manager->createImageStage(5, &stage), Status::failure);
    EXPECT_EQ(stage, nullptr);
    // Three override calls: index 1 through createImageStage, 0 through createImageStageImpl, and
    // 5 through createImageStage again.
    EXPECT_EQ(manager->calls, 3);
    manager->release();
}

TEST_F(ImageStageManagerTest, WithNeitherOverrideCreationFailsWithoutRecursing)
{
    auto* manager = new NeitherManager();
    BVIImageStage* stage = reinterpret_cast<BVIImageStage*>(0x1);
    // Both defaults fail and null their result instead of calling each other without end.
    EXPECT_EQ(manager->createImageStage(0, &stage), Status::failure);
    EXPECT_EQ(stage, nullptr);
    EXPECT_EQ(manager->createImageStagePointer(0), nullptr);
    stage = reinterpret_cast<BVIImageStage*>(0x1);
    EXPECT_EQ(manager->createImageStageImpl(0, &stage), Status::failure);
    EXPECT_EQ(stage, nullptr);
    // The guard is reset: a second round behaves the same.
    EXPECT_EQ(manager->createImageStage(0, &stage), Status::failure);
    manager->release();
}

TEST_F(ImageStageManagerTest, OverviewDefaultIsNoStage)
{
    // Held by a StageHandle instead of being released by hand.
    StageHandle<NeitherManager> manager(new NeitherManager());
    BVIImageStage* stage = reinterpret_cast<BVIImageStage*>(0x1);
    // Having no overview image is not an error: the default reports success and leaves a null
    // stage.
    EXPECT_EQ(manager->createOverviewImageStage(&stage), Status::success);
    EXPECT_EQ(stage, nullptr);
}

TEST_F(ImageStageManagerTest, NumberOfImagesStartsAtZero)
{
    // Kept on the stack, because the image-count accessors need no reference counting.
    ImplManager manager;
    EXPECT_EQ(manager.getNumImages(), 0u);
    manager.setNumImages(3);
    EXPECT_EQ(manager.getNumImages(), 3u);
}

TEST_F(ImageStageManagerTest, ReferenceCountingFreesTheManager)
{
    auto* manager = new ImplManager();
    // A new manager holds one reference, so retain gives 2, and two releases bring the count to 0.
    EXPECT_EQ(manager->retain(), 2);
    EXPECT_EQ(manager->release(), 1);
    EXPECT_EQ(manager->release(), 0);
}

// ---------------------------------------------------------------------------
// File specifications of the images.

class SpecManager : public BVIImageStageManager2 {
public:
    using BVIImageStageManager2::getImageFileSpec;
    using BVIImageStageManager2::getImageSecondaryFileSpec;

    // Declaring these overrides hides the base's by-value overloads of the same names, which the
    // using declarations bring back into scope.
    BV_STATUS getImageFileSpec(std::uint32_t index, BVFileSpec& out) override
    {
        out = BVFileSpec("image" + std::to_string(index) + ".kv3");
        return Status::success;
    }
    BV_STATUS getImageSecondaryFileSpec(std::uint32_t index, BVFileSpec& out) override
    {
        out = BVFileSpec("image" + std::to_string(index) + ".aux");
        return Status::success;
    }
};

// Overrides neither spec getter, so both forms fall through to the base defaults.
class NoSpecManager : public BVIImageStageManager2 {};

TEST_F(ImageStageManagerTest, ByValueSpecsComeFromTheOutParameterOverride)
{
    SpecManager manager;
    EXPECT_EQ(manager.getImageFileSpec(4).getPath(), "image4.kv3");
    EXPECT_EQ(manager.getImageSecondaryFileSpec(4).getPath(), "image4.aux");
    BVFileSpec out;
    EXPECT_EQ(manager.getImageFileSpec(2, out), Status::success);
    EXPECT_EQ(out.getPath(), "image2.kv3");

    // Through the base class the by-value forms still reach the override.
    BVIImageStageManager2& base = manager;
    // A by-value call through a base reference still lands in SpecManager's out-parameter
    // override.
    EXPECT_EQ(base.getImageFileSpec(1).getPath(), "image1.kv3");
    EXPECT_EQ(base.getImageSecondaryFileSpec(1).getPath(), "image1.aux");
}

TEST_F(ImageStageManagerTest, SpecsWithoutOverridesAreEmptyAndDoNotRecurse)
{
    NoSpecManager manager;
    EXPECT_TRUE(manager.getImageFileSpec(0).isEmpty());
    EXPECT_TRUE(manager.getImageSecondaryFileSpec(0).isEmpty());
    BVFileSpec out("untouched");
    // The default clears an out spec that already holds a value, rather than leaving the old value
    // in place.
    manager.getImageFileSpec(0, out);
    EXPECT_TRUE(out.isEmpty());
    out = BVFileSpec("untouched");
    manager.getImageSecondaryFileSpec(0, out);
    EXPECT_TRUE(out.isEmpty());
}

} // namespace
