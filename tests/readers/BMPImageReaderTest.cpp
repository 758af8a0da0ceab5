/*
 * Tests BMPImageReader by building BMP files byte by byte from a BmpLayout and checking what the
 * reader decodes from them. indexAt and channelAt define the image content. packedRow, rleRows and
 * makeBmp encode that content into a file. expectedPixels independently computes the bands a
 * correct reader must return, including the precision lost in narrow bit fields. Further tests
 * compare GDAL-written files with GDAL's own decoding, replay a hand-written RLE delta stream, and
 * feed malformed headers that must each fail with a given status and a message containing a given
 * fragment.
 */
#include "core/PixelLookupTable.h"
#include "readers/BMPImageReader.h"
#include "readers/LegacyFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::LegacyTest;

namespace {

using StageTest::TempDir;
using Rgb = std::array<int, 3>;
using Bands = std::vector<std::vector<double>>;

// Values for the header's compression field, as defined by the BMP format: 1 is RLE8, 2 is RLE4, 3
// is bit fields. 0, the BmpLayout default, means uncompressed.
constexpr std::uint32_t kRle8 = 1;
constexpr std::uint32_t kRle4 = 2;
constexpr std::uint32_t kBitFields = 3;

// The defaults describe a 13×7 uncompressed 24-bit file with a file header and a 40-byte info
// header, stored bottom-up. core switches to the 12-byte header, which has 16-bit dimensions and
// 3-byte palette entries. headerBytes is written as the info header size, and the header is
// zero-padded up to it.
struct BmpLayout {
    int width = 13;
    int height = 7;
    int bits = 24;
    std::uint32_t compression = 0;
    bool core = false;
    bool fileHeader = true;
    bool topDown = false;
    std::vector<Rgb> palette;
    std::array<std::uint32_t, 3> masks{};
    std::uint32_t headerBytes = 40;
};

// The palette must not be empty, because the result is taken modulo its size. Example with enough
// colours: x=3,y=0 gives 1, x=4 gives 1+1=2, and x=5 gives 1 again.
int indexAt(const BmpLayout& s, int x, int y)
{
    const int colours = static_cast<int>(s.palette.size());
    // Runs of equal indices and single changes, so RLE uses both run kinds.
    return ((x / 3) + y * 2 + (x % 5 == 4 ? 1 : 0)) % colours;
}

// Gives the 0–255 value of channel c (0 red, 1 green, 2 blue). For example c=2,x=1,y=1 gives
// 19+37+160=216.
int channelAt(int c, int x, int y)
{
    return (x * 19 + y * 37 + c * 80) % 256;
}

// Scales an 8-bit value down to the width of the mask's field, truncating, and shifts it into
// place. For mask 0x07E0, shift is 5 and max is 63, so 200 becomes 200*63/255=49, stored as 0x620.
// A zero mask returns 0 early, since __builtin_ctz(0) is undefined.
std::uint32_t scaleTo(std::uint32_t v8, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    const std::uint32_t shift = static_cast<std::uint32_t>(__builtin_ctz(mask));
    const std::uint32_t max = mask >> shift;
    return ((v8 * max / 255) << shift) & mask;
}

// Inverse of scaleTo with rounding to nearest, so the mask must be non-zero. Continuing the
// example, 49 in a 6-bit field gives (49*255+31)/63=198, not 200. The expected values therefore
// come from the packed value, not from channelAt.
int scaleFrom(std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t shift = static_cast<std::uint32_t>(__builtin_ctz(mask));
    const std::uint64_t max = mask >> shift;
    return static_cast<int>((((value & mask) >> shift) * 255 + max / 2) / max);
}

// Uncompressed 16-bit files use the 5-5-5 layout and every other depth uses 8-8-8 in the low 24
// bits. Only bit-field files use the layout's own masks.
std::array<std::uint32_t, 3> effectiveMasks(const BmpLayout& s)
{
    if (s.compression == kBitFields)
        return s.masks;
    if (s.bits == 16)
        return {0x7C00, 0x03E0, 0x001F};
    return {0xFF0000, 0xFF00, 0xFF};
}

// The stored pixel value of a direct-colour pixel.
std::uint32_t packed(const BmpLayout& s, int x, int y)
{
    // Each channel is scaled into its own field and ORed in. Overlapping masks would merge their
    // bits.
    const auto m = effectiveMasks(s);
    std::uint32_t v = 0;
    for (int c = 0; c < 3; ++c)
        v |= scaleTo(static_cast<std::uint32_t>(channelAt(c, x, y)), m[static_cast<std::size_t>(c)]);
    return v;
}

// What a reader must deliver: R, G, B bands, or one band for grey palettes.
Bands expectedPixels(const BmpLayout& s, bool grey)
{
    // Bands are filled row-major from the top row, which is the order the comparisons index into.
    // Palette images take the entry's channel. For grey, only channel 0 is used, because
    // greyPalette makes all three equal.
    Bands bands(grey ? 1 : 3);
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                int v = 0;
                if (!s.palette.empty())
                    v = s.palette[static_cast<std::size_t>(indexAt(s, x, y))][static_cast<std::size_t>(c)];
                else if (s.bits == 24)
                    v = channelAt(c, x, y);
                else
                    v = scaleFrom(packed(s, x, y), effectiveMasks(s)[static_cast<std::size_t>(c)]);
                bands[static_cast<std::size_t>(c)].push_back(v);
            }
        }
    }
    return bands;
}

