// The tick task: a callback that never blocks, silence after the shutdown,
// the real task driving timers, and the stop for an unsuitable device.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Sys_Program.h"
#include "Sys_Signals.h"
#include "TestSupport.h"
#include "TimerTestSupport.h"
#include "WB_SysTimer.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"

namespace {

// Holds the timer manager's lock on a thread of its own until released.
class LockHolder
{
public:
    LockHolder()
        : iThread([this] {
              WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
              manager.Lock();
              std::unique_lock<std::mutex> lock(iMutex);
              iHeld = true;
              iChanged.notify_all();
              iChanged.wait(lock, [this] { return iRelease; });
              manager.Unlock();
          })
    {
        std::unique_lock<std::mutex> lock(iMutex);
        iChanged.wait(lock, [this] { return iHeld; });
    }
    ~LockHolder()
    {
        {
            std::lock_guard<std::mutex> guard(iMutex);
            iRelease = true;
        }
        iChanged.notify_all();
        iThread.join();
    }

private:
    std::mutex iMutex;
    std::condition_variable iChanged;
    bool iHeld = false;
    bool iRelease = false;
    std::thread iThread;
};

class TickCallbackTest : public timertest::DrivenClockTest
{
protected:
    void SetUp() override
    {
        DrivenClockTest::SetUp();
        task.SetThreadId(me); // wake-ups come to the test thread
        timer.Create(me);
        timer.Start(10, false, 1, 0, 0);
        Advance(10); // due, but nobody has processed it yet
    }
    void TearDown() override
    {
        timer.Stop();
        DrivenClockTest::TearDown();
    }
    void Tick() { WB_TickTask::TimerCallback(1, reinterpret_cast<uintptr_t>(&task)); }

    WB_TickTask task;
    WB_WinAppTimer timer;
};

TEST_F(TickCallbackTest, BusyLockGivesOneWakeUpPerTick)
{
    {
        LockHolder holder;
        for (int i = 0; i < 3; ++i)
            Tick();
        queued = timertest::TakeQueued();
    }
    ASSERT_EQ(queued.size(), 3u);
    for (OseBaseMessage* msg : queued) {
        EXPECT_EQ(msg->sig_no, SysSig::TickWakeUp);
        EXPECT_EQ(msg->messageLength, 16u);
        EXPECT_EQ(msg->receiver, me);
    }
    timertest::FreeAll(queued);
    // With the lock free the callback fires the due timer itself.
    Tick();
    queued = timertest::TakeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->sig_no, SysSig::TimerExpiry);
    EXPECT_NE(queued[0]->sender, 0u);
}

TEST_F(TickCallbackTest, CallbacksDoNothingAfterShutdown)
{
    OseBaseMessage* request = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
    request->sender = me;
    task.Shutdown(&request);
    EXPECT_EQ(request, nullptr);
    EXPECT_TRUE(task.IsGone());
    queued = timertest::TakeQueued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0]->sig_no, SysSig::ShutdownConfirm);
    timertest::FreeAll(queued);
    {
        LockHolder holder;
        Tick();
    }
    Tick();
    queued = timertest::TakeQueued();
    EXPECT_TRUE(queued.empty()); // neither a wake-up nor the due timer's expiry
}

// The voluntary context switches, so far, of the process's threads named
// after the tick task (its own and the timer threads it starts).
long TickTaskWakeUps()
{
    long total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "TickTask")
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::stol(line.substr(line.find(':') + 1));
        }
    }
    return total;
}

