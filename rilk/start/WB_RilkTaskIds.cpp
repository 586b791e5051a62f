// The thread-id variables of rilk's tasks (constant-initialised to 0).
#include "WB_RilkTaskIds.h"

// WB_RilkTaskTable pairs each of these words with its task by address; RilkMain later reads master
// control's id to send the start event and to stop it first.
uint32_t gPGFlashProcessId = 0;
uint32_t gPGProgrammingProcessId = 0;
uint32_t gPGLinkHandlerProcessId = 0;
uint32_t gMCMasterControlProcessId = 0;
uint32_t gDiagnoseProcessId = 0;
uint32_t gDDDataDictionaryProcessId = 0;
uint32_t gKKKovaProtoProcessId = 0;
uint32_t gKKKovaControlProcessId = 0;
uint32_t gKKPrimaryProcessId = 0;
uint32_t gKKSecondaryProcessId = 0;
uint32_t gHSRLinkHandlerProcessId = 0;
uint32_t gOPCProcessId = 0;
