// Application timers on the driven clock: runs and stale expiries, the order
// of equal due times, zero and periodic time-outs, and the stops on misuse.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Sys_Signals.h"
#include "TimerTestSupport.h"
#include "WB_WinAppTimer.h"

namespace {

using timertest::AsExpiry;

class WinAppTimerTest : public timertest::DrivenClockTest
{
protected:
    // The one expiry now queued; the test owns it.
    std::unique_ptr<OseBaseMessage, void (*)(OseBaseMessage*)> TakeOne()
    {
        std::vector<OseBaseMessage*> blocks = timertest::TakeQueued();
        EXPECT_EQ(blocks.size(), 1u);
        for (size_t i = 1; i < blocks.size(); ++i)
            Sys::FreeMsg(&blocks[i]);
        return {blocks.empty() ? nullptr : blocks[0], [](OseBaseMessage* m) { Sys::FreeMsg(&m); }};
    }
};

TEST_F(WinAppTimerTest, ExpiryCarriesTheRunAndTheOwnersWords)
{
    WB_WinAppTimer timer;
    EXPECT_TRUE(timer.Create(me));
    timer.Start(100, false, 7, 0xAAAA, 0xBBBB);
    Tick(99);
    EXPECT_TRUE(Expiries().empty());
    Tick(1);
    auto msg = TakeOne();
    ASSERT_TRUE(msg);
    const WB_TimerExpiryMsg& expiry = AsExpiry(msg.get());
    EXPECT_EQ(expiry.head.messageLength, 36u);
    EXPECT_EQ(expiry.head.receiver, me);
    EXPECT_EQ(expiry.head.sender, me); // fired on the thread that processed it
    EXPECT_EQ(expiry.timerId, 7u);
    EXPECT_EQ(expiry.timer, timer.GetHandle());
    EXPECT_EQ(expiry.runId, timer.GetRunId());
    EXPECT_EQ(expiry.userWord1, 0xAAAAu);
    EXPECT_EQ(expiry.userWord2, 0xBBBBu);
    // A one-shot timer keeps its run, so its expiry stays valid; it does not fire again.
    EXPECT_TRUE(timer.IsOwnTimeout(msg.get()));
    Tick(1000);
    EXPECT_TRUE(Expiries().empty());
}

TEST_F(WinAppTimerTest, RestartBeforeExpiryGivesOneValidExpiry)
{
    WB_WinAppTimer timer;
    timer.Create(me);
    timer.Start(100, false, 1, 0, 0);
    Tick(50);
    timer.Start(100, false, 1, 0, 0); // now due at +150
    Tick(60);
    EXPECT_TRUE(Expiries().empty());
    Tick(40);
    auto msg = TakeOne();
    ASSERT_TRUE(msg);
    EXPECT_TRUE(timer.IsOwnTimeout(msg.get()));
    Tick(500);
    EXPECT_TRUE(Expiries().empty());
}

TEST_F(WinAppTimerTest, QueuedExpiryIsStaleAfterRestartOrStop)
{
    WB_WinAppTimer timer;
    timer.Create(me);
    timer.Start(10, false, 1, 0, 0);
    Tick(10);
    auto first = TakeOne();
    timer.Start(10, false, 1, 0, 0);
    EXPECT_FALSE(timer.IsOwnTimeout(first.get()));
    Tick(10);
    auto second = TakeOne();
    EXPECT_TRUE(timer.IsOwnTimeout(second.get()));
    timer.Stop();
    EXPECT_FALSE(timer.IsOwnTimeout(second.get()));
    EXPECT_FALSE(timer.IsRunning());
    Tick(100);
    EXPECT_TRUE(Expiries().empty());
}

TEST_F(WinAppTimerTest, ExpiryQueuedBeforeAStopStaysStaleInLaterRuns)
{
    // Stop, release and rebind, and a restart each end the run whose expiry
    // is still queued; no later run may take it for its own.
    enum class End { Stop, ReleaseAndCreate, Restart };
    for (End end : {End::Stop, End::ReleaseAndCreate, End::Restart}) {
        WB_WinAppTimer timer;
        timer.Create(me);
        timer.Start(10, false, 1, 0, 0);
        Tick(10);
        auto queuedBefore = TakeOne();
        ASSERT_TRUE(queuedBefore);
        ASSERT_TRUE(timer.IsOwnTimeout(queuedBefore.get()));
        const uint32_t oldRun = timer.GetRunId();
        if (end == End::Stop) {
            timer.Stop();
            EXPECT_FALSE(timer.IsOwnTimeout(queuedBefore.get()));
        } else if (end == End::ReleaseAndCreate) {
            timer.Release();
            timer.Create(me);
            EXPECT_FALSE(timer.IsOwnTimeout(queuedBefore.get()));
        }
        for (int run = 0; run < 3; ++run) {
            timer.Start(10, run % 2 == 1, 1, 0, 0);
            EXPECT_TRUE(timer.IsRunning());
            EXPECT_NE(timer.GetRunId(), oldRun);
            EXPECT_FALSE(timer.IsOwnTimeout(queuedBefore.get()))
                << static_cast<int>(end) << " run " << run;
            timer.Stop();
            EXPECT_FALSE(timer.IsRunning());
        }
    }
}

TEST_F(WinAppTimerTest, ExpiryOfAnotherTimerIsNotOwn)
{
    // Both timers are in their first run, so their run ids are equal.
    WB_WinAppTimer a, b;
    a.Create(me);
    b.Create(me);
    a.Start(5, false, 1, 0, 0);
    b.Start(50, false, 2, 0, 0);
    Tick(5);
    auto ofA = TakeOne();
    ASSERT_EQ(a.GetRunId(), b.GetRunId());
    EXPECT_TRUE(a.IsOwnTimeout(ofA.get()));
    EXPECT_FALSE(b.IsOwnTimeout(ofA.get()));
    b.Stop();
}

TEST_F(WinAppTimerTest, EqualDueTimesFireInStartOrder)
{
    WB_WinAppTimer t[4];
    for (auto& timer : t)
        timer.Create(me);
    t[0].Start(100, false, 0, 0, 0);
    t[1].Start(100, false, 1, 0, 0);
    Advance(40);
    t[2].Start(60, false, 2, 0, 0); // same due time, started later
    t[3].Start(60, false, 3, 0, 0);
    t[0].Start(60, false, 0, 0, 0); // a restart goes behind the others
    Tick(60);
    const auto& fired = Expiries();
    ASSERT_EQ(fired.size(), 4u);
    const uint32_t order[] = {1, 2, 3, 0};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(AsExpiry(fired[i]).timerId, order[i]) << i;
}

TEST_F(WinAppTimerTest, ZeroTimeoutFiresInsideStart)
{
    WB_WinAppTimer a, b;
    a.Create(me);
    b.Create(me);
    a.Start(0, false, 1, 0, 0);
    EXPECT_EQ(Expiries().size(), 1u);
    // Due timers were processed in this millisecond already: the next
    // processing fires it.
    b.Start(0, false, 2, 0, 0);
    EXPECT_TRUE(Expiries().empty());
    Tick(1);
    ASSERT_EQ(Expiries().size(), 1u);
    EXPECT_EQ(AsExpiry(queued[0]).timerId, 2u);
}

TEST_F(WinAppTimerTest, PeriodicTimerKeepsItsRunAndSkipsMissedPeriods)
{
    WB_WinAppTimer timer;
    timer.Create(me);
    timer.Start(100, true, 9, 0, 0);
    const uint32_t run = timer.GetRunId();
    for (int period = 0; period < 5; ++period) {
        Tick(50);
        EXPECT_TRUE(Expiries().empty());
        Tick(50);
        ASSERT_EQ(Expiries().size(), 1u) << period;
        EXPECT_EQ(AsExpiry(queued[0]).runId, run);
        EXPECT_TRUE(timer.IsOwnTimeout(queued[0]));
    }
    // A round 350 ms late gives one expiry, and the next is due 100 ms after it.
    Tick(350);
    EXPECT_EQ(Expiries().size(), 1u);
    Tick(99);
    EXPECT_TRUE(Expiries().empty());
    Tick(1);
    EXPECT_EQ(Expiries().size(), 1u);
    timer.Stop();
    Tick(1000);
    EXPECT_TRUE(Expiries().empty());
}

TEST_F(WinAppTimerTest, PeriodicZeroTimeoutFiresOncePerRound)
{
    WB_WinAppTimer timer, other;
    timer.Create(me);
    other.Create(me);
    timer.Start(0, true, 1, 0, 0); // fires once here, then waits for the next round
    EXPECT_EQ(Expiries().size(), 1u);
    other.Start(3, false, 2, 0, 0);
    for (int round = 1; round <= 3; ++round) {
        Tick(1);
        const auto& fired = Expiries();
        // The other timer still gets its turn in its round.
        ASSERT_EQ(fired.size(), round == 3 ? 2u : 1u) << round;
        EXPECT_EQ(AsExpiry(fired[0]).timerId, 1u);
        if (round == 3) {
            EXPECT_EQ(AsExpiry(fired[1]).timerId, 2u);
        }
    }
    timer.Stop();
}

TEST_F(WinAppTimerTest, DestroyedOrReleasedTimersNeverFire)
{
    {
        WB_WinAppTimer armed;
        armed.Create(me);
        armed.Start(10, true, 1, 0, 0);
    }
    WB_WinAppTimer released;
    released.Create(me);
    released.Start(10, false, 2, 0, 0);
    released.Release();
    EXPECT_EQ(released.GetTargetTask(), 0u);
    Tick(100);
    EXPECT_TRUE(Expiries().empty());
    EXPECT_TRUE(released.Create(me)); // unbound again
}

class WinAppTimerDeathTest : public WinAppTimerTest
{
protected:
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        WinAppTimerTest::SetUp();
    }
};

