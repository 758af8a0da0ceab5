/*
 * Reads the box structure of JP2 and JPX files from a JP2ByteSource, which is either a span held
 * in memory or a stream whose size is measured once. readJP2BoxHeader reads one header and bounds
 * it by its parent and the source. listJP2Boxes walks headers that must follow one another
 * exactly, and readJP2BoxContent loads a box's content up to kJP2MaxBoxContent. parseJP2File first
 * tells a JP2-family file from a raw codestream. It then sends each top-level box to a parser:
 * header superboxes to parseHeaderBoxes, codestream and fragment-table boxes to byte ranges, and
 * metadata boxes to readMetadataBox, which recurses through associations. Structural faults come
 * back as notJpeg2000 with a detail text.
 */
#include "j2k/JP2Boxes.h"

#include "base/StatusCodes.h"
#include "io/StreamInf.h"
#include "j2k/J2KStatus.h"

#include <algorithm>
#include <cstring>

namespace Brevant {

namespace {

using J2KStatus::withText;

// Big-endian readers; callers must already have checked that the bytes lie inside the buffer.
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}
std::uint64_t be64(const std::uint8_t* p)
{
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

// Through withText, the text becomes the detail of notJpeg2000.
BV_STATUS malformed(const char* what) { return withText(J2KStatus::notJpeg2000, what); }

// Compared whole against the first 12 bytes of the file.
constexpr std::uint8_t kSignature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50,
                                         0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// Compared against the first 4 bytes when the JP2 signature does not match.
constexpr std::uint8_t kCodestreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Method 1 reads the enumerated space after skipping bytes 1 and 2. Method 2 needs at least 23
// bytes so the 4-byte signature at profile offset 16 fits. Shorter method-2 content, an unknown
// signature or any other method keeps only the method, with iccChannels 0.
BV_STATUS parseColour(std::span<const std::uint8_t> c, JP2ColourSpec& out)
{
    if (c.size() < 3)
        return malformed("colour (colr) box too short");
    out.method = c[0];
    if (out.method == 1) {
        if (c.size() < 7)
            return malformed("colour (colr) box too short");
        out.enumerated = be32(c.data() + 3);
    } else if (out.method == 2 && c.size() >= 3 + 20) {
        // The profile header's data colour space signature.
        const std::uint8_t* space = c.data() + 3 + 16;
        if (std::memcmp(space, "GRAY", 4) == 0)
            out.iccChannels = 1;
        else if (std::memcmp(space, "RGB ", 4) == 0)
            out.iccChannels = 3;
    }
    return Status::success;
}

BV_STATUS parseImageHeader(std::span<const std::uint8_t> c, JP2ImageHeaderBox& out)
{
    // Only bytes 0 to 10 are read; anything after them is ignored.
    if (c.size() < 14)
        return malformed("image header box too short");
    out.height = be32(c.data());
    out.width = be32(c.data() + 4);
    out.numComponents = static_cast<std::uint16_t>(be16(c.data() + 8));
    out.bitsPerComponent = c[10];
    return Status::success;
}

// The decoding boxes among the children of a header superbox; a colour
// group (cgrp) is searched for the first colour (colr) box.
BV_STATUS parseHeaderBoxes(JP2ByteSource& source, const JP2BoxHeader& parent, int depth,
                           JP2HeaderInfo& out)
{
    // Bounds recursion through nested colour groups.
    if (depth > kJP2MaxBoxDepth)
        return malformed("boxes nested too deeply");
    std::vector<JP2BoxHeader> boxes;
    // The children must fill the parent's content exactly, or this returns the listing error.
    if (BV_STATUS st = listJP2Boxes(source, parent.contentOffset(), parent.end(), boxes))
        return st;
    // Reused across boxes so its capacity carries over.
    std::vector<std::uint8_t> content;
    for (const JP2BoxHeader& box : boxes) {
        const std::uint32_t t = box.type;
        // The group writes into the same out, so a colour box in it counts only if none came
        // earlier.
        if (t == JP2Box::colourGroup) {
            if (BV_STATUS st = parseHeaderBoxes(source, box, depth + 1, out))
                return st;
            continue;
        }
        // Other box types are passed over without reading their content.
        if (t != JP2Box::imageHeader && t != JP2Box::colour && t != JP2Box::palette &&
            t != JP2Box::componentMapping && t != JP2Box::channelDefinition)
            continue;
        // Content is read before the first-wins checks below, so a later duplicate is still read
        // and can still fail the size limit.
        if (BV_STATUS st = readJP2BoxContent(source, box, content))
            return st;
        if (t == JP2Box::imageHeader && !out.imageHeader) {
            JP2ImageHeaderBox header;
            if (BV_STATUS st = parseImageHeader(content, header))
                return st;
            out.imageHeader = header;
        } else if (t == JP2Box::colour && !out.colour) {
            JP2ColourSpec colour;
            if (BV_STATUS st = parseColour(content, colour))
                return st;
            out.colour = colour;
        } else if (t == JP2Box::palette && !out.palette) {
            JP2Palette palette;
            if (BV_STATUS st = parseJP2Palette(content, palette))
                return st;
            out.palette = std::move(palette);
        } else if (t == JP2Box::componentMapping && out.componentMap.empty()) {
            if (BV_STATUS st = parseJP2ComponentMap(content, out.componentMap))
                return st;
        } else if (t == JP2Box::channelDefinition && !out.hasChannelDefs) {
            if (BV_STATUS st = parseJP2ChannelDefs(content, out.channelDefs))
                return st;
            out.hasChannelDefs = true;
        }
    }
    return Status::success;
}

BV_STATUS readMetadataBox(JP2ByteSource& source, const JP2BoxHeader& box, int depth,
                          JPXMetadataBox& out)
{
    if (depth > kJP2MaxBoxDepth)
        return malformed("boxes nested too deeply");
    out.type = box.type;
    out.offset = box.offset;
    // Size covers the header as well as the content.
    out.size = box.end() - box.offset;
    if (box.type == JP2Box::association) {
        std::vector<JP2BoxHeader> children;
        if (BV_STATUS st = listJP2Boxes(source, box.contentOffset(), box.end(), children))
            return st;
        // Sized to the child count so indices match; children of other kinds get only offset and
        // size and keep type 0.
        out.children.resize(children.size());
        for (std::size_t i = 0; i < children.size(); ++i) {
            const std::uint32_t t = children[i].type;
            if (t != JP2Box::association && t != JP2Box::label && t != JP2Box::numberList &&
                t != JP2Box::uuid && t != JP2Box::xml) {
                out.children[i].offset = children[i].offset;
                out.children[i].size = children[i].end() - children[i].offset;
                continue;
            }
            if (BV_STATUS st = readMetadataBox(source, children[i], depth + 1, out.children[i]))
                return st;
        }
        return Status::success;
    }
    // A metadata box too large to hold is passed over, as boxes we do not know are.
    if (box.contentLength > kJP2MaxBoxContent) {
        // Type 0 makes parseJP2File drop the box at top level; inside an association the entry
        // stays with type 0.
        out.type = 0;
        return Status::success;
    }
    std::vector<std::uint8_t> content;
    if (BV_STATUS st = readJP2BoxContent(source, box, content))
        return st == J2KStatus::notJpeg2000 ? J2KStatus::metadataReadError : st;
    if (box.type == JP2Box::uuid) {
        if (content.size() < 16)
            return withText(J2KStatus::metadataReadError, "UUID box shorter than its identifier");
        // The first 16 bytes are the identifier and the rest is data.
        std::copy_n(content.begin(), 16, out.uuid.begin());
        out.data.assign(content.begin() + 16, content.end());
    } else if (box.type == JP2Box::numberList) {
        // Trailing bytes short of a full number are ignored: 10 bytes give 2 numbers.
        for (std::size_t i = 0; i + 4 <= content.size(); i += 4)
            out.numbers.push_back(be32(content.data() + i));
    } else {
        out.data = std::move(content);
    }
    return Status::success;
}

} // namespace

bool JP2MemorySource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // Compares against the remainder rather than offset + size so the sum cannot overflow; an
    // empty read at offset == size succeeds.
    if (offset > m_bytes.size() || out.size() > m_bytes.size() - offset)
        return false;
    std::copy_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
}

