// WB_TaskManager: the process-wide registry of tasks. It starts the
// registered tasks one by one in priority order, knows which thread belongs
// to which task, and hands the tasks out again for shutdown. All operations
// are static and guarded by one lock, which Start holds for the whole start.
#ifndef WB_TASK_MANAGER_H
#define WB_TASK_MANAGER_H

#include <cstdint>

#include "TOM_String.h"

class TOS_Task;

class WB_TaskManager
{
public:
    WB_TaskManager() = delete;

    // Registers `task` under `name` with its stack size, start-running flag
    // and priority (applied at once when the task already runs) and the
    // address of its global thread-id variable (null: fatal assertion). The
    // list stays in descending priority; equal priorities keep registration
    // order. Returns 0.
    static int AddTask(const TOM_String& name, TOS_Task* task, uint32_t* globalTaskId_p,
                       int32_t priority, uint32_t stackSize, bool startRunning);

    // Starts every registered task in list order, each only after the one
    // before has reported that it runs (its global thread-id variable is then
    // set). Runs on the calling thread, which takes no other message meanwhile.
    // Each task gets its own priority from the calling thread once it has
    // reported (note 1).
    static void Start();

    // The thread procedure of every task thread.
    static void TaskEntryPoint(void* task);

    // Thread id of the first registered task named exactly `name`; 0 when none
    // (or when that task has not started yet).
    static uint32_t FindTask(const TOM_String& name);
    // As FindTask, and tells apart "no such task" (false, id 0) from a
    // registered task that does not run yet (true, id 0).
    static bool FindTask(const TOM_String& name, uint32_t& threadId);

    // Suspends / resumes the task with that thread id; false when none has it.
    static bool SuspendTask(uint32_t threadId);
    static bool ResumeTask(uint32_t threadId);

    // Takes the task with that thread id out of the list and sends it the
    // Shutdown request from the calling thread (whose queue receives the
    // confirmation); a thread id that no task has is a fatal assertion.
    static TOS_Task* TerminateTask(uint32_t threadId);

    // Removes and returns the last task of the list (null when empty):
    // repeated calls give the tasks in the reverse of their start order.
    static TOS_Task* TakeNextTask();

    // The task of the calling thread (null off a task).
    static TOS_Task* GetCurrentTask();
    // The thread-local slot that maps a thread to its task (kept for callers
    // that ask for it; never the unallocated value).
    static uint32_t GetTlsIndex();
    // The thread that ran the last Start.
    static uint32_t GetStarterThreadId();
};

// Notes
// 1. A task thread starts at its starter's priority and gets its own from
//    the starter after it has reported that it runs. A task below the
//    starter's priority (the lowest has nice 19) that took it first waited,
//    on a machine busy with threads of the starter's priority, seconds for
//    its report, and the start with it. The starter, not the task, sets it:
//    whatever the starter's thread does to a task's priority later (rilk's
//    stop raises it) then comes after it, while a task that set its own
//    after its report could undo a raise that came first.

#endif
