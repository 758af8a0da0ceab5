#pragma once
// A small declarative command-line parser: the program registers flags,
// string options and unsigned options, hands over argc and argv, then asks
// for values by name. Programmer mistakes (configuration errors) and user
// mistakes (usage errors) print one line and call the exit function.
//
// The exit function and the two output streams can be replaced, so a host
// that must not end (a test, an embedding program) can capture both. When a
// replaced exit function returns, the failing call gives up without effect
// and getters answer "absent".

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Brevant {

class BVCmdLine {
public:
    // Where messages go and how the process ends. Empty members take the
    // defaults: std::exit, std::cout and std::cerr.
    struct Hooks {
        std::function<void(int)> exit;
        std::ostream* out = nullptr;
        std::ostream* err = nullptr;
    };

    class Option {
    public:
        enum class Kind : std::int32_t { Flag = 1, UintArray = 3, StringArray = 5 };

        Option(const Option&) = delete;
        Option& operator=(const Option&) = delete;
        virtual ~Option() = default;

        virtual std::uint32_t getNumValues() const { return 1; }
        // Consumes the option's arguments starting at index. False after a
        // usage error whose exit function returned.
        virtual bool parse(std::int32_t& index, std::int32_t argc, char** argv) = 0;
        virtual void printValue() const = 0;
        virtual void printArgSpec() const = 0;

        const std::string& getName() const { return m_name; }
        // Empty when the option has no alternate name.
        const std::string& getAltName() const { return m_altName; }
        const std::string& getDescription() const { return m_description; }
        bool isSet() const { return m_isSet; }
        bool isRequired() const { return m_required; }
        bool isExtra() const { return m_isExtra; }
        Kind getKind() const { return m_kind; }

    protected:
        Option(BVCmdLine& owner, Kind kind, std::string name, std::string altName,
               std::string description, bool required);

        // The alternate name when there is one, else the name.
        const std::string& getDisplayName() const;
        std::ostream& out() const;
        bool usageError(const std::string& message) const;
        void markSet() { m_isSet = true; }

    private:
        friend class BVCmdLine;

        BVCmdLine* m_owner;
        bool m_isSet = false;
        std::string m_name;
        std::string m_altName;
        bool m_required;
        std::string m_description;
        bool m_isExtra = false;
        Kind m_kind;
    };

    class OptionFlag : public Option {
    public:
        OptionFlag(BVCmdLine& owner, std::string name, std::string altName,
                   std::string description);

        std::uint32_t getNumValues() const override { return 0; }
        bool parse(std::int32_t& index, std::int32_t argc, char** argv) override;
        void printValue() const override;
        void printArgSpec() const override;

        bool getValue() const { return m_value; }

    private:
        bool m_value = false;
    };

    // Argument counts: -1 takes one argument per occurrence and accumulates;
    // 0 takes all remaining arguments; n > 0 takes exactly n.
    class OptionString : public Option {
    public:
        OptionString(BVCmdLine& owner, std::string name, std::string altName,
                     std::string description, bool required, std::int32_t argCount);

        std::uint32_t getNumValues() const override;
        bool parse(std::int32_t& index, std::int32_t argc, char** argv) override;
        void printValue() const override;
        void printArgSpec() const override;

        std::int32_t getArgCount() const { return m_argCount; }
        // The texts point into the argv given to parse.
        const std::vector<const char*>& getValues() const { return m_values; }

    private:
        std::int32_t m_argCount;
        std::vector<const char*> m_values;
    };

    class OptionUintArray : public Option {
    public:
        OptionUintArray(BVCmdLine& owner, std::string name, std::string altName,
                        std::string description, bool required, std::int32_t argCount);

        std::uint32_t getNumValues() const override;
        bool parse(std::int32_t& index, std::int32_t argc, char** argv) override;
        void printValue() const override;
        void printArgSpec() const override;

        std::int32_t getArgCount() const { return m_argCount; }
        const std::vector<std::uint32_t>& getValues() const { return m_values; }

        // Plain decimal digits whose value fits in 32 bits; no sign, blank
        // or trailing character.
        static bool convert(const char* text, std::uint32_t& value);

    private:
        bool convertArg(const char* text, std::uint32_t& value) const;

        std::int32_t m_argCount;
        std::vector<std::uint32_t> m_values;
    };

    BVCmdLine(const char* appName, const char* shortDesc, const char* longDesc, bool builtins);
    BVCmdLine(const char* appName, const char* shortDesc, const char* longDesc, bool builtins,
              Hooks hooks);
    BVCmdLine(const BVCmdLine&) = delete;
    BVCmdLine& operator=(const BVCmdLine&) = delete;
    ~BVCmdLine();

    void addFlag(const char* name, const char* altName, const char* description);
    // argCount as for OptionString; 1 unless given.
    void addString(const char* name, const char* altName, const char* description,
                   bool required, std::int32_t argCount = 1);
    void addUint(const char* name, const char* altName, const char* description, bool required,
                 std::int32_t argCount = 1);
    void setExtra(const char* name);

    void parse(std::int32_t argc, char** argv);

    bool isSet(const char* name);
    // Null when the option has no value.
    const char* getString(const char* name);
    // 0 when the option has no value.
    std::uint32_t getUint(const char* name);

    // Null restores the default text; the second text is cleared and the
    // plain layout chosen.
    void setVersion(const char* text);
    // Chooses the "Version ..." layout with a second line.
    void setVersion(const char* text, const char* secondText);

    void printShortUsage();
    void printLongUsage();
    void printVersion();

    // The option with that name or alternate name; null when none.
    const Option* findOption(const char* name) const;
    std::int32_t getNumOptions() const { return static_cast<std::int32_t>(m_options.size()); }

private:
    Option* find(const std::string& name) const;
    bool checkNewOption(const char* name, const char* altName, const char* description);
    void append(std::unique_ptr<Option> option);
    // Looks an option up for a getter; null after a configuration error.
    Option* lookup(const char* name);
    void configError(const std::string& message);
    void usageError(const std::string& message);
    void callExit(int code);
    std::ostream& out() const { return *m_out; }

    std::vector<std::unique_ptr<Option>> m_options;
    std::string m_appName;
    std::string m_longDesc;
    std::string m_shortDesc;
    std::string m_version;
    std::string m_secondVersion;
    char** m_argv = nullptr;
    std::int32_t m_argc = 0;
    bool m_builtins;
    bool m_versionFlag = false;
    Option* m_extra = nullptr;
    std::function<void(int)> m_exit;
    std::ostream* m_out;
    std::ostream* m_err;
};

} // namespace Brevant
