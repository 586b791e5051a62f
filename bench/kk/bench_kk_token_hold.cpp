// BM_KKTokenHold/<links>: one hold of the token by a lone station (the
// real protocol task on its thread, operatingMode 2) with that many links
// of 16 cyclic mode-1 read orders each, from the delivery 54025 to the
// data update 142171 of the release: every link's turn with its orders,
// then the start-up frame 51001 to the successor and its echo 51002. A
// controller task on 127.23.1.2 answers every frame at once, for whichever
// node it is addressed to. The benchmark thread is the primary task and
// the OPC task. Counter: orders served per hold limit of 60 ms.
// BM_KKTokenHold_Baseline/<links>: as many bare UDP round trips between
// two sockets on loopback as the hold makes (its orders and one more), the
// echo side a thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "BenchUdp.h"
#include "KK_ControllerPeer.h"
#include "KK_FakeTwinLink.h"
#include "KK_Frames.h"
#include "KK_KovaProto.h"
#include "KK_KovaProtoTask.h"
#include "KK_Orders.h"
#include "KK_ProtoFrames.h"
#include "KK_Signals.h"
#include "KK_TestControl.h"
#include "KOE_PadtMsg.h"
#include "KOE_Signals.h"
#include "MC_BaseConfig.h"
#include "TaskTestSupport.h"
#include "WB_RilkTaskIds.h"

namespace {

constexpr uint8_t kNet = 23;
constexpr uint32_t kOwn = 5;
constexpr uint32_t kFirstNode = 10;
constexpr uint32_t kOrdersPerLink = 16;
constexpr double kHoldLimitSeconds = 0.060;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "BM_KKTokenHold: %s\n", what);
    std::abort();
}

// The controllers of every link behind one address: read requests get
// four bytes, probes their answer, start requests "started" and start-up
// frames their echo, each from the node the frame was addressed to.
class Controllers : public kkpeer::PortTask
{
public:
    Controllers(const NL_NetAddress& own, const NL_NetAddress& station, uint32_t reportTo)
        : PortTask(own, reportTo), iStation(station)
    {
    }
    std::atomic<uint32_t> readRequests{0};

protected:
    void OnFrame(OseBaseMessage** frame) override
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(*frame);
        const size_t size = (*frame)->messageLength;
        MsgHead head;
        if (KK_DecodeHead(bytes, size, head) != KOE_Decode::Ok)
            return;
        const KK_Route back{head.destination, kOwn};
        WB_MsgPtr answer;
        if (head.frameType == KK_Frame::ReadRequest) {
            KK_ReadRequestFrame request;
            if (KK_Decode(bytes, size, request) != KOE_Decode::Ok)
                return;
            readRequests.fetch_add(1, std::memory_order_relaxed);
            static const uint8_t data[4] = {1, 2, 3, 4};
            answer = KK_Encode(back, KK_DataFrame{0, request.orderId, 1, KK_Bytes{data, 4}});
        } else if (head.frameType == KK_Frame::Probe) {
            KK_ShortFrame probe;
            probe.type = KK_Frame::Probe;
            if (KK_Decode(bytes, size, probe) != KOE_Decode::Ok)
                return;
            answer = KK_Encode(back, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, probe.id});
        } else if (head.frameType == KK_ProtoFrame::StartRequest) {
            answer = KK_Encode(back, KK_HeadFrame{KK_ProtoFrame::StartStarted});
        } else if (head.frameType == KK_ProtoFrame::Startup) {
            KK_TokenFrame token;
            if (KK_Decode(bytes, size, token) != KOE_Decode::Ok)
                return;
            answer = KK_Encode(back, KK_TokenFrame{KK_ProtoFrame::TokenEcho, token.record});
        }
        if (answer) {
            OseBaseMessage* block = answer.release();
            iPort.SendToTimeout(iStation, &block, block->messageLength, -1);
        }
    }

private:
    NL_NetAddress iStation;
};

