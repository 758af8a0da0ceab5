/*
 * Round-trips planesets built by KV3PlaneWriter through KV3PlaneSource and its store clients for
 * six layout version and kind pairs. The runs cover the full and partial tables, direct and
 * buffered readers, band subsets and several block orders. expectBlocks is the shared checker: it
 * walks blocks in the order allBlocks produces, checks hasData and hasDataInRange against the
 * expected segment map, then compares every loaded record field by field. Further tests cover runs
 * across band and block ends, an image with no segments, resuming under the partial table, segment
 * values and loadBlock argument checks.
 */
#include "korvid/planes/KV3PlaneStore.h"

#include "base/StatusCodes.h"
#include "korvid/planes/KV3PlaneSource.h"
#include "korvid/planes/KV3PlaneWriter.h"
#include "korvid/planes/KV3SegmentHeader.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace Brevant {
namespace {

using namespace KV3PlaneTest;

// Raster lists each subband's blocks in index order, Reverse and Shuffled permute that list, and
// BlockOrder follows the writer's own subblock order.
enum class LoadOrder { Raster, Reverse, Shuffled, BlockOrder };

// Plain environment for every test here.
class KV3PlaneStoreTest : public testing::Test {
protected:
    // Unset for every test, so the requested mode reaches the decision unchanged.
    ScopedEnv m_model{kKV3MemoryModelVariable, nullptr};
    // Unset, so buffering is chosen only by the argument each test passes to createClient.
    ScopedEnv m_buffers{kKV3StreamBuffersVariable, nullptr};
};

// Builds the visiting order for expectBlocks. Every order except BlockOrder holds blocks 0 to
// blockRows x blockColumns - 1 of every subband. Shuffled uses the fixed seed 99, so a failing
// order repeats between runs.
std::vector<KV3BlockId> allBlocks(const KV3ImageInfo& info, const KV3SubblockIter& order,
                                  LoadOrder how)
{
    std::vector<KV3BlockId> blocks;
    if (how == LoadOrder::BlockOrder) {
        for (std::uint64_t p = 0; p < order.getCount(); ++p)
            blocks.push_back(order.blockAt(p));
        return blocks;
    }
    for (std::uint32_t s = 0; s < info.subbands.size(); ++s)
        for (std::uint32_t j = 0; j < info.subbands[s].blockRows * info.subbands[s].blockColumns;
             ++j)
            blocks.push_back({static_cast<std::uint8_t>(s), j});
    if (how == LoadOrder::Reverse)
        std::reverse(blocks.begin(), blocks.end());
    if (how == LoadOrder::Shuffled)
        std::shuffle(blocks.begin(), blocks.end(), std::mt19937(99));
    return blocks;
}

// Loads every block through a new client and compares with what was written.
void expectBlocks(const KV3PlaneSource& source, const KV3PlaneWriter& writer,
                  const SegmentMap& expected, const KV3BandSet& bands, bool buffers,
                  LoadOrder how)
{
    // The client uses the stream buffer or not as buffers says. A band set is installed only when
    // it differs from all bands, and setBandSet must accept it.
    std::unique_ptr<KV3FilePlaneStoreClient> client;
    ASSERT_EQ(source.createClient(buffers, client), Status::success);
    if (!(bands == KV3BandSet::all(source.getImageInfo().numBands))) {
        EXPECT_TRUE(client->setBandSet(bands));
    }
    const KV3ImageInfo& info = source.getImageInfo();
    // One record per band and plane, laid out as band x 32 + plane to match the indexing below.
    std::vector<KV3SegmentRecord> records(std::size_t{info.numBands} * 32);
    for (const KV3BlockId& id : allBlocks(info, writer.getOrder(), how)) {
        SCOPED_TRACE(testing::Message() << "subband " << int(id.subband) << " block " << id.block);
        // any is computed over all bands regardless of the subset. hasData and hasDataInRange are
        // therefore expected to report stored data even in bands the client filters out.
        bool any = false;
        for (std::uint16_t b = 0; b < info.numBands; ++b)
            for (std::uint8_t p = 0; p < 32; ++p)
                any = any || expected.count(writer.indexOf({id.subband, id.block, b, p})) != 0;
        ASSERT_EQ(client->hasData(id.subband, id.block), any);
        ASSERT_EQ(client->hasDataInRange(id.subband, id.block, id.block), any);
        ASSERT_EQ(client->loadBlock(id.subband, id.block, records), Status::success);
        for (std::uint16_t b = 0; b < info.numBands; ++b) {
            for (std::uint8_t p = 0; p < 32; ++p) {
                const KV3SegmentRecord& rec = records[std::size_t{b} * 32 + p];
                auto it = expected.find(writer.indexOf({id.subband, id.block, b, p}));
                // Slots with no written segment, and every slot of a band outside the subset, must
                // come back absent. An empty band set therefore expects every record to be absent.
                if (it == expected.end() || !bands.contains(b)) {
                    ASSERT_FALSE(rec.isPresent()) << "band " << b << " plane " << int(p);
                    continue;
                }
                ASSERT_TRUE(rec.isPresent()) << "band " << b << " plane " << int(p);
                EXPECT_EQ(rec.isRaw(), it->second.raw);
                EXPECT_EQ(rec.data, it->second.data);
                EXPECT_EQ(rec.length, it->second.data.size());
                // Every loaded record carries a value exactly when the image stores segment
                // values; a segment written without one then reads as 0.
                EXPECT_EQ(rec.hasValue(), info.hasSegmentValues);
                if (info.hasSegmentValues) {
                    EXPECT_EQ(rec.value, it->second.value.value_or(0));
                }
            }
        }
    }
}

// A planeset layout version and kind pair, as passed to KV3PlaneWriter::initialize.
struct Layout {
    std::int32_t version;
    std::int32_t kind;
};
// Versions 1 and 5, each with kinds 0, 2 and 3; these tests expect the partial table only for {1,
// 2}.
const Layout kLayouts[] = {{1, 0}, {1, 2}, {1, 3}, {5, 0}, {5, 2}, {5, 3}};

TEST_F(KV3PlaneStoreTest, RandomSegmentsReloadUnderBothTables)
{
    struct Image {
        std::uint32_t w, h;
        std::uint8_t levels;
        std::uint16_t block, bands;
        bool values;
    };
    // The shapes vary odd sizes, level count, block size from 4 to 16, band count and whether
    // values are stored. The 16 x 16 image with block 16 fits each band in one block.
    const Image images[] = {
        {37, 29, 2, 8, 3, false},
        {100, 100, 2, 8, 1, true},
        {16, 16, 0, 16, 2, false},
        {23, 61, 3, 4, 2, true},
    };
    // The seed advances per image and layout, so each combination gets different random segments.
    std::uint32_t seed = 1;
    for (const Image& im : images) {
        const KV3ImageInfo info = makeInfo(im.w, im.h, im.levels, im.block, im.bands, im.values);
        for (const Layout& layout : kLayouts) {
            KV3PlaneWriter writer;
            ASSERT_EQ(writer.initialize(info, layout.version, layout.kind), Status::success);
            writer.setRasterBlockCount(3);
            const SegmentMap expected = fillRandom(writer, info, seed++);
            PlanesetStream planes = makeStream(writer);
            for (std::int32_t mode : {KV3MemoryModel::kFull, KV3MemoryModel::kPartial}) {
                SCOPED_TRACE(testing::Message() << im.w << "x" << im.h << " v" << layout.version
                                                << " kind " << layout.kind << " mode " << mode);
                KV3PlaneSource source;
                ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info,
                                            planes.layout, mode),
                          Status::success);
                // Only data-first planesets of version 1 keep the partial table.
                const bool partial = mode == KV3MemoryModel::kPartial && layout.version == 1 &&
                                     layout.kind == 2;
                EXPECT_EQ(source.getMemoryModel(),
                          partial ? KV3MemoryModel::kPartial : KV3MemoryModel::kFull);
                EXPECT_EQ(source.getImageInfo().planesetLayoutVersion, layout.version);
                EXPECT_EQ(source.getImageInfo().planesetLayoutKind, layout.kind);
                // Each order is loaded through its own unbuffered client, and a final shuffled
                // pass reads through the stream buffer.
                for (LoadOrder how : {LoadOrder::Raster, LoadOrder::Reverse, LoadOrder::Shuffled,
                                      LoadOrder::BlockOrder})
                    expectBlocks(source, writer, expected, KV3BandSet::all(info.numBands), false,
                                 how);
                expectBlocks(source, writer, expected, KV3BandSet::all(info.numBands), true,
                             LoadOrder::Shuffled);
            }
        }
    }
}

