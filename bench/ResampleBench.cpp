// Throughput of the multi-resolution filter reading a large synthetic
// three-band UINT8 source at magnifications 0.3 and 3, for each kernel, and
// of the kernels alone on a buffer already in memory, next to a per-pixel
// evaluation of the same formulas.

#include "core/ImageReader.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"
#include "filters/MultiResFilter.h"
#include "filters/Resampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Brevant;

namespace {

// filterRead always reads a kOutput-square scene, and the kernel benchmarks cap their output side
// at kOutput.
constexpr std::uint32_t kSide = 4096;
constexpr std::uint32_t kOutput = 1024; // output scene is kOutput x kOutput

// A reader whose strips are filled from a formula; selective, one level.
class FormulaStage final : public BVIImageReader {
public:
    // A 4096-square image of three UINT8 bands; the decode hooks need no set-up or tear-down, so
    // they only report success.
    FormulaStage()
    {
        setDimensions(kSide, kSide);
        setPixelProps(BVIPixel(RGB, 3, UINT8));
    }
    const char* getSourceName() const override { return nullptr; }

protected:
    BV_STATUS beginDecode(const BVIPixel&, const BVIScene&) override { return Status::success; }
    // Each sample is (column * 7 + row * 13 + band * 101) truncated to 8 bits. Column and row are
    // whole-image coordinates taken from the strip's corner, so the values do not depend on how
    // the image is cut into strips. For column 10, row 2, band 1 the sample is 70 + 26 + 101 =
    // 197.
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override
    {
        const auto col0 = static_cast<std::uint32_t>(strip.getUpperLeftCol());
        const auto row0 = static_cast<std::uint32_t>(strip.getUpperLeftRow());
        for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
            // Buffer band b is mapped to its source band, so a buffer holding fewer or reordered
            // bands still gets each band's own values.
            const std::uint32_t band = static_cast<std::uint32_t>(buf.getSourceBandIndex(b));
            for (std::uint32_t r = 0; r < buf.getNumRows(); ++r) {
                auto* row = static_cast<std::uint8_t*>(buf.getSampleAddress(0, r, b));
                const std::uint32_t base = (row0 + r) * 13u + band * 101u;
                for (std::uint32_t c = 0; c < buf.getNumCols(); ++c)
                    row[c] = static_cast<std::uint8_t>((col0 + c) * 7u + base);
            }
        }
        return Status::success;
    }
    BV_STATUS endDecode() override { return Status::success; }
};

const char* methodName(BVIResampleMethod m)
{
    // Any method other than NEAREST or BILINEAR is labelled bicubic.
    return m == NEAREST ? "nearest" : (m == BILINEAR ? "bilinear" : "bicubic");
}

void reportPixels(benchmark::State& state, double pixelsPerIteration)
{
    // As a rate counter, the total megapixels are divided by the run's time; a 1024-square output
    // counts 1,048,576 pixels per iteration.
    state.counters["Mpixel/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * pixelsPerIteration / 1e6,
                           benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(pixelsPerIteration));
}

// The filter over the formula source reading a kOutput-square scene in the
// middle of the image. mag == 1 gives the cost of the source alone.
void filterRead(benchmark::State& state, BVIResampleMethod method, double mag)
{
    auto* source = new FormulaStage();
    auto* filter = new BVIMultiResFilter();
    if (filter->initialize(source, 1.0, 1.0 / 512, 512) != Status::success ||
        filter->setResampleMethod(method) != Status::success) {
        state.SkipWithError("set-up failed");
    }
    // The source is released only after initialize() has handed it to the filter, and the filter
    // is released at the end of the function.
    source->release();
    std::uint32_t w = 0, h = 0;
    filter->getDimensionsAtMagnification(mag, w, h);
    // The scene is centred in the image at the requested magnification and shifted by a quarter,
    // so its origin is not a whole number. If the image is 12288 wide at magnification 3, x is
    // (12288 - 1024) / 2 + 0.25 = 5632.25.
    const double x = std::floor((w - kOutput) / 2.0) + 0.25;
    const double y = std::floor((h - kOutput) / 2.0) + 0.25;
    const BVIScene scene(x, y, kOutput, kOutput, mag);
    // One output buffer, in the filter's own pixel layout, is reused by every iteration.
    BVISceneBuffer buf(filter->getPixelProps(), kOutput, kOutput);
    for (auto _ : state) {
        if (filter->read(scene, buf) != Status::success)
            state.SkipWithError("read failed");
        // These stop the compiler from dropping the read as unused.
        benchmark::DoNotOptimize(buf.getBandData(0));
        benchmark::ClobberMemory();
    }
    state.SetLabel(methodName(method));
    reportPixels(state, static_cast<double>(kOutput) * kOutput);
    filter->release();
}

