/*
 * Tests the raw reader, which the caller tells about layout, type, size and framing, and the
 * header-driven reader, which learns them from a text header next to the image. Every image comes
 * from encodeImage, which places knownValue samples in BIP, BSQ or BIL order with an optional
 * header, trailer and row padding, and firstMismatch checks reads against the same formula.
 * Parameterised suites cover layout, type, band count and byte order, framing inside sub-streams,
 * size checks and overflow, and byte swapping. Further tests cover georeferencing from world files
 * and headers, and damaged or truncated files, which must yield a status.
 */
#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "core/WorldFile.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "io/SubStream.h"
#include "core/StandardMetadata.h"
#include "readers/BBBImageReader.h"
#include "readers/RawImageReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Brevant;

namespace {

// Short names for the three layout codes used by specs and cases.
constexpr std::int32_t BIP = BVIRawImageReader::kLayoutBIP;
constexpr std::int32_t BSQ = BVIRawImageReader::kLayoutBSQ;
constexpr std::int32_t BIL = BVIRawImageReader::kLayoutBIL;

using StageTest::TempDir;

// Replaces the file with bytes, and open or write errors go unreported.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the text unchanged in binary mode, so headers keep plain newline line ends.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Drops the stage's reference through release rather than deleting it.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};
template <typename T>
using StagePtr = std::unique_ptr<T, Releaser>;

StagePtr<BVIRawImageReader> makeRaw()
{
    return StagePtr<BVIRawImageReader>(new BVIRawImageReader());
}

StagePtr<BVIBBBImageReader> makeBBB()
{
    return StagePtr<BVIBBBImageReader>(new BVIBBBImageReader());
}

// The pixel every test image holds, chosen so that every byte of a sample
// matters (byte order) and floats carry fractions.
double knownValue(BVIDataType type, std::int64_t band, std::int64_t col, std::int64_t row)
{
    // v runs from 0 to 100, and each scaling stays inside its type: UINT16 reaches 61301, SINT16
    // spans -15000 to 15000, UINT32 reaches 4000000003 and SINT32 falls to -1999999993. FLOAT32
    // values are multiples of 0.25 and FLOAT64 values add v / 8 to 1e10. The default case returns
    // v itself, which fits SINT8 as well as UINT8.
    const auto v = static_cast<double>((band * 37 + col * 7 + row * 13) % 101);
    switch (type) {
    case UINT16: return v * 613.0 + 1.0;
    case SINT16: return v * 300.0 - 15000.0;
    case UINT32: return v * 40000000.0 + 3.0;
    case SINT32: return v * -20000000.0 + 7.0;
    case FLOAT32: return v * 1.5 - 20.25;
    case FLOAT64: return v / 8.0 + 1e10;
    default: return v;
    }
}

template <typename T>
void putAs(double value, bool bigEndian, std::uint8_t* dst)
{
    const T typed = static_cast<T>(value);
    std::memcpy(dst, &typed, sizeof(T));
    if (bigEndian)
        std::reverse(dst, dst + sizeof(T));
}

// Types outside the eight listed write nothing, leaving the 0xEE fill.
void putSample(BVIDataType type, double value, bool bigEndian, std::uint8_t* dst)
{
    switch (type) {
    case UINT8: putAs<std::uint8_t>(value, bigEndian, dst); break;
    case SINT8: putAs<std::int8_t>(value, bigEndian, dst); break;
    case UINT16: putAs<std::uint16_t>(value, bigEndian, dst); break;
    case SINT16: putAs<std::int16_t>(value, bigEndian, dst); break;
    case UINT32: putAs<std::uint32_t>(value, bigEndian, dst); break;
    case SINT32: putAs<std::int32_t>(value, bigEndian, dst); break;
    case FLOAT32: putAs<float>(value, bigEndian, dst); break;
    case FLOAT64: putAs<double>(value, bigEndian, dst); break;
    default: break;
    }
}

// A test image and its file framing. The defaults are a 13 x 11 single-band UINT8 BIP image with
// no header, trailer or padding.
struct ImageSpec {
    std::uint32_t width = 13;
    std::uint32_t height = 11;
    std::uint16_t bands = 1;
    BVIDataType type = UINT8;
    std::int32_t layout = BIP;
    bool bigEndian = false;
    std::int64_t header = 0;
    std::int64_t trailer = 0;
    // Extra bytes at the end of every file row.
    std::uint32_t rowPad = 0;

