#include "RgbImageFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace Brevant::Tools {

namespace {
constexpr std::uint32_t kRowsPerChunk = 128;
} // namespace

std::uint8_t toByte(double v)
{
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

bool writeRgbImage(const std::string& path, std::uint32_t n, const std::string& prefix,
                   const RgbPicture& picture)
{
    const std::string partial = path + ".part";
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << prefix;
        const std::size_t rowBytes = std::size_t{n} * 3;
        std::vector<std::uint8_t> chunk(rowBytes * kRowsPerChunk);
        for (std::uint32_t top = 0; top < n && out; top += kRowsPerChunk) {
            const std::uint32_t rows = std::min(kRowsPerChunk, n - top);
            {
                std::vector<std::jthread> threads;
                for (unsigned t = 0; t < workers; ++t) {
                    threads.emplace_back([&, t] {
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
            out.write(reinterpret_cast<const char*>(chunk.data()),
                      static_cast<std::streamsize>(rowBytes * rows));
        }
        out.close();
        if (!out) {
            std::remove(partial.c_str());
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    return !ec;
}

bool writeRgbKeywordHeader(const std::string& path, std::uint32_t n, const std::string& extra)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "NCOLS " << n << "\nNROWS " << n << "\nNBANDS 3\nNBITS 8\nDATATYPE U8\n"
        << "LAYOUT BIP\nBYTE_ORDER INTEL\nCOLORSPACE RGB\n"
        << extra;
    out.close();
    return static_cast<bool>(out);
}

} // namespace Brevant::Tools
