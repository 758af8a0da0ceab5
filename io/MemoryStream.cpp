/*
 * Keeps a growable byte buffer in one block, obtained through replaceable allocate and free
 * functions and an optional reallocate function. initialize allocates the first block and works
 * only while the stream is closed. open and close gate reads, writes and tell, and open resets the
 * position to 0. Writes grow the block to the larger of the growth factor and the needed size, and
 * zero-fill any gap past the end. Reads copy no further than the written size. duplicate copies
 * the contents into a separate stream, and detachData hands the block to the caller together with
 * the free function that must release it.
 */
#include "io/MemoryStream.h"

#include "base/StatusCodes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace Brevant {

void* BVIODynamicMemStream::defaultAlloc(std::size_t size)
{
    return std::malloc(size);
}

void BVIODynamicMemStream::defaultFree(void* block)
{
    std::free(block);
}

void* BVIODynamicMemStream::defaultRealloc(void* block, std::size_t size)
{
    return std::realloc(block, size);
}

BVIODynamicMemStream::~BVIODynamicMemStream()
{
    freeBlock();
}

void BVIODynamicMemStream::freeBlock()
{
    if (m_block)
        m_free(m_block);
    m_block = nullptr;
    m_capacity = 0;
    m_size = 0;
}

BV_STATUS BVIODynamicMemStream::initialize(std::uint32_t initialSize, AllocFn allocFn,
                                           FreeFn freeFn, ReallocFn reallocFn, float growth)
{
    if (m_open)
        return Status::streamInvalidState;
    // The reallocate function may be null, in which case grow allocates, copies and frees instead.
    if (!allocFn || !freeFn)
        return Status::streamInvalidArguments;
    // The old block goes back through the functions it came from.
    freeBlock();
    m_alloc = allocFn;
    m_free = freeFn;
    m_realloc = reallocFn;
    return initialize(initialSize, growth);
}

BV_STATUS BVIODynamicMemStream::initialize(std::uint32_t initialSize, float growth)
{
    if (m_open)
        return Status::streamInvalidState;
    // Written as a negated range so that NaN, for which every comparison is false, is rejected
    // too.
    if (!(growth > 1.0f && growth <= 2.0f))
        return Status::streamInvalidArguments;
    freeBlock();
    // A size above kMaxCapacity fails before anything is allocated, though the old block has
    // already been freed.
    if (initialSize > kMaxCapacity)
        return Status::streamOutOfMemory;
    // Some allocators answer a request for 0 bytes with nothing.
    auto* block = static_cast<std::uint8_t*>(m_alloc(std::max<std::size_t>(initialSize, 1)));
    if (!block)
        return Status::streamOutOfMemory;
    m_block = block;
    m_initialSize = initialSize;
    // The capacity records the size asked for. After an initialSize of 0 the 1-byte block goes
    // unused, and the first write grows it.
    m_capacity = initialSize;
    m_size = 0;
    m_position = 0;
    m_growth = growth;
    m_eof = false;
    return Status::success;
}

bool BVIODynamicMemStream::isEOF()
{
    return m_eof;
}

bool BVIODynamicMemStream::isOpen()
{
    return m_open;
}

BV_STATUS BVIODynamicMemStream::open()
{
    if (!m_open) {
        m_eof = false;
        m_position = 0;
        m_open = true;
    }
    return Status::success;
}

BV_STATUS BVIODynamicMemStream::close()
{
    if (m_open) {
        // Position -1 marks the closed state, and open sets it back to 0.
        m_position = -1;
        m_open = false;
    }
    return Status::success;
}

std::uint32_t BVIODynamicMemStream::read(std::uint8_t* buf, std::uint32_t count)
{
    m_lastError = Status::failure;
    if (!m_open || (!buf && count > 0))
        return 0;
    const auto position = static_cast<std::uint64_t>(m_position);
    // A read at or past the end moves the position back to the end. Example: with size 10 and
    // position 4, asking 8 bytes copies 6, moves to 10 and sets EOF because fewer came back than
    // asked.
    if (position >= m_size) {
        m_position = static_cast<std::int64_t>(m_size);
        // An empty read never sets EOF.
        m_eof = count > 0;
        return 0;
    }
    const auto got = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, m_size - position));
    if (got > 0)
        std::memcpy(buf, m_block + position, got);
    m_position += got;
    m_eof = got < count;
    return got;
}

bool BVIODynamicMemStream::grow(std::uint64_t required)
{
    if (required > kMaxCapacity)
        return false;
    // Example: capacity 4096 with growth 1.5 scales to 6144, so a need of 5000 gets 6144 and a
    // need of 10000 gets 10000. From capacity 0 the block grows to exactly the need. The need was
    // already checked against kMaxCapacity, and the scaled size is clamped to it, so the result
    // never exceeds it.
    const double scaled = std::floor(static_cast<double>(m_capacity) * m_growth);
    const auto grown = static_cast<std::uint64_t>(std::min(scaled, static_cast<double>(kMaxCapacity)));
    const std::uint64_t capacity = std::max(required, grown);
    std::uint8_t* block = nullptr;
    if (m_realloc) {
        block = static_cast<std::uint8_t*>(m_realloc(m_block, capacity));
        if (!block)
            return false; // the old block is still ours
    } else {
        block = static_cast<std::uint8_t*>(m_alloc(capacity));
        if (!block)
            return false;
        // Only the written bytes are copied, since capacity beyond the size holds nothing
        // readable.
        if (m_size > 0)
            std::memcpy(block, m_block, m_size);
        if (m_block)
            m_free(m_block);
    }
    m_block = block;
    m_capacity = capacity;
    return true;
}

