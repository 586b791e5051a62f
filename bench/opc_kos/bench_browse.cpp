// bench_opc_kos: a flat browse of the whole tree of the item-id benchmarks
// (BenchItemIdTree, 50,000 tags) at the root: BrowseOPCItemIDs(OPC_FLAT,
// "", VT_EMPTY, 0) and Next in batches of 1,000 until the end, the strings
// freed as a client would. The baseline is the bare mechanism the browse
// is built on: the tree's browser walk with the item id of every node
// copied into task-memory UTF-16 strings. Items per second is ids per
// second.
#include "BenchItemIdTree.h"
#include "Com_Opc.h"
#include "DTS_Filter.h"
#include "KOC_ConfigManagerTask.h"
#include "KOS_MainTask.h"
#include "KOS_Server.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr ULONG kBatch = 1000;

void BM_BrowseFlat(benchmark::State& state)
{
    const size_t expected = BenchItemIdTree::Shared().itemIds.size();
    // A new server waits while no configuration is loaded.
    gMainTask.SetStatus(KOS_MainTask::STATE_RUNNING);
    Com_Ptr<IOPCBrowseServerAddressSpace> browse;
    if (KOS_Server::Create(IID_IOPCBrowseServerAddressSpace, browse.OutVoid()) != S_OK) {
        state.SkipWithError("no server");
        return;
    }
    std::vector<LPOLESTR> batch(kBatch);
    for (auto _ : state) {
        Com_Ptr<IEnumString> ids;
        browse->BrowseOPCItemIDs(OPC_FLAT, u"", VT_EMPTY, 0, ids.Out());
        size_t count = 0;
        ULONG fetched = 0;
        do {
            ids->Next(kBatch, batch.data(), &fetched);
            for (ULONG i = 0; i < fetched; ++i)
                CoTaskMemFree(batch[i]);
            count += fetched;
        } while (fetched == kBatch);
        if (count != expected) {
            state.SkipWithError("the browse missed ids");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(expected));
}
BENCHMARK(BM_BrowseFlat)->Unit(benchmark::kMillisecond);

void BM_BrowseFlat_Baseline(benchmark::State& state)
{
    const size_t expected = BenchItemIdTree::Shared().itemIds.size();
    const DTS_Filter tags(TOM_String(), DTS_Filter::KIND_TAG);
    for (auto _ : state) {
        KOC_DataTreeGuard guard;
        DTS_TagList nodes;
        gConfigManagerTask.Root()->CollectNodes(nodes, tags, true);
        for (DTS_TagBase* node : nodes) {
            LPOLESTR id = node->ItemId().ToCoTaskMem();
            benchmark::DoNotOptimize(id);
            CoTaskMemFree(id);
        }
        if (nodes.size() != expected) {
            state.SkipWithError("the walk missed ids");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(expected));
}
BENCHMARK(BM_BrowseFlat_Baseline)->Unit(benchmark::kMillisecond);

} // namespace
