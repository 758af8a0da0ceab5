/*
 * Tests BVIMetadataClassicalReader by building classical metadata blocks byte by byte, loading
 * them into a memory stream and reading them into a BVIMetadataDatabase. BlockWriter lays out a
 * big-endian block: a two-word version header, then records made of a word, a zero-terminated
 * name, a type code, a value count, a dimension count with its dimensions, and the values, closed
 * by an IMAGE::EOM record or an empty name. Small helpers read names, scalars, dimensions and raw
 * value bytes back out. The cases cover every value type, shapes, tag lookup, block endings,
 * replacement, versions, and malformed, oversized, truncated or unreadable input.
 */
#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "metadata/MetadataTags.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Block type codes as the block stores them.
enum Code : std::uint32_t {
    // The codes skip 4; MalformedRecords expects 0, 4, 11 and 0xffffffff to be refused, and kAscii
    // values are zero-terminated texts rather than fixed-size numbers.
    kUint8 = 1,
    kUint16 = 2,
    kUint32 = 3,
    kAscii = 5,
    kFloat32 = 6,
    kFloat64 = 7,
    kSint8 = 8,
    kSint16 = 9,
    kSint32 = 10,
};

// Big-endian block writer.
class BlockWriter {
public:
    // Every writer returns *this so a block reads as one chain of calls; bytes gather in order in
    // the public field that the tests read directly.
    BlockWriter& u8(std::uint8_t v)
    {
        bytes.push_back(v);
        return *this;
    }
    BlockWriter& u16(std::uint16_t v) { return be(v, 2); }
    BlockWriter& u32(std::uint32_t v) { return be(v, 4); }
    BlockWriter& u64(std::uint64_t v) { return be(v, 8); }
    // Appends the characters and then one zero byte, so an empty string costs a single byte and
    // each text ends where the reader looks for its terminator.
    BlockWriter& text(const std::string& s)
    {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
        return *this;
    }
    // Defaults to version 1.0; Versions passes other majors and minors to find which ones the
    // reader accepts.
    BlockWriter& header(std::uint16_t major = 1, std::uint16_t minor = 0)
    {
        return u16(major).u16(minor);
    }
    // Record word, name, type code, value count, dimensions; the values follow.
    BlockWriter& start(const std::string& name, std::uint32_t code, std::uint32_t count,
                       const std::vector<std::uint32_t>& dims)
    {
        // The dimension count written is dims.size() while count is written as given, so the two
        // can disagree, which MalformedRecords relies on.
        u32(0xdeadbeef).text(name).u32(code).u32(count).u32(static_cast<std::uint32_t>(dims.size()));
        for (auto d : dims)
            u32(d);
        return *this;
    }
    BlockWriter& u8Scalar(const std::string& name, std::uint8_t v)
    {
        // A scalar is count 1 with a single dimension of 1.
        return start(name, kUint8, 1, {1}).u8(v);
    }
    BlockWriter& u32Scalar(const std::string& name, std::uint32_t v)
    {
        return start(name, kUint32, 1, {1}).u32(v);
    }
    // The IMAGE::EOM scalar ends the block, and BlockEndings shows it is not stored as a record.
    BlockWriter& end() { return u8Scalar("IMAGE::EOM", 0); }
    // A zero record word followed by a name that is only its terminator; the reader treats this
    // empty name as an end of block too.
    BlockWriter& emptyName() { return u32(0).u8(0); }

