/*
 * Tests the scene buffer: per-band sample planes addressed by column, row and band, laid out row
 * by row with the total column count as the stride. A buffer either allocates and owns zero-filled
 * planes, wraps caller planes, or opens a window into another buffer that shares its planes and
 * stride. The helpers at the top read and write samples either as raw bytes at getSampleAddress or
 * through a BVISample built from the band's properties, so any data type can be compared as a
 * double. The tests cover size limits, addressing, fills, byte swapping, plane import and strided
 * export, band copies, and type conversion with clamping.
 */
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Brevant;

namespace {

// Copies sizeof(T) bytes with memcpy, so the sample need not be aligned for T. T must match the
// band's data type, and the address must be valid, since a null address is not checked here.
template <typename T> T get(const BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b)
{
    T v;
    std::memcpy(&v, buf.getSampleAddress(c, r, b), sizeof(T));
    return v;
}

// Writes v's raw bytes at the sample address, mirroring get; a T of the wrong size would spill
// into the next sample or leave bytes behind.
template <typename T> void put(BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b, T v)
{
    std::memcpy(buf.getSampleAddress(c, r, b), &v, sizeof(T));
}

// Sample value through the sample class, so any data type reads as double.
double getAsDouble(const BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b)
{
    // The band's sample is copied first so it carries that band's data type, and only then are the
    // stored bytes loaded into it.
    BVISample s = buf.getPixelProps().getSample(b);
    s.setValueBytes(buf.getSampleAddress(c, r, b));
    return s.getValueAsDouble();
}

// The value goes through the band's sample, so any rounding or clamping is whatever
// setValueFromDouble does for that type. Exactly getByteSize bytes are then copied back.
void putDouble(BVISceneBuffer& buf, std::uint32_t c, std::uint32_t r, std::uint16_t b, double v)
{
    BVISample s = buf.getPixelProps().getSample(b);
    s.setValueFromDouble(v);
    std::memcpy(buf.getSampleAddress(c, r, b), s.getValueBytes(),
                static_cast<std::size_t>(s.getByteSize()));
}

// Builds a three-sample RGB value of one data type; the fill tests pass it whole and let the
// buffer pick the sample each band asks for.
BVIPixel rgbValue(BVIDataType type, double r, double g, double b)
{
    BVIPixel p(RGB, 3, type);
    p.getSample(0).setValueFromDouble(r);
    p.getSample(1).setValueFromDouble(g);
    p.getSample(2).setValueFromDouble(b);
    return p;
}

// Runs make and returns the status of any BVUtilException it throws, or success if it returns
// normally; other exception types pass straight through. The auto&& parameter makes this a
// function template.
BV_STATUS thrownBy(auto&& make)
{
    try {
        make();
    } catch (const BVUtilException& e) {
        return e.getStatus();
    }
    return Status::success;
}

TEST(SceneBufferTest, OwnedBufferIsZeroFilled)
{
    const BVIPixel props(RGB, 3, UINT16);
    BVISceneBuffer buf(props, 7, 5);
    EXPECT_EQ(buf.getNumBands(), 3);
    EXPECT_EQ(buf.getNumCols(), 7u);
    EXPECT_EQ(buf.getNumRows(), 5u);
    EXPECT_EQ(buf.getTotalNumCols(), 7u);
    EXPECT_EQ(buf.getTotalNumPixels(), 35u);
    EXPECT_TRUE(buf.ownsData());
    EXPECT_EQ(buf.getPixelProps().getColorSpace(), RGB);
    for (std::uint16_t b = 0; b < 3; ++b)
        for (std::uint32_t r = 0; r < 5; ++r)
            for (std::uint32_t c = 0; c < 7; ++c)
                ASSERT_EQ(get<std::uint16_t>(buf, c, r, b), 0);
    // Band 1 of sample (3, 2) sits (col + row * totalCols) * bytesPerSample = (3 + 2 * 7) * 2 = 34
    // bytes into its plane.
    EXPECT_EQ(static_cast<unsigned char*>(buf.getSampleAddress(3, 2, 1)) -
                  static_cast<unsigned char*>(buf.getBandData(1)),
              (3 + 2 * 7) * 2);
}

TEST(SceneBufferTest, OwnedPlanesCoverAWiderStride)
{
    // Rows are spaced by the total columns, so the plane must hold them all.
    BVISceneBuffer buf(BVIPixel(GRAYSCALE, 1, UINT8), 4, 3, nullptr, 10);
    EXPECT_EQ(buf.getTotalNumCols(), 10u);
    // The last sample of a 4x3 window with stride 10 lands at 3 + 2 * 10 = 23, so an owned plane
    // must hold rows * totalCols samples rather than rows * cols.
    put<std::uint8_t>(buf, 3, 2, 0, 9);
    EXPECT_EQ(static_cast<unsigned char*>(buf.getSampleAddress(3, 2, 0)) -
                  static_cast<unsigned char*>(buf.getBandData(0)),
              23);
}

TEST(SceneBufferTest, BadAddressesGiveNull)
{
    BVISceneBuffer buf(BVIPixel(RGB, 3, UINT8), 4, 3);
    // The valid ranges are col < cols, row < rows and band < bands, and one past any of them
    // yields null rather than an address.
    EXPECT_NE(buf.getSampleAddress(3, 2, 2), nullptr);
    EXPECT_EQ(buf.getSampleAddress(4, 0, 0), nullptr);
    EXPECT_EQ(buf.getSampleAddress(0, 3, 0), nullptr);
    EXPECT_EQ(buf.getSampleAddress(0, 0, 3), nullptr);
    EXPECT_EQ(buf.getBandData(3), nullptr);
    EXPECT_EQ(buf.getSourceBandIndex(3), -1);
}

TEST(SceneBufferTest, SizeLimits)
{
    struct Case {
        BVIDataType type;
        std::uint32_t cols, rows;
        BV_STATUS status;
    };
    // The byte totals are cols * rows * sampleSize: 65536 * 32768 * 1 and 32768 * 32768 * 2 both
    // equal 2^31 and are rejected. 0xffffffff squared times 8 does not fit in 64 bits, and the
    // case checks that this overflow is reported rather than wrapping to a small size. A
    // zero-column buffer is accepted.
    const Case cases[] = {
        {UINT8, 65536, 32768, Status::sceneTooLarge},         // exactly 2^31 bytes
        {UINT16, 32768, 32768, Status::sceneTooLarge},        // 2^31 bytes
        {FLOAT64, 0xffffffffu, 0xffffffffu, Status::sceneTooLarge}, // overflows 64 bits
        {UINT8, 16, 16, Status::success},
        {UINT8, 0, 16, Status::success},
    };
    for (const Case& c : cases) {
        std::unique_ptr<BVISceneBuffer> out;
        EXPECT_EQ(BVISceneBuffer::create(BVIPixel(GRAYSCALE, 1, c.type), c.cols, c.rows, out),
                  c.status)
            << c.cols << "x" << c.rows;
        // On failure create leaves out null; it is set only on success.
        EXPECT_EQ(out != nullptr, c.status == Status::success);
    }
    // The constructor reports the same limit by throwing BVUtilException instead of returning a
    // status.
    EXPECT_EQ(thrownBy([] { BVISceneBuffer(BVIPixel(GRAYSCALE, 1, UINT8), 65536, 32768); }),
              Status::sceneTooLarge);
}

TEST(SceneBufferTest, PixelCountOfHugeWrappedPlanes)
{
    std::uint8_t plane = 0;
    void* planes[] = {&plane};
    // Wrapping allocates nothing, so the size only shows in the count.
    const BVISceneBuffer buf(BVIPixel(GRAYSCALE, 1, UINT8), 65536, 65536, planes);
    EXPECT_FALSE(buf.ownsData());
    // 65536 * 65536 is 2^32, which does not fit in the 32-bit count, so the test expects 0 from
    // it; the 64-bit variant gives the real value.
    EXPECT_EQ(buf.getTotalNumPixels(), 0u);
    EXPECT_EQ(buf.getTotalNumPixels64(), std::uint64_t{1} << 32);
}

TEST(SceneBufferTest, WindowOfBufferWritesThrough)
{
    BVISceneBuffer parent(BVIPixel(RGB, 3, UINT16), 10, 6);
    put<std::uint16_t>(parent, 5, 2, 1, 1234);
    put<std::uint16_t>(parent, 9, 5, 2, 77);

    // The window (5, 2, 5, 4) covers parent columns 5 to 9 and rows 2 to 5 and keeps the parent's
    // stride of 10. Window (4, 3) therefore maps to parent (9, 5), and window (1, 1) to parent (6,
    // 3).
    BVISceneBuffer window(parent, 5, 2, 5, 4);
    EXPECT_FALSE(window.ownsData());
    EXPECT_EQ(window.getTotalNumCols(), 10u);
    EXPECT_EQ(window.getNumCols(), 5u);
    EXPECT_EQ(window.getSampleAddress(0, 0, 1), parent.getSampleAddress(5, 2, 1));
    EXPECT_EQ(get<std::uint16_t>(window, 0, 0, 1), 1234);
    EXPECT_EQ(get<std::uint16_t>(window, 4, 3, 2), 77);

    put<std::uint16_t>(window, 1, 1, 0, 4321);
    EXPECT_EQ(get<std::uint16_t>(parent, 6, 3, 0), 4321);

    // A window of a window counts from the inner window.
    BVISceneBuffer inner(window, 1, 1, 2, 2);
    // Inner (0, 0) is window (1, 1), which is parent (6, 3), where 4321 was written.
    EXPECT_EQ(get<std::uint16_t>(inner, 0, 0, 0), 4321);
}

TEST(SceneBufferTest, WindowsThatDoNotFitThrow)
{
    BVISceneBuffer parent(BVIPixel(GRAYSCALE, 1, UINT8), 10, 6);
    struct Case {
        std::uint32_t col, row, cols, rows;
    };
    // Each window must satisfy start + size <= the parent's size. The cases are 5 + 6 > 10
    // columns, 2 + 5 > 6 rows, a start of 11 past the end even with zero size, and 0xffffffff + 2,
    // which wraps to 1 in 32 bits and must still be rejected.
    const Case bad[] = {{5, 0, 6, 1}, {0, 2, 1, 5}, {11, 0, 0, 0}, {0xffffffffu, 0, 2, 1}};
    for (const Case& c : bad)
        EXPECT_EQ(thrownBy([&] { BVISceneBuffer(parent, c.col, c.row, c.cols, c.rows); }),
                  Status::badParameter)
            << c.col << "," << c.row << " " << c.cols << "x" << c.rows;
    // An empty window exactly at the far corner and a window covering the whole parent are both
    // accepted.
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(parent, 10, 6, 0, 0); }), Status::success);
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(parent, 0, 0, 10, 6); }), Status::success);

    std::vector<std::uint8_t> plane(60);
    void* planes[] = {plane.data()};
    const BVIPixel gray(GRAYSCALE, 1, UINT8);
    // The caller-plane window form takes total columns, total rows, window column, row, columns,
    // rows and the plane array. The cases are 8 + 3 > 10 columns, 4 + 3 > 6 rows, and a null plane
    // array.
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(gray, 10, 6, 8, 0, 3, 1, planes); }),
              Status::badParameter);
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(gray, 10, 6, 0, 4, 1, 3, planes); }),
              Status::badParameter);
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(gray, 10, 6, 0, 0, 1, 1, nullptr); }),
              Status::badParameter);
    // A total column count of 5 is smaller than the 10 columns, so rows would overlap.
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(gray, 10, 6, planes, 5); }), Status::badParameter);
    void* missing[] = {nullptr};
    // A null entry in the plane array is rejected even when the array itself is present.
    EXPECT_EQ(thrownBy([&] { BVISceneBuffer(gray, 10, 6, missing); }), Status::badParameter);
}

