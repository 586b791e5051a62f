// What the tests of the redundant pair share: the control object of the
// protocol's tests (own node 5 in token group 3, link class word 12) at
// 127.24.<test>.1, the pair task under test on its own thread, recording
// stand-ins for the instance's other KK tasks, the twin link and
// "OPCProcess" (each a KK_FakeTwinLink registered under that task's name),
// scripted nodes at 127.24.<test>.<node> that record what reaches their
// port and answer by the test's script, and the timers' driven clock. The
// test thread sends each node's frames from a socket of its own on that
// node's address.
#ifndef KK_PAIR_FIXTURE_H
#define KK_PAIR_FIXTURE_H

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "KK_ControllerPeer.h"
#include "KK_FakeTwinLink.h"
#include "KK_PairTask.h"
#include "KK_ProtoFixture.h"
#include "TaskTestSupport.h"
#include "WB_NetSocket.h"

namespace kkpair {

using namespace kkproto;

inline constexpr uint8_t kPairNet = 24;
inline constexpr uint32_t kMarker = 778401;
// A frame type no pair task has a row for: once routed, what was sent
// before it (signals, expiries and the test's frames) has been served.
inline constexpr uint32_t kServedMarker = 51000;
inline std::atomic<uint32_t> gServed{0};
inline void CountServed(uint32_t signal)
{
    if (signal == kServedMarker)
        ++gServed;
}

class KkPair : public KkProto
{
protected:
    KkPair() { KK_PairRoute::SetSpy(&CountServed); }
    void TearDown() override
    {
        TaskTestStopAll();
        KK_PairRoute::SetSpy(nullptr);
        iSenders.clear();
        iNodes.clear();
        iTask.reset();
        for (auto& [name, stand] : iStandIns)
            stand.task.reset();
        iStandIns.clear();
        gKKKovaProtoProcessId = 0;
        gKKPrimaryProcessId = 0;
        gKKSecondaryProcessId = 0;
        gHSRLinkHandlerProcessId = 0;
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.ipAddress1 = 0; });
    }

    // A recording stand-in registered as `name` (its id word `threadId`).
    KK_FakeTwinLink& StandIn(const char* name, uint32_t* threadId)
    {
        StandInEntry& entry = iStandIns[name];
        entry.task = std::make_unique<KK_FakeTwinLink>();
        entry.task->Add(name, threadId);
        return *entry.task;
    }

    // A scripted node `node` on 127.24.<test>.<node> at `port`, answering
    // to the station's `stationPort`.
    kkpeer::KK_PeerTask& Node(uint8_t node, uint16_t port, uint16_t stationPort)
    {
        auto task = std::make_unique<kkpeer::KK_PeerTask>(
            kkpeer::Loopback(iTestNo, node, port, kPairNet),
            kkpeer::Loopback(iTestNo, 1, stationPort, kPairNet), Sys::CurrentThreadId());
        kkpeer::KK_PeerTask& peer = *task;
        WB_TaskManager::AddTask(TOM_String(("KKNode" + std::to_string(node)).c_str()), task.get(),
                                &iNodeIds[node], 0, 0x4000, true);
        iNodes[node] = std::move(task);
        return peer;
    }

    // Prepares test `test`: the driven clock, the own address, the twin
    // link and the OPC sink.
    void Prepare(uint8_t test)
    {
        WB_WinTimerManager::SetClock(DrivenClock);
        iTestNo = test;
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.ipAddress1 = kkpeer::Loopback(test, 1, 0, kPairNet).address;
            config.busNumber = 1;
        });
        iTwin = &StandIn("HSRLinkHandlerProcess", &gHSRLinkHandlerProcessId);
        iOpc = &StandIn("OPCProcess", &gOPCProcessId);
    }

    // Starts every task added, waits until the nodes' ports are open, binds
    // and sends the Init request to `task`.
    void StartAndInit(TOS_Task& task)
    {
        WB_TaskManager::Start();
        for (auto& [node, peer] : iNodes) {
            OseBaseMessage* ask = Sys::AllocMsg(sizeof(OseBaseMessage), kkpeer::kAskOpened);
            Sys::Send(&ask, Sys::CurrentThreadId(), peer->GetThreadId());
            OseBaseMessage* opened = kkpeer::ReceiveSignal(kkpeer::kOpened);
            ASSERT_NE(opened, nullptr);
            Sys::FreeMsg(&opened);
        }
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), task.GetThreadId());
        OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::InitConfirm);
        ASSERT_NE(confirm, nullptr);
        Sys::FreeMsg(&confirm);
    }

    // A link for node `id` of token group 3 with class word `role`; with
    // an address (127.24.<test>.<id>) unless `address` is false.
    bool AddNode(uint32_t id, uint32_t role, bool address = true)
    {
        const uint32_t ip = address ? kkpeer::Loopback(iTestNo, static_cast<uint8_t>(id), 0, kPairNet).address : 0;
        return Add(Link(id, 3, role, ip));
    }

    // Sends a frame block to port `port` of the station as a node would:
    // from the address of the frame's source node (127.24.<test>.<node>).
    void SendFrame(WB_MsgPtr frame, uint16_t port)
    {
        MsgHead head;
        ASSERT_TRUE(MsgHead::Read(reinterpret_cast<const uint8_t*>(frame.get()), frame->messageLength, head));
        ASSERT_EQ(SendFrameBlock(SenderOf(head.source), std::move(frame), kkpeer::Loopback(iTestNo, 1, port, kPairNet)),
                  0);
    }
    // The socket node `node` (below 256) sends from.
    WB_NetSocket& SenderOf(uint32_t node)
    {
        std::unique_ptr<WB_NetSocket>& sender = iSenders[node];
        if (!sender) {
            sender = std::make_unique<WB_NetSocket>();
            EXPECT_LT(node, 256u);
            EXPECT_EQ(sender->Bind(kkpeer::Loopback(iTestNo, static_cast<uint8_t>(node), 0, kPairNet).address, 0), 0);
        }
        return *sender;
    }
    void SendHead(uint32_t type, uint32_t source, uint16_t port, uint32_t destination = kOwn)
    {
        SendFrame(KK_Encode(KK_Route{source, destination}, KK_HeadFrame{type}), port);
    }
    // Sends a signal block to `task` from this thread.
    void ToTask(uint32_t task, OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), task); }
    void Signal(uint32_t task, uint32_t signal, uint32_t size = sizeof(OseBaseMessage))
    {
        ToTask(task, Sys::AllocMsg(size, signal));
    }

    // Returns once the task at `port` has routed what was sent to it
    // before.
    void ServedAt(uint16_t port)
    {
        const uint32_t before = gServed.load();
        SendFrame(KK_NewFrame(kServedMarker, KK_Route{250, kOwn}, MsgHead::kSize, 0), port);
        ASSERT_TRUE(Until([&] { return gServed.load() > before; }));
    }


    // The frame types that reached node `node` up to now, in order.
    std::vector<uint32_t> TypesAt(uint8_t node)
    {
        std::vector<uint32_t> types;
        for (const auto& f : iNodes.at(node)->Received()) {
            MsgHead head;
            if (KK_DecodeHead(f.data(), f.size(), head) == KOE_Decode::Ok)
                types.push_back(head.frameType);
        }
        return types;
    }
    size_t CountAt(uint8_t node, uint32_t type)
    {
        size_t n = 0;
        for (uint32_t t : TypesAt(node))
            n += t == type ? 1 : 0;
        return n;
    }
    bool ReachesAt(uint8_t node, uint32_t type, size_t count)
    {
        return Until([&] { return CountAt(node, type) >= count; });
    }

    // What reached a stand-in up to now (waits until it has taken all that
    // was sent to it before).
    std::vector<KK_FakeTwinLink::Record> At(KK_FakeTwinLink& stand)
    {
        stand.SendMarker(kMarker);
        std::vector<KK_FakeTwinLink::Record> records;
        EXPECT_TRUE(Until([&] { return stand.TakeUpTo(kMarker, records); }));
        return records;
    }
    static std::vector<uint32_t> Signals(const std::vector<KK_FakeTwinLink::Record>& records)
    {
        std::vector<uint32_t> out;
        for (const auto& r : records)
            out.push_back(r.signal);
        return out;
    }

    struct StandInEntry
    {
        std::unique_ptr<KK_FakeTwinLink> task;
    };

    uint8_t iTestNo = 0;
    std::map<std::string, StandInEntry> iStandIns;
    KK_FakeTwinLink* iTwin = nullptr;
    KK_FakeTwinLink* iOpc = nullptr;
    std::map<uint8_t, std::unique_ptr<kkpeer::KK_PeerTask>> iNodes;
    std::map<uint8_t, uint32_t> iNodeIds;
    std::unique_ptr<TOS_Task> iTask;
    // The sending sockets by source node.
    std::map<uint32_t, std::unique_ptr<WB_NetSocket>> iSenders;
};

} // namespace kkpair

#endif
