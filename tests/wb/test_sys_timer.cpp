// The system's periodic timers: multimedia-timer callbacks on their own
// thread, and window-timer ticks in the window thread's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <condition_variable>
#include <mutex>

#include "Sys.h"
#include "TestSupport.h"
#include "WB_SysTimer.h"
#include "WB_Window.h"

namespace {

// Counts the callbacks of one timer and notes any that comes after its kill.
struct Counter
{
    void Tick(uint32_t timerId)
    {
        std::lock_guard<std::mutex> guard(mutex);
        ++ticks;
        lastId = timerId;
        lateTick = lateTick || killed;
        changed.notify_all();
    }
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= count; });
    }
    void MarkKilled()
    {
        std::lock_guard<std::mutex> guard(mutex);
        killed = true;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;
    uint32_t lastId = 0;
    bool killed = false;
    bool lateTick = false;
};

void CountTick(uint32_t timerId, uintptr_t user)
{
    reinterpret_cast<Counter*>(user)->Tick(timerId);
}

void KillSelf(uint32_t timerId, uintptr_t user)
{
    WB_TimeKillEvent(timerId);
    reinterpret_cast<Counter*>(user)->Tick(timerId);
}

TEST(SysTimer, MultimediaTimerTicksUntilKilled)
{
    Counter killedOne, witness;
    uint32_t id = WB_TimeSetEvent(2, &CountTick, reinterpret_cast<uintptr_t>(&killedOne));
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(killedOne.WaitFor(3));
    EXPECT_TRUE(WB_TimeKillEvent(id));
    killedOne.MarkKilled();
    // While a second timer ticks on, the killed one stays silent.
    uint32_t other = WB_TimeSetEvent(2, &CountTick, reinterpret_cast<uintptr_t>(&witness));
    ASSERT_NE(other, id);
    ASSERT_TRUE(witness.WaitFor(10));
    EXPECT_TRUE(WB_TimeKillEvent(other));
    EXPECT_FALSE(killedOne.lateTick);
    EXPECT_EQ(killedOne.lastId, id);
    EXPECT_FALSE(WB_TimeKillEvent(id));
}

TEST(SysTimer, CallbackMayKillItsOwnTimer)
{
    Counter counter;
    uint32_t id = WB_TimeSetEvent(1, &KillSelf, reinterpret_cast<uintptr_t>(&counter));
    ASSERT_TRUE(counter.WaitFor(1));
    EXPECT_FALSE(WB_TimeKillEvent(id));
}

TEST(SysTimer, PeriodOutsideTheDeviceRangeIsRefused)
{
    WB_TimeCaps narrow{5, 100};
    WB_TimeSetDevCaps(&narrow);
    WB_TimeCaps caps{};
    EXPECT_EQ(WB_TimeGetDevCaps(caps), 0u);
    EXPECT_EQ(caps.wPeriodMin, 5u);
    Counter counter;
    for (uint32_t period : {4u, 101u})
        EXPECT_EQ(WB_TimeSetEvent(period, &CountTick, reinterpret_cast<uintptr_t>(&counter)), 0u);
    WB_TimeSetDevCaps(nullptr);
    WB_TimeGetDevCaps(caps);
    EXPECT_LE(caps.wPeriodMin, 2u);
    EXPECT_GE(caps.wPeriodMax, 15u);
}

// A due timer: ticks counted as above, the due time set by the test.
struct DueCounter : Counter
{
    std::atomic<uint64_t> due{UINT64_MAX};
};

uint64_t DueOf(uintptr_t user)
{
    return reinterpret_cast<DueCounter*>(user)->due.load();
}

uint64_t MonotonicNs(std::chrono::steady_clock::duration ahead = {})
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     (std::chrono::steady_clock::now() + ahead).time_since_epoch())
                                     .count());
}

int TicksOf(Counter& counter)
{
    std::lock_guard<std::mutex> guard(counter.mutex);
    return counter.ticks;
}

// It sleeps while nothing is due, ticks at every period while something is
// (never faster), and at a due time ahead not before it.
TEST(SysTimer, DueTimerTicksOnlyWhenSomethingIsDue)
{
    DueCounter counter;
    const auto user = reinterpret_cast<uintptr_t>(&counter);
    uint32_t id = WB_TimeSetDueEvent(2, &CountTick, &DueOf, user);
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A plain 2 ms timer would have ticked about 150 times.
    EXPECT_EQ(TicksOf(counter), 0);

    // Due now: a tick per period.
    // The clock starts before the wake: the first tick may come before the
    // wake returns.
    counter.due = 0;
    const auto begun = std::chrono::steady_clock::now();
    WB_TimeWakeEvent(id, 0);
    ASSERT_TRUE(counter.WaitFor(10));
    const auto spent = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(spent, std::chrono::milliseconds(17)); // ten ticks, nine periods apart at least

    // Due 80 ms ahead: nothing before.
    counter.due = MonotonicNs(std::chrono::milliseconds(80));
    const int before = TicksOf(counter) + 1; // one may be under way
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_LE(TicksOf(counter), before);
    ASSERT_TRUE(counter.WaitFor(before + 1));
    EXPECT_GE(MonotonicNs(), counter.due.load());
    EXPECT_TRUE(WB_TimeKillEvent(id));
}