// The program's tick task, started as a task, fires timers on the real
// clock until it is shut down, and sleeps while none is armed.
TEST(TickTask, DrivesTimersUntilShutdown)
{
    const uint32_t me = Sys::CurrentThreadId();
    wbtest::DrainQueue();
    WB_TaskManager::AddTask(TOM_String("TickTask"), &gTickTask, &gTickTaskId, 0, 0x2000, true);
    WB_TaskManager::Start();
    ASSERT_NE(gTickTaskId, 0u);
    const uint32_t confirm[] = {2, SysSig::InitConfirm, SysSig::ShutdownConfirm};
    wbtest::SendSignal(SysSig::InitRequest, gTickTaskId);
    OseBaseMessage* reply = wbtest::ReceiveWithin(confirm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->sig_no, SysSig::InitConfirm);
    Sys::FreeMsg(&reply);

    // With no timer armed, the task and its timer threads sleep: neither
    // source of ticks wakes anyone (a 15 ms tick would wake them some 60
    // times).
    const long idleBefore = TickTaskWakeUps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(TickTaskWakeUps() - idleBefore, 6);

    WB_WinAppTimer timer;
    timer.Create(me);
    timer.Start(20, true, 3, 0, 0);
    const uint32_t expiry[] = {1, SysSig::TimerExpiry};
    for (int i = 0; i < 3; ++i) {
        OseBaseMessage* msg = wbtest::ReceiveWithin(expiry);
        ASSERT_NE(msg, nullptr);
        EXPECT_TRUE(timer.IsOwnTimeout(msg));
        EXPECT_NE(msg->sender, me); // fired by the tick machinery
        Sys::FreeMsg(&msg);
    }

    EXPECT_EQ(WB_TaskManager::TerminateTask(gTickTaskId), &gTickTask);
    reply = wbtest::ReceiveWithin(confirm);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->sig_no, SysSig::ShutdownConfirm);
    Sys::FreeMsg(&reply);

    // The timer stays armed, but no tick processes it any more: while an
    // independent timer ticks for a while, no expiry arrives.
    wbtest::DrainQueue();
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;
    struct Watch
    {
        std::mutex& mutex;
        std::condition_variable& changed;
        int& ticks;
    } watch{mutex, changed, ticks};
    uint32_t witness = WB_TimeSetEvent(
        5,
        [](uint32_t, uintptr_t user) {
            auto* w = reinterpret_cast<Watch*>(user);
            std::lock_guard<std::mutex> guard(w->mutex);
            ++w->ticks;
            w->changed.notify_all();
        },
        reinterpret_cast<uintptr_t>(&watch));
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= 12; }));
    }
    WB_TimeKillEvent(witness);
    EXPECT_EQ(wbtest::DrainQueue(), 0);
    timer.Stop();
}

// A device that cannot give the program's period stops the tick task at
// Run; the report names the period (rilk writes it to error.log).
TEST(TickTaskDeathTest, DeviceWithoutThePeriodStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        KoProgram program;
        WB_TimeCaps caps;
        const char* condition;
    };
    const Case cases[] = {
        {KoProgram::Vantor, {16, 1000}, "tc.wPeriodMin <= 15 && 15 <= tc.wPeriodMax"},
        {KoProgram::Vantor, {1, 14}, "tc.wPeriodMin <= 15 && 15 <= tc.wPeriodMax"},
        {KoProgram::Rilk, {3, 1000}, "tc.wPeriodMin <= 2 && 2 <= tc.wPeriodMax"},
    };
    namespace fs = std::filesystem;
    // The dying child runs this test again from its start, so the folder's
    // name must not depend on the process.
    const fs::path dir = fs::absolute("ticktask-death-report");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        fs::remove_all(dir);
        fs::create_directories(dir);
        EXPECT_EXIT(
            {
                fs::current_path(dir);
                KoSetProgram(c.program);
                WB_TimeSetDevCaps(&c.caps);
                WB_TickTask task;
                task.Run();
            },
            testing::ExitedWithCode(c.caps.wPeriodMin), "");
        std::string report;
        if (c.program == KoProgram::Rilk) {
            std::ifstream in(dir / "error.log");
            std::stringstream text;
            text << in.rdbuf();
            report = text.str();
            EXPECT_NE(report.find(std::string("Condition: (") + c.condition + ")"),
                      std::string::npos)
                << report;
        }
    }
    fs::remove_all(dir);
}

TEST(TickTaskDeathTest, VantorReportNamesThePeriod)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WB_TimeCaps caps{16, 1000};
    EXPECT_EXIT(
        {
            KoSetProgram(KoProgram::Vantor);
            WB_TimeSetDevCaps(&caps);
            WB_TickTask task;
            task.Run();
        },
        testing::ExitedWithCode(16),
        "Condition: \\(tc.wPeriodMin <= 15 && 15 <= tc.wPeriodMax\\)");
}

} // namespace
