// The thirteen tasks of rilk: the one table of their names, task objects,
// thread-id variables and priorities, in registration order.
#ifndef WB_RILK_TASKS_H
#define WB_RILK_TASKS_H

#include <cstdint>

#include "TOS_Task.h"

struct WB_RilkTaskEntry
{
    const char* name;
    TOS_Task* task;
    uint32_t* threadId;
    int32_t priority;
};

// A task whose component is not part of rilk yet: it answers the Init and
// Shutdown requests (TOS_Task::Dispatch) and frees everything else.
class WB_RilkPlainTask : public TOS_Task
{
public:
    void Run() override;
};

constexpr uint32_t WB_RILK_TASK_COUNT = 13;
constexpr uint32_t WB_RILK_TASK_STACK = 16384;

// The table (its objects are made on the first call).
const WB_RilkTaskEntry* WB_RilkTaskTable();

// Registers the thirteen tasks with the task manager, in table order, each
// with a stack of 16384 bytes and the start flag set.
void WB_RilkRegisterTasks();

#endif
