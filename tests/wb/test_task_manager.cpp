// Tasks and the task manager: start order, suspension, look-up, the task of a
// thread, confirmations, task windows and task names in reports.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Sys.h"
#include "Sys_Debug.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "TestSupport.h"
#include "WB_TaskManager.h"
#include "WB_Window.h"

namespace {

using wbtest::ReceiveWithin;
using wbtest::SendSignal;

constexpr uint32_t kRunning = 900001;   // sent by Run when it begins
constexpr uint32_t kNameCheck = 900002; // ask a task to check its report name
constexpr uint32_t kNameChecked = 900003;

// Run fills this on the task's own thread, because what GetCurrentTask and CurrentThreadId return
// depends on the calling thread. The test thread can then check values it could not get by calling
// them itself.
struct RunningMsg : OseBaseMessage
{
    uint32_t currentTaskIsSelf;
    uint32_t threadId;
};

struct CountMsg : OseBaseMessage
{
    uint32_t mismatches;
};

// Reports to the test thread when it runs, answers name checks, and ends
// after the Shutdown request.
class ProbeTask : public TOS_Task
{
public:
    // The thread id is where Run sends its report. Tasks whose Run is never started are built with
    // 0.
    explicit ProbeTask(uint32_t reportTo) : iReportTo(reportTo) {}

    void Run() override
    {
        // Set before the report is sent, so a test that has received kRunning is sure to find iRan
        // true.
        iRan = true;
        auto* running = static_cast<RunningMsg*>(Sys::AllocMsg(sizeof(RunningMsg), kRunning));
        running->currentTaskIsSelf = TOS_Task::GetCurrentTask() == this;
        running->threadId = Sys::CurrentThreadId();
        Sys::Send(&running, Sys::CurrentThreadId(), iReportTo);
        for (;;) {
            OseBaseMessage* msg = Sys::Receive();
            // The signal number is kept because Dispatch gets the address of the pointer and may
            // free the message; msg must not be read after that call.
            uint32_t sig = msg->sig_no;
            if (sig == kNameCheck)
                CheckName(msg->sender);
            // The shutdown request goes through Dispatch before the loop ends: the confirmation
            // that the requester waits for comes from there, as this class sends none itself.
            Dispatch(&msg);
            if (sig == SysSig::ShutdownRequest)
                return;
        }
    }

    // Atomic because the test thread reads it while the task's thread may be writing it.
    std::atomic<bool> iRan{false};

private:
    // Asks for the report name many times while another task does the same.
    void CheckName(uint32_t replyTo)
    {
        TOM_String name;
        GetName(name);
        std::string expected = name.toStdString();
        uint32_t mismatches = 0;
        // One call would hardly ever meet the other task's call. With 2000 rounds on each side the
        // two overlap, and a name kept in one place for all threads would show up as a mismatch.
        for (int i = 0; i < 2000; ++i) {
            if (expected != DebugTaskName())
                ++mismatches;
        }
        auto* answer = static_cast<CountMsg*>(Sys::AllocMsg(sizeof(CountMsg), kNameChecked));
        answer->mismatches = mismatches;
        Sys::Send(&answer, Sys::CurrentThreadId(), replyTo);
    }

    uint32_t iReportTo;
};

class TaskManager : public testing::Test
{
protected:
    void SetUp() override { wbtest::DrainQueue(); }

    void TearDown() override
    {
        // Whatever a test left registered is taken out and stopped.
        while (TOS_Task* task = WB_TaskManager::TakeNextTask())
            Stop(task);
        // Tasks that a test took out of the manager itself, with TakeNextTask or TerminateTask,
        // are missed by the loop above but may still have a running thread. A task stopped there
        // is passed to Stop again, which then finds it ended and returns early. All threads must
        // be over before iTasks destroys the task objects.
        for (auto& task : iTasks)
            Stop(task.get());
        wbtest::DrainQueue();
    }

    ProbeTask* Add(const char* name, int32_t priority, bool startRunning = true)
    {
        // Task and id variable each get their own heap allocation, so the pointers handed to
        // AddTask stay valid when a later Add makes the vectors grow. The returned pointer stays
        // owned by the fixture. The task only gets a thread when the test calls
        // WB_TaskManager::Start.
        iTasks.push_back(std::make_unique<ProbeTask>(Sys::CurrentThreadId()));
        iIds.push_back(std::make_unique<uint32_t>(0));
        WB_TaskManager::AddTask(TOM_String(name), iTasks.back().get(), iIds.back().get(), priority,
                                0x4000, startRunning);
        return iTasks.back().get();
    }

