/*
 * Supplies the shared machinery behind the older single-file readers: LegacyImage parses a format
 * and decodes rectangles into band-planar memory, LegacyIO offers seek-and-read helpers for pixel-
 * and line-interleaved layouts, and OldImageReader adapts a LegacyImage to the BVIGeoImageReader
 * interface. initializeWith runs the image's initialize, then setUp copies its size, pixel type,
 * range, lookup table, metadata and georeferencing into the reader. Each decodeStripInto call
 * decodes every band of the strip into m_scratch and hands the requested bands to the scene
 * buffer. Decoders report errors by throwing BVUtilException, and the reader calls them only
 * inside guardStatus.
 */
#include "readers/LegacyImage.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"
#include "io/FileStream.h"
#include "io/StreamInf.h"
#include "readers/LegacyStatus.h"

#include <cstring>
#include <limits>

namespace Brevant {

// These are the defaults for sample types a format does not decode. decodeStripInto reaches one
// only when the buffer asks for that type, and it throws an internal status.
void LegacyImage::decodeFloat32(const StripRect&, float*)
{
    throw BVUtilException(LegacyStatus::internalFloat);
}

void LegacyImage::decodeUInt16(const StripRect&, std::uint16_t*)
{
    throw BVUtilException(LegacyStatus::internalUInt16);
}

void LegacyImage::decodeUInt8(const StripRect&, std::uint8_t*)
{
    throw BVUtilException(LegacyStatus::internalUInt8);
}

void LegacyImage::addFormatMetadata(BVIMetadataDatabase&) {}

// Marks the range as declared, which setUp checks before pushing it to the reader.
void LegacyImage::setDynamicRange(double min, double max)
{
    m_rangeMin = min;
    m_rangeMax = max;
    m_hasDynamicRange = true;
}

// When either bound is unset, falls back to the full range of the type: 0 to 65535 for UINT16 and
// 0 to 255 for every other type.
void LegacyImage::getDynamicRange(double& min, double& max) const
{
    if (m_rangeMin && m_rangeMax) {
        min = *m_rangeMin;
        max = *m_rangeMax;
        return;
    }
    min = 0.0;
    max = m_dataType == UINT16 ? 65535.0 : 255.0;
}

namespace LegacyIO {

// Records the failing path in the status data before throwing, so the error carries which file
// could not be opened.
std::unique_ptr<BVIOStreamInf> openOrThrow(const BVFileSpec& path)
{
    std::unique_ptr<BVIOStreamInf> stream = openFileStream(path, "rb");
    if (!stream) {
        BVStatusData::push(LegacyStatus::cannotOpenFile);
        BVStatusData::addFileSpec(path);
        throw BVUtilException(LegacyStatus::cannotOpenFile);
    }
    return stream;
}

// Seeks absolutely before every read, so callers never depend on where a previous read left the
// stream; a short read, such as one past the end of the file, throws.
void readAt(BVIOStreamInf& stream, std::int64_t offset, std::span<std::uint8_t> bytes)
{
    if (offset < 0)
        throw BVUtilException(LegacyStatus::cannotReadFile);
    if (BV_STATUS st = stream.seek(offset, BVIOStreamInf::kSeekStart))
        throw BVUtilException(st);
    if (stream.readInto(bytes) != bytes.size())
        throw BVUtilException(LegacyStatus::cannotReadFile);
}

// Opens the stream only if it is not already open; the destructor closes it whether or not this
// object opened it.
OpenForDecode::OpenForDecode(BVIOStreamInf& stream) : m_stream(stream)
{
    if (!m_stream.isOpen() && m_stream.open() != Status::success)
        throw BVUtilException(LegacyStatus::cannotOpenFile);
}

OpenForDecode::~OpenForDecode()
{
    (void)m_stream.close();
}

namespace {

template <typename T>
std::span<std::uint8_t> asBytes(std::vector<T>& samples)
{
    return {reinterpret_cast<std::uint8_t*>(samples.data()), samples.size() * sizeof(T)};
}

// Stored samples are little-endian (LAN) or bytes (the rest).
template <typename T>
void fromLittleEndian(std::vector<T>& samples)
{
    // Rebuilds each 16-bit sample from its stored bytes, low byte first, which gives the right
    // value on either host byte order; 8-bit samples are left as they are.
    if constexpr (sizeof(T) == 2) {
        for (T& v : samples) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(&v);
            v = static_cast<T>(b[0] | (b[1] << 8));
        }
    }
}

} // namespace

// Reads pixel-interleaved rows into band-major planes of w*h samples. Mode picks the mapping: 0
// copies samples 0, 1, 2; 1 reverses them to 2, 1, 0; 2 takes 1, 2, 3 from four samples; 3 takes
// 3, 2, 1; and any other value copies all spp samples in order.
template <typename T>
void readPixelRows(BVIOStreamInf& stream, const StripRect& rect, std::int64_t width,
                   std::int32_t samplesPerPixel, std::int64_t dataOffset, T* planes, int mode,
                   std::int64_t rowStride)
{
    const std::int64_t w = rect.width();
    const std::int64_t h = rect.height();
    const std::int64_t spp = samplesPerPixel;
    // The three-plane modes need enough samples per pixel to index p[2] or p[3].
    if ((mode == 2 || mode == 3) && spp != 4)
        throw BVUtilException(LegacyStatus::incorrectLayout);
    if ((mode == 0 || mode == 1) && spp < 3)
        throw BVUtilException(LegacyStatus::incorrectLayout);
    // rowStride is counted in samples, like width*spp, and zero means rows are packed with no
    // padding.
    const std::int64_t stride = rowStride == 0 ? width * spp : rowStride;
    std::vector<T> row(static_cast<std::size_t>(w * spp));
    const std::int64_t plane = w * h;
    for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
        // Example: 16-bit samples, spp 3, width 10, rect.x0 2 and y 1 give (30 + 6) * 2 = 72 bytes
        // past dataOffset.
        const std::int64_t offset = dataOffset + (y * stride + spp * rect.x0) * std::int64_t{sizeof(T)};
        readAt(stream, offset, asBytes(row));
        fromLittleEndian(row);
        // Points at row y - rect.y0 of the first plane; the other planes lie plane samples further
        // on.
        T* out = planes + (y - rect.y0) * w;
        for (std::int64_t x = 0; x < w; ++x) {
            const T* p = row.data() + x * spp;
            switch (mode) {
            case 0: out[x] = p[0]; out[plane + x] = p[1]; out[2 * plane + x] = p[2]; break;
            case 1: out[x] = p[2]; out[plane + x] = p[1]; out[2 * plane + x] = p[0]; break;
            case 2: out[x] = p[1]; out[plane + x] = p[2]; out[2 * plane + x] = p[3]; break;
            case 3: out[x] = p[3]; out[plane + x] = p[2]; out[2 * plane + x] = p[1]; break;
            default:
                for (std::int64_t k = 0; k < spp; ++k)
                    out[k * plane + x] = p[k];
            }
        }
    }
}

