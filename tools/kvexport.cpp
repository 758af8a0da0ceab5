// kvexport: reads a scene of an image's stage, at any magnification and in
// any band selection, and writes it to a GeoTIFF, PNG or PGM/PPM file.

#include "ImageWriter.h"
#include "OutputFile.h"
#include "ProgressBar.h"
#include "ToolSupport.h"

#include "core/GeoCoord.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/MultiResFilter.h"
#include "filters/ViewerImageFilter.h"
#include "io/CmdLine.h"
#include "shapes/ShapeDB.h"
#include "shapes/ShapeFilters.h"

#include <oneapi/tbb/global_control.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Beyond the checks of the other parsers, isfinite also rejects inf and nan, so --mag and --scene
// take finite numbers only.
bool parseDouble(const char* text, double& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

// Comma-separated numbers; false on anything else.
template <typename T, typename Parse>
bool parseList(const char* text, std::vector<T>& out, Parse parse)
{
    if (!text)
        return false;
    // Items are split on commas and each must parse whole: with parseDouble "1,,2" fails on the
    // empty item, a trailing comma as in "1,2," adds no item, and an empty text gives no values
    // and so false. Values are appended to out, which the callers pass empty.
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        T value{};
        if (!parse(item.c_str(), value))
            return false;
        out.push_back(value);
    }
    return !out.empty();
}

constexpr const char* kTool = "kvexport";

// Takes a std::string so that messages built at run time, such as the band range one, can be
// passed.
int usage(const std::string& message)
{
    return Tools::usageError(kTool, message.c_str());
}

// "band 5 out of range: in.bil has bands 0-2"
std::string bandRangeMessage(std::uint32_t band, const std::string& input, bool display,
                             std::uint16_t count)
{
    // With display the message names the prepared image, since band numbers then count the bands
    // the display filter puts out: band 3 of a grey display gives "band 3 out of range: in.tif
    // prepared for display has only band 0".
    std::string text = "band " + std::to_string(band) + " out of range: " + input +
                       (display ? " prepared for display" : "");
    if (count == 1)
        return text + " has only band 0";
    return text + " has bands 0-" + std::to_string(count - 1);
}

std::optional<Tools::ExportGeo> exportGeo(const BVIImageStage& stage, const BVIScene& scene)
{
    // An implicit geocoding yields no georeferencing, and the writer gets nullopt.
    if (stage.isGeoCoordImplicit())
        return std::nullopt;
    const BVIGeoCoord& geo = stage.getGeoCoord();
    // The affine terms shrink with magnification: an x resolution of 10 at m = 2 gives a = 5
    // ground units per output pixel.
    const double m = scene.getMagnification();
    double cx = 0, cy = 0;
    // The scene's upper-left position is mapped to ground at the scene's magnification, giving the
    // centre of its first pixel.
    geo.pixelToGround(static_cast<double>(scene.getUpperLeftCol()),
                      static_cast<double>(scene.getUpperLeftRow()), m, cx, cy);
    const double a = geo.getXRes() / m, b = geo.getXRot() / m;
    const double d = geo.getYRot() / m, e = geo.getYRes() / m;
    // Our origin is the centre of the upper-left pixel; GDAL's is its corner.
    Tools::ExportGeo out{{cx - 0.5 * a - 0.5 * b, a, b, cy - 0.5 * d - 0.5 * e, d, e}, {}};
    if (geo.hasWKT())
        out.wkt = geo.getWKT();
    return out;
}