    // Ends a running task: Shutdown request, its confirmation, its thread.
    void Stop(TOS_Task* task)
    {
        WB_ThreadHandle thread = task->GetThreadHandle();
        // A task without a thread was never started, and one that is shut down has already sent
        // its confirmation, perhaps to the test itself. Another request to either would get no
        // answer, and the wait below would fail the test.
        if (!thread || thread.HasEnded() || task->GetState() == TOS_Task::STATE_SHUT_DOWN) {
            thread.Wait();
            return;
        }
        // A suspended task takes no message, so it is resumed before the request is sent. This
        // undoes one suspension only: a test that suspends a task twice has to resume it itself.
        task->Resume();
        SendSignal(SysSig::ShutdownRequest, task->GetThreadId());
        // A selection starts with the number of signals that follow it, here one.
        static const uint32_t kConfirm[] = {1, SysSig::ShutdownConfirm};
        OseBaseMessage* confirm = ReceiveWithin(kConfirm);
        EXPECT_NE(confirm, nullptr);
        Sys::FreeMsg(&confirm);
        // The confirmation is sent while the task's thread is still in Dispatch, so its arrival
        // does not mean that the thread has ended.
        thread.Wait();
    }

    // Waits for the kRunning report of a task.
    RunningMsg ExpectRunning()
    {
        static const uint32_t kSelect[] = {1, kRunning};
        OseBaseMessage* msg = ReceiveWithin(kSelect);
        // Zeroed, so that a report that never came returns thread id 0, which callers can tell
        // from a real one.
        RunningMsg copy{};
        EXPECT_NE(msg, nullptr);
        if (msg)
            copy = *static_cast<RunningMsg*>(msg);
        Sys::FreeMsg(&msg);
        return copy;
    }

