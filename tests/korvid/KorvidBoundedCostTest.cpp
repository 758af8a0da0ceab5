// What a read costs follows the request and the bytes the file holds, not
// the sizes its header declares: corner reads of very tall images, valid
// and corrupt, stay within a memory bound measured by the kernel in a
// fresh child process (this program run again for one hidden case).

#include "io/MemoryStream.h"
#include "korvid/KorvidReaderTestSupport.h"
#include "korvid/container/KV3Writer.h"
#include "korvid/planes/KV3PlaneWriter.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace Brevant {
namespace {

using namespace KorvidTest;

constexpr const char* kChildVariable = "KORVID_COST_CHILD";
// The size a fuzzed file declared.
constexpr std::uint32_t kTallWidth = 513;
constexpr std::uint32_t kTallHeight = 268435840;
constexpr std::int64_t kMemoryBoundKb = 128 * 1024;

// A UINT16 image all of whose segments are empty: a few empty runs cover
// every block, so the file is a few hundred bytes whatever its size.
std::vector<std::uint8_t> makeZeroFile(std::uint32_t width, std::uint32_t height,
                                       std::uint8_t layoutVersion, std::uint8_t layoutKind)
{
    KV3ImageInfo info;
    info.width = width;
    info.height = height;
    info.numLevels = 5;
    info.blockSize = 32;
    info.numBands = 1;
    info.precision = 32;
    info.dataTypeCode = 7;
    info.dynamicRangeMin = 0;
    info.dynamicRangeMax = 65535;
    info.colorCode = 1;
    info.colorTransformCode = 254;
    info.windowX1 = static_cast<std::int32_t>(width - 1);
    info.windowY1 = static_cast<std::int32_t>(height - 1);
    EXPECT_EQ(computeSubbandTable(info), Status::success);

    auto stream = createMemoryStream();
    KV3ContainerWriter writer(*stream);
    BV_STATUS st = writer.writeSignature(KorvidGeneration::KV4);
    st = st ? st : writer.writeHeaderPacket(info);

    KV3PlaneWriter planes;
    EXPECT_EQ(planes.initialize(info, layoutVersion, layoutKind), Status::success);
    const KV3PlanesetPlacement place = writer.planPlaneset(0);
    std::vector<std::uint8_t> planeData;
    EXPECT_EQ(planes.writePlaneData(place.planeDataPosition - place.headerPosition, planeData),
              Status::success);
    st = st ? st : writer.writePlanesetPacket(0, layoutVersion, layoutKind, planeData);
    EXPECT_EQ(st, Status::success);
    const auto data = stream->getData();
    return {data.begin(), data.end()};
}

std::int64_t statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atoll(line.c_str() + key.size());
    return -1;
}

// The child's work: every magnification the reader offers, the four 16 x 16
// corners at each; one report line per read, then the peak growth of the
// resident set over what the process held before opening the file.
void readCorners(const std::string& path, std::ostream& report)
{
    // Peak so far back to the current resident set, where the kernel allows.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const std::int64_t before = statusKb("VmRSS");
    BV_STATUS openStatus = Status::success;
    StageHandle<BVIImageStage> stage = openWithFactory(path, false, openStatus);
    report << "open " << openStatus << "\n";
    if (stage) {
        const int levels =
            static_cast<int>(std::lround(-std::log2(stage->getMinMagnification())));
        for (int level = 0; level <= levels; ++level) {
            const double mag = std::ldexp(1.0, -level);
            std::uint32_t w = 0, h = 0;
            if (stage->getDimensionsAtMagnification(mag, w, h) != Status::success)
                continue;
            const std::uint32_t cw = std::min<std::uint32_t>(16, w);
            const std::uint32_t ch = std::min<std::uint32_t>(16, h);
            for (int corner = 0; corner < 4; ++corner) {
                const double x = (corner & 1) ? w - cw : 0;
                const double y = (corner & 2) ? h - ch : 0;
                std::unique_ptr<BVISceneBuffer> buf;
                const auto t0 = std::chrono::steady_clock::now();
                const BV_STATUS st =
                    KV3DecodeTest::readScene(*stage, BVIScene(x, y, cw, ch, mag), buf);
                const auto ms = std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - t0)
                                    .count();
                bool zeros = false;
                if (st == Status::success) {
                    const auto bytes = KV3DecodeTest::bytesOf(*buf);
                    zeros = std::all_of(bytes.begin(), bytes.end(),
                                        [](std::uint8_t b) { return b == 0; });
                }
                report << "read " << mag << " " << corner << " " << st << " " << zeros << " "
                       << ms << "\n";
            }
        }
    }
    stage = StageHandle<BVIImageStage>();
    const std::int64_t peak = statusKb("VmHWM");
    report << "hwm " << peak << "\n";
    report << "peak " << peak - before << "\n";
}

