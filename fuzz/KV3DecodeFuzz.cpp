// Decoding of damaged KV3/KV4 files: small valid files are written in
// memory once, then the input picks one, changes bytes of it, and regions
// of it are read through container, plane source and decoder tool, with one
// or several worker threads. Any status is fine; crashes and hangs are not.
//
// Input: byte 0 picks the file, the worker threads and the memory model;
// byte 1 the scenes; bytes 2-3 a length to cut the file to (0 keeps it);
// then groups of 3 bytes (big-endian offset, value) to store into the file.

#include "core/Pixel.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3Container.h"
#include "korvid/decode/KV3DecoderTool.h"
#include "korvid/container/KV3ImageInfo.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/planes/KV3PlaneWriter.h"
#include "korvid/container/KV3Signature.h"
#include "korvid/container/KV3Writer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

using namespace Brevant;

namespace {

// One base file: its image shape and the codec settings, where version and kind go to both the
// plane writer and the planeset packet, and window asks for a cropped window with a level offset.
struct Variant {
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t levels;
    std::uint16_t blockSize;
    std::uint16_t bands;
    std::uint8_t transform;
    std::int32_t version;
    std::int32_t kind;
    bool window;
};

// Fields in declaration order; for example, the second entry is a 37 x 30 image with 3 levels,
// 8-pixel blocks, 3 bands, transform code 7, version 1, kind 2 and no window.
const Variant kVariants[] = {
    {40, 33, 2, 8, 1, 254, 5, 0, false},
    {37, 30, 3, 8, 3, 7, 1, 2, false},
    {48, 40, 2, 16, 3, 254, 5, 2, true},
    {30, 29, 1, 4, 4, 4, 1, 3, false},
};

// Segments of random bytes: arbitrary input for the block decoder, and
// planes 1 to 31 only so that most blocks get decoded.
std::vector<std::uint8_t> makeFile(const Variant& v, std::uint32_t seed)
{
    KV3ImageInfo info;
    info.width = v.width;
    info.height = v.height;
    info.numLevels = v.levels;
    info.blockSize = v.blockSize;
    info.numBands = v.bands;
    info.precision = 32;
    info.dataTypeCode = getKV3DataTypeCode(UINT8);
    info.dynamicRangeMin = 0;
    info.dynamicRangeMax = 255;
    // Color code 1 for one band and 10 for three; any other count, here only the four-band
    // variant, gets 12.
    info.colorCode = v.bands == 1 ? 1 : v.bands == 3 ? 10 : 12;
    info.colorTransformCode = v.transform;
    // By default the window covers the whole image with inclusive corners: for 40 x 33 that is
    // 0..39 by 0..32.
    info.windowX1 = static_cast<std::int32_t>(v.width - 1);
    info.windowY1 = static_cast<std::int32_t>(v.height - 1);
    if (v.window) {
        info.levelOffset = 1;
        info.windowX0 = 3;
        info.windowY0 = 2;
        info.windowX1 = 19;
        info.windowY1 = 17;
        info.hasWindow = true;
    }
    // A failure here, or anywhere below, yields an empty file, which the entry point rejects
    // before decoding.
    if (computeSubbandTable(info) != 0)
        return {};
    KV3PlaneWriter planes;
    if (planes.initialize(info, v.version, v.kind) != 0)
        return {};
    planes.setRasterBlockCount(2);
    // A fixed seed makes each variant's file the same on every run, so inputs found by the fuzzer
    // stay reproducible.
    std::mt19937 rng(seed);
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
        const std::uint32_t blocks = info.subbands[s].blockRows * info.subbands[s].blockColumns;
        for (std::uint32_t j = 0; j < blocks; ++j)
            for (std::uint16_t b = 0; b < info.numBands; ++b) {
                // About one block and band pair in five gets no segments.
                if (rng() % 5 == 0)
                    continue;
                // For example, a draw of 3 for the first plane and 5 for the length gives first 15
                // and end 21, so planes 15 to 20 get segments.
                const std::uint32_t first = 12 + rng() % 10;
                const std::uint32_t end =
                    std::min<std::uint32_t>(32, first + 1 + static_cast<std::uint32_t>(rng() % 8));
                for (std::uint32_t p = first; p < end; ++p) {
                    KV3PlaneSegment seg;
                    // Each segment holds 0 to 23 random bytes, and about a third of them are
                    // marked raw.
                    seg.data.resize(rng() % 24);
                    for (auto& byte : seg.data)
                        byte = static_cast<std::uint8_t>(rng());
                    seg.raw = rng() % 3 == 0;
                    (void)planes.setSegment({static_cast<std::uint8_t>(s), j, b,
                                             static_cast<std::uint8_t>(p)},
                                            std::move(seg));
                }
            }
    }
    auto stream = createMemoryStream();
    if (!stream)
        return {};
    KV3ContainerWriter writer(*stream);
    if (writer.writeSignature(KorvidGeneration::KV3) != 0 || writer.writeHeaderPacket(info) != 0)
        return {};
    // The plane data is written with offsets relative to the planeset packet's header, hence the
    // difference between the two planned positions.
    const KV3PlanesetPlacement place = writer.planPlaneset(info.imageId);
    std::vector<std::uint8_t> data;
    if (planes.writePlaneData(place.planeDataPosition - place.headerPosition, data) != 0 ||
        writer.writePlanesetPacket(info.imageId, static_cast<std::uint8_t>(v.version),
                                   static_cast<std::uint8_t>(v.kind), data) != 0)
        return {};
    const auto bytes = stream->getData();
    return {bytes.begin(), bytes.end()};
}

