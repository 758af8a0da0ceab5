// kvencode: writes any image the library reads as a new Korvid KV3 or KV4
// file, lossless or with a chosen number of bit-planes; several images go
// into one file with --mosaic, a reduced copy of the first with --overview.
// --gen kv2 writes the oldest generation (one 8-bit grey, RGB or CMYK image,
// quantised with --step).

#include "OutputFile.h"
#include "ProgressBar.h"
#include "ToolSupport.h"

#include "core/Delegates.h"
#include "base/StatusCodes.h"
#include "filters/MultiResFilter.h"
#include "io/CmdLine.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "korvid/encode/KV3Encoder.h"
#include "korvid/kv2/KV2Writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Every usage problem of this tool ends through here with exit code 2 and the kvencode prefix.
int usage(const char* message)
{
    return Tools::usageError("kvencode", message);
}

// Whole base-10 integer or nothing: errno is cleared first because strtol only sets it on
// overflow, and end must reach the terminator, so "4x" and "99999999999999999999" fail while "-1"
// passes.
bool parseInt(const char* text, long& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end && *end == '\0';
}

// Widest side of the overview image.
constexpr std::uint32_t kOverviewSize = 1024;

// The first image halved until neither side is above kOverviewSize (as it
// is when already that small).
BV_STATUS makeOverview(BVIImageStage& stage, Tools::StageRef& out)
{
    // Halving rounds the side up: 5000 goes to 2500, 1250 and 625 with scale 1/8, and 2049 goes to
    // 1025 and 513 with scale 1/4; an image at most 1024 across keeps scale 1.
    double scale = 1.0;
    std::uint64_t side = std::max(stage.getWidth(), stage.getHeight());
    while (side > kOverviewSize) {
        side = (side + 1) / 2;
        scale /= 2;
    }
    // The reference owns the filter before initialize runs, so a failure releases it, and out is
    // only replaced once initialization has succeeded.
    auto* filter = new BVIMultiResFilter();
    Tools::StageRef ref(filter);
    if (BV_STATUS st = filter->initialize(&stage, scale, 0.001953125, 512.0))
        return st;
    out = std::move(ref);
    return Status::success;
}

// Same rules as parseInt for decimals; "inf" and "nan" parse here and are left to the caller's
// range checks.
bool parseFloat(const char* text, double& value)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text, &end);
    return errno == 0 && end && *end == '\0';
}

