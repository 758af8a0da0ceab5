/*
 * Turns the command line into ViewerSettings: it registers the options with BVCmdLine, parses, and
 * reads the values into a fresh settings object. That object replaces the caller's only when no
 * step raised an exit request.
 */
#include "viewer/ViewerSettings.h"

#include <cstdlib>
#include <utility>

namespace Brevant::Viewer {

bool parseViewerOptions(int argc, char** argv, ViewerSettings& settings,
                        const BVCmdLine::Hooks& hooks)
{
    // Started without arguments the viewer opens an empty window.
    if (argc <= 1 || argv == nullptr)
        return true;

    // Any exit request means the command line was refused; a host whose exit
    // function returns must still learn that parsing failed.
    bool failed = false;
    BVCmdLine::Hooks guarded = hooks;
    // The wrapper records the refusal before forwarding, so the flag is set even when the host's
    // exit function returns instead of ending the process.
    guarded.exit = [&failed, &hooks](int code) {
        failed = true;
        if (hooks.exit)
            hooks.exit(code);
        else
            std::exit(code);
    };

    BVCmdLine cmdLine("sdkviewer", "sdk test viewer", "A simple SDK-based viewer", false,
                      std::move(guarded));
    cmdLine.addFlag("nomultires", nullptr, "do not insert multires filter");
    cmdLine.addFlag("mask", nullptr, "draw shape as mask (requires -shape)");
    cmdLine.addString("shape", "shapeFille", "overlay shape file", false, 1);
    cmdLine.addUint("sh", "stripHeight", "set stripheight", false, 1);
    cmdLine.addString("input", nullptr, "input file", true, 1);
    cmdLine.setExtra("input");
    if (failed)
        return false;

    cmdLine.parse(argc, argv);
    if (failed)
        return false;

    // Filled from scratch so that a refused command line leaves the caller's settings untouched.
    ViewerSettings parsed;
    if (const char* input = cmdLine.getString("input"))
        parsed.inputFile = input;
    if (const char* shape = cmdLine.getString("shape"))
        parsed.shapeFile = shape;
    parsed.noMultiRes = cmdLine.isSet("nomultires");
    parsed.shapeAsMask = cmdLine.isSet("mask");
    if (cmdLine.isSet("stripHeight"))
        parsed.stripHeight = cmdLine.getUint("stripHeight");
    // Checked again after the reads, so no exit request raised while reading values is missed
    // before the result is committed.
    if (failed)
        return false;

    settings = std::move(parsed);
    return true;
}

} // namespace Brevant::Viewer