std::uint32_t BVIODynamicMemStream::write(const std::uint8_t* buf, std::uint32_t count)
{
    m_lastError = Status::failure;
    if (!m_open || (!buf && count > 0))
        return 0;
    m_eof = false;
    const auto position = static_cast<std::uint64_t>(m_position);
    // Computed in 64 bits, so a position near kMaxCapacity plus a 32-bit count cannot wrap.
    const std::uint64_t required = position + count;
    if (required > m_capacity && !grow(required)) {
        m_lastError = Status::streamOutOfMemory;
        return 0;
    }
    // Example: with size 3, seeking to 8 and writing 2 bytes zero-fills bytes 3 to 7, stores bytes
    // 8 and 9 and sets the size to 10.
    if (position > m_size)
        std::memset(m_block + m_size, 0, position - m_size);
    if (count > 0)
        std::memcpy(m_block + position, buf, count);
    m_position = static_cast<std::int64_t>(required);
    m_size = std::max(m_size, required);
    // A write stores all of count or nothing, so the result is either count or 0.
    return count;
}

BV_STATUS BVIODynamicMemStream::seek(std::int64_t offset, std::uint32_t origin)
{
    // Offsets outside the signed 32-bit range are refused before any sum is made.
    if (offset < std::numeric_limits<std::int32_t>::min() ||
        offset > std::numeric_limits<std::int32_t>::max())
        return Status::streamInvalidArguments;
    std::int64_t target = 0;
    switch (origin) {
    case kSeekStart: target = offset; break;
    case kSeekCurrent: target = m_position + offset; break;
    case kSeekEnd: target = static_cast<std::int64_t>(m_size) + offset; break;
    default: return Status::failure;
    }
    // Both terms are within 32 bits, so the sum cannot wrap in 64.
    if (target < 0)
        return Status::failure;
    // Positions above kMaxCapacity are refused, so a later write starts from a position the block
    // could reach.
    if (static_cast<std::uint64_t>(target) > kMaxCapacity)
        return Status::streamInvalidArguments;
    m_position = target;
    m_eof = false;
    return Status::success;
}

std::int64_t BVIODynamicMemStream::tell()
{
    m_lastError = Status::failure;
    return m_open ? m_position : -1;
}

std::unique_ptr<BVIOStreamInf> BVIODynamicMemStream::duplicate()
{
    // The copy gets the same capacity (at least 1 byte) and the written bytes. Its position and
    // open state are those of a newly made stream.
    auto* block = static_cast<std::uint8_t*>(m_alloc(std::max<std::size_t>(m_capacity, 1)));
    if (!block) {
        m_lastError = Status::streamOutOfMemory;
        return nullptr;
    }
    if (m_size > 0)
        std::memcpy(block, m_block, m_size);
    std::unique_ptr<BVIODynamicMemStream> copy;
    try {
        copy = std::make_unique<BVIODynamicMemStream>();
    } catch (const std::bad_alloc&) {
        // The block came from m_alloc, so it goes back through m_free.
        m_free(block);
        m_lastError = Status::streamOutOfMemory;
        return nullptr;
    }
    copy->m_alloc = m_alloc;
    copy->m_free = m_free;
    copy->m_realloc = m_realloc;
    copy->m_block = block;
    copy->m_initialSize = m_initialSize;
    copy->m_capacity = m_capacity;
    copy->m_size = m_size;
    copy->m_growth = m_growth;
    return copy;
}

BV_STATUS BVIODynamicMemStream::getLastError()
{
    return m_lastError;
}

const char* BVIODynamicMemStream::getID()
{
    return "bv_dynamicmemstream:";
}

std::span<const std::uint8_t> BVIODynamicMemStream::getData() const
{
    // The span points into the current block. A write that grows the block may move it, leaving
    // spans taken earlier dangling.
    return {m_block, static_cast<std::size_t>(m_size)};
}

BVIODynamicMemStream::Block BVIODynamicMemStream::detachData()
{
    // The returned Block releases the memory through the free function that matches its allocator.
    // The stream is left closed and without a block, at capacity 0.
    Block block(m_block, BlockDeleter{m_free});
    m_block = nullptr;
    m_capacity = 0;
    m_size = 0;
    close();
    return block;
}

std::unique_ptr<BVIODynamicMemStream> createMemoryStream()
{
    try {
        auto stream = std::make_unique<BVIODynamicMemStream>();
        // Starts with 4096 bytes and doubles on growth. Returns null when allocation or opening
        // fails.
        if (stream->initialize(4096, 2.0f) != Status::success || stream->open() != Status::success)
            return nullptr;
        return stream;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Brevant
