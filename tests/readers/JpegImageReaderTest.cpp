/*
 * Checks the JPEG reader against images encoded here with libjpeg and against GDAL's decode of the
 * same files. Each test builds a JPEG in memory with compress from a JpegSpec and a pattern, and
 * writes it into the fixture's temporary directory. It then opens the file through openJpeg or an
 * embedded-stream entry point and compares whole or windowed reads with either GDAL or the pattern
 * itself. Embedded mode is switched on before initialize, and reads on one reader must be
 * repeatable in any order. Empty, truncated, failing and oversized streams must end in a status
 * rather than a crash, and the tests pin the exact numeric codes.
 */
#include "io/FileStream.h"
#include "io/StreamInf.h"
#include "io/SubStream.h"
#include "readers/JpegImageReader.h"
#include "readers/LegacyFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::LegacyTest;

namespace {

using StageTest::TempDir;
using Pattern = std::function<int(int band, int x, int y)>;

// Encoder settings for compress. The defaults give a 37 x 29 RGB image stored as YCbCr with a JFIF
// header and no restart markers, and neither size is a multiple of the 8-pixel block.
struct JpegSpec {
    int width = 37;
    int height = 29;
    int components = 3;
    J_COLOR_SPACE input = JCS_RGB;
    J_COLOR_SPACE stored = JCS_YCbCr;
    int restartRows = 0;
    // Component identifiers to write. A negative entry keeps libjpeg's default, and only the first
    // three components can be overridden.
    int ids[3] = {-1, -1, -1};
    bool jfif = true;
};

// Smooth enough for quality 100 to come back within a few levels.
int blocky(int band, int x, int y)
{
    // Constant inside each 8 x 8 block because x and y are divided by 8. For example, band 0 at x
    // 9, y 17 gives 40 + 20 + 60 = 120.
    return (40 + 50 * band + 20 * (x / 8) + 30 * (y / 8)) % 256;
}

// Encodes spec.width x spec.height samples from pattern into a libjpeg memory destination and
// returns a copy of the bytes.
Bytes compress(const JpegSpec& spec, const Pattern& pattern)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &memory, &size);
    info.image_width = static_cast<JDIMENSION>(spec.width);
    info.image_height = static_cast<JDIMENSION>(spec.height);
    info.input_components = spec.components;
    info.in_color_space = spec.input;
    // jpeg_set_defaults needs in_color_space already set and chooses its own stored colour space,
    // so set_colorspace and the quality call must come after it.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, spec.stored);
    // Quality 100 with forced baseline keeps quantisation small, which is why the tests allow
    // differences of only a few levels.
    jpeg_set_quality(&info, 100, TRUE);
    // No chroma subsampling: every component comes back at full resolution.
    for (int i = 0; i < info.num_components; ++i)
        info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
    // A restartRows of 1 puts a restart marker after every row of blocks, and 0 writes none.
    info.restart_in_rows = spec.restartRows;
    info.write_JFIF_header = spec.jfif ? TRUE : FALSE;
    // Identifiers are set after jpeg_set_colorspace, which fills comp_info; set earlier, they
    // would be overwritten.
    for (int i = 0; i < 3 && i < info.num_components; ++i)
        if (spec.ids[i] >= 0)
            info.comp_info[i].component_id = spec.ids[i];
    jpeg_start_compress(&info, TRUE);
    // One interleaved scanline buffer is reused for every row, with sample b of pixel x at x *
    // components + b.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(spec.width * spec.components));
    // next_scanline advances by one per jpeg_write_scanlines call, giving the row index the
    // pattern is asked for.
    while (info.next_scanline < info.image_height) {
        const int y = static_cast<int>(info.next_scanline);
        for (int x = 0; x < spec.width; ++x)
            for (int b = 0; b < spec.components; ++b)
                row[static_cast<std::size_t>(x * spec.components + b)] =
                    static_cast<JSAMPLE>(pattern(b, x, y));
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The jpeg_mem_dest buffer is complete only after jpeg_finish_compress, and it is copied
    // before being freed.
    Bytes bytes(memory, memory + size);
    jpeg_destroy_compress(&info);
    std::free(memory);
    return bytes;
}

