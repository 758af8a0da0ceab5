// Decoding of damaged KV2 files: small valid files of each band count are
// written in memory once, then the input picks one, changes bytes of it and
// reads corners of it at every level through the KV2 reader. Any status is
// fine; crashes and hangs are not.
//
// Input: byte 0 picks the file; byte 1 the strip height and which corner;
// bytes 2-3 a length to cut the file to (0 keeps it); then groups of 3
// bytes (big-endian offset, value) to store into the file.

#include "fuzz/FuzzStages.h"
#include "io/MemoryStream.h"
#include "korvid/KV2ImageReader.h"
#include "korvid/kv2/KV2Writer.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Brevant;

namespace {

struct Variant {
    std::uint32_t width, height, bands, levels, block, subBlock;
};

const Variant kVariants[] = {
    {23, 17, 1, 2, 8, 3},
    {31, 26, 3, 3, 8, 4},
    {18, 21, 4, 2, 5, 5},
    {40, 9, 3, 4, 16, 16},
};

std::vector<std::uint8_t> makeFile(const Variant& v)
{
    KV2WriterOptions o;
    o.levels = v.levels;
    o.blockSize = v.block;
    o.subBlockSize = v.subBlock;
    o.step = 2.0f;
    std::vector<std::uint8_t> out;
    (void)writeKV2(o, v.width, v.height, v.bands,
                   [&](std::uint32_t row0, std::uint32_t rows,
                       std::vector<std::vector<float>>& planes) -> BV_STATUS {
                       for (std::uint32_t b = 0; b < v.bands; ++b)
                           for (std::uint32_t y = 0; y < rows; ++y)
                               for (std::uint32_t x = 0; x < v.width; ++x)
                                   planes[b][std::size_t{y} * v.width + x] = static_cast<float>(
                                       (x * 7 + (row0 + y) * 13 + b * 50 + (x * (row0 + y)) % 29) % 256);
                       return Status::success;
                   },
                   out);
    return out;
}

const std::vector<std::vector<std::uint8_t>>& files()
{
    static const std::vector<std::vector<std::uint8_t>> all = [] {
        std::vector<std::vector<std::uint8_t>> f;
        for (const Variant& v : kVariants)
            f.push_back(makeFile(v));
        return f;
    }();
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    std::vector<std::uint8_t> file = files()[data[0] % files().size()];
    const std::size_t cut = (std::size_t{data[2]} << 8) | data[3];
    if (cut != 0 && cut < file.size())
        file.resize(cut);
    for (std::size_t i = 4; i + 3 <= size && !file.empty(); i += 3) {
        const std::size_t at = ((std::size_t{data[i]} << 8) | data[i + 1]) % file.size();
        file[at] = data[i + 2];
    }

    auto stream = createMemoryStream();
    if (!stream)
        return 0;
    stream->write(file.data(), static_cast<std::uint32_t>(file.size()));
    (void)stream->seek(0, BVIOStreamInf::kSeekStart);
    BVIReference<KV2ImageReader> reader(new KV2ImageReader());
    if (reader->initialize(nullptr, std::move(stream), false, nullptr, KorvidMemoryUsage::AUTO,
                           KorvidStreamUsage::TRANSIENT) != Status::success)
        return 0;
    (void)reader->setStripHeight(1 + (data[1] & 31));
    for (int level = 0; level <= reader->getNumLevels(); ++level)
        Fuzz::readCorner(*reader, reader->getPixelProps(), std::ldexp(1.0, -level), data[1] & 0x80,
                         48);
    return 0;
}
