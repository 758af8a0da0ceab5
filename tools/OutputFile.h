#pragma once
// Every file a tool writes goes first to a hidden temporary file beside its
// target (".NAME.XXXXXX" in the target's directory) and replaces the target
// only when it is complete: an existing target survives any failure, and an
// interrupted tool leaves neither a partial file nor the temporary one.
//
// While an OutputFile is open its temporary path sits in a process-wide
// registry. SIGINT, SIGTERM and SIGHUP unlink every registered path and then
// end the process by the same signal, so the shell sees 128 + signo.

#include <string>

namespace Brevant::Tools {

class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Removes the temporary file unless it was committed.
    ~OutputFile();

    // Creates the temporary file for `target` (mode 0666 less the umask).
    // False with error() "cannot create TARGET: REASON".
    bool open(const std::string& target);

    // Where the writer writes; empty before open.
    const std::string& path() const { return m_temp; }
    const std::string& target() const { return m_target; }

    // Flushes the temporary file to disk and renames it over the target. The
    // writer must have closed it. False with error() "cannot write TARGET:
    // REASON", the temporary file removed.
    bool commit();

    // Removes the temporary file (nothing when not open or committed).
    void discard();

    const std::string& error() const { return m_error; }

private:
    bool fail(const char* what, int errorNumber);

    std::string m_target;
    std::string m_temp;
    std::string m_error;
    int m_slot = -1;
};

} // namespace Brevant::Tools
