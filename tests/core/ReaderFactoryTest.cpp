/*
 * Tests the reader factory: the public createReader and openImage, the parsing of the NITF image
 * number from the environment, and the detail functions that run on a reader table passed in. The
 * fixture gives each test a fresh status stack and an unset variable. At teardown it checks the
 * live-instance counters of SyntheticStage and FakeManager, so any reference the factory keeps or
 * drops wrongly shows up as a leak. Outputs presets both out-pointers to live sentinel objects, so
 * a test can see the factory set them to null on failure, and releases whatever the factory handed
 * out. kTestCreators gives each table index one reader outcome (a stage, a throw, a partial build,
 * an image from a manager), so the tests can check the status each outcome turns into and who owns
 * what afterwards.
 */
#include "core/ReaderFactory.h"

#include "core/FileType.h"
#include "core/Pixel.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileSpec.h"
#include "support/SyntheticStage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Brevant;
using Brevant::StageTest::SyntheticStage;
using Brevant::StageTest::TempDir;
using detail::ManagerReference;
using detail::ReaderCreator;
using detail::ReaderTable;
using detail::StageReference;

namespace {

// A manager whose images are synthetic stages; records what it was asked for.
class FakeManager : public BVIImageStageManager {
public:
    FakeManager() { ++instances(); }
    ~FakeManager() override { --instances(); }

    // Counts the FakeManager objects now alive, shared by every instance through the
    // function-local static. SetUp zeroes it and TearDown expects it back at zero.
    static std::atomic<int>& instances()
    {
        static std::atomic<int> count{0};
        return count;
    }

    // Serves images 0 to 2 only; any higher index fails. This is what makes type 10 in
    // kTestCreators (image 3) come back as invalidImageSegmentNumber.
    BV_STATUS createImageStageImpl(std::uint32_t index, BVIImageStage** out) override
    {
        lastIndex = index;
        if (index >= 3)
            return Status::invalidImageSegmentNumber;
        // Succeeds without writing *out, so TakeImageFromManager can check that the factory treats
        // a success with no image as an internal error.
        if (returnNothing)
            return Status::success;
        *out = detail::makeReference<SyntheticStage>().release();
        return Status::success;
    }

    // Empty until the first request; ManagerImageIndexAndRelease compares it with type - 7 to
    // check which image the factory asked for.
    std::optional<std::uint32_t> lastIndex;
    bool returnNothing = false;
};

// Each test starts with an empty status stack and without the NITF variable,
// and puts both back as it found them.
class ReaderFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The existing stack is terminated so this test sees only its own messages, and this flag
        // lets TearDown bring a stack back if there was one.
        m_hadStack = BVStatusData::exists();
        BVStatusData::terminate();
        ASSERT_EQ(BVStatusData::initialize(), Status::success);
        // The caller's value is kept because the tests set and unset the variable freely; TearDown
        // writes it back.
        if (const char* value = std::getenv(kNitfImageNumberVariable))
            m_savedVariable = value;
        unsetenv(kNitfImageNumberVariable);
        // The counters are zeroed here so that TearDown's leak checks count only objects made in
        // this test.
        SyntheticStage::instances() = 0;
        FakeManager::instances() = 0;
    }

    void TearDown() override
    {
        if (m_savedVariable)
            setenv(kNitfImageNumberVariable, m_savedVariable->c_str(), 1);
        else
            unsetenv(kNitfImageNumberVariable);
        BVStatusData::terminate();
        if (m_hadStack)
            BVStatusData::initialize();
        // Runs after the test body, so every Outputs and reference in the test has already been
        // destroyed; any count above zero is an object the factory failed to release.
        EXPECT_EQ(SyntheticStage::instances(), 0) << "a stage was leaked";
        EXPECT_EQ(FakeManager::instances(), 0) << "a manager was leaked";
    }

    // The tests compare the whole text, including the details in parentheses that the latest
    // failing call attached, such as the path it could not read.
    static std::string message(BV_STATUS code) { return getStatusMessage(code); }

private:
    bool m_hadStack = false;
    std::optional<std::string> m_savedVariable;
};

