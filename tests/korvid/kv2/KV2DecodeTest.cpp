// KV2 round trips through the product writer and the reader: strip reads
// against the whole-image reference at every level, fidelity at fine
// quantisation, KV2 images inside KV4 containers, and hostile files.

#include "korvid/kv2/KV2TestSupport.h"

#include "core/Delegates.h"
#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "io/MemoryStream.h"
#include "korvid/KorvidImageReader.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/KorvidReaderTestSupport.h"
#include "korvid/KV2ImageReader.h"
#include "korvid/container/KV3Writer.h"
#include "korvid/container/KV3MetadataBlockWriter.h"
#include "korvid/kv2/KV2Huffman.h"
#include "korvid/kv2/KV2Status.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace Brevant {
namespace {

using namespace KV2Test;
using KorvidTest::openWithFactory;
using KorvidTest::StatusStackScope;
using KorvidTest::TempDir;
using KorvidTest::writeBytes;

// One file shape per case: odd sizes, levels down to a 1-pixel side,
// blocks and sub-blocks that do not divide the subbands.
struct Shape {
    // Width, height, band count, levels, block size and sub-block size of one case.
    std::uint32_t w, h, bands, levels, block, sub;
};
// Levels asked for may exceed what a side can halve, as with 6 levels on 9 rows, so the tests take
// the level count from the file header or kv2UsableLevels rather than from `levels`.
const Shape kShapes[] = {
    {1, 1, 1, 0, 4, 2},    {2, 3, 1, 3, 4, 3},     {37, 29, 1, 3, 8, 3},
    {64, 48, 3, 4, 16, 16}, {53, 71, 3, 5, 7, 4},  {45, 33, 4, 3, 12, 5},
    {130, 9, 1, 6, 32, 8},  {5, 90, 3, 6, 3, 2},
};

// Label for SCOPED_TRACE, e.g. "37x29x1 L3 B8 S3".
std::string shapeName(const Shape& s)
{
    return std::to_string(s.w) + "x" + std::to_string(s.h) + "x" + std::to_string(s.bands) + " L" +
           std::to_string(s.levels) + " B" + std::to_string(s.block) + " S" + std::to_string(s.sub);
}

// Writer options from a shape and a quantiser step; every other option keeps its default.
KV2WriterOptions optionsFor(const Shape& s, float step)
{
    KV2WriterOptions o;
    o.levels = s.levels;
    o.blockSize = s.block;
    o.subBlockSize = s.sub;
    o.step = step;
    return o;
}

// A region of the stage's image at `mag`, read with strips of `strip` rows.
Image readRegion(BVIImageStage& stage, double mag, std::int64_t x, std::int64_t y, std::uint32_t w,
                 std::uint32_t h, std::uint32_t strip, BV_STATUS expected = Status::success)
{
    // The strip height is set before each read, so every call runs with its own strip size.
    EXPECT_EQ(stage.setStripHeight(strip), Status::success);
    std::unique_ptr<BVISceneBuffer> buf;
    EXPECT_EQ(BVISceneBuffer::create(stage.getPixelProps(), w, h, buf), Status::success);
    const BV_STATUS st = stage.read(BVIScene(double(x), double(y), w, h, mag), *buf);
    EXPECT_EQ(st, expected);
    // One float per sample, band by band, each band row-major with `w` values per row.
    Image out(buf->getNumBands(), std::vector<float>(std::size_t{w} * h));
    // Each sample is read as one unsigned byte, so this helper fits only 8-bit output, which the
    // tests compare with toBytes references.
    for (std::uint16_t b = 0; b < buf->getNumBands(); ++b)
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                out[b][std::size_t{r} * w + c] = *static_cast<const std::uint8_t*>(buf->getSampleAddress(c, r, b));
    // Returned even when the read fails as `expected`, so callers may ignore the pixels.
    return out;
}

// Copies the w x h window at (x, y) from an image whose rows are `stride` values long, with no
// bounds check, so the window must lie inside. Example: stride 45 and (5, 8) start at index 8 * 45
// + 5 = 365.
Image crop(const Image& img, std::uint32_t stride, std::int64_t x, std::int64_t y, std::uint32_t w,
           std::uint32_t h)
{
    Image out(img.size(), std::vector<float>(std::size_t{w} * h));
    for (std::size_t b = 0; b < img.size(); ++b)
        for (std::uint32_t r = 0; r < h; ++r)
            for (std::uint32_t c = 0; c < w; ++c)
                out[b][std::size_t{r} * w + c] = img[b][std::size_t(y + r) * stride + std::size_t(x + c)];
    return out;
}

// PSNR in dB over all bands with peak 255: 10 log10(255² n / Σ(a - b)²). Identical images would
// divide by zero, so they give 999. Example: mean squared error 1 gives 10 log10(65025) ≈ 48.1 dB.
// Both images must have the same shape.
double psnr(const Image& a, const Image& b)
{
    double se = 0.0;
    std::size_t n = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        for (std::size_t i = 0; i < a[k].size(); ++i, ++n)
            se += (a[k][i] - b[k][i]) * (a[k][i] - b[k][i]);
    return se == 0.0 ? 999.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

// The decoder's regions, at every level, equal the whole-image reference
// bit for bit (floats before conversion).
TEST(KV2DecodeTest, RegionsEqualTheWholeImageReferenceAtEveryLevel)
{
    // Seeded, so the random regions repeat from run to run.
    std::mt19937 rng(21);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(shapeName(s));
        // A per-shape seed, so every shape gets different content.
        const Image img = makeImage(s.w, s.h, s.bands, s.w * 31 + s.h);
        const auto file = encode(optionsFor(s, 1.5f), img, s.w, s.h);
        auto stream = memoryStream(file);
        KV2FileDBInfo info;
        ASSERT_EQ(info.open(*stream), Status::success);
        // One decoder per file serves every level and region below in turn.
        KV2Decoder decoder(*stream, info, true);
        // From level 0, full size, to the file's own level count inclusive.
        for (std::uint32_t level = 0; level <= info.numLevels; ++level) {
            SCOPED_TRACE(level);
            // The whole-image reference at this level, as floats before any conversion to output
            // type.
            const Image ref = referenceDecode(file, level);
            ASSERT_FALSE(ref.empty());
            const std::uint32_t w = KV2::sizeAtLevel(s.w, level), h = KV2::sizeAtLevel(s.h, level);
            for (int trial = 0; trial < 6; ++trial) {
                // x0 lies in [0, w - 1] and x1 = x0 + (0 .. w - x0 - 1) in [x0, w - 1]; corners
                // are inclusive, so equal corners give a 1 x 1 region, and w - x0 is at least 1,
                // so the modulo never divides by zero.
                const std::int64_t x0 = rng() % w, y0 = rng() % h;
                const std::int64_t x1 = x0 + rng() % (w - x0), y1 = y0 + rng() % (h - y0);
                KV2Plane plane;
                // The plane's rows start at y0 and its columns at x0, hence the offsets in the
                // comparison.
                ASSERT_EQ(decoder.decodeRegion(level, x0, y0, x1, y1, plane), Status::success);
                for (std::uint32_t b = 0; b < s.bands; ++b)
                    for (std::int64_t y = y0; y <= y1; ++y)
                        for (std::int64_t x = x0; x <= x1; ++x)
                            ASSERT_EQ(plane.row(b, y - y0)[x - x0], ref[b][std::size_t(y * w + x)])
                                << "band " << b << " at " << x << "," << y;
            }
        }
    }
}

// Through the front end: random scenes and strip heights at every
// magnification the file offers read what the reference gives.
TEST(KV2DecodeTest, StripReadsEqualTheReference)
{
    StatusStackScope stack;
    TempDir dir;
    std::mt19937 rng(7);
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(shapeName(s));
        const Image img = makeImage(s.w, s.h, s.bands, s.w + 3 * s.h);
        // Step 2.0 and a seed that differs from the region test's.
        const auto file = encode(optionsFor(s, 2.0f), img, s.w, s.h);
        const std::string path = dir.file("shape.kv2");
        writeBytes(path, file);
        BV_STATUS status = Status::success;
        auto stage = openWithFactory(path, false, status);
        ASSERT_EQ(status, Status::success);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->getWidth(), s.w);
        EXPECT_EQ(stage->getHeight(), s.h);
        EXPECT_EQ(stage->getPixelProps().getNumSamples(), s.bands);
        // The level count the reader actually offers; its least magnification is 2^-levels, e.g.
        // 0.125 for 3 levels.
        const std::uint32_t levels = kv2UsableLevels(s.w, s.h, s.levels);
        EXPECT_EQ(stage->getMinMagnification(), std::ldexp(1.0, -int(levels)));
        for (std::uint32_t level = 0; level <= levels; ++level) {
            SCOPED_TRACE(level);
            const std::uint32_t w = KV2::sizeAtLevel(s.w, level), h = KV2::sizeAtLevel(s.h, level);
            const Image ref = toBytes(referenceDecode(file, level), w, h);
            // Level n is read at magnification 2^-n, e.g. 0.25 at level 2.
            const double mag = std::ldexp(1.0, -int(level));
            // The whole level with a random strip height from 1 to 70, then four random crops with
            // heights 1 to 40, each against the reference.
            EXPECT_EQ(readRegion(*stage, mag, 0, 0, w, h, 1 + rng() % 70), ref);
            for (int trial = 0; trial < 4; ++trial) {
                const std::uint32_t x = rng() % w, y = rng() % h;
                // cw lies in [1, w - x] and ch in [1, h - y], so each crop fits inside the level.
                const std::uint32_t cw = 1 + rng() % (w - x), ch = 1 + rng() % (h - y);
                EXPECT_EQ(readRegion(*stage, mag, x, y, cw, ch, 1 + rng() % 40), crop(ref, w, x, y, cw, ch));
            }
        }
        // Above full resolution pixels repeat.
        const Image full = toBytes(referenceDecode(file, 0), s.w, s.h);
        // Magnification 2 over a 2w x 2h scene, read in strips of 5 rows.
        const Image twice = readRegion(*stage, 2.0, 0, 0, 2 * s.w, 2 * s.h, 5);
        // Every source pixel fills a 2 x 2 block: output (x, y) takes source (x / 2, y / 2), e.g.
        // (5, 3) takes (2, 1).
        for (std::uint32_t b = 0; b < s.bands; ++b)
            for (std::uint32_t y = 0; y < 2 * s.h; ++y)
                for (std::uint32_t x = 0; x < 2 * s.w; ++x)
                    ASSERT_EQ(twice[b][std::size_t{y} * 2 * s.w + x], full[b][std::size_t{y / 2} * s.w + x / 2]);
    }
}

