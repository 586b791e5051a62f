// PG_ConfObject: one configuration object of the programming side (the
// system, data-dictionary, ZB and KK objects). The programming task hands it
// the events 25000-25027 with its index in confNo and the configuration
// messages 82200-82207 of its id group; its answers leave through
// PG_Task::RouteAnswer. Until the objects are built, each records what
// reaches it. PG_BaseSystemObject: the base-system download (23000-23010,
// its timer's user signal 24000, 82100-82112), the same way.
#ifndef PG_CONF_OBJECT_H
#define PG_CONF_OBJECT_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "PG_StandIn.h"
#include "WB_WinAppTimer.h"

constexpr uint32_t NR_PG_CONF_OBJECTS = 3;

class PG_ConfObject : public PG_StandInMachine
{
public:
    explicit PG_ConfObject(PG_Task& task) : PG_StandInMachine(task) {}
};

class PG_BaseSystemObject : public PG_StandInMachine
{
public:
    explicit PG_BaseSystemObject(PG_Task& task) : PG_StandInMachine(task) {}
    WB_WinAppTimer& Timer() { return iTimer; }

private:
    WB_WinAppTimer iTimer;
};

// The table of the three configuration objects by confNo (0 system, 1 data
// dictionary, 2 KK) and the base-system object, set when the programming
// task runs.
extern PG_ConfObject** gPGConfObjects_p;
extern PG_BaseSystemObject* gPGBaseSystemObject_p;

#endif
