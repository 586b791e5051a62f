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

class PG_Manager : public PG_StandInMachine
{
public:
    explicit PG_Manager(PG_Task& task) : PG_StandInMachine(task) {}
    WB_WinAppTimer& Timer() { return iTimer; }

private:
    WB_WinAppTimer iTimer;
};

#endif
