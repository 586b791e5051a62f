// KOB_Quern4: reading and writing refused for now.
#include "KOB_Quern4.h"

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

bool KOB_Quern4::Build(DTS_TagGroup*, const TOM_String&)
{
    return RefuseFile();
}

bool KOB_Quern4::Save(DTS_TagGroup*)
{
    return RefuseFile();
}