// A window at a level offset: the stage is that part of the coded image
// at that level, at every magnification below it too.
TEST(KV2DecodeTest, WindowAndLevelOffsetSelectThePartShown)
{
    StatusStackScope stack;
    TempDir dir;
    const std::uint32_t w = 90, h = 70;
    const Image img = makeImage(w, h, 3, 17);
    KV2WriterOptions o;
    o.levels = 4;
    o.blockSize = 16;
    // Level offset 1: the stage starts at level 1 of the coded image, 45 x 35 for 90 x 70.
    o.levelOffset = 1;
    o.window = std::array<std::uint32_t, 4>{5, 8, 38, 30}; // at level 1 (45 x 35)
    const auto file = encode(o, img, w, h);
    const std::string path = dir.file("window.kv2");
    writeBytes(path, file);
    BV_STATUS status = Status::success;
    auto stage = openWithFactory(path, false, status);
    ASSERT_EQ(status, Status::success);
    // Window corners are inclusive: 38 - 5 + 1 = 34 columns and 30 - 8 + 1 = 23 rows.
    EXPECT_EQ(stage->getWidth(), 34u);
    EXPECT_EQ(stage->getHeight(), 23u);
    // Four coded levels less the offset of one leave three below the stage's full size: 2^-3 =
    // 0.125.
    EXPECT_EQ(stage->getMinMagnification(), 0.125);
    for (std::uint32_t level = 0; level <= 3; ++level) {
        SCOPED_TRACE(level);
        // Stage level n is coded level n + 1, so the reference is that level's whole image.
        const std::uint32_t lw = KV2::sizeAtLevel(w, level + 1), lh = KV2::sizeAtLevel(h, level + 1);
        const Image ref = toBytes(referenceDecode(file, level + 1), lw, lh);
        // The window at the stage level, rounded up by the +1: level 0 gives 34 x 23 at (5, 8),
        // level 2 gives 9 x 6 cropped at (5 >> 2, 8 >> 2) = (1, 2).
        const std::uint32_t cw = (33u >> level) + 1, ch = (22u >> level) + 1;
        EXPECT_EQ(readRegion(*stage, std::ldexp(1.0, -int(level)), 0, 0, cw, ch, 9),
                  crop(ref, lw, 5 >> level, 8 >> level, cw, ch));
    }
    // Scenes reaching past the window are refused (by the stage protocol
    // before the decoder sees them).
    readRegion(*stage, 1.0, 1, 0, 34, 23, 9, Status::sceneOutOfRange);
}

