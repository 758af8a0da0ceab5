/*
 * Reads the structure of a KV2 file but not its coefficient data. readHeader parses the fixed
 * header, the per-subband offset table and the optional marked fields. open then reads each
 * present subband's block records in file order, and computeEnds works out where each band segment
 * ends. readSubband also builds a grid from the block edges whose cells name the block covering
 * them, which findBlocks uses to find the blocks meeting a rectangle. The calls must run in that
 * order, because later steps need numBands, the subband sizes and all band starts to be set
 * already.
 */
#include "korvid/kv2/KV2FileDBInfo.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "korvid/kv2/KV2Constants.h"
#include "korvid/kv2/KV2Status.h"

#include <algorithm>
#include <array>

namespace Brevant {

using namespace KV2;

// Seeks to an absolute offset and reads exactly out.size() bytes: a negative offset or a failed
// seek gives ioError, and a short read gives readError.
BV_STATUS kv2ReadAt(BVIOStreamInf& stream, std::int64_t offset, std::span<std::uint8_t> out)
{
    if (offset < 0 || stream.seek(offset, BVIOStreamInf::kSeekStart) != Status::success)
        return KV2Status::ioError;
    if (stream.readInto(out) != out.size())
        return KV2Status::readError;
    return Status::success;
}

// first returns the interval that holds v, or 0 when v lies before the first edge; last does the
// same but caps the result at the final interval. Example with edges {0, 64, 128}: x0 = 70 gives
// 1, and x1 = 200 gives 2, capped to 1.
void KV2SubbandInfo::findBlocks(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1,
                                std::vector<std::uint32_t>& out) const
{
    out.clear();
    if (colEdges.size() < 2 || rowEdges.size() < 2)
        return;
    // Interval i spans [edges[i], edges[i + 1]).
    auto first = [](const std::vector<std::int64_t>& e, std::int64_t v) -> std::size_t {
        auto it = std::upper_bound(e.begin(), e.end(), v);
        return it == e.begin() ? 0 : static_cast<std::size_t>(it - e.begin()) - 1;
    };
    auto last = [](const std::vector<std::int64_t>& e, std::int64_t v) -> std::size_t {
        auto it = std::upper_bound(e.begin(), e.end(), v);
        const std::size_t i = it == e.begin() ? 0 : static_cast<std::size_t>(it - e.begin()) - 1;
        return std::min(i, e.size() - 2);
    };
    // A rectangle wholly outside the grid meets no block; once past this check, first also stays
    // within the intervals.
    if (x1 < colEdges.front() || y1 < rowEdges.front() || x0 >= colEdges.back() ||
        y0 >= rowEdges.back())
        return;
    const std::size_t c0 = first(colEdges, x0), c1 = last(colEdges, x1);
    const std::size_t r0 = first(rowEdges, y0), r1 = last(rowEdges, y1);
    const std::size_t ncols = colEdges.size() - 1;
    // Every cell a block covers names it: sort and drop repeats.
    for (std::size_t r = r0; r <= r1; ++r)
        for (std::size_t c = c0; c <= c1; ++c)
            if (std::uint32_t cell = cells[r * ncols + c])
                out.push_back(cell - 1);
    // Before this step, a block spanning several cells appears once per cell.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

BV_STATUS KV2FileDBInfo::readHeader(BVIOStreamInf& stream)
{
    // The stream size is found by seeking to the end; every later read is checked against it.
    if (stream.seek(0, BVIOStreamInf::kSeekEnd) != Status::success)
        return KV2Status::ioError;
    streamSize = stream.tell();
    if (streamSize < 0)
        return KV2Status::ioError;
    std::array<std::uint8_t, kHeaderSize> h{};
    if (BV_STATUS st = kv2ReadAt(stream, 0, h))
        return st;
    // Bytes 0 to 3 are the signature and 4 to 6 the version, followed by four big-endian 32-bit
    // fields: bands, levels, width and height.
    if (h[0] != 'k' || h[1] != 'o' || h[2] != 'r' || h[3] != 'v')
        return KV2Status::notKV2;
    version[0] = h[4];
    version[1] = h[5];
    version[2] = h[6];
    // Accepted versions are major 0 with any minor, or major 1 with minor 0 or 1.
    if (h[4] > 1 || (h[4] == 1 && h[5] > 1))
        return KV2Status::unsupportedVersion;
    numBands = readBE32(&h[7]);
    numLevels = readBE32(&h[11]);
    width = readBE32(&h[15]);
    height = readBE32(&h[19]);
    if (numBands != 1 && numBands != 3 && numBands != 4)
        return Status::korvidUnsupportedColorSpace;
    // Sizes stay within the signed 32-bit range, matching the signed block bounds read later.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu ||
        numLevels > kMaxLevels)
        return KV2Status::badMarker;

    // There is one offset per subband, subband 0 plus three per level: 5 levels give 16 offsets,
    // or 64 bytes right after the header.
    const std::uint32_t count = 3 * numLevels + 1;
    std::vector<std::uint8_t> raw(std::size_t{count} * 4);
    if (BV_STATUS st = kv2ReadAt(stream, kHeaderSize, raw))
        return st;
    m_offsets.resize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        m_offsets[i] = readBE32(&raw[std::size_t{i} * 4]);

    // Defaults used when the fields are absent: the whole image as the window at level offset 0,
    // and no metadata.
    windowX0 = windowY0 = 0;
    windowX1 = std::int64_t{width} - 1;
    windowY1 = std::int64_t{height} - 1;
    levelOffset = 0;
    metadataPosition = 0;
    std::int64_t pos = kHeaderSize + std::int64_t{count} * 4;
    // Marked fields in their order; the first other pair of bytes ends them.
    const std::uint8_t order[3] = {kMetadataPosition, kWindow, kDataStart};
    std::size_t next = 0;
    while (next < 3) {
        std::array<std::uint8_t, 2> m{};
        // Running out of stream while looking for a marker simply ends the fields.
        if (pos + 2 > streamSize || kv2ReadAt(stream, pos, m) != Status::success)
            break;
        // The search starts at next, so fields may be skipped but not repeated or reordered; a
        // data-start marker carries no payload and only moves pos.
        std::size_t found = next;
        while (found < 3 && !(m[0] == kMarker && m[1] == order[found]))
            ++found;
        if (found == 3)
            break;
        pos += 2;
        if (order[found] == kMetadataPosition) {
            std::array<std::uint8_t, 4> v{};
            if (BV_STATUS st = kv2ReadAt(stream, pos, v))
                return st;
            metadataPosition = readBE32(v.data());
            pos += 4;
        } else if (order[found] == kWindow) {
            std::array<std::uint8_t, 20> v{};
            if (BV_STATUS st = kv2ReadAt(stream, pos, v))
                return st;
            windowX0 = readBE32(&v[0]);
            windowY0 = readBE32(&v[4]);
            windowX1 = readBE32(&v[8]);
            windowY1 = readBE32(&v[12]);
            levelOffset = readBE32(&v[16]);
            pos += 20;
        }
        next = found + 1;
    }
    // Subband records must start at or after this position.
    dataStart = pos;
    // A metadata position, when set, must lie after the fields and leave room for two bytes.
    if (metadataPosition != 0 && (metadataPosition < dataStart || metadataPosition + 2 > streamSize))
        return KV2Status::badMarker;
    // The window lies in the image at the level offset.
    if (levelOffset > numLevels)
        return KV2Status::badMarker;
    const std::int64_t ow = sizeAtLevel(width, levelOffset), oh = sizeAtLevel(height, levelOffset);
    if (windowX0 > windowX1 || windowY0 > windowY1 || windowX1 >= ow || windowY1 >= oh)
        return KV2Status::supportLargerThanImage;
    return Status::success;
}

BV_STATUS KV2FileDBInfo::open(BVIOStreamInf& stream)
{
    if (BV_STATUS st = readHeader(stream))
        return st;
    // Width and height are set for absent subbands too; their offset of 0 leaves them without
    // blocks.
    subbands.assign(m_offsets.size(), KV2SubbandInfo{});
    // Present records lie after the header, in subband order.
    std::int64_t previous = dataStart - 1;
    // previous starts at dataStart - 1, so the first present record may begin exactly at
    // dataStart; present offsets must then strictly increase.
    for (std::uint32_t i = 0; i < m_offsets.size(); ++i) {
        const SubbandSize size = subbandSize(width, height, numLevels, i);
        subbands[i].width = size.width;
        subbands[i].height = size.height;
        subbands[i].offset = m_offsets[i];
        if (m_offsets[i] == 0)
            continue;
        if (m_offsets[i] <= previous)
            return KV2Status::badMarker;
        // The 8-byte record head must lie inside the stream.
        if (std::int64_t{m_offsets[i]} + 8 > streamSize)
            return KV2Status::readError;
        previous = m_offsets[i];
        if (BV_STATUS st = readSubband(stream, i))
            return st;
    }
    return computeEnds();
}

BV_STATUS KV2FileDBInfo::readSubband(BVIOStreamInf& stream, std::uint32_t index)
{
    KV2SubbandInfo& sb = subbands[index];
    std::array<std::uint8_t, 8> head{};
    if (BV_STATUS st = kv2ReadAt(stream, sb.offset, head))
        return st;
    if (head[0] != kMarker || head[1] != kSubbandRecord)
        return KV2Status::badMarker;
    // The head holds the marker, the two phase bytes that offset the dither table, and a
    // big-endian block count.
    sb.phaseX = head[2];
    sb.phaseY = head[3];
    const std::uint32_t n = readBE32(&head[4]);
    // Each block record is numBands band starts followed by four bounds, 4 bytes each, so 28 bytes
    // with 3 bands. The checked product and the size test come before any allocation, so n cannot
    // ask for more than the stream holds.
    const std::uint64_t recordSize = (std::uint64_t{numBands} + 4) * 4;
    const auto bytes = checkedMul<std::uint64_t>(n, recordSize);
    if (!bytes || std::uint64_t{sb.offset} + 8 + *bytes > static_cast<std::uint64_t>(streamSize))
        return KV2Status::readError;
    if (n == 0)
        return Status::success;
    // Blocks in a subband of zero size could never fit, so this is refused.
    if (sb.width == 0 || sb.height == 0)
        return KV2Status::blockLargerThanSubband;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(*bytes));
    if (BV_STATUS st = kv2ReadAt(stream, std::int64_t{sb.offset} + 8, raw))
        return st;
    sb.blocks.resize(n);
    sb.bandStart.resize(std::size_t{n} * numBands);
    for (std::uint32_t b = 0; b < n; ++b) {
        const std::uint8_t* r = raw.data() + std::size_t{b} * recordSize;
        for (std::uint32_t k = 0; k < numBands; ++k)
            sb.bandStart[std::size_t{b} * numBands + k] = readBE32(r + 4 * k);
        const std::uint8_t* bounds = r + 4 * numBands;
        // Signed: a negative bound is refused like one past the subband.
        KV2Block& blk = sb.blocks[b];
        blk.x0 = static_cast<std::int32_t>(readBE32(bounds));
        blk.y0 = static_cast<std::int32_t>(readBE32(bounds + 4));
        blk.x1 = static_cast<std::int32_t>(readBE32(bounds + 8));
        blk.y1 = static_cast<std::int32_t>(readBE32(bounds + 12));
        // Bounds are inclusive and must lie inside the subband.
        if (blk.x0 < 0 || blk.y0 < 0 || blk.x1 < blk.x0 || blk.y1 < blk.y0 ||
            blk.x1 >= sb.width || blk.y1 >= sb.height)
            return KV2Status::blockLargerThanSubband;
    }
    // Grid of the blocks' edges.
    for (const KV2Block& blk : sb.blocks) {
        sb.colEdges.push_back(blk.x0);
        sb.colEdges.push_back(blk.x1 + 1);
        sb.rowEdges.push_back(blk.y0);
        sb.rowEdges.push_back(blk.y1 + 1);
    }
    for (auto* edges : {&sb.colEdges, &sb.rowEdges}) {
        std::sort(edges->begin(), edges->end());
        edges->erase(std::unique(edges->begin(), edges->end()), edges->end());
    }
    // n is at least 1 here, so each edge list holds at least two values.
    const std::uint64_t ncols = sb.colEdges.size() - 1, nrows = sb.rowEdges.size() - 1;
    // Blocks that tile a subband make about one cell each; a scattered list
    // that would make the grid far larger than the file is refused.
    if (ncols * nrows > 4 * std::uint64_t{n} + 4096)
        return KV2Status::blockLargerThanSubband;
    // Example: 16 blocks tiling a 4 by 4 arrangement give 5 edges each way and 16 cells, well
    // under 4 * 16 + 4096. A cell holds block + 1, or 0 for a gap no block covers.
    sb.cells.assign(static_cast<std::size_t>(ncols * nrows), 0);
    for (std::uint32_t b = 0; b < n; ++b) {
        const KV2Block& blk = sb.blocks[b];
        // The cells a block covers run from its x0 edge up to, but not including, its x1 + 1 edge;
        // both edges are in the sorted lists.
        const auto c0 = std::lower_bound(sb.colEdges.begin(), sb.colEdges.end(), blk.x0) - sb.colEdges.begin();
        const auto c1 = std::lower_bound(sb.colEdges.begin(), sb.colEdges.end(), blk.x1 + 1) - sb.colEdges.begin();
        const auto r0 = std::lower_bound(sb.rowEdges.begin(), sb.rowEdges.end(), blk.y0) - sb.rowEdges.begin();
        const auto r1 = std::lower_bound(sb.rowEdges.begin(), sb.rowEdges.end(), blk.y1 + 1) - sb.rowEdges.begin();
        // Blocks cut the subband without overlapping: each cell is filled
        // once, which also bounds the work by the grid.
        for (auto r = r0; r < r1; ++r)
            for (auto c = c0; c < c1; ++c) {
                std::uint32_t& cell = sb.cells[static_cast<std::size_t>(r) * ncols + static_cast<std::size_t>(c)];
                if (cell != 0)
                    return KV2Status::badMarker;
                cell = b + 1;
            }
    }
    return Status::success;
}

