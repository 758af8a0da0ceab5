#pragma once
// Value types of metadata records. These codes are the metadata's own and
// differ from the sample data types (FLOAT32 is 9 here, not 7).

#include <cstdint>

namespace Brevant {

enum BVIMetadataDataType : std::uint32_t {
    BVI_METADATA_INVALID = 0,
    BVI_METADATA_UINT8 = 1,
    BVI_METADATA_SINT8 = 2,
    BVI_METADATA_UINT16 = 3,
    BVI_METADATA_SINT16 = 4,
    BVI_METADATA_UINT32 = 5,
    BVI_METADATA_SINT32 = 6,
    BVI_METADATA_FLOAT32 = 9,
    BVI_METADATA_FLOAT64 = 10,
    // Each element is a pointer to a NUL-terminated string.
    BVI_METADATA_ASCII = 11,
};

// Bytes per element (the size of a string pointer for ASCII); 0 for codes that
// are not valid types (0, 7, 8 and anything unknown).
std::uint32_t getMetadataDataTypeSize(BVIMetadataDataType type);

// True for the nine valid codes.
bool isValidMetadataDataType(BVIMetadataDataType type);

// Upper-case name as the record dump prints it, e.g. "FLOAT64"; null for an
// invalid code.
const char* getMetadataDataTypeName(BVIMetadataDataType type);

} // namespace Brevant
