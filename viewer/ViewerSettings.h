#pragma once
// The viewer's start-up settings, read once from the command line before
// any window exists.

#include "io/CmdLine.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Brevant::Viewer {

struct ViewerSettings {
    std::optional<std::string> inputFile;
    std::optional<std::string> shapeFile;
    bool noMultiRes = false;
    bool shapeAsMask = false;
    // 0 leaves the pipeline's own strip height.
    std::uint32_t stripHeight = 0;
};

// Parses the viewer's options when there is at least one argument; with none
// the settings keep their defaults and nothing is registered. Usage errors go
// through the hooks' exit function (std::exit(1) by default); when a replaced
// exit function returns, the result is false.
bool parseViewerOptions(int argc, char** argv, ViewerSettings& settings,
                        const BVCmdLine::Hooks& hooks = {});

} // namespace Brevant::Viewer
