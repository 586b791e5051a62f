// The start-up of rilk.
#include "WB_RilkMain.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "MC_Master.h"
#include "PG_Link.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Debug.h"
#include "Sys_Global.h"
#include "WB_LifeLock.h"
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

// How long the life lock of an old rilk of the same bus that is still ending
// is waited for, and the pause between tries (note 1).
constexpr auto kLifeLockWait = std::chrono::seconds(5);
constexpr auto kLifeLockPause = std::chrono::milliseconds(10);

// Ends the process for a life lock it cannot take: one line on standard
// error and in the error log, exit status the error number.
[[noreturn]] void EndForLifeLock(const std::string& name, int error, bool waited)
{
    std::string line = "rilk: life lock " + name + ": " + std::strerror(error);
    if (waited)
        line += " (still held after " + std::to_string(kLifeLockWait.count()) + " s)";
    line += "\n";
    std::fputs(line.c_str(), stderr);
    DebugOutput(line.c_str());
    SysExitProcess(error);
}

// Takes the life lock of bus instance `bus` and holds it until the process
// ends.
void TakeLifeLock(uint8_t bus)
{
    static WB_LifeLock lifeLock;
    const std::string name = WB_RilkLifeName(bus);
    const auto deadline = std::chrono::steady_clock::now() + kLifeLockWait;
    for (;;) {
        const int taken = lifeLock.Take(name);
        if (taken == 0)
            return;
        if (taken != EADDRINUSE)
            EndForLifeLock(name, taken, false);
        if (std::chrono::steady_clock::now() >= deadline)
            EndForLifeLock(name, taken, true);
        std::this_thread::sleep_for(kLifeLockPause);
    }
}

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
    WB_RilkSayOtherSignals();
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
    // Held before any task runs, so the twin never sees a task of this
    // process without it.
    TakeLifeLock(commandLine.busNumber);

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

// Notes
// 1. rilk holds its life lock (WB_LifeLock, named by WB_RilkLifeName) from
//    before its tasks start until the process ends, however it ends: its
//    twin learns from it whether this process still lives, which a silent
//    twin link cannot tell (a stopped or starved process is silent too). A
//    rilk of the same bus that holds it is an old one still ending: the new
//    one tries every 10 ms for 5 s, then ends with a line naming the lock
//    and EADDRINUSE as exit status, as it ends for pipes it cannot create,
//    so two processes of one bus never run their tasks at once.
