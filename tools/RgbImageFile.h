#pragma once
// Drawn 8-bit RGB pictures written as raw files that the raw reader opens
// through a keyword header beside them (kvsample, kvsynth).

#include <cstdint>
#include <functional>
#include <string>

namespace Brevant::Tools {

struct Rgb {
    double r, g, b;
};

// Rounded and clamped to 0..255.
std::uint8_t toByte(double v);

// The colour of pixel (x, y); called from several threads at once.
using RgbPicture = std::function<Rgb(std::uint32_t x, std::uint32_t y)>;

// Writes `prefix` and then the n x n picture as interleaved RGB bytes to
// `image` (rows drawn in chunks on every core and written in order), and the
// keyword header of that layout followed by `headerExtra` (whole lines) to
// `header`. Both go through temporary files and replace their targets only
// once both are complete, so an interrupted run leaves the old pair or the
// new one. Empty when it worked, else why not ("cannot write OUT: ...").
std::string writeRgbImageAndHeader(const std::string& image, const std::string& header,
                                   std::uint32_t n, const std::string& prefix,
                                   const std::string& headerExtra, const RgbPicture& picture);

} // namespace Brevant::Tools
