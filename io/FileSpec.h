#pragma once
// A file path. The UTF-8 text is the one canonical form; the other forms are
// made from it when asked for. Both "/" and "\" count as separators when the
// path is taken apart, since paths written on other systems reach us in
// metadata and list files.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Brevant {

// Closes a C stream handed out by BVFileSpec::openCFile.
struct BVCFileCloser {
    void operator()(std::FILE* file) const
    {
        if (file)
            std::fclose(file);
    }
};
using BVCFile = std::unique_ptr<std::FILE, BVCFileCloser>;

// Seconds since 1970-01-01 UTC; 0 when the system does not know.
struct BVFileTimes {
    std::int64_t creation = 0;
    std::int64_t access = 0;
    std::int64_t modification = 0;
};

class BVFileSpec {
public:
    // Encodings of the text given to the two-argument constructor.
    static constexpr int kEncodingNative = 0;
    static constexpr int kEncodingUtf8 = 1;

    BVFileSpec() = default;
    explicit BVFileSpec(std::string path) : m_path(std::move(path)) {}
    explicit BVFileSpec(const char* path) : m_path(path ? path : "") {}
    // Native text is UTF-8 here, so both encodings are taken as they are.
    BVFileSpec(const char* path, int encoding);
    // Joins the parts that are present with "/".
    BVFileSpec(const char* a, const char* b, const char* c = nullptr);

    const std::string& getPath() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    bool isEmpty() const { return m_path.empty(); }

    // The form the system's file calls take.
    const std::string& getNativePath() const { return m_path; }
    // UTF-16; malformed UTF-8 becomes U+FFFD.
    const std::u16string& getWidePath() const;

    std::string getFileName() const;
    std::string getDirName() const;
    std::string getExtension() const;
    BVFileSpec replaceExtension(const char* ext) const;

    bool isAbsolute() const;
    bool exists() const;
    std::int64_t getSize() const;
    bool isDirectory() const;
    BVFileTimes getFileTimes() const;

    // Only the first 10 characters of the mode are used. Empty when the open fails.
    BVCFile openCFile(const char* mode) const;

    static bool fileExists(const char* nativePath);

    bool operator==(const BVFileSpec& other) const { return m_path == other.m_path; }

private:
    std::string m_path;
    mutable std::optional<std::u16string> m_widePath;
};

} // namespace Brevant
