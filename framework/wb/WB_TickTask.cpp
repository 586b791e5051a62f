// The tick task: the source of ticks for the application timers.
#include "WB_TickTask.h"

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Program.h"
#include "Sys_Signals.h"
#include "WB_SysTimer.h"
#include "WB_WinTimerManager.h"

KO_INIT_GLOBAL_DATA

// Never destroyed: its thread may still take a queued tick while the
// process's globals end, and must find a whole object.
WB_TickTask& gTickTask = *new WB_TickTask;
uint32_t gTickTaskId = 0;

namespace {
// The multimedia timer that the manager's waker wakes; 0 while none runs.
constinit std::atomic<uint32_t> gDueTimerId{0};
} // namespace

WB_TickTask::WB_TickTask() = default;

WB_TickTask::~WB_TickTask()
{
    mGone.store(true);
    StopTimers();
}

uint32_t WB_TickTask::Period()
{
    return KoIsRilk() ? 2 : 15;
}

void WB_TickTask::Run()
{
    WB_TimeCaps tc{};
    uint32_t error = WB_TimeGetDevCaps(tc);
    // Without a timer device no application timer would ever fire.
    KO_ASSERT(error == (0), error);
    if (KoIsRilk())
        KO_ASSERT(tc.wPeriodMin <= 2 && 2 <= tc.wPeriodMax, tc.wPeriodMin);
    else
        KO_ASSERT(tc.wPeriodMin <= 15 && 15 <= tc.wPeriodMax, tc.wPeriodMin);

    // The timer ticks on its period's grid, but only when a timer is due
    // (note 2).
    mMmTimerId = WB_TimeSetDueEvent(Period(), &TimerCallback, &NextDue, reinterpret_cast<uintptr_t>(this));
    KO_ASSERT(mMmTimerId != 0, Period());
    gDueTimerId.store(mMmTimerId.load());
    WB_WinTimerManager::SetWaker(&WakeTimer);
    mWinTimerId = WB_SetTimer(GetWindow(), SysSig::TickWindowTimer, WINDOW_TIMER_INTERVAL);
    KO_ASSERT(mWinTimerId != 0, SysSig::TickWindowTimer);

    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        switch (msg->sig_no) {
        case SysSig::TickWakeUp:
            Sys::FreeMsg(&msg);
            if (!IsGone())
                ProcessDueTimers();
            break;
        case SysSig::TickWindowTimer:
            Sys::FreeMsg(&msg);
            // A tick queued before the shutdown must not start the timer
            // again (note 1).
            if (IsGone())
                break;
            mWinTimerId = WB_SetTimer(GetWindow(), SysSig::TickWindowTimer, WINDOW_TIMER_INTERVAL);
            KO_ASSERT(mWinTimerId != 0, SysSig::TickWindowTimer);
            // A stop that came meanwhile found the old id only.
            if (IsGone()) {
                StopTimers();
                break;
            }
            ProcessDueTimers();
            break;
        default:
            Dispatch(&msg);
            // Dispatch frees or answers everything it is given.
            KO_ASSERT(msg == nullptr, msg->sig_no);
            break;
        }
    }
}

void WB_TickTask::Shutdown(OseBaseMessage** msg)
{
    mGone.store(true);
    StopTimers();
    TOS_Task::Shutdown(msg);
}

void WB_TickTask::StopTimers()
{
    WB_WinTimerManager::SetWaker(nullptr);
    gDueTimerId.store(0);
    if (uint32_t id = mMmTimerId.exchange(0); id != 0)
        WB_TimeKillEvent(id);
    if (uint32_t id = mWinTimerId.exchange(0); id != 0)
        WB_KillTimer(GetWindow(), id);
}

void WB_TickTask::ProcessDueTimers()
{
    // At process exit the manager may end before the task's thread does.
    if (!WB_WinTimerManager::IsValid())
        return;
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    manager.Lock();
    manager.ProcessDueTimers();
    manager.Unlock();
}

void WB_TickTask::TimerCallback(uint32_t, uintptr_t user)
{
    auto* task = reinterpret_cast<WB_TickTask*>(user);
    if (task->IsGone() || !WB_WinTimerManager::IsValid())
        return;
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    if (manager.TryLock()) {
        manager.ProcessDueTimers();
        manager.Unlock();
        return;
    }
    // The lock is busy: the tick task processes the timers once it is free.
    uint32_t target = task->GetThreadId();
    if (target == 0)
        return;
    OseBaseMessage* wakeUp = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::TickWakeUp);
    Sys::Send(&wakeUp, Sys::CurrentThreadId(), target);
}

uint64_t WB_TickTask::NextDue(uintptr_t)
{
    return WB_WinTimerManager::NextDueNanoseconds();
}

void WB_TickTask::WakeTimer(uint64_t dueNs)
{
    if (uint32_t id = gDueTimerId.load(); id != 0)
        WB_TimeWakeEvent(id, dueNs);
}

// Notes
// 1. Shutdown stops both timers, but a window tick may already wait in the
//    queue. Starting the window timer again for it would bring the ticks
//    back after the shutdown, so ticks that arrive once the task is gone are
//    dropped, and so are wake-ups. Stopping the multimedia timer waits for a
//    callback under way, so no callback processes timers after Shutdown.
// 2. The multimedia timer keeps its period as the resolution of every
//    application timer: a timer fires at the first tick of the period's grid
//    on or after its due time, as it would with a tick at every period. But
//    the timer sleeps through the ticks at which nothing is due, so an idle
//    process is not woken every period (500 times a second in rilk) for
//    nothing; a timer armed ahead of the earliest one wakes it through the
//    manager's waker.
