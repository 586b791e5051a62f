// KOB_Buscom: reading and writing refused for now.
#include "KOB_Buscom.h"

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

bool KOB_Buscom::Build(DTS_TagGroup*, const TOM_String&)
{
    return RefuseFile();
}

bool KOB_Buscom::Save(DTS_TagGroup*)
{
    return RefuseFile();
}