// Builds the exact pattern band-major and row-major within each band, the order readRegion and
// gdalWhole use, so maxDifference compares like with like. With invert set, each sample becomes
// 255 minus the pattern, the form the CMYK test expects back.
std::vector<std::vector<double>> expected(const JpegSpec& spec, const Pattern& pattern,
                                          bool invert)
{
    std::vector<std::vector<double>> bands(static_cast<std::size_t>(spec.components));
    for (int b = 0; b < spec.components; ++b)
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x)
                bands[static_cast<std::size_t>(b)].push_back(invert ? 255 - pattern(b, x, y)
                                                                    : pattern(b, x, y));
    return bands;
}

// Returns the reader even when initialize fails, so a test keeps the status and can still replace
// the pointer. Embedded mode is switched on before initialize.
StagePtr<JpegImageReader> openJpeg(const std::string& path, BV_STATUS& status, bool embedded = false)
{
    StagePtr<JpegImageReader> reader(new JpegImageReader());
    if (embedded)
        reader->setEmbeddedMode();
    status = reader->initialize(BVFileSpec(path), false);
    return reader;
}

// Every test gets its own temporary directory and fresh status data through StatusTest.
class JpegImageReaderTest : public StatusTest {
protected:
    TempDir dir;
    // Writes the bytes under name in the test's directory and returns the full path. Reusing a
    // name replaces the earlier file.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = dir.file(name);
        writeFile(path, bytes);
        return path;
    }
};

// Grey, YCbCr and restart-marker files must report their size, colour space and eight-bit depth,
// and decode within one level of GDAL.
TEST_F(JpegImageReaderTest, DecodesLikeGdal)
{
    struct Case {
        const char* name;
        JpegSpec spec;
    };
    JpegSpec grey;
    grey.components = 1;
    grey.input = JCS_GRAYSCALE;
    grey.stored = JCS_GRAYSCALE;
    JpegSpec restarts;
    restarts.restartRows = 1;
    restarts.width = 70;
    restarts.height = 45;
    JpegSpec plainRgb;
    // The restart case is 70 x 45 with a marker after every row, so the decode crosses many
    // restart intervals.
    const Case cases[] = {{"grey", grey}, {"ycbcr", plainRgb}, {"restart markers", restarts}};
    // The (x * y) % 13 term adds detail that is not constant within blocks, so lossy coding really
    // changes samples.
    auto wavy = [](int b, int x, int y) { return (x * 7 + y * 3 + b * 60 + (x * y) % 13) % 256; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(std::string(c.name) + ".jpg", compress(c.spec, wavy));
        BV_STATUS st = Status::success;
        auto reader = openJpeg(path, st);
        ASSERT_EQ(st, Status::success) << getStatusMessage(st);
        EXPECT_EQ(reader->getWidth(), static_cast<std::uint32_t>(c.spec.width));
        EXPECT_EQ(reader->getHeight(), static_cast<std::uint32_t>(c.spec.height));
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), c.spec.components == 1 ? GRAYSCALE : RGB);
        EXPECT_TRUE(reader->isEightBit());
        // GDAL is the reference here, not the pattern, since lossy coding moves samples by more
        // than one level.
        EXPECT_LE(maxDifference(readWhole(*reader), gdalWhole(path)), 1.0);
    }
}

// Four-component CMYK and YCCK streams must come back as CMYK with every sample inverted, and an
// all-zero stored image must read as 255 everywhere.
TEST_F(JpegImageReaderTest, AdobeCmykAndYcckAreInverted)
{
    for (J_COLOR_SPACE stored : {JCS_CMYK, JCS_YCCK}) {
        SCOPED_TRACE(stored);
        JpegSpec spec;
        spec.components = 4;
        spec.input = JCS_CMYK;
        spec.stored = stored;
        const std::string path = write("cmyk.jpg", compress(spec, blocky));
        BV_STATUS st = Status::success;
        auto reader = openJpeg(path, st);
        ASSERT_EQ(st, Status::success) << getStatusMessage(st);
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), CMYK);
        // The tolerance of 3 is wider than GDAL's 1 because the comparison is against the exact
        // inverted pattern, not another decoder.
        EXPECT_LE(maxDifference(readWhole(*reader), expected(spec, blocky, true)), 3.0);
    }
    // Stored 0 everywhere reads as 255.
    JpegSpec zero;
    zero.components = 4;
    zero.input = JCS_CMYK;
    zero.stored = JCS_CMYK;
    // A constant image has no detail to lose, so the test compares without any tolerance.
    const std::string path = write("zero.jpg", compress(zero, [](int, int, int) { return 0; }));
    BV_STATUS st = Status::success;
    auto reader = openJpeg(path, st);
    ASSERT_EQ(st, Status::success);
    for (const auto& band : readWhole(*reader))
        for (double v : band)
            ASSERT_EQ(v, 255.0);
}

