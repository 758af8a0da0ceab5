/*
 * Provides fixtures for the NITF reader tests. writeNitf fills a GDAL memory raster with
 * patternValue and copies it through GDAL's NITF driver; readBytes, fieldAt, putField and
 * insertBytes then let a test edit the file at the fixed offsets of the version 2.1 file header
 * (FH) and image subheader (IM). openImage opens a file with NITFReaderManager and creates an
 * image stage, readAll reads that whole stage into per-band doubles, and expectPixelsLikeGdal
 * compares the result sample by sample with GDAL's decode of the same segment. textRecord,
 * numberRecord and bytesRecord pull typed values out of the reader's metadata and give nothing
 * when a record is absent or of another type.
 */
#pragma once
// NITF fixtures for the reader tests: files written by GDAL's NITF driver
// from a synthetic raster, byte-level rewrites of them (version 2.0,
// other coordinate kinds, broken fields), and whole-image reads through
// our stage manager to compare with GDAL's decode.

#include "base/ReferenceCounted.h"
#include "base/Status.h"
#include "base/StatusCodes.h"
#include "core/GeoCoord.h"
#include "core/ImageStage.h"
#include "core/Scene.h"
#include "core/SceneBuffer.h"
#include "io/FileSpec.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFReaderManager.h"
#include "support/GdalRaster.h"

#include <cpl_string.h>
#include <gdal.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Brevant::NITFTest {

using Stage = BVIReference<BVIImageStage>;
using Manager = BVIReference<NITFReaderManager>;

inline void registerGdal()
{
    // std::call_once makes GDALAllRegister run once per process, even when tests on several
    // threads reach it together; writeNitf and gdalImage both call this first.
    static std::once_flag once;
    std::call_once(once, [] { GDALAllRegister(); });
}

// What GDAL is asked to write.
struct RasterSpec {
    // The defaults are a 64 by 48 single-band byte raster with no georeferencing.
    int width = 64;
    int height = 48;
    int bands = 1;
    GDALDataType type = GDT_Byte;
    // Creation options, "NAME=VALUE".
    std::vector<std::string> options;
    // Geotransform and EPSG code of the raster; none: no georeferencing.
    std::optional<std::array<double, 6>> transform;
    // Only used when transform is set.
    int epsg = 4326;
    // Largest sample value of the pattern (e.g. 4095 for 12 bits).
    double maxValue = 255.0;
    // A smooth pattern compresses well and keeps lossy errors small.
    bool smooth = false;
};

inline RasterSpec rasterSpec(int w, int h, int bands, GDALDataType type, std::vector<std::string> options,
                             double maxValue = 255.0, bool smooth = false)
{
    RasterSpec s;
    s.width = w;
    s.height = h;
    s.bands = bands;
    s.type = type;
    s.options = std::move(options);
    s.maxValue = maxValue;
    s.smooth = smooth;
    return s;
}

// The smooth pattern is a ramp wrapped at maxValue + 1: for x = 10, y = 5, band 0 and maxValue 255
// it gives 20 + 15 = 35.
inline double patternValue(const RasterSpec& spec, int band, int x, int y)
{
    if (spec.smooth)
        return std::fmod(x * 2.0 + y * 3.0 + band * 50.0, spec.maxValue + 1.0);
    // The (x*y) % 17 term keeps the pattern from being linear, so swapped rows, columns or bands
    // show up as differences. For x = 3, y = 2, band 1: raw = 21 + 26 + 101 + 6 = 154. Float32
    // then gives 154 * 0.25 - 100 = -61.5, Int16 gives fmod(5698, 30000) - 15000 = -9302, and any
    // other type gives fmod(154, 256) = 154.
    const double raw = (x * 7 + y * 13 + band * 101 + (x * y) % 17);
    if (spec.type == GDT_Float32)
        return raw * 0.25 - 100.0;
    if (spec.type == GDT_Int16)
        return std::fmod(raw * 37.0, 30000.0) - 15000.0;
    return std::fmod(raw, spec.maxValue + 1.0);
}

