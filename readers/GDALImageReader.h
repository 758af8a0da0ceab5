#pragma once
// Formats read through GDAL: ERDAS IMAGINE, ECW, PNG, DTED and CADRG frames.
// One reader maps GDAL's bands, colour tables, statistics, no-data values and
// geotransform onto stage properties and reads strips with GDAL's raster I/O,
// which scales the source window itself (from overviews where the file has
// them), so these readers offer every power-of-two magnification from 1/512
// to 1. The subclasses differ in the GDAL drivers they register and allow.

#include "core/GeoImageReader.h"
#include "io/FileSpec.h"
#include "readers/GDALAccess.h"

#include <cstdint>
#include <span>

namespace Brevant {

// Statuses of these readers.
namespace GDALReaderStatus {
inline constexpr BV_STATUS cannotOpenFile = 7012;
inline constexpr BV_STATUS gdalError = 50310;
inline constexpr BV_STATUS unsupportedColorSpace = 50312;
inline constexpr BV_STATUS colorTableInMultiBand = 50313;
inline constexpr BV_STATUS unsupportedDataType = 50314;
inline constexpr BV_STATUS multipleDataTypes = 50315;
} // namespace GDALReaderStatus

class GDALImageReader : public BVIGeoImageReader {
public:
    static constexpr double kMinMagnification = 1.0 / 512.0;

    ~GDALImageReader() override;

    // Opens the file. With expandPalette, palette images whose colour table
    // is not the identity are read as the table's colours.
    BV_STATUS initialize(const BVFileSpec& path, bool useWorldFile, bool expandPalette);

    const char* getSourceName() const override;

    bool isExpandingPalette() const { return m_expandPalette; }

protected:
    GDALImageReader();

    // Registers the format's GDAL drivers; runs once per process per class.
    virtual void registerDrivers() = 0;
    // GDAL short names of the only drivers that may open the file.
    virtual std::span<const char* const> getAllowedDrivers() const = 0;
    // Name of the format in messages.
    virtual const char* getFormatName() const = 0;
    virtual BVIPixel makePixelProps(BVIColorSpace cs, std::uint16_t bands, BVIDataType type) const;
    // Georeferencing from GDAL, then the world file.
    virtual BV_STATUS finishInitialize();
    // Runs before GDAL sees the file; a failure refuses it.
    virtual BV_STATUS checkBeforeOpen(const BVFileSpec&) const { return 0; }

    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

    // The open dataset (a GDALDatasetH); null before initialisation.
    void* getDataset() const { return m_dataset.get(); }

    BV_STATUS getInternalErrorStatus() const override;

private:
    struct Layout;
    struct SourceWindow;

    BV_STATUS openFile();
    BV_STATUS readLayout(Layout& layout);
    BV_STATUS applyColorTable(Layout& layout);
    BV_STATUS applyBandValues(const Layout& layout);
    BV_STATUS readBands(BVISceneBuffer& buf, const SourceWindow& window);
    BV_STATUS readExpanded(BVISceneBuffer& buf, const SourceWindow& window);

    GDALAccess::DatasetHandle m_dataset;
    BVFileSpec m_path;
    bool m_expandPalette = false;
    // GDAL data type of the palette indices while expanding.
    int m_indexType = 0;
};

class IMGImageReader final : public GDALImageReader {
protected:
    void registerDrivers() override;
    std::span<const char* const> getAllowedDrivers() const override;
    const char* getFormatName() const override { return "IMAGINE"; }
    // Three bands of no particular colour are shown as red, green and blue.
    BVIPixel makePixelProps(BVIColorSpace cs, std::uint16_t bands, BVIDataType type) const override;
    // Adds the statistics of single-band images as "IMG::STATISTICS:..." records.
    BV_STATUS finishInitialize() override;
};

class ECWImageReader final : public GDALImageReader {
protected:
    void registerDrivers() override;
    std::span<const char* const> getAllowedDrivers() const override;
    const char* getFormatName() const override { return "ECW"; }
};

class PNGImageReader final : public GDALImageReader {
protected:
    void registerDrivers() override;
    std::span<const char* const> getAllowedDrivers() const override;
    const char* getFormatName() const override { return "PNG"; }
};

class DTEDImageReader final : public GDALImageReader {
protected:
    void registerDrivers() override;
    std::span<const char* const> getAllowedDrivers() const override;
    const char* getFormatName() const override { return "DTED"; }
};

class CADRGImageReader final : public GDALImageReader {
public:
    // A check of the frame's own headers before GDAL opens it (GDAL's NITF
    // driver crashes on some frames). This folder cannot parse NITF itself:
    // the layer that can installs the check.
    using PreCheck = BV_STATUS (*)(const BVFileSpec& path);
    static void setPreCheck(PreCheck check);

protected:
    BV_STATUS checkBeforeOpen(const BVFileSpec& path) const override;
    void registerDrivers() override;
    std::span<const char* const> getAllowedDrivers() const override;
    const char* getFormatName() const override { return "CADRG"; }
};

} // namespace Brevant
