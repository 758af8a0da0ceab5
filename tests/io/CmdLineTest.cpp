/*
 * Unit tests for BVCmdLine, the option parser. Each test builds a parser with Hooks that send the
 * exit function, standard output and error output into a Capture, registers options, parses an
 * Args-built argv and checks exit codes, printed text and parsed values. The hook's exit function
 * throws ExitCalled, so an error unwinds out of the parser to Capture::run, which turns it into
 * the exit code, or into -1 when parsing ended normally. Expected error text is rebuilt with
 * configLine for setup mistakes and with usageLines for bad command lines; both assume the program
 * name "app". The last test keeps the default hooks and checks a real process exit in a death
 * test.
 */
#include "io/CmdLine.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace Brevant {
namespace {

// Thrown by the test's exit function so a failing call unwinds to the test.
struct ExitCalled {
    // The status handed to the exit hook; in these tests it is 1 for errors and 0 after help or
    // version output.
    int code;
};

// A writable argv that outlives the parser, as a real one would.
class Args {
public:
    // Stores "prog" as argv[0] and then the given arguments. argv pointers are taken only after
    // m_storage is complete, so no later reallocation can move the characters they point at. The
    // trailing null matches the layout of a real argv.
    Args(std::initializer_list<const char*> args)
    {
        m_storage.emplace_back("prog");
        for (const char* arg : args)
            m_storage.emplace_back(arg);
        for (std::string& s : m_storage)
            m_argv.push_back(s.data());
        m_argv.push_back(nullptr);
    }
    // Counts the stored strings, so argc includes "prog" but not the trailing null.
    int argc() const { return static_cast<int>(m_storage.size()); }
    char** argv() { return m_argv.data(); }

private:
    // Owned copies of the arguments; m_argv points into these strings.
    std::vector<std::string> m_storage;
    // One pointer per stored string, followed by a null entry.
    std::vector<char*> m_argv;
};

// Collects everything the parser prints and replaces process exit with a throw. Tests that check
// err more than once on the same Capture clear it with str("") in between.
class Capture {
public:
    // out and err are passed by address, so the Capture must outlive any parser that was given
    // these hooks.
    BVCmdLine::Hooks hooks()
    {
        return {[](int code) { throw ExitCalled{code}; }, &out, &err};
    }
    // Runs fn; the exit code, or -1 when the exit function was not called.
    int run(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const ExitCalled& e) {
            return e.code;
        }
        // -1 marks a normal return and cannot be confused with the codes 0 and 1 that the exit
        // hook receives here.
        return -1;
    }

    std::ostringstream out;
    std::ostringstream err;
};

// Expected error text for a setup mistake. For example, configLine("x") gives "app BVCmdLine
// configuration error: x" followed by a newline.
std::string configLine(const std::string& message)
{
    return "app BVCmdLine configuration error: " + message + "\n";
}

// Expected error text for a bad command line: the message, a hint about -h and -help, then an
// empty line.
std::string usageLines(const std::string& message)
{
    return "app usage error: " + message + "\nUse -h or -help for list of options.\n\n";
}

// The viewer's options, plus the built-ins when asked.
void addViewerOptions(BVCmdLine& cmd)
{
    cmd.addFlag("nomultires", nullptr, "do not add a multi-resolution filter");
    cmd.addString("mask", nullptr, "use the shape file as a mask", false);
    // One option with two names. Error messages refer to it by the alternate, -shapeFille, even
    // when -shape was typed.
    cmd.addString("shape", "shapeFille", "shape file to draw", false);
    cmd.addUint("sh", "stripHeight", "strip height", false);
    cmd.addString("input", nullptr, "image to open", false);
    // Positional (non-switch) arguments are stored in input. A second setExtra is a configuration
    // error.
    cmd.setExtra("input");
}

TEST(CmdLine, ConstructorConfigErrors)
{
    struct Case {
        const char* app;
        const char* shortDesc;
        const char* longDesc;
        const char* expected;
    };
    // With a null app name the message prefix is empty, so the expected line starts with a space.
    const Case cases[] = {
        {nullptr, "s", "l", " BVCmdLine configuration error: app name not set (BVCmdLine ctor)\n"},
        {"app", nullptr, "l", "app BVCmdLine configuration error: app short desc not set (BVCmdLine ctor)\n"},
        {"app", "s", nullptr, "app BVCmdLine configuration error: app long desc not set (BVCmdLine ctor)\n"},
    };
    for (const Case& c : cases) {
        Capture cap;
        // The constructor runs inside run, so the throw from its exit hook is caught here and not
        // in the test body.
        const int code = cap.run([&] { BVCmdLine cmd(c.app, c.shortDesc, c.longDesc, true, cap.hooks()); });
        EXPECT_EQ(code, 1) << c.expected;
        EXPECT_EQ(cap.err.str(), c.expected);
        EXPECT_EQ(cap.out.str(), "");
    }
}