BV_STATUS KV2FileDBInfo::computeEnds()
{
    // Walk every present band position in file order; each one ends where
    // the next begins.
    const std::int64_t finalEnd = metadataPosition != 0 ? metadataPosition : streamSize - 2;
    for (std::size_t s = 0; s < subbands.size(); ++s) {
        KV2SubbandInfo& sb = subbands[s];
        sb.bandEnd.assign(sb.bandStart.size(), 0);
        std::int64_t subbandEnd = finalEnd;
        // A subband's data ends where the next present subband's record begins.
        for (std::size_t t = s + 1; t < subbands.size(); ++t)
            if (subbands[t].offset != 0) {
                subbandEnd = subbands[t].offset;
                break;
            }
        // Band data must start after the subband's own block records.
        const std::int64_t recordsEnd = std::int64_t{sb.offset} + 8 +
                                        static_cast<std::int64_t>(sb.blocks.size()) * (numBands + 4) * 4;
        std::int64_t next = subbandEnd;
        // Walking the slots backwards, each present start must lie before the one after it, so
        // starts rise in block-major, band-minor order. Example: starts {100, 0, 180} with a
        // subband end of 300 give ends 180, 0 and 300.
        for (std::size_t i = sb.bandStart.size(); i-- > 0;) {
            const std::int64_t start = sb.bandStart[i];
            if (start == 0)
                continue;
            if (start < recordsEnd || start >= next)
                return KV2Status::badMarker;
            sb.bandEnd[i] = next;
            next = start;
        }
    }
    return Status::success;
}

} // namespace Brevant
