/*
 * Tests the DOQ image reader on files built here: makeKeywordDoq writes the keyword-record header
 * form and makeFixedDoq the fixed-position form, with pixel values from doqSample so every
 * expected sample can be computed. The fixture's open() writes the bytes to a temporary file and
 * initializes a reader, cropped or whole, handing the status back. The tests cover state plane
 * zone lookup, whole and cropped reads, the reader factory and masks of tilted quadrangles. They
 * also check statuses for malformed headers and truncated files, and agreement with GDAL's DOQ1
 * and DOQ2 drivers on georeferencing and pixels.
 */
#include "core/FileType.h"
#include "core/GeoCoord.h"
#include "core/ReaderFactory.h"
#include "core/RowRunList.h"
#include "core/Scene.h"
#include "metadata/MetadataDatabase.h"
#include "readers/DOQImageReader.h"
#include "readers/GDALFixtures.h"
#include "readers/LegacyFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::LegacyTest;
using Brevant::ReaderTest::GdalDataset;
using Brevant::ReaderTest::handle;

namespace {

using StageTest::TempDir;
using Bands = std::vector<std::vector<double>>;

// Quadrangle corners as x, y pairs in the header's projected units.
struct Corners {
    double nw[2], ne[2], sw[2], se[2];
};

// Keyword files as the USGS lays them out: 80-byte keyword records (79 characters and a
// newline) padded with blanks to a whole image line, BYTE_COUNT giving that header size.
// Our reader takes the header as one image line, so the records must fit in one.
struct DoqLayout {
    // One image line is samples * bands bytes, and the whole keyword header must fit in it; 2400
    // leaves room for the default records.
    int samples = 2400;
    int rows = 100;
    int bands = 1;
    std::string datum = "NAD83";
    std::string system = "UTM";
    int zone = 17;
    double res = 2.0;
    // With origin 350000 and 2-unit pixels the tests expect the reader to report 350001, the
    // centre of the first pixel.
    double originX = 350000.0;
    double originY = 4500000.0;
    // Columns 10 and 90, rows 5 and 95 of a 2-unit grid.
    Corners corners{{350020.0, 4499990.0}, {350180.0, 4499990.0}, {350020.0, 4499810.0},
                    {350180.0, 4499810.0}};
    // The whole keyword record, so a case can break its quoting.
    std::string nameLine = "QUADRANGLE_NAME \"NEW TOWN\"";
    // Records added after the date and before the end record, used by cases to add repeated or
    // malformed keywords.
    std::vector<std::string> extra;
    // false leaves out END_USGS_HEADER.
    bool endLine = true;
    // Zero bytes appended after the pixels, so the file is longer than DATA_FILE_SIZE states.
    int extraBytes = 0;
};

// Values run 1..250 and are never 0, so a 0 from the reader can only be fill; e.g. (10, 5, 0)
// gives 1 + (30 + 35) % 250 = 66.
std::uint8_t doqSample(int x, int y, int b)
{
    return static_cast<std::uint8_t>(1 + (x * 3 + y * 7 + b * 50) % 250);
}

// Band-interleaved by pixel, rows from top to bottom.
Bytes doqPixels(const DoqLayout& s)
{
    Bytes b;
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.samples; ++x)
            for (int k = 0; k < s.bands; ++k)
                b.push_back(doqSample(x, y, k));
    return b;
}

