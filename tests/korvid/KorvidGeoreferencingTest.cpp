// Georeferencing of encoded Korvid files read back through the factory: the
// geo transform and the coordinate system both survive, nothing is made up
// for stages without them.

#include "core/GeoCoord.h"
#include "korvid/KorvidImageReader.h"
#include "korvid/KorvidImageStageManager.h"
#include "korvid/KorvidReaderTestSupport.h"
#include "metadata/MetadataDatabase.h"
#include "core/StandardMetadata.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Brevant {
namespace {

using namespace KorvidTest;

// Projected WKT given to the stage. After the round trip it is compared with EXPECT_STREQ, so the
// text must come through the encode byte for byte, not merely describe the same system.
constexpr const char* kUtm33 =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
    "6378137,298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"latitude_of_origin\",0],"
    "PARAMETER[\"central_meridian\",15],PARAMETER[\"scale_factor\",0.9996],"
    "PARAMETER[\"false_easting\",500000],PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
// Geographic WKT that differs from kUtm33. As the stale record beside a kUtm33 stage, it shows
// which of the two the reader keeps.
constexpr const char* kWgs84 =
    "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";

TEST(KorvidGeoreferencingTest, CoordinateSystemSurvivesTheEncode)
{
    // Each case encodes one file. generation and layoutVersion choose how the encoder writes it,
    // and georeferenced chooses between setGeoCoord and makeGeoCoordImplicit on the source.
    struct Case {
        const char* name;
        KorvidGeneration generation;
        std::int32_t layoutVersion;
        bool georeferenced;
        const char* wkt;          // the stage's; null for none
        const char* recordedWkt;  // a WKT record already in the stage's metadata
    };
    constexpr auto KV3 = KorvidGeneration::KV3;
    constexpr auto KV4 = KorvidGeneration::KV4;
    // The two no-wkt cases keep a transform without a coordinate system on both generations, and
    // implicit.kv4 has neither. So each checks that the reader reports only what was written.
    const Case cases[] = {
        {"utm.kv4", KV4, KV3EncoderOptions::kPipelined, true, kUtm33, nullptr},
        {"utm.kv3", KV3, KV3EncoderOptions::kSubbandMajor, true, kUtm33, nullptr},
        {"geographic.kv4", KV4, KV3EncoderOptions::kSubbandMajor, true, kWgs84, nullptr},
        // The stage's own coordinate system wins over a record it carries.
        {"same-record.kv4", KV4, KV3EncoderOptions::kPipelined, true, kUtm33, kUtm33},
        {"stale-record.kv4", KV4, KV3EncoderOptions::kPipelined, true, kUtm33, kWgs84},
        {"no-wkt.kv4", KV4, KV3EncoderOptions::kPipelined, true, nullptr, nullptr},
        {"no-wkt.kv3", KV3, KV3EncoderOptions::kPipelined, true, nullptr, nullptr},
        {"implicit.kv4", KV4, KV3EncoderOptions::kPipelined, false, nullptr, nullptr},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = makeStage(21, 13, 1, UINT8);
        if (c.georeferenced) {
            // Every value here is a sum of powers of two, so it survives the round trip in a
            // double exactly, and the checks below can use EXPECT_EQ with no tolerance.
            ASSERT_EQ(source->setGeoCoord(BVIGeoCoord(512345.5, 4987654.25, 2.5, -1.5, 0.0, 0.0, c.wkt)),
                      Status::success);
        } else {
            // No transform at all: the read-back stage must then report isGeoCoordImplicit as true
            // and hasWKT as false.
            source->makeGeoCoordImplicit();
        }
        BVIMetadataDatabase md;
        BVIStandardMetadata records(&md);
        // A record unrelated to georeferencing, checked at the end to show that only the WKT
        // record is taken out of the metadata.
        ASSERT_EQ(records.writeAsciiScalar("TEST::KEPT", "yes"), Status::success);
        if (c.recordedWkt) {
            // In stale-record.kv4 this record names kWgs84 while the stage holds kUtm33, yet the
            // read-back WKT must still equal c.wkt.
            ASSERT_EQ(records.writeAsciiScalar(StandardTag::wkt, c.recordedWkt), Status::success);
        }
        ASSERT_EQ(source->setMetadata(&md), Status::success);

        KV3EncoderOptions options;
        options.generation = c.generation;
        options.layoutVersion = c.layoutVersion;
        options.levels = 2;
        options.blockSize = 8;
        const std::string path = dir.file(c.name);
        ASSERT_EQ(KV3Encoder::encodeFile(*source, path, options), Status::success);

        // Starts as failure so that the assertion below passes only if openWithFactory overwrote
        // it.
        BV_STATUS status = Status::failure;
        auto stage = openWithFactory(path, false, status);
        ASSERT_EQ(status, Status::success);
        ASSERT_NE(stage, nullptr);
        EXPECT_EQ(stage->isGeoCoordImplicit(), !c.georeferenced);
        const BVIGeoCoord& geo = stage->getGeoCoord();
        if (c.georeferenced) {
            EXPECT_EQ(geo.getULX(), 512345.5);
            EXPECT_EQ(geo.getULY(), 4987654.25);
            EXPECT_EQ(geo.getXRes(), 2.5);
            EXPECT_EQ(geo.getYRes(), -1.5);
            EXPECT_EQ(geo.getXRot(), 0.0);
            EXPECT_EQ(geo.getYRot(), 0.0);
        }
        // In the no-wkt cases a transform exists but no WKT, and the reader must not supply one
        // from anywhere.
        ASSERT_EQ(geo.hasWKT(), c.wkt != nullptr);
        if (c.wkt) {
            EXPECT_STREQ(geo.getWKT(), c.wkt);
        }
        // The record became a property; the others stay.
        EXPECT_FALSE(stage->getMetadata().hasTag(StandardTag::wkt));
        EXPECT_TRUE(stage->getMetadata().hasTag("TEST::KEPT"));
    }
}

// Two images in one file, only the first with a WKT. Each stage the manager makes must carry its
// own transform and coordinate system, not the other's.
TEST(KorvidGeoreferencingTest, EveryImageOfAFileKeepsItsOwn)
{
    TempDir dir;
    auto west = makeStage(16, 12, 1, UINT8, 1);
    auto east = makeStage(16, 12, 1, UINT8, 2);
    ASSERT_EQ(west->setGeoCoord(BVIGeoCoord(1000.0, 2000.0, 1.0, -1.0, 0.0, 0.0, kUtm33)),
              Status::success);
    // West is 16 pixels wide at 1 unit per pixel, so an upper-left x of 1016 puts east directly
    // beside it. No WKT is given here.
    ASSERT_EQ(east->setGeoCoord(BVIGeoCoord(1016.0, 2000.0, 1.0, -1.0, 0.0, 0.0)), Status::success);
    BVIImageStage* const images[] = {west.get(), east.get()};
    const std::string path = dir.file("two.kv4");
    ASSERT_EQ(KV3Encoder::encodeImagesFile(images, nullptr, path, KV3EncoderOptions{}),
              Status::success);

    // Built directly rather than through the factory, so that its manager can hand out each image
    // by index.
    StageHandle<KorvidImageReader> reader(new KorvidImageReader());
    ASSERT_EQ(reader->create(BVFileSpec(path), false, KorvidMemoryUsage::LOW,
                             KorvidStreamUsage::TRANSIENT), Status::success);
    BVIImageStageManager* manager = reader->getManager();
    ASSERT_NE(manager, nullptr);
    // Indexed by image: the WKT expected for image 0, and none for image 1.
    const std::optional<const char*> expected[] = {kUtm33, std::nullopt};
    for (std::uint32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        BVIImageStage* raw = nullptr;
        ASSERT_EQ(manager->createImageStage(i, &raw), Status::success);
        StageHandle<BVIImageStage> image(raw);
        // The upper-left x tells the two images apart, so a stage given the wrong image's geo
        // coord fails here.
        EXPECT_EQ(image->getGeoCoord().getULX(), i == 0 ? 1000.0 : 1016.0);
        ASSERT_EQ(image->getGeoCoord().hasWKT(), expected[i].has_value());
        if (expected[i]) {
            EXPECT_STREQ(image->getGeoCoord().getWKT(), *expected[i]);
        }
    }
}

} // namespace
} // namespace Brevant
