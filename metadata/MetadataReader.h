#pragma once
// Something that fills a metadata database from an outside representation.

#include "base/Status.h"

namespace Brevant {

class BVIMetadataDatabase;

class BVIMetadataReader {
public:
    // The database is not owned and must outlive the reader.
    explicit BVIMetadataReader(BVIMetadataDatabase& db) : m_db(&db) {}
    BVIMetadataReader(const BVIMetadataReader&) = delete;
    BVIMetadataReader& operator=(const BVIMetadataReader&) = delete;
    virtual ~BVIMetadataReader() = default;

    virtual BV_STATUS read() = 0;

protected:
    BVIMetadataDatabase& getDatabase() const { return *m_db; }

private:
    BVIMetadataDatabase* m_db;
};

} // namespace Brevant
