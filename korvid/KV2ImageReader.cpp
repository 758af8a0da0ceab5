/*
 * Reads a KV2 image from a stream, with a chosen reduction level and pixel replication for
 * enlargement. initialize reads the 8-byte signature for version bytes, then loads metadata and
 * records file size and name. It then opens m_info, which supplies the window, levels and band
 * count, and sets up dimensions, 8-bit pixel properties, a 0–255 range, geo-referencing and the
 * magnification range. Decoding runs beginDecode, then decodeStripInto for each strip, then
 * endDecode. beginDecode maps the scene's magnification to m_level and m_shift and creates the
 * decoder once. decodeStripInto decodes the matching region into m_plane and converts it row by
 * row into the buffer.
 */
#include "korvid/KV2ImageReader.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/Delegates.h"
#include "core/GeoCoord.h"
#include "core/SceneBuffer.h"
#include "core/StandardMetadata.h"
#include "io/StreamInf.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/kv2/KV2Constants.h"
#include "korvid/kv2/KV2Status.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"

#include <array>
#include <cmath>

namespace Brevant {

namespace {
// When this metadata tag is present, dithering is off.
constexpr std::uint32_t kNoDitherTag = 105;
// Magnifications up to 2^20 are accepted.
constexpr double kMaxMagnification = 1048576.0;
} // namespace

// The decoder is built over the stream, so it is released before the stream is closed.
KV2ImageReader::~KV2ImageReader()
{
    m_decoder.reset();
    if (m_stream)
        m_stream->close();
}

std::uint8_t KV2ImageReader::getNumLevels() const
{
    // Levels left after the offset, never below zero: 6 levels with offset 2 give 4.
    return static_cast<std::uint8_t>(m_info.numLevels - std::min(m_info.levelOffset, m_info.numLevels));
}

BV_STATUS KV2ImageReader::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                       std::uint32_t& h) const
{
    // The negated tests make NaN fail as well.
    if (!(mag >= getMinMagnification()) || !(mag <= getMaxMagnification()) || !(mag > 0.0) ||
        !std::isfinite(mag))
        return Status::magnificationOutOfRange;
    // Rounds to the nearest power-of-two level: mag 0.25 gives floor(2.5) = 2, mag 0.3 gives
    // floor(2.24) = 2, and mag 1 gives 0.
    const double level = std::floor(0.5 - std::log2(mag));
    // Magnifications above 1 are left to the base class.
    if (level < 0.0)
        return BVIImageReader::getDimensionsAtMagnification(mag, w, h);
    const auto l = static_cast<std::uint32_t>(level);
    // The window bounds are inclusive: X0 = 0 and X1 = 999 at level 2 give (999 >> 2) + 1 = 250.
    w = static_cast<std::uint32_t>(((m_info.windowX1 - m_info.windowX0) >> l) + 1);
    h = static_cast<std::uint32_t>(((m_info.windowY1 - m_info.windowY0) >> l) + 1);
    return Status::success;
}

