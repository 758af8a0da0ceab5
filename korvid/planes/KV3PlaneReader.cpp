/*
 * Reads the segment headers and bodies of a planeset's plane data in descriptor order, with m_iter
 * counting descriptors. scan walks every header sequence once and passes each segment that has
 * data to the store with its header and body positions, while a header without data skips a run of
 * count empty descriptors. loadBlock starts at a stored location, walks forward to one block's
 * descriptors and copies the segments of the chosen bands, saving a cursor so a later block of the
 * same walk can continue from it. The three layouts differ in where bodies sit and how sequences
 * begin, and each subclass supplies its own byte readers.
 */
#include "korvid/planes/KV3PlaneReader.h"

#include "base/StatusCodes.h"
#include "korvid/planes/KV3PlaneStore.h"

#include <algorithm>
#include <array>
#include <new>

namespace Brevant {

namespace {

// Folds up to 8 bytes most significant first; for example, bytes 01 02 give 0x0102.
std::uint64_t bigEndian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t v = 0;
    for (std::uint8_t b : bytes)
        v = (v << 8) | b;
    return v;
}

// A resumed walk is valid only when it began at exactly the same location, so every field is
// compared.
bool sameLocation(const KV3SegmentLocation& a, const KV3SegmentLocation& b)
{
    return a.subband == b.subband && a.block == b.block && a.band == b.band &&
           a.plane == b.plane && a.headerPosition == b.headerPosition &&
           a.bodyPosition == b.bodyPosition;
}

// Buffered or direct readers over the plane data, one per subband or one.
BV_STATUS makeReaders(BVIOStreamInf& stream, const KV3PlanesetLayout& layout, bool buffered,
                      std::size_t count, std::vector<std::unique_ptr<KV3ByteReader>>& out)
{
    try {
        out.clear();
        // Every reader is bounded to the plane data; when count is 1, all subbands share that
        // single reader.
        for (std::size_t i = 0; i < count; ++i) {
            if (buffered)
                out.push_back(std::make_unique<KV3StreamBuffer>(stream, layout.planeDataStart,
                                                                layout.planeDataEnd()));
            else
                out.push_back(std::make_unique<KV3DirectReader>(stream, layout.planeDataStart,
                                                                layout.planeDataEnd()));
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

} // namespace

KV3FilePlaneReader::KV3FilePlaneReader(BVIOStreamInf& stream, const KV3ImageInfo& info,
                                       const KV3PlanesetLayout& layout,
                                       std::shared_ptr<const KV3SubblockIter> order)
    : m_stream(stream), m_info(info), m_layout(layout), m_order(std::move(order))
{
}

KV3FilePlaneReader::~KV3FilePlaneReader() = default;

BV_STATUS KV3FilePlaneReader::readHeader(KV3ByteReader& reader, std::int64_t position,
                                         KV3SegmentHeader& out)
{
    // position == end is accepted: n becomes 0 and parse decides what an empty header means.
    if (position < reader.getStart() || position > reader.getEnd())
        return Status::korvidFormatError;
    // The plane data may end inside the header; parse tells a short one.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(KV3SegmentHeader::maxSize(m_layout.version)),
                               reader.getEnd() - position));
    std::array<std::uint8_t, 8> bytes{};
    if (BV_STATUS st = reader.readAt(position, std::span(bytes).first(n)))
        return st;
    return KV3SegmentHeader::parse(std::span<const std::uint8_t>(bytes).first(n),
                                   m_layout.version, out);
}

BV_STATUS KV3FilePlaneReader::readLocator(std::int64_t position, std::int64_t& headers,
                                          std::int64_t& bodies)
{
    // Version 1 locators hold an 8-byte offset, other versions a 4-byte one.
    const bool wide = m_layout.version == 1;
    const std::size_t size = wide ? 8 : 4;
    KV3DirectReader reader(m_stream, m_layout.planeDataStart, m_layout.planeDataEnd());
    if (!reader.inside(position, size))
        return Status::korvidReadError;
    std::array<std::uint8_t, 8> bytes{};
    if (BV_STATUS st = reader.readAt(position, std::span(bytes).first(size)))
        return st;
    const std::uint64_t offset = bigEndian(std::span<const std::uint8_t>(bytes).first(size));
    // Version 1 counts from the planeset payload, later versions from the
    // packet's header.
    const std::int64_t base = wide ? m_layout.planeDataStart - KV3PlanesetLayout::kPayloadPrefix
                                   : m_layout.packetHeaderStart;
    const std::int64_t end = m_layout.planeDataEnd();
    // Comparing offset against end - base, rather than adding first, keeps the sum within int64,
    // and it puts the header start at or before the plane-data end.
    if (base > end || offset > static_cast<std::uint64_t>(end - base))
        return Status::korvidCorruptFile;
    headers = base + static_cast<std::int64_t>(offset);
    // Bodies start directly behind the locator.
    bodies = position + static_cast<std::int64_t>(size);
    if (headers < m_layout.planeDataStart)
        return Status::korvidCorruptFile;
    return Status::success;
}

BV_STATUS KV3FilePlaneReader::scanSequence(KV3FilePlaneStore& store, std::int64_t header,
                                           std::int64_t body, std::int64_t& headerEnd)
{
    // The scan walks forward through small headers: a window serves the
    // nearby ones from memory instead of one stream read each.
    KV3StreamBuffer reader(m_stream, m_layout.planeDataStart, m_layout.planeDataEnd());
    // With segment values, each body starts with a 2-byte value ahead of its count data bytes.
    const std::uint64_t valueBytes = m_info.hasSegmentValues ? 2 : 0;
    // Each sequence covers the whole descriptor range from index 0, which is why the raster-block
    // scan runs this once per sequence.
    m_iter.reset();
    while (!m_iter.atEnd()) {
        KV3SegmentHeader h;
        const std::int64_t at = header;
        if (BV_STATUS st = readHeader(reader, at, h))
            return st;
        header += h.size;
        if (!h.hasData) {
            // A run of empty descriptors; advance fails when the run passes the last descriptor.
            if (BV_STATUS st = m_iter.advance(h.count))
                return st;
            continue;
        }
        // In the interleaved layout a body sits right behind its header; otherwise it comes from
        // the separate body position, which only moves forward.
        const std::int64_t bodyAt = m_interleaved ? header : body;
        const std::uint64_t length = valueBytes + h.count;
        // Checked before anything of that size is trusted.
        if (h.count > UINT32_MAX || !reader.inside(bodyAt, length))
            return Status::korvidCorruptFile;
        if (BV_STATUS st = store.recordSegment(m_iter.get(), at, bodyAt))
            return st;
        if (BV_STATUS st = m_iter.advance(1))
            return st;
        // The next header follows the body when interleaved; otherwise the header position has
        // already moved and only the body position advances.
        if (m_interleaved)
            header = bodyAt + static_cast<std::int64_t>(length);
        else
            body = bodyAt + static_cast<std::int64_t>(length);
    }
    // The raster-block scan reads its next locator at this position.
    headerEnd = header;
    return Status::success;
}

BV_STATUS KV3FilePlaneReader::loadBlock(const KV3SegmentLocation& from, KV3BlockId block,
                                        const KV3BandSet& bands,
                                        std::span<KV3SegmentRecord> records)
{
    const std::uint64_t perBlock = m_iter.getPerBlock();
    // records must have room for all perBlock descriptors of the block, indexed by position within
    // the block.
    if (perBlock == 0 || records.size() < perBlock)
        return Status::korvidBadArgument;
    for (std::uint64_t i = 0; i < perBlock; ++i)
        records[i].clear();

    const std::uint64_t total = m_iter.getTotal();
    // m_iter is used only for index arithmetic here, so scan's position in it does not matter.
    const std::uint64_t start = m_iter.indexOf(block);
    const std::uint64_t end = start + perBlock;
    const std::uint64_t fromIndex = m_iter.indexOf(
        KV3PlaneDescriptor{from.subband, from.block, from.band, from.plane});
    // from may lie before the block, as an earlier block of its row, but never at or after its
    // end.
    if (fromIndex >= end)
        return Status::korvidCorruptFile;

    std::uint64_t index = fromIndex;
    std::int64_t header = from.headerPosition;
    std::int64_t body = from.bodyPosition;
    std::uint64_t pending = 0;
    // A later block of the row the last load walked continues from there.
    if (m_cursor.valid && sameLocation(m_cursor.from, from) && m_cursor.index <= start &&
        m_cursor.index >= fromIndex) {
        index = m_cursor.index;
        header = m_cursor.header;
        body = m_cursor.body;
        pending = m_cursor.pendingEmpty;
        ++m_resumes;
    }
    // Cleared before walking, so a walk that fails leaves no cursor behind.
    m_cursor.valid = false;

    KV3ByteReader& headers = headerReader(block.subband);
    KV3ByteReader& bodies = bodyReader(block.subband);
    const bool values = m_info.hasSegmentValues;
    const std::uint64_t valueBytes = values ? 2 : 0;

    while (index < end) {
        // Steps stop at start while before the block and at end inside it, so only what lies past
        // the end stays pending.
        const std::uint64_t limit = index < start ? start : end;
        if (pending != 0) {
            const std::uint64_t step = std::min(pending, limit - index);
            index += step;
            pending -= step;
            continue;
        }
        KV3SegmentHeader h;
        if (BV_STATUS st = readHeader(headers, header, h))
            return st;
        header += h.size;
        if (!h.hasData) {
            // A run longer than the descriptors left means the headers do not match the image.
            if (h.count > total - index)
                return Status::korvidReadError;
            // A run that passes the end of the block ends it; the rest is
            // kept for the next block of the walk.
            const std::uint64_t step = std::min(h.count, limit - index);
            index += step;
            // The part of the run beyond this block, saved with the cursor for the next block.
            pending = h.count - step;
            continue;
        }
        const std::int64_t bodyAt = m_interleaved ? header : body;
        const std::uint64_t length = valueBytes + h.count;
        if (h.count > UINT32_MAX || !bodies.inside(bodyAt, length))
            return Status::korvidCorruptFile;
        // Segments before the block are walked past without reading their bodies; inside it, only
        // the requested bands are copied.
        if (index >= start) {
            const std::uint64_t within = index - start;
            const auto band = static_cast<std::uint32_t>(within / kKV3PlanesPerBand);
            if (bands.contains(band)) {
                KV3SegmentRecord& rec = records[within];
                std::int64_t dataAt = bodyAt;
                if (values) {
                    std::array<std::uint8_t, 2> v{};
                    if (BV_STATUS st = bodies.readAt(bodyAt, v))
                        return st;
                    // The value is stored big-endian and read as a signed 16-bit number.
                    rec.value = static_cast<std::int16_t>((v[0] << 8) | v[1]);
                    rec.flags |= KV3SegmentRecord::kValueSet;
                    dataAt += 2;
                }
                try {
                    // The body is copied into the record, which then owns it; a failed allocation
                    // becomes an out-of-memory status.
                    rec.data.resize(static_cast<std::size_t>(h.count));
                } catch (const std::bad_alloc&) {
                    return Status::korvidOutOfMemory;
                }
                if (BV_STATUS st = bodies.readAt(dataAt, rec.data))
                    return st;
                rec.length = static_cast<std::uint32_t>(h.count);
                rec.flags |= KV3SegmentRecord::kPresent | KV3SegmentRecord::kOwnsData;
                if (h.raw)
                    rec.flags |= KV3SegmentRecord::kRaw;
            }
        }
        ++index;
        if (m_interleaved)
            header = bodyAt + static_cast<std::int64_t>(length);
        else
            body = bodyAt + static_cast<std::int64_t>(length);
    }
    // The saved state includes the rest of a pending empty run, so a resumed walk finishes that
    // run before reading another header.
    m_cursor = {true, from, index, header, body, pending};
    return Status::success;
}

BV_STATUS KV3InterleavedPlaneReader::initialize(bool useBuffers)
{
    m_interleaved = true;
    m_buffered = useBuffers;
    if (BV_STATUS st = m_iter.initialize(m_order, m_info.numBands))
        return st;
    // With buffers, one reader per subband, picked by headerReader's subband index; without them,
    // one direct reader for all.
    return makeReaders(m_stream, m_layout, useBuffers, useBuffers ? m_info.subbands.size() : 1,
                       m_readers);
}

KV3ByteReader& KV3InterleavedPlaneReader::headerReader(std::uint32_t subband)
{
    return *m_readers[m_readers.size() == 1 ? 0 : subband];
}

BV_STATUS KV3InterleavedPlaneReader::scan(KV3FilePlaneStore& store)
{
    std::int64_t end = 0;
    // An interleaved sequence has no locator: headers and bodies start together at the first
    // plane-data byte.
    return scanSequence(store, m_layout.planeDataStart, m_layout.planeDataStart, end);
}

BV_STATUS KV3DataFirstPlaneReader::initialize(bool useBuffers)
{
    m_interleaved = false;
    m_buffered = useBuffers;
    if (BV_STATUS st = m_iter.initialize(m_order, m_info.numBands))
        return st;
    std::vector<std::unique_ptr<KV3ByteReader>> headers;
    // Headers always use one buffered reader, regardless of useBuffers.
    if (BV_STATUS st = makeReaders(m_stream, m_layout, true, 1, headers))
        return st;
    m_headers = std::move(headers.front());
    return makeReaders(m_stream, m_layout, useBuffers, useBuffers ? m_info.subbands.size() : 1,
                       m_bodies);
}

KV3ByteReader& KV3DataFirstPlaneReader::bodyReader(std::uint32_t subband)
{
    return *m_bodies[m_bodies.size() == 1 ? 0 : subband];
}

BV_STATUS KV3DataFirstPlaneReader::scan(KV3FilePlaneStore& store)
{
    std::int64_t headers = 0;
    std::int64_t bodies = 0;
    // The single sequence's locator sits at the start of the plane data.
    if (BV_STATUS st = readLocator(m_layout.planeDataStart, headers, bodies))
        return st;
    std::int64_t end = 0;
    return scanSequence(store, headers, bodies, end);
}

BV_STATUS KV3RasterBlockPlaneReader::scan(KV3FilePlaneStore& store)
{
    KV3DirectReader reader(m_stream, m_layout.planeDataStart, m_layout.planeDataEnd());
    if (!reader.inside(m_layout.planeDataStart, 8))
        return Status::korvidReadError;
    std::array<std::uint8_t, 8> bytes{};
    if (BV_STATUS st = reader.readAt(m_layout.planeDataStart, bytes))
        return st;
    // The first 8 bytes give the number of data-first sequences.
    const std::uint64_t count = bigEndian(bytes);
    std::int64_t position = m_layout.planeDataStart + 8;
    for (std::uint64_t k = 0; k < count; ++k) {
        std::int64_t headers = 0;
        std::int64_t bodies = 0;
        if (BV_STATUS st = readLocator(position, headers, bodies))
            return st;
        // Each sequence ends behind its start, so the count cannot make the
        // scan run on without consuming data.
        if (headers < bodies)
            return Status::korvidCorruptFile;
        // position becomes the end of this sequence's headers, where the next locator is read.
        if (BV_STATUS st = scanSequence(store, headers, bodies, position))
            return st;
    }
    return Status::success;
}

BV_STATUS createPlaneReader(BVIOStreamInf& stream, const KV3ImageInfo& info,
                            const KV3PlanesetLayout& layout,
                            std::shared_ptr<const KV3SubblockIter> order, bool useBuffers,
                            std::unique_ptr<KV3FilePlaneReader>& out)
{
    // Cleared first so that any failure leaves out empty.
    out.reset();
    std::unique_ptr<KV3FilePlaneReader> reader;
    try {
        switch (layout.kind) {
        case KV3PlanesetLayout::kInterleaved:
            reader = std::make_unique<KV3InterleavedPlaneReader>(stream, info, layout, order);
            break;
        case KV3PlanesetLayout::kDataFirst:
            reader = std::make_unique<KV3DataFirstPlaneReader>(stream, info, layout, order);
            break;
        case KV3PlanesetLayout::kRasterBlock:
            reader = std::make_unique<KV3RasterBlockPlaneReader>(stream, info, layout, order);
            break;
        default:
            return Status::korvidBadArgument;
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    // A reader whose initialize fails is dropped, not returned.
    if (BV_STATUS st = reader->initialize(useBuffers))
        return st;
    out = std::move(reader);
    return Status::success;
}

} // namespace Brevant
