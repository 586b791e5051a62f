// What the update-cycle benchmarks share: a data-change sink that counts
// the values it is given, and an active group over a run of the item-id
// tree's tags advised to it.
#ifndef BENCH_CYCLE_GROUPS_H
#define BENCH_CYCLE_GROUPS_H

#include "BenchItemIdTree.h"
#include "KOS_Group.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <string>
#include <vector>

class BenchCountingSink : public Com_ObjectRoot, public IOPCDataCallback
{
public:
    static std::span<const Com_InterfaceEntry> Interfaces()
    {
        static constexpr Com_InterfaceEntry kTable[] = {
            COM_INTERFACE_ENTRY(BenchCountingSink, IOPCDataCallback)};
        return kTable;
    }
    HRESULT OnDataChange(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD count, OPCHANDLE*,
                         VARIANT* values, WORD*, FILETIME*, HRESULT*) override
    {
        iValues.fetch_add(count);
        benchmark::DoNotOptimize(values);
        return S_OK;
    }
    HRESULT OnReadComplete(DWORD, OPCHANDLE, HRESULT, HRESULT, DWORD, OPCHANDLE*, VARIANT*,
                           WORD*, FILETIME*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnWriteComplete(DWORD, OPCHANDLE, HRESULT, DWORD, OPCHANDLE*, HRESULT*) override
    {
        return S_OK;
    }
    HRESULT OnCancelComplete(DWORD, OPCHANDLE) override { return S_OK; }

    std::atomic<uint64_t> iValues{0};
};

// Every tag of the shared tree with an integer value (0), read and write
// rights and good quality.
inline void BenchGoodTags()
{
    KOC_DataTreeGuard guard;
    for (DTS_Tag* tag : BenchItemIdTree::Shared().tags) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_I4;
        tag->SetValue(&value);
        tag->SetAccessRights(DTS_Tag::RIGHTS_READ | DTS_Tag::RIGHTS_WRITE);
        tag->SetQuality(OPC_QUALITY_GOOD);
    }
}

// An active group at 100 ms over the tags `first` to `first + count - 1` of
// the shared tree, advised to `sink`, after the first report of its items;
// their server handles into `handles` when given.
inline Com_Object<KOS_Group>* BenchCycleGroup(const char* name, size_t first, size_t count,
                                              BenchCountingSink* sink,
                                              std::vector<OPCHANDLE>* handles = nullptr)
{
    const BenchItemIdTree::Plant& plant = BenchItemIdTree::Shared();
    auto* group = new Com_Object<KOS_Group>();
    group->AddRef();
    group->Initialize({TOM_String(name), TRUE, 100, 1, nullptr, nullptr, 0});
    std::vector<std::u16string> ids;
    std::vector<OPCITEMDEF> defs;
    for (size_t i = 0; i < count; ++i)
        ids.push_back(plant.itemIds[first + i].toStdU16String());
    for (std::u16string& id : ids)
        defs.push_back({nullptr, id.data(), TRUE, 1, 0, nullptr, VT_EMPTY, 0});
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    group->AddItems(static_cast<DWORD>(defs.size()), defs.data(), &results, &errors);
    if (handles != nullptr) {
        for (size_t i = 0; i < defs.size(); ++i)
            handles->push_back(results[i].hServer);
    }
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    group->FindConnectionPoint(IID_IOPCDataCallback, &point);
    point->Advise(static_cast<IOPCDataCallback*>(sink), &cookie);
    point->Release();
    group->UpdateCycle();
    return group;
}

#endif
