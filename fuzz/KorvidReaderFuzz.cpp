// Korvid files from arbitrary bytes, opened through the reader factory as
// kvexport opens them: corners of the image at full resolution and at the
// coarsest native level, and a band subset in reverse order. Any status is
// fine; crashes, hangs and huge allocations are not.
//
// Seeds: run with an empty corpus directory as the first argument and
// LLVMFuzzerInitialize encodes a few small KV3, KV4 and mosaic files into
// it. Files made with kvencode serve as well, e.g.
//   kvencode in.bil seed1.kv4 --levels 2 --block 8
//   kvencode in.bil seed2.kv4 --gen kv3 --layout subband --kind data-first
//   kvencode --mosaic --overview a.bil b.bil seed3.kv4

#include "FuzzFiles.h"
#include "FuzzStages.h"

#include "core/FileType.h"
#include "core/ImageStageManager.h"
#include "core/ReaderFactory.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "korvid/encode/KV3Encoder.h"
#include "korvid/KorvidImageReader.h"

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Scenes are at most this many pixels across and bands this many.
constexpr std::uint32_t kSceneSize = 48;
constexpr std::uint16_t kMaxBands = 16;

const std::filesystem::path& workDir()
{
    static const Fuzz::WorkDir dir("korvid-readerfuzz");
    return dir.path();
}

using Fuzz::writeBytes;

struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const
    {
        if (object)
            object->release();
    }
};
using StagePtr = std::unique_ptr<BVIImageStage, Releaser>;
using ManagerPtr = std::unique_ptr<BVIImageStageManager, Releaser>;

bool open(const std::filesystem::path& path, StagePtr& stage, ManagerPtr& manager)
{
    const BVFileSpec spec(path.string());
    BVIImageStage* rawStage = nullptr;
    BVIImageStageManager* rawManager = nullptr;
    const BV_STATUS st =
        openImage(&rawStage, &rawManager, spec, getFileType(spec), 0, nullptr, nullptr, false, 0);
    stage.reset(rawStage);
    manager.reset(rawManager);
    return st == Status::success && stage;
}

// Small images in the encoder's main variants, for an empty corpus.
void writeSeeds(const std::filesystem::path& corpus)
{
    struct Seed {
        std::uint32_t cols, rows;
        std::uint16_t bands;
        const char* type;
        int bytes;
        KorvidGeneration generation;
        std::int32_t layoutVersion, layoutKind;
        int levels;
        std::uint16_t block;
        bool yiq;
    };
    constexpr auto KV3 = KorvidGeneration::KV3;
    constexpr auto KV4 = KorvidGeneration::KV4;
    constexpr auto P = KV3EncoderOptions::kPipelined;
    constexpr auto S = KV3EncoderOptions::kSubbandMajor;
    constexpr auto I = KV3EncoderOptions::kInterleaved;
    constexpr auto D = KV3EncoderOptions::kDataFirst;
    const Seed seeds[] = {
        {24, 17, 1, "U8", 1, KV4, P, I, 2, 8, false},  {20, 21, 3, "U8", 1, KV4, S, D, 2, 8, true},
        {19, 13, 3, "U16", 2, KV3, P, D, 1, 4, true}, {17, 16, 4, "U8", 1, KV3, S, I, 2, 8, false},
        {30, 9, 1, "S16", 2, KV4, P, I, 3, 4, false}, {12, 12, 2, "F32", 4, KV4, S, I, 1, 8, false},
    };
    std::vector<StagePtr> stages;
    std::vector<ManagerPtr> managers;
    int index = 0;
    for (const Seed& s : seeds) {
        const std::filesystem::path base = workDir() / ("seed" + std::to_string(index));
        std::vector<std::uint8_t> data(std::size_t{s.cols} * s.rows * s.bands * s.bytes);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>((i * 7 + (i / s.cols) * 3) % 251);
        if (s.bytes == 4)
            for (std::size_t i = 0; i + 4 <= data.size(); i += 4)
                data[i] = 0x41; // finite, moderate floats
        const std::string header = "NCOLS " + std::to_string(s.cols) + "\nNROWS " +
                                   std::to_string(s.rows) + "\nNBANDS " + std::to_string(s.bands) +
                                   "\nDATATYPE " + s.type +
                                   "\nLAYOUT BIL\nBYTE_ORDER M\nULXMAP 100\nULYMAP 200\n"
                                   "XDIM 2\nYDIM 2\nWKT GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\","
                                   "SPHEROID[\"WGS 84\",6378137,298.257223563]],"
                                   "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]\n";
        if (!writeBytes(base.string() + ".bil", data.data(), data.size()) ||
            !writeBytes(base.string() + ".hdr", header.data(), header.size()))
            continue;
        StagePtr stage;
        ManagerPtr manager;
        if (!open(base.string() + ".bil", stage, manager))
            continue;
        KV3EncoderOptions options;
        options.generation = s.generation;
        options.layoutVersion = s.layoutVersion;
        options.layoutKind = s.layoutKind;
        options.levels = s.levels;
        options.blockSize = s.block;
        options.colorTransform = s.yiq;
        options.threads = 1;
        (void)KV3Encoder::encodeFile(*stage, (corpus / ("seed" + std::to_string(index++) + ".kv4")).string(),
                                     options);
        stages.push_back(std::move(stage));
        managers.push_back(std::move(manager));
    }
    // Two images of the same layout as one file, with an overview.
    if (stages.size() >= 2) {
        BVIImageStage* const images[] = {stages[0].get(), stages[0].get()};
        KV3EncoderOptions options;
        options.levels = 1;
        options.blockSize = 8;
        options.threads = 1;
        (void)KV3Encoder::encodeImagesFile(images, stages[0].get(), (corpus / "mosaic.kv4").string(),
                                           options);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // The first argument that is not an option names the corpus.
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        if (arg[0] == '-')
            continue;
        std::error_code ec;
        const std::filesystem::path corpus(arg);
        if (std::filesystem::is_directory(corpus, ec) && std::filesystem::is_empty(corpus, ec))
            writeSeeds(corpus);
        break;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path file = workDir() / "fuzz.kv4";
    if (!writeBytes(file, data, size))
        return 0;

    StagePtr stage;
    ManagerPtr manager;
    if (!open(file, stage, manager))
        return 0;
    if (auto* korvid = dynamic_cast<KorvidImageReader*>(stage.get()))
        korvid->setMaxWorkerThreads(1 + static_cast<std::int32_t>(size & 1));
    (void)stage->setStripHeight(1 + static_cast<std::uint32_t>(size % 23));

    const BVIPixel& props = stage->getPixelProps();
    const std::uint16_t bands = props.getNumSamples();
    if (bands == 0)
        return 0;
    const double coarsest = std::max(stage->getMinMagnification(), 1.0 / 64);
    const double low = std::exp2(std::round(std::log2(coarsest)));
    if (bands <= kMaxBands) {
        Fuzz::readCorner(*stage, props, 1.0, false, kSceneSize);
        Fuzz::readCorner(*stage, props, 1.0, true, kSceneSize);
        Fuzz::readCorner(*stage, props, low, false, kSceneSize);
    }
    // The last and the first band, the reverse of the file's order.
    const std::uint16_t subset[2] = {static_cast<std::uint16_t>(bands - 1), 0};
    const BVIPixel selection(props, subset, bands > 1 ? 2 : 1);
    Fuzz::readCorner(*stage, selection, 1.0, true, kSceneSize);
    Fuzz::readCorner(*stage, selection, low, true, kSceneSize);
    return 0;
}
