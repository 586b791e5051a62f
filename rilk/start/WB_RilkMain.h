// The start-up of rilk: the program's main is RilkMain.
#ifndef WB_RILK_MAIN_H
#define WB_RILK_MAIN_H

#include <cstdint>

#include "WB_Window.h"

// Starts rilk: command line, base configuration, the thirteen tasks and the
// hidden main window, then runs the main thread's message loop until a stop
// signal, stops the tasks in order and ends the process with exit code 0.
int RilkMain(int argc, char** argv);

// The main window's class and title, and its procedure: on WB_WM_CREATE it
// starts the registered tasks, sets the phase 0x20 and sends the start event
// 10000 to master control; WB_WM_PAINT is answered with 0; WM_APP + 2 ends
// the process with exit code 1.
constexpr const char* WB_RILK_WINDOW_CLASS = "Rilk_Main_Window";
constexpr const char* WB_RILK_WINDOW_TITLE = "Rilk_Application";
intptr_t WB_RilkMainWindowProc(WB_HWND window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam);

// How long the stop waits for each task's confirmation.
constexpr uint32_t WB_RILK_STOP_TIMEOUT_MS = 2000;

#endif