// The interrupt delegate is asked after every output line.
TEST(KV2DecodeTest, AnInterruptStopsTheReadWithinAStrip)
{
    StatusStackScope stack;
    TempDir dir;
    const std::string path = dir.file("interrupt.kv2");
    writeBytes(path, encode(KV2WriterOptions{}, makeImage(20, 30, 1, 4), 20, 30));
    BV_STATUS status = Status::success;
    auto stage = openWithFactory(path, false, status);
    ASSERT_EQ(status, Status::success);
    // The factory returns a KorvidImageReader; the interrupt goes on its single image stage.
    auto* reader = dynamic_cast<KorvidImageReader*>(stage.get());
    ASSERT_NE(reader, nullptr);
    // Counts calls and returns interrupted from call number stopAt onwards.
    struct Counter : BVIInterruptDelegate {
        int calls = 0;
        int stopAt = 0;
        BV_STATUS checkInterrupt() override { return ++calls >= stopAt ? KV2Status::interrupted : 0; }
    };
    Counter counter;
    // Far above the lines of one read, so the first read counts calls without being stopped.
    counter.stopAt = 1000;
    BVIImageStage* single = reader->getSingleImage();
    single->setInterruptDelegate(&counter);
    // Strip height 64 exceeds the 30 rows, so the whole read is one strip.
    readRegion(*single, 1.0, 0, 0, 20, 30, 64);
    EXPECT_GE(counter.calls, 30); // one strip, 30 lines
    const int lines = counter.calls;
    counter.calls = 0;
    // Stops five calls short of a full read's count, which lies inside that single strip.
    counter.stopAt = lines - 5;
    // The read must end with the delegate's own status.
    readRegion(*single, 1.0, 0, 0, 20, 30, 64, KV2Status::interrupted);
    EXPECT_LT(counter.calls, lines); // stopped inside the strip
    // The counter is a local, so the stage must not keep a pointer to it past the test.
    single->setInterruptDelegate(nullptr);
}