// Writes `path` through GDAL's NITF driver (CreateCopy from a memory
// raster); with `append` the image goes into the next free image segment.
inline bool writeNitf(const std::string& path, const RasterSpec& spec, bool append = false)
{
    registerGdal();
    // Both the MEM and NITF drivers have to be registered; when either is missing, false is
    // returned before anything is written.
    GDALDriver* mem = GetGDALDriverManager()->GetDriverByName("MEM");
    GDALDriver* nitf = GetGDALDriverManager()->GetDriverByName("NITF");
    if (!mem || !nitf)
        return false;
    // An empty name with the MEM driver gives an in-memory dataset that is the source of
    // CreateCopy.
    std::unique_ptr<GDALDataset> source(
        mem->Create("", spec.width, spec.height, spec.bands, spec.type, nullptr));
    for (int b = 0; b < spec.bands; ++b) {
        // Each band is filled row-major as Float64, and RasterIO converts the values to the band's
        // type.
        std::vector<double> values(static_cast<std::size_t>(spec.width) * spec.height);
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x)
                values[static_cast<std::size_t>(y) * spec.width + x] = patternValue(spec, b, x, y);
        if (source->GetRasterBand(b + 1)->RasterIO(GF_Write, 0, 0, spec.width, spec.height,
                                                   values.data(), spec.width, spec.height,
                                                   GDT_Float64, 0, 0, nullptr) != CE_None)
            return false;
    }
    if (spec.transform) {
        std::array<double, 6> t = *spec.transform;
        source->SetGeoTransform(t.data());
        OGRSpatialReference srs;
        srs.importFromEPSG(spec.epsg);
        // Traditional GIS order keeps easting or longitude first, so the geotransform's axes line
        // up with the spatial reference even for EPSG 4326.
        srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        source->SetSpatialRef(&srs);
    }
    CPLStringList options;
    for (const std::string& o : spec.options)
        options.AddString(o.c_str());
    if (append)
        options.AddString("APPEND_SUBDATASET=YES");
    // GDAL's messages are silenced during CreateCopy, so a failure shows up only as the null
    // dataset checked below.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDataset* out = nitf->CreateCopy(path.c_str(), source.get(), FALSE, options.List(),
                                        nullptr, nullptr);
    CPLPopErrorHandler();
    if (!out)
        return false;
    // Closing flushes the NITF dataset, so the file is complete on disk before the tests read or
    // rewrite it.
    GDALClose(out);
    return true;
}

// ---- Bytes of a file ----

inline std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file; a file that cannot be opened gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The temporary stream is closed at the end of this statement, so the bytes are on disk once
    // the function returns.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string fieldAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n)
{
    // Bounds are not checked here; at + n has to stay within the vector.
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
}

inline void putField(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text)
{
    // Overwrites text.size() bytes in place and never grows the vector.
    std::memcpy(bytes.data() + at, text.data(), text.size());
}

// A number written zero-padded into a field of `width` digits.
inline std::string digits(std::uint64_t value, int width)
{
    std::string text = std::to_string(value);
    // Pads with zeros on the left: digits(42, 5) gives "00042".
    return std::string(static_cast<std::size_t>(width) - text.size(), '0') + text;
}

// Offsets of version 2.1 file header fields (security group of 167).
namespace FH {
inline constexpr std::size_t FVER = 4;
inline constexpr std::size_t FSEC = 119;
inline constexpr std::size_t FBKGC = 297;
inline constexpr std::size_t ONAME = 300;
inline constexpr std::size_t OPHONE = 324;
// FL holds 12 digits and HL 6, which is how insertBytes and headerLength read and write them.
inline constexpr std::size_t FL = 342;
inline constexpr std::size_t HL = 354;
inline constexpr std::size_t NUMI = 360;
// LISH1 is 6 digits and LI1 is 10, the lengths of the first image subheader and its data.
inline constexpr std::size_t LISH1 = 363;
inline constexpr std::size_t LI1 = 369;
} // namespace FH