TEST(SceneBufferTest, WindowIntoCallerPlanes)
{
    std::vector<std::uint16_t> red(8 * 5);
    std::vector<std::uint16_t> green(8 * 5);
    std::vector<std::uint16_t> blue(8 * 5);
    for (std::size_t i = 0; i < red.size(); ++i) {
        red[i] = static_cast<std::uint16_t>(i);
        green[i] = static_cast<std::uint16_t>(100 + i);
    }
    void* planes[] = {red.data(), green.data(), blue.data()};
    // Window (3, 1, 4, 3) into 8x5 caller planes: window (0, 0) is plane index 1 * 8 + 3 = 11, and
    // window (2, 2) is row 3, column 5.
    BVISceneBuffer win(BVIPixel(RGB, 3, UINT16), 8, 5, 3, 1, 4, 3, planes);
    EXPECT_EQ(win.getTotalNumCols(), 8u);
    EXPECT_EQ(get<std::uint16_t>(win, 0, 0, 0), 8 + 3);
    EXPECT_EQ(get<std::uint16_t>(win, 2, 2, 1), 100 + 3 * 8 + 5);
    put<std::uint16_t>(win, 3, 2, 2, 99);
    // Window (3, 2) is plane row 3, column 6, which is index 30 in the caller's vector, so writes
    // reach caller memory.
    EXPECT_EQ(blue[3 * 8 + 6], 99);
}

