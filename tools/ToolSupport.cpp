/*
 * Helpers shared by the command-line tools: opening a reader stage and handing the raw pointers to
 * references, printing failures to stderr with exit code 1 for runtime failures and 2 for usage,
 * and answering --help or --version before any other parsing.
 */
#include "ToolSupport.h"

#include "core/FileType.h"
#include "core/ReaderFactory.h"
#include "io/FileSpec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Brevant::Tools {

BV_STATUS openStage(const std::string& path, StageRef& stage, ManagerRef& manager,
                    std::string& formatName)
{
    const BVFileSpec spec(path);
    const std::int32_t type = getFileType(spec);
    formatName = getFileTypeName(type);
    BVIImageStage* rawStage = nullptr;
    BVIImageStageManager* rawManager = nullptr;
    const BV_STATUS status =
        openImage(&rawStage, &rawManager, spec, type, 0, nullptr, nullptr, true, 0);
    // Both references are reset even when the status is a failure, so whatever openImage returned
    // is owned and released.
    stage.reset(rawStage);
    manager.reset(rawManager);
    return status;
}

int reportFailure(const char* tool, BV_STATUS status)
{
    std::fprintf(stderr, "%s: %s\n", tool, getStatusMessage(status));
    return 1;
}

int reportError(const char* tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
    return 1;
}

int usageError(const char* tool, const char* message)
{
    std::fprintf(stderr, "%s usage error: %s\n", tool, message);
    return 2;
}

void answerHelpOrVersion(int argc, char** argv, const char* tool, const char* usage)
{
    // Every argument is scanned, so --help or --version anywhere answers; the first one met wins.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("%s"
                        "  -h, --help           print this help and exit\n"
                        "  --version            print the version and exit\n",
                        usage);
            std::exit(0);
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s (Korvid) %s\n", tool, KORVID_VERSION);
            std::exit(0);
        }
    }
}

int parserExitCode(int code)
{
    // Any nonzero parser code becomes 2.
    return code == 0 ? 0 : 2;
}

} // namespace Brevant::Tools