// Offsets inside an image subheader (from its "IM").
namespace IM {
inline constexpr std::size_t ISEC = 129;
inline constexpr std::size_t NROWS = 333;
inline constexpr std::size_t NCOLS = 341;
// ICORDS is one character, and IGEOLO follows it directly.
inline constexpr std::size_t ICORDS = 371;
inline constexpr std::size_t IGEOLO = 372;
} // namespace IM

inline std::uint64_t numberAt(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t n)
{
    // std::stoull throws on a field with no leading number, so a broken field ends the test with
    // an exception rather than a value.
    return std::stoull(fieldAt(bytes, at, n));
}

inline std::size_t headerLength(const std::vector<std::uint8_t>& bytes)
{
    return static_cast<std::size_t>(numberAt(bytes, FH::HL, 6));
}

// Inserts bytes and keeps FL right (and HL, when inside the header).
inline void insertBytes(std::vector<std::uint8_t>& bytes, std::size_t at, const std::string& text)
{
    // HL is read before the insertion, because whether the bytes land inside the file header
    // decides whether HL has to grow.
    const std::size_t hl = headerLength(bytes);
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), text.begin(), text.end());
    // Inserting at or before FL moves the FL and HL fields themselves right by the inserted size.
    // For example, 40 bytes inserted at FSEC + 167 = 286 put FL at 382 and HL at 394.
    const std::size_t shift = at <= FH::FL ? text.size() : 0;
    // FL always becomes the new total file length.
    putField(bytes, FH::FL + shift, digits(bytes.size(), 12));
    // Bytes inserted beyond the file header, such as into an image subheader, leave HL unchanged.
    if (at < hl)
        putField(bytes, FH::HL + shift, digits(hl + text.size(), 6));
}

// ---- Reading through our reader ----

struct Opened {
    Manager manager;
    Stage stage;
    // Stays failure until open and createImageStage succeed; the stage may be empty whenever
    // status is not success.
    BV_STATUS status = Status::failure;
};

inline Opened openImage(const std::string& path, std::uint32_t index = 0)
{
    Opened out;
    out.manager.reset(new NITFReaderManager());
    out.status = out.manager->open(BVFileSpec(path), false);
    if (out.status != Status::success)
        return out;
    // createImageStage hands back a raw pointer, which the Stage reference then takes over.
    BVIImageStage* stage = nullptr;
    out.status = out.manager->createImageStage(index, &stage);
    out.stage.reset(stage);
    return out;
}

// Every band of the whole image as doubles, row-major.
inline std::vector<std::vector<double>> readAll(BVIImageStage& stage, BV_STATUS& status)
{
    // On failure the result is empty, and status says whether creating the buffer or reading
    // failed.
    std::vector<std::vector<double>> bands;
    const std::uint32_t w = stage.getWidth();
    const std::uint32_t h = stage.getHeight();
    std::unique_ptr<BVISceneBuffer> buf;
    status = BVISceneBuffer::create(stage.getPixelProps(), w, h, buf);
    if (status != Status::success)
        return bands;
    // A single scene from the origin covering the whole width and height is read.
    status = stage.read(BVIScene(0, 0, w, h, 1.0), *buf);
    if (status != Status::success)
        return bands;
    // The band count is taken from the buffer, and each band becomes one row-major vector.
    for (std::uint16_t b = 0; b < buf->getNumBands(); ++b) {
        std::vector<double> values;
        values.reserve(std::size_t{w} * h);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x)
                values.push_back(buf->getSampleValue(x, y, b));
        bands.push_back(std::move(values));
    }
    return bands;
}