TEST_F(KV3PlaneStoreTest, BandSubsets)
{
    const KV3ImageInfo info = makeInfo(40, 33, 2, 8, 4, true);
    auto set = [](std::initializer_list<std::uint16_t> bands) {
        KV3BandSet s;
        for (auto b : bands)
            s.add(b);
        return s;
    };
    // Single bands at both ends, an inner pair, the outer pair and the empty set, out of four
    // bands.
    const KV3BandSet subsets[] = {set({0}), set({3}), set({1, 2}), set({0, 3}), KV3BandSet()};
    for (const Layout& layout : kLayouts) {
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, layout.version, layout.kind), Status::success);
        const SegmentMap expected = fillRandom(writer, info, 7);
        PlanesetStream planes = makeStream(writer);
        for (std::int32_t mode : {KV3MemoryModel::kFull, KV3MemoryModel::kPartial}) {
            KV3PlaneSource source;
            ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout,
                                        mode),
                      Status::success);
            // Each subset gets its own client through expectBlocks, in block order, under both
            // tables.
            for (const KV3BandSet& bands : subsets)
                expectBlocks(source, writer, expected, bands, false, LoadOrder::BlockOrder);
        }
    }
}

TEST_F(KV3PlaneStoreTest, EmptyRunsAcrossBandAndBlockEnds)
{
    // With 3 bands of 32 planes a block spans 96 descriptors. The breaks below therefore straddle
    // the band end at 32 and the block ends at 96, 192 and 288.
    const KV3ImageInfo info = makeInfo(30, 30, 1, 8, 3);
    struct Splits {
        // Longest run the writer may emit; going by the note below, 0 gives runs as long as
        // possible and 1 gives one descriptor per run.
        std::uint64_t maxRun;
        // Descriptor positions at which the writer must end a run.
        std::vector<std::uint64_t> breaks;
    };
    // Runs as long as possible, one descriptor each, odd lengths, and breaks
    // just before and after band and block ends.
    const Splits splits[] = {
        {0, {}},
        {1, {}},
        {7, {}},
        {45, {}},
        {0, {31, 33, 95, 97, 96, 191, 193, 289, 290, 500}},
    };
    for (const Layout& layout : kLayouts) {
        for (const Splits& split : splits) {
            KV3PlaneWriter writer;
            ASSERT_EQ(writer.initialize(info, layout.version, layout.kind), Status::success);
            writer.setMaxRunLength(split.maxRun);
            // Each break must be accepted before any segment is set.
            for (std::uint64_t b : split.breaks)
                ASSERT_EQ(writer.addRunBreak(b), Status::success);
            // Sparse data, so that most runs cross band and block ends.
            SegmentMap expected = fillRandom(writer, info, 11, 80);
            PlanesetStream planes = makeStream(writer);
            for (std::int32_t mode : {KV3MemoryModel::kFull, KV3MemoryModel::kPartial}) {
                SCOPED_TRACE(testing::Message() << "v" << layout.version << " kind "
                                                << layout.kind << " max run " << split.maxRun);
                KV3PlaneSource source;
                ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info,
                                            planes.layout, mode),
                          Status::success);
                // Block order and then reverse order, so blocks in the middle of a run are also
                // read first.
                expectBlocks(source, writer, expected, KV3BandSet::all(3), false,
                             LoadOrder::BlockOrder);
                expectBlocks(source, writer, expected, KV3BandSet::all(3), false,
                             LoadOrder::Reverse);
            }
        }
    }
}

