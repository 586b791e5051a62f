// The device strategy's common part.
#include "KOD_DeviceStrategy.h"

#include "KOC_ConfigManagerTask.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace {
constexpr int kKodAssertError = 0x6666;
}

KOD_DeviceStrategy::KOD_DeviceStrategy() : iConfigManager_p(nullptr) {}

KOD_DeviceStrategy::~KOD_DeviceStrategy()
{
    iConfigManager_p = nullptr;
}

bool KOD_DeviceStrategy::Initialize(KOC_ConfigManagerTask* configManager_p)
{
    // main hands over the one configuration manager.
    KO_ASSERT(configManager_p, kKodAssertError);
    iConfigManager_p = configManager_p;
    // Nothing can fail here; a derived Initialize still checks this result and posts its attach
    // event only after true.
    return true;
}

void KOD_DeviceStrategy::Stop() {}

DTS_Root* KOD_DeviceStrategy::TreeRoot() const
{
    // The pointer is null from construction until Initialize binds it, so callers must expect null
    // and test it.
    return iConfigManager_p != nullptr ? iConfigManager_p->Root() : nullptr;
}
