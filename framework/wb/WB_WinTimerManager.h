// WB_WinTimerManager: the one process-wide keeper of the running application
// timers, ordered by due time. It fires them when the tick task or any timer
// operation finds them due, on whichever thread does so. It exists from
// static initialisation to exit; using it outside that span is a fatal
// assertion, and so are timers still armed when it is destroyed.
#ifndef WB_WIN_TIMER_MANAGER_H
#define WB_WIN_TIMER_MANAGER_H

#include <cstdint>
#include <map>
#include <mutex>

class WB_WinAppTimer;

class WB_WinTimerManager
{
public:
    // The time source, in milliseconds of a monotonic clock.
    using Clock = uint64_t (*)();

    // The one manager; a fatal assertion when it does not (or no longer) exist.
    static WB_WinTimerManager& Instance();
    static bool IsValid();

    // Replaces the clock (for tests that drive time); null restores the
    // counter clock (Sys::GetCounter / Sys::GetCountsPerMs).
    static void SetClock(Clock clock);
    static uint64_t Now();

    // The CLOCK_MONOTONIC time, in ns, at which the earliest timer falls
    // due; UINT64_MAX when none runs, 0 while a replaced clock runs the
    // timers (whose times mean nothing to the monotonic clock). Read
    // without the lock.
    static uint64_t NextDueNanoseconds();
    // Called under the lock with the due time (as NextDueNanoseconds) of a
    // timer armed ahead of every other; null for none. The tick task sets it
    // so that its timer, asleep until the earliest due time, wakes for it.
    using Waker = void (*)(uint64_t dueNs);
    static void SetWaker(Waker waker);

    // The manager's lock, recursive. Timer objects are read and written only
    // under it; the tick task holds it while it processes due timers.
    void Lock() { mLock.lock(); }
    void Unlock() { mLock.unlock(); }
    bool TryLock() { return mLock.try_lock(); }

    // Fires every timer due by now; the caller holds the lock. Does nothing
    // when due timers were processed already in the same millisecond. A
    // periodic timer re-armed during the round waits for a later round.
    void ProcessDueTimers();

    virtual ~WB_WinTimerManager();
    WB_WinTimerManager(const WB_WinTimerManager&) = delete;
    WB_WinTimerManager& operator=(const WB_WinTimerManager&) = delete;

private:
    friend class WB_WinAppTimer;
    WB_WinTimerManager();

    void Insert(WB_WinAppTimer* timer, uint64_t due);
    void Remove(WB_WinAppTimer* timer);
    void ProcessDueTimers(uint64_t now);
    // Publishes the earliest due time; the caller holds the lock.
    void PublishNextDue();

    static WB_WinTimerManager sInstance;

    std::multimap<uint64_t, WB_WinAppTimer*> mTimers;
    std::recursive_mutex mLock;
    uint64_t mLastProcessing = UINT64_MAX;
    uint64_t mNextSequence = 0;
};

#endif