TEST(SceneBufferTest, SourceBandIndices)
{
    const BVIPixel rgba(RGBA, 4, UINT8);
    const std::uint16_t select[] = {2, 0, 3};
    // Selects source bands 2, 0 and 3 in that order. getSourceBandIndex maps a buffer band to its
    // source band, and findBandBySourceIndex maps back, giving -1 for the unselected source band
    // 1.
    const BVISceneBuffer buf(BVIPixel(rgba, select, 3), 2, 2);
    EXPECT_EQ(buf.getSourceBandIndex(0), 2);
    EXPECT_EQ(buf.getSourceBandIndex(2), 3);
    EXPECT_EQ(buf.findBandBySourceIndex(0), 1);
    EXPECT_EQ(buf.findBandBySourceIndex(3), 2);
    EXPECT_EQ(buf.findBandBySourceIndex(1), -1);
}

TEST(SceneBufferTest, FillUsesIndexFields)
{
    // Bands 2 and 0 of an RGB source take the blue and red values.
    const BVIPixel rgb(RGB, 3, UINT16);
    const std::uint16_t select[] = {2, 0};
    BVISceneBuffer buf(BVIPixel(rgb, select, 2), 3, 2);
    // fill takes, for each buffer band, the fill pixel's sample at that band's source index: band
    // 0 (source 2) gets 30 and band 1 (source 0) gets 10.
    ASSERT_EQ(buf.fill(rgbValue(UINT16, 10, 20, 30)), Status::success);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 3; ++c) {
            EXPECT_EQ(get<std::uint16_t>(buf, c, r, 0), 30);
            EXPECT_EQ(get<std::uint16_t>(buf, c, r, 1), 10);
        }

    // fillBand touches only band 1 and takes sample 0, its source index, so band 0 keeps 30.
    ASSERT_EQ(buf.fillBand(rgbValue(UINT16, 1, 2, 3), 1), Status::success);
    EXPECT_EQ(get<std::uint16_t>(buf, 2, 1, 0), 30);
    EXPECT_EQ(get<std::uint16_t>(buf, 2, 1, 1), 1);
}

