// bench_opc_dts: item-id resolution, as an OPC client's AddItems asks for it,
// in a tree of 50,000 tags: 40 stations with 4 pools of 250 tags each, and
// one station with a single pool of 10,000 tags. The baseline looks the same
// ids up, lower-cased beforehand, in one std::unordered_map.
//
// Argument 0 resolves every id of the tree; 250 and 10000 resolve the ids of
// one pool of that many tags, to show that the cost per id does not grow
// with the number of siblings. The ids come in the order of the tree, one
// resolver for each run of 256 of them, as AddItems takes them. Items per
// second is ids per second.
//
// BM_NameIndexMemory: the heap that the name indexes keep once every id of
// a fresh tree of the same shape was resolved, per tag (counter
// bytes_per_tag); the baseline keeps one pointer a tag in one array, what
// any index of the tags keeps at the least.
#include "BenchHeap.h"
#include "BenchItemIdTree.h"
#include "KOC_ConfigManagerTask.h"
#include "KOC_ItemIdResolver.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kTagsPerPool = BenchItemIdTree::kTagsPerPool;
constexpr int kBigPoolTags = BenchItemIdTree::kBigPoolTags;
// AddItems resolves its ids with one resolver per hold of the tree's lock,
// a run of 256 ids.
constexpr size_t kIdsPerResolver = 256;
using Ids = BenchItemIds;

// The tree and its ids, built once.
class Plant
{
public:
    static Plant& Get()
    {
        static Plant plant;
        return plant;
    }

    // Argument 0: every id; otherwise the ids of a pool of that size.
    const Ids& IdsFor(int64_t which) const
    {
        return which == 0 ? iAll : which == kBigPoolTags ? iBigPool : iSmallPool;
    }

    const std::unordered_map<std::string, DTS_TagBase*>& Baseline() const { return iBaseline; }
    DTS_Root* Root() { return &iRoot; }

private:
    Plant()
    {
        BenchItemIdTree::Build(iRoot, [this](DTS_Tag* tag, int pool) {
            Remember(tag, pool == 2 ? &iBigPool : pool == 1 ? &iSmallPool : nullptr);
        });
    }

    void Remember(DTS_Tag* tag, Ids* pool)
    {
        const TOM_String itemId = tag->ItemId();
        std::string lower = itemId.toLower().toStdString();
        iBaseline.emplace(lower, tag);
        for (Ids* ids : {&iAll, pool}) {
            if (ids != nullptr) {
                ids->itemIds.push_back(itemId);
                ids->lowerCased.push_back(lower);
            }
        }
    }

    DTS_Root iRoot;
    Ids iAll;
    Ids iSmallPool;
    Ids iBigPool;
    std::unordered_map<std::string, DTS_TagBase*> iBaseline;
};

void BM_ResolveItemIds(benchmark::State& state)
{
    Plant& plant = Plant::Get();
    const Ids& ids = plant.IdsFor(state.range(0));
    KOC_DataTreeGuard guard;
    for (auto _ : state) {
        std::optional<KOC_ItemIdResolver> resolver;
        for (size_t i = 0; i < ids.itemIds.size(); ++i) {
            if (i % kIdsPerResolver == 0) {
                resolver.emplace(plant.Root());
            }
            DTS_TagBase* node = resolver->Resolve(ids.itemIds[i]);
            if (node == nullptr) {
                state.SkipWithError("an item id did not resolve");
                return;
            }
            benchmark::DoNotOptimize(node);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.itemIds.size()));
}
BENCHMARK(BM_ResolveItemIds)->Arg(0)->Arg(kTagsPerPool)->Arg(kBigPoolTags)->Unit(benchmark::kMillisecond);

void BM_ResolveItemIds_Baseline(benchmark::State& state)
{
    Plant& plant = Plant::Get();
    const Ids& ids = plant.IdsFor(state.range(0));
    const auto& map = plant.Baseline();
    for (auto _ : state) {
        for (const std::string& itemId : ids.lowerCased) {
            const auto found = map.find(itemId);
            if (found == map.end()) {
                state.SkipWithError("an item id is missing");
                return;
            }
            benchmark::DoNotOptimize(found->second);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.lowerCased.size()));
}
BENCHMARK(BM_ResolveItemIds_Baseline)
    ->Arg(0)
    ->Arg(kTagsPerPool)
    ->Arg(kBigPoolTags)
    ->Unit(benchmark::kMillisecond);

// A tree of its own for each run, so that no index of it is built yet.
template <class Index>
void MeasureIndexMemory(benchmark::State& state, Index&& index)
{
    double perTag = 0;
    size_t tags = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = std::make_unique<DTS_Root>();
        std::vector<TOM_String> itemIds;
        BenchItemIdTree::Build(*root, [&](DTS_Tag* tag, int) { itemIds.push_back(tag->ItemId()); });
        tags = itemIds.size();
        state.ResumeTiming();
        const double before = BenchHeapInUse();
        if (!index(*root, itemIds)) {
            state.SkipWithError("an item id did not resolve");
            return;
        }
        perTag = (BenchHeapInUse() - before) / static_cast<double>(tags);
        state.PauseTiming();
        {
            KOC_DataTreeGuard guard;
            root.reset();
        }
        state.ResumeTiming();
    }
    state.counters["bytes_per_tag"] = perTag;
    state.counters["tags"] = static_cast<double>(tags);
}

void BM_NameIndexMemory(benchmark::State& state)
{
    MeasureIndexMemory(state, [](DTS_Root& root, const std::vector<TOM_String>& itemIds) {
        KOC_DataTreeGuard guard;
        for (const TOM_String& itemId : itemIds) {
            if (KOC_ConfigManagerTask::GetTagBaseByItemId(itemId, &root) == nullptr)
                return false;
        }
        return true;
    });
}
BENCHMARK(BM_NameIndexMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_NameIndexMemory_Baseline(benchmark::State& state)
{
    static std::vector<DTS_TagBase*> kept;
    MeasureIndexMemory(state, [](DTS_Root&, const std::vector<TOM_String>& itemIds) {
        kept.assign(itemIds.size(), nullptr);
        benchmark::DoNotOptimize(kept.data());
        return true;
    });
    std::vector<DTS_TagBase*>().swap(kept);
}
BENCHMARK(BM_NameIndexMemory_Baseline)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
