/*
 * Tests the property handling of BVIGeoImageReader through TinyReader, a subclass that only has a
 * size and a pixel layout. One group turns standard metadata records into reader properties and
 * checks which records are removed. These properties are the layout, dynamic range, background and
 * no-data pixels, lookup table and geocoding. A second group copies the same properties between
 * readers, including from none and from a reader to itself. The last group reads world files next
 * to an image or from a stream. Each test first sets a state through initialize or the setters,
 * then checks the getters and whether the geocoding is implicit.
 */
#include "core/GeoCoord.h"
#include "core/GeoImageReader.h"
#include "core/PixelLookupTable.h"
#include "base/StatusCodes.h"
#include "io/FileSpec.h"
#include "io/MemoryStream.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"
#include "core/StandardMetadata.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;
namespace Tag = StandardTag;

namespace {

// Smallest reader there is: a size, a layout and nothing to decode.
class TinyReader : public BVIGeoImageReader {
public:
    // Size and layout go through the base-class setters, which is all these property tests need.
    TinyReader(std::uint32_t width, std::uint32_t height, const BVIPixel& layout)
    {
        setDimensions(width, height);
        setPixelProps(layout);
    }
    const char* getSourceName() const override { return "tiny"; }

protected:
    // The decoding hooks do nothing and report success, as no test here reads pixels.
    BV_STATUS beginDecode(const BVIPixel&, const BVIScene&) override { return Status::success; }
    BV_STATUS decodeStripInto(BVISceneBuffer&, const BVIScene&) override
    {
        return Status::success;
    }
    BV_STATUS endDecode() override { return Status::success; }
};

// Deleter for unique_ptr that calls release() instead of delete, since the readers are
// reference-counted objects.
struct Releaser {
    void operator()(BVIReferenceCountedObject* object) const { object->release(); }
};
using TinyPtr = std::unique_ptr<TinyReader, Releaser>;

// Every reader is 10 by 20 pixels, so its implicit geocoding puts the top edge at row 19.
TinyPtr makeReader(BVIColorSpace cs = MULTISPECTRAL, std::uint16_t bands = 4,
                   BVIDataType type = UINT16)
{
    return TinyPtr(new TinyReader(10, 20, BVIPixel(cs, bands, type)));
}

// Sample values as doubles, so pixels of any data type can be compared with a plain vector.
std::vector<double> values(const BVIPixel& pixel)
{
    std::vector<double> out;
    for (std::uint16_t i = 0; i < pixel.getNumSamples(); ++i)
        out.push_back(pixel.getSample(i).getValueAsDouble());
    return out;
}

// Tag names of all records in database order. It uses EXPECT, because gtest's ASSERT cannot be
// used in a function that returns a value.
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

// Adds one record holding every value in v. It returns void so that ASSERT_EQ, which returns from
// the function on failure, compiles here.
template <typename T>
void add(BVIMetadataDatabase& db, std::uint32_t tag, BVIMetadataDataType type,
         const std::vector<T>& v)
{
    ASSERT_EQ(db.addRecord(BVIMetadataRecord(tag, type, v.data(),
                                             static_cast<std::uint32_t>(v.size()))),
              Status::success);
}

// Every standard record a reader turns into a property, plus two it keeps.
BVIMetadataDatabase fullRecords()
{
    // Fourteen records in all. The tests expect every one except INPUT_NAME and MODIFICATIONS to
    // be consumed.
    BVIMetadataDatabase db;
    // The first test expects colorScheme 13 with dataType 0 to become RGBA with UINT8 samples. It
    // also expects window 256 at level 127.5 to give a range of 0 to 255.
    add<std::uint32_t>(db, Tag::colorScheme, BVI_METADATA_UINT32, {13});
    add<std::uint32_t>(db, Tag::dataType, BVI_METADATA_UINT32, {0});
    add<double>(db, Tag::dynamicRangeWindow, BVI_METADATA_FLOAT64, {256});
    add<double>(db, Tag::dynamicRangeLevel, BVI_METADATA_FLOAT64, {127.5});
    // A FLOAT64 background with a fraction and a value above 255, to see how it is narrowed into
    // each sample type.
    add<double>(db, Tag::defaultDataValue, BVI_METADATA_FLOAT64, {10.9, 20, 30, 300});
    // A UINT16 no-data pixel, one value per sample of a four-sample layout.
    add<std::uint16_t>(db, Tag::transparentDataValue, BVI_METADATA_UINT16, {1, 2, 3, 4});
    // Eight bytes with dimensions {4, 2}, from which the tests expect a two-entry table.
    const std::vector<std::uint8_t> lut = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::uint32_t dims[] = {4, 2};
    EXPECT_EQ(db.addRecord(BVIMetadataRecord("IMAGE::INPUT_LUT", BVI_METADATA_UINT8, lut.data(),
                                             2, dims)),
              Status::success);
    // Origin (500, 600) with resolutions 2 and 3 becomes ULX 500, ULY 600, XRes 2 and YRes -3: the
    // y resolution is stored negated.
    add<double>(db, Tag::xyOrigin, BVI_METADATA_FLOAT64, {500.0, 600.0});
    add<double>(db, Tag::xResolution, BVI_METADATA_FLOAT64, {2.0});
    add<double>(db, Tag::yResolution, BVI_METADATA_FLOAT64, {3.0});
    const char* wkt = "LOCAL_CS[\"t\"]";
    EXPECT_EQ(db.addRecord(BVIMetadataRecord(Tag::wkt, BVI_METADATA_ASCII, &wkt)),
              Status::success);
    const char* name = "source.kv3";
    EXPECT_EQ(db.addRecord(BVIMetadataRecord(Tag::inputName, BVI_METADATA_ASCII, &name)),
              Status::success);
    // Holds the reader's real width of 10; it is among the records that get removed.
    const std::uint32_t width = 10;
    EXPECT_EQ(db.addRecord(BVIMetadataRecord(Tag::width, BVI_METADATA_UINT32, &width)),
              Status::success);
    const char* mods = "CROPPED";
    EXPECT_EQ(db.addRecord(BVIMetadataRecord(Tag::modifications, BVI_METADATA_ASCII, &mods)),
              Status::success);
    return db;
}

using StageTest::TempDir;

// Compares all six terms exactly, since each expected value is copied from a record or a world
// file without arithmetic.
void expectGeo(const BVIGeoCoord& geo, double ulx, double uly, double xres, double yres,
               double xrot, double yrot)
{
    EXPECT_EQ(geo.getULX(), ulx);
    EXPECT_EQ(geo.getULY(), uly);
    EXPECT_EQ(geo.getXRes(), xres);
    EXPECT_EQ(geo.getYRes(), yres);
    EXPECT_EQ(geo.getXRot(), xrot);
    EXPECT_EQ(geo.getYRot(), yrot);
}

} // namespace

