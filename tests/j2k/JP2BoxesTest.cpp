// Box structure: lengths checked against parent and file, nesting capped,
// header boxes and fragment tables parsed, metadata boxes collected; and the
// geo chunk container with its bounds.

#include "J2KTestFiles.h"

#include "j2k/J2KGeoref.h"
#include "j2k/JP2Boxes.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

using namespace Brevant;
using namespace Brevant::J2KTest;

namespace {

// A stand-in codestream: boxes do not look inside.
const Bytes kCodestream = {0xFF, 0x4F, 0xFF, 0x51, 0, 0, 0, 0};

// `extra` goes between the header box and the codestream box, so every test can add boxes there
// without disturbing either of them.
Bytes minimalJP2(const Bytes& extra = {})
{
    return cat({signatureBox(), fileTypeBox(),
                box("jp2h", cat({imageHeaderBox(4, 4, 1, 7), colourBox(17)})), extra,
                box("jp2c", kCodestream)});
}

// Every test parses through this wrapper, so each file is read from memory and nothing is written
// to disk.
BV_STATUS parse(const Bytes& bytes, JP2FileStructure& out)
{
    JP2MemorySource source(bytes);
    return parseJP2File(source, out);
}

// Unlike box(), the stored length is taken as given and is not derived from the content, which is
// how lengths that are too short or too long get built.
Bytes rawBox(std::uint32_t length, const char* type, const Bytes& content)
{
    Bytes b;
    put32(b, length);
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

// Wraps one label box in `depth` association boxes, so the nesting depth is depth + 1 boxes
// counting the label.
Bytes nestedAssociations(int depth)
{
    Bytes inner = box("lbl ", {'x'});
    for (int i = 0; i < depth; ++i)
        inner = box("asoc", inner);
    return inner;
}

} // namespace

// A JP2 file, a bare codestream, text and an empty buffer are each sorted into a kind, or refused
// with a status.
TEST(JP2Boxes, ClassifiesFiles)
{
    JP2FileStructure s;
    ASSERT_EQ(parse(minimalJP2(), s), 0);
    EXPECT_TRUE(s.isJP2Family);
    ASSERT_EQ(s.codestreams.size(), 1u);
    EXPECT_EQ(s.codestreams[0].length, kCodestream.size());
    ASSERT_TRUE(s.header.imageHeader);
    EXPECT_EQ(s.header.imageHeader->numComponents, 1);
    ASSERT_TRUE(s.header.colour);
    EXPECT_EQ(s.header.colour->enumerated, 17u);
    EXPECT_TRUE(s.metadata.empty());

    // A bare codestream is not JP2-family; it is taken as a single codestream whose only segment
    // starts at offset 0.
    ASSERT_EQ(parse(kCodestream, s), 0);
    EXPECT_FALSE(s.isJP2Family);
    EXPECT_EQ(s.codestreams.at(0).segments.at(0).offset, 0u);

    // Text that is neither a codestream nor a JP2 file gets the same status as an empty buffer.
    EXPECT_EQ(parse(Bytes{'h', 'e', 'l', 'l', 'o', ' ', 't', 'e', 'x', 't', '\n', '!'}, s), 50952);
    EXPECT_EQ(parse(Bytes{}, s), 50952);
    // A JP2 file with no codestream.
    EXPECT_EQ(parse(cat({signatureBox(), fileTypeBox()}), s), 1);
}

// Each case breaks one length or nesting rule and must fail; the last check shows that the depth
// case fails only because of the depth.
TEST(JP2Boxes, RefusesMalformedLengths)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    // A length of 1 says a 64-bit length follows; 12 is smaller than the 16 bytes of that longer
    // header.
    Bytes xlBelowHeader = rawBox(1, "xml ", {});
    put32(xlBelowHeader, 0);
    put32(xlBelowHeader, 12);
    // The 64-bit length 0xFFFFFFFFFFFFFF00 runs far past the end of any test file.
    Bytes xlPastFile = rawBox(1, "xml ", {});
    put32(xlPastFile, 0xFFFFFFFF);
    put32(xlPastFile, 0xFFFFFF00);
    const Case cases[] = {
        {"length below the header", minimalJP2(rawBox(4, "xml ", {}))},
        {"length past the file", minimalJP2(rawBox(1000, "xml ", {'a'}))},
        {"extended length below its header", minimalJP2(xlBelowHeader)},
        {"extended length past the file", minimalJP2(xlPastFile)},
        {"child past its parent",
         cat({signatureBox(), fileTypeBox(),
              box("jp2h", rawBox(200, "ihdr", Bytes(14, 0))), box("jp2c", kCodestream)})},
        {"truncated header at the end", cat({minimalJP2(), Bytes{0, 0, 0}})},
        {"associations nested too deeply", minimalJP2(nestedAssociations(kJP2MaxBoxDepth + 2))},
        {"association child past its parent",
         minimalJP2(box("asoc", rawBox(50, "lbl ", {'a'})))},
        {"short image header", cat({signatureBox(), fileTypeBox(),
                                    box("jp2h", box("ihdr", Bytes(5, 0))), box("jp2c", kCodestream)})},
    };
    for (const Case& c : cases) {
        JP2FileStructure s;
        EXPECT_NE(parse(c.file, s), 0) << c.name;
    }
    // Within the cap the same nesting is fine.
    JP2FileStructure s;
    EXPECT_EQ(parse(minimalJP2(nestedAssociations(kJP2MaxBoxDepth - 2)), s), 0);
}