JP2StreamSource::JP2StreamSource(BVIOStreamInf& stream) : m_stream(stream)
{
    // A negative size marks the source invalid, and size() then reports 0.
    m_size = getStreamSize(stream);
}

bool JP2StreamSource::readAt(std::uint64_t offset, std::span<std::uint8_t> out)
{
    // An unmeasured stream refuses every read.
    if (m_size < 0 || offset > size() || out.size() > size() - offset)
        return false;
    if (m_stream.seek(static_cast<std::int64_t>(offset), BVIOStreamInf::kSeekStart) !=
        Status::success)
        return false;
    return m_stream.readInto(out) == out.size();
}

BV_STATUS readJP2BoxHeader(JP2ByteSource& source, std::uint64_t pos, std::uint64_t end,
                           JP2BoxHeader& out)
{
    // Clamping keeps a parent that claims more than the file from letting a box run past the
    // source.
    end = std::min(end, source.size());
    if (pos > end || end - pos < 8)
        return malformed("box header runs past its parent");
    std::uint8_t header[16];
    if (!source.readAt(pos, std::span(header, 8)))
        return withText(J2KStatus::fileReadError, "box header");
    // Length 0 runs to the parent's end, and length 1 means a 64-bit length follows. For example,
    // length 1 with an extended value of 32 gives headerSize 16 and contentLength 16.
    const std::uint64_t length = be32(header);
    out.type = be32(header + 4);
    out.offset = pos;
    out.headerSize = 8;
    std::uint64_t total = length;
    if (length == 0) {
        // Up to the end of the parent.
        total = end - pos;
    } else if (length == 1) {
        if (end - pos < 16)
            return malformed("extended box header runs past its parent");
        if (!source.readAt(pos + 8, std::span(header + 8, 8)))
            return withText(J2KStatus::fileReadError, "box header");
        out.headerSize = 16;
        total = be64(header + 8);
    }
    // For example, a length of 5 is refused because it is below the 8-byte header.
    if (total < out.headerSize)
        return malformed("box length below its header");
    // Compared against the remaining room so pos + total cannot overflow.
    if (total > end - pos)
        return malformed("box runs past its parent");
    out.contentLength = total - out.headerSize;
    return Status::success;
}

