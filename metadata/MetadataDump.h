#pragma once
// Indented text of one metadata record, as the metadata dialog shows it.

#include "base/Status.h"

namespace Brevant {

class BVIMetadataRecord;
class BVIOStreamInf;

// Writes the tag, type with dimensions, and one line per element in row-major
// order. With `abbreviate`, at most 11 elements are written and an ellipsis
// line stands for the rest. 50502 for a record of an invalid type (after its
// tag line); the stream's last error when a write fails.
BV_STATUS dumpRecord(const BVIMetadataRecord& record, BVIOStreamInf& stream, bool abbreviate);

} // namespace Brevant
