/*
 * Builds the table of block offsets for an image segment's data. readMasks parses the mask header
 * at the start of the image data, the optional pad pixel and, when present, the block mask table.
 * computeUncompressed checks offsets already read against the block size, or else lays the blocks
 * end to end. scanJpeg walks the JPEG markers to find where each block's stream starts, unless
 * offsets already exist. Both of those use the IMDATOFF that readMasks sets, so readMasks comes
 * first. Every path ends the table with a closing entry, which lets blockRange take a block's
 * length from the next recorded offset.
 */
#include "nitf/NITFBlockTable.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"
#include "io/StreamInf.h"

#include <algorithm>
#include <span>
#include <string>

namespace Brevant::Nitf {

namespace {

// The mask header holds a 4-byte IMDATOFF, 2-byte block and pad mask record lengths, and a 2-byte
// pad pixel bit count: 10 bytes in all.
constexpr std::uint64_t kMaskHeaderLength = 10;
constexpr std::uint64_t kEntryBytes = 4;
// Smallest JPEG stream a block can be: start and end of image.
constexpr std::uint64_t kMinJpegBlock = 4;
// A refill reads up to 32768 bytes and starts 10 bytes before the requested position, so bytes
// just behind it stay in the window.
constexpr std::size_t kWindowBytes = 32768;
constexpr std::size_t kWindowBackUp = 10;

// Pushes the invalid-file status with its detail and returns it; jpegError does the same for the
// JPEG parse status.
BV_STATUS invalid(const std::string& detail)
{
    BVStatusData::push(Status::nitfInvalidFile);
    BVStatusData::setText(Status::nitfInvalidFile, detail.c_str());
    return Status::nitfInvalidFile;
}

BV_STATUS jpegError(const std::string& detail)
{
    BVStatusData::push(Status::nitfJpegParse);
    BVStatusData::setText(Status::nitfJpegParse, detail.c_str());
    return Status::nitfJpegParse;
}

// Opens the stream for the object's lifetime when it was closed.
class OpenScope {
public:
    // m_opened records whether this scope did the opening, so the destructor closes only a stream
    // it opened, and only when opening succeeded.
    explicit OpenScope(BVIOStreamInf& stream) : m_stream(stream), m_opened(!stream.isOpen())
    {
        m_ok = !m_opened || stream.open() == Status::success;
    }
    ~OpenScope()
    {
        if (m_opened && m_ok)
            (void)m_stream.close();
    }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    bool ok() const { return m_ok; }

private:
    BVIOStreamInf& m_stream;
    bool m_opened;
    bool m_ok = true;
};

// True only when the seek succeeds and every byte of out is read.
bool readExact(BVIOStreamInf& stream, std::uint64_t at, std::span<std::uint8_t> out)
{
    return stream.seek(static_cast<std::int64_t>(at), BVIOStreamInf::kSeekStart) ==
               Status::success &&
           stream.readInto(out) == out.size();
}

// Folds the bytes most significant first: 0x01 0x02 gives 258.
std::uint64_t bigEndian(std::span<const std::uint8_t> bytes)
{
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes)
        value = (value << 8) | b;
    return value;
}

// Bytes of [begin, end) of a stream through a window that moves forward.
class ByteWindow {
public:
    ByteWindow(BVIOStreamInf& stream, std::uint64_t begin, std::uint64_t end)
        : m_stream(stream), m_begin(begin), m_end(end)
    {
    }
    std::uint64_t length() const { return m_end - m_begin; }
    // The byte at pos (relative); false past the end or on a read failure.
    bool at(std::uint64_t pos, std::uint8_t& out)
    {
        // Positions count from begin. A position outside the current window triggers a refill: for
        // pos 40000 the window restarts at 39990 and holds min(32768, length - 39990) bytes.
        if (pos >= length())
            return false;
        if (pos < m_windowStart || pos >= m_windowStart + m_window.size()) {
            m_windowStart = pos > kWindowBackUp ? pos - kWindowBackUp : 0;
            const std::uint64_t n = std::min<std::uint64_t>(kWindowBytes, length() - m_windowStart);
            m_window.resize(static_cast<std::size_t>(n));
            // After a failed read the window is emptied, so the next call refills it instead of
            // serving old bytes.
            if (!readExact(m_stream, m_begin + m_windowStart, m_window)) {
                m_window.clear();
                return false;
            }
        }
        out = m_window[static_cast<std::size_t>(pos - m_windowStart)];
        return true;
    }

private:
    BVIOStreamInf& m_stream;
    std::uint64_t m_begin;
    std::uint64_t m_end;
    std::uint64_t m_windowStart = 0;
    std::vector<std::uint8_t> m_window;
};

// Skips entropy-coded data from pos to the next marker that is neither a
// stuffed zero, fill, nor a restart marker.
bool skipEntropyData(ByteWindow& window, std::uint64_t& pos)
{
    std::uint8_t b = 0, next = 0;
    // Stops with pos on an 0xFF whose next byte starts a real marker. 0xFF 0x00 is a stuffed data
    // byte, 0xFF 0xFF is fill, and 0xFFD0 to 0xFFD7 are restart markers; all of these belong to
    // the scan. Returns false when the data ends first.
    while (window.at(pos, b)) {
        if (b == 0xFF && window.at(pos + 1, next) && next != 0x00 && next != 0xFF &&
            !(next >= 0xD0 && next <= 0xD7))
            return true;
        ++pos;
    }
    return false;
}

// One JPEG marker at pos: records block starts and ends, moves pos past it.
BV_STATUS stepMarker(ByteWindow& window, std::uint64_t& pos, std::vector<std::uint64_t>& starts,
                     std::uint64_t& ends)
{
    std::uint8_t b0 = 0, marker = 0;
    if (!window.at(pos, b0) || !window.at(pos + 1, marker))
        return jpegError("image data ends inside a JPEG block");
    if (b0 != 0xFF)
        return jpegError("JPEG markers do not chain at byte " + std::to_string(pos));
    // A fill byte before a marker moves pos on by one byte.
    if (marker == 0xFF) {
        pos += 1;
        return Status::success;
    }
    // A start of image is refused while an earlier block is still open, that is, while starts
    // outnumber ends. Otherwise its position becomes that block's offset.
    if (marker == 0xD8) {
        if (starts.size() != ends)
            return jpegError("JPEG block starts inside another");
        starts.push_back(pos);
        pos += 2;
        return Status::success;
    }
    if (marker == 0xD9) {
        ends += 1;
        pos += 2;
        return Status::success;
    }
    // Restart markers and TEM carry no length field.
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
        pos += 2;
        return Status::success;
    }
    std::uint8_t hi = 0, lo = 0;
    if (!window.at(pos + 2, hi) || !window.at(pos + 3, lo))
        return jpegError("image data ends inside a JPEG marker");
    // The length counts its own two bytes but not the marker: a marker at byte 2 with length 67
    // moves pos to 71.
    const std::uint64_t length = (std::uint64_t{hi} << 8) | lo;
    if (length < 2)
        return jpegError("JPEG marker length below 2 at byte " + std::to_string(pos));
    pos += 2 + length;
    // The entropy-coded data after a start-of-scan header has no length, so it is walked to the
    // next marker.
    if (marker == 0xDA && !skipEntropyData(window, pos))
        return jpegError("image data ends inside JPEG scan data");
    return Status::success;
}

} // namespace