BV_STATUS listJP2Boxes(JP2ByteSource& source, std::uint64_t begin, std::uint64_t end,
                       std::vector<JP2BoxHeader>& out)
{
    out.clear();
    end = std::min(end, source.size());
    // Each box is at least 8 bytes and ends no later than end, so the loop always advances and
    // stops at end; a leftover tail under 8 bytes is an error.
    for (std::uint64_t pos = begin; pos < end;) {
        JP2BoxHeader box;
        if (BV_STATUS st = readJP2BoxHeader(source, pos, end, box))
            return st;
        out.push_back(box);
        pos = box.end();
    }
    return Status::success;
}

BV_STATUS readJP2BoxContent(JP2ByteSource& source, const JP2BoxHeader& box,
                            std::vector<std::uint8_t>& out)
{
    // Checked before the resize, so a huge declared length never allocates.
    if (box.contentLength > kJP2MaxBoxContent || box.end() > source.size())
        return malformed("box content too large");
    out.resize(static_cast<std::size_t>(box.contentLength));
    if (!source.readAt(box.contentOffset(), out))
        return withText(J2KStatus::fileReadError, "box content");
    return Status::success;
}

// Layout: a 2-byte entry count and a 1-byte column count, then one byte per column (low 7 bits are
// depth − 1, high bit means signed). The entries follow, and each column value takes ceil(depth /
// 8) big-endian bytes.
BV_STATUS parseJP2Palette(std::span<const std::uint8_t> c, JP2Palette& out)
{
    if (c.size() < 3)
        return malformed("palette box too short");
    out.numEntries = static_cast<std::uint16_t>(be16(c.data()));
    out.numColumns = c[2];
    // Between 1 and 1024 entries, and at least one column.
    if (out.numEntries == 0 || out.numEntries > 1024 || out.numColumns == 0)
        return malformed("palette size out of range");
    if (c.size() < 3u + out.numColumns)
        return malformed("palette box too short");
    std::size_t rowBytes = 0;
    out.depth.resize(out.numColumns);
    out.isSigned.resize(out.numColumns);
    for (std::uint8_t i = 0; i < out.numColumns; ++i) {
        const std::uint8_t b = c[3 + i];
        out.depth[i] = static_cast<std::uint8_t>((b & 0x7F) + 1);
        out.isSigned[i] = (b & 0x80) != 0;
        // The 7 depth bits allow up to 128; anything deeper than 31 is refused before decoding.
        if (out.depth[i] > 31)
            return withText(J2KStatus::unsupportedDataType, "palette column deeper than 31 bits");
        rowBytes += (out.depth[i] + 7u) / 8u;
    }
    // The whole table is checked up front so the loop below reads without further bounds checks.
    const std::size_t need = 3u + out.numColumns + rowBytes * out.numEntries;
    if (c.size() < need)
        return malformed("palette box too short");
    out.values.resize(std::size_t{out.numEntries} * out.numColumns);
    const std::uint8_t* p = c.data() + 3 + out.numColumns;
    for (std::uint16_t e = 0; e < out.numEntries; ++e) {
        for (std::uint8_t col = 0; col < out.numColumns; ++col) {
            const unsigned bytes = (out.depth[col] + 7u) / 8u;
            std::uint32_t v = 0;
            for (unsigned k = 0; k < bytes; ++k)
                v = (v << 8) | *p++;
            const unsigned bits = out.depth[col];
            // Drops padding bits above the depth: a 12-bit value stored in 2 bytes keeps its low
            // 12 bits.
            v &= bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
            std::int64_t value = v;
            // Sign extension: a signed 8-bit column with byte 0xFF gives 255 − 256 = −1.
            if (out.isSigned[col] && (v >> (bits - 1)) != 0)
                value -= std::int64_t{1} << bits;
            out.values[std::size_t{e} * out.numColumns + col] = static_cast<std::int32_t>(value);
        }
    }
    return Status::success;
}

