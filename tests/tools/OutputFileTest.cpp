// What the built tools leave on disk: a target replaced only by a complete
// file, nothing of a failed or interrupted run, no side files, and one clear
// line on stderr for each mistake.

#include "tools/ToolRunner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Brevant::ToolsTest::RunningTool;
using Brevant::ToolsTest::RunResult;
using Brevant::ToolsTest::run;

// Each test gets its own scratch directory, and names() snapshots of it detect any file a tool
// creates or leaves behind.
class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("kvoutput-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left over from an earlier run with the same pid and test name, so the
        // snapshots start from a known state.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const std::string& name) const { return (m_dir / name).string(); }

    // Every name in the test's directory.
    std::set<std::string> names() const
    {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(m_dir))
            out.insert(entry.path().filename().string());
        return out;
    }

    // A file that cannot be opened reads back as an empty string.
    static std::string bytes(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A georeferenced n x n RGB raw image NAME.bip with its header.
    std::string makeSource(const std::string& name, int n) const
    {
        const std::string file = path(name + ".bip");
        // EXPECT, not ASSERT, so a failed kvsample is recorded while the caller still gets the
        // path back.
        EXPECT_EQ(run("kvsample --size " + std::to_string(n) + " " + file).exitCode, 0);
        return file;
    }

    // A photograph-like n x n RGB image that compresses poorly, read as
    // raw bytes through NAME.bip.
    std::string makePhoto(const std::string& name, int n) const
    {
        EXPECT_EQ(run("kvsynth --size " + std::to_string(n) + " " + path(name + ".ppm")).exitCode, 0);
        // The relative target resolves inside m_dir. The NAME.hdr that kvsynth writes alongside
        // its output then describes the bytes read through NAME.bip.
        fs::create_symlink(name + ".ppm", m_dir / (name + ".bip"));
        return path(name + ".bip");
    }

    fs::path m_dir;
};

