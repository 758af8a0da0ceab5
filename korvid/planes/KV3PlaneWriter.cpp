/*
 * Turns the segments set per plane descriptor into plane-data bytes. initialize fixes the image,
 * layout version and kind and builds the block order and descriptor iterator; setSegment and
 * addRunBreak fill a map keyed by descriptor index and a set of break points. writeSequence walks
 * the map in index order, emitting headers for segments and empty runs between them.
 * writePlaneData arranges the sequences by kind, and writePayload prefixes version, kind and size.
 * The run cap and raster-block count are kept across initialize.
 */
#include "korvid/planes/KV3PlaneWriter.h"

#include "base/StatusCodes.h"
#include "korvid/planes/KV3SegmentHeader.h"
#include "korvid/planes/KV3SegmentRecord.h"

#include <algorithm>
#include <new>

namespace Brevant {

namespace {

constexpr std::int32_t kInterleaved = 0;
constexpr std::int32_t kDataFirst = 2;
constexpr std::int32_t kRasterBlock = 3;
// Version, kind and plane-data size in front of the plane data.
constexpr std::int64_t kPayloadLead = 10;

// Most significant byte first: 0x0102 over 2 bytes gives 01 02, and bits above 8 x bytes are
// dropped.
void putBigEndian(std::uint64_t value, std::size_t bytes, std::vector<std::uint8_t>& out)
{
    for (std::size_t i = bytes; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

BV_STATUS KV3PlaneWriter::initialize(const KV3ImageInfo& info, std::int32_t layoutVersion,
                                     std::int32_t layoutKind)
{
    if (layoutKind != kInterleaved && layoutKind != kDataFirst && layoutKind != kRasterBlock)
        return Status::korvidBadArgument;
    if (BV_STATUS st = createSubblockIter(info, layoutVersion, m_order))
        return st;
    if (BV_STATUS st = m_iter.initialize(m_order, info.numBands))
        return st;
    m_info = info;
    m_version = layoutVersion;
    m_kind = layoutKind;
    m_segments.clear();
    m_breaks.clear();
    return Status::success;
}

BV_STATUS KV3PlaneWriter::setSegment(const KV3PlaneDescriptor& where, KV3PlaneSegment segment)
{
    if (!m_order || where.subband >= m_info.subbands.size() || where.band >= m_info.numBands ||
        where.plane >= kKV3PlanesPerBand)
        return Status::korvidBadArgument;
    const KV3SubbandInfo& sb = m_info.subbands[where.subband];
    if (where.block >= std::uint64_t{sb.blockRows} * sb.blockColumns)
        return Status::korvidBadArgument;
    // Only the data bytes are limited, since the header's count leaves out the value bytes.
    if (segment.data.size() > KV3SegmentHeader::maxCount(m_version) ||
        (segment.value && !m_info.hasSegmentValues))
        return Status::korvidBadArgument;
    try {
        // Keying by descriptor index makes the map iterate in write order; a second segment for
        // one descriptor replaces the first.
        m_segments[m_iter.indexOf(where)] = std::move(segment);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3PlaneWriter::addRunBreak(std::uint64_t descriptorIndex)
{
    try {
        m_breaks.insert(descriptorIndex);
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3PlaneWriter::writeEmpty(std::uint64_t first, std::uint64_t end, Sequence& out) const
{
    std::uint64_t longest = KV3SegmentHeader::maxCount(m_version);
    if (m_maxRun != 0)
        longest = std::min(longest, m_maxRun);
    while (first < end) {
        std::uint64_t stop = end;
        // upper_bound skips a break equal to first, where a run already starts. Example: [0, 10)
        // with a break at 4 and a cap of 3 gives runs of 3, 1, 3 and 3.
        auto it = m_breaks.upper_bound(first);
        if (it != m_breaks.end() && *it < stop)
            stop = *it;
        // n is never 0, since stop > first and longest is at least 1, so write's zero-run check
        // cannot fire here.
        const std::uint64_t n = std::min(stop - first, longest);
        if (BV_STATUS st = KV3SegmentHeader::write(false, false, n, m_version, out.headers))
            return st;
        first += n;
    }
    return Status::success;
}

BV_STATUS KV3PlaneWriter::writeSequence(std::uint64_t from, std::uint64_t to, bool interleaved,
                                        Sequence& out) const
{
    // next starts at 0 rather than from, so segments before from fall into the leading empty run;
    // with the trailing run, every sequence spans all descriptors.
    std::uint64_t next = 0;
    for (auto it = m_segments.lower_bound(from); it != m_segments.end() && it->first < to; ++it) {
        if (BV_STATUS st = writeEmpty(next, it->first, out))
            return st;
        const KV3PlaneSegment& seg = it->second;
        if (BV_STATUS st = KV3SegmentHeader::write(true, seg.raw, seg.data.size(), m_version,
                                                   out.headers))
            return st;
        std::vector<std::uint8_t>& body = interleaved ? out.headers : out.bodies;
        if (m_info.hasSegmentValues)
            putBigEndian(static_cast<std::uint16_t>(seg.value.value_or(0)), 2, body);
        body.insert(body.end(), seg.data.begin(), seg.data.end());
        next = it->first + 1;
    }
    return writeEmpty(next, m_iter.getTotal(), out);
}

BV_STATUS KV3PlaneWriter::appendDataFirst(const Sequence& seq, std::int64_t headerToPlaneData,
                                          std::vector<std::uint8_t>& out) const
{
    const auto offset = static_cast<std::int64_t>(out.size());
    // The locator points at this sequence's first header, just past its bodies. Version 1 counts
    // from the payload start: 10 lead bytes, the offset into the plane data, 8 locator bytes, the
    // bodies; a first sequence with 100 body bytes gives 118.
    if (m_version == 1) {
        const std::int64_t located = kPayloadLead + offset + 8 +
                                     static_cast<std::int64_t>(seq.bodies.size());
        putBigEndian(static_cast<std::uint64_t>(located), 8, out);
    } else {
        const std::int64_t located = headerToPlaneData + offset + 4 +
                                     static_cast<std::int64_t>(seq.bodies.size());
        if (located < 0 || located > INT64_C(0xFFFFFFFF))
            return Status::korvidBadArgument;
        putBigEndian(static_cast<std::uint64_t>(located), 4, out);
    }
    out.insert(out.end(), seq.bodies.begin(), seq.bodies.end());
    out.insert(out.end(), seq.headers.begin(), seq.headers.end());
    return Status::success;
}

BV_STATUS KV3PlaneWriter::writePlaneData(std::int64_t headerToPlaneData,
                                         std::vector<std::uint8_t>& out) const
{
    out.clear();
    if (!m_order)
        return Status::korvidBadContext;
    try {
        if (m_kind == kInterleaved || m_kind == kDataFirst) {
            Sequence seq;
            if (BV_STATUS st = writeSequence(0, m_iter.getTotal(), m_kind == kInterleaved, seq))
                return st;
            if (m_kind == kInterleaved) {
                out = std::move(seq.headers);
                return Status::success;
            }
            return appendDataFirst(seq, headerToPlaneData, out);
        }
        putBigEndian(m_rasterBlocks, 8, out);
        const std::uint64_t blocks = m_order->getCount();
        const std::uint64_t perBlock = m_iter.getPerBlock();
        for (std::uint64_t k = 0; k < m_rasterBlocks; ++k) {
            // Consecutive blocks in block order; the rest of the image is empty.
            const std::uint64_t first = blocks * k / m_rasterBlocks;
            // Example: 10 blocks cut into 3 sequences give blocks [0, 3), [3, 6) and [6, 10).
            const std::uint64_t end = blocks * (k + 1) / m_rasterBlocks;
            Sequence seq;
            // Segments of other blocks still appear in this sequence, as empty runs.
            if (BV_STATUS st = writeSequence(first * perBlock, end * perBlock, false, seq))
                return st;
            if (BV_STATUS st = appendDataFirst(seq, headerToPlaneData, out))
                return st;
        }
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

BV_STATUS KV3PlaneWriter::writePayload(std::int64_t packetHeaderSize,
                                       std::vector<std::uint8_t>& out) const
{
    std::vector<std::uint8_t> data;
    // The plane data follows the packet header and the 10 lead bytes, which gives the
    // header-to-plane-data distance.
    if (BV_STATUS st = writePlaneData(packetHeaderSize + kPayloadLead, data))
        return st;
    try {
        out.clear();
        out.push_back(static_cast<std::uint8_t>(m_version));
        out.push_back(static_cast<std::uint8_t>(m_kind));
        putBigEndian(data.size(), 8, out);
        out.insert(out.end(), data.begin(), data.end());
    } catch (const std::bad_alloc&) {
        return Status::korvidOutOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
