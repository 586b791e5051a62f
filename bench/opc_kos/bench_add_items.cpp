// bench_opc_kos: AddItems of 50,000 item ids in one call into an active
// group, over the tree of the item-id benchmarks (BenchItemIdTree). The
// baseline resolves the same ids with the configuration manager's lookup
// under the data-tree lock: what AddItems costs beyond finding the tags is
// the ratio of the two. The items are removed outside the timing. Items per
// second is ids per second.
#include "BenchItemIdTree.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Group.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// The tree below the process's root, its ids as a client sends them, and
// one active group, made once.
class Plant
{
public:
    static Plant& Get()
    {
        static Plant plant;
        return plant;
    }

    const std::vector<TOM_String>& ItemIds() const { return BenchItemIdTree::Shared().itemIds; }
    std::vector<OPCITEMDEF>& Definitions() { return iDefinitions; }
    KOS_Group& Group() { return *iGroup; }

private:
    Plant()
    {
        for (const TOM_String& id : ItemIds())
            iWide.push_back(id.toStdU16String());
        for (std::u16string& id : iWide)
            iDefinitions.push_back({nullptr, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0});
        iGroup = new Com_Object<KOS_Group>();
        iGroup->AddRef();
        iGroup->Initialize({TOM_String("Bench"), TRUE, 100, 1, nullptr, nullptr, 0});
    }

    std::vector<std::u16string> iWide;
    std::vector<OPCITEMDEF> iDefinitions;
    Com_Object<KOS_Group>* iGroup = nullptr;
};

void BM_AddItems(benchmark::State& state)
{
    Plant& plant = Plant::Get();
    std::vector<OPCITEMDEF>& definitions = plant.Definitions();
    const DWORD count = static_cast<DWORD>(definitions.size());
    std::vector<OPCHANDLE> handles(count);
    for (auto _ : state) {
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = plant.Group().AddItems(count, definitions.data(), &results, &errors);
        state.PauseTiming();
        if (hr != S_OK) {
            state.SkipWithError("an item was refused");
            return;
        }
        for (DWORD i = 0; i < count; ++i)
            handles[i] = results[i].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        plant.Group().RemoveItems(count, handles.data(), &errors);
        CoTaskMemFree(errors);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_AddItems)->Unit(benchmark::kMillisecond);

void BM_AddItems_Baseline(benchmark::State& state)
{
    Plant& plant = Plant::Get();
    const std::vector<TOM_String>& ids = plant.ItemIds();
    for (auto _ : state) {
        KOC_DataTreeGuard guard;
        for (const TOM_String& itemId : ids) {
            DTS_TagBase* node = KOC_ConfigManagerTask::GetTagBaseByItemId(itemId);
            if (node == nullptr) {
                state.SkipWithError("an item id did not resolve");
                return;
            }
            benchmark::DoNotOptimize(node);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}
BENCHMARK(BM_AddItems_Baseline)->Unit(benchmark::kMillisecond);

} // namespace