    std::vector<std::uint8_t> bytes;

private:
    // Writes the low width bytes of v, most significant first, so be(0x1234, 2) pushes 0x12 and
    // then 0x34.
    BlockWriter& be(std::uint64_t v, int width)
    {
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// Copies the block into a fresh memory stream and seeks back to the start so the reader sees the
// first byte. EXPECT is used rather than ASSERT because gtest's fatal assertions only work in
// functions returning void.
std::unique_ptr<BVIODynamicMemStream> streamOf(const std::vector<std::uint8_t>& bytes)
{
    auto stream = createMemoryStream();
    EXPECT_TRUE(stream);
    EXPECT_EQ(stream->writeFrom(bytes), bytes.size());
    EXPECT_EQ(stream->seek(0, BVIOStreamInf::kSeekStart), Status::success);
    return stream;
}

BV_STATUS readBlock(const std::vector<std::uint8_t>& bytes, BVIMetadataDatabase& db)
{
    // The stream stays alive until read returns, and the status is handed back unchecked so
    // callers can expect failures.
    auto stream = streamOf(bytes);
    BVIMetadataClassicalReader reader(db, *stream);
    return reader.read();
}

// Lists tag names in the database's own record order, which BlockEndings uses to show that a
// replaced record moves behind the ones read since.
std::vector<std::string> names(const BVIMetadataDatabase& db)
{
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const BVIMetadataRecord* r = nullptr;
        EXPECT_EQ(db.getRecordAt(i, r), Status::success);
        out.emplace_back(r->getTagName());
    }
    return out;
}

const BVIMetadataRecord* recordOf(const BVIMetadataDatabase& db, const char* name)
{
    const BVIMetadataRecord* r = nullptr;
    EXPECT_EQ(db.getRecord(name, r), Status::success) << name;
    return r;
}

std::uint32_t u32Of(const BVIMetadataDatabase& db, const char* name)
{
    const auto* r = recordOf(db, name);
    // Reads the scalar as a 32-bit unsigned value whatever the record's type, and yields 0 when no
    // record came back.
    return r ? *static_cast<const std::uint32_t*>(r->getScalarData()) : 0;
}

std::vector<std::uint32_t> dimsOf(const BVIMetadataRecord& r)
{
    std::uint32_t n = 0;
    const std::uint32_t* dims = nullptr;
    // getArrayData also returns the value pointer, which is not used here; only the dimension
    // count and list are copied.
    r.getArrayData(n, dims);
    return {dims, dims + n};
}

// Machine-order bytes of the record's values.
std::vector<std::uint8_t> rawValues(const BVIMetadataRecord& r)
{
    std::uint32_t n = 0;
    const std::uint32_t* dims = nullptr;
    const auto* values = static_cast<const std::uint8_t*>(r.getArrayData(n, dims));
    // The byte size is element count times element size, so an empty vector or an array with a
    // zero dimension gives an empty result, as does a null value pointer.
    const auto size = static_cast<std::size_t>(r.getElementCount() * r.getElementSize());
    return values ? std::vector<std::uint8_t>(values, values + size) : std::vector<std::uint8_t>{};
}

// Copies each value's bytes in host order, so the expectations hold on either byte order and the
// reader is the one that must turn the big-endian block values around.
template <typename T>
std::vector<std::uint8_t> machineBytes(std::initializer_list<T> values)
{
    std::vector<std::uint8_t> out;
    for (T v : values) {
        std::uint8_t b[sizeof(T)];
        std::memcpy(b, &v, sizeof(T));
        out.insert(out.end(), b, b + sizeof(T));
    }
    return out;
}

} // namespace

