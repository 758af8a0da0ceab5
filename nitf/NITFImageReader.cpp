/*
 * Sets up the shared part of an NITF image reader from one parsed image segment. initialize() runs
 * the base set-up, takes a reference on the manager, then fills in pixel layout, dimensions,
 * background, no-data and dynamic range, then georeferencing, then the subclass's decoder step,
 * and finally the standard and segment metadata. It stops at the first step that fails, and the
 * whole sequence runs inside guardStatus. The manager, segment and data stream are kept so the
 * subclass can reach them through manager(), segment() and dataStream().
 */
#include "nitf/NITFImageReader.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/CornerGeoref.h"
#include "core/GeoCoord.h"
#include "core/StandardMetadata.h"
#include "io/StreamInf.h"
#include "nitf/NITFImageSegment.h"
#include "nitf/NITFReaderManager.h"

#include <bit>

namespace Brevant::Nitf {

ImageReader::ImageReader() : BVIGeoImageReader(false) {}

ImageReader::~ImageReader() = default;

const char* ImageReader::getSourceName() const
{
    // Returns null rather than an empty string when no name was built.
    return m_name.empty() ? nullptr : m_name.c_str();
}

BV_STATUS ImageReader::initialize(NITFReaderManager& manager, const ImageSegment& segment,
                                  std::unique_ptr<BVIOStreamInf> data, bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        if (BV_STATUS st = BVIGeoImageReader::initialize(useWorldFile))
            return st;
        manager.retain();
        m_manager.reset(&manager);
        m_segment = &segment;
        m_data = std::move(data);
        // The name is the file path (empty when there is none) followed by the segment prefix in
        // brackets; for example, path a.ntf with prefix IM1 gives "a.ntf [IM1]".
        m_name = manager.getPath() ? std::string(manager.getPath()->c_str()) : std::string();
        m_name += " [" + segment.prefix() + "]";
        // Order matters here: pixel set-up must come before georeferencing, and both run before
        // the decoder step, so the subclass sees them in place.
        if (BV_STATUS st = setupPixels())
            return st;
        if (BV_STATUS st = setupGeoreferencing(useWorldFile))
            return st;
        if (BV_STATUS st = initializeDecoder())
            return st;
        if (BV_STATUS st = writeStandardRecords())
            return st;
        // Segment metadata is published last, after the standard records.
        return manager.publishMetadata(segment.number(), getMutableMetadata());
    });
}

BV_STATUS ImageReader::writeStandardRecords()
{
    BVIStandardMetadata records(&getMutableMetadata());
    if (const auto& path = m_manager->getPath())
        if (BV_STATUS st = records.writeInputName(path->c_str()))
            return st;
    return records.writeInputFormat("NITF");
}

BV_STATUS ImageReader::setupPixels()
{
    const ImageSegment& s = *m_segment;
    if (BV_STATUS st = setPixelProps(s.pixel()))
        return st;
    setDimensions(s.cols(), s.rows());
    makeGeoCoordImplicit();
    if (BV_STATUS st = setupBackground())
        return st;
    if (BV_STATUS st = setupNoData())
        return st;
    const BVIPixel& props = getPixelProps();
    // For 16-bit samples with a smaller precision p, the dynamic range is 0 to 2^p - 1; for
    // example, precision 11 gives 0..2047.
    if (props.getCommonDataType() == UINT16 && s.precision() > 0 && s.precision() < 16) {
        BVIPixel low(props), high(props);
        low.setAllFromDouble(0.0);
        high.setAllFromDouble(static_cast<double>((1u << s.precision()) - 1));
        return setDynamicRange(low, high);
    }
    return Status::success;
}

BV_STATUS ImageReader::setupBackground()
{
    const BVIPixel& props = getPixelProps();
    const BVIDataType type = props.getCommonDataType();
    // Only 8-bit or 16-bit unsigned pixels that are RGB or single-band get a background; all
    // others keep none.
    if (type != UINT8 && type != UINT16)
        return Status::success;
    const bool rgb = props.getColorSpace() == RGB;
    if (!rgb && props.getNumSamples() != 1)
        return Status::success;
    const auto& colour = m_manager->getFileHeader().background();
    // For 16-bit pixels the 8-bit file colour moves into the high byte; for example, 0x80 becomes
    // 0x8000 (32768).
    const int shift = type == UINT16 ? 8 : 0;
    BVIPixel background(props);
    for (std::uint16_t i = 0; i < props.getNumSamples(); ++i)
        background.getSample(i).setValueFromDouble(static_cast<double>(colour[i] << shift));
    return setBackgroundPixel(&background);
}

BV_STATUS ImageReader::setupNoData()
{
    const auto& pad = m_segment->blockTable().padPixel();
    // With no pad pixel there is no no-data value.
    if (!pad)
        return Status::success;
    BVIPixel noData(getPixelProps());
    for (std::uint16_t i = 0; i < noData.getNumSamples(); ++i) {
        BVISample& sample = noData.getSample(i);
        // The pad bytes are big-endian; missing ones count as zero.
        unsigned char value[8] = {};
        const auto size = static_cast<std::size_t>(sample.getByteSize());
        for (std::size_t k = 0; k < size && k < sizeof value; ++k) {
            const std::uint8_t byte = k < pad->size() ? (*pad)[k] : 0;
            // On little-endian hosts the pad bytes go in reversed, so a 2-byte sample with pad
            // bytes 0x01 0x02 holds 0x0102 natively. The same leading pad bytes are used for every
            // sample.
            value[std::endian::native == std::endian::big ? k : size - 1 - k] = byte;
        }
        sample.setValueBytes(value);
    }
    return setNoDataPixel(&noData);
}

BV_STATUS ImageReader::setupGeoreferencing(bool useWorldFile)
{
    const ImageSegment& s = *m_segment;
    // A blank coordinate kind means no usable corners, so the implicit geocoding set in
    // setupPixels() is kept.
    if (s.coordinateKind() != ' ') {
        BVIGeoCoord geo = getGeoCoord();
        if (BV_STATUS st =
                cornersToGeoCoord(s.coordinateKind(), s.corners(), s.zone(), geo, s.cols(), s.rows()))
            return st;
        if (BV_STATUS st = setGeoCoord(geo))
            return st;
    }
    if (useWorldFile && m_manager->getPath()) {
        bool found = false;
        // found is not checked, so a missing world file is not a failure here.
        if (BV_STATUS st = pickUpWorldFile(*m_manager->getPath(), found, true))
            return st;
    }
    // The image-location shift applies only when no corners were given, even if a world file was
    // read.
    if (s.coordinateKind() == ' ' && (s.locationRow() != 0 || s.locationColumn() != 0))
        return moveToImageLocation();
    return Status::success;
}

BV_STATUS ImageReader::moveToImageLocation()
{
    BVIGeoCoord geo = getGeoCoord();
    const double column = m_segment->locationColumn();
    const double row = m_segment->locationRow();
    // Moves the upper-left corner by ILOC through the affine terms. X grows by column*XRes +
    // row*XRot, and Y grows by column*YRot + row*YRes. For example, with XRes 1, no rotation and
    // column 10, ULX grows by 10.
    geo.setULX(geo.getULX() + column * geo.getXRes() + row * geo.getXRot());
    geo.setULY(geo.getULY() + column * geo.getYRot() + row * geo.getYRes());
    return setGeoCoord(geo);
}

} // namespace Brevant::Nitf
