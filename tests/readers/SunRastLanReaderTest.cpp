/*
 * Tests for the Sun raster and LAN image readers. Each test builds a file in memory from a small
 * generator, writes it to a temporary directory through its fixture's open helper, and initializes
 * the reader on it. It then compares the decoded bands with values recomputed from the same
 * generator formulas. Sun raster files come from RasSpec through makeRas, and rasExpected predicts
 * their pixels. LAN files come from LanSpec through makeLan, or from GDAL's LAN driver for
 * cross-checks. Hostile-header cases change single header fields and check the exact status that
 * initialize returns.
 */
#include "core/GeoCoord.h"
#include "core/PixelLookupTable.h"
#include "readers/LANImageReader.h"
#include "readers/LegacyFixtures.h"
#include "readers/SunRastImageReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::LegacyTest;

namespace {

using StageTest::TempDir;
using Bands = std::vector<std::vector<double>>;

// ---- Sun raster ----

struct RasSpec {
    // The defaults describe an 11 by 5, 8-bit, type 1 image with no colour map, and each case
    // overrides only the fields it needs.
    std::int64_t width = 11;
    std::int64_t height = 5;
    std::uint32_t depth = 8;
    std::uint32_t type = 1;
    std::uint32_t mapType = 0;
    Bytes map;
    // When set, only the magic word is written little-endian; every other header field stays
    // big-endian.
    bool littleEndianMagic = false;
    // A negative value makes the header's map length equal to map.size(). A non-negative value
    // overrides it, so the field can disagree with the map bytes actually appended.
    std::int64_t mapLengthField = -1;
};

// The cast wraps the value modulo 256; for example x=1, y=2, k=0 gives 23+82+5=110.
std::uint8_t rasSample(std::int64_t x, std::int64_t y, int k)
{
    return static_cast<std::uint8_t>(x * 23 + y * 41 + k * 67 + 5);
}

// Rows are rounded up to an even byte count: depth 8, width 11 gives 12 bytes; depth 24, width 10
// gives 30; depth 1, width 13 gives (13+7)/8=2.
std::int64_t rasRowBytes(const RasSpec& s)
{
    if (s.depth == 1)
        return ((s.width + 7) / 8 + 1) & ~std::int64_t{1};
    return (s.width * (s.depth / 8) + 1) & ~std::int64_t{1};
}

// The header is eight 4-byte big-endian fields (32 bytes), followed by the map bytes and then the
// padded rows. The order puts width at offset 4, height at 8, depth at 12, data length at 16, type
// at 20, map type at 24 and map length at 28, which are the offsets the patch cases rewrite.
Bytes makeRas(const RasSpec& s)
{
    Bytes b;
    if (s.littleEndianMagic)
        putLE(b, 0x59A66A95, 4);
    else
        putBE(b, 0x59A66A95, 4);
    putBE(b, static_cast<std::uint64_t>(s.width), 4);
    putBE(b, static_cast<std::uint64_t>(s.height), 4);
    putBE(b, s.depth, 4);
    putBE(b, static_cast<std::uint64_t>(rasRowBytes(s) * s.height), 4);
    putBE(b, s.type, 4);
    putBE(b, s.mapType, 4);
    putBE(b, s.mapLengthField >= 0 ? static_cast<std::uint64_t>(s.mapLengthField) : s.map.size(), 4);
    b.insert(b.end(), s.map.begin(), s.map.end());
    for (std::int64_t y = 0; y < s.height; ++y) {
        Bytes row;
        // At least one byte is generated per pixel. For depth 1 (depth/8 is 0) that gives width
        // bytes, which the next step trims to (width+7)/8, so packed byte i is rasSample(i, y, 0).
        for (std::int64_t x = 0; x < s.width * std::max<std::int64_t>(s.depth / 8, 1); ++x)
            row.push_back(rasSample(x, y, 0));
        if (s.depth == 1)
            row.resize(static_cast<std::size_t>((s.width + 7) / 8));
        // Zero padding up to the even row length never appears in the expected pixels.
        row.resize(static_cast<std::size_t>(rasRowBytes(s)), 0);
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

// Sample k of stored pixel x in row y.
std::uint8_t stored(const RasSpec& s, std::int64_t x, std::int64_t y, int k)
{
    // makeRas writes byte i of a row as rasSample(i, y, 0), so byte k of pixel x sits at
    // x*bytesPerPixel+k; for example depth 24, x=2, k=1 reads byte 7.
    return rasSample(x * (s.depth / 8) + k, y, 0);
}

// The expected values are built band by band in row-major order, with the rule chosen by depth and
// by whether map bytes are present.
Bands rasExpected(const RasSpec& s, int bands)
{
    Bands out(static_cast<std::size_t>(bands));
    const std::size_t n = s.map.size() / 3;
    for (int b = 0; b < bands; ++b)
        for (std::int64_t y = 0; y < s.height; ++y)
            for (std::int64_t x = 0; x < s.width; ++x) {
                int v = 0;
                if (s.depth == 1) {
                    const std::uint8_t byte = rasSample(x / 8, y, 0);
                    // Bits are read most significant first; a set bit decodes to 0 and a clear bit
                    // to 255. With width 13, pixel 9 is bit 6 of byte 1.
                    v = (byte >> (7 - x % 8)) & 1 ? 0 : 255;
                } else if (s.depth == 8 && !s.map.empty()) {
                    const std::size_t index = stored(s, x, y, 0);
                    // The map holds n reds, then n greens, then n blues, so band b of index i is
                    // at b*n+i. Indices at or beyond n, common with the 40-entry map, decode as 0.
                    v = index < n ? s.map[static_cast<std::size_t>(b) * n + index] : 0;
                } else if (s.depth == 8) {
                    v = stored(s, x, y, 0);
                } else if (s.depth == 24) {
                    // Type 3 stores R,G,B; other types store B,G,R, so band b comes from byte 2-b.
                    v = stored(s, x, y, s.type == 3 ? b : 2 - b);
                } else {
                    // 32-bit pixels start with a pad byte, so type 3 reads byte 1+b and other
                    // types read the reversed byte 3-b.
                    v = stored(s, x, y, s.type == 3 ? 1 + b : 3 - b);
                }
                out[static_cast<std::size_t>(b)].push_back(v);
            }
    return out;
}

// The three planes are identical, mapping index i to 255-i, so the reader is expected to expose a
// single grey band.
Bytes greyMap(std::size_t n)
{
    Bytes m;
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i)
            m.push_back(static_cast<std::uint8_t>(255 - i));
    return m;
}

// The planes differ (index 10 gives 30, 80, 130), so three bands are expected; the cast wraps
// values above 255.
Bytes colourMap(std::size_t n)
{
    Bytes m;
    for (int c = 0; c < 3; ++c)
        for (std::size_t i = 0; i < n; ++i)
            m.push_back(static_cast<std::uint8_t>(i * (c + 3) + c * 40));
    return m;
}

class SunRastReaderTest : public StatusTest {
protected:
    TempDir dir;
    // Writes the file to a.ras, replacing any earlier one, and returns the reader even when
    // initialize fails so the caller can check the status.
    StagePtr<SunRastImageReader> open(const Bytes& bytes, BV_STATUS& status)
    {
        const std::string path = dir.file("a.ras");
        writeFile(path, bytes);
        StagePtr<SunRastImageReader> reader(new SunRastImageReader());
        status = reader->initialize(BVFileSpec(path), false);
        return reader;
    }
};

TEST_F(SunRastReaderTest, DepthsAndTypesDecodeToTheGeneratorsPixels)
{
    struct Case {
        const char* name;
        RasSpec spec;
        int bands;
    };
    std::vector<Case> cases;
    // Each case starts from a default RasSpec, so fields its lambda leaves alone keep their
    // defaults.
    auto add = [&](const char* name, int bands, auto change) {
        RasSpec s;
        change(s);
        cases.push_back({name, s, bands});
    };
    add("depth 1, width 16", 1, [](RasSpec& s) { s.depth = 1; s.width = 16; });
    // Width 13 leaves three unused bits at the end of each packed row.
    add("depth 1, width 13", 1, [](RasSpec& s) { s.depth = 1; s.width = 13; });
    add("depth 8 grey", 1, [](RasSpec& s) { s.depth = 8; });
    add("depth 8 grey map", 1, [](RasSpec& s) { s.mapType = 1; s.map = greyMap(256); });
    add("depth 8 colour map", 3, [](RasSpec& s) { s.mapType = 1; s.map = colourMap(256); });
    // Pixel values span 0 to 255 but the map has only 40 entries, which exercises the out-of-range
    // rule in rasExpected.
    add("depth 8 short map", 3, [](RasSpec& s) { s.mapType = 1; s.map = colourMap(40); });
    add("depth 24 BGR", 3, [](RasSpec& s) { s.depth = 24; s.type = 1; });
    // Width 10 gives 30-byte rows with no padding, and type 0 is expected to decode as B,G,R like
    // type 1.
    add("depth 24 BGR type 0", 3, [](RasSpec& s) { s.depth = 24; s.type = 0; s.width = 10; });
    add("depth 24 RGB", 3, [](RasSpec& s) { s.depth = 24; s.type = 3; });
    add("depth 32 XBGR", 3, [](RasSpec& s) { s.depth = 32; s.type = 1; });
    add("depth 32 XRGB", 3, [](RasSpec& s) { s.depth = 32; s.type = 3; });
    add("little-endian magic", 3, [](RasSpec& s) { s.depth = 24; s.littleEndianMagic = true; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BV_STATUS st = Status::success;
        auto reader = open(makeRas(c.spec), st);
        ASSERT_EQ(st, Status::success) << getStatusMessage(st);
        EXPECT_EQ(reader->getWidth(), static_cast<std::uint32_t>(c.spec.width));
        EXPECT_EQ(reader->getPixelProps().getNumSamples(), c.bands);
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.bands == 1 ? GRAYSCALE : RGB);
        const Bands want = rasExpected(c.spec, c.bands);
        EXPECT_EQ(readWhole(*reader), want);
        BV_STATUS read = Status::success;
        // The 7 by 4 window at x=3, y=1 fits every case because each width is at least 10. Window
        // sample y*7+x corresponds to whole-image index (1+y)*width+3+x.
        const Bands window = readRegion(*reader, 3, 1, 7, 4, read);
        ASSERT_EQ(read, Status::success);
        for (std::size_t b = 0; b < window.size(); ++b)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 7; ++x)
                    ASSERT_EQ(window[b][static_cast<std::size_t>(y * 7 + x)],
                              want[b][static_cast<std::size_t>((1 + y) * c.spec.width + 3 + x)]);
        const BVIPixelLookupTable* table = reader->getPixelLookupTable();
        // A lookup table is expected exactly when the spec carries map bytes, and its size is the
        // map's entry count.
        ASSERT_EQ(table != nullptr, !c.spec.map.empty());
        if (table) {
            EXPECT_EQ(table->getTableSize(), c.spec.map.size() / 3);
        }
    }
}

// The single pixel's bytes follow the 32-byte header at offsets 32 to 34. Overwriting them with
// 10, 20, 30 shows type 1 reversing the order and type 3 keeping it.
TEST_F(SunRastReaderTest, TwentyFourBitByteOrderByType)
{
    RasSpec s;
    s.width = 1;
    s.height = 1;
    s.depth = 24;
    for (std::uint32_t type : {1u, 3u}) {
        s.type = type;
        Bytes file = makeRas(s);
        file[32] = 10;
        file[33] = 20;
        file[34] = 30;
        BV_STATUS st = Status::success;
        auto reader = open(file, st);
        ASSERT_EQ(st, Status::success);
        const Bands got = readWhole(*reader);
        const Bands want = type == 1 ? Bands{{30}, {20}, {10}} : Bands{{10}, {20}, {30}};
        EXPECT_EQ(got, want) << "type " << type;
    }
}

TEST_F(SunRastReaderTest, HostileHeadersGiveStatuses)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        BV_STATUS status;
    };
    // Builds a whole file from a default spec changed by the given lambda, so the header stays
    // consistent with the data.
    auto with = [](auto change) {
        RasSpec s;
        change(s);
        return makeRas(s);
    };
    // Works on a copy, so good stays unchanged for every case. It overwrites four bytes at the
    // given offset with a big-endian value.
    auto patchBE = [](Bytes b, std::size_t at, std::uint32_t v) {
        Bytes be;
        putBE(be, v, 4);
        std::copy(be.begin(), be.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const Bytes good = makeRas(RasSpec{});
    // Statuses are compared as raw numbers. 0xFFFFFFF0 is negative as a signed 32-bit width, a
    // 300-entry map is 900 bytes, and the cut-short map declares 768 bytes but supplies only 6.
    const std::vector<Case> cases = {
        {"bad magic", [&] { return patchBE(good, 0, 0x12345678); }, 7310},
        {"depth 16", [&] { return with([](RasSpec& s) { s.depth = 16; }); }, 7321},
        {"depth 7", [&] { return patchBE(good, 12, 7); }, 7311},
        {"byte-encoded", [&] { return patchBE(good, 20, 2); }, 7312},
        {"TIFF type", [&] { return patchBE(good, 20, 4); }, 7313},
        {"IFF type", [&] { return patchBE(good, 20, 5); }, 7314},
        {"experimental type", [&] { return patchBE(good, 20, 0xFFFF); }, 7315},
        {"other type", [&] { return patchBE(good, 20, 9); }, 7316},
        {"map with depth 24", [&] { return with([](RasSpec& s) { s.depth = 24; s.mapType = 1; s.map = greyMap(4); }); }, 7319},
        {"raw map", [&] { return patchBE(good, 24, 2); }, 7318},
        {"unknown map", [&] { return patchBE(good, 24, 3); }, 7317},
        {"map length not of 3", [&] { return with([](RasSpec& s) { s.mapType = 1; s.map = Bytes(4, 1); }); }, 7320},
        {"map over 768 bytes", [&] { return with([](RasSpec& s) { s.mapType = 1; s.map = colourMap(300); }); }, 7317},
        {"map cut short", [&] { return with([](RasSpec& s) { s.mapType = 1; s.mapLengthField = 768; s.map = greyMap(2); }); }, 7014},
        {"negative width", [&] { return patchBE(good, 4, 0xFFFFFFF0u); }, 7310},
        {"zero height", [&] { return patchBE(good, 8, 0); }, 7310},
        {"huge size", [&] { return patchBE(patchBE(good, 4, 0x7FFFFFFF), 8, 0x7FFFFFFF); }, 7014},
        {"rows cut short", [&] { return Bytes(good.begin(), good.end() - 1); }, 7014},
        {"header cut short", [&] { return Bytes(good.begin(), good.begin() + 20); }, 7014},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BV_STATUS st = Status::success;
        auto reader = open(c.make(), st);
        EXPECT_EQ(st, c.status) << getStatusMessage(st);
    }
    BV_STATUS st = Status::success;
    auto reader = open(patchBE(good, 12, 7), st);
    // The message combines the reader prefix, the offending value and the numeric status.
    EXPECT_EQ(std::string(getStatusMessage(st)), "RAS: invalid depth - 7 [7311]");
}

// ---- LAN ----

struct LanSpec {
    // The defaults give a 130 by 6, three-band, 8-bit image with north-up cell sizes 2 by 3.
    std::int32_t width = 130;
    std::int32_t height = 6;
    std::int16_t bands = 3;
    std::int16_t packing = 0;
    float ulx = 500.5f;
    float uly = 900.25f;
    float cellX = 2.0f;
    float cellY = 3.0f;
    // Only the first six characters are written, at offset 0.
    const char* id = "HEAD74";
};

int lanSample(int band, int x, int y, bool wide)
{
    // Wide samples wrap at 65536 and narrow ones at 256; for example band 1, x 2, y 0 narrow gives
    // 60+14=74.
    return wide ? (band * 9000 + x * 97 + y * 301) % 65536 : (band * 60 + x * 7 + y * 13) % 256;
}

// The header puts the identifier at 0, packing at 6, band count at 8, width at 16, height at 20
// and four floats at 112 to 127, with the gaps zero-filled. Pixels follow band-interleaved by
// line: each row holds every band's full line in turn.
Bytes makeLan(const LanSpec& s)
{
    Bytes b(s.id, s.id + 6);
    putLE(b, static_cast<std::uint16_t>(s.packing), 2);
    putLE(b, static_cast<std::uint16_t>(s.bands), 2);
    b.resize(16, 0);
    putLE(b, static_cast<std::uint32_t>(s.width), 4);
    putLE(b, static_cast<std::uint32_t>(s.height), 4);
    b.resize(112, 0);
    for (float f : {s.ulx, s.uly, s.cellX, s.cellY})
        putLE(b, std::bit_cast<std::uint32_t>(f), 4);
    // Only packing 2 writes 2-byte samples; any other value writes 1 byte.
    const bool wide = s.packing == 2;
    for (int y = 0; y < s.height; ++y)
        for (int band = 0; band < s.bands; ++band)
            for (int x = 0; x < s.width; ++x)
                putLE(b, static_cast<std::uint32_t>(lanSample(band, x, y, wide)), wide ? 2 : 1);
    return b;
}

class LANReaderTest : public StatusTest {
protected:
    TempDir dir;
    StagePtr<LANImageReader> open(const Bytes& bytes, BV_STATUS& status)
    {
        // Each call overwrites a.lan, so only the most recent file exists.
        const std::string path = dir.file("a.lan");
        writeFile(path, bytes);
        StagePtr<LANImageReader> reader(new LANImageReader());
        status = reader->initialize(BVFileSpec(path), false);
        return reader;
    }
};

TEST_F(LANReaderTest, GdalFilesDecodeLikeGdal)
{
    for (int bands : {1, 3, 4}) {
        for (GDALDataType type : {GDT_Byte, GDT_Int16}) {
            SCOPED_TRACE(std::to_string(bands) + " bands, " + GDALGetDataTypeName(type));
            auto source = ReaderTest::makeMemDataset(57, 9, bands, type, [&](int b, int x, int y) {
                // Int16 bands add 1000*b+3*x so that values exceed 255 and the UINT16 path is
                // exercised.
                return lanSample(b, x, y, false) + (type == GDT_Int16 ? 1000 * b + 3 * x : 0);
            });
            // A north-up transform with origin 1000, 2000 and 30-unit pixels, the y step being
            // negative.
            double transform[6] = {1000.0, 30.0, 0.0, 2000.0, 0.0, -30.0};
            GDALSetGeoTransform(ReaderTest::handle(source), transform);
            const std::string path = dir.file("gdal.lan");
            ReaderTest::createCopy("LAN", source, path);
            StagePtr<LANImageReader> reader(new LANImageReader());
            ASSERT_EQ(reader->initialize(BVFileSpec(path), false), Status::success);
            EXPECT_EQ(reader->getPixelProps().getCommonDataType(),
                      type == GDT_Byte ? Brevant::UINT8 : Brevant::UINT16);
            Bands want = gdalWhole(path);
            // With four bands the reader yields three, taking GDAL's bands 3, 2 and 1 in that
            // order.
            if (bands == 4)
                want = {want[2], want[1], want[0]};
            EXPECT_EQ(readWhole(*reader), want);
            // GDAL places the header's corner at a pixel centre, as we do.
            ReaderTest::GdalDataset ds = ReaderTest::openWithGdal(path);
            double gdal[6] = {};
            ASSERT_EQ(GDALGetGeoTransform(ReaderTest::handle(ds), gdal), CE_None);
            const BVIGeoCoord& geo = reader->getGeoCoord();
            EXPECT_DOUBLE_EQ(geo.getULX(), gdal[0] + gdal[1] / 2);
            EXPECT_DOUBLE_EQ(geo.getULY(), gdal[3] + gdal[5] / 2);
            EXPECT_DOUBLE_EQ(geo.getXRes(), gdal[1]);
            EXPECT_DOUBLE_EQ(geo.getYRes(), gdal[5]);
        }
    }
}

TEST_F(LANReaderTest, SixteenBitWindowsAndCellSizes)
{
    LanSpec s;
    s.packing = 2;
    s.bands = 4;
    // A zero X cell size is expected to come back as resolution 1.0, while cellY 3 becomes -3. The
    // header corner values pass through unchanged.
    s.cellX = 0.0f;
    BV_STATUS st = Status::success;
    auto reader = open(makeLan(s), st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), RGB);
    BV_STATUS read = Status::success;
    // The 30-column window at x=100 ends at the last column of the 130-pixel width, and band b
    // comes from file band 2-b.
    const Bands window = readRegion(*reader, 100, 2, 30, 3, read);
    ASSERT_EQ(read, Status::success);
    for (int b = 0; b < 3; ++b)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 30; ++x)
                ASSERT_EQ(window[static_cast<std::size_t>(b)][static_cast<std::size_t>(y * 30 + x)],
                          lanSample(2 - b, 100 + x, 2 + y, true));
    const BVIGeoCoord& geo = reader->getGeoCoord();
    EXPECT_EQ(geo.getXRes(), 1.0);
    EXPECT_EQ(geo.getYRes(), -3.0);
    EXPECT_EQ(geo.getULX(), 500.5);
    EXPECT_EQ(geo.getULY(), 900.25);
}