TEST(CmdLine, BuiltinsAreRegisteredInOrder)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    // Enabling builtins registers four options. getNumOptions counts options, not names, so the
    // six lookups below resolve to these four.
    ASSERT_EQ(cmd.getNumOptions(), 4);
    struct Case {
        const char* lookup;
        const char* name;
        const char* altName;
        const char* description;
    };
    const Case cases[] = {
        {"h", "h", "?", "show short usage message"},
        {"?", "h", "?", "show short usage message"},
        {"help", "help", "", "show detailed usage message"},
        {"v", "v", "version", "show version information"},
        {"version", "v", "version", "show version information"},
        {"credits", "credits", "", "show credits and copyrights"},
    };
    // Each name of a builtin finds the same Option; a builtin with no alternate reports an empty
    // alternate name.
    for (const Case& c : cases) {
        const BVCmdLine::Option* option = cmd.findOption(c.lookup);
        ASSERT_NE(option, nullptr) << c.lookup;
        EXPECT_EQ(option->getName(), c.name);
        EXPECT_EQ(option->getAltName(), c.altName);
        EXPECT_EQ(option->getDescription(), c.description);
        EXPECT_EQ(option->getKind(), BVCmdLine::Option::Kind::Flag);
        EXPECT_FALSE(option->isRequired());
    }

    // With builtins off nothing is registered, so -h is just an unknown switch, as the NoBuiltins
    // usage case also shows.
    BVCmdLine bare("app", "s", "l", false, cap.hooks());
    EXPECT_EQ(bare.getNumOptions(), 0);
    EXPECT_EQ(bare.findOption("h"), nullptr);
}

TEST(CmdLine, ConfigurationErrors)
{
    struct Case {
        const char* what;
        std::function<void(BVCmdLine&)> action;
        const char* message;
    };
    // Names and alternates share one namespace that also holds the builtins and the viewer
    // options, so all four name/alternate pairings can clash. "extra twice" fails because
    // addViewerOptions already made input extra. Getters called with unknown names or the wrong
    // type fail as configuration errors, not usage errors.
    const Case cases[] = {
        {"null name", [](BVCmdLine& c) { c.addFlag(nullptr, nullptr, "d"); },
         "no option name set (Option ctor)"},
        {"empty name", [](BVCmdLine& c) { c.addString("", nullptr, "d", false); },
         "no option name set (Option ctor)"},
        {"no description", [](BVCmdLine& c) { c.addUint("n", nullptr, nullptr, false); },
         "no description set (Option ctor)"},
        {"name clashes with name", [](BVCmdLine& c) { c.addFlag("help", nullptr, "d"); },
         "switch name -help is not unique"},
        {"name clashes with alternate", [](BVCmdLine& c) { c.addString("version", nullptr, "d", false); },
         "switch name -version is not unique"},
        {"alternate clashes with alternate", [](BVCmdLine& c) { c.addFlag("x", "?", "d"); },
         "switch name -? is not unique"},
        {"alternate clashes with name", [](BVCmdLine& c) { c.addUint("x", "mask", "d", false); },
         "switch name -mask is not unique"},
        {"extra twice", [](BVCmdLine& c) { c.setExtra("mask"); },
         "setExtra already declared for option input"},
        {"isSet unknown", [](BVCmdLine& c) { c.isSet("nope"); }, "switch name -nope invalid"},
        {"getString unknown", [](BVCmdLine& c) { c.getString("nope"); }, "switch name -nope invalid"},
        {"getUint unknown", [](BVCmdLine& c) { c.getUint("nope"); }, "switch name -nope invalid"},
        {"getString on flag", [](BVCmdLine& c) { c.getString("nomultires"); },
         "wrong type used for getting value of option nomultires"},
        {"getString on unsigned", [](BVCmdLine& c) { c.getString("stripHeight"); },
         "wrong type used for getting value of option stripHeight"},
        {"getUint on string", [](BVCmdLine& c) { c.getUint("mask"); },
         "wrong type used for getting value of option mask"},
        {"getUint on flag", [](BVCmdLine& c) { c.getUint("h"); },
         "wrong type used for getting value of option h"},
    };
    // Each case gets its own parser and Capture, so one failing action cannot affect the next.
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "l", true, cap.hooks());
        addViewerOptions(cmd);
        // Checks that the viewer setup reported nothing, so err holds only the message from the
        // action.
        ASSERT_EQ(cap.err.str(), "");
        EXPECT_EQ(cap.run([&] { c.action(cmd); }), 1) << c.what;
        EXPECT_EQ(cap.err.str(), configLine(c.message)) << c.what;
    }
}

