// The configuration strategy's common part.
#include "KOC_ConfigStrategy.h"

#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

KOC_ConfigStrategy::~KOC_ConfigStrategy() = default;

bool KOC_ConfigStrategy::Initialize(KOC_ConfigManagerTask* configManager_p)
{
    // The configuration manager binds each request's strategy to itself.
    KO_ASSERT(configManager_p, 0x6666);
    iConfigManager_p = configManager_p;
    return true;
}

int KOC_ConfigStrategy::Update(const TOM_String&)
{
    return 0;
}

int KOC_ConfigStrategy::Add(const TOM_String&)
{
    return 0;
}

int KOC_ConfigStrategy::Remove(const TOM_String&)
{
    return 0;
}

int KOC_ConfigStrategy::Insert(DTS_TagBase*, const TOM_String&)
{
    return 0;
}
