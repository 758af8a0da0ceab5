// Time from a pan or zoom request to the first frame the window can paint,
// through the view core in background mode, without a display. The frame
// comes from cached tiles or a coarser level scaled up; the exact tiles are
// read on the view's worker meanwhile. Counters: the longest single call on
// the window thread (request or fold-in of finished tiles), the time until
// the first image content arrives and until the view is complete.
//
//   KORVID_SAMPLE=path/to/file bench_ViewNavigationBench
// (bench/view_navigation.sh makes the 16384 x 16384 sample and runs this.)

#include "viewer/KorvidDocCore.h"
#include "viewer/KorvidViewCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using Brevant::Viewer::KorvidDocCore;
using Brevant::Viewer::KorvidViewCore;
using Clock = std::chrono::steady_clock;

// The default main window's client area.
constexpr std::int32_t kClientWidth = 600;
constexpr std::int32_t kClientHeight = 560;

std::string samplePath()
{
    const char* path = std::getenv("KORVID_SAMPLE");
    return path ? path : "build/release/sample/korvid-sample.kv4";
}

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using Request = std::function<KorvidViewCore::Result(KorvidViewCore&, int iteration)>;

void runNavigation(benchmark::State& state, const Request& request, int startZoomIns)
{
    const std::string path = samplePath();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError(("no sample at " + path + " (set KORVID_SAMPLE)").c_str());
        return;
    }
    KorvidDocCore doc;
    if (!doc.openDocument(path).ok) {
        state.SkipWithError("the file did not open");
        return;
    }
    KorvidViewCore view(doc);
    view.enableBackground({});
    view.onUpdate(Brevant::Viewer::kHintNewPipeline, kClientWidth, kClientHeight);
    for (int i = 0; i < startZoomIns; ++i)
        view.zoom(true, kClientWidth, kClientHeight);
    view.waitIdle();
    if (const KorvidViewCore::Result first = view.poll(); first.fatal) {
        state.SkipWithError(("the first view failed: " + first.fatal->message()).c_str());
        return;
    }

    double longestCall = 0.0, contentSum = 0.0, completeSum = 0.0;
    int iteration = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const KorvidViewCore::Result result = request(view, iteration++);
        const double firstFrame = msSince(start);
        state.SetIterationTime(firstFrame / 1000.0);
        if (result.fatal) {
            state.SkipWithError("a read failed");
            return;
        }
        longestCall = std::max(longestCall, firstFrame);
        benchmark::DoNotOptimize(view.getBitmap());

        // The window's event loop: fold finished tiles in as they come.
        double content = -1.0;
        while (view.progress().busy()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const Clock::time_point call = Clock::now();
            const KorvidViewCore::Result polled = view.poll();
            longestCall = std::max(longestCall, msSince(call));
            if (polled.fatal) {
                state.SkipWithError(("a read failed: " + polled.fatal->message()).c_str());
                return;
            }
            if (polled.rendered && content < 0.0)
                content = msSince(start);
        }
        view.poll();
        contentSum += std::max(content, 0.0);
        completeSum += msSince(start);
    }
    const double n = std::max(1, iteration);
    state.counters["window_busy_max_ms"] = longestCall;
    state.counters["first_content_ms"] = contentSum / n;
    state.counters["complete_ms"] = completeSum / n;
}

// Half a window to the right and down each time: half of every view is new.
void BM_PanToFirstFrame(benchmark::State& state)
{
    runNavigation(
        state,
        [](KorvidViewCore& view, int i) {
            const std::int32_t dx = (i / 8) % 2 ? -kClientWidth / 2 : kClientWidth / 2;
            return view.pan(dx, kClientHeight / 3, kClientWidth, kClientHeight);
        },
        4);
}
BENCHMARK(BM_PanToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(16)->UseManualTime();

// In about a point off the centre, then out again: zooming out shows the
// coarse level, zooming in the level already read.
void BM_WheelZoomToFirstFrame(benchmark::State& state)
{
    runNavigation(
        state,
        [](KorvidViewCore& view, int i) {
            const bool in = i % 4 < 2;
            return view.zoomAbout(in, kClientWidth / 3 + i * 7, kClientHeight / 4 + i * 5,
                                  kClientWidth, kClientHeight);
        },
        3);
}
BENCHMARK(BM_WheelZoomToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(16)->UseManualTime();

} // namespace