    std::uint32_t sampleBytes() const { return getDataTypeByteSize(type); }
    // File bytes per stored row: BIP stores every band of a pixel together, while BSQ and BIL
    // store one band per row. For 13 columns, 3 bands, UINT16 and no padding, BIP gives 78 and the
    // others 26.
    std::uint32_t rowBytes() const
    {
        return (layout == BIP ? width * bands : width) * sampleBytes() + rowPad;
    }
};

// The file bytes of the known image; framing and padding bytes are 0xEE.
std::vector<std::uint8_t> encodeImage(const ImageSpec& spec)
{
    const std::size_t s = spec.sampleBytes();
    const std::size_t rowBytes = spec.rowBytes();
    // BIP has one file row per image row, and BSQ and BIL have one per band per image row.
    const std::size_t rows = spec.layout == BIP ? spec.height : std::size_t{spec.height} * spec.bands;
    // Header, rows, padding and trailer all start as 0xEE, so a byte the reader wrongly takes from
    // framing shows up as a wrong sample.
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(spec.header + spec.trailer) + rows * rowBytes, 0xEE);
    for (std::uint16_t b = 0; b < spec.bands; ++b)
        for (std::uint32_t r = 0; r < spec.height; ++r)
            for (std::uint32_t c = 0; c < spec.width; ++c) {
                std::size_t fileRow = r;
                // The BIP offset of sample b of pixel c, replaced below for the other layouts.
                std::size_t col = (std::size_t{c} * spec.bands + b) * s;
                // In an 11-row image, BSQ stores all rows of band 0 before band 1, so band 1 row 2
                // is file row 13. BIL interleaves bands within each row, so the same sample is
                // file row 2 * bands + 1.
                if (spec.layout == BSQ)
                    fileRow = std::size_t{b} * spec.height + r;
                if (spec.layout == BIL)
                    fileRow = std::size_t{r} * spec.bands + b;
                // Outside BIP each file row holds a single band, so the band term drops out of the
                // column offset.
                if (spec.layout != BIP)
                    col = c * s;
                putSample(spec.type, knownValue(spec.type, b, c, r), spec.bigEndian,
                          bytes.data() + spec.header + fileRow * rowBytes + col);
            }
    return bytes;
}

// Interprets the buffer's bytes through a copy of the band's sample description, so every type
// becomes a double.
double sampleAt(const BVISceneBuffer& buf, std::uint32_t col, std::uint32_t row, std::uint16_t band)
{
    BVISample sample = buf.getPixelProps().getSample(band);
    sample.setValueBytes(buf.getSampleAddress(col, row, band));
    return sample.getValueAsDouble();
}

// First sample of buf that differs from the known image read from (x0, y0);
// empty when all agree.
std::string firstMismatch(const BVISceneBuffer& buf, BVIDataType type, std::int64_t x0,
                          std::int64_t y0)
{
    for (std::uint16_t j = 0; j < buf.getNumBands(); ++j) {
        // The buffer may hold a reordered selection of bands, so expectations follow the source
        // band, not the buffer position.
        const std::int32_t source = buf.getSourceBandIndex(j);
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                const double exact = knownValue(type, source, x0 + c, y0 + r);
                // FLOAT32 samples hold the value rounded to single precision.
                const double want =
                    type == FLOAT32 ? static_cast<double>(static_cast<float>(exact)) : exact;
                const double got = sampleAt(buf, c, r, j);
                // The comparison is exact because every chosen value is representable, so any
                // difference is a decode error.
                if (got != want)
                    return "band " + std::to_string(j) + " col " + std::to_string(c) + " row " +
                           std::to_string(r) + ": got " + std::to_string(got) + " want " +
                           std::to_string(want);
            }
    }
    return {};
}

// Reads the scene into a new buffer of `props` (the reader's own layout when null).
BV_STATUS readScene(BVIImageStage& stage, std::int64_t x, std::int64_t y, std::uint32_t w,
                    std::uint32_t h, std::unique_ptr<BVISceneBuffer>& out,
                    const BVIPixel* props = nullptr)
{
    // A failed create is returned before any read.
    if (BV_STATUS st = BVISceneBuffer::create(props ? *props : stage.getPixelProps(), w, h, out))
        return st;
    // A scale of 1.0 reads at full resolution.
    return stage.read(BVIScene(static_cast<double>(x), static_cast<double>(y), w, h, 1.0), *out);
}

// Gives the DATATYPE keyword for each type. Any type not listed, UINT8 included, becomes U8.
const char* dataTypeWord(BVIDataType type)
{
    switch (type) {
    case UINT16: return "U16";
    case SINT16: return "S16";
    case UINT32: return "U32";
    case SINT32: return "S32";
    case FLOAT32: return "F32";
    case FLOAT64: return "F64";
    case SINT8: return "S8";
    default: return "U8";
    }
}

const char* layoutWord(std::int32_t layout)
{
    return layout == BSQ ? "BSQ" : layout == BIL ? "BIL" : "BIP";
}

// SKIPBYTES carries the spec's header size, and there is no keyword for a trailer or row padding.
// Every spec given to writeBBB leaves both at zero.
std::string headerFor(const ImageSpec& spec)
{
    return "NCOLS " + std::to_string(spec.width) + "\nNROWS " + std::to_string(spec.height) +
           "\nNBANDS " + std::to_string(spec.bands) + "\nDATATYPE " + dataTypeWord(spec.type) +
           "\nLAYOUT " + layoutWord(spec.layout) + "\nBYTE_ORDER " +
           (spec.bigEndian ? "MOTOROLA" : "INTEL") + "\nSKIPBYTES " +
           std::to_string(spec.header) + "\n";
}

// Image file (extension from the layout) and its header in dir.
std::string writeBBB(const TempDir& dir, const ImageSpec& spec, const std::string& stem = "img")
{
    // The image and its .hdr share a stem, and the reader is given only the image path.
    const std::string ext = spec.layout == BSQ ? ".bsq" : spec.layout == BIL ? ".bil" : ".bip";
    const std::string image = dir.file(stem + ext);
    writeFile(image, encodeImage(spec));
    writeText(dir.file(stem + ".hdr"), headerFor(spec));
    return image;
}

