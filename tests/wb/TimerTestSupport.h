// Helpers of the timer tests: a clock the test moves forward, and the
// messages that timers left in the test thread's queue.
#ifndef WB_TIMER_TEST_SUPPORT_H
#define WB_TIMER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_ThreadQueue.h"
#include "WB_WinAppTimer.h"
#include "WB_WinTimerManager.h"

namespace timertest {

// Driven time in ms. It only moves forward, also from one test to the next,
// so the manager never sees a time it has processed already.
inline std::atomic<uint64_t> gNow{1000000};
inline uint64_t DrivenNow()
{
    return gNow.load();
}

// Messages queued for the calling thread, taken without waiting: timers fire
// on the thread that processes them, so in these tests they are queued
// before the timer call returns.
inline std::vector<OseBaseMessage*> TakeQueued()
{
    std::vector<OseBaseMessage*> blocks;
    WB_Msg msg;
    while (WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true))
        blocks.push_back(reinterpret_cast<OseBaseMessage*>(msg.wParam));
    return blocks;
}

inline void FreeAll(std::vector<OseBaseMessage*>& blocks)
{
    for (OseBaseMessage*& block : blocks)
        Sys::FreeMsg(&block);
    blocks.clear();
}

inline const WB_TimerExpiryMsg& AsExpiry(const OseBaseMessage* msg)
{
    return *reinterpret_cast<const WB_TimerExpiryMsg*>(msg);
}

// Installs the driven clock; the test thread is the target task.
class DrivenClockTest : public testing::Test
{
protected:
    void SetUp() override
    {
        WB_WinTimerManager::SetClock(&DrivenNow);
        Advance(1); // a millisecond of its own for each test
        FreeAll(queued);
        queued = TakeQueued();
        FreeAll(queued);
    }
    void TearDown() override
    {
        FreeAll(queued);
        std::vector<OseBaseMessage*> rest = TakeQueued();
        FreeAll(rest);
        WB_WinTimerManager::SetClock(nullptr);
    }

    static void Advance(uint64_t ms) { gNow += ms; }

    // One tick: the clock moves on and due timers are processed, as the
    // tick task does.
    static void Tick(uint64_t ms)
    {
        Advance(ms);
        WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
        manager.Lock();
        manager.ProcessDueTimers();
        manager.Unlock();
    }

    // The expiries queued since the last call; earlier ones are freed.
    const std::vector<OseBaseMessage*>& Expiries()
    {
        FreeAll(queued);
        queued = TakeQueued();
        for (OseBaseMessage* msg : queued)
            EXPECT_EQ(msg->sig_no, SysSig::TimerExpiry);
        return queued;
    }

    const uint32_t me = Sys::CurrentThreadId();
    std::vector<OseBaseMessage*> queued;
};

} // namespace timertest

#endif
