/*
 * Fixtures for reader tests that compare decoded samples, with GDAL's decode as the reference.
 * readRegion, gdalWhole and the tests' own expected values all return band-major vectors,
 * row-major within each band, so maxDifference compares them element by element. StagePtr drops a
 * stage's reference when a test lets go of it.
 */
#pragma once
// Helpers of the legacy reader tests: files from bytes, little- and
// big-endian writers, whole-image reads of a stage into per-band vectors,
// and GDAL's decode of a file for comparison.

#include "support/FreshStatusData.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "core/ImageStage.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "readers/GDALFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Brevant::LegacyTest {

using Bytes = std::vector<std::uint8_t>;

// Replaces any existing file, and open or write errors go unreported.
inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns the whole file as bytes, or an empty vector when it cannot be opened.
inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Appends the low n bytes of v, least significant first. For example, v 0x0102 with n 2 appends 02
// and then 01.
inline void putLE(Bytes& b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Appends the same bytes most significant first. For example, v 0x0102 with n 2 appends 01 and
// then 02.
inline void putBE(Bytes& b, std::uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Fresh status details for every test, so messages carry their arguments.
using StatusTest = TestSupport::FreshStatusData;

// Stages are reference counted, so the deleter calls release instead of deleting.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};
template <typename T>
using StagePtr = std::unique_ptr<T, Releaser>;

// Band-major samples of a region of the stage, as doubles; `status` gets the
// read's outcome.
inline std::vector<std::vector<double>> readRegion(BVIImageStage& stage, std::uint32_t x,
                                                   std::uint32_t y, std::uint32_t w,
                                                   std::uint32_t h, BV_STATUS& status)
{
    const BVIPixel& props = stage.getPixelProps();
    std::unique_ptr<BVISceneBuffer> buf;
    // The buffer uses the stage's own pixel layout, so every band comes back.
    status = BVISceneBuffer::create(props, w, h, buf);
    // Sized before any read, so on failure the caller still gets one empty vector per band.
    std::vector<std::vector<double>> bands(props.getNumSamples());
    if (status != Status::success)
        return bands;
    status = stage.read(BVIScene(x, y, w, h, 1.0), *buf);
    if (status != Status::success)
        return bands;
    for (std::uint16_t b = 0; b < props.getNumSamples(); ++b) {
        for (std::uint32_t r = 0; r < h; ++r) {
            for (std::uint32_t c = 0; c < w; ++c) {
                const void* p = buf->getSampleAddress(c, r, b);
                // Samples are read as 16-bit when the band is UINT16 and as 8-bit otherwise.
                bands[b].push_back(props.getSample(b).getDataType() == Brevant::UINT16
                                       ? *static_cast<const std::uint16_t*>(p)
                                       : *static_cast<const std::uint8_t*>(p));
            }
        }
    }
    return bands;
}

inline std::vector<std::vector<double>> readWhole(BVIImageStage& stage)
{
    BV_STATUS status = Status::success;
    // A failure is recorded with its message, but the test goes on with whatever bands came back.
    auto bands = readRegion(stage, 0, 0, stage.getWidth(), stage.getHeight(), status);
    EXPECT_EQ(status, Status::success) << getStatusMessage(status);
    return bands;
}

// GDAL's samples of every band of `path`, band-major.
inline std::vector<std::vector<double>> gdalWhole(const std::string& path)
{
    ReaderTest::GdalDataset ds = ReaderTest::openWithGdal(path);
    std::vector<std::vector<double>> bands;
    if (!ds) {
        ADD_FAILURE() << "GDAL cannot open " << path;
        return bands;
    }
    // Each band is read in full as Float64, whatever the file's type, so values compare directly
    // with readRegion's doubles. GDAL numbers bands from 1.
    const int w = GDALGetRasterXSize(ReaderTest::handle(ds));
    const int h = GDALGetRasterYSize(ReaderTest::handle(ds));
    for (int b = 1; b <= GDALGetRasterCount(ReaderTest::handle(ds)); ++b) {
        std::vector<double> values(static_cast<std::size_t>(w) * h);
        EXPECT_EQ(GDALRasterIO(GDALGetRasterBand(ReaderTest::handle(ds), b), GF_Read, 0, 0, w, h,
                               values.data(), w, h, GDT_Float64, 0, 0),
                  CE_None);
        bands.push_back(std::move(values));
    }
    return bands;
}

// Largest absolute difference; a size mismatch counts as infinite.
inline double maxDifference(const std::vector<std::vector<double>>& a,
                            const std::vector<std::vector<double>>& b)
{
    // 1e300 fails every tolerance the tests use, so a band count or size mismatch can never pass.
    if (a.size() != b.size())
        return 1e300;
    double worst = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return 1e300;
        for (std::size_t k = 0; k < a[i].size(); ++k)
            worst = std::max(worst, std::abs(a[i][k] - b[i][k]));
    }
    return worst;
}

} // namespace Brevant::LegacyTest