// --- Every layout, type, band count and byte order through the header reader ---

using DecodeCase = std::tuple<std::uint16_t, BVIDataType, std::int32_t, bool>;

class RawDecodeTest : public ::testing::TestWithParam<DecodeCase> {
protected:
    // Parameters are bands, type, layout and big-endian, in the tuple's order.
    ImageSpec spec() const
    {
        ImageSpec s;
        std::tie(s.bands, s.type, s.layout, s.bigEndian) = GetParam();
        // A 9-byte header offsets every sample, and its odd size puts multi-byte samples at odd
        // offsets.
        s.header = 9;
        return s;
    }
    TempDir m_dir;
};

TEST_P(RawDecodeTest, WholeImageAtEveryStripHeightEqualsKnownPixels)
{
    const ImageSpec s = spec();
    auto reader = makeBBB();
    ASSERT_EQ(reader->initialize(BVFileSpec(writeBBB(m_dir, s)), false), Status::success);
    ASSERT_EQ(reader->getWidth(), s.width);
    ASSERT_EQ(reader->getHeight(), s.height);
    ASSERT_EQ(reader->getPixelProps().getNumSamples(), s.bands);
    ASSERT_EQ(reader->getPixelProps().getCommonDataType(), s.type);

    // Heights 1 and 4 split the 11 rows into strips, 4 leaving a short last strip. 11 reads the
    // image as one strip, and 16 is taller than the image.
    for (std::uint32_t stripHeight : {1u, 4u, 11u, 16u}) {
        SCOPED_TRACE("strip height " + std::to_string(stripHeight));
        ASSERT_EQ(reader->setStripHeight(stripHeight), Status::success);
        std::unique_ptr<BVISceneBuffer> buf;
        ASSERT_EQ(readScene(*reader, 0, 0, s.width, s.height, buf), Status::success);
        EXPECT_EQ(firstMismatch(*buf, s.type, 0, 0), "");
    }
}

TEST_P(RawDecodeTest, SubSceneAndBandSelectionEqualKnownPixels)
{
    const ImageSpec s = spec();
    auto reader = makeBBB();
    ASSERT_EQ(reader->initialize(BVFileSpec(writeBBB(m_dir, s)), false), Status::success);
    ASSERT_EQ(reader->setStripHeight(3), Status::success);

    std::unique_ptr<BVISceneBuffer> buf;
    // A 7 x 5 window at (2, 3) read in strips of 3 rows, ending at column 8 and row 7 of the 13 x
    // 11 image.
    ASSERT_EQ(readScene(*reader, 2, 3, 7, 5, buf), Status::success);
    EXPECT_EQ(firstMismatch(*buf, s.type, 2, 3), "");

    if (s.bands == 3) {
        // Band 2 first and then band 0, to check both selection and reordering. Band 1 is never
        // read.
        const std::uint16_t bands[] = {2, 0};
        const BVIPixel selection(reader->getPixelProps(), bands, 2);
        // The 8 x 9 window at (5, 1) reaches the last column, 12.
        ASSERT_EQ(readScene(*reader, 5, 1, 8, 9, buf, &selection), Status::success);
        EXPECT_EQ(buf->getSourceBandIndex(0), 2);
        EXPECT_EQ(buf->getSourceBandIndex(1), 0);
        EXPECT_EQ(firstMismatch(*buf, s.type, 5, 1), "");
    }
}

// 2 band counts x 3 types x 3 layouts x 2 byte orders gives 36 cases, named like
// 3Bands_U16_BSQ_Big.
INSTANTIATE_TEST_SUITE_P(
    AllLayouts, RawDecodeTest,
    ::testing::Combine(::testing::Values<std::uint16_t>(1, 3),
                       ::testing::Values(UINT8, UINT16, FLOAT32), ::testing::Values(BIP, BSQ, BIL),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<DecodeCase>& info) {
        return std::to_string(std::get<0>(info.param)) + "Bands_" +
               dataTypeWord(std::get<1>(info.param)) + "_" + layoutWord(std::get<2>(info.param)) +
               (std::get<3>(info.param) ? "_Big" : "_Little");
    });

// --- The raw reader on its own: the caller describes the file ---

struct FramedCase {
    const char* name;
    ImageSpec spec;
    // Leading bytes of the file that belong to no image (a container around it).
    std::int64_t prefix;
};

