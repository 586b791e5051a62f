// The transport's calls beside the bare mechanism they stand on.
// BM_RemoteSum/N: one ITestCalc::Sum call of N values (1 and 500) through
// the transport to comrpc's bench server in a child process, started by the
// activation with "-Embedding". Its baseline: a request and a reply of the
// same sizes (head and body each way) over a bare Unix-domain socket to an
// echo process (BenchEchoPeer).
// BM_RemoteRead/N: one IOPCSyncIO::Read of N items (1 and 500) from the
// cache of an active group of vantor's test-mode build (bench_vantor, started
// the same way)
// through the transport, against a request and a reply of the frames' sizes
// over the same bare socket.
// BM_RemoteAddReadRemove/N: what one `opcclient read` of N items (10,000)
// asks of the server: AddItems of N items into that group, one Read of them
// from the cache and RemoveItems, against the three requests and replies of
// the frames' sizes over the bare socket.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "BenchEchoPeer.h"
#include "Brand_Kit.h"
#include "ComRpc_LocalServer.h"
#include "ComRpc_TestCalc.h"
#include "ComRpc_Types.h"
#include "ComRpc_Wire.h"
#include "KOA_RegistryInterface.h"
#include "WB_Registry.h"

namespace {

// Folders of the program's own for the pipes and the registry store.
struct Folders
{
    Folders()
    {
        setenv("KOVA_PIPE_DIR", dir.filePath("pipes").toLocal8Bit().constData(), 1);
        setenv("KOVA_REGISTRY_DIR", dir.filePath("registry").toLocal8Bit().constData(), 1);
    }
    QTemporaryDir dir;
};

Folders& TheFolders()
{
    static Folders folders;
    return folders;
}

// The server's object, made once for the whole run: the server ends when
// it goes.
Com_Ptr<ITestCalc> MakeCalc(HRESULT& hr)
{
    TheFolders();
    ComRpc_SetExtraInterfaces(TestCalc_Interfaces());
    ComRpc_InstallLocalServer();
    const TOM_String key("CLSID\\{2B8E6A10-4F3C-4D59-8E27-61A40C93D51F}\\LocalServer32");
    WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, key);
    WB_RegistryWrapper().WriteString(WB_HKEY_CLASSES_ROOT, key, TOM_String(""),
                                     TOM_String(KOVA_COMRPC_SERVER));
    Com_Ptr<ITestCalc> calc;
    hr = CoCreateInstance(CLSID_TestCalc, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, calc.OutVoid());
    return calc;
}

void BM_RemoteSum(benchmark::State& state)
{
    static HRESULT hr = S_OK;
    static Com_Ptr<ITestCalc> calc = MakeCalc(hr);
    if (FAILED(hr)) {
        state.SkipWithError(("no server: " + std::to_string(static_cast<uint32_t>(hr))).c_str());
        return;
    }
    const auto count = static_cast<uint32_t>(state.range(0));
    std::vector<int32_t> values(count, 1);
    for (auto _ : state) {
        int32_t sum = 0;
        if (calc->Sum(count, values.data(), &sum) != S_OK || sum != static_cast<int32_t>(count)) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(sum);
    }
}

// Round trips of requests and replies of the given pairs of sizes, one after
// another in each iteration, to the one echo process of the program.
void EchoRoundTrips(benchmark::State& state, const std::vector<std::pair<size_t, size_t>>& sizes)
{
    TheFolders();
    static BenchEchoPeer peer(KOVA_ECHO_PEER);
    if (!peer.Ready()) {
        state.SkipWithError("no echo peer");
        return;
    }
    std::vector<std::pair<ComRpc_Bytes, ComRpc_Bytes>> frames;
    for (const auto& [request, reply] : sizes)
        frames.emplace_back(ComRpc_Bytes(request), ComRpc_Bytes(reply));
    for (auto _ : state) {
        for (auto& [request, reply] : frames) {
            if (!peer.RoundTrip(request, reply)) {
                state.SkipWithError("echo failed");
                return;
            }
            benchmark::DoNotOptimize(reply.data());
        }
    }
}

// Round trips of a request and a reply of the given sizes.
void EchoRoundTrips(benchmark::State& state, size_t requestSize, size_t replySize)
{
    EchoRoundTrips(state, {{requestSize, replySize}});
}

void BM_RemoteSum_Baseline(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    // The transport's frames: head, count, array count and the values; head,
    // result and sum.
    EchoRoundTrips(state, kComRpcHeadSize + 8 + 4 * count, kComRpcHeadSize + 8);
}