BV_STATUS KV2ImageReader::initialize(KorvidImageStageManager* manager,
                                     std::unique_ptr<BVIOStreamInf> stream, bool isSubStream,
                                     BVIOStreamInf* worldFile, KorvidMemoryUsage memoryUsage,
                                     KorvidStreamUsage streamUsage)
{
    if (!stream)
        return Status::badParameter;
    if (BV_STATUS st = BVIGeoImageReader::initialize(worldFile != nullptr))
        return st;
    setManager(manager);
    m_stream = std::move(stream);
    m_isSubStream = isSubStream;
    return guardStatus([&]() -> BV_STATUS {
        if (!m_stream->isOpen())
            if (BV_STATUS st = m_stream->open())
                return st;
        std::array<std::uint8_t, 8> signature{};
        if (m_stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success)
            return KV2Status::ioError;
        if (m_stream->readInto(signature) != signature.size())
            return m_stream->isEOF() ? Status::korvidInvalidFileFormat : m_stream->getLastError();
        // Signature bytes 4 to 7 carry the version.
        setOpenParameters(memoryUsage, streamUsage,
                          KorvidVersionBytes{signature[4], signature[5], signature[6], signature[7]});
        if (BV_STATUS st = loadMetadata())
            return st;
        BVIStandardMetadata records(&getMutableMetadata());
        // The size is recorded only when the stream can report it; this seek leaves the stream at
        // its end.
        if (m_stream->seek(0, BVIOStreamInf::kSeekEnd) == Status::success && m_stream->tell() >= 0)
            if (BV_STATUS st = records.writeInputFileSize(static_cast<double>(m_stream->tell())))
                return st;
        if (const char* name = m_stream->getID(); name && *name)
            if (BV_STATUS st = records.writeInputName(name))
                return st;
        m_dither = !getMetadata().hasTag(kNoDitherTag);

        // Opened after the metadata has been loaded and recorded.
        if (BV_STATUS st = m_info.open(*m_stream))
            return st;
        setDimensions(static_cast<std::uint32_t>(m_info.windowX1 - m_info.windowX0 + 1),
                      static_cast<std::uint32_t>(m_info.windowY1 - m_info.windowY0 + 1));
        // One band is grey, three are RGB, and any other count is CMYK.
        const BVIColorSpace space = m_info.numBands == 1   ? GRAYSCALE
                                    : m_info.numBands == 3 ? RGB
                                                           : CMYK;
        const BVIPixel props(space, static_cast<std::uint16_t>(m_info.numBands), UINT8);
        if (BV_STATUS st = setPixelProps(props))
            return st;
        BVIPixel minimum(props), maximum(props);
        for (std::uint16_t b = 0; b < props.getNumSamples(); ++b) {
            minimum.getSample(b).setValueFromDouble(0.0);
            maximum.getSample(b).setValueFromDouble(255.0);
        }
        if (BV_STATUS st = setDynamicRange(minimum, maximum))
            return st;
        BVIGeoCoord geo;
        bool found = false;
        if (BV_STATUS st = records.readGeoCoord(geo, found))
            return st;
        if (found) {
            if (BV_STATUS st = setGeoCoord(geo))
                return st;
        } else {
            // Without a geo record, the image gets implicit coordinates.
            makeGeoCoordImplicit();
        }
        if (worldFile) {
            bool picked = false;
            if (BV_STATUS st = pickUpWorldFile(*worldFile, picked, false))
                return st;
        }
        // The minimum is 2^−levels: 5 levels give 1/32.
        setMagnificationRange(std::ldexp(1.0, -static_cast<int>(getNumLevels())), kMaxMagnification);
        return Status::success;
    });
}

BV_STATUS KV2ImageReader::loadMetadata()
{
    if (BV_STATUS st = m_info.readHeader(*m_stream))
        return st;
    // A metadata position of 0 means the file has none.
    if (m_info.metadataPosition == 0)
        return Status::success;
    std::array<std::uint8_t, 2> marker{};
    if (kv2ReadAt(*m_stream, m_info.metadataPosition, marker) != Status::success)
        return Status::korvidMetadataReadError;
    // Something other than a metadata block at that position counts as no metadata, not an error.
    if (marker[0] != KV2::kMarker || marker[1] != KV2::kMetadataBlock)
        return Status::success;
    BVIMetadataClassicalReader reader(getMutableMetadata(), *m_stream);
    if (reader.read() != Status::success)
        return Status::korvidMetadataReadError;
    return Status::success;
}

BV_STATUS KV2ImageReader::getInternalErrorStatus() const
{
    return KV2Status::unknownException;
}