// Writes the scene, already validated, into the file `path`; the writer
// has closed the file when this returns.
BV_STATUS writeScene(BVIImageStage& stage, const BVIPixel& layout, const BVIScene& scene,
                     Tools::OutputFormat format, const std::string& path)
{
    // Both counts were checked in exportScene to fit 31 bits, so the casts below are exact.
    const std::int64_t cols = scene.getNumCols();
    const std::int64_t rows = scene.getNumRows();
    std::unique_ptr<Tools::ImageWriter> writer;
    if (BV_STATUS st = Tools::createImageWriter(format, path, layout,
                                                static_cast<std::uint32_t>(cols),
                                                static_cast<std::uint32_t>(rows),
                                                exportGeo(stage, scene), writer))
        return st;

    // A zero strip height would keep the loop below from advancing, so it is refused.
    const std::uint32_t stripHeight = stage.getStripHeight();
    if (stripHeight == 0)
        return Status::badParameter;
    std::unique_ptr<BVISceneBuffer> strip;
    // The buffer holds at most one strip, fewer rows when the whole scene is shorter, and is
    // reused for every strip.
    if (BV_STATUS st = BVISceneBuffer::create(layout, static_cast<std::uint32_t>(cols),
                                              std::min<std::uint32_t>(stripHeight, rows), strip))
        return st;

    // Once beginRead succeeds, endRead runs whatever happens in the loop.
    if (BV_STATUS st = stage.beginRead(layout, scene))
        return st;
    BV_STATUS failure = Status::success;
    // Strips step by stripHeight until a failure: 1000 rows with strips of 256 read tops 0, 256,
    // 512 and 768, the last only 232 rows high.
    for (std::int64_t top = 0; top < rows && failure == Status::success; top += stripHeight) {
        const double offset = static_cast<double>(top);
        // Each strip scene is the scene shifted down by top rows at the same magnification, cut to
        // the height that remains.
        const BVIScene stripScene(scene.getX(), scene.getY() + offset, scene.getWidth(),
                                  std::min<double>(stripHeight, scene.getHeight() - offset),
                                  scene.getMagnification());
        const auto stripRows = static_cast<std::uint32_t>(stripScene.getNumRows());
        // The window takes the full width and the first stripRows rows of strip, so the shorter
        // last strip reuses the same buffer.
        BVISceneBuffer window(*strip, 0, 0, static_cast<std::uint32_t>(cols), stripRows);
        failure = stage.readStripInto(window, stripScene);
        if (failure == Status::success)
            failure = writer->writeStrip(window, static_cast<std::uint32_t>(top));
    }
    // A read or write failure outranks a failing endRead, and finish is only called when every
    // strip and endRead succeeded.
    const BV_STATUS endStatus = stage.endRead();
    if (failure != Status::success)
        return failure;
    if (endStatus != Status::success)
        return endStatus;
    return writer->finish();
}

// Exports the scene to `target` through a temporary file that replaces it
// only when complete. Empty when it worked, else why not.
std::string exportScene(BVIImageStage& stage, const BVIPixel& layout, const BVIScene& scene,
                        Tools::OutputFormat format, const std::string& target)
{
    const std::int64_t cols = scene.getNumCols();
    const std::int64_t rows = scene.getNumRows();
    // Empty or oversized scenes are refused before anything is opened; the 0x7fffffff bound keeps
    // cols and rows within the 32-bit casts in writeScene.
    if (cols <= 0 || rows <= 0 || cols > 0x7fffffff || rows > 0x7fffffff)
        return getStatusMessage(Status::invalidScene);
    // Validation runs before the output is opened, so an invalid scene fails first.
    if (BV_STATUS st = stage.validateScene(layout, scene))
        return getStatusMessage(st);

    Tools::OutputFile output;
    if (!output.open(target))
        return output.error();
    // writeScene writes to the temporary path; only commit puts the result at target.
    if (BV_STATUS st = writeScene(stage, layout, scene, format, output.path()))
        return getStatusMessage(st);
    if (!output.commit())
        return output.error();
    return {};
}

constexpr const char* kUsage =
    "Usage: kvexport FILE OUT [options]\n"
    "Reads FILE as the viewer does and writes a scene of it to OUT: GeoTIFF (.tif, keeps type,\n"
    "bands and georeferencing), PNG or PGM/PPM (8-bit).\n"
    "\n"
    "Options:\n"
    "  --mag M              magnification (default 1)\n"
    "  --resample nearest|bilinear|bicubic  resampling between native levels (default nearest)\n"
    "  --scene X,Y,W,H      the scene in pixels at the magnification (default the whole image)\n"
    "  --bands B0,B1,..     source band numbers, from 0 (default all)\n"
    "  --display            prepare 8-bit grey or RGB as the viewer shows it\n"
    "  --strip-height N     rows per strip\n"
    "  --threads N          worker threads for decoding\n"
    "  --shape FILE         draw the outlines of a vector file (shapefile, MapInfo TAB, GML)\n"
    "  --mask               paint the insides of the shapes instead (needs --shape)\n"
    "  --quiet              no progress bar\n";

} // namespace