// A box whose length is 0 extends to the end of the file, so the codestream's length is taken from
// what remains.
TEST(JP2Boxes, LengthZeroRunsToTheEnd)
{
    JP2FileStructure s;
    const Bytes file = cat({signatureBox(), fileTypeBox(),
                            box("jp2h", cat({imageHeaderBox(4, 4, 1, 7), colourBox(17)})),
                            rawBox(0, "jp2c", kCodestream)});
    ASSERT_EQ(parse(file, s), 0);
    EXPECT_EQ(s.codestreams.at(0).length, kCodestream.size());
}

// The codestream is named by a fragment table, and its bytes are stored in a free box, not in a
// codestream box.
TEST(JP2Boxes, FragmentTables)
{
    // The codestream's bytes lie in a free box, named by two fragments.
    const Bytes head = cat({signatureBox(), fileTypeBox("jpx "),
                            box("jp2h", cat({imageHeaderBox(4, 4, 1, 7), colourBox(17)}))});
    // Each of the two fragments is a 64-bit offset in two halves, a 32-bit length and a 16-bit
    // data reference; the second starts where the first ends.
    auto table = [](std::uint64_t offset, std::uint32_t first, std::uint32_t second,
                    std::uint16_t reference) {
        Bytes list;
        put16(list, 2);
        for (auto [off, len] : {std::pair{offset, first}, std::pair{offset + first, second}}) {
            put32(list, static_cast<std::uint32_t>(off >> 32));
            put32(list, static_cast<std::uint32_t>(off));
            put32(list, len);
            put16(list, reference);
        }
        return box("ftbl", box("flst", list));
    };
    // ftbl header 8 + flst header 8 + count 2 + two fragments of 14 bytes (8 offset, 4 length, 2
    // reference) = 46 bytes.
    const std::uint64_t tableSize = 8 + 8 + 2 + 2 * 14;
    // The free box's 8-byte header is skipped, so the fragments point at the first codestream
    // byte; 3 + 5 bytes cover all 8 codestream bytes.
    const std::uint64_t dataOffset = head.size() + tableSize + 8;
    const Bytes good = cat({head, table(dataOffset, 3, 5, 0), box("free", kCodestream)});
    JP2FileStructure s;
    ASSERT_EQ(parse(good, s), 0);
    ASSERT_EQ(s.codestreams.size(), 1u);
    ASSERT_EQ(s.codestreams[0].segments.size(), 2u);
    EXPECT_EQ(s.codestreams[0].segments[1].offset, dataOffset + 3);
    EXPECT_EQ(s.codestreams[0].length, 8u);

    // In turn: a fragment running past the file, a data reference of 1, and a fragment table with
    // no fragment list are all refused with the same status.
    EXPECT_EQ(parse(cat({head, table(dataOffset, 3, 500, 0), box("free", kCodestream)}), s), 50952);
    EXPECT_EQ(parse(cat({head, table(dataOffset, 3, 5, 1), box("free", kCodestream)}), s), 50952);
    EXPECT_EQ(parse(cat({head, box("ftbl", box("free", {})), box("free", kCodestream)}), s), 50952);
}