BV_STATUS KV2ImageReader::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    // The data type comes from the first sample, defaulting to UINT8 when there are no samples.
    const BVIDataType type = props.getNumSamples() ? props.getSample(0).getDataType() : UINT8;
    if (type != UINT8 && type != UINT16 && type != FLOAT32)
        return Status::unsupportedDataType;
    if (type == FLOAT32 && m_info.numBands == 4)
        return KV2Status::badColorConversion;
    const double mag = scene.getMagnification();
    if (!(mag > 0.0) || !std::isfinite(mag))
        return Status::magnificationOutOfRange;
    // Negative levels become a replication shift: mag 4 gives floor(−1.5) = −2, so m_shift 2 and
    // m_level 0.
    const double level = std::floor(0.5 - std::log2(mag));
    // A level past the last is refused, and the floor of −30 caps the shift at 30.
    if (level > static_cast<double>(getNumLevels()) || level < -30.0)
        return Status::magnificationOutOfRange;
    m_shift = level < 0.0 ? static_cast<std::uint32_t>(-level) : 0;
    m_level = level < 0.0 ? 0 : static_cast<std::uint32_t>(level);
    // The scene must lie inside the window at the level.
    std::uint32_t w = 0, h = 0;
    if (BV_STATUS st = getDimensionsAtMagnification(std::ldexp(1.0, -static_cast<int>(m_level)), w, h))
        return st;
    // Scene corners are moved to level pixels; the lower right is exclusive, hence the − 1.
    const std::int64_t c0 = scene.getUpperLeftCol() >> m_shift, r0 = scene.getUpperLeftRow() >> m_shift;
    const std::int64_t c1 = (scene.getLowerRightCol() - 1) >> m_shift;
    const std::int64_t r1 = (scene.getLowerRightRow() - 1) >> m_shift;
    if (c0 < 0 || r0 < 0 || c1 >= w || r1 >= h)
        return KV2Status::supportLargerThanImage;
    // Created on the first decode and reused by later ones.
    if (!m_decoder)
        m_decoder = std::make_unique<KV2Decoder>(*m_stream, m_info, m_dither);
    return Status::success;
}

BV_STATUS KV2ImageReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    if (!m_decoder)
        return Status::korvidBadContext;
    const std::uint32_t cols = buf.getNumCols(), rows = buf.getNumRows();
    if (cols == 0 || rows == 0)
        return Status::success;
    const std::int64_t sc0 = strip.getUpperLeftCol(), sr0 = strip.getUpperLeftRow();
    // With shift 1, sc0 = 10 and 4 columns give c0 = 5 and c1 = 6.
    const std::int64_t c0 = sc0 >> m_shift, c1 = (sc0 + cols - 1) >> m_shift;
    const std::int64_t r0 = sr0 >> m_shift, r1 = (sr0 + rows - 1) >> m_shift;
    // The region in the image at the virtual level.
    const std::int64_t ox = m_info.windowX0 >> m_level, oy = m_info.windowY0 >> m_level;
    // Virtual level 0 is file level levelOffset.
    if (BV_STATUS st = m_decoder->decodeRegion(m_level + m_info.levelOffset, c0 + ox, r0 + oy,
                                               c1 + ox, r1 + oy, m_plane))
        return st;
    m_columns.resize(cols);
    // Maps each output column to a plane column; in the example above the map is 0, 0, 1, 1, so
    // each pixel repeats.
    for (std::uint32_t c = 0; c < cols; ++c)
        m_columns[c] = static_cast<std::uint32_t>(((sc0 + c) >> m_shift) - c0);
    const BVIDataType type = buf.getPixelProps().getSample(0).getDataType();
    std::array<const float*, 4> src{};
    std::array<void*, 4> dst{};
    const std::uint32_t bands = m_info.numBands;
    // The buffer must have exactly the image's band count.
    if (buf.getNumBands() != bands)
        return Status::bandCountMismatch;
    for (std::uint32_t r = 0; r < rows; ++r) {
        // Plane row for this output row, repeated the same way as the columns.
        const std::int64_t pr = ((sr0 + r) >> m_shift) - r0;
        for (std::uint32_t b = 0; b < bands; ++b) {
            src[b] = m_plane.row(b, pr);
            dst[b] = buf.getSampleAddress(0, r, static_cast<std::uint16_t>(b));
            if (!dst[b])
                return Status::bufferSizeMismatch;
        }
        if (BV_STATUS st = KV2Decoder::convertRow(std::span(src.data(), bands), m_columns, type,
                                                  std::span(dst.data(), bands)))
            return st;
        // Asked after every output line.
        if (BVIInterruptDelegate* interrupt = getInterruptDelegate())
            if (interrupt->checkInterrupt() != Status::success)
                return KV2Status::interrupted;
    }
    return Status::success;
}

BV_STATUS KV2ImageReader::endDecode()
{
    // Only the plane is released; the decoder stays for the next decode.
    m_plane = KV2Plane{};
    return Status::success;
}

} // namespace Brevant
