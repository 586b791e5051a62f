// rilk's task "OPCProcess".
#include "KOE_OPCTask.h"

#include <string>

#include "DiagSysLog.h"
#include "KO_Log.h"
#include "KOE_Signals.h"
#include "MC_BaseConfig.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

namespace {

std::atomic<uint32_t> gWithheldUpdates{0};

bool InRange(uint32_t value, uint32_t first, uint32_t last)
{
    return value >= first && value <= last;
}

// Programming answers and programming-link signals.
bool IsPadt(uint32_t event)
{
    return InRange(event, SysSig::RilkProgrammingLink, SysSig::RilkProgrammingLink + 28) ||
           InRange(event, SysSig::RilkProgrammingLink + 200, SysSig::RilkProgrammingLink + 207) ||
           InRange(event, SysSig::RilkProgramming, SysSig::RilkProgramming + 64);
}

// What vantor sends the OPC task: its runtime requests and the end of a
// read cycle. The stub's own start and readiness events, timer expiries,
// task requests and the reports that go to vantor come only from the
// process itself.
bool SentByVantor(uint32_t event)
{
    if (event == KOE_Sig::ReadCycleDone)
        return true;
    return InRange(event, SysSig::VantorToRilk, SysSig::VantorToRilk + 99) &&
           event != KOE_StubSig::Start && event != KOE_StubSig::Ready &&
           event != KOE_StubSig::CheckReady && event != KOE_StubSig::SendAlive;
}

} // namespace

KOE_OPCTask::KOE_OPCTask(DD_DataDictionary& dictionary, AtShutdown atShutdown)
    : iStub(dictionary), iAtShutdown(atShutdown)
{
}

uint32_t KOE_OPCTask::GetWithheldUpdates()
{
    return gWithheldUpdates.load();
}

void KOE_OPCTask::Init(OseBaseMessage** msg)
{
    iStub.Initialize(Sys::CurrentThreadId(), MC_BaseConfig::Get().busNumber);
    TOS_Task::Init(msg);
}

void KOE_OPCTask::Shutdown(OseBaseMessage** msg)
{
    iStub.Close();
    TOS_Task::Shutdown(msg);
}

void KOE_OPCTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Route(&msg);
        if (iAtShutdown == AtShutdown::EndThread && GetState() == STATE_SHUT_DOWN)
            return;
        // Read answers wait while further messages are queued, for one
        // keep-alive period at most (the stub's note 5); the range is the
        // one Sys::Receive takes.
        WB_Msg next;
        iStub.SendHeldWhenDue(Sys::HasDeferred() || WB_PeekMessage(next, WB_WM_TIMER, WB_WM_SOCKET_DIRECT, false));
    }
}

void KOE_OPCTask::Route(OseBaseMessage** msg)
{
    uint32_t event = (*msg)->sig_no;
    if (iStub.IsFromPipe(**msg) && !SentByVantor(event)) {
        iStub.Refuse(msg);
        return;
    }
    if (event == SysSig::TimerExpiry) {
        if (!iStub.IsOwnTimeout(*msg)) {
            Sys::FreeMsg(msg);
            return;
        }
        event = reinterpret_cast<const WB_TimerExpiryMsg*>(*msg)->timerId;
    }
    if (InRange(event, SysSig::VantorToRilk, SysSig::VantorToRilk + 99)) {
        iStub.Trigger(event, msg);
    } else if (IsPadt(event)) {
        PG_PadtMsg* padt = static_cast<PG_PadtMsg*>(*msg);
        *msg = nullptr;
        iStub.SendPadtMsgToOPC(&padt);
    } else if (InRange(event, SysSig::VantorFromRilk, SysSig::VantorFromRilk + 999)) {
        if (event == KOE_Sig::DataUpdate)
            DataUpdate(msg);
        else
            iStub.SendToOPC(msg);
    } else if (event == KOE_Sig::ReadCycleDone) {
        ReadCycleDone();
        Sys::FreeMsg(msg);
    } else {
        Dispatch(msg);
    }
}

void KOE_OPCTask::ReadCycleDone()
{
    // Note 1.
    const uint32_t withheld = gWithheldUpdates.load();
    const uint64_t took = WB_WinTimerManager::Now() - iUpdateSentAt;
    if (!iUpdatePermitted.load() && withheld != 0 && took >= SLOW_CYCLE_LOG_MS)
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "Data updates held for vantor's read cycle,",
                                   "bus " + std::to_string(MC_BaseConfig::Get().busNumber) +
                                       ", the cycle ended " + std::to_string(took) +
                                       " ms after its update, " + std::to_string(withheld) +
                                       " updates withheld: the bus's values stood still in vantor that long");
    iUpdatePermitted.store(true);
}

void KOE_OPCTask::DataUpdate(OseBaseMessage** msg)
{
    if (iUpdatePermitted.load()) {
        iUpdatePermitted.store(false);
        gWithheldUpdates.store(0);
        iUpdateSentAt = WB_WinTimerManager::Now();
        iStub.SendToOPC(msg);
        return;
    }
    const uint32_t withheld = gWithheldUpdates.fetch_add(1) + 1;
    Sys::FreeMsg(msg);
    if (withheld >= WITHHELD_FIRST_WARN && (withheld - WITHHELD_BASE) % WITHHELD_INTERVAL == 0)
        DiagSysLog::Report(KOE_Event::UpdatesWithheld, DIAG_WARN, withheld, WITHHELD_BASE,
                           WITHHELD_INTERVAL, 0);
}

// Notes
//
// 1. vantor asks for the bus's pools once per update, and the next update
//    passes only once vantor has read them all (143101); meanwhile the
//    updates are withheld and every value this bus reads stands still in
//    vantor, however fresh it is here. WARN 143209 comes from the fifteenth
//    withheld update on; a shorter hold still loses a value that changes
//    twice in it. So the end of a hold of SLOW_CYCLE_LOG_MS or more says how
//    long it was and how many updates waited: such a pause of every node of
//    the bus has its line, and it names vantor's read cycle as the place.
