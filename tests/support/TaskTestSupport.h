// What the tests that start tasks through the task manager share: waiting
// for one signal on the test thread, stopping every started task in order
// (Shutdown request, its confirmation, the end of the thread), a task that
// hands everything on to the test thread, and the timer manager's driven
// clock.
#ifndef TASK_TEST_SUPPORT_H
#define TASK_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstdint>

#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"
#include "WB_WinTimerManager.h"

// The next message of the calling thread with signal `sig` within ten
// seconds (others are freed); null when none came.
inline OseBaseMessage* TaskTestReceiveSignal(uint32_t sig)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 ||
            !WB_WaitMessage(WB_WM_TIMER, WB_WM_SOCKET_DIRECT, static_cast<uint32_t>(left.count())))
            return nullptr;
        OseBaseMessage* msg = Sys::Receive();
        if (msg->sig_no == sig)
            return msg;
        Sys::FreeMsg(&msg);
    }
}

// Stops every task the task manager started, in order.
inline void TaskTestStopAll()
{
    while (TOS_Task* task = WB_TaskManager::TakeNextTask()) {
        WB_ThreadHandle thread = task->GetThreadHandle();
        OseBaseMessage* request = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
        Sys::Send(&request, Sys::CurrentThreadId(), task->GetThreadId());
        OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::ShutdownConfirm);
        Sys::FreeMsg(&confirm);
        thread.Wait();
    }
}

// A task that hands everything it receives on to the thread `test` (the
// sender field then names the forwarder); it ends with its Shutdown.
class TaskTestForwarder : public TOS_Task
{
public:
    explicit TaskTestForwarder(uint32_t test) : iTest(test) {}
    void Run() override
    {
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == SysSig::ShutdownRequest) {
                Dispatch(&msg);
                return;
            }
            Sys::Send(&msg, Sys::CurrentThreadId(), iTest);
        }
    }

private:
    uint32_t iTest;
};

// The timer manager's clock driven by the test: Install makes it the
// manager's clock, Advance moves it on and fires what is due, Remove gives
// the manager its counter clock back. The test thread moves it while the
// tasks' timers read it on theirs.
class TaskTestClock
{
public:
    static std::atomic<uint64_t>& Now()
    {
        static std::atomic<uint64_t> now{1000};
        return now;
    }
    static void Install() { WB_WinTimerManager::SetClock([] { return Now().load(); }); }
    static void Remove() { WB_WinTimerManager::SetClock(nullptr); }
    static void Advance(uint64_t ms)
    {
        Now() += ms;
        WB_WinTimerManager& timers = WB_WinTimerManager::Instance();
        timers.Lock();
        timers.ProcessDueTimers();
        timers.Unlock();
    }
};

#endif
