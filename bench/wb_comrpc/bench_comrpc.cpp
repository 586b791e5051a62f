// The transport's calls beside the bare mechanism they stand on.
// BM_RemoteSum/N: one ITestCalc::Sum call of N values (1 and 500) through
// the transport to comrpc's bench server in a child process, started by the
// activation with "-Embedding". Its baseline: a request and a reply of the
// same sizes (head and body each way) over a bare Unix-domain socket to an
// echo process (bench_echo_peer), which BM_RemoteRead_Baseline is to use as
// well with the sizes of IOPCSyncIO::Read.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <cstdlib>
#include <thread>
#include <vector>

#include "ComRpc_LocalServer.h"
#include "ComRpc_TestCalc.h"
#include "ComRpc_Wire.h"
#include "WB_ChildProcess.h"
#include "WB_PipeSocket.h"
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

// The echo process and the socket to it.
class EchoPeer
{
public:
    EchoPeer()
    {
        TheFolders();
        std::string path;
        WB_PipePath("bench-echo", path);
        if (iChild.Start(KOVA_ECHO_PEER, {"bench-echo"}) != 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (WB_PipeConnect(path, iFd) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~EchoPeer() { WB_PipeCloseFd(iFd); }

    bool Ready() const { return iFd >= 0; }
    // One request of `request` bytes and its reply of `reply` bytes.
    bool RoundTrip(std::vector<uint8_t>& requestBytes, std::vector<uint8_t>& replyBytes)
    {
        const uint32_t sizes[2] = {static_cast<uint32_t>(requestBytes.size()),
                                   static_cast<uint32_t>(replyBytes.size())};
        return WB_PipeWriteBytes(iFd, sizes, sizeof sizes, requestBytes.data(), requestBytes.size()) == 0 &&
               WB_PipeReceiveAll(iFd, replyBytes.data(), replyBytes.size());
    }

private:
    WB_ChildProcess iChild;
    int iFd = -1;
};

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
    static EchoPeer peer;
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