// One image row (y counted from the top) in the file's encoding.
Bytes packedRow(const BmpLayout& s, int y)
{
    // 4-bit rows store two indices per byte, high nibble first, and an odd width leaves the last
    // low nibble 0. 24-bit pixels are written blue, green, red. 16- and 32-bit values are written
    // little-endian in bits/8 bytes.
    Bytes row;
    if (s.bits == 4) {
        for (int x = 0; x < s.width; x += 2)
            row.push_back(static_cast<std::uint8_t>(
                (indexAt(s, x, y) << 4) | (x + 1 < s.width ? indexAt(s, x + 1, y) : 0)));
    } else if (s.bits == 8) {
        for (int x = 0; x < s.width; ++x)
            row.push_back(static_cast<std::uint8_t>(indexAt(s, x, y)));
    } else if (s.bits == 24) {
        for (int x = 0; x < s.width; ++x)
            for (int c = 2; c >= 0; --c)
                row.push_back(static_cast<std::uint8_t>(channelAt(c, x, y)));
    } else {
        for (int x = 0; x < s.width; ++x)
            putLE(row, packed(s, x, y), s.bits / 8);
    }
    // Every stored row is padded to a multiple of 4 bytes. For example, 13 pixels at 24 bits take
    // 39 bytes and become 40.
    while (row.size() % 4 != 0)
        row.push_back(0);
    return row;
}

// Run-length rows: repeats as encoded runs, the rest as absolute runs.
Bytes rleRows(const BmpLayout& s)
{
    // Rows are emitted bottom-up, matching the order of a file with positive height.
    const bool four = s.compression == kRle4;
    Bytes out;
    for (int y = s.height - 1; y >= 0; --y) {
        int x = 0;
        while (x < s.width) {
            int run = 1;
            // The count byte limits an encoded run to 255 pixels, which matters for the 700-wide
            // case.
            while (x + run < s.width && run < 255 && indexAt(s, x + run, y) == indexAt(s, x, y))
                ++run;
            // Absolute mode needs a count of at least 3, because the escapes 0,0 / 0,1 / 0,2 mean
            // end of line, end of bitmap and delta. Single pixels, pairs and the last one or two
            // pixels of a row therefore go out as encoded runs.
            if (run >= 2 || s.width - x < 3) {
                const int v = indexAt(s, x, y);
                out.push_back(static_cast<std::uint8_t>(run));
                // In RLE4 an encoded run alternates the two nibbles of its value byte, so the
                // index goes in both nibbles to make every pixel of the run the same.
                out.push_back(static_cast<std::uint8_t>(four ? (v << 4) | v : v));
                x += run;
                continue;
            }
            // A literal always covers 3 pixels, then grows while neighbours differ, up to 40.
            int literal = 3;
            while (x + literal < s.width && literal < 40 &&
                   indexAt(s, x + literal, y) != indexAt(s, x + literal - 1, y))
                ++literal;
            out.push_back(0);
            out.push_back(static_cast<std::uint8_t>(literal));
            Bytes data;
            for (int i = 0; i < literal; ++i) {
                const int v = indexAt(s, x + i, y);
                if (!four)
                    data.push_back(static_cast<std::uint8_t>(v));
                else if (i % 2 == 0)
                    data.push_back(static_cast<std::uint8_t>(v << 4));
                else
                    data.back() = static_cast<std::uint8_t>(data.back() | v);
            }
            // Absolute data must end on a 16-bit boundary. For example, 3 RLE8 pixels take 3 bytes
            // plus 1 pad byte, and 3 RLE4 pixels take 2 bytes.
            if (data.size() % 2)
                data.push_back(0);
            out.insert(out.end(), data.begin(), data.end());
            x += literal;
        }
        out.push_back(0);
        // Each row ends with end-of-line, except the last one written (top row, y==0), which ends
        // the bitmap.
        out.push_back(y == 0 ? 1 : 0);
    }
    return out;
}

