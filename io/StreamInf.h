#pragma once
// The seekable byte stream every reader reads through, and helpers that work
// on any stream.

#include "base/Status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace Brevant {

class BVIOStreamInf {
public:
    // Seek origins.
    static constexpr std::uint32_t kSeekStart = 2;
    static constexpr std::uint32_t kSeekCurrent = 3;
    static constexpr std::uint32_t kSeekEnd = 4;

    BVIOStreamInf() = default;
    BVIOStreamInf(const BVIOStreamInf&) = delete;
    BVIOStreamInf& operator=(const BVIOStreamInf&) = delete;
    virtual ~BVIOStreamInf() = default;

    // True when the last read hit the end.
    virtual bool isEOF() = 0;
    virtual bool isOpen() = 0;
    virtual BV_STATUS open() = 0;
    virtual BV_STATUS close() = 0;
    // Bytes moved; 0 when not open.
    virtual std::uint32_t read(std::uint8_t* buf, std::uint32_t count) = 0;
    virtual std::uint32_t write(const std::uint8_t* buf, std::uint32_t count) = 0;
    virtual BV_STATUS seek(std::int64_t offset, std::uint32_t origin) = 0;
    // -1 when unknown.
    virtual std::int64_t tell() = 0;
    // A new, closed stream on the same data; empty on failure.
    virtual std::unique_ptr<BVIOStreamInf> duplicate() = 0;
    virtual BV_STATUS getLastError() = 0;
    // A name for messages.
    virtual const char* getID() = 0;

    // Reads or writes a whole buffer in as many calls as its size needs;
    // returns the bytes moved, fewer at the end or on an error.
    std::size_t readInto(std::span<std::uint8_t> buf);
    std::size_t writeFrom(std::span<const std::uint8_t> buf);
};

// Size found by seeking to the end and back; -1 when any step fails.
std::int64_t getStreamSize(BVIOStreamInf& stream);

// Copies count bytes from the current positions; stops early, with success,
// when src reaches its end.
BV_STATUS copyStream(BVIOStreamInf& dst, BVIOStreamInf& src, std::int64_t count);

// Closes and deletes the stream and clears the pointer; returns the close
// status (0 for an empty pointer).
BV_STATUS closeAndDelete(std::unique_ptr<BVIOStreamInf>& stream);

// printf-style text onto a stream; its length, or -1 when it is too long
// (32 MiB) or the write is short.
int printToStream(BVIOStreamInf& stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace Brevant
