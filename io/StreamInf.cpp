/*
 * Implements the helpers that work through the abstract stream interface only: whole-buffer reads
 * and writes split into chunks, a size found by seeking, copying between streams,
 * close-and-delete, and printf-style output. Each helper moves data through the virtual read,
 * write, seek and tell calls, so it works on any implementation. Every transfer loop stops at the
 * first short transfer, and the caller compares the count it gets back with what it asked for.
 */
#include "io/StreamInf.h"

#include "base/StatusCodes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

namespace Brevant {

namespace {

// Largest piece handed to one read or write call.
constexpr std::size_t kMaxCallBytes = 0x40000000;
constexpr std::int64_t kCopyChunkBytes = 65536;
// A stream that keeps saying "try again" without taking any byte is given up on.
constexpr int kMaxStalledWrites = 1000;
constexpr int kErrorAgain = 11;
constexpr int kErrorInterrupted = 4;
constexpr std::size_t kMaxPrintBytes = 33554432;

} // namespace

std::size_t BVIOStreamInf::readInto(std::span<std::uint8_t> buf)
{
    std::size_t done = 0;
    while (done < buf.size()) {
        // Capping each call at kMaxCallBytes keeps the count within 32 bits, so the cast cannot
        // truncate it. For example, a 3 GiB buffer is moved in three calls of 1 GiB each.
        const auto want = static_cast<std::uint32_t>(std::min(buf.size() - done, kMaxCallBytes));
        const std::uint32_t got = read(buf.data() + done, want);
        done += got;
        // A short read means the end of the data or an error, and asking again would only repeat
        // it. The partial count is returned as it stands.
        if (got < want)
            break;
    }
    return done;
}

std::size_t BVIOStreamInf::writeFrom(std::span<const std::uint8_t> buf)
{
    std::size_t done = 0;
    while (done < buf.size()) {
        const auto want = static_cast<std::uint32_t>(std::min(buf.size() - done, kMaxCallBytes));
        const std::uint32_t put = write(buf.data() + done, want);
        done += put;
        if (put < want)
            break;
    }
    return done;
}

std::int64_t getStreamSize(BVIOStreamInf& stream)
{
    const std::int64_t position = stream.tell();
    if (position < 0)
        return -1;
    // If this seek or tell fails, the stream may be left at its end. Only the final restoring seek
    // puts it back where it was.
    if (stream.seek(0, BVIOStreamInf::kSeekEnd) != Status::success)
        return -1;
    const std::int64_t size = stream.tell();
    if (stream.seek(position, BVIOStreamInf::kSeekStart) != Status::success)
        return -1;
    return size < 0 ? -1 : size;
}

BV_STATUS copyStream(BVIOStreamInf& dst, BVIOStreamInf& src, std::int64_t count)
{
    if (count < 0)
        return Status::streamInvalidArguments;
    std::vector<std::uint8_t> chunk;
    try {
        // With count 0 the chunk stays empty, the loop never runs, and the function reports
        // success.
        chunk.resize(static_cast<std::size_t>(std::min(count, kCopyChunkBytes)));
    } catch (const std::bad_alloc&) {
        return Status::outOfMemory;
    }
    std::int64_t remaining = count;
    while (remaining > 0) {
        const auto want = static_cast<std::uint32_t>(std::min(remaining, kCopyChunkBytes));
        const std::uint32_t got = src.read(chunk.data(), want);
        // A short read at the end of the source is not an error. The bytes it did return are still
        // written below, and the outer loop then stops.
        if (got < want && !src.isEOF()) {
            // A stream without an error number must still not pass for a success.
            const BV_STATUS error = src.getLastError();
            return error != Status::success ? error : Status::failure;
        }
        std::uint32_t written = 0;
        int stalled = 0;
        while (written < got) {
            const std::uint32_t put = dst.write(chunk.data() + written, got - written);
            written += put;
            if (written == got)
                break;
            const BV_STATUS error = dst.getLastError();
            // Only the "again" and "interrupted" codes let the write be retried. Any other code,
            // or a success code after a short write, ends the copy.
            if (error != kErrorAgain && error != kErrorInterrupted)
                return error != Status::success ? error : Status::failure;
            // The counter grows only while writes take nothing, and resets once any byte gets
            // through. The copy is abandoned after kMaxStalledWrites + 1 empty writes in a row,
            // returning the last retry code.
            stalled = put == 0 ? stalled + 1 : 0;
            if (stalled > kMaxStalledWrites)
                return error;
        }
        remaining -= got;
        if (got < want)
            break;
    }
    return Status::success;
}

BV_STATUS closeAndDelete(std::unique_ptr<BVIOStreamInf>& stream)
{
    if (!stream)
        return Status::success;
    const BV_STATUS status = stream->close();
    // The stream is deleted even when close failed; the close status is still returned.
    stream.reset();
    return status;
}

int printToStream(BVIOStreamInf& stream, const char* format, ...)
{
    if (!format)
        return -1;
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf call uses up args, so a copy is needed for the second, formatting pass.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0 || static_cast<std::size_t>(length) >= kMaxPrintBytes) {
        va_end(again);
        return -1;
    }
    std::string text;
    try {
        // The extra byte leaves room for the terminator that vsnprintf always writes. The
        // terminator itself is not sent: the span below covers only length bytes.
        text.resize(static_cast<std::size_t>(length) + 1);
    } catch (const std::bad_alloc&) {
        va_end(again);
        return -1;
    }
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()),
                                 static_cast<std::size_t>(length));
    if (stream.writeFrom(bytes) != bytes.size())
        return -1;
    return length;
}

} // namespace Brevant
