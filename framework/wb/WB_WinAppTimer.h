// WB_WinAppTimer: a one-shot or periodic application timer owned by one
// task. Each expiry arrives in the task's queue as a 36-byte message 100005
// (WB_TimerExpiryMsg); the task checks it with IsOwnTimeout, since an expiry
// queued before a stop or restart is stale. The running timers are kept and
// fired by the process-wide WB_WinTimerManager; every operation takes its lock.
#ifndef WB_WIN_APP_TIMER_H
#define WB_WIN_APP_TIMER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <type_traits>

#include "OseBaseMessage.h"

class WB_WinAppTimer;
class WB_WinTimerManager;

// The timer expiry message 100005. `timer` is the handle of the expired
// timer (WB_WinAppTimer::GetHandle): the field has 32 bits, so it carries a
// process-unique number rather than an address.
struct WB_TimerExpiryMsg
{
    OseBaseMessage head; // sig_no 100005, messageLength 36
    uint32_t timerId;    // chosen by the owner at Start
    uint32_t timer;      // handle of the timer that expired
    uint32_t runId;      // the run that expired
    uint32_t userWord1;
    uint32_t userWord2;
};
static_assert(sizeof(WB_TimerExpiryMsg) == 36 && std::is_standard_layout_v<WB_TimerExpiryMsg>);
static_assert(offsetof(WB_TimerExpiryMsg, timer) == 20 && offsetof(WB_TimerExpiryMsg, runId) == 24);

class WB_WinAppTimer
{
public:
    WB_WinAppTimer();
    // As Release; after the manager is gone only the target is cleared.
    virtual ~WB_WinAppTimer();
    WB_WinAppTimer(const WB_WinAppTimer&) = delete;
    WB_WinAppTimer& operator=(const WB_WinAppTimer&) = delete;

    // Binds the timer to the task that receives its expiries. Binding a bound
    // timer is a fatal assertion. Returns true.
    bool Create(uint32_t targetTask);

    // (Re)starts the timer: the first expiry is due `timeoutMs` from now, and
    // a periodic timer expires again every `timeoutMs` after each expiry.
    // Every start begins a new run, with a run id this timer has not used
    // before (run ids count on across stops), so expiries of earlier runs
    // fail IsOwnTimeout. A timeout of 0 expires within this call, unless due
    // timers were processed already in this millisecond. The timer must be bound.
    void Start(uint32_t timeoutMs, bool periodic, uint32_t timerId, uint32_t userWord1,
               uint32_t userWord2);
    // Stops the timer; expiries already queued become stale.
    void Stop();
    // Stops the timer and unbinds it.
    void Release();

    // True when `msg` is an expiry of this timer's current run; false for
    // every expiry while the timer is stopped.
    bool IsOwnTimeout(const OseBaseMessage* msg) const;
    // The same for an expiry whose signal the receiving task has replaced by
    // the event it carries (its timer id).
    bool IsOwnExpiry(const OseBaseMessage* msg) const;

    // Started and not stopped since (a one-shot timer stays running after
    // its expiry, so that the expiry passes IsOwnTimeout).
    bool IsRunning() const { return mRunning; }
    uint32_t GetTargetTask() const { return mTargetTask; }
    // The id of the current run, or of the last one while stopped; 0 before
    // the first start.
    uint32_t GetRunId() const { return mRunId; }
    uint32_t GetHandle() const { return mHandle; }

private:
    friend class WB_WinTimerManager;
    using Entries = std::multimap<uint64_t, WB_WinAppTimer*>;

    // Called by the manager when the timer is due, under its lock.
    void Expire(WB_WinTimerManager& manager, uint64_t now);

    // Bound and released under the manager's lock; read without it by the
    // owner (GetTargetTask), also while another thread releases the timer
    // at a stop.
    std::atomic<uint32_t> mTargetTask{0};
    uint32_t mRunId = 0; // counts on across stops; see note 1 in the source
    bool mRunning = false;
    uint32_t mTimeout = 0;
    uint8_t mPeriodic = 0;
    uint32_t mTimerId = 0;
    uint32_t mUserWord1 = 0;
    uint32_t mUserWord2 = 0;
    const uint32_t mHandle;

    // The manager's bookkeeping: the timer's one entry while armed, and the
    // entry's node kept between runs so that a restart allocates nothing.
    bool mArmed = false;
    uint64_t mSequence = 0;
    Entries::iterator mEntry;
    Entries::node_type mNode;
};

#endif