TEST(SceneBufferTest, FillFailures)
{
    BVISceneBuffer buf(BVIPixel(RGB, 3, UINT8), 3, 2);
    // The fill value must match the buffer's band count and data type. fillBand rejects band 3 as
    // out of range, and for band 2 (source 2) a one-band value has no sample to supply.
    EXPECT_EQ(buf.fill(BVIPixel(GRAYSCALE, 1, UINT8)), Status::bandCountMismatch);
    EXPECT_EQ(buf.fill(BVIPixel(RGB, 3, UINT16)), Status::dataTypeMismatch);
    EXPECT_EQ(buf.fillBand(BVIPixel(RGB, 3, UINT8), 3), Status::badParameter);
    EXPECT_EQ(buf.fillBand(BVIPixel(GRAYSCALE, 1, UINT8), 2), Status::bandCountMismatch);
    BVIRowRunList runs;
    // The type check fires even though the run list is empty.
    EXPECT_EQ(buf.fillWithinRuns(runs, BVIPixel(RGB, 3, FLOAT32)), Status::dataTypeMismatch);
}

TEST(SceneBufferTest, FillOfEveryTypeOnAWindow)
{
    const BVIDataType types[] = {UINT8, SINT8, UINT16, SINT16, UINT32, SINT32, FLOAT32, FLOAT64};
    for (BVIDataType type : types) {
        BVISceneBuffer parent(BVIPixel(GRAYSCALE, 1, type), 6, 4);
        BVISceneBuffer window(parent, 1, 1, 4, 2);
        BVIPixel value(GRAYSCALE, 1, type);
        // Fractional 0.75 checks that float types keep fractions, and 100 fits every integer type
        // including SINT8. This relies on the float types ordering at or after FLOAT32 in the
        // enum.
        value.getSample(0).setValueFromDouble(type >= FLOAT32 ? 0.75 : 100.0);
        ASSERT_EQ(window.fill(value), Status::success);
        double inside = 0;
        double outside = 0;
        for (std::uint32_t r = 0; r < 4; ++r)
            for (std::uint32_t c = 0; c < 6; ++c) {
                const bool in = c >= 1 && c < 5 && r >= 1 && r < 3;
                (in ? inside : outside) += getAsDouble(parent, c, r, 0);
            }
        // The 4x2 window holds 8 samples, so the inside sum is 8 times the value and everything
        // outside stays zero.
        EXPECT_DOUBLE_EQ(inside, 8 * (type >= FLOAT32 ? 0.75 : 100.0)) << getDataTypeName(type);
        EXPECT_DOUBLE_EQ(outside, 0.0) << getDataTypeName(type);
    }
}

