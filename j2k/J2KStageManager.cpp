/*
 * Opens a JPEG 2000 file, or a byte range inside one, parses its box structure once and serves it
 * to codestream readers. openSource checks the file, reads through JP2RangeSource when a range is
 * given, then shifts every segment and box offset to whole-file terms. readStructure sizes the
 * per-codestream options and takes GML georeferencing from a labelled association box, serialized
 * back to box bytes for the parser; readBoxMetadata handles the uuid boxes the same way on
 * request. createImageStageImpl hands each new reader this manager and its codestream's options.
 */
#include "j2k/J2KStageManager.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/StandardMetadata.h"
#include "io/FileStream.h"
#include "io/MemoryStream.h"
#include "io/StreamInf.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"
#include "j2k/J2KCodestreamReader.h"
#include "j2k/J2KGeoref.h"
#include "j2k/J2KStatus.h"

#include <algorithm>
#include <memory>

namespace Brevant {

namespace {

void appendBox(std::vector<std::uint8_t>& out, std::uint32_t type,
               std::span<const std::uint8_t> content)
{
    // The length counts the 8-byte header: 10 bytes of content give 18. Totals past 32 bits are
    // written as length 1 followed by an 8-byte extended length that also counts those 8 bytes.
    const std::uint64_t total = content.size() + 8;
    const std::uint32_t length = total > 0xFFFFFFFFu ? 1u : static_cast<std::uint32_t>(total);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(length >> shift));
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(type >> shift));
    if (length == 1) {
        const std::uint64_t extended = total + 8;
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(static_cast<std::uint8_t>(extended >> shift));
    }
    out.insert(out.end(), content.begin(), content.end());
}

// A metadata box written back as box bytes; children of other kinds are left out.
void serialize(const JPXMetadataBox& box, std::vector<std::uint8_t>& out)
{
    std::vector<std::uint8_t> content;
    // An association's content is its serialized children in order, with the box's own data
    // ignored.
    switch (box.type) {
    case JP2Box::association:
        // Children of type 0 are skipped; the others recurse, to any depth.
        for (const JPXMetadataBox& child : box.children)
            if (child.type != 0)
                serialize(child, content);
        break;
    case JP2Box::uuid:
        // A uuid box's content is its identifier followed by its data.
        content.assign(box.uuid.begin(), box.uuid.end());
        content.insert(content.end(), box.data.begin(), box.data.end());
        break;
    case JP2Box::numberList:
        // Each number is written as four big-endian bytes.
        for (std::uint32_t n : box.numbers)
            for (int shift = 24; shift >= 0; shift -= 8)
                content.push_back(static_cast<std::uint8_t>(n >> shift));
        break;
    default: content = box.data; break;
    }
    appendBox(out, box.type, content);
}

const JPXMetadataBox* findUuid(const JP2FileStructure& s, const J2KGeoref::Uuid& id)
{
    // Only top-level metadata boxes are searched, and the first match wins.
    for (const JPXMetadataBox& box : s.metadata)
        if (box.type == JP2Box::uuid && box.uuid == id)
            return &box;
    return nullptr;
}

// A byte range of another source, seen from its own offset 0.
class JP2RangeSource final : public JP2ByteSource {
public:
    JP2RangeSource(JP2ByteSource& inner, std::uint64_t offset, std::uint64_t length)
        : m_inner(inner), m_offset(offset), m_length(length)
    {
    }
    std::uint64_t size() const override { return m_length; }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override
    {
        // Rejects reads running past the range; checking offset first and comparing against
        // m_length - offset keeps offset + size from overflowing.
        if (offset > m_length || out.size() > m_length - offset)
            return false;
        return m_inner.readAt(m_offset + offset, out);
    }

private:
    JP2ByteSource& m_inner;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

} // namespace

BV_STATUS J2KStageManager::open(const BVFileSpec& path, bool useWorldFile)
{
    return openSource(path, useWorldFile, 0, std::nullopt);
}

BV_STATUS J2KStageManager::openRange(const BVFileSpec& path, std::uint64_t offset,
                                     std::uint64_t length, bool useWorldFile)
{
    return openSource(path, useWorldFile, offset, length);
}

BV_STATUS J2KStageManager::openSource(const BVFileSpec& path, bool useWorldFile,
                                      std::uint64_t offset, std::optional<std::uint64_t> length)
{
    return guardStatus(
        [&]() -> BV_STATUS {
            // The path and flag are stored before any check, so they hold even when opening fails.
            m_path = path;
            m_useWorldFile = useWorldFile;
            if (!path.exists())
                return J2KStatus::withText(J2KStatus::fileNotFound, path.c_str());
            std::unique_ptr<BVIOStreamInf> stream = openFileStream(path, "rb");
            if (!stream)
                return J2KStatus::withText(J2KStatus::fileReadError, path.c_str());
            JP2StreamSource file(*stream);
            // Stays fileReadError when the stream is not valid.
            BV_STATUS st = J2KStatus::fileReadError;
            if (file.valid() && !length) {
                st = readStructure(file);
            } else if (file.valid()) {
                // Two comparisons keep offset + length from wrapping: the range must lie wholly
                // within the file.
                if (offset > file.size() || *length > file.size() - offset)
                    st = J2KStatus::withText(J2KStatus::notJpeg2000, path.c_str());
                else {
                    JP2RangeSource range(file, offset, *length);
                    st = readStructure(range);
                }
            }
            // The stream is closed before the status is checked, on success and failure alike;
            // only the parsed structure is kept.
            stream->close();
            if (st != Status::success)
                return st;
            // Offsets parsed through a range are relative to its start; adding offset makes them
            // file offsets, and open passes 0.
            shiftOffsets(offset);
            return Status::success;
        },
        Status::outOfMemory, J2KStatus::internalError);
}