// Reads band-interleaved-by-line data, where each file row holds bandsInFile consecutive lines of
// width samples, one per band. Only the first `bands` bands are read, each into its own plane of
// w*h samples.
template <typename T>
void readLineRows(BVIOStreamInf& stream, const StripRect& rect, std::int64_t width,
                  std::int32_t bandsInFile, std::int32_t bands, std::int64_t dataOffset,
                  T* planes, bool swapRedBlue)
{
    const std::int64_t w = rect.width();
    const std::int64_t h = rect.height();
    std::vector<T> row(static_cast<std::size_t>(w));
    for (std::int64_t y = rect.y0; y <= rect.y1; ++y) {
        for (std::int32_t b = 0; b < bands; ++b) {
            // Example: width 100, bandsInFile 4, y 2, b 1 and x0 10 give (8 + 1) * 100 + 10 = 910
            // samples, which is 1820 bytes for 16-bit data.
            const std::int64_t sample = (y * bandsInFile + b) * width + rect.x0;
            readAt(stream, dataOffset + sample * std::int64_t{sizeof(T)}, asBytes(row));
            fromLittleEndian(row);
            // With swapRedBlue and three bands, band 0 lands in plane 2 and band 2 in plane 0;
            // otherwise the planes follow file band order.
            const std::int32_t out = swapRedBlue && bands == 3 ? 2 - b : b;
            std::memcpy(planes + (out * h + (y - rect.y0)) * w, row.data(),
                        static_cast<std::size_t>(w) * sizeof(T));
        }
    }
}

// Only 8- and 16-bit versions are instantiated, so a float decoder cannot call these templates.
template void readPixelRows<std::uint8_t>(BVIOStreamInf&, const StripRect&, std::int64_t,
                                          std::int32_t, std::int64_t, std::uint8_t*, int,
                                          std::int64_t);
