/*
 * Creates and drives kvexport's image writers. createImageWriter checks the size and layout, then
 * either opens a Netpbm file and writes its header or creates a GDAL dataset. The dataset is a
 * tiled GTiff on disk, or a MEM dataset that finish() encodes through the PNG driver into /vsimem
 * and writes out with checked stdio. Callers pass each strip to writeStrip with its first image
 * row, then call finish(). GDAL calls on an output run inside OutputScope, and GDAL errors become
 * status 50310 carrying GDAL's error number and message.
 */
#include "ImageWriter.h"

#include "core/DataType.h"
#include "core/Pixel.h"
#include "core/SceneBuffer.h"
#include "base/StatusCodes.h"

#include <cpl_vsi.h>
#include <gdal_priv.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace Brevant::Tools {

namespace {

constexpr BV_STATUS kUnsupportedOutputFormat = 50813;
constexpr BV_STATUS kUnsupportedDataType = 50805;

// SINT8 shares GDT_Byte and gets its signedness from the PIXELTYPE option; any unlisted type gives
// GDT_Unknown, which createImageWriter rejects.
GDALDataType toGdalType(BVIDataType type)
{
    switch (type) {
    case UINT8: return GDT_Byte;
    case SINT8: return GDT_Byte; // with PIXELTYPE=SIGNEDBYTE
    case UINT16: return GDT_UInt16;
    case SINT16: return GDT_Int16;
    case UINT32: return GDT_UInt32;
    case SINT32: return GDT_Int32;
    case FLOAT32: return GDT_Float32;
    case FLOAT64: return GDT_Float64;
    default: return GDT_Unknown;
    }
}

// Only a dot in the last path component counts: "a/B.TIF" gives "tif", while "d.x/out" and "x."
// give empty strings.
std::string lowerExtension(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Around every GDAL call on an output: PAM off, so no .aux.xml appears
// beside the file (PAM settles when a dataset first needs it, which may be
// any of these calls), and GDAL's messages kept for our status instead of
// printed.
class OutputScope {
public:
    OutputScope() : m_pam("GDAL_PAM_ENABLED", "NO", false), m_quiet(CPLQuietErrorHandler) {}

private:
    CPLConfigOptionSetter m_pam;
    CPLErrorHandlerPusher m_quiet;
};

// Reads GDAL's last error, so it must run before anything resets it.
BV_STATUS gdalFailure()
{
    BVStatusData::push(50310);
    BVStatusData::addString("export");
    BVStatusData::addInt(static_cast<std::uint32_t>(CPLGetLastErrorNo()));
    BVStatusData::addString(CPLGetLastErrorMsg());
    return 50310;
}

// Writes every band of a strip into a GDAL dataset at `row`.
BV_STATUS writeBands(GDALDataset& ds, const BVISceneBuffer& strip, std::uint32_t row)
{
    const BVIPixel& props = strip.getPixelProps();
    for (std::uint16_t b = 0; b < strip.getNumBands(); ++b) {
        const BVISample& sample = props.getSample(b);
        const GDALDataType type = toGdalType(sample.getDataType());
        // lineSpace uses the buffer's total column count, so a buffer wider than the written
        // columns is stepped correctly; 100 uint16 columns in a 128-column buffer give pixelSpace
        // 2 and lineSpace 256.
        const GSpacing pixelSpace = sample.getByteSize();
        const GSpacing lineSpace = static_cast<GSpacing>(strip.getTotalNumCols()) * pixelSpace;
        // GDAL numbers bands from 1.
        GDALRasterBand* band = ds.GetRasterBand(b + 1);
        if (!band ||
            band->RasterIO(GF_Write, 0, static_cast<int>(row), static_cast<int>(strip.getNumCols()),
                           static_cast<int>(strip.getNumRows()), strip.getBandData(b),
                           static_cast<int>(strip.getNumCols()),
                           static_cast<int>(strip.getNumRows()), type, pixelSpace, lineSpace,
                           nullptr) != CE_None)
            return gdalFailure();
    }
    return Status::success;
}

BV_STATUS writeWholeFile(const std::string& path, const GByte* bytes, vsi_l_offset size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return Status::fileOpenError;
    // A short write and a failed close both end as fileWriteError.
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    const bool closed = std::fclose(file) == 0;
    return written && closed ? Status::success : Status::fileWriteError;
}

struct DatasetClose {
    void operator()(GDALDataset* ds) const
    {
        // Closing can flush data and settle PAM, so it runs under the same scope as the other
        // output calls.
        const OutputScope scope;
        GDALClose(ds);
    }
};
using DatasetPtr = std::unique_ptr<GDALDataset, DatasetClose>;

// GDAL keeps written tiles in its block cache, by default a share of the
// machine's memory, so a large export would grow with the image. Two rows of
// tiles are all a strip-by-strip writer needs (the floor only spares narrow
// images many small flushes); a GDAL_CACHEMAX the user set is left alone.
void boundBlockCache(std::uint32_t width, const BVIPixel& layout)
{
    if (CPLGetConfigOption("GDAL_CACHEMAX", nullptr))
        return;
    constexpr std::int64_t kTileHeight = 256;
    constexpr std::int64_t kFloor = std::int64_t{8} << 20;
    // Width 10000, 3 uint8 samples: 10000*256*3 = 7,680,000, so the cache becomes 15,360,000;
    // width 1000 with 1 sample gives 512,000 and the 8 MiB floor applies.
    const std::int64_t tileRow = std::int64_t{width} * kTileHeight * layout.getNumSamples() *
                                 getDataTypeByteSize(layout.getCommonDataType());
    GDALSetCacheMax64(std::max(kFloor, 2 * tileRow));
}

class GdalWriter final : public ImageWriter {
public:
    GdalWriter(DatasetPtr ds, std::string copyDriver, std::string copyPath)
        : m_ds(std::move(ds)), m_copyDriver(std::move(copyDriver)), m_copyPath(std::move(copyPath))
    {
    }

    BV_STATUS writeStrip(const BVISceneBuffer& strip, std::uint32_t row) override
    {
        const OutputScope scope;
        return writeBands(*m_ds, strip, row);
    }

    BV_STATUS finish() override
    {
        const OutputScope scope;
        // Clears earlier errors so that the check at the end sees only this method's failures.
        CPLErrorReset();
        if (!m_copyDriver.empty()) {
            // The copy drivers (PNG) do not notice a failed write to their
            // file, so they encode into memory and the bytes are written
            // here, where every write is checked.
            const std::string memory = "/vsimem/kvexport-" + std::to_string(::getpid());
            GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(m_copyDriver.c_str());
            if (!driver)
                return gdalFailure();
            DatasetPtr copy(
                driver->CreateCopy(memory.c_str(), m_ds.get(), FALSE, nullptr, nullptr, nullptr));
            if (!copy)
                return gdalFailure();
            // Closing the copy completes the PNG encoding in memory before the buffer is read.
            copy.reset();
            vsi_l_offset size = 0;
            // FALSE leaves the buffer owned by the memory file, which VSIUnlink frees once the
            // bytes are written.
            const GByte* bytes = VSIGetMemFileBuffer(memory.c_str(), &size, FALSE);
            const BV_STATUS st = bytes ? writeWholeFile(m_copyPath, bytes, size) : gdalFailure();
            VSIUnlink(memory.c_str());
            if (st != Status::success)
                return st;
        }
        m_ds->FlushCache();
        m_ds.reset();
        // Any error at failure level or above raised since the reset, including during flush and
        // close, becomes gdalFailure.
        return CPLGetLastErrorType() >= CE_Failure ? gdalFailure() : Status::success;
    }

private:
    DatasetPtr m_ds;
    std::string m_copyDriver;
    std::string m_copyPath;
};

// Binary PGM (one band) or PPM (three bands), rows interleaved as they come.
class NetpbmWriter final : public ImageWriter {
public:
    // Takes ownership of the open file; the destructor closes it when finish() was never reached.
    explicit NetpbmWriter(std::FILE* file, std::uint16_t bands) : m_file(file), m_bands(bands) {}
    ~NetpbmWriter() override
    {
        if (m_file)
            std::fclose(m_file);
    }

    // The row argument is ignored: output is sequential, so strips must arrive top to bottom.
    BV_STATUS writeStrip(const BVISceneBuffer& strip, std::uint32_t) override
    {
        // Bands are interleaved as row[c*bands+b]; for PPM, green of column 2 lands at index 7.
        std::vector<std::uint8_t> row(static_cast<std::size_t>(strip.getNumCols()) * m_bands);
        for (std::uint32_t r = 0; r < strip.getNumRows(); ++r) {
            for (std::uint16_t b = 0; b < m_bands; ++b) {
                // Reads each band as bytes, which relies on the 8-bit layout checked at creation.
                const auto* src = static_cast<const std::uint8_t*>(strip.getSampleAddress(0, r, b));
                for (std::uint32_t c = 0; c < strip.getNumCols(); ++c)
                    row[static_cast<std::size_t>(c) * m_bands + b] = src[c];
            }
            if (std::fwrite(row.data(), 1, row.size(), m_file) != row.size())
                return Status::fileWriteError;
        }
        return Status::success;
    }

    BV_STATUS finish() override
    {
        std::FILE* file = m_file;
        // Cleared before closing so the destructor does not close the file a second time.
        m_file = nullptr;
        return std::fclose(file) == 0 ? Status::success : Status::fileWriteError;
    }

private:
    std::FILE* m_file;
    std::uint16_t m_bands;
};

bool isEightBitGreyOrRgb(const BVIPixel& layout)
{
    return layout.getCommonDataType() == UINT8 &&
           (layout.getNumSamples() == 1 || layout.getNumSamples() == 3);
}

} // namespace

BV_STATUS getOutputFormat(const std::string& path, OutputFormat& format)
{
    const std::string ext = lowerExtension(path);
    if (ext == "tif" || ext == "tiff")
        format = OutputFormat::geoTiff;
    else if (ext == "png")
        format = OutputFormat::png;
    else if (ext == "pgm")
        format = OutputFormat::pgm;
    else if (ext == "ppm")
        format = OutputFormat::ppm;
    else
        return kUnsupportedOutputFormat;
    return Status::success;
}

BV_STATUS createImageWriter(OutputFormat format, const std::string& path, const BVIPixel& layout,
                            std::uint32_t width, std::uint32_t height,
                            const std::optional<ExportGeo>& geo, std::unique_ptr<ImageWriter>& out)
{
    // GDAL takes sizes as int, hence the 0x7fffffff limit.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        return Status::invalidScene;

    if (format == OutputFormat::pgm || format == OutputFormat::ppm) {
        const std::uint16_t bands = format == OutputFormat::pgm ? 1 : 3;
        if (!isEightBitGreyOrRgb(layout) || layout.getNumSamples() != bands)
            return kUnsupportedDataType;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) {
            BVStatusData::push(Status::fileOpenError);
            return Status::fileOpenError;
        }
        // The writer owns the file before the header is written, so on a failed fprintf its
        // destruction closes the file.
        auto writer = std::make_unique<NetpbmWriter>(file, bands);
        // For example "P6\n640 480\n255\n" for a 640 by 480 PPM.
        if (std::fprintf(file, "P%c\n%u %u\n255\n", bands == 1 ? '5' : '6', width, height) < 0)
            return Status::fileWriteError;
        out = std::move(writer);
        return Status::success;
    }