mode_t currentUmask()
{
    // A umask can only be read by setting it, so it is set to 0 and then at once put back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Writes past 32 KiB fail (EFBIG) instead of killing the tool: it inherits
// the shell's SIGXFSZ, ignored.
const std::string kSmallFileLimit = "trap '' XFSZ; ulimit -f 64; ";

// One line naming the tool, as a failure prints it.
bool isOneLine(const std::string& err, const std::string& tool)
{
    // An empty err fails the starts_with test. Example: "kvexport: x\n" passes, while "kvexport:
    // a\nb\n" fails because its first newline is not its last byte.
    return err.starts_with(tool + ": ") && err.find('\n') == err.size() - 1;
}

TEST_F(OutputFileTest, FailedExportLeavesTheTargetAsItWas)
{
    const std::string src = makePhoto("src", 128);
    for (const std::string ext : {"png", "tif", "ppm"}) {
        SCOPED_TRACE(ext);
        const std::string target = path("keep." + ext);
        ASSERT_EQ(run("kvexport " + src + " " + target + " --quiet").exitCode, 0);
        const std::string before = bytes(target);
        // The snapshot is taken after the good export, so each failure must leave the names
        // exactly as they are now.
        const std::set<std::string> files = names();

        struct Case {
            std::string options;
            std::string shell;
            int exitCode;
        };
        const Case failures[] = {
            {"--scene 16000,16000,1000,1000", "", 1},
            {"--mag 0.5 --scene 0,0,1000,1000", "", 1},
            {"--bands 5", "", 2},
            {"--strip-height 0", "", 2},
            // Fails while writing: 256 x 256 RGB noise is more than the limit.
            {"--mag 2", kSmallFileLimit, 1},
        };
        for (const Case& c : failures) {
            SCOPED_TRACE(c.options);
            const RunResult r =
                run("kvexport " + src + " " + target + " --quiet " + c.options, c.shell);
            EXPECT_EQ(r.exitCode, c.exitCode);
            if (c.exitCode == 1) {
                EXPECT_TRUE(isOneLine(r.err, "kvexport")) << r.err;
            }
            // The comparison is wrapped in EXPECT_TRUE so a failure does not print both files'
            // bytes.
            EXPECT_TRUE(bytes(target) == before);
            EXPECT_EQ(names(), files);
        }

        // A good export still replaces it.
        ASSERT_EQ(run("kvexport " + src + " " + target + " --quiet --scene 0,0,8,8").exitCode, 0);
        EXPECT_TRUE(bytes(target) != before);
        EXPECT_EQ(names(), files);
    }
}

TEST_F(OutputFileTest, FailedEncodeAndSampleLeaveTheirTargetsAsTheyWere)
{
    const std::string src = makeSource("src", 256);
    const std::string kv4 = path("keep.kv4");
    ASSERT_EQ(run("kvencode " + src + " " + kv4 + " --quiet --levels 1").exitCode, 0);
    // Doubles open but do not encode.
    const double values[] = {1.5, 2.5, 3.5, 4.5};
    // Four doubles, 32 bytes, matching the 2 x 2 F64 header below.
    std::ofstream(path("double.bil"), std::ios::binary)
        .write(reinterpret_cast<const char*>(values), sizeof values);
    std::ofstream(path("double.hdr")) << "NCOLS 2\nNROWS 2\nNBANDS 1\nDATATYPE F64\nLAYOUT BIL\n";
    // A sample whose image cannot replace a directory, and one too big to write.
    std::ofstream(path("taken.hdr")) << "old header\n";
    // A directory in place of the image. taken.hdr, written beforehand, must keep its old text
    // after the failure.
    fs::create_directory(path("taken.bip"));
    std::ofstream(path("old.hdr")) << "old header\n";
    std::ofstream(path("old.ppm")) << "old image\n";

    const std::string kv4Before = bytes(kv4);
    const std::set<std::string> files = names();
    struct Case {
        std::string args;
        std::string shell;
        // An empty string means only the one-line form is checked.
        std::string error; // the whole of stderr, when known
    };
    const Case cases[] = {
        {"kvencode --quiet " + path("double.bil") + " " + kv4, "", ""},
        {"kvencode --quiet " + src + " " + kv4, kSmallFileLimit, ""},
        {"kvsample --size 16 " + path("taken.bip"), "",
         "kvsample: cannot create " + path("taken.bip") + ": Is a directory\n"},
        {"kvsynth --size 16 " + path("taken.bip"), "",
         "kvsynth: cannot create " + path("taken.bip") + ": Is a directory\n"},
        {"kvsynth --size 1024 " + path("old.ppm"), kSmallFileLimit,
         "kvsynth: cannot write " + path("old.ppm") + ": File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run(c.args, c.shell);
        EXPECT_EQ(r.exitCode, 1);
        // The tool name is the first word of the command.
        EXPECT_TRUE(isOneLine(r.err, c.args.substr(0, c.args.find(' ')))) << r.err;
        if (!c.error.empty()) {
            EXPECT_EQ(r.err, c.error);
        }
        EXPECT_EQ(names(), files);
    }
    EXPECT_TRUE(bytes(kv4) == kv4Before);
    EXPECT_EQ(bytes(path("taken.hdr")), "old header\n");
    EXPECT_EQ(bytes(path("old.hdr")), "old header\n");
    EXPECT_EQ(bytes(path("old.ppm")), "old image\n");
}

TEST_F(OutputFileTest, OutputsHaveNoSideFilesAndTheUsualMode)
{
    const std::string src = makeSource("src", 32);
    struct Case {
        std::string args;
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {"kvexport " + src + " " + path("out.png") + " --quiet", {"out.png"}},
        {"kvexport " + src + " " + path("out.tif") + " --quiet --mag 0.5", {"out.tif"}},
        {"kvexport " + src + " " + path("out.pgm") + " --quiet --bands 1", {"out.pgm"}},
        {"kvencode " + src + " " + path("out.kv4") + " --quiet", {"out.kv4"}},
        {"kvsample --size 16 " + path("sample.bip"), {"sample.bip", "sample.hdr"}},
        {"kvsynth --size 16 " + path("photo.ppm"), {"photo.ppm", "photo.hdr"}},
    };
    // Permission bits expected for a newly created file. For example, umask 022 gives 0644, with
    // no execute bits.
    const mode_t mode = 0666 & ~currentUmask();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Starts from the current names and adds only the expected outputs, so any side file fails
        // the comparison.
        std::set<std::string> expected = names();
        ASSERT_EQ(run(c.args).exitCode, 0);
        for (const std::string& output : c.outputs) {
            expected.insert(output);
            struct stat info {};
            ASSERT_EQ(::stat(path(output).c_str(), &info), 0) << output;
            // Only the permission bits are compared; the file-type bits are masked off.
            EXPECT_EQ(info.st_mode & 0777, mode) << output;
        }
        EXPECT_EQ(names(), expected);
    }
}

TEST_F(OutputFileTest, MessagesForMistakes)
{
    const std::string src = makeSource("src", 16);
    const std::string grey = path("grey.bil");
    std::ofstream(grey, std::ios::binary) << "abcd";
    std::ofstream(path("grey.hdr")) << "NCOLS 2\nNROWS 2\nNBANDS 1\nDATATYPE U8\nLAYOUT BIL\n";
    const std::string out = path("out.tif");
    // The trailing slash makes each output land in a directory that does not exist.
    const std::string missing = path("missing") + "/";
    const std::string noDir = ": No such file or directory\n";
    struct Case {
        std::string args;
        int exitCode;
        std::string error;
    };
    // Bands are numbered from 0, so src has bands 0-2 and grey only band 0. For kvsample and
    // kvsynth the message names the .hdr, not the image given on the command line.
    const Case cases[] = {
        {"kvexport " + src + " " + out + " --bands 5", 2,
         "kvexport usage error: band 5 out of range: " + src + " has bands 0-2\n"},
        {"kvexport " + src + " " + out + " --bands 0,3 --display", 2,
         "kvexport usage error: band 3 out of range: " + src +
             " prepared for display has bands 0-2\n"},
        {"kvexport " + grey + " " + out + " --bands 1", 2,
         "kvexport usage error: band 1 out of range: " + grey + " has only band 0\n"},
        {"kvexport " + src + " " + out + " --strip-height 0", 2,
         "kvexport usage error: --strip-height needs a positive number of rows\n"},
        {"kvexport " + src + " " + out + " --threads 0", 2,
         "kvexport usage error: --threads needs a number from 1 to 1024\n"},
        {"kvexport " + src + " " + out + " --scene 0,0,0,4", 2,
         "kvexport usage error: --scene needs a positive width and height\n"},
        {"kvexport " + src + " " + missing + "out.png", 1,
         "kvexport: cannot create " + missing + "out.png" + noDir},
        {"kvexport " + src + " " + missing + "out.tif", 1,
         "kvexport: cannot create " + missing + "out.tif" + noDir},
        {"kvexport " + src + " " + missing + "out.ppm", 1,
         "kvexport: cannot create " + missing + "out.ppm" + noDir},
        {"kvencode " + src + " " + missing + "out.kv4", 1,
         "kvencode: cannot create " + missing + "out.kv4" + noDir},
        {"kvencode " + src + " " + path("out.kv4") + " --threads 0", 2,
         "kvencode usage error: --threads needs -1 (automatic) or a number from 1 to 1024\n"},
        {"kvsample " + missing + "s.bip", 1, "kvsample: cannot create " + missing + "s.hdr" + noDir},
        {"kvsample --size 0 " + path("s.bip"), 2,
         "kvsample usage error: --size must be between 16 and 32768\n"},
        {"kvsynth " + missing + "p.ppm", 1, "kvsynth: cannot create " + missing + "p.hdr" + noDir},
        {"kvsynth --size 0 " + path("p.ppm"), 2,
         "kvsynth usage error: --size must be between 16 and 65536\n"},
    };
    // No case may create anything, not even out.tif or out.kv4, whose directory does exist.
    const std::set<std::string> files = names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(names(), files);
    }
}