// KV2 holds 8-bit grey, RGB or CMYK; the source is read strip by strip
// once per coded band.
int encodeKV2(BVIImageStage& stage, const KV2WriterOptions& options, const std::string& output)
{
    const BVIPixel& props = stage.getPixelProps();
    const std::uint16_t bands = props.getNumSamples();
    // Only 1 or 3 bands pass, or 4 when the colour space is CMYK; a 4-band image in any other
    // colour space is refused.
    if (bands != 1 && bands != 3 && !(bands == 4 && props.getColorSpace() == CMYK))
        return usage("--gen kv2 needs a grey, RGB or CMYK image");
    // Each call reads rows row0 to row0 + rows - 1 across the full width at magnification 1 into a
    // fresh buffer, then copies each band into its own plane as row-major floats clipped to
    // 0..255; each plane must already hold at least rows times width entries, since the lambda
    // only assigns.
    const KV2RowSource source = [&](std::uint32_t row0, std::uint32_t rows,
                                    std::vector<std::vector<float>>& planes) -> BV_STATUS {
        std::unique_ptr<BVISceneBuffer> buf;
        if (BV_STATUS st = BVISceneBuffer::create(props, stage.getWidth(), rows, buf))
            return st;
        if (BV_STATUS st = stage.read(BVIScene(0.0, row0, stage.getWidth(), rows, 1.0), *buf))
            return st;
        for (std::uint16_t b = 0; b < bands; ++b)
            for (std::uint32_t y = 0; y < rows; ++y)
                for (std::uint32_t x = 0; x < stage.getWidth(); ++x)
                    planes[b][std::size_t{y} * stage.getWidth() + x] = static_cast<float>(
                        std::clamp(buf->getSampleValue(x, y, b), 0.0, 255.0));
        return Status::success;
    };
    // writeKV2 builds the whole file in this vector before anything is written to disk.
    std::vector<std::uint8_t> bytes;
    if (BV_STATUS st = writeKV2(options, stage.getWidth(), stage.getHeight(), bands, source, bytes))
        return Tools::reportFailure("kvencode", st);
    // The bytes go to OutputFile's temporary path and reach output only at commit.
    Tools::OutputFile file;
    if (!file.open(output))
        return Tools::reportError("kvencode", file.error());
    {
        // The inner block closes the stream before commit; the check after write covers failures
        // seen by the write itself.
        std::ofstream out(file.path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return Tools::reportError("kvencode", "cannot write " + output);
    }
    if (!file.commit())
        return Tools::reportError("kvencode", file.error());
    return 0;
}

constexpr const char* kUsage =
    "Usage: kvencode [options] IN OUT\n"
    "       kvencode --mosaic [options] IN1 IN2 ... OUT\n"
    "Reads IN as the viewer does and writes its full-resolution image to OUT as a Korvid\n"
    "KV3 or KV4 file with its georeferencing and metadata, lossless unless --planes is given\n"
    "(or as a lossy KV2 file with --gen kv2).\n"
    "\n"
    "Options:\n"
    "  --gen kv2|kv3|kv4    file generation (default kv4; kv2 holds one 8-bit grey, RGB or CMYK image)\n"
    "  --step Q             kv2 only: quantisation step (default 1)\n"
    "  --levels N           wavelet levels (default: coarsest image at most 64 pixels)\n"
    "  --block B            block size (default 64)\n"
    "  --layout pipelined|subband  packet layout (default pipelined)\n"
    "  --kind interleaved|data-first  file kind (default data-first)\n"
    "  --lossless           keep every bit-plane (the default)\n"
    "  --planes P           keep P bit-planes below each band's most significant one per block\n"
    "  --no-yiq             store RGB bands as they are, without the YIQ transform\n"
    "  --threads N          worker threads for block coding (-1 automatic)\n"
    "  --quiet              no progress bar\n"
    "  --mosaic             every file before OUT becomes one image of OUT\n"
    "  --overview           add a copy of the first image halved to at most 1024 pixels across\n";

} // namespace

