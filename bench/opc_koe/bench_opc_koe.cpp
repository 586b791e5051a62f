// A read of a whole pool through rilk's OPC task, beside the bare mechanism
// it is built on.
// BM_StubReadRoundTrip/N: a client pipe in the benchmark thread sends a read
// request (143014, read-all 1) to the OPC task, whose dictionary holds a
// pool of N bytes (ranges of up to 64 bytes), and waits for the read
// response (142151, 25 + N bytes).
// BM_StubReadRoundTrip_Baseline/N: the same client against an echo task
// that owns a server pipe and answers each 20-byte block with a block of
// 25 + N bytes copied from a buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "DD_DataDictionary.h"
#include "KOE_OPCTask.h"
#include "KOE_RuntimeMsg.h"
#include "MC_BaseConfig.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOM_VarMemory.h"
#include "TaskTestSupport.h"
#include "WB_DuplexPipe.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"

namespace {

namespace fs = std::filesystem;

constexpr uint16_t kPool = 1;
constexpr uint16_t kRange = 64;
constexpr uint32_t kEchoLost = 990501;

// A pipe folder of the run's own.
class PipeFolder
{
public:
    PipeFolder()
    {
        std::random_device random;
        iDir = fs::temp_directory_path() / ("kova-bench-opc-koe-" + std::to_string(random()));
        fs::create_directories(iDir);
        setenv("KOVA_PIPE_DIR", iDir.c_str(), 1);
    }
    ~PipeFolder()
    {
        std::error_code ignored;
        fs::remove_all(iDir, ignored);
    }

private:
    fs::path iDir;
};

// The bare mechanism: a server pipe whose task answers every block with a
// copy of its answer buffer.
class EchoTask : public TOS_Task
{
public:
    explicit EchoTask(uint32_t dataBytes)
    {
        KOD_ReadResponse answer{kPool, 1, 1, 1, std::vector<uint8_t>(dataBytes, 0x5A)};
        WB_MsgPtr block = KOE_Encode(answer);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.get());
        iAnswer.assign(bytes, bytes + block->messageLength);
    }

    void Init(OseBaseMessage** msg) override
    {
        iPipe.Attach(Sys::CurrentThreadId(), 0, kEchoLost);
        iPipe.ServerCreate("\\\\.\\pipe\\BENCH_ECHO_IN", "\\\\.\\pipe\\BENCH_ECHO_OUT");
        TOS_Task::Init(msg);
    }
    void Shutdown(OseBaseMessage** msg) override
    {
        iPipe.Close(false);
        TOS_Task::Shutdown(msg);
    }
    bool LostClient() const { return iLost.load(); }

    void Run() override
    {
        while (GetState() != STATE_SHUT_DOWN) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == kEchoLost)
                iLost.store(true);
            if (msg->sig_no != KOE_Sig::ReadRequest) {
                Dispatch(&msg);
                continue;
            }
            Sys::FreeMsg(&msg);
            OseBaseMessage* answer =
                Sys::AllocMsgForFill(static_cast<uint32_t>(iAnswer.size()));
            std::memcpy(answer, iAnswer.data(), iAnswer.size());
            iPipe.Send(&answer);
        }
    }

private:
    WB_DuplexPipe iPipe;
    std::vector<uint8_t> iAnswer;
    std::atomic<bool> iLost{false};
};

// The OPC task over a dictionary with one pool of `dataBytes` bytes.
class StubSide
{
public:
    explicit StubSide(uint32_t dataBytes)
        : iArea((1u << 20) / 8), iSource(iArea.data(), 1u << 20, 10000), iDd(iSource)
    {
        const uint16_t ranges = static_cast<uint16_t>((dataBytes + kRange - 1) / kRange);
        iDd.Allocate(2, ranges + 8u, 2 * dataBytes + 1024);
        iDd.AddPool(kPool, "Bench", static_cast<uint16_t>(dataBytes), ranges, 0);
        std::vector<uint8_t> initial(kRange, 0x5A);
        for (uint32_t offset = 0, range = 0; offset < dataBytes; offset += kRange, ++range) {
            const uint16_t length = static_cast<uint16_t>(std::min<uint32_t>(kRange, dataBytes - offset));
            iDd.AddDescriptor(kPool, static_cast<uint16_t>(range), 20, length, initial.data());
        }
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.busNumber = 1;
            config.phase = MC_BaseConfig::PHASE_LEVEL1;
        });
        iTask = std::make_unique<KOE_OPCTask>(iDd, KOE_OPCTask::AtShutdown::EndThread);
    }
    TOS_Task* Task() { return iTask.get(); }
    bool LostClient() const { return iTask->GetStubState() == KOE_OPCStub::STATE_CLOSED; }

