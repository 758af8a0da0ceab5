/*
 * Takes a path text apart and asks the file system about it. The text is kept as given. File name,
 * directory, extension and extension replacement all come from one scan in findFileName, which
 * treats "/" and "\" alike and ignores trailing separators. The joining constructor builds the
 * text once, and the wide form is built from it on first request. The file queries pass the text
 * straight to stat, statx and fopen, and each returns its empty result before the call when the
 * path is empty.
 */
#include "io/FileSpec.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string_view>

namespace Brevant {

namespace {

bool isSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool isDriveLetter(char c)
{
    // The cast stops bytes above 0x7F, such as UTF-8 lead bytes, from reaching isalpha as negative
    // values.
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

// Index of the file name's first character and one past its last, trailing
// separators left out.
struct NameRange {
    std::size_t begin;
    std::size_t end;
};

// Example: "a/b//" first trims to "a/b" (end 3), then walks back to the separator, giving begin 2
// and the name "b". "/" gives begin 0 and end 0, an empty name.
NameRange findFileName(const std::string& path)
{
    std::size_t end = path.size();
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    std::size_t begin = end;
    while (begin > 0 && !isSeparator(path[begin - 1]))
        --begin;
    return {begin, end};
}

// Null parts are skipped, and the first present part is copied as it is. Example: "a/" then "b"
// gives "a/b", and "/" then "usr" gives "/usr".
void appendPart(std::string& path, const char* part)
{
    if (!part)
        return;
    if (path.empty()) {
        path = part;
        return;
    }
    // A path of separators only is the root: stripping it leaves "" and the
    // join below puts the root back.
    while (!path.empty() && isSeparator(path.back()))
        path.pop_back();
    path += '/';
    path += part;
}

void appendUtf16(std::u16string& out, std::uint32_t cp)
{
    // Example: U+1F600 minus 0x10000 leaves 0xF600. Its top ten bits 0x3D and low ten bits 0x200
    // give the pair D83D, DE00.
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Decodes one sequence at a time. A byte that cannot start a sequence becomes one U+FFFD, and the
// scan moves on by one byte.
std::u16string utf8ToUtf16(const std::string& text)
{
    constexpr std::uint32_t kReplacement = 0xFFFD;
    std::u16string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = s[i];
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80) {
            out += static_cast<char16_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            cp = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            cp = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            cp = lead & 0x07;
            minimum = 0x10000;
        } else {
            out += static_cast<char16_t>(kReplacement);
            ++i;
            continue;
        }
        // Collects continuation bytes until it has the expected count, reaches the end of the text
        // or meets a byte that is not 10xxxxxx. Example: C3 A9 joins 0x03 shifted six with 0x29,
        // which is U+00E9.
        std::size_t j = 1;
        for (; j <= extra && i + j < n && (s[i + j] & 0xC0) == 0x80; ++j)
            cp = (cp << 6) | (s[i + j] & 0x3F);
        // Each of these becomes one U+FFFD: a short sequence, an overlong form such as C0 80
        // (value 0, under the minimum 0x80), a value past U+10FFFF or a surrogate value. Only the
        // bytes actually read are skipped, so in E2 41 the 41 is still decoded as "A".
        if (j <= extra || cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out += static_cast<char16_t>(kReplacement);
            i += j;
            continue;
        }
        appendUtf16(out, cp);
        i += j;
    }
    return out;
}

} // namespace

BVFileSpec::BVFileSpec(const char* path, int /*encoding*/) : m_path(path ? path : "")
{
}

BVFileSpec::BVFileSpec(const char* a, const char* b, const char* c)
{
    appendPart(m_path, a);
    appendPart(m_path, b);
    appendPart(m_path, c);
}

const std::u16string& BVFileSpec::getWidePath() const
{
    // Built on the first call and kept in m_widePath for later calls.
    if (!m_widePath)
        m_widePath = utf8ToUtf16(m_path);
    return *m_widePath;
}

std::string BVFileSpec::getFileName() const
{
    const NameRange name = findFileName(m_path);
    return m_path.substr(name.begin, name.end - name.begin);
}

std::string BVFileSpec::getDirName() const
{
    const NameRange name = findFileName(m_path);
    // Examples: "x" gives ".", "/" gives "/" and "" gives ".".
    if (name.begin == 0)
        return name.end == 0 && !m_path.empty() ? std::string(1, m_path[0]) : std::string(".");
    // Trims the separators before the name, so "a//b" gives "a". If nothing is left, as in "/usr",
    // the path's first character is the answer.
    std::size_t end = name.begin;
    while (end > 0 && isSeparator(m_path[end - 1]))
        --end;
    if (end == 0)
        return std::string(1, m_path[0]);
    // A drive prefix keeps its separator, so "C:/x" gives "C:/" and not the drive-relative "C:".
    if (end == 2 && m_path[1] == ':' && isDriveLetter(m_path[0]))
        return m_path.substr(0, 3);
    return m_path.substr(0, end);
}

std::string BVFileSpec::getExtension() const
{
    // Only a dot inside the file name starts an extension: "a.d/file" has none.
    const NameRange name = findFileName(m_path);
    const std::string_view fileName(m_path.data() + name.begin, name.end - name.begin);
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    // Example: "a.tar.gz" gives "gz" and ".profile" gives "profile". A name ending in a dot gives
    // "".
    return std::string(fileName.substr(dot + 1));
}

BVFileSpec BVFileSpec::replaceExtension(const char* ext) const
{
    const NameRange name = findFileName(m_path);
    const std::string_view fileName(m_path.data() + name.begin, name.end - name.begin);
    const std::size_t dot = fileName.rfind('.');
    // Cuts at the name's last dot, or at the name's end when it has none, so trailing separators
    // are dropped too. Example: with "md", both "d/a.txt" and "d/a" give "d/a.md". A null
    // extension leaves the dot, as in "d/a.".
    std::string result = m_path.substr(0, dot == std::string_view::npos ? name.end : name.begin + dot);
    result += '.';
    if (ext)
        result += ext;
    return BVFileSpec(std::move(result));
}

bool BVFileSpec::isAbsolute() const
{
    const std::string& p = m_path;
    // Absolute forms are a leading "/", two leading separators of either kind as in
    // "\\server\share", or a drive letter, colon and separator as in "C:\x". A lone leading "\" or
    // "C:x" counts as relative.
    if (!p.empty() && p[0] == '/')
        return true;
    if (p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]))
        return true;
    return p.size() >= 3 && isDriveLetter(p[0]) && p[1] == ':' && isSeparator(p[2]);
}