// --- The kernels alone --------------------------------------------------------

// A 3-band source buffer already in memory, for kernel-only timings.
struct KernelInput {
    // A 1200-square, three-band UINT8 buffer filled with the formula FormulaStage uses, counted
    // from column and row 0.
    static constexpr std::uint32_t kSrc = 1200;
    BVISceneBuffer src{BVIPixel(RGB, 3, UINT8), kSrc, kSrc};
    KernelInput()
    {
        for (std::uint16_t b = 0; b < 3; ++b)
            for (std::uint32_t r = 0; r < kSrc; ++r) {
                auto* row = static_cast<std::uint8_t*>(src.getSampleAddress(0, r, b));
                for (std::uint32_t c = 0; c < kSrc; ++c)
                    row[c] = static_cast<std::uint8_t>(c * 7u + r * 13u + b * 101u);
            }
    }
};

const KernelInput& kernelInput()
{
    // Built once and shared by kernelOnly and perPixel, so filling it is never timed.
    static const KernelInput input;
    return input;
}

// Output size for a magnification that stays inside the kernel input.
std::uint32_t kernelOutputSide(double mag)
{
    // Leaves four source samples of margin for the bicubic neighbourhood and caps the side at
    // kOutput. At mag 0.3 the side is 1196 * 0.3 truncated, which is 358; its last position, 0.3 +
    // 357 / 0.3 = 1190.3, needs columns up to 1192 out of 0..1199. At mag 3 the side is min(1024,
    // 3588) = 1024.
    return std::min<std::uint32_t>(kOutput,
                                   static_cast<std::uint32_t>((KernelInput::kSrc - 4) * mag));
}

void kernelOnly(benchmark::State& state, BVIResampleMethod method, double mag)
{
    const KernelInput& in = kernelInput();
    // The resampler is made once, outside the timed loop, so only resampleBuffer is measured. It
    // gets the same 0.3 origin and 1/mag step that perPixel uses, with each rectangle given by its
    // first and last index.
    auto resampler = BVIResampler::createResampler(UINT8, method);
    const std::uint32_t side = kernelOutputSide(mag);
    BVISceneBuffer dst(BVIPixel(RGB, 3, UINT8), side, side);
    const auto last = static_cast<std::int32_t>(KernelInput::kSrc - 1);
    const auto outLast = static_cast<std::int32_t>(side - 1);
    for (auto _ : state) {
        if (resampler->resampleBuffer(dst, BVIResampleRect{0, 0, outLast, outLast}, in.src,
                                      BVIResampleRect{0, 0, last, last}, 0.3, 0.3, 1.0 / mag,
                                      1.0 / mag) != Status::success)
            state.SkipWithError("resample failed");
        benchmark::DoNotOptimize(dst.getBandData(0));
        benchmark::ClobberMemory();
    }
    state.SetLabel(methodName(method));
    reportPixels(state, static_cast<double>(side) * side);
}

// The same formulas evaluated one output sample at a time, as a baseline.
double cubic(double a, double b, double c, double e, double t)
{
    // A cubic in t that passes through b at t = 0 and c at t = 1, with slope c - a at 0 and e - b
    // at 1. For a, b, c, e = 0, 10, 20, 30 and t = 0.5 it gives 10 + 10 - 7.5 + 2.5 = 15, the
    // straight-line value.
    return b + t * (c - a) + t * t * (2 * a - 2 * b + c - e) + t * t * t * (b - a - c + e);
}