Bytes makeKeywordDoq(const DoqLayout& s)
{
    // One image line in bytes; it is both the header size and the row stride.
    const std::size_t record = static_cast<std::size_t>(s.samples * s.bands);
    char line[200];
    std::vector<std::string> lines = {"BEGIN_USGS_DOQ_HEADER", s.nameLine, "QUADRANT NE", "STATE CO",
                                      "NATION US"};
    // The header line plus all rows, e.g. 2400 * 101 = 242400 by default.
    std::snprintf(line, sizeof line, "DATA_FILE_SIZE %zu", record * static_cast<std::size_t>(s.rows + 1));
    lines.emplace_back(line);
    lines.push_back("BYTE_COUNT " + std::to_string(record));
    std::snprintf(line, sizeof line, "SAMPLES_AND_LINES %d %d", s.samples, s.rows);
    lines.emplace_back(line);
    if (s.bands == 1) {
        lines.insert(lines.end(), {"BAND_ORGANIZATION SINGLE FILE", "BAND_CONTENT BLACK&WHITE"});
    } else {
        lines.insert(lines.end(), {"BAND_ORGANIZATION BIP", "BAND_CONTENT RED", "BAND_CONTENT GREEN",
                                   "BAND_CONTENT BLUE"});
    }
    lines.emplace_back("BITS_PER_PIXEL 8");
    lines.push_back("HORIZONTAL_DATUM " + s.datum);
    lines.push_back("HORIZONTAL_COORDINATE_SYSTEM " + s.system);
    lines.push_back("COORDINATE_ZONE " + std::to_string(s.zone));
    lines.emplace_back("HORIZONTAL_UNITS METERS");
    std::snprintf(line, sizeof line, "HORIZONTAL_RESOLUTION %.3f", s.res);
    lines.emplace_back(line);
    std::snprintf(line, sizeof line, "XY_ORIGIN %.3f %.3f", s.originX, s.originY);
    lines.emplace_back(line);
    const std::pair<const char*, const double*> corners[] = {
        {"NW", s.corners.nw}, {"NE", s.corners.ne}, {"SW", s.corners.sw}, {"SE", s.corners.se}};
    for (const auto& [name, xy] : corners) {
        std::snprintf(line, sizeof line, "%s_QUAD_CORNER_XY %.3f %.3f", name, xy[0], xy[1]);
        lines.emplace_back(line);
    }
    lines.emplace_back("SOURCE_IMAGE_DATE 1999 4 12");
    lines.insert(lines.end(), s.extra.begin(), s.extra.end());
    if (s.endLine)
        lines.emplace_back("END_USGS_HEADER");
    std::string text;
    // Each record becomes 79 characters and a newline, 80 bytes; the default grey header has 23
    // records, 1840 bytes, within 2400.
    for (std::string l : lines) {
        // Hostile lines longer than a record are kept whole.
        if (l.size() < 79)
            l.resize(79, ' ');
        text += l + "\n";
    }
    // Throws rather than writing a header that would spill into the pixels.
    if (text.size() > record)
        throw std::runtime_error("header longer than an image line");
    // Blank padding up to the full line.
    text.resize(record, ' ');
    Bytes file(text.begin(), text.end());
    const Bytes pixels = doqPixels(s);
    file.insert(file.end(), pixels.begin(), pixels.end());
    file.resize(file.size() + static_cast<std::size_t>(s.extraBytes), 0);
    return file;
}

// Values for the fixed-position header; the origins are strings so a case can use the "D" exponent
// form.
struct FixedLayout {
    int samples = 500;
    int rows = 40;
    int bandCode = 1;
    int datum = 4;
    int system = 1;
    int zone = 17;
    int units = 2;
    std::string originX = "0.3500000000000D+06";
    std::string originY = "4500000.0";
    double res = 2.0;
};