    // Both vectors are filled together by Add, so iIds[n] is the thread-id variable of iTasks[n].
    std::vector<std::unique_ptr<ProbeTask>> iTasks;
    std::vector<std::unique_ptr<uint32_t>> iIds;
};

TEST_F(TaskManager, HigherPriorityStartsFirstAndTakeNextTaskReturnsTheReverse)
{
    // iIds follows the order of the Add calls: 0 is Low, 1 FirstHigh, 2 SecondHigh. The start
    // order is 1, 2, 0: higher priority first, and equal priorities in the order they were added.
    // TakeNextTask then returns 0, 2, 1.
    ProbeTask* low = Add("Low", 0);
    ProbeTask* firstHigh = Add("FirstHigh", 2);
    ProbeTask* secondHigh = Add("SecondHigh", 2);
    WB_TaskManager::Start();
    EXPECT_EQ(WB_TaskManager::GetStarterThreadId(), Sys::CurrentThreadId());

    // Thread ids are handed out in the order in which the threads start, and
    // every global thread-id variable is set when Start returns.
    EXPECT_NE(*iIds[1], 0u);
    EXPECT_LT(*iIds[1], *iIds[2]);
    EXPECT_LT(*iIds[2], *iIds[0]);
    EXPECT_EQ(*iIds[0], low->GetThreadId());
    // Start takes no other message while it waits: a task's report that Run
    // sends before the last task has started is dropped. The last task's
    // report always reaches the queue; an earlier task's may come first
    // where its thread ran Run only after the last task had started.
    std::vector<uint32_t> reported;
    // Ends at Low's report, at the 0 of a report that did not come, or after three reports, one
    // for each task.
    do {
        reported.push_back(ExpectRunning().threadId);
    } while (reported.back() != low->GetThreadId() && reported.back() != 0 && reported.size() < 3);
    EXPECT_EQ(reported.back(), low->GetThreadId());
    for (uint32_t id : reported)
        EXPECT_TRUE(id == *iIds[0] || id == *iIds[1] || id == *iIds[2]) << id;

    EXPECT_EQ(WB_TaskManager::TakeNextTask(), low);
    EXPECT_EQ(WB_TaskManager::TakeNextTask(), secondHigh);
    EXPECT_EQ(WB_TaskManager::TakeNextTask(), firstHigh);
    EXPECT_EQ(WB_TaskManager::TakeNextTask(), nullptr);
}

TEST_F(TaskManager, ATaskStartedSuspendedRunsOnlyAfterItIsResumed)
{
    ProbeTask* task = Add("Sleeper", 0, false);
    EXPECT_FALSE(task->Resume()) << "not running yet";
    WB_TaskManager::Start();
    ASSERT_NE(task->GetThreadId(), 0u);
    // Start returns once the thread has reported; Run is held back.
    EXPECT_FALSE(task->iRan);

    // The manager finds the task by its thread id, so this works only once Start has given it one;
    // an id that no task has returns false.
    EXPECT_TRUE(WB_TaskManager::ResumeTask(task->GetThreadId()));
    RunningMsg running = ExpectRunning();
    EXPECT_EQ(running.threadId, task->GetThreadId());
    EXPECT_TRUE(task->iRan);
    EXPECT_FALSE(task->Resume()) << "was not suspended any more";
    EXPECT_FALSE(WB_TaskManager::ResumeTask(0xFFFFFF00u));
}

TEST_F(TaskManager, ASuspendedTaskTakesNoMessageUntilResumed)
{
    ProbeTask* task = Add("Held", 0);
    WB_TaskManager::Start();
    ExpectRunning();
    // Suspensions are counted, and both calls return whether the task was suspended before the
    // call. The count goes 0 to 1 (false), 1 to 2 (true), then back 2 to 1 (true) and 1 to 0
    // (true); a Resume at 0 returns false. The InitRequest is sent at count 2, so it can be
    // confirmed only after the second Resume.
    EXPECT_FALSE(task->Suspend()) << "was running";
    EXPECT_TRUE(task->Suspend()) << "was suspended once already";
    SendSignal(SysSig::InitRequest, task->GetThreadId());
    EXPECT_TRUE(task->Resume()) << "suspended twice";
    EXPECT_TRUE(task->Resume()) << "still suspended once";
    EXPECT_FALSE(task->Resume()) << "running again";
    static const uint32_t kConfirm[] = {1, SysSig::InitConfirm};
    OseBaseMessage* confirm = ReceiveWithin(kConfirm);
    ASSERT_NE(confirm, nullptr);
    Sys::FreeMsg(&confirm);
}

TEST_F(TaskManager, FindTaskComparesNamesExactly)
{
    Add("ConfigManagerTask", 0);
    // Registered but not started: found, with no thread yet.
    uint32_t notYet = 5;
    // The return value says whether the name is registered, and the last argument gets the thread
    // id. FindTask has only the id to return, so its 0 means either an unknown name or a task not
    // yet started.
    EXPECT_TRUE(Sys::FindTaskByName("ConfigManagerTask", 0, notYet));
    EXPECT_EQ(notYet, 0u);
    EXPECT_EQ(WB_TaskManager::FindTask(TOM_String("ConfigManagerTask")), 0u);
    WB_TaskManager::Start();
    ExpectRunning();
    uint32_t id = WB_TaskManager::FindTask(TOM_String("ConfigManagerTask"));
    EXPECT_NE(id, 0u);
    EXPECT_EQ(WB_TaskManager::FindTask(TOM_String("configmanagertask")), 0u);
    EXPECT_EQ(WB_TaskManager::FindTask(TOM_String("ConfigManager")), 0u);
    uint32_t found = 0;
    EXPECT_TRUE(Sys::FindTaskByName("ConfigManagerTask", 0, found));
    EXPECT_EQ(found, id);
    // found still holds the id from the look-up before, so the 0 below shows that a failed look-up
    // clears it.
    EXPECT_FALSE(Sys::FindTaskByName("CONFIGMANAGERTASK", 0, found));
    EXPECT_EQ(found, 0u);
}

TEST_F(TaskManager, GetCurrentTaskIsNullOffATaskAndTheTaskOnIt)
{
    EXPECT_EQ(TOS_Task::GetCurrentTask(), nullptr);
    std::thread plain([] { EXPECT_EQ(TOS_Task::GetCurrentTask(), nullptr); });
    plain.join();
    Add("Self", 0);
    WB_TaskManager::Start();
    EXPECT_EQ(ExpectRunning().currentTaskIsSelf, 1u);
}

TEST_F(TaskManager, InitAndShutdownConfirmationsReachTheRequester)
{
    ProbeTask* task = Add("Confirming", 0);
    WB_TaskManager::Start();
    ExpectRunning();
    // The state follows the requests and not the thread: Run is already going, but the task counts
    // as constructed until it has handled InitRequest.
    EXPECT_EQ(task->GetState(), TOS_Task::STATE_CONSTRUCTED);

    SendSignal(SysSig::InitRequest, task->GetThreadId());
    static const uint32_t kInit[] = {1, SysSig::InitConfirm};
    OseBaseMessage* confirm = ReceiveWithin(kInit);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->sender, task->GetThreadId());
    EXPECT_EQ(confirm->receiver, Sys::CurrentThreadId());
    EXPECT_EQ(confirm->messageLength, 16u);
    Sys::FreeMsg(&confirm);
    EXPECT_EQ(task->GetState(), TOS_Task::STATE_INITIALISED);