// ---- standard records to properties ----------------------------------------

TEST(ReaderProperties, FromOwnMetadataSetsEverythingAndRemovesTheRecords)
{
    auto reader = makeReader();
    const BVIMetadataDatabase records = fullRecords();
    // The records go into the reader's own metadata, so the call below reads from and removes from
    // the same database. The two true flags let the records replace the layout and the geocoding.
    ASSERT_EQ(reader->setMetadata(&records), Status::success);

    // The usual call: the reader's own records and its own layout.
    ASSERT_EQ(reader->setPropertiesFromMetadata(reader->getMetadata(), reader->getPixelProps(),
                                                true, true),
              Status::success);

    const BVIPixel& props = reader->getPixelProps();
    EXPECT_EQ(props.getColorSpace(), RGBA);
    EXPECT_EQ(props.getNumSamples(), 4);
    EXPECT_EQ(props.getCommonDataType(), UINT8);
    EXPECT_EQ(props.getSample(0).getPrecision(), 8);
    EXPECT_EQ(values(reader->getMinDynamicRange()), (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(values(reader->getMaxDynamicRange()), (std::vector<double>{255, 255, 255, 255}));

    // FLOAT64 background values land in UINT8 samples by value.
    ASSERT_NE(reader->getBackgroundPixel(), nullptr);
    // 10.9 becomes 10 and 300 becomes 255 in UINT8, per the expected values.
    EXPECT_EQ(values(*reader->getBackgroundPixel()), (std::vector<double>{10, 20, 30, 255}));
    EXPECT_EQ(reader->getBackgroundPixel()->getCommonDataType(), UINT8);
    ASSERT_NE(reader->getNoDataPixel(), nullptr);
    EXPECT_EQ(values(*reader->getNoDataPixel()), (std::vector<double>{1, 2, 3, 4}));

    // The {4, 2} record gives two entries in the new RGBA color space.
    ASSERT_NE(reader->getPixelLookupTable(), nullptr);
    EXPECT_EQ(reader->getPixelLookupTable()->getTableSize(), 2u);
    EXPECT_EQ(reader->getPixelLookupTable()->getColorSpace(), RGBA);

    // The origin, resolution and WKT records make the geocoding explicit.
    EXPECT_FALSE(reader->isGeoCoordImplicit());
    expectGeo(reader->getGeoCoord(), 500, 600, 2, -3, 0, 0);
    EXPECT_STREQ(reader->getGeoCoord().getWKT(), "LOCAL_CS[\"t\"]");

    // Only the two records with no property to feed remain, in their original order.
    EXPECT_EQ(names(reader->getMetadata()),
              (std::vector<std::string>{"IMAGE::INPUT_NAME", "IMAGE::MODIFICATIONS"}));
}

TEST(ReaderProperties, SwitchesOffKeepLayoutAndGeo)
{
    auto reader = makeReader(MULTISPECTRAL, 4, UINT16);
    const BVIGeoCoord geo(1, 2, 3, -4, 0, 0);
    ASSERT_EQ(reader->setGeoCoord(geo), Status::success);
    const BVIMetadataDatabase records = fullRecords();

    // With both flags false, the layout and geocoding stay as they were. Background, range and
    // table are still read from the records.
    ASSERT_EQ(reader->setPropertiesFromMetadata(records, reader->getPixelProps(), false, false),
              Status::success);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), MULTISPECTRAL);
    EXPECT_EQ(reader->getPixelProps().getCommonDataType(), UINT16);
    EXPECT_EQ(reader->getPixelProps().getSample(0).getPrecision(), 16);
    // The layout stays UINT16, but the range still comes from the window/level pair as 0 to 255.
    EXPECT_EQ(values(reader->getMaxDynamicRange()), (std::vector<double>{255, 255, 255, 255}));
    ASSERT_NE(reader->getBackgroundPixel(), nullptr);
    // In UINT16 samples, 300 fits and 10.9 loses only its fraction.
    EXPECT_EQ(values(*reader->getBackgroundPixel()), (std::vector<double>{10, 20, 30, 300}));
    // A UINT8 table does not fit UINT16 samples.
    EXPECT_EQ(reader->getPixelLookupTable(), nullptr);
    // The geocoding set before the call is left unchanged, and so is its explicit flag.
    EXPECT_EQ(reader->getGeoCoord(), geo);
    EXPECT_FALSE(reader->isGeoCoordImplicit());
}