// Components numbered 0, 1 and 2 without a JFIF header come back unconverted only in embedded
// mode. The same file in plain mode is colour-converted, and the usual 1, 2, 3 numbering is
// converted even in embedded mode.
TEST_F(JpegImageReaderTest, EmbeddedModePassesComponentsZeroOneTwoThrough)
{
    // Samples stored as they are given, marked only by their identifiers.
    JpegSpec raw;
    raw.input = JCS_YCbCr;
    raw.stored = JCS_YCbCr;
    raw.jfif = false;
    raw.ids[0] = 0;
    raw.ids[1] = 1;
    raw.ids[2] = 2;
    JpegSpec usual = raw;
    usual.ids[0] = 1;
    usual.ids[1] = 2;
    usual.ids[2] = 3;
    const std::string zeroBased = write("ids012.jpg", compress(raw, blocky));
    const std::string oneBased = write("ids123.jpg", compress(usual, blocky));
    // The values fed to the encoder, which embedded mode should return within lossy error.
    const auto stored = expected(raw, blocky, false);

    BV_STATUS st = Status::success;
    auto embedded = openJpeg(zeroBased, st, true);
    ASSERT_EQ(st, Status::success);
    EXPECT_EQ(embedded->getPixelProps().getColorSpace(), RGB);
    EXPECT_LE(maxDifference(readWhole(*embedded), stored), 2.0);
    // A second pass restarts the decompression with the same rule.
    EXPECT_LE(maxDifference(readWhole(*embedded), stored), 2.0);

    auto plain = openJpeg(zeroBased, st, false);
    ASSERT_EQ(st, Status::success);
    // A difference of more than 10 levels shows that plain mode applied a colour conversion to the
    // same bytes.
    EXPECT_GT(maxDifference(readWhole(*plain), stored), 10.0);

    auto converted = openJpeg(oneBased, st, true);
    ASSERT_EQ(st, Status::success);
    // With identifiers 1, 2, 3 the embedded reader matches plain mode, so the pass-through depends
    // on the identifiers and not on embedded mode alone.
    EXPECT_LE(maxDifference(readWhole(*converted), readWhole(*plain)), 1.0);
}