template void readPixelRows<std::uint16_t>(BVIOStreamInf&, const StripRect&, std::int64_t,
                                           std::int32_t, std::int64_t, std::uint16_t*, int,
                                           std::int64_t);
template void readLineRows<std::uint8_t>(BVIOStreamInf&, const StripRect&, std::int64_t,
                                         std::int32_t, std::int32_t, std::int64_t, std::uint8_t*,
                                         bool);
template void readLineRows<std::uint16_t>(BVIOStreamInf&, const StripRect&, std::int64_t,
                                          std::int32_t, std::int32_t, std::int64_t,
                                          std::uint16_t*, bool);

} // namespace LegacyIO

OldImageReader::OldImageReader() : BVIGeoImageReader(false) {}

OldImageReader::~OldImageReader() = default;

const char* OldImageReader::getSourceName() const
{
    // Stays null until setUp has stored the path, so a reader whose initialisation failed before
    // that point has no source name.
    return m_path ? m_path->c_str() : nullptr;
}

BV_STATUS OldImageReader::initializeWith(std::unique_ptr<LegacyImage> image,
                                         const BVFileSpec& path, bool useWorldFile)
{
    // The previous image is dropped first, so any failure leaves the reader without an image, and
    // beginDecode and decodeStripInto then return badContext.
    m_image.reset();
    if (!image)
        return Status::outOfMemory;
    // The image's initialize may throw from openOrThrow or readAt as well as return a status, so
    // it runs inside guardStatus.
    const BV_STATUS parsed = guardStatus([&] { return image->initialize(path); },
                                         Status::outOfMemory, LegacyStatus::constructError);
    if (parsed != Status::success)
        return parsed;
    // The image must be in m_image before setUp, which reads it from there; a failed setUp drops
    // it again.
    m_image = std::move(image);
    const BV_STATUS status = guardStatus([&] { return setUp(path, useWorldFile); });
    if (status != Status::success)
        m_image.reset();
    return status;
}

BV_STATUS OldImageReader::setUp(const BVFileSpec& path, bool useWorldFile)
{
    LegacyImage& image = *m_image;
    if (BV_STATUS st = BVIGeoImageReader::initialize(useWorldFile))
        return st;
    // The band count must fit the uint16 that BVIPixel takes.
    if (image.getWidth() <= 0 || image.getHeight() <= 0 || image.getNumBands() <= 0 ||
        image.getNumBands() > std::numeric_limits<std::uint16_t>::max())
        return Status::invalidArgument;
    setDimensions(static_cast<std::uint32_t>(image.getWidth()),
                  static_cast<std::uint32_t>(image.getHeight()));
    makeGeoCoordImplicit();
    setMagnificationRange(1.0, 1.0);
    const BVIPixel props(image.getColorSpace(), static_cast<std::uint16_t>(image.getNumBands()),
                         image.getDataType());
    if (BV_STATUS st = setPixelProps(props))
        return st;
    // Formats that declare no range skip this step and leave the reader's own default in place.
    if (image.hasDynamicRange()) {
        double min = 0.0;
        double max = 0.0;
        image.getDynamicRange(min, max);
        BVIPixel low = props;
        BVIPixel high = props;
        low.setAllFromDouble(min);
        high.setAllFromDouble(max);
        if (BV_STATUS st = setDynamicRange(low, high))
            return st;
    }
    if (BV_STATUS st = setBackgroundPixel(image.getBackgroundPixel()))
        return st;
    if (BV_STATUS st = setNoDataPixel(nullptr))
        return st;
    if (BV_STATUS st = setPixelLookupTable(image.getLookupTable()))
        return st;

    // The path is stored before metadata and georeferencing are written, so getSourceName works
    // even if a later step fails.
    m_path = path;
    BVIStandardMetadata records(&getMutableMetadata());
    if (BV_STATUS st = records.writeInputName(path.c_str()))
        return st;
    if (BV_STATUS st = records.writeInputFileSize(static_cast<double>(image.getFileSize())))
        return st;
    image.addFormatMetadata(getMutableMetadata());
    // Georeferencing from the file header is set first, and the world-file lookup for the same
    // path follows it.
    if (const BVIGeoCoord* geo = image.getGeoCoord()) {
        if (BV_STATUS st = setGeoCoord(*geo))
            return st;
    }
    bool found = false;
    return pickUpWorldFile(path, found, true);
}

