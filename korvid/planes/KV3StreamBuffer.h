#pragma once
// Positioned reads of the plane data of a stream, confined to the plane-data
// range: straight from the stream, or through a 4096-byte window that serves
// nearby reads from memory.

#include "base/Status.h"
#include "io/StreamInf.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace Brevant {

class KV3ByteReader {
public:
    // Reads of [start, end) of the stream only; the stream is borrowed and
    // must outlive the reader.
    KV3ByteReader(BVIOStreamInf& stream, std::int64_t start, std::int64_t end)
        : m_stream(stream), m_start(start), m_end(end)
    {
    }
    KV3ByteReader(const KV3ByteReader&) = delete;
    KV3ByteReader& operator=(const KV3ByteReader&) = delete;
    virtual ~KV3ByteReader() = default;

    // Fills dst from position; 2005 when the bytes are not all inside the
    // range, 2001 when the stream delivers fewer.
    virtual BV_STATUS readAt(std::int64_t position, std::span<std::uint8_t> dst) = 0;

    std::int64_t getStart() const { return m_start; }
    std::int64_t getEnd() const { return m_end; }
    bool inside(std::int64_t position, std::uint64_t length) const
    {
        return position >= m_start && position <= m_end &&
               length <= static_cast<std::uint64_t>(m_end - position);
    }

protected:
    // Seeks and reads exactly dst.size() bytes.
    BV_STATUS readStream(std::int64_t position, std::span<std::uint8_t> dst);

    BVIOStreamInf& m_stream;
    std::int64_t m_start;
    std::int64_t m_end;
};

// Every read goes to the stream.
class KV3DirectReader : public KV3ByteReader {
public:
    using KV3ByteReader::KV3ByteReader;
    BV_STATUS readAt(std::int64_t position, std::span<std::uint8_t> dst) override;
};

class KV3StreamBuffer : public KV3ByteReader {
public:
    static constexpr std::size_t kSize = 4096;

    using KV3ByteReader::KV3ByteReader;
    BV_STATUS readAt(std::int64_t position, std::span<std::uint8_t> dst) override;

    // Moves the cursor: inside the buffered window only the cursor moves,
    // otherwise the window is refilled there.
    BV_STATUS setPosition(std::int64_t position);
    // Reads from the cursor; a read past the window keeps its unread rest,
    // moved to the front, and refills the remainder.
    BV_STATUS read(std::span<std::uint8_t> dst);
    std::int64_t getPosition() const { return m_windowEnd - static_cast<std::int64_t>(m_fill - m_cursor); }

private:
    // Reads up to a full window from windowEnd on, after the kept bytes.
    BV_STATUS refill();

    std::array<std::uint8_t, kSize> m_data{};
    std::size_t m_cursor = 0;
    std::size_t m_fill = 0;
    // Stream position just past the last buffered byte.
    std::int64_t m_windowEnd = -1;
};

} // namespace Brevant
