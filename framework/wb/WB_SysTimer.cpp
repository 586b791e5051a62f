// Periodic timers on threads that sleep to absolute monotonic deadlines.
#include "WB_SysTimer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Sys_Global.h"
#include "WB_ThreadQueue.h"

KO_INIT_GLOBAL_DATA

namespace {

using SteadyClock = std::chrono::steady_clock; // CLOCK_MONOTONIC
using Milliseconds = std::chrono::milliseconds;

constexpr WB_TimeCaps kDeviceCaps{1, 1000000};

uint64_t NanosecondsOf(SteadyClock::time_point at)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

// The longest sleep of a ticker that has nothing due (note 2).
constexpr Milliseconds kLongestIdleSleep{1000};

// One periodic ticker: a thread that calls `tick` at every deadline, or,
// with `nextDue`, at the deadlines on or after the time it names (note 2).
// The thread shares the ticker's state, so it may outlive the ticker
// (note 1).
class Ticker
{
public:
    Ticker(uint32_t periodMs, std::function<void()> tick, std::function<uint64_t()> nextDue = {})
        : iShared(std::make_shared<Shared>())
    {
        iShared->period = Milliseconds(periodMs);
        iShared->deadline = SteadyClock::now() + iShared->period;
        iShared->tick = std::move(tick);
        iShared->nextDue = std::move(nextDue);
        iThread = std::thread([shared = iShared] { Loop(*shared); });
    }

    // Stops the thread; waits for a tick under way unless called from it.
    ~Ticker()
    {
        {
            std::lock_guard<std::mutex> guard(iShared->mutex);
            iShared->stop = true;
        }
        iShared->wake.notify_all();
        if (iThread.get_id() == std::this_thread::get_id())
            iThread.detach();
        else
            iThread.join();
    }

    // The next tick one new period from now.
    void Restart(uint32_t periodMs)
    {
        {
            std::lock_guard<std::mutex> guard(iShared->mutex);
            iShared->period = Milliseconds(periodMs);
            iShared->deadline = SteadyClock::now() + iShared->period;
        }
        iShared->wake.notify_all();
    }

    // Something falls due at `dueNs`: a ticker asleep past the grid point
    // on or after it looks again. One that sleeps until that very point
    // stays asleep: it ticks there anyway.
    void Wake(uint64_t dueNs)
    {
        {
            std::lock_guard<std::mutex> guard(iShared->mutex);
            const uint64_t sleepsUntil = NanosecondsOf(iShared->sleepsUntil);
            const auto period = static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(iShared->period).count());
            if (!iShared->nextDue || dueNs >= sleepsUntil || sleepsUntil - dueNs < period)
                return;
            iShared->recheck = true;
        }
        iShared->wake.notify_all();
    }

private:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        bool recheck = false;
        SteadyClock::duration period{};
        SteadyClock::time_point deadline;
        SteadyClock::time_point sleepsUntil;
        std::function<void()> tick;
        std::function<uint64_t()> nextDue;
    };

    // The deadline to sleep to: the next one, or with `nextDue` the first
    // on or after the time it names, at most the longest idle sleep away.
    static SteadyClock::time_point Target(const Shared& shared)
    {
        if (!shared.nextDue)
            return shared.deadline;
        // Both in nanoseconds of the monotonic clock, far from overflow. A
        // due time already past counts from now: after a long sleep the
        // deadline kept is stale, and a tick at it followed by one at the
        // next grid point would come twice within one period.
        const uint64_t due = std::max(shared.nextDue(), NanosecondsOf(SteadyClock::now()));
        const uint64_t deadlineNs = NanosecondsOf(shared.deadline);
        if (due <= deadlineNs)
            return shared.deadline;
        const uint64_t ahead = std::min<uint64_t>(
            due - deadlineNs, std::chrono::duration_cast<std::chrono::nanoseconds>(kLongestIdleSleep).count());
        const auto periods = (SteadyClock::duration(std::chrono::nanoseconds(ahead)) + shared.period -
                              SteadyClock::duration(1)) /
                             shared.period;
        return shared.deadline + periods * shared.period;
    }

    static void Loop(Shared& shared)
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        for (;;) {
            const SteadyClock::time_point deadline = shared.deadline;
            shared.recheck = false;
            const SteadyClock::time_point target = Target(shared);
            shared.sleepsUntil = target;
            shared.wake.wait_until(lock, target, [&] {
                return shared.stop || shared.deadline != deadline || shared.recheck;
            });
            if (shared.stop)
                return;
            if (shared.deadline != deadline || shared.recheck || SteadyClock::now() < target)
                continue; // restarted, something new due, or woken early
            // The next deadline one period on; periods missed by a late tick
            // are skipped.
            SteadyClock::time_point now = SteadyClock::now();
            shared.deadline = target + shared.period;
            if (shared.deadline <= now)
                shared.deadline += ((now - shared.deadline) / shared.period + 1) * shared.period;
            lock.unlock();
            shared.tick();
            lock.lock();
        }
    }

    std::shared_ptr<Shared> iShared;
    std::thread iThread;
};