TEST(ReaderProperties, MissingRecordsClearAndMakeGeoImplicit)
{
    // A grayscale UINT8 reader with every optional property set to 9, so the empty database has
    // something to clear.
    auto reader = makeReader(GRAYSCALE, 1, UINT8);
    BVIPixel value(GRAYSCALE, 1, UINT8);
    value.setAllFromDouble(9);
    ASSERT_EQ(reader->setBackgroundPixel(&value), Status::success);
    ASSERT_EQ(reader->setNoDataPixel(&value), Status::success);
    ASSERT_EQ(reader->setPixelLookupTable(&*std::make_unique<BVIPixelLookupTable>(value, 4)),
              Status::success);
    BVIPixel min = value;
    BVIPixel max = value;
    ASSERT_EQ(reader->setDynamicRange(min, max), Status::success);

    const BVIMetadataDatabase empty;
    // With both flags on, an empty database clears background, no-data and table. It resets the
    // range to the full UINT8 range and falls back to implicit geocoding.
    ASSERT_EQ(reader->setPropertiesFromMetadata(empty, reader->getPixelProps(), true, true),
              Status::success);
    EXPECT_EQ(reader->getBackgroundPixel(), nullptr);
    EXPECT_EQ(reader->getNoDataPixel(), nullptr);
    EXPECT_EQ(reader->getPixelLookupTable(), nullptr);
    EXPECT_EQ(values(reader->getMinDynamicRange()), (std::vector<double>{0}));
    EXPECT_EQ(values(reader->getMaxDynamicRange()), (std::vector<double>{255}));
    EXPECT_TRUE(reader->isGeoCoordImplicit());
    // Implicit geocoding for a 10 by 20 image: ULX 0, ULY 19 (height minus one), unit pixels, y
    // going down.
    expectGeo(reader->getGeoCoord(), 0, 19, 1, -1, 0, 0);
}

