#include "metadata/MetadataClassicalReader.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "io/StreamInf.h"
#include "metadata/MetadataDatabase.h"
#include "metadata/MetadataRecord.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Brevant {

namespace {

constexpr std::size_t kTextStartBytes = 512;
constexpr std::size_t kTextMaxStepBytes = 1048576;
// Values of unknown-size streams arrive in pieces so that a false count
// costs no more memory than the bytes that really follow.
constexpr std::size_t kValueChunkBytes = 1048576;
constexpr std::size_t kAheadBytes = 4096;

constexpr const char* kStartMarker = "IMAGE::SOM";
constexpr const char* kEndMarker = "IMAGE::EOM";

struct BlockType {
    BVIMetadataDataType type;
    std::uint32_t width; // bytes per value in the block; 0 for text
};

std::optional<BlockType> blockTypeOf(std::uint32_t code)
{
    switch (code) {
    case 1: return BlockType{BVI_METADATA_UINT8, 1};
    case 2: return BlockType{BVI_METADATA_UINT16, 2};
    case 3: return BlockType{BVI_METADATA_UINT32, 4};
    case 5: return BlockType{BVI_METADATA_ASCII, 0};
    case 6: return BlockType{BVI_METADATA_FLOAT32, 4};
    case 7: return BlockType{BVI_METADATA_FLOAT64, 8};
    case 8: return BlockType{BVI_METADATA_SINT8, 1};
    case 9: return BlockType{BVI_METADATA_SINT16, 2};
    case 10: return BlockType{BVI_METADATA_SINT32, 4};
    default: return std::nullopt;
    }
}

// The stream with a count of the bytes it still holds, so that every count
// read from it can be checked before anything is allocated for it. Texts are
// read ahead in chunks when the size is known; giveBack() returns the unused
// bytes so that the stream ends up right after what was consumed.
class BlockInput {
public:
    explicit BlockInput(BVIOStreamInf& stream) : m_stream(stream)
    {
        const std::int64_t position = stream.tell();
        const std::int64_t size = position < 0 ? -1 : getStreamSize(stream);
        if (position >= 0 && size >= position) {
            m_streamLeft = static_cast<std::uint64_t>(size - position);
            m_sizeKnown = true;
        }
    }

    // Bytes left, or the most one record may take when the size is unknown.
    std::uint64_t remaining() const
    {
        return std::min(m_streamLeft, kMaxBufferBytes - unread()) + unread();
    }

    bool readBytes(std::uint8_t* dst, std::size_t count)
    {
        if (count > remaining())
            return false;
        const std::size_t fromAhead = std::min(count, unread());
        if (fromAhead > 0) {
            std::memcpy(dst, m_ahead.data() + m_aheadPos, fromAhead);
            m_aheadPos += fromAhead;
            dst += fromAhead;
            count -= fromAhead;
        }
        if (count == 0)
            return true;
        const std::size_t got = m_stream.readInto({dst, count});
        m_streamLeft -= got;
        return got == count;
    }

    std::optional<std::uint32_t> readU32()
    {
        std::uint8_t b[4];
        if (!readBytes(b, sizeof b))
            return std::nullopt;
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
               (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    }

    std::optional<std::int32_t> readI32()
    {
        const auto v = readU32();
        if (!v)
            return std::nullopt;
        return static_cast<std::int32_t>(*v);
    }

    std::optional<std::uint16_t> readU16()
    {
        std::uint8_t b[2];
        if (!readBytes(b, sizeof b))
            return std::nullopt;
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }

    // NUL-terminated text of at most kMaxTextBytes. The buffer starts at 512
    // bytes and doubles, by at most 1 MiB a step.
    bool readText(std::string& out)
    {
        out.clear();
        out.reserve(kTextStartBytes);
        for (;;) {
            if (unread() == 0 && !fillAhead())
                return false;
            const std::uint8_t* begin = m_ahead.data() + m_aheadPos;
            const auto* nul = static_cast<const std::uint8_t*>(std::memchr(begin, 0, unread()));
            const std::size_t take = nul ? static_cast<std::size_t>(nul - begin) : unread();
            if (take > BVIMetadataClassicalReader::kMaxTextBytes - out.size())
                return false;
            while (out.capacity() < out.size() + take)
                out.reserve(out.capacity() + std::min(out.capacity(), kTextMaxStepBytes));
            out.append(reinterpret_cast<const char*>(begin), take);
            m_aheadPos += take;
            if (nul) {
                ++m_aheadPos;
                return true;
            }
        }
    }

    // count values of width bytes each, reversed into machine order.
    bool readValues(std::vector<std::byte>& out, std::uint64_t count, std::uint32_t width)
    {
        const auto total = checkedMul<std::uint64_t>(count, width);
        if (!total || *total > remaining())
            return false;
        const auto bytes = static_cast<std::size_t>(*total);
        out.clear();
        while (out.size() < bytes) {
            const std::size_t done = out.size();
            const std::size_t step = std::min(bytes - done, std::max(done, kValueChunkBytes));
            out.resize(done + step);
            if (!readBytes(reinterpret_cast<std::uint8_t*>(out.data() + done), step))
                return false;
        }
        if constexpr (std::endian::native == std::endian::little) {
            if (width > 1) {
                for (std::size_t i = 0; i < bytes; i += width)
                    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(i),
                                 out.begin() + static_cast<std::ptrdiff_t>(i + width));
            }
        }
        return true;
    }

