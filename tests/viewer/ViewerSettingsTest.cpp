/*
 * Drives parseViewerOptions through a helper that builds a null-terminated argv from strings and
 * captures each exit-hook code and the error stream. One table checks that accepted command lines
 * fill the settings, including that the later of a positional input and -input wins. A second
 * table checks the usage errors. Each must give a false result, exactly one exit code of 1, a
 * prefixed message and untouched settings.
 */
#include "viewer/ViewerSettings.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Brevant;
using namespace Brevant::Viewer;

namespace {

// Everything one parse left behind: its return value, each code passed to the exit hook, the text
// written to the error stream and the filled settings.
struct ParseOutcome {
    bool ok = false;
    std::vector<int> exitCodes;
    std::string errors;
    ViewerSettings settings;
};

ParseOutcome parse(std::vector<std::string> args)
{
    // The char pointers point into args, which this function owns by value, so they stay valid for
    // the whole call. The trailing null mirrors a real argv and is not counted in argc.
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    ParseOutcome outcome;
    std::ostringstream out;
    std::ostringstream err;
    BVCmdLine::Hooks hooks;
    // The hook only records the code, so a usage error returns to the test instead of ending the
    // process, and a test can count how often it fired.
    hooks.exit = [&outcome](int code) { outcome.exitCodes.push_back(code); };
    hooks.out = &out;
    hooks.err = &err;
    outcome.ok = parseViewerOptions(static_cast<int>(args.size()), argv.data(), outcome.settings,
                                    hooks);
    outcome.errors = err.str();
    return outcome;
}

// Expected settings for one accepted command line. Members left out of an initialiser keep their
// defaults, so most rows state only the input and the shape.
struct OptionCase {
    const char* what;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::optional<std::string> shape;
    bool noMultiRes = false;
    bool mask = false;
    std::uint32_t stripHeight = 0;
};

TEST(ViewerSettings, OptionsFillTheSettings)
{
    // The input rows show that order decides between the positional argument and -input. A strip
    // height of 0 is expected to leave the setting at 0, the same as giving no strip height.
    const OptionCase cases[] = {
        {"no arguments parse nothing", {"kvview"}, std::nullopt, std::nullopt},
        {"positional input", {"kvview", "a.kv3"}, "a.kv3", std::nullopt},
        {"switch input", {"kvview", "-input", "a.kv3"}, "a.kv3", std::nullopt},
        {"positional after the switch wins", {"kvview", "-input", "a.kv3", "b.kv3"}, "b.kv3",
         std::nullopt},
        {"switch after the positional wins", {"kvview", "b.kv3", "-input", "a.kv3"}, "a.kv3",
         std::nullopt},
        {"strip height 0 keeps the default", {"kvview", "a", "-sh", "0"}, "a", std::nullopt},
        {"long strip height name", {"kvview", "a", "-stripHeight", "16"}, "a", std::nullopt, false,
         false, 16},
        {"short strip height name", {"kvview", "-sh", "32", "a"}, "a", std::nullopt, false, false,
         32},
        {"no multi-resolution filter", {"kvview", "a", "-nomultires"}, "a", std::nullopt, true},
        {"mask with shape", {"kvview", "a", "-mask", "-shape", "s.shp"}, "a", "s.shp", false, true},
        {"shape by its alternate name", {"kvview", "-shapeFille", "s.shp", "a"}, "a", "s.shp"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ParseOutcome outcome = parse(c.args);
        EXPECT_TRUE(outcome.ok);
        EXPECT_TRUE(outcome.exitCodes.empty());
        EXPECT_EQ(outcome.errors, "");
        EXPECT_EQ(outcome.settings.inputFile, c.input);
        EXPECT_EQ(outcome.settings.shapeFile, c.shape);
        EXPECT_EQ(outcome.settings.noMultiRes, c.noMultiRes);
        EXPECT_EQ(outcome.settings.shapeAsMask, c.mask);
        EXPECT_EQ(outcome.settings.stripHeight, c.stripHeight);
    }
}

TEST(ViewerSettings, UsageErrorsGoThroughTheExitHookAndChangeNothing)
{
    struct ErrorCase {
        std::vector<std::string> args;
        const char* message;
    };
    // The -sh rows show that an error on the short name is reported under -stripHeight, and
    // -nomultires alone still lacks the required input.
    const ErrorCase cases[] = {
        {{"kvview", "-shape", "s.shp"}, "required input argument(s) not present"},
        {{"kvview", "-nomultires"}, "required input argument(s) not present"},
        {{"kvview", "a", "-sh", "x"}, "bad UNSIGNED-INT value \"x\" for option -stripHeight"},
        {{"kvview", "a", "-sh"}, "not enough arguments for option -stripHeight"},
        {{"kvview", "a", "-zoom"}, "unrecognized switch -zoom"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.message);
        const ParseOutcome outcome = parse(c.args);
        EXPECT_FALSE(outcome.ok);
        ASSERT_EQ(outcome.exitCodes.size(), 1u);
        EXPECT_EQ(outcome.exitCodes[0], 1);
        EXPECT_NE(outcome.errors.find(std::string("sdkviewer usage error: ") + c.message),
                  std::string::npos)
            << outcome.errors;
        // A failed parse leaves the settings default-constructed, even when an earlier option such
        // as -shape s.shp was valid on its own.
        EXPECT_FALSE(outcome.settings.inputFile);
        EXPECT_FALSE(outcome.settings.shapeFile);
        EXPECT_FALSE(outcome.settings.noMultiRes);
    }
}

} // namespace
