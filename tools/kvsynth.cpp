// kvsynth: writes a 3-band 8-bit test image with the statistics of a natural
// photograph (1/f spectrum, smooth areas, soft edges, textured areas, grain
// and bands that move together), for benchmarking codecs. The output is a
// binary PPM with a keyword header beside it (extension hdr) that lets the
// raw reader read the same bytes under a raw name (e.g. a .bip link).

#include "RgbImageFile.h"
#include "ToolSupport.h"

#include "io/CmdLine.h"
#include "io/FileSpec.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

constexpr std::uint32_t kDefaultSize = 8192;
constexpr std::uint32_t kMinSize = 16;
constexpr std::uint32_t kMaxSize = 65536;
// Side in pixels of the square cells that each hold one region feature point.
constexpr double kRegionCell = 320.0;

// Mixes two coordinates and a salt into 32 bits. It is deterministic, so one seed always gives the
// same picture. Negative coordinates wrap through the unsigned casts at the call sites.
std::uint32_t hash(std::uint32_t a, std::uint32_t b, std::uint32_t salt)
{
    std::uint32_t h = a * 0x8da6b343u ^ b * 0xd8163841u ^ salt * 0xcb1ab31fu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// Uniform in [-1, 1).
double unit(std::uint32_t h)
{
    // h / 2^32 lies in [0, 1), then scaled to [-1, 1): h = 0 gives -1, h = 2^31 gives 0.
    return static_cast<double>(h) * (2.0 / 4294967296.0) - 1.0;
}

double lattice(std::int64_t ix, std::int64_t iy, std::uint32_t salt)
{
    return unit(hash(static_cast<std::uint32_t>(ix), static_cast<std::uint32_t>(iy), salt));
}

// Blends the four corner lattice values of the cell holding (x, y), giving a result in [-1, 1].
// floor rather than truncation keeps negative warped coordinates in the correct cell.
double valueNoise(double x, double y, double cell, std::uint32_t salt)
{
    const double fx = x / cell, fy = y / cell;
    const double flx = std::floor(fx), fly = std::floor(fy);
    const auto ix = static_cast<std::int64_t>(flx), iy = static_cast<std::int64_t>(fly);
    double tx = fx - flx, ty = fy - fly;
    // Smoothstep weight 3t²-2t³ keeps the slope continuous across cell edges: t = 0.25 gives
    // 0.15625 and t = 0.5 gives 0.5.
    tx = tx * tx * (3 - 2 * tx);
    ty = ty * ty * (3 - 2 * ty);
    const double a = lattice(ix, iy, salt), b = lattice(ix + 1, iy, salt);
    const double c = lattice(ix, iy + 1, salt), d = lattice(ix + 1, iy + 1, salt);
    const double top = a + (b - a) * tx, bottom = c + (d - c) * tx;
    return top + (bottom - top) * ty;
}

// Octaves from maxCell down to minCell with amplitudes cell^slope. Every
// octave of value noise holds the same energy, so slope 0 is a 1/f amplitude
// spectrum; photographs fall a little faster (about 1/f^1.2, slope 0.2).
class Fractal {
public:
    // Cell sizes halve from maxCell while they are at least minCell: (4, 1024) gives 1024, 512,
    // ... 4, nine octaves. Amplitudes are normalised to sum to 1, so the output stays in [-1, 1].
    // With slope 1 they are proportional to cell size, so the 1024 octave carries 1024/2044 of the
    // weight. If minCell exceeds maxCell there are no octaves and the output is 0.
    Fractal(double minCell, double maxCell, double slope, std::uint32_t salt) : m_salt(salt)
    {
        double total = 0;
        for (double cell = maxCell; cell >= minCell; cell /= 2) {
            m_cells.push_back(cell);
            m_amplitudes.push_back(std::pow(cell, slope));
            total += m_amplitudes.back();
        }
        for (double& a : m_amplitudes)
            a /= total;
    }

    double operator()(double x, double y) const
    {
        double sum = 0;
        for (std::size_t i = 0; i < m_cells.size(); ++i)
            sum += m_amplitudes[i] * valueNoise(x, y, m_cells[i], m_salt + static_cast<std::uint32_t>(i) * 7919u);
        return sum;
    }

private:
    std::uint32_t m_salt;
    std::vector<double> m_cells, m_amplitudes;
};

// Offsets added to the seed so that each noise field draws from its own hashes. regionHash adds k
// from 0 to 9 on top of region, which stays below detail.
enum Salt : std::uint32_t {
    warpX = 11,
    warpY = 23,
    region = 37,
    detail = 101,
    shading = 149,
    chromaB = 211,
    chromaR = 263,
    ridge = 331,
    grain = 409,
};

struct Region {
    double px = 0, py = 0; // feature point
    double lum = 0, cb = 0, cr = 0;
    double slopeX = 0, slopeY = 0;
    double texture = 0; // amplitude of the fine detail
    bool cracked = false;
};

std::uint32_t regionHash(std::int64_t cx, std::int64_t cy, std::uint32_t seed, std::uint32_t k)
{
    return hash(static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy), seed + Salt::region + k);
}