// Shown for the case in test listings and failures.
void PrintTo(const FramedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawFramedTest : public ::testing::TestWithParam<FramedCase> {
protected:
    TempDir m_dir;
};

// The image sits after prefix bytes of 0x55 and before 5 bytes of 0x66 in one file. A sub-stream
// restricted to the image is read with the spec's header, trailer, padding, layout and byte order
// given through the setters.
TEST_P(RawFramedTest, SubStreamWithHeaderTrailerAndRowPaddingReads)
{
    const FramedCase& c = GetParam();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(c.prefix), 0x55);
    const std::vector<std::uint8_t> image = encodeImage(c.spec);
    bytes.insert(bytes.end(), image.begin(), image.end());
    bytes.insert(bytes.end(), 5, 0x66);
    const std::string path = m_dir.file("container.bin");
    writeFile(path, bytes);

    auto file = std::make_unique<BVIOFileStream>();
    ASSERT_EQ(file->initialize(BVFileSpec(path), "rb"), Status::success);
    auto sub = std::make_unique<BVIOSubStream>();
    // The sub-stream covers exactly the encoded image, leaving the prefix and tail outside what
    // the reader can see.
    ASSERT_EQ(sub->initialize(std::move(file), c.prefix,
                              c.prefix + static_cast<std::int64_t>(image.size())),
              Status::success);

    auto reader = makeRaw();
    reader->setLayout(c.spec.layout);
    reader->setByteOrder(c.spec.bigEndian ? BVIRawImageReader::kByteOrderBig
                                          : BVIRawImageReader::kByteOrderLittle);
    reader->setSkipBytes(c.spec.header, c.spec.trailer);
    // 0 is passed when there is no padding, and getRowBytes must still report the row length the
    // spec derives.
    reader->setRowBytes(c.spec.rowPad ? c.spec.rowBytes() : 0);
    // With the sub-stream handed over through release, the reader becomes its owner.
    reader->setOwnsStream(true);
    const BVIPixel props(c.spec.bands == 1 ? GRAYSCALE : MULTISPECTRAL, c.spec.bands, c.spec.type);
    ASSERT_EQ(reader->initialize(sub.release(), props, c.spec.width, c.spec.height, false),
              Status::success);
    EXPECT_EQ(reader->getRowBytes(), c.spec.rowBytes());
    // The length reported is the sub-stream's, not the whole file's.
    EXPECT_EQ(reader->getStreamLength(), static_cast<std::int64_t>(image.size()));

    ASSERT_EQ(reader->setStripHeight(2), Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    // Skips the first row, the first column and the last column; for the 6 x 5 images that is a 4
    // x 4 window at (1, 1).
    ASSERT_EQ(readScene(*reader, 1, 1, c.spec.width - 2, c.spec.height - 1, buf), Status::success);
    EXPECT_EQ(firstMismatch(*buf, c.spec.type, 1, 1), "");
}

// A 6 x 5 image with a 7-byte header and a 3-byte trailer, where pad adds bytes after each row.
ImageSpec framed(std::uint16_t bands, BVIDataType type, std::int32_t layout, bool big,
                 std::uint32_t pad)
{
    ImageSpec s;
    s.width = 6;
    s.height = 5;
    s.bands = bands;
    s.type = type;
    s.layout = layout;
    s.bigEndian = big;
    s.header = 7;
    s.trailer = 3;
    s.rowPad = pad;
    return s;
}

// Layouts, types, byte orders, paddings of 0 to 8 bytes and prefixes of 0 to 100 bytes are mixed.
// BipSint8 has 13-byte rows, so every row after the first starts at an odd offset.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawFramedTest,
    ::testing::Values(FramedCase{"BipPadded", framed(3, UINT16, BIP, true, 4), 100},
                      FramedCase{"BsqPadded", framed(4, SINT16, BSQ, true, 2), 17},
                      FramedCase{"BilPadded", framed(2, UINT32, BIL, false, 8), 1},
                      FramedCase{"BipSint32Big", framed(2, SINT32, BIP, true, 0), 0},
                      FramedCase{"BilFloat64Big", framed(3, FLOAT64, BIL, true, 0), 33},
                      FramedCase{"BsqFloat64Little", framed(1, FLOAT64, BSQ, false, 8), 2},
                      FramedCase{"BipSint8", framed(2, SINT8, BIP, true, 1), 3}),
    [](const ::testing::TestParamInfo<FramedCase>& info) { return info.param.name; });

// A memory stream holds 10 junk bytes and then the image, and is positioned at byte 10. Its
// samples must read as if the image started at offset 0.
TEST(RawImageReader, OffsetsCountFromTheStreamPositionAtInitialisation)
{
    ImageSpec spec;
    spec.width = 4;
    spec.height = 3;
    spec.bands = 2;
    spec.type = UINT16;
    spec.layout = BSQ;
    auto stream = createMemoryStream();
    ASSERT_TRUE(stream);
    const std::vector<std::uint8_t> junk(10, 0x77);
    const std::vector<std::uint8_t> image = encodeImage(spec);
    ASSERT_EQ(stream->writeFrom(junk), junk.size());
    ASSERT_EQ(stream->writeFrom(image), image.size());
    ASSERT_EQ(stream->seek(10, BVIOStreamInf::kSeekStart), Status::success);

    auto reader = makeRaw();
    reader->setLayout(BSQ);
    // The stream is passed as a raw pointer while the test keeps ownership through stream.
    ASSERT_EQ(reader->initialize(stream.get(), BVIPixel(MULTISPECTRAL, 2, UINT16), 4, 3, false),
              Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(readScene(*reader, 0, 0, 4, 3, buf), Status::success);
    EXPECT_EQ(firstMismatch(*buf, UINT16, 0, 0), "");
    // The reader takes its source name from the stream's ID.
    EXPECT_STREQ(reader->getSourceName(), stream->getID());
}

// Opening by path records the path as source name and inputName, the file size in bytes, implicit
// georeferencing and a fixed magnification of 1.
TEST(RawImageReader, InitialisationRecordsNameSizeAndImplicitGeoreferencing)
{
    TempDir dir;
    ImageSpec spec;
    spec.bands = 3;
    const std::string path = dir.file("plain.raw");
    writeFile(path, encodeImage(spec));

    auto reader = makeRaw();
    ASSERT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(RGB, 3, UINT8), spec.width, spec.height,
                                 false),
              Status::success);
    // The name of the stream the reader opened, which names the file.
    ASSERT_NE(reader->getSourceName(), nullptr);
    EXPECT_NE(std::string(reader->getSourceName()).find(path), std::string::npos);
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getMinMagnification(), 1.0);
    EXPECT_EQ(reader->getMaxMagnification(), 1.0);

    const BVIStandardMetadata records(&reader->getMetadata());
    const char* name = nullptr;
    ASSERT_EQ(records.getScalarPointer(StandardTag::inputName, name), Status::success);
    EXPECT_EQ(std::string(name), path);
    const double* size = nullptr;
    ASSERT_EQ(records.getScalarPointer(StandardTag::inputFileSize, size), Status::success);
    // 13 x 11 x 3 bytes = 429.
    EXPECT_EQ(*size, static_cast<double>(spec.width * spec.height * 3));
}

