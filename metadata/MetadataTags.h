#pragma once
// The fixed table of numbered metadata tags. A number is only a short way of
// writing a tag name; records are stored and found by name.

#include <cstdint>
#include <span>

namespace Brevant {

struct BVIMetadataTagEntry {
    std::uint32_t number;
    const char* name;
};

// The whole table, in lookup order.
std::span<const BVIMetadataTagEntry> getMetadataTagTable();

// Name of the first table entry with this number, or null when the number is
// not in the table. Numbers 1 and 10000 are reserved and give "".
const char* getMetadataTagName(std::uint32_t number);

} // namespace Brevant
