#pragma once
// A pixel layout with a planar colour table: all entries of sample 0, then
// all entries of sample 1, and so on.

#include "core/Pixel.h"

#include <cstdint>
#include <vector>

namespace Brevant {

class BVIPixelLookupTable : public BVIPixel {
public:
    // Zero-filled block of samples x common type size x tableSize bytes.
    // Throws BVUtilException(50012) when that exceeds 2^31-1 bytes and
    // BVUtilException(8) when it cannot be allocated.
    BVIPixelLookupTable(const BVIPixel& layout, std::uint32_t tableSize);
    // Deep copies; running out of memory throws BVUtilException(8).
    BVIPixelLookupTable(const BVIPixelLookupTable& other);
    BVIPixelLookupTable& operator=(const BVIPixelLookupTable& other);
    ~BVIPixelLookupTable() override = default;

    std::uint32_t getTableSize() const { return m_tableSize; }
    const void* getTableData() const { return m_data.empty() ? nullptr : m_data.data(); }
    void* getTableData() { return m_data.empty() ? nullptr : m_data.data(); }
    // Copies a whole block of the table's size from `data`; returns that size.
    std::uint64_t setTableData(const void* data);

private:
    std::uint32_t m_tableSize = 0;
    std::vector<unsigned char> m_data;
};

} // namespace Brevant