// --- Sizes, counts and framing that do not fit ---

struct SizeCase {
    const char* name;
    std::int32_t layout;
    std::uint16_t bands;
    BVIDataType type;
    std::uint32_t width;
    std::uint32_t height;
    std::int64_t header;
    std::int64_t trailer;
    std::uint32_t rowBytes;
    std::int64_t fileBytes;
    BV_STATUS expected;
};

// Shown for the case in test listings and failures.
void PrintTo(const SizeCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawSizeTest : public ::testing::TestWithParam<SizeCase> {};

// Writes fileBytes bytes of 1 and expects initialize to return c.expected for the described layout
// and framing.
TEST_P(RawSizeTest, InitialisationChecksTheFileSize)
{
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("sized.raw");
    writeFile(path, std::vector<std::uint8_t>(static_cast<std::size_t>(c.fileBytes), 1));

    auto reader = makeRaw();
    reader->setLayout(c.layout);
    reader->setSkipBytes(c.header, c.trailer);
    reader->setRowBytes(c.rowBytes);
    EXPECT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(MULTISPECTRAL, c.bands, c.type),
                                 c.width, c.height, false),
              c.expected);
}

// kMax32 is the largest uint32_t and kMax64 the largest int64_t.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::int64_t kMax64 = 0x7FFFFFFFFFFFFFFFLL;

// BipExact needs 2 + 1 + 10 x 3 x 2 x 4 = 243 bytes, and one byte more or fewer is a mismatch.
// BsqAsIfBip supplies one band's 40 bytes of the 120 needed, and a row length of 9 is below the 10
// bytes of a BIL row. The overflow cases, such as 4294967295 columns of 65535 FLOAT64 bands,
// expect integerOverflow, while HugeImageSmallFile expects only a size mismatch.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawSizeTest,
    ::testing::Values(
        SizeCase{"BipExact", BIP, 3, UINT16, 10, 4, 2, 1, 0, 2 + 1 + 10 * 3 * 2 * 4, 0},
        SizeCase{"BipOneShort", BIP, 3, UINT16, 10, 4, 2, 1, 0, 2 + 1 + 10 * 3 * 2 * 4 - 1,
                 Status::rawSizeMismatch},
        SizeCase{"BipOneLong", BIP, 3, UINT16, 10, 4, 2, 1, 0, 2 + 1 + 10 * 3 * 2 * 4 + 1,
                 Status::rawSizeMismatch},
        SizeCase{"BsqExact", BSQ, 3, UINT8, 10, 4, 0, 0, 0, 10 * 4 * 3, 0},
        SizeCase{"BsqAsIfBip", BSQ, 3, UINT8, 10, 4, 0, 0, 0, 10 * 4, Status::rawSizeMismatch},
        SizeCase{"BilExplicitRowBytes", BIL, 2, UINT8, 10, 4, 0, 0, 16, 16 * 4 * 2, 0},
        SizeCase{"RowBytesBelowTheRow", BIL, 2, UINT8, 10, 4, 0, 0, 9, 9 * 4 * 2,
                 Status::invalidArgument},
        SizeCase{"ZeroWidth", BIP, 1, UINT8, 0, 4, 0, 0, 0, 0, Status::invalidArgument},
        SizeCase{"ZeroHeight", BIP, 1, UINT8, 4, 0, 0, 0, 0, 0, Status::invalidArgument},
        SizeCase{"NegativeHeader", BIP, 1, UINT8, 4, 4, -1, 0, 0, 15, Status::invalidArgument},
        SizeCase{"NegativeTrailer", BIP, 1, UINT8, 4, 4, 0, -1, 0, 15, Status::invalidArgument},
        SizeCase{"LayoutZero", 0, 1, UINT8, 4, 4, 0, 0, 0, 16, Status::failure},
        SizeCase{"LayoutFour", 4, 1, UINT8, 4, 4, 0, 0, 0, 16, Status::failure},
        SizeCase{"RowBytesOverflow32", BIP, 65535, FLOAT64, kMax32, 1, 0, 0, 0, 10,
                 Status::integerOverflow},
        SizeCase{"PlaneOverflow64", BSQ, 65535, FLOAT64, 1, kMax32, kMax64 - 10, 0, 0, 10,
                 Status::integerOverflow},
        SizeCase{"FramingOverflow64", BIP, 1, UINT8, 1, 1, kMax64, kMax64, 0, 10,
                 Status::integerOverflow},
        SizeCase{"HugeImageSmallFile", BSQ, 200, UINT16, 100000, 100000, 0, 0, 0, 100,
                 Status::rawSizeMismatch}),
    [](const ::testing::TestParamInfo<SizeCase>& info) { return info.param.name; });

