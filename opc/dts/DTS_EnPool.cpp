// A data pool of a controller link.
#include "DTS_EnPool.h"

#include "DTS_Filter.h"
#include "Sys_Global.h"

// Lets DTS_Filter pick pool nodes out of a tree walk by kind, while holding and deleting the
// children stays with DTS_TagGroup.
KO_INIT_GLOBAL_DATA

DTS_EnPool::DTS_EnPool(DTS_TagGroup* parent_p, const TOM_String& name, bool visibleByBrowser)
    : DTS_TagGroup(parent_p, name, visibleByBrowser)
{
}

DTS_EnPool::~DTS_EnPool() = default;

bool DTS_EnPool::IsOfKind(uint32_t kind) const
{
    return kind == DTS_Filter::KIND_EN_POOL || DTS_TagGroup::IsOfKind(kind);
}