TEST(MetadataClassicalReader, EveryValueType)
{
    // blockValues are the raw big-endian bytes after the record header; expected is the same
    // values as the host lays them out, so for uint16 the bytes 0x12 0x34 must come back as
    // 0x1234.
    struct Case {
        const char* label;
        std::uint32_t code;
        BVIMetadataDataType type;
        std::uint32_t count;
        std::vector<std::uint8_t> blockValues; // big-endian
        std::vector<std::uint8_t> expected;    // machine order
    };
    const Case cases[] = {
        {"uint8", kUint8, BVI_METADATA_UINT8, 3, {0x00, 0x7f, 0xff},
         machineBytes<std::uint8_t>({0, 127, 255})},
        {"sint8", kSint8, BVI_METADATA_SINT8, 2, {0xff, 0x80},
         machineBytes<std::int8_t>({-1, -128})},
        {"uint16", kUint16, BVI_METADATA_UINT16, 2, {0x12, 0x34, 0xff, 0xfe},
         machineBytes<std::uint16_t>({0x1234, 0xfffe})},
        {"sint16", kSint16, BVI_METADATA_SINT16, 1, {0xff, 0xfe},
         machineBytes<std::int16_t>({-2})},
        {"uint32", kUint32, BVI_METADATA_UINT32, 1, {0xde, 0xad, 0xbe, 0xef},
         machineBytes<std::uint32_t>({0xdeadbeef})},
        {"sint32", kSint32, BVI_METADATA_SINT32, 2, {0xff, 0xff, 0xff, 0xfb, 0, 0, 1, 0},
         machineBytes<std::int32_t>({-5, 256})},
        {"float32", kFloat32, BVI_METADATA_FLOAT32, 1, {0x3f, 0xc0, 0x00, 0x00},
         machineBytes<float>({1.5f})},
        {"float64", kFloat64, BVI_METADATA_FLOAT64, 2,
         {0x3f, 0xe0, 0, 0, 0, 0, 0, 0, 0xc0, 0x24, 0, 0, 0, 0, 0, 0},
         machineBytes<double>({0.5, -10.0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BlockWriter w;
        // Each value list is written as a one-dimensional vector whose single dimension equals the
        // count.
        w.header().start("TEST::Values", c.code, c.count, {c.count});
        for (auto b : c.blockValues)
            w.u8(b);
        w.end();
        BVIMetadataDatabase db;
        // Only the test record may be stored; the EOM marker that end() writes is not.
        ASSERT_EQ(readBlock(w.bytes, db), Status::success);
        ASSERT_EQ(db.getRecordCount(), 1u);
        const auto* r = recordOf(db, "TEST::Values");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getDataType(), c.type);
        EXPECT_EQ(dimsOf(*r), std::vector<std::uint32_t>{c.count});
        EXPECT_EQ(rawValues(*r), c.expected);
    }
}

TEST(MetadataClassicalReader, AsciiValues)
{
    const std::string longText(5000, 'w'); // beyond the first text buffer
    struct Case {
        const char* label;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"one", {"GEOGCS[\"WGS 84\"]"}},
        {"three with an empty one", {"a", "", "ccc"}},
        {"long", {longText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An ASCII record's value count is its number of texts, each with its own terminator, so
        // the empty middle text must not end the list early.
        const auto n = static_cast<std::uint32_t>(c.texts.size());
        BlockWriter w;
        w.header().start("IMAGE::WKT", kAscii, n, {n});
        for (const auto& t : c.texts)
            w.text(t);
        w.end();
        BVIMetadataDatabase db;
        ASSERT_EQ(readBlock(w.bytes, db), Status::success);
        const auto* r = recordOf(db, "IMAGE::WKT");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->getDataType(), BVI_METADATA_ASCII);
        std::uint32_t length = 0;
        // getVectorData yields an array of C strings, one per text, and sets length to their
        // number.
        const auto* values = static_cast<const char* const*>(r->getVectorData(length));
        ASSERT_EQ(length, n);
        for (std::uint32_t i = 0; i < n; ++i)
            EXPECT_EQ(values[i], c.texts[i]);
    }
}

TEST(MetadataClassicalReader, Shapes)
{
    // scalar and vector are what the record reports: a one-value record counts as both, and a 2 x
    // 3 array as neither.
    struct Case {
        const char* label;
        std::vector<std::uint32_t> blockDims;
        std::uint32_t count;
        std::vector<std::uint32_t> expectedDims;
        bool scalar;
        bool vector;
    };
    // A record with no dimensions and one value is stored with dimensions {1}. Ten dimensions are
    // accepted here, while MalformedRecords refuses eleven. Each count equals the product of the
    // dimensions, for example 2 x 3 = 6 or 3 x 0 x 7 = 0.
    const Case cases[] = {
        {"no dimensions is a scalar", {}, 1, {1}, true, true},
        {"one of size 1", {1}, 1, {1}, true, true},
        {"vector", {4}, 4, {4}, false, true},
        {"empty vector", {0}, 0, {0}, false, true},
        {"array 2x3", {2, 3}, 6, {2, 3}, false, false},
        {"array with an empty dimension", {3, 0, 7}, 0, {3, 0, 7}, false, false},
        {"ten dimensions", {1, 2, 1, 1, 1, 1, 1, 1, 1, 2}, 4, {1, 2, 1, 1, 1, 1, 1, 1, 1, 2},
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BlockWriter w;
        w.header().start("TEST::TestArray", kUint16, c.count, c.blockDims);
        // Values 100, 101 and so on make each position distinguishable in the comparison.
        for (std::uint32_t i = 0; i < c.count; ++i)
            w.u16(static_cast<std::uint16_t>(100 + i));
        w.end();
        BVIMetadataDatabase db;
        ASSERT_EQ(readBlock(w.bytes, db), Status::success);
        const auto* r = recordOf(db, "TEST::TestArray");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(dimsOf(*r), c.expectedDims);
        EXPECT_EQ(r->isScalar(), c.scalar);
        EXPECT_EQ(r->isVector(), c.vector);
        ASSERT_EQ(r->getElementCount(), c.count);
        std::vector<std::uint16_t> expected;
        for (std::uint32_t i = 0; i < c.count; ++i)
            expected.push_back(static_cast<std::uint16_t>(100 + i));
        std::vector<std::uint8_t> expectedBytes(expected.size() * 2);
        // memcpy is skipped when there are no values because data() of an empty vector may be
        // null, and passing null to memcpy is undefined even for zero bytes.
        if (!expected.empty())
            std::memcpy(expectedBytes.data(), expected.data(), expectedBytes.size());
        EXPECT_EQ(rawValues(*r), expectedBytes);
    }
}

TEST(MetadataClassicalReader, NumberedAndNamedTags)
{
    BlockWriter w;
    // Tags 113 and 114 are written under the names getMetadataTagName gives them, so the reader
    // must map those names back to their numbers.
    w.header()
        .u32Scalar(getMetadataTagName(113), 640)
        .u32Scalar(getMetadataTagName(114), 480)
        .u32Scalar("NITF::IM001::NROWS", 7)
        .u32Scalar("lower::case", 8)
        .end();
    BVIMetadataDatabase db;
    ASSERT_EQ(readBlock(w.bytes, db), Status::success);
    EXPECT_TRUE(db.hasTag(113u));
    EXPECT_TRUE(db.hasTag(114u));
    const BVIMetadataRecord* r = nullptr;
    ASSERT_EQ(db.getRecord(113u, r), Status::success);
    EXPECT_EQ(*static_cast<const std::uint32_t*>(r->getScalarData()), 640u);
    // Tag 114 is read back by the name IMAGE::HEIGHT, so the numbered and named lookups reach the
    // same record.
    EXPECT_EQ(u32Of(db, "IMAGE::HEIGHT"), 480u);
    // A name with no tag number is still stored, and name lookups are case-sensitive, so
    // lower::case cannot be found as LOWER::CASE.
    EXPECT_EQ(u32Of(db, "NITF::IM001::NROWS"), 7u);
    EXPECT_EQ(u32Of(db, "lower::case"), 8u);
    EXPECT_FALSE(db.hasTag("LOWER::CASE"));
}

TEST(MetadataClassicalReader, BlockEndings)
{
    struct Case {
        const char* label;
        // Each case holds its block by value, built by make on top of a 1.0 header.
        BlockWriter block;
        BV_STATUS status;
        std::vector<std::string> stored;
    };
    auto make = [](auto&& fill) {
        BlockWriter w;
        w.header();
        fill(w);
        return w;
    };
    // An empty name or IMAGE::EOM ends the block with success; without either, the read fails but
    // the records already read stay. IMAGE::SOM is read but not stored, nothing after the end
    // marker is read, and a repeated name replaces the earlier record, which then sits after B::B.
    const Case cases[] = {
        {"empty name first", make([](BlockWriter& w) { w.emptyName(); }), Status::success, {}},
        {"end marker first", make([](BlockWriter& w) { w.end(); }), Status::success, {}},
        {"records then empty name",
         make([](BlockWriter& w) { w.u32Scalar("A::A", 1).u32Scalar("B::B", 2).emptyName(); }),
         Status::success, {"A::A", "B::B"}},
        {"start marker is not stored",
         make([](BlockWriter& w) { w.u8Scalar("IMAGE::SOM", 0).u32Scalar("A::A", 1).end(); }),
         Status::success, {"A::A"}},
        {"nothing after the end marker is read",
         make([](BlockWriter& w) { w.u32Scalar("A::A", 1).end().u32Scalar("B::B", 2).end(); }),
         Status::success, {"A::A"}},
        {"no ending keeps what was read",
         make([](BlockWriter& w) { w.u32Scalar("A::A", 1).u32Scalar("B::B", 2); }),
         Status::oldMetadataError, {"A::A", "B::B"}},
        {"header only", make([](BlockWriter&) {}), Status::oldMetadataError, {}},
        {"later record wins",
         make([](BlockWriter& w) {
             w.u32Scalar("A::A", 1).u32Scalar("B::B", 2).u32Scalar("A::A", 3).end();
         }),
         Status::success, {"B::B", "A::A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BVIMetadataDatabase db;
        EXPECT_EQ(readBlock(c.block.bytes, db), c.status);
        EXPECT_EQ(names(db), c.stored);
    }
}

TEST(MetadataClassicalReader, LaterRecordValueWins)
{
    BlockWriter w;
    w.header().u32Scalar("A::A", 1).u32Scalar("A::A", 3).end();
    BVIMetadataDatabase db;
    ASSERT_EQ(readBlock(w.bytes, db), Status::success);
    EXPECT_EQ(u32Of(db, "A::A"), 3u);
}

TEST(MetadataClassicalReader, ReplacesRecordsAlreadyInTheDatabase)
{
    BVIMetadataDatabase db;
    // The reader adds to the database it is given without clearing it, so a record already there
    // with the same name is replaced, leaving one record that holds the block's value.
    const std::uint32_t old = 9;
    ASSERT_EQ(db.addRecord(BVIMetadataRecord("A::A", BVI_METADATA_UINT32, &old)), Status::success);
    BlockWriter w;
    w.header().u32Scalar("A::A", 4).end();
    ASSERT_EQ(readBlock(w.bytes, db), Status::success);
    EXPECT_EQ(db.getRecordCount(), 1u);
    EXPECT_EQ(u32Of(db, "A::A"), 4u);
}

TEST(MetadataClassicalReader, StopsRightAfterTheBlock)
{
    struct Case {
        const char* label;
        bool endMarker;
    };
    for (const auto& c : {Case{"end marker", true}, Case{"empty name", false}}) {
        SCOPED_TRACE(c.label);
        BlockWriter w;
        w.header().u32Scalar("A::A", 1);
        if (c.endMarker)
            w.end();
        else
            w.emptyName();
        // Four extra bytes follow the block, and the stream position after read must equal the
        // block size, so the reader consumes its ending and nothing beyond it.
        const auto blockSize = static_cast<std::int64_t>(w.bytes.size());
        w.u32(0x11223344);
        auto stream = streamOf(w.bytes);
        BVIMetadataDatabase db;
        BVIMetadataClassicalReader reader(db, *stream);
        ASSERT_EQ(reader.read(), Status::success);
        EXPECT_EQ(stream->tell(), blockSize);
    }
}

TEST(MetadataClassicalReader, StartsAtTheStreamPosition)
{
    BlockWriter w;
    // Four bytes of 0xff come before the header; after seeking past them, the reader must begin at
    // the current position rather than rewinding to the start.
    w.u32(0xffffffff).header().u32Scalar("A::A", 5).end();
    auto stream = streamOf(w.bytes);
    ASSERT_EQ(stream->seek(4, BVIOStreamInf::kSeekStart), Status::success);
    BVIMetadataDatabase db;
    BVIMetadataClassicalReader reader(db, *stream);
    ASSERT_EQ(reader.read(), Status::success);
    EXPECT_EQ(u32Of(db, "A::A"), 5u);
}

TEST(MetadataClassicalReader, Versions)
{
    struct Case {
        std::uint16_t major;
        std::uint16_t minor;
        BV_STATUS status;
    };
    // Majors 0 and 1 are accepted, and so is 0xffff, which is -1 read as signed, while 2 and
    // 0x7fff are refused; the minor makes no difference in any of these cases.
    const Case cases[] = {
        {0, 0, Status::success},      {1, 0, Status::success},
        {1, 0xffff, Status::success}, {0xffff, 7, Status::success}, // -1
        {2, 0, Status::oldMetadataError}, {0x7fff, 0, Status::oldMetadataError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        BlockWriter w;
        w.header(c.major, c.minor).u32Scalar("A::A", 1).end();
        BVIMetadataDatabase db;
        EXPECT_EQ(readBlock(w.bytes, db), c.status);
        // A refused header stores nothing, not even the valid record after it.
        EXPECT_EQ(db.getRecordCount(), c.status == Status::success ? 1u : 0u);
    }
}

TEST(MetadataClassicalReader, MalformedRecords)
{
    struct Case {
        const char* label;
        BlockWriter record; // one record, values included
    };
    auto rec = [](auto&& fill) {
        BlockWriter w;
        fill(w);
        return w;
    };
    // Each bad record follows a good KEPT::KEPT record. The bad ones use type codes outside the
    // table, eleven dimensions, a dimension or value count of 0xffffffff, or value counts that
    // differ from the product of the dimensions, where no dimensions means exactly one value.
    const Case cases[] = {
        {"type code 0", rec([](BlockWriter& w) { w.start("A::A", 0, 1, {1}).u8(1); })},
        {"type code 4", rec([](BlockWriter& w) { w.start("A::A", 4, 1, {1}).u32(1); })},
        {"type code 11", rec([](BlockWriter& w) { w.start("A::A", 11, 1, {1}).u32(1); })},
        {"type code 0xffffffff",
         rec([](BlockWriter& w) { w.start("A::A", 0xffffffff, 1, {1}).u32(1); })},
        {"eleven dimensions",
         rec([](BlockWriter& w) {
             w.start("A::A", kUint8, 1, std::vector<std::uint32_t>(11, 1)).u8(1);
         })},
        {"negative dimension count",
         rec([](BlockWriter& w) {
             // Written by hand because start() always writes the list's own size as the dimension
             // count; here 0xffffffff dimensions are claimed and none follow.
             w.u32(0).text("A::A").u32(kUint8).u32(1).u32(0xffffffff).u8(1);
         })},
        {"negative value count",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 0xffffffff, {1}).u8(1); })},
        {"fewer values than the dimensions hold",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 5, {2, 3}).u8(1).u8(2).u8(3).u8(4).u8(5); })},
        {"more values than the dimensions hold",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 3, {2}).u8(1).u8(2).u8(3); })},
        {"no dimensions but two values",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 2, {}).u8(1).u8(2); })},
        {"no dimensions and no value",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 0, {}); })},
        {"empty dimension but a value",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 1, {0}).u8(1); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BlockWriter w;
        w.header().u32Scalar("KEPT::KEPT", 1);
        w.bytes.insert(w.bytes.end(), c.record.bytes.begin(), c.record.bytes.end());
        w.end();
        BVIMetadataDatabase db;
        // The read fails, yet the record before the bad one stays, so the reader stops at the
        // first bad record without undoing the earlier ones.
        EXPECT_EQ(readBlock(w.bytes, db), Status::oldMetadataError);
        EXPECT_EQ(names(db), std::vector<std::string>{"KEPT::KEPT"});
    }
}

