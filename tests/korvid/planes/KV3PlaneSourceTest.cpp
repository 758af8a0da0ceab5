/*
 * Exercises KV3PlaneSource at three levels. The first level is the static helpers that turn a
 * requested memory model, the memory model environment variable, a memory estimate and a planeset
 * layout into the table that is actually built. The second is opening a bare planeset stream
 * produced by KV3PlaneWriter, and the third is opening an image through a whole container written
 * by writeFile. After an open, blocks are loaded through a store client and the records are
 * compared with what the writer was given. A built model of 3 goes with a partial table and 2 with
 * a full one, as the isPartial check shows.
 */
#include "korvid/planes/KV3PlaneSource.h"

#include "base/StatusCodes.h"
#include "io/MemoryStream.h"
#include "korvid/container/KV3Container.h"
#include "korvid/planes/KV3PlaneWriter.h"
#include "korvid/container/KV3Writer.h"

#include "korvid/KV3PlaneTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevant {
namespace {

using namespace KV3PlaneTest;

class KV3PlaneSourceTest : public testing::Test {
protected:
    // Keeps the memory model variable unset for each test, so only a case's own ScopedEnv changes
    // the requested mode.
    ScopedEnv m_model{kKV3MemoryModelVariable, nullptr};
    // Keeps stream buffering unset unless a case turns it on; StreamBuffersGiveTheSameBytes checks
    // the result through isBuffered.
    ScopedEnv m_buffers{kKV3StreamBuffersVariable, nullptr};
};

// Builds a layout for decideMemoryModel with only version, kind and extra1 set. extra1 defaults to
// 0, the only value for which the Decision cases allow the partial table.
KV3PlanesetLayout layoutOf(std::int32_t version, std::int32_t kind, std::uint8_t extra1 = 0)
{
    KV3PlanesetLayout layout;
    layout.version = version;
    layout.kind = kind;
    layout.extra1 = extra1;
    return layout;
}

// Each case is the requested mode, the variable text (null meaning unset) and the mode expected
// after applying it.
TEST(KV3PlaneSourceModel, MemoryModelVariable)
{
    struct Case {
        std::int32_t mode;
        const char* value;
        std::int32_t result;
    };
    // The cases expect case-sensitive matching on leading text. "partia" and "partiality" give 3
    // but "parti" does not; "full" and "fullest" give 2 but "ful" does not; "default" and
    // "defaults" give 4 but "defaul" does not. Unset, empty, upper-case or unknown text returns
    // the mode unchanged, even 7, while a recognised word replaces even 7.
    const Case cases[] = {
        {4, nullptr, 4},      {4, "partial", 3},   {2, "partia", 3},   {2, "partiality", 3},
        {2, "parti", 2},      {4, "full", 2},      {4, "fullest", 2},  {3, "ful", 3},
        {2, "default", 4},    {3, "defaults", 4},  {2, "defaul", 2},   {3, "", 3},
        {3, "PARTIAL", 3},    {4, "other", 4},     {7, "other", 7},    {7, "full", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KV3PlaneSource::applyMemoryModelVariable(c.mode, c.value), c.result)
            << c.mode << " " << (c.value ? c.value : "(unset)");
}

TEST(KV3PlaneSourceModel, Decision)
{
    // 2^28 = 268435456 bytes is the automatic threshold: an estimate of limit - 1 keeps the full
    // table and limit itself switches to partial.
    constexpr std::int64_t limit = std::int64_t{1} << 28;
    struct Case {
        std::int32_t mode;
        std::int64_t estimate;
        KV3PlanesetLayout layout;
        std::int32_t result;
    };
    // A negative estimate such as -1 is expected to act like one at or above the limit, so
    // automatic mode picks 3. A requested 2 stays full even at the limit.
    const Case cases[] = {
        // Automatic: below 2^28 bytes the full table, from 2^28 on the partial.
        {4, limit - 1, layoutOf(1, 2), 2},
        {4, limit, layoutOf(1, 2), 3},
        {4, 0, layoutOf(1, 2), 2},
        {4, -1, layoutOf(1, 2), 3},
        {4, std::numeric_limits<std::int64_t>::max(), layoutOf(1, 2), 3},
        // The partial table only for data-first version 1 with extra 1 = 0.
        {4, limit, layoutOf(5, 2), 2},
        {4, limit, layoutOf(1, 0), 2},
        {3, 0, layoutOf(1, 2), 3},
        {3, 0, layoutOf(5, 2), 2},
        {3, 0, layoutOf(1, 3), 2},
        {3, 0, layoutOf(1, 0), 2},
        {3, 0, layoutOf(1, 2, 1), 2},
        {2, limit, layoutOf(1, 2), 2},
        // Anything else is left for the store to refuse.
        {7, 0, layoutOf(1, 2), 7},
        {1, 0, layoutOf(1, 2), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KV3PlaneSource::decideMemoryModel(c.mode, c.estimate, c.layout), c.result)
            << c.mode << " " << c.estimate << " v" << c.layout.version << " kind "
            << c.layout.kind;
}

TEST(KV3PlaneSourceModel, Estimate)
{
    struct Case {
        std::uint32_t w, h;
        std::uint8_t levels;
        std::uint16_t block, bands;
        std::uint64_t planeData;
        std::int64_t estimate;
    };
    // Expected totals follow 32 x totalBlocks x bands x 8 plus planeData x 3.4 / bands, truncated,
    // plus a fixed 11814. In the first case 213101.33 truncates to 213101, giving 224915; in the
    // third, 11.9 adds 11, giving 13873.
    const Case cases[] = {
        // 32 x 276 x 3 x 8 + 1000 x 3.4 / 3 = 213101.33
        {100, 100, 2, 8, 3, 1000, 213101 + 11814},
        // 32 x 1 x 1 x 8 + 0
        {8, 8, 0, 8, 1, 0, 256 + 11814},
        // 32 x 4 x 2 x 8 + 7 x 3.4 / 2 = 2048 + 11.9
        {16, 16, 0, 8, 2, 7, 2059 + 11814},
    };
    for (const Case& c : cases) {
        const KV3ImageInfo info = makeInfo(c.w, c.h, c.levels, c.block, c.bands);
        EXPECT_EQ(KV3PlaneSource::estimateMemory(info, c.planeData), c.estimate);
    }
    // With totalBlocks and planeData both at the largest uint64 the sum cannot fit, and the
    // estimate is expected to saturate at the int64 maximum rather than wrap.
    KV3ImageInfo huge = makeInfo(8, 8, 0, 8, 1);
    huge.totalBlocks = ~std::uint64_t{0};
    EXPECT_EQ(KV3PlaneSource::estimateMemory(huge, ~std::uint64_t{0}),
              std::numeric_limits<std::int64_t>::max());
}

TEST_F(KV3PlaneSourceTest, MemoryModelVariableAtOpen)
{
    // A 40 x 40 image keeps the estimate far below 2^28, so automatic mode resolves to the full
    // table in these cases.
    const KV3ImageInfo info = makeInfo(40, 40, 1, 8, 1);
    struct Case {
        const char* value;
        std::int32_t version;
        std::int32_t kind;
        std::int32_t requested;
        std::int32_t built;
    };
    // The columns are variable text, layout version, kind, requested mode and expected built
    // model, with 0 meaning open must fail. The variable is applied before the layout decision.
    // "partial" lifts a request of 2 to 3 only for version 1 kind 2, and "full" and "default" both
    // end at 2 from a request of 3. An unknown mode 9 survives "other" and is refused at open.
    const Case cases[] = {
        {"partial", 5, 2, 2, 2}, {"partial", 5, 0, 4, 2}, {"partial", 1, 2, 2, 3},
        {"full", 1, 2, 3, 2},    {"default", 1, 2, 3, 2}, {"other", 1, 2, 3, 3},
        {nullptr, 1, 2, 4, 2},   {"other", 1, 2, 9, 0},
    };
    for (const Case& c : cases) {
        ScopedEnv env(kKV3MemoryModelVariable, c.value);
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, c.version, c.kind), Status::success);
        fillRandom(writer, info, 4);
        PlanesetStream planes = makeStream(writer);
        KV3PlaneSource source;
        const BV_STATUS st = source.openPlanes(*planes.stream, planes.bytes.size(), info,
                                               planes.layout, c.requested);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // A built model of 0 marks a mode that openPlanes must reject with korvidStatusInvalid;
        // nothing else is checked for that case.
        if (c.built == 0) {
            EXPECT_EQ(st, Status::korvidStatusInvalid);
            continue;
        }
        ASSERT_EQ(st, Status::success);
        EXPECT_EQ(source.getMemoryModel(), c.built);
        // The store's table must report partial exactly when the built model is 3.
        EXPECT_EQ(source.getStore()->getTable().isPartial(), c.built == 3);
    }
}

TEST_F(KV3PlaneSourceTest, StreamBuffersGiveTheSameBytes)
{
    // Runs five layouts under modes 2 and 3, once with the buffer variable unset and once set to
    // "1", and requires identical records either way.
    const KV3ImageInfo info = makeInfo(300, 200, 3, 16, 3, true);
    for (auto [version, kind] : {std::pair{1, 0}, std::pair{1, 2}, std::pair{5, 0},
                                 std::pair{5, 2}, std::pair{1, 3}}) {
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, version, kind), Status::success);
        fillRandom(writer, info, 77, 10);
        PlanesetStream planes = makeStream(writer);
        for (std::int32_t mode : {2, 3}) {
            // loaded[0] collects records read without the buffer and loaded[1] those read with it,
            // both in the writer's block order.
            std::vector<std::vector<KV3SegmentRecord>> loaded[2];
            for (int on = 0; on < 2; ++on) {
                // Each pass opens a fresh source and client, and isBuffered confirms that the
                // reader kind followed the variable.
                ScopedEnv env(kKV3StreamBuffersVariable, on ? "1" : nullptr);
                KV3PlaneSource source;
                ASSERT_EQ(source.openPlanes(*planes.stream, planes.bytes.size(), info,
                                            planes.layout, mode),
                          Status::success);
                std::unique_ptr<KV3FilePlaneStoreClient> client;
                ASSERT_EQ(source.createClient(client), Status::success);
                EXPECT_EQ(client->getReader().isBuffered(), on == 1);
                for (std::uint64_t p = 0; p < writer.getOrder().getCount(); ++p) {
                    const KV3BlockId id = writer.getOrder().blockAt(p);
                    // 3 bands x 32 planes = 96 records per block, indexed as band x 32 + plane.
                    std::vector<KV3SegmentRecord> records(3 * 32);
                    ASSERT_EQ(client->loadBlock(id.subband, id.block, records), Status::success);
                    loaded[on].push_back(std::move(records));
                }
            }
            // Both passes must load the same number of blocks before records are compared
            // pairwise.
            ASSERT_EQ(loaded[0].size(), loaded[1].size());
            for (std::size_t i = 0; i < loaded[0].size(); ++i)
                for (std::size_t r = 0; r < 3 * 32; ++r) {
                    const KV3SegmentRecord& a = loaded[0][i][r];
                    const KV3SegmentRecord& b = loaded[1][i][r];
                    ASSERT_EQ(a.flags, b.flags);
                    ASSERT_EQ(a.data, b.data);
                    ASSERT_EQ(a.value, b.value);
                }
        }
    }
}

