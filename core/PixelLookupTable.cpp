/*
 * Gives a pixel layout a zero-filled byte table whose size is the product of the layout's sample
 * count, its common sample type size and the entry count. The size is checked against the
 * one-allocation limit before any memory is requested. Copies duplicate the block along with the
 * layout.
 */
#include "core/PixelLookupTable.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <cstring>
#include <new>

namespace Brevant {

namespace {

// Block size in 64 bits; anything over the one-allocation limit is refused
// before it is attempted.
std::size_t tableBytes(const BVIPixel& layout, std::uint32_t tableSize)
{
    // Example: 3 samples of a 2-byte type and 256 entries give 3 x 2 x 256 = 1536 bytes; a missing
    // result is refused like an oversized one.
    const auto bytes = checkedMul3(layout.getNumSamples(),
                                   getDataTypeByteSize(layout.getCommonDataType()), tableSize);
    if (!bytes || *bytes > kMaxBufferBytes)
        throw BVUtilException(Status::sceneTooLarge);
    return static_cast<std::size_t>(*bytes);
}

std::vector<unsigned char> allocateTable(std::size_t bytes)
{
    try {
        return std::vector<unsigned char>(bytes, 0);
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

} // namespace

BVIPixelLookupTable::BVIPixelLookupTable(const BVIPixel& layout, std::uint32_t tableSize)
    : BVIPixel(layout), m_tableSize(tableSize), m_data(allocateTable(tableBytes(layout, tableSize)))
{
}

BVIPixelLookupTable::BVIPixelLookupTable(const BVIPixelLookupTable& other)
    : BVIPixel(other), m_tableSize(other.m_tableSize), m_data(allocateTable(other.m_data.size()))
{
    if (!m_data.empty())
        std::memcpy(m_data.data(), other.m_data.data(), m_data.size());
}

BVIPixelLookupTable& BVIPixelLookupTable::operator=(const BVIPixelLookupTable& other)
{
    if (this != &other) {
        // The new block is allocated and filled before any member is assigned, so a failed
        // allocation leaves this table as it was.
        std::vector<unsigned char> data = allocateTable(other.m_data.size());
        if (!data.empty())
            std::memcpy(data.data(), other.m_data.data(), data.size());
        BVIPixel::operator=(other);
        m_tableSize = other.m_tableSize;
        m_data = std::move(data);
    }
    return *this;
}

std::uint64_t BVIPixelLookupTable::setTableData(const void* data)
{
    // A null source leaves the table untouched but still reports its size; any other source must
    // hold at least that many bytes.
    if (data != nullptr && !m_data.empty())
        std::memcpy(m_data.data(), data, m_data.size());
    return m_data.size();
}

} // namespace Brevant