    const bool tiff = format == OutputFormat::geoTiff;
    // Here the non-TIFF format is PNG, which takes only 8-bit grey or RGB.
    if (!tiff && !isEightBitGreyOrRgb(layout))
        return kUnsupportedDataType;
    const GDALDataType type = toGdalType(layout.getCommonDataType());
    if (type == GDT_Unknown || layout.getNumSamples() == 0)
        return kUnsupportedDataType;

    GDALAllRegister();
    const OutputScope scope;
    // Only the on-disk GTiff gets the bound; the MEM dataset holds the whole image anyway.
    if (tiff)
        boundBlockCache(width, layout);
    GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(tiff ? "GTiff" : "MEM");
    if (!driver)
        return gdalFailure();
    char** options = nullptr;
    if (tiff) {
        options = CSLSetNameValue(options, "TILED", "YES");
        // IF_SAFER lets GDAL switch to BigTIFF when the output might exceed classic TIFF's size
        // limit.
        options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
        if (layout.getNumSamples() > 1)
            options = CSLSetNameValue(options, "INTERLEAVE", "BAND");
        if (layout.getCommonDataType() == SINT8)
            options = CSLSetNameValue(options, "PIXELTYPE", "SIGNEDBYTE");
    }
    // The MEM dataset takes an empty name; only the GTiff is created at path.
    DatasetPtr ds(driver->Create(tiff ? path.c_str() : "", static_cast<int>(width),
                                 static_cast<int>(height), layout.getNumSamples(), type, options));
    CSLDestroy(options);
    if (!ds)
        return gdalFailure();
    if (geo) {
        double transform[6];
        std::copy(std::begin(geo->transform), std::end(geo->transform), transform);
        ds->SetGeoTransform(transform);
        // The projection is set only when WKT text is present.
        if (!geo->wkt.empty())
            ds->SetProjection(geo->wkt.c_str());
    }
    // For PNG the copy driver and final path are kept for finish(); for GeoTIFF both are empty, so
    // finish() skips the copy.
    out = std::make_unique<GdalWriter>(std::move(ds), tiff ? std::string() : std::string("PNG"),
                                       tiff ? std::string() : path);
    return Status::success;
}

} // namespace Brevant::Tools