TEST(CmdLine, SetExtraErrorsOnFreshParser)
{
    struct Case {
        const char* name;
        const char* message;
    };
    const Case cases[] = {
        {"nope", "option nope invalid"},
        {"flag", "option flag is of type Flag, can't be declared Extra"},
    };
    for (const Case& c : cases) {
        Capture cap;
        // Builtins are off here, so the only registered option is "flag".
        BVCmdLine cmd("app", "s", "l", false, cap.hooks());
        cmd.addFlag("flag", nullptr, "d");
        EXPECT_EQ(cap.run([&] { cmd.setExtra(c.name); }), 1);
        EXPECT_EQ(cap.err.str(), configLine(c.message));
    }
}

TEST(CmdLine, GettersRefuseSeveralValues)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", false, cap.hooks());
    // A count of -1 lets each occurrence add a value; a count of 2 takes two values per
    // occurrence. Either way the option can hold several values.
    cmd.addString("files", nullptr, "d", false, -1);
    cmd.addUint("pair", nullptr, "d", false, 2);
    Args args{"-files", "a", "-files", "b", "-pair", "1", "2"};
    // Parsing itself succeeds. The error appears only when a single-value getter is called on a
    // multi-valued option.
    ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1);

    EXPECT_EQ(cap.run([&] { cmd.getString("files"); }), 1);
    EXPECT_EQ(cap.err.str(), configLine("got more than one arg from STRING option files"));
    // Clears the first message so the second check sees only its own line.
    cap.err.str("");
    EXPECT_EQ(cap.run([&] { cmd.getUint("pair"); }), 1);
    EXPECT_EQ(cap.err.str(), configLine("got more than one arg from UNSIGNED-INT option pair"));
}

TEST(CmdLine, UsageErrors)
{
    // Each Setup chooses which options are registered. NoBuiltins is the viewer set without the
    // builtin flags.
    enum class Setup { Viewer, NoExtra, RequiredSwitch, RequiredAlt, RequiredExtra, NoBuiltins };
    struct Case {
        Setup setup;
        std::initializer_list<const char*> args;
        const char* message;
    };
    // Notes on these cases. NoExtra has no extra option, so the first positional argument is
    // reported, followed by "...". A lone "-" counts as a switch. Switch names are case-sensitive.
    // An option that needs a value fails when it comes last. Messages use the alternate name where
    // one exists, e.g. sh becomes -stripHeight and out becomes -output. A missing extra option
    // gets its own wording.
    const Case cases[] = {
        {Setup::NoExtra, {"image.kv3"}, "extra arguments found (image.kv3 ...)"},
        {Setup::NoExtra, {"-nomultires", "a", "b"}, "extra arguments found (a ...)"},
        // The value after an unknown switch is a positional argument.
        {Setup::NoExtra, {"-bogus", "value"}, "extra arguments found (value ...)"},
        {Setup::Viewer, {"-bogus"}, "unrecognized switch -bogus"},
        {Setup::Viewer, {"-bogus", "-other", "-nomultires"}, "unrecognized switch -bogus"},
        {Setup::Viewer, {"-"}, "unrecognized switch -"},
        {Setup::Viewer, {"-NOMULTIRES"}, "unrecognized switch -NOMULTIRES"},
        {Setup::NoBuiltins, {"-h"}, "unrecognized switch -h"},
        {Setup::Viewer, {"-mask"}, "not enough arguments for option -mask"},
        {Setup::Viewer, {"-shape"}, "not enough arguments for option -shapeFille"},
        {Setup::Viewer, {"-shapeFille"}, "not enough arguments for option -shapeFille"},
        {Setup::Viewer, {"-nomultires", "-sh"}, "not enough arguments for option -stripHeight"},
        {Setup::Viewer, {"-sh", "12x"}, "bad UNSIGNED-INT value \"12x\" for option -stripHeight"},
        {Setup::RequiredSwitch, {}, "required switch -out not present"},
        {Setup::RequiredAlt, {"-nomultires"}, "required switch -output not present"},
        {Setup::RequiredExtra, {"-nomultires"}, "required input argument(s) not present"},
        // An unknown switch is reported before a missing required option.
        {Setup::RequiredSwitch, {"-bogus"}, "unrecognized switch -bogus"},
    };
    for (const Case& c : cases) {
        Capture cap;
        // Builtins are on for every setup except NoBuiltins.
        BVCmdLine cmd("app", "s", "l", c.setup != Setup::NoBuiltins, cap.hooks());
        switch (c.setup) {
        case Setup::Viewer:
        case Setup::NoBuiltins:
            addViewerOptions(cmd);
            break;
        case Setup::NoExtra:
            cmd.addFlag("nomultires", nullptr, "d");
            break;
        case Setup::RequiredSwitch:
            cmd.addString("out", nullptr, "d", true);
            break;
        case Setup::RequiredAlt:
            addViewerOptions(cmd);
            cmd.addUint("out", "output", "d", true);
            break;
        case Setup::RequiredExtra:
            cmd.addFlag("nomultires", nullptr, "d");
            cmd.addString("input", nullptr, "d", true);
            cmd.setExtra("input");
            break;
        }
        Args args(c.args);
        // The message is streamed after the check so a failure shows which case went wrong.
        EXPECT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), 1) << c.message;
        EXPECT_EQ(cap.err.str(), usageLines(c.message));
        // Usage errors write only to err.
        EXPECT_EQ(cap.out.str(), "");
    }
}

