/*
 * Reads and parses mosaic AUX lists. readAUXFile loads the whole file into a string after checking
 * its kind and size. parseAUXText splits the string into lines and passes each to parseLine, which
 * peels up to six trailing numbers off a line and keeps the rest as the image path.
 * resolveAUXEntryPath anchors relative paths at the list's directory, and checkAUXImageFile
 * screens each target. Every failure pushes a status and a detail text through fail.
 */
#include "nitf/AUXFile.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"
#include "core/FileType.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>

namespace Brevant {

namespace {

// CR and LF are not blanks because parseAUXText has already split the text at them.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isQuote(char c)
{
    return c == '"' || c == '\'';
}

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

// Pushes the status, then sets its text, and returns the status so callers can write `return
// fail(...)`.
BV_STATUS fail(BV_STATUS status, const std::string& detail)
{
    BVStatusData::push(status);
    BVStatusData::setText(status, detail.c_str());
    return status;
}

// A token is a number as the C library's conversion would take it: the value
// of its longest numeric prefix, counted when that value is not 0 or the
// whole token was used ("2.ntf" reads as 2). Always in the "C" locale.
bool readNumber(std::string_view token, double& value)
{
    // from_chars does not accept a leading '+', so a single '+' is removed first. "+3" reads as 3,
    // while "+-1" and "++1" keep the '+' and then fail.
    std::string_view text = token;
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    double v = 0.0;
    const char* const end = text.data() + text.size();
    const std::from_chars_result result = std::from_chars(text.data(), end, v);
    // There is no numeric prefix at all, for example "abc", so the token is not a number and the
    // backward scan stops there.
    if (result.ec == std::errc::invalid_argument)
        return false;
    if (result.ec == std::errc::result_out_of_range) {
        // Beyond a double: never a usable shift or margin.
        value = std::numeric_limits<double>::infinity();
        // Infinity does not survive: parseLine's finiteness check rejects the line.
        return true;
    }
    // "2.ntf" reads as 2 because the value is non-zero. "0abc" reads as 0 with input left over, so
    // it is refused and stays part of the path. "0" alone uses the whole token and counts. "nan"
    // parses, but parseLine rejects it later as not finite.
    if (v != 0.0 || std::isnan(v) || result.ptr == end) {
        value = v;
        return true;
    }
    return false;
}

// The line's entry, or the reason it is malformed.
const char* parseLine(std::string_view line, std::optional<AUXEntry>& entry)
{
    entry.reset();
    // A NUL byte anywhere makes the line malformed, even in a comment line.
    if (line.find('\0') != std::string_view::npos)
        return "a NUL byte in the line";
    std::size_t start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    const std::string_view rest = line.substr(start);
    // Blank and '#' lines succeed with no entry.
    if (rest.empty() || rest.front() == '#')
        return nullptr;

    // Numbers from the end backwards; the first token is always the path.
    double found[7] = {};
    int count = 0;
    std::size_t end = rest.size();
    // Each pass takes the last blank-delimited token that is still left. The scan stops when a
    // token ends in a quote (the closing quote of a path), when the token is the line's first one,
    // or when it is not a number. For example, in `"a b.ntf" 3 4` the scan finds 4, then 3, and
    // stops at the quote.
    while (count < 6) {
        std::size_t e = end;
        while (e > 0 && isBlank(rest[e - 1]))
            --e;
        if (e == 0 || isQuote(rest[e - 1]))
            break;
        std::size_t b = e;
        while (b > 0 && !isBlank(rest[b - 1]))
            --b;
        // The first token is always the path, even if it looks numeric: in "12 5 6" the path is
        // "12" and the numbers are 5 and 6.
        if (b == 0)
            break;
        double value = 0.0;
        if (!readNumber(rest.substr(b, e - b), value))
            break;
        found[count++] = value;
        end = b;
    }
    std::string_view path = rest.substr(0, end);
    while (!path.empty() && isBlank(path.back()))
        path.remove_suffix(1);
    // Quotes are stripped only when both ends are quote characters; they do not need to be the
    // same kind of quote.
    if (path.size() >= 2 && isQuote(path.front()) && isQuote(path.back()))
        path = path.substr(1, path.size() - 2);
    if (path.empty())
        return "no image path";
    if (count % 2 != 0)
        return "1, 3 or 5 numbers after the path (0, 2, 4 or 6 expected)";

    AUXEntry parsed;
    parsed.path.assign(path);
    parsed.numberCount = count;
    // found holds the numbers last-first, so this loop restores line order. For example, found {4,
    // 3} becomes numbers {3, 4}: a column shift of 3 and a row shift of 4.
    for (int i = 0; i < count; ++i) {
        const double value = found[count - 1 - i];
        if (!std::isfinite(value))
            return "a number that is not finite";
        parsed.numbers[static_cast<std::size_t>(i)] = value;
    }
    // margin() gives 0 when there are no margins, so lines without margins pass this check.
    for (int side = 0; side < 4; ++side)
        if (parsed.margin(side) < 0.0)
            return "a negative margin";
    // entry is filled only on success. Every error path leaves it as the reset at the top of the
    // function left it.
    entry = std::move(parsed);
    return nullptr;
}

} // namespace

BV_STATUS parseAUXLine(std::string_view line, std::optional<AUXEntry>& entry)
{
    return guardStatus([&]() -> BV_STATUS {
        if (const char* why = parseLine(line, entry))
            return fail(AUXStatus::malformed, why);
        return Status::success;
    });
}

BV_STATUS parseAUXText(std::string_view text, std::vector<AUXEntry>& entries, bool firstOnly)
{
    return guardStatus([&]() -> BV_STATUS {
        // On failure, entries keeps the entries parsed before the malformed line.
        entries.clear();
        std::uint32_t lineNumber = 0;
        std::size_t at = 0;
        while (at < text.size()) {
            // A lone CR also ends a line.
            std::size_t next = text.find_first_of("\r\n", at);
            if (next == std::string_view::npos)
                next = text.size();
            const std::string_view line = text.substr(at, next - at);
            // At the end of the text this pushes `at` past the size, which ends the loop. A last
            // line without an end character is still parsed.
            at = next + 1;
            // A CR LF pair ends one line; the empty one between them is skipped anyway.
            ++lineNumber;
            if (next < text.size() && text[next] == '\r' && at < text.size() && text[at] == '\n')
                ++at;
            std::optional<AUXEntry> entry;
            if (const char* why = parseLine(line, entry))
                return fail(AUXStatus::malformed,
                            "line " + std::to_string(lineNumber) + ": " + why);
            if (!entry)
                continue;
            // The count is checked before the push, so the entry that would exceed kMaxAUXEntries
            // is the one that fails.
            if (entries.size() >= kMaxAUXEntries)
                return fail(AUXStatus::malformed, "more than " + std::to_string(kMaxAUXEntries) +
                                                      " images listed");
            entry->line = lineNumber;
            entries.push_back(std::move(*entry));
            // With firstOnly, lines after the first entry are not checked at all.
            if (firstOnly)
                break;
        }
        return Status::success;
    });
}

BV_STATUS readAUXFile(const BVFileSpec& path, std::string& text)
{
    return guardStatus([&]() -> BV_STATUS {
        text.clear();
        struct stat info {};
        // A missing list is named as every missing file is.
        if (path.isEmpty() || ::stat(path.c_str(), &info) != 0)
            return errno == ENOENT ? fail(Status::fileNotFound, path.getPath())
                                   : fail(AUXStatus::openError, path.getPath() + ": cannot be opened");
        // A pipe or device could block or never end.
        if (!S_ISREG(info.st_mode))
            return fail(AUXStatus::openError, path.getPath() + ": not a regular file");
        // The bound is 16 MiB, and the shift turns it into the 16 shown in the message.
        if (static_cast<std::uint64_t>(info.st_size) > kMaxAUXFileBytes)
            return fail(AUXStatus::openError,
                        path.getPath() + ": larger than " +
                            std::to_string(kMaxAUXFileBytes >> 20) + " MiB");
        const BVCFile file = path.openCFile("rb");
        if (!file)
            return fail(AUXStatus::openError, path.getPath() + ": cannot be opened");
        // Read no more than the bound, whatever the file grew to since.
        text.resize(static_cast<std::size_t>(kMaxAUXFileBytes) + 1);
        const std::size_t got = std::fread(text.data(), 1, text.size(), file.get());
        if (std::ferror(file.get()))
            return fail(AUXStatus::openError, path.getPath() + ": cannot be read");
        if (got > kMaxAUXFileBytes)
            return fail(AUXStatus::openError,
                        path.getPath() + ": larger than " +
                            std::to_string(kMaxAUXFileBytes >> 20) + " MiB");
        text.resize(got);
        // Gives back the unused part of the bound-sized buffer.
        text.shrink_to_fit();
        return Status::success;
    });
}

std::optional<BVFileSpec> resolveAUXEntryPath(const BVFileSpec& auxPath, const std::string& path)
{
    // Any two leading separators in any mix ("//", "\\\\", "/\\") count as a network path.
    if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]))
        return std::nullopt;
    const BVFileSpec written(path);
    if (written.isAbsolute())
        return written;
    const std::string dir = auxPath.getDirName();
    return BVFileSpec(dir.c_str(), path.c_str());
}

