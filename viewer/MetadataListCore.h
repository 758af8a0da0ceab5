#pragma once
// What the metadata dialog lists: record names sorted as the list box sorts
// them, each row mapped to its record, and the printed lines of a row.

#include "metadata/MetadataDatabase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Brevant::Viewer {

inline constexpr const char* kUnknownTagName = "UNKNOWN TAG";

class MetadataListCore {
public:
    // The database is not owned and must outlive this object; null lists nothing.
    explicit MetadataListCore(const BVIMetadataDatabase* database);

    // Sorted names; a record without a name is "UNKNOWN TAG".
    const std::vector<std::string>& getNames() const { return m_names; }
    // The lines of the record dump (abbreviated) of a row; empty for -1, a
    // row out of range or a record that cannot be printed.
    std::vector<std::string> getValueLines(std::int32_t row) const;

private:
    const BVIMetadataDatabase* m_database;
    std::vector<std::string> m_names;
    // Row -> index of the record in the database.
    std::vector<std::uint32_t> m_rowToRecord;
};

} // namespace Brevant::Viewer
