// BM_KKLinkCycle/<orders>: one active turn of a mode-1 link with that many
// cyclic read orders, from SendTurn to the end of the cycle: each order's
// request goes to a controller task on 127.21.1.2, which answers it at
// once; the station's task, which owns the link's port, reads the answer
// and hands it to the link on its own thread, as the protocol task does,
// and the link sends the next order. The benchmark thread orders kTurns
// turns at a time, so its hand-over to the station's task counts once per
// kTurns.
// BM_KKLinkCycle_Baseline/<orders>: the same number of bare UDP round trips
// between two sockets on loopback, the echo side a thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "BenchUdp.h"
#include "KK_ControllerPeer.h"
#include "KK_Frames.h"
#include "KK_Orders.h"
#include "KK_Signals.h"
#include "KK_TestControl.h"

namespace {

constexpr uint8_t kNet = 21;
constexpr uint32_t kNode = 9;
constexpr uint32_t kOwnNode = 50;
constexpr int kTurns = 8;
constexpr uint32_t kRunTurns = 778201; // order to the station's task: kTurns turns
constexpr uint32_t kTurnsDone = 778202; // its report

// The station's port task, driving the link as the protocol task does:
// each frame read from the port goes to the link on this thread, and the
// next turn starts when the link is back in its active state.
class StationTask : public kkpeer::PortTask
{
public:
    using PortTask::PortTask;
    KK_KovaLink* link = nullptr;

protected:
    void OnMessage(OseBaseMessage** msg) override
    {
        if ((*msg)->sig_no != kRunTurns || iOrder)
            return;
        iOrder = *msg;
        *msg = nullptr;
        iTurnsLeft = kTurns;
        link->Trigger(KK_Sig::SendTurn);
    }
    void OnFrame(OseBaseMessage** frame) override
    {
        if (!iOrder)
            return;
        link->TriggerFrame(frame);
        if (link->GetState() != KK_LinkState::Active)
            return;
        if (--iTurnsLeft > 0) {
            link->Trigger(KK_Sig::SendTurn);
            return;
        }
        iOrder->sig_no = kTurnsDone;
        Sys::Send(&iOrder, Sys::CurrentThreadId(), iOrder->sender);
    }

private:
    OseBaseMessage* iOrder = nullptr;
    int iTurnsLeft = 0;
};

// The station, the controller and the control object's link to it, made
// once.
struct Scene
{
    KK_TestControl own{16u << 20};
    std::unique_ptr<kkpeer::KK_PeerPair> pair;
    KK_KovaLink* link = nullptr;
    StationTask* station = nullptr;

    Scene()
    {
        WB_GetCurrentThreadId();
        if (!own.AddSmallPool() || !own.control->AssignFirstMemory())
            std::abort();
        pair = std::make_unique<kkpeer::KK_PeerPair>(
            1, kNet, 6010, [this](const NL_NetAddress& address, uint32_t reportTo) {
                auto task = std::make_unique<StationTask>(address, reportTo);
                station = task.get();
                return task;
            });
        if (!pair->Started())
            std::abort();
        pair->Peer().SetScript([](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
            KK_ReadRequestFrame request;
            if (KK_Decode(frame.data(), frame.size(), request) != KOE_Decode::Ok)
                return nullptr;
            static const uint8_t data[4] = {1, 2, 3, 4};
            return KK_Encode(KK_Route{kNode, kOwnNode},
                             KK_DataFrame{0, request.orderId, 1, KK_Bytes{data, 4}});
        });
        KK_KovaLink::SetStation(kOwnNode, 1);
        KK_KovaLink proto;
        proto.SetIdent(kNode, "Bench", 0, 1, 8);
        proto.SetAddresses(&pair->StationPort(), pair->PeerAddress(), NL_NetAddress{});
        // A limit no answer on loopback comes near.
        proto.SetLimits(5000, 10, 5000, 10);
        if (!own.control->AddLink(proto))
            std::abort();
        link = own.control->FindLink(kNode);
        if (!link)
            std::abort();
        // Through the station's port (the control binds the process's).
        link->SetAddresses(&pair->StationPort(), pair->PeerAddress(), NL_NetAddress{});
        station->link = link;
    }
};

void BM_KKLinkCycle(benchmark::State& state)
{
    // Made for each run and ended with it: the program's other benchmarks
    // start tasks of their own.
    auto scene = std::make_unique<Scene>();
    KK_KovaLink& link = *scene->link;
    const auto count = static_cast<uint32_t>(state.range(0));
    link.ClearClientOrders();
    KK_OrderPools pools = scene->own.control->OrderPools();
    for (uint32_t i = 0; i < count; ++i) {
        auto* order = KK_OrderBase::Make<KK_ReadOrder>(
            *pools.orders, static_cast<uint16_t>(i + 1), uint16_t{1},
            static_cast<uint16_t>(i % 8), uint16_t{4}, uint16_t{1},
            static_cast<uint16_t>(i % 8), uint16_t{0}, KK_TransferKind::BytesCyclic);
        if (!order || link.AddOrder(order, true) != i + 1)
            std::abort();
    }
    link.SetStateForTest(KK_LinkState::Active);
    // The link is the station task's from here until the last report.
    static const uint32_t kSelectDone[] = {1, kTurnsDone};
    while (state.KeepRunningBatch(kTurns)) {
        OseBaseMessage* run = Sys::AllocMsg(sizeof(OseBaseMessage), kRunTurns);
        Sys::Send(&run, Sys::CurrentThreadId(), scene->station->GetThreadId());
        OseBaseMessage* done = Sys::Receive(kSelectDone);
        Sys::FreeMsg(&done);
    }
    KK_KovaLink::StopReplyTimer();
    link.ClearClientOrders();
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_KKLinkCycle)->Arg(1)->Arg(16)->UseRealTime();

void BM_KKLinkCycle_Baseline(benchmark::State& state)
{
    UdpEchoPair pair(kkpeer::Loopback(2, 1, 7010, kNet), kkpeer::Loopback(2, 2, 7010, kNet));
    const auto count = state.range(0);
    const uint8_t frame[48] = {};
    for (auto _ : state)
        for (int64_t i = 0; i < count; ++i)
            benchmark::DoNotOptimize(pair.RoundTrip(frame, sizeof frame));
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_KKLinkCycle_Baseline)->Arg(1)->Arg(16)->UseRealTime();

} // namespace
