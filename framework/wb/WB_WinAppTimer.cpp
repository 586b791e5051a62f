// Application timers owned by one task, delivered as expiry messages.
#include "WB_WinAppTimer.h"

#include <atomic>

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "WB_WinTimerManager.h"

KO_INIT_GLOBAL_DATA

namespace {

// Handles are never reused within a run of the process (they wrap after 2^32
// timers, skipping 0), so an expiry names its timer unambiguously.
uint32_t NewHandle()
{
    static constinit std::atomic<uint32_t> last{0};
    uint32_t handle;
    do {
        handle = last.fetch_add(1) + 1;
    } while (handle == 0);
    return handle;
}

// Holds the manager's lock for a scope.
class Guard
{
public:
    explicit Guard(WB_WinTimerManager& manager) : iManager(manager) { iManager.Lock(); }
    ~Guard() { iManager.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    WB_WinTimerManager& iManager;
};

} // namespace

WB_WinAppTimer::WB_WinAppTimer() : mHandle(NewHandle()) {}

WB_WinAppTimer::~WB_WinAppTimer()
{
    if (WB_WinTimerManager::IsValid())
        Release();
    else
        mTargetTask = 0;
}

bool WB_WinAppTimer::Create(uint32_t targetTask)
{
    // A timer serves one task for its whole life.
    Guard guard(WB_WinTimerManager::Instance());
    KO_ASSERT(mTargetTask==0, mTargetTask.load());
    mTargetTask = targetTask;
    return true;
}

void WB_WinAppTimer::Start(uint32_t timeoutMs, bool periodic, uint32_t timerId,
                           uint32_t userWord1, uint32_t userWord2)
{
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    Guard guard(manager);
    uint64_t now = WB_WinTimerManager::Now();
    if (mPeriodic || mRunning)
        manager.Remove(this);
    // Expiries need a task to go to.
    KO_ASSERT(mTargetTask, timerId);
    mPeriodic = periodic ? 1 : 0;
    mTimerId = timerId;
    mUserWord1 = userWord1;
    mUserWord2 = userWord2;
    mTimeout = timeoutMs;
    if (++mRunId == 0)
        mRunId = 1;
    mRunning = true;
    manager.Insert(this, now + timeoutMs);
    manager.ProcessDueTimers(now);
}

void WB_WinAppTimer::Stop()
{
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    Guard guard(manager);
    mRunning = false; // the run id stays: the next run takes a new one (note 1)
    manager.Remove(this);
    manager.ProcessDueTimers();
}

void WB_WinAppTimer::Release()
{
    WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
    Guard guard(manager);
    mRunning = false;
    manager.Remove(this);
    mTargetTask = 0;
    manager.ProcessDueTimers();
}

bool WB_WinAppTimer::IsOwnTimeout(const OseBaseMessage* msg) const
{
    return msg && msg->sig_no == SysSig::TimerExpiry && IsOwnExpiry(msg);
}

bool WB_WinAppTimer::IsOwnExpiry(const OseBaseMessage* msg) const
{
    // An expiry block by its length, under the expiry's signal or the event
    // it carries.
    if (!msg || msg->messageLength < sizeof(WB_TimerExpiryMsg) ||
        (msg->sig_no != SysSig::TimerExpiry && msg->sig_no != mTimerId))
        return false;
    const auto* expiry = reinterpret_cast<const WB_TimerExpiryMsg*>(msg);
    // Run ids count per timer, so the expiry must also name this timer.
    return mRunning && expiry->timer == mHandle && expiry->runId == mRunId;
}

void WB_WinAppTimer::Expire(WB_WinTimerManager& manager, uint64_t now)
{
    if (mTargetTask == 0 || !mRunning)
        return;
    OseBaseMessage* msg = Sys::AllocMsg(sizeof(WB_TimerExpiryMsg), SysSig::TimerExpiry);
    auto* expiry = reinterpret_cast<WB_TimerExpiryMsg*>(msg);
    expiry->timerId = mTimerId;
    expiry->timer = mHandle;
    expiry->runId = mRunId;
    expiry->userWord1 = mUserWord1;
    expiry->userWord2 = mUserWord2;
    Sys::Send(&msg, Sys::CurrentThreadId(), mTargetTask);
    // A late round delays the following expiries; missed periods are not
    // made up. A one-shot timer keeps its run id, so the expiry just sent
    // passes IsOwnTimeout.
    if (mPeriodic)
        manager.Insert(this, now + mTimeout);
}

// Notes
// 1. An expiry may wait in the task's queue long after its timer was stopped
//    or restarted. Were the run id set back to 0 at a stop, the next start
//    would take run id 1 again, and an expiry queued before the stop would
//    pass as one of the new run. The run id therefore only ever counts up
//    (2^32 starts before an id comes back), and whether the timer runs is
//    kept apart from it.