TEST(SceneBufferTest, FillWithinRuns)
{
    BVISceneBuffer buf(BVIPixel(GRAYSCALE, 1, UINT8), 100, 4);
    BVIRowRunList runs;
    ASSERT_EQ(runs.resize(6), Status::success);
    // Each row holds inclusive column ranges that are clipped to the buffer. Row 0's {-4, 1000}
    // covers all 100 columns, and {2, 3} marks exactly columns 2 and 3. Row 2's runs lie wholly
    // outside 0..99, row 3 has no runs, and row 5 is past the buffer's 4 rows, so none of these
    // fill anything.
    runs.setRow(0, {{-4, 1000}});
    runs.setRow(1, {{2, 3}, {50, 51}});
    runs.setRow(2, {{-9, -1}, {100, 120}});
    runs.setRow(5, {{0, 99}}); // beyond the buffer's rows
    BVIPixel value(GRAYSCALE, 1, UINT8);
    value.getSample(0).setValueFromDouble(7);
    ASSERT_EQ(buf.fillWithinRuns(runs, value), Status::success);

    auto marked = [&](std::uint32_t r) {
        std::vector<std::uint32_t> cols;
        for (std::uint32_t c = 0; c < 100; ++c)
            if (get<std::uint8_t>(buf, c, r, 0) == 7)
                cols.push_back(c);
        return cols;
    };
    EXPECT_EQ(marked(0).size(), 100u);
    EXPECT_EQ(marked(1), (std::vector<std::uint32_t>{2, 3, 50, 51}));
    EXPECT_TRUE(marked(2).empty());
    EXPECT_TRUE(marked(3).empty());
}

TEST(SceneBufferTest, ByteSwap)
{
    // Each band has its own width, so byteSwap must reverse each sample by its band's byte size
    // rather than one size for the whole buffer.
    const BVISample samples[] = {BVISample(0, BVI_COLOR_MULTISPECTRAL, UINT8),
                                 BVISample(1, BVI_COLOR_MULTISPECTRAL, UINT16),
                                 BVISample(2, BVI_COLOR_MULTISPECTRAL, UINT32),
                                 BVISample(3, BVI_COLOR_MULTISPECTRAL, FLOAT64)};
    BVISceneBuffer buf(BVIPixel(MULTISPECTRAL, 4, samples), 3, 2);
    put<std::uint8_t>(buf, 2, 1, 0, 0x12);
    put<std::uint16_t>(buf, 2, 1, 1, 0x1234);
    put<std::uint32_t>(buf, 0, 1, 2, 0x12345678u);
    put<std::uint64_t>(buf, 1, 0, 3, 0x0102030405060708ull);
    buf.byteSwap();
    // One-byte samples are unchanged, and a second swap restores the original order.
    EXPECT_EQ(get<std::uint8_t>(buf, 2, 1, 0), 0x12);
    EXPECT_EQ(get<std::uint16_t>(buf, 2, 1, 1), 0x3412);
    EXPECT_EQ(get<std::uint32_t>(buf, 0, 1, 2), 0x78563412u);
    EXPECT_EQ(get<std::uint64_t>(buf, 1, 0, 3), 0x0807060504030201ull);
    buf.byteSwap();
    EXPECT_EQ(get<std::uint16_t>(buf, 2, 1, 1), 0x1234);
}

