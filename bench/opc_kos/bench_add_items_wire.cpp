// bench_opc_kos: an AddItems of 40,000 items as it travels between
// opcclient and vantor, the socket left out. The client's proxy encodes the
// request; the server's end takes the body as a read from the socket does
// (one copy), decodes it, runs the group's AddItems and encodes the reply;
// the proxy decodes the results. The baseline copies the same bytes, the
// request's and the reply's, once each: what the transport cannot go below.
// The items are removed outside the timing. BM_ItemBlocks40k is the
// transport's share alone: the definitions' block written and read, and
// the results' block written and read, beside the same bytes copied. Items
// per second is ids per second.
#include "BenchItemIdTree.h"
#include "ComRpc_Port.h"
#include "ComRpc_Types.h"
#include "KOS_Group.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kItems = 40000;

// The server's end and the client's in one: a call runs the stub of the one
// exported object on a copy of its body and hands the reply back.
class DirectPort : public ComRpc_Port
{
public:
    uint32_t Export(IUnknown* object, REFIID) override
    {
        iObject = object;
        return 1;
    }
    HRESULT Import(uint32_t target, REFIID iid, void** object) override
    {
        *object = ComRpc_FindInterface(iid)->makeProxy(shared_from_this(), target);
        return S_OK;
    }
    HRESULT Call(uint32_t, uint16_t method, ComRpc_Bytes arguments, ComRpc_Bytes& reply) override
    {
        iRequestBytes = arguments.size();
        ComRpc_Bytes body(arguments.size());
        std::memcpy(body.data(), arguments.data(), arguments.size());
        ComRpc_Decoder in(body.data(), body.size());
        ComRpc_Encoder out;
        if (!ComRpc_FindInterface(IID_IOPCItemMgt)->stub(*this, iObject, method, in, out))
            return RPC_E_SERVER_CANTUNMARSHAL_DATA;
        reply = out.Take();
        iReplyBytes = reply.size();
        return S_OK;
    }
    void SendRelease(uint32_t) override {}

    IUnknown* iObject = nullptr;
    size_t iRequestBytes = 0;
    size_t iReplyBytes = 0;
};

// The group, its proxy and the ids as the client sends them, made once.
class Wire
{
public:
    static Wire& Get()
    {
        static Wire wire;
        return wire;
    }

    std::vector<OPCITEMDEF> definitions;
    std::shared_ptr<DirectPort> port = std::make_shared<DirectPort>();
    Com_Object<KOS_Group>* group = nullptr;
    IOPCItemMgt* proxy = nullptr;

private:
    Wire()
    {
        const std::vector<TOM_String>& ids = BenchItemIdTree::Shared().itemIds;
        for (size_t i = 0; i < kItems && i < ids.size(); ++i)
            iWide.push_back(ids[i].toStdU16String());
        for (std::u16string& id : iWide)
            definitions.push_back({nullptr, id.data(), TRUE,
                                   static_cast<OPCHANDLE>(definitions.size() + 1), 0, nullptr,
                                   VT_EMPTY, 0});
        group = new Com_Object<KOS_Group>();
        group->AddRef();
        group->Initialize({TOM_String("Bench"), TRUE, 3600 * 1000, 1, nullptr, nullptr, 0});
        const uint32_t target = port->Export(static_cast<IOPCItemMgt*>(group), IID_IOPCItemMgt);
        void* made = nullptr;
        port->Import(target, IID_IOPCItemMgt, &made);
        proxy = static_cast<IOPCItemMgt*>(made);
    }

    std::vector<std::u16string> iWide;
};

void BM_AddItems40k(benchmark::State& state)
{
    Wire& wire = Wire::Get();
    const DWORD count = static_cast<DWORD>(wire.definitions.size());
    std::vector<OPCHANDLE> handles(count);
    for (auto _ : state) {
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        const HRESULT hr = wire.proxy->AddItems(count, wire.definitions.data(), &results, &errors);
        state.PauseTiming();
        if (hr != S_OK) {
            state.SkipWithError("an item was refused");
            return;
        }
        for (DWORD i = 0; i < count; ++i)
            handles[i] = results[i].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        wire.group->RemoveItems(count, handles.data(), &errors);
        CoTaskMemFree(errors);
        state.ResumeTiming();
    }
    state.counters["request_bytes"] = static_cast<double>(wire.port->iRequestBytes);
    state.counters["reply_bytes"] = static_cast<double>(wire.port->iReplyBytes);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_AddItems40k)->Unit(benchmark::kMillisecond);

