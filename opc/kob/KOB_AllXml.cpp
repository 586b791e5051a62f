// KOB_AllXml: reading and writing refused for now.
#include "KOB_AllXml.h"

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

bool KOB_AllXml::Build(DTS_TagGroup*, const TOM_String&)
{
    return RefuseFile();
}

bool KOB_AllXml::Save(DTS_TagGroup*)
{
    return RefuseFile();
}
