// PG_Manager: the state machine of a programming connection. The programming
// task hands it the signals 20000-20064, its timer's expiries (user signal
// 21000) and the requests 82000-82028; its answers leave through
// PG_Task::RouteAnswer. Until the state machine is built, it records what
// reaches it.
#ifndef PG_MANAGER_H
#define PG_MANAGER_H

#include "OseBaseMessage.h"
#include "PG_StandIn.h"
#include "WB_WinAppTimer.h"

class PG_Task;

class PG_Manager
{
public:
    explicit PG_Manager(PG_Task& task) : iTask(task) {}
    // Runs one message; takes it (clears *msg) or leaves it to the task.
    void Trigger(OseBaseMessage** msg) { iLog.Record(*msg); }
    WB_WinAppTimer& Timer() { return iTimer; }
    const PG_StandInLog& Log() const { return iLog; }
    PG_Task& Task() { return iTask; }

private:
    PG_Task& iTask;
    WB_WinAppTimer iTimer;
    PG_StandInLog iLog;
};

#endif
