/*
 * Opens a NITF file or a caller's stream and parses the file header and every segment in one pass.
 * It later builds an image stage for a chosen image segment. open leads to parseAll, which checks
 * a short probe, learns the stream size, parses the FileHeader, and then walks the segment tables,
 * keeping each kind's segments in number order. createImageStageImpl refuses deferred images,
 * chooses a reader by compression and blocking, and gives that reader a substream bounded to the
 * image data.
 */
#include "nitf/NITFReaderManager.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/FileStream.h"
#include "io/SubStream.h"
#include "metadata/MetadataDatabase.h"
#include "nitf/NITFBlockReaders.h"
#include "nitf/NITFImageSegment.h"
#include "nitf/NITFSegments.h"
#include "nitf/NITFSimpleReaders.h"

#include <string>

namespace Brevant {

using namespace Nitf;

namespace {

// Pushes the status with its detail text and returns it, so callers can write return fail(...).
BV_STATUS fail(BV_STATUS status, const std::string& detail)
{
    BVStatusData::push(status);
    BVStatusData::setText(status, detail.c_str());
    return status;
}

// The first bytes must at least hold FHDR, FVER and CLEVEL.
constexpr std::uint32_t kProbeLength = 25;

} // namespace

NITFReaderManager::NITFReaderManager() = default;

NITFReaderManager::~NITFReaderManager()
{
    // Segments are cleared before the header is reset. The owned stream is closed explicitly
    // before its pointer is destroyed, while a caller's stream is left as it is.
    for (auto& kind : m_segments)
        kind.clear();
    m_header.reset();
    if (m_ownedStream)
        (void)m_ownedStream->close();
}

BV_STATUS NITFReaderManager::open(const BVFileSpec& path, bool useWorldFile)
{
    return guardStatus([&]() -> BV_STATUS {
        m_path = path;
        m_ownedStream = openFileStream(path, "rb");
        if (!m_ownedStream)
            return fail(Status::nitfOpenError, path.c_str());
        m_stream = m_ownedStream.get();
        if (BV_STATUS st = parseAll())
            return st;
        // Set only after a successful parse. The stream overload leaves this flag unchanged.
        m_useWorldFile = useWorldFile;
        return Status::success;
    });
}

BV_STATUS NITFReaderManager::open(BVIOStreamInf& stream)
{
    return guardStatus([&]() -> BV_STATUS {
        m_stream = &stream;
        return parseAll();
    });
}

BV_STATUS NITFReaderManager::parseAll()
{
    if (!m_stream->isOpen() && m_stream->open() != Status::success)
        return fail(Status::nitfOpenError, m_stream->getID());
    std::uint8_t probe[kProbeLength];
    if (m_stream->seek(0, BVIOStreamInf::kSeekStart) != Status::success ||
        m_stream->readInto(probe) != sizeof probe) {
        // A stream error is returned as it is. A short read with no error means the file holds
        // fewer than 25 bytes.
        const BV_STATUS last = m_stream->getLastError();
        return last != Status::success ? last : fail(Status::nitfReadError, "file too short");
    }
    (void)m_stream->seek(0, BVIOStreamInf::kSeekStart);
    const std::int64_t size = getStreamSize(*m_stream);
    if (size < 0)
        return fail(Status::nitfReadError, "file size unknown");
    m_streamLength = static_cast<std::uint64_t>(size);
    m_header = std::make_unique<FileHeader>(this, m_streamLength);
    if (BV_STATUS st = m_header->parse(*m_stream))
        return st;
    if (BV_STATUS st = walkSegments())
        return st;
    setNumImages(static_cast<std::uint32_t>(m_segments[kImage].size()));
    return Status::success;
}

std::unique_ptr<Segment> NITFReaderManager::makeSegment(SegmentKind kind, std::uint32_t number,
                                                        const SegmentPlace& place) const
{
    // Every segment gets the version code from the file header. Kinds without a class of their own
    // become ReservedSegment.
    const int v = m_header->versionCode();
    switch (kind) {
    case kImage: return std::make_unique<ImageSegment>(this, number, place, v);
    case kGraphic: return std::make_unique<GraphicSegment>(this, number, place, v);
    case kLabel: return std::make_unique<LabelSegment>(this, number, place, v);
    case kText: return std::make_unique<TextSegment>(this, number, place, v);
    case kDataExtension: return std::make_unique<DataSegment>(this, number, place, v);
    default: return std::make_unique<ReservedSegment>(this, number, place, v);
    }
}

BV_STATUS NITFReaderManager::walkSegments()
{
    // Example: with a header length of 400 and an image whose subheader is 500 bytes and data 1000
    // bytes, the place is {400, 500, 900, 1000}, and the next segment starts at 1900.
    std::uint64_t offset = m_header->headerLength();
    // Segments follow the header in table order; each must lie inside the
    // file before any of its bytes are read.
    for (std::size_t k = 0; k < kKindCount; ++k) {
        const auto kind = static_cast<SegmentKind>(k);
        const SegmentTable& table = m_header->table(kind);
        for (std::size_t i = 0; i < table.count(); ++i) {
            const SegmentPlace place{offset, table.subheaderLengths[i],
                                     offset + table.subheaderLengths[i], table.dataLengths[i]};
            // checkedAdd is empty when the two lengths overflow 64 bits. Both that case and a
            // range that rangeInside rejects stop the walk before any byte of the segment is read.
            const auto total = checkedAdd(table.subheaderLengths[i], table.dataLengths[i]);
            if (!total || !rangeInside(offset, *total, m_streamLength))
                return fail(Status::nitfReadError, "segment " + std::to_string(i + 1) + " of kind " +
                                                       std::to_string(k + 1) +
                                                       " runs past the end of the file");
            std::unique_ptr<Segment> segment =
                makeSegment(kind, static_cast<std::uint32_t>(i + 1), place);
            if (BV_STATUS st = segment->parse(*m_stream))
                return st;
            // Stored only after a successful parse, so a failing segment ends the open and no
            // later segment is made.
            m_segments[kind].push_back(std::move(segment));
            offset += *total;
        }
    }
    return Status::success;
}

const Segment* NITFReaderManager::getSegment(SegmentKind kind, std::uint32_t number) const
{
    if (kind >= kKindCount || number == 0 || number > m_segments[kind].size())
        return nullptr;
    return m_segments[kind][number - 1].get();
}

const ImageSegment* NITFReaderManager::getImageSegment(std::uint32_t number) const
{
    // The cast holds because makeSegment builds an ImageSegment for every kImage entry.
    return static_cast<const ImageSegment*>(getSegment(kImage, number));
}

const DataSegment* NITFReaderManager::getDataSegment(std::uint32_t number) const
{
    return static_cast<const DataSegment*>(getSegment(kDataExtension, number));
}

BV_STATUS NITFReaderManager::publishMetadata(std::uint32_t number, BVIMetadataDatabase& md) const
{
    if (BV_STATUS st = m_header->publishMetadata(md))
        return st;
    // Every segment of the kinds from kGraphic on is published. Of the images, only the requested
    // one follows, and a number with no segment adds no image records.
    for (std::size_t k = kGraphic; k < kKindCount; ++k)
        for (const auto& segment : m_segments[k])
            if (BV_STATUS st = segment->publishMetadata(md))
                return st;
    const ImageSegment* image = getImageSegment(number);
    return image ? image->publishMetadata(md) : Status::success;
}

BV_STATUS NITFReaderManager::openDataStream(const ImageSegment& segment,
                                            std::unique_ptr<BVIOStreamInf>& out) const
{
    const SegmentPlace& place = segment.place();
    // IMDATOFF from the block table is skipped at the start of the image data, so it may not
    // exceed the data length.
    const std::uint64_t skip = segment.blockTable().imageDataOffset();
    if (skip > place.dataLength)
        return fail(Status::nitfInvalidFile, "IMDATOFF past the image data");
    if (!m_stream->isOpen() && m_stream->open() != Status::success)
        return fail(Status::nitfOpenError, m_stream->getID());
    std::unique_ptr<BVIOStreamInf> copy = m_stream->duplicate();
    if (!copy)
        return fail(Status::nitfDuplicateStream, m_stream->getID());
    auto range = std::make_unique<BVIOSubStream>();
    // Example: data at offset 900 with length 1000 and IMDATOFF 24 gives a range bounded by
    // offsets 924 and 1900, read through a duplicate of the manager's stream.
    if (BV_STATUS st = range->initialize(std::move(copy), static_cast<std::int64_t>(place.dataOffset + skip),
                                         static_cast<std::int64_t>(place.dataOffset + place.dataLength)))
        return st;
    if (BV_STATUS st = range->open())
        return st;
    if (BV_STATUS st = range->seek(0, BVIOStreamInf::kSeekStart))
        return st;
    out = std::move(range);
    return Status::success;
}

BV_STATUS NITFReaderManager::createStage(const ImageSegment& segment, BVIImageStage** out)
{
    // An image with more than one block in either direction, or a masked image, needs a block
    // reader. For example, 1 by 1 blocks unmasked take the simple reader, while 2 by 1 blocks take
    // the block reader. JPEG 2000 always takes the simple reader.
    const bool blocked = segment.blocksPerRow() > 1 || segment.blocksPerColumn() > 1;
    BVIReference<ImageReader> reader;
    switch (segment.compression()) {
    case Compression::none:
        reader.reset(blocked || segment.isMasked() ? static_cast<ImageReader*>(new RawBlockReader())
                                                   : new RawSimpleReader());
        break;
    case Compression::jpeg:
        reader.reset(blocked || segment.isMasked() ? static_cast<ImageReader*>(new JpegBlockReader())
                                                   : new JpegSimpleReader());
        break;
    case Compression::jpeg2000: reader.reset(new Jp2SimpleReader()); break;
    default:
        return fail(Status::nitfUnsupportedCompression, "IC " + segment.compressionCode());
    }
    std::unique_ptr<BVIOStreamInf> data;
    if (BV_STATUS st = openDataStream(segment, data))
        return st;
    // A world file is used only for image segment 1, and only when the file was opened with
    // useWorldFile.
    const bool useWorldFile = m_useWorldFile && segment.number() == 1;
    if (BV_STATUS st = reader->initialize(*this, segment, std::move(data), useWorldFile))
        return st;
    *out = reader.release();
    return Status::success;
}

BV_STATUS NITFReaderManager::createImageStageImpl(std::uint32_t index, BVIImageStage** out)
{
    // A null out returns nullPointer without any status text. Otherwise *out is cleared first, so
    // every failure leaves it null.
    if (!out)
        return Status::nullPointer;
    *out = nullptr;
    return guardStatus([&]() -> BV_STATUS {
        // Index i names image segment i + 1. UINT32_MAX is refused before the add could wrap to 0.
        const ImageSegment* segment = index < UINT32_MAX ? getImageSegment(index + 1) : nullptr;
        if (!segment)
            return fail(Status::invalidImageSegmentNumber,
                        "image " + std::to_string(std::uint64_t{index} + 1) + " of " +
                            std::to_string(getNumImages()));
        // A nonzero deferred status is returned with the segment's detail text instead of building
        // a reader.
        if (BV_STATUS st = segment->deferredStatus())
            return fail(st, segment->deferredDetail());
        return createStage(*segment, out);
    });
}

} // namespace Brevant