// pixelsOverride replaces only the pixel bytes. Headers, palette and the size fields are still
// derived from s and from the override's length.
Bytes makeBmp(const BmpLayout& s, const Bytes* pixelsOverride = nullptr)
{
    Bytes pixels;
    if (pixelsOverride)
        pixels = *pixelsOverride;
    else if (s.compression == kRle8 || s.compression == kRle4)
        pixels = rleRows(s);
    else
        for (int i = 0; i < s.height; ++i) {
            // Stored row i is image row height-1-i unless the layout is top-down.
            const Bytes row = packedRow(s, s.topDown ? i : s.height - 1 - i);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }

    Bytes header;
    if (s.core) {
        putLE(header, 12, 4);
        putLE(header, static_cast<std::uint32_t>(s.width), 2);
        putLE(header, static_cast<std::uint32_t>(s.height), 2);
        putLE(header, 1, 2);
        putLE(header, static_cast<std::uint32_t>(s.bits), 2);
    } else {
        putLE(header, s.headerBytes, 4);
        putLE(header, static_cast<std::uint32_t>(s.width), 4);
        // A negative height marks a top-down file. It is cast to unsigned so that putLE writes its
        // two's-complement bytes.
        putLE(header, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height), 4);
        putLE(header, 1, 2);
        putLE(header, static_cast<std::uint32_t>(s.bits), 2);
        putLE(header, s.compression, 4);
        // The image size field holds the actual pixel byte count, which the hostile cases then
        // patch.
        putLE(header, static_cast<std::uint32_t>(pixels.size()), 4);
        putLE(header, 2835, 4);
        putLE(header, 2835, 4);
        putLE(header, static_cast<std::uint32_t>(s.palette.size()), 4);
        putLE(header, 0, 4);
        // Padding comes before the masks, so with a 40-byte header the three bit-field masks
        // directly follow it.
        while (header.size() < s.headerBytes)
            header.push_back(0);
        if (s.compression == kBitFields)
            for (std::uint32_t m : s.masks)
                putLE(header, m, 4);
    }
    for (const Rgb& e : s.palette) {
        header.push_back(static_cast<std::uint8_t>(e[2]));
        header.push_back(static_cast<std::uint8_t>(e[1]));
        header.push_back(static_cast<std::uint8_t>(e[0]));
        // Core palettes have 3-byte entries, and the others have a fourth zero byte.
        if (!s.core)
            header.push_back(0);
    }
    Bytes file;
    if (s.fileHeader) {
        file.push_back('B');
        file.push_back('M');
        // Total file size, then two reserved 16-bit zeros, then the pixel data offset. Because the
        // palette is part of header, the offset lands right after it.
        putLE(file, 14 + header.size() + pixels.size(), 4);
        putLE(file, 0, 4);
        putLE(file, 14 + header.size(), 4);
    }
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// 2816 is 11·256, so the blue expression stays non-negative for every i up to 279 while equalling
// (255−11i) mod 256.
std::vector<Rgb> colourPalette(int n)
{
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i)
        p.push_back({(i * 53) % 256, (i * 97 + 20) % 256, (255 + 2816 - i * 11) % 256});
    return p;
}

