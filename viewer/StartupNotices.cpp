#include "viewer/StartupNotices.h"

namespace Brevant::Viewer {

namespace {

// Qt falls back to a directory of its own and says so; the path varies.
constexpr std::string_view kRuntimeDirPrefix = "QStandardPaths: XDG_RUNTIME_DIR not set";
constexpr std::string_view kSizeHints = "This plugin does not support propagateSizeHints()";

} // namespace

bool isHarmlessStartupNotice(std::string_view message)
{
    return message.starts_with(kRuntimeDirPrefix) || message == kSizeHints;
}

} // namespace Brevant::Viewer