BV_STATUS BlockTable::readTable(BVIOStreamInf& stream, std::uint64_t at, std::uint64_t entries,
                                std::vector<std::uint64_t>& out)
{
    // Each entry is a 4-byte big-endian offset; 0xFFFFFFFF marks a block that is not recorded.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(entries * kEntryBytes));
    if (!readExact(stream, at, raw))
        return invalid("mask table cannot be read");
    out.resize(static_cast<std::size_t>(entries));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint64_t v = bigEndian(std::span<const std::uint8_t>(raw).subspan(i * 4, 4));
        out[i] = v == 0xFFFFFFFFu ? kNotRecorded : v;
    }
    return Status::success;
}

BV_STATUS BlockTable::readMasks(BVIOStreamInf& stream, std::uint64_t dataOffset,
                                std::uint64_t dataLength, std::uint64_t entries)
{
    OpenScope open(stream);
    std::uint8_t head[kMaskHeaderLength];
    if (!open.ok() || dataLength < kMaskHeaderLength || !readExact(stream, dataOffset, head))
        return invalid("mask table header past the image data");
    const std::span<const std::uint8_t> h(head);
    m_imageDataOffset = bigEndian(h.subspan(0, 4));
    const std::uint64_t blockMask = bigEndian(h.subspan(4, 2));
    const std::uint64_t padMask = bigEndian(h.subspan(6, 2));
    const std::uint64_t padBits = bigEndian(h.subspan(8, 2));
    // Each mask record length must be 0, meaning no table, or 4, meaning 4-byte entries.
    if ((blockMask != 0 && blockMask != 4) || (padMask != 0 && padMask != 4))
        return invalid("mask record lengths must be 0 or 4");
    if (m_imageDataOffset > dataLength)
        return invalid("IMDATOFF past the image data");
    // The pad pixel takes whole bytes, so 12 bits need 2.
    const std::uint64_t padBytes = (padBits + 7) / 8;
    const std::uint64_t tables = (blockMask ? 1 : 0) + (padMask ? 1 : 0);
    const auto tableBytes = checkedMul3(entries, kEntryBytes, tables);
    // Header, pad pixel and tables must all lie before IMDATOFF: with 16 entries, both tables and
    // an 8-bit pad pixel, that is 10 + 1 + 128 = 139 bytes. Overflow anywhere in the sum is
    // refused too.
    const auto needed = tableBytes ? checkedAdd(kMaskHeaderLength + padBytes, *tableBytes)
                                   : std::nullopt;
    if (!needed || *needed > m_imageDataOffset)
        return invalid("mask tables run past IMDATOFF");
    std::uint64_t at = dataOffset + kMaskHeaderLength;
    if (padBits != 0) {
        m_padPixel.emplace(static_cast<std::size_t>(padBytes));
        if (!readExact(stream, at, *m_padPixel))
            return invalid("pad pixel cannot be read");
        at += padBytes;
    }
    // The block mask table follows the pad pixel. Its offsets count from the block data, so each
    // recorded one may not exceed the block data length, which is then appended as the closing
    // entry.
    if (blockMask == 4) {
        if (BV_STATUS st = readTable(stream, at, entries, m_offsets))
            return st;
        const std::uint64_t blockData = dataLength - m_imageDataOffset;
        for (std::uint64_t& o : m_offsets)
            if (o != kNotRecorded && o > blockData)
                return invalid("block offset past the image data");
        m_offsets.push_back(blockData);
    }
    return Status::success;
}