TEST(SceneBufferTest, ImportPlanesIntoWindow)
{
    BVISceneBuffer parent(BVIPixel(RGB, 3, UINT16), 6, 4);
    BVISceneBuffer window(parent, 2, 1, 3, 2);
    std::vector<std::uint16_t> planes[3];
    const void* pointers[3];
    for (int b = 0; b < 3; ++b) {
        for (int i = 0; i < 6; ++i)
            planes[b].push_back(static_cast<std::uint16_t>(b * 100 + i + 1));
        pointers[b] = planes[b].data();
    }
    // Each source plane is packed at the window size, 3 * 2 = 6 samples per band. Parent (4, 1) is
    // window (2, 0), index 2, giving 103; parent (2, 2) is window (0, 1), index 3, giving 204.
    // Parent (5, 2) and (1, 1) lie outside the window and stay 0.
    ASSERT_EQ(window.importPlanes(pointers), Status::success);
    EXPECT_EQ(get<std::uint16_t>(parent, 2, 1, 0), 1);
    EXPECT_EQ(get<std::uint16_t>(parent, 4, 1, 1), 103);
    EXPECT_EQ(get<std::uint16_t>(parent, 2, 2, 2), 204);
    EXPECT_EQ(get<std::uint16_t>(parent, 4, 2, 2), 206);
    EXPECT_EQ(get<std::uint16_t>(parent, 5, 2, 2), 0);
    EXPECT_EQ(get<std::uint16_t>(parent, 1, 1, 0), 0);

    // A null plane array or any null entry in it returns nullPointer.
    EXPECT_EQ(window.importPlanes(nullptr), Status::nullPointer);
    const void* missing[3] = {pointers[0], nullptr, pointers[2]};
    EXPECT_EQ(window.importPlanes(missing), Status::nullPointer);
}

TEST(SceneBufferTest, ExportInterleavedAndPlanar)
{
    BVISceneBuffer parent(BVIPixel(RGB, 3, UINT8), 5, 3);
    for (std::uint16_t b = 0; b < 3; ++b)
        for (std::uint32_t r = 0; r < 3; ++r)
            for (std::uint32_t c = 0; c < 5; ++c)
                put<std::uint8_t>(parent, c, r, b, static_cast<std::uint8_t>(b * 100 + r * 10 + c));
    const BVISceneBuffer window(parent, 1, 1, 3, 2);

    // Interleaved BGR-style rows with 2 bytes of row padding.
    std::vector<std::uint8_t> out(2 * 11, 0xee);
    // The strides are in bytes: 3 per pixel, 11 per row and 1 per band, giving interleaved rows.
    // The last 2 bytes of each row are not written and keep 0xee. Window (0, 0) is parent (1, 1),
    // whose values are 11, 111 and 211.
    ASSERT_EQ(window.exportTo(out.data(), 3, 11, 1), Status::success);
    const std::vector<std::uint8_t> expected = {
        11, 111, 211, 12, 112, 212, 13, 113, 213, 0xee, 0xee,
        21, 121, 221, 22, 122, 222, 23, 123, 223, 0xee, 0xee,
    };
    EXPECT_EQ(out, expected);

    // Packed planes take the row copy path.
    std::vector<std::uint8_t> planar(3 * 6);
    // With a pixel stride of 1, row stride 3 and band stride 6, each band comes out as a packed
    // 3x2 plane.
    ASSERT_EQ(window.exportTo(planar.data(), 1, 3, 6), Status::success);
    EXPECT_EQ(planar, (std::vector<std::uint8_t>{11, 12, 13, 21, 22, 23, 111, 112, 113, 121,
                                                 122, 123, 211, 212, 213, 221, 222, 223}));
    EXPECT_EQ(window.exportTo(nullptr, 3, 9, 1), Status::nullPointer);
}