// A mix of sample types, an empty pixel description and a null stream must each be refused with
// their own status.
TEST(RawImageReader, PixelLayoutsItCannotReadAreRefused)
{
    TempDir dir;
    const std::string path = dir.file("mixed.raw");
    writeFile(path, std::vector<std::uint8_t>(4 * 4 * 3, 0));
    BVISample samples[] = {BVISample(0, RED, UINT8), BVISample(1, GREEN, UINT16),
                           BVISample(2, BLUE, UINT8)};
    auto reader = makeRaw();
    EXPECT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(RGB, 3, samples), 4, 4, false),
              Status::unsupportedDataType);
    auto other = makeRaw();
    EXPECT_EQ(other->initialize(BVFileSpec(path), BVIPixel(), 4, 4, false),
              Status::unsupportedDataType);
    auto none = makeRaw();
    // The cast selects the stream overload of initialize for the null pointer.
    EXPECT_EQ(none->initialize(static_cast<BVIOStreamInf*>(nullptr), BVIPixel(GRAYSCALE, 1, UINT8),
                               4, 4, false),
              Status::nullPointer);
}

TEST(RawImageReader, MissingFileFailsToOpen)
{
    TempDir dir;
    auto reader = makeRaw();
    EXPECT_EQ(reader->initialize(BVFileSpec(dir.file("absent.raw")), BVIPixel(GRAYSCALE, 1, UINT8),
                                 4, 4, false),
              Status::fileOpenError);
}

// A zero-length file passes initialize even for a 100000 x 100000 image, because the size check is
// skipped. No file size is recorded, and the failure comes only when a read needs data.
TEST(RawImageReader, EmptyStreamSkipsTheSizeCheckAndFailsToRead)
{
    TempDir dir;
    const std::string path = dir.file("empty.raw");
    writeFile(path, {});
    auto reader = makeRaw();
    // Large enough that reading it whole would be a huge allocation.
    ASSERT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(GRAYSCALE, 1, UINT16), 100000, 100000,
                                 false),
              Status::success);
    const BVIStandardMetadata records(&reader->getMetadata());
    const double* size = nullptr;
    EXPECT_EQ(records.getScalarPointer(StandardTag::inputFileSize, size), Status::tagNotFound);

    std::unique_ptr<BVISceneBuffer> buf;
    // A 10 x 10 window at the far corner needs bytes the empty file does not have.
    EXPECT_EQ(readScene(*reader, 99990, 99990, 10, 10, buf), Status::fileReadError);
}

TEST(RawImageReader, FileShortenedAfterInitialisationGivesAReadErrorNotStaleData)
{
    TempDir dir;
    ImageSpec spec;
    spec.layout = BIL;
    spec.bands = 3;
    spec.type = UINT16;
    const std::string path = dir.file("shrinking.bil");
    writeFile(path, encodeImage(spec));
    auto reader = makeRaw();
    reader->setLayout(BIL);
    ASSERT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(RGB, 3, UINT16), spec.width,
                                 spec.height, false),
              Status::success);
    // For this 13-column UINT16 BIL image a file row is 26 bytes and an image row is three of
    // them. The file keeps 26 x 3 x 5 = 390 bytes plus 3, so the first five image rows survive and
    // the sixth is cut.
    std::filesystem::resize_file(path, spec.rowBytes() * 3 * 5 + 3);

    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(readScene(*reader, 0, 0, spec.width, 5, buf), Status::success);
    EXPECT_EQ(firstMismatch(*buf, UINT16, 0, 0), "");
    // Six rows include the cut row, and rows 8 to 10 are gone entirely. Both reads must fail
    // rather than return old or fill values.
    EXPECT_EQ(readScene(*reader, 0, 0, spec.width, 6, buf), Status::fileReadError);
    EXPECT_EQ(readScene(*reader, 0, 8, spec.width, 3, buf), Status::fileReadError);
}

TEST(RawImageReader, LayoutChangedAfterInitialisationIsRefusedOnRead)
{
    TempDir dir;
    const std::string path = dir.file("layout.raw");
    writeFile(path, std::vector<std::uint8_t>(16, 3));
    auto reader = makeRaw();
    ASSERT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(GRAYSCALE, 1, UINT8), 4, 4, false),
              Status::success);
    // A layout code outside the three is accepted by the setter and refused only when a read uses
    // it.
    reader->setLayout(9);
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(readScene(*reader, 0, 0, 4, 4, buf), Status::bbbBadLayout);
}