Bytes makeFixedDoq(const FixedLayout& s)
{
    // Band codes 5, 6, 8 and 9 give three interleaved bands, every other code one.
    const int bands = (s.bandCode == 5 || s.bandCode == 6 || s.bandCode == 8 || s.bandCode == 9) ? 3 : 1;
    const std::size_t record = static_cast<std::size_t>(s.samples * bands);
    // The header is four image lines, blank-filled; fields are then written at fixed byte
    // positions, some counted from the start of the third or fourth line.
    std::string h(4 * record, ' ');
    char field[64];
    auto put = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
    put(0, "NEW TOWN");
    put(38, "NE");
    put(40, "US");
    put(44, "CO");
    // Rows, samples and band code right-aligned in widths 6, 6 and 3.
    std::snprintf(field, sizeof field, "%6d%6d%3d", s.rows, s.samples, s.bandCode);
    put(144, field);
    std::snprintf(field, sizeof field, "%2d", s.datum);
    put(167, field);
    std::snprintf(field, sizeof field, "%3d%6d%3d", s.system, s.zone, s.units);
    put(195, field);
    // SW, NW, NE, SE: one with "D" exponents, the others as plain numbers.
    put(207, "  0.350020000D+06  0.449990000D+07            ");
    std::snprintf(field, sizeof field, "%24.6f%24.6f", 350020.0, 4499990.0);
    put(255, field);
    std::snprintf(field, sizeof field, "%24.6f%24.6f", 350180.0, 4499990.0);
    put(303, field);
    std::snprintf(field, sizeof field, "%24.6f%24.6f", 350180.0, 4499930.0);
    put(351, field);
    // Origins right-aligned in 24-character fields of the third line.
    put(2 * record + 288, std::string(24 - s.originX.size(), ' ') + s.originX);
    put(2 * record + 312, std::string(24 - s.originY.size(), ' ') + s.originY);
    std::snprintf(field, sizeof field, "%12.5e%12.5e", s.res, s.res);
    // Both resolutions in 12-character exponent form.
    put(3 * record + 59, field);
    put(3 * record + 214, "19990412");
    Bytes file(h.begin(), h.end());
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.samples; ++x)
            for (int k = 0; k < bands; ++k)
                file.push_back(doqSample(x, y, k));
    return file;
}

// Fixture giving each test its own temporary directory.
class DOQReaderTest : public StatusTest {
protected:
    TempDir dir;
    // Overwrites a.doq on each call and returns the reader whatever the status, so the caller
    // checks status before using it.
    StagePtr<DOQImageReader> open(const Bytes& bytes, bool crop, BV_STATUS& status)
    {
        const std::string path = dir.file("a.doq");
        writeFile(path, bytes);
        StagePtr<DOQImageReader> reader(new DOQImageReader());
        status = reader->initialize(BVFileSpec(path), crop, false);
        return reader;
    }
    // Assumes the decoder behind a DOQ reader is a DOQImage.
    static const DOQImage& decoder(const DOQImageReader& reader)
    {
        return static_cast<const DOQImage&>(*reader.getDecoder());
    }
};

