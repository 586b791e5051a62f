// The process-wide task registry and the thread procedure of every task.
#include "WB_TaskManager.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "KO_Log.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "WB_Thread.h"
#include "WB_ThreadQueue.h"

KO_INIT_GLOBAL_DATA

namespace {

// Never destroyed: task threads may still ask for their task at exit.
struct ManagerState
{
    std::recursive_mutex lock;
    std::vector<TOS_Task*> tasks; // descending priority, then registration order
    std::atomic<uint32_t> starter{0};
};

ManagerState& State()
{
    static ManagerState* state = new ManagerState;
    return *state;
}

thread_local TOS_Task* tCurrentTask = nullptr;

constexpr uint32_t kTlsIndex = 1;

// The registered task running on `threadId`; a task that has not started has
// no thread yet, so 0 finds none.
TOS_Task* FindByThreadId(uint32_t threadId)
{
    if (threadId == 0)
        return nullptr;
    for (TOS_Task* task : State().tasks) {
        if (task->GetThreadId() == threadId)
            return task;
    }
    return nullptr;
}

} // namespace

int WB_TaskManager::AddTask(const TOM_String& name, TOS_Task* task, uint32_t* globalTaskId_p,
                            int32_t priority, uint32_t stackSize, bool startRunning)
{
    // The task must be an object; registering nothing is a programming error.
    KO_ASSERT(task, 1);
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    task->SetName(name);
    task->SetStackSize(stackSize);
    task->SetStartRunning(startRunning);
    if (task->IsValid() && !task->GetThreadHandle().SetPriority(priority)) {
        KO_LogTask::Instance().Log(KO_LogCategory::Debug, "Thread priority not applied:",
                                   name.toStdString());
    }
    task->SetPriority(priority);
    task->SetGlobalTaskIdVar(globalTaskId_p);

    auto& tasks = State().tasks;
    auto it = tasks.begin();
    while (it != tasks.end() && (*it)->GetPriority() >= priority)
        ++it;
    tasks.insert(it, task);
    return 0;
}

void WB_TaskManager::Start()
{
    static const uint32_t kStarted[] = {1, SysSig::TaskStarted};
    State().starter.store(Sys::CurrentThreadId());
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    for (size_t i = 0; i < State().tasks.size(); ++i) {
        TOS_Task* task = State().tasks[i];
        WB_ThreadHandle thread = WB_CreateThread(task->GetStackSize(), &TaskEntryPoint, task);
        // A task thread that cannot be created leaves the program without it.
        KO_ASSERT(static_cast<bool>(thread), 1);
        OseBaseMessage* started = Sys::Receive(kStarted);
        Sys::FreeMsg(&started);
        // Its own priority only now, and from here (note 1).
        if (task->GetPriority() != 0 && !thread.SetPriority(task->GetPriority())) {
            TOM_String name;
            task->GetName(name);
            KO_LogTask::Instance().Log(KO_LogCategory::Debug, "Thread priority not applied:",
                                       name.toStdString());
        }
    }
}

void WB_TaskManager::TaskEntryPoint(void* task)
{
    auto* task_p = static_cast<TOS_Task*>(task);
    // Start passes the listed task.
    KO_ASSERT(task_p, 1);
    tCurrentTask = task_p;
    task_p->SetThreadHandle(WB_GetCurrentThreadHandle());
    uint32_t threadId = Sys::CurrentThreadId();
    task_p->SetThreadId(threadId);
    TOM_String name;
    task_p->GetName(name);
    // Process listings show the task's name (its first 15 bytes).
    WB_SetCurrentThreadName(name.toStdString().c_str());
    task_p->CreateTaskWindow();
    task_p->SuspendBeforeRun();

    OseBaseMessage* started = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::TaskStarted);
    Sys::Send(&started, threadId, State().starter.load());

    task_p->WaitWhileSuspended();
    task_p->Run();
    tCurrentTask = nullptr;
}

uint32_t WB_TaskManager::FindTask(const TOM_String& name)
{
    uint32_t threadId = 0;
    FindTask(name, threadId);
    return threadId;
}

bool WB_TaskManager::FindTask(const TOM_String& name, uint32_t& threadId)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    threadId = 0;
    for (TOS_Task* task : State().tasks) {
        TOM_String taskName;
        task->GetName(taskName);
        // Exact comparison: TOM_String's own equality ignores case.
        if (static_cast<const QString&>(taskName) == static_cast<const QString&>(name)) {
            threadId = task->GetThreadId();
            return true;
        }
    }
    return false;
}

bool WB_TaskManager::SuspendTask(uint32_t threadId)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    TOS_Task* task = FindByThreadId(threadId);
    if (!task)
        return false;
    task->Suspend();
    return true;
}

bool WB_TaskManager::ResumeTask(uint32_t threadId)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    TOS_Task* task = FindByThreadId(threadId);
    if (!task)
        return false;
    task->Resume();
    return true;
}

TOS_Task* WB_TaskManager::TerminateTask(uint32_t threadId)
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    TOS_Task* task = FindByThreadId(threadId);
    // Only a registered task can be terminated.
    KO_ASSERT(task, 1);
    auto& tasks = State().tasks;
    tasks.erase(std::find(tasks.begin(), tasks.end(), task));
    OseBaseMessage* request = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::ShutdownRequest);
    Sys::Send(&request, Sys::CurrentThreadId(), threadId);
    return task;
}

TOS_Task* WB_TaskManager::TakeNextTask()
{
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    if (State().tasks.empty())
        return nullptr;
    TOS_Task* task = State().tasks.back();
    State().tasks.pop_back();
    return task;
}

TOS_Task* WB_TaskManager::GetCurrentTask()
{
    return tCurrentTask;
}

uint32_t WB_TaskManager::GetTlsIndex()
{
    return kTlsIndex;
}

uint32_t WB_TaskManager::GetStarterThreadId()
{
    return State().starter.load();
}
