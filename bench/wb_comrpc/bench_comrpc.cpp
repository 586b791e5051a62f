// The transport's calls beside the bare mechanism they stand on.
// BM_RemoteSum/N: one ITestCalc::Sum call of N values (1 and 500) through
// the transport to comrpc's bench server in a child process, started by the
// activation with "-Embedding". Its baseline: a request and a reply of the
// same sizes (head and body each way) over a bare Unix-domain socket to an
// echo process (BenchEchoPeer).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

#include "BenchEchoPeer.h"
#include "ComRpc_LocalServer.h"
#include "ComRpc_TestCalc.h"
#include "ComRpc_Wire.h"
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

void BM_RemoteSum_Baseline(benchmark::State& state)
{
    TheFolders();
    static BenchEchoPeer peer(KOVA_ECHO_PEER);
    if (!peer.Ready()) {
        state.SkipWithError("no echo peer");
        return;
    }
    const auto count = static_cast<size_t>(state.range(0));
    // The transport's frames: head, count, array count and the values; head,
    // result and sum.
    std::vector<uint8_t> request(kComRpcHeadSize + 8 + 4 * count);
    std::vector<uint8_t> reply(kComRpcHeadSize + 8);
    for (auto _ : state) {
        if (!peer.RoundTrip(request, reply)) {
            state.SkipWithError("echo failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
}

BENCHMARK(BM_RemoteSum)->Arg(1)->Arg(500);
BENCHMARK(BM_RemoteSum_Baseline)->Arg(1)->Arg(500);

} // namespace
