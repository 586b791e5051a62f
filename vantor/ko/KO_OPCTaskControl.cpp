// Starting and stopping vantor's seven tasks.
#include "KO_OPCTaskControl.h"

#include "Brand_Kit.h"
#include "KOA_RegistryInterface.h"
#include "KOC_ConfigManagerTask.h"
#include "KOD_DeviceTask.h"
#include "KOD_RilkTask.h"
#include "KOS_MainTask.h"
#include "KO_Log.h"
#include "KO_LogTaskThread.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "TXT_Catalogue.h"
#include "WB_TaskManager.h"
#include "WB_TickTask.h"

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKoAssertError = 0x6668;
} // namespace

KO_OPCTaskControl::~KO_OPCTaskControl() = default;

const KO_OPCTaskControl::Entry* KO_OPCTaskControl::Tasks()
{
    static const Entry kTasks[kTaskCount] = {
        {"TickTask", &gTickTask, &gTickTaskId},
        {"RilkDriverTask1", &gRilkDriverTask1, &gRilkDriverTask1Id},
        {"RilkDriverTask2", &gRilkDriverTask2, &gRilkDriverTask2Id},
        {"DeviceTask", &gDeviceTask, &gDeviceTaskId},
        {"ConfigManagerTask", &gConfigManagerTask, &gConfigManagerTaskId},
        {"MainTask", &gMainTask, &gMainTaskId},
        {"LogTask", &gLogTaskThread, &gLogTaskId},
    };
    return kTasks;
}

TOM_String KO_OPCTaskControl::VersionText()
{
    return TOM_String::Arg(Txt::StartVersionPattern, Txt::Version, TOM_String(kVersionMajor),
                           TOM_String(kVersionMinor), TOM_String(kVersionBuild));
}

bool KO_OPCTaskControl::Start()
{
    const Entry* tasks = Tasks();
    for (int i = 0; i < kTaskCount; ++i) {
        WB_TaskManager::AddTask(tasks[i].name, tasks[i].task_p, tasks[i].threadId_p, 0,
                                kStackSize, true);
    }
    WB_TaskManager::Start();
    for (int i = 0; i < kTaskCount; ++i) {
        TOM_String trace;
        trace.Sprintf(Txt::StartInitThread.toStdString().c_str(), tasks[i].task_p->GetThreadId());
        KO_LogDebug(trace, tasks[i].name);
    }
    OseBaseMessage* init_p = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
    Sys::Send(&init_p, Sys::CurrentThreadId(), gMainTaskId);
    // An instance that no client can reach is no server (note 1).
    if (gMainTask.WaitClassObject() != S_OK) {
        KO_LogError(Txt::ServerNotReachable, Txt::Empty);
        return false;
    }
    KO_LogInfo(Brand_Kit::ProductName(), Txt::LogStarted);
    KO_LogInfo(VersionText(), Txt::Empty);
    if (KOA_RegistryInterface::Instance().ChangelessUpdate()) {
        KO_LogInfo(Txt::LogChangelessUpdate, Txt::Empty);
    }
    return true;
}

void KO_OPCTaskControl::Exit()
{
    static const uint32_t kShutdownConfirm[] = {1, SysSig::ShutdownConfirm};
    KO_LogDebug(Txt::StartEnter, Txt::StartExitDetail);
    const Entry* tasks = Tasks();
    for (int i = 0; i < kTaskCount; ++i) {
        uint32_t threadId = tasks[i].task_p->GetThreadId();
        TOM_String trace;
        trace.Sprintf(Txt::StartTryShutdownTask.toStdString().c_str(), tasks[i].name,
                      static_cast<int>(threadId));
        KO_LogDebug(trace, Txt::Empty);
        WB_TaskManager::TerminateTask(threadId);
        OseBaseMessage* confirm_p = Sys::Receive(kShutdownConfirm);
        KO_LogDebug(Txt::StartOk, Txt::Empty);
        Sys::FreeMsg(&confirm_p);
    }
    // Start registered exactly these tasks.
    KO_ASSERT(WB_TaskManager::TakeNextTask() == nullptr, kKoAssertError);
}

// Notes
// 1. The main task registers the class object as its thread starts; the
//    start waits for it, so that an instance that says it started is one
//    that clients reach. One that is refused (another process holds the
//    class's socket) stops its tasks again and ends.