// Palette, component-map and channel-definition contents are each parsed on their own, without a
// surrounding file.
TEST(JP2Boxes, HeaderBoxContents)
{
    struct Case {
        const char* name;
        Bytes content;
        bool ok;
    };
    // Palette: 2 entries, columns 8-bit unsigned and 12-bit signed.
    const Case palettes[] = {
        {"two columns", {0, 2, 2, 7, 0x8B, 10, 0x0F, 0xFF, 20, 0x08, 0x00}, true},
        {"short entries", {0, 2, 2, 7, 0x8B, 10, 0x0F, 0xFF, 20}, false},
        {"no entries", {0, 0, 1, 7}, false},
        {"too many entries", {0x04, 0x01, 1, 7}, false},
        {"no columns", {0, 2, 0}, false},
    };
    for (const Case& c : palettes) {
        JP2Palette p;
        EXPECT_EQ(parseJP2Palette(c.content, p) == 0, c.ok) << c.name;
    }
    JP2Palette p;
    ASSERT_EQ(parseJP2Palette(palettes[0].content, p), 0);
    // Values are stored entry by entry, both columns of the first entry and then both of the
    // second; the 12-bit column is sign-extended.
    EXPECT_EQ(p.values, (std::vector<std::int32_t>{10, -1, 20, -2048}));
    EXPECT_EQ(p.depth[1], 12);

    std::vector<JP2ComponentMap> map;
    // Each map entry is 4 bytes, so 8 bytes give two entries; 3 bytes, or a count whose entries
    // the data cannot hold, are refused.
    EXPECT_EQ(parseJP2ComponentMap(Bytes{0, 0, 1, 2, 0, 0, 0, 0}, map), 0);
    EXPECT_EQ(map.size(), 2u);
    EXPECT_NE(parseJP2ComponentMap(Bytes{0, 0, 1}, map), 0);
    EXPECT_NE(parseJP2ComponentMap(Bytes{0, 0, 2, 0}, map), 0);

    std::vector<JP2ChannelDef> defs;
    EXPECT_EQ(parseJP2ChannelDefs(Bytes{0, 1, 0, 3, 0, 1, 0, 0}, defs), 0);
    EXPECT_EQ(defs.at(0).channel, 3);
    // The count says two definitions, but the bytes hold only one.
    EXPECT_NE(parseJP2ChannelDefs(Bytes{0, 2, 0, 3, 0, 1, 0, 0}, defs), 0);
}

// The XML, UUID and association boxes placed after the header are collected as metadata, in file
// order; the header and codestream boxes are not among them.
TEST(JP2Boxes, CollectsMetadataBoxes)
{
    Bytes uuidContent(J2KGeoref::kGeoChunkUuid.begin(), J2KGeoref::kGeoChunkUuid.end());
    uuidContent.push_back(42);
    Bytes numbers;
    put32(numbers, 7);
    // The 32-bit values are written big-endian and come back unchanged in the nlst child's
    // numbers.
    put32(numbers, 0x01000002);
    const Bytes extra = cat({box("xml ", {'<', 'a', '/', '>'}), box("uuid", uuidContent),
                             box("asoc", cat({box("lbl ", {'g', 'm', 'l'}), box("nlst", numbers),
                                              box("free", {1, 2})}))});
    JP2FileStructure s;
    ASSERT_EQ(parse(minimalJP2(extra), s), 0);
    ASSERT_EQ(s.metadata.size(), 3u);
    EXPECT_EQ(s.metadata[0].type, JP2Box::xml);
    EXPECT_EQ(s.metadata[1].uuid, J2KGeoref::kGeoChunkUuid);
    EXPECT_EQ(s.metadata[1].data, Bytes{42});
    const JPXMetadataBox& asoc = s.metadata[2];
    ASSERT_EQ(asoc.children.size(), 3u);
    EXPECT_EQ(asoc.children[0].labelText(), "gml");
    EXPECT_EQ(asoc.children[1].numbers, (std::vector<std::uint32_t>{7, 0x01000002}));
    // A free box inside the association is still kept as a child, but its type comes back as 0.
    EXPECT_EQ(asoc.children[2].type, 0u);

    // A UUID box shorter than its identifier.
    EXPECT_EQ(parse(minimalJP2(box("uuid", Bytes(10, 0))), s), 50910);
}

