#pragma once
// The decoder framework of the small legacy formats (Sun raster, LAN, BMP,
// DOQ): a format's LegacyImage parses the file and decodes rectangles into
// band planes; OldImageReader turns any such decoder into an image stage.
// Decoders report failures by throwing BVUtilException; the reader turns
// them back into statuses.

#include "core/GeoCoord.h"
#include "core/GeoImageReader.h"
#include "core/Pixel.h"
#include "core/PixelLookupTable.h"
#include "io/FileSpec.h"
#include "io/StreamInf.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Brevant {

class BVIMetadataDatabase;
class BVIOStreamInf;

// Inclusive full-resolution pixel rectangle of one strip.
struct StripRect {
    std::int32_t x0 = 0;
    std::int32_t x1 = 0;
    std::int32_t y0 = 0;
    std::int32_t y1 = 0;

    std::int64_t width() const { return std::int64_t{x1} - x0 + 1; }
    std::int64_t height() const { return std::int64_t{y1} - y0 + 1; }
};

class LegacyImage {
public:
    LegacyImage() = default;
    LegacyImage(const LegacyImage&) = delete;
    LegacyImage& operator=(const LegacyImage&) = delete;
    virtual ~LegacyImage() = default;

    // Parses the file; may throw as well as return a status.
    virtual BV_STATUS initialize(const BVFileSpec& path) = 0;

    // Band b of the rectangle starts at element b x width x height of
    // `planes`, rows packed without gaps.
    virtual void decodeFloat32(const StripRect& rect, float* planes);
    virtual void decodeUInt16(const StripRect& rect, std::uint16_t* planes);
    virtual void decodeUInt8(const StripRect& rect, std::uint8_t* planes);
    virtual void addFormatMetadata(BVIMetadataDatabase& db);

    std::int32_t getNumBands() const { return m_numBands; }
    std::int32_t getWidth() const { return m_width; }
    std::int32_t getHeight() const { return m_height; }
    BVIDataType getDataType() const { return m_dataType; }
    std::int64_t getFileSize() const { return m_fileSize; }
    BVIColorSpace getColorSpace() const { return m_colorSpace; }
    bool hasGeoreferencing() const { return m_hasGeo; }
    bool hasDynamicRange() const { return m_hasDynamicRange; }
    void getDynamicRange(double& min, double& max) const;
    const BVIPixel* getBackgroundPixel() const { return m_background.get(); }
    const BVIPixelLookupTable* getLookupTable() const { return m_lookupTable.get(); }
    const BVIGeoCoord* getGeoCoord() const { return m_geo ? &*m_geo : nullptr; }

protected:
    void setDynamicRange(double min, double max);

    std::int32_t m_numBands = 0;
    std::int32_t m_width = 0;
    std::int32_t m_height = 0;
    BVIDataType m_dataType = UINT8;
    std::int64_t m_fileSize = 0;
    bool m_hasGeo = false;
    bool m_hasDynamicRange = false;
    BVIColorSpace m_colorSpace = static_cast<BVIColorSpace>(0);
    std::unique_ptr<BVIPixel> m_background;
    std::unique_ptr<BVIPixelLookupTable> m_lookupTable;
    std::optional<BVIGeoCoord> m_geo;
    std::optional<double> m_rangeMin;
    std::optional<double> m_rangeMax;
};

// Stream helpers of the decoders; all throw BVUtilException.
namespace LegacyIO {

// An open "rb" stream on the path; throws 7012 naming the path.
std::unique_ptr<BVIOStreamInf> openOrThrow(const BVFileSpec& path);
// Exactly bytes.size() bytes at `offset` from the start: a failed seek
// throws the stream's status, a short read 7014.
void readAt(BVIOStreamInf& stream, std::int64_t offset, std::span<std::uint8_t> bytes);
// Opens the stream for one decode and closes it again, also on a throw.
class OpenForDecode {
public:
    explicit OpenForDecode(BVIOStreamInf& stream);
    ~OpenForDecode();
    OpenForDecode(const OpenForDecode&) = delete;
    OpenForDecode& operator=(const OpenForDecode&) = delete;

private:
    BVIOStreamInf& m_stream;
};

// Pixel-interleaved rows: `samplesPerPixel` samples per pixel, rows of
// `rowStride` samples (0: width x samplesPerPixel) from `dataOffset`
// bytes. Modes: 0 copies samples 0..2, 1 reverses them, 2 takes samples
// 1..3 and 3 samples 3..1 of 4-sample pixels; other modes copy every sample.
template <typename T>
void readPixelRows(BVIOStreamInf& stream, const StripRect& rect, std::int64_t width,
                   std::int32_t samplesPerPixel, std::int64_t dataOffset, T* planes, int mode,
                   std::int64_t rowStride);
// Band-interleaved-by-line rows; `swapRedBlue` writes file band 2 to output
// band 0 and file band 0 to output band 2. Reads `bands` file bands.
template <typename T>
void readLineRows(BVIOStreamInf& stream, const StripRect& rect, std::int64_t width,
                  std::int32_t bandsInFile, std::int32_t bands, std::int64_t dataOffset,
                  T* planes, bool swapRedBlue);

} // namespace LegacyIO

// The image stage over one LegacyImage.
class OldImageReader : public BVIGeoImageReader {
public:
    ~OldImageReader() override;

    const char* getSourceName() const override;
    const LegacyImage* getDecoder() const { return m_image.get(); }

protected:
    OldImageReader();
    // Takes the decoder, parses the file and sets every stage property.
    BV_STATUS initializeWith(std::unique_ptr<LegacyImage> image, const BVFileSpec& path,
                             bool useWorldFile);
    LegacyImage* decoder() { return m_image.get(); }

    BV_STATUS beginDecode(const BVIPixel& props, const BVIScene& scene) override;
    BV_STATUS decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip) override;
    BV_STATUS endDecode() override;

private:
    BV_STATUS setUp(const BVFileSpec& path, bool useWorldFile);

    std::unique_ptr<LegacyImage> m_image;
    std::optional<BVFileSpec> m_path;
    std::vector<std::uint8_t> m_scratch;
};

} // namespace Brevant