// Built once per process on first call, with seeds 1 to 4 in the order of the variants.
const std::vector<std::vector<std::uint8_t>>& baseFiles()
{
    static const std::vector<std::vector<std::uint8_t>> files = [] {
        std::vector<std::vector<std::uint8_t>> out;
        std::uint32_t seed = 1;
        for (const Variant& v : kVariants)
            out.push_back(makeFile(v, seed++));
        return out;
    }();
    return files;
}

// Reads one scene into a buffer of the tool's pixel layout, raising a zero or negative extent to 1
// and skipping scenes over 4096 pixels in either direction; the read status is ignored.
void readScene(KV3DecoderTool& tool, const BVIScene& scene)
{
    std::unique_ptr<BVISceneBuffer> buf;
    const auto cols = static_cast<std::uint32_t>(std::max<std::int64_t>(scene.getNumCols(), 1));
    const auto rows = static_cast<std::uint32_t>(std::max<std::int64_t>(scene.getNumRows(), 1));
    if (cols > 4096 || rows > 4096)
        return;
    if (BVISceneBuffer::create(tool.getPixelProps(), cols, rows, buf) != 0)
        return;
    (void)tool.read(scene, *buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    const auto& files = baseFiles();
    std::vector<std::uint8_t> file = files[data[0] % files.size()];
    if (file.empty())
        return 0;
    // Bits 2 and up of byte 0, taken mod 3, give 1, 2 or 4 threads; for example, 0x0C shifts to 3,
    // which is 0 mod 3, so 1 thread.
    const std::int32_t threads = (data[0] >> 2) % 3 == 0 ? 1 : ((data[0] >> 2) % 3 == 1 ? 2 : 4);
    const std::int32_t mode = (data[0] & 0x40) ? 3 : 2;
    const std::size_t cut = (std::size_t{data[2]} << 8) | data[3];
    // Patches are applied before the cut, and an offset past the end is skipped rather than
    // wrapped; with 16-bit offsets only the first 65536 bytes can be changed.
    for (std::size_t i = 4; i + 3 <= size; i += 3) {
        const std::size_t offset = (std::size_t{data[i]} << 8) | data[i + 1];
        if (offset < file.size())
            file[offset] = data[i + 2];
    }
    if (cut != 0 && cut < file.size())
        file.resize(cut);

    auto stream = createMemoryStream();
    if (!stream || stream->writeFrom(file) != file.size())
        return 0;
    // Bit 7 of byte 0 picks the stream usage flag.
    KV3FileSimpleContainer container(std::move(stream), (data[0] & 0x80) != 0);
    if (container.open() != 0)
        return 0;
    const KV3HeaderPacket* header = nullptr;
    // Only image 0 is decoded.
    if (container.getImageHeader(0, header) != 0 || !header)
        return 0;
    const KV3ImageInfo& info = header->getImageInfo();
    // Keep every run short: no more than a small image's worth of pixels.
    if (std::uint64_t{info.width} * info.height > 1u << 16 || info.numBands > 8)
        return 0;
    KV3FileSimplePlaneSource source(container, info, mode);
    if (source.open() != 0)
        return 0;
    auto* tool = new KV3FileSimpleDecoderTool(container);
    // The holder owns the tool from here on, so the early returns below still release it.
    BVIReference<KV3FileSimpleDecoderTool> holder(tool);
    if (tool->attach(source) != 0)
        return 0;
    tool->setMaxWorkerThreads(threads);
    (void)tool->setStripHeight(1 + data[1] % 23);

    const std::uint32_t w = tool->getWidth();
    const std::uint32_t h = tool->getHeight();
    const double coarsest = tool->getMinMagnification();
    // The whole image at the coarsest magnification, rounded up; for example, a width of 40 at
    // 0.25 gives 10 columns.
    readScene(*tool, BVIScene(0, 0, std::ceil(w * coarsest), std::ceil(h * coarsest), coarsest));
    // For example, with byte 1 = 43 and a width of 40, x is 3 and y is 5 mod the height; the
    // region is at most 9 x 7, cut back at the right and bottom edges.
    const double x = data[1] % std::max(1u, w);
    const double y = (data[1] >> 3) % std::max(1u, h);
    readScene(*tool, BVIScene(x, y, std::min(9.0, w - x), std::min(7.0, h - y), 1.0));
    // An odd byte 1 reads the full image at magnification 1; an even one reads a 5 x 4 scene at
    // magnification 2, starting at twice the earlier corner.
    if (data[1] & 1)
        readScene(*tool, BVIScene(0, 0, w, h, 1.0));
    else
        readScene(*tool, BVIScene(2 * x, 2 * y, 5, 4, 2.0));
    return 0;
}
