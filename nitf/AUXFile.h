#pragma once
// Mosaic AUX lists: text files naming one image per line, each optionally
// shifted by whole pixels and cut by margins. The file is read once, whole
// and bounded, into a list of entries; nothing reads it a second time.

#include "base/Status.h"
#include "io/FileSpec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevant {

namespace AUXStatus {
inline constexpr BV_STATUS openError = 50802;
inline constexpr BV_STATUS readError = 50803;
inline constexpr BV_STATUS badCropping = 50808;
inline constexpr BV_STATUS nestedAux = 50809;
inline constexpr BV_STATUS malformed = 50811;
} // namespace AUXStatus

struct AUXEntry {
    // As written, without the quotes around it.
    std::string path;
    // In line order; the unused ones are 0.
    std::array<double, 6> numbers{};
    // 0, 2 (shift), 4 (margins top, left, bottom, right) or 6 (shift, then margins).
    std::int32_t numberCount = 0;
    // 1-based, for messages.
    std::uint32_t line = 0;

    bool hasShift() const { return numberCount == 2 || numberCount == 6; }
    bool hasMargins() const { return numberCount == 4 || numberCount == 6; }
    double columnShift() const { return hasShift() ? numbers[0] : 0.0; }
    double rowShift() const { return hasShift() ? numbers[1] : 0.0; }
    // Index 0 top, 1 left, 2 bottom, 3 right.
    double margin(int side) const
    {
        return hasMargins() ? numbers[static_cast<std::size_t>(numberCount - 4 + side)] : 0.0;
    }
};

// Bounds on what one list may hold: a larger file or more entries is refused
// rather than read.
inline constexpr std::uint64_t kMaxAUXFileBytes = 16u << 20;
inline constexpr std::uint32_t kMaxAUXEntries = 1u << 18;

// One line, without its end characters. Comments and blank lines leave
// `entry` empty and succeed. 50811 for a line without a path, with 1, 3 or 5
// numbers, a number that is not finite, a negative margin, or a NUL byte.
BV_STATUS parseAUXLine(std::string_view line, std::optional<AUXEntry>& entry);

// Every line of the text (ended by CR or LF); the first malformed one gives
// its status with the line number in the detail. With firstOnly the parse
// stops at the first entry. More than kMaxAUXEntries entries: 50811.
BV_STATUS parseAUXText(std::string_view text, std::vector<AUXEntry>& entries,
                       bool firstOnly = false);

// The whole file; 3035 when it is missing, 50802 when it is not a regular
// file, cannot be opened or is larger than kMaxAUXFileBytes.
BV_STATUS readAUXFile(const BVFileSpec& path, std::string& text);

// Where an entry's image is: an absolute path as written, anything else below
// the AUX file's own directory (never the working directory). Network
// paths ("//host/...", "\\host\...") give nothing.
std::optional<BVFileSpec> resolveAUXEntryPath(const BVFileSpec& auxPath, const std::string& path);

// 0 when `path` names a regular file that is no device or process file;
// otherwise 3035 when it is missing and 50004 for anything else, with the path
// in the detail.
BV_STATUS checkAUXImageFile(const BVFileSpec& path);

// The file type of the first entry's path (0 when its extension says
// nothing). As readAUXFile when the file cannot be read; 50803 when it lists no image,
// a malformed line before the first entry gives its status.
BV_STATUS getAUXFirstImageType(const BVFileSpec& auxPath, std::int32_t& type);

} // namespace Brevant
