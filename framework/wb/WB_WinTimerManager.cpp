// The process-wide keeper of running application timers.
#include "WB_WinTimerManager.h"

#include <atomic>

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "WB_WinAppTimer.h"

KO_INIT_GLOBAL_DATA

namespace {

// Plain atomics: valid before the manager is built and after it is gone.
constinit std::atomic<bool> gValid{false};
constinit std::atomic<WB_WinTimerManager::Clock> gClock{nullptr};
constinit std::atomic<WB_WinTimerManager::Waker> gWaker{nullptr};
// The earliest due time in ms of the manager's clock, UINT64_MAX for none.
constinit std::atomic<uint64_t> gNextDue{UINT64_MAX};
constexpr uint64_t kNanosecondsPerMs = 1000000;

uint64_t CounterMilliseconds()
{
    // The counter counts nanoseconds here; a constant divisor is a
    // multiplication, and this runs at every timer operation.
    constexpr uint64_t kNanosecondCounts = 1000000;
    uint64_t countsPerMs = Sys::GetCountsPerMs();
    uint64_t counts = Sys::GetCounter();
    return countsPerMs == kNanosecondCounts ? counts / kNanosecondCounts : counts / countsPerMs;
}

} // namespace

WB_WinTimerManager WB_WinTimerManager::sInstance;

WB_WinTimerManager::WB_WinTimerManager()
{
    gValid.store(true);
}

WB_WinTimerManager::~WB_WinTimerManager()
{
    gValid.store(false);
    // Every timer is stopped or destroyed before the process ends.
    KO_ASSERT(mTimers.size() == 0, mTimers.size());
}

WB_WinTimerManager& WB_WinTimerManager::Instance()
{
    KO_ASSERT(IsValid(), 0);
    return sInstance;
}

bool WB_WinTimerManager::IsValid()
{
    return gValid.load();
}

void WB_WinTimerManager::SetClock(Clock clock)
{
    gClock.store(clock);
}

void WB_WinTimerManager::SetWaker(Waker waker)
{
    gWaker.store(waker);
}

uint64_t WB_WinTimerManager::NextDueNanoseconds()
{
    const uint64_t due = gNextDue.load();
    if (due == UINT64_MAX)
        return UINT64_MAX;
    // The counter clock's milliseconds are whole ones of the monotonic clock.
    if (gClock.load(std::memory_order_relaxed) || Sys::GetCountsPerMs() != kNanosecondsPerMs)
        return 0;
    return due > UINT64_MAX / kNanosecondsPerMs ? UINT64_MAX : due * kNanosecondsPerMs;
}

void WB_WinTimerManager::PublishNextDue()
{
    gNextDue.store(mTimers.empty() ? UINT64_MAX : mTimers.begin()->first);
}

uint64_t WB_WinTimerManager::Now()
{
    Clock clock = gClock.load(std::memory_order_relaxed);
    return clock ? clock() : CounterMilliseconds();
}

void WB_WinTimerManager::Insert(WB_WinAppTimer* timer, uint64_t due)
{
    // A timer has at most one entry (note 1).
    KO_ASSERT(!timer->mArmed, timer->mTimerId);
    if (timer->mNode.empty()) {
        timer->mEntry = mTimers.emplace(due, timer);
    } else {
        timer->mNode.key() = due;
        timer->mEntry = mTimers.insert(std::move(timer->mNode));
    }
    timer->mArmed = true;
    timer->mSequence = mNextSequence++;
    // A new earliest due time: whoever sleeps until the old one looks again.
    if (timer->mEntry == mTimers.begin()) {
        PublishNextDue();
        if (Waker waker = gWaker.load())
            waker(NextDueNanoseconds());
    }
}

void WB_WinTimerManager::Remove(WB_WinAppTimer* timer)
{
    if (!timer->mArmed)
        return;
    const bool first = timer->mEntry == mTimers.begin();
    timer->mNode = mTimers.extract(timer->mEntry);
    timer->mArmed = false;
    // A later earliest due time: a sleeper wakes once for nothing at most.
    if (first)
        PublishNextDue();
}

void WB_WinTimerManager::ProcessDueTimers()
{
    ProcessDueTimers(Now());
}

void WB_WinTimerManager::ProcessDueTimers(uint64_t now)
{
    if (now == mLastProcessing)
        return;
    mLastProcessing = now;
    // Entries made from here on belong to later rounds (note 2).
    const uint64_t roundStart = mNextSequence;
    while (!mTimers.empty()) {
        auto first = mTimers.begin();
        WB_WinAppTimer* timer = first->second;
        if (first->first > now || timer->mSequence >= roundStart)
            break;
        Remove(timer);
        timer->Expire(*this, now);
    }
}

// Notes
// 1. Start takes a running or periodic timer out before it arms it again,
//    and only a periodic timer re-arms itself at expiry, so each timer has at
//    most one entry. The timer keeps that entry's position, and the node
//    between runs: removal needs no walk and a restart no allocation.
// 2. A periodic timer re-arms itself at now + timeout while the round runs.
//    With timeout 0 that entry is due again at once, and a round that took
//    it would never end (and would hold the lock for ever). Entries made
//    during a round therefore wait for a later round. They sort behind every
//    entry that was due before the round (equal due times keep insertion
//    order), so the round can stop at the first one it meets.