// Evenly spaced greys. n must be at least 2 because of the division by n−1. With n=16 the step is
// 17.
std::vector<Rgb> greyPalette(int n)
{
    std::vector<Rgb> p;
    for (int i = 0; i < n; ++i)
        p.push_back({i * 255 / (n - 1), i * 255 / (n - 1), i * 255 / (n - 1)});
    return p;
}

class BMPImageReaderTest : public StatusTest {
protected:
    TempDir dir;
    // Writes the bytes to a file in the temporary directory and initializes a new reader on it.
    // The reader is returned even when initialization fails, and the status comes back through the
    // out parameter.
    StagePtr<BMPImageReader> open(const Bytes& bytes, BV_STATUS& status, const char* name = "a.bmp")
    {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        StagePtr<BMPImageReader> reader(new BMPImageReader());
        status = reader->initialize(BVFileSpec(path), false);
        return reader;
    }
};

TEST_F(BMPImageReaderTest, VariantsDecodeToTheGeneratorsPixels)
{
    struct Case {
        const char* name;
        BmpLayout layout;
        bool grey;
    };
    std::vector<Case> cases;
    // Each case starts from the default BmpLayout and applies its change. grey marks cases whose
    // reader must report one greyscale band.
    auto add = [&](const char* name, auto change, bool grey = false) {
        BmpLayout s;
        change(s);
        cases.push_back({name, s, grey});
    };
    add("24-bit", [](BmpLayout&) {});
    add("24-bit top-down", [](BmpLayout& s) { s.topDown = true; });
    add("24-bit headerless", [](BmpLayout& s) { s.fileHeader = false; });
    add("24-bit core header", [](BmpLayout& s) { s.core = true; });
    add("8-bit colour palette", [](BmpLayout& s) { s.bits = 8; s.palette = colourPalette(200); });
    add("8-bit grey palette", [](BmpLayout& s) { s.bits = 8; s.palette = greyPalette(256); }, true);
    add("8-bit core header", [](BmpLayout& s) { s.bits = 8; s.core = true; s.palette = colourPalette(256); });
    add("8-bit top-down headerless", [](BmpLayout& s) {
        s.bits = 8; s.topDown = true; s.fileHeader = false; s.palette = colourPalette(9); });
    add("4-bit palette", [](BmpLayout& s) { s.bits = 4; s.palette = colourPalette(16); });
    add("4-bit odd width", [](BmpLayout& s) { s.bits = 4; s.width = 9; s.palette = colourPalette(5); });
    add("RLE8", [](BmpLayout& s) { s.bits = 8; s.compression = kRle8; s.palette = colourPalette(30); });
    add("RLE8 wide", [](BmpLayout& s) {
        s.bits = 8; s.compression = kRle8; s.width = 700; s.palette = colourPalette(256); });
    add("RLE4", [](BmpLayout& s) { s.bits = 4; s.compression = kRle4; s.palette = colourPalette(16); });
    add("RLE4 grey", [](BmpLayout& s) {
        s.bits = 4; s.compression = kRle4; s.width = 30; s.palette = greyPalette(16); }, true);
    add("16-bit 5-5-5", [](BmpLayout& s) { s.bits = 16; });
    add("16-bit 5-6-5 bit fields", [](BmpLayout& s) {
        s.bits = 16; s.compression = kBitFields; s.masks = {0xF800, 0x07E0, 0x001F}; });
    add("16-bit 4-4-4 bit fields", [](BmpLayout& s) {
        s.bits = 16; s.compression = kBitFields; s.masks = {0x0F00, 0x00F0, 0x000F}; });
    add("32-bit", [](BmpLayout& s) { s.bits = 32; });
    add("32-bit bit fields", [](BmpLayout& s) {
        s.bits = 32; s.compression = kBitFields; s.masks = {0xFF000000, 0x00FF0000, 0x0000FF00}; });
    add("32-bit 10-bit fields top-down", [](BmpLayout& s) {
        s.bits = 32; s.topDown = true; s.compression = kBitFields;
        s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF}; });

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BV_STATUS st = Status::success;
        auto reader = open(makeBmp(c.layout), st);
        ASSERT_EQ(st, Status::success) << getStatusMessage(st);
        EXPECT_EQ(reader->getWidth(), static_cast<std::uint32_t>(c.layout.width));
        EXPECT_EQ(reader->getHeight(), static_cast<std::uint32_t>(c.layout.height));
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.grey ? GRAYSCALE : RGB);
        const Bands got = readWhole(*reader);
        const Bands want = expectedPixels(c.layout, c.grey);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t b = 0; b < got.size(); ++b) {
            const auto diff = std::mismatch(got[b].begin(), got[b].end(), want[b].begin(), want[b].end());
            EXPECT_TRUE(diff.first == got[b].end())
                << "band " << b << " first difference at sample " << (diff.first - got[b].begin());
        }
        // Palette images carry their colours as a lookup table.
        const BVIPixelLookupTable* table = reader->getPixelLookupTable();
        // A lookup table must be present exactly when the file has a palette.
        ASSERT_EQ(table != nullptr, !c.layout.palette.empty());
        if (table) {
            EXPECT_EQ(table->getTableSize(), c.layout.palette.size());
            const auto* data = static_cast<const std::uint8_t*>(table->getTableData());
            // These checks assume the table holds every entry's red first, then every green, so
            // entry 1's green sits at size+1.
            EXPECT_EQ(data[1], c.layout.palette[1][0]);
            EXPECT_EQ(data[table->getTableSize() + 1], c.layout.palette[1][1]);
        }
        // A window inside the image.
        BV_STATUS read = Status::success;
        // The arguments select columns 2–6 of rows 3–4, matching the index (3+y)*width+2+x below.
        const Bands window = readRegion(*reader, 2, 3, 5, 2, read);
        ASSERT_EQ(read, Status::success);
        const Bands whole = expectedPixels(c.layout, c.grey);
        for (std::size_t b = 0; b < window.size(); ++b)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 5; ++x)
                    ASSERT_EQ(window[b][static_cast<std::size_t>(y * 5 + x)],
                              whole[b][static_cast<std::size_t>((3 + y) * c.layout.width + 2 + x)]);
    }
}

