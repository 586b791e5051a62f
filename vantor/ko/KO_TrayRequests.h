// KO_TrayRequests: the two requests of the log task's tray icon, sent from
// any thread to the task "LogTask" (gLogTaskId): 144001 shows the icon with
// the edition's icon and product name, 144002 hides it. The log task's
// thread (opc_ko_start) serves them; the options page of the window asks
// through these.
#ifndef KO_TRAYREQUESTS_H
#define KO_TRAYREQUESTS_H

#include <cstdint>

#include "Sys_Signals.h"

namespace KO_LogSig {
// Show the tray icon: head (length 86), u32 icon resource id at byte 16, the
// tip text at byte 20 in 64 bytes padded with NUL bytes (a tip of 64
// characters or more has no NUL), 2 bytes not written.
constexpr uint32_t ShowTaskBarIcon = SysSig::VantorLogTask + 1; // 144001
constexpr uint32_t ShowTaskBarIconLength = 86;
constexpr uint32_t ShowIconResIdOffset = 16;
constexpr uint32_t ShowTipOffset = 20;
constexpr uint32_t ShowTipSize = 64;
// Hide the tray icon: the head alone (length 16).
constexpr uint32_t HideTaskBarIcon = SysSig::VantorLogTask + 2; // 144002
} // namespace KO_LogSig

namespace KO_TrayRequests {
void ShowTaskBarIcon();
void HideTaskBarIcon();
} // namespace KO_TrayRequests

// The log task's id; 0 until the task set starts it.
extern uint32_t gLogTaskId;

#endif