// A JPEG placed between 100 bytes of 0xAB and 50 bytes of 0xCD must decode exactly like the bare
// file. This holds both through initializeEmbedded with an offset and length and through a
// sub-stream the caller builds.
TEST_F(JpegImageReaderTest, EmbeddedStreamInsideAnotherFile)
{
    JpegSpec spec;
    const Bytes jpeg = compress(spec, blocky);
    Bytes container(100, 0xAB);
    container.insert(container.end(), jpeg.begin(), jpeg.end());
    container.insert(container.end(), 50, 0xCD);
    const std::string whole = write("whole.jpg", jpeg);
    const std::string inside = write("container.bin", container);

    BVIOFileStream file;
    ASSERT_EQ(file.initialize(BVFileSpec(inside), "rb"), Status::success);
    StagePtr<JpegImageReader> reader(new JpegImageReader());
    // Offset 100 skips the prefix, and the length stops before the 0xCD tail. The file stream
    // stays with the test.
    ASSERT_EQ(reader->initializeEmbedded(file, 100, static_cast<std::int64_t>(jpeg.size())),
              Status::success);
    EXPECT_TRUE(reader->isEmbeddedMode());
    // Exact equality with GDAL on the bare file shows that no container byte reaches the decoder.
    EXPECT_EQ(maxDifference(readWhole(*reader), gdalWhole(whole)), 0.0);

    // A caller's own sub-stream, owned by the reader.
    auto range = std::make_unique<BVIOSubStream>();
    // Start 100 and end 100 plus the JPEG size select the same window, given here as a start and
    // an end instead of an offset and a length.
    ASSERT_EQ(range->initialize(openFileStream(BVFileSpec(inside), "rb"), 100,
                                100 + static_cast<std::int64_t>(jpeg.size())),
              Status::success);
    StagePtr<JpegImageReader> viaStream(new JpegImageReader());
    // release gives up the unique_ptr, leaving the reader as the only holder of the sub-stream.
    ASSERT_EQ(viaStream->initialize(range.release(), true), Status::success);
    EXPECT_EQ(maxDifference(readWhole(*viaStream), gdalWhole(whole)), 0.0);

    StagePtr<JpegImageReader> bad(new JpegImageReader());
    // A negative offset and a null stream must each be refused with badParameter.
    EXPECT_EQ(bad->initializeEmbedded(file, -1, 10), Status::badParameter);
    EXPECT_EQ(bad->initialize(nullptr, true), Status::badParameter);
}

// Repeated and out-of-order windows must return the same samples as one whole-image read, even
// when a later window lies above an earlier one.
TEST_F(JpegImageReaderTest, StripsInAnyOrderGiveTheSameSamples)
{
    JpegSpec spec;
    spec.width = 50;
    spec.height = 64;
    const std::string path = write("order.jpg", compress(spec, blocky));
    BV_STATUS st = Status::success;
    auto reader = openJpeg(path, st);
    ASSERT_EQ(st, Status::success);
    const auto whole = readWhole(*reader);
    BV_STATUS a = Status::success;
    BV_STATUS b = Status::success;
    // The same 50 x 16 strip read twice must match exactly.
    const auto first = readRegion(*reader, 0, 0, 50, 16, a);
    const auto again = readRegion(*reader, 0, 0, 50, 16, b);
    ASSERT_EQ(a, Status::success);
    ASSERT_EQ(b, Status::success);
    EXPECT_EQ(first, again);
    // A lower window, then one above it, then a narrow column.
    const auto low = readRegion(*reader, 10, 40, 20, 20, a);
    const auto high = readRegion(*reader, 10, 5, 20, 20, b);
    ASSERT_EQ(a, Status::success);
    ASSERT_EQ(b, Status::success);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            // (40 + y) * 50 + 10 + x indexes row 40 + y, column 10 + x of the 50-wide whole read.
            // Band 0 of one window and band 2 of the other are checked.
            ASSERT_EQ(low[0][y * 20 + x], whole[0][(40 + y) * 50 + 10 + x]);
            ASSERT_EQ(high[2][y * 20 + x], whole[2][(5 + y) * 50 + 10 + x]);
        }
}

// A 12-bit JPEG written by GDAL must open as single-band UINT16 greyscale rather than eight-bit
// and decode within one level of GDAL. This holds both from its own file and from 7 bytes into
// another file.
TEST_F(JpegImageReaderTest, TwelveBitThroughGdal)
{
    auto source = ReaderTest::makeMemDataset(33, 21, 1, GDT_UInt16, [](int, int x, int y) {
        // The largest sample, at x 32 and y 20, is 100 + 1920 + 1000 = 3020, inside the 12-bit
        // range 0 to 4095.
        return 100 + 60 * x + 50 * y;
    });
    const std::string path = dir.file("twelve.jpg");
    ReaderTest::createCopy("JPEG", source, path, {"QUALITY=100"});
    BV_STATUS st = Status::success;
    auto reader = openJpeg(path, st);
    ASSERT_EQ(st, Status::success) << getStatusMessage(st);
    EXPECT_FALSE(reader->isEightBit());
    EXPECT_EQ(reader->getPixelProps().getCommonDataType(), Brevant::UINT16);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), GRAYSCALE);
    EXPECT_LE(maxDifference(readWhole(*reader), gdalWhole(path)), 1.0);

    // The same stream without a file name of its own.
    const Bytes jpeg = readFile(path);
    // Seven zero bytes in front of the stream mean the reader gets no file name of its own and
    // must honour offset 7.
    Bytes container(7, 0);
    container.insert(container.end(), jpeg.begin(), jpeg.end());
    const std::string inside = write("twelve.bin", container);
    BVIOFileStream file;
    ASSERT_EQ(file.initialize(BVFileSpec(inside), "rb"), Status::success);
    StagePtr<JpegImageReader> embedded(new JpegImageReader());
    ASSERT_EQ(embedded->initializeEmbedded(file, 7, static_cast<std::int64_t>(jpeg.size())),
              Status::success);
    EXPECT_LE(maxDifference(readWhole(*embedded), gdalWhole(path)), 1.0);
}

