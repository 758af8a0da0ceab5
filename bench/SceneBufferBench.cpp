// Throughput of data-type conversion and interleaved export on a large
// three-band buffer.

#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Brevant;

namespace {

constexpr std::uint32_t kSide = 4096;

// Deterministic non-trivial samples, some outside narrower target ranges.
void fillPattern(BVISceneBuffer& buf)
{
    // The pattern is written in the buffer's common data type; any type other than UINT8, UINT16
    // or FLOAT32 leaves the buffer unchanged.
    const BVIDataType type = buf.getPixelProps().getCommonDataType();
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        for (std::uint32_t r = 0; r < buf.getNumRows(); ++r) {
            void* row = buf.getSampleAddress(0, r, b);
            for (std::uint32_t c = 0; c < buf.getNumCols(); ++c) {
                // v ranges over 0..65535. UINT8 keeps its low byte, and FLOAT32 stores 1.5 * v -
                // 1000, which runs from -1000 up to 97302.5, so a float source holds values below
                // zero and above 65535. At column 0, row 0, band 0 the float is -1000.
                const std::uint32_t v = (c * 7u + r * 13u + b * 101u) & 0xffffu;
                switch (type) {
                case UINT8: static_cast<std::uint8_t*>(row)[c] = static_cast<std::uint8_t>(v); break;
                case UINT16: static_cast<std::uint16_t*>(row)[c] = static_cast<std::uint16_t>(v); break;
                case FLOAT32: static_cast<float*>(row)[c] = static_cast<float>(v) * 1.5f - 1000.0f; break;
                default: break;
                }
            }
        }
    }
}

void convert(benchmark::State& state, BVIDataType from, BVIDataType to)
{
    // Both buffers are made, and the source filled, before the loop; only convertFrom is timed.
    BVISceneBuffer src(BVIPixel(RGB, 3, from), kSide, kSide);
    BVISceneBuffer dst(BVIPixel(RGB, 3, to), kSide, kSide);
    fillPattern(src);
    for (auto _ : state) {
        if (dst.convertFrom(src) != Status::success)
            state.SkipWithError("convertFrom failed");
        benchmark::DoNotOptimize(dst.getBandData(0));
        benchmark::ClobberMemory();
    }
    // Bytes count each sample once as read and once as written: UINT16 to UINT8 is 3 bytes per
    // sample over 4096 * 4096 * 3 = 50,331,648 samples.
    const std::int64_t samples = std::int64_t{kSide} * kSide * 3;
    state.SetBytesProcessed(state.iterations() * samples *
                            (getDataTypeByteSize(from) + getDataTypeByteSize(to)));
}

void BM_ConvertUint16ToUint8(benchmark::State& state) { convert(state, UINT16, UINT8); }
void BM_ConvertUint8ToFloat32(benchmark::State& state) { convert(state, UINT8, FLOAT32); }
void BM_ConvertFloat32ToUint16(benchmark::State& state) { convert(state, FLOAT32, UINT16); }

void BM_ExportInterleavedRgb8(benchmark::State& state)
{
    BVISceneBuffer src(BVIPixel(RGB, 3, UINT8), kSide, kSide);
    fillPattern(src);
    // out is sized for kSide rows of kSide * 3 bytes, matching the row step passed to exportTo.
    std::vector<std::uint8_t> out(std::size_t{kSide} * kSide * 3);
    for (auto _ : state) {
        if (src.exportTo(out.data(), 3, std::ptrdiff_t{kSide} * 3, 1) != Status::success)
            state.SkipWithError("exportTo failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // The factor of two counts each byte once as read from the buffer and once as written to out.
    state.SetBytesProcessed(state.iterations() * std::int64_t{kSide} * kSide * 3 * 2);
}

} // namespace

BENCHMARK(BM_ConvertUint16ToUint8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertUint8ToFloat32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertFloat32ToUint16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportInterleavedRgb8)->Unit(benchmark::kMillisecond);
