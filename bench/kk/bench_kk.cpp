// BM_KKFindLinkHit/<links> and BM_KKFindLinkMiss/<links>: lookups of the
// link index under the reader's hold, over 8 links in the 13-slot start
// table and over 126 links in the 151-slot table of vantor's budget. Node
// ids are drawn from 1-126; misses look up ids that are not configured.
// The baselines find the same ids in a std::unordered_map<uint32_t,
// KK_KovaLink*> of the same links.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "KK_TestControl.h"

namespace {

constexpr uint32_t kSize = 16u << 20;
constexpr size_t kLookups = 1024;

// A control object with `links` links of ids drawn from 1-126, the ids to
// hit and the ids to miss, and the map of the baselines.
struct Table
{
    KK_TestControl own{kSize};
    KK_Control& control = *own.control;
    std::unordered_map<uint32_t, KK_KovaLink*> map;
    std::vector<uint32_t> hits;
    std::vector<uint32_t> misses;

    explicit Table(uint32_t links)
    {
        const bool sized = links <= KK_Control::DEFAULT_LINKS
                               ? control.AssignFirstMemory()
                               : control.AssignRessources(links, 2376, 9504);
        if (!sized)
            std::abort();
        std::mt19937 random(links);
        std::vector<uint32_t> ids(126);
        for (uint32_t i = 0; i < 126; ++i)
            ids[i] = i + 1;
        std::shuffle(ids.begin(), ids.end(), random);
        std::vector<uint32_t> configured(ids.begin(), ids.begin() + links);
        std::vector<uint32_t> absent(ids.begin() + links, ids.end());
        // With every id of 1-126 configured, the misses lie beyond them.
        for (uint32_t id = 127; absent.size() < 32; ++id)
            absent.push_back(id);
        for (uint32_t id : configured) {
            KK_KovaLink link;
            link.SetIdent(id, "B", 0, 1, 8);
            if (!control.AddLink(link))
                std::abort();
        }
        auto guard = control.ReadGuard();
        for (uint32_t id : configured)
            map.emplace(id, control.FindLink(id));
        for (size_t i = 0; i < kLookups; ++i) {
            hits.push_back(configured[random() % configured.size()]);
            misses.push_back(absent[random() % absent.size()]);
        }
    }
};

void RunIndex(benchmark::State& state, bool hit)
{
    auto table = std::make_unique<Table>(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t>& ids = hit ? table->hits : table->misses;
    auto guard = table->control.ReadGuard();
    size_t i = 0;
    for (auto _ : state) {
        KK_KovaLink* link = table->control.FindLink(ids[i]);
        benchmark::DoNotOptimize(link);
        i = (i + 1) % kLookups;
    }
}

void RunMap(benchmark::State& state, bool hit)
{
    auto table = std::make_unique<Table>(static_cast<uint32_t>(state.range(0)));
    const std::vector<uint32_t>& ids = hit ? table->hits : table->misses;
    size_t i = 0;
    for (auto _ : state) {
        auto found = table->map.find(ids[i]);
        KK_KovaLink* link = found == table->map.end() ? nullptr : found->second;
        benchmark::DoNotOptimize(link);
        i = (i + 1) % kLookups;
    }
}

void BM_KKFindLinkHit(benchmark::State& state)
{
    RunIndex(state, true);
}
void BM_KKFindLinkHit_Baseline(benchmark::State& state)
{
    RunMap(state, true);
}
void BM_KKFindLinkMiss(benchmark::State& state)
{
    RunIndex(state, false);
}
void BM_KKFindLinkMiss_Baseline(benchmark::State& state)
{
    RunMap(state, false);
}

BENCHMARK(BM_KKFindLinkHit)->Arg(8)->Arg(126);
BENCHMARK(BM_KKFindLinkHit_Baseline)->Arg(8)->Arg(126);
BENCHMARK(BM_KKFindLinkMiss)->Arg(8)->Arg(126);
BENCHMARK(BM_KKFindLinkMiss_Baseline)->Arg(8)->Arg(126);

} // namespace
