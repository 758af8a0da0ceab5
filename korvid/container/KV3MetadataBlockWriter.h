#pragma once
// Writes a metadata database as the classical big-endian metadata block that
// KV3/KV4 files carry (the exact inverse of BVIMetadataClassicalReader).

#include "base/Status.h"

#include <cstdint>
#include <vector>

namespace Brevant {

class BVIMetadataDatabase;

// Version 1.0, every record in database order, then an empty name. Records
// are written with their dimensions (a scalar as one dimension of 1).
// 50505 for a record the block cannot hold (invalid type, more than 10
// dimensions, counts beyond 31 bits); 8 when out of memory.
BV_STATUS writeClassicalMetadataBlock(const BVIMetadataDatabase& db, std::vector<std::uint8_t>& out);

} // namespace Brevant