// Fine quantisation keeps every band count close to its source.
TEST(KV2DecodeTest, RoundTripStaysWithinThePsnrBound)
{
    StatusStackScope stack;
    TempDir dir;
    // Band count, quantiser step and the least PSNR accepted.
    struct Case { std::uint32_t bands; float step; double bound; };
    // Step 0.5 for 1, 3 and 4 bands, with 48 dB for grey and 45 with colour, and a coarse step 8
    // with a 30 dB bound.
    for (const Case c : {Case{1, 0.5f, 48.0}, Case{3, 0.5f, 45.0}, Case{4, 0.5f, 45.0},
                         Case{3, 8.0f, 30.0}}) {
        SCOPED_TRACE(testing::Message() << c.bands << " bands, step " << c.step);
        const std::uint32_t w = 97, h = 83;
        const Image img = makeImage(w, h, c.bands, 99 + c.bands);
        KV2WriterOptions o;
        o.levels = 4;
        o.blockSize = 32;
        o.step = c.step;
        // One path for every case; each case writes its own file there before opening it.
        const std::string path = dir.file("rt.kv2");
        writeBytes(path, encode(o, img, w, h));
        BV_STATUS status = Status::success;
        auto stage = openWithFactory(path, false, status);
        ASSERT_EQ(status, Status::success);
        // Full size; readRegion gives byte values, which psnr compares with the float source.
        const Image back = readRegion(*stage, 1.0, 0, 0, w, h, 64);
        const double p = psnr(img, back);
        // Prints the measured value so the margin over the bound shows in the test log.
        std::printf("KV2 round trip: %u bands, step %.2f: PSNR %.2f dB\n", c.bands, double(c.step), p);
        EXPECT_GE(p, c.bound);
    }
}

// The same KV2 bytes inside a KV4 container decode as the .kv2 file does.
TEST(KV2DecodeTest, KV2InsideAKV4ContainerDecodesAsTheFile)
{
    StatusStackScope stack;
    TempDir dir;
    const Image img = makeImage(77, 61, 3, 5);
    KV2WriterOptions o;
    o.levels = 3;
    o.blockSize = 16;
    const auto file = encode(o, img, 77, 61);
    const std::string alone = dir.file("alone.kv2");
    writeBytes(alone, file);
    // Both container generations wrap the same KV2 bytes.
    for (const KorvidGeneration gen : {KorvidGeneration::KV4, KorvidGeneration::KV3}) {
        auto memory = createMemoryStream();
        // A signature followed by one KV2 packet with id 0 forms the whole container.
        KV3ContainerWriter writer(*memory);
        ASSERT_EQ(writer.writeSignature(gen), Status::success);
        ASSERT_EQ(writer.writeKV2Packet(0, file), Status::success);
        const auto data = memory->getData();
        const std::string inside = dir.file(gen == KorvidGeneration::KV4 ? "inside.kv4" : "inside.kv3");
        writeBytes(inside, {data.begin(), data.end()});
        BV_STATUS status = Status::success;
        auto a = openWithFactory(alone, false, status);
        ASSERT_EQ(status, Status::success);
        auto b = openWithFactory(inside, false, status);
        ASSERT_EQ(status, Status::success);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->getWidth(), 77u);
        for (std::uint32_t level = 0; level <= 3; ++level) {
            const double mag = std::ldexp(1.0, -int(level));
            const std::uint32_t w = KV2::sizeAtLevel(77, level), h = KV2::sizeAtLevel(61, level);
            // The two sides use strip heights 13 and 64, so strip handling must not change the
            // pixels either.
            EXPECT_EQ(readRegion(*b, mag, 0, 0, w, h, 13), readRegion(*a, mag, 0, 0, w, h, 64));
        }
    }
}