TEST_F(KV3PlaneStoreTest, RunOverBlockEndContinuesInNextBlock)
{
    // Version 5, interleaved: block 0 of subband 0 has plane 2 of band 0, the
    // next data is plane 3 of band 1 in block 1; one run covers the rest of
    // block 0 and the start of block 1.
    const KV3ImageInfo info = makeInfo(16, 8, 0, 8, 2);
    KV3PlaneWriter writer;
    ASSERT_EQ(writer.initialize(info, 5, 0), Status::success);
    // Descriptor 2 of block 0: band 0, plane 2.
    ASSERT_EQ(writer.setSegment({0, 0, 0, 2}, {{1, 2, 3}, false, {}}), Status::success);
    // Descriptor 64 + 32 + 3 = 99: block 1, band 1, plane 3, stored raw.
    ASSERT_EQ(writer.setSegment({0, 1, 1, 3}, {{4, 5}, true, {}}), Status::success);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(writer.writePlaneData(0, data), Status::success);
    // Run of 2, segment, run of 61 + 32 + 3 = 96, segment, run of 28.
    const std::vector<std::uint8_t> want = {0x02, 0x83, 1,    2,    3,    0x20,
                                            0x03, 0xC2, 4,    5,    0x1C};
    // The middle run covers descriptors 3 to 98: 61 left in block 0 after plane 2, all 32 of band
    // 0 in block 1, and planes 0 to 2 of band 1. The last run covers 100 to 127, which is 28.
    EXPECT_EQ(data, want);

    PlanesetStream planes = makeStream(writer);
    KV3PlaneSource source;
    ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout, 2),
              Status::success);
    std::unique_ptr<KV3FilePlaneStoreClient> client;
    ASSERT_EQ(source.createClient(false, client), Status::success);
    std::vector<KV3SegmentRecord> records(64);
    // Block 1 is loaded before this client has read block 0, so the reader has to pick up a run
    // that began in block 0.
    ASSERT_EQ(client->loadBlock(0, 1, records), Status::success);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(records[i].isPresent(), i == 32 + 3) << i;
    EXPECT_TRUE(records[35].isRaw());
    EXPECT_EQ(records[35].data, (std::vector<std::uint8_t>{4, 5}));
    ASSERT_EQ(client->loadBlock(0, 0, records), Status::success);
    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_EQ(records[i].isPresent(), i == 2) << i;
}