bool BVFileSpec::exists() const
{
    struct stat info {};
    // stat follows symbolic links, so a link whose target is gone counts as absent.
    return !m_path.empty() && ::stat(m_path.c_str(), &info) == 0;
}

std::int64_t BVFileSpec::getSize() const
{
    struct stat info {};
    // -1 marks a missing or unreadable entry, as distinct from an empty file, whose size is 0.
    if (m_path.empty() || ::stat(m_path.c_str(), &info) != 0)
        return -1;
    return static_cast<std::int64_t>(info.st_size);
}

bool BVFileSpec::isDirectory() const
{
    struct stat info {};
    return !m_path.empty() && ::stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

BVFileTimes BVFileSpec::getFileTimes() const
{
    BVFileTimes times;
    if (m_path.empty())
        return times;
    struct statx info {};
    // Flags 0 make statx follow a final symbolic link. When the call fails, all three times stay
    // 0.
    if (::statx(AT_FDCWD, m_path.c_str(), 0, STATX_BTIME | STATX_ATIME | STATX_MTIME, &info) != 0)
        return times;
    // Not every file system records a creation time.
    if (info.stx_mask & STATX_BTIME)
        times.creation = info.stx_btime.tv_sec;
    if (info.stx_mask & STATX_ATIME)
        times.access = info.stx_atime.tv_sec;
    if (info.stx_mask & STATX_MTIME)
        times.modification = info.stx_mtime.tv_sec;
    return times;
}

BVCFile BVFileSpec::openCFile(const char* mode) const
{
    if (!mode || m_path.empty())
        return BVCFile();
    // strnlen stops at 10 characters even when mode has no terminator within them.
    const std::string shortMode(mode, ::strnlen(mode, 10));
    return BVCFile(std::fopen(m_path.c_str(), shortMode.c_str()));
}

bool BVFileSpec::fileExists(const char* nativePath)
{
    return nativePath && BVFileSpec(nativePath, kEncodingNative).exists();
}

} // namespace Brevant