TEST(ReaderProperties, BadRangeRecordsFailTheLayoutAndChangeNothing)
{
    auto reader = makeReader(MULTISPECTRAL, 3, UINT16);
    BVIMetadataDatabase db;
    add<std::uint32_t>(db, Tag::colorScheme, BVI_METADATA_UINT32, {0});
    // Two window values for three samples cause the count mismatch.
    add<double>(db, Tag::dynamicRangeWindow, BVI_METADATA_FLOAT64, {1, 2});
    add<double>(db, Tag::dynamicRangeLevel, BVI_METADATA_FLOAT64, {1});
    ASSERT_EQ(reader->setMetadata(&db), Status::success);
    // The failed call leaves the layout unchanged and all three records in place.
    EXPECT_EQ(reader->setPropertiesFromMetadata(reader->getMetadata(), reader->getPixelProps(),
                                                true, true),
              Status::metadataCountError);
    EXPECT_EQ(reader->getPixelProps().getColorSpace(), MULTISPECTRAL);
    EXPECT_EQ(reader->getMetadata().getRecordCount(), 3u);

    // Without refining the same records only cost the range.
    EXPECT_EQ(reader->setPropertiesFromMetadata(reader->getMetadata(), reader->getPixelProps(),
                                                false, false),
              Status::success);
    // 65535 is the UINT16 maximum, the range left once the window/level pair is rejected.
    EXPECT_EQ(values(reader->getMaxDynamicRange()), (std::vector<double>{65535, 65535, 65535}));
    // All three records are removed, even though the range ones could not be used.
    EXPECT_EQ(reader->getMetadata().getRecordCount(), 0u);
}

// ---- copying from another image --------------------------------------------

