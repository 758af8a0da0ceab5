// Inputs the fuzzers found, kept in fuzz/regressions/, replayed through the
// reader factory as the reader fuzzer drives it: each must end with a
// status or with pixels, under the sanitizers of the test build.

#include "korvid/KorvidReaderTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace Brevant {
namespace {

using namespace KorvidTest;

TEST(KorvidFuzzReplay, RegressionInputsEndWithAStatusOrPixels)
{
    std::vector<std::filesystem::path> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(KORVID_FUZZ_REGRESSIONS_DIR))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty());
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        BV_STATUS status = Status::success;
        StageHandle<BVIImageStage> stage = openWithFactory(input.string(), false, status);
        if (!stage) {
            EXPECT_NE(status, Status::success);
            continue;
        }
        const int levels = static_cast<int>(std::lround(-std::log2(stage->getMinMagnification())));
        ASSERT_GE(levels, 0);
        ASSERT_LE(levels, 62);
        for (int level = 0; level <= levels; ++level) {
            const double mag = std::ldexp(1.0, -level);
            std::uint32_t w = 0, h = 0;
            if (stage->getDimensionsAtMagnification(mag, w, h) != Status::success || !w || !h)
                continue;
            const std::uint32_t sw = std::min<std::uint32_t>(w, 48);
            const std::uint32_t sh = std::min<std::uint32_t>(h, 48);
            for (bool far : {false, true}) {
                // Any status will do; the sanitizers judge the rest.
                std::unique_ptr<BVISceneBuffer> buf;
                (void)KV3DecodeTest::readScene(
                    *stage, BVIScene(far ? w - sw : 0, far ? h - sh : 0, sw, sh, mag), buf);
            }
        }
    }
}

} // namespace
} // namespace Brevant
