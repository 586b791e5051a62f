// bench_opc_kos: the values' road to the client over the tree of the
// item-id benchmarks (BenchItemIdTree).
//
// BM_UpdateCycle: 100 active groups of 500 items each over the 50,000
// tags; before each cycle a tenth of the tags change (outside the timing);
// one cycle is the refresh of every group's items from their tags and the
// data change into a sink that counts, called directly. The baseline is
// the bare loop over the same tags that copies value, quality and time
// stamp of the changed ones into per-group arrays and calls the same sink
// once per group: the server's own overhead per cycle is the ratio.
//
// BM_SyncRead: IOPCSyncIO::Read of 500 items from the cache, against
// copying the same tags' values, qualities and time stamps into an
// OPCITEMSTATE array (both allocate and free the array as a client would).
#include "BenchCycleGroups.h"
#include "BenchItemIdTree.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_Group.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kGroups = 100;
constexpr size_t kItemsPerGroup = 500;
constexpr size_t kChangeEvery = 10;

// The tags with a value and good quality, and the groups over them, made
// once; each group has its items and the counting sink.
class Cycle
{
public:
    static Cycle& Get()
    {
        static Cycle cycle;
        return cycle;
    }

    // Changes every tenth tag (a new value each round), as the device side.
    void ChangeTags()
    {
        const auto& tags = BenchItemIdTree::Shared().tags;
        KOC_DataTreeGuard guard;
        ++iRound;
        for (size_t t = iRound % kChangeEvery; t < tags.size(); t += kChangeEvery) {
            VARIANT value;
            VariantInit(&value);
            value.vt = VT_I4;
            value.lVal = static_cast<LONG>(t + iRound);
            tags[t]->SetValue(&value);
            iChanged[t] = true;
        }
    }

    std::vector<Com_Object<KOS_Group>*> groups;
    std::vector<std::vector<OPCHANDLE>> handles;
    Com_Object<BenchCountingSink>* sink = nullptr;
    std::vector<bool> iChanged;

private:
    Cycle()
    {
        const BenchItemIdTree::Plant& plant = BenchItemIdTree::Shared();
        iChanged.assign(plant.tags.size(), false);
        BenchGoodTags();
        sink = new Com_Object<BenchCountingSink>();
        sink->AddRef();
        for (size_t g = 0; g < kGroups; ++g) {
            std::vector<OPCHANDLE> groupHandles;
            groups.push_back(
                BenchCycleGroup("Cycle", g * kItemsPerGroup, kItemsPerGroup, sink, &groupHandles));
            handles.push_back(std::move(groupHandles));
        }
    }

    uint32_t iRound = 0;
};

void BM_UpdateCycle(benchmark::State& state)
{
    Cycle& cycle = Cycle::Get();
    // What another benchmark of the program changed in the shared tree is
    // reported before the count starts.
    for (Com_Object<KOS_Group>* group : cycle.groups)
        group->UpdateCycle();
    const uint64_t before = cycle.sink->iValues;
    for (auto _ : state) {
        state.PauseTiming();
        cycle.ChangeTags();
        state.ResumeTiming();
        for (Com_Object<KOS_Group>* group : cycle.groups)
            group->UpdateCycle();
    }
    cycle.iChanged.assign(cycle.iChanged.size(), false);
    if (cycle.sink->iValues - before != state.iterations() * kGroups * kItemsPerGroup /
                                            kChangeEvery)
        state.SkipWithError("not every changed item was reported once");
    state.SetItemsProcessed(state.iterations() * kGroups * kItemsPerGroup);
}
BENCHMARK(BM_UpdateCycle)->Unit(benchmark::kMillisecond);

void BM_UpdateCycle_Baseline(benchmark::State& state)
{
    Cycle& cycle = Cycle::Get();
    const auto& tags = BenchItemIdTree::Shared().tags;
    IOPCDataCallback* sink = cycle.sink;
    std::vector<OPCHANDLE> clients(kItemsPerGroup, 1);
    std::vector<VARIANT> values(kItemsPerGroup);
    std::vector<WORD> qualities(kItemsPerGroup);
    std::vector<FILETIME> times(kItemsPerGroup);
    std::vector<HRESULT> errors(kItemsPerGroup, S_OK);
    for (auto _ : state) {
        state.PauseTiming();
        cycle.ChangeTags();
        state.ResumeTiming();
        KOC_DataTreeGuard guard;
        for (size_t g = 0; g < kGroups; ++g) {
            DWORD count = 0;
            for (size_t i = 0; i < kItemsPerGroup; ++i) {
                const size_t t = g * kItemsPerGroup + i;
                if (!cycle.iChanged[t])
                    continue;
                cycle.iChanged[t] = false;
                VariantInit(&values[count]);
                VariantCopy(&values[count], tags[t]->ItemValue());
                qualities[count] = tags[t]->Quality();
                times[count] = tags[t]->TimeStamp();
                ++count;
            }
            sink->OnDataChange(0, 1, S_OK, S_OK, count, clients.data(), values.data(),
                               qualities.data(), times.data(), errors.data());
            for (DWORD i = 0; i < count; ++i)
                VariantClear(&values[i]);
        }
    }
    // The groups catch up on the changes they did not see.
    for (Com_Object<KOS_Group>* group : cycle.groups)
        group->UpdateCycle();
    state.SetItemsProcessed(state.iterations() * kGroups * kItemsPerGroup);
}
BENCHMARK(BM_UpdateCycle_Baseline)->Unit(benchmark::kMillisecond);

void BM_SyncRead(benchmark::State& state)
{
    Cycle& cycle = Cycle::Get();
    KOS_Group* group = cycle.groups[0];
    std::vector<OPCHANDLE>& handles = cycle.handles[0];
    for (auto _ : state) {
        OPCITEMSTATE* states = nullptr;
        HRESULT* errors = nullptr;
        if (group->Read(OPC_DS_CACHE, kItemsPerGroup, handles.data(), &states, &errors) != S_OK) {
            state.SkipWithError("the read failed");
            return;
        }
        for (size_t i = 0; i < kItemsPerGroup; ++i)
            VariantClear(&states[i].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerGroup);
}
BENCHMARK(BM_SyncRead)->Unit(benchmark::kMicrosecond);

void BM_SyncRead_Baseline(benchmark::State& state)
{
    Cycle::Get();
    const auto& tags = BenchItemIdTree::Shared().tags;
    for (auto _ : state) {
        auto* states = static_cast<OPCITEMSTATE*>(
            CoTaskMemAlloc(sizeof(OPCITEMSTATE) * kItemsPerGroup));
        auto* errors = static_cast<HRESULT*>(CoTaskMemAlloc(sizeof(HRESULT) * kItemsPerGroup));
        {
            KOC_DataTreeGuard guard;
            for (size_t i = 0; i < kItemsPerGroup; ++i) {
                states[i].hClient = 1;
                states[i].wQuality = tags[i]->Quality();
                states[i].ftTimeStamp = tags[i]->TimeStamp();
                VariantInit(&states[i].vDataValue);
                VariantCopy(&states[i].vDataValue, tags[i]->ItemValue());
                errors[i] = S_OK;
            }
        }
        benchmark::DoNotOptimize(states);
        for (size_t i = 0; i < kItemsPerGroup; ++i)
            VariantClear(&states[i].vDataValue);
        CoTaskMemFree(states);
        CoTaskMemFree(errors);
    }
    state.SetItemsProcessed(state.iterations() * kItemsPerGroup);
}
BENCHMARK(BM_SyncRead_Baseline)->Unit(benchmark::kMicrosecond);

} // namespace
