// The start-up of rilk.
#include "WB_RilkMain.h"

#include <unistd.h>

#include <cstdio>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "PG_Link.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "WB_RilkCommandLine.h"
#include "WB_RilkOs.h"
#include "WB_RilkProcess.h"
#include "WB_RilkStop.h"
#include "WB_RilkTaskIds.h"
#include "WB_RilkTasks.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

// rilk's global set-up, run by the first InitGlobalData (constant-initialised).
KoGlobalDataHook gKoGlobalDataHook = &MC_BaseConfig::LoadDefaults;

namespace {

void SendStartEvent()
{
    OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start);
    Sys::Send(&start, WB_GetMainThreadId(), gMCMasterControlProcessId);
}

// The main thread's loop: thread messages are dropped, window messages go to
// the main window; it ends on WB_WM_QUIT (a stop signal).
void RunMessageLoop(WB_HWND window)
{
    for (;;) {
        WB_Msg msg;
        WB_GetMessage(msg, 0, UINT32_MAX);
        if (msg.message == WB_WM_QUIT)
            return;
        if (msg.message == WB_WM_MESSAGE) {
            auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
            Sys::FreeMsg(&block);
            continue;
        }
        WB_SendMessage(window, msg.message, msg.wParam, msg.lParam);
    }
}

} // namespace

intptr_t WB_RilkMainWindowProc(WB_HWND window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam)
{
    switch (message) {
    case WB_WM_CREATE:
        WB_TaskManager::Start();
        MC_BaseConfig::Update(
            [](MC_BaseConfig& config) { config.phase = MC_BaseConfig::PHASE_TASKS_STARTED; });
        SendStartEvent();
        return 0;
    case WB_WM_PAINT:
        return 0;
    case WB_WM_SOCKET_WRAPPED:
        SysExitProcess(1);
    default:
        return WB_DefWindowProc(window, message, wParam, lParam);
    }
}

int RilkMain(int argc, char** argv)
{
    WB_RilkBlockStopSignals();
    WB_RilkStopWithParent();
    WB_RilkInstallNewHandler();
    WB_RilkRaisePriorities();

    WB_SetInstance(static_cast<uint32_t>(getpid()));
    WB_SetMainThreadId(Sys::CurrentThreadId());
    std::printf("MainThread mit ThreadNr:%u gestartet\n", WB_GetMainThreadId());
    std::fflush(stdout);

    WB_RilkCommandLine commandLine;
    if (int exitCode = commandLine.Parse(argc, argv)) {
        WB_RilkMessageBox(exitCode == WB_RilkCommandLine::EXIT_BUS_NUMBER
                              ? WB_RilkCommandLine::BUS_TEXT
                              : WB_RilkCommandLine::USAGE_TEXT,
                          WB_RilkCommandLine::CAPTION);
        SysExitProcess(exitCode);
    }

    uint32_t ownAddress = commandLine.OwnIpAddress();
    WB_SetOwnIpAddress(ownAddress);
    DiagSysLog::SetNodeAddress(ownAddress);
    PG_LinkQueue::SetOwnAddress(ownAddress);
    PG_LinkHandler::SetOwnAddress(ownAddress);

    OseBaseMessage* record = MC_BaseConfig::BuildCommandLineRecord(
        commandLine.ipAddress1, commandLine.ipAddress2, commandLine.busNumber,
        WB_GetMainThreadId());
    MC_Master::TakeBaseConfig(&record);

    WB_RilkRegisterTasks();

    if (!WB_RegisterClass(WB_RILK_WINDOW_CLASS, &WB_RilkMainWindowProc))
        SysExitProcess(1);
    // The window's create call starts the tasks and master control.
    WB_HWND window = WB_CreateWindow(WB_RILK_WINDOW_CLASS, WB_RILK_WINDOW_TITLE);
    KO_ASSERT(window, 1);
    WB_SetMainWindow(window);

    WB_RilkStartStopSignalThread(WB_GetMainThreadId());
    RunMessageLoop(window);

    WB_RilkStopTasks(WB_RILK_STOP_TIMEOUT_MS, gMCMasterControlProcessId);
    WB_RilkExitOk();
}
