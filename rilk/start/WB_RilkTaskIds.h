// The thread-id variables of rilk's tasks: one per task, written by the task
// manager when the task's thread starts (0 before), read by every sender that
// addresses the task. The tick task's variable is the framework's gTickTaskId.
#ifndef WB_RILK_TASK_IDS_H
#define WB_RILK_TASK_IDS_H

#include <cstdint>

#include "WB_TickTask.h"

extern uint32_t gPGFlashProcessId;
extern uint32_t gPGProgrammingProcessId;
extern uint32_t gPGLinkHandlerProcessId;
extern uint32_t gMCMasterControlProcessId;
extern uint32_t gDiagnoseProcessId;
extern uint32_t gDDDataDictionaryProcessId;
extern uint32_t gKKKovaProtoProcessId;
extern uint32_t gKKKovaControlProcessId;
extern uint32_t gKKPrimaryProcessId;
extern uint32_t gKKSecondaryProcessId;
extern uint32_t gHSRLinkHandlerProcessId;
extern uint32_t gOPCProcessId;

#endif