// A due time that moves earlier wakes the sleeping timer at once (not at its
// longest idle sleep of a second); a wake for a time after its sleep, or for
// another timer, leaves it asleep.
TEST(SysTimer, DueTimerWakesForAnEarlierDueTime)
{
    DueCounter counter;
    uint32_t id = WB_TimeSetDueEvent(2, &CountTick, &DueOf, reinterpret_cast<uintptr_t>(&counter));
    ASSERT_NE(id, 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // asleep with nothing due
    WB_TimeWakeEvent(id + 1, 0);
    WB_TimeWakeEvent(id, MonotonicNs(std::chrono::seconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(TicksOf(counter), 0);

    counter.due = MonotonicNs(std::chrono::milliseconds(10));
    const auto begun = std::chrono::steady_clock::now();
    WB_TimeWakeEvent(id, counter.due.load());
    ASSERT_TRUE(counter.WaitFor(1));
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::milliseconds(600));
    counter.due = UINT64_MAX;
    EXPECT_TRUE(WB_TimeKillEvent(id));
    EXPECT_EQ(WB_TimeSetDueEvent(2, &CountTick, nullptr, 0), 0u);
}

TEST(SysTimer, WindowTimerTicksReachTheWindowThread)
{
    wbtest::DrainQueue();
    WB_RegisterClass("SysTimerTestWindow", WB_DefWindowProc);
    WB_HWND window = WB_CreateWindow("SysTimerTestWindow", "ticks");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WB_SetTimer(nullptr, 150302, 5), 0u);
    EXPECT_EQ(WB_SetTimer(window, 150302, 5), 150302u);
    const uint32_t selection[] = {1, 150302};
    for (int i = 0; i < 3; ++i) {
        OseBaseMessage* tick = wbtest::ReceiveWithin(selection);
        ASSERT_NE(tick, nullptr);
        EXPECT_EQ(tick->messageLength, 16u);
        Sys::FreeMsg(&tick);
        EXPECT_EQ(WB_SetTimer(window, 150302, 5), 150302u); // restart, as the tick task does
    }
    EXPECT_TRUE(WB_KillTimer(window, 150302));
    EXPECT_FALSE(WB_KillTimer(window, 150302));
    WB_DestroyWindow(window);
    wbtest::DrainQueue();
}

// Counts the window timer's ticks queued for the calling thread, taking them.
int TakeQueuedTicks(uint32_t timerId)
{
    int ticks = 0;
    WB_Msg msg;
    while (WB_PeekMessage(msg, WB_WM_TIMER, WB_WM_TIMER, true))
        ticks += msg.wParam == timerId ? 1 : 0;
    return ticks;
}

TEST(SysTimer, WindowTimerTicksDoNotPileUpForABusyThread)
{
    wbtest::DrainQueue();
    WB_RegisterClass("SysTimerTestWindow", WB_DefWindowProc);
    WB_HWND window = WB_CreateWindow("SysTimerTestWindow", "busy");
    ASSERT_NE(window, nullptr);
    const uint32_t kTimer = 4711;
    ASSERT_EQ(WB_SetTimer(window, kTimer, 1), kTimer);
    // The thread takes nothing from its queue while a second 1 ms timer
    // counts 40 periods: the window timer would have ticked as often.
    Counter clock;
    uint32_t clockId = WB_TimeSetEvent(1, &CountTick, reinterpret_cast<uintptr_t>(&clock));
    ASSERT_NE(clockId, 0u);
    ASSERT_TRUE(clock.WaitFor(40));
    WB_TimeKillEvent(clockId);
    // The kill waits for a tick under way, so the queue holds still while
    // it is counted: one tick, not one per period.
    ASSERT_TRUE(WB_KillTimer(window, kTimer));
    EXPECT_EQ(TakeQueuedTicks(kTimer), 1);
    // Taking the tick frees its place: the timer, set again under the same
    // id, queues its next tick.
    ASSERT_EQ(WB_SetTimer(window, kTimer, 1), kTimer);
    const uint32_t selection[] = {1, kTimer};
    OseBaseMessage* tick = wbtest::ReceiveWithin(selection);
    ASSERT_NE(tick, nullptr);
    Sys::FreeMsg(&tick);
    EXPECT_TRUE(WB_KillTimer(window, kTimer));
    WB_DestroyWindow(window);
    wbtest::DrainQueue();
}

} // namespace
