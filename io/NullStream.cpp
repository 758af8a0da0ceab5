/*
 * Implements a stream that keeps no data: writes are accepted and dropped, reads return zeros, and
 * only an open flag and a byte position are tracked. Both are atomics accessed with relaxed
 * ordering, so several threads may use the shared instance at once. advance and relative seeks use
 * compare-exchange loops that retry whenever another thread moved the position in between. Any
 * step that would overflow, or go below zero, is refused and leaves the position unchanged.
 */
#include "io/NullStream.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <cstring>
#include <new>
#include <optional>

namespace Brevant {

BVIONullStream& BVIONullStream::getShared()
{
    // The function-local statics are initialized only once, even when several threads make the
    // first call together. The stream is opened inside that one-time step, so no caller ever sees
    // it closed before its first use.
    static BVIONullStream* const shared = [] {
        static BVIONullStream stream;
        stream.open();
        return &stream;
    }();
    return *shared;
}

bool BVIONullStream::isEOF()
{
    return false;
}

bool BVIONullStream::isOpen()
{
    return m_open.load(std::memory_order_relaxed);
}

BV_STATUS BVIONullStream::open()
{
    m_open.store(true, std::memory_order_relaxed);
    return Status::success;
}

BV_STATUS BVIONullStream::close()
{
    m_open.store(false, std::memory_order_relaxed);
    return Status::success;
}

bool BVIONullStream::advance(std::uint32_t count)
{
    std::int64_t position = m_position.load(std::memory_order_relaxed);
    std::optional<std::int64_t> next;
    do {
        // An overflowing sum ends the call with no change to the position. For example, position
        // INT64_MAX - 2 plus a count of 5 fails, and read or write then reports 0 bytes.
        next = checkedAdd<std::int64_t>(position, count);
        if (!next)
            return false;
    } while (!m_position.compare_exchange_weak(position, *next, std::memory_order_relaxed));
    return true;
}

std::uint32_t BVIONullStream::read(std::uint8_t* buf, std::uint32_t count)
{
    // A null buffer is accepted only with count 0. In that case the position stays the same and 0
    // is returned.
    if (!isOpen() || (!buf && count > 0) || !advance(count))
        return 0;
    // Never hand back whatever the caller's buffer held as if it had been read.
    if (count > 0)
        std::memset(buf, 0, count);
    return count;
}

std::uint32_t BVIONullStream::write(const std::uint8_t* buf, std::uint32_t count)
{
    if (!isOpen() || (!buf && count > 0) || !advance(count))
        return 0;
    return count;
}

BV_STATUS BVIONullStream::seek(std::int64_t offset, std::uint32_t origin)
{
    if (!isOpen())
        return Status::failure;
    // Absolute seeks need no loop because a plain store replaces the position whatever it was
    // before. Any non-negative offset is accepted, however far it lies beyond what was written.
    if (origin == kSeekStart) {
        if (offset < 0)
            return Status::failure;
        m_position.store(offset, std::memory_order_relaxed);
        return Status::success;
    }
    // There is no end to seek from, so kSeekEnd is refused along with any other unknown origin.
    if (origin != kSeekCurrent)
        return Status::failure;
    std::int64_t position = m_position.load(std::memory_order_relaxed);
    std::optional<std::int64_t> target;
    do {
        target = checkedAdd(position, offset);
        if (!target || *target < 0)
            return Status::failure;
    } while (!m_position.compare_exchange_weak(position, *target, std::memory_order_relaxed));
    return Status::success;
}

std::int64_t BVIONullStream::tell()
{
    return m_position.load(std::memory_order_relaxed);
}

std::unique_ptr<BVIOStreamInf> BVIONullStream::duplicate()
{
    try {
        // The duplicate starts closed at position 0 and does not share the position of this
        // stream.
        return std::make_unique<BVIONullStream>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BV_STATUS BVIONullStream::getLastError()
{
    return Status::success;
}

const char* BVIONullStream::getID()
{
    return "null://null";
}

} // namespace Brevant