TEST_F(DOQReaderTest, StatePlaneZonesToEpsg)
{
    // Zone, datum code and either the expected status or, when that is 0, the expected EPSG code.
    struct Case {
        std::int32_t zone;
        std::int32_t datum;
        BV_STATUS status;
        std::int32_t epsg;
    };
    const Case cases[] = {
        {405, 6269, 0, 26945},   {407, 6269, 7151, 0},    {407, 6267, 0, 26747},
        {2111, 6267, 0, 26798},  {2101, 6267, 7153, 0},   {2102, 6267, 7154, 0},
        {2103, 6267, 7155, 0},   {2101, 6269, 7151, 0},   {2500, 6269, 0, 32100},
        {2501, 6269, 7151, 0},   {2501, 6267, 0, 32001},  {1703, 6267, 7152, 0},
        {1703, 6269, 7151, 0},   {801, 6269, 7151, 0},    {5301, 6269, 7151, 0},
        {0, 6269, 7151, 0},      {5210, 6269, 7151, 0},   {5001, 6267, 0, 26731},
        {600, 6269, 0, 26956},   {601, 6269, 7151, 0},    {405, 6326, 7150, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        std::int32_t epsg = 0;
        EXPECT_EQ(DOQImage::statePlaneEpsg(c.zone, c.datum, epsg), c.status);
        // EPSG is compared only for successful lookups.
        if (c.status == 0) {
            EXPECT_EQ(epsg, c.epsg);
        }
    }
    std::int32_t epsg = 0;
    const BV_STATUS st = DOQImage::statePlaneEpsg(407, 6269, epsg);
    // The message carries the zone and the status number.
    EXPECT_EQ(std::string(getStatusMessage(st)), "error in DOQ SPCS zone, 407 [7151]");
}

TEST_F(DOQReaderTest, KeywordHeaderWholeImage)
{
    // Grey and three-band files must give the same georeferencing.
    for (int bands : {1, 3}) {
        SCOPED_TRACE(bands);
        DoqLayout s;
        s.bands = bands;
        // A lower-case datum still maps; 32617 is UTM zone 17 north on WGS 84.
        s.datum = "wgs84";
        BV_STATUS st = Status::success;
        auto reader = open(makeKeywordDoq(s), false, st);
        ASSERT_EQ(st, Status::success) << getStatusMessage(st);
        EXPECT_EQ(reader->getWidth(), 2400u);
        EXPECT_EQ(reader->getHeight(), 100u);
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), bands == 1 ? GRAYSCALE : RGB);
        EXPECT_EQ(decoder(*reader).getEpsgCode(), 32617);
        EXPECT_EQ(decoder(*reader).getQuadrangleName(), "NEW TOWN");
        const BVIGeoCoord& geo = reader->getGeoCoord();
        // Origin 350000 plus half of the 2-unit pixel; for y, 4500000 minus half, with a negative
        // y resolution.
        EXPECT_DOUBLE_EQ(geo.getULX(), 350001.0);
        EXPECT_DOUBLE_EQ(geo.getULY(), 4499999.0);
        EXPECT_DOUBLE_EQ(geo.getXRes(), 2.0);
        EXPECT_DOUBLE_EQ(geo.getYRes(), -2.0);
        ASSERT_NE(geo.getWKT(), nullptr);
        EXPECT_NE(std::string(geo.getWKT()).find("32617"), std::string::npos);
        const Bands got = readWhole(*reader);
        // A sparse grid of every 7th row and every 5th column.
        for (int b = 0; b < bands; ++b)
            for (int y = 0; y < 100; y += 7)
                for (int x = 0; x < 2400; x += 5)
                    ASSERT_EQ(got[static_cast<std::size_t>(b)][static_cast<std::size_t>(y * 2400 + x)],
                              doqSample(x, y, b));
        const BVIMetadataRecord* record = nullptr;
        // Metadata is keyed by quadrangle name and quadrant.
        EXPECT_EQ(reader->getMetadata().getRecord("USGS::QUADRECT:NEW TOWN:NE", record), Status::success);

        // Without crop mode the mask is the whole scene, counted from its start.
        BVIRowRunList runs;
        ASSERT_NE(reader->getMask(), nullptr);
        // The expected runs cover columns 0 to 19 of each of the 4 rows, the whole requested
        // scene.
        ASSERT_EQ(reader->getMask()->getMaskRuns(BVIScene(100, 3, 20, 4, 1.0), runs, nullptr),
                  Status::success);
        ASSERT_EQ(runs.getNumRows(), 4u);
        EXPECT_EQ(runs.getRow(0), (BVIRowRuns{{0, 19}}));
    }
    DoqLayout s;
    s.datum = "NAD27";
    BV_STATUS st = Status::success;
    auto reader = open(makeKeywordDoq(s), false, st);
    ASSERT_EQ(st, Status::success);
    // NAD27 on zone 17 maps to 26717 instead.
    EXPECT_EQ(decoder(*reader).getEpsgCode(), 26717);
}