TEST(MetadataClassicalReader, HugeCounts)
{
    const std::vector<std::uint32_t> tenHuge(10, 0xffffffff);
    struct Case {
        const char* label;
        BlockWriter record; // header and values only as far as written
    };
    // Unlike the rec in MalformedRecords, this one writes the header and no end record is added,
    // so each block stops right after the few value bytes written.
    auto rec = [](auto&& fill) {
        BlockWriter w;
        w.header();
        fill(w);
        return w;
    };
    // Each count agrees with its dimensions, but the stream holds only a few value bytes. The
    // cases are 2^31-1 values of 1, 8 or text bytes each, a ten-dimension product past 64 bits, a
    // 0x10000 x 0x10000 product needing more than 32 bits, 0x4000 x 0x4000 = 0x10000000 four-byte
    // values, and three uint16 values given only five of their six bytes.
    const Case cases[] = {
        {"uint8 vector of 2^31-1",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 0x7fffffff, {0x7fffffff}).u8(1); })},
        {"float64 vector of 2^31-1",
         rec([](BlockWriter& w) { w.start("A::A", kFloat64, 0x7fffffff, {0x7fffffff}).u64(1); })},
        {"ascii vector of 2^31-1",
         rec([](BlockWriter& w) { w.start("A::A", kAscii, 0x7fffffff, {0x7fffffff}).text("x"); })},
        {"product overflows 64 bits",
         rec([&](BlockWriter& w) { w.start("A::A", kUint8, 1, tenHuge).u8(1); })},
        {"product wraps to the count in 32 bits",
         rec([](BlockWriter& w) { w.start("A::A", kUint8, 1, {0x10000, 0x10000}).u8(1); })},
        {"product fits but exceeds the stream",
         rec([](BlockWriter& w) { w.start("A::A", kUint32, 0x10000000, {0x4000, 0x4000}).u32(1); })},
        {"one value more than the stream holds",
         rec([](BlockWriter& w) { w.start("A::A", kUint16, 3, {3}).u16(1).u16(2).u8(3); })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BVIMetadataDatabase db;
        EXPECT_EQ(readBlock(c.record.bytes, db), Status::oldMetadataError);
        // No partly read record may be left behind.
        EXPECT_EQ(db.getRecordCount(), 0u);
    }
}

