/*
 * Writes a square picture as raw interleaved 8-bit RGB together with a keyword header for it. The
 * top-level function opens both outputs through OutputFile, writes the header and then the image
 * to their temporary paths, and commits the image before the header. Worker threads fill
 * interleaved rows of one shared chunk buffer and are joined before the chunk is written, so rows
 * reach the file in order.
 */
#include "RgbImageFile.h"

#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace Brevant::Tools {

namespace {

// 128 rows per chunk bound the buffer to 128 × n × 3 bytes, about 3 MB for n = 8192.
constexpr std::uint32_t kRowsPerChunk = 128;

struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileClose>;

// 0 or the errno of the failure.
int closeFile(FilePtr file)
{
    // ferror and errno are read before fclose, which may change errno; an error flag with errno 0
    // still reports EIO.
    const bool failed = std::ferror(file.get()) != 0;
    const int error = errno;
    if (std::fclose(file.release()) != 0)
        return errno ? errno : EIO;
    return failed ? (error ? error : EIO) : 0;
}

int writeImage(const std::string& path, std::uint32_t n, const std::string& prefix,
               const RgbPicture& picture)
{
    FilePtr out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return errno;
    std::fwrite(prefix.data(), 1, prefix.size(), out.get());
    // hardware_concurrency may return 0, so at least one worker runs.
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t rowBytes = std::size_t{n} * 3;
    std::vector<std::uint8_t> chunk(rowBytes * kRowsPerChunk);
    for (std::uint32_t top = 0; top < n && !std::ferror(out.get()); top += kRowsPerChunk) {
        // The last chunk is shorter: n = 300 gives chunks of 128, 128 and 44 rows.
        const std::uint32_t rows = std::min(kRowsPerChunk, n - top);
        {
            // The jthreads join when this block ends, so the chunk is complete before it is
            // written.
            std::vector<std::jthread> threads;
            for (unsigned t = 0; t < workers; ++t) {
                threads.emplace_back([&, t] {
                    // Worker t fills rows t, t + workers and so on: with 4 workers thread 1 does
                    // rows 1, 5 and 9, so no two threads touch the same row.
                    for (std::uint32_t r = t; r < rows; r += workers) {
                        std::uint8_t* row = chunk.data() + rowBytes * r;
                        for (std::uint32_t x = 0; x < n; ++x) {
                            const Rgb c = picture(x, top + r);
                            row[std::size_t{x} * 3] = toByte(c.r);
                            row[std::size_t{x} * 3 + 1] = toByte(c.g);
                            row[std::size_t{x} * 3 + 2] = toByte(c.b);
                        }
                    }
                });
            }
        }
        std::fwrite(chunk.data(), 1, rowBytes * rows, out.get());
    }
    return closeFile(std::move(out));
}

int writeHeader(const std::string& path, std::uint32_t n, const std::string& extra)
{
    FilePtr out(std::fopen(path.c_str(), "wb"));
    if (!out)
        return errno;
    std::fprintf(out.get(),
                 "NCOLS %u\nNROWS %u\nNBANDS 3\nNBITS 8\nDATATYPE U8\nLAYOUT BIP\n"
                 "BYTE_ORDER INTEL\nCOLORSPACE RGB\n",
                 n, n);
    std::fwrite(extra.data(), 1, extra.size(), out.get());
    return closeFile(std::move(out));
}

std::string writeError(const std::string& target, int error)
{
    return "cannot write " + target + ": " + std::strerror(error);
}

} // namespace

std::uint8_t toByte(double v)
{
    // lround rounds halves away from zero before the clamp: 254.5 gives 255, 300 gives 255 and
    // -0.4 gives 0.
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

std::string writeRgbImageAndHeader(const std::string& image, const std::string& header,
                                   std::uint32_t n, const std::string& prefix,
                                   const std::string& headerExtra, const RgbPicture& picture)
{
    OutputFile headerFile, imageFile;
    if (!headerFile.open(header))
        return headerFile.error();
    if (!imageFile.open(image))
        return imageFile.error();
    if (const int error = writeHeader(headerFile.path(), n, headerExtra))
        return writeError(header, error);
    if (const int error = writeImage(imageFile.path(), n, prefix, picture))
        return writeError(image, error);
    // The image is committed first; if the header's commit then fails, the new image is already in
    // place.
    if (!imageFile.commit())
        return imageFile.error();
    if (!headerFile.commit())
        return headerFile.error();
    return {};
}

} // namespace Brevant::Tools