BV_STATUS BlockTable::computeUncompressed(std::uint64_t entries, std::uint64_t blockBytes,
                                          std::uint64_t dataLength)
{
    // Block data is whatever follows IMDATOFF, or nothing when IMDATOFF exceeds the data length.
    const std::uint64_t blockData = dataLength - std::min(dataLength, m_imageDataOffset);
    // Offsets already read from a block mask are checked here, not replaced.
    if (!m_offsets.empty()) {
        // Recorded blocks must each lie whole inside the data.
        for (std::uint64_t i = 0; i + 1 < m_offsets.size(); ++i)
            if (m_offsets[i] != kNotRecorded && !rangeInside(m_offsets[i], blockBytes, blockData))
                return invalid("block " + std::to_string(i) + " runs past the image data");
        return Status::success;
    }
    // Otherwise the blocks lie end to end: 4 blocks of 1000 bytes in 4096 bytes of block data give
    // 0, 1000, 2000, 3000 and a closing 4096. The product check also keeps each i * blockBytes
    // from overflowing.
    const auto total = checkedMul(entries, blockBytes);
    if (!total || *total > blockData)
        return invalid("the blocks need more bytes than the image data has");
    m_offsets.resize(static_cast<std::size_t>(entries) + 1);
    for (std::uint64_t i = 0; i < entries; ++i)
        m_offsets[i] = i * blockBytes;
    m_offsets.back() = blockData;
    return Status::success;
}

BV_STATUS BlockTable::scanJpeg(BVIOStreamInf& stream, std::uint64_t dataOffset,
                               std::uint64_t dataLength, std::uint64_t entries)
{
    const std::uint64_t start = std::min(dataLength, m_imageDataOffset);
    // A block mask already gave the offsets, so there is nothing to scan.
    if (!m_offsets.empty())
        return Status::success;
    // Each block needs at least its start and end of image markers, 4 bytes, and this is checked
    // before any read.
    const auto minimum = checkedMul(entries, kMinJpegBlock);
    if (!minimum || *minimum > dataLength - start)
        return jpegError("image data too short for its JPEG blocks");
    OpenScope open(stream);
    if (!open.ok())
        return jpegError("image data cannot be read");
    // Window positions, and so the offsets found, count from the start of the block data.
    ByteWindow window(stream, dataOffset + start, dataOffset + dataLength);
    std::uint8_t b0 = 0, b1 = 0;
    if (!window.at(0, b0) || !window.at(1, b1) || b0 != 0xFF || b1 != 0xD8)
        return jpegError("image data does not start with a JPEG stream");
    std::vector<std::uint64_t> starts;
    starts.reserve(static_cast<std::size_t>(entries));
    std::uint64_t ends = 0;
    std::uint64_t pos = 0;
    // Markers are stepped until as many end-of-image markers as blocks have been seen. A step that
    // leaves pos where it was would loop forever, so it is refused.
    while (ends < entries) {
        const std::uint64_t before = pos;
        if (BV_STATUS st = stepMarker(window, pos, starts, ends))
            return st;
        if (pos <= before)
            return jpegError("JPEG scan does not move forward");
    }
    // The end count alone can reach entries while the start count differs, so the starts are
    // checked as well.
    if (starts.size() != entries)
        return jpegError("JPEG blocks do not match the block count");
    m_offsets = std::move(starts);
    // The closing entry is the position just past the last end-of-image marker.
    m_offsets.push_back(pos);
    return Status::success;
}

BV_STATUS BlockTable::blockRange(std::uint64_t i, bool& recorded, std::uint64_t& offset,
                                 std::uint64_t& length) const
{
    recorded = false;
    // The closing entry and unrecorded entries both give success with recorded false.
    if (i + 1 >= m_offsets.size() || m_offsets[i] == kNotRecorded)
        return Status::success;
    offset = m_offsets[i];
    // The length runs to the next recorded offset and skips unrecorded entries: with offsets 0,
    // not recorded, 500 and a closing 900, block 0 spans 500 bytes.
    std::uint64_t next = m_offsets.back();
    for (std::uint64_t j = i + 1; j < m_offsets.size(); ++j)
        if (m_offsets[j] != kNotRecorded) {
            next = m_offsets[j];
            break;
        }
    if (next < offset)
        return jpegError("block " + std::to_string(i) + " ends before it starts");
    recorded = true;
    length = next - offset;
    return Status::success;
}

} // namespace Brevant::Nitf
