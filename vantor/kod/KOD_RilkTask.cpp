// The channel tasks.
#include "KOD_RilkTask.h"

#include "KOD_DeviceTask.h"
#include "KOD_MonoRilkStrategy.h"
#include "KOD_Signals.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKodAssertError = 0x6666;
// The event id of a timer expiry lies at byte 16.
constexpr uint32_t kCarriedEventOffset = 16;
} // namespace

KOD_RilkTask gRilkDriverTask1(1);
KOD_RilkTask gRilkDriverTask2(2);
uint32_t gRilkDriverTask1Id = 0;
uint32_t gRilkDriverTask2Id = 0;

uint32_t KOD_TakeCarriedEvent(OseBaseMessage& msg)
{
    if (msg.sig_no != SysSig::TimerExpiry)
        return msg.sig_no;
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(&msg), msg.messageLength);
    uint32_t event = 0;
    // Timers post whole expiry blocks; a shorter one keeps its own id.
    if (in.Skip(kCarriedEventOffset) && in.ReadU32LE(event))
        msg.sig_no = event;
    return msg.sig_no;
}

void KOD_RilkTask::Run()
{
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        // A channel task's queue never gives an empty block.
        KO_ASSERT_AS(msg_p, "msg_p", kKodAssertError);
        Route(&msg_p);
    }
}

void KOD_RilkTask::Route(OseBaseMessage** msg_pp)
{
    // Once it has confirmed its shutdown, the process's end may take the
    // strategies down: the task touches nothing more until an Init.
    if (GetState() == STATE_SHUT_DOWN && (*msg_pp)->sig_no != SysSig::InitRequest) {
        Sys::FreeMsg(msg_pp);
        return;
    }
    KOD_MonoRilkStrategy* strategy_p = RilkDriver();
    // Every timer of the channel is the strategy's: an expiry that is not of
    // its timer's current run was stopped or started again since it was
    // queued, and means nothing any more.
    if ((*msg_pp)->sig_no == SysSig::TimerExpiry &&
        (strategy_p == nullptr || !strategy_p->IsCurrentExpiry(**msg_pp))) {
        Sys::FreeMsg(msg_pp);
        return;
    }
    const uint32_t event = KOD_TakeCarriedEvent(**msg_pp);
    if (strategy_p != nullptr && KOD_Sig::IsChannelEvent(event)) {
        strategy_p->PostMessage(msg_pp);
    } else if (strategy_p != nullptr && KOD_Sig::IsForRilk(event)) {
        strategy_p->Pipe().Send(msg_pp);
    } else if (KOD_Sig::IsManagerEvent(event)) {
        Sys::Send(msg_pp, Sys::CurrentThreadId(), gDeviceTaskId);
    }
    if (*msg_pp != nullptr)
        Dispatch(msg_pp);
}

void KOD_RilkTask::SetRilkDriver(KOD_MonoRilkStrategy* strategy_p)
{
    // The manager binds one of its two channels.
    KO_ASSERT_AS(strategy_p, "pRilkDriver", kKodAssertError);
    strategy_p->SetOwnTaskId(GetThreadId());
    iRilkDriver_p.store(strategy_p);
}