TEST(MetadataClassicalReader, TruncatedAtEveryByte)
{
    BlockWriter w;
    // Five records with IMAGE::SOM first; the marker is not stored, so the whole block yields four
    // records.
    w.header()
        .u8Scalar("IMAGE::SOM", 0)
        .start("IMAGE::X_RESOLUTION", kFloat64, 1, {1})
        .u64(0x3fe0000000000000)
        .start("IMAGE::WKT", kAscii, 2, {2})
        .text("ab")
        .text("")
        .start("TEST::TestArray", kSint16, 4, {2, 2})
        .u16(1).u16(2).u16(3).u16(0xffff)
        .u32Scalar("IMAGE::WIDTH", 12)
        .end();
    {
        BVIMetadataDatabase db;
        ASSERT_EQ(readBlock(w.bytes, db), Status::success);
        EXPECT_EQ(db.getRecordCount(), 4u);
    }
    // Every proper prefix must fail, from zero bytes to one byte short of the end record,
    // including prefixes that stop right after a whole record, because a block without its ending
    // is an error.
    for (std::size_t size = 0; size < w.bytes.size(); ++size) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> prefix(w.bytes.begin(),
                                               w.bytes.begin() + static_cast<std::ptrdiff_t>(size));
        BVIMetadataDatabase db;
        EXPECT_NE(readBlock(prefix, db), Status::success);
    }
}