// Metadata: NO_DITHER turns the dither off on both sides.
TEST(KV2DecodeTest, NoDitherRecordTurnsTheDitherOff)
{
    StatusStackScope stack;
    TempDir dir;
    const Image img = makeImage(40, 30, 1, 8);
    for (bool dither : {true, false}) {
        KV2WriterOptions o;
        o.levels = 2;
        o.step = 6.0f;
        // The option alone; without dither the file also carries the metadata record set below.
        o.dither = dither;
        if (!dither) {
            // IMAGE::NO_DITHER = 1 in the file's classical metadata block.
            BVIMetadataDatabase db;
            const std::uint8_t one = 1;
            ASSERT_EQ(db.addRecord(BVIMetadataRecord("IMAGE::NO_DITHER", BVI_METADATA_UINT8, &one)),
                      Status::success);
            ASSERT_EQ(writeClassicalMetadataBlock(db, o.metadata), Status::success);
        }
        const auto file = encode(o, img, 40, 30);
        const std::string path = dir.file("md.kv2");
        writeBytes(path, file);
        BV_STATUS status = Status::success;
        auto stage = openWithFactory(path, false, status);
        ASSERT_EQ(status, Status::success);
        auto* reader = dynamic_cast<KorvidImageReader*>(stage.get());
        ASSERT_NE(reader, nullptr);
        auto* kv2 = dynamic_cast<KV2ImageReader*>(reader->getSingleImage());
        ASSERT_NE(kv2, nullptr);
        // The reader reports dither exactly as the file declares it.
        EXPECT_EQ(kv2->isDithered(), dither);
        // Reads equal the reference decode with the same dither setting.
        EXPECT_EQ(readRegion(*stage, 1.0, 0, 0, 40, 30, 7), toBytes(referenceDecode(file, 0, dither), 40, 30));
        // They differ from the other setting, so at step 6 dither changes pixels and the two cases
        // can be told apart.
        EXPECT_NE(readRegion(*stage, 1.0, 0, 0, 40, 30, 7), toBytes(referenceDecode(file, 0, !dither), 40, 30));
    }
}

// Status of opening and reading a corner of the image at full and least
// resolution; must never crash or hang.
BV_STATUS openAndRead(const std::vector<std::uint8_t>& bytes)
{
    // A reader over a memory copy of the bytes; the first non-zero status from initialising,
    // sizing, buffer creation or reading is returned.
    BVIReference<KV2ImageReader> reader(new KV2ImageReader());
    BV_STATUS st = reader->initialize(nullptr, memoryStream(bytes), false, nullptr,
                                      KorvidMemoryUsage::AUTO, KorvidStreamUsage::TRANSIENT);
    if (st)
        return st;
    // Full size and the least magnification the file reports, touching both the finest and the
    // coarsest data.
    for (double mag : {1.0, reader->getMinMagnification()}) {
        std::uint32_t w = 0, h = 0;
        if ((st = reader->getDimensionsAtMagnification(mag, w, h)))
            return st;
        // At most a 64 x 64 corner, keeping each call cheap even when a corrupt header claims a
        // huge size.
        w = std::min(w, 64u);
        h = std::min(h, 64u);
        std::unique_ptr<BVISceneBuffer> buf;
        if ((st = BVISceneBuffer::create(reader->getPixelProps(), w, h, buf)))
            return st;
        (void)reader->setStripHeight(16);
        if ((st = reader->read(BVIScene(0, 0, w, h, mag), *buf)))
            return st;
    }
    return Status::success;
}

// A 9 x 7 image with 2 levels, 4-pixel blocks and 3-pixel sub-blocks: several blocks and
// sub-blocks in a file small enough to cut at every byte.
std::vector<std::uint8_t> smallFile(std::uint32_t bands)
{
    KV2WriterOptions o;
    o.levels = 2;
    o.blockSize = 4;
    o.subBlockSize = 3;
    o.step = 3.0f;
    return encode(o, makeImage(9, 7, bands, 3), 9, 7);
}

TEST(KV2DecodeTest, EveryTruncationGivesAStatus)
{
    for (std::uint32_t bands : {1u, 3u}) {
        const auto file = smallFile(bands);
        // The uncut file must read, so every failure below comes from the cut.
        ASSERT_EQ(openAndRead(file), Status::success);
        // Every prefix length from 0 to size - 1.
        for (std::size_t n = 0; n < file.size(); ++n) {
            const std::vector<std::uint8_t> cut(file.begin(), file.begin() + std::ptrdiff_t(n));
            // The last two bytes end the file and carry no data; the one
            // before may be a stuffed zero.
            if (n + 3 < file.size())
                EXPECT_NE(openAndRead(cut), Status::success) << n;
            else
                (void)openAndRead(cut);
        }
    }
}

