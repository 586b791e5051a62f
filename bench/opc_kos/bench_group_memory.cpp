// bench_opc_kos: the heap that one active group of N items keeps, per item
// (counter bytes_per_item), over the tags of the item-id benchmarks
// (BenchItemIdTree): the group of BenchCycleGroup (its items added, advised
// to a counting sink, their first report), an update cycle with every tag
// changed, so that every list of the cycle and of the data change has had
// all N items once, then two cycles with one tag in 200 changed (a watched
// plant's counters): what the group keeps then. The baseline attaches one
// bare observer handle of the tree (DTS_Item) to each of the same tags:
// what watching a tag costs at the least. The heap is the allocator's
// bytes in use (every arena); the group's own update thread runs
// meanwhile, as in the server.
#include "BenchCycleGroups.h"
#include "BenchHeap.h"
#include "BenchItemIdTree.h"
#include "DTS_Item.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Group.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The tags prepared once (BenchGoodTags), and every id resolved once: the
// tree's own indexes of the names are built then, not counted as the
// group's.
void PrepareTags()
{
    static const bool prepared = [] {
        BenchGoodTags();
        KOC_DataTreeGuard guard;
        for (const TOM_String& id : BenchItemIdTree::Shared().itemIds)
            benchmark::DoNotOptimize(KOC_ConfigManagerTask::GetTagBaseByItemId(id));
        return true;
    }();
    benchmark::DoNotOptimize(prepared);
}

// Every `step`th of the first `count` tags a new value.
void ChangeTags(size_t count, size_t step, LONG round)
{
    const auto& tags = BenchItemIdTree::Shared().tags;
    KOC_DataTreeGuard guard;
    for (size_t t = 0; t < count; t += step) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = static_cast<LONG>(t) + round;
        tags[t]->SetValue(&value);
    }
}

void BM_GroupMemory(benchmark::State& state)
{
    PrepareTags();
    const size_t count = static_cast<size_t>(state.range(0));
    auto* sink = new Com_Object<BenchCountingSink>();
    sink->AddRef();
    double perItem = 0;
    LONG round = 0;
    for (auto _ : state) {
        const double before = BenchHeapInUse();
        Com_Object<KOS_Group>* group = BenchCycleGroup("Memory", 0, count, sink);
        ChangeTags(count, 1, ++round);
        group->UpdateCycle();
        for (int small = 0; small < 2; ++small) {
            ChangeTags(count, 200, ++round);
            group->UpdateCycle();
        }
        perItem = (BenchHeapInUse() - before) / static_cast<double>(count);
        state.PauseTiming();
        group->Release();
        state.ResumeTiming();
    }
    sink->Release();
    state.counters["bytes_per_item"] = perItem;
    state.counters["items"] = static_cast<double>(count);
}
BENCHMARK(BM_GroupMemory)->Arg(1000)->Arg(40000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GroupMemory_Baseline(benchmark::State& state)
{
    PrepareTags();
    const size_t count = static_cast<size_t>(state.range(0));
    const auto& tags = BenchItemIdTree::Shared().tags;
    double perItem = 0;
    for (auto _ : state) {
        const double before = BenchHeapInUse();
        std::vector<std::unique_ptr<DTS_Item>> items;
        items.reserve(count);
        {
            KOC_DataTreeGuard guard;
            for (size_t i = 0; i < count; ++i)
                items.push_back(std::make_unique<DTS_Item>(tags[i]));
        }
        perItem = (BenchHeapInUse() - before) / static_cast<double>(count);
        state.PauseTiming();
        items.clear();
        state.ResumeTiming();
    }
    state.counters["bytes_per_item"] = perItem;
    state.counters["items"] = static_cast<double>(count);
}
BENCHMARK(BM_GroupMemory_Baseline)
    ->Arg(1000)
    ->Arg(40000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
