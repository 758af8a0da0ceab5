// Open and read one 16 x 16 corner of an image whose header declares
// 513 x 268435840 pixels, at each magnification it offers: the cost must
// follow the request and the bytes in the file, not the declared size.
// Two files: the all-zero image made here by our writers, and the fuzzed
// file kept in fuzz/regressions (its reads end with a status).
//
//   bench_TallKorvidReadBench [--benchmark_filter=...]
// KORVID_TALL_FUZZED names the fuzzed file when not run from the source root.

#include "core/FileType.h"
#include "core/ImageStageManager.h"
#include "core/ReaderFactory.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3Writer.h"
#include "korvid/planes/KV3PlaneWriter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace Brevant;

namespace {

std::string zeroFile()
{
    static const std::string path = [] {
        KV3ImageInfo info;
        info.width = 513;
        info.height = 268435840;
        info.numLevels = 5;
        info.blockSize = 32;
        info.numBands = 1;
        info.precision = 32;
        info.dataTypeCode = 7;
        info.dynamicRangeMax = 65535;
        info.colorCode = 1;
        info.colorTransformCode = 254;
        info.windowX1 = 512;
        info.windowY1 = 268435839;
        std::string out;
        if (computeSubbandTable(info) != Status::success)
            return out;
        KV3PlaneWriter planes;
        std::vector<std::uint8_t> planeData;
        auto stream = createMemoryStream();
        KV3ContainerWriter writer(*stream);
        if (planes.initialize(info, 5, 0) || planes.writePlaneData(0, planeData) ||
            writer.writeSignature(KorvidGeneration::KV4) || writer.writeHeaderPacket(info) ||
            writer.writePlanesetPacket(0, 5, 0, planeData))
            return out;
        out = (std::filesystem::temp_directory_path() / "korvid-bench-tall-zero.kv4").string();
        const auto data = stream->getData();
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return out;
    }();
    return path;
}

std::string fuzzedFile()
{
    const char* path = std::getenv("KORVID_TALL_FUZZED");
    return path ? path : "fuzz/regressions/KorvidReaderFuzz/korvid-tall-513x268435840.kv4";
}

// state.range(0): magnification level; range(1): corner (bit 0 right, bit 1 bottom).
void readCorner(benchmark::State& state, const std::string& path)
{
    if (path.empty() || !std::filesystem::exists(path)) {
        state.SkipWithError(("no file " + path).c_str());
        return;
    }
    const double mag = std::ldexp(1.0, -static_cast<int>(state.range(0)));
    const int corner = static_cast<int>(state.range(1));
    BV_STATUS last = Status::success;
    for (auto _ : state) {
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        last = createReader(BVFileSpec(path), FileType::korvid, false, &stage, &manager);
        if (manager)
            manager->release();
        if (!stage)
            continue;
        std::uint32_t w = 0, h = 0;
        if (stage->getDimensionsAtMagnification(mag, w, h) == Status::success) {
            std::unique_ptr<BVISceneBuffer> buf;
            if (BVISceneBuffer::create(stage->getPixelProps(), 16, 16, buf) == Status::success)
                last = stage->read(BVIScene((corner & 1) ? w - 16 : 0, (corner & 2) ? h - 16 : 0,
                                            16, 16, mag),
                                   *buf);
        }
        stage->release();
    }
    state.counters["status"] = last;
}

void BM_TallZero(benchmark::State& state) { readCorner(state, zeroFile()); }
void BM_TallFuzzed(benchmark::State& state) { readCorner(state, fuzzedFile()); }

BENCHMARK(BM_TallZero)->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 3}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallFuzzed)->ArgsProduct({{0, 5}, {0, 3}})->Unit(benchmark::kMillisecond);

} // namespace
