/*
 * Exercises BVIMetadataDatabase through its public calls: adding records, looking them up by tag
 * name, tag number or index, removing them, merging one database into another, and copying whole
 * databases. Small helpers build uint32 scalar records and fill a database from a list of tag
 * names. The names helper reads tags back through getRecordAt, so each test can compare the stored
 * order as a plain list of strings. Failing lookups are given a non-null sentinel as their out
 * pointer, which shows that the call resets it to null rather than leaving it alone. Tests with
 * several cases rebuild the database for each case, so removals in one case do not carry into the
 * next.
 */
#include "base/StatusCodes.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Brevant;

namespace {

// Builds a scalar uint32 record from tag text. The constructor gets the address of this by-value
// parameter, so the returned record is usable only because the record copies the value, which
// StoresCopies checks.
BVIMetadataRecord u32Record(const char* name, std::uint32_t value)
{
    return BVIMetadataRecord(name, BVI_METADATA_UINT32, &value);
}

// Reads a record's scalar as uint32. The type is not checked, so callers must pass only records
// built as BVI_METADATA_UINT32 scalars.
std::uint32_t u32Value(const BVIMetadataRecord* record)
{
    return *static_cast<const std::uint32_t*>(record->getScalarData());
}

// Tag names in stored order.
std::vector<std::string> names(const BVIMetadataDatabase& db)
{
    std::vector<std::string> out;
    // Indexes run from 0 to getRecordCount() - 1, the range getRecordAt accepts, so each call is
    // expected to succeed and fill r before it is read.
    for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
        const BVIMetadataRecord* r = nullptr;
        EXPECT_EQ(db.getRecordAt(i, r), Status::success);
        out.emplace_back(r->getTagName());
    }
    return out;
}

// Adds one uint32 record per tag, in list order, with values 0, 1, 2 and so on. For {"A::a",
// "B::b"}, A::a holds 0 and B::b holds 1. An add that fails is reported but does not stop the
// loop.
BVIMetadataDatabase makeDatabase(const std::vector<std::string>& tags)
{
    BVIMetadataDatabase db;
    std::uint32_t value = 0;
    for (const auto& tag : tags)
        EXPECT_EQ(db.addRecord(u32Record(tag.c_str(), value++)), Status::success);
    return db;
}

// A non-null address that is never dereferenced. Tests store it in an out pointer before a lookup,
// so a null afterwards proves the call cleared it.
const BVIMetadataRecord* const kSentinel = reinterpret_cast<const BVIMetadataRecord*>(0x10);

} // namespace

// An empty database reports no records and finds nothing by index, name or number. Removing an
// absent tag fails with tagNotFound, yet clearing the empty database still succeeds.
TEST(MetadataDatabase, EmptyDatabase)
{
    BVIMetadataDatabase db;
    EXPECT_EQ(db.getRecordCount(), 0u);
    const BVIMetadataRecord* r = kSentinel;
    EXPECT_EQ(db.getRecordAt(0, r), Status::tagNotFound);
    EXPECT_EQ(r, nullptr);
    EXPECT_FALSE(db.hasTag("IMAGE::WIDTH"));
    EXPECT_FALSE(db.hasTag(113u));
    EXPECT_EQ(db.removeRecord("IMAGE::WIDTH"), Status::tagNotFound);
    EXPECT_EQ(db.removeAllRecords(), Status::success);
}