TEST(SceneBufferTest, ExportWideSamples)
{
    BVISceneBuffer buf(BVIPixel(GRAYALPHA, 2, UINT16), 2, 2);
    put<std::uint16_t>(buf, 1, 0, 0, 0xabcd);
    put<std::uint16_t>(buf, 1, 1, 1, 0x1234);
    std::vector<std::uint16_t> out(8);
    // For UINT16 the strides are still bytes: pixel 4, row 8, band 2. Sample (1, 1) band 1 lands
    // at byte 8 + 4 + 2 = 14, which is element 7.
    ASSERT_EQ(buf.exportTo(reinterpret_cast<std::uint8_t*>(out.data()), 4, 8, 2),
              Status::success);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 0, 0xabcd, 0, 0, 0, 0, 0x1234}));
}

TEST(SceneBufferTest, CopyBand)
{
    BVISceneBuffer src(BVIPixel(RGB, 3, UINT8), 4, 3);
    for (std::uint32_t r = 0; r < 3; ++r)
        for (std::uint32_t c = 0; c < 4; ++c)
            put<std::uint8_t>(src, c, r, 2, static_cast<std::uint8_t>(1 + r * 4 + c));

    BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, UINT8), 3, 5);
    // Only the overlap of the two sizes is copied, here 3 columns by 3 rows. Destination (2, 2)
    // gets 1 + 2 * 4 + 2 = 11, and destination rows 3 and 4 have no source row.
    ASSERT_EQ(dst.copyBand(0, src, 2, nullptr), Status::success);
    EXPECT_EQ(get<std::uint8_t>(dst, 0, 0, 0), 1);
    EXPECT_EQ(get<std::uint8_t>(dst, 2, 2, 0), 11);
    EXPECT_EQ(get<std::uint8_t>(dst, 2, 3, 0), 0) << "rows past the source stay";

    BVISceneBuffer masked(BVIPixel(GRAYSCALE, 1, UINT8), 4, 3);
    BVIRowRunList runs;
    ASSERT_EQ(runs.resize(2), Status::success);
    // Only the listed columns are copied, clipped to the buffer: on row 1 that is column 0 (value
    // 5) and column 3 (value 8). Row 0 has no runs and row 2 is past the run list, so both stay
    // zero.
    runs.setRow(1, {{-2, 0}, {3, 50}});
    ASSERT_EQ(masked.copyBand(0, src, 2, &runs), Status::success);
    std::vector<int> row1;
    for (std::uint32_t c = 0; c < 4; ++c)
        row1.push_back(get<std::uint8_t>(masked, c, 1, 0));
    EXPECT_EQ(row1, (std::vector<int>{5, 0, 0, 8}));
    EXPECT_EQ(get<std::uint8_t>(masked, 0, 0, 0), 0);
    EXPECT_EQ(get<std::uint8_t>(masked, 0, 2, 0), 0);

    // A destination band of 1 or a source band of 3 is out of range, and copying between UINT8 and
    // UINT16 bands is refused rather than converted.
    EXPECT_EQ(dst.copyBand(1, src, 0, nullptr), Status::badParameter);
    EXPECT_EQ(dst.copyBand(0, src, 3, nullptr), Status::badParameter);
    BVISceneBuffer wide(BVIPixel(GRAYSCALE, 1, UINT16), 3, 3);
    EXPECT_EQ(wide.copyBand(0, src, 0, nullptr), Status::dataTypeMismatch);
}

// One conversion: a value stored as from, converted to to, and read back as a double.
struct ConvertCase {
    BVIDataType from;
    BVIDataType to;
    double in;
    double out;
};

