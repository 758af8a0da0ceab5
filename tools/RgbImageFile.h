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

// Writes `prefix` and then the n x n picture as interleaved RGB bytes, rows
// drawn in chunks on every core and written in order. The bytes go to a
// temporary name first, so an interrupted run leaves no complete-looking
// image behind.
bool writeRgbImage(const std::string& path, std::uint32_t n, const std::string& prefix,
                   const RgbPicture& picture);

// Keyword header of an n x n RGB byte image laid out pixel-interleaved,
// followed by `extra` (whole lines).
bool writeRgbKeywordHeader(const std::string& path, std::uint32_t n, const std::string& extra);

} // namespace Brevant::Tools