// An unknown switch does not stop parsing at once. The remaining arguments are still stored, and
// the error is reported at the end, which is why input and sh can be read after the exit hook
// threw.
TEST(CmdLine, UnknownSwitchIsReportedAfterAllArgumentsWereRead)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    addViewerOptions(cmd);
    Args args{"-bogus", "file.tif", "-sh", "32"};
    EXPECT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), 1);
    EXPECT_EQ(cap.err.str(), usageLines("unrecognized switch -bogus"));
    EXPECT_STREQ(cmd.getString("input"), "file.tif");
    EXPECT_EQ(cmd.getUint("sh"), 32u);
}

TEST(CmdLine, ParsesViewerCommandLine)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    addViewerOptions(cmd);
    Args args{"-nomultires", "-shapeFille", "roads.shp", "-stripHeight", "64", "image.kv3"};
    ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1);
    EXPECT_EQ(cap.err.str(), "");
    EXPECT_EQ(cap.out.str(), "");

    // isSet and the getters accept either name of an option and report the same state.
    EXPECT_TRUE(cmd.isSet("nomultires"));
    EXPECT_TRUE(cmd.isSet("shape"));
    EXPECT_TRUE(cmd.isSet("shapeFille"));
    EXPECT_TRUE(cmd.isSet("sh"));
    EXPECT_TRUE(cmd.isSet("stripHeight"));
    EXPECT_TRUE(cmd.isSet("input"));
    EXPECT_STREQ(cmd.getString("shape"), "roads.shp");
    EXPECT_STREQ(cmd.getString("shapeFille"), "roads.shp");
    EXPECT_EQ(cmd.getUint("sh"), 64u);
    EXPECT_EQ(cmd.getUint("stripHeight"), 64u);
    EXPECT_STREQ(cmd.getString("input"), "image.kv3");
    // Values point into argv.
    EXPECT_EQ(cmd.getString("input"), args.argv()[6]);

    // Options not given keep their defaults.
    EXPECT_FALSE(cmd.isSet("mask"));
    // A string option that was not given reads as a null pointer.
    EXPECT_EQ(cmd.getString("mask"), nullptr);
    EXPECT_FALSE(cmd.isSet("credits"));
}

TEST(CmdLine, DefaultsWithoutArguments)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    addViewerOptions(cmd);
    Args args{};
    ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1);
    EXPECT_FALSE(cmd.isSet("nomultires"));
    EXPECT_FALSE(cmd.isSet("sh"));
    // A uint option that was not given reads as 0, and no option that was not given stores any
    // value, flags included.
    EXPECT_EQ(cmd.getUint("sh"), 0u);
    EXPECT_EQ(cmd.getString("input"), nullptr);
    EXPECT_EQ(cmd.findOption("sh")->getNumValues(), 0u);
    EXPECT_EQ(cmd.findOption("nomultires")->getNumValues(), 0u);
}

