// Every tool answers --help, -h and --version and refuses an unknown option
// as users expect; its help lists the options the README's table does.

#include "tools/ToolRunner.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Brevant::ToolsTest::RunResult;
using Brevant::ToolsTest::run;

namespace {

// Each name is run as a command through run. A tool added here comes under the help, version,
// unknown-option and README checks.
constexpr const char* kTools[] = {"kvinfo",   "kvexport", "kvstatus",
                                  "kvencode", "kvsample", "kvsynth"};

// The "--name" words of a text, without --help and --version.
std::set<std::string> optionNames(const std::string& text)
{
    // Scans each "--" in turn. A match counts only when a lowercase letter follows, so "--X" and a
    // bare "--" are skipped. The name then runs over lowercase letters, digits and hyphens: "use
    // --out-file2=x" yields "--out-file2". The set drops duplicates, so an option named in both
    // the usage line and its own line counts once.
    std::set<std::string> names;
    for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        std::size_t end = at + 2;
        if (end >= text.size() || !std::islower(static_cast<unsigned char>(text[end])))
            continue;
        while (end < text.size() &&
               (std::islower(static_cast<unsigned char>(text[end])) ||
                std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        names.insert(text.substr(at, end - at));
    }
    names.erase("--help");
    names.erase("--version");
    return names;
}

// True when a line of `help` starts with "  NAME", its arguments, then two
// or more blanks and an explanation.
bool explainedOnItsLine(const std::string& help, const std::string& name)
{
    std::istringstream lines(help);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string head = "  " + name;
        // A line qualifies only when it starts with two spaces and the name, and the name ends
        // there or at a space. So a line for "  --levels" does not count as explaining "--level".
        if (line.rfind(head, 0) != 0 || (line.size() > head.size() && line[head.size()] != ' '))
            continue;
        // The explanation is whatever follows the first two-space gap after the name. Trailing
        // blanks alone fail, because a non-blank must follow the gap.
        const std::size_t gap = line.find("  ", head.size());
        if (gap != std::string::npos && line.find_first_not_of(' ', gap) != std::string::npos)
            return true;
    }
    return false;
}

// The first cell of the README table's row for `tool`.
std::string readmeSynopsis(const std::string& tool)
{
    std::ifstream readme(KORVID_README);
    std::string line;
    // A row either goes on with a space, for a tool followed by arguments, or closes the backtick
    // at once, for a tool with none. The cell kept is everything before the first " | ". An empty
    // result means the README has no row for the tool.
    const std::string start = "| `" + tool + " ";
    const std::string bare = "| `" + tool + "`";
    while (std::getline(readme, line)) {
        if (line.rfind(start, 0) == 0 || line.rfind(bare, 0) == 0)
            return line.substr(0, line.find(" | "));
    }
    return {};
}

TEST(ToolHelp, HelpVersionAndWrongOptionForEveryTool)
{
    for (const char* tool : kTools) {
        SCOPED_TRACE(tool);
        const RunResult help = run(std::string(tool) + " --help");
        EXPECT_EQ(help.exitCode, 0);
        // rfind at position 0 is a prefix test: the help must begin with "Usage: " followed by the
        // tool name.
        EXPECT_EQ(help.out.rfind("Usage: " + std::string(tool), 0), 0u) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos);
        EXPECT_TRUE(help.err.empty()) << help.err;
        // -h is the same, wherever it stands.
        EXPECT_EQ(run(std::string(tool) + " a b -h").out, help.out);

        const RunResult version = run(std::string(tool) + " --version");
        EXPECT_EQ(version.exitCode, 0);
        const std::string prefix = std::string(tool) + " (Korvid) ";
        EXPECT_EQ(version.out.rfind(prefix, 0), 0u) << version.out;
        // The version text must contain exactly two dots and end in a newline, after the
        // "(Korvid)" prefix.
        EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '.'), 2) << version.out;
        EXPECT_EQ(version.out.back(), '\n');

        const RunResult wrong = run(std::string(tool) + " --no-such-option a b");
        // An unknown option must give exit code 2 and no stdout, and its error text must name the
        // tool.
        EXPECT_EQ(wrong.exitCode, 2);
        EXPECT_TRUE(wrong.out.empty());
        EXPECT_NE(wrong.err.find(tool), std::string::npos) << wrong.err;

        // Every option the help lists is explained on a line of its own,
        // and the README's table names the same options.
        const std::set<std::string> listed = optionNames(help.out);
        for (const std::string& name : listed)
            EXPECT_TRUE(explainedOnItsLine(help.out, name)) << name;
        const std::string synopsis = readmeSynopsis(tool);
        ASSERT_FALSE(synopsis.empty()) << "no README row";
        // Both sets leave out --help and --version, so the README row must name exactly the other
        // options that the help mentions.
        EXPECT_EQ(optionNames(synopsis), listed) << synopsis;
    }
}

class KvexportResample : public ::testing::Test {
protected:
    void SetUp() override
    {
        GDALAllRegister();
        // The directory name uses only the process id, so each test of this fixture reuses the
        // same path. TearDown removes it after each test.
        m_dir = fs::temp_directory_path() / ("kvresample-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        ASSERT_EQ(run("kvsample --size 64 " + path("in.bip")).exitCode, 0);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Band 1 of a kvexport at magnification 0.3 with `options`.
    std::vector<int> exportBand(const std::string& options)
    {
        const RunResult r =
            run("kvexport --quiet --mag 0.3 " + options + " " + path("in.bip") + " " + path("o.tif"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::vector<int> values;
        // Band 1 is read as Int32 whatever the file's own type, so exports made with different
        // kernels compare value for value.
        auto* ds = static_cast<GDALDataset*>(GDALOpen(path("o.tif").c_str(), GA_ReadOnly));
        if (!ds)
            return values;
        const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
        values.resize(static_cast<std::size_t>(w) * h);
        EXPECT_EQ(ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, values.data(), w, h,
                                                 GDT_Int32, 0, 0, nullptr),
                  CE_None);
        GDALClose(ds);
        return values;
    }

    fs::path m_dir;
};

TEST_F(KvexportResample, ChoosesTheKernelAndRefusesOthers)
{
    const std::vector<int> plain = exportBand("");
    ASSERT_FALSE(plain.empty());
    // An export without --resample must equal the nearest export. Bilinear must keep the size but
    // change the values at 0.3, and bicubic must differ from bilinear.
    EXPECT_EQ(exportBand("--resample nearest"), plain);
    const std::vector<int> bilinear = exportBand("--resample bilinear");
    const std::vector<int> bicubic = exportBand("--resample bicubic");
    EXPECT_EQ(bilinear.size(), plain.size());
    EXPECT_NE(bilinear, plain);
    EXPECT_NE(bicubic, bilinear);

    // "cubic" is not an accepted kernel name. The refusal must be exit 2, and the message must
    // name the option.
    const RunResult wrong = run("kvexport --resample cubic " + path("in.bip") + " " + path("x.tif"));
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--resample"), std::string::npos) << wrong.err;
}

} // namespace
