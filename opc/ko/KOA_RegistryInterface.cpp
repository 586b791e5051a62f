// The server's settings.
#include "KOA_RegistryInterface.h"

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

KOA_RegistryInterface& KOA_RegistryInterface::Instance()
{
    // Never destroyed: log lines and tree nodes may read it from exit handlers.
    static KOA_RegistryInterface* instance_p = new KOA_RegistryInterface;
    return *instance_p;
}

KOA_RegistryInterface::KOA_RegistryInterface()
    : iLinkTimeout(kDefaultLinkTimeout), iErrorLinkTimeout(kDefaultErrorLinkTimeout)
{
}

uint32_t KOA_RegistryInterface::LinkTimeout() const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return iLinkTimeout;
}

uint32_t KOA_RegistryInterface::ErrorLinkTimeout() const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return iErrorLinkTimeout;
}

TOM_String KOA_RegistryInterface::Cfgfile() const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return iCfgfile;
}

void KOA_RegistryInterface::SetCfgfile(const TOM_String& cfgfile)
{
    std::lock_guard<std::mutex> guard(iMutex);
    iCfgfile = cfgfile;
    // Note 1: the value is written to "Files"/"Cfgfile" here.
}

TOM_String KOA_RegistryInterface::GetHelpDirectory() const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return iHelpDirectory;
}

// Notes
// 1. Backing by the registry store (WB_RegistryWrapper). The class then
//    derives from the wrapper; a Load called once by main reads each
//    setting from the key of Brand_Kit::RegistryLocalMachine into its field,
//    leaving the default where a value is missing; each setter writes its
//    value back at once at the place marked in it; and the wrapper's error
//    hook logs "********** Setup korrupt ! Registry Value not found:"
//    (Txt::CfgSetupCorrupt) with the key path and value name. Until then
//    every setting keeps its default and a setter changes memory only.