BV_STATUS parseJP2ComponentMap(std::span<const std::uint8_t> c, std::vector<JP2ComponentMap>& out)
{
    out.clear();
    // Each entry is 4 bytes, and an empty box is refused.
    if (c.size() % 4 != 0 || c.empty())
        return malformed("component mapping box of bad length");
    for (std::size_t i = 0; i < c.size(); i += 4) {
        JP2ComponentMap m;
        m.component = static_cast<std::uint16_t>(be16(c.data() + i));
        m.mapping = c[i + 2];
        m.column = c[i + 3];
        if (m.mapping > 1)
            return malformed("unknown component mapping type");
        out.push_back(m);
    }
    return Status::success;
}

BV_STATUS parseJP2ChannelDefs(std::span<const std::uint8_t> c, std::vector<JP2ChannelDef>& out)
{
    out.clear();
    if (c.size() < 2)
        return malformed("channel definition box too short");
    // Exactly 6 bytes per entry, so n = 3 needs 20 bytes; n = 0 with 2 bytes is accepted as no
    // definitions.
    const std::uint32_t n = be16(c.data());
    if (c.size() != 2 + std::size_t{n} * 6)
        return malformed("channel definition box of bad length");
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* p = c.data() + 2 + std::size_t{i} * 6;
        out.push_back({static_cast<std::uint16_t>(be16(p)), static_cast<std::uint16_t>(be16(p + 2)),
                       static_cast<std::uint16_t>(be16(p + 4))});
    }
    return Status::success;
}

