/*
 * Gives byte-stream access to a file through a POSIX descriptor. initialize records the path, an
 * fopen-style mode and an identifier without touching the file. open turns the mode into open
 * flags and takes a descriptor, owned by a shared Descriptor so that clone can hand the same
 * descriptor to another stream. Every read and write goes through pread or pwrite at the stream's
 * own m_position, so streams sharing a descriptor never move each other's offset. close gives up
 * this stream's share and closes the descriptor only when no clone still holds it.
 */
#include "io/FileStream.h"

#include "base/CheckedMath.h"
#include "base/StatusCodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <optional>

namespace Brevant {

// One open descriptor, shared by a stream and its clones; the last holder closes it.
class BVIOFileStream::Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int get() const { return m_fd; }

    // 0, or the errno of a failed close.
    int closeNow()
    {
        // The descriptor is marked closed before close is called, so the destructor never closes
        // the number a second time, even when close fails.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

namespace {

struct OpenFlags {
    int flags = 0;
    bool append = false;
};

// The flags fopen would use for a mode; nothing for a mode it would refuse.
std::optional<OpenFlags> parseMode(const std::string& mode)
{
    if (mode.empty())
        return std::nullopt;
    OpenFlags result;
    bool update = false;
    bool exclusive = false;
    // Characters after the first only add update or exclusive access. Example: "r+b" gives O_RDWR,
    // "wx" gives O_WRONLY, O_CREAT, O_TRUNC and O_EXCL, and "rz+" stops at "z" and opens
    // read-only.
    for (std::size_t i = 1; i < mode.size(); ++i) {
        switch (mode[i]) {
        case '+': update = true; break;
        case 'x': exclusive = true; break;
        case 'b':
        case 't':
        case 'e':
        case 'm':
        case 'c': break;
        default: i = mode.size(); break; // fopen ignores the rest
        }
    }
    switch (mode[0]) {
    case 'r': result.flags = update ? O_RDWR : O_RDONLY; break;
    case 'w': result.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a':
        result.flags = (update ? O_RDWR : O_WRONLY) | O_CREAT;
        // Append mode is kept in a flag and carried out by write, which moves to the file's end
        // itself.
        result.append = true;
        break;
    default: return std::nullopt;
    }
    // "x" has no effect together with "r".
    if (exclusive && mode[0] != 'r')
        result.flags |= O_EXCL;
    // O_CLOEXEC keeps the descriptor out of programs started through exec.
    result.flags |= O_CLOEXEC;
    return result;
}

std::optional<std::int64_t> fileSize(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

} // namespace

BVIOFileStream::~BVIOFileStream() = default;

BV_STATUS BVIOFileStream::initialize(const BVFileSpec& path, const char* mode)
{
    if (path.isEmpty() || !mode)
        return Status::streamInvalidArguments;
    // Any open descriptor is released first, so initializing an open stream again leaves it
    // closed.
    close();
    try {
        m_path = path;
        m_mode = mode;
        std::string id = path.isAbsolute() ? "file://" + path.getPath() : path.getPath();
        std::replace(id.begin(), id.end(), '\\', '/');
        m_id = std::move(id);
    } catch (const std::bad_alloc&) {
        m_initialized = false;
        return Status::outOfMemory;
    }
    m_initialized = true;
    return Status::success;
}

BV_STATUS BVIOFileStream::initialize(const char* nativePath, const char* mode)
{
    if (!nativePath || !mode)
        return Status::streamInvalidArguments;
    return initialize(BVFileSpec(nativePath, BVFileSpec::kEncodingNative), mode);
}

bool BVIOFileStream::isEOF()
{
    return !m_file || m_eof;
}

bool BVIOFileStream::isOpen()
{
    return m_file != nullptr;
}

BV_STATUS BVIOFileStream::open()
{
    // A second open on an open stream is refused and does not replace the descriptor.
    if (m_file)
        return Status::streamInvalidState;
    if (!m_initialized)
        return Status::streamNotInitialized;
    const std::optional<OpenFlags> flags = parseMode(m_mode);
    if (!flags) {
        // A mode that parseMode rejects is stored as EINVAL, and open is never called.
        m_error = EINVAL;
        return Status::failure;
    }
    int fd = -1;
    do {
        // Retries when a signal interrupts the call. 0666 is the permission asked for a new file,
        // reduced by the process umask.
        fd = ::open(m_path.getNativePath().c_str(), flags->flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        m_error = errno;
        return Status::failure;
    }
    try {
        // If the holder cannot be allocated, the descriptor is closed here, since nothing else
        // owns it yet.
        m_file = std::make_shared<Descriptor>(fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return Status::outOfMemory;
    }
    m_append = flags->append;
    m_position = 0;
    if (m_append)
        m_position = fileSize(fd).value_or(0);
    m_eof = false;
    m_error = 0;
    return Status::success;
}

BV_STATUS BVIOFileStream::close()
{
    if (!m_file)
        return Status::success;
    int error = 0;
    // Only the last holder closes the descriptor. While clones still hold it, this stream just
    // drops its share and returns success, and the clones keep working.
    if (m_file.use_count() == 1)
        error = m_file->closeNow();
    m_file.reset();
    m_eof = false;
    m_error = 0;
    return error == 0 ? Status::success : Status::failure;
}

std::uint32_t BVIOFileStream::read(std::uint8_t* buf, std::uint32_t count)
{
    if (!m_file || !buf || count == 0)
        return 0;
    // Offsets past the largest file position cannot be read.
    if (m_position > std::numeric_limits<std::int64_t>::max() - count) {
        m_error = EOVERFLOW;
        return 0;
    }
    // Loops because pread may return fewer bytes than asked. Example: asking 100 bytes at position
    // 40 of a 90-byte file reads 50, the next call returns 0 and sets EOF, and the position moves
    // to 90. Bytes read before an error are still returned and added to the position.
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_file->get(), buf + done, count - done, m_position + done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        if (got == 0) {
            m_eof = true;
            break;
        }
        done += static_cast<std::uint32_t>(got);
    }
    m_position += done;
    return done;
}

std::uint32_t BVIOFileStream::write(const std::uint8_t* buf, std::uint32_t count)
{
    if (!m_file || !buf || count == 0)
        return 0;
    if (m_append) {
        // Appends land at the end whatever the position, as with a C stream.
        const std::optional<std::int64_t> size = fileSize(m_file->get());
        if (!size) {
            m_error = errno;
            return 0;
        }
        m_position = *size;
    }
    // The end of the write must fit a signed 64-bit offset. Otherwise nothing is written and EFBIG
    // is stored.
    if (m_position > std::numeric_limits<std::int64_t>::max() - count) {
        m_error = EFBIG;
        return 0;
    }
    std::uint32_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(m_file->get(), buf + done, count - done, m_position + done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            m_error = errno;
            break;
        }
        // A call that stores nothing and reports no error would make this loop spin forever, so it
        // is stored as EIO.
        if (put == 0) {
            m_error = EIO;
            break;
        }
        done += static_cast<std::uint32_t>(put);
    }
    // As in read, a partial write moves the position by the bytes stored and returns that count.
    m_position += done;
    return done;
}

BV_STATUS BVIOFileStream::seek(std::int64_t offset, std::uint32_t origin)
{
    // The origin is checked before the open state, so a bad origin on a closed stream reports
    // invalid arguments.
    if (origin != kSeekStart && origin != kSeekCurrent && origin != kSeekEnd)
        return Status::streamInvalidArguments;
    if (!m_file)
        return Status::streamInvalidState;
    std::int64_t base = 0;
    if (origin == kSeekCurrent) {
        base = m_position;
    } else if (origin == kSeekEnd) {
        const std::optional<std::int64_t> size = fileSize(m_file->get());
        if (!size)
            return Status::failure;
        base = *size;
    }
    // An empty sum or a negative target fails the seek and leaves the position unchanged. A target
    // past the end is accepted: a later read there returns 0 with EOF, and a write there extends
    // the file.
    const std::optional<std::int64_t> target = checkedAdd(base, offset);
    if (!target || *target < 0)
        return Status::failure;
    m_position = *target;
    // Clears EOF so that a read after seeking back can succeed.
    m_eof = false;
    return Status::success;
}

std::int64_t BVIOFileStream::tell()
{
    // -1 marks a closed stream.
    return m_file ? m_position : -1;
}

std::unique_ptr<BVIOStreamInf> BVIOFileStream::duplicate()
{
    // The copy is a separate stream on the same path and mode, and it is not opened. After its own
    // open it has its own descriptor, so with a "w" mode that open truncates the file again.
    if (!m_initialized)
        return nullptr;
    try {
        auto copy = std::make_unique<BVIOFileStream>();
        if (copy->initialize(m_path, m_mode.c_str()) != Status::success)
            return nullptr;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

BV_STATUS BVIOFileStream::getLastError()
{
    // While the stream is open, a stored errno is returned as the status value. A closed stream
    // reports an invalid state, and close clears the stored errno.
    if (m_file && m_error != 0)
        return static_cast<BV_STATUS>(m_error);
    if (!m_file)
        return Status::streamInvalidState;
    return Status::success;
}

const char* BVIOFileStream::getID()
{
    // Uses the path text while m_id is empty.
    return m_id.empty() ? m_path.c_str() : m_id.c_str();
}

std::unique_ptr<BVIOFileStream> BVIOFileStream::clone()
{
    if (!m_file)
        return nullptr;
    try {
        auto copy = std::make_unique<BVIOFileStream>();
        // Sharing the holder keeps the descriptor open until both streams have closed. The copy
        // starts with EOF and the stored error cleared.
        copy->m_file = m_file;
        copy->m_position = m_position;
        copy->m_initialized = m_initialized;
        copy->m_append = m_append;
        copy->m_path = m_path;
        copy->m_mode = m_mode;
        copy->m_id = m_id;
        return copy;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<BVIOStreamInf> openFileStream(const BVFileSpec& path, const char* mode)
{
    try {
        auto stream = std::make_unique<BVIOFileStream>();
        // Calls initialize and then open, the order that open needs. If either fails, the function
        // returns null and the unique_ptr frees the stream.
        if (stream->initialize(path, mode) != Status::success || stream->open() != Status::success)
            return nullptr;
        return stream;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace Brevant
