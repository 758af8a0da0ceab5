/*
 * Builds the JPEG 2000 test fixtures: a deterministic Raster is written as planar raw bytes,
 * encoded by opj_compress through run(), decoded back by opj_decompress in referenceDecode, and
 * compared with what readScene pulls out of a stage that openFile creates. Both readScene and
 * referenceDecode produce plane-major int32 vectors, so the two results can be compared directly
 * with ==. areaOf turns a rectangle at a reduced level into the full-resolution -d argument that
 * opj_decompress wants. put32, put16, box and cat assemble JP2/JPX files by hand, so that box
 * parsers can be given exact lengths, including wrong ones.
 */
#pragma once
// Fixtures of the JPEG 2000 tests: source images written here, encoded by
// opj_compress, decoded by opj_decompress for reference, and JP2/JPX files
// put together box by box around encoded codestreams.

#include "support/TempDir.h"

#include "base/ReferenceCounted.h"
#include "core/ImageStage.h"
#include "core/ImageStageManager.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "j2k/J2KStageManager.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace Brevant::J2KTest {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file as bytes; a file that cannot be opened yields an empty vector, which is
// what callers check with empty().
inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream is flushed and closed at the end of the statement; write errors are not
// reported to the caller.
inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Output and errors of the command are discarded; the result is true only when std::system returns
// 0, that is, when the command exits successfully.
inline bool run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// width, height and components describe the image, and bits gives the sample range used by
// makeRaster and the sample size written by writeRaw.
struct Raster {
    std::uint32_t width = 0, height = 0, components = 0, bits = 8;
    bool isSigned = false;
    // Component-major samples.
    std::vector<std::int32_t> samples;
    // Samples are stored plane by plane, then row by row; for width 4 and height 3, at(1, 1, 2)
    // reads index (1*3+2)*4+1 = 21.
    std::int32_t at(std::uint32_t c, std::uint32_t x, std::uint32_t y) const
    {
        return samples[(std::size_t{c} * height + y) * width + x];
    }
};

// A deterministic picture: smooth ramps with some texture, in range.
inline Raster makeRaster(std::uint32_t w, std::uint32_t h, std::uint32_t comps, std::uint32_t bits,
                         bool isSigned, std::uint32_t modulo = 0)
{
    // The generator seed always starts at 12345, so the same arguments always give the same
    // samples, and the encoded files are reproducible from run to run.
    Raster r{w, h, comps, bits, isSigned, {}};
    const std::int64_t range = std::int64_t{1} << bits;
    std::uint32_t seed = 12345;
    for (std::uint32_t c = 0; c < comps; ++c)
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                seed = seed * 1103515245u + 12345u;
                // A diagonal ramp over x, y and the component, plus a pseudo-random texture of
                // (0..15)*range/256; with 8 bits, the texture adds 0 to 15.
                std::int64_t v = (x * 5 + y * 3 + c * 40) * range / (8 * (w + h) + 160) +
                                 static_cast<std::int64_t>((seed >> 16) % 16) * range / 256;
                // Keeps v in [0, range); the signed shift below then moves it to [-range/2,
                // range/2).
                v %= range;
                // With a modulo, the ramp is replaced by a repeating pattern, but the seed still
                // advances, so the sequence stays the same either way.
                if (modulo)
                    v = (x / 3 + y / 2 + c) % modulo;
                else if (isSigned)
                    v -= range / 2;
                r.samples.push_back(static_cast<std::int32_t>(v));
            }
    return r;
}

// opj_compress's raw input: planar, big-endian for more than 8 bits.
inline std::string writeRaw(const StageTest::TempDir& dir, const std::string& name, const Raster& r)
{
    // Component-major samples give opj_compress its planar layout; over 8 bits, the high byte is
    // written before the low byte, and negative values keep their low 16 bits.
    Bytes bytes;
    for (std::int32_t v : r.samples) {
        if (r.bits <= 8) {
            bytes.push_back(static_cast<std::uint8_t>(v));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 8));
            bytes.push_back(static_cast<std::uint8_t>(v));
        }
    }
    const std::string path = dir.file(name + ".raw");
    writeFile(path, bytes);
    return path;
}