TEST(CmdLine, LaterOccurrenceReplacesSingleValue)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    addViewerOptions(cmd);
    // A single-value option keeps its last occurrence, so "-stripHeight 16" replaces 8. The
    // single-valued extra option also keeps the second positional argument instead of reporting an
    // error.
    Args args{"-sh", "8", "-stripHeight", "16", "first.tif", "second.tif"};
    ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1);
    EXPECT_EQ(cmd.findOption("sh")->getNumValues(), 1u);
    EXPECT_EQ(cmd.getUint("sh"), 16u);
    EXPECT_EQ(cmd.findOption("input")->getNumValues(), 1u);
    EXPECT_STREQ(cmd.getString("input"), "second.tif");
}

TEST(CmdLine, SwitchLikeValueIsTakenAsTheValue)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    addViewerOptions(cmd);
    // Once an option needs a value, the next argument is taken even if it starts with "-", so
    // -nomultires is consumed as the mask and the flag stays unset.
    Args args{"-mask", "-nomultires"};
    ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1);
    EXPECT_STREQ(cmd.getString("mask"), "-nomultires");
    EXPECT_FALSE(cmd.isSet("nomultires"));
}

TEST(CmdLine, UnsignedConversion)
{
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t value;
    };
    // Only plain decimal digits are accepted, in the range 0 to 4294967295; leading zeros are
    // allowed ("007" reads as 7). Values just above the range and very long overflows are rejected
    // rather than wrapped. Signs (including "-0"), surrounding spaces, trailing letters, hex,
    // exponents and fractions are all refused.
    const Case cases[] = {
        {"0", true, 0},
        {"64", true, 64},
        {"007", true, 7},
        {"4294967295", true, std::numeric_limits<std::uint32_t>::max()},
        {"4294967296", false, 0},
        {"18446744073709551617", false, 0},
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"-0", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12x", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"3.5", false, 0},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "l", true, cap.hooks());
        addViewerOptions(cmd);
        Args args{"-sh", c.text};
        const int code = cap.run([&] { cmd.parse(args.argc(), args.argv()); });
        if (c.valid) {
            EXPECT_EQ(code, -1) << '"' << c.text << '"';
            EXPECT_EQ(cmd.getUint("sh"), c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(code, 1) << '"' << c.text << '"';
            EXPECT_EQ(cap.err.str(), usageLines(std::string("bad UNSIGNED-INT value \"") + c.text +
                                                "\" for option -stripHeight"));
            // A failed conversion stores nothing, so the option stays unset.
            EXPECT_FALSE(cmd.isSet("sh")) << '"' << c.text << '"';
        }
    }
}

TEST(CmdLine, ArgumentCounts)
{
    struct Case {
        std::int32_t count;
        std::initializer_list<const char*> args;
        std::vector<std::string> strings;
        const char* rest; // what the extra option received, or null
    };
    // How count works. With -1, each occurrence appends one value. With 1, a later occurrence
    // replaces the value. With n greater than 1, each occurrence takes exactly n following
    // arguments and a later occurrence replaces the whole group; "-list a b tail" gives {a, b},
    // and "tail" goes to rest. With 0, the option takes every remaining argument, switch-like ones
    // included, so -flag and rest get nothing. A trailing "-list" with count 0 is set but has no
    // values.
    const Case cases[] = {
        {-1, {"-list", "a", "-list", "b", "-list", "c"}, {"a", "b", "c"}, nullptr},
        {1, {"-list", "a", "-list", "b"}, {"b"}, nullptr},
        {2, {"-list", "a", "b", "tail"}, {"a", "b"}, "tail"},
        {2, {"-list", "a", "b", "-list", "c", "d"}, {"c", "d"}, nullptr},
        {3, {"-list", "-x", "y", "z"}, {"-x", "y", "z"}, nullptr},
        {0, {"-list", "a", "-flag", "b"}, {"a", "-flag", "b"}, nullptr},
        {0, {"pos", "-list"}, {}, "pos"},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "l", false, cap.hooks());
        cmd.addFlag("flag", nullptr, "d");
        cmd.addString("list", nullptr, "d", false, c.count);
        cmd.addString("rest", nullptr, "d", false);
        cmd.setExtra("rest");
        Args args(c.args);
        ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1) << cap.err.str();
        // The list is read through OptionString because getString refuses options that hold more
        // than one value.
        const auto* list = dynamic_cast<const BVCmdLine::OptionString*>(cmd.findOption("list"));
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isSet());
        std::vector<std::string> got(list->getValues().begin(), list->getValues().end());
        EXPECT_EQ(got, c.strings) << "count " << c.count;
        if (c.rest)
            EXPECT_STREQ(cmd.getString("rest"), c.rest);
        else
            EXPECT_FALSE(cmd.isSet("rest"));
        EXPECT_FALSE(cmd.isSet("flag"));
    }
}

