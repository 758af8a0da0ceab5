// The encoder's spool writes the same planeset the in-memory plane writer
// makes from the same segments, and refuses what does not fit the image.

#include "korvid/KV3ContainerTestFiles.h"

#include "base/StatusCodes.h"
#include "korvid/encode/KV3EncoderSpool.h"
#include "korvid/planes/KV3PlaneWriter.h"
#include "korvid/container/KV3Writer.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace Brevant {
namespace {

using KV3Test::Bytes;
using KV3Test::bytesOf;

// computeSubbandTable fills info.subbands, which the tests below walk. EXPECT is used here because
// an ASSERT cannot return a value.
KV3ImageInfo spoolInfo()
{
    KV3ImageInfo info = KV3Test::makeInfo(0, 50, 30, 2, 8, 2);
    EXPECT_EQ(computeSubbandTable(info), Status::success);
    return info;
}

TEST(KV3EncoderSpoolTest, WritesWhatThePlaneWriterWrites)
{
    const KV3ImageInfo info = spoolInfo();
    // Each layout version and kind is run separately, and both writers are given the same one.
    for (std::int32_t version : {1, 5})
        for (std::int32_t kind : {0, 2}) {
            SCOPED_TRACE(testing::Message() << "layout " << version << "/" << kind);
            KV3EncoderSpool spool;
            ASSERT_EQ(spool.initialize(info, version, kind, ""), Status::success);
            KV3PlaneWriter planes;
            ASSERT_EQ(planes.initialize(info, version, kind), Status::success);
            // Random planes of random blocks, put in coding order (not file order).
            std::mt19937 rng(static_cast<unsigned>(version * 10 + kind));
            for (std::uint32_t s = 0; s < info.subbands.size(); ++s) {
                const KV3SubbandInfo& sb = info.subbands[s];
                for (std::uint32_t block = 0; block < sb.blockRows * sb.blockColumns; ++block)
                    for (std::uint16_t band = 0; band < info.numBands; ++band) {
                        std::vector<KV3EncodedPlane> coded;
                        for (std::uint8_t plane = 0; plane < 32; ++plane) {
                            // Roughly one plane in three is kept, so a block may have any set of
                            // planes, including none.
                            if (rng() % 3 != 0)
                                continue;
                            // The raw flag is set about a quarter of the time, and the payload is
                            // 0..39 random bytes; zero-length payloads occur too.
                            KV3EncodedPlane p{band, plane, rng() % 4 == 0, Bytes(rng() % 40, 0)};
                            for (auto& byte : p.data)
                                byte = static_cast<std::uint8_t>(rng());
                            // The plane writer receives each segment one at a time, keyed by
                            // subband, block, band and plane.
                            ASSERT_EQ(planes.setSegment({static_cast<std::uint8_t>(s), block, band, plane},
                                                        KV3PlaneSegment{p.data, p.raw, {}}),
                                      Status::success);
                            coded.push_back(std::move(p));
                        }
                        // The spool instead gets all of a block and band's planes in one call, in
                        // the order they were coded.
                        ASSERT_EQ(spool.put(static_cast<std::uint8_t>(s), block, band, coded), Status::success);
                    }
            }
            auto expected = createMemoryStream();
            KV3ContainerWriter expectedWriter(*expected);
            ASSERT_EQ(expectedWriter.writeSignature(KorvidGeneration::KV4), Status::success);
            const KV3PlanesetPlacement place = expectedWriter.planPlaneset(0);
            Bytes data;
            // The plane data is built relative to the distance between the packet header and the
            // start of the plane data, as the container writer planned it for planeset 0.
            ASSERT_EQ(planes.writePlaneData(place.planeDataPosition - place.headerPosition, data), Status::success);
            ASSERT_EQ(expectedWriter.writePlanesetPacket(0, static_cast<std::uint8_t>(version),
                                                         static_cast<std::uint8_t>(kind), data),
                      Status::success);

            auto out = createMemoryStream();
            KV3ContainerWriter writer(*out);
            ASSERT_EQ(writer.writeSignature(KorvidGeneration::KV4), Status::success);
            // The spool does in this one call what the plane writer and container steps above did
            // by hand, and the result must be byte-identical.
            ASSERT_EQ(spool.writePlaneset(0, writer), Status::success);
            EXPECT_EQ(bytesOf(*out), bytesOf(*expected));
        }
}

TEST(KV3EncoderSpoolTest, RefusesWhatDoesNotFit)
{
    const KV3ImageInfo info = spoolInfo();
    KV3EncoderSpool unready;
    // A put before initialize is a context error, not an argument error.
    EXPECT_EQ(unready.put(0, 0, 0, {}), Status::korvidBadContext);
    // Layout kind 3 and layout version 2 are each refused at initialize.
    EXPECT_EQ(unready.initialize(info, 1, 3, ""), Status::korvidBadArgument);
    EXPECT_EQ(unready.initialize(info, 2, 0, ""), Status::korvidBadArgument);

    KV3EncoderSpool spool;
    // Initialize succeeds even though the directory does not exist.
    ASSERT_EQ(spool.initialize(info, 5, 0, "/no/such/directory"), Status::success);
    // Block index equal to this count is one past the last block of subband 0.
    const std::uint32_t blocks = info.subbands[0].blockRows * info.subbands[0].blockColumns;
    const std::vector<KV3EncodedPlane> one{{0, 3, false, {1, 2}}};
    const std::vector<KV3EncodedPlane> twice{{0, 3, false, {1}}, {0, 3, false, {2}}};
    const std::vector<KV3EncodedPlane> plane32{{0, 32, false, {1}}};
    struct Case {
        const char* name;
        std::uint8_t subband;
        std::uint32_t block;
        std::uint16_t band;
        // Held by reference to the named vectors above, which outlive the loop.
        const std::vector<KV3EncodedPlane>& planes;
    };
    // Each case is a put that must be refused; its label names the part of the put that does not
    // fit.
    const Case cases[] = {
        {"subband", static_cast<std::uint8_t>(info.subbands.size()), 0, 0, one},
        {"block", 0, blocks, 0, one},
        {"band", 0, 0, 2, one},
        {"plane of another band", 0, 0, 1, one},
        {"plane twice", 0, 0, 0, twice},
        {"plane 32", 0, 0, 0, plane32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spool.put(c.subband, c.block, c.band, c.planes), Status::korvidBadArgument);
    }
    // This succeeds after the refused "plane twice" put for the same subband, block and band, so a
    // refused put leaves that slot free.
    ASSERT_EQ(spool.put(0, 0, 0, one), Status::success);
    // A second put to a slot that is already filled is refused.
    EXPECT_EQ(spool.put(0, 0, 0, one), Status::korvidBadArgument);
}

} // namespace
} // namespace Brevant