// A whole file: header packet and planeset through the container.
struct ContainerFile {
    // In-memory stream the container is written into; the tests keep the ContainerFile alive while
    // a container and source read from it.
    std::unique_ptr<BVIODynamicMemStream> stream = createMemoryStream();
};

// Writes the signature, the header packet, a planeset packet only when writer is non-null, and
// then the contents packet. A null writer yields an image with a header but no planeset. The plane
// data is generated from the distance between the planeset header and the plane data that
// planPlaneset reports, so it is produced after planning and before the packet is written.
ContainerFile writeFile(const KV3ImageInfo& info, const KV3PlaneWriter* writer,
                        std::int32_t version, std::int32_t kind)
{
    ContainerFile file;
    KV3ContainerWriter out(*file.stream);
    EXPECT_EQ(out.writeSignature(KorvidGeneration::KV3), Status::success);
    EXPECT_EQ(out.writeHeaderPacket(info), Status::success);
    if (writer) {
        const KV3PlanesetPlacement place = out.planPlaneset(info.imageId);
        std::vector<std::uint8_t> data;
        EXPECT_EQ(writer->writePlaneData(place.planeDataPosition - place.headerPosition, data),
                  Status::success);
        EXPECT_EQ(out.writePlanesetPacket(info.imageId, static_cast<std::uint8_t>(version),
                                          static_cast<std::uint8_t>(kind), data),
                  Status::success);
    }
    EXPECT_EQ(out.writeContentsPacket(0xFFFFFFFFu), Status::success);
    return file;
}

