#pragma once
// Files for the Korvid front-end tests: small stages written by the product
// encoder, opened through the reader factory, and read back whole at a
// magnification. The decoder tool opened directly on the same file serves
// as the reference below full resolution.

#include "core/FileType.h"
#include "core/Pixel.h"
#include "core/ReaderFactory.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "korvid/KV3DecodeTestSupport.h"
#include "korvid/encode/KV3Encoder.h"
#include "support/PassThroughFilter.h"
#include "support/TempDir.h"
#include "support/ValueStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace Brevant::KorvidTest {

using StageTest::StageHandle;
using StageTest::TempDir;
using StageTest::ValueStage;
// Per band, row-major samples.
using Bands = std::vector<std::vector<double>>;

inline BVIColorSpace colorSpaceFor(std::uint16_t bands)
{
    return bands == 1 ? GRAYSCALE : bands == 3 ? RGB : bands == 4 ? RGBA : MULTISPECTRAL;
}

// A fresh status-detail stack for one test, so that messages carry their details.
class StatusStackScope {
public:
    StatusStackScope() : m_had(BVStatusData::exists())
    {
        BVStatusData::terminate();
        EXPECT_EQ(BVStatusData::initialize(), Status::success);
    }
    ~StatusStackScope()
    {
        BVStatusData::terminate();
        if (m_had)
            BVStatusData::initialize();
    }
    StatusStackScope(const StatusStackScope&) = delete;
    StatusStackScope& operator=(const StatusStackScope&) = delete;

private:
    bool m_had;
};

// Smooth content with noise, every value inside the type's range.
inline StageHandle<ValueStage> makeStage(std::uint32_t width, std::uint32_t height,
                                         std::uint16_t bands, BVIDataType type,
                                         std::uint32_t seed = 1)
{
    StageHandle<ValueStage> stage(new ValueStage(width, height, colorSpaceFor(bands), bands, type));
    std::mt19937 rng(seed);
    double lo = 0, hi = 255;
    switch (type) {
    case SINT8: lo = -128; hi = 127; break;
    case UINT16: hi = 65535; break;
    case SINT16: lo = -32768; hi = 32767; break;
    case FLOAT32: lo = -1000; hi = 1000; break;
    default: break;
    }
    for (std::uint16_t b = 0; b < bands; ++b)
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x) {
                const double t = 0.5 + 0.4 * std::sin(0.13 * x + 0.05 * y + b);
                double v = std::clamp(lo + (hi - lo) * t + double(rng() % 9) - 4.0, lo, hi);
                v = type == FLOAT32 ? static_cast<float>(v) : std::round(v);
                stage->set(b, x, y, v);
            }
    return stage;
}

inline std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The Korvid stage the factory makes for `path`; empty on failure.
inline StageHandle<BVIImageStage> openWithFactory(const std::string& path, bool useWorldFile,
                                                  BV_STATUS& status)
{
    BVIImageStage* stage = nullptr;
    BVIImageStageManager* manager = nullptr;
    status = createReader(BVFileSpec(path), FileType::korvid, useWorldFile, &stage, &manager);
    if (manager)
        manager->release();
    return StageHandle<BVIImageStage>(stage);
}

// The whole image at `mag`, in the given layout (the stage's own when null).
inline Bands readBands(BVIImageStage& stage, double mag, const BVIPixel* props = nullptr,
                       BV_STATUS* status = nullptr)
{
    std::unique_ptr<BVISceneBuffer> buf;
    const BVIPixel layout = props ? *props : stage.getPixelProps();
    const BV_STATUS st =
        KV3DecodeTest::readScene(stage, KV3DecodeTest::wholeScene(stage, mag), layout, buf);
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, Status::success);
    Bands out(layout.getNumSamples());
    if (st != Status::success)
        return out;
    for (std::uint16_t b = 0; b < out.size(); ++b)
        for (std::uint32_t y = 0; y < buf->getNumRows(); ++y)
            for (std::uint32_t x = 0; x < buf->getNumCols(); ++x)
                out[b].push_back(KV3DecodeTest::sampleAt(*buf, x, y, b));
    return out;
}

// Image `imageId` of the file decoded by the decoder tool alone.
inline Bands decodeDirectly(const std::string& path, double mag, std::int32_t imageId = 0)
{
    KV3DecodeTest::OpenedFile opened;
    EXPECT_EQ(KV3DecodeTest::openFile(readBytes(path), opened, true, 2, imageId), Status::success);
    if (!opened.tool)
        return {};
    return readBands(*opened.tool, mag);
}

// Bands of `full` with every pixel repeated `factor` times across and down.
inline Bands repeatPixels(const Bands& full, std::uint32_t width, std::uint32_t height,
                          std::uint32_t factor)
{
    Bands out(full.size());
    for (std::size_t b = 0; b < full.size(); ++b)
        for (std::uint32_t y = 0; y < height * factor; ++y)
            for (std::uint32_t x = 0; x < width * factor; ++x)
                out[b].push_back(full[b][std::size_t{y / factor} * width + x / factor]);
    return out;
}

} // namespace Brevant::KorvidTest