BV_STATUS OldImageReader::beginDecode(const BVIPixel&, const BVIScene&)
{
    return m_image ? Status::success : Status::badContext;
}

BV_STATUS OldImageReader::endDecode()
{
    return Status::success;
}

BV_STATUS OldImageReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_image)
        return Status::badContext;
    const std::int64_t x0 = strip.getUpperLeftCol();
    const std::int64_t y0 = strip.getUpperLeftRow();
    const std::int64_t cols = buf.getNumCols();
    const std::int64_t rows = buf.getNumRows();
    // The strip must lie wholly inside the image, because rows and columns outside it are not
    // clipped.
    if (x0 < 0 || y0 < 0 || x0 + cols > static_cast<std::int64_t>(getWidth()) ||
        y0 + rows > static_cast<std::int64_t>(getHeight()))
        return Status::sceneOutOfRange;
    if (cols == 0 || rows == 0 || buf.getNumBands() == 0)
        return Status::success;
    // Every buffer band must name a source band of the image, and its sample type must match the
    // image's. Band 0's type stands for all bands, since the pixel was built with one data type.
    const BVIPixel& own = getPixelProps();
    const std::int64_t bands = own.getNumSamples();
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b) {
        const std::int32_t source = buf.getSourceBandIndex(b);
        if (source < 0 || source >= bands)
            return Status::bandCountMismatch;
        if (buf.getPixelProps().getSample(b).getDataType() != own.getSample(0).getDataType())
            return Status::dataTypeMismatch;
    }

    // Scratch holds every image band, not just the requested ones, because the decoders fill all
    // planes. Example: 3 UINT16 bands, 256 columns and 16 rows give planes of 2*16*256 = 8192
    // bytes and 24576 bytes in total.
    const std::int64_t sampleBytes = own.getMaxByteSize();
    const auto planeBytes = checkedMul3(static_cast<std::uint64_t>(sampleBytes),
                                        static_cast<std::uint64_t>(rows),
                                        static_cast<std::uint64_t>(cols));
    const auto total =
        planeBytes ? checkedMul<std::uint64_t>(*planeBytes, static_cast<std::uint64_t>(bands))
                   : std::nullopt;
    if (!total || *total > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return LegacyStatus::allocationFailed;
    const BV_STATUS grown = guardStatus([&] {
        // The scratch buffer only grows, so later strips of the same or a smaller size reuse it.
        if (m_scratch.size() < static_cast<std::size_t>(*total))
            m_scratch.resize(static_cast<std::size_t>(*total));
        return Status::success;
    }, LegacyStatus::allocationFailed, LegacyStatus::allocationFailed);
    if (grown != Status::success)
        return grown;

    // StripRect bounds are inclusive, hence the minus one.
    const StripRect rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(x0 + cols - 1),
                         static_cast<std::int32_t>(y0), static_cast<std::int32_t>(y0 + rows - 1)};
    const BV_STATUS decoded = guardStatus([&]() -> BV_STATUS {
        // The buffer's sample type picks the decoder; signed 8- and 16-bit buffers are filled by
        // the same decoders as the unsigned ones.
        switch (buf.getPixelProps().getSample(0).getDataType()) {
        case UINT8:
        case SINT8: m_image->decodeUInt8(rect, m_scratch.data()); break;
        case UINT16:
        case SINT16:
            m_image->decodeUInt16(rect, reinterpret_cast<std::uint16_t*>(m_scratch.data()));
            break;
        case FLOAT32: m_image->decodeFloat32(rect, reinterpret_cast<float*>(m_scratch.data())); break;
        default: return LegacyStatus::unsupportedDataType;
        }
        return Status::success;
    }, Status::outOfMemory, LegacyStatus::decodeError);
    if (decoded != Status::success)
        return decoded;

    // Each requested band points at its source plane, planeBytes apart in scratch, so bands can be
    // reordered or repeated without copying.
    std::vector<const void*> planes(buf.getNumBands());
    for (std::uint16_t b = 0; b < buf.getNumBands(); ++b)
        planes[b] = m_scratch.data() + *planeBytes * static_cast<std::uint64_t>(buf.getSourceBandIndex(b));
    return buf.importPlanes(planes.data());
}

} // namespace Brevant
