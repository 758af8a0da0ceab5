// Throughput of the dynamic-range filter stretching a 4096 x 4096 UINT16
// image to UINT8, through the per-band tables and through the formula.

#include "core/ImageReader.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/DynamicRangeFilter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace Brevant;

constexpr std::uint32_t kSize = 4096;

// Delivers a fixed ramp so that the source costs little more than a copy.
class RampStage final : public BVIImageReader {
public:
    // m_row holds one ramp row of kSize samples that every decoded row copies, so the source costs
    // about one memcpy per row.
    RampStage() : m_row(kSize)
    {
        setDimensions(kSize, kSize);
        setPixelProps(BVIPixel(GRAYSCALE, 1, UINT16));
        // lo and hi start as copies of the pixel just set, so they have its one band and UINT16
        // type. The values 100 and 4000 become the range the filter stretches to UINT8.
        BVIPixel lo = getPixelProps();
        BVIPixel hi = getPixelProps();
        lo.getSample(0).setValueFromDouble(100);
        hi.getSample(0).setValueFromDouble(4000);
        setDynamicRange(lo, hi);
        setStripHeight(64);
        // Because 37 is odd, c * 37 masked to 12 bits walks all of 0..4095 (column 200 gives 7400
        // & 4095 = 3304). Samples therefore fall below, inside and above the 100..4000 range.
        for (std::uint32_t c = 0; c < kSize; ++c)
            m_row[c] = static_cast<std::uint16_t>((c * 37u) & 0xFFFu);
    }
    const char* getSourceName() const override { return "ramp"; }

protected:
    BV_STATUS beginDecode(const BVIPixel&, const BVIScene&) override { return Status::success; }
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene&) override
    {
        // Fills however many rows the passed buffer holds, each with the same ramp row, in band 0,
        // the only band.
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r)
            std::memcpy(buf.getSampleAddress(0, r, 0), m_row.data(),
                        buf.getNumCols() * sizeof(std::uint16_t));
        return Status::success;
    }
    BV_STATUS endDecode() override { return Status::success; }

private:
    std::vector<std::uint16_t> m_row;
};

void stretch(benchmark::State& state, bool tables)
{
    auto* source = new RampStage();
    auto* filter = new BVIDynamicRangeFilter();
    // This flag is the only difference between the two benchmarks.
    filter->setLookupTablesEnabled(tables);
    // Both objects start with a reference count of 1, so each is released exactly once on every
    // way out.
    if (filter->initialize(source, nullptr, nullptr, UINT8) != Status::success) {
        state.SkipWithError("initialize failed");
        filter->release();
        source->release();
        return;
    }
    // The buffer and scene are built outside the loop, so each iteration times only read().
    BVISceneBuffer out(filter->getPixelProps(), kSize, kSize);
    const BVIScene scene(0, 0, kSize, kSize, 1.0);
    for (auto _ : state) {
        if (filter->read(scene, out) != Status::success) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(out.getBandData(0));
        benchmark::ClobberMemory();
    }
    // 4096 x 4096 is 16,777,216 pixels per read. The kIsRate counter divides the Mpixel total by
    // elapsed time.
    const auto pixels = static_cast<std::int64_t>(kSize) * kSize;
    state.SetItemsProcessed(state.iterations() * pixels);
    state.counters["Mpixel/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * static_cast<double>(pixels) / 1e6,
        benchmark::Counter::kIsRate);
    filter->release();
    source->release();
}

void BM_DynamicRangeUint16Tables(benchmark::State& state) { stretch(state, true); }
void BM_DynamicRangeUint16Formula(benchmark::State& state) { stretch(state, false); }

BENCHMARK(BM_DynamicRangeUint16Tables)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DynamicRangeUint16Formula)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
