// The device side's tasks.
#include "KOD_Tasks.h"

#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "Sys.h"
#include "Sys_Global.h"

// Runs the channel tasks and the device task as endless receive-and-dispatch loops and makes the
// device strategy's stop part of the device task's shutdown.
KO_INIT_GLOBAL_DATA

KOD_RilkTask gRilkDriverTask1(1);
KOD_RilkTask gRilkDriverTask2(2);
KOD_DeviceTask gDeviceTask;
uint32_t gRilkDriverTask1Id = 0;
uint32_t gRilkDriverTask2Id = 0;
uint32_t gDeviceTaskId = 0;

void KOD_RilkTask::Run()
{
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        Dispatch(&msg_p);
    }
}

void KOD_DeviceTask::Run()
{
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        Dispatch(&msg_p);
    }
}

void KOD_DeviceTask::Shutdown(OseBaseMessage** msg)
{
    if (KOD_DeviceStrategy* strategy_p = gConfigManagerTask.GetDeviceStrategy())
        strategy_p->Stop();
    // Comes last because the base class gives the confirmation, by which time the strategy has
    // been told to stop.
    TOS_Task::Shutdown(msg);
}
