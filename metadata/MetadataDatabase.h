#pragma once
// The metadata every image stage carries: an owning sequence of records in
// insertion order, unique by tag name (compared byte for byte).

#include "base/Status.h"
#include "metadata/MetadataRecord.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Brevant {

class BVIMetadataDatabase {
public:
    BVIMetadataDatabase() = default;
    // Deep copies in the same order; throws BVUtilException(8) when out of memory.
    BVIMetadataDatabase(const BVIMetadataDatabase& other);
    BVIMetadataDatabase& operator=(const BVIMetadataDatabase& other);
    BVIMetadataDatabase(BVIMetadataDatabase&&) noexcept = default;
    BVIMetadataDatabase& operator=(BVIMetadataDatabase&&) noexcept = default;
    virtual ~BVIMetadataDatabase();

    // Appends a copy; 50504 when the tag name is already present.
    BV_STATUS addRecord(const BVIMetadataRecord& record);
    BV_STATUS addRecord(BVIMetadataRecord&& record);
    // All or nothing on name clashes (50504); on running out of memory the
    // records copied so far stay.
    BV_STATUS addAllRecords(const BVIMetadataDatabase& other);
    // Deletes every record, last first.
    BV_STATUS removeAllRecords();

    // A null name, or a number not in the tag table, is never present.
    bool hasTag(const char* tagName) const;
    bool hasTag(std::uint32_t tagNumber) const;

    // The stored record (owned by the database, valid until it is removed),
    // or null with 50503.
    BV_STATUS getRecord(const char* tagName, const BVIMetadataRecord*& out) const;
    BV_STATUS getRecord(std::uint32_t tagNumber, const BVIMetadataRecord*& out) const;
    BV_STATUS getRecordAt(std::uint32_t index, const BVIMetadataRecord*& out) const;
    std::uint32_t getRecordCount() const;

    // Deletes the record and moves the later ones up; 50503 when absent.
    BV_STATUS removeRecord(const char* tagName);
    BV_STATUS removeRecord(std::uint32_t tagNumber);

private:
    // Index of the record of that name, or the record count.
    std::size_t find(const char* tagName) const;
    BV_STATUS append(std::unique_ptr<BVIMetadataRecord> record);

    // Records are held by pointer so that pointers handed out stay valid
    // while other records are added.
    std::vector<std::unique_ptr<BVIMetadataRecord>> m_records;
};

} // namespace Brevant