namespace {

// Little-endian, unlike put32; the geo chunk fields use this order.
Bytes le32(std::uint32_t v)
{
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// Two zero type bytes, a little-endian length, then up to six little-endian doubles; the chunk is
// padded with zeros to 6 + length bytes, so a length of 40 holds only five doubles.
Bytes geoChunk(const double (&d)[6], std::uint32_t length = 48)
{
    Bytes c{0, 0};
    const Bytes l = le32(length);
    c.insert(c.end(), l.begin(), l.end());
    for (std::uint32_t i = 0; i < length / 8 && i < 6; ++i) {
        const auto bits = std::bit_cast<std::uint64_t>(d[i]);
        for (int k = 0; k < 8; ++k)
            c.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
    }
    c.resize(6 + length, 0);
    return c;
}

// After the signature and a version byte of '1' or '2', the header is zero-padded to 14 or 30
// bytes, then come a chunk count byte, a zero, the chunks, and `closing` zero bytes.
Bytes container(std::uint8_t count, const Bytes& chunks, bool longHeader = false,
                std::size_t closing = 6)
{
    Bytes c{'K', 'S', 'I', 'G', static_cast<std::uint8_t>(longHeader ? '2' : '1'),
            static_cast<std::uint8_t>(longHeader ? 0x10 : 0)};
    c.resize(longHeader ? 30 : 14, 0);
    c.push_back(count);
    c.push_back(0);
    c.insert(c.end(), chunks.begin(), chunks.end());
    c.resize(c.size() + closing, 0);
    return c;
}

} // namespace

TEST(JP2GeoChunks, ParsesAndBoundsChunks)
{
    const double d[6] = {2, 0, 0, 2, 100, 500};
    const Bytes user = {1, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
    // A user chunk header whose length field is 0xFFFFFFFF with no data behind it.
    Bytes hugeLength = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    struct Case {
        const char* name;
        Bytes content;
        BV_STATUS status;
        bool hasGeo;
    };
    const Case cases[] = {
        {"one geo chunk", container(1, geoChunk(d)), 0, true},
        {"long header", container(1, geoChunk(d), true), 0, true},
        {"user chunk then geo", container(2, cat({user, geoChunk(d)})), 0, true},
        {"user chunk only", container(1, user), 0, false},
        {"geo chunk of 40 bytes", container(1, geoChunk(d, 40)), 50983, false},
        {"unknown chunk type", container(1, Bytes{7, 0, 0, 0, 0, 0}), 50983, false},
        {"count past the data", container(3, geoChunk(d)), 50983, false},
        {"chunk length past the end", container(1, hugeLength), 50983, false},
        {"closing bytes missing", container(1, geoChunk(d), false, 2), 50983, false},
        {"bad signature", Bytes{'K', 'S', 'I', 'X', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 50983, false},
        {"header only", Bytes{'K', 'S', 'I', 'G', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 50983, false},
        {"long header cut short", Bytes{'K', 'S', 'I', 'G', '2', 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 50983, false},
    };
    for (const Case& c : cases) {
        std::optional<BVIGeoCoord> geo;
        EXPECT_EQ(J2KGeoref::parseGeoChunks(c.content, geo), c.status) << c.name;
        EXPECT_EQ(geo.has_value(), c.hasGeo) << c.name;
    }
    std::optional<BVIGeoCoord> geo;
    ASSERT_EQ(J2KGeoref::parseGeoChunks(container(1, geoChunk(d)), geo), 0);
    // As expected here, the last two values become the first two fields and the fourth value is
    // negated: {2, 0, 0, 2, 100, 500} gives (100, 500, 2, -2, 0, 0).
    EXPECT_EQ(*geo, BVIGeoCoord(100, 500, 2, -2, 0, 0));
}

TEST(JP2GeoChunks, GdalTransformToPixelCentres)
{
    // The origin moves half a pixel to the pixel centre: 1000 + 10/2 = 1005 and 2000 + (-10)/2 =
    // 1995.
    const double gt[6] = {1000, 10, 0, 2000, 0, -10};
    EXPECT_EQ(J2KGeoref::fromGdalTransform(gt, nullptr), BVIGeoCoord(1005, 1995, 10, -10, 0, 0));
}