TEST_F(KV3PlaneStoreTest, AllEmptyImage)
{
    // Every layout with no segments at all, with maxRun 0 and 1000, opened with the partial table
    // requested. No block may report data and every loaded record must be absent.
    const KV3ImageInfo info = makeInfo(64, 48, 2, 8, 3);
    for (const Layout& layout : kLayouts) {
        for (std::uint64_t maxRun : {std::uint64_t{0}, std::uint64_t{1000}}) {
            KV3PlaneWriter writer;
            ASSERT_EQ(writer.initialize(info, layout.version, layout.kind), Status::success);
            writer.setMaxRunLength(maxRun);
            if (layout.kind == 3 && maxRun)
                writer.setRasterBlockCount(0);
            PlanesetStream planes = makeStream(writer);
            KV3PlaneSource source;
            ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout,
                                        KV3MemoryModel::kPartial),
                      Status::success);
            std::unique_ptr<KV3FilePlaneStoreClient> client;
            ASSERT_EQ(source.createClient(false, client), Status::success);
            std::vector<KV3SegmentRecord> records(3 * 32);
            for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
                const std::uint32_t n = info.subbands[s].blockRows * info.subbands[s].blockColumns;
                // The range 0 to n - 1 spans every block of the subband.
                EXPECT_FALSE(client->hasDataInRange(s, 0, n - 1));
                for (std::uint32_t j = 0; j < n; ++j) {
                    EXPECT_FALSE(client->hasData(s, j));
                    ASSERT_EQ(client->loadBlock(s, j, records), Status::success);
                    for (const auto& r : records)
                        EXPECT_FALSE(r.isPresent());
                }
            }
        }
    }
    // One run of bands x blocks x 32 descriptors is the whole plane data.
    KV3PlaneWriter writer;
    // With version 5 kind 0 and the default run length, the plane data must be exactly one header
    // for 3 bands x totalBlocks x 32 empty descriptors.
    ASSERT_EQ(writer.initialize(info, 5, 0), Status::success);
    std::vector<std::uint8_t> data;
    ASSERT_EQ(writer.writePlaneData(0, data), Status::success);
    std::vector<std::uint8_t> one;
    ASSERT_EQ(KV3SegmentHeader::write(false, false, 3 * info.totalBlocks * 32, 5, one),
              Status::success);
    EXPECT_EQ(data, one);
}

TEST_F(KV3PlaneStoreTest, PartialTableResumesWithinABlockRow)
{
    // Version 1 kind 2 under the partial table, loaded in raster order through one client that is
    // expected to resume at least once.
    const KV3ImageInfo info = makeInfo(120, 90, 2, 8, 2);
    KV3PlaneWriter writer;
    ASSERT_EQ(writer.initialize(info, 1, 2), Status::success);
    const SegmentMap expected = fillRandom(writer, info, 3, 20);
    PlanesetStream planes = makeStream(writer);
    KV3PlaneSource source;
    ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout,
                                KV3MemoryModel::kPartial),
              Status::success);
    ASSERT_EQ(source.getMemoryModel(), KV3MemoryModel::kPartial);

    std::unique_ptr<KV3FilePlaneStoreClient> client;
    ASSERT_EQ(source.createClient(false, client), Status::success);
    std::vector<KV3SegmentRecord> records(64);
    for (const KV3BlockId& id : allBlocks(info, writer.getOrder(), LoadOrder::Raster))
        ASSERT_EQ(client->loadBlock(id.subband, id.block, records), Status::success);
    EXPECT_GT(client->getReader().getResumeCount(), 0u);
    // Byte-identical to loading without resuming (reverse order never resumes).
    expectBlocks(source, writer, expected, KV3BandSet::all(2), false, LoadOrder::Raster);
    expectBlocks(source, writer, expected, KV3BandSet::all(2), false, LoadOrder::Reverse);
}

