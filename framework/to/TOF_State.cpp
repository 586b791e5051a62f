// The owner-independent part of the state-table engine.
#include "TOF_State.h"

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

void TOF_Engine::Drop(OseBaseMessage** msg)
{
    if (msg)
        Sys::FreeMsg(msg);
}

void TOF_Engine::CheckConsumed(OseBaseMessage** msg)
{
    // Every action frees or forwards its message (note 1).
    KO_ASSERT(!(msg && *msg), (*msg)->sig_no);
}

// Notes
// 1. A block left behind by an action would be lost or handled twice, so an
//    action that neither frees nor forwards its message stops the process;
//    the error value is the signal number of that message.
