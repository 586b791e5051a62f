// The server's settings.
#include "KOA_RegistryInterface.h"

#include "Brand_Kit.h"
#include "KO_Log.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

// The key of a group of settings below the server's own key.
TOM_String SettingsKey(const char* group)
{
    return TOM_String(Brand_Kit::RegistryLocalMachine()) + "\\" + group;
}

} // namespace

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

void KOA_RegistryInterface::Load()
{
    // Read without the lock: a failed read logs, and the log may ask the
    // settings again.
    uint32_t linkTimeout = LinkTimeout();
    uint32_t errorLinkTimeout = ErrorLinkTimeout();
    TOM_String cfgfile = Cfgfile();
    TOM_String helpDirectory = GetHelpDirectory();
    ReadDword(WB_HKEY_LOCAL_MACHINE, SettingsKey("AutoConfig"), "LinkTimeout", linkTimeout);
    ReadDword(WB_HKEY_LOCAL_MACHINE, SettingsKey("AutoConfig"), "ErrorLinkTimeout",
              errorLinkTimeout);
    ReadString(WB_HKEY_LOCAL_MACHINE, SettingsKey("Files"), "Cfgfile", cfgfile);
    ReadString(WB_HKEY_LOCAL_MACHINE, SettingsKey("Help"), "Directory", helpDirectory);
    std::lock_guard<std::mutex> guard(iMutex);
    iLinkTimeout = linkTimeout;
    iErrorLinkTimeout = errorLinkTimeout;
    iCfgfile = cfgfile;
    iHelpDirectory = helpDirectory;
}

void KOA_RegistryInterface::ReportError(WB_HKEY, const TOM_String& key, const TOM_String& name)
{
    KO_LogError(Txt::CfgSetupCorrupt, key + "\\" + name);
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
    {
        std::lock_guard<std::mutex> guard(iMutex);
        iCfgfile = cfgfile;
    }
    WriteString(WB_HKEY_LOCAL_MACHINE, SettingsKey("Files"), "Cfgfile", cfgfile);
}

TOM_String KOA_RegistryInterface::GetHelpDirectory() const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return iHelpDirectory;
}

// Notes
// 1. Backing by the registry store (WB_RegistryWrapper). Load, called once
//    by main, reads each setting from the key of
//    Brand_Kit::RegistryLocalMachine into its field, leaving the default
//    where a value is missing; each setter writes its value back at once;
//    and the wrapper's error hook logs "********** Setup korrupt ! Registry
//    Value not found:" (Txt::CfgSetupCorrupt) with the key path and value
//    name. Until Load runs every setting keeps its default.
