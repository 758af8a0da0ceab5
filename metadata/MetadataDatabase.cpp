/*
 * Keeps metadata records in a vector of owning pointers and searches them by name through find,
 * which every lookup, add and remove uses. Adding checks the name with hasTag first, then hands a
 * heap copy to append. Only append grows the vector, and it turns allocation failures into
 * Status::outOfMemory. Copy construction and assignment clone each record, and assignment builds
 * the whole clone before touching the target.
 */
#include "metadata/MetadataDatabase.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataTags.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace Brevant {

BVIMetadataDatabase::BVIMetadataDatabase(const BVIMetadataDatabase& other)
{
    try {
        m_records.reserve(other.m_records.size());
        for (const auto& record : other.m_records) {
            // Null entries are dropped rather than copied.
            if (record)
                m_records.push_back(std::make_unique<BVIMetadataRecord>(*record));
        }
    } catch (const std::bad_alloc&) {
        // Record copies raise BVUtilException themselves; these catches cover the vector and the
        // owning allocation.
        throw BVUtilException(Status::outOfMemory);
    } catch (const std::length_error&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

BVIMetadataDatabase& BVIMetadataDatabase::operator=(const BVIMetadataDatabase& other)
{
    if (this != &other) {
        // Because the copy is built first, a throw leaves this database unchanged.
        BVIMetadataDatabase copy(other);
        *this = std::move(copy);
    }
    return *this;
}

BVIMetadataDatabase::~BVIMetadataDatabase()
{
    removeAllRecords();
}

std::size_t BVIMetadataDatabase::find(const char* tagName) const
{
    if (tagName == nullptr)
        return m_records.size();
    for (std::size_t i = 0; i < m_records.size(); ++i) {
        // Names are compared byte by byte with strcmp, so names that differ only in case are
        // distinct; null slots never match.
        if (m_records[i] && std::strcmp(m_records[i]->getTagName(), tagName) == 0)
            return i;
    }
    return m_records.size();
}

BV_STATUS BVIMetadataDatabase::append(std::unique_ptr<BVIMetadataRecord> record)
{
    // The count is handed out as 32 bits.
    if (m_records.size() >= std::numeric_limits<std::uint32_t>::max())
        return Status::outOfMemory;
    try {
        m_records.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

BV_STATUS BVIMetadataDatabase::addRecord(const BVIMetadataRecord& record)
{
    if (hasTag(record.getTagName()))
        return Status::duplicateTag;
    std::unique_ptr<BVIMetadataRecord> copy;
    try {
        // The record copy constructor reports its own out-of-memory as BVUtilException, hence both
        // catches.
        copy = std::make_unique<BVIMetadataRecord>(record);
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return append(std::move(copy));
}

BV_STATUS BVIMetadataDatabase::addRecord(BVIMetadataRecord&& record)
{
    if (hasTag(record.getTagName()))
        return Status::duplicateTag;
    std::unique_ptr<BVIMetadataRecord> moved;
    try {
        moved = std::make_unique<BVIMetadataRecord>(std::move(record));
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return append(std::move(moved));
}

BV_STATUS BVIMetadataDatabase::addAllRecords(const BVIMetadataDatabase& other)
{
    // Every name is checked before any is added, so a clash adds nothing; adding a database to
    // itself fails this way unless it is empty.
    for (const auto& record : other.m_records) {
        if (!record)
            return Status::metadataInternalError;
        if (hasTag(record->getTagName()))
            return Status::duplicateTag;
    }
    for (const auto& record : other.m_records) {
        // Each record is copied, not shared, so the two databases stay independent.
        BV_STATUS status = addRecord(*record);
        if (status != Status::success)
            return status;
    }
    return Status::success;
}

BV_STATUS BVIMetadataDatabase::removeAllRecords()
{
    while (!m_records.empty())
        m_records.pop_back();
    return Status::success;
}

bool BVIMetadataDatabase::hasTag(const char* tagName) const
{
    return find(tagName) < m_records.size();
}

bool BVIMetadataDatabase::hasTag(std::uint32_t tagNumber) const
{
    return hasTag(getMetadataTagName(tagNumber));
}

BV_STATUS BVIMetadataDatabase::getRecord(const char* tagName,
                                         const BVIMetadataRecord*& out) const
{
    const std::size_t i = find(tagName);
    // out is cleared on failure so that a caller may test the pointer instead of the status.
    if (i >= m_records.size()) {
        out = nullptr;
        return Status::tagNotFound;
    }
    out = m_records[i].get();
    return Status::success;
}

BV_STATUS BVIMetadataDatabase::getRecord(std::uint32_t tagNumber,
                                         const BVIMetadataRecord*& out) const
{
    return getRecord(getMetadataTagName(tagNumber), out);
}

BV_STATUS BVIMetadataDatabase::getRecordAt(std::uint32_t index,
                                           const BVIMetadataRecord*& out) const
{
    // Index order is insertion order, shifted down by each earlier removal.
    if (index >= m_records.size()) {
        out = nullptr;
        return Status::tagNotFound;
    }
    out = m_records[index].get();
    return Status::success;
}

std::uint32_t BVIMetadataDatabase::getRecordCount() const
{
    return static_cast<std::uint32_t>(m_records.size());
}

BV_STATUS BVIMetadataDatabase::removeRecord(const char* tagName)
{
    const std::size_t i = find(tagName);
    if (i >= m_records.size())
        return Status::tagNotFound;
    // Erasing shifts later records down one index, so an index taken before a removal may point to
    // a different record afterwards.
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
    return Status::success;
}

BV_STATUS BVIMetadataDatabase::removeRecord(std::uint32_t tagNumber)
{
    // A number with no tag name passes null, which find never matches, so the result is
    // Status::tagNotFound.
    return removeRecord(getMetadataTagName(tagNumber));
}

} // namespace Brevant
