#pragma once
// A stream over a block of memory that grows as it is written. The block
// comes from allocation functions the caller may choose, so that it can be
// detached and handed to code that frees it its own way.

#include "io/StreamInf.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Brevant {

class BVIODynamicMemStream : public BVIOStreamInf {
public:
    using AllocFn = void* (*)(std::size_t);
    using FreeFn = void (*)(void*);
    using ReallocFn = void* (*)(void*, std::size_t);

    // Frees a detached block with the function it came from.
    struct BlockDeleter {
        FreeFn free = nullptr;
        void operator()(std::uint8_t* block) const
        {
            if (block && free)
                free(block);
        }
    };
    using Block = std::unique_ptr<std::uint8_t, BlockDeleter>;

    // Largest block the stream grows to; positions are 32-bit signed.
    static constexpr std::uint64_t kMaxCapacity = 0x7fffffff;

    BVIODynamicMemStream() = default;
    ~BVIODynamicMemStream() override;

    // reallocFn may be empty: growth then allocates, copies and frees.
    virtual BV_STATUS initialize(std::uint32_t initialSize, AllocFn allocFn, FreeFn freeFn,
                                 ReallocFn reallocFn, float growth);
    // Growth must lie in (1, 2].
    virtual BV_STATUS initialize(std::uint32_t initialSize, float growth);

    bool isEOF() override;
    bool isOpen() override;
    BV_STATUS open() override;
    // Keeps the data.
    BV_STATUS close() override;
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override;
    std::uint32_t write(const std::uint8_t* buf, std::uint32_t count) override;
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override;
    std::int64_t tell() override;
    std::unique_ptr<BVIOStreamInf> duplicate() override;
    BV_STATUS getLastError() override;
    const char* getID() override;

    // The written bytes.
    std::span<const std::uint8_t> getData() const;
    std::uint64_t getDataSize() const { return m_size; }
    std::uint64_t getCapacity() const { return m_capacity; }

    // Hands the block over (take getDataSize() first) and leaves the stream
    // closed and empty.
    Block detachData();

private:
    static void* defaultAlloc(std::size_t size);
    static void defaultFree(void* block);
    static void* defaultRealloc(void* block, std::size_t size);

    void freeBlock();
    bool grow(std::uint64_t required);

    std::uint8_t* m_block = nullptr;
    std::uint64_t m_initialSize = 0;
    std::uint64_t m_capacity = 0;
    std::uint64_t m_size = 0;
    std::int64_t m_position = -1;
    bool m_open = false;
    AllocFn m_alloc = &defaultAlloc;
    FreeFn m_free = &defaultFree;
    ReallocFn m_realloc = &defaultRealloc;
    BV_STATUS m_lastError = 1;
    bool m_eof = false;
    float m_growth = 2.0f;
};

// A stream of 4096 bytes with growth 2, already open; empty on failure.
std::unique_ptr<BVIODynamicMemStream> createMemoryStream();

} // namespace Brevant
