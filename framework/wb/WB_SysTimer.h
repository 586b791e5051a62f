// The system's periodic timers: the multimedia timer, whose callback runs on a
// timer thread of its own, and window timers, whose ticks reach the window's
// thread as WB_WM_TIMER messages (Sys::Receive turns them into blocks whose
// signal is the timer id). Both tick on absolute CLOCK_MONOTONIC deadlines,
// so they do not drift; a late tick does not bring a burst of missed ones.
#ifndef WB_SYS_TIMER_H
#define WB_SYS_TIMER_H

#include <cstdint>

#include "WB_Window.h"

// The range of periods, in ms, that the multimedia timer offers.
struct WB_TimeCaps
{
    uint32_t wPeriodMin;
    uint32_t wPeriodMax;
};

// Fills `caps`; 0 on success, else an error number.
uint32_t WB_TimeGetDevCaps(WB_TimeCaps& caps);
// Replaces the range that WB_TimeGetDevCaps reports (a device with other
// limits, for tests); null restores the device's own.
void WB_TimeSetDevCaps(const WB_TimeCaps* caps);

// Called at every period on the timer's own thread.
using WB_TimeCallback = void (*)(uint32_t timerId, uintptr_t user);

// Starts a periodic multimedia timer; its id, or 0 when the period lies
// outside the device range or no timer thread could be started.
uint32_t WB_TimeSetEvent(uint32_t periodMs, WB_TimeCallback callback, uintptr_t user);
// The CLOCK_MONOTONIC time, in ns, at which a due timer next has something
// to do: 0 (or any time passed) for the next period, UINT64_MAX for nothing.
// Called on the timer's thread, before each sleep; must not block.
using WB_TimeNextDue = uint64_t (*)(uintptr_t user);
// Starts a multimedia timer on the grid of `periodMs` that ticks only at the
// periods on or after what `nextDue` names (and at least once a second);
// its id, or 0 as WB_TimeSetEvent.
uint32_t WB_TimeSetDueEvent(uint32_t periodMs, WB_TimeCallback callback, WB_TimeNextDue nextDue,
                            uintptr_t user);
// Something of due timer `timerId` now falls due at `dueNs`: if the timer
// sleeps past it, it wakes and asks `nextDue` again. Nothing for another id.
void WB_TimeWakeEvent(uint32_t timerId, uint64_t dueNs);
// Stops it. On return no callback of it runs any more (a call from the
// callback itself only stops later ones). False for an unknown id.
bool WB_TimeKillEvent(uint32_t timerId);

// Starts, or restarts with a new interval, the window timer `id` of `window`:
// a WB_WM_TIMER message with wParam `id` is posted to the window's thread
// every `intervalMs`, unless one of this timer is still queued there (a busy
// thread finds one tick, not a pile). Returns `id`, or 0 for a null window or id 0.
uint32_t WB_SetTimer(WB_HWND window, uint32_t id, uint32_t intervalMs);
// Stops the window timer; false when it does not run.
bool WB_KillTimer(WB_HWND window, uint32_t id);

#endif