// The request's and the reply's bytes (their sizes from one AddItems)
// copied once each.
void BM_AddItems40k_Baseline(benchmark::State& state)
{
    Wire& wire = Wire::Get();
    const DWORD count = static_cast<DWORD>(wire.definitions.size());
    OPCITEMRESULT* results = nullptr;
    HRESULT* errors = nullptr;
    if (wire.proxy->AddItems(count, wire.definitions.data(), &results, &errors) != S_OK) {
        state.SkipWithError("an item was refused");
        return;
    }
    std::vector<OPCHANDLE> handles(count);
    for (DWORD i = 0; i < count; ++i)
        handles[i] = results[i].hServer;
    CoTaskMemFree(results);
    CoTaskMemFree(errors);
    wire.group->RemoveItems(count, handles.data(), &errors);
    CoTaskMemFree(errors);
    std::vector<uint8_t> request(wire.port->iRequestBytes, 1), reply(wire.port->iReplyBytes, 2);
    for (auto _ : state) {
        ComRpc_Bytes requestCopy(request.size());
        std::memcpy(requestCopy.data(), request.data(), request.size());
        ComRpc_Bytes replyCopy(reply.size());
        std::memcpy(replyCopy.data(), reply.data(), reply.size());
        benchmark::DoNotOptimize(requestCopy.data());
        benchmark::DoNotOptimize(replyCopy.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_AddItems40k_Baseline)->Unit(benchmark::kMillisecond);

// The results of an AddItems of every id: a server handle and the tag's
// type and rights.
std::vector<OPCITEMRESULT> Results(size_t count)
{
    std::vector<OPCITEMRESULT> results(count);
    for (size_t i = 0; i < count; ++i)
        results[i] = {static_cast<OPCHANDLE>(i + 1), VT_R8, 0, OPC_READABLE, 0, nullptr};
    return results;
}

void BM_ItemBlocks40k(benchmark::State& state)
{
    Wire& wire = Wire::Get();
    const auto count = static_cast<uint32_t>(wire.definitions.size());
    const std::vector<OPCITEMRESULT> results = Results(count);
    for (auto _ : state) {
        ComRpc_Encoder request;
        ComRpc_PutItemDefs(request, wire.definitions.data(), count);
        const ComRpc_Bytes& body = request.Bytes();
        ComRpc_Decoder in(body.data(), body.size());
        ComRpc_ItemDefs defs;
        const bool read = defs.Get(in, count);
        ComRpc_Encoder reply;
        ComRpc_PutItemResults(reply, results.data(), count);
        const ComRpc_Bytes& replyBody = reply.Bytes();
        ComRpc_Decoder back(replyBody.data(), replyBody.size());
        OPCITEMRESULT* got = nullptr;
        if (!read || !ComRpc_GetItemResults(back, count, got)) {
            state.SkipWithError("a block did not read back");
            return;
        }
        benchmark::DoNotOptimize(defs.Data());
        CoTaskMemFree(got);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ItemBlocks40k)->Unit(benchmark::kMillisecond);

// The two blocks' bytes, each written into a new body and copied out once.
void BM_ItemBlocks40k_Baseline(benchmark::State& state)
{
    Wire& wire = Wire::Get();
    const auto count = static_cast<uint32_t>(wire.definitions.size());
    const std::vector<OPCITEMRESULT> results = Results(count);
    ComRpc_Encoder request, reply;
    ComRpc_PutItemDefs(request, wire.definitions.data(), count);
    ComRpc_PutItemResults(reply, results.data(), count);
    const ComRpc_Bytes requestBytes = request.Take(), replyBytes = reply.Take();
    for (auto _ : state) {
        for (const ComRpc_Bytes* bytes : {&requestBytes, &replyBytes}) {
            ComRpc_Encoder body;
            body.PutBytes(bytes->data(), bytes->size());
            std::vector<uint8_t> out(bytes->size());
            std::memcpy(out.data(), body.Bytes().data(), out.size());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}
BENCHMARK(BM_ItemBlocks40k_Baseline)->Unit(benchmark::kMillisecond);

} // namespace
