#pragma once
// A stream on a file. Reads and writes go to explicit positions, so clones
// made with clone() share one open file without disturbing each other.

#include "io/FileSpec.h"
#include "io/StreamInf.h"

#include <memory>
#include <string>

namespace Brevant {

class BVIOFileStream : public BVIOStreamInf {
public:
    BVIOFileStream() = default;
    ~BVIOFileStream() override;

    // mode as for C stream opening ("rb", "wb", "r+b", "ab", ...).
    virtual BV_STATUS initialize(const BVFileSpec& path, const char* mode);
    BV_STATUS initialize(const char* nativePath, const char* mode);

    bool isEOF() override;
    bool isOpen() override;
    BV_STATUS open() override;
    BV_STATUS close() override;
    std::uint32_t read(std::uint8_t* buf, std::uint32_t count) override;
    std::uint32_t write(const std::uint8_t* buf, std::uint32_t count) override;
    BV_STATUS seek(std::int64_t offset, std::uint32_t origin) override;
    std::int64_t tell() override;
    std::unique_ptr<BVIOStreamInf> duplicate() override;
    BV_STATUS getLastError() override;
    const char* getID() override;

    // An open stream on the same open file, at the same position, with a
    // position of its own from then on; empty when this one is not open.
    std::unique_ptr<BVIOFileStream> clone();

    const BVFileSpec& getFileSpec() const { return m_path; }

private:
    class Descriptor;

    std::shared_ptr<Descriptor> m_file;
    std::int64_t m_position = 0;
    bool m_eof = false;
    // errno of the last failed read or write; 0 when none.
    int m_error = 0;
    bool m_initialized = false;
    bool m_append = false;
    BVFileSpec m_path;
    std::string m_mode;
    std::string m_id;
};

// A new file stream, initialised and opened; empty when either step fails.
std::unique_ptr<BVIOStreamInf> openFileStream(const BVFileSpec& path, const char* mode);

} // namespace Brevant