TEST(CmdLine, UnsignedArgumentCounts)
{
    struct Case {
        std::int32_t count;
        std::initializer_list<const char*> args;
        std::vector<std::uint32_t> values;
    };
    // Unsigned options follow the same counting rules. A bare "-n" with count 0 is accepted and
    // has no values.
    const Case cases[] = {
        {-1, {"-n", "1", "-n", "2"}, {1, 2}},
        {2, {"-n", "3", "4"}, {3, 4}},
        {0, {"-n", "5", "6", "7"}, {5, 6, 7}},
        {0, {"-n"}, {}},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "l", false, cap.hooks());
        cmd.addUint("n", nullptr, "d", false, c.count);
        Args args(c.args);
        ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1) << cap.err.str();
        const auto* n = dynamic_cast<const BVCmdLine::OptionUintArray*>(cmd.findOption("n"));
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->getValues(), c.values) << "count " << c.count;
    }
}

TEST(CmdLine, TooFewArgumentsForCount)
{
    struct Case {
        bool isUint;
        std::int32_t count;
        std::initializer_list<const char*> args;
        const char* message;
    };
    // Messages name the alternate -many even though -list was typed. With count -1, a trailing
    // "-list" with no value fails. A bad number is reported as a conversion error, not as a
    // missing argument.
    const Case cases[] = {
        {false, 2, {"-list", "a"}, "not enough arguments for option -many"},
        {false, -1, {"-list", "a", "-list"}, "not enough arguments for option -many"},
        {true, 3, {"-list", "1", "2"}, "not enough arguments for option -many"},
        {true, 2, {"-list", "1", "x"}, "bad UNSIGNED-INT value \"x\" for option -many"},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "l", false, cap.hooks());
        if (c.isUint)
            cmd.addUint("list", "many", "d", false, c.count);
        else
            cmd.addString("list", "many", "d", false, c.count);
        Args args(c.args);
        EXPECT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), 1);
        EXPECT_EQ(cap.err.str(), usageLines(c.message));
    }
}

TEST(CmdLine, BuiltinFlags)
{
    // Short usage lists the builtins by their primary names, each in brackets, with a space before
    // the newline.
    const std::string shortUsage = "Usage: app [-h] [-help] [-v] [-credits] \nshort text\n";
    const std::string longUsage = "app: (no version info)\n"
                                  "long text\n"
                                  "\n  -h or -?\n  show short usage message\n"
                                  "\n  -help\n  show detailed usage message\n"
                                  "\n  -v or -version\n  show version information\n"
                                  "\n  -credits\n  show credits and copyrights\n"
                                  "\n";
    const std::string version = "(no version info)\n";
    struct Case {
        std::initializer_list<const char*> args;
        int code;
        const std::string& out;
    };
    // Case holds a reference to its expected output, so these strings must outlive the cases
    // array.
    const std::string none;
    // When several builtins are given, -h wins over -help and -help wins over -version, whatever
    // the order; output goes to out and the exit code is 0. Help also wins over an unknown switch.
    // -credits is registered but parsing returns normally and prints nothing.
    const Case cases[] = {
        {{"-h"}, 0, shortUsage},
        {{"-?"}, 0, shortUsage},
        {{"-help"}, 0, longUsage},
        {{"-v"}, 0, version},
        {{"-version"}, 0, version},
        {{"-version", "-help", "-h"}, 0, shortUsage},
        {{"-version", "-help"}, 0, longUsage},
        // Help wins over an unknown switch.
        {{"-bogus", "-h"}, 0, shortUsage},
        {{"-credits"}, -1, none},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "short text", "long text", true, cap.hooks());
        Args args(c.args);
        EXPECT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), c.code);
        EXPECT_EQ(cap.out.str(), c.out);
        EXPECT_EQ(cap.err.str(), "");
    }
}

TEST(CmdLine, ShortUsage)
{
    Capture cap;
    BVCmdLine cmd("viewer", "views images", "long", false, cap.hooks());
    addViewerOptions(cmd);
    // A required option is shown without brackets. The extra option is shown as "[ STRING]", with
    // no switch name.
    cmd.addUint("level", nullptr, "d", true);
    cmd.printShortUsage();
    EXPECT_EQ(cap.out.str(),
              "Usage: viewer [-nomultires] [-mask STRING] [-shape STRING] [-sh UNSIGNED-INT] "
              "[ STRING] -level UNSIGNED-INT \nviews images\n");
}

