/*
 * Implements a sub-range view over another stream. m_inner is the pointer used for every call.
 * m_keepAlive owns the inner stream only when ownership was given, and duplicates share it. The
 * sub-stream keeps no position of its own: read, write, seek and tell all work from the inner
 * stream's current position. bytesLeft limits reads and writes to the range end, and seek rejects
 * any target outside [m_start, m_end]. Any other user that moves the inner stream therefore moves
 * this view as well.
 */
#include "io/SubStream.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <algorithm>
#include <new>

namespace Brevant {

BVIOSubStream::~BVIOSubStream() = default;

BV_STATUS BVIOSubStream::checkRange(const BVIOStreamInf* inner, std::int64_t start,
                                    std::int64_t end) const
{
    if (!inner)
        return Status::streamInvalidArguments;
    // start == end is allowed and gives an empty range.
    if (start < 0 || end < start)
        return Status::failure;
    return Status::success;
}

void BVIOSubStream::releaseInner()
{
    // An inner stream that is only borrowed is closed here as well. Resetting m_keepAlive deletes
    // an owned inner stream only when no duplicate still holds it.
    if (m_inner)
        m_inner->close();
    m_inner = nullptr;
    m_keepAlive.reset();
    m_ownsInner = false;
}

BV_STATUS BVIOSubStream::initialize(BVIOStreamInf* inner, std::int64_t start, std::int64_t end,
                                    bool ownsInner)
{
    // Here releaseInner is skipped, because it would close the stream and drop m_keepAlive, which
    // could delete the very stream being initialized again.
    if (inner && inner == m_inner) {
        // Same inner stream, new range: it must not be deleted under us.
        const BV_STATUS status = checkRange(inner, start, end);
        if (status != Status::success)
            return status;
        inner->close();
        // When a keeper already exists the stream is owned, so adopting it a second time would
        // delete it twice.
        if (ownsInner && !m_keepAlive) {
            std::unique_ptr<BVIOStreamInf> adopted(inner);
            try {
                m_keepAlive = std::shared_ptr<BVIOStreamInf>(std::move(adopted));
            } catch (const std::bad_alloc&) {
                // release hands ownership back so that the caller still owns the stream after a
                // failure, as the header promises.
                adopted.release();
                return Status::outOfMemory;
            }
        }
        m_ownsInner = m_ownsInner || ownsInner;
        m_start = start;
        m_end = end;
        m_eof = false;
        return Status::success;
    }

    // The old inner stream is released before the new range is checked, so a refused call leaves
    // the sub-stream with no inner stream at all.
    releaseInner();
    const BV_STATUS status = checkRange(inner, start, end);
    if (status != Status::success)
        return status;
    if (ownsInner) {
        std::unique_ptr<BVIOStreamInf> adopted(inner);
        try {
            m_keepAlive = std::shared_ptr<BVIOStreamInf>(std::move(adopted));
        } catch (const std::bad_alloc&) {
            adopted.release();
            return Status::outOfMemory;
        }
    }
    m_inner = inner;
    m_ownsInner = ownsInner;
    m_start = start;
    m_end = end;
    m_eof = false;
    return Status::success;
}

BV_STATUS BVIOSubStream::initialize(std::unique_ptr<BVIOStreamInf> inner, std::int64_t start,
                                    std::int64_t end)
{
    releaseInner();
    // On a refused range, inner still holds the stream when the function returns, and the stream
    // is deleted with it.
    const BV_STATUS status = checkRange(inner.get(), start, end);
    if (status != Status::success)
        return status;
    try {
        m_keepAlive = std::shared_ptr<BVIOStreamInf>(std::move(inner));
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    m_inner = m_keepAlive.get();
    m_ownsInner = true;
    m_start = start;
    m_end = end;
    m_eof = false;
    return Status::success;
}

bool BVIOSubStream::isEOF()
{
    return m_eof;
}

bool BVIOSubStream::isOpen()
{
    return m_inner && m_inner->isOpen();
}

BV_STATUS BVIOSubStream::open()
{
    if (!m_inner)
        return Status::streamNotInitialized;
    m_eof = false;
    if (!m_inner->isOpen()) {
        const BV_STATUS status = m_inner->open();
        if (status != Status::success)
            return status;
    }
    // Opening always moves the inner stream to the range start, even when it was already open
    // elsewhere.
    return m_inner->seek(m_start, kSeekStart);
}

BV_STATUS BVIOSubStream::close()
{
    return m_inner ? m_inner->close() : Status::success;
}

std::optional<std::int64_t> BVIOSubStream::bytesLeft()
{
    // The caller must have checked m_inner first. For example, with m_end 100 and the inner stream
    // at 90, 10 bytes are left; at 120, none are left.
    const std::int64_t position = m_inner->tell();
    if (position < 0)
        return std::nullopt;
    // Someone may have moved the inner stream past the range: nothing is left.
    return std::max<std::int64_t>(m_end - position, 0);
}

std::uint32_t BVIOSubStream::read(std::uint8_t* buf, std::uint32_t count)
{
    if (!m_inner)
        return 0;
    const std::optional<std::int64_t> left = bytesLeft();
    if (!left) {
        m_eof = false;
        return 0;
    }
    // A request that passes the range end is cut to the bytes left and always counts as reaching
    // the end. For example, count 50 with 10 bytes left reads 10 and sets m_eof.
    if (count > *left) {
        const std::uint32_t got = m_inner->read(buf, static_cast<std::uint32_t>(*left));
        m_eof = true;
        return got;
    }
    const std::uint32_t got = m_inner->read(buf, count);
    m_eof = got < count;
    return got;
}

std::uint32_t BVIOSubStream::write(const std::uint8_t* buf, std::uint32_t count)
{
    m_eof = false;
    if (!m_inner)
        return 0;
    const std::optional<std::int64_t> left = bytesLeft();
    if (!left)
        return 0;
    // The cast is safe because the minimum never exceeds count. Writes cannot extend the range,
    // and a write at the range end moves 0 bytes.
    const auto allowed = static_cast<std::uint32_t>(std::min<std::int64_t>(count, *left));
    return m_inner->write(buf, allowed);
}

BV_STATUS BVIOSubStream::seek(std::int64_t offset, std::uint32_t origin)
{
    if (!m_inner)
        return Status::streamNotInitialized;
    std::optional<std::int64_t> target;
    switch (origin) {
    // Every target is an absolute inner position. The range end itself is an allowed target, so
    // with range [100, 200), seek(-10, kSeekEnd) goes to inner 190 and seek(0, kSeekEnd) goes to
    // 200.
    case kSeekStart: target = checkedAdd(m_start, offset); break;
    case kSeekCurrent: {
        // A relative seek starts from the inner stream's actual position, so it takes into account
        // any move made by another user of the inner stream.
        const std::int64_t position = m_inner->tell();
        if (position < 0) {
            const BV_STATUS error = m_inner->getLastError();
            return error != Status::success ? error : Status::failure;
        }
        target = checkedAdd(position, offset);
        break;
    }
    case kSeekEnd: target = checkedAdd(m_end, offset); break;
    default: return Status::failure;
    }
    if (!target || *target < m_start || *target > m_end)
        return Status::streamInvalidArguments;
    return m_inner->seek(*target, kSeekStart);
}

std::int64_t BVIOSubStream::tell()
{
    if (!m_inner)
        return -1;
    const std::int64_t position = m_inner->tell();
    // A negative inner position is passed through unchanged. Otherwise the result is relative to
    // the range start, so inner 150 in range [100, 200) gives 50.
    return position < 0 ? position : position - m_start;
}

std::unique_ptr<BVIOStreamInf> BVIOSubStream::duplicate()
{
    if (!m_inner)
        return nullptr;
    try {
        // The copy is not opened, and its m_eof starts false. It shares the keeper, so deleting
        // this stream does not free an inner stream that the copy still uses.
        auto copy = std::make_unique<BVIOSubStream>();
        copy->m_inner = m_inner;
        copy->m_keepAlive = m_keepAlive;
        copy->m_ownsInner = false;
        copy->m_start = m_start;
        copy->m_end = m_end;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BV_STATUS BVIOSubStream::getLastError()
{
    return Status::failure;
}

const char* BVIOSubStream::getID()
{
    return "bv_substream:";
}

} // namespace Brevant
