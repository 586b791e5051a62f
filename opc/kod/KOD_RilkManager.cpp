// The device strategy in test mode.
#include "KOD_RilkManager.h"

#include "KOC_ConfigManagerTask.h"
#include "KOD_PoolUpdate.h"
#include "Sys.h"
#include "Sys_Global.h"

// Answers the device-strategy calls without passing anything to a device: writes are accepted,
// messages freed and configuration calls answered with 0. Only NewConfiguration acts on the tree.
KO_INIT_GLOBAL_DATA

KOD_RilkManager::~KOD_RilkManager() = default;

bool KOD_RilkManager::WriteRequest(DTS_EnTag*)
{
    return true;
}

void KOD_RilkManager::PostMessage(OseBaseMessage** message_pp)
{
    if (message_pp != nullptr)
        Sys::FreeMsg(message_pp);
}

int KOD_RilkManager::NewConfiguration(DTS_TagGroup*)
{
    KOC_ConfigManagerTask* configManager_p = ConfigManager();
    if (configManager_p == nullptr)
        return 0;
    // Held while EnterTestMode works on the whole tree from its root, whichever group was passed
    // in.
    KOC_DataTreeGuard guard;
    KOD_PoolUpdate::EnterTestMode(*configManager_p->Root());
    return 0;
}

int KOD_RilkManager::PreDeleteConfiguration(DTS_TagGroup*)
{
    return 0;
}

int KOD_RilkManager::StartOnlineConfiguration()
{
    return 0;
}