TEST(ReaderProperties, CopyPropertiesFromCopiesEverything)
{
    auto source = makeReader(RGB, 3, SINT16);
    // Each property is set to differ from the copy's defaults, so each one can be seen to
    // transfer.
    source->setDimensions(123, 45);
    source->setMagnificationRange(1.0 / 64, 8.0);
    BVIPixel min(RGB, 3, SINT16);
    BVIPixel max(RGB, 3, SINT16);
    min.setAllFromDouble(-100);
    max.setAllFromDouble(900);
    ASSERT_EQ(source->setDynamicRange(min, max), Status::success);
    BVIPixel background(RGB, 3, SINT16);
    background.setAllFromDouble(-7);
    ASSERT_EQ(source->setBackgroundPixel(&background), Status::success);
    BVIPixel noData(RGB, 3, SINT16);
    noData.setAllFromDouble(-32768);
    ASSERT_EQ(source->setNoDataPixel(&noData), Status::success);
    BVIPixelLookupTable table(BVIPixel(RGB, 3, SINT16), 5);
    ASSERT_EQ(source->setPixelLookupTable(&table), Status::success);
    const BVIGeoCoord geo(10, 20, 0.5, -0.5, 0.1, 0.2, "GEOGCS[\"g\"]");
    ASSERT_EQ(source->setGeoCoord(geo), Status::success);
    const BVIMetadataDatabase records = fullRecords();
    ASSERT_EQ(source->setMetadata(&records), Status::success);

    auto copy = makeReader(GRAYSCALE, 1, UINT8);
    // Size, layout, range, background, no-data, table, geocoding and magnification range all come
    // from the source.
    ASSERT_EQ(copy->copyPropertiesFrom(source.get()), Status::success);
    EXPECT_EQ(copy->getWidth(), 123u);
    EXPECT_EQ(copy->getHeight(), 45u);
    EXPECT_EQ(copy->getPixelProps().checkSameLayout(source->getPixelProps(), true),
              Status::success);
    // The range comes after the pixel properties, which would reset it.
    EXPECT_EQ(values(copy->getMinDynamicRange()), (std::vector<double>{-100, -100, -100}));
    EXPECT_EQ(values(copy->getMaxDynamicRange()), (std::vector<double>{900, 900, 900}));
    ASSERT_NE(copy->getBackgroundPixel(), nullptr);
    EXPECT_EQ(values(*copy->getBackgroundPixel()), (std::vector<double>{-7, -7, -7}));
    ASSERT_NE(copy->getNoDataPixel(), nullptr);
    EXPECT_EQ(values(*copy->getNoDataPixel()), (std::vector<double>{-32768, -32768, -32768}));
    ASSERT_NE(copy->getPixelLookupTable(), nullptr);
    EXPECT_EQ(copy->getPixelLookupTable()->getTableSize(), 5u);
    EXPECT_EQ(copy->getGeoCoord(), geo);
    EXPECT_FALSE(copy->isGeoCoordImplicit());
    EXPECT_EQ(copy->getMinMagnification(), 1.0 / 64);
    EXPECT_EQ(copy->getMaxMagnification(), 8.0);
    // The copy's metadata holds only the source's non-standard records.
    EXPECT_EQ(names(copy->getMetadata()),
              (std::vector<std::string>{"IMAGE::INPUT_NAME", "IMAGE::MODIFICATIONS"}));
    // The source keeps its own records.
    EXPECT_EQ(source->getMetadata().getRecordCount(), records.getRecordCount());
}

