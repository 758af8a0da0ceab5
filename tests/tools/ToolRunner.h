#pragma once
// Runs one of the built command-line tools and collects its standard output
// and exit code (standard error is dropped).

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace Brevant::ToolsTest {

struct RunResult {
    int exitCode = -1;
    std::string out;
};

// `args` starts with the tool's name, e.g. "kvinfo --json a.kv4".
inline RunResult run(const std::string& args)
{
    const std::string command = std::string(KORVID_TOOLS_DIR) + "/" + args + " 2>/dev/null";
    RunResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.out.append(chunk.data(), n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace Brevant::ToolsTest