// Station1 with R1 (DD_INT) in its read pool.
const char* const kPlant = "<!-- FileType=allxml -->\n"
                           "<plant id='107' channels='1' intertokentimeout='30' tokenalivetimeout='40'>\n"
                           "  <opcserver name='Server' id='107' tokengroup='5' ip1='127.0.0.1'/>\n"
                           "  <am name='Station1' id='3' tokengroup='1' ip1='127.0.0.3'>\n"
                           "    <pool id='10' dir='r'><entag id='0' name='R1' ddtype='DD_INT'/></pool>\n"
                           "  </am>\n"
                           "</plant>\n";
constexpr uint32_t kMaxItems = 500;

// A group of bench_vantor's server object with kMaxItems items, made once
// for the whole run: the server ends when they go.
struct Reader
{
    Reader()
    {
        Folders& folders = TheFolders();
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ComRpc_InstallLocalServer();
        const QString plant = folders.dir.filePath("plant.xml");
        QFile file(plant);
        if (!file.open(QIODevice::WriteOnly) || file.write(kPlant) < 0)
            return;
        file.close();
        const TOM_String files = KOA_RegistryInterface::SettingsKey("Files");
        WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, files);
        WB_RegistryWrapper().WriteString(WB_HKEY_LOCAL_MACHINE, files, TOM_String("Cfgfile"), TOM_String(plant));
        const TOM_String key("CLSID\\{5C3E91A4-7D28-4B6F-A0E3-2F84C6D17B95}\\LocalServer32");
        WB_RegistryCreateKey(WB_HKEY_CLASSES_ROOT, key);
        WB_RegistryWrapper().WriteString(WB_HKEY_CLASSES_ROOT, key, TOM_String(""),
                                         TOM_String(KOVA_BENCH_VANTOR));
        hr = CoCreateInstance(Brand_Kit::OPCServerClsid(), nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                              server.OutVoid());
        if (FAILED(hr))
            return;
        OPCHANDLE group = 0;
        DWORD revised = 0;
        hr = server->AddGroup(nullptr, TRUE, 1000, 1, nullptr, nullptr, 0, &group, &revised,
                              IID_IOPCSyncIO, reinterpret_cast<IUnknown**>(sync.Out()));
        if (FAILED(hr))
            return;
        Com_Ptr<IOPCItemMgt> items;
        hr = sync->QueryInterface(IID_IOPCItemMgt, items.OutVoid());
        if (FAILED(hr))
            return;
        std::u16string id = u"Station1.R1";
        std::vector<OPCITEMDEF> defs(kMaxItems);
        for (uint32_t i = 0; i < kMaxItems; ++i)
            defs[i] = OPCITEMDEF{nullptr, id.data(), TRUE, i, 0, nullptr, VT_EMPTY, 0};
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        hr = items->AddItems(kMaxItems, defs.data(), &results, &errors);
        for (uint32_t i = 0; hr == S_OK && i < kMaxItems; ++i)
            handles.push_back(results[i].hServer);
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
    }

    HRESULT hr = E_FAIL;
    Com_Ptr<IOPCServer> server;
    Com_Ptr<IOPCSyncIO> sync;
    std::vector<OPCHANDLE> handles;
};

// The one server of the program's read benchmarks.
Reader& TheReader()
{
    static Reader reader;
    return reader;
}

// One Read of `count` items from the cache, its values freed; false (the
// benchmark skipped) when it failed.
bool ReadFromCache(benchmark::State& state, Reader& reader, DWORD count, OPCHANDLE* handles)
{
    OPCITEMSTATE* values = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT hr = reader.sync->Read(OPC_DS_CACHE, count, handles, &values, &errors);
    if (hr != S_OK) {
        state.SkipWithError(("read failed: " + std::to_string(static_cast<uint32_t>(hr))).c_str());
        return false;
    }
    for (DWORD i = 0; i < count; ++i)
        VariantClear(&values[i].vDataValue);
    CoTaskMemFree(values);
    CoTaskMemFree(errors);
    return true;
}

void BM_RemoteRead(benchmark::State& state)
{
    Reader& reader = TheReader();
    if (reader.hr != S_OK || reader.handles.size() != kMaxItems) {
        state.SkipWithError(("no server: " + std::to_string(static_cast<uint32_t>(reader.hr))).c_str());
        return;
    }
    const auto count = static_cast<DWORD>(state.range(0));
    for (auto _ : state) {
        if (!ReadFromCache(state, reader, count, reader.handles.data()))
            break;
    }
}

