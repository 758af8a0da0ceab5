/*
 * Positioned reads confined to the reader's [start, end) range. KV3DirectReader checks the range
 * and seeks on every read. KV3StreamBuffer keeps up to kSize bytes ending at m_windowEnd and moves
 * only its cursor for positions inside them. It goes back to the stream through refill, or
 * straight into the caller's buffer for requests of kSize bytes or more. A stream failure sets
 * m_windowEnd to -1, and read then refuses until setPosition rebuilds the window.
 */
#include "korvid/planes/KV3StreamBuffer.h"

#include "base/StatusCodes.h"

#include <algorithm>
#include <cstring>

namespace Brevant {

BV_STATUS KV3ByteReader::readStream(std::int64_t position, std::span<std::uint8_t> dst)
{
    // An empty read succeeds without seeking, at any position.
    if (dst.empty())
        return Status::success;
    if (m_stream.seek(position, BVIOStreamInf::kSeekStart) != Status::success)
        return Status::korvidReadError;
    // A short read counts as a failure, never as a partly filled success.
    if (m_stream.readInto(dst) != dst.size())
        return Status::korvidReadError;
    return Status::success;
}

BV_STATUS KV3DirectReader::readAt(std::int64_t position, std::span<std::uint8_t> dst)
{
    if (!inside(position, dst.size()))
        return Status::korvidFormatError;
    return readStream(position, dst);
}

BV_STATUS KV3StreamBuffer::readAt(std::int64_t position, std::span<std::uint8_t> dst)
{
    if (BV_STATUS st = setPosition(position))
        return st;
    return read(dst);
}

BV_STATUS KV3StreamBuffer::setPosition(std::int64_t position)
{
    if (!inside(position, 0))
        return Status::korvidFormatError;
    const std::int64_t windowStart = m_windowEnd - static_cast<std::int64_t>(m_fill);
    // position == m_windowEnd is accepted and puts the cursor at m_fill, with nothing left to read
    // until the next refill.
    if (m_windowEnd >= 0 && position >= windowStart && position <= m_windowEnd) {
        m_cursor = static_cast<std::size_t>(position - windowStart);
        return Status::success;
    }
    m_fill = 0;
    m_cursor = 0;
    m_windowEnd = position;
    return refill();
}

BV_STATUS KV3StreamBuffer::refill()
{
    // The read is bounded by the free space after the kept bytes and by the range end. With m_fill
    // 96 and m_windowEnd 100 bytes before m_end, want is 100.
    const auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kSize - m_fill), m_end - m_windowEnd));
    if (BV_STATUS st = readStream(m_windowEnd, std::span(m_data).subspan(m_fill, want))) {
        // Nothing half-read stays buffered.
        m_fill = 0;
        m_cursor = 0;
        m_windowEnd = -1;
        return st;
    }
    m_fill += want;
    m_windowEnd += static_cast<std::int64_t>(want);
    return Status::success;
}

BV_STATUS KV3StreamBuffer::read(std::span<std::uint8_t> dst)
{
    if (m_windowEnd < 0)
        return Status::korvidFormatError;
    const std::int64_t position = getPosition();
    if (!inside(position, dst.size()))
        return Status::korvidFormatError;
    std::size_t done = 0;
    while (done < dst.size()) {
        const std::size_t available = m_fill - m_cursor;
        const std::size_t wanted = dst.size() - done;
        if (wanted <= available) {
            std::memcpy(dst.data() + done, m_data.data() + m_cursor, wanted);
            m_cursor += wanted;
            return Status::success;
        }
        if (wanted >= kSize) {
            // Too large for the window: the rest comes straight from the stream.
            std::memcpy(dst.data() + done, m_data.data() + m_cursor, available);
            done += available;
            if (BV_STATUS st = readStream(m_windowEnd, dst.subspan(done))) {
                m_fill = 0;
                m_cursor = 0;
                m_windowEnd = -1;
                return st;
            }
            // The window is now empty but ends at the new position, so getPosition stays right and
            // a setPosition there only resets the cursor.
            m_windowEnd += static_cast<std::int64_t>(dst.size() - done);
            m_fill = 0;
            m_cursor = 0;
            return Status::success;
        }
        // Keep the unread rest at the front and top the window up behind it.
        std::memmove(m_data.data(), m_data.data() + m_cursor, available);
        m_fill = available;
        m_cursor = 0;
        if (BV_STATUS st = refill())
            return st;
        // A refill that adds nothing still succeeds as an empty read, so without this check the
        // loop would never end.
        if (m_fill == available)
            return Status::korvidReadError;
    }
    return Status::success;
}

} // namespace Brevant
