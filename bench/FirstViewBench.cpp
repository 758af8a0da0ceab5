// Time from opening a file to the first complete view in the viewer's
// default window, without a display: the document builds its pipeline and
// the view core fits the image into the client area and reads that scene.
// For a multi-resolution file only the coarse levels should be decoded.
//
//   KORVID_SAMPLE=path/to/file bench_FirstViewBench
// (bench/first_view.sh makes the sample and runs this.)

#include "viewer/KorvidDocCore.h"
#include "viewer/KorvidViewCore.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Client area of the 600 x 615 main window once its menu and status bars
// are taken off.
constexpr std::int32_t kClientWidth = 600;
constexpr std::int32_t kClientHeight = 560;

std::string samplePath()
{
    const char* path = std::getenv("KORVID_SAMPLE");
    return path ? path : "build/release/sample/korvid-sample.kv4";
}

void BM_FirstView(benchmark::State& state)
{
    const std::string path = samplePath();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("no sample at " + path + " (set KORVID_SAMPLE)").c_str());
        return;
    }
    double magnification = 0.0;
    for (auto _ : state) {
        Brevant::Viewer::KorvidDocCore doc;
        const auto opened = doc.openDocument(path);
        if (!opened.ok) {
            state.SkipWithError("the file did not open");
            return;
        }
        Brevant::Viewer::KorvidViewCore view(doc);
        const auto shown = view.reset(kClientWidth, kClientHeight);
        if (!shown.rendered || shown.fatal) {
            state.SkipWithError("the first view was not rendered");
            return;
        }
        magnification = view.getMagnification();
        benchmark::DoNotOptimize(view.getBitmap());
    }
    state.counters["magnification"] = magnification;
}
BENCHMARK(BM_FirstView)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
