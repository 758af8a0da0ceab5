/*
 * Builds metadata records from caller data and copies everything. Every constructor funnels into
 * build, which fixes the dimensions, computes the element count with overflow checks, and copies
 * either raw bytes or, for ASCII, each string. The strings are owned in m_strings, while
 * m_stringPointers holds their c_str pointers; values() hands out those pointers, so any copy must
 * rebuild them with linkStrings. All allocation failures surface as BVUtilException.
 */
#include "metadata/MetadataRecord.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "metadata/MetadataTags.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace Brevant {

namespace {

const char* tagNameOf(std::uint32_t tagNumber)
{
    const char* name = getMetadataTagName(tagNumber);
    // The tag-number constructors throw Status::tagNotFound here, before build runs, for a number
    // that has no name.
    if (name == nullptr)
        throw BVUtilException(Status::tagNotFound);
    return name;
}

} // namespace

BVIMetadataRecord::BVIMetadataRecord(const char* tagName, BVIMetadataDataType type,
                                     const void* value)
{
    // A scalar is stored as one dimension of length 1.
    const std::uint32_t one = 1;
    build(tagName, type, value, 1, &one);
}

BVIMetadataRecord::BVIMetadataRecord(const char* tagName, BVIMetadataDataType type,
                                     const void* values, std::uint32_t length)
{
    build(tagName, type, values, 1, &length);
}

BVIMetadataRecord::BVIMetadataRecord(const char* tagName, BVIMetadataDataType type,
                                     const void* values, std::uint32_t numDims,
                                     const std::uint32_t* dims)
{
    build(tagName, type, values, numDims, dims);
}

BVIMetadataRecord::BVIMetadataRecord(std::uint32_t tagNumber, BVIMetadataDataType type,
                                     const void* value)
    : BVIMetadataRecord(tagNameOf(tagNumber), type, value)
{
}

BVIMetadataRecord::BVIMetadataRecord(std::uint32_t tagNumber, BVIMetadataDataType type,
                                     const void* values, std::uint32_t length)
    : BVIMetadataRecord(tagNameOf(tagNumber), type, values, length)
{
}

BVIMetadataRecord::BVIMetadataRecord(const BVIMetadataRecord& other)
    : m_type(other.m_type), m_count(other.m_count)
{
    try {
        m_tagName = other.m_tagName;
        m_dims = other.m_dims;
        m_bytes = other.m_bytes;
        m_strings = other.m_strings;
        // The pointers are relinked against the strings just copied, since other's pointers refer
        // to other's storage.
        linkStrings();
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    } catch (const std::length_error&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

BVIMetadataRecord& BVIMetadataRecord::operator=(const BVIMetadataRecord& other)
{
    if (this != &other) {
        // The copy is complete before *this changes, so a throw leaves this record as it was.
        BVIMetadataRecord copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void BVIMetadataRecord::build(const char* tagName, BVIMetadataDataType type,
                              const void* values, std::uint32_t numDims,
                              const std::uint32_t* dims)
{
    if (tagName == nullptr || (numDims > 0 && dims == nullptr))
        throw BVUtilException(Status::nullPointer);

    try {
        m_tagName = tagName;
        m_type = type;
        // No dimensions becomes a single dimension of 1, so such a record reads as a scalar.
        if (numDims == 0)
            m_dims.assign(1, 1);
        else
            m_dims.assign(dims, dims + numDims);

        // A zero dimension empties the record whatever the others are, so it
        // must not be mistaken for an overflow of the product.
        std::uint64_t count = 1;
        // For example, dims [65536, 65536, 65536, 65536, 0] hold no elements, yet multiplying them
        // in order overflows 64 bits at the fourth factor, before the zero is reached.
        bool empty = false;
        for (std::uint32_t d : m_dims)
            empty = empty || d == 0;
        if (empty) {
            count = 0;
        } else {
            for (std::uint32_t d : m_dims) {
                auto next = checkedMul<std::uint64_t>(count, d);
                if (!next)
                    throw BVUtilException(Status::integerOverflow);
                count = *next;
            }
        }
        m_count = count;

        const std::uint32_t elementSize = getMetadataDataTypeSize(type);
        // An invalid type or an empty record keeps its name, dimensions and count but no values,
        // and values may then be null.
        if (elementSize == 0 || count == 0)
            return;  // nothing to copy
        if (values == nullptr)
            throw BVUtilException(Status::nullPointer);

        auto bytes = checkedMul<std::uint64_t>(count, elementSize);
        if (!bytes)
            throw BVUtilException(Status::integerOverflow);
        // This is only reachable where size_t is narrower than 64 bits, where such a total cannot
        // be allocated.
        if (!std::in_range<std::size_t>(*bytes))
            throw BVUtilException(Status::outOfMemory);

        if (type == BVI_METADATA_ASCII) {
            const auto* source = static_cast<const char* const*>(values);
            m_strings.reserve(static_cast<std::size_t>(count));
            for (std::uint64_t i = 0; i < count; ++i) {
                if (source[i] == nullptr)
                    throw BVUtilException(Status::nullPointer);
                m_strings.emplace_back(source[i]);
            }
            // Pointers are taken only after every string is in place, because growing m_strings
            // may move strings and invalidate earlier c_str pointers.
            linkStrings();
        } else {
            m_bytes.resize(static_cast<std::size_t>(*bytes));
            std::memcpy(m_bytes.data(), values, m_bytes.size());
        }
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    } catch (const std::length_error&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

void BVIMetadataRecord::linkStrings()
{
    m_stringPointers.clear();
    m_stringPointers.reserve(m_strings.size());
    for (const auto& s : m_strings)
        m_stringPointers.push_back(s.c_str());
}

const void* BVIMetadataRecord::values() const
{
    // Empty storage gives null rather than a pointer to zero bytes, so callers can tell that a
    // record has no values.
    if (m_type == BVI_METADATA_ASCII)
        return m_stringPointers.empty() ? nullptr : m_stringPointers.data();
    return m_bytes.empty() ? nullptr : m_bytes.data();
}

bool BVIMetadataRecord::isScalar() const
{
    return m_dims.size() == 1 && m_dims[0] == 1;
}

bool BVIMetadataRecord::isVector() const
{
    // Any single dimension counts, including a scalar and a length of 0.
    return m_dims.size() == 1;
}

const void* BVIMetadataRecord::getScalarData() const
{
    return isScalar() ? values() : nullptr;
}

const void* BVIMetadataRecord::getVectorData(std::uint32_t& length) const
{
    // length is left untouched when the record is not a vector.
    if (!isVector())
        return nullptr;
    length = m_dims[0];
    return values();
}

const void* BVIMetadataRecord::getArrayData(std::uint32_t& numDims,
                                            const std::uint32_t*& dims) const
{
    numDims = getNumDimensions();
    // dims points into the record and stays valid while the record lives and is not assigned to.
    dims = m_dims.empty() ? nullptr : m_dims.data();
    return values();
}

} // namespace Brevant
