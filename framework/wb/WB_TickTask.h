// WB_TickTask: the task that drives the application timers. A periodic
// multimedia timer (15 ms in vantor, 2 ms in rilk; it sleeps through the
// periods at which no timer is due) processes due timers on
// its own thread when it gets the timer manager's lock at once, and
// otherwise wakes the task with 150301 to do it; a 15 ms window tick (150302)
// to the task is a second source of ticks, also only while a timer is due. Each program registers the one static
// gTickTask first, named "TickTask", with gTickTaskId as its thread-id variable.
#ifndef WB_TICK_TASK_H
#define WB_TICK_TASK_H

#include <atomic>
#include <cstdint>

#include "TOS_Task.h"

class WB_TickTask : public TOS_Task
{
public:
    static constexpr uint32_t WINDOW_TIMER_INTERVAL = 15;

    WB_TickTask();
    // Marks the task gone and stops its timers.
    ~WB_TickTask() override;

    // Starts both timers, then takes wake-ups, window ticks and requests for
    // ever. A device that cannot give the period stops the process.
    void Run() override;
    // Marks the task gone and stops both timers before it confirms; from
    // then on no tick of either timer processes timers.
    void Shutdown(OseBaseMessage** msg) override;

    // The multimedia timer period of this program: 15 ms in vantor, 2 ms in rilk.
    static uint32_t Period();

    // The multimedia timer callback; `user` is the tick task. Never blocks.
    static void TimerCallback(uint32_t timerId, uintptr_t user);
    // The window tick's timer callback: posts the tick to the task while a
    // timer is due (at most one waits in its queue). Never blocks.
    static void WindowTimerCallback(uint32_t timerId, uintptr_t user);

    bool IsGone() const { return mGone.load(); }

private:
    // The multimedia timer's question for its next tick, and the manager's
    // call when a timer is armed ahead of the earliest.
    static uint64_t NextDue(uintptr_t user);
    static void WakeTimer(uint64_t dueNs);

    void ProcessDueTimers();
    void StopTimers();

    // Set by the task's thread, cleared by whichever thread stops the timers
    // first (the task's shutdown, or the object's end at process exit).
    std::atomic<uint32_t> mMmTimerId{0};
    std::atomic<uint32_t> mWinTimerId{0};
    std::atomic<bool> mGone{false};
};

extern WB_TickTask& gTickTask;
extern uint32_t gTickTaskId;

#endif
