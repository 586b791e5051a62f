// KOB_PassiveNode: reading and writing refused for now.
#include "KOB_PassiveNode.h"

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

bool KOB_PassiveNode::Build(DTS_TagGroup*, const TOM_String&)
{
    return RefuseFile();
}

bool KOB_PassiveNode::Save(DTS_TagGroup*)
{
    return RefuseFile();
}
