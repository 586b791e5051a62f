// BM_NetPortRoundTrip: a frame of N block bytes goes from one task through
// SendToTimeout to a second task's port on 127.0.12.x, arrives there through
// Sys::Receive as 32250, and is sent back the same way. Each iteration runs
// kTrips round trips inside the first task, so the hand-over of the order
// from the benchmark thread counts once per kTrips.
// BM_NetPortRoundTrip_Baseline: the same round trips over two bare UDP
// sockets on the same addresses, the echo side a thread blocking in
// recv/sendto.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "BenchUdp.h"
#include "NL_MsgHead.h"
#include "NL_NetPort.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_TaskManager.h"

namespace {

constexpr int kTrips = 64;
constexpr uint32_t kRun = 778001;  // order to the initiating task: kTrips round trips of RunMsg::size
constexpr uint32_t kDone = 778002; // its report

struct RunMsg : OseBaseMessage
{
    uint32_t size;
};

NL_NetAddress At(const char* dotted, uint16_t port)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return NL_NetAddress{address.s_addr, htons(port)};
}

const NL_NetAddress kInitiator = At("127.0.12.200", 6010);
const NL_NetAddress kEcho = At("127.0.12.201", 6010);

OseBaseMessage* ReceiveFrame()
{
    thread_local Sys_SourceLog malformed;
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        if (msg->sig_no == SysSig::NetDatagram && NL_AcceptFrame(&msg, malformed))
            return msg;
        Sys::FreeMsg(&msg);
    }
}

// Sends every accepted frame back to the initiator.
class EchoTask : public TOS_Task
{
public:
    void Run() override
    {
        iPort.Open(kEcho);
        for (;;) {
            OseBaseMessage* frame = ReceiveFrame();
            iPort.SendToTimeout(kInitiator, &frame, frame->messageLength, -1);
        }
    }

private:
    NL_NetPort iPort;
};

// Runs kTrips round trips for each order of the benchmark thread.
class InitiatorTask : public TOS_Task
{
public:
    void Run() override
    {
        iPort.Open(kInitiator);
        for (;;) {
            OseBaseMessage* order = Sys::Receive();
            if (order->sig_no != kRun) {
                Sys::FreeMsg(&order);
                continue;
            }
            const uint32_t size = static_cast<RunMsg*>(order)->size;
            for (int i = 0; i < kTrips; ++i) {
                OseBaseMessage* frame = Sys::AllocMsg(size, 0);
                MsgHead head;
                head.frameType = 51001;
                head.WriteFrameFields(reinterpret_cast<uint8_t*>(frame), size);
                iPort.SendToTimeout(kEcho, &frame, size, -1);
                OseBaseMessage* back = ReceiveFrame();
                Sys::FreeMsg(&back);
            }
            order->sig_no = kDone;
            Sys::Send(&order, Sys::CurrentThreadId(), order->sender);
        }
    }

private:
    NL_NetPort iPort;
};

// The two tasks, started once for the whole program.
uint32_t InitiatorThread()
{
    static const uint32_t threadId = [] {
        static EchoTask echo;
        static InitiatorTask initiator;
        static uint32_t echoId = 0;
        static uint32_t initiatorId = 0;
        WB_TaskManager::AddTask(TOM_String("BenchEcho"), &echo, &echoId, 0, 0x4000, true);
        WB_TaskManager::AddTask(TOM_String("BenchInitiator"), &initiator, &initiatorId, 0, 0x4000,
                                true);
        WB_TaskManager::Start();
        return initiatorId;
    }();
    return threadId;
}

void BM_NetPortRoundTrip(benchmark::State& state)
{
    const uint32_t initiator = InitiatorThread();
    const uint32_t size = static_cast<uint32_t>(state.range(0));
    static const uint32_t kSelectDone[] = {1, kDone};
    for (auto _ : state) {
        auto* run = static_cast<RunMsg*>(Sys::AllocMsg(sizeof(RunMsg), kRun));
        run->size = size;
        Sys::Send(&run, Sys::CurrentThreadId(), initiator);
        OseBaseMessage* done = Sys::Receive(kSelectDone);
        Sys::FreeMsg(&done);
    }
    state.SetItemsProcessed(state.iterations() * kTrips);
}
BENCHMARK(BM_NetPortRoundTrip)->Arg(36)->Arg(1060)->UseRealTime();

void BM_NetPortRoundTrip_Baseline(benchmark::State& state)
{
    // Same addresses, ports of their own.
    UdpEchoPair pair(NL_NetAddress{kInitiator.address, htons(7010)},
                     NL_NetAddress{kEcho.address, htons(7010)});
    const size_t wire = static_cast<size_t>(state.range(0)) - MsgHead::kWireOffset;
    const uint8_t frame[1100] = {};
    for (auto _ : state)
        for (int i = 0; i < kTrips; ++i)
            benchmark::DoNotOptimize(pair.RoundTrip(frame, wire));
    state.SetItemsProcessed(state.iterations() * kTrips);
}
BENCHMARK(BM_NetPortRoundTrip_Baseline)->Arg(36)->Arg(1060)->UseRealTime();

} // namespace