// A two-component stream, an empty file and a missing file must each give their own status, and
// the last two also check the message text.
TEST_F(JpegImageReaderTest, BadStreamsGiveStatuses)
{
    JpegSpec two;
    two.components = 2;
    two.input = JCS_UNKNOWN;
    two.stored = JCS_UNKNOWN;
    BV_STATUS st = Status::success;
    auto reader = openJpeg(write("two.jpg", compress(two, blocky)), st);
    // The code expected for a stream whose component count the reader does not accept.
    EXPECT_EQ(st, 7251u);

    reader = openJpeg(write("empty.jpg", {}), st);
    // The same code as the truncated and failing streams below, told apart here by its message.
    EXPECT_EQ(st, 7252u);
    EXPECT_NE(std::string(getStatusMessage(st)).find("Empty input file"), std::string::npos)
        << getStatusMessage(st);

    reader = openJpeg(dir.file("missing.jpg"), st);
    EXPECT_EQ(st, 7012u);
    // The message must carry the missing file's name as its argument.
    EXPECT_NE(std::string(getStatusMessage(st)).find("missing.jpg"), std::string::npos);
}

// Cuts the file at 2, 20 and 200 bytes, at half its size and at three bytes short of the end. Each
// cut must fail with 7252, either at initialize or at the first read.
TEST_F(JpegImageReaderTest, TruncatedStreamsGive7252)
{
    JpegSpec spec;
    spec.width = 64;
    spec.height = 64;
    // Restart markers every two rows are in the data the cuts remove.
    spec.restartRows = 2;
    const Bytes jpeg = compress(spec, [](int b, int x, int y) { return (x * y + b * 77) % 256; });
    for (std::size_t keep : {std::size_t{2}, std::size_t{20}, std::size_t{200}, jpeg.size() / 2,
                             jpeg.size() - 3}) {
        SCOPED_TRACE(keep);
        const std::string path = write("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + keep));
        BV_STATUS st = Status::success;
        auto reader = openJpeg(path, st);
        // A cut that leaves the header whole lets initialize succeed, so the failure has to appear
        // during the read instead.
        if (st == Status::success) {
            BV_STATUS read = Status::success;
            (void)readRegion(*reader, 0, 0, 64, 64, read);
            EXPECT_EQ(read, 7252u);
            // The decompression object is gone; later reads fail the same way.
            (void)readRegion(*reader, 0, 0, 8, 8, read);
            EXPECT_EQ(read, 7252u);
        } else {
            EXPECT_EQ(st, 7252u);
        }
    }
}

// A stream over bytes in memory whose reads fail once `budget` bytes were
// given out, as a stream that goes away between fills would.
class FailingStream final : public BVIOStreamInf {
public:
    // The stream starts closed, and read returns 0 until open is called.
    FailingStream(Bytes bytes, std::size_t budget) : m_bytes(std::move(bytes)), m_budget(budget) {}
    bool isEOF() override { return m_pos >= m_bytes.size(); }
    bool isOpen() override { return m_open; }
    BV_STATUS open() override
    {
        m_open = true;
        return Status::success;
    }
    BV_STATUS close() override
    {
        m_open = false;
        return Status::success;
    }
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override
    {
        // Once m_given reaches m_budget every read returns 0 bytes, the end of data the reader has
        // to turn into an error.
        if (!m_open || m_given >= m_budget)
            return 0;
        // n is the smallest of the request, the bytes left after m_pos and the budget left. With
        // budget 65536 and 65000 already given, a 4096-byte request gets 536.
        const std::size_t n = std::min<std::size_t>({count, m_bytes.size() - std::min(m_pos, m_bytes.size()), m_budget - m_given});
        std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_pos), n, buf);
        m_pos += n;
        m_given += n;
        return static_cast<std::uint32_t>(n);
    }
    std::uint32_t write(const std::uint8_t*, std::uint32_t) override { return 0; }
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override
    {
        // Seeking also fails once the budget is spent, so repositioning cannot get round the
        // failure.
        if (m_given >= m_budget)
            return Status::fileReadError;
        // kSeekEnd counts from the byte count and kSeekCurrent from m_pos, and any other origin
        // counts from 0.
        const std::int64_t base = origin == kSeekEnd ? static_cast<std::int64_t>(m_bytes.size())
                                  : origin == kSeekCurrent ? static_cast<std::int64_t>(m_pos) : 0;
        m_pos = static_cast<std::size_t>(base + offset);
        return Status::success;
    }
    std::int64_t tell() override { return static_cast<std::int64_t>(m_pos); }
    // No copy of this stream can be made, and duplicate returns nullptr.
    std::unique_ptr<BVIOStreamInf> duplicate() override { return nullptr; }
    // Reports fileReadError once the budget is spent and 0 before, in step with read.
    BV_STATUS getLastError() override { return m_given >= m_budget ? Status::fileReadError : 0; }
    const char* getID() override { return "failing"; }