void BM_RemoteRead_Baseline(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    // The request: source, count, the handles' array (flag, count, elements)
    // and the two flags of the outs. The reply: result, the states' array
    // and the errors' array.
    ComRpc_Encoder one;
    OPCITEMSTATE sample{};
    sample.vDataValue.vt = VT_I2;
    ComRpc_PutItemState(one, sample);
    EchoRoundTrips(state, kComRpcHeadSize + 4 + 4 + (1 + 4 + 4 * count) + 2,
                   kComRpcHeadSize + 4 + (1 + 4 + one.Bytes().size() * count) + (1 + 4 + 4 * count));
}

// The item id of every item of BM_RemoteAddReadRemove.
constexpr char16_t kReadItemId[] = u"Station1.R1";

void BM_RemoteAddReadRemove(benchmark::State& state)
{
    Reader& reader = TheReader();
    if (reader.hr != S_OK || reader.handles.size() != kMaxItems) {
        state.SkipWithError(("no server: " + std::to_string(static_cast<uint32_t>(reader.hr))).c_str());
        return;
    }
    Com_Ptr<IOPCItemMgt> items;
    if (reader.sync->QueryInterface(IID_IOPCItemMgt, items.OutVoid()) != S_OK) {
        state.SkipWithError("no IOPCItemMgt");
        return;
    }
    const auto count = static_cast<DWORD>(state.range(0));
    std::u16string id(kReadItemId);
    std::vector<OPCITEMDEF> defs(count);
    for (DWORD i = 0; i < count; ++i)
        defs[i] = OPCITEMDEF{nullptr, id.data(), TRUE, i + 1, 0, nullptr, VT_EMPTY, 0};
    std::vector<OPCHANDLE> handles(count);
    for (auto _ : state) {
        OPCITEMRESULT* results = nullptr;
        HRESULT* errors = nullptr;
        HRESULT hr = items->AddItems(count, defs.data(), &results, &errors);
        if (hr != S_OK) {
            state.SkipWithError(("AddItems failed: " + std::to_string(static_cast<uint32_t>(hr))).c_str());
            break;
        }
        for (DWORD i = 0; i < count; ++i)
            handles[i] = results[i].hServer;
        CoTaskMemFree(results);
        CoTaskMemFree(errors);
        if (!ReadFromCache(state, reader, count, handles.data()))
            break;
        hr = items->RemoveItems(count, handles.data(), &errors);
        CoTaskMemFree(errors);
        if (hr != S_OK) {
            state.SkipWithError("RemoveItems failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_RemoteAddReadRemove_Baseline(benchmark::State& state)
{
    const auto count = static_cast<size_t>(state.range(0));
    // The elements as the transport writes them; each array is a flag, a
    // count and the elements (the definitions and results as their blocks);
    // each out is asked for by a flag.
    std::u16string id(kReadItemId);
    const std::vector<OPCITEMDEF> defs(count, OPCITEMDEF{nullptr, id.data(), TRUE, 1, 0, nullptr,
                                                         VT_EMPTY, 0});
    const std::vector<OPCITEMRESULT> results(count, OPCITEMRESULT{});
    ComRpc_Encoder def, result, value;
    ComRpc_PutItemDefs(def, defs.data(), static_cast<uint32_t>(count));
    ComRpc_PutItemResults(result, results.data(), static_cast<uint32_t>(count));
    OPCITEMSTATE sample{};
    sample.vDataValue.vt = VT_I2;
    ComRpc_PutItemState(value, sample);
    const auto array = [count](size_t element) { return 1 + 4 + element * count; };
    const size_t head = kComRpcHeadSize;
    EchoRoundTrips(state, {{head + 4 + 1 + def.Bytes().size() + 2,
                            head + 4 + 1 + result.Bytes().size() + array(4)},
                           {head + 4 + 4 + array(4) + 2, head + 4 + array(value.Bytes().size()) + array(4)},
                           {head + 4 + array(4) + 1, head + 4 + array(4)}});
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

BENCHMARK(BM_RemoteSum)->Arg(1)->Arg(500);
BENCHMARK(BM_RemoteSum_Baseline)->Arg(1)->Arg(500);
BENCHMARK(BM_RemoteRead)->Arg(1)->Arg(500);
BENCHMARK(BM_RemoteRead_Baseline)->Arg(1)->Arg(500);
BENCHMARK(BM_RemoteAddReadRemove)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemoteAddReadRemove_Baseline)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
