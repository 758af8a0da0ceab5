#pragma once
// One typed metadata fact: a tag name and an n-dimensional array of values of
// one metadata data type. A record never changes after construction and owns
// deep copies of everything it was given.

#include "metadata/MetadataDataType.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Brevant {

class BVIMetadataRecord {
public:
    // `values` addresses the element count values in row-major order (the last
    // index varies fastest); for ASCII it addresses that many string pointers,
    // each of which is copied. Values of an invalid type are not read.
    // Failures throw BVUtilException: 7 for a null name, value or dimension
    // pointer, 50115 when the element count overflows, 8 when out of memory,
    // 50503 for a tag number that is not in the tag table.

    // A scalar.
    BVIMetadataRecord(const char* tagName, BVIMetadataDataType type, const void* value);
    // A vector of dimension [length].
    BVIMetadataRecord(const char* tagName, BVIMetadataDataType type, const void* values,
                      std::uint32_t length);
    // An array; zero dimensions give a scalar.
    BVIMetadataRecord(const char* tagName, BVIMetadataDataType type, const void* values,
                      std::uint32_t numDims, const std::uint32_t* dims);
    // Scalar and vector named by the tag table.
    BVIMetadataRecord(std::uint32_t tagNumber, BVIMetadataDataType type, const void* value);
    BVIMetadataRecord(std::uint32_t tagNumber, BVIMetadataDataType type, const void* values,
                      std::uint32_t length);

    BVIMetadataRecord(const BVIMetadataRecord& other);
    BVIMetadataRecord& operator=(const BVIMetadataRecord& other);
    // Moving keeps the string buffers, so the string pointers stay valid.
    BVIMetadataRecord(BVIMetadataRecord&&) noexcept = default;
    BVIMetadataRecord& operator=(BVIMetadataRecord&&) noexcept = default;
    ~BVIMetadataRecord() = default;

    const char* getTagName() const { return m_tagName.c_str(); }
    BVIMetadataDataType getDataType() const { return m_type; }

    // One dimension of size 1.
    bool isScalar() const;
    // Exactly one dimension (a scalar is also a vector).
    bool isVector() const;

    // Values of a scalar, null for any other shape. For ASCII the values are
    // string pointers (const char* const*). Null for an invalid type.
    const void* getScalarData() const;
    // Values of a one-dimensional record and its length; null (length left
    // as it was) for any other shape.
    const void* getVectorData(std::uint32_t& length) const;
    // Values, number of dimensions and dimension sizes, for any shape.
    const void* getArrayData(std::uint32_t& numDims, const std::uint32_t*& dims) const;

    std::uint32_t getNumDimensions() const { return static_cast<std::uint32_t>(m_dims.size()); }
    // Product of the dimension sizes.
    std::uint64_t getElementCount() const { return m_count; }
    // Bytes per element; 0 for an invalid type.
    std::uint32_t getElementSize() const { return getMetadataDataTypeSize(m_type); }

private:
    void build(const char* tagName, BVIMetadataDataType type, const void* values,
               std::uint32_t numDims, const std::uint32_t* dims);
    const void* values() const;
    void linkStrings();

    std::string m_tagName;
    BVIMetadataDataType m_type = BVI_METADATA_INVALID;
    std::vector<std::uint32_t> m_dims;
    std::uint64_t m_count = 0;
    // Numeric values in machine byte order. The default allocator aligns
    // this for every element type.
    std::vector<std::byte> m_bytes;
    // ASCII values and the pointer array handed out for them.
    std::vector<std::string> m_strings;
    std::vector<const char*> m_stringPointers;
};

} // namespace Brevant
