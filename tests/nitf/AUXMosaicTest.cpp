/*
 * Opens AUX lists through the reader factory and checks the mosaic they become against pieces
 * placed by hand on a zeroed canvas. Pieces are raw images with keyword headers, GeoTIFFs made by
 * gdal_translate, or files from the Korvid encoder. The expected pixels are the values written or
 * decoded, and expectSame compares them with what readGrey returns. Further tests check the
 * mosaic's georeference and flags, its stage manager's file specs for each entry, that entries
 * resolve beside the list, the statuses hostile lists give, and a list of a thousand entries.
 */
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "core/GeoCoord.h"
#include "korvid/encode/KV3Encoder.h"
#include "nitf/AUXFile.h"
#include "nitf/AUXImageReader.h"
#include "nitf/AUXImageStageManager.h"
#include "nitf/AUXTestSupport.h"
#include "support/TempDir.h"
#include "support/ValueStage.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::AUXTest;
using StageTest::TempDir;
using StageTest::ValueStage;

namespace {

// Non-zero values, so no piece looks like the background.
std::uint8_t pattern(std::uint32_t seed, std::uint32_t c, std::uint32_t r)
{
    // 1 + (... % 250) stays in 1..250; e.g. seed 1 at column 0, row 0 gives 1 + 71 = 72.
    return static_cast<std::uint8_t>(1 + (seed * 71 + c * 7 + r * 13) % 250);
}

// ASSERT stops at the first differing pixel and names it, instead of reporting every pixel of a
// broken mosaic.
void expectSame(const Grey& got, const Grey& expected)
{
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    for (std::uint32_t r = 0; r < got.height; ++r)
        for (std::uint32_t c = 0; c < got.width; ++c)
            ASSERT_EQ(got.at(c, r), expected.at(c, r)) << "column " << c << ", row " << r;
}

// Zero is the background the mosaic shows where no piece lands; pattern never yields it.
Grey blankCanvas(std::uint32_t width, std::uint32_t height)
{
    // Widening to size_t before multiplying keeps the product from wrapping in 32 bits.
    return Grey{width, height, std::vector<double>(std::size_t{width} * height, 0.0)};
}

// How one kind of piece is written: an 8-bit grey image whose upper-left
// pixel centre is at (ulx, uly), square pixels of `res` ground units.
using PieceWriter = Grey (*)(const std::string& path, std::uint32_t width, std::uint32_t height,
                             double ulx, double uly, double res,
                             const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value);

// A GeoTIFF made by gdal_translate from a PGM, its corners given by hand
// (GDAL's origin is the corner of the upper-left pixel, ours its centre).
Grey writeGeoTiff(const std::string& path, std::uint32_t width, std::uint32_t height, double ulx,
                  double uly, double res,
                  const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value)
{
    // Values are filled in the same row-major order as the bytes, so the returned Grey matches the
    // PGM pixel for pixel.
    Grey grey{width, height, {}};
    std::string bytes = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t c = 0; c < width; ++c) {
            bytes.push_back(static_cast<char>(value(c, r)));
            grey.values.push_back(value(c, r));
        }
    const std::string pgm = path + ".pgm";
    writeText(pgm, bytes);
    // Worked: ulx 1000 and res 2 give left 999 and, for 20 columns, right 999 + 40 = 1039; uly
    // 5000 gives top 5001.
    const double left = ulx - res / 2, top = uly + res / 2;
    // EPSG:32633 gives the pieces the coordinate system whose WKT the mosaic test looks for. Paths
    // are single-quoted for the shell, and stderr is joined to stdout.
    const std::string command =
        "gdal_translate -q -of GTiff -a_srs EPSG:32633 -a_ullr " + std::to_string(left) + " " +
        std::to_string(top) + " " + std::to_string(left + res * width) + " " +
        std::to_string(top - res * height) + " '" + pgm + "' '" + path + "' 2>&1";
    // Needs gdal_translate on the PATH; std::system returns 0 when the command exits successfully.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // Only the GeoTIFF is left beside the list.
    std::filesystem::remove(pgm);
    return grey;
}

