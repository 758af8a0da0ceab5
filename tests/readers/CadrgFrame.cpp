/*
 * Builds a complete CADRG frame file in memory in which every pixel's colour index follows from
 * two arithmetic rules, so a reader's output can be compared with expectedIndex. bytes() first
 * packs the 12-bit codes of each unmasked subframe. It then joins display parameters, mask and
 * codes into the image data, and builds the file header, the image subheader and the raster
 * product sections through local lambdas. Those pieces point at each other by absolute offset, so
 * they are laid out once with zero offsets to learn their sizes and then built again with the real
 * offsets. code() and kernelValue() feed both the encoder and expectedIndex, so any change must
 * keep the two in step.
 */
#include "readers/CadrgFrame.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

namespace Brevant::ReaderTest {

namespace {

// 6 x 6 = 36 subframes, numbered row-major as in maskedSubframes.
constexpr int kSubframes = CadrgFrame::kSubframesPerSide * CadrgFrame::kSubframesPerSide;
// Each code covers a 4 x 4 pixel kernel, so a 256-pixel subframe side holds 64 codes.
constexpr int kCodesPerSide = CadrgFrame::kSubframeSize / 4;
// 4096 = 2^12 entries, one for every value a 12-bit code can take; code() reduces modulo this.
constexpr int kCodebookSize = 4096;
// 64 x 64 codes of 12 bits.
constexpr std::uint32_t kSubframeBytes = kCodesPerSide * kCodesPerSide * 12 / 8;
// All-ones marker written where a subframe or a table is absent.
constexpr std::uint32_t kNoOffset = 0xFFFFFFFF;

// Section and subsection numbers of the location table.
enum Component : std::uint16_t {
    kHeaderSection = 128,
    kLocationSection = 129,
    kCoverageSection = 130,
    kCompressionSection = 131,
    kCompressionLookup = 132,
    kColourSection = 134,
    kColourMap = 135,
    kImageDescription = 136,
    kDisplayParameters = 137,
    kMaskSubsection = 138,
    kSpatialData = 140,
};

// Fixed-width text fields and big-endian binary fields.
class Writer {
public:
    // Appends value left-aligned and blank-padded to exactly width bytes; a longer value throws
    // logic_error instead of shifting every later field.
    void text(const std::string& value, std::size_t width)
    {
        if (value.size() > width)
            throw std::logic_error("field too long: " + value);
        m_bytes.insert(m_bytes.end(), value.begin(), value.end());
        m_bytes.insert(m_bytes.end(), width - value.size(), ' ');
    }
    // Zero-pads the decimal digits on the left, e.g. number(48, 6) writes "000048"; more digits
    // than width throws.
    void number(std::uint64_t value, std::size_t width)
    {
        std::string digits = std::to_string(value);
        if (digits.size() > width)
            throw std::logic_error("number too wide: " + digits);
        text(std::string(width - digits.size(), '0') + digits, width);
    }
    // Keeps only the low byte, which u16 and u32 rely on when they pass values without masking
    // them.
    void u8(std::uint32_t v) { m_bytes.push_back(static_cast<std::uint8_t>(v)); }
    // Big-endian: 0x1234 is written as 0x12 then 0x34.
    void u16(std::uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    // Big-endian as two u16 halves, high half first.
    void u32(std::uint32_t v)
    {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    // Writes the IEEE bit pattern of the double, most significant byte first.
    void f64(double v)
    {
        const auto bits = std::bit_cast<std::uint64_t>(v);
        u32(static_cast<std::uint32_t>(bits >> 32));
        u32(static_cast<std::uint32_t>(bits));
    }
    void raw(const std::vector<std::uint8_t>& bytes)
    {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    // A tagged record extension: tag, length, data.
    void extension(const std::string& tag, const std::vector<std::uint8_t>& data)
    {
        text(tag, 6);
        // The length field is five digits, so data of 100000 bytes or more throws.
        number(data.size(), 5);
        raw(data);
    }

    // Bytes written so far; the layout code uses it both for offsets and for section lengths.
    std::size_t size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

// ddmmssH or dddmmssH, whole seconds.
std::string dms(double degrees, bool latitude)
{
    // Hemisphere comes from the sign alone; the digits below use the absolute value.
    const char hemisphere = latitude ? (degrees < 0 ? 'S' : 'N') : (degrees < 0 ? 'W' : 'E');
    // Rounding to whole seconds before splitting carries into minutes and degrees: 10.99999 gives
    // 39600 seconds and so "110000N", never 60 seconds.
    const long seconds = std::lround(std::fabs(degrees) * 3600.0);
    char buffer[16];
    // Latitude gets two degree digits and longitude three, so 20.0 east becomes "0200000E" and
    // each value is 7 or 8 characters.
    std::snprintf(buffer, sizeof buffer, latitude ? "%02ld%02ld%02ld%c" : "%03ld%02ld%02ld%c",
                  seconds / 3600, seconds / 60 % 60, seconds % 60, hemisphere);
    return buffer;
}

// One location-table record: component number, length in bytes and absolute offset in the file.
struct Location {
    Component id;
    std::uint32_t length;
    std::uint32_t offset;
};

} // namespace

CadrgFrame::CadrgFrame(CadrgFrameOptions options) : m_options(std::move(options)) {}

// Splits the index into three base-6 digits scaled by 51 to span 0..255, e.g. 43 = 1*36 + 1*6 + 1
// gives (51, 51, 51); meant for 0..kColours-1.
std::array<std::uint8_t, 3> CadrgFrame::colour(int index)
{
    // A 6 x 6 x 6 colour cube: every entry differs from every other.
    return {static_cast<std::uint8_t>(index / 36 * 51),
            static_cast<std::uint8_t>(index / 6 % 6 * 51),
            static_cast<std::uint8_t>(index % 6 * 51)};
}

// Colour index of one kernel cell, always in 0..kColours-1; the lookup tables store exactly these
// values, so expectedIndex agrees with what a decoder reads back. Code 1, row 2, column 3 gives 5
// + 8 + 3 = 16.
int CadrgFrame::kernelValue(int code, int kernelRow, int kernelCol)
{
    return (code * 5 + kernelRow * 4 + kernelCol) % kColours;
}

// Code stored at one code position of a subframe, reduced to 12 bits; the factor 97 makes
// subframes start at different codes, e.g. subframe 1 at position (0, 0) holds 97.
int CadrgFrame::code(int subframe, int codeRow, int codeCol)
{
    return (subframe * 97 + codeRow * kCodesPerSide + codeCol) % kCodebookSize;
}

// Linear search of the options list; a duplicate entry changes nothing.
bool CadrgFrame::isMasked(int subframe) const
{
    const std::vector<int>& masked = m_options.maskedSubframes;
    return std::find(masked.begin(), masked.end(), subframe) != masked.end();
}

// Worked case: pixel (300, 10) lies in subframe 0*6 + 1 = 1 at code position (2, 11), so code 97 +
// 2*64 + 11 = 236, and kernel cell (2, 0) gives (236*5 + 8) % 216 = 108.
int CadrgFrame::expectedIndex(int col, int row) const
{
    const int subframe = row / kSubframeSize * kSubframesPerSide + col / kSubframeSize;
    if (isMasked(subframe))
        return -1;
    const int c = code(subframe, row % kSubframeSize / 4, col % kSubframeSize / 4);
    return kernelValue(c, row % 4, col % 4);
}

std::vector<std::uint8_t> CadrgFrame::bytes() const
{
    // Decides both whether the mask subsection carries a table and whether the image description
    // points at it.
    const bool masked = !m_options.maskedSubframes.empty();

    // The compressed image: present subframes in row-major order, two
    // 12-bit codes in three bytes.
    Writer spatial;
    // One entry per subframe in row-major order: the offset of its codes within the spatial data,
    // or kNoOffset when masked, so present subframes are packed without gaps.
    std::vector<std::uint32_t> subframeOffsets;
    for (int s = 0; s < kSubframes; ++s) {
        if (isMasked(s)) {
            subframeOffsets.push_back(kNoOffset);
            continue;
        }
        subframeOffsets.push_back(static_cast<std::uint32_t>(spatial.size()));
        for (int r = 0; r < kCodesPerSide; ++r) {
            // kCodesPerSide is even, so c + 1 stays inside the row.
            for (int c = 0; c < kCodesPerSide; c += 2) {
                const auto a = static_cast<std::uint32_t>(code(s, r, c));
                const auto b = static_cast<std::uint32_t>(code(s, r, c + 1));
                // Codes 0xABC and 0x123 pack as 0xAB, 0xC1, 0x23; each subframe thus takes 64 * 32
                // * 3 = 6144 bytes.
                spatial.u8(a >> 4);
                spatial.u8(((a & 0xF) << 4) | (b >> 8));
                spatial.u8(b & 0xFF);
            }
        }
    }

    // The sections of the raster product: those before the image go into the
    // image subheader, the image display parameters and the mask into the
    // image data ahead of the codes. The location section lists where each
    // one lies in the file.
    Writer display;
    // Code rows and code columns per subframe, then bits per code.
    display.u32(kCodesPerSide);
    display.u32(kCodesPerSide);
    display.u8(12);

    Writer mask;
    // 4 announces a table of 4-byte subframe offsets starting right after these three 2-byte
    // fields, 6 bytes in, which is the offset the image description gives; without masking no
    // table follows.
    mask.u16(masked ? 4 : 0);
    mask.u16(0);
    mask.u16(0);
    if (masked)
        for (std::uint32_t offset : subframeOffsets)
            mask.u32(offset);

    // This order must match the second offset loop in buildSections, which assumes display, mask,
    // then codes.
    Writer imageData;
    imageData.raw(display.bytes());
    imageData.raw(mask.bytes());
    imageData.raw(spatial.bytes());

    // Returns the location section followed by the other sections in the order of parts; base is
    // the file offset of that block, dataOffset that of the image data, headerOffset that of the
    // header section. The byte count does not depend on the three offsets.
    auto buildSections = [&](std::uint32_t base, std::uint32_t dataOffset,
                             std::uint32_t headerOffset) {
        Writer coverage;
        // Corners as latitude/longitude pairs: north-west, south-west, north-east, south-east.
        coverage.f64(m_options.north);
        coverage.f64(m_options.west);
        coverage.f64(m_options.south);
        coverage.f64(m_options.west);
        coverage.f64(m_options.north);
        coverage.f64(m_options.east);
        coverage.f64(m_options.south);
        coverage.f64(m_options.east);
        // Degrees per pixel; the defaults give 1 / 1536 in each direction.
        const double latInterval = (m_options.north - m_options.south) / kFrameSize;
        const double lonInterval = (m_options.east - m_options.west) / kFrameSize;
        // The same intervals scaled by a fixed factor, written before the plain degree values.
        coverage.f64(latInterval * 111320.0);
        coverage.f64(lonInterval * 111320.0);
        coverage.f64(latInterval);
        coverage.f64(lonInterval);

        Writer compression;
        compression.u16(1); // vector quantisation
        compression.u16(4); // one lookup table per kernel row
        compression.u16(0);

        Writer lookup;
        // 62 bytes: a 4-byte offset and a 2-byte record length, then four 14-byte records (2 + 4 +
        // 2 + 2 + 4).
        constexpr std::uint32_t lookupHeader = 6 + 4 * 14;
        lookup.u32(6);
        lookup.u16(14);
        for (std::uint32_t t = 0; t < 4; ++t) {
            lookup.u16(t + 1);
            lookup.u32(kCodebookSize);
            lookup.u16(4);
            lookup.u16(8);
            // Table t starts after the header and t earlier tables of 4096 codes by 4 bytes each,
            // e.g. table 1 at 62 + 16384.
            lookup.u32(lookupHeader + t * kCodebookSize * 4);
        }
        // Table t holds row t of every kernel, one byte per column, so a decoder taking entry k of
        // table t for kernel row t gets kernelValue(k, t, c).
        for (int t = 0; t < 4; ++t)
            for (int k = 0; k < kCodebookSize; ++k)
                for (int c = 0; c < 4; ++c)
                    lookup.u8(static_cast<std::uint32_t>(kernelValue(k, t, c)));

        Writer colourSection;
        colourSection.u8(1);
        colourSection.u8(0);
        colourSection.text("", 12);

        Writer colourMap;
        // 23 bytes: offset and record length, then one 17-byte record (2 + 4 + 1 + 2 + 4 + 4) that
        // ends with two offsets.
        constexpr std::uint32_t colourMapHeader = 6 + 17;
        colourMap.u32(6);
        colourMap.u16(17);
        colourMap.u16(2); // red, green, blue and a monochrome value
        colourMap.u32(kColours);
        colourMap.u8(4);
        colourMap.u16(4);
        colourMap.u32(colourMapHeader);
        colourMap.u32(kNoOffset);
        for (int i = 0; i < kColours; ++i) {
            const auto rgb = colour(i);
            colourMap.u8(rgb[0]);
            colourMap.u8(rgb[1]);
            colourMap.u8(rgb[2]);
            // Weighted grey at 30, 59 and 11 percent; the weights sum to 100, so the result stays
            // within 0..255.
            colourMap.u8((rgb[0] * 30u + rgb[1] * 59u + rgb[2] * 11u) / 100u);
        }

        Writer description;
        description.u16(1);
        description.u16(kSubframes);
        description.u16(1);
        description.u16(1);
        description.u16(kSubframesPerSide);
        description.u16(kSubframesPerSide);
        description.u32(kSubframeSize);
        description.u32(kSubframeSize);
        description.u32(masked ? 6 : kNoOffset); // subframe mask table, from the mask subsection
        description.u32(kNoOffset);

        // This order fixes where each section lies after the location table.
        const std::vector<std::pair<Component, const Writer*>> parts = {
            {kCoverageSection, &coverage}, {kCompressionSection, &compression},
            {kCompressionLookup, &lookup}, {kColourSection, &colourSection},
            {kColourMap, &colourMap},      {kImageDescription, &description},
        };
        // Six sections here plus the header, location, display, mask and spatial records.
        constexpr std::uint32_t records = 6 + 5;
        // A 14-byte table header plus eleven 10-byte records (2 + 4 + 4) makes 124 bytes; this
        // counts only the table, not the sections after it.
        constexpr std::uint32_t locationLength = 14 + records * 10;

        std::vector<Location> locations;
        // 48 is the size buildHeaderSection produces.
        locations.push_back({kHeaderSection, 48, headerOffset});
        locations.push_back({kLocationSection, locationLength, base});
        // The sections follow the location table back to back.
        std::uint32_t offset = base + locationLength;
        for (const auto& [id, part] : parts) {
            locations.push_back({id, static_cast<std::uint32_t>(part->size()), offset});
            offset += static_cast<std::uint32_t>(part->size());
        }
        // Display, mask and code components lie in the image data in the order imageData was
        // filled.
        offset = dataOffset;
        for (const auto& [id, part] : {std::pair{kDisplayParameters, &display},
                                       std::pair{kMaskSubsection, &mask},
                                       std::pair{kSpatialData, &spatial}}) {
            locations.push_back({id, static_cast<std::uint32_t>(part->size()), offset});
            offset += static_cast<std::uint32_t>(part->size());
        }
        // Total of every listed length, the header and location records included.
        std::uint32_t aggregate = 0;
        for (const Location& l : locations)
            aggregate += l.length;

        Writer out;
        out.u16(locationLength);
        out.u32(14);
        out.u16(records);
        out.u16(10);
        out.u32(aggregate);
        for (const Location& l : locations) {
            out.u16(l.id);
            out.u32(l.length);
            out.u32(l.offset);
        }
        for (const auto& part : parts)
            out.raw(part.second->bytes());
        return out.bytes();
    };

    // 48 bytes: 1 + 2 + 12 + 1 + 15 + 8 + 1 + 2 + 2 + 4, with the location offset last.
    auto buildHeaderSection = [&](std::uint32_t locationOffset) {
        Writer h;
        h.u8(0); // big-endian
        h.u16(48);
        h.text(m_options.frameName, 12);
        h.u8(0);
        h.text("MIL-C-89038", 15);
        h.text("19941006", 8);
        h.text("U", 1);
        h.text("", 2);
        h.text("", 2);
        h.u32(locationOffset);
        return h.bytes();
    };

    // Every field has a fixed width, so the size is the same whatever lengths and offset are
    // passed; the header section rides in the user-defined data as an RPFHDR extension.
    auto buildFileHeader = [&](std::uint64_t fileLength, std::uint64_t headerLength,
                               std::uint64_t subheaderLength, std::uint32_t locationOffset) {
        Writer f;
        f.text("NITF", 4);
        f.text("02.00", 5);
        f.text("01", 2);
        f.text("BF01", 4);
        f.text("KORVID", 10);
        f.text("01120000ZJAN99", 14);
        f.text(m_options.frameName, 80);
        f.text("U", 1);
        f.text("", 40);
        f.text("", 40);
        f.text("", 40);
        f.text("", 20);
        f.text("", 20);
        f.text("", 6);
        f.text("00000", 5);
        f.text("00000", 5);
        f.text("0", 1);
        f.text("", 27);
        f.text("", 18);
        f.number(fileLength, 12);
        f.number(headerLength, 6);
        f.number(1, 3);
        f.number(subheaderLength, 6);
        f.number(imageData.size(), 10);
        f.number(0, 3); // symbols
        f.number(0, 3); // labels
        f.number(0, 3); // text
        f.number(0, 3); // data extensions
        f.number(0, 3); // reserved extensions
        const std::vector<std::uint8_t> rpfHeader = buildHeaderSection(locationOffset);
        // The user data length counts the 3-digit overflow field, the 11 bytes of tag and length,
        // and the header section.
        f.number(3 + 11 + rpfHeader.size(), 5);
        f.number(0, 3);
        f.extension("RPFHDR", rpfHeader);
        // A zero extended-header length closes the file header, so the header section ends 5 bytes
        // before its end.
        f.number(0, 5);
        return f.bytes();
    };

    // sectionsAt receives where the section block begins inside the subheader: after what is
    // written so far plus the 6-byte tag and the 5-digit length.
    auto buildSubheader = [&](const std::vector<std::uint8_t>& sections, std::size_t& sectionsAt) {
        Writer s;
        s.text("IM", 2);
        s.text("0000000001", 10);
        s.text("01120000ZJAN99", 14);
        s.text("", 17);
        s.text(m_options.frameName, 80);
        s.text("U", 1);
        s.text("", 40);
        s.text("", 40);
        s.text("", 40);
        s.text("", 20);
        s.text("", 20);
        s.text("", 6);
        s.text("0", 1);
        s.text("", 42);
        s.number(kFrameSize, 8);
        s.number(kFrameSize, 8);
        s.text("INT", 3);
        s.text("RGB/LUT", 8);
        s.text("MAP", 8);
        s.text("08", 2);
        s.text("R", 1);
        s.text("G", 1);
        const std::string north = dms(m_options.north, true);
        const std::string south = dms(m_options.south, true);
        const std::string west = dms(m_options.west, false);
        const std::string east = dms(m_options.east, false);
        // Four 15-character corners (7 for latitude, 8 for longitude) fill the 60-character field,
        // going clockwise from north-west.
        s.text(north + west + north + east + south + east + south + west, 60);
        s.text("0", 1);
        s.text("C4", 2);
        s.text("0.75", 4);
        s.text("1", 1);
        s.text("LU", 2);
        s.text("", 6);
        s.text("N", 1);
        s.text("", 3);
        // The band's own tables repeat the colour map, as frames in the
        // field do.
        s.text("3", 1);
        // Then three tables of kColours bytes each: all red values, all green, then all blue.
        s.number(kColours, 5);
        for (int b = 0; b < 3; ++b)
            for (int i = 0; i < kColours; ++i)
                s.u8(colour(i)[static_cast<std::size_t>(b)]);
        s.text("0", 1);
        s.text("B", 1);
        s.number(kSubframesPerSide, 4);
        s.number(kSubframesPerSide, 4);
        s.number(kSubframeSize, 4);
        s.number(kSubframeSize, 4);
        s.text("08", 2);
        s.text("001", 3);
        s.text("000", 3);
        s.text("0000000000", 10);
        s.text("1.0", 4);
        s.number(0, 5);
        s.number(3 + 11 + sections.size(), 5);
        s.number(0, 3);
        sectionsAt = s.size() + 11;
        s.extension("RPFIMG", sections);
        return s.bytes();
    };

    // Sizes do not depend on the offsets: lay out once, then fill them in.
    std::size_t sectionsAt = 0;
    // First pass with zero offsets, used only for its size.
    const std::vector<std::uint8_t> sizing = buildSections(0, 0, 0);
    const std::size_t subheaderLength = buildSubheader(sizing, sectionsAt).size();
    // Zero lengths give the same width because number() pads every field.
    const std::size_t headerLength = buildFileHeader(0, 0, 0, 0).size();
    const std::size_t fileLength = headerLength + subheaderLength + imageData.size();

    // The subheader follows the file header directly, so the section block's file offset is the
    // header length plus its place in the subheader.
    const auto base = static_cast<std::uint32_t>(headerLength + sectionsAt);
    // The header section sits in the file header's user data, after the
    // data length, overflow and extension tag and length fields.
    const auto headerSectionAt = static_cast<std::uint32_t>(headerLength - 5 - 48);
    // The image data follows the subheader, so its file offset is the two lengths added.
    const std::vector<std::uint8_t> sections = buildSections(
        base, static_cast<std::uint32_t>(headerLength + subheaderLength), headerSectionAt);
    const std::vector<std::uint8_t> subheader = buildSubheader(sections, sectionsAt);
    std::vector<std::uint8_t> file =
        buildFileHeader(fileLength, headerLength, subheaderLength, base);
    file.insert(file.end(), subheader.begin(), subheader.end());
    file.insert(file.end(), imageData.bytes().begin(), imageData.bytes().end());
    // Guards the assumption that no size changed between the two passes.
    if (file.size() != fileLength)
        throw std::logic_error("CADRG frame layout changed size");
    return file;
}

// Truncates any existing file; the result reflects the stream state after opening and writing.
bool CadrgFrame::write(const std::string& path) const
{
    const std::vector<std::uint8_t> data = bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

} // namespace Brevant::ReaderTest