TEST(ReaderProperties, CopyPropertiesFromImplicitAndAbsent)
{
    auto source = makeReader();
    source->setDimensions(7, 31);
    // The source has implicit geocoding for a height of 31 and no background.
    source->makeGeoCoordImplicit();
    BVIPixel background(MULTISPECTRAL, 4, UINT16);

    auto copy = makeReader();
    ASSERT_EQ(copy->setBackgroundPixel(&background), Status::success);
    ASSERT_EQ(copy->setGeoCoord(BVIGeoCoord(5, 5, 5, -5, 0, 0)), Status::success);
    // An implicit source makes the copy implicit, recomputed for height 31 as ULY 30. The source's
    // missing background clears the copy's background.
    ASSERT_EQ(copy->copyPropertiesFrom(source.get()), Status::success);
    EXPECT_TRUE(copy->isGeoCoordImplicit());
    expectGeo(copy->getGeoCoord(), 0, 30, 1, -1, 0, 0);
    EXPECT_EQ(copy->getBackgroundPixel(), nullptr);

    // No source: only the metadata is emptied.
    const BVIMetadataDatabase records = fullRecords();
    ASSERT_EQ(copy->setMetadata(&records), Status::success);
    ASSERT_EQ(copy->copyPropertiesFrom(nullptr), Status::success);
    EXPECT_EQ(copy->getMetadata().getRecordCount(), 0u);
    // Width and implicit geocoding from the earlier copy stay.
    EXPECT_EQ(copy->getWidth(), 7u);
    EXPECT_TRUE(copy->isGeoCoordImplicit());

    // Onto itself: properties stay, standard records go.
    ASSERT_EQ(source->setMetadata(&records), Status::success);
    BVIPixel max(MULTISPECTRAL, 4, UINT16);
    max.setAllFromDouble(1000);
    ASSERT_EQ(source->setDynamicRange(source->getMinDynamicRange(), max), Status::success);
    // Onto itself, the 1000 maximum stays and the twelve consumed records are dropped, leaving
    // two.
    ASSERT_EQ(source->copyPropertiesFrom(source.get()), Status::success);
    EXPECT_EQ(values(source->getMaxDynamicRange()), (std::vector<double>{1000, 1000, 1000, 1000}));
    EXPECT_EQ(source->getMetadata().getRecordCount(), 2u);
}

// ---- world files -----------------------------------------------------------

TEST(GeoImageReader, InitializeStoresTheSwitchAndEmptiesMetadata)
{
    auto reader = makeReader();
    // A new reader uses world files by default.
    EXPECT_TRUE(reader->usesWorldFile());
    const BVIMetadataDatabase records = fullRecords();
    ASSERT_EQ(reader->setMetadata(&records), Status::success);
    // initialize(false) switches world files off and empties the metadata; a later
    // initialize(true) switches them back on.
    ASSERT_EQ(reader->initialize(false), Status::success);
    EXPECT_FALSE(reader->usesWorldFile());
    EXPECT_EQ(reader->getMetadata().getRecordCount(), 0u);
    ASSERT_EQ(reader->initialize(true), Status::success);
    EXPECT_TRUE(reader->usesWorldFile());
}

