// The tick task: the source of ticks for the application timers.
#include "WB_TickTask.h"

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Program.h"
#include "Sys_Signals.h"
#include "WB_SysTimer.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

KO_INIT_GLOBAL_DATA

// Never destroyed: its thread may still take a queued tick while the
// process's globals end, and must find a whole object.
WB_TickTask& gTickTask = *new WB_TickTask;
uint32_t gTickTaskId = 0;

namespace {
// The timers that the manager's waker wakes; 0 while none runs.
constinit std::atomic<uint32_t> gDueTimerId{0};
constinit std::atomic<uint32_t> gWindowTimerId{0};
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

    // Both timers tick on their period's grid, but only when a timer is
    // due (note 2).
    mMmTimerId = WB_TimeSetDueEvent(Period(), &TimerCallback, &NextDue, reinterpret_cast<uintptr_t>(this));
    KO_ASSERT(mMmTimerId != 0, Period());
    gDueTimerId.store(mMmTimerId.load());
    mWinTimerId = WB_TimeSetDueEvent(WINDOW_TIMER_INTERVAL, &WindowTimerCallback, &NextDue,
                                     reinterpret_cast<uintptr_t>(this));
    KO_ASSERT(mWinTimerId != 0, SysSig::TickWindowTimer);
    gWindowTimerId.store(mWinTimerId.load());
    WB_WinTimerManager::SetWaker(&WakeTimer);

    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        switch (msg->sig_no) {
        case SysSig::TickWakeUp:
        case SysSig::TickWindowTimer:
            Sys::FreeMsg(&msg);
            // A tick queued before the shutdown is dropped (note 1).
            if (!IsGone())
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
    gWindowTimerId.store(0);
    if (uint32_t id = mMmTimerId.exchange(0); id != 0)
        WB_TimeKillEvent(id);
    if (uint32_t id = mWinTimerId.exchange(0); id != 0)
        WB_TimeKillEvent(id);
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

void WB_TickTask::WindowTimerCallback(uint32_t, uintptr_t user)
{
    auto* task = reinterpret_cast<WB_TickTask*>(user);
    if (task->IsGone())
        return;
    // The other timer, on its finer grid, has mostly fired what woke this
    // one; the task is woken only for what is still due. The due time is one
    // of the counter's nanoseconds, or 0 while the counter counts otherwise.
    if (WB_WinTimerManager::NextDueNanoseconds() > Sys::GetCounter())
        return;
    if (uint32_t target = task->GetThreadId(); target != 0)
        WB_PostTimerTick(target, SysSig::TickWindowTimer);
}

uint64_t WB_TickTask::NextDue(uintptr_t)
{
    return WB_WinTimerManager::NextDueNanoseconds();
}

void WB_TickTask::WakeTimer(uint64_t dueNs)
{
    if (uint32_t id = gDueTimerId.load(); id != 0)
        WB_TimeWakeEvent(id, dueNs);
    if (uint32_t id = gWindowTimerId.load(); id != 0)
        WB_TimeWakeEvent(id, dueNs);
}

// Notes
// 1. Shutdown stops both timers, but a window tick or a wake-up may already
//    wait in the queue; those that arrive once the task is gone are dropped.
//    Stopping a timer waits for a callback under way, so no callback
//    processes timers, or posts a tick, after Shutdown.
// 2. The multimedia timer keeps its period as the resolution of every
//    application timer: a timer fires at the first tick of the period's grid
//    on or after its due time, as it would with a tick at every period. But
//    the timer sleeps through the ticks at which nothing is due, so an idle
//    process is not woken every period (500 times a second in rilk) for
//    nothing; a timer armed ahead of the earliest one wakes it through the
//    manager's waker. The 15 ms window tick, the second source of ticks,
//    keeps its own grid the same way: it ticks on the first point of it on
//    or after the earliest due time, and posts the tick only when a timer is
//    still due then. What it fires it fires at the tick at which a window
//    timer ticking every 15 ms would have, but an idle task is not woken
//    about 67 times a second, and its timer thread not again at each re-arm.