// A record created with number 113 is found both under its table name IMAGE::WIDTH and under the
// number. A name that is not in the tag table can still be stored and found. Name lookup is exact,
// so a different case, a prefix or a null name all miss.
TEST(MetadataDatabase, AddAndFindByNameAndNumber)
{
    BVIMetadataDatabase db;
    const std::uint32_t width = 640;
    ASSERT_EQ(db.addRecord(BVIMetadataRecord(113u, BVI_METADATA_UINT32, &width)),
              Status::success);
    ASSERT_EQ(db.addRecord(u32Record("NITF::IM001::NROWS", 480)), Status::success);

    struct Case {
        const char* label;
        bool byNumber;
        const char* name;
        std::uint32_t number;
        bool found;
        std::uint32_t value;
    };
    // The number cases miss for different reasons: 114 is not stored, 136 has no tag-table entry,
    // and 1 maps to an empty name in the table.
    const Case cases[] = {
        {"name", false, "IMAGE::WIDTH", 0, true, 640},
        {"number", true, nullptr, 113, true, 640},
        {"name outside the table", false, "NITF::IM001::NROWS", 0, true, 480},
        {"case differs", false, "image::width", 0, false, 0},
        {"prefix only", false, "IMAGE::WIDT", 0, false, 0},
        {"null name", false, nullptr, 0, false, 0},
        {"number of an absent tag", true, nullptr, 114, false, 0},
        {"number not in the table", true, nullptr, 136, false, 0},
        {"reserved number", true, nullptr, 1, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Reset for each case so that a miss which leaves r untouched shows up, instead of passing
        // on a null left over from an earlier case.
        const BVIMetadataRecord* r = kSentinel;
        BV_STATUS status = 0;
        if (c.byNumber) {
            EXPECT_EQ(db.hasTag(c.number), c.found);
            status = db.getRecord(c.number, r);
        } else {
            EXPECT_EQ(db.hasTag(c.name), c.found);
            status = db.getRecord(c.name, r);
        }
        if (c.found) {
            EXPECT_EQ(status, Status::success);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(u32Value(r), c.value);
        } else {
            EXPECT_EQ(status, Status::tagNotFound);
            EXPECT_EQ(r, nullptr);
        }
    }
}

// Adding a tag that is already present returns duplicateTag, whether the record comes from a named
// const or a temporary. The first value, 1, stays in place and is not replaced.
TEST(MetadataDatabase, DuplicateAddKeepsFirstRecord)
{
    BVIMetadataDatabase db;
    ASSERT_EQ(db.addRecord(u32Record("IMAGE::WIDTH", 1)), Status::success);
    const BVIMetadataRecord second = u32Record("IMAGE::WIDTH", 2);
    EXPECT_EQ(db.addRecord(second), Status::duplicateTag);
    EXPECT_EQ(db.addRecord(u32Record("IMAGE::WIDTH", 3)), Status::duplicateTag);
    EXPECT_EQ(db.getRecordCount(), 1u);
    const BVIMetadataRecord* r = nullptr;
    ASSERT_EQ(db.getRecord("IMAGE::WIDTH", r), Status::success);
    EXPECT_EQ(u32Value(r), 1u);
}

// The stored record is a separate object with its own value storage, so the caller's record may be
// destroyed after addRecord.
TEST(MetadataDatabase, StoresCopies)
{
    BVIMetadataDatabase db;
    const BVIMetadataRecord original = u32Record("IMAGE::HEIGHT", 50);
    ASSERT_EQ(db.addRecord(original), Status::success);
    const BVIMetadataRecord* r = nullptr;
    ASSERT_EQ(db.getRecord("IMAGE::HEIGHT", r), Status::success);
    EXPECT_NE(r, &original);
    EXPECT_NE(r->getScalarData(), original.getScalarData());
}

// With three records only indices 0 to 2 succeed. Every index from 3 up to the largest uint32
// reports tagNotFound and clears the out pointer.
TEST(MetadataDatabase, GetRecordAtBounds)
{
    const BVIMetadataDatabase db = makeDatabase({"A::a", "B::b", "C::c"});
    struct Case {
        std::uint32_t index;
        const char* name;  // null: out of range
    };
    const Case cases[] = {
        {0, "A::a"}, {2, "C::c"}, {3, nullptr}, {4, nullptr}, {0xFFFFFFFFu, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const BVIMetadataRecord* r = kSentinel;
        if (c.name) {
            EXPECT_EQ(db.getRecordAt(c.index, r), Status::success);
            ASSERT_NE(r, nullptr);
            EXPECT_STREQ(r->getTagName(), c.name);
        } else {
            EXPECT_EQ(db.getRecordAt(c.index, r), Status::tagNotFound);
            EXPECT_EQ(r, nullptr);
        }
    }
}

// Removing any one of three records keeps the other two in their original relative order. A
// missing name or a null name changes nothing and reports tagNotFound.
TEST(MetadataDatabase, RemoveClosesTheGap)
{
    struct Case {
        const char* removed;
        BV_STATUS status;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"A::a", Status::success, {"B::b", "C::c"}},
        {"B::b", Status::success, {"A::a", "C::c"}},
        {"C::c", Status::success, {"A::a", "B::b"}},
        {"D::d", Status::tagNotFound, {"A::a", "B::b", "C::c"}},
        {nullptr, Status::tagNotFound, {"A::a", "B::b", "C::c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed ? c.removed : "(null)");
        // Rebuilt for each case so every removal starts from the same three records.
        BVIMetadataDatabase db = makeDatabase({"A::a", "B::b", "C::c"});
        EXPECT_EQ(db.removeRecord(c.removed), c.status);
        EXPECT_EQ(names(db), c.left);
    }
}

// Removal by number resolves 113 to IMAGE::WIDTH through the tag table. A second removal, and a
// number with no table entry, both fail with tagNotFound.
TEST(MetadataDatabase, RemoveByNumber)
{
    BVIMetadataDatabase db = makeDatabase({"IMAGE::WIDTH", "IMAGE::HEIGHT"});
    EXPECT_EQ(db.removeRecord(113u), Status::success);
    EXPECT_EQ(db.removeRecord(113u), Status::tagNotFound);
    EXPECT_EQ(db.removeRecord(136u), Status::tagNotFound);
    EXPECT_EQ(names(db), std::vector<std::string>{"IMAGE::HEIGHT"});
}

TEST(MetadataDatabase, SettingATagTwiceKeepsTheLastValue)
{
    BVIMetadataDatabase db = makeDatabase({"A::a", "B::b"});
    // addRecord refuses duplicates, so changing a value takes a remove followed by an add.
    // tagNotFound is accepted so the same two steps work whether or not the tag exists. Each
    // re-added record goes to the end, which gives the order B::b, A::a and the value 8.
    for (std::uint32_t value : {7u, 8u}) {
        const BV_STATUS removed = db.removeRecord("A::a");
        EXPECT_TRUE(removed == Status::success || removed == Status::tagNotFound);
        ASSERT_EQ(db.addRecord(u32Record("A::a", value)), Status::success);
    }
    EXPECT_EQ(names(db), (std::vector<std::string>{"B::b", "A::a"}));
    const BVIMetadataRecord* r = nullptr;
    ASSERT_EQ(db.getRecord("A::a", r), Status::success);
    EXPECT_EQ(u32Value(r), 8u);
}

// A pointer from getRecord must keep pointing at the same record, with the same name and value,
// after 200 more adds. This means the database must not relocate existing records as it grows.
TEST(MetadataDatabase, RecordPointersSurviveLaterAdds)
{
    BVIMetadataDatabase db = makeDatabase({"A::a"});
    const BVIMetadataRecord* first = nullptr;
    ASSERT_EQ(db.getRecord("A::a", first), Status::success);
    for (std::uint32_t i = 0; i < 200; ++i)
        ASSERT_EQ(db.addRecord(u32Record(("N::" + std::to_string(i)).c_str(), i)),
                  Status::success);
    EXPECT_STREQ(first->getTagName(), "A::a");
    EXPECT_EQ(u32Value(first), 0u);
    EXPECT_EQ(db.getRecordCount(), 201u);
}

// addAllRecords appends the source's records in the source's order, and it is all or nothing. A
// clash on any source record, whether the first or the last, returns duplicateTag and leaves the
// target exactly as it was. Each case also checks that the source is unchanged.
TEST(MetadataDatabase, AddAllRecords)
{
    struct Case {
        const char* label;
        std::vector<std::string> target;
        std::vector<std::string> source;
        BV_STATUS status;
        std::vector<std::string> result;
    };
    const Case cases[] = {
        {"into empty", {}, {"A::a", "B::b"}, Status::success, {"A::a", "B::b"}},
        {"appends in order", {"Z::z"}, {"B::b", "A::a"}, Status::success,
         {"Z::z", "B::b", "A::a"}},
        {"empty source", {"Z::z"}, {}, Status::success, {"Z::z"}},
        {"clash on the last record adds nothing", {"Z::z"}, {"A::a", "B::b", "Z::z"},
         Status::duplicateTag, {"Z::z"}},
        {"clash on the first record adds nothing", {"A::a"}, {"A::a", "B::b"},
         Status::duplicateTag, {"A::a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BVIMetadataDatabase target = makeDatabase(c.target);
        const BVIMetadataDatabase source = makeDatabase(c.source);
        EXPECT_EQ(target.addAllRecords(source), c.status);
        EXPECT_EQ(names(target), c.result);
        EXPECT_EQ(names(source), c.source);
    }
}

// Merging a database into itself clashes on each of its own tags, so it returns duplicateTag and
// leaves both records in place.
TEST(MetadataDatabase, AddAllRecordsIntoItself)
{
    BVIMetadataDatabase db = makeDatabase({"A::a", "B::b"});
    EXPECT_EQ(db.addAllRecords(db), Status::duplicateTag);
    EXPECT_EQ(names(db), (std::vector<std::string>{"A::a", "B::b"}));
}

// Replacing one database's contents with another's takes a clear before the merge. Without
// removeAllRecords, the shared B::b would make addAllRecords fail with duplicateTag and, as
// AddAllRecords shows, add nothing at all.
TEST(MetadataDatabase, AdoptingASourcesMetadata)
{
    const BVIMetadataDatabase source = makeDatabase({"A::a", "B::b"});
    BVIMetadataDatabase stage = makeDatabase({"B::b", "C::c"});
    EXPECT_EQ(stage.removeAllRecords(), Status::success);
    EXPECT_EQ(stage.getRecordCount(), 0u);
    EXPECT_EQ(stage.addAllRecords(source), Status::success);
    EXPECT_EQ(names(stage), names(source));
}

// Copy construction and copy assignment both make deep copies. Their records are distinct objects,
// removing a record from a copy leaves the original alone, and an ASCII string stays readable
// after the original database is destroyed.
TEST(MetadataDatabase, CopiesAreDeepAndIndependent)
{
    const char* text = "comment";
    // Held through unique_ptr so that reset() can destroy the original partway through and show
    // that the copies keep no pointers into it.
    auto original = std::make_unique<BVIMetadataDatabase>(makeDatabase({"A::a", "B::b"}));
    ASSERT_EQ(original->addRecord(BVIMetadataRecord("ASCII::COMMENT", BVI_METADATA_ASCII, &text)),
              Status::success);

    BVIMetadataDatabase copied(*original);
    // Starts with X::x, so the assignment must discard the existing record; the name comparison
    // below shows that X::x is gone.
    BVIMetadataDatabase assigned = makeDatabase({"X::x"});
    assigned = *original;
    EXPECT_EQ(names(copied), names(*original));
    EXPECT_EQ(names(assigned), names(*original));

    const BVIMetadataRecord* a = nullptr;
    const BVIMetadataRecord* b = nullptr;
    ASSERT_EQ(original->getRecord("A::a", a), Status::success);
    ASSERT_EQ(copied.getRecord("A::a", b), Status::success);
    EXPECT_NE(a, b);

    EXPECT_EQ(copied.removeRecord("A::a"), Status::success);
    EXPECT_TRUE(original->hasTag("A::a"));

    // From here on only the copies exist, so the comment text must come from their own storage.
    original.reset();
    for (const BVIMetadataDatabase* db : {&copied, &assigned}) {
        const BVIMetadataRecord* r = nullptr;
        ASSERT_EQ(db->getRecord("ASCII::COMMENT", r), Status::success);
        EXPECT_STREQ(*static_cast<const char* const*>(r->getScalarData()), "comment");
    }
}
