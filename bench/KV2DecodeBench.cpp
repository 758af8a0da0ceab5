// Decode of an 8192 x 8192 RGB KV2 file at magnification 1 and 1/8, read
// in scenes of 256 rows as a viewer or exporter would: the time per image
// and the process's peak memory (which must follow the strips and the
// blocks in use, not the image: the image is 192 MB as RGB bytes).
//
//   bench_KV2DecodeBench [--benchmark_filter=...]
// The file is written once by our writer (kvsynth-like picture, step 1) to
// the temporary directory, or named by KORVID_KV2_BENCH_FILE.

#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "core/ImageStageManager.h"
#include "core/ReaderFactory.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "io/FileSpec.h"
#include "korvid/kv2/KV2Writer.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

constexpr std::uint32_t kSide = 8192;

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB. It is the peak since the
// process started, not current use, so it never falls between runs.
double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

std::string benchFile()
{
    // The lambda runs once per process. Later calls reuse its result, including an empty path
    // after a failed write.
    static const std::string path = [] {
        if (const char* named = std::getenv("KORVID_KV2_BENCH_FILE"))
            return std::string(named);
        const std::string out =
            (std::filesystem::temp_directory_path() / "korvid-bench-kv2-8192-rgb.kv2").string();
        if (std::filesystem::exists(out))
            return out;
        // Written by a child process, so that the writer's memory does not
        // count in this process's peak.
        const pid_t child = fork();
        // A failed fork yields an empty path, which decodeWhole reports as no bench file.
        if (child < 0)
            return std::string();
        if (child > 0) {
            int status = 0;
            waitpid(child, &status, 0);
            // The path is returned only when the child exited normally with status 0.
            return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : std::string();
        }
        // Only the child reaches this point. It writes 6 levels with 64-sample blocks and step 1.
        KV2WriterOptions o;
        o.levels = 6;
        o.blockSize = 64;
        o.step = 1.0f;
        std::vector<std::uint8_t> bytes;
        const BV_STATUS st = writeKV2(
            o, kSide, kSide, 3,
            [](std::uint32_t row0, std::uint32_t rows, std::vector<std::vector<float>>& planes) -> BV_STATUS {
                for (std::uint32_t b = 0; b < 3; ++b)
                    for (std::uint32_t y = 0; y < rows; ++y)
                        for (std::uint32_t x = 0; x < kSide; ++x) {
                            const double r = row0 + y;
                            // Smooth waves around 128 plus a 0..15 blocky pattern from 97 x 89
                            // cells, clamped to 0..255. At x = 0, r = 0 the sine is 0 and the
                            // pattern is 0, giving 128.
                            const double v = 128.0 + 90.0 * std::sin(x * 0.004 * (b + 1) + r * 0.003) *
                                                          std::cos(r * 0.0021 - x * 0.0013) +
                                             double(((x / 97) ^ (std::uint32_t(r) / 89)) & 15);
                            // Rows are kSide floats wide, row-major. Widening y to size_t first
                            // keeps the product out of 32-bit arithmetic.
                            planes[b][std::size_t{y} * kSide + x] = float(std::clamp(v, 0.0, 255.0));
                        }
                return Status::success;
            },
            bytes);
        if (st != Status::success)
            _exit(1);
        // Writing a .part file and then renaming it means a later run's exists() check sees only a
        // complete file.
        const std::string temp = out + ".part";
        std::ofstream(temp, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::filesystem::rename(temp, out);
        // _exit skips static destructors and atexit handlers in the child, leaving the parent's
        // state untouched.
        _exit(0);
    }();
    return path;
}

// state.range(0): magnification level (0: 1, 3: 1/8).
void decodeWhole(benchmark::State& state)
{
    const std::string path = benchFile();
    if (path.empty() || !std::filesystem::exists(path)) {
        state.SkipWithError("no KV2 bench file");
        return;
    }
    // Range 3 gives 2^-3 = 0.125 and range 0 gives 1.
    const double mag = std::ldexp(1.0, -int(state.range(0)));
    // This is the peak already reached before these reads, for instance by an earlier benchmark,
    // and is printed beside the new one.
    const double before = peakMegabytes();
    for (auto _ : state) {
        BVIImageStage* stage = nullptr;
        BVIImageStageManager* manager = nullptr;
        if (createReader(BVFileSpec(path), FileType::korvid, false, &stage, &manager) != Status::success) {
            state.SkipWithError("open failed");
            return;
        }
        std::uint32_t w = 0, h = 0;
        (void)stage->getDimensionsAtMagnification(mag, w, h);
        const std::uint32_t chunk = 256;
        std::unique_ptr<BVISceneBuffer> buf;
        // The buffer holds at most 256 full-width rows. Each strip reads into a window on it, so
        // memory follows the strip, not the image.
        if (BVISceneBuffer::create(stage->getPixelProps(), w, std::min(chunk, h), buf) != Status::success) {
            state.SkipWithError("buffer");
            return;
        }
        for (std::uint32_t y = 0; y < h; y += chunk) {
            // The last strip is shorter when h is not a multiple of 256. A height of 1000 would
            // give three strips of 256 rows and one of 232.
            const std::uint32_t rows = std::min(chunk, h - y);
            BVISceneBuffer window(*buf, 0, 0, w, rows);
            if (stage->read(BVIScene(0, y, w, rows, mag), window) != Status::success) {
                state.SkipWithError("read failed");
                break;
            }
        }
        benchmark::DoNotOptimize(buf->getBandData(0));
        stage->release();
        // manager can stay null when the reader has none, so it is released only when set.
        if (manager)
            manager->release();
    }
    const double after = peakMegabytes();
    state.counters["peak_MB"] = after;
    std::printf("KV2 %ux%u RGB at 1/%d: peak memory %.1f MB (%.1f MB before the reads)\n", kSide, kSide,
                1 << state.range(0), after, before);
}

} // namespace

// Arg(3) runs first, so the 1/8 peak is read before the full-resolution run raises the process
// maximum, which never falls.
BENCHMARK(decodeWhole)->Arg(3)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
