#pragma once
// Where the window layer sends failures that end the viewer. The default
// shows a warning box without owner and exits with code 1; tests install
// their own handler, which may return.

#include "viewer/ViewerFatal.h"

#include <functional>

namespace Brevant::Viewer {

using FatalHandler = std::function<void(const ViewerFatal&)>;

// Replaces the handler; an empty one restores the default. Returns the old one.
FatalHandler setFatalHandler(FatalHandler handler);

// Hands the failure to the current handler.
void reportFatal(const ViewerFatal& fatal);

// The default: warning box, then std::exit(1).
[[noreturn]] void showFatalAndExit(const ViewerFatal& fatal);

} // namespace Brevant::Viewer