// Feature point of the region cell (cx, cy), jittered within the cell.
void regionPoint(std::int64_t cx, std::int64_t cy, std::uint32_t seed, double& px, double& py)
{
    // The ±0.45 jitter keeps the point between 0.05 and 0.95 of its cell. The 3 x 3 neighbour
    // search in pixel relies on this.
    px = (static_cast<double>(cx) + 0.5 + 0.45 * unit(regionHash(cx, cy, seed, 0))) * kRegionCell;
    py = (static_cast<double>(cy) + 0.5 + 0.45 * unit(regionHash(cx, cy, seed, 1))) * kRegionCell;
}

Region regionAt(std::int64_t cx, std::int64_t cy, std::uint32_t seed)
{
    auto h = [&](std::uint32_t k) { return regionHash(cx, cy, seed, k); };
    Region r;
    regionPoint(cx, cy, seed, r.px, r.py);
    // Base luminance lies in [43, 213).
    r.lum = 128 + 85 * unit(h(2));
    // Chroma is mostly small (muted colours) and sometimes strong.
    const double saturation = (h(3) & 7) == 0 ? 45.0 : 14.0;
    r.cb = saturation * unit(h(4));
    r.cr = saturation * unit(h(5));
    r.slopeX = 0.04 * unit(h(6));
    r.slopeY = 0.04 * unit(h(7));
    switch (h(8) % 4) {
    case 0: r.texture = 5; break;   // sky, walls
    case 1: r.texture = 20; break;  // grass at a distance
    case 2: r.texture = 45; break;  // foliage
    default: r.texture = 90; break; // gravel, bark
    }
    // About one region in three carries ridge cracks.
    r.cracked = (h(9) % 3) == 0;
    return r;
}

using Tools::Rgb;

class Synth {
public:
    // Each Fractal is (minCell, maxCell, slope, salt); the seed shifts every salt, so a new seed
    // changes every field.
    explicit Synth(std::uint32_t seed)
        : m_seed(seed), m_warpX(4, 1024, 1.0, seed + Salt::warpX), m_warpY(4, 1024, 1.0, seed + Salt::warpY),
          m_detail(1, 256, 0.2, seed + Salt::detail), m_ridge(8, 256, 1.0, seed + Salt::ridge),
          m_shading(64, 4096, 0.5, seed + Salt::shading), m_chromaB(16, 512, 0.5, seed + Salt::chromaB),
          m_chromaR(16, 512, 0.5, seed + Salt::chromaR)
    {
    }

    Rgb pixel(std::uint32_t x, std::uint32_t y) const
    {
        const double fx = x, fy = y;
        // Warped coordinates give region borders a natural, ragged course.
        const double wx = fx + 160 * m_warpX(fx, fy);
        const double wy = fy + 160 * m_warpY(fx, fy);

        const auto cx = static_cast<std::int64_t>(std::floor(wx / kRegionCell));
        const auto cy = static_cast<std::int64_t>(std::floor(wy / kRegionCell));
        // Keeps the nearest and second-nearest feature points, as squared distances, among the 3 x
        // 3 cells around the warped point.
        std::int64_t n1[2]{}, n2[2]{};
        double d1 = 1e300, d2 = 1e300;
        for (std::int64_t j = -1; j <= 1; ++j) {
            for (std::int64_t i = -1; i <= 1; ++i) {
                double px = 0, py = 0;
                regionPoint(cx + i, cy + j, m_seed, px, py);
                const double d = (wx - px) * (wx - px) + (wy - py) * (wy - py);
                if (d < d1) {
                    n2[0] = n1[0];
                    n2[1] = n1[1];
                    d2 = d1;
                    n1[0] = cx + i;
                    n1[1] = cy + j;
                    d1 = d;
                } else if (d < d2) {
                    n2[0] = cx + i;
                    n2[1] = cy + j;
                    d2 = d;
                }
            }
        }
        const Region first = regionAt(n1[0], n1[1], m_seed);
        const Region second = regionAt(n2[0], n2[1], m_seed);
        // Distance to the border between the two nearest regions; borders
        // are about one pixel soft, as a lens and sensor make them.
        const double gap = std::hypot(first.px - second.px, first.py - second.py);
        // Because d1 and d2 are squared, (d2 - d1) / (2 * gap) is the distance to the bisector
        // between the two points. With points 100 apart and the pixel 40 from the first, (3600 -
        // 1600) / 200 = 10. Coincident points count as far from any border.
        const double toBorder = gap > 0 ? (d2 - d1) / (2 * gap) : 1e9;
        // Since first is the nearest, toBorder is never negative and w lies in [0.5, 1]: 0 gives
        // 0.5, 0.375 gives 0.75, and 0.75 or more gives 1.
        const double w = toBorder >= 0.75 ? 1.0 : 0.5 + toBorder / 1.5;

        const double detailNoise = m_detail(fx, fy);
        // -1 means not yet computed, so the ridge noise is evaluated at most once per pixel and
        // only when a cracked region takes part.
        double line = -1;
        auto lumOf = [&](const Region& r) {
            double lum = r.lum + r.slopeX * (wx - r.px) + r.slopeY * (wy - r.py) + r.texture * detailNoise;
            if (r.cracked) {
                if (line < 0)
                    line = std::abs(m_ridge(fx, fy));
                // Inside the ridge, where |noise| < 0.02, luminance drops linearly down to 0.55 of
                // its value at the centre.
                if (line < 0.02)
                    lum *= 0.55 + 0.45 * line / 0.02;
            }
            return lum;
        };
        double lum = w * lumOf(first) + (1 - w) * lumOf(second);
        double cb = w * first.cb + (1 - w) * second.cb;
        double cr = w * first.cr + (1 - w) * second.cr;

        // Large-scale light and shade over everything; chroma varies slowly.
        lum += 40 * m_shading(fx, fy);
        cb += 10 * m_chromaB(fx, fy);
        cr += 10 * m_chromaR(fx, fy);

        // Sensor grain: shared by the bands in part, per band in part.
        const std::uint32_t g = hash(x, y, m_seed + Salt::grain);
        // The sum of two uniform values gives a triangular spread within ±3.2 that is added to all
        // three bands.
        const double common = 1.6 * (unit(g) + unit(g * 0x9e3779b9u + 1));
        const double own[3] = {0.8 * unit(g >> 3 ^ g << 7), 0.8 * unit(g * 0x85ebca6bu),
                               0.8 * unit(g * 0xc2b2ae35u + 7)};
        lum += common;
        // Converts luma and the two chroma offsets to red, green and blue, each with its own band
        // grain.
        return {lum + 1.402 * cr + own[0], lum - 0.344 * cb - 0.714 * cr + own[1],
                lum + 1.772 * cb + own[2]};
    }

private:
    std::uint32_t m_seed;
    Fractal m_warpX, m_warpY, m_detail, m_ridge, m_shading, m_chromaB, m_chromaR;
};

