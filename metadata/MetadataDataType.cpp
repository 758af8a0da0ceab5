/*
 * Gives two facts for each metadata value type: the byte size of one element and its upper-case
 * name. Validity comes from the size switch alone, so a new type must appear in both switches to
 * be both valid and printable.
 */
#include "metadata/MetadataDataType.h"

namespace Brevant {

std::uint32_t getMetadataDataTypeSize(BVIMetadataDataType type)
{
    switch (type) {
    case BVI_METADATA_UINT8:
    case BVI_METADATA_SINT8:
        return 1;
    case BVI_METADATA_UINT16:
    case BVI_METADATA_SINT16:
        return 2;
    case BVI_METADATA_UINT32:
    case BVI_METADATA_SINT32:
    case BVI_METADATA_FLOAT32:
        return 4;
    case BVI_METADATA_FLOAT64:
        return 8;
    case BVI_METADATA_ASCII:
        // This is a pointer's width, 8 bytes on a 64-bit build, because ASCII records store an
        // array of string pointers.
        return static_cast<std::uint32_t>(sizeof(const char*));
    default:
        return 0;
    }
}

bool isValidMetadataDataType(BVIMetadataDataType type)
{
    return getMetadataDataTypeSize(type) != 0;
}

const char* getMetadataDataTypeName(BVIMetadataDataType type)
{
    switch (type) {
    case BVI_METADATA_UINT8:
        return "UINT8";
    case BVI_METADATA_SINT8:
        return "SINT8";
    case BVI_METADATA_UINT16:
        return "UINT16";
    case BVI_METADATA_SINT16:
        return "SINT16";
    case BVI_METADATA_UINT32:
        return "UINT32";
    case BVI_METADATA_SINT32:
        return "SINT32";
    case BVI_METADATA_FLOAT32:
        return "FLOAT32";
    case BVI_METADATA_FLOAT64:
        return "FLOAT64";
    case BVI_METADATA_ASCII:
        return "ASCII";
    default:
        return nullptr;
    }
}

} // namespace Brevant