int main(int argc, char** argv)
{
    // Help and version are answered before status data and the parser are set up, and end the
    // process there.
    Tools::answerHelpOrVersion(argc, argv, "kvencode", kUsage);
    BVStatusData::initialize();
    BVCmdLine::Hooks hooks;
    // The parser's own exit codes are mapped so that every error ends with 2 while help still ends
    // with 0.
    hooks.exit = [](int code) { std::exit(Tools::parserExitCode(code)); };
    BVCmdLine cmd("kvencode", "writes an image as a Korvid KV3 or KV4 file",
                  "Reads IN as the viewer does and writes its full-resolution image to OUT: "
                  "lossless unless --planes P keeps only P bit-planes below each band's most "
                  "significant one in every block. With --mosaic, every file named before OUT "
                  "becomes one image of OUT (kvencode --mosaic IN1 IN2 ... OUT); --overview adds "
                  "a copy of the first image halved until it is at most 1024 pixels across.",
                  true, hooks);
    cmd.addString("-gen", nullptr, "kv2, kv3 or kv4 (default kv4)", false);
    cmd.addString("-step", nullptr, "kv2: quantisation step (default 1)", false);
    cmd.addUint("-levels", nullptr, "wavelet levels (default: coarsest image at most 64 pixels)", false);
    cmd.addUint("-block", nullptr, "block size (default 64)", false);
    cmd.addString("-layout", nullptr, "pipelined or subband (default pipelined)", false);
    cmd.addString("-kind", nullptr, "interleaved or data-first (default data-first)", false);
    cmd.addFlag("-lossless", nullptr, "keep every bit-plane (the default)");
    cmd.addUint("-planes", nullptr, "bit-planes kept below each band's most significant one", false);
    cmd.addFlag("-no-yiq", nullptr, "store RGB bands as they are");
    cmd.addString("-threads", nullptr, "worker threads for block coding (-1 automatic)", false);
    cmd.addFlag("-quiet", nullptr, "no progress bar");
    cmd.addFlag("-mosaic", nullptr, "every file before OUT is an image of OUT");
    cmd.addFlag("-overview", nullptr, "add a copy of the first image at most 1024 pixels across");
    cmd.addString("files", nullptr, "IN OUT, or IN1 IN2 ... OUT with --mosaic", true, -1);
    cmd.setExtra("files");
    cmd.parse(argc, argv);

    const auto* files = static_cast<const BVCmdLine::OptionString*>(cmd.findOption("files"));
    const bool mosaic = cmd.isSet("-mosaic");
    // Without --mosaic exactly IN and OUT are accepted; with it any count from two up, so --mosaic
    // A OUT makes a one-image mosaic.
    if (!files || files->getValues().size() < 2 || (!mosaic && files->getValues().size() != 2))
        return usage(mosaic ? "expected IN1 ... OUT" : "expected IN and OUT");
    // Every value but the last is an input, in command-line order.
    const std::vector<std::string> inputs(files->getValues().begin(), files->getValues().end() - 1);
    const std::string output = files->getValues().back();

    KV3EncoderOptions options;
    // When --gen is missing the string is empty and the kv3/kv4 path keeps its default generation;
    // when --gen is set but gives no string, the check further down refuses it.
    const std::string generation =
        cmd.isSet("-gen") && cmd.getString("-gen") ? cmd.getString("-gen") : "";
    // The kv2 branch reads only --levels, --block and --step and returns; --layout, --kind,
    // --planes, --no-yiq, --threads and --quiet are not consulted on this path, and --levels is
    // capped at 30 instead of 62.
    if (generation == "kv2") {
        KV2WriterOptions kv2;
        if (mosaic || cmd.isSet("-overview"))
            return usage("--gen kv2 writes one image");
        if (cmd.isSet("-levels")) {
            if (cmd.getUint("-levels") > 30)
                return usage("--levels needs a number from 0 to 30");
            kv2.levels = cmd.getUint("-levels");
        }
        if (cmd.isSet("-block")) {
            const std::uint32_t block = cmd.getUint("-block");
            if (block == 0 || block > 4096)
                return usage("--block needs a number from 1 to 4096");
            kv2.blockSize = block;
            // The sub-block size is lowered to the block size when larger, so a block of 16 caps
            // it at 16.
            kv2.subBlockSize = std::min(kv2.subBlockSize, block);
        }
        if (cmd.isSet("-step")) {
            double step = 0.0;
            // !(step > 0.0) rejects zero, negatives and NaN; the upper bound rejects infinity.
            if (!parseFloat(cmd.getString("-step"), step) || !(step > 0.0) || step > 1e6)
                return usage("--step needs a positive number up to 1e6");
            kv2.step = static_cast<float>(step);
        }
        Tools::StageRef stage;
        Tools::ManagerRef manager;
        std::string format;
        // Only the first input is opened; with --mosaic refused above, there is exactly one.
        if (BV_STATUS st = Tools::openStage(inputs.front(), stage, manager, format))
            return Tools::reportFailure("kvencode", st);
        return encodeKV2(*stage, kv2, output);
    }
    // --step outside kv2 is an error rather than ignored.
    if (cmd.isSet("-step"))
        return usage("--step is for --gen kv2");
    // kv2 was handled above, so any other value here, including an empty one, is refused.
    if (cmd.isSet("-gen")) {
        const std::string gen = generation;
        if (gen == "kv3")
            options.generation = KorvidGeneration::KV3;
        else if (gen == "kv4")
            options.generation = KorvidGeneration::KV4;
        else
            return usage("--gen needs kv2, kv3 or kv4");
    }
    if (cmd.isSet("-levels")) {
        if (cmd.getUint("-levels") > 62)
            return usage("--levels needs a number from 0 to 62");
        // The bound of 62 keeps the cast to int exact.
        options.levels = static_cast<int>(cmd.getUint("-levels"));
    }
    if (cmd.isSet("-block")) {
        const std::uint32_t block = cmd.getUint("-block");
        if (block == 0 || block > 4096)
            return usage("--block needs a number from 1 to 4096");
        // At most 4096, the block size fits the 16-bit field.
        options.blockSize = static_cast<std::uint16_t>(block);
    }
    if (cmd.isSet("-layout")) {
        const std::string layout = cmd.getString("-layout") ? cmd.getString("-layout") : "";
        if (layout == "pipelined")
            options.layoutVersion = KV3EncoderOptions::kPipelined;
        else if (layout == "subband")
            options.layoutVersion = KV3EncoderOptions::kSubbandMajor;
        else
            return usage("--layout needs pipelined or subband");
    }
    if (cmd.isSet("-kind")) {
        const std::string kind = cmd.getString("-kind") ? cmd.getString("-kind") : "";
        if (kind == "interleaved")
            options.layoutKind = KV3EncoderOptions::kInterleaved;
        else if (kind == "data-first")
            options.layoutKind = KV3EncoderOptions::kDataFirst;
        else
            return usage("--kind needs interleaved or data-first");
    }
    // --planes turns lossless off; naming --lossless as well is refused rather than letting one of
    // them win.
    if (cmd.isSet("-planes")) {
        if (cmd.isSet("-lossless"))
            return usage("--lossless and --planes exclude each other");
        if (cmd.getUint("-planes") > 30)
            return usage("--planes needs a number from 0 to 30");
        options.lossless = false;
        options.planes = cmd.getUint("-planes");
    }
    options.colorTransform = !cmd.isSet("-no-yiq");
    // Read as a string so -1 can be given; 0, anything below -1 and anything above 1024 are
    // refused.
    if (cmd.isSet("-threads")) {
        long threads = 0;
        if (!parseInt(cmd.getString("-threads"), threads) || threads < -1 || threads == 0 ||
            threads > 1024)
            return usage("--threads needs -1 (automatic) or a number from 1 to 1024");
        options.threads = static_cast<int>(threads);
    }

    // Managers stay alive as long as the stages they made.
    std::vector<Tools::StageRef> stages(inputs.size());
    // managers[i] belongs to stages[i]; both vectors live until main returns, which keeps the raw
    // pointers in images valid through encoding.
    std::vector<Tools::ManagerRef> managers(inputs.size());
    std::vector<BVIImageStage*> images;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string format;
        if (BV_STATUS st = Tools::openStage(inputs[i], stages[i], managers[i], format))
            return Tools::reportFailure("kvencode", st);
        images.push_back(stages[i].get());
    }
    Tools::StageRef overview;
    // The overview is built from the first input only; without --overview it stays empty and
    // overview.get() is what the encoder receives for it.
    if (cmd.isSet("-overview"))
        if (BV_STATUS st = makeOverview(*images.front(), overview))
            return Tools::reportFailure("kvencode", st);

    // The output is opened only after every input and the overview have succeeded.
    Tools::OutputFile file;
    if (!file.open(output))
        return Tools::reportError("kvencode", file.error());
    std::optional<Tools::ProgressBar> bar;
    // The bar is drawn only when stderr is a terminal, so redirected output gets no
    // carriage-return redraws.
    if (!cmd.isSet("-quiet") && isatty(STDERR_FILENO)) {
        bar.emplace();
        // The encoder holds a pointer into the optional, which stays alive until after
        // encodeImagesFile returns.
        options.progress = &*bar;
    }
    const BV_STATUS st = KV3Encoder::encodeImagesFile(images, overview.get(), file.path(), options);
    // Destroying the bar first ends its line, so a failure message below starts on a fresh line
    // instead of after the bar.
    bar.reset();
    if (st != Status::success)
        return Tools::reportFailure("kvencode", st);
    // Only a successful commit replaces OUT; a failed encode returns above without committing.
    if (!file.commit())
        return Tools::reportError("kvencode", file.error());
    return 0;
}