inline std::string rawFormat(const Raster& r)
{
    // For example, a 200x150 three-component 8-bit unsigned raster gives "200,150,3,8,u".
    std::string f = std::to_string(r.width) + "," + std::to_string(r.height) + "," +
                    std::to_string(r.components) + "," + std::to_string(r.bits) +
                    (r.isSigned ? ",s" : ",u");
    return f;
}

// Encodes with opj_compress; the extension of `out` picks J2K or JP2.
inline bool encode(const StageTest::TempDir& dir, const std::string& name, const Raster& r,
                   const std::string& options, const std::string& out)
{
    // The raw input is written under `name` in the temp dir, and options are appended to the
    // command exactly as given.
    const std::string raw = writeRaw(dir, name, r);
    return run("opj_compress -i " + raw + " -F " + rawFormat(r) + " -o " + out + " " + options);
}

// opj_decompress's planar output of a file at level `reduce` over a
// full-resolution area (empty: everything), read back as int32 planes.
inline bool referenceDecode(const StageTest::TempDir& dir, const std::string& file,
                            std::uint32_t reduce, const std::string& area,
                            std::uint32_t components, std::uint32_t bits, bool isSigned,
                            std::vector<std::int32_t>& out, const std::string& tag = "ref")
{
    // Removing the output first keeps a file from an earlier call from being read if this decode
    // fails.
    const std::string outPath = dir.file(tag + ".rawl");
    std::string cmd = "opj_decompress -i " + file + " -o " + outPath + " -r " + std::to_string(reduce);
    if (!area.empty())
        cmd += " -d " + area;
    std::remove(outPath.c_str());
    if (!run(cmd))
        return false;
    const Bytes b = readFile(outPath);
    out.clear();
    const std::size_t size = bits <= 8 ? 1 : 2;
    // Samples are read two bytes at a time, low byte first, for depths above 8; a trailing byte
    // that makes up no whole sample is dropped.
    for (std::size_t i = 0; i + size <= b.size(); i += size) {
        std::int32_t v = 0;
        if (size == 1)
            v = isSigned ? static_cast<std::int8_t>(b[i]) : b[i];
        else {
            const std::uint16_t u = static_cast<std::uint16_t>(b[i] | (b[i + 1] << 8));
            v = isSigned ? static_cast<std::int16_t>(u) : u;
        }
        out.push_back(v);
    }
    (void)components;
    return true;
}

// The full-resolution area of a rectangle at level r, for opj_decompress -d.
inline std::string areaOf(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                   std::uint32_t r, std::uint32_t w, std::uint32_t h, std::uint32_t ox,
                   std::uint32_t oy)
{
    // Level coordinates are shifted up by r and clamped to the image on the grid, [ox, ox+w]; for
    // r = 1, x0 = 10 becomes 20, and an x1 past the image becomes ox+w.
    auto cx = [&](std::int64_t v) {
        return std::clamp<std::int64_t>(v << r, ox, ox + w);
    };
    auto cy = [&](std::int64_t v) {
        return std::clamp<std::int64_t>(v << r, oy, oy + h);
    };
    return std::to_string(cx(x0)) + "," + std::to_string(cy(y0)) + "," + std::to_string(cx(x1)) +
           "," + std::to_string(cy(y1));
}