    // Moves the stream back over the bytes read ahead and not consumed.
    BV_STATUS giveBack()
    {
        const std::size_t extra = unread();
        m_ahead.clear();
        m_aheadPos = 0;
        if (extra == 0)
            return Status::success;
        m_streamLeft += extra;
        return m_stream.seek(-static_cast<std::int64_t>(extra), BVIOStreamInf::kSeekCurrent);
    }

private:
    std::size_t unread() const { return m_ahead.size() - m_aheadPos; }

    // Reads the next chunk ahead; one byte at a time when the stream's size
    // is unknown, since then nothing read too far could be given back safely.
    bool fillAhead()
    {
        const std::size_t want =
            m_sizeKnown ? static_cast<std::size_t>(std::min<std::uint64_t>(kAheadBytes, m_streamLeft))
                        : 1;
        if (want == 0)
            return false;
        m_ahead.resize(want);
        m_aheadPos = 0;
        const std::size_t got = m_stream.readInto({m_ahead.data(), want});
        m_streamLeft -= std::min<std::uint64_t>(got, m_streamLeft);
        m_ahead.resize(got);
        return got > 0;
    }

    BVIOStreamInf& m_stream;
    // Bytes in the stream after what has been read from it (read ahead or not).
    std::uint64_t m_streamLeft = std::numeric_limits<std::uint64_t>::max();
    bool m_sizeKnown = false;
    std::vector<std::uint8_t> m_ahead;
    std::size_t m_aheadPos = 0;
};

// Product of the dimension sizes in 64 bits; nothing when it overflows.
std::optional<std::uint64_t> elementCount(const std::vector<std::uint32_t>& dims)
{
    if (std::find(dims.begin(), dims.end(), 0u) != dims.end())
        return 0;
    std::uint64_t count = 1;
    for (std::uint32_t d : dims) {
        const auto next = checkedMul<std::uint64_t>(count, d);
        if (!next)
            return std::nullopt;
        count = *next;
    }
    return count;
}

BV_STATUS storeRecord(BVIMetadataDatabase& db, const std::string& name, BVIMetadataDataType type,
                      const void* values, const std::vector<std::uint32_t>& dims)
{
    try {
        BVIMetadataRecord record(name.c_str(), type, values,
                                 static_cast<std::uint32_t>(dims.size()), dims.data());
        // The last record of a name wins.
        if (db.hasTag(name.c_str())) {
            const BV_STATUS removed = db.removeRecord(name.c_str());
            if (removed != Status::success)
                return removed;
        }
        return db.addRecord(std::move(record));
    } catch (const BVUtilException& e) {
        return e.getStatus();
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
}

// Version, then records up to the end marker or an empty name.
BV_STATUS readRecords(BlockInput& in, BVIMetadataDatabase& db)
{
    constexpr BV_STATUS bad = Status::oldMetadataError;
    const auto major = in.readU16();
    const auto minor = in.readU16();
    if (!major || !minor || static_cast<std::int16_t>(*major) > 1)
        return bad;

    std::string name;
    std::vector<std::uint32_t> dims;
    std::vector<std::byte> values;
    std::vector<std::string> texts;
    std::vector<const char*> textPointers;
    for (;;) {
        if (!in.readU32()) // record word, unused
            return bad;
        if (!in.readText(name))
            return bad;
        if (name.empty())
            return Status::success;

        const auto code = in.readU32();
        const auto valueCount = in.readI32();
        const auto numDims = in.readI32();
        if (!code || !valueCount || !numDims || *valueCount < 0 || *numDims < 0 ||
            static_cast<std::uint32_t>(*numDims) > BVIMetadataClassicalReader::kMaxDimensions)
            return bad;
        dims.clear();
        for (std::int32_t i = 0; i < *numDims; ++i) {
            const auto d = in.readU32();
            if (!d)
                return bad;
            dims.push_back(*d);
        }

        // The values must be exactly what the dimensions describe, and must
        // fit in what is left of the stream.
        const auto blockType = blockTypeOf(*code);
        const auto count = elementCount(dims);
        if (!blockType || !count || *count != static_cast<std::uint64_t>(*valueCount))
            return bad;

        const void* data = nullptr;
        if (blockType->type == BVI_METADATA_ASCII) {
            // Every text takes at least its NUL.
            if (*count > in.remaining())
                return bad;
            texts.clear();
            for (std::uint64_t i = 0; i < *count; ++i) {
                texts.emplace_back();
                if (!in.readText(texts.back()))
                    return bad;
            }
            textPointers.clear();
            for (const auto& t : texts)
                textPointers.push_back(t.c_str());
            data = textPointers.data();
        } else {
            if (!in.readValues(values, *count, blockType->width))
                return bad;
            data = values.data();
        }

        const bool isEnd = name == kEndMarker;
        if (!isEnd && name != kStartMarker) {
            const BV_STATUS stored = storeRecord(db, name, blockType->type, data, dims);
            if (stored != Status::success)
                return stored;
        }
        if (isEnd)
            return Status::success;
    }
}

} // namespace

BVIMetadataClassicalReader::BVIMetadataClassicalReader(BVIMetadataDatabase& db,
                                                       BVIOStreamInf& stream)
    : BVIMetadataReader(db), m_stream(&stream)
{
}

BV_STATUS BVIMetadataClassicalReader::read()
{
    try {
        BlockInput in(*m_stream);
        const BV_STATUS status = readRecords(in, getDatabase());
        const BV_STATUS back = in.giveBack();
        return status != Status::success ? status : back;
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    } catch (const std::length_error&) {
        return Status::outOfMemory;
    }
}

} // namespace Brevant