TEST_F(DOQReaderTest, CropModeShowsTheQuadrangleBox)
{
    DoqLayout s;
    BV_STATUS st = Status::success;
    auto reader = open(makeKeywordDoq(s), true, st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    // Corners at columns 10 and 90 and rows 5 and 95 give 81 x 91 pixels, both ends included.
    EXPECT_EQ(reader->getWidth(), 81u);
    EXPECT_EQ(reader->getHeight(), 91u);
    const BVIGeoCoord& geo = reader->getGeoCoord();
    // Corner 350020, 4499990 moved half a pixel inward.
    EXPECT_DOUBLE_EQ(geo.getULX(), 350021.0);
    EXPECT_DOUBLE_EQ(geo.getULY(), 4499989.0);
    // Crop pixel (x, y) is source pixel (10 + x, 5 + y).
    const Bands got = readWhole(*reader);
    // An upright quadrangle covers its whole box.
    for (int y = 0; y < 91; ++y)
        for (int x = 0; x < 81; ++x)
            ASSERT_EQ(got[0][static_cast<std::size_t>(y * 81 + x)], doqSample(10 + x, 5 + y, 0));
}

TEST_F(DOQReaderTest, FactoryOpensDoqCroppedAndWhole)
{
    const std::string path = dir.file("quad.nes");
    writeFile(path, makeKeywordDoq(DoqLayout{}));
    struct Case {
        std::int32_t type;
        std::uint32_t width;
    };
    // doq opens the cropped box, 81 wide, and doqWhole the full 2400 columns; both come with a
    // mask.
    for (const Case& c : {Case{FileType::doq, 81}, Case{FileType::doqWhole, 2400}}) {
        SCOPED_TRACE(c.type);
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        ASSERT_EQ(createReader(BVFileSpec(path), c.type, false, &stage, &manager), Status::success);
        StagePtr<BVIImageStage> held(stage);
        // No stage manager is expected for a DOQ.
        EXPECT_EQ(manager, nullptr);
        EXPECT_EQ(stage->getWidth(), c.width);
        EXPECT_NE(stage->getMask(), nullptr);
    }
    // File type detection on this file reports the cropping kind.
    EXPECT_EQ(getFileType(BVFileSpec(path)), FileType::doq);
}

TEST_F(DOQReaderTest, TiltedQuadrangleIsFilledOutsideAndMasked)
{
    DoqLayout s;
    s.bands = 3;
    // The box now spans x 350020..350190 and y 4499810..4499996, so crop pixel (0, 0) is source
    // pixel (10, 2), and the parallelogram leaves parts of the box outside.
    s.corners = {{350020.0, 4499980.0}, {350180.0, 4499996.0}, {350030.0, 4499810.0},
                 {350190.0, 4499826.0}};
    BV_STATUS st = Status::success;
    auto reader = open(makeKeywordDoq(s), true, st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    const std::uint32_t w = reader->getWidth();
    const std::uint32_t h = reader->getHeight();
    const Bands got = readWhole(*reader);
    BVIRowRunList runs;
    ASSERT_EQ(reader->getMask()->getMaskRuns(BVIScene(0, 0, w, h, 1.0), runs, nullptr),
              Status::success);
    ASSERT_EQ(runs.getNumRows(), h);
    int outside = 0;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<bool> inside(w, false);
        for (const BVIRun& run : runs.getRow(y))
            for (int x = std::max(run.first, 0); x <= run.last && x < static_cast<int>(w); ++x)
                inside[static_cast<std::size_t>(x)] = true;
        for (std::uint32_t x = 0; x < w; ++x) {
            for (int b = 0; b < 3; ++b) {
                const double v = got[static_cast<std::size_t>(b)][y * w + x];
                // Inside the mask the source value shifted by the box corner; outside, 0, which
                // doqSample never produces.
                if (inside[x])
                    ASSERT_EQ(v, doqSample(10 + static_cast<int>(x), 2 + static_cast<int>(y), b))
                        << x << "," << y;
                else
                    ASSERT_EQ(v, 0.0) << x << "," << y;
            }
            outside += inside[x] ? 0 : 1;
        }
    }
    // The tilt leaves corners of the box outside.
    EXPECT_GT(outside, 20);
}

TEST_F(DOQReaderTest, FixedHeader)
{
    // Defaults: 500 x 40 grey with a 2000-byte header.
    FixedLayout s;
    BV_STATUS st = Status::success;
    auto reader = open(makeFixedDoq(s), false, st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    EXPECT_EQ(reader->getWidth(), 500u);
    EXPECT_EQ(reader->getHeight(), 40u);
    EXPECT_EQ(decoder(*reader).getEpsgCode(), 26917);
    EXPECT_EQ(decoder(*reader).getQuadrangleName(), "NEW TOWN");
    EXPECT_EQ(decoder(*reader).getQuadrant(), "NE");
    // "0.3500000000000D+06" is 350000.
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getULX(), 350001.0);
    EXPECT_DOUBLE_EQ(reader->getGeoCoord().getULY(), 4499999.0);
    const Bands got = readWhole(*reader);
    // First and last pixel of the single band.
    EXPECT_EQ(got[0][0], doqSample(0, 0, 0));
    EXPECT_EQ(got[0][39 * 500 + 499], doqSample(499, 39, 0));

    struct Case {
        const char* name;
        std::function<void(FixedLayout&)> change;
        BV_STATUS status;
    };
    // Each case changes one field of a default layout; the number is the status initialize must
    // return.
    const std::vector<Case> cases = {
        {"Puerto Rico", [](FixedLayout& f) { f.datum = 5; }, 7138},
        {"unknown datum", [](FixedLayout& f) { f.datum = 7; }, 7139},
        {"unknown units", [](FixedLayout& f) { f.units = 9; }, 7140},
        {"geographic", [](FixedLayout& f) { f.system = 0; }, 7132},
        {"other system", [](FixedLayout& f) { f.system = 4; }, 7133},
        {"zero resolution", [](FixedLayout& f) { f.res = 0.0; }, 7130},
        {"state plane NAD83 0407", [](FixedLayout& f) { f.system = 2; f.zone = 407; }, 7151},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedLayout f;
        c.change(f);
        auto bad = open(makeFixedDoq(f), false, st);
        EXPECT_EQ(st, c.status) << getStatusMessage(st);
    }
    const Bytes good = makeFixedDoq(s);
    // 100 ends inside the first header line, 1200 inside the third, 1600 inside the fourth, and
    // size - 1 drops only the last pixel byte.
    for (std::size_t keep : {std::size_t{100}, std::size_t{1200}, std::size_t{1600}, good.size() - 1}) {
        SCOPED_TRACE(keep);
        auto cut = open(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(keep)), false, st);
        // Either of two statuses is accepted for a short file.
        EXPECT_TRUE(st == 7014u || st == 7130u) << getStatusMessage(st);
    }
}