struct ChildRead {
    BV_STATUS status = 0;
    double mag = 0;
    int corner = 0;
    bool zeros = false;
    double ms = 0;
};

struct ChildReport {
    bool ran = false;
    BV_STATUS openStatus = 0;
    std::vector<ChildRead> reads;
    std::int64_t peakGrowthKb = -1;
    // The child's own peak, with the runtime and the test program.
    std::int64_t hwmKb = -1;
    std::string text;
};

// Runs readCorners(path) in this program started afresh, so that nothing
// the other tests allocated counts.
ChildReport runChild(const TempDir& dir, const std::string& path)
{
    ChildReport out;
    const std::string reportPath = dir.file("report.txt");
    const std::string variable = std::string(kChildVariable) + "=" + path + "|" + reportPath;
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=KorvidBoundedCostChild.ReadCorners";
    std::vector<char*> argv{self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()) != 0)
        return out;
    int wstatus = 0;
    if (::waitpid(pid, &wstatus, 0) != pid || !WIFEXITED(wstatus) || WEXITSTATUS(wstatus) != 0)
        return out;
    std::ifstream in(reportPath);
    std::stringstream all;
    all << in.rdbuf();
    out.text = all.str();
    std::istringstream lines(out.text);
    std::string word;
    while (lines >> word) {
        if (word == "open") {
            lines >> out.openStatus;
        } else if (word == "read") {
            ChildRead r;
            lines >> r.mag >> r.corner >> r.status >> r.zeros >> r.ms;
            out.reads.push_back(r);
        } else if (word == "hwm") {
            lines >> out.hwmKb;
        } else if (word == "peak") {
            lines >> out.peakGrowthKb;
            out.ran = true;
        }
    }
    return out;
}

TEST(KorvidBoundedCostChild, ReadCorners)
{
    const char* value = std::getenv(kChildVariable);
    if (!value)
        GTEST_SKIP() << "started by the KorvidBoundedCost tests in a child process";
    const std::string arg = value;
    const auto bar = arg.find('|');
    std::ofstream report(arg.substr(bar + 1));
    readCorners(arg.substr(0, bar), report);
}

TEST(KorvidBoundedCost, HugeDeclaredSizesCostWhatTheRequestAndTheFileHold)
{
    struct Case {
        const char* name;
        bool valid;
        std::uint32_t width, height;
        std::uint8_t layoutVersion, layoutKind;
    };
    const Case cases[] = {
        // A fuzzed file declaring 513 x 268435840 over 229 KB of plane data
        // that ends in a status.
        {"korvid-tall-513x268435840.kv4", false, 0, 0, 0, 0},
        // All-zero images of that size made by our writers: subband-major
        // interleaved (full table), and pipelined data-first, whose size
        // makes the reader choose the partial table; and the same turned on
        // its side.
        {"tall-zero.kv4", true, kTallWidth, kTallHeight, 5, 0},
        {"tall-zero-pipelined.kv4", true, kTallWidth, kTallHeight, 1, 2},
        {"wide-zero.kv4", true, kTallHeight, kTallWidth, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path;
        if (c.valid) {
            path = dir.file(c.name);
            writeBytes(path, makeZeroFile(c.width, c.height, c.layoutVersion, c.layoutKind));
        } else {
            path = std::string(KORVID_FUZZ_REGRESSIONS_DIR) + "/" + c.name;
            ASSERT_FALSE(readBytes(path).empty()) << path;
        }
        const ChildReport report = runChild(dir, path);
        ASSERT_TRUE(report.ran) << report.text;
        std::printf("[ cost     ] %s: open %d, %zu reads, slowest %.1f ms, peak growth %lld kB,"
                    " child peak %lld kB\n",
                    c.name, report.openStatus, report.reads.size(),
                    report.reads.empty()
                        ? 0.0
                        : std::max_element(report.reads.begin(), report.reads.end(),
                                           [](const ChildRead& a, const ChildRead& b) {
                                               return a.ms < b.ms;
                                           })
                              ->ms,
                    static_cast<long long>(report.peakGrowthKb),
                    static_cast<long long>(report.hwmKb));
        EXPECT_LT(report.peakGrowthKb, kMemoryBoundKb) << report.text;
        if (c.valid) {
            EXPECT_EQ(report.openStatus, Status::success);
            // Six magnifications (1 to 1/32), four corners each.
            EXPECT_EQ(report.reads.size(), 24u) << report.text;
            for (const ChildRead& r : report.reads) {
                EXPECT_EQ(r.status, Status::success) << r.mag << " corner " << r.corner;
                EXPECT_TRUE(r.zeros) << r.mag << " corner " << r.corner;
            }
        } else if (report.openStatus == Status::success) {
            // Every read ends, with pixels or a status.
            EXPECT_EQ(report.reads.size(), 24u) << report.text;
        }
    }
}

} // namespace
} // namespace Brevant