TEST(KV2DecodeTest, SeededByteFlipsGiveStatusesOrImages)
{
    const auto file = smallFile(3);
    std::mt19937 rng(2021);
    // 3000 seeded trials, each flipping 1 to 4 single bits at random positions; the result is
    // ignored, so only a crash or hang fails the test.
    for (int trial = 0; trial < 3000; ++trial) {
        auto bad = file;
        const int flips = 1 + int(rng() % 4);
        for (int i = 0; i < flips; ++i)
            bad[rng() % bad.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        (void)openAndRead(bad);
    }
}

// Named faults at named places of a real file.
TEST(KV2DecodeTest, HostileFieldsGiveTheirStatuses)
{
    // Positions below come from parsing this real file, so each mutation hits its intended field.
    const auto file = smallFile(1);
    auto stream = memoryStream(file);
    KV2FileDBInfo info;
    ASSERT_EQ(info.open(*stream), Status::success);
    const KV2SubbandInfo& sb0 = info.subbands[0];
    const std::size_t rec = sb0.offset + 8;                     // first block record
    const std::size_t band = std::size_t(sb0.bandStart[0]);     // its band data
    // Band data opens with a 2-byte marker and 16 code-length counts; the symbol bytes follow
    // them.
    const std::size_t afterBits = band + 18;
    // The counts sum to the number of symbol bytes, so the step float starts right after them;
    // oneSubBlockFile's counts, for instance, sum to 4.
    std::size_t symbols = 0;
    for (int i = 0; i < 16; ++i)
        symbols += file[band + 2 + std::size_t(i)];
    const std::size_t stepAt = afterBits + symbols;
    // Writes v big-endian, e.g. 0x01020304 as 01 02 03 04.
    auto put32 = [](std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>&)> mutate;
        BV_STATUS expected;
    };
    // Offsets follow the layout oneSubBlockFile builds: band count at 7, first subband offset at
    // 23, block count at subband + 4, a block record's band data offset at rec and bounds at rec +
    // 4, 8, 12; after the step come sub-block width, height and sub-block offsets. Two count bytes
    // of 255 exceed 256 codes, and three 1-bit codes cannot exist in a prefix code.
    const Case cases[] = {
        {"no magic", [](auto& f) { f[0] = 'x'; }, KV2Status::notKV2},
        {"version 1.2", [](auto& f) { f[4] = 1; f[5] = 2; }, KV2Status::unsupportedVersion},
        {"version 2", [](auto& f) { f[4] = 2; }, KV2Status::unsupportedVersion},
        {"two bands", [&](auto& f) { put32(f, 7, 2); }, Status::korvidUnsupportedColorSpace},
        {"subband past the file", [&](auto& f) { put32(f, 23, 0x7fffff00u); }, KV2Status::readError},
        {"subband over the header", [&](auto& f) { put32(f, 23, 10); }, KV2Status::badMarker},
        {"subband marker", [&](auto& f) { f[sb0.offset + 1] = 0xAB; }, KV2Status::badMarker},
        {"x0 > x1", [&](auto& f) { put32(f, rec + 4, 3); put32(f, rec + 12, 1); }, KV2Status::blockLargerThanSubband},
        {"negative bound", [&](auto& f) { put32(f, rec + 8, 0xffffffffu); }, KV2Status::blockLargerThanSubband},
        {"bound past the subband", [&](auto& f) { put32(f, rec + 12, 1000); }, KV2Status::blockLargerThanSubband},
        {"huge block count", [&](auto& f) { put32(f, sb0.offset + 4, 0x10000000u); }, KV2Status::readError},
        {"band before its record", [&](auto& f) { put32(f, rec, sb0.offset + 2); }, KV2Status::badMarker},
        {"band data marker", [&](auto& f) { f[band + 1] = 0; }, KV2Status::badMarker},
        {"BITS past 256", [&](auto& f) { f[band + 2 + 15] = 255; f[band + 2 + 14] = 255; }, KV2Status::decodeError},
        {"code length overflow", [&](auto& f) { f[band + 2] = 3; }, KV2Status::decodeError},
        {"NaN step", [&](auto& f) { put32(f, stepAt, 0x7fc00000u); }, KV2Status::decodeError},
        {"infinite step", [&](auto& f) { put32(f, stepAt, 0x7f800000u); }, KV2Status::decodeError},
        {"sub-block width 0", [&](auto& f) { put32(f, stepAt + 4, 0); }, KV2Status::decodeError},
        {"sub-block height 0", [&](auto& f) { put32(f, stepAt + 8, 0); }, KV2Status::decodeError},
        {"sub-blocks past the data", [&](auto& f) { put32(f, stepAt + 4, 1); put32(f, stepAt + 8, 1); }, KV2Status::decodeError},
        {"sub-block marker", [&](auto& f) { f[be32(f, stepAt + 12) + 1] = 0xA4; }, KV2Status::badSubBlockMarker},
        {"sub-block out of order", [&](auto& f) { put32(f, stepAt + 12, be32(f, stepAt + 16) + 1); }, KV2Status::decodeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = file;
        c.mutate(bad);
        // Each mutation must give its own status, not just any failure.
        EXPECT_EQ(openAndRead(bad), c.expected);
    }
}

// Blocks of one subband that overlap are refused when the tables are read.
TEST(KV2DecodeTest, OverlappingBlocksAreRefused)
{
    KV2WriterOptions o;
    o.levels = 1;
    // Block size 2 on an 8 x 8 image at one level gives subband 0 several blocks.
    o.blockSize = 2;
    auto file = encode(o, makeImage(8, 8, 1, 1), 8, 8);
    auto stream = memoryStream(file);
    KV2FileDBInfo info;
    ASSERT_EQ(info.open(*stream), Status::success);
    ASSERT_GE(info.subbands[0].blocks.size(), 2u);
    // Block 1 of subband 0 takes block 0's bounds.
    const std::size_t rec = info.subbands[0].offset + 8, size = (1 + 4) * 4;
    // Copies block 0's 16 bound bytes over block 1's.
    std::copy_n(file.begin() + std::ptrdiff_t(rec + 4), 16, file.begin() + std::ptrdiff_t(rec + size + 4));
    auto bad = memoryStream(file);
    KV2FileDBInfo again;
    // Refused while the tables are read, before anything is decoded.
    EXPECT_EQ(again.open(*bad), KV2Status::badMarker);
}

// A 1-band, 0-level, 300 x 1 image: one block, one sub-block whose bits
// `code` writes. Every symbol used has a 2-bit code: 102 = 00, 106 = 01,
// 180 = 10, 0 = 11.
std::vector<std::uint8_t> oneSubBlockFile(const std::function<void(KV2BitWriter&)>& code,
                                          std::vector<std::uint8_t> rawData = {})
{
    const std::uint32_t w = 300;
    // Magic, version bytes 1 and 1 (the bytes the version cases change), then a zero byte; every
    // 32-bit field after this is big-endian.
    std::vector<std::uint8_t> f = {'k', 'o', 'r', 'v', 1, 1, 0};
    auto put = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f.push_back(std::uint8_t(v >> (24 - 8 * i)));
    };
    auto patch = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            f[at + std::size_t(i)] = std::uint8_t(v >> (24 - 8 * i));
    };
    // 1 band, 0 levels, width 300 and height 1, then the subband offset.
    put(1); put(0); put(w); put(1);
    const std::size_t offsetAt = f.size();
    // Placeholder, patched once the subband's position is known.
    put(0);
    // Two bytes the offset skips: it is patched to point past them, at the subband.
    f.push_back(0xFF); f.push_back(0xD3);
    patch(offsetAt, std::uint32_t(f.size()));
    // Subband marker and two zero bytes, then the block count of 1.
    f.insert(f.end(), {0xFF, 0xAC, 0, 0});
    put(1);
    const std::size_t bandAt = f.size();
    // Block record: band data offset, patched next, then inclusive bounds x0 = 0, y0 = 0, x1 =
    // 299, y1 = 0.
    put(0); put(0); put(0); put(w - 1); put(0);
    patch(bandAt, std::uint32_t(f.size()));
    // Band data marker and 16 counts: four codes of length 2 and none of any other length.
    f.insert(f.end(), {0xFF, 0xAA, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The four symbols, which take the codes 00, 01, 10 and 11 in this order.
    f.insert(f.end(), {102, 106, 180, 0});
    // Step 1.0, one sub-block of 300 x 1, then its offset, patched to the byte that follows.
    put(std::bit_cast<std::uint32_t>(1.0f)); put(w); put(1);
    const std::size_t subAt = f.size();
    put(0);
    patch(subAt, std::uint32_t(f.size()));
    // Sub-block marker; `rawData` goes in verbatim after it, before the coded bits.
    f.insert(f.end(), {0xFF, 0xA3});
    f.insert(f.end(), rawData.begin(), rawData.end());
    KV2BitWriter bw(f);
    code(bw);
    bw.flush();
    // End marker; the truncation test relies on these last two bytes carrying no data.
    f.insert(f.end(), {0xFF, 0xD9});
    return f;
}

// Opens the file, decodes row 0 of level 0 across the whole width and copies it out; a failing
// status returns at once and leaves `row` untouched.
BV_STATUS decodeRow(const std::vector<std::uint8_t>& f, std::vector<float>& row)
{
    auto stream = memoryStream(f);
    KV2FileDBInfo info;
    if (BV_STATUS st = info.open(*stream))
        return st;
    KV2Decoder decoder(*stream, info, false);
    KV2Plane plane;
    if (BV_STATUS st = decoder.decodeRegion(0, 0, 0, info.width - 1, 0, plane))
        return st;
    row.assign(plane.row(0, 0), plane.row(0, 0) + info.width);
    return Status::success;
}

TEST(KV2DecodeTest, SymbolsDecodeAsDefined)
{
    // -5, 258 zeros, 0, -1, 39 zeros.
    const auto f = oneSubBlockFile([](KV2BitWriter& bw) {
        // Per the expected row: 102 with an 8-bit 5 gives -5, 106 with 16-bit 258 gives 258 zeros,
        // 180 one zero, 102 with 1 gives -1 and 106 with 39 the final run; 1 + 258 + 1 + 1 + 39 =
        // 300.
        bw.put(0b00, 2); bw.put(5, 8);
        bw.put(0b01, 2); bw.put(0x0102, 16);
        bw.put(0b10, 2);
        bw.put(0b00, 2); bw.put(1, 8);
        bw.put(0b01, 2); bw.put(39, 16);
    });
    std::vector<float> row;
    ASSERT_EQ(decodeRow(f, row), Status::success);
    std::vector<float> expected(300, 0.0f);
    // Traced: -5 becomes (-5 + 0.44) * 1 - 0.5 = -5.06 and -1 becomes -1.06; zeros stay 0.
    expected[0] = (-5.0f + 0.44f) * 1.0f - 1.0f / 2.0f;
    expected[260] = (-1.0f + 0.44f) * 1.0f - 1.0f / 2.0f;
    EXPECT_EQ(row, expected);

    // A run past the end of the sub-block is refused; so are bits that run out.
    EXPECT_EQ(decodeRow(oneSubBlockFile([](KV2BitWriter& bw) { bw.put(0b01, 2); bw.put(301, 16); }), row),
              KV2Status::decodeError);
    // A run of 200 leaves 100 of the 300 values with no bits to supply them.
    EXPECT_EQ(decodeRow(oneSubBlockFile([](KV2BitWriter& bw) { bw.put(0b01, 2); bw.put(200, 16); }), row),
              KV2Status::decodeError);

    // A sub-block starting 0xFF 0xA3 0xFF 0x01 has no coefficients.
    ASSERT_EQ(decodeRow(oneSubBlockFile([](KV2BitWriter& bw) { bw.put(0b00, 2); }, {0xFF, 0x01}), row),
              Status::success);
    // The 2-bit symbol coded after the raw bytes is never used: the whole row is zero.
    EXPECT_EQ(row, std::vector<float>(300, 0.0f));
}

TEST(KV2DecodeTest, OutputTypesAndTheFourBandFloatRefusal)
{
    // One pixel with Y = 100 and the other three bands 0.
    const float y[] = {100.0f}, i[] = {0.0f}, q[] = {0.0f}, k[] = {0.0f};
    const float* bands4[] = {y, i, q, k};
    const std::uint32_t col[] = {0};
    float out[4];
    void* dst[] = {&out[0], &out[1], &out[2], &out[3]};
    // Four bands cannot be converted to FLOAT32.
    EXPECT_EQ(KV2Decoder::convertRow(bands4, col, FLOAT32, dst), KV2Status::badColorConversion);
    // The first three bands alone convert to float; Y = 100 gives 100.5 in band 0.
    EXPECT_EQ(KV2Decoder::convertRow(std::span(bands4, 3), col, FLOAT32, dst), Status::success);
    EXPECT_EQ(out[0], 100.5f);
    // SINT16 output is refused for these bands.
    EXPECT_EQ(KV2Decoder::convertRow(std::span(bands4, 3), col, SINT16, dst), Status::unsupportedDataType);
    std::uint16_t wide[4];
    void* wdst[] = {&wide[0], &wide[1], &wide[2], &wide[3]};
    // Four bands convert to UINT16; band 0 comes out 0 and band 3 full scale.
    EXPECT_EQ(KV2Decoder::convertRow(bands4, col, UINT16, wdst), Status::success);
    // Y = 100 with k = 0 in 16 bits: all of the grey goes to K.
    EXPECT_EQ(wide[3], 65535u);
    EXPECT_EQ(wide[0], 0u);
}

} // namespace
} // namespace Brevant