// For n = 8192 this is "P6\n8192 8192\n255\n", 17 bytes; its length becomes SKIPBYTES in the
// keyword header.
std::string ppmHeader(std::uint32_t n)
{
    return "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
}

int usage(const char* message)
{
    return Tools::usageError("kvsynth", message);
}

constexpr const char* kUsage =
    "Usage: kvsynth OUT [--size N] [--seed S]\n"
    "Writes an N x N photograph-like RGB test image (1/f spectrum, smooth and textured areas,\n"
    "soft edges, grain) as binary PPM to OUT, and beside it (extension hdr) a keyword header\n"
    "with which the raw reader reads the same bytes under a raw name such as OUT.bip.\n"
    "\n"
    "Options:\n"
    "  --size N             width and height in pixels (default 8192)\n"
    "  --seed S             picture number (default 1)\n";

} // namespace

int main(int argc, char** argv)
{
    Tools::answerHelpOrVersion(argc, argv, "kvsynth", kUsage);
    BVCmdLine::Hooks hooks;
    hooks.exit = [](int code) { std::exit(Tools::parserExitCode(code)); };
    BVCmdLine cmd("kvsynth", "writes a photograph-like RGB test image",
                  "Writes an N x N RGB image (default 8192) with natural-image statistics as a "
                  "binary PPM to OUT, and beside it (extension hdr) a keyword header with which "
                  "the raw reader reads the same file under a raw name such as OUT.bip.",
                  true, hooks);
    cmd.addUint("-size", nullptr, "width and height in pixels (default 8192)", false);
    cmd.addUint("-seed", nullptr, "picture number (default 1)", false);
    cmd.addString("out", nullptr, "OUT", true);
    cmd.setExtra("out");
    cmd.parse(argc, argv);

    std::uint32_t size = kDefaultSize;
    if (cmd.isSet("-size")) {
        size = cmd.getUint("-size");
        if (size < kMinSize || size > kMaxSize)
            return usage("--size must be between 16 and 65536");
    }
    // Without --seed the picture is number 1; any unsigned value, 0 included, is accepted.
    const std::uint32_t seed = cmd.isSet("-seed") ? cmd.getUint("-seed") : 1;
    const std::string out = cmd.getString("out");
    const std::string header = BVFileSpec(out).replaceExtension("hdr").getPath();
    // Stops the header from overwriting the image when OUT already ends in hdr.
    if (header == out)
        return usage("OUT needs an extension other than hdr, e.g. photo.ppm");

    const Synth synth(seed);
    const std::string prefix = ppmHeader(size);
    // SKIPBYTES equals the PPM header length, so the raw reader starts at the first pixel of the
    // same file.
    const std::string failure = Tools::writeRgbImageAndHeader(
        out, header, size, prefix, "SKIPBYTES " + std::to_string(prefix.size()) + "\n",
        [&synth](std::uint32_t x, std::uint32_t y) { return synth.pixel(x, y); });
    return failure.empty() ? 0 : Tools::reportError("kvsynth", failure);
}