TEST_F(WinAppTimerDeathTest, MisuseStops)
{
    WB_WinAppTimer timer;
    EXPECT_EXIT(timer.Start(10, false, 0x42, 0, 0), testing::ExitedWithCode(0x42),
                "Condition: \\(mTargetTask\\)");
    timer.Create(0x1234567);
    EXPECT_EXIT(timer.Create(me), testing::ExitedWithCode(0x67),
                "Condition: \\(mTargetTask==0\\)");
}

TEST_F(WinAppTimerDeathTest, TimersLeftAtExitStop)
{
    EXPECT_EXIT(
        {
            auto* leaked = new WB_WinAppTimer;
            leaked->Create(me);
            leaked->Start(1000, false, 1, 0, 0);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "Condition: \\(mTimers.size\\(\\) == 0\\)");
}

} // namespace

namespace {

std::vector<uint64_t> gWakes;
void NoteWake(uint64_t dueNs)
{
    gWakes.push_back(dueNs);
}

uint64_t MonotonicNs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

// What the tick's timer sleeps until: the earliest due time on the counter
// clock, told to the waker only when a timer is armed ahead of every other.
TEST(WinTimerManagerNextDue, FollowsTheEarliestTimerAndWakesForANewOne)
{
    constexpr uint64_t ms = 1000000;
    const uint32_t me = Sys::CurrentThreadId();
    WB_WinTimerManager::SetWaker(&NoteWake);
    gWakes.clear();
    EXPECT_EQ(WB_WinTimerManager::NextDueNanoseconds(), UINT64_MAX);
    WB_WinAppTimer late, early, middle;
    for (WB_WinAppTimer* timer : {&late, &early, &middle})
        timer->Create(me);
    struct Case
    {
        WB_WinAppTimer* timer;
        uint32_t timeoutMs;
        bool wakes;
    };
    const Case cases[] = {{&late, 50000, true}, {&early, 10000, true}, {&middle, 30000, false}};
    uint64_t earliest = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        const uint64_t before = MonotonicNs();
        c.timer->Start(c.timeoutMs, false, 1, 0, 0);
        const uint64_t after = MonotonicNs();
        if (c.wakes) {
            ASSERT_EQ(gWakes.size(), 1u);
            EXPECT_GE(gWakes[0] + ms, before + c.timeoutMs * ms);
            EXPECT_LE(gWakes[0], after + c.timeoutMs * ms);
            earliest = gWakes[0];
        } else {
            EXPECT_TRUE(gWakes.empty());
        }
        EXPECT_EQ(WB_WinTimerManager::NextDueNanoseconds(), earliest);
        gWakes.clear();
    }
    early.Stop(); // the middle one is the earliest now; no wake for a later time
    const uint64_t next = WB_WinTimerManager::NextDueNanoseconds();
    EXPECT_GE(next, earliest + 20000 * ms);
    EXPECT_LT(next, earliest + 21000 * ms);
    EXPECT_TRUE(gWakes.empty());
    // A replaced clock's times mean nothing to the monotonic clock: tick at
    // every period.
    WB_WinTimerManager::SetClock(&timertest::DrivenNow);
    EXPECT_EQ(WB_WinTimerManager::NextDueNanoseconds(), 0u);
    WB_WinTimerManager::SetClock(nullptr);
    late.Stop();
    middle.Stop();
    EXPECT_EQ(WB_WinTimerManager::NextDueNanoseconds(), UINT64_MAX);
    WB_WinTimerManager::SetWaker(nullptr);
    late.Release();
    early.Release();
    middle.Release();
}