TEST_F(KV3PlaneStoreTest, SegmentValueFlag)
{
    // Runs with and without segment values in the image info; the negative value -2 must
    // round-trip.
    for (bool values : {false, true}) {
        const KV3ImageInfo info = makeInfo(8, 8, 0, 8, 1, values);
        for (const Layout& layout : kLayouts) {
            KV3PlaneWriter writer;
            ASSERT_EQ(writer.initialize(info, layout.version, layout.kind), Status::success);
            KV3PlaneSegment seg{{9, 8, 7}, false, {}};
            if (values)
                seg.value = -2;
            ASSERT_EQ(writer.setSegment({0, 0, 0, 5}, seg), Status::success);
            // Values only go with images that carry them.
            EXPECT_EQ(writer.setSegment({0, 0, 0, 6}, {{1}, false, std::int16_t{4}}),
                      values ? Status::success : Status::korvidBadArgument);
            // Slot 6 is stored only when the image accepts values, so its presence on load follows
            // values.
            PlanesetStream planes = makeStream(writer);
            KV3PlaneSource source;
            ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout,
                                        2),
                      Status::success);
            std::unique_ptr<KV3FilePlaneStoreClient> client;
            ASSERT_EQ(source.createClient(false, client), Status::success);
            std::vector<KV3SegmentRecord> records(32);
            ASSERT_EQ(client->loadBlock(0, 0, records), Status::success);
            EXPECT_EQ(records[5].data, (std::vector<std::uint8_t>{9, 8, 7}));
            EXPECT_EQ(records[5].hasValue(), values);
            // Without values the segment carried none, so the record reads 0.
            EXPECT_EQ(records[5].value, values ? -2 : 0);
            EXPECT_EQ(records[6].isPresent(), values);
            if (values) {
                EXPECT_EQ(records[6].value, 4);
            }
        }
    }
}

TEST_F(KV3PlaneStoreTest, LoadBlockArguments)
{
    // 16 x 16 with one level and block 8. The loads below show subband 1 has one block. Its only
    // segment, at block 0, band 1, plane 0, reads back as records[32].
    const KV3ImageInfo info = makeInfo(16, 16, 1, 8, 2);
    KV3PlaneWriter writer;
    ASSERT_EQ(writer.initialize(info, 5, 0), Status::success);
    ASSERT_EQ(writer.setSegment({1, 0, 1, 0}, {{1}, false, {}}), Status::success);
    PlanesetStream planes = makeStream(writer);
    KV3PlaneSource source;
    std::unique_ptr<KV3FilePlaneStoreClient> client;
    // createClient before openPlanes fails with korvidBadContext.
    EXPECT_EQ(source.createClient(false, client), Status::korvidBadContext);
    ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info, planes.layout, 2),
              Status::success);
    ASSERT_EQ(source.createClient(false, client), Status::success);
    std::vector<KV3SegmentRecord> records(64);
    // Block 1 of subband 1 and any block of subband 5 are out of range and refused.
    EXPECT_EQ(client->loadBlock(1, 1, records), Status::korvidBadArgument);
    EXPECT_EQ(client->loadBlock(5, 0, records), Status::korvidBadArgument);
    // A record span shorter than 2 bands x 32 = 64 is refused.
    EXPECT_EQ(client->loadBlock(1, 0, std::span(records).first(63)), Status::korvidBadArgument);
    // hasData answers false for an unknown subband or block rather than signalling an error.
    EXPECT_FALSE(client->hasData(5, 0));
    EXPECT_FALSE(client->hasData(1, 7));
    // An end index far past the last block still finds the segment in block 0. A range whose start
    // lies after its end reports false.
    EXPECT_TRUE(client->hasDataInRange(1, 0, 0xFFFFFFFFu));
    EXPECT_FALSE(client->hasDataInRange(1, 1, 0));
    ASSERT_EQ(client->loadBlock(1, 0, records), Status::success);
    EXPECT_TRUE(records[32].isPresent());
}

} // namespace
} // namespace Brevant