private:
    std::vector<uint64_t> iArea;
    TOM_VarMemory iSource;
    DD_DataDictionary iDd;
    std::unique_ptr<KOE_OPCTask> iTask;
};

// Starts `task` as "OPCProcess", sends its Init and opens the client end
// of its pipes; false when any of it fails.
bool StartAndOpen(TOS_Task* task, WB_DuplexPipe& client, const char* readName,
                  const char* writeName)
{
    WB_TaskManager::AddTask(TOM_String("OPCProcess"), task, &gOPCProcessId, 0, 0x4000, true);
    WB_TaskManager::Start();
    OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
    Sys::Send(&init, Sys::CurrentThreadId(), gOPCProcessId);
    OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::InitConfirm);
    if (!confirm)
        return false;
    Sys::FreeMsg(&confirm);
    client.Attach(Sys::CurrentThreadId(), 0, 0);
    return client.ClientOpen(readName, writeName) == 0;
}

// Closes the client, and waits until the server's task has heard of it: the
// pipe posts the loss to its task, which must still be there.
template <class Server>
void CloseClient(WB_DuplexPipe& client, const Server& server)
{
    const bool connected = client.GetState() == WB_DuplexPipe::STATE_CONNECTED;
    client.Close(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connected && !server.LostClient() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// One read request with read-all 1, and its answer.
bool RoundTrip(WB_DuplexPipe& client)
{
    OseBaseMessage* request = KOE_Encode(KOE_ReadRequest{kPool, 1}).release();
    if (client.Send(&request) != 0)
        return false;
    OseBaseMessage* answer = TaskTestReceiveSignal(KOE_Sig::ReadResponse);
    const bool got = answer != nullptr;
    Sys::FreeMsg(&answer);
    return got;
}

void RunRoundTrips(benchmark::State& state, WB_DuplexPipe& client)
{
    for (auto _ : state) {
        if (!RoundTrip(client)) {
            state.SkipWithError("no read response");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * (25 + state.range(0)));
}

void BM_StubReadRoundTrip(benchmark::State& state)
{
    PipeFolder folder;
    StubSide stub(static_cast<uint32_t>(state.range(0)));
    {
        WB_DuplexPipe client;
        if (StartAndOpen(stub.Task(), client, "\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC1",
                         "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1")) {
            OseBaseMessage* subscribe = KOE_Encode(KOE_Subscribe{}).release();
            client.Send(&subscribe);
            OseBaseMessage* ok = TaskTestReceiveSignal(KOE_Sig::SubscribeOk);
            if (ok) {
                Sys::FreeMsg(&ok);
                RunRoundTrips(state, client);
            } else {
                state.SkipWithError("not subscribed");
            }
        } else {
            state.SkipWithError("no OPC task");
        }
        CloseClient(client, stub);
    }
    TaskTestStopAll();
    gOPCProcessId = 0;
}

void BM_StubReadRoundTrip_Baseline(benchmark::State& state)
{
    PipeFolder folder;
    EchoTask echo(static_cast<uint32_t>(state.range(0)));
    {
        WB_DuplexPipe client;
        if (StartAndOpen(&echo, client, "\\\\.\\pipe\\BENCH_ECHO_OUT", "\\\\.\\pipe\\BENCH_ECHO_IN"))
            RunRoundTrips(state, client);
        else
            state.SkipWithError("no echo task");
        CloseClient(client, echo);
    }
    TaskTestStopAll();
    gOPCProcessId = 0;
}

} // namespace

BENCHMARK(BM_StubReadRoundTrip)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK(BM_StubReadRoundTrip_Baseline)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
