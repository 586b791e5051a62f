// Hidden task windows: the target of window timers and socket notifications
// of a task. A window belongs to the thread that created it; what is posted
// to the window reaches that thread's queue (WB_ThreadQueue.h), and the
// window's own messages are handed to its window procedure.
#ifndef WB_WINDOW_H
#define WB_WINDOW_H

#include <cstdint>
#include <string>

struct WB_Window;
using WB_HWND = WB_Window*;
using WB_WindowProc = intptr_t (*)(WB_HWND window, uint32_t message, uintptr_t wParam,
                                   intptr_t lParam);

// The default procedure: handles nothing and returns 0.
intptr_t WB_DefWindowProc(WB_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Registers a window class name with its procedure; registering a name again
// keeps the first registration and returns false.
bool WB_RegisterClass(const std::string& className, WB_WindowProc proc);

// Window messages that the procedures see.
constexpr uint32_t WB_WM_CREATE = 0x0001;
constexpr uint32_t WB_WM_PAINT = 0x000F;

// Creates a hidden window of a registered class, owned by the calling thread,
// and calls its procedure with WB_WM_CREATE before it returns; null when the
// class is not registered or the procedure answers the create call with -1.
WB_HWND WB_CreateWindow(const std::string& className, const std::string& title);
void WB_DestroyWindow(WB_HWND window);

// The window's class name, title, owning thread and procedure.
const std::string& WB_GetClassName(WB_HWND window);
const std::string& WB_GetWindowText(WB_HWND window);
uint32_t WB_GetWindowThreadId(WB_HWND window);

// Calls the window's procedure on the calling thread.
intptr_t WB_SendMessage(WB_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Posts a message for the window to its thread's queue.
bool WB_PostMessage(WB_HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);

#endif
