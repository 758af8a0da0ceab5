#pragma once
// A file path. Kept minimal here; the byte-stream work extends it.

#include <string>
#include <utility>

namespace Brevant {

class BVFileSpec {
public:
    BVFileSpec() = default;
    explicit BVFileSpec(std::string path) : m_path(std::move(path)) {}
    explicit BVFileSpec(const char* path) : m_path(path ? path : "") {}

    const std::string& getPath() const { return m_path; }
    const char* c_str() const { return m_path.c_str(); }
    bool isEmpty() const { return m_path.empty(); }

private:
    std::string m_path;
};

} // namespace Brevant
