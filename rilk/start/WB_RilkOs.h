// rilk's contact with the operating system at start and stop: the message
// box, priorities, the stop signals and the out-of-memory exit.
#ifndef WB_RILK_OS_H
#define WB_RILK_OS_H

#include <cstdint>

// A message box without owner: "<caption>: <text>" and a line end on
// standard error.
void WB_RilkMessageBox(const char* text, const char* caption);

// Raises the process to the real-time class and the calling thread to
// priority 15, as far as the process may; a refusal is one line on standard
// error, never a stop.
void WB_RilkRaisePriorities();

// Blocks SIGTERM and SIGINT in the calling thread and every thread it starts
// from now on; call it before any other thread exists.
void WB_RilkBlockStopSignals();
// SIGTERM for this process when the process that started it ends (after
// WB_RilkBlockStopSignals, so that the stop-signal thread takes it); a
// refusal is one line on standard error.
void WB_RilkStopWithParent();
// Tells each stray signal in one line on standard error and in the error
// log, and the end by a fatal signal in the same two places (the error log
// of the working folder at the call).
void WB_RilkSayOtherSignals();
// Starts the thread that takes SIGTERM or SIGINT (with sigwait, never in a
// handler) and posts WB_WM_QUIT to the thread `threadId` for each.
void WB_RilkStartStopSignalThread(uint32_t threadId);

// The out-of-memory reserve of 10000 bytes, allocated during static
// initialisation, and the new-handler that gives it back and ends the
// process: "Rilk: Out of Memory. Terminating" on standard error, exit code
// 255 (-1).
bool WB_RilkHasMemoryReserve();
[[noreturn]] void WB_RilkOutOfMemory();
void WB_RilkInstallNewHandler();

// Ends the process at once with exit code 0, after flushing the standard streams.
[[noreturn]] void WB_RilkExitOk();

#endif