template <class R>
void Configure(KK_Control& control, const R& record)
{
    OseBaseMessage* msg = KOE_Encode(record).release();
    msg->sig_no = R::kRecordId;
    msg->sender = Sys::CurrentThreadId();
    control.HandleRecord(&msg, true);
    OseBaseMessage* answer = Sys::Receive();
    const bool done = answer->messageLength >= 40 &&
                      reinterpret_cast<const uint32_t*>(answer)[9] == KK_Sig::Done;
    Sys::FreeMsg(&answer);
    if (!done)
        Fail("a configuration record was refused");
}

// The station with `links` links, started, the links alive after a few
// holds.
struct Scene
{
    explicit Scene(uint32_t links)
    {
        WB_GetCurrentThreadId();
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.busNumber = 1;
            config.singleFlag = 0;
            config.ipAddress1 = kkpeer::Loopback(1, 1, 0, kNet).address;
        });
        // Room for eight links of 16 orders and their answer orders.
        if (!own.AddSmallPool() || !own.control->AssignRessources(16, 512, 16))
            Fail("no memory for the control object");
        KK_Control& control = *own.control;
        KKC_CtrlIdent ident;
        ident.linkId = kOwn;
        ident.name = "Station";
        ident.tokengroup = 3;
        ident.mode = 1;
        ident.possiblerole = 12;
        Configure(control, ident);
        KKC_CtrlTimes times;
        times.interTokenTime = 0; // no research rounds between the holds
        times.tokenAliveTime = 180; // hold limit 60 ms
        Configure(control, times);

        twin = std::make_unique<KK_FakeTwinLink>();
        twin->Add();
        proto = std::make_unique<KK_KovaProto>(control);
        task = std::make_unique<KK_KovaProtoTask>(*proto, KK_KovaProtoTask::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KK_KovaProtoTask::NAME), task.get(), &gKKKovaProtoProcessId,
                                0, 0x8000, true);
        const NL_NetAddress station = kkpeer::Loopback(1, 1, KK_KovaProtoTask::PORT, kNet);
        const NL_NetAddress peer = kkpeer::Loopback(1, 2, KK_ProtoFrame::ControllerPort, kNet);
        controllers = std::make_unique<Controllers>(peer, station, Sys::CurrentThreadId());
        WB_TaskManager::AddTask(TOM_String("KKBenchControllers"), controllers.get(), &controllersId, 0,
                                0x4000, true);
        WB_TaskManager::Start();
        OseBaseMessage* ask = Sys::AllocMsg(sizeof(OseBaseMessage), kkpeer::kAskOpened);
        Sys::Send(&ask, Sys::CurrentThreadId(), controllers->GetThreadId());
        OseBaseMessage* opened = kkpeer::ReceiveSignal(kkpeer::kOpened);
        if (!opened)
            Fail("the controllers' port did not open");
        Sys::FreeMsg(&opened);
        gOPCProcessId = Sys::CurrentThreadId();
        gKKPrimaryProcessId = Sys::CurrentThreadId();
        // A single instance: no twin to wait for. The links come once the
        // protocol's port is open, as rilk's task order has it.
        control.operatingMode = 2;
        ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest));
        Wait(SysSig::InitConfirm);

        for (uint32_t n = 0; n < links; ++n) {
            KKC_AddLink link;
            link.linkId = kFirstNode + n;
            link.name = "Link" + std::to_string(link.linkId);
            link.tokengroup = 3;
            link.ip1 = peer.address;
            link.port1 = KK_ProtoFrame::ControllerPort;
            link.mode = 1;
            link.possiblerole = 12;
            // Limits no answer on loopback comes near.
            link.timeout = link.errortimeout = link.redtimeout = link.rederrortimeout = 5000;
            Configure(control, link);
            KK_KovaLink* added = control.FindLink(link.linkId);
            KK_OrderPools pools = control.OrderPools();
            for (uint32_t i = 0; i < kOrdersPerLink; ++i) {
                auto* order = KK_OrderBase::Make<KK_ReadOrder>(
                    *pools.orders, static_cast<uint16_t>(i + 1), uint16_t{1},
                    static_cast<uint16_t>(i % 8), uint16_t{4}, uint16_t{1},
                    static_cast<uint16_t>(i % 8), uint16_t{0}, KK_TransferKind::BytesCyclic);
                if (!added || !order || added->AddOrder(order, true) != i + 1)
                    Fail("an order was refused");
            }
        }

        ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start));
        // Every candidate answers "started": the start-up ends with the
        // primary told.
        Wait(KK_TwinSignal::PrimaryStart);
        ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::SetActive));
        // The links come alive by their probes, one in five turns.
        for (int i = 0; i < 12; ++i)
            Hold();
        const uint32_t before = controllers->readRequests.load();
        Hold();
        if (controllers->readRequests.load() - before != links * kOrdersPerLink)
            Fail("a hold did not serve every order");
    }
    ~Scene()
    {
        TaskTestStopAll();
        gOPCProcessId = 0;
        gKKPrimaryProcessId = 0;
        gKKKovaProtoProcessId = 0;
        gHSRLinkHandlerProcessId = 0;
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.ipAddress1 = 0; });
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    void ToTask(OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), task->GetThreadId()); }
    // Frees what reaches this thread up to the first `signal`.
    static void Wait(uint32_t signal)
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            const bool found = msg->sig_no == signal;
            Sys::FreeMsg(&msg);
            if (found)
                return;
        }
    }
    // One delivery of the primary (the next generation, addressed to this
    // station) to the release.
    void Hold()
    {
        KK_Deliver deliver;
        deliver.record.generation = ++generation;
        deliver.record.sequence = 0;
        deliver.record.addressee = kOwn;
        deliver.lastSender = kOwn;
        ToTask(KK_Encode(deliver).release());
        Wait(KOE_Sig::DataUpdate);
    }

    uint32_t generation = 0;
    KK_TestControl own{16u << 20};
    std::unique_ptr<KK_FakeTwinLink> twin;
    std::unique_ptr<KK_KovaProto> proto;
    std::unique_ptr<KK_KovaProtoTask> task;
    std::unique_ptr<Controllers> controllers;
    uint32_t controllersId = 0;
};