// One way of writing pieces, used as the parameter of the mosaic test.
struct PieceKind {
    const char* name;
    const char* extension;
    PieceWriter write;
    bool hasWKT;  // the pieces carry a coordinate system
};

std::ostream& operator<<(std::ostream& os, const PieceKind& kind)
{
    return os << kind.name;
}

class AUXMosaicPieces : public ::testing::TestWithParam<PieceKind> {};

// Pieces with georeferencing side by side, one more shifted and cut by
// margins onto them: the mosaic equals the pieces placed by hand, later
// entries over earlier ones, and is georeferenced as the whole.
TEST_P(AUXMosaicPieces, WithShiftsAndMarginsEqualThePiecesPlacedByHand)
{
    const PieceKind& kind = GetParam();
    const std::string ext = kind.extension;
    TempDir dir;
    // At 2 units a pixel, b's centre 40 units right of a's puts b 20 columns over, so a and b
    // together span 36 columns. d's centre 40 units below puts it 20 rows down.
    const Grey a = kind.write(dir.file("a" + ext), 20, 12, 1000, 5000, 2,
                              [](auto c, auto r) { return pattern(1, c, r); });
    const Grey b = kind.write(dir.file("b" + ext), 16, 12, 1040, 5000, 2,
                              [](auto c, auto r) { return pattern(2, c, r); });
    // Written at a's origin; the list moves it 5 columns and 8 rows after
    // cutting 1 row off the top and bottom and 2 columns off the left.
    const Grey c = kind.write(dir.file("c" + ext), 10, 8, 1000, 5000, 2,
                              [](auto x, auto y) { return pattern(3, x, y); });
    // The 0 0 10 10 margins of a 100 x 50 image: 90 x 40 from its corner.
    const Grey d = kind.write(dir.file("d" + ext), 30, 14, 1000, 4960, 2,
                              [](auto x, auto y) { return pattern(4, x, y); });
    // Two numbers after a path are a column and row shift, four are margins, and six are the shift
    // followed by margins in the order top, left, bottom, right, as the comment on c reads. For d,
    // "0 0 4 10" on 30 x 14 leaves 20 x 10 from its corner. The c entry is quoted, and the blank
    // line is skipped.
    writeText(dir.file("m.aux"), "# two sheets and two patches\n"
                                 "a" + ext + "\n"
                                 "b" + ext + "\n"
                                 "\n"
                                 "'c" + ext + "' 5 8 1 2 1 0\n"
                                 "d" + ext + " 0 0 4 10\n");
    BV_STATUS status = Status::failure;
    // open goes through the factory as the viewer does, with no type hint.
    Stage mosaic = open(dir.file("m.aux"), status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    ASSERT_NE(dynamic_cast<AUXImageReader*>(mosaic.get()), nullptr);

    // a and b: rows 0-11, columns 0-35; d cut to 20 x 10 at rows 20-29;
    // c cut to 8 x 6 from (2, 1), placed at (2 + 5, 1 + 8).
    Grey expected = blankCanvas(36, 30);
    // The place calls follow the list's order, so later entries overwrite earlier ones where they
    // overlap. c covers columns 7-14 and rows 9-14, over a's rows 9-11 there.
    place(expected, a, 0, 0, 20, 12, 0, 0);
    place(expected, b, 0, 0, 16, 12, 20, 0);
    place(expected, c, 2, 1, 8, 6, 7, 9);
    place(expected, d, 0, 0, 20, 10, 0, 20);
    EXPECT_EQ(mosaic->getWidth(), 36u);
    EXPECT_EQ(mosaic->getHeight(), 30u);
    expectSame(readGrey(*mosaic), expected);

    // The mosaic keeps a's upper-left pixel centre and the shared pixel size, with a negative y
    // resolution.
    const BVIGeoCoord& geo = mosaic->getGeoCoord();
    EXPECT_EQ(geo.getULX(), 1000.0);
    EXPECT_EQ(geo.getULY(), 5000.0);
    EXPECT_EQ(geo.getXRes(), 2.0);
    EXPECT_EQ(geo.getYRes(), -2.0);
    EXPECT_FALSE(mosaic->isGeoCoordImplicit());
    EXPECT_EQ(geo.hasWKT(), kind.hasWKT);
    if (kind.hasWKT) {
        // EPSG:32633 is UTM zone 33N, so this shows the GeoTIFF's coordinate system reaching the
        // mosaic.
        EXPECT_NE(std::string(geo.getWKT()).find("UTM zone 33N"), std::string::npos)
            << geo.getWKT();
    }
    // The mosaic's own flags, with nothing of the reader's.
    EXPECT_NE(mosaic->getModifications(BVIScene(0, 0, 36, 30, 1.0)) & kModMosaicked, 0u);
    EXPECT_EQ(mosaic->getModifications(BVIScene(0, 0, 36, 30, 1.0)) & kModUnknown, 0u);

    auto* reader = dynamic_cast<AUXImageReader*>(mosaic.get());
    AUXImageStageManager* manager = reader->getManager();
    ASSERT_NE(manager, nullptr);
    // One image per entry in list order, counted from 0: index 2 is c, index 3 is d, and index 4
    // is past the end.
    EXPECT_EQ(manager->getNumImages(), 4u);
    BVFileSpec spec;
    ASSERT_EQ(manager->getImageFileSpec(2, spec), Status::success);
    EXPECT_EQ(spec.getPath(), dir.file("c" + ext));
    ASSERT_EQ(manager->getImageSecondaryFileSpec(3, spec), Status::success);
    EXPECT_EQ(spec.getPath(), dir.file("d" + ext));
    EXPECT_EQ(manager->getImageFileSpec(4, spec), Status::badParameter);
}

// Raw headers carry no coordinate system, so only the GeoTIFF kind expects WKT.
const PieceKind kPieceKinds[] = {
    {"Raw", ".bil", &writeRaw, false},
    {"GeoTIFF", ".tif", &writeGeoTiff, true},
};

// The parameter names become the test-name suffixes "Raw" and "GeoTIFF".
INSTANTIATE_TEST_SUITE_P(AUXMosaic, AUXMosaicPieces, ::testing::ValuesIn(kPieceKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// Korvid pieces written by our encoder next to a raw one in one list.
TEST(AUXMosaic, KorvidAndRawPiecesMeet)
{
    // k0 is 24 x 16 at x 500, and k1 is 32 x 16 at x 500 + 96 = 596, which is 24 columns of 4
    // units to the right. The raw strip's centre at y 800 - 64 = 736 puts it 16 rows below, making
    // a 56 x 22 canvas.
    TempDir dir;
    std::vector<Grey> pieces;
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint32_t width = 24 + 8 * i, height = 16;
        ValueStage stage(width, height, GRAYSCALE, 1, UINT8);
        for (std::uint32_t r = 0; r < height; ++r)
            for (std::uint32_t c = 0; c < width; ++c)
                stage.set(0, c, r, pattern(10 + i, c, r));
        ASSERT_EQ(stage.setGeoCoord(BVIGeoCoord(500.0 + 24.0 * 4 * i, 800.0, 4, -4, 0, 0)), 0u);
        KV3EncoderOptions options;
        options.levels = 2;
        options.blockSize = 8;
        const std::string path = dir.file("k" + std::to_string(i) + ".kv4");
        ASSERT_EQ(KV3Encoder::encodeFile(stage, path, options), Status::success);
        BV_STATUS status = Status::failure;
        Stage alone = open(path, status);
        ASSERT_EQ(status, Status::success);
        // Each piece is read back through its own reader, so the expected pixels are what decoding
        // gives, and the mosaic must match those.
        pieces.push_back(readGrey(*alone));
    }
    const Grey raw = writeRaw(dir.file("r.bil"), 56, 6, 500, 800 - 4 * 16, 4,
                              [](auto c, auto r) { return pattern(20, c, r); });
    writeText(dir.file("k.aux"), "k0.kv4\nk1.kv4\nr.bil\n");
    std::int32_t hint = -1;
    // The first entry's type is passed to open as the hint, as a caller would.
    ASSERT_EQ(getAUXFirstImageType(BVFileSpec(dir.file("k.aux")), hint), Status::success);
    EXPECT_EQ(hint, FileType::korvid);

    BV_STATUS status = Status::failure;
    Stage mosaic = open(dir.file("k.aux"), status, hint);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    Grey expected = blankCanvas(56, 22);
    place(expected, pieces[0], 0, 0, 24, 16, 0, 0);
    place(expected, pieces[1], 0, 0, 32, 16, 24, 0);
    place(expected, raw, 0, 0, 56, 6, 0, 16);
    expectSame(readGrey(*mosaic), expected);
    EXPECT_EQ(mosaic->getGeoCoord().getULX(), 500.0);
    EXPECT_EQ(mosaic->getGeoCoord().getULY(), 800.0);
    EXPECT_EQ(mosaic->getGeoCoord().getXRes(), 4.0);
}

// Entries are found beside the list, never in the working directory, and an
// unknown extension is read as the hinted type.
TEST(AUXMosaic, EntriesResolveBesideTheListNotTheWorkingDirectory)
{
    // Both directories hold sub/a.bil with different pixels; with the working directory moved to
    // workDir, only listDir's copy may appear.
    TempDir listDir, workDir;
    std::filesystem::create_directory(listDir.path() / "sub");
    std::filesystem::create_directory(workDir.path() / "sub");
    const Grey mine = writeRaw((listDir.path() / "sub" / "a.bil").string(), 6, 4, 0, 3, 1,
                               [](auto c, auto r) { return pattern(5, c, r); });
    writeRaw((workDir.path() / "sub" / "a.bil").string(), 6, 4, 0, 3, 1,
             [](auto c, auto r) { return pattern(6, c, r); });
    writeRaw(listDir.file("plain.dat"), 6, 4, 0, 3, 1, [](auto c, auto r) { return pattern(5, c, r); });
    writeText(listDir.file("m.aux"), "sub/a.bil\n");
    writeText(listDir.file("hinted.aux"), "plain.dat\n");

    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(workDir.path());
    BV_STATUS status = Status::failure;
    Stage mosaic = open(listDir.file("m.aux"), status);
    Grey got;
    // Pixels are read before the directory is restored, so reads made after open are also tied to
    // the list's directory.
    if (mosaic)
        got = readGrey(*mosaic);
    // plain.dat's extension names no type, so it is opened with the rawWithHeader hint; writeRaw
    // gave it plain.hdr.
    Stage hinted = open(listDir.file("hinted.aux"), status, FileType::rawWithHeader);
    const BV_STATUS hintedStatus = status;
    // Restored before the assertions below, since a failing ASSERT returns early and would leave
    // later tests in workDir.
    std::filesystem::current_path(before);

    ASSERT_NE(mosaic, nullptr);
    expectSame(got, mine);
    EXPECT_EQ(hintedStatus, Status::success) << getStatusMessage(hintedStatus);
}

// Hostile lists give a status naming the entry, or open cleanly.
TEST(AUXMosaic, HostileListsGiveAStatusOrACleanOpen)
{
    // Each row rewrites list.aux and opens it with the rawWithHeader hint. It must fail with the
    // listed status and no stage, and the message must contain the list's path.
    StatusScope statusScope;
    TempDir dir;
    writeRaw(dir.file("a.bil"), 8, 12, 100, 200, 1, [](auto c, auto r) { return pattern(7, c, r); });
    // wide.bil's pixel size of 1e10 is paired below with shifts of 1e308 and -1e308, which must be
    // refused as malformed.
    writeRaw(dir.file("wide.bil"), 8, 12, 100, 200, 1e10,
             [](auto c, auto r) { return pattern(7, c, r); });
    std::filesystem::create_directory(dir.path() / "folder.bil");
    writeText(dir.file("other.aux"), "a.bil\n");
    const std::string dots(40, '.');
    struct Case {
        const char* name;
        std::string text;
        BV_STATUS status;
    };
    std::string escape;
    // Thirty "../" climb above the root from a temporary directory fewer levels deep, so the paths
    // end at /dev/zero or at the root itself.
    for (int i = 0; i < 30; ++i)
        escape += "../";
    // Worked rows: "6 0 6 0" cuts 6 rows off the top and 6 off the bottom of a 12-row image,
    // leaving none. "0 3.75 0 3.75" leaves 8 - 7.5 = 0.5 columns. "itself" names list.aux, the
    // list being opened.
    const Case cases[] = {
        {"escaping to a device", escape + "dev/zero", Status::fileOpenError},
        {"device", "/dev/zero", Status::fileOpenError},
        {"device with an image name", "/dev/null.bil", Status::fileNotFound},
        {"process file", "/proc/self/status", Status::fileOpenError},
        {"escaping to the root", escape, Status::fileOpenError},
        {"network share", "//server/share/a.bil", Status::fileOpenError},
        {"windows network share", "\\\\server\\share\\a.bil", Status::fileOpenError},
        {"directory", "folder.bil", Status::fileOpenError},
        {"nested list", "other.aux", AUXStatus::nestedAux},
        {"nested text list", "a.bil\nnotes.txt", AUXStatus::nestedAux},
        {"itself", "list.aux", AUXStatus::nestedAux},
        {"nan margin", "a.bil 0 0 nan 0", AUXStatus::malformed},
        {"infinite shift", "a.bil inf 0", AUXStatus::malformed},
        {"negative margin", "a.bil 0 0 0 -3 0 0", AUXStatus::malformed},
        {"shift out of range", "wide.bil 1e308 -1e308", AUXStatus::malformed},
        {"margins leave no rows", "a.bil 6 0 6 0", AUXStatus::badCropping},
        {"margins leave half a column", "a.bil 0 3.75 0 3.75", AUXStatus::badCropping},
        {"margins beyond any image", "a.bil 0 0 1e300 0", AUXStatus::badCropping},
        {"comments only", "# nothing\n\n   # here\n", AUXStatus::openError},
        {"empty", "", AUXStatus::openError},
        {"missing image", "gone.bil", Status::fileNotFound},
        {"dots", dots, Status::fileNotFound},
        {"one number", "a.bil 3", AUXStatus::malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(dir.file("list.aux"), c.text + "\n");
        // Starts at success, so each case shows that open wrote a failure.
        BV_STATUS status = Status::success;
        Stage stage = open(dir.file("list.aux"), status, FileType::rawWithHeader);
        const std::string message = getStatusMessage(status);
        EXPECT_EQ(status, c.status) << message;
        EXPECT_EQ(stage, nullptr);
        // The detail names the list.
        EXPECT_NE(message.find(dir.file("list.aux")), std::string::npos) << message;
    }
}

TEST(AUXMosaic, AThousandEntriesOpenCleanly)
{
    TempDir dir;
    // a.bil is 3 x 2, and entry i is shifted to column 3*(i%40) and row 2*(i/40). That tiles 40
    // across and 25 down, giving 120 x 50 with i = 999 at column 117, row 48, so every pixel (c,
    // r) must equal a's pixel (c%3, r%2).
    const Grey a = writeRaw(dir.file("a.bil"), 3, 2, 0, 1, 1, [](auto c, auto r) { return pattern(8, c, r); });
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "a.bil " + std::to_string(3 * (i % 40)) + " " + std::to_string(2 * (i / 40)) + "\n";
    writeText(dir.file("many.aux"), text);
    BV_STATUS status = Status::failure;
    Stage mosaic = open(dir.file("many.aux"), status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    EXPECT_EQ(mosaic->getWidth(), 120u);
    EXPECT_EQ(mosaic->getHeight(), 50u);
    const Grey got = readGrey(*mosaic);
    for (std::uint32_t r = 0; r < got.height; ++r)
        for (std::uint32_t c = 0; c < got.width; ++c)
            ASSERT_EQ(got.at(c, r), a.at(c % 3, r % 2)) << c << ", " << r;
}

TEST(AUXReader, ModificationsAreTheMosaicsAndNoneBeforeInitialize)
{
    // BVIReference holds the reader. Before initialize no scene has modification flags, and
    // initialize on a missing list gives fileNotFound.
    BVIReference<AUXImageReader> reader(new AUXImageReader());
    EXPECT_EQ(reader->getModifications(BVIScene(0, 0, 1, 1, 1.0)), 0u);
    EXPECT_EQ(reader->initialize(BVFileSpec("/nonexistent/list.aux"), 0, nullptr, nullptr, 1, true),
              Status::fileNotFound);
}

} // namespace