TEST(CmdLine, LongUsage)
{
    Capture cap;
    BVCmdLine cmd("viewer", "short", "Shows raster images.", false, cap.hooks());
    cmd.addFlag("nomultires", nullptr, "no filter");
    // In the long usage shown below, each option gets a block: its names joined by "or", the
    // argument spec, "[required]" when needed, then the description. The extra option is printed
    // without a leading dash, and its count of -1 shows as "STRING*".
    cmd.addUint("sh", "stripHeight", "strip height", true);
    cmd.addString("input", "in", "image to open", false, -1);
    cmd.setExtra("input");
    cmd.setVersion("2.1");
    cmd.printLongUsage();
    EXPECT_EQ(cap.out.str(), "viewer: 2.1\n"
                             "Shows raster images.\n"
                             "\n  -nomultires\n  no filter\n"
                             "\n  -sh or -stripHeight UNSIGNED-INT\n  [required]\n  strip height\n"
                             "\n  input or -in STRING*\n  image to open\n"
                             "\n");
}

TEST(CmdLine, VersionLayouts)
{
    struct Case {
        std::function<void(BVCmdLine&)> set;
        const char* version;
        const char* longHead;
    };
    // With no version the text is "(no version info)". A second setVersion argument adds a line
    // after "Version 3.2". A later call with one argument drops that line, and nullptr restores
    // the default. Long usage starts with "app: " followed by the same text.
    const Case cases[] = {
        {[](BVCmdLine&) {}, "(no version info)\n", "app: (no version info)\n"},
        {[](BVCmdLine& c) { c.setVersion("1.0"); }, "1.0\n", "app: 1.0\n"},
        {[](BVCmdLine& c) {
             c.setVersion("1.0");
             c.setVersion(nullptr);
         },
         "(no version info)\n", "app: (no version info)\n"},
        {[](BVCmdLine& c) { c.setVersion("3.2", "built today"); }, "Version 3.2\nbuilt today\n",
         "app: Version 3.2\nbuilt today\n"},
        {[](BVCmdLine& c) {
             c.setVersion("3.2", "built today");
             c.setVersion("4.0");
         },
         "4.0\n", "app: 4.0\n"},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "long", false, cap.hooks());
        c.set(cmd);
        cmd.printVersion();
        EXPECT_EQ(cap.out.str(), c.version);
        cap.out.str("");
        cmd.printLongUsage();
        EXPECT_EQ(cap.out.str(), std::string(c.longHead) + "long\n\n");
    }
}

TEST(CmdLine, ArgumentSpecs)
{
    struct Case {
        bool isUint;
        std::int32_t count;
        const char* spec;
    };
    // Every spec starts with a space. Count 0 adds "s..." to the type name, -1 adds "*", 1 shows
    // the type name alone, and n greater than 1 numbers one type name per slot from 0.
    const Case cases[] = {
        {false, 0, " STRINGs..."},
        {false, 1, " STRING"},
        {false, -1, " STRING*"},
        {false, 3, " STRING0 STRING1 STRING2"},
        {true, 0, " UNSIGNED-INTs..."},
        {true, 1, " UNSIGNED-INT"},
        {true, -1, " UNSIGNED-INT*"},
        {true, 2, " UNSIGNED-INT0 UNSIGNED-INT1"},
    };
    for (const Case& c : cases) {
        Capture cap;
        BVCmdLine cmd("app", "s", "l", false, cap.hooks());
        if (c.isUint)
            cmd.addUint("o", nullptr, "d", false, c.count);
        else
            cmd.addString("o", nullptr, "d", false, c.count);
        cmd.findOption("o")->printArgSpec();
        EXPECT_EQ(cap.out.str(), c.spec);
    }
    Capture cap;
    BVCmdLine cmd("app", "s", "l", false, cap.hooks());
    cmd.addFlag("f", nullptr, "d");
    cmd.findOption("f")->printArgSpec();
    // A flag takes no value, so its spec is empty.
    EXPECT_EQ(cap.out.str(), "");
}

