/*
 * Serializes every record of a metadata database into a big-endian byte block: a 2-byte major and
 * minor version, one entry per record, then an end marker. Each entry is four zero bytes, the
 * NUL-terminated tag name, then a 4-byte type code, element count and dimension count. Each
 * dimension follows, and then the values, either as NUL-terminated strings or as fixed-size
 * numbers.
 */
#include "korvid/container/KV3MetadataBlockWriter.h"

#include "base/StatusCodes.h"
#include "metadata/MetadataClassicalReader.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <cstring>
#include <new>

namespace Brevant {

namespace {

// Status for any record the block cannot hold.
constexpr BV_STATUS kBadBlock = 50505;

// Writes the low `bytes` bytes of value, most significant first: 0x0102 with bytes 4 gives 00 00
// 01 02.
void putUnsigned(std::uint64_t value, std::size_t bytes, std::vector<std::uint8_t>& out)
{
    for (std::size_t i = bytes; i-- > 0;)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Block type code of a metadata value type; 0 when the block has none.
std::uint32_t blockTypeCode(BVIMetadataDataType type)
{
    switch (type) {
    case BVI_METADATA_UINT8: return 1;
    case BVI_METADATA_UINT16: return 2;
    case BVI_METADATA_UINT32: return 3;
    case BVI_METADATA_ASCII: return 5;
    case BVI_METADATA_FLOAT32: return 6;
    case BVI_METADATA_FLOAT64: return 7;
    case BVI_METADATA_SINT8: return 8;
    case BVI_METADATA_SINT16: return 9;
    case BVI_METADATA_SINT32: return 10;
    default: return 0;
    }
}

// Appends one record's entry. The dimension and text-length checks run after bytes were appended,
// so on failure out may hold a partial entry.
BV_STATUS appendRecord(const BVIMetadataRecord& record, std::vector<std::uint8_t>& out)
{
    const std::uint32_t code = blockTypeCode(record.getDataType());
    std::uint32_t numDims = 0;
    const std::uint32_t* dims = nullptr;
    const void* values = record.getArrayData(numDims, dims);
    const std::uint64_t count = record.getElementCount();
    if (code == 0 || numDims > BVIMetadataClassicalReader::kMaxDimensions || count > 0x7fffffffu ||
        (count != 0 && !values))
        return kBadBlock;
    const char* name = record.getTagName();
    const std::size_t nameLength = std::strlen(name);
    if (nameLength == 0 || nameLength > BVIMetadataClassicalReader::kMaxTextBytes)
        return kBadBlock;

    putUnsigned(0, 4, out);
    // Copies the name together with its terminating NUL.
    out.insert(out.end(), name, name + nameLength + 1);
    putUnsigned(code, 4, out);
    putUnsigned(count, 4, out);
    putUnsigned(numDims, 4, out);
    for (std::uint32_t d = 0; d < numDims; ++d) {
        if (dims[d] > 0x7fffffffu)
            return kBadBlock;
        putUnsigned(dims[d], 4, out);
    }
    if (record.getDataType() == BVI_METADATA_ASCII) {
        const auto* texts = static_cast<const char* const*>(values);
        for (std::uint64_t i = 0; i < count; ++i) {
            // A null string is written as an empty one, which is a single NUL byte.
            const char* text = texts[i] ? texts[i] : "";
            const std::size_t length = std::strlen(text);
            if (length > BVIMetadataClassicalReader::kMaxTextBytes)
                return kBadBlock;
            out.insert(out.end(), text, text + length + 1);
        }
        return Status::success;
    }
    const std::uint32_t size = record.getElementSize();
    const auto* bytes = static_cast<const std::uint8_t*>(values);
    // Each element is read in host byte order through memcpy, which needs no alignment, and then
    // written big-endian in its own width. So the int16 -1 becomes FF FF, and a float keeps its
    // bit pattern.
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t v = 0;
        switch (size) {
        case 1: v = bytes[i]; break;
        case 2: { std::uint16_t x; std::memcpy(&x, bytes + 2 * i, 2); v = x; break; }
        case 4: { std::uint32_t x; std::memcpy(&x, bytes + 4 * i, 4); v = x; break; }
        case 8: std::memcpy(&v, bytes + 8 * i, 8); break;
        default: return kBadBlock;
        }
        putUnsigned(v, size, out);
    }
    return Status::success;
}

} // namespace

// Builds into a local vector, so out changes only when every record was written and any partial
// entry is dropped. Any status from getRecordAt or appendRecord is returned as it is.
BV_STATUS writeClassicalMetadataBlock(const BVIMetadataDatabase& db, std::vector<std::uint8_t>& out)
{
    try {
        std::vector<std::uint8_t> block;
        // Major version 1, then minor version 0.
        putUnsigned(1, 2, block);
        putUnsigned(0, 2, block);
        for (std::uint32_t i = 0; i < db.getRecordCount(); ++i) {
            const BVIMetadataRecord* record = nullptr;
            if (BV_STATUS st = db.getRecordAt(i, record))
                return st;
            if (BV_STATUS st = appendRecord(*record, block))
                return st;
        }
        // An empty name ends the block.
        putUnsigned(0, 4, block);
        // This zero byte terminates the empty name, which follows the same four zero bytes that
        // lead each record.
        block.push_back(0);
        out = std::move(block);
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    return Status::success;
}

} // namespace Brevant
