// kvsample: writes a georeferenced 3-band 8-bit sample image as a raw BIP
// file with its keyword header (OUT and OUT with the extension "hdr"). The
// picture (gradients, a grid, rings, discs and a fine checkerboard) makes
// zooming and panning easy to follow.

#include "RgbImageFile.h"
#include "ToolSupport.h"

#include "io/CmdLine.h"
#include "io/FileSpec.h"

#include <ogr_spatialref.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Brevant;

namespace {

constexpr std::uint32_t kDefaultSize = 4096;
constexpr std::uint32_t kMinSize = 16;
constexpr std::uint32_t kMaxSize = 32768;

// Upper-left pixel centre in UTM zone 33 north, one metre per pixel.
constexpr double kUlx = 500000.5;
constexpr double kUly = 4649999.5;
constexpr int kEpsg = 32633;

using Tools::Rgb;

Rgb mix(const Rgb& a, const Rgb& b, double t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// The picture at (x, y) of an n x n image; every feature scales with n.
Rgb samplePixel(std::uint32_t x, std::uint32_t y, std::uint32_t n)
{
    const double span = n - 1.0;
    const double fx = x / span, fy = y / span;
    Rgb c{40 + 175 * fx, 40 + 175 * fy, 215 - 160 * (fx + fy) / 2};

    // Rings around the centre.
    const double centre = span / 2;
    const double line = std::max(1.0, n / 1024.0);
    const double d = std::hypot(x - centre, y - centre);
    if (std::fmod(d, n / 8.0) < 2 * line)
        c = mix(c, Rgb{0, 0, 0}, 0.65);

    // A disc in each quarter, outlined in white.
    static constexpr std::array<Rgb, 4> discColours{
        Rgb{230, 40, 40}, Rgb{40, 200, 60}, Rgb{40, 80, 230}, Rgb{240, 220, 40}};
    for (std::size_t i = 0; i < discColours.size(); ++i) {
        const double dx = x - span * (i % 2 == 0 ? 0.25 : 0.75);
        const double dy = y - span * (i < 2 ? 0.25 : 0.75);
        const double r = std::hypot(dx, dy);
        const double radius = n / 10.0;
        if (r < radius - 2 * line)
            c = discColours[i];
        else if (r < radius)
            c = Rgb{255, 255, 255};
    }

    // Fine checkerboard in the middle: only visible when zoomed in.
    const double half = n / 16.0;
    if (std::abs(x - centre) < half && std::abs(y - centre) < half) {
        const auto cell = static_cast<std::uint32_t>(std::max(1.0, line));
        const bool dark = ((x / cell) + (y / cell)) % 2 == 0;
        c = dark ? Rgb{20, 20, 20} : Rgb{235, 235, 235};
    }

    // Grid: thin white lines every sixteenth, black ones every quarter.
    const auto w = static_cast<std::uint32_t>(line);
    const std::uint32_t minor = std::max(1u, n / 16), major = std::max(1u, n / 4);
    if (x % major < 2 * w || y % major < 2 * w)
        c = Rgb{0, 0, 0};
    else if (x % minor < w || y % minor < w)
        c = Rgb{255, 255, 255};

    // A magenta frame marks the image edges.
    if (x < 3 * w || y < 3 * w || x >= n - 3 * w || y >= n - 3 * w)
        c = Rgb{255, 0, 255};
    return c;
}

// WKT of the sample's coordinate system; empty when GDAL cannot build it.
std::string sampleWkt()
{
    OGRSpatialReference srs;
    if (srs.importFromEPSG(kEpsg) != OGRERR_NONE)
        return {};
    char* text = nullptr;
    std::string wkt;
    if (srs.exportToWkt(&text) == OGRERR_NONE && text)
        wkt = text;
    CPLFree(text);
    return wkt;
}

// Keyword header lines that georeference the sample.
std::string headerGeoLines()
{
    char geo[256];
    std::snprintf(geo, sizeof geo, "ULXMAP %.1f\nULYMAP %.1f\nXDIM 1\nYDIM 1\n", kUlx, kUly);
    std::string extra = std::string(geo) + "MAP_UNITS METERS\n";
    if (const std::string wkt = sampleWkt(); !wkt.empty())
        extra += "WKT " + wkt + "\n";
    return extra;
}

int usage(const char* message)
{
    return Tools::usageError("kvsample", message);
}

constexpr const char* kUsage =
    "Usage: kvsample OUT [--size N]\n"
    "Writes a georeferenced N x N RGB sample image as raw BIP bytes to OUT and its keyword\n"
    "header beside it (extension hdr), in UTM zone 33 north.\n"
    "\n"
    "Options:\n"
    "  --size N             width and height in pixels (default 4096)\n";

} // namespace

int main(int argc, char** argv)
{
    Tools::answerHelpOrVersion(argc, argv, "kvsample", kUsage);
    BVCmdLine::Hooks hooks;
    hooks.exit = [](int code) { std::exit(Tools::parserExitCode(code)); };
    BVCmdLine cmd("kvsample", "writes a georeferenced sample image",
                  "Writes an N x N RGB image (default 4096) as raw BIP bytes to OUT and its "
                  "keyword header beside it (extension hdr), in UTM zone 33 north.",
                  true, hooks);
    cmd.addUint("-size", nullptr, "width and height in pixels (default 4096)", false);
    cmd.addString("out", nullptr, "OUT", true);
    cmd.setExtra("out");
    cmd.parse(argc, argv);

    std::uint32_t size = kDefaultSize;
    if (cmd.isSet("-size")) {
        size = cmd.getUint("-size");
        if (size < kMinSize || size > kMaxSize)
            return usage("--size must be between 16 and 32768");
    }
    const std::string out = cmd.getString("out");
    const std::string header = BVFileSpec(out).replaceExtension("hdr").getPath();
    if (header == out)
        return usage("OUT needs an extension other than hdr, e.g. sample.bip");

    const std::string failure = Tools::writeRgbImageAndHeader(
        out, header, size, {}, headerGeoLines(),
        [size](std::uint32_t x, std::uint32_t y) { return samplePixel(x, y, size); });
    return failure.empty() ? 0 : Tools::reportError("kvsample", failure);
}