TEST_F(LANReaderTest, HostileHeadersGiveStatuses)
{
    struct Case {
        const char* name;
        std::function<void(LanSpec&)> change;
        BV_STATUS status;
    };
    // Each case changes a default LanSpec before makeLan builds the file.
    const std::vector<Case> cases = {
        {"two bands", [](LanSpec& s) { s.bands = 2; }, 7271},
        {"packing 1", [](LanSpec& s) { s.packing = 1; }, 7270},
        {"five bands", [](LanSpec& s) { s.bands = 5; }, 7273},
        {"no bands", [](LanSpec& s) { s.bands = 0; }, 7273},
        {"negative bands", [](LanSpec& s) { s.bands = -3; }, 7273},
        {"bad identifier", [](LanSpec& s) { s.id = "HEADXX"; }, 7272},
        {"negative width", [](LanSpec& s) { s.width = -5; s.height = 0; }, 7272},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanSpec s;
        c.change(s);
        BV_STATUS st = Status::success;
        auto reader = open(makeLan(s), st);
        EXPECT_EQ(st, c.status) << getStatusMessage(st);
    }
    const Bytes good = makeLan(LanSpec{});
    BV_STATUS st = Status::success;
    // Dropping one pixel byte gives 7272, while cutting the file to 100 bytes, inside the 128-byte
    // header, gives 7014.
    auto reader = open(Bytes(good.begin(), good.end() - 1), st);
    EXPECT_EQ(st, 7272u);
    reader = open(Bytes(good.begin(), good.begin() + 100), st);
    EXPECT_EQ(st, 7014u);
    Bytes huge = good;
    // Offsets 16 to 23 become FF FF FF 7F twice, setting both width and height to 0x7FFFFFFF in
    // little-endian order.
    for (std::size_t i = 16; i < 24; ++i)
        huge[i] = i % 4 == 3 ? 0x7F : 0xFF;
    reader = open(huge, st);
    EXPECT_EQ(st, 7272u);
}

} // namespace
