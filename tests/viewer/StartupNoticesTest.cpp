/*
 * Checks with a table of messages that isHarmlessStartupNotice drops just the two known startup
 * notices, whatever user appears in the runtime path. Near misses, extra text, changed case,
 * partial text and the empty string all report false.
 */
#include "viewer/StartupNotices.h"

#include <gtest/gtest.h>

using Brevant::Viewer::isHarmlessStartupNotice;

namespace {

TEST(StartupNotices, DropsOnlyTheKnownNotices)
{
    struct Case {
        const char* message;
        bool dropped;
    };
    // Each case pairs a message with whether it must be dropped, and a failure prints the message
    // that broke.
    const Case cases[] = {
        {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-root'", true},
        {"QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-alice'", true},
        {"This plugin does not support propagateSizeHints()", true},
        // Near misses and everything else reach the user.
        {"QStandardPaths: wrong permissions on runtime directory /run/user/0, 0755 instead of 0700",
         false},
        {"This plugin does not support propagateSizeHints() and more", false},
        {"this plugin does not support propagatesizehints()", false},
        {"XDG_RUNTIME_DIR not set", false},
        {"qt.qpa.xcb: could not connect to display", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isHarmlessStartupNotice(c.message), c.dropped) << c.message;
}

} // namespace