    // A requester on another thread gets the Shutdown confirmation.
    uint32_t taskId = task->GetThreadId();
    uint32_t confirmedFrom = 0;
    // The request is sent from inside this thread, so the confirmation must come to its queue and
    // not to the queue of the thread that started the task. join comes before confirmedFrom is
    // read, so the variable needs no lock.
    std::thread requester([&] {
        SendSignal(SysSig::ShutdownRequest, taskId);
        static const uint32_t kShutdown[] = {1, SysSig::ShutdownConfirm};
        OseBaseMessage* answer = ReceiveWithin(kShutdown);
        if (answer)
            confirmedFrom = answer->sender;
        Sys::FreeMsg(&answer);
    });
    requester.join();
    EXPECT_EQ(confirmedFrom, taskId);
    task->GetThreadHandle().Wait();
    EXPECT_EQ(task->GetState(), TOS_Task::STATE_SHUT_DOWN);
}

TEST_F(TaskManager, TerminateTaskTakesTheTaskOutAndShutsItDown)
{
    ProbeTask* task = Add("Terminated", 0);
    WB_TaskManager::Start();
    ExpectRunning();
    // TerminateTask sends the request in the caller's name and returns without waiting for the
    // end, so the caller has to take the confirmation and wait for the thread.
    EXPECT_EQ(WB_TaskManager::TerminateTask(task->GetThreadId()), task);
    static const uint32_t kShutdown[] = {1, SysSig::ShutdownConfirm};
    OseBaseMessage* confirm = ReceiveWithin(kShutdown);
    ASSERT_NE(confirm, nullptr);
    Sys::FreeMsg(&confirm);
    EXPECT_EQ(WB_TaskManager::TakeNextTask(), nullptr);
    task->GetThreadHandle().Wait();
}

TEST_F(TaskManager, TaskWindowClassIsNamedAfterTheTask)
{
    ProbeTask* logTask = Add("LogTask", 0);
    WB_TaskManager::Start();
    ExpectRunning();
    ASSERT_NE(logTask->GetWindow(), nullptr);
    EXPECT_EQ(WB_GetClassName(logTask->GetWindow()), "TOS_Task_Window_Class_LogTask");
    EXPECT_EQ(WB_GetWindowText(logTask->GetWindow()), "LogTask");
    EXPECT_EQ(WB_GetWindowThreadId(logTask->GetWindow()), logTask->GetThreadId());

    // Never registered, so it has no name and its window class gets no suffix. It has no thread
    // either: CreateTaskWindow is called straight from the test.
    ProbeTask unnamed(0);
    unnamed.CreateTaskWindow();
    EXPECT_EQ(WB_GetClassName(unnamed.GetWindow()), "TOS_Task_Window_Class");
}

TEST_F(TaskManager, TwoTasksReportingAtOnceEachSeeTheirOwnName)
{
    ProbeTask* first = Add("FirstReporter", 0);
    ProbeTask* second = Add("SecondReporter", 0);
    WB_TaskManager::Start();
    // Both requests go out before either answer is awaited, so that the two loops run at the same
    // time. The answers may come in either order, and the kRunning reports, which the selection
    // does not name, are left for TearDown to drain.
    SendSignal(kNameCheck, first->GetThreadId());
    SendSignal(kNameCheck, second->GetThreadId());
    static const uint32_t kChecked[] = {1, kNameChecked};
    for (int i = 0; i < 2; ++i) {
        OseBaseMessage* answer = ReceiveWithin(kChecked);
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(static_cast<CountMsg*>(answer)->mismatches, 0u);
        Sys::FreeMsg(&answer);
    }
}

TEST(TaskManagerDeath, RegisteringWithoutThreadIdVariableStops)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    // The stop comes during AddTask, before any thread is started. The report names
    // SetGlobalTaskIdVar, where the null pointer is checked, and not the AddTask call that passed
    // it.
    EXPECT_EXIT(
        {
            ProbeTask task(0);
            WB_TaskManager::AddTask(TOM_String("NoId"), &task, nullptr, 0, 0x4000, true);
        },
        testing::ExitedWithCode(1),
        "Condition: \\(globalTaskId_p\\).*_FUNCT_: TOS_Task::SetGlobalTaskIdVar\\(\\.\\)");
}

} // namespace