private:
    Bytes m_bytes;
    std::size_t m_budget;
    std::size_t m_pos = 0;
    std::size_t m_given = 0;
    bool m_open = false;
};

// A 300 x 300 stream of more than 70000 bytes is served with a budget of 65536, so the decode
// starts but the data stops partway. The read must fail with 7252 and a message mentioning a read
// error.
TEST_F(JpegImageReaderTest, StreamThatStopsGivingDataIsAnError)
{
    JpegSpec spec;
    spec.width = 300;
    spec.height = 300;
    const Bytes jpeg = compress(spec, [](int b, int x, int y) { return (x * y + b * 31) % 256; });
    // Ensures the budget runs out inside the data rather than after it.
    ASSERT_GT(jpeg.size(), 70000u);
    // The header fits the first fill; the second fill fails.
    StagePtr<JpegImageReader> reader(new JpegImageReader());
    ASSERT_EQ(reader->initialize(new FailingStream(jpeg, 65536), true), Status::success);
    BV_STATUS read = Status::success;
    (void)readRegion(*reader, 0, 0, 300, 300, read);
    EXPECT_EQ(read, 7252u);
    EXPECT_NE(std::string(getStatusMessage(read)).find("read error"), std::string::npos);
}

TEST_F(JpegImageReaderTest, HostileHeadersStayBounded)
{
    JpegSpec spec;
    Bytes jpeg = compress(spec, blocky);
    // The frame header claims 65280 x 65280 pixels; only a few rows exist.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = jpeg[i + 7] = 0xFF;
            jpeg[i + 6] = jpeg[i + 8] = 0x00;
            break;
        }
    }
    BV_STATUS st = Status::success;
    auto reader = openJpeg(write("huge.jpg", jpeg), st);
    ASSERT_EQ(st, Status::success);
    EXPECT_EQ(reader->getWidth(), 65280u);
    BV_STATUS read = Status::success;
    (void)readRegion(*reader, 65200, 65200, 16, 16, read);
    EXPECT_EQ(read, 7252u);

    // Garbage after the start-of-image marker.
    Bytes garbage = {0xFF, 0xD8};
    // i * 37 truncated to a byte gives a repeating run of arbitrary bytes that is the same on
    // every run.
    for (int i = 0; i < 3000; ++i)
        garbage.push_back(static_cast<std::uint8_t>(i * 37));
    reader = openJpeg(write("garbage.jpg", garbage), st);
    EXPECT_EQ(st, 7252u);
}

} // namespace