// Outputs preset to live objects, to show that the factory overwrites them
// without releasing them.
struct Outputs {
    // Fresh sentinels make both out-pointers non-null at the start. A failing call must write
    // nullptr over them, and the sentinels themselves are freed by their references.
    detail::Reference<SyntheticStage> stageSentinel = detail::makeReference<SyntheticStage>();
    detail::Reference<FakeManager> managerSentinel = detail::makeReference<FakeManager>();
    BVIImageStage* stage = stageSentinel.get();
    BVIImageStageManager* manager = managerSentinel.get();

    // The comparison with the sentinels keeps them from being released twice, once here and once
    // by their own references.
    ~Outputs()
    {
        // Whatever the factory handed out is released here.
        if (stage && stage != stageSentinel.get())
            stage->release();
        if (manager && manager != managerSentinel.get())
            manager->release();
    }
};

} // namespace

// ---- Every type with a reader has it built ----

TEST_F(ReaderFactoryTest, NoReaderIsLeftUnbuilt)
{
    // A missing file reaches each reader, which answers for itself; none
    // says it is not built.
    for (std::int32_t type = 1; type <= 17; ++type) {
        SCOPED_TRACE(type);
        Outputs out;
        // Types 1 to 17 are the ones with readers. The others (0, 18 and up, negatives) are
        // covered by TypesWithoutReaderAreBadFormat.
        EXPECT_NE(createReader(BVFileSpec("missing-file.xyz"), type, true, &out.stage,
                               &out.manager),
                  Status::notImplemented);
        EXPECT_EQ(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
    }
}

TEST_F(ReaderFactoryTest, BuiltReadersAnswerForThemselves)
{
    // Each extension must map through getFileType to a type that has a reader, mixed-case ones
    // such as .BIL and .ON1 included. A path that maps to no reader would come back as
    // badImageFormat, which the test rules out.
    const char* const paths[] = {"/nonexistent/a.bbb", "/nonexistent/a.BIL", "/nonexistent/a.raw",
                                 "/nonexistent/a.kv4", "/nonexistent/a.img", "/nonexistent/a.dt1",
                                 "/nonexistent/a.ecw", "/nonexistent/a.png", "/nonexistent/a.ON1",
                                 "/nonexistent/a.jp2", "/nonexistent/a.jpg", "/nonexistent/a.bmp",
                                 "/nonexistent/a.ras", "/nonexistent/a.lan",
                                 "/nonexistent/a.doq", "/nonexistent/a.nes"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const BVFileSpec file(path);
        Outputs out;
        const BV_STATUS status =
            createReader(file, getFileType(file), true, &out.stage, &out.manager);
        EXPECT_NE(status, Status::success);
        EXPECT_NE(status, Status::notImplemented);
        EXPECT_NE(status, Status::badImageFormat);
        EXPECT_EQ(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        // The message names the file that could not be read.
        EXPECT_NE(std::string(getStatusMessage(status)).find(path), std::string::npos);
    }
}

TEST_F(ReaderFactoryTest, MosaicAuxOnlyThroughOpenImage)
{
    // A text file with an AUX extension is read as a list of images: its
    // words name an image that is not there, and the message says where.
    TempDir dir;
    // The type is given as mosaicAux, so the .txt name is read as a list just like the .aux one;
    // the extension plays no part.
    for (const char* name : {"list.aux", "notes.txt"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name, "some text\n");
        Outputs out;
        EXPECT_EQ(openImage(&out.stage, &out.manager, BVFileSpec(path), FileType::mosaicAux,
                            FileType::tiff, nullptr, nullptr, true, 1),
                  Status::fileNotFound);
        EXPECT_EQ(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        // The list's word "some" is resolved against the list's own directory, which is why the
        // expected message ends with dir.file("some text").
        EXPECT_EQ(message(Status::fileNotFound), "The file was not found [3035] (" + path +
                                                     ", line 1: " + dir.file("some text") + ")");
    }

    // createReader has no reader for AUX files itself.
    Outputs direct;
    // Only openImage sends mosaicAux to the AUX reader; createReader looks it up like any other
    // type and finds none.
    EXPECT_EQ(createReader(BVFileSpec(dir.file("list.aux")), FileType::mosaicAux, true,
                           &direct.stage, &direct.manager),
              Status::badImageFormat);
    EXPECT_EQ(direct.stage, nullptr);
}

TEST_F(ReaderFactoryTest, SaysWhenThereIsNoFileToRead)
{
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.kv4");
    std::filesystem::create_directory(dir.path() / "plain");
    struct Case {
        std::string path;
        std::int32_t type;
        BV_STATUS status;
        std::string expected;
    };
    const std::string missing = dir.file("missing");
    const std::string missingText = dir.file("notes.txt");
    const std::string folder = dir.file("folder.kv4");
    const std::string plain = dir.file("plain");
    // A missing path gives fileNotFound whatever the type, even one without a reader (shape) or
    // mosaicAux. A directory gives fileOpenError even when its name has an image extension (.kv4)
    // or the type is unknown.
    const Case cases[] = {
        {missing, FileType::unknown, Status::fileNotFound,
         "The file was not found [3035] (" + missing + ")"},
        {dir.file("roads.shp"), FileType::shape, Status::fileNotFound,
         "The file was not found [3035] (" + dir.file("roads.shp") + ")"},
        {missingText, FileType::mosaicAux, Status::fileNotFound,
         "The file was not found [3035] (" + missingText + ")"},
        {folder, FileType::korvid, Status::fileOpenError,
         "error opening file [50004] (" + folder + ": a directory, not an image file)"},
        {plain, FileType::unknown, Status::fileOpenError,
         "error opening file [50004] (" + plain + ": a directory, not an image file)"},
        {dir.path().string(), FileType::tiff, Status::fileOpenError,
         "error opening file [50004] (" + dir.path().string() + ": a directory, not an image file)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outputs out;
        EXPECT_EQ(openImage(&out.stage, &out.manager, BVFileSpec(c.path), c.type, 0, nullptr,
                            nullptr, true, 1),
                  c.status);
        EXPECT_EQ(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        EXPECT_EQ(message(c.status), c.expected);
    }
}

TEST_F(ReaderFactoryTest, TypesWithoutReaderAreBadFormat)
{
    // The files exist: a missing one is reported as missing instead.
    TempDir dir;
    struct Case {
        std::int32_t type;
        const char* name;
    };
    // Type 0, types past the last reader, negatives and both int32 extremes must all be caught
    // without indexing past the table.
    const Case cases[] = {
        {0, "a.xyz"},      {18, "roads.shp"}, {19, "roads.gml"}, {20, "a.null"},
        {-1, "a.tif"},     {21, "a.tif"},     {1000, "a"},       {INT32_MIN, "a"},
        {INT32_MAX, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Each file is given content because a missing file would report fileNotFound rather than
        // badImageFormat.
        const std::string path = dir.file(c.name, "x");
        const std::string expected = "bad image format [50801] (" + path + ")";
        Outputs out;
        EXPECT_EQ(createReader(BVFileSpec(path), c.type, false, &out.stage, &out.manager),
                  Status::badImageFormat);
        EXPECT_EQ(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        EXPECT_EQ(message(Status::badImageFormat), expected);

        Outputs viaOpen;
        // openImage must give the same status and the same message as createReader for these
        // types.
        EXPECT_EQ(openImage(&viaOpen.stage, &viaOpen.manager, BVFileSpec(path), c.type, 0,
                            nullptr, nullptr, false, 1),
                  Status::badImageFormat);
        EXPECT_EQ(viaOpen.stage, nullptr);
        EXPECT_EQ(message(Status::badImageFormat), expected);
    }

    // An empty path has nothing to name.
    Outputs out;
    // With an empty path the message has no parenthesised detail at all.
    EXPECT_EQ(createReader(BVFileSpec(""), 0, false, &out.stage, &out.manager),
              Status::badImageFormat);
    EXPECT_EQ(message(Status::badImageFormat), "bad image format [50801]");
}

TEST_F(ReaderFactoryTest, MissingStageOutputIsBadParameter)
{
    Outputs out;
    // The stage output is required; the manager output is still set to null before the call fails.
    EXPECT_EQ(createReader(BVFileSpec("a.tif"), 1, true, nullptr, &out.manager),
              Status::badParameter);
    EXPECT_EQ(out.manager, nullptr);
    EXPECT_EQ(openImage(nullptr, nullptr, BVFileSpec("a.tif"), 1, 0, nullptr, nullptr, true, 1),
              Status::badParameter);
}

// ---- BV_NITF_IMAGENUM ----

TEST_F(ReaderFactoryTest, ParsesNitfImageNumbers)
{
    struct Case {
        const char* text;
        std::optional<std::uint32_t> number; // absent: 51206
    };
    // Only plain decimal digits are accepted, with a value from 1 to 4294967295 (UINT32_MAX).
    // Leading zeros are allowed ("007" gives 7), but zero itself, signs, spaces, a trailing
    // newline, decimals, exponents, hex and anything past UINT32_MAX are all refused.
    const Case cases[] = {
        {"1", 1u},
        {"2", 2u},
        {"10", 10u},
        {"007", 7u},
        {"4294967295", 4294967295u},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"000", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"abc", std::nullopt},
        {"2a", std::nullopt},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"0x2", std::nullopt},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The sentinel 12345 shows that a refused text leaves the output untouched.
        std::uint32_t number = 12345;
        const BV_STATUS status = parseNitfImageNumber(c.text, number);
        if (c.number) {
            EXPECT_EQ(status, Status::success);
            EXPECT_EQ(number, *c.number);
        } else {
            EXPECT_EQ(status, Status::invalidImageSegmentNumber);
            EXPECT_EQ(number, 12345u);
            // The message names the variable and repeats the refused text, e.g.
            // "BV_NITF_IMAGENUM=0x2".
            EXPECT_EQ(message(status), std::string("invalid image segment number [51206] (BV_NITF_IMAGENUM=") +
                                           c.text + ")");
        }
    }
}

TEST_F(ReaderFactoryTest, NitfImageNumberFromEnvironment)
{
    std::uint32_t number = 0;
    ASSERT_EQ(std::getenv(kNitfImageNumberVariable), nullptr);
    // An unset variable is not an error; it selects image 1.
    EXPECT_EQ(getNitfImageNumber(number), Status::success);
    EXPECT_EQ(number, 1u);

    struct Case {
        const char* value;
        BV_STATUS status;
        std::uint32_t number;
    };
    // A variable that is set but empty is refused, unlike an unset one. "5000000000" is refused
    // because it is past UINT32_MAX.
    const Case cases[] = {
        {"2", Status::success, 2},
        {"17", Status::success, 17},
        {"", Status::invalidImageSegmentNumber, 0},
        {"0", Status::invalidImageSegmentNumber, 0},
        {"-3", Status::invalidImageSegmentNumber, 0},
        {"two", Status::invalidImageSegmentNumber, 0},
        {"5000000000", Status::invalidImageSegmentNumber, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_EQ(setenv(kNitfImageNumberVariable, c.value, 1), 0);
        // Resetting to 0 makes the expected 0 in the failing cases show that the output was left
        // alone.
        number = 0;
        EXPECT_EQ(getNitfImageNumber(number), c.status);
        EXPECT_EQ(number, c.number);
    }

    ASSERT_EQ(unsetenv(kNitfImageNumberVariable), 0);
    EXPECT_EQ(getNitfImageNumber(number), Status::success);
    EXPECT_EQ(number, 1u);
}

TEST_F(ReaderFactoryTest, NitfReaderChecksImageNumberFirst)
{
    struct Case {
        const char* value; // nullptr: unset
        BV_STATUS status;
    };
    // With a valid number the reader tries the (missing) file.
    const Case cases[] = {
        {nullptr, Status::nitfOpenError},
        {"2", Status::nitfOpenError},
        {"0", Status::invalidImageSegmentNumber},
        {"x", Status::invalidImageSegmentNumber},
        {"-1", Status::invalidImageSegmentNumber},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            ASSERT_EQ(setenv(kNitfImageNumberVariable, c.value, 1), 0);
        else
            ASSERT_EQ(unsetenv(kNitfImageNumberVariable), 0);
        Outputs out;
        EXPECT_EQ(createReader(BVFileSpec("a.ntf"), FileType::nitf, true, &out.stage, &out.manager),
                  c.status);
        EXPECT_EQ(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        // The stack is renewed between cases so each case starts empty, as SetUp leaves it for the
        // first.
        BVStatusData::terminate();
        ASSERT_EQ(BVStatusData::initialize(), Status::success);
    }
}

// ---- The factory's handling of what readers do, through a test table ----

namespace {

// A reader set up by initialize(path, useWorldFile); fails for paths named "bad".
class PathReader : public SyntheticStage {
public:
    // Called by detail::createPathReader<PathReader>, as PathReaderGetsPathAndWorldFileFlag shows.
    // Only the file name "bad.tif" fails, whatever its directory.
    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile)
    {
        // The arguments go into statics because the stage itself is released by the time the test
        // looks.
        lastPath() = path.getPath();
        lastUseWorldFile() = useWorldFile;
        return path.getFileName() == "bad.tif" ? Status::fileOpenError : Status::success;
    }
    static std::string& lastPath()
    {
        static std::string path;
        return path;
    }
    static bool& lastUseWorldFile()
    {
        static bool flag = false;
        return flag;
    }
};

// A stage that refuses background or no-data pixels.
class PickyStage : public SyntheticStage {
public:
    // Each refusal has its own status, so a test can tell which setter failed. With both on,
    // OpenImagePixelFailuresReleaseTheStage expects the background's status.
    BV_STATUS setBackgroundPixel(const BVIPixel* pixel) override
    {
        return refuseBackground ? Status::unsupportedColorSpace
                                : SyntheticStage::setBackgroundPixel(pixel);
    }
    BV_STATUS setNoDataPixel(const BVIPixel* pixel) override
    {
        return refuseNoData ? Status::bandCountMismatch : SyntheticStage::setNoDataPixel(pixel);
    }
    // Statics, so they outlive each test; the test that sets them puts them back to false.
    static inline bool refuseBackground = false;
    static inline bool refuseNoData = false;
};

BV_STATUS makesStage(const BVFileSpec&, std::int32_t, bool, StageReference& stage,
                     ManagerReference&)
{
    stage = detail::makeReference<SyntheticStage>();
    // An empty reference becomes outOfMemory instead of a success with no stage.
    return stage ? Status::success : Status::outOfMemory;
}

BV_STATUS makesPickyStage(const BVFileSpec&, std::int32_t, bool, StageReference& stage,
                          ManagerReference&)
{
    stage = detail::makeReference<PickyStage>();
    return Status::success;
}

BV_STATUS throwsUtil(const BVFileSpec&, std::int32_t, bool, StageReference&, ManagerReference&)
{
    // The exception's code, 7109, is expected to come back from the factory as the status.
    throw BVUtilException(7109);
}

BV_STATUS throwsBadAlloc(const BVFileSpec&, std::int32_t, bool, StageReference& stage,
                         ManagerReference&)
{
    // The stage is built before the throw so the test can check that the factory still releases
    // it; the case expects outOfMemory.
    stage = detail::makeReference<SyntheticStage>();
    throw std::bad_alloc();
}

BV_STATUS throwsOther(const BVFileSpec&, std::int32_t, bool, StageReference&, ManagerReference&)
{
    // A throw of any other type is expected to become internalError.
    throw std::runtime_error("reader failure");
}

BV_STATUS failsAfterBuilding(const BVFileSpec&, std::int32_t, bool, StageReference& stage,
                             ManagerReference& manager)
{
    // Both objects are built and then the reader fails; the factory must return fileReadError,
    // null outputs and no live instances.
    stage = detail::makeReference<SyntheticStage>();
    manager = detail::makeReference<FakeManager>();
    return Status::fileReadError;
}

BV_STATUS succeedsWithoutStage(const BVFileSpec&, std::int32_t, bool, StageReference&,
                               ManagerReference&)
{
    // Success with no stage is expected to turn into internalError.
    return Status::success;
}

// Image (type - 7) of a fake manager.
BV_STATUS fromManager(const BVFileSpec&, std::int32_t type, bool, StageReference& stage,
                      ManagerReference& manager)
{
    // Types 7, 8, 9 and 10 ask for images 0, 1, 2 and 3; the last is beyond FakeManager's three
    // images.
    return detail::takeImageFromManager(detail::makeReference<FakeManager>(),
                                        static_cast<std::uint32_t>(type - 7), stage, manager);
}

// Holds the arguments of the latest auxReader call; the -1 defaults show when a field was never
// passed.
struct AuxCall {
    std::string path;
    std::int32_t typeHint = -1;
    const BVIPixel* background = nullptr;
    const BVIPixel* noData = nullptr;
    std::int32_t mosaicOption = -1;
    bool useWorldFile = false;
};
AuxCall g_auxCall;

BV_STATUS auxReader(const BVFileSpec& path, std::int32_t typeHint, const BVIPixel* background,
                    const BVIPixel* noData, std::int32_t mosaicOption, bool useWorldFile,
                    StageReference& stage)
{
    g_auxCall = {path.getPath(), typeHint, background, noData, mosaicOption, useWorldFile};
    stage = detail::makeReference<SyntheticStage>();
    return Status::success;
}

// The index in this array is the type passed to the factory. Type 14, one past the end, gets the
// same badImageFormat as the nullptr entries.
const ReaderCreator kTestCreators[] = {
    makesStage,                          // 0
    makesPickyStage,                     // 1
    throwsUtil,                          // 2
    throwsBadAlloc,                      // 3
    throwsOther,                         // 4
    failsAfterBuilding,                  // 5
    succeedsWithoutStage,                // 6
    fromManager,                         // 7: image 0
    fromManager,                         // 8: image 1
    fromManager,                         // 9: image 2
    fromManager,                         // 10: image 3, missing
    detail::createPathReader<PathReader>, // 11
    nullptr,                             // 12: no reader
    nullptr,                             // 13: the AUX type
};
// Both tables share the creators; the second has no AUX reader, so mosaicAux is looked up by index
// like any other type.
const ReaderTable kTestTable{kTestCreators, auxReader};
const ReaderTable kTestTableWithoutAux{kTestCreators, nullptr};

} // namespace

TEST_F(ReaderFactoryTest, ReaderOutcomesBecomeStatuses)
{
    struct Case {
        std::int32_t type;
        BV_STATUS status;
        bool hasManager;
    };
    const Case cases[] = {
        {0, Status::success, false},
        {2, 7109, false},
        {3, Status::outOfMemory, false},
        {4, Status::internalError, false},
        {5, Status::fileReadError, false},
        {6, Status::internalError, false},
        {7, Status::success, true},
        {8, Status::success, true},
        {9, Status::success, true},
        {10, Status::invalidImageSegmentNumber, false},
        {12, Status::badImageFormat, false},
        {13, Status::badImageFormat, false},
        {14, Status::badImageFormat, false},
    };
    // Without a reader the factory looks for the file, so there is one.
    TempDir dir;
    // A real file is needed because for types without a reader the factory looks for the file
    // first, and a missing one would give fileNotFound.
    const BVFileSpec file(dir.file("x.img", "x"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        {
            Outputs out;
            EXPECT_EQ(detail::createReader(kTestTable, file, c.type, true, &out.stage,
                                           &out.manager),
                      c.status);
            EXPECT_EQ(out.stage != nullptr, c.status == Status::success);
            EXPECT_EQ(out.manager != nullptr, c.hasManager);
            if (out.stage) {
                // A count of 1 shows that the factory keeps no reference of its own to what it
                // hands out.
                EXPECT_EQ(out.stage->getRefCount(), 1);
            }
            if (out.manager) {
                EXPECT_EQ(out.manager->getRefCount(), 1);
            }
        }
        // Checked after the Outputs scope has closed, so failed calls (3 and 5 build objects) must
        // have released everything.
        EXPECT_EQ(SyntheticStage::instances(), 0);
        EXPECT_EQ(FakeManager::instances(), 0);
    }
}

TEST_F(ReaderFactoryTest, ManagerImageIndexAndRelease)
{
    for (std::int32_t type = 7; type <= 9; ++type) {
        SCOPED_TRACE(type);
        Outputs out;
        ASSERT_EQ(detail::createReader(kTestTable, BVFileSpec("x.ntf"), type, true, &out.stage,
                                       &out.manager),
                  Status::success);
        // The cast shows that the manager handed out is the very FakeManager that served the
        // image.
        auto* manager = dynamic_cast<FakeManager*>(out.manager);
        ASSERT_NE(manager, nullptr);
        EXPECT_EQ(manager->lastIndex, static_cast<std::uint32_t>(type - 7));
    }
    EXPECT_EQ(FakeManager::instances(), 0);

    // Without a place for the manager it is released; the stage stays.
    BVIImageStage* stage = nullptr;
    // With no manager output the manager is released while the stage it served stays alive: one
    // stage, no managers.
    ASSERT_EQ(detail::createReader(kTestTable, BVFileSpec("x.ntf"), 8, true, &stage, nullptr),
              Status::success);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(FakeManager::instances(), 0);
    EXPECT_EQ(SyntheticStage::instances(), 1);
    // Released by hand because no Outputs holds it; otherwise TearDown would report a leak.
    stage->release();
}

TEST_F(ReaderFactoryTest, TakeImageFromManager)
{
    {
        StageReference stage;
        ManagerReference manager;
        EXPECT_EQ(detail::takeImageFromManager(nullptr, 0, stage, manager), Status::badParameter);

        auto silent = detail::makeReference<FakeManager>();
        silent->returnNothing = true;
        // A manager that reports success but hands back no image gives internalError and leaves
        // both references empty.
        EXPECT_EQ(detail::takeImageFromManager(std::move(silent), 0, stage, manager),
                  Status::internalError);
        EXPECT_FALSE(stage);
        EXPECT_FALSE(manager);

        EXPECT_EQ(detail::takeImageFromManager(detail::makeReference<FakeManager>(), 3, stage,
                                               manager),
                  Status::invalidImageSegmentNumber);
        EXPECT_FALSE(stage);
        EXPECT_FALSE(manager);

        EXPECT_EQ(detail::takeImageFromManager(detail::makeReference<FakeManager>(), 2, stage,
                                               manager),
                  Status::success);
        EXPECT_TRUE(stage);
        EXPECT_TRUE(manager);
        // The one manager stays alive only while the reference in this scope holds it; after the
        // scope the count is 0.
        EXPECT_EQ(FakeManager::instances(), 1);
    }
    EXPECT_EQ(FakeManager::instances(), 0);
}

TEST_F(ReaderFactoryTest, PathReaderGetsPathAndWorldFileFlag)
{
    struct Case {
        const char* path;
        bool useWorldFile;
        BV_STATUS status;
    };
    const Case cases[] = {
        {"/data/good.tif", true, Status::success},
        {"/data/good.tif", false, Status::success},
        {"/data/bad.tif", true, Status::fileOpenError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Outputs out;
        EXPECT_EQ(detail::createReader(kTestTable, BVFileSpec(c.path), 11, c.useWorldFile,
                                       &out.stage, &out.manager),
                  c.status);
        // The whole path reaches initialize, not only the file name, along with the world-file
        // flag as given.
        EXPECT_EQ(PathReader::lastPath(), c.path);
        EXPECT_EQ(PathReader::lastUseWorldFile(), c.useWorldFile);
        EXPECT_EQ(out.stage != nullptr, c.status == Status::success);
        EXPECT_EQ(out.manager, nullptr);
    }
}

TEST_F(ReaderFactoryTest, OpenImageSetsGivenPixels)
{
    const BVIPixel background(GRAYSCALE, 1, UINT8);
    const BVIPixel noData(RGB, 3, UINT16);
    struct Case {
        const BVIPixel* background;
        const BVIPixel* noData;
    };
    const Case cases[] = {
        {nullptr, nullptr},
        {&background, nullptr},
        {nullptr, &noData},
        {&background, &noData},
    };
    for (const Case& c : cases) {
        Outputs out;
        // Type 0 is makesStage. Pixels are set on the stage only when given: with nullptr the
        // stage's getters stay null.
        ASSERT_EQ(detail::openImage(kTestTable, &out.stage, &out.manager, BVFileSpec("x.img"), 0,
                                    0, c.background, c.noData, true, 1),
                  Status::success);
        ASSERT_NE(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        const BVIPixel* gotBackground = out.stage->getBackgroundPixel();
        const BVIPixel* gotNoData = out.stage->getNoDataPixel();
        ASSERT_EQ(gotBackground != nullptr, c.background != nullptr);
        ASSERT_EQ(gotNoData != nullptr, c.noData != nullptr);
        // Color space and sample count are checked to show that each pixel lands in its own slot,
        // not swapped.
        if (gotBackground) {
            EXPECT_EQ(gotBackground->getColorSpace(), GRAYSCALE);
            EXPECT_EQ(gotBackground->getNumSamples(), 1);
        }
        if (gotNoData) {
            EXPECT_EQ(gotNoData->getColorSpace(), RGB);
            EXPECT_EQ(gotNoData->getNumSamples(), 3);
        }
    }
}

TEST_F(ReaderFactoryTest, OpenImagePixelFailuresReleaseTheStage)
{
    const BVIPixel pixel(GRAYSCALE, 1, UINT8);
    struct Case {
        bool refuseBackground;
        bool refuseNoData;
        BV_STATUS status;
    };
    // When both setters refuse, the background's status is returned, so the background is set
    // first and the no-data pixel is never tried.
    const Case cases[] = {
        {true, false, Status::unsupportedColorSpace},
        {false, true, Status::bandCountMismatch},
        {true, true, Status::unsupportedColorSpace},
        {false, false, Status::success},
    };
    for (const Case& c : cases) {
        PickyStage::refuseBackground = c.refuseBackground;
        PickyStage::refuseNoData = c.refuseNoData;
        {
            Outputs out;
            EXPECT_EQ(detail::openImage(kTestTable, &out.stage, &out.manager, BVFileSpec("x.img"),
                                        1, 0, &pixel, &pixel, true, 1),
                      c.status);
            // On any pixel failure the stage built by the reader is released and the output is
            // null.
            EXPECT_EQ(out.stage != nullptr, c.status == Status::success);
            EXPECT_EQ(out.manager, nullptr);
        }
        EXPECT_EQ(SyntheticStage::instances(), 0);
    }
    // Reset because these statics outlast this test and would make type 1 fail in later ones.
    PickyStage::refuseBackground = false;
    PickyStage::refuseNoData = false;
}

TEST_F(ReaderFactoryTest, OpenImageHandsAuxSettingsOn)
{
    const BVIPixel background(GRAYSCALE, 1, UINT8);
    const BVIPixel noData(GRAYSCALE, 1, UINT8);
    g_auxCall = {};
    {
        Outputs out;
        // The AUX reader gets the path, the type hint, the very pixel pointers, the mosaic option
        // (3) and the world-file flag (false) unchanged.
        ASSERT_EQ(detail::openImage(kTestTable, &out.stage, &out.manager, BVFileSpec("m.aux"),
                                    FileType::mosaicAux, FileType::tiff, &background, &noData,
                                    false, 3),
                  Status::success);
        EXPECT_NE(out.stage, nullptr);
        EXPECT_EQ(out.manager, nullptr);
        EXPECT_EQ(g_auxCall.path, "m.aux");
        EXPECT_EQ(g_auxCall.typeHint, FileType::tiff);
        EXPECT_EQ(g_auxCall.background, &background);
        EXPECT_EQ(g_auxCall.noData, &noData);
        EXPECT_EQ(g_auxCall.mosaicOption, 3);
        EXPECT_FALSE(g_auxCall.useWorldFile);
        // auxReader sets no pixels and a SyntheticStage starts without them, so these show that
        // openImage sets the pixels on the AUX stage as well.
        EXPECT_NE(out.stage->getBackgroundPixel(), nullptr);
        EXPECT_NE(out.stage->getNoDataPixel(), nullptr);
    }

    // A table without an AUX reader treats the type like any other.
    TempDir dir;
    Outputs out;
    // Without an AUX reader the lookup finds the nullptr at index 13, hence badImageFormat.
    EXPECT_EQ(detail::openImage(kTestTableWithoutAux, &out.stage, &out.manager,
                                BVFileSpec(dir.file("m.aux", "x")), FileType::mosaicAux, 0,
                                nullptr, nullptr, true, 1),
              Status::badImageFormat);
    EXPECT_EQ(out.stage, nullptr);
}

TEST_F(ReaderFactoryTest, OpenImageReturnsManagers)
{
    {
        Outputs out;
        // Type 8 comes from a manager; with an output for it the caller gets both the manager and
        // the stage.
        ASSERT_EQ(detail::openImage(kTestTable, &out.stage, &out.manager, BVFileSpec("x.ntf"), 8,
                                    0, nullptr, nullptr, true, 1),
                  Status::success);
        EXPECT_NE(out.stage, nullptr);
        EXPECT_NE(out.manager, nullptr);
    }
    EXPECT_EQ(FakeManager::instances(), 0);

    BVIImageStage* stage = nullptr;
    // Without a manager output the manager is released, and the stage must be released here by
    // hand.
    ASSERT_EQ(detail::openImage(kTestTable, &stage, nullptr, BVFileSpec("x.ntf"), 9, 0, nullptr,
                                nullptr, true, 1),
              Status::success);
    EXPECT_EQ(FakeManager::instances(), 0);
    stage->release();
}

TEST_F(ReaderFactoryTest, TableCoversEveryType)
{
    // The real table has one slot per FileType value, so any type below FileType::count can be
    // looked up by index, and it has an AUX reader.
    EXPECT_EQ(detail::getReaderTable().byType.size(), static_cast<std::size_t>(FileType::count));
    EXPECT_NE(detail::getReaderTable().mosaicAux, nullptr);
}
