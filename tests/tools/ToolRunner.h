#pragma once
// Runs the built command-line tools: run() waits for one and collects its
// standard output, standard error and exit code; start() leaves one running
// (output discarded) for tests that signal it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace Brevant::ToolsTest {

struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// One command line of the shell, e.g. one of GDAL's programs; its standard
// error is the last command's.
inline RunResult runCommand(const std::string& commandLine)
{
    RunResult result;
    char errPath[] = "/tmp/kvtool-stderr-XXXXXX";
    const int errFd = ::mkstemp(errPath);
    if (errFd < 0)
        return result;
    ::close(errFd);
    const std::string command = commandLine + " 2>" + errPath;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk{};
        std::size_t n = 0;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            result.out.append(chunk.data(), n);
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::ifstream err(errPath, std::ios::binary);
    result.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
    ::unlink(errPath);
    return result;
}

// `args` starts with the tool's name, e.g. "kvinfo --json a.kv4"; `shell`
// comes before it in the shell's command line (e.g. "ulimit -f 8; ").
inline RunResult run(const std::string& args, const std::string& shell = {})
{
    return runCommand(shell + std::string(KORVID_TOOLS_DIR) + "/" + args);
}

// A tool started with `args` (the tool's name first, no shell), its output
// going to /dev/null. Reaps the process if the test did not.
class RunningTool {
public:
    explicit RunningTool(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = args;
        argv[0] = std::string(KORVID_TOOLS_DIR) + "/" + args[0];
        std::vector<char*> pointers;
        for (std::string& arg : argv)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A test run in the background of a shell ignores SIGINT, and so
        // would the tool; it gets the default actions and no blocked signals.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t stops, none;
        sigemptyset(&stops);
        for (int signo : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signo);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &stops);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&m_pid, pointers[0], &actions, &attributes, pointers.data(), environ) != 0)
            m_pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunningTool()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    RunningTool(const RunningTool&) = delete;
    RunningTool& operator=(const RunningTool&) = delete;

    bool started() const { return m_pid > 0; }
    // True while the process has not ended.
    bool running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == 0)
            return true;
        m_status = status;
        m_pid = -1;
        return false;
    }
    void signal(int signo) const
    {
        if (m_pid > 0)
            ::kill(m_pid, signo);
    }
    // The wait status (as waitpid gives it) once the process has ended.
    int wait()
    {
        if (m_pid > 0) {
            int status = 0;
            pid_t done = 0;
            while ((done = ::waitpid(m_pid, &status, 0)) < 0 && errno == EINTR) {
            }
            m_status = done == m_pid ? status : -1;
            m_pid = -1;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

} // namespace Brevant::ToolsTest