// --- Byte order: which reads swap ---

struct OrderCase {
    const char* name;
    BVIDataType type;
    std::int32_t order;
    // The file holds the samples big-endian.
    bool fileBig;
};

// Shown for the case in test listings and failures.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class RawByteOrderTest : public ::testing::TestWithParam<OrderCase> {};

// A one-band 13 x 11 image in the file's byte order must read back as host-order values under the
// given byte-order setting.
TEST_P(RawByteOrderTest, SamplesComeOutInHostOrder)
{
    const OrderCase& c = GetParam();
    TempDir dir;
    ImageSpec spec;
    spec.type = c.type;
    spec.bigEndian = c.fileBig;
    const std::string path = dir.file("order.raw");
    writeFile(path, encodeImage(spec));
    auto reader = makeRaw();
    reader->setByteOrder(c.order);
    ASSERT_EQ(reader->initialize(BVFileSpec(path), BVIPixel(GRAYSCALE, 1, c.type), spec.width,
                                 spec.height, false),
              Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    ASSERT_EQ(readScene(*reader, 0, 0, spec.width, spec.height, buf), Status::success);
    EXPECT_EQ(firstMismatch(*buf, c.type, 0, 0), "");
}

// Uint8BigNeverSwaps writes a little-endian file but asks for big, which reads correctly only
// because one-byte samples have nothing to swap. Uint16Host gives the file the host's order.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawByteOrderTest,
    ::testing::Values(OrderCase{"Uint8BigNeverSwaps", UINT8, BVIRawImageReader::kByteOrderBig, false},
                      OrderCase{"Uint16Big", UINT16, BVIRawImageReader::kByteOrderBig, true},
                      OrderCase{"Uint16Little", UINT16, BVIRawImageReader::kByteOrderLittle, false},
                      OrderCase{"Uint16Host", UINT16, BVIRawImageReader::kByteOrderHost,
                                std::endian::native == std::endian::big},
                      OrderCase{"Sint32Big", SINT32, BVIRawImageReader::kByteOrderBig, true},
                      OrderCase{"Float32Big", FLOAT32, BVIRawImageReader::kByteOrderBig, true},
                      OrderCase{"Float64Big", FLOAT64, BVIRawImageReader::kByteOrderBig, true},
                      OrderCase{"Float64Little", FLOAT64, BVIRawImageReader::kByteOrderLittle,
                                false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// --- World files and the header's own georeferencing ---

TEST(BBBImageReader, WorldFileReplacesHeaderGeoreferencingWhenEnabled)
{
    // The header gives an upper-left corner and pixel sizes, and a world file next to the image
    // gives different ones. With world files enabled the world file wins; otherwise the header
    // does.
    TempDir dir;
    ImageSpec spec;
    spec.layout = BIL;
    const std::string image = dir.file("geo.bil");
    writeFile(image, encodeImage(spec));
    writeText(dir.file("geo.hdr"), headerFor(spec) +
                                       "ULXMAP 500000.5\nULYMAP 4100000.5\nXDIM 2\nYDIM 3\n");
    const BVFileSpec imagePath(image);
    // The world file's name comes from getWorldFileExtension. Its six lines are the x pixel size,
    // two rotation terms, the y pixel size and the upper-left x and y.
    writeText(imagePath.replaceExtension(getWorldFileExtension(imagePath).c_str()).getPath(),
              "0.5\n0\n0\n-0.25\n1000\n2000\n");

    struct Case {
        bool useWorldFile;
        double ulx, uly, xres, yres;
    };
    // The world-file case expects 1000, 2000, 0.5 and -0.25. The header case expects 500000.5,
    // 4100000.5, 2 and -3, so YDIM 3 becomes a y resolution of -3.
    for (const Case& c : {Case{true, 1000, 2000, 0.5, -0.25}, Case{false, 500000.5, 4100000.5, 2, -3}}) {
        SCOPED_TRACE(c.useWorldFile ? "world file on" : "world file off");
        auto reader = makeBBB();
        ASSERT_EQ(reader->initialize(imagePath, c.useWorldFile), Status::success);
        const BVIGeoCoord& geo = reader->getGeoCoord();
        EXPECT_FALSE(reader->isGeoCoordImplicit());
        EXPECT_EQ(geo.getULX(), c.ulx);
        EXPECT_EQ(geo.getULY(), c.uly);
        EXPECT_EQ(geo.getXRes(), c.xres);
        EXPECT_EQ(geo.getYRes(), c.yres);
    }
}

TEST(BBBImageReader, WorldFileAloneGeoreferences)
{
    TempDir dir;
    ImageSpec spec;
    const std::string image = writeBBB(dir, spec, "wf");
    const BVFileSpec imagePath(image);
    writeText(imagePath.replaceExtension(getWorldFileExtension(imagePath).c_str()).getPath(),
              "10\n0\n0\n-10\n300\n900\n");
    auto reader = makeBBB();
    ASSERT_EQ(reader->initialize(imagePath, true), Status::success);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    EXPECT_EQ(reader->getGeoCoord().getULX(), 300.0);
    EXPECT_EQ(reader->getGeoCoord().getYRes(), -10.0);
}

TEST(BBBImageReader, HeaderOfThreeKeywordsAcceptsOnlyTheExactFileSize)
{
    // A header with only NCOLS, NROWS and NBANDS gives 8-bit RGB in BIP and host byte order with
    // no skip, so the data file must be exactly 100 x 50 x 3 = 15000 bytes.
    TempDir dir;
    writeText(dir.file("rgb.hdr"), "NCOLS 100\nNROWS 50\nNBANDS 3\n");
    const std::vector<std::pair<std::size_t, BV_STATUS>> cases = {
        {15000, Status::success}, {15001, Status::rawSizeMismatch}, {14999, Status::rawSizeMismatch}};
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes);
        // The .bbb image shares the rgb stem with the header.
        writeFile(dir.file("rgb.bbb"), std::vector<std::uint8_t>(bytes, 9));
        auto reader = makeBBB();
        ASSERT_EQ(reader->initialize(BVFileSpec(dir.file("rgb.bbb")), false), expected);
        if (expected != Status::success)
            continue;
        EXPECT_EQ(reader->getPixelProps().getColorSpace(), RGB);
        EXPECT_EQ(reader->getPixelProps().getCommonDataType(), UINT8);
        EXPECT_EQ(reader->getLayout(), BIP);
        EXPECT_EQ(reader->getByteOrder(), BVIRawImageReader::kByteOrderHost);
    }
}

// --- Damaged files: every outcome is a status ---

TEST(BBBImageReader, TruncatedDataFilesAreRefusedAtEveryLength)
{
    // Every shortened copy of the 126-byte BSQ file, 6 header bytes plus 5 x 4 x 3 x 2 sample
    // bytes, must be refused at initialize with rawSizeMismatch.
    TempDir dir;
    ImageSpec spec;
    spec.width = 5;
    spec.height = 4;
    spec.bands = 3;
    spec.type = UINT16;
    spec.layout = BSQ;
    spec.bigEndian = true;
    spec.header = 6;
    const std::string image = writeBBB(dir, spec, "cut");
    const std::vector<std::uint8_t> full = encodeImage(spec);
    for (std::size_t length = 1; length < full.size(); ++length) {
        writeFile(image, std::vector<std::uint8_t>(full.begin(), full.begin() + length));
        auto reader = makeBBB();
        EXPECT_EQ(reader->initialize(BVFileSpec(image), false), Status::rawSizeMismatch) << length;
    }
}

// Deterministic byte noise, so that failures repeat.
std::uint32_t nextNoise(std::uint32_t& state)
{
    // A linear congruential step that returns the top 24 bits, since the low bits of such a
    // generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

TEST(BBBImageReader, CorruptedHeadersAndDataGiveAStatusOrTheImage)
{
    // Runs 300 rounds of damage on a header that also carries NODATA, dynamic range and WKT
    // keywords. Each round replaces 1 to 4 characters, every fifth round also truncates the text,
    // and even rounds enable world files. Any header that still opens must describe no more bytes
    // than the data holds and must read back whole.
    TempDir dir;
    ImageSpec spec;
    spec.width = 6;
    spec.height = 5;
    spec.bands = 3;
    spec.type = UINT16;
    spec.layout = BIL;
    const std::string image = writeBBB(dir, spec, "noisy");
    const std::string header = headerFor(spec) + "NODATA 1 2 3\nDYNAMICRANGEMIN 1\n"
                                                 "DYNAMICRANGEMAX 900\nWKT LOCAL_CS[\"x\"]\n";
    const std::vector<std::uint8_t> data = encodeImage(spec);
    // Characters that break numbers, keywords and line structure: NUL, newline, separators,
    // digits, sign and exponent characters, and a high byte.
    const char noise[] = {'\0', '\n', ' ', ':', '#', '-', '9', 'Z', '.', '\xff', 'e', '+'};

    std::uint32_t state = 12345;
    int opened = 0;
    for (int round = 0; round < 300; ++round) {
        std::string text = header;
        const int edits = 1 + static_cast<int>(nextNoise(state) % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = nextNoise(state) % text.size();
            text[at] = noise[nextNoise(state) % sizeof(noise)];
        }
        // Rounds 0, 5, 10 and so on keep only a prefix of random length, possibly empty.
        if (round % 5 == 0)
            text.resize(nextNoise(state) % text.size());
        writeText(dir.file("noisy.hdr"), text);
        auto reader = makeBBB();
        const BV_STATUS st = reader->initialize(BVFileSpec(image), round % 2 == 0);
        if (st != Status::success)
            continue;
        ++opened;
        // A header that still describes a readable image must read back.
        ASSERT_LE(static_cast<std::uint64_t>(reader->getWidth()) * reader->getHeight() *
                      reader->getPixelProps().getBytesPerPixel(),
                  data.size());
        std::unique_ptr<BVISceneBuffer> buf;
        EXPECT_EQ(readScene(*reader, 0, 0, reader->getWidth(), reader->getHeight(), buf),
                  Status::success)
            << text;
    }
    // Some damage (comments, trailing text) leaves the header usable.
    EXPECT_GT(opened, 0);
}

} // namespace
