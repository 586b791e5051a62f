// What the link tests share: the driven clock of the timer manager, a
// scripted carrier (a queue whose DoSend puts a copy into a list the test
// hands on, drops, repeats or reorders), the count of diagnosis events, and
// the hand-over of the timer expiries that reach the test thread.
#ifndef NL_LINK_TEST_SUPPORT_H
#define NL_LINK_TEST_SUPPORT_H

#include <cstdint>
#include <deque>
#include <vector>

#include "DiagSysLog.h"
#include "NL_LinkMsg.h"
#include "NL_LinkQueue.h"
#include "Sys.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

namespace nltest {

inline uint64_t& Now()
{
    static uint64_t now = 100000;
    return now;
}

inline uint64_t DrivenClock()
{
    return Now();
}

// Count of the diagnosis records with that event id.
inline uint32_t CountEvents(uint32_t eventId)
{
    uint32_t count = 0;
    for (const DiagRecord& record : DiagSysLog::Instance().Records())
        count += record.eventId == eventId ? 1 : 0;
    return count;
}

// Moves the clock on by 1 ms and fires the timers due by then.
inline void Tick()
{
    ++Now();
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    manager.Lock();
    manager.ProcessDueTimers();
    manager.Unlock();
}

// Hands every message block queued for the test thread to `handle`.
template <class Handle>
void TakePosted(Handle handle)
{
    WB_Msg posted;
    while (WB_PeekMessage(posted, WB_WM_MESSAGE, WB_WM_MESSAGE, true))
        handle(reinterpret_cast<OseBaseMessage*>(posted.wParam));
}

inline void FreeAll(std::deque<OseBaseMessage*>& list)
{
    for (OseBaseMessage* msg : list)
        Sys::FreeMsg(&msg);
    list.clear();
}

// Hands everything on `list` to the receiving handler's carrier entry.
template <class Handler>
void Carry(std::deque<OseBaseMessage*>& list, Handler& to)
{
    while (!list.empty()) {
        OseBaseMessage* msg = list.front();
        list.pop_front();
        to.HandleReceived(&msg);
    }
}

class ScriptQueue : public NL_LinkQueue
{
public:
    struct Sent
    {
        uint16_t command;
        uint16_t length;
        uint16_t sequence;
    };

    ScriptQueue(uint32_t poolElements, std::deque<OseBaseMessage*>& carrier)
        : NL_LinkQueue(Sys::CurrentThreadId(), poolElements), iCarrier(carrier)
    {
    }
    void DoSend(OseBaseMessage* msg) override
    {
        OseBaseMessage* copy = NL_LinkMsg::Copy(msg);
        NL_LinkMsg::Put16(copy, NL_LinkMsg::OFS_ACK, AckToSend());
        sent.push_back({NL_LinkMsg::Command(copy), NL_LinkMsg::Length(copy), NL_LinkMsg::Sequence(copy)});
        iCarrier.push_back(copy);
    }
    uint32_t Count(uint16_t command) const
    {
        uint32_t n = 0;
        for (const Sent& s : sent)
            n += s.command == command ? 1 : 0;
        return n;
    }
    // How often the message numbered `sequence` went out.
    uint32_t SendsOf(uint16_t command, uint16_t sequence) const
    {
        uint32_t n = 0;
        for (const Sent& s : sent)
            n += s.command == command && s.sequence == sequence ? 1 : 0;
        return n;
    }

    // The partner's messages on their way to this end: a carrier that
    // holds any counts as heard from (as bytes waiting in a pipe).
    bool HeardSince(uint64_t) override { return inbound && !inbound->empty(); }

    std::vector<Sent> sent;
    std::deque<OseBaseMessage*>* inbound = nullptr;

private:
    std::deque<OseBaseMessage*>& iCarrier;
};

} // namespace nltest

#endif
