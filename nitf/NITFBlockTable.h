#pragma once
// Where each block of an image segment lies inside its image data: read from
// the mask tables of masked images, computed for uncompressed blocks, or
// found by scanning the JPEG markers. Every offset counts from the start of
// the block data (IMDATOFF bytes into the image data); the table ends with
// a closing entry, the length of the block data.

#include "base/Status.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Brevant {
class BVIOStreamInf;
}

namespace Brevant::Nitf {

class BlockTable {
public:
    static constexpr std::uint64_t kNotRecorded = UINT64_MAX;

    // The mask tables at the start of the image data [dataOffset,
    // dataOffset + dataLength) of `stream`. Without a block mask the offsets
    // stay unset (hasOffsets() false) for the caller to compute or scan.
    // 51210 for table lengths other than 0 or 4 and tables or IMDATOFF past
    // the data.
    BV_STATUS readMasks(BVIOStreamInf& stream, std::uint64_t dataOffset,
                        std::uint64_t dataLength, std::uint64_t entries);
    // Block i at i * blockBytes; 51210 when the blocks do not fit the data.
    BV_STATUS computeUncompressed(std::uint64_t entries, std::uint64_t blockBytes,
                                  std::uint64_t dataLength);
    // Each block a JPEG stream from its start-of-image marker; 51222 when
    // the markers do not chain or the data ends before every block.
    BV_STATUS scanJpeg(BVIOStreamInf& stream, std::uint64_t dataOffset, std::uint64_t dataLength,
                       std::uint64_t entries);

    bool hasOffsets() const { return !m_offsets.empty(); }
    std::uint64_t imageDataOffset() const { return m_imageDataOffset; }
    const std::optional<std::vector<std::uint8_t>>& padPixel() const { return m_padPixel; }
    const std::vector<std::uint64_t>& offsets() const { return m_offsets; }
    // Entries, closing entry left out.
    std::uint64_t entries() const { return m_offsets.empty() ? 0 : m_offsets.size() - 1; }
    // Block i's bytes: from its offset to the next recorded one (or the
    // closing entry). False when not recorded; 51222 when the next offset
    // lies below its own.
    BV_STATUS blockRange(std::uint64_t i, bool& recorded, std::uint64_t& offset,
                         std::uint64_t& length) const;

private:
    BV_STATUS readTable(BVIOStreamInf& stream, std::uint64_t at, std::uint64_t entries,
                        std::vector<std::uint64_t>& out);

    std::uint64_t m_imageDataOffset = 0;
    std::optional<std::vector<std::uint8_t>> m_padPixel;
    std::vector<std::uint64_t> m_offsets;
};

} // namespace Brevant::Nitf
