#pragma once
// Tagged record extensions: the areas of items (6-character tag, 5-digit
// length, data) found in subheaders and overflow data extension segments,
// published as raw byte records, and the parsed records of the TREs an image
// segment interprets.

#include "base/Status.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace Brevant::Nitf {

class MetadataWriter;

// Calls `item` for each whole item of the area, in order. An item whose
// length field is not a number or runs past the area ends the walk there:
// the items before it count, the rest of the area is ignored.
void forEachTre(std::span<const std::uint8_t> area,
                const std::function<void(std::string_view tag, std::span<const std::uint8_t> data)>& item);

// One bytes record "TRE_" + tag per item; a later item replaces an earlier one.
BV_STATUS publishRawTres(MetadataWriter& writer, std::span<const std::uint8_t> area);

// The records of J2KLRA, USE00A, STDIDC, PIAIMC, RPC00A (else RPC00B) and
// BLOCKA, each parsed from its raw record already in the writer's database.
// A missing raw record is skipped; fields past a short record's end are not
// published.
BV_STATUS publishParsedTres(MetadataWriter& writer);

} // namespace Brevant::Nitf
