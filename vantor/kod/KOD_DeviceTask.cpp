// The device task.
#include "KOD_DeviceTask.h"

#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceStrategy.h"
#include "KOD_RilkTask.h"
#include "KOD_Signals.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKodAssertError = 0x6666;

// The configuration manager's device strategy; it is handed over under the
// data-tree lock.
KOD_DeviceStrategy* DeviceStrategy()
{
    KOC_DataTreeGuard guard;
    return gConfigManagerTask.GetDeviceStrategy();
}
} // namespace

KOD_DeviceTask gDeviceTask;
uint32_t gDeviceTaskId = 0;

void KOD_DeviceTask::Init(OseBaseMessage** msg)
{
    // The default dispatch calls this for an Init request only.
    KO_ASSERT_AS(msg && *msg, "TOF_MsgAvail( msg_pp )", kKodAssertError);
    TOS_Task::Init(msg);
}

void KOD_DeviceTask::Run()
{
    for (;;) {
        OseBaseMessage* msg_p = Sys::Receive();
        if (msg_p != nullptr)
            Route(&msg_p);
    }
}

void KOD_DeviceTask::Route(OseBaseMessage** msg_pp)
{
    // Once it has confirmed its shutdown, the process's end may take the
    // strategies down: the task touches nothing more until an Init.
    if (GetState() == STATE_SHUT_DOWN && (*msg_pp)->sig_no != SysSig::InitRequest) {
        Sys::FreeMsg(msg_pp);
        return;
    }
    const uint32_t event = KOD_TakeCarriedEvent(**msg_pp);
    if (KOD_Sig::IsManagerEvent(event)) {
        if (KOD_DeviceStrategy* strategy_p = DeviceStrategy())
            strategy_p->PostMessage(msg_pp);
    }
    if (*msg_pp != nullptr)
        Dispatch(msg_pp);
}

void KOD_DeviceTask::Shutdown(OseBaseMessage** msg)
{
    if (KOD_DeviceStrategy* strategy_p = DeviceStrategy())
        strategy_p->Stop();
    TOS_Task::Shutdown(msg);
}
