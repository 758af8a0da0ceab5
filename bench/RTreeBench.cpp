// Search time of the R-tree holding 10,000 random rectangles, one query per
// iteration, for small queries (a strip's worth) and large ones.

#include "base/StatusCodes.h"
#include "filters/RTree.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

using namespace Brevant;

namespace {

// Every search benchmark uses this one tree of kEntries rectangles; kQueries is how many distinct
// query rectangles are cycled through.
constexpr int kEntries = 10000;
constexpr int kQueries = 1024;
constexpr double kWorld = 10000.0;

// Corners are uniform in [0, kWorld) and each side in [0, maxSize), so a rectangle can reach past
// kWorld: with maxSize 200 the far edge can be up to 10200. A braced list evaluates its elements
// left to right, so a given seed always yields the same rectangles.
BVIRTree::Rectangle randomRect(std::mt19937& rng, double maxSize)
{
    std::uniform_real_distribution<double> corner(0.0, kWorld);
    std::uniform_real_distribution<double> size(0.0, maxSize);
    const double x = corner(rng);
    const double y = corner(rng);
    return BVIRTree::Rectangle{x, y, x + size(rng), y + size(rng)};
}

const BVIRTree& tree()
{
    // Built on the first call only and kept for the rest of the process. Seed 12345 matches
    // BM_Build, so both work on the same rectangles.
    static const BVIRTree* built = [] {
        static BVIRTree t;
        std::mt19937 rng(12345u);
        for (int i = 0; i < kEntries; ++i)
            t.insert(randomRect(rng, 200.0), i);
        return &t;
    }();
    return *built;
}

class Count : public BVIRTree::SearchBBoxCallback {
public:
    BV_STATUS found(std::int32_t, const BVIRTree::Rectangle&) override
    {
        ++hits;
        return Status::success;
    }
    std::int64_t hits = 0;
};

// Queries use seed 777, distinct from the tree's, and are made before the timed loop. count
// accumulates over all iterations, so hits/query is the mean number of entries found per search.
void searchBench(benchmark::State& state, double querySize)
{
    const BVIRTree& t = tree();
    std::mt19937 rng(777u);
    std::vector<BVIRTree::Rectangle> queries;
    for (int i = 0; i < kQueries; ++i)
        queries.push_back(randomRect(rng, querySize));
    Count count;
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.search(queries[next], count));
        next = (next + 1) % queries.size();
    }
    state.counters["hits/query"] =
        benchmark::Counter(static_cast<double>(count.hits) / static_cast<double>(state.iterations()));
}

void BM_SearchSmall(benchmark::State& state) { searchBench(state, 100.0); }
void BM_SearchLarge(benchmark::State& state) { searchBench(state, 1000.0); }

// The generator is reseeded inside the loop so that every iteration inserts the same rectangles
// into a fresh tree.
void BM_Build(benchmark::State& state)
{
    for (auto _ : state) {
        std::mt19937 rng(12345u);
        BVIRTree t;
        for (int i = 0; i < kEntries; ++i)
            t.insert(randomRect(rng, 200.0), i);
        benchmark::DoNotOptimize(t.getNumEntries());
    }
}

} // namespace

BENCHMARK(BM_SearchSmall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchLarge)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);