// GDAL's reading of image segment `number` (1-based).
inline TestSupport::GdalRaster gdalImage(const std::string& path, int number = 1)
{
    registerGdal();
    // GDAL's NITF_IM subdataset index is 0-based, so segment 1 becomes "NITF_IM:0:" followed by
    // the path.
    return TestSupport::readGdalRaster("NITF_IM:" + std::to_string(number - 1) + ":" + path);
}

// Our pixels against GDAL's, each sample within `tolerance`.
inline void expectPixelsLikeGdal(const std::string& path, std::uint32_t index, double tolerance)
{
    Opened opened = openImage(path, index);
    ASSERT_EQ(opened.status, Status::success) << getStatusMessage(opened.status);
    BV_STATUS status = Status::failure;
    const auto ours = readAll(*opened.stage, status);
    ASSERT_EQ(status, Status::success) << getStatusMessage(status);
    // openImage takes a 0-based index and gdalImage a 1-based number, hence index + 1.
    const TestSupport::GdalRaster theirs = gdalImage(path, static_cast<int>(index + 1));
    // These ASSERTs stop the test before the loop when the band counts or sizes differ, so indices
    // in the two rasters refer to the same sample.
    ASSERT_EQ(ours.size(), theirs.bands.size());
    ASSERT_EQ(static_cast<int>(opened.stage->getWidth()), theirs.width);
    ASSERT_EQ(static_cast<int>(opened.stage->getHeight()), theirs.height);
    for (std::size_t b = 0; b < ours.size(); ++b) {
        // Counts the out-of-tolerance samples and tracks the worst difference, so each band gives
        // a single failure line with both numbers instead of one per pixel.
        std::size_t bad = 0;
        double worst = 0.0;
        for (std::size_t i = 0; i < ours[b].size(); ++i) {
            const double d = std::fabs(ours[b][i] - theirs.bands[b][i]);
            worst = std::max(worst, d);
            bad += d > tolerance ? 1 : 0;
        }
        EXPECT_EQ(bad, 0u) << "band " << b << " worst difference " << worst;
    }
}

// A text record's value, or nothing.
inline std::optional<std::string> textRecord(const BVIMetadataDatabase& md, const std::string& name)
{
    const BVIMetadataRecord* record = nullptr;
    // A missing record, a null record or one that is not ASCII gives nullopt; the scalar data of
    // an ASCII record is read as a pointer to a C string.
    if (md.getRecord(name.c_str(), record) != Status::success || !record ||
        record->getDataType() != BVI_METADATA_ASCII)
        return std::nullopt;
    return std::string(*static_cast<const char* const*>(record->getScalarData()));
}

inline std::optional<double> numberRecord(const BVIMetadataDatabase& md, const std::string& name)
{
    const BVIMetadataRecord* record = nullptr;
    if (md.getRecord(name.c_str(), record) != Status::success || !record || !record->isScalar())
        return std::nullopt;
    // Only SINT32 and FLOAT64 scalars are converted; any other type gives nullopt.
    if (record->getDataType() == BVI_METADATA_SINT32)
        return *static_cast<const std::int32_t*>(record->getScalarData());
    if (record->getDataType() == BVI_METADATA_FLOAT64)
        return *static_cast<const double*>(record->getScalarData());
    return std::nullopt;
}

inline std::optional<std::string> bytesRecord(const BVIMetadataDatabase& md, const std::string& name)
{
    const BVIMetadataRecord* record = nullptr;
    if (md.getRecord(name.c_str(), record) != Status::success || !record ||
        record->getDataType() != BVI_METADATA_UINT8)
        return std::nullopt;
    std::uint32_t length = 0;
    const auto* data = static_cast<const char*>(record->getVectorData(length));
    // The vector is copied with its length, so embedded zero bytes are kept; null data gives an
    // empty string.
    return data ? std::string(data, length) : std::string();
}

} // namespace Brevant::NITFTest