TEST(SceneBufferTest, ConvertFromClampsByValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The expected results clamp to the destination's range, truncate floats toward zero (3.9
    // becomes 3 and -3.9 becomes -3), and turn NaN into the destination minimum: 0 for UINT16 and
    // -32768 for SINT16. Same-type and widening cases keep the value exactly.
    const ConvertCase cases[] = {
        {UINT16, UINT8, 300, 255},
        {UINT16, UINT8, 7, 7},
        {UINT16, UINT16, 60000, 60000},
        {SINT16, UINT8, -5, 0},
        {SINT32, SINT8, -1000, -128},
        {SINT8, UINT32, -1, 0},
        {UINT32, SINT32, 4294967295.0, 2147483647},
        {SINT32, UINT16, 70000, 65535},
        {UINT8, FLOAT32, 200, 200},
        {SINT32, FLOAT64, -7, -7},
        {FLOAT32, UINT16, 70000.5, 65535},
        {FLOAT32, UINT16, 3.9, 3},
        {FLOAT32, UINT16, -2.5, 0},
        {FLOAT32, UINT16, nan, 0},
        {FLOAT64, SINT16, -3.9, -3},
        {FLOAT64, SINT16, nan, -32768},
        {FLOAT64, SINT16, 1e10, 32767},
        {FLOAT64, UINT32, 5e9, 4294967295.0},
        {FLOAT64, SINT32, -1e300, -2147483648.0},
        {FLOAT64, FLOAT32, 0.25, 0.25},
        {FLOAT32, FLOAT64, -1.5, -1.5},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(testing::Message() << getDataTypeName(c.from) << " -> "
                                        << getDataTypeName(c.to) << " " << c.in);
        // A wider source window than destination: only the common part moves.
        BVISceneBuffer src(BVIPixel(GRAYSCALE, 1, c.from), 3, 2);
        BVISceneBuffer dst(BVIPixel(GRAYSCALE, 1, c.to), 2, 3);
        putDouble(src, 1, 1, 0, c.in);
        putDouble(src, 2, 1, 0, 1);
        ASSERT_EQ(dst.convertFrom(src), Status::success);
        EXPECT_EQ(getAsDouble(dst, 1, 1, 0), c.out);
        // Source zero converts to destination zero. Source (2, 1) is outside the destination's two
        // columns and is not copied.
        EXPECT_EQ(getAsDouble(dst, 0, 1, 0), 0.0);
    }
}

TEST(SceneBufferTest, ConvertFromPerBand)
{
    const BVISample from[] = {BVISample(0, RED, UINT16), BVISample(1, GREEN, FLOAT32),
                              BVISample(2, BLUE, SINT8)};
    const BVISample to[] = {BVISample(0, RED, UINT8), BVISample(1, GREEN, UINT8)};
    BVISceneBuffer src(BVIPixel(RGB, 3, from), 2, 1);
    BVISceneBuffer dst(BVIPixel(MULTISPECTRAL, 2, to), 2, 1);
    putDouble(src, 0, 0, 0, 1000);
    putDouble(src, 1, 0, 1, 12.75);
    // Each band converts with its own pair of types: 1000 from UINT16 clamps to 255 in UINT8, and
    // 12.75 from FLOAT32 truncates to 12. The source's third band has no destination band and is
    // ignored.
    ASSERT_EQ(dst.convertFrom(src), Status::success);
    EXPECT_EQ(get<std::uint8_t>(dst, 0, 0, 0), 255);
    EXPECT_EQ(get<std::uint8_t>(dst, 1, 0, 1), 12);

    const BVISample invalid[] = {BVISample(0, RED, BVI_DATATYPE_INVALID)};
    BVISceneBuffer bad(BVIPixel(MULTISPECTRAL, 1, invalid), 2, 1);
    // A destination band of invalid type fails the whole conversion.
    EXPECT_EQ(bad.convertFrom(src), Status::unsupportedDataType);
}

TEST(SceneBufferTest, MoveKeepsPlanes)
{
    BVISceneBuffer a(BVIPixel(GRAYSCALE, 1, UINT8), 2, 2);
    put<std::uint8_t>(a, 1, 1, 0, 42);
    void* plane = a.getBandData(0);
    // The moved-to buffer keeps the same plane pointer and takes over ownership, so the data is
    // not copied.
    BVISceneBuffer b(std::move(a));
    EXPECT_EQ(b.getBandData(0), plane);
    EXPECT_EQ(get<std::uint8_t>(b, 1, 1, 0), 42);
    EXPECT_TRUE(b.ownsData());
}

} // namespace
