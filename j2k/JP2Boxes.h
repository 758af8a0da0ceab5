#pragma once
// The box structure of JP2 and JPX files: box headers checked against their
// parent and the file, the header boxes the decoder needs (image header,
// colour, palette, component mapping, channel definitions), the byte ranges
// of every codestream (contiguous or by fragment table) and the top-level
// metadata boxes.

#include "base/Status.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Brevant {

class BVIOStreamInf;

constexpr std::uint32_t jp2BoxType(const char (&code)[5])
{
    return (std::uint32_t{static_cast<std::uint8_t>(code[0])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(code[1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(code[2])} << 8) |
           std::uint32_t{static_cast<std::uint8_t>(code[3])};
}

namespace JP2Box {
inline constexpr std::uint32_t signature = jp2BoxType("jP  ");
inline constexpr std::uint32_t fileType = jp2BoxType("ftyp");
inline constexpr std::uint32_t header = jp2BoxType("jp2h");
inline constexpr std::uint32_t imageHeader = jp2BoxType("ihdr");
inline constexpr std::uint32_t colour = jp2BoxType("colr");
inline constexpr std::uint32_t palette = jp2BoxType("pclr");
inline constexpr std::uint32_t componentMapping = jp2BoxType("cmap");
inline constexpr std::uint32_t channelDefinition = jp2BoxType("cdef");
inline constexpr std::uint32_t codestream = jp2BoxType("jp2c");
inline constexpr std::uint32_t codestreamHeader = jp2BoxType("jpch");
inline constexpr std::uint32_t layerHeader = jp2BoxType("jplh");
inline constexpr std::uint32_t colourGroup = jp2BoxType("cgrp");
inline constexpr std::uint32_t fragmentTable = jp2BoxType("ftbl");
inline constexpr std::uint32_t fragmentList = jp2BoxType("flst");
inline constexpr std::uint32_t association = jp2BoxType("asoc");
inline constexpr std::uint32_t label = jp2BoxType("lbl ");
inline constexpr std::uint32_t numberList = jp2BoxType("nlst");
inline constexpr std::uint32_t uuid = jp2BoxType("uuid");
inline constexpr std::uint32_t xml = jp2BoxType("xml ");
} // namespace JP2Box

// Random access to the bytes of a file.
class JP2ByteSource {
public:
    virtual ~JP2ByteSource() = default;
    virtual std::uint64_t size() const = 0;
    // Exactly out.size() bytes at offset; false on a short read or past the end.
    virtual bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class JP2MemorySource final : public JP2ByteSource {
public:
    explicit JP2MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> m_bytes;
};

// Over an open stream whose size is measured once.
class JP2StreamSource final : public JP2ByteSource {
public:
    explicit JP2StreamSource(BVIOStreamInf& stream);
    // Negative when the stream could not be measured.
    bool valid() const { return m_size >= 0; }
    std::uint64_t size() const override { return m_size < 0 ? 0 : static_cast<std::uint64_t>(m_size); }
    bool readAt(std::uint64_t offset, std::span<std::uint8_t> out) override;

private:
    BVIOStreamInf& m_stream;
    std::int64_t m_size = -1;
};

struct JP2BoxHeader {
    std::uint32_t type = 0;
    std::uint64_t offset = 0;
    std::uint64_t headerSize = 0;
    std::uint64_t contentLength = 0;
    std::uint64_t contentOffset() const { return offset + headerSize; }
    std::uint64_t end() const { return offset + headerSize + contentLength; }
};

// Superboxes nest no deeper than this (association boxes recurse).
inline constexpr int kJP2MaxBoxDepth = 16;
// Header and metadata boxes larger than this are not read into memory.
inline constexpr std::uint64_t kJP2MaxBoxContent = std::uint64_t{64} << 20;

// The box starting at pos inside a parent ending at end: a length below the
// header or running past the parent is refused (50952).
BV_STATUS readJP2BoxHeader(JP2ByteSource& source, std::uint64_t pos, std::uint64_t end,
                           JP2BoxHeader& out);
// Every box from begin to end, in order; they must tile the range exactly.
BV_STATUS listJP2Boxes(JP2ByteSource& source, std::uint64_t begin, std::uint64_t end,
                       std::vector<JP2BoxHeader>& out);
// The whole content of a box (at most kJP2MaxBoxContent bytes).
BV_STATUS readJP2BoxContent(JP2ByteSource& source, const JP2BoxHeader& box,
                            std::vector<std::uint8_t>& out);

struct JP2ImageHeaderBox {
    std::uint32_t height = 0;
    std::uint32_t width = 0;
    std::uint16_t numComponents = 0;
    std::uint8_t bitsPerComponent = 0;
};

struct JP2ColourSpec {
    std::uint8_t method = 0;
    // Enumerated colour space (method 1).
    std::uint32_t enumerated = 0;
    // Channels of a restricted ICC profile (method 2): 1 grey, 3 RGB, 0 other.
    std::uint8_t iccChannels = 0;
};

struct JP2Palette {
    std::uint16_t numEntries = 0;
    std::uint8_t numColumns = 0;
    // Per column: bit depth and signedness.
    std::vector<std::uint8_t> depth;
    std::vector<bool> isSigned;
    // Entry e of column c at e * numColumns + c.
    std::vector<std::int32_t> values;
};

struct JP2ComponentMap {
    std::uint16_t component = 0;
    // 0: the component itself; 1: through palette column `column`.
    std::uint8_t mapping = 0;
    std::uint8_t column = 0;
};

struct JP2ChannelDef {
    std::uint16_t channel = 0;
    // 0 colour, 1 opacity, 2 premultiplied opacity, 65535 unspecified.
    std::uint16_t type = 0;
    // 0 whole image, i the i-th colour, 65535 none.
    std::uint16_t association = 0;
};

// The decoding-related boxes of a JP2 header, a codestream header or a
// compositing layer header; absent boxes stay empty.
struct JP2HeaderInfo {
    std::optional<JP2ImageHeaderBox> imageHeader;
    std::optional<JP2ColourSpec> colour;
    std::optional<JP2Palette> palette;
    std::vector<JP2ComponentMap> componentMap;
    std::vector<JP2ChannelDef> channelDefs;
    bool hasChannelDefs = false;
};

struct JP2Segment {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// One codestream: its bytes are the segments one after another.
struct JP2CodestreamRange {
    std::vector<JP2Segment> segments;
    std::uint64_t length = 0;
};

// A top-level metadata box (XML, UUID, label, number list, association);
// association children of other kinds are kept with type 0.
struct JPXMetadataBox {
    std::uint32_t type = 0;
    std::array<std::uint8_t, 16> uuid{};
    // XML and UUID data; the label's text.
    std::vector<std::uint8_t> data;
    std::vector<std::uint32_t> numbers;
    std::vector<JPXMetadataBox> children;
    // The whole box in the file, header included.
    std::uint64_t offset = 0;
    std::uint64_t size = 0;

    // The label as text: up to its first NUL, as writers often end it with one.
    std::string labelText() const
    {
        return std::string(data.begin(), std::find(data.begin(), data.end(), std::uint8_t{0}));
    }
};

struct JP2FileStructure {
    bool isJP2Family = false;
    std::vector<JP2CodestreamRange> codestreams;
    JP2HeaderInfo header;
    // JPX codestream headers and compositing layer headers, in file order.
    std::vector<JP2HeaderInfo> codestreamHeaders;
    std::vector<JP2HeaderInfo> layerHeaders;
    std::vector<JPXMetadataBox> metadata;
};

// Classifies and parses a whole file: JP2 family (signature box first) or a
// raw codestream (SOC and SIZ markers first); anything else is 50952.
BV_STATUS parseJP2File(JP2ByteSource& source, JP2FileStructure& out);

// Content parsers, exposed for tests and the fuzz target.
BV_STATUS parseJP2Palette(std::span<const std::uint8_t> content, JP2Palette& out);
BV_STATUS parseJP2ComponentMap(std::span<const std::uint8_t> content,
                               std::vector<JP2ComponentMap>& out);
BV_STATUS parseJP2ChannelDefs(std::span<const std::uint8_t> content,
                              std::vector<JP2ChannelDef>& out);
BV_STATUS parseJP2FragmentList(std::span<const std::uint8_t> content, std::uint64_t fileSize,
                               JP2CodestreamRange& out);

} // namespace Brevant