void SetOrderCounter(benchmark::State& state, uint64_t orders)
{
    state.counters["orders_per_hold_limit"] = benchmark::Counter(
        static_cast<double>(state.iterations() * orders) * kHoldLimitSeconds, benchmark::Counter::kIsRate);
}

void BM_KKTokenHold(benchmark::State& state)
{
    const auto links = static_cast<uint32_t>(state.range(0));
    // Made for each run and ended with it: the program's other benchmarks
    // start tasks of their own, and with repetitions taking turns they run
    // between two runs of this one.
    auto scene = std::make_unique<Scene>(links);
    for (auto _ : state)
        scene->Hold();
    SetOrderCounter(state, uint64_t{links} * kOrdersPerLink);
}
BENCHMARK(BM_KKTokenHold)->Arg(1)->Arg(8)->UseRealTime();

void BM_KKTokenHold_Baseline(benchmark::State& state)
{
    UdpEchoPair pair(kkpeer::Loopback(2, 1, 7010, kNet), kkpeer::Loopback(2, 2, 7010, kNet));
    const int64_t orders = state.range(0) * kOrdersPerLink;
    const uint8_t frame[56] = {};
    for (auto _ : state)
        for (int64_t i = 0; i < orders + 1; ++i)
            benchmark::DoNotOptimize(pair.RoundTrip(frame, sizeof frame));
    SetOrderCounter(state, static_cast<uint64_t>(orders));
}
BENCHMARK(BM_KKTokenHold_Baseline)->Arg(1)->Arg(8)->UseRealTime();

} // namespace
