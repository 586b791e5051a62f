// What the protocol's tests share: a control object of the test's own
// (KK_Fixture.h) whose own node is kOwn in token group 3, link records for
// it, the timers' driven clock, and each test's addresses 127.36.<test>.x.
#ifndef KK_PROTO_FIXTURE_H
#define KK_PROTO_FIXTURE_H

#include <atomic>
#include <chrono>
#include <thread>

#include "KK_Fixture.h"
#include "KK_FrameSend.h"
#include "KK_ProtoFrames.h"
#include "WB_NetSocket.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinTimerManager.h"

namespace kkproto {

using namespace kktest;

inline constexpr uint8_t kNet = 36;
inline constexpr uint32_t kOwn = 5;

inline std::atomic<uint64_t> gNow{1000};
inline uint64_t DrivenClock()
{
    return gNow.load();
}

// Moves the driven clock on and runs the timers that are due.
inline void AdvanceDrivenClock(uint64_t ms)
{
    gNow += ms;
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    manager.Lock();
    manager.ProcessDueTimers();
    manager.Unlock();
}

// Whether `done` holds within ten seconds (it is asked again and again).
template <class Done>
bool Until(Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

using kkframe::SendFrameBlock;

// Link `id` to a controller at `ip1` (network order) and port 6005.
inline KKC_AddLink Link(uint32_t id, uint32_t group, uint32_t role, uint32_t ip1, uint32_t ip2 = 0)
{
    KKC_AddLink r = LinkRecord(id);
    r.tokengroup = group;
    r.possiblerole = role;
    r.ip1 = ip1;
    r.ip2 = ip2;
    r.port1 = KK_ProtoFrame::ControllerPort;
    r.mode = 1;
    return r;
}

// A control object of the test's own whose own node is kOwn in token
// group 3.
class KkProto : public KkFixture
{
protected:
    KkProto()
    {
        KKC_CtrlIdent own;
        own.linkId = kOwn;
        own.name = "Station";
        own.tokengroup = 3;
        own.mode = 1;
        own.possiblerole = 12;
        EXPECT_EQ(Result(Record(own)), KK_Sig::Done);
    }
    ~KkProto() override
    {
        KK_Control::SetProtoPort(nullptr);
        KK_KovaLink::SetStation(0, 0);
        WB_WinTimerManager::SetClock(nullptr);
        gOPCProcessId = 0;
    }
    bool Add(const KKC_AddLink& record) { return Result(Record(record)) == KK_Sig::Done; }
    KK_LinkNode* First() { return iKk->FirstNode(); }
    KK_LinkNode* NodeOf(uint32_t id)
    {
        for (KK_LinkNode* node = First(); node; node = node->next)
            if (node->link.GetNodeId() == id)
                return node;
        return nullptr;
    }
};

} // namespace kkproto

#endif
