// The process-wide values of rilk: set once by the start-up before any task
// thread runs, read by every task afterwards (so they need no lock).
#ifndef WB_RILK_PROCESS_H
#define WB_RILK_PROCESS_H

#include <cstdint>
#include <string>

#include "WB_IpAddress.h"
#include "WB_Window.h"

class TOM_VarMemory;

// The process instance (the process id here), the main thread's id, the
// hidden main window, and the own IPv4 address of this bus instance in host
// byte order.
uint32_t WB_GetInstance();
uint32_t WB_GetMainThreadId();
WB_HWND WB_GetMainWindow();
uint32_t WB_GetOwnIpAddress();

// Written by the start-up on the main thread.
void WB_SetInstance(uint32_t instance);
void WB_SetMainThreadId(uint32_t threadId);
void WB_SetMainWindow(WB_HWND window);
void WB_SetOwnIpAddress(uint32_t address);

// The life lock (WB_LifeLock) that the rilk of bus instance `bus` (1 or 2)
// holds from its start to its end: "KO_RILK_LIFE1" or "KO_RILK_LIFE2". Its
// twin asks WB_LifeLock::HeldByOther of it to learn whether it still lives.
std::string WB_RilkLifeName(uint8_t bus);

// Asks the main thread for the orderly stop of rilk (the tasks stopped in
// order, then exit code 0), as a stop signal does: posts WB_WM_QUIT to it.
// Any thread; false when no main thread is set or it has no queue.
bool WB_RilkRequestStop();

// The process's variable-size memory: a static area of 0x1E00000 bytes
// with owner tag 10000, made on the first call.
TOM_VarMemory& WB_GetVarMemory();

#endif
