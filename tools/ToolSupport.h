#pragma once
// Shared pieces of the command-line tools: opening a file the way the viewer
// does, holding stage references, and reporting failures.

#include "core/ImageStage.h"
#include "core/ImageStageManager.h"
#include "base/Status.h"

#include <memory>
#include <string>

namespace Brevant::Tools {

using StageRef = BVIReference<BVIImageStage>;
using ManagerRef = BVIReference<BVIImageStageManager>;

// The reader stage of `path`, chosen by its extension, with world files on.
BV_STATUS openStage(const std::string& path, StageRef& stage, ManagerRef& manager,
                    std::string& formatName);

// Prints the status message of a failure to stderr and returns exit code 1.
int reportFailure(const char* tool, BV_STATUS status);

// Prints "TOOL: MESSAGE" to stderr and returns exit code 1.
int reportError(const char* tool, const std::string& message);

// Prints "TOOL usage error: MESSAGE" to stderr and returns exit code 2.
int usageError(const char* tool, const char* message);

// Answers --help or -h with `usage` and the options every tool shares, and
// --version with the tool's name and version, on standard output, ending
// the process with exit code 0; returns when none of them is given.
void answerHelpOrVersion(int argc, char** argv, const char* tool, const char* usage);

// Exit code for the parser's errors: usage problems end with 2, help with 0.
int parserExitCode(int code);

} // namespace Brevant::Tools
