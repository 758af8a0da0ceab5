#pragma once
// Fuzz inputs for readers that open files by name: a private directory per
// process, removed when the process ends, and a helper that writes bytes into
// it.

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace Brevant::Fuzz {

class WorkDir {
public:
    explicit WorkDir(const char* prefix)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            __builtin_trap();
        m_path = pattern;
    }
    ~WorkDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline bool writeBytes(const std::filesystem::path& path, const void* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace Brevant::Fuzz