// Polls until an entry of `dir` starts with `prefix`; false when the tool
// ended first or the time is up.
bool waitForEntry(const fs::path& dir, const std::string& prefix, RunningTool& tool)
{
    // The loop gives up after 30 seconds, or sooner once the tool exits, and polls every 2 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && tool.running()) {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().filename().string().starts_with(prefix))
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST_F(OutputFileTest, InterruptedToolsLeaveNothingBehind)
{
    // Large enough that each tool is still writing when the signal comes.
    const std::string src = makeSource("src", 1024);
    // A target that already exists, which the interrupted kvexport must leave untouched.
    std::ofstream(path("big.tif")) << "an earlier export\n";
    struct Case {
        std::vector<std::string> args;
        std::string tempPrefix;
        int signo;
    };
    // The temporary name is the target's name with a dot before it and another dot after, in the
    // same directory.
    const Case cases[] = {
        {{"kvexport", src, path("big.tif"), "--mag", "8", "--quiet"}, ".big.tif.", SIGINT},
        {{"kvencode", src, path("big.kv4"), "--quiet"}, ".big.kv4.", SIGINT},
        {{"kvsample", "--size", "16384", path("big.bip")}, ".big.bip.", SIGTERM},
        {{"kvsynth", "--size", "16384", path("big.ppm")}, ".big.ppm.", SIGINT},
    };
    const std::set<std::string> files = names();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        RunningTool tool(c.args);
        ASSERT_TRUE(tool.started());
        // Waiting for the temporary file makes the signal arrive while the output is being
        // written, not before.
        ASSERT_TRUE(waitForEntry(m_dir, c.tempPrefix, tool))
            << "no temporary file while the tool ran";
        tool.signal(c.signo);
        const int status = tool.wait();
        // The status must show death by that same signal, not a normal exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signo) << status;
        // The temporary entry must be gone, and no big.* file other than the original big.tif may
        // exist.
        EXPECT_EQ(names(), files);
    }
    EXPECT_EQ(bytes(path("big.tif")), "an earlier export\n");
}

} // namespace