int main(int argc, char** argv)
{
    Tools::answerHelpOrVersion(argc, argv, kTool, kUsage);
    BVStatusData::initialize();
    BVCmdLine::Hooks hooks;
    hooks.exit = [](int code) { std::exit(Tools::parserExitCode(code)); };
    BVCmdLine cmd(kTool, "writes a scene of an image to a GeoTIFF, PNG or PGM/PPM file",
                  "Reads FILE as the viewer does, at magnification M (default 1), and writes the "
                  "scene X,Y,W,H (pixels at M; default the whole image) to OUT.",
                  true, hooks);
    cmd.addString("-mag", nullptr, "magnification (default 1)", false);
    cmd.addString("-resample", nullptr, "nearest, bilinear or bicubic (default nearest)", false);
    cmd.addString("-scene", nullptr, "X,Y,W,H in pixels at the magnification", false);
    cmd.addString("-bands", nullptr, "comma-separated source band numbers, from 0", false);
    cmd.addFlag("-display", nullptr, "prepare 8-bit grey or RGB for display");
    cmd.addUint("-strip-height", nullptr, "rows per strip", false);
    cmd.addUint("-threads", nullptr, "worker threads for decoding", false);
    cmd.addFlag("-quiet", nullptr, "no progress bar");
    cmd.addString("-shape", nullptr, "draw the outlines of a vector file (shapefile, MapInfo, GML)",
                  false);
    cmd.addFlag("-mask", nullptr, "paint the insides of the shapes instead (needs --shape)");
    cmd.addString("files", nullptr, "FILE OUT", true, -1);
    cmd.setExtra("files");
    cmd.parse(argc, argv);

    const BVCmdLine::Option* files = cmd.findOption("files");
    const auto* fileValues = static_cast<const BVCmdLine::OptionString*>(files);
    if (!fileValues || fileValues->getValues().size() != 2)
        return usage("expected FILE and OUT");
    const std::string input = fileValues->getValues()[0];
    const std::string output = fileValues->getValues()[1];

    Tools::OutputFormat outputFormat{};
    // The format is taken from OUT and checked before the input is opened, so a bad output name
    // fails at once.
    if (BV_STATUS st = Tools::getOutputFormat(output, outputFormat))
        return Tools::reportFailure(kTool, st);

    double mag = 1.0;
    // Zero, negatives and non-finite values are refused; the default 1 reads native resolution.
    if (cmd.isSet("-mag") && (!parseDouble(cmd.getString("-mag"), mag) || mag <= 0.0))
        return usage("--mag needs a positive number");
    BVIResampleMethod resample = NEAREST;
    if (cmd.isSet("-resample")) {
        const std::string name = cmd.getString("-resample");
        // Any name but the three is refused; nearest keeps the default.
        if (name == "bilinear" || name == "bicubic")
            resample = name == "bilinear" ? BILINEAR : BICUBIC;
        else if (name != "nearest")
            return usage("--resample needs nearest, bilinear or bicubic");
    }
    std::vector<double> sceneValues;
    // Exactly four finite numbers; X and Y may be negative or fractional, and only W and H must be
    // positive.
    if (cmd.isSet("-scene") &&
        (!parseList(cmd.getString("-scene"), sceneValues, parseDouble) || sceneValues.size() != 4))
        return usage("--scene needs X,Y,W,H");
    if (!sceneValues.empty() && (sceneValues[2] <= 0 || sceneValues[3] <= 0))
        return usage("--scene needs a positive width and height");
    std::vector<std::uint32_t> bands;
    if (cmd.isSet("-bands") &&
        !parseList(cmd.getString("-bands"), bands, BVCmdLine::OptionUintArray::convert))
        return usage("--bands needs comma-separated band numbers");
    // The list length must fit the 16-bit count passed to BVIPixel below.
    if (bands.size() > 0xffff)
        return usage("--bands lists more than 65535 bands");
    if (cmd.isSet("-strip-height") && cmd.getUint("-strip-height") == 0)
        return usage("--strip-height needs a positive number of rows");
    // When made, the global_control lives until main returns and caps TBB's parallelism for the
    // whole export.
    std::optional<oneapi::tbb::global_control> threads;
    if (cmd.isSet("-threads")) {
        const std::uint32_t count = cmd.getUint("-threads");
        if (count == 0 || count > 1024)
            return usage("--threads needs a number from 1 to 1024");
        threads.emplace(oneapi::tbb::global_control::max_allowed_parallelism, count);
    }

    const bool withShape = cmd.isSet("-shape");
    // --mask only chooses how shapes are drawn, so without --shape it is an error.
    if (cmd.isSet("-mask") && !withShape)
        return usage("--mask needs --shape");

    Tools::StageRef stage;
    Tools::ManagerRef manager;
    std::string format;
    if (BV_STATUS st = Tools::openStage(input, stage, manager, format))
        return Tools::reportFailure(kTool, st);

    if (cmd.isSet("-strip-height")) {
        // Set on the reader itself, before any filter wraps it.
        if (BV_STATUS st = stage->setStripHeight(cmd.getUint("-strip-height")))
            return Tools::reportFailure(kTool, st);
    }

    // A single-resolution source gets the resampling filter, as the viewer
    // does; any source when a resampling method is asked for.
    if (mag != 1.0 && (stage->getMinMagnification() == stage->getMaxMagnification() ||
                       cmd.isSet("-resample"))) {
        // The reference owns the filter before initialize, so a failed initialize releases it, and
        // stage is replaced only after both calls succeed.
        Tools::StageRef filter(new BVIMultiResFilter());
        auto* multires = static_cast<BVIMultiResFilter*>(filter.get());
        if (BV_STATUS st = multires->initialize(stage.get(), 1.0, 0.001953125, 512.0))
            return Tools::reportFailure(kTool, st);
        if (BV_STATUS st = multires->setResampleMethod(resample))
            return Tools::reportFailure(kTool, st);
        stage = std::move(filter);
    }
    const bool display = cmd.isSet("-display");
    // From here the band count is the display filter's, which is why band errors then mention
    // display.
    if (display) {
        // Files want RGB order, so no red/blue swap as for bitmaps.
        Tools::StageRef filter(new BVIViewerImageFilter());
        auto* viewer = static_cast<BVIViewerImageFilter*>(filter.get());
        if (BV_STATUS st = viewer->initialize(stage.get(), true, false))
            return Tools::reportFailure(kTool, st);
        stage = std::move(filter);
    }

    // The shapes go over the prepared pixels, as in the viewer.
    if (withShape) {
        // The shapes take the georeferencing of the stage as it stands after the resample and
        // display filters, so they are placed on those pixels.
        BVIReference<BVIShapeDB> shapes(new BVIShapeDB());
        if (BV_STATUS st = shapes->open(BVFileSpec(cmd.getString("-shape")), false))
            return Tools::reportFailure(kTool, st);
        if (BV_STATUS st = shapes->setGeoCoord(stage->getGeoCoord()))
            return Tools::reportFailure(kTool, st);
        Tools::StageRef filter;
        if (cmd.isSet("-mask")) {
            filter.reset(new BVIShapeMaskFilter());
            if (BV_STATUS st = static_cast<BVIShapeMaskFilter*>(filter.get())
                                   ->initialize(stage.get(), shapes.get(), nullptr))
                return Tools::reportFailure(kTool, st);
        } else {
            filter.reset(new BVIShapeDrawFilter());
            if (BV_STATUS st = static_cast<BVIShapeDrawFilter*>(filter.get())
                                   ->initialize(stage.get(), shapes.get(), nullptr))
                return Tools::reportFailure(kTool, st);
        }
        stage = std::move(filter);
    }

    // Band numbers only fit once the image is open, but they are still the
    // user's command line: a usage error.
    const BVIPixel& own = stage->getPixelProps();
    std::vector<std::uint16_t> bandList;
    for (std::uint32_t b : bands) {
        if (b >= own.getNumSamples())
            return usage(bandRangeMessage(b, input, display, own.getNumSamples()));
        bandList.push_back(static_cast<std::uint16_t>(b));
    }
    // Without --bands every band of the outermost stage is exported; with it, the layout holds
    // only the listed bands.
    const BVIPixel layout =
        bandList.empty() ? own
                         : BVIPixel(own, bandList.data(), static_cast<std::uint16_t>(bandList.size()));

    BVIScene scene;
    // The default scene covers the whole image at M, with the size the stage reports at that
    // magnification.
    if (sceneValues.empty()) {
        std::uint32_t w = 0, h = 0;
        if (BV_STATUS st = stage->getDimensionsAtMagnification(mag, w, h))
            return Tools::reportFailure(kTool, st);
        scene = BVIScene(0, 0, w, h, mag);
    } else {
        scene = BVIScene(sceneValues[0], sceneValues[1], sceneValues[2], sceneValues[3], mag);
    }

    std::optional<Tools::ProgressBar> bar;
    if (!cmd.isSet("-quiet") && isatty(STDERR_FILENO)) {
        bar.emplace();
        // The delegate is set on the outermost stage and cleared before the bar is destroyed, so
        // the stage never keeps a pointer to a destroyed bar.
        stage->setProgressDelegate(&*bar);
    }
    const std::string failure = exportScene(*stage, layout, scene, outputFormat, output);
    stage->setProgressDelegate(nullptr);
    bar.reset();
    // Exit code 0 on success, else 1 with the reason printed.
    return failure.empty() ? 0 : Tools::reportError(kTool, failure);
}