TEST(CmdLine, ValueDump)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", false, cap.hooks());
    cmd.addFlag("f", nullptr, "d");
    cmd.addFlag("g", nullptr, "d");
    cmd.addString("s", nullptr, "d", false, -1);
    cmd.addUint("u", nullptr, "d", false, 0);
    // "b c" stays one argument and is dumped as one value. With count 0, -u collects both numbers,
    // including the uint32 maximum.
    Args args{"-g", "-s", "a", "-s", "b c", "-u", "7", "4294967295"};
    ASSERT_EQ(cap.run([&] { cmd.parse(args.argc(), args.argv()); }), -1);
    for (const char* name : {"f", "g", "s", "u"})
        cmd.findOption(name)->printValue();
    // Flags print true or false; multi-valued options print their count and then one indexed line
    // per value.
    EXPECT_EQ(cap.out.str(), "value (flag): false\n"
                             "value (flag): true\n"
                             "value (2 strings): \n  [0] a\n  [1] b c\n"
                             "value (2 uints): \n  [0] 7\n  [1] 4294967295\n");
}

TEST(CmdLine, ShortOrMissingArgv)
{
    Capture cap;
    BVCmdLine cmd("app", "s", "l", true, cap.hooks());
    addViewerOptions(cmd);
    // A null entry ends the arguments even when argc claims more.
    std::string sh = "-sh";
    std::string mask = "-mask";
    // The null entry after -mask means -mask has no value, even though argc is given as 5.
    char* shortArgv[] = {sh.data(), mask.data(), nullptr};
    EXPECT_EQ(cap.run([&] { cmd.parse(5, shortArgv); }), 1);
    EXPECT_EQ(cap.err.str(), usageLines("not enough arguments for option -mask"));

    cap.err.str("");
    // A null argv, or an argc that is zero or negative, reads no arguments and returns normally.
    EXPECT_EQ(cap.run([&] { cmd.parse(3, nullptr); }), -1);
    EXPECT_EQ(cap.run([&] { cmd.parse(-2, shortArgv); }), -1);
    EXPECT_EQ(cap.run([&] { cmd.parse(0, shortArgv); }), -1);
    EXPECT_EQ(cap.err.str(), "");
}

TEST(CmdLine, ReturningExitFunctionLeavesSafeState)
{
    std::vector<int> codes;
    std::ostringstream out;
    std::ostringstream err;
    // This exit hook records the code and returns, so the parser continues after each error
    // instead of unwinding.
    BVCmdLine::Hooks hooks{[&](int code) { codes.push_back(code); }, &out, &err};

    BVCmdLine cmd(nullptr, nullptr, "l", false, hooks);
    // The constructor reports both the null app name and the null short description, one exit call
    // each.
    EXPECT_EQ(codes, (std::vector<int>{1, 1}));
    cmd.addUint("n", nullptr, "d", false);
    cmd.addUint("n", nullptr, "d", false);
    // The duplicate "n" is reported and not added.
    EXPECT_EQ(cmd.getNumOptions(), 1);
    cmd.setExtra("nope");
    cmd.setExtra("n");

    codes.clear();
    // "5x" fails conversion and parsing stops there, so "-n 9" and "extra" are never read.
    Args args{"-n", "5x", "-n", "9", "extra"};
    cmd.parse(args.argc(), args.argv());
    // Parsing stops at the first error.
    EXPECT_EQ(codes, (std::vector<int>{1}));
    // After the error, getters fall back to their defaults (false, 0 and null), including for the
    // unknown name and the wrong-type read.
    EXPECT_FALSE(cmd.isSet("n"));
    EXPECT_EQ(cmd.getUint("n"), 0u);
    EXPECT_EQ(cmd.getString("nope"), nullptr);
    EXPECT_EQ(cmd.getString("n"), nullptr);
    EXPECT_FALSE(cmd.isSet("nope"));
}

TEST(CmdLineDeathTest, DefaultExitEndsTheProcess)
{
    // The threadsafe style runs the death test in a freshly started child process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto usage = [] {
        BVCmdLine cmd("app", "s", "l", true);
        Args args{"-bogus"};
        cmd.parse(args.argc(), args.argv());
    };
    // With the default hooks, a usage error ends the process with exit code 1 and writes the
    // message to stderr.
    EXPECT_EXIT(usage(), ::testing::ExitedWithCode(1),
                "app usage error: unrecognized switch -bogus\nUse -h or -help for list of options.");
    const auto help = [] {
        BVCmdLine cmd("app", "s", "l", true);
        Args args{"-h"};
        cmd.parse(args.argc(), args.argv());
    };
    // Short help ends the process with code 0; the empty pattern accepts any stderr text.
    EXPECT_EXIT(help(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Brevant