BV_STATUS checkAUXImageFile(const BVFileSpec& path)
{
    return guardStatus([&]() -> BV_STATUS {
        struct stat info {};
        if (path.isEmpty() || ::stat(path.c_str(), &info) != 0)
            return fail(Status::fileNotFound, path.getPath());
        if (!S_ISREG(info.st_mode))
            return fail(Status::fileOpenError, path.getPath() + ": not a regular file");
        // Process and device trees hold "regular" files that are no images.
        const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                              &std::free);
        if (!real)
            return fail(Status::fileOpenError, path.getPath() + ": cannot be resolved");
        const std::string_view resolved(real.get());
        // A prefix test on the resolved path only.
        for (const std::string_view tree : {"/dev/", "/proc/", "/sys/"})
            if (resolved.starts_with(tree))
                return fail(Status::fileOpenError, path.getPath() + ": a device or system file");
        return Status::success;
    });
}

BV_STATUS getAUXFirstImageType(const BVFileSpec& auxPath, std::int32_t& type)
{
    // Set first, so the caller sees unknown after any failure.
    type = FileType::unknown;
    std::string text;
    if (const BV_STATUS status = readAUXFile(auxPath, text); status != Status::success)
        return status;
    std::vector<AUXEntry> entries;
    if (const BV_STATUS status = parseAUXText(text, entries, true); status != Status::success)
        return status;
    if (entries.empty())
        return fail(AUXStatus::readError, auxPath.getPath() + ": lists no image");
    // The type is judged from the path as written, not resolved and not checked for existence.
    type = getFileType(BVFileSpec(entries.front().path));
    return Status::success;
}

} // namespace Brevant
