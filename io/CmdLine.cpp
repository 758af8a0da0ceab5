/*
 * Parses a program's command line against options declared beforehand. BVCmdLine owns a list of
 * flag, string-list and unsigned-int-list options, each added only after its names pass
 * checkNewOption. parse walks argv and hands each "-name" argument to the matching option's parse,
 * which consumes what follows and advances the shared index; bare arguments go to the single
 * option chosen by setExtra. After the walk it handles the built-in help and version flags, then
 * reports unknown switches and missing required options. Errors print to the error stream and
 * leave through callExit, and isSet, getString and getUint read values back by either name once
 * parse has run.
 */
#include "io/CmdLine.h"

#include "base/StatusCodes.h"
#include "base/UtilException.h"

#include <cstdlib>
#include <iostream>
#include <limits>
#include <new>
#include <utility>

namespace Brevant {

namespace {

// Version text used until setVersion is called; both setVersion forms also fall back to it when
// given null.
constexpr const char* kDefaultVersion = "(no version info)";
// How many option slots checkNewOption adds each time the vector is full, so that append's
// push_back never has to reallocate.
constexpr std::size_t kOptionsGrowth = 64;

// Null becomes an empty string, so optional C texts such as an alternate name can be stored
// uniformly.
std::string textOrEmpty(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Runs an operation, turning allocation failure into the library's exception.
template <typename Fn>
decltype(auto) guardAlloc(Fn&& fn)
{
    // Only std::bad_alloc is translated; any other exception, including a BVUtilException thrown
    // by fn, passes through unchanged.
    try {
        return std::forward<Fn>(fn)();
    } catch (const std::bad_alloc&) {
        throw BVUtilException(Status::outOfMemory);
    }
}

// The arguments actually present: a null entry before argc ends them, so a
// short argv is never read past.
std::int32_t countArgs(std::int32_t argc, char** argv)
{
    // A null argv or a negative argc yields zero arguments, so parse's loop never runs.
    if (!argv || argc < 0)
        return 0;
    std::int32_t n = 0;
    // Example: argc 4 with argv[2] null gives 2, and parse then treats argv[2] onward as absent.
    while (n < argc && argv[n])
        ++n;
    return n;
}

// Writes the argument pattern for usage text: count 0 prints " WORDs..." (any number), 1 prints "
// WORD", -1 prints " WORD*" (repeatable), and 3 prints " WORD0 WORD1 WORD2".
void printArgSpecText(std::ostream& out, const char* word, std::int32_t count)
{
    if (count == 0) {
        out << ' ' << word << "s...";
    } else if (count == 1 || count == -1) {
        out << ' ' << word;
        if (count == -1)
            out << '*';
    } else {
        for (std::int32_t i = 0; i < count; ++i)
            out << ' ' << word << i;
    }
}

// How many arguments an option of this count takes at index; false when
// fewer are left.
bool takeArgs(std::int32_t argCount, std::int32_t index, std::int32_t argc, std::int32_t& n)
{
    // Arguments from index up to argc; zero when index has already reached argc.
    const std::int32_t left = argc > index ? argc - index : 0;
    // Count 0 takes every remaining argument, even none, and even ones starting with '-'.
    if (argCount == 0) {
        n = left;
        return true;
    }
    // A negative count takes exactly one argument per occurrence. Example: count 2 at index 5 with
    // argc 6 leaves 1, so this returns false.
    n = argCount < 0 ? 1 : argCount;
    return left >= n;
}

} // namespace

// ---- Option ----

BVCmdLine::Option::Option(BVCmdLine& owner, Kind kind, std::string name, std::string altName,
                          std::string description, bool required)
    : m_owner(&owner), m_name(std::move(name)), m_altName(std::move(altName)),
      m_required(required), m_description(std::move(description)), m_kind(kind)
{
}

// The alternate name, when present, is the one used in error messages about the option.
const std::string& BVCmdLine::Option::getDisplayName() const
{
    return m_altName.empty() ? m_name : m_altName;
}

std::ostream& BVCmdLine::Option::out() const
{
    return m_owner->out();
}

// Always returns false so parse methods can return it directly; callExit normally leaves the
// program, but an exit hook that returns brings control back here.
bool BVCmdLine::Option::usageError(const std::string& message) const
{
    m_owner->usageError(message);
    return false;
}

// ---- OptionFlag ----

BVCmdLine::OptionFlag::OptionFlag(BVCmdLine& owner, std::string name, std::string altName,
                                  std::string description)
    : Option(owner, Kind::Flag, std::move(name), std::move(altName), std::move(description),
             false)
{
}

// A flag consumes nothing, so index is untouched; repeating the flag just sets it again.
bool BVCmdLine::OptionFlag::parse(std::int32_t&, std::int32_t, char**)
{
    m_value = true;
    markSet();
    return true;
}

void BVCmdLine::OptionFlag::printValue() const
{
    out() << "value (flag): " << (m_value ? "true" : "false") << '\n';
}

// Flags take no arguments, so nothing follows their name in usage text.
void BVCmdLine::OptionFlag::printArgSpec() const {}

// ---- OptionString ----

BVCmdLine::OptionString::OptionString(BVCmdLine& owner, std::string name, std::string altName,
                                      std::string description, bool required,
                                      std::int32_t argCount)
    : Option(owner, Kind::StringArray, std::move(name), std::move(altName),
             std::move(description), required),
      m_argCount(argCount)
{
}

std::uint32_t BVCmdLine::OptionString::getNumValues() const
{
    return static_cast<std::uint32_t>(m_values.size());
}

// index points at the first argument after the switch and is advanced past the n arguments
// consumed.
bool BVCmdLine::OptionString::parse(std::int32_t& index, std::int32_t argc, char** argv)
{
    std::int32_t n = 0;
    if (!takeArgs(m_argCount, index, argc, n))
        return usageError("not enough arguments for option -" + getDisplayName());
    // Count 0 or above keeps only the latest occurrence; count -1 appends one value per
    // occurrence. Example: "-f a -f b" gives [a, b] with -1 but [b] with 1.
    if (m_argCount >= 0)
        m_values.clear();
    for (std::int32_t i = 0; i < n; ++i)
        m_values.push_back(argv[index + i]);
    index += n;
    markSet();
    return true;
}

void BVCmdLine::OptionString::printValue() const
{
    out() << "value (" << m_values.size() << " strings): \n";
    for (std::size_t i = 0; i < m_values.size(); ++i)
        out() << "  [" << i << "] " << m_values[i] << '\n';
}

void BVCmdLine::OptionString::printArgSpec() const
{
    printArgSpecText(out(), "STRING", m_argCount);
}

// ---- OptionUintArray ----

BVCmdLine::OptionUintArray::OptionUintArray(BVCmdLine& owner, std::string name,
                                            std::string altName, std::string description,
                                            bool required, std::int32_t argCount)
    : Option(owner, Kind::UintArray, std::move(name), std::move(altName), std::move(description),
             required),
      m_argCount(argCount)
{
}

std::uint32_t BVCmdLine::OptionUintArray::getNumValues() const
{
    return static_cast<std::uint32_t>(m_values.size());
}

// Accepts only non-empty runs of decimal digits no larger than UINT32_MAX; signs, spaces and hex
// are rejected.
bool BVCmdLine::OptionUintArray::convert(const char* text, std::uint32_t& value)
{
    if (!text || *text == '\0')
        return false;
    std::uint64_t result = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        result = result * 10 + static_cast<std::uint64_t>(*p - '0');
        // Checking after every digit keeps the 64-bit sum from overflowing: before the multiply it
        // is at most UINT32_MAX, so the next step still fits. "4294967296" fails on its last
        // digit.
        if (result > std::numeric_limits<std::uint32_t>::max())
            return false;
    }
    value = static_cast<std::uint32_t>(result);
    return true;
}

bool BVCmdLine::OptionUintArray::convertArg(const char* text, std::uint32_t& value) const
{
    if (convert(text, value))
        return true;
    return usageError("bad UNSIGNED-INT value \"" + std::string(text) + "\" for option -" +
                      getDisplayName());
}

bool BVCmdLine::OptionUintArray::parse(std::int32_t& index, std::int32_t argc, char** argv)
{
    std::int32_t n = 0;
    if (!takeArgs(m_argCount, index, argc, n))
        return usageError("not enough arguments for option -" + getDisplayName());
    // Converted first so a bad value leaves the option as it was.
    std::vector<std::uint32_t> values;
    values.reserve(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        std::uint32_t value = 0;
        if (!convertArg(argv[index + i], value))
            return false;
        values.push_back(value);
    }
    // Same rule as for strings: fixed or unbounded counts replace the old values, count -1 appends
    // to them.
    if (m_argCount >= 0)
        m_values = std::move(values);
    else
        m_values.insert(m_values.end(), values.begin(), values.end());
    index += n;
    markSet();
    return true;
}

void BVCmdLine::OptionUintArray::printValue() const
{
    out() << "value (" << m_values.size() << " uints): \n";
    for (std::size_t i = 0; i < m_values.size(); ++i)
        out() << "  [" << i << "] " << m_values[i] << '\n';
}

void BVCmdLine::OptionUintArray::printArgSpec() const
{
    printArgSpecText(out(), "UNSIGNED-INT", m_argCount);
}

// ---- BVCmdLine ----

BVCmdLine::BVCmdLine(const char* appName, const char* shortDesc, const char* longDesc,
                     bool builtins)
    : BVCmdLine(appName, shortDesc, longDesc, builtins, Hooks())
{
}

// Hooks replace the exit call and the output streams; a null stream falls back to std::cout or
// std::cerr.
BVCmdLine::BVCmdLine(const char* appName, const char* shortDesc, const char* longDesc,
                     bool builtins, Hooks hooks)
    : m_version(kDefaultVersion), m_builtins(builtins), m_exit(std::move(hooks.exit)),
      m_out(hooks.out ? hooks.out : &std::cout), m_err(hooks.err ? hooks.err : &std::cerr)
{
    guardAlloc([&] {
        m_appName = textOrEmpty(appName);
        m_shortDesc = textOrEmpty(shortDesc);
        m_longDesc = textOrEmpty(longDesc);
    });
    // The checks come after the copies so m_appName, possibly empty, is already set when
    // configError prints it.
    if (!appName)
        configError("app name not set (BVCmdLine ctor)");
    if (!shortDesc)
        configError("app short desc not set (BVCmdLine ctor)");
    if (!longDesc)
        configError("app long desc not set (BVCmdLine ctor)");
    // Built-ins are ordinary flags, so "-h" and "-?" reach one option; parse acts only on "?",
    // "help" and "version", while "credits" is only registered.
    if (builtins) {
        addFlag("h", "?", "show short usage message");
        addFlag("help", nullptr, "show detailed usage message");
        addFlag("v", "version", "show version information");
        addFlag("credits", nullptr, "show credits and copyrights");
    }
}

BVCmdLine::~BVCmdLine() = default;

// Both streams are flushed before leaving; when an exit hook returns instead, every caller returns
// early as well.
void BVCmdLine::callExit(int code)
{
    m_out->flush();
    m_err->flush();
    if (m_exit)
        m_exit(code);
    else
        std::exit(code);
}

// Both error paths print a prefixed message and exit with code 1.
void BVCmdLine::configError(const std::string& message)
{
    *m_err << m_appName << ' ' << "BVCmdLine configuration error" << ": " << message << '\n';
    callExit(1);
}

void BVCmdLine::usageError(const std::string& message)
{
    *m_err << m_appName << ' ' << "usage error" << ": " << message << '\n'
           << "Use -h or -help for list of options." << '\n'
           << '\n';
    callExit(1);
}

// Matches the primary name or a non-empty alternate name, returning the first option declared that
// matches.
BVCmdLine::Option* BVCmdLine::find(const std::string& name) const
{
    for (const auto& option : m_options) {
        if (option->m_name == name || (!option->m_altName.empty() && option->m_altName == name))
            return option.get();
    }
    return nullptr;
}

const BVCmdLine::Option* BVCmdLine::findOption(const char* name) const
{
    return guardAlloc([&] { return find(textOrEmpty(name)); });
}

// An empty alternate name is simply not registered; only name and description are mandatory.
bool BVCmdLine::checkNewOption(const char* name, const char* altName, const char* description)
{
    // An empty text counts as missing: "-" alone must never match an option.
    if (!name || *name == '\0') {
        configError("no option name set (Option ctor)");
        return false;
    }
    if (!description) {
        configError("no description set (Option ctor)");
        return false;
    }
    if (find(name)) {
        configError("switch name -" + std::string(name) + " is not unique");
        return false;
    }
    if (altName && *altName && find(altName)) {
        configError("switch name -" + std::string(altName) + " is not unique");
        return false;
    }
    // Capacity grows here, where a failure can still be reported as a configuration error, rather
    // than inside append.
    if (m_options.size() == m_options.capacity()) {
        try {
            m_options.reserve(m_options.capacity() + kOptionsGrowth);
        } catch (const std::bad_alloc&) {
            configError("could not grow the options array");
            return false;
        }
    }
    return true;
}

void BVCmdLine::append(std::unique_ptr<Option> option)
{
    // Capacity was reserved by checkNewOption, so this cannot throw.
    m_options.push_back(std::move(option));
}

void BVCmdLine::addFlag(const char* name, const char* altName, const char* description)
{
    guardAlloc([&] {
        if (checkNewOption(name, altName, description))
            append(std::make_unique<OptionFlag>(*this, name, textOrEmpty(altName), description));
    });
}

void BVCmdLine::addString(const char* name, const char* altName, const char* description,
                          bool required, std::int32_t argCount)
{
    guardAlloc([&] {
        if (checkNewOption(name, altName, description))
            append(std::make_unique<OptionString>(*this, name, textOrEmpty(altName), description,
                                                  required, argCount < -1 ? -1 : argCount));
    });
}

void BVCmdLine::addUint(const char* name, const char* altName, const char* description,
                        bool required, std::int32_t argCount)
{
    guardAlloc([&] {
        if (checkNewOption(name, altName, description))
            append(std::make_unique<OptionUintArray>(*this, name, textOrEmpty(altName),
                                                     description, required,
                                                     argCount < -1 ? -1 : argCount));
    });
}

// Only one option may take bare arguments, and it must be declared before this call.
void BVCmdLine::setExtra(const char* name)
{
    guardAlloc([&] {
        const std::string wanted = textOrEmpty(name);
        if (m_extra) {
            configError("setExtra already declared for option " + m_extra->m_name);
            return;
        }
        Option* option = find(wanted);
        if (!option) {
            configError("option " + wanted + " invalid");
            return;
        }
        // A flag consumes nothing, so as the extra option it would loop forever.
        if (option->m_kind == Option::Kind::Flag) {
            configError("option " + wanted + " is of type Flag, can't be declared Extra");
            return;
        }
        option->m_isExtra = true;
        m_extra = option;
    });
}

void BVCmdLine::parse(std::int32_t argc, char** argv)
{
    guardAlloc([&] {
        m_argc = argc;
        m_argv = argv;
        const std::int32_t count = countArgs(argc, argv);
        std::string unknown;
        bool haveUnknown = false;

        // Index 0 is the program name and is never parsed.
        std::int32_t index = 1;
        while (index < count) {
            const char* arg = argv[index];
            // Anything beginning with '-' is a switch, including negative numbers; "-" alone looks
            // up the empty name, which no option can have, so it counts as unknown.
            if (arg[0] == '-') {
                ++index;
                Option* option = find(arg + 1);
                if (!option) {
                    // Only the first unknown switch is kept and reported after help and version,
                    // so "-h" still works alongside a bad switch. The arguments following it are
                    // then read as bare arguments.
                    if (!haveUnknown) {
                        unknown = arg + 1;
                        haveUnknown = true;
                    }
                    continue;
                }
                // On failure the option has already reported the error, so parsing stops here.
                if (!option->parse(index, count, argv))
                    return;
            } else {
                if (!m_extra) {
                    usageError("extra arguments found (" + std::string(arg) + " ...)");
                    return;
                }
                // The extra option receives the bare argument's own index, so it consumes that
                // argument and, with count 0, everything after it.
                if (!m_extra->parse(index, count, argv))
                    return;
            }
        }

        // Checked in this order, each printing its text and exiting with 0; "?" also matches "-h"
        // through its alternate name.
        if (m_builtins) {
            if (isSet("?")) {
                printShortUsage();
                callExit(0);
                return;
            }
            if (isSet("help")) {
                printLongUsage();
                callExit(0);
                return;
            }
            if (isSet("version")) {
                printVersion();
                callExit(0);
                return;
            }
        }

        if (haveUnknown) {
            usageError("unrecognized switch -" + unknown);
            return;
        }

        // Only the first missing required option in declaration order is reported.
        for (const auto& option : m_options) {
            if (!option->m_required || option->m_isSet)
                continue;
            if (option->m_isExtra)
                usageError("required " + option->getDisplayName() + " argument(s) not present");
            else
                usageError("required switch -" + option->getDisplayName() + " not present");
            return;
        }
    });
}

// Asking for an undeclared name is a configuration error, not a user error, and returns null if
// the exit hook returns.
BVCmdLine::Option* BVCmdLine::lookup(const char* name)
{
    const std::string wanted = textOrEmpty(name);
    Option* option = find(wanted);
    if (!option)
        configError("switch name -" + wanted + " invalid");
    return option;
}

bool BVCmdLine::isSet(const char* name)
{
    return guardAlloc([&] {
        const Option* option = lookup(name);
        return option && option->m_isSet;
    });
}

const char* BVCmdLine::getString(const char* name)
{
    return guardAlloc([&]() -> const char* {
        const Option* option = lookup(name);
        if (!option)
            return nullptr;
        // The getter must match the option's type; a uint or flag option here is a configuration
        // error.
        const auto* strings = dynamic_cast<const OptionString*>(option);
        if (!strings) {
            configError("wrong type used for getting value of option " + textOrEmpty(name));
            return nullptr;
        }
        // Options holding several values must be read through getValues instead; null means it was
        // never given.
        if (strings->getNumValues() > 1) {
            configError("got more than one arg from STRING option " + textOrEmpty(name));
            return nullptr;
        }
        return strings->getValues().empty() ? nullptr : strings->getValues().front();
    });
}

std::uint32_t BVCmdLine::getUint(const char* name)
{
    return guardAlloc([&]() -> std::uint32_t {
        const Option* option = lookup(name);
        if (!option)
            return 0;
        const auto* uints = dynamic_cast<const OptionUintArray*>(option);
        if (!uints) {
            configError("wrong type used for getting value of option " + textOrEmpty(name));
            return 0;
        }
        if (uints->getNumValues() > 1) {
            configError("got more than one arg from UNSIGNED-INT option " + textOrEmpty(name));
            return 0;
        }
        // An absent option also gives 0, so isSet distinguishes it from an explicit 0.
        return uints->getValues().empty() ? 0 : uints->getValues().front();
    });
}

void BVCmdLine::setVersion(const char* text)
{
    guardAlloc([&] {
        // The one-text form clears the second text and drops the "Version " prefix from the
        // version output.
        m_version = text ? text : kDefaultVersion;
        m_secondVersion.clear();
        m_versionFlag = false;
    });
}

void BVCmdLine::setVersion(const char* text, const char* secondText)
{
    guardAlloc([&] {
        m_version = text ? text : kDefaultVersion;
        m_secondVersion = textOrEmpty(secondText);
        // The two-text form prints "Version " before the first text and always prints the second
        // line, even when empty.
        m_versionFlag = true;
    });
}

// Optional options are bracketed, and the extra option shows only its argument pattern, without a
// switch name.
void BVCmdLine::printShortUsage()
{
    out() << "Usage: " << m_appName << ' ';
    for (const auto& option : m_options) {
        if (!option->m_required)
            out() << '[';
        if (!option->m_isExtra)
            out() << '-' << option->m_name;
        option->printArgSpec();
        if (!option->m_required)
            out() << ']';
        out() << ' ';
    }
    out() << '\n' << m_shortDesc << '\n';
}

void BVCmdLine::printLongUsage()
{
    if (m_versionFlag)
        out() << m_appName << ": Version " << m_version << '\n' << m_secondVersion << '\n';
    else {
        out() << m_appName << ": " << m_version << '\n';
        if (!m_secondVersion.empty())
            out() << m_secondVersion << '\n';
    }
    out() << m_longDesc << '\n';
    // Options are listed in declaration order, the built-ins first when enabled.
    for (const auto& option : m_options) {
        out() << '\n' << "  ";
        if (!option->m_isExtra)
            out() << '-';
        out() << option->m_name;
        if (!option->m_altName.empty())
            out() << " or " << '-' << option->m_altName;
        option->printArgSpec();
        out() << '\n';
        if (option->m_required)
            out() << "  [required]" << '\n';
        out() << "  " << option->m_description << '\n';
    }
    out() << '\n';
}

// Follows the same prefix rule as printLongUsage but omits the application name.
void BVCmdLine::printVersion()
{
    if (m_versionFlag)
        out() << "Version " << m_version << '\n' << m_secondVersion << '\n';
    else
        out() << m_version << '\n';
}

} // namespace Brevant