BV_STATUS parseJP2FragmentList(std::span<const std::uint8_t> c, std::uint64_t fileSize,
                               JP2CodestreamRange& out)
{
    out = {};
    if (c.size() < 2)
        return malformed("fragment list too short");
    const std::uint32_t n = be16(c.data());
    // Each entry is 14 bytes: an 8-byte offset, a 4-byte length and a 2-byte data reference; an
    // empty list is refused.
    if (n == 0 || c.size() != 2 + std::size_t{n} * 14)
        return malformed("fragment list of bad length");
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* p = c.data() + 2 + std::size_t{i} * 14;
        const std::uint64_t offset = be64(p);
        const std::uint64_t length = be32(p + 8);
        // Fragments in other files would mean opening names the file gives.
        if (be16(p + 12) != 0)
            return malformed("codestream fragment in another file");
        // The order of the tests keeps offset + length from overflowing.
        if (offset > fileSize || length > fileSize - offset)
            return malformed("codestream fragment past the end of the file");
        out.segments.push_back({offset, length});
        out.length += length;
    }
    return Status::success;
}

BV_STATUS parseJP2File(JP2ByteSource& source, JP2FileStructure& out)
{
    out = {};
    const std::uint64_t size = source.size();
    std::uint8_t head[12] = {};
    // Files shorter than 12 bytes skip the signature test and go straight to the codestream test.
    const bool haveHead = size >= 12 && source.readAt(0, head);
    if (haveHead && std::memcmp(head, kSignature, 12) == 0) {
        out.isJP2Family = true;
    } else if (size >= 4 && source.readAt(0, std::span(head, 4)) &&
               std::memcmp(head, kCodestreamStart, 4) == 0) {
        // The whole source is the codestream's single segment.
        out.codestreams.push_back({{{0, size}}, size});
        return Status::success;
    } else {
        // Returned without a detail text.
        return J2KStatus::notJpeg2000;
    }

    std::vector<JP2BoxHeader> boxes;
    // The top-level boxes must fill the file exactly.
    if (BV_STATUS st = listJP2Boxes(source, 0, size, boxes))
        return st;
    bool haveHeader = false;
    std::vector<std::uint8_t> content;
    for (const JP2BoxHeader& box : boxes) {
        switch (box.type) {
        case JP2Box::header:
            // Only the first JP2 header is parsed; later ones are ignored.
            if (!haveHeader) {
                if (BV_STATUS st = parseHeaderBoxes(source, box, 1, out.header))
                    return st;
                haveHeader = true;
            }
            break;
        case JP2Box::codestreamHeader:
        case JP2Box::layerHeader: {
            JP2HeaderInfo info;
            if (BV_STATUS st = parseHeaderBoxes(source, box, 1, info))
                return st;
            (box.type == JP2Box::codestreamHeader ? out.codestreamHeaders : out.layerHeaders)
                .push_back(std::move(info));
            break;
        }
        case JP2Box::codestream:
            // A contiguous codestream is one segment: the box's content.
            out.codestreams.push_back({{{box.contentOffset(), box.contentLength}}, box.contentLength});
            break;
        case JP2Box::fragmentTable: {
            std::vector<JP2BoxHeader> children;
            if (BV_STATUS st = listJP2Boxes(source, box.contentOffset(), box.end(), children))
                return st;
            // Only the first fragment list in the table is used.
            const auto list = std::find_if(children.begin(), children.end(), [](const auto& b) {
                return b.type == JP2Box::fragmentList;
            });
            if (list == children.end())
                return malformed("fragment table without a fragment list");
            if (BV_STATUS st = readJP2BoxContent(source, *list, content))
                return st;
            JP2CodestreamRange range;
            if (BV_STATUS st = parseJP2FragmentList(content, size, range))
                return st;
            out.codestreams.push_back(std::move(range));
            break;
        }
        case JP2Box::association:
        case JP2Box::label:
        case JP2Box::numberList:
        case JP2Box::uuid:
        case JP2Box::xml: {
            JPXMetadataBox meta;
            if (BV_STATUS st = readMetadataBox(source, box, 1, meta))
                return st;
            // Boxes passed over for their size are dropped here.
            if (meta.type != 0)
                out.metadata.push_back(std::move(meta));
            break;
        }
        default: break;
        }
    }
    // A JP2-family file with no codestream or fragment table fails with a generic status.
    if (out.codestreams.empty())
        return withText(Status::failure, "JPEG 2000 file without a codestream");
    return Status::success;
}

} // namespace Brevant