TEST(MetadataClassicalReader, TextsAreBounded)
{
    // A text of exactly kMaxTextBytes characters plus its terminator is accepted as a name, and
    // one more character is refused, for names and ASCII values alike.
    const std::string atLimit(BVIMetadataClassicalReader::kMaxTextBytes, 'n');
    struct Case {
        const char* label;
        bool asName;
        std::size_t length;
        BV_STATUS status;
    };
    const Case cases[] = {
        {"name at the limit", true, atLimit.size(), Status::success},
        {"name over the limit", true, atLimit.size() + 1, Status::oldMetadataError},
        {"value over the limit", false, atLimit.size() + 1, Status::oldMetadataError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // c.length is never below the limit, so the subtraction adds 0 or 1 extra characters.
        const std::string text = atLimit + std::string(c.length - atLimit.size(), 'n');
        BlockWriter w;
        w.header();
        if (c.asName)
            w.u32Scalar(text, 1);
        else
            w.start("A::A", kAscii, 1, {1}).text(text);
        w.end();
        BVIMetadataDatabase db;
        EXPECT_EQ(readBlock(w.bytes, db), c.status);
        EXPECT_EQ(db.getRecordCount(), c.status == Status::success ? 1u : 0u);
    }
}

TEST(MetadataClassicalReader, ClosedStream)
{
    BlockWriter w;
    w.header().u32Scalar("A::A", 1).end();
    auto stream = streamOf(w.bytes);
    // The bytes are already written but the stream is closed, so the reader must report
    // oldMetadataError and store nothing.
    ASSERT_EQ(stream->close(), Status::success);
    BVIMetadataDatabase db;
    BVIMetadataClassicalReader reader(db, *stream);
    EXPECT_EQ(reader.read(), Status::oldMetadataError);
    EXPECT_EQ(db.getRecordCount(), 0u);
}