TEST_F(KV3PlaneSourceTest, WholeFileRoundTrip)
{
    // Writes all six layouts into full containers and reopens each one with the stream kept open
    // or not, under modes 2, 3 and 4, checking every stored segment.
    KV3ImageInfo info = makeInfo(70, 45, 2, 8, 2, true);
    info.imageId = 3;
    for (auto [version, kind] : {std::pair{1, 0}, std::pair{1, 2}, std::pair{1, 3},
                                 std::pair{5, 0}, std::pair{5, 2}, std::pair{5, 3}}) {
        KV3PlaneWriter writer;
        ASSERT_EQ(writer.initialize(info, version, kind), Status::success);
        writer.setRasterBlockCount(4);
        const SegmentMap expected = fillRandom(writer, info, 8);
        for (bool keepOpen : {false, true}) {
            for (std::int32_t mode : {2, 3, 4}) {
                SCOPED_TRACE(testing::Message() << "v" << version << " kind " << kind << " mode "
                                                << mode << " keep open " << keepOpen);
                ContainerFile file = writeFile(info, &writer, version, kind);
                KV3FileSimpleContainer container(*file.stream, keepOpen);
                ASSERT_EQ(container.open(), Status::success);
                const KV3HeaderPacket* header = nullptr;
                ASSERT_EQ(container.getImageHeader(info.imageId, header), Status::success);
                ASSERT_NE(header, nullptr);
                // The estimate is taken before open and must be unchanged after it. A second open
                // must fail with korvidBadContext.
                KV3FileSimplePlaneSource source(container, header->getImageInfo(), mode);
                const std::int64_t estimate = source.getMemoryEstimate();
                ASSERT_EQ(source.open(), Status::success);
                EXPECT_EQ(source.open(), Status::korvidBadContext);
                EXPECT_EQ(source.getMemoryEstimate(), estimate);
                // keepOpen decides whether the container leaves the stream open once it has opened
                // the image.
                EXPECT_EQ(file.stream->isOpen(), keepOpen);
                // Only mode 3 with version 1 kind 2 builds the partial table. Mode 4 stays full
                // because this small image is under the 2^28 threshold.
                EXPECT_EQ(source.getMemoryModel(),
                          mode == 3 && version == 1 && kind == 2 ? 3 : 2);
                // Reading needs the stream open, as a decoder keeps it.
                if (!file.stream->isOpen()) {
                    // The client reads through the same stream, so a stream the container closed
                    // is reopened before createClient.
                    ASSERT_EQ(file.stream->open(), Status::success);
                }
                std::unique_ptr<KV3FilePlaneStoreClient> client;
                ASSERT_EQ(source.createClient(client), Status::success);
                // 2 bands x 32 planes; records[b * 32 + pl] lines up with the writer's indexOf for
                // band b, plane pl.
                std::vector<KV3SegmentRecord> records(64);
                for (std::uint64_t p = 0; p < writer.getOrder().getCount(); ++p) {
                    const KV3BlockId id = writer.getOrder().blockAt(p);
                    ASSERT_EQ(client->loadBlock(id.subband, id.block, records), Status::success);
                    for (std::uint16_t b = 0; b < 2; ++b)
                        for (std::uint8_t pl = 0; pl < 32; ++pl) {
                            auto it = expected.find(writer.indexOf({id.subband, id.block, b, pl}));
                            const KV3SegmentRecord& rec = records[b * 32u + pl];
                            // A record must be present exactly when the writer stored a segment
                            // for that slot, and then its bytes, raw flag and value must match.
                            ASSERT_EQ(rec.isPresent(), it != expected.end());
                            if (it == expected.end())
                                continue;
                            ASSERT_EQ(rec.data, it->second.data);
                            ASSERT_EQ(rec.isRaw(), it->second.raw);
                            ASSERT_EQ(rec.value, *it->second.value);
                        }
                }
            }
        }
    }
}

TEST_F(KV3PlaneSourceTest, ImageWithoutPlaneset)
{
    KV3ImageInfo info = makeInfo(16, 16, 1, 8, 1);
    // The container has a header packet but no planeset packet for this image.
    ContainerFile file = writeFile(info, nullptr, 5, 0);
    KV3FileSimpleContainer container(*file.stream, true);
    ASSERT_EQ(container.open(), Status::success);
    KV3FileSimplePlaneSource source(container, info, 2);
    // Open fails with korvidBadContext and leaves the source closed, while the estimate still
    // reports the figure for zero plane data.
    EXPECT_EQ(source.open(), Status::korvidBadContext);
    EXPECT_FALSE(source.isOpen());
    EXPECT_EQ(source.getMemoryEstimate(), KV3PlaneSource::estimateMemory(info, 0));
}

} // namespace
} // namespace Brevant
