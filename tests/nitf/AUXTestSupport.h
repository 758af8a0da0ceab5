#pragma once
// Pieces for the mosaic AUX tests: small raw images with keyword headers,
// whole-image reads, and pieces placed on a canvas by hand.

#include "base/ReferenceCounted.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "core/FileType.h"
#include "core/ImageStage.h"
#include "core/ReaderFactory.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "io/FileSpec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Brevant::AUXTest {

using Stage = BVIReference<BVIImageStage>;

// A fresh status-detail stack for one test, so that messages carry their details.
class StatusScope {
public:
    StatusScope() : m_had(BVStatusData::exists())
    {
        BVStatusData::terminate();
        BVStatusData::initialize();
    }
    ~StatusScope()
    {
        BVStatusData::terminate();
        if (m_had)
            BVStatusData::initialize();
    }
    StatusScope(const StatusScope&) = delete;
    StatusScope& operator=(const StatusScope&) = delete;

private:
    bool m_had;
};

// Row-major grey values of one image.
struct Grey {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<double> values;

    double at(std::uint32_t col, std::uint32_t row) const
    {
        return values[std::size_t{row} * width + col];
    }
};

inline void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// An 8-bit grey raw image with a keyword header placing its upper-left pixel
// centre at (ulx, uly) with square pixels of `res` ground units.
inline Grey writeRaw(const std::string& path, std::uint32_t width, std::uint32_t height,
                     double ulx, double uly, double res,
                     const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& value)
{
    Grey grey{width, height, {}};
    std::string bytes;
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t c = 0; c < width; ++c) {
            bytes.push_back(static_cast<char>(value(c, r)));
            grey.values.push_back(value(c, r));
        }
    writeText(path, bytes);
    const std::string header = path.substr(0, path.rfind('.')) + ".hdr";
    writeText(header, "NCOLS " + std::to_string(width) + "\nNROWS " + std::to_string(height) +
                          "\nNBANDS 1\nDATATYPE U8\nLAYOUT BIL\nULXMAP " + std::to_string(ulx) +
                          "\nULYMAP " + std::to_string(uly) + "\nXDIM " + std::to_string(res) +
                          "\nYDIM " + std::to_string(res) + "\n");
    return grey;
}

// Band 0 of the whole image at magnification 1.
inline Grey readGrey(BVIImageStage& stage, BV_STATUS* status = nullptr)
{
    Grey grey{stage.getWidth(), stage.getHeight(), {}};
    std::unique_ptr<BVISceneBuffer> buf;
    BV_STATUS st = BVISceneBuffer::create(stage.getPixelProps(), grey.width, grey.height, buf);
    if (st == Status::success)
        st = stage.read(BVIScene(0, 0, grey.width, grey.height, 1.0), *buf);
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, Status::success);
    if (st != Status::success)
        return grey;
    for (std::uint32_t r = 0; r < grey.height; ++r)
        for (std::uint32_t c = 0; c < grey.width; ++c)
            grey.values.push_back(*static_cast<const std::uint8_t*>(buf->getSampleAddress(c, r, 0)));
    return grey;
}

// The stage the factory makes for a file, as the viewer opens it.
inline Stage open(const std::string& path, BV_STATUS& status, std::int32_t typeHint = 0)
{
    BVIImageStage* stage = nullptr;
    BVIImageStageManager* manager = nullptr;
    const BVFileSpec spec(path);
    status = openImage(&stage, &manager, spec, getFileType(spec), typeHint, nullptr, nullptr,
                       true, 1);
    if (manager)
        manager->release();
    return Stage(stage);
}

// The rectangle [left, left + width) x [top, top + height) of `piece`,
// put on `canvas` with its upper-left at (col, row).
inline void place(Grey& canvas, const Grey& piece, std::uint32_t left, std::uint32_t top,
                  std::uint32_t width, std::uint32_t height, std::uint32_t col, std::uint32_t row)
{
    for (std::uint32_t r = 0; r < height; ++r)
        for (std::uint32_t c = 0; c < width; ++c)
            canvas.values[std::size_t{row + r} * canvas.width + col + c] =
                piece.at(left + c, top + r);
}

} // namespace Brevant::AUXTest
