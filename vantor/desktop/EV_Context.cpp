// The custom event that carries a GUI context.
#include "EV_Context.h"

#include "KOC_ConfigManagerTask.h"
#include "Sys_Global.h"

// Ties a context's attachment to a data-tree element to the life of an event.
KO_INIT_GLOBAL_DATA

EV_Context::EV_Context(int32_t eventNumber, const KOG_Context& context)
    : EV_BaseEvent(eventNumber)
{
    KOC_DataTreeGuard guard;
    if (DTS_TagBase* element_p = context.Element())
        iContext.Enable(element_p);
}

EV_Context::~EV_Context()
{
    // The guard ends with this body, before iContext is destroyed, so the context is detached here
    // explicitly.
    KOC_DataTreeGuard guard;
    iContext.Disable();
}