// GDAL writes each test file and is also the reference decoder. The odd width of 41 forces row
// padding in both the 3-band and 1-band files.
TEST_F(BMPImageReaderTest, GdalFilesDecodeLikeGdal)
{
    struct Case {
        const char* name;
        int bands;
        BVIColorSpace space;
    };
    for (const Case& c : {Case{"rgb", 3, RGB}, Case{"grey", 1, GRAYSCALE}}) {
        SCOPED_TRACE(c.name);
        auto source = ReaderTest::makeMemDataset(41, 17, c.bands, GDT_Byte, [](int b, int x, int y) {
            return (x * 11 + y * 23 + b * 70) % 256;
        });
        const std::string path = dir.file(std::string(c.name) + ".bmp");
        ReaderTest::createCopy("BMP", source, path);
        StagePtr<BMPImageReader> reader(new BMPImageReader());
        ASSERT_EQ(reader->initialize(BVFileSpec(path), false), Status::success);
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.space);
        EXPECT_EQ(readWhole(*reader), gdalWhole(path));
    }
}

TEST_F(BMPImageReaderTest, RunLengthDeltaSkipsToIndexZero)
{
    BmpLayout s;
    s.width = 4;
    s.height = 3;
    s.bits = 8;
    s.compression = kRle8;
    s.palette = {{0, 0, 0}, {10, 20, 30}, {40, 50, 60}};
    // Bottom row: two of index 1, then a move 1 right and 1 up, one of 2
    // (row 1, column 3), end of bitmap.
    const Bytes data = {2, 1, 0, 2, 1, 1, 1, 2, 0, 1};
    BV_STATUS st = Status::success;
    auto reader = open(makeBmp(s, &data), st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    const Bands got = readWhole(*reader);
    // Rows are listed from the top. Pixels skipped by the delta or never written read as index 0,
    // which is black.
    const std::vector<double> red = {0, 0, 0, 0, 0, 0, 0, 40, 10, 10, 0, 0};
    EXPECT_EQ(got[0], red);
}

TEST_F(BMPImageReaderTest, HostileHeadersGiveStatuses)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        BV_STATUS status;
        const char* inMessage;
    };
    auto spec8 = [] {
        BmpLayout s;
        s.bits = 8;
        s.palette = colourPalette(16);
        return s;
    };
    // Overwrites n little-endian bytes at a file offset. With the 14-byte file header the offsets
    // used are 10 data offset, 18 width, 22 height, 28 bit count, 30 compression, 34 image size
    // and 46 colours used.
    auto patched = [](Bytes b, std::size_t at, std::uint64_t v, int n) {
        Bytes le;
        putLE(le, v, n);
        std::copy(le.begin(), le.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    const Bytes good24 = makeBmp(BmpLayout{});
    const Bytes good8 = makeBmp(spec8());
    BmpLayout rle;
    rle.bits = 8;
    rle.compression = kRle8;
    rle.palette = colourPalette(30);
    const Bytes goodRle = makeBmp(rle);
    const std::vector<Case> cases = {
        {"108-byte header", [] { BmpLayout s; s.headerBytes = 108; return makeBmp(s); }, 7012, "108-byte"},
        {"124-byte header", [] { BmpLayout s; s.headerBytes = 124; return makeBmp(s); }, 7012, "124-byte"},
        {"1-bit", [] {
             BmpLayout s; s.bits = 1; s.palette = greyPalette(2);
             // 13 one-bit pixels take 2 bytes, padded to 4, so 7 rows are 28 bytes. This is the
             // one case expected to give 7120 rather than 7012.
             const Bytes rows(28, 0);
             return makeBmp(s, &rows); }, 7120, "1-bit"},
        {"negative width", [&] { return patched(good24, 18, 0xFFFFFFF0u, 4); }, 7012, "width"},
        {"zero height", [&] { return patched(good24, 22, 0, 4); }, 7012, "height"},
        {"huge 24-bit", [&] { return patched(patched(good24, 18, 0x7FFFFFFF, 4), 22, 0x7FFFFFFF, 4); }, 7012, "cut short"},
        {"palette beyond 2^bits", [&] { return patched(good8, 46, 300, 4); }, 7012, "palette"},
        {"palette larger than file", [&] { BmpLayout s; s.bits = 32; return patched(makeBmp(s), 46, 0x40000000, 4); }, 7012, "palette"},
        {"image size below rows", [&] { return patched(good24, 34, 10, 4); }, 7012, "image size"},
        {"data offset past end", [&] { return patched(good24, 10, 0x7FFFFFFF, 4); }, 7012, "offset"},
        {"bad bit count", [&] { return patched(good24, 28, 7, 2); }, 7012, "7-bit"},
        {"JPEG compression", [&] { return patched(good24, 30, 4, 4); }, 7012, "compression 4"},
        {"RLE8 on 24 bits", [&] { return patched(good24, 30, 1, 4); }, 7012, "compression 1"},
        {"huge RLE", [&] { return patched(patched(goodRle, 18, 100000, 4), 22, 100000, 4); }, 7012, "too short"},
        // One row may not declare an arbitrary width either (a fuzz finding).
        {"one-row RLE 2^29 wide", [&] { return patched(patched(goodRle, 18, 0x2000400b, 4), 22, 1, 4); }, 7012,
         "too short"},
        {"RLE cut short", [&] { return Bytes(goodRle.begin(), goodRle.end() - 9); }, 7012, "cut short"},
        {"RLE without end", [&] {
             const Bytes b(goodRle.begin(), goodRle.end() - 2);
             // Drops the final end-of-bitmap escape and sets the image size to the remaining pixel
             // bytes. The 14+40 bytes of headers and the 120 bytes of palette (30 entries of 4
             // bytes) are subtracted.
             return patched(b, 34, b.size() - 14 - 40 - 120, 4); }, 7012, "end"},
        {"cut in the header", [&] { return Bytes(good24.begin(), good24.begin() + 30); }, 7012, "short"},
        {"cut in the palette", [&] { return Bytes(good8.begin(), good8.begin() + 60); }, 7012, "palette"},
        {"cut in the rows", [&] { return Bytes(good24.begin(), good24.end() - 1); }, 7012, "cut short"},
        {"empty", [] { return Bytes{}; }, 7012, "a.bmp"},
    };
    // Only the status and a message fragment are checked. The empty file's message is expected to
    // name the file, a.bmp.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BV_STATUS st = Status::success;
        auto reader = open(c.make(), st);
        EXPECT_EQ(st, c.status);
        const std::string message = getStatusMessage(st);
        EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    }
}

} // namespace
