/*
 * Implements single-block image segment readers as thin wrappers. Each builds an inner decoder in
 * initializeDecoder and then forwards the begin, strip and end read calls to it. The raw reader is
 * configured with layout, byte order and block size, the JPEG reader with the stream length, and
 * the JPEG 2000 reader with the file range after IMDATOFF. Each then checks that the inner image
 * covers the segment's size, band count and sample type. The JPEG 2000 reader also takes over the
 * inner stage's magnification range, geocoding and metadata records. While inner() is null, the
 * forwarding calls return badContext.
 */
#include "nitf/NITFSimpleReaders.h"

#include "base/StatusCodes.h"
#include "core/GeoCoord.h"
#include "io/StreamInf.h"
#include "j2k/J2KStageManager.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFImageSegment.h"
#include "nitf/NITFReaderManager.h"
#include "readers/JpegImageReader.h"
#include "readers/RawImageReader.h"

#include <string>

namespace Brevant::Nitf {

namespace {

// Pushes the status with its detail text and returns it, so a caller can fail with one expression.
BV_STATUS mismatch(BV_STATUS status, const std::string& detail)
{
    BVStatusData::push(status);
    BVStatusData::setText(status, detail.c_str());
    return status;
}

// The inner stage must deliver at least the segment's pixels in its layout.
BV_STATUS checkInner(const BVIImageStage& inner, const ImageReader& outer, BV_STATUS status)
{
    const BVIPixel& a = inner.getPixelProps();
    const BVIPixel& b = outer.getPixelProps();
    // An inner image larger than the segment is accepted, so a block with padding passes; only a
    // smaller one fails.
    if (inner.getWidth() < outer.getWidth() || inner.getHeight() < outer.getHeight())
        return mismatch(status, "embedded image smaller than the segment");
    // Band count and common data type must match exactly. The status argument lets each reader
    // report this with its own code.
    if (a.getNumSamples() != b.getNumSamples() || a.getCommonDataType() != b.getCommonDataType())
        return mismatch(status, "embedded image bands or sample type differ from the segment");
    return Status::success;
}

} // namespace

BV_STATUS ForwardingReader::beginDecode(const BVIPixel& props, const BVIScene& scene)
{
    // Before initializeDecoder creates the inner stage this fails with badContext.
    return inner() ? inner()->beginRead(props, scene) : Status::badContext;
}

BV_STATUS ForwardingReader::decodeStripInto(BVISceneBuffer& buf, const BVIScene& strip)
{
    return inner() ? inner()->readStripInto(buf, strip) : Status::badContext;
}

BV_STATUS ForwardingReader::endDecode()
{
    return inner() ? inner()->endRead() : Status::badContext;
}

RawSimpleReader::RawSimpleReader() = default;
RawSimpleReader::~RawSimpleReader() = default;

BVIImageStage* RawSimpleReader::inner() const
{
    return m_raw.get();
}

BV_STATUS RawSimpleReader::initializeDecoder()
{
    // The reader is created before any check, so inner() is non-null even when a later step of
    // this method fails.
    m_raw.reset(new BVIRawImageReader());
    const ImageSegment& s = segment();
    // Single-band data stays BIP whatever the mode. With more bands, block and sequential modes
    // map to BSQ and row mode maps to BIL.
    std::int32_t layout = BVIRawImageReader::kLayoutBIP;
    if (s.bands() > 1 && (s.mode() == InterleaveMode::block || s.mode() == InterleaveMode::sequential))
        layout = BVIRawImageReader::kLayoutBSQ;
    else if (s.bands() > 1 && s.mode() == InterleaveMode::row)
        layout = BVIRawImageReader::kLayoutBIL;
    m_raw->setLayout(layout);
    // Samples are always read as big-endian.
    m_raw->setByteOrder(BVIRawImageReader::kByteOrderBig);
    // Bytes after the one block (padding) are stepped over.
    const std::int64_t length = getStreamSize(dataStream());
    // In sequential mode blockBytes() is multiplied by the band count. For example, 1024 with 3
    // bands needs 3072 bytes.
    const std::uint64_t block =
        s.blockBytes() * (s.mode() == InterleaveMode::sequential ? s.bands() : 1);
    // A negative size means the length is unknown, and the stream is refused along with one too
    // short for the block.
    if (length < 0 || static_cast<std::uint64_t>(length) < block)
        return mismatch(Status::nitfReadError, "image data shorter than its block");
    // The surplus after the block goes in as the second skip argument. For example, a 3100-byte
    // stream with a 3072-byte block gives 28.
    m_raw->setSkipBytes(0, length - static_cast<std::int64_t>(block));
    // The raw reader decodes one block of the segment's block width and height with the segment's
    // pixel properties.
    if (BV_STATUS st = m_raw->initialize(&dataStream(), s.pixel(), s.blockWidth(), s.blockHeight(),
                                         false))
        return st;
    return checkInner(*m_raw, *this, Status::nitfInvalidFile);
}

JpegSimpleReader::JpegSimpleReader() = default;
JpegSimpleReader::~JpegSimpleReader() = default;

BVIImageStage* JpegSimpleReader::inner() const
{
    return m_jpeg.get();
}

BV_STATUS JpegSimpleReader::initializeDecoder()
{
    m_jpeg.reset(new JpegImageReader());
    // A negative size means the stream cannot report its length, so the stream's own last error is
    // returned.
    const std::int64_t length = getStreamSize(dataStream());
    if (length < 0)
        return dataStream().getLastError();
    // The whole data stream, from offset 0 to its length, is taken as the JPEG stream.
    if (BV_STATUS st = m_jpeg->initializeEmbedded(dataStream(), 0, length))
        return st;
    return checkInner(*m_jpeg, *this, Status::nitfJpegParse);
}

Jp2SimpleReader::Jp2SimpleReader() = default;
Jp2SimpleReader::~Jp2SimpleReader() = default;

BVIImageStage* Jp2SimpleReader::inner() const
{
    return m_stage.get();
}

BV_STATUS Jp2SimpleReader::getDimensionsAtMagnification(double mag, std::uint32_t& w,
                                                        std::uint32_t& h) const
{
    // Before the JPEG 2000 stage exists the base class answers; afterwards the stage does.
    if (m_stage)
        return m_stage->getDimensionsAtMagnification(mag, w, h);
    return ImageReader::getDimensionsAtMagnification(mag, w, h);
}

BV_STATUS Jp2SimpleReader::initializeDecoder()
{
    // JPEG 2000 is opened by path through J2KStageManager rather than through the data stream, so
    // a source without a path is refused.
    const auto& path = manager().getPath();
    if (!path)
        return mismatch(Status::nitfUnsupportedCompression, "JPEG 2000 needs a file name");
    const ImageSegment& s = segment();
    // IMDATOFF counts bytes inside the segment's data. For example, data at offset 5000 with
    // length 8000 and IMDATOFF 200 opens 7800 bytes starting at 5200.
    const std::uint64_t skip = s.blockTable().imageDataOffset();
    const SegmentPlace& place = s.place();
    // Checked before the subtraction below, so the unsigned range length cannot wrap.
    if (skip > place.dataLength)
        return mismatch(Status::nitfInvalidFile, "IMDATOFF past the image data");
    m_files.reset(new J2KStageManager());
    if (BV_STATUS st = m_files->openRange(*path, place.dataOffset + skip, place.dataLength - skip,
                                          false))
        return st;
    BVIImageStage* stage = nullptr;
    // Stage 0 of the opened range is taken as the image.
    if (BV_STATUS st = m_files->createImageStageImpl(0, &stage))
        return st;
    m_stage.reset(stage);
    // Unlike checkInner, which accepts a larger inner image, this requires the JPEG 2000 size to
    // match exactly.
    if (m_stage->getWidth() != getWidth() || m_stage->getHeight() != getHeight())
        return mismatch(Status::nitfInvalidFile, "JPEG 2000 image size differs from the segment");
    if (BV_STATUS st = checkInner(*m_stage, *this, Status::nitfInvalidFile))
        return st;
    setMagnificationRange(m_stage->getMinMagnification(), m_stage->getMaxMagnification());
    // setGeoCoord is called only when the stage's geocoding is explicit, not implicit.
    if (!m_stage->isGeoCoordImplicit())
        if (BV_STATUS st = setGeoCoord(m_stage->getGeoCoord()))
            return st;
    // Metadata is copied last, after the size, pixel and geocoding checks have passed.
    return copyInnerMetadata();
}

// Copies each inner record under the segment's prefix and replaces any record of that name already
// present. Records that cannot be fetched are skipped, and the first failing add ends the copy
// with its status.
BV_STATUS Jp2SimpleReader::copyInnerMetadata()
{
    const BVIMetadataDatabase& source = m_stage->getMetadata();
    BVIMetadataDatabase& target = getMutableMetadata();
    for (std::uint32_t i = 0; i < source.getRecordCount(); ++i) {
        const BVIMetadataRecord* record = nullptr;
        if (source.getRecordAt(i, record) != Status::success || !record)
            continue;
        std::uint32_t dims = 0;
        const std::uint32_t* sizes = nullptr;
        // The array data, its dimension count and its sizes go into the new record unchanged,
        // together with the source's data type.
        const void* values = record->getArrayData(dims, sizes);
        const std::string name = segment().prefix() + record->getTagName();
        if (target.hasTag(name.c_str()))
            (void)target.removeRecord(name.c_str());
        if (BV_STATUS st = target.addRecord(
                BVIMetadataRecord(name.c_str(), record->getDataType(), values, dims, sizes)))
            return st;
    }
    return Status::success;
}

} // namespace Brevant::Nitf