TEST(GeoImageReader, PickUpWorldFileByName)
{
    TempDir dir;
    // In these cases TIF pairs with TFW and, further down, png pairs with pgw. An upper-case image
    // name finds an upper-case world file.
    const std::string withWorld = dir.file("photo.TIF", "image");
    // The expected geocoding reads these six lines as XRes 2, YRot 0.5, XRot 0.25, YRes -3, ULX
    // 1000 and ULY 2000.
    dir.file("photo.TFW", "2.0\n0.5\n0.25\n-3.0\n1000.0\n2000.0\n");
    const std::string withoutWorld = dir.file("plain.tif", "image");
    const std::string brokenWorld = dir.file("broken.tif", "image");
    // Only five numbers, which gives a read error.
    dir.file("broken.tfw", "2.0 0.0 0.0 -2.0 1000.0\n");

    struct Case {
        const char* what;
        // Refers to the strings above, which live until the end of the test.
        const std::string& image;
        bool enabled;
        // With onlyIfEnabled false, pickUpWorldFile looks for the file even after
        // initialize(false).
        bool onlyIfEnabled;
        BV_STATUS status;
        bool found;
        bool changed;
    };
    const Case cases[] = {
        {"found", withWorld, true, true, Status::success, true, true},
        {"not found", withoutWorld, true, true, Status::success, false, false},
        {"switched off", withWorld, false, true, Status::success, false, false},
        {"switched off but forced", withWorld, false, false, Status::success, true, true},
        {"five numbers", brokenWorld, true, true, Status::fileReadError, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto reader = makeReader();
        ASSERT_EQ(reader->initialize(c.enabled), Status::success);
        reader->makeGeoCoordImplicit();
        ASSERT_EQ(reader->setGeoCoord(BVIGeoCoord(1, 2, 3, -4, 0, 0, "LOCAL_CS[\"w\"]")),
                  Status::success);
        // The reader is marked implicit again after setGeoCoord. An unchanged reader must then
        // still report implicit, while a found world file must clear the flag.
        reader->makeGeoCoordImplicit();
        const BVIGeoCoord before = reader->getGeoCoord();

        // found starts opposite to the expected value, so the check fails unless the call writes
        // it.
        bool found = !c.found;
        EXPECT_EQ(reader->pickUpWorldFile(BVFileSpec(c.image), found, c.onlyIfEnabled), c.status);
        EXPECT_EQ(found, c.found);
        if (c.changed) {
            // When found, the six numbers replace the geocoding and make it explicit.
            expectGeo(reader->getGeoCoord(), 1000, 2000, 2, -3, 0.25, 0.5);
            EXPECT_FALSE(reader->isGeoCoordImplicit());
        } else {
            EXPECT_EQ(reader->getGeoCoord(), before);
            EXPECT_TRUE(reader->isGeoCoordImplicit());
        }
    }
}

TEST(GeoImageReader, WorldFileKeepsTheCoordinateSystem)
{
    TempDir dir;
    const std::string image = dir.file("map.png", "image");
    // Six numbers on one line, separated by spaces, are accepted as well.
    dir.file("map.pgw", "1 0 0 -1 10 20");
    auto reader = makeReader();
    ASSERT_EQ(reader->initialize(true), Status::success);
    ASSERT_EQ(reader->setGeoCoord(BVIGeoCoord(0, 0, 5, -5, 0, 0, "LOCAL_CS[\"w\"]")),
              Status::success);
    bool found = false;
    ASSERT_EQ(reader->pickUpWorldFile(BVFileSpec(image), found, true), Status::success);
    EXPECT_TRUE(found);
    // The world file sets all six numbers, but the WKT set earlier remains.
    expectGeo(reader->getGeoCoord(), 10, 20, 1, -1, 0, 0);
    EXPECT_STREQ(reader->getGeoCoord().getWKT(), "LOCAL_CS[\"w\"]");
}

TEST(GeoImageReader, PickUpWorldFileFromStream)
{
    struct Case {
        const char* what;
        std::string text;
        bool enabled;
        BV_STATUS status;
        bool found;
    };
    const Case cases[] = {
        {"six numbers", "4 0 0 -4 100 200", true, Status::success, true},
        {"five numbers", "4 0 0 -4 100", true, Status::fileReadError, false},
        {"switched off", "4 0 0 -4 100 200", false, Status::success, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An in-memory stream that holds the world file text.
        BVIODynamicMemStream stream;
        ASSERT_EQ(stream.initialize(64, 2.0f), Status::success);
        ASSERT_EQ(stream.open(), Status::success);
        // write returns the number of bytes written, which must equal the text length.
        ASSERT_EQ(stream.write(reinterpret_cast<const std::uint8_t*>(c.text.data()),
                               static_cast<std::uint32_t>(c.text.size())),
                  c.text.size());

        auto reader = makeReader();
        ASSERT_EQ(reader->initialize(c.enabled), Status::success);
        reader->makeGeoCoordImplicit();
        const BVIGeoCoord before = reader->getGeoCoord();
        bool found = !c.found;
        // The same status and found rules as for a named file apply, read from the stream instead
        // of a file beside an image.
        EXPECT_EQ(reader->pickUpWorldFile(stream, found, true), c.status);
        EXPECT_EQ(found, c.found);
        if (c.found) {
            expectGeo(reader->getGeoCoord(), 100, 200, 4, -4, 0, 0);
            EXPECT_FALSE(reader->isGeoCoordImplicit());
        } else {
            EXPECT_EQ(reader->getGeoCoord(), before);
            EXPECT_TRUE(reader->isGeoCoordImplicit());
        }
    }
}