TEST_F(DOQReaderTest, HostileKeywordHeadersGiveStatuses)
{
    // A one-field change to the default keyword layout, the expected status, and text the message
    // must contain.
    struct Case {
        const char* name;
        std::function<void(DoqLayout&)> change;
        BV_STATUS status;
        const char* inMessage;
    };
    const std::vector<Case> cases = {
        {"geographic", [](DoqLayout& s) { s.system = "Geographic"; }, 7132, ""},
        {"unknown system", [](DoqLayout& s) { s.system = "Mercator"; }, 7144, ""},
        {"one byte longer", [](DoqLayout& s) { s.extraBytes = 1; }, 7130, ""},
        {"NE below SE", [](DoqLayout& s) { s.corners.ne[1] = 4499700.0; }, 7134, ""},
        {"SW above NW", [](DoqLayout& s) { s.corners.sw[1] = 4499995.0; }, 7135, ""},
        {"NW east of NE", [](DoqLayout& s) { s.corners.nw[0] = 350190.0; }, 7136, ""},
        {"SW east of SE", [](DoqLayout& s) { s.corners.sw[0] = 350190.0; }, 7137, ""},
        {"unclosed quote", [](DoqLayout& s) { s.nameLine = "QUADRANGLE_NAME \"NEW TOWN"; }, 7141, ""},
        {"unknown datum", [](DoqLayout& s) { s.datum = "OSGB36"; }, 7143, "OSGB36"},
        {"unknown units", [](DoqLayout& s) { s.extra = {"HORIZONTAL_UNITS CUBITS"}; }, 7140, ""},
        {"no end line", [](DoqLayout& s) { s.endLine = false; }, 7014, ""},
        {"zero resolution", [](DoqLayout& s) { s.extra = {"HORIZONTAL_RESOLUTION 0"}; }, 7130, ""},
        {"unreadable samples", [](DoqLayout& s) { s.extra = {"SAMPLES_AND_LINES many"}; }, 7014, ""},
        {"huge size", [](DoqLayout& s) { s.extra = {"SAMPLES_AND_LINES 2000000000 2000000000"}; }, 7130, ""},
        {"missing state", [](DoqLayout& s) { s.extra = {"STATE"}; }, 7142, ""},
        {"state plane Michigan NAD27", [](DoqLayout& s) { s.system = "SPCS"; s.zone = 2101; s.datum = "NAD27"; }, 7153, ""},
        {"quadrangle outside the image", [](DoqLayout& s) {
             // These corners lie 10000 units east, beyond the 4800 units that 2400 columns of 2
             // units cover.
             s.corners = {{360020.0, 4499990.0}, {360180.0, 4499990.0}, {360020.0, 4499810.0},
                          {360180.0, 4499810.0}}; }, 7130, ""},
        {"corners far away", [](DoqLayout& s) { s.corners.se[0] = 1e15; }, 7130, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DoqLayout s;
        c.change(s);
        BV_STATUS st = Status::success;
        auto reader = open(makeKeywordDoq(s), true, st);
        EXPECT_EQ(st, c.status) << getStatusMessage(st);
        // Only cases with non-empty text check the message.
        EXPECT_NE(std::string(getStatusMessage(st)).find(c.inMessage), std::string::npos);
    }
    // Names and codes longer than their slots are cut, never overflow.
    DoqLayout s;
    // A 200-character name makes a record longer than 80 bytes, kept whole; 4000 samples widen the
    // image line so the header still fits.
    s.nameLine = "QUADRANGLE_NAME \"" + std::string(200, 'Q') + "\"";
    s.extra = {"STATE ABCDEFGH", "STATE B", "STATE C", "STATE D", "STATE E", "NATION XYZ",
               "NATION Y", "NATION Z", "QUADRANT NORTHEAST"};
    s.samples = 4000;
    s.corners.ne[0] = 350180.0;
    BV_STATUS st = Status::success;
    auto reader = open(makeKeywordDoq(s), true, st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    // The name is cut to 38 characters and the quadrant to 2.
    EXPECT_EQ(decoder(*reader).getQuadrangleName(), std::string(38, 'Q'));
    EXPECT_EQ(decoder(*reader).getQuadrant(), "NO");
}

// GDAL's DOQ1 and DOQ2 drivers read the same files: the same upper-left pixel centre (GDAL
// gives the pixel corner), resolution, coordinate system and pixels. GDAL opens only
// images of at least 500 x 500 and gives State Plane files no coordinate system, so the
// cases are UTM ones.
TEST_F(DOQReaderTest, GeoreferencingMatchesGdal)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        const char* driver;
        int bands;
    };
    // Keyword files of 2048 x 500 at 1 unit per pixel, meeting GDAL's 500 x 500 minimum.
    auto keyword = [](const char* datum, int zone, int bands, double originX) {
        return [=] {
            DoqLayout s;
            s.samples = 2048;
            s.rows = 500;
            s.bands = bands;
            s.datum = datum;
            s.zone = zone;
            s.res = 1.0;
            s.originX = originX;
            s.originY = 4123457.0;
            s.corners = {{originX + 20, 4123400.0}, {originX + 2000, 4123400.0},
                         {originX + 20, 4123000.0}, {originX + 2000, 4123000.0}};
            return makeKeywordDoq(s);
        };
    };
    // Fixed files keep the default 500 samples and set 500 rows for the same minimum.
    auto fixed = [](int datum, int bandCode, const char* originX) {
        return [=] {
            FixedLayout f;
            f.rows = 500;
            f.datum = datum;
            f.bandCode = bandCode;
            f.originX = originX;
            return makeFixedDoq(f);
        };
    };
    const std::vector<Case> cases = {
        {"keyword NAD83 zone 17 grey", keyword("NAD83", 17, 1, 350000.0), "DOQ2", 1},
        {"keyword NAD27 zone 11 RGB", keyword("NAD27", 11, 3, 612345.0), "DOQ2", 3},
        {"keyword WGS84 zone 33", keyword("WGS84", 33, 1, 401234.5), "DOQ2", 1},
        {"fixed NAD83 grey", fixed(4, 1, "0.3500000000000D+06"), "DOQ1", 1},
        {"fixed NAD27 RGB", fixed(1, 5, "350100.0"), "DOQ1", 3},
        {"fixed WGS84", fixed(3, 1, "350000.0"), "DOQ1", 1},
    };
    ReaderTest::registerAllGdalDrivers();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("g.doq");
        const Bytes bytes = c.make();
        writeFile(path, bytes);
        // The null-terminated list limits GDALOpenEx to the one driver under test.
        const char* const drivers[] = {c.driver, nullptr};
        GdalDataset theirs(GDALOpenEx(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr));
        ASSERT_TRUE(theirs);
        double gt[6] = {};
        ASSERT_EQ(GDALGetGeoTransform(handle(theirs), gt), CE_None);

        StagePtr<DOQImageReader> reader(new DOQImageReader());
        ASSERT_EQ(reader->initialize(BVFileSpec(path), false, false), Status::success);
        const BVIGeoCoord& geo = reader->getGeoCoord();
        // gt[0] and gt[3] give the corner of the first pixel; adding half a pixel (gt[5] is
        // negative) gives the centre the reader reports.
        EXPECT_DOUBLE_EQ(geo.getULX(), gt[0] + gt[1] / 2);
        EXPECT_DOUBLE_EQ(geo.getULY(), gt[3] + gt[5] / 2);
        EXPECT_DOUBLE_EQ(geo.getXRes(), gt[1]);
        EXPECT_DOUBLE_EQ(geo.getYRes(), gt[5]);
        ASSERT_TRUE(geo.hasWKT());
        // Compared as spatial references, since the same system can have different WKT text.
        OGRSpatialReferenceH ours = OSRNewSpatialReference(geo.getWKT());
        OGRSpatialReferenceH gdal = OSRNewSpatialReference(GDALGetProjectionRef(handle(theirs)));
        ASSERT_NE(ours, nullptr);
        ASSERT_NE(gdal, nullptr);
        EXPECT_TRUE(OSRIsSame(ours, gdal)) << geo.getWKT() << "\n" << GDALGetProjectionRef(handle(theirs));
        OSRDestroySpatialReference(ours);
        OSRDestroySpatialReference(gdal);

        const int w = GDALGetRasterXSize(handle(theirs));
        const int h = GDALGetRasterYSize(handle(theirs));
        ASSERT_EQ(GDALGetRasterCount(handle(theirs)), c.bands);
        ASSERT_EQ(reader->getWidth(), static_cast<std::uint32_t>(w));
        ASSERT_EQ(reader->getHeight(), static_cast<std::uint32_t>(h));
        const Bands got = readWhole(*reader);
        // One band buffer reused for each band; GDAL numbers bands from 1.
        std::vector<std::uint8_t> want(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        for (int b = 0; b < c.bands; ++b) {
            ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(handle(theirs), b + 1), GF_Read, 0, 0, w, h,
                                   want.data(), w, h, GDT_Byte, 0, 0),
                      CE_None);
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got[static_cast<std::size_t>(b)][i], want[i]) << "band " << b << " at " << i;
        }
    }
}

} // namespace