struct Registry
{
    std::mutex mutex;
    WB_TimeCaps caps = kDeviceCaps;
    uint32_t lastEventId = 0;
    std::map<uint32_t, std::unique_ptr<Ticker>> events;
    std::map<std::pair<WB_HWND, uint32_t>, std::unique_ptr<Ticker>> windowTimers;
};

// Never destroyed: timer threads may still run at exit.
Registry& State()
{
    static Registry* registry = new Registry;
    return *registry;
}

// Takes an entry out under the lock; the ticker is stopped by the caller,
// outside the lock, since its tick may need the lock itself.
template <class Map, class Key>
std::unique_ptr<Ticker> TakeOut(Map& map, const Key& key)
{
    std::lock_guard<std::mutex> guard(State().mutex);
    auto it = map.find(key);
    if (it == map.end())
        return nullptr;
    std::unique_ptr<Ticker> ticker = std::move(it->second);
    map.erase(it);
    return ticker;
}

} // namespace

uint32_t WB_TimeGetDevCaps(WB_TimeCaps& caps)
{
    std::lock_guard<std::mutex> guard(State().mutex);
    caps = State().caps;
    return 0;
}

void WB_TimeSetDevCaps(const WB_TimeCaps* caps)
{
    std::lock_guard<std::mutex> guard(State().mutex);
    State().caps = caps ? *caps : kDeviceCaps;
}

namespace {

// Registers a new multimedia timer; `nextDue` null for a plain periodic one.
uint32_t AddEvent(uint32_t periodMs, WB_TimeCallback callback, WB_TimeNextDue nextDue, uintptr_t user)
{
    Registry& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    if (!callback || periodMs < state.caps.wPeriodMin || periodMs > state.caps.wPeriodMax)
        return 0;
    uint32_t id = ++state.lastEventId;
    if (id == 0)
        id = ++state.lastEventId;
    std::function<uint64_t()> due;
    if (nextDue)
        due = [nextDue, user] { return nextDue(user); };
    try {
        state.events[id] =
            std::make_unique<Ticker>(periodMs, [callback, id, user] { callback(id, user); }, std::move(due));
    } catch (const std::system_error&) {
        return 0;
    }
    return id;
}

} // namespace

uint32_t WB_TimeSetEvent(uint32_t periodMs, WB_TimeCallback callback, uintptr_t user)
{
    return AddEvent(periodMs, callback, nullptr, user);
}

uint32_t WB_TimeSetDueEvent(uint32_t periodMs, WB_TimeCallback callback, WB_TimeNextDue nextDue,
                            uintptr_t user)
{
    return nextDue ? AddEvent(periodMs, callback, nextDue, user) : 0;
}

void WB_TimeWakeEvent(uint32_t timerId, uint64_t dueNs)
{
    Registry& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto it = state.events.find(timerId);
    if (it != state.events.end())
        it->second->Wake(dueNs);
}

bool WB_TimeKillEvent(uint32_t timerId)
{
    std::unique_ptr<Ticker> ticker = TakeOut(State().events, timerId);
    return ticker != nullptr; // destroyed here, outside the lock
}

uint32_t WB_SetTimer(WB_HWND window, uint32_t id, uint32_t intervalMs)
{
    if (!window || id == 0)
        return 0;
    if (intervalMs == 0)
        intervalMs = 1;
    Registry& state = State();
    std::lock_guard<std::mutex> guard(state.mutex);
    auto& ticker = state.windowTimers[{window, id}];
    if (ticker) {
        ticker->Restart(intervalMs);
        return id;
    }
    uint32_t threadId = WB_GetWindowThreadId(window);
    try {
        ticker = std::make_unique<Ticker>(intervalMs, [threadId, id] {
            // At most one tick of the timer waits in the queue; a gone
            // thread loses its ticks.
            WB_PostTimerTick(threadId, id);
        });
    } catch (const std::system_error&) {
        state.windowTimers.erase({window, id});
        return 0;
    }
    return id;
}

bool WB_KillTimer(WB_HWND window, uint32_t id)
{
    std::unique_ptr<Ticker> ticker = TakeOut(State().windowTimers, std::make_pair(window, id));
    return ticker != nullptr;
}

// Notes
// 1. A callback may kill its own timer. Its thread cannot wait for itself, so
//    it is detached; it holds the ticker's shared state and ends as soon as
//    the callback returns and sees the stop flag.
// 2. A timer that ticks when something is due keeps the grid of its period
//    (start + k periods) and ticks at the first grid point on or after the
//    due time, never twice within one period: what it fires, it fires at the
//    very tick at which a plain periodic timer would have fired it, and an
//    idle process is not woken every period for nothing. A due time that
//    moves earlier while it sleeps reaches it through WB_TimeWakeEvent.
//    Even with nothing due it looks again after at most a second.
