#pragma once
// Reads the big-endian classical metadata block that Korvid files and the
// private box of JPEG 2000 files carry.

#include "metadata/MetadataReader.h"

#include <cstddef>
#include <cstdint>

namespace Brevant {

class BVIOStreamInf;

class BVIMetadataClassicalReader : public BVIMetadataReader {
public:
    // Most dimensions a record of the block may have.
    static constexpr std::uint32_t kMaxDimensions = 10;
    // Longest tag name or text value accepted, NUL excluded; longer ones mark
    // the block as malformed rather than growing a buffer without end.
    static constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;

    // Neither is owned; the stream must be open and positioned at the block.
    BVIMetadataClassicalReader(BVIMetadataDatabase& db, BVIOStreamInf& stream);

    // Reads one block from the current position. A record of the same name
    // replaces the stored one. Any malformed or truncated block gives 50505;
    // records read before the fault stay in the database.
    BV_STATUS read() override;

private:
    BVIOStreamInf* m_stream;
};

} // namespace Brevant
