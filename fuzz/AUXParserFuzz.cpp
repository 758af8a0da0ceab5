// Mosaic AUX lists from arbitrary bytes: every entry the parser keeps must
// be usable as it stands (a path, an even number of finite numbers, margins
// not negative), and resolving it must stay beside the list or be refused.

#include "io/FileSpec.h"
#include "nitf/AUXFile.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

using namespace Brevant;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void checkEntry(const AUXEntry& entry)
{
    check(!entry.path.empty());
    check(entry.path.find('\0') == std::string::npos);
    check(entry.numberCount >= 0 && entry.numberCount <= 6 && entry.numberCount % 2 == 0);
    for (int i = 0; i < entry.numberCount; ++i)
        check(std::isfinite(entry.numbers[static_cast<std::size_t>(i)]));
    for (int side = 0; side < 4; ++side)
        check(entry.margin(side) >= 0.0);
    const BVFileSpec list("/lists/north.aux");
    if (const std::optional<BVFileSpec> path = resolveAUXEntryPath(list, entry.path)) {
        const std::string& p = path->getPath();
        // Relative entries stay below the list's directory; network paths never pass.
        check(!(p.size() >= 2 && (p[0] == '/' || p[0] == '\\') && (p[1] == '/' || p[1] == '\\')));
        check(BVFileSpec(entry.path).isAbsolute() || p.starts_with("/lists/"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::vector<AUXEntry> entries;
    if (parseAUXText(text, entries) == 0) {
        check(entries.size() <= kMaxAUXEntries);
        std::uint32_t line = 0;
        for (const AUXEntry& entry : entries) {
            check(entry.line > line);
            line = entry.line;
            checkEntry(entry);
        }
    }
    std::vector<AUXEntry> first;
    if (parseAUXText(text, first, true) == 0)
        check(first.size() <= 1);

    // The whole input as one line.
    std::optional<AUXEntry> entry;
    if (parseAUXLine(text, entry) == 0 && entry)
        checkEntry(*entry);
    return 0;
}