void perPixel(benchmark::State& state, BVIResampleMethod method, double mag)
{
    const KernelInput& in = kernelInput();
    const std::uint32_t side = kernelOutputSide(mag);
    BVISceneBuffer dst(BVIPixel(RGB, 3, UINT8), side, side);
    const auto n = static_cast<std::int64_t>(KernelInput::kSrc);
    const double step = 1.0 / mag;
    for (auto _ : state) {
        for (std::uint16_t b = 0; b < 3; ++b) {
            const auto* base = static_cast<const std::uint8_t*>(in.src.getBandData(b));
            // Coordinates outside the buffer are clamped to its edge, so neighbours at d - 1 or d
            // + 2 repeat the border samples; the band is read as rows of n samples.
            auto at = [&](std::int64_t c, std::int64_t r) {
                return static_cast<double>(base[std::clamp<std::int64_t>(r, 0, n - 1) * n +
                                                std::clamp<std::int64_t>(c, 0, n - 1)]);
            };
            for (std::uint32_t j = 0; j < side; ++j) {
                auto* out = static_cast<std::uint8_t*>(dst.getSampleAddress(0, j, b));
                // Output row j samples source y = 0.3 + j / mag, split into a whole row and a
                // fraction. At mag 0.3, j = 1 gives y = 3.633, so row 3 and fy 0.633.
                const double y = 0.3 + j * step;
                const auto row = static_cast<std::int64_t>(y);
                const double fy = y - static_cast<double>(row);
                for (std::uint32_t i = 0; i < side; ++i) {
                    const double c = 0.3 + i * step;
                    const auto d = static_cast<std::int64_t>(c);
                    const double fx = c - static_cast<double>(d);
                    double v = 0.0;
                    if (method == NEAREST) {
                        // Nearest takes the sample at the truncated position, not the rounded one.
                        v = at(d, row);
                    } else if (method == BILINEAR) {
                        // Linear along x in rows row and row + 1, then along y between the two
                        // results; a weighted mean stays within 0..255, so no clamp is needed.
                        const double g0 = at(d, row) + (at(d + 1, row) - at(d, row)) * fx;
                        const double g1 =
                            at(d, row + 1) + (at(d + 1, row + 1) - at(d, row + 1)) * fx;
                        v = g0 + (g1 - g0) * fy;
                    } else {
                        double hv[4];
                        // Four horizontal cubics over rows row - 1 to row + 2, then one vertical
                        // cubic; the result can overshoot, hence the clamp to 0..255.
                        for (int k = 0; k < 4; ++k)
                            hv[k] = cubic(at(d - 1, row + k - 1), at(d, row + k - 1),
                                          at(d + 1, row + k - 1), at(d + 2, row + k - 1), fx);
                        v = std::clamp(cubic(hv[0], hv[1], hv[2], hv[3], fy), 0.0, 255.0);
                    }
                    // The conversion truncates, so 12.9 is stored as 12.
                    out[i] = static_cast<std::uint8_t>(v);
                }
            }
        }
        benchmark::DoNotOptimize(dst.getBandData(0));
        benchmark::ClobberMemory();
    }
    state.SetLabel(methodName(method));
    reportPixels(state, static_cast<double>(side) * side);
}

} // namespace

BENCHMARK_CAPTURE(filterRead, source_only_mag1, NEAREST, 1.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterRead, nearest_mag0_3, NEAREST, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterRead, bilinear_mag0_3, BILINEAR, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterRead, bicubic_mag0_3, BICUBIC, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterRead, nearest_mag3, NEAREST, 3.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterRead, bilinear_mag3, BILINEAR, 3.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filterRead, bicubic_mag3, BICUBIC, 3.0)->Unit(benchmark::kMillisecond);

// kernelOnly and perPixel use the same input, output sizes and sample positions, so each of their
// pairs times the two approaches on equal work.
BENCHMARK_CAPTURE(kernelOnly, nearest_mag0_3, NEAREST, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOnly, bilinear_mag0_3, BILINEAR, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOnly, bicubic_mag0_3, BICUBIC, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOnly, nearest_mag3, NEAREST, 3.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOnly, bilinear_mag3, BILINEAR, 3.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernelOnly, bicubic_mag3, BICUBIC, 3.0)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(perPixel, nearest_mag0_3, NEAREST, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perPixel, bilinear_mag0_3, BILINEAR, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perPixel, bicubic_mag0_3, BICUBIC, 0.3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perPixel, nearest_mag3, NEAREST, 3.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perPixel, bilinear_mag3, BILINEAR, 3.0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(perPixel, bicubic_mag3, BICUBIC, 3.0)->Unit(benchmark::kMillisecond);
