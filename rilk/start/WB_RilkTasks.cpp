// The thirteen tasks of rilk.
#include "WB_RilkTasks.h"

#include "DD_DataDictionaryTask.h"
#include "DiagTask.h"
#include "KK_ControlTask.h"
#include "KK_KovaProtoTask.h"
#include "KK_PrimaryTask.h"
#include "KK_SecondaryTask.h"
#include "KOE_OPCTask.h"
#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "NLH_HSRLinkHandlerTask.h"
#include "PG_FlashIf.h"
#include "PG_FlashTask.h"
#include "PG_Link.h"
#include "PG_Task.h"
#include "Sys.h"
#include "WB_RilkTaskIds.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"

// Builds rilk's task objects once and registers them with the task manager. WB_RilkRegisterTasks
// walks the table from WB_RilkTaskTable, which RilkMain has done before it creates the main
// window, because that call starts the tasks. A plain task's thread then stays in this loop,
// handing one received message at a time to Dispatch by address.
void WB_RilkPlainTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Dispatch(&msg);
    }
}

namespace {

// Passed to the HSR link handler as a function, so the bus number comes from the base
// configuration at the time of the call.
uint32_t OwnBusInstance()
{
    return MC_BaseConfig::Get().busNumber;
}

} // namespace

const WB_RilkTaskEntry* WB_RilkTaskTable()
{
    // Static because the table and the task manager keep plain pointers to these objects; they are
    // built on the first call, and later calls return the same ones.
    static KOE_OPCTask opc;
    static DiagTask diagnose;
    static KK_KovaProtoTask kovaProto;
    static KK_ControlTask kovaControl;
    static KK_PrimaryTask primary;
    static KK_SecondaryTask secondary;
    static NLH_HSRLinkHandlerTask hsrLinkHandler(&OwnBusInstance);
    static PG_FlashTask flash(gPGFlashIf(), true, PG_FlashTask::AtShutdown::KeepThread);
    static PG_Task programming;
    static PG_LinkHandlerTask linkHandler;
    static MC_MasterTask masterControl;
    static DD_DataDictionaryTask dataDictionary;
    // One line per task; each component puts its own task object in its line.
    static const WB_RilkTaskEntry table[WB_RILK_TASK_COUNT] = {
        {"TickTask", &gTickTask, &gTickTaskId, 15},
        {"PGFlashProcess", &flash, &gPGFlashProcessId, -15},
        {"PGProgrammingProcess", &programming, &gPGProgrammingProcessId, 15},
        {"PGLinkHandlerProcess", &linkHandler, &gPGLinkHandlerProcessId, 15},
        {"MCMasterControlProcess", &masterControl, &gMCMasterControlProcessId, 15},
        {"DiagnoseProcess", &diagnose, &gDiagnoseProcessId, 15},
        {"DDDataDictionaryProcess", &dataDictionary, &gDDDataDictionaryProcessId, 15},
        {"KKKovaProtoProcess", &kovaProto, &gKKKovaProtoProcessId, 15},
        {"KKKovaControlProcess", &kovaControl, &gKKKovaControlProcessId, 15},
        {"KKPrimaryProcess", &primary, &gKKPrimaryProcessId, 15},
        {"KKSecondaryProcess", &secondary, &gKKSecondaryProcessId, 15},
        {"HSRLinkHandlerProcess", &hsrLinkHandler, &gHSRLinkHandlerProcessId, 15},
        {"OPCProcess", &opc, &gOPCProcessId, 15},
    };
    return table;
}

void WB_RilkRegisterTasks()
{
    const WB_RilkTaskEntry* table = WB_RilkTaskTable();
    for (uint32_t i = 0; i < WB_RILK_TASK_COUNT; ++i) {
        // Priority comes from the row, -15 for PGFlashProcess and 15 for the other twelve, while
        // the stack size is common to all of them.
        WB_TaskManager::AddTask(TOM_String(table[i].name), table[i].task, table[i].threadId,
                                table[i].priority, WB_RILK_TASK_STACK, true);
    }
}
