#include "OutputFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>

namespace Brevant::Tools {

namespace {

// A tool has at most a handful of outputs open at once (kvsample: image and
// header).
constexpr int kSlots = 8;
// Long target names are shortened in the temporary name so that it stays
// within a file system's name limit.
constexpr std::size_t kMaxNamePart = 200;

enum SlotState : int { kFree, kReserved, kArmed };

// The handler reads only armed slots, whose path is complete and no longer
// changes until the slot is freed.
struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];
mode_t g_fileMode = 0644;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Bounds the wait for a file being created on another thread.
constexpr long kReservedSpins = 100'000'000;

// Set by the first signal; any later one (on another thread) waits for the
// first to end the process rather than end it before the files are gone.
std::atomic<bool> g_dying{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void removeOutputsAndDie(int signo)
{
    if (g_dying.exchange(true)) {
        for (;;)
            ::pause();
    }
    for (Slot& slot : g_slots) {
        // A reserved slot belongs to a thread between creating its file and
        // arming it, with these signals blocked, so it arms it in moments.
        for (long spin = 0; spin < kReservedSpins &&
                            slot.state.load(std::memory_order_acquire) == kReserved;
             ++spin) {
        }
        if (slot.state.load(std::memory_order_acquire) == kArmed)
            ::unlink(slot.path);
    }
    // End by the same signal: default action, raised, then unblocked.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
    ::raise(signo);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::_exit(128 + signo);
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        g_fileMode = 0666 & ~mask;

        struct sigaction action {};
        action.sa_handler = removeOutputsAndDie;
        action.sa_flags = 0;
        sigemptyset(&action.sa_mask);
        for (int signo : kSignals)
            sigaddset(&action.sa_mask, signo);
        for (int signo : kSignals) {
            struct sigaction old {};
            // A signal the caller ignores (nohup, background jobs) stays ignored.
            if (::sigaction(signo, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            ::sigaction(signo, &action, nullptr);
        }
    });
}

// Holds SIGINT, SIGTERM and SIGHUP back from this thread while a temporary
// file exists but is not yet armed.
class SignalBlock {
public:
    SignalBlock()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int signo : kSignals)
            sigaddset(&set, signo);
        ::pthread_sigmask(SIG_BLOCK, &set, &m_old);
    }
    ~SignalBlock() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t m_old;
};

} // namespace

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::fail(const char* what, int errorNumber)
{
    m_error = std::string("cannot ") + what + " " + m_target + ": " + std::strerror(errorNumber);
    return false;
}

bool OutputFile::open(const std::string& target)
{
    discard();
    m_target = target;
    m_temp.clear();
    m_error.clear();
    installHandlers();

    const auto slash = target.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return fail("create", EISDIR);
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return fail("create", EISDIR);

    std::string pattern = (directory == "/" ? "" : directory) + "/." +
                          name.substr(0, kMaxNamePart) + ".XXXXXX";
    if (pattern.size() >= PATH_MAX)
        return fail("create", ENAMETOOLONG);

    const SignalBlock block;
    int slot = 0;
    for (; slot < kSlots; ++slot) {
        int expected = kFree;
        if (g_slots[slot].state.compare_exchange_strong(expected, kReserved))
            break;
    }
    if (slot == kSlots)
        return fail("create", EMFILE);
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        g_slots[slot].state.store(kFree, std::memory_order_release);
        return fail("create", error);
    }
    std::memcpy(g_slots[slot].path, pattern.c_str(), pattern.size() + 1);
    g_slots[slot].state.store(kArmed, std::memory_order_release);
    m_slot = slot;
    m_temp = pattern;

    // mkstemp makes the file private; the output gets the usual mode.
    const bool modeSet = ::fchmod(fd, g_fileMode) == 0;
    const int error = errno;
    ::close(fd);
    if (!modeSet) {
        discard();
        return fail("create", error);
    }
    return true;
}

bool OutputFile::commit()
{
    if (m_slot < 0)
        return fail("write", EBADF);
    const int fd = ::open(m_temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        discard();
        return fail("write", error);
    }
    // File systems that cannot sync (EINVAL) still get the rename.
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int syncError = errno;
    ::close(fd);
    if (!synced) {
        discard();
        return fail("write", syncError);
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const int error = errno;
        discard();
        return fail("write", error);
    }
    g_slots[m_slot].state.store(kFree, std::memory_order_release);
    m_slot = -1;
    return true;
}

void OutputFile::discard()
{
    if (m_slot < 0)
        return;
    ::unlink(m_temp.c_str());
    g_slots[m_slot].state.store(kFree, std::memory_order_release);
    m_slot = -1;
}

} // namespace Brevant::Tools