void J2KStageManager::shiftOffsets(std::uint64_t offset)
{
    for (JP2CodestreamRange& codestream : m_structure.codestreams)
        for (JP2Segment& segment : codestream.segments)
            segment.offset += offset;
    for (JPXMetadataBox& box : m_structure.metadata)
        box.offset += offset;
}

BV_STATUS J2KStageManager::readStructure(JP2ByteSource& source)
{
    // Any nonzero status from parsing is returned as is.
    if (BV_STATUS st = parseJP2File(source, m_structure))
        return st;
    setNumImages(static_cast<std::uint32_t>(m_structure.codestreams.size()));
    // One default option set per codestream, so an index valid for the codestreams is valid for
    // m_options.
    m_options.assign(m_structure.codestreams.size(), ImageOptions{});

    // GML georeferencing, from the first association labelled "gml.data".
    for (const JPXMetadataBox& box : m_structure.metadata) {
        // Only an association whose first child is a label reading gml.data qualifies; the whole
        // association is serialized, and only the first match is read.
        if (box.type != JP2Box::association || box.children.empty() ||
            box.children[0].type != JP2Box::label ||
            box.children[0].labelText() != "gml.data")
            continue;
        std::vector<std::uint8_t> bytes;
        serialize(box, bytes);
        std::optional<BVIGeoCoord> geo;
        // Unlike the boxes in readBoxMetadata, a GML parse failure fails the open.
        if (BV_STATUS gml = J2KGeoref::readGml(bytes, geo))
            return gml;
        m_gml = std::move(geo);
        break;
    }
    return Status::success;
}

void J2KStageManager::setImageOptions(std::uint32_t index, bool persistent, float bitRateLimit)
{
    // Indices past the codestreams are ignored.
    if (index < m_options.size())
        m_options[index] = {persistent, bitRateLimit};
}

const JP2HeaderInfo& J2KStageManager::getCodestreamHeader(std::uint32_t index) const
{
    if (index < m_structure.codestreamHeaders.size()) {
        const JP2HeaderInfo& own = m_structure.codestreamHeaders[index];
        // A codestream's own header is used only when it has a palette or a component map;
        // otherwise the JP2 header serves.
        if (own.palette || !own.componentMap.empty())
            return own;
    }
    return m_structure.header;
}

const JP2HeaderInfo& J2KStageManager::getLayerHeader() const
{
    // Layer 0 is used only when it carries colour information.
    if (!m_structure.layerHeaders.empty() && m_structure.layerHeaders[0].colour)
        return m_structure.layerHeaders[0];
    return m_structure.header;
}

void J2KStageManager::readBoxMetadata(BVIMetadataDatabase& md) const
{
    if (m_structure.metadata.empty())
        return;
    // Each box only loses its own records when it is malformed.
    (void)guardStatus([&]() -> BV_STATUS {
        // The box's data is copied into a memory stream, rewound to its start for the classical
        // reader, whose result is ignored.
        if (const JPXMetadataBox* box = findUuid(m_structure, J2KGeoref::kClassicalMetadataUuid)) {
            std::unique_ptr<BVIODynamicMemStream> block = createMemoryStream();
            if (block && block->writeFrom(box->data) == box->data.size() &&
                block->seek(0, BVIOStreamInf::kSeekStart) == Status::success) {
                BVIMetadataClassicalReader reader(md, *block);
                (void)reader.read();
            }
        }
        return Status::success;
    });
    (void)guardStatus([&]() -> BV_STATUS {
        if (const JPXMetadataBox* box = findUuid(m_structure, J2KGeoref::kGeoChunkUuid)) {
            std::optional<BVIGeoCoord> geo;
            // A geo chunk box writes a coordinate only when parsing succeeds and yields one.
            if (J2KGeoref::parseGeoChunks(box->data, geo) == Status::success && geo)
                return BVIStandardMetadata(&md).writeGeoCoord(*geo);
        }
        return Status::success;
    });
    (void)guardStatus([&]() -> BV_STATUS {
        if (const JPXMetadataBox* box = findUuid(m_structure, J2KGeoref::kGeoJP2Uuid)) {
            std::vector<std::uint8_t> bytes;
            // Here the whole box, header and uuid included, is serialized, since readGeoJP2 is
            // given box bytes.
            serialize(*box, bytes);
            std::optional<BVIGeoCoord> geo;
            if (J2KGeoref::readGeoJP2(bytes, geo) == Status::success && geo)
                return BVIStandardMetadata(&md).writeGeoCoord(*geo);
        }
        return Status::success;
    });
}

BV_STATUS J2KStageManager::createImageStageImpl(std::uint32_t index, BVIImageStage** out)
{
    if (!out)
        return Status::nullPointer;
    *out = nullptr;
    // *out is cleared before this check, so every failure after the null check leaves it null.
    if (index >= m_structure.codestreams.size())
        return J2KStatus::invalidCodestream;
    // Uses nothrow new, so a failed allocation is reported as outOfMemory instead of throwing.
    BVIReference<J2KCodestreamReader> reader(new (std::nothrow) J2KCodestreamReader());
    if (!reader)
        return Status::outOfMemory;
    const ImageOptions& options = m_options[index];
    // The reader is set up with this manager, the codestream index and its stored options; on
    // failure *out stays null.
    if (BV_STATUS st =
            reader->initialize(*this, index, options.persistent, options.bitRateLimit))
        return st;
    *out = reader.release();
    return Status::success;
}

} // namespace Brevant