// Box bytes.
inline void put32(Bytes& b, std::uint32_t v)
{
    // Big-endian, the byte order of box lengths and fields.
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put16(Bytes& b, std::uint32_t v)
{
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
// The stored length counts the 8-byte header as well; `type` must point at four characters.
inline Bytes box(const char* type, const Bytes& content)
{
    Bytes b;
    put32(b, static_cast<std::uint32_t>(content.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}
inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}
inline Bytes signatureBox() { return {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A}; }
// Holds the brand, a zero 32-bit field, and a list holding the brand followed by "jp2 ".
inline Bytes fileTypeBox(const char* brand = "jp2 ")
{
    Bytes c(brand, brand + 4);
    put32(c, 0);
    c.insert(c.end(), brand, brand + 4);
    c.insert(c.end(), {'j', 'p', '2', ' '});
    return box("ftyp", c);
}
// Height is written before width; the last three bytes are fixed.
inline Bytes imageHeaderBox(std::uint32_t w, std::uint32_t h, std::uint16_t nc, std::uint8_t bpc)
{
    Bytes c;
    put32(c, h);
    put32(c, w);
    put16(c, nc);
    c.push_back(bpc);
    c.push_back(7);
    c.push_back(0);
    c.push_back(0);
    return box("ihdr", c);
}
// The enumerated value follows a fixed three-byte prefix of 1, 0, 0.
inline Bytes colourBox(std::uint32_t enumerated)
{
    Bytes c{1, 0, 0};
    put32(c, enumerated);
    return box("colr", c);
}
struct ChannelDef {
    std::uint16_t channel, type, association;
};
// A 16-bit count, then channel, type and association as 16 bits each for every definition.
inline Bytes channelDefBox(const std::vector<ChannelDef>& defs)
{
    Bytes c;
    put16(c, static_cast<std::uint32_t>(defs.size()));
    for (const ChannelDef& d : defs) {
        put16(c, d.channel);
        put16(c, d.type);
        put16(c, d.association);
    }
    return box("cdef", c);
}

using StagePtr = BVIReference<BVIImageStage>;
using ManagerPtr = BVIReference<J2KStageManager>;

// The manager is replaced on every call; if open fails, its status is returned and the stage is
// left untouched, otherwise the stage is set from createImageStage even when that call fails.
inline BV_STATUS openFile(const std::string& path, ManagerPtr& manager, StagePtr& stage,
                          std::uint32_t index = 0, bool useWorldFile = false)
{
    manager.reset(new J2KStageManager());
    if (BV_STATUS st = manager->open(BVFileSpec(path), useWorldFile))
        return st;
    BVIImageStage* raw = nullptr;
    const BV_STATUS st = manager->createImageStage(index, &raw);
    stage.reset(raw);
    return st;
}

// Reads a scene into int32 planes, one per sample of `props`.
inline BV_STATUS readScene(BVIImageStage& stage, const BVIPixel& props, const BVIScene& scene,
                           std::vector<std::int32_t>& out)
{
    // The buffer is exactly the scene's size; the output order is sample, row, column, the same
    // planar order that referenceDecode reads.
    std::unique_ptr<BVISceneBuffer> buf;
    const auto cols = static_cast<std::uint32_t>(scene.getNumCols());
    const auto rows = static_cast<std::uint32_t>(scene.getNumRows());
    if (BV_STATUS st = BVISceneBuffer::create(props, cols, rows, buf))
        return st;
    if (BV_STATUS st = stage.read(scene, *buf))
        return st;
    out.clear();
    for (std::uint16_t b = 0; b < props.getNumSamples(); ++b)
        for (std::uint32_t y = 0; y < rows; ++y)
            for (std::uint32_t x = 0; x < cols; ++x) {
                const void* p = buf->getSampleAddress(x, y, b);
                switch (props.getSample(b).getDataType()) {
                case UINT8: out.push_back(*static_cast<const std::uint8_t*>(p)); break;
                case SINT8: out.push_back(*static_cast<const std::int8_t*>(p)); break;
                case UINT16: out.push_back(*static_cast<const std::uint16_t*>(p)); break;
                case SINT16: out.push_back(*static_cast<const std::int16_t*>(p)); break;
                // Any other data type ends the read with a nonzero status, leaving `out` holding
                // only part of the samples.
                default: return 50001;
                }
            }
    return 0;
}

} // namespace Brevant::J2KTest
