// The server's settings.
#include "KOA_RegistryInterface.h"

#include "Brand_Kit.h"
#include "KO_Log.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

// The server's major version names the settings key (note 2).
constexpr char kVersionKey[] = "3.x";

std::atomic<KOA_RegistryInterface::ParametrizeAllowedSource> gParametrizeAllowed{nullptr};

} // namespace

// One registry value: where it is and which field receives it (exactly one
// of the three is set).
struct KOA_RegistryInterface::Value
{
    const char* subKey;
    const char* name;
    TOM_String KOA_RegistryInterface::*text;
    std::atomic<uint32_t> KOA_RegistryInterface::*number;
    std::atomic<bool> KOA_RegistryInterface::*flag;
};

// In the order Load reads them.
const KOA_RegistryInterface::Value KOA_RegistryInterface::kValues[] = {
    {"Rilk", "Location", &KOA_RegistryInterface::iLocation, nullptr, nullptr},
    {"Rilk", "Executeablename", &KOA_RegistryInterface::iExecuteablename, nullptr, nullptr},
    {"Rilk", "Nodeid", nullptr, &KOA_RegistryInterface::iNodeid, nullptr},
    {"Rilk", "Channels", nullptr, &KOA_RegistryInterface::iChannels, nullptr},
    {"Rilk", "tokenDeliverDelay", nullptr, &KOA_RegistryInterface::iTokenDeliverDelay, nullptr},
    {"Rilk", "DdTimeout", nullptr, &KOA_RegistryInterface::iDdTimeout, nullptr},
    {"Rilk", "ConfigTimeout", nullptr, &KOA_RegistryInterface::iConfigTimeout, nullptr},
    {"Files", "Cfgfile", &KOA_RegistryInterface::iCfgfile, nullptr, nullptr},
    {"Files", "Logfile", &KOA_RegistryInterface::iLogfile, nullptr, nullptr},
    {"Files", "Backupfile", &KOA_RegistryInterface::iBackupfile, nullptr, nullptr},
    {"Files", "Logfilesize", nullptr, &KOA_RegistryInterface::iLogfilesize, nullptr},
    {"Window", "Showwindow", nullptr, &KOA_RegistryInterface::iShowwindow, nullptr},
    {"Window", "Showicon", nullptr, &KOA_RegistryInterface::iShowicon, nullptr},
    {"Help", "Directory", &KOA_RegistryInterface::iHelpDirectory, nullptr, nullptr},
    {"AutoConfig", "LinkTimeout", nullptr, &KOA_RegistryInterface::iLinkTimeout, nullptr},
    {"AutoConfig", "ErrorLinkTimeout", nullptr, &KOA_RegistryInterface::iErrorLinkTimeout,
     nullptr},
    {"AutoConfig", "AloneIntertokenTimeout", nullptr,
     &KOA_RegistryInterface::iAloneIntertokenTimeout, nullptr},
    {"AutoConfig", "AloneTokenaliveTimeout", nullptr,
     &KOA_RegistryInterface::iAloneTokenaliveTimeout, nullptr},
    {"OPC", "changeless update", nullptr, nullptr, &KOA_RegistryInterface::iChangelessUpdate},
};

KOA_RegistryInterface& KOA_RegistryInterface::Instance()
{
    // Never destroyed: log lines and tree nodes may read it from exit handlers.
    static KOA_RegistryInterface* instance_p = new KOA_RegistryInterface;
    return *instance_p;
}

KOA_RegistryInterface::KOA_RegistryInterface() = default;

TOM_String KOA_RegistryInterface::SettingsKey(const char* subKey)
{
    return TOM_String(Brand_Kit::RegistryLocalMachine()) + "\\" + kVersionKey + "\\" + subKey;
}

void KOA_RegistryInterface::Load()
{
    // Each value is read without the lock: a failed read logs, and the log
    // may ask the settings again.
    for (const Value& value : kValues) {
        TOM_String key = SettingsKey(value.subKey);
        if (value.text != nullptr) {
            TOM_String text = Text(this->*value.text);
            if (ReadString(WB_HKEY_LOCAL_MACHINE, key, value.name, text))
                SetText(this->*value.text, text);
        } else if (value.number != nullptr) {
            uint32_t number = (this->*value.number).load();
            if (ReadDword(WB_HKEY_LOCAL_MACHINE, key, value.name, number))
                (this->*value.number).store(number);
        } else {
            uint32_t number = 0;
            if (ReadDword(WB_HKEY_LOCAL_MACHINE, key, value.name, number))
                (this->*value.flag).store(number != 0);
        }
    }
    if (!ParametrizeAllowed())
        iAllowSave.store(false);
}

void KOA_RegistryInterface::ReportError(WB_HKEY root, const TOM_String& key, const TOM_String& name)
{
    // The store's file follows the value: the store's own line before this
    // one says why it could not be read or saved.
    KO_LogError(Txt::CfgSetupCorrupt, key + "\\" + name + ", " + WB_RegistryFilePath(root));
}

TOM_String KOA_RegistryInterface::Text(const TOM_String& field) const
{
    std::lock_guard<std::mutex> guard(iMutex);
    return field;
}

void KOA_RegistryInterface::SetText(TOM_String& field, const TOM_String& text)
{
    std::lock_guard<std::mutex> guard(iMutex);
    field = text;
}

void KOA_RegistryInterface::WriteBack(const char* subKey, const char* name, const TOM_String& text)
{
    WriteString(WB_HKEY_LOCAL_MACHINE, SettingsKey(subKey), name, text);
}

void KOA_RegistryInterface::WriteBack(const char* subKey, const char* name, uint32_t number)
{
    WriteDword(WB_HKEY_LOCAL_MACHINE, SettingsKey(subKey), name, number);
}

TOM_String KOA_RegistryInterface::Location() const
{
    return Text(iLocation);
}

TOM_String KOA_RegistryInterface::Executeablename() const
{
    return Text(iExecuteablename);
}

TOM_String KOA_RegistryInterface::Cfgfile() const
{
    return Text(iCfgfile);
}

TOM_String KOA_RegistryInterface::Logfile() const
{
    return Text(iLogfile);
}

TOM_String KOA_RegistryInterface::Backupfile() const
{
    return Text(iBackupfile);
}

TOM_String KOA_RegistryInterface::GetHelpDirectory() const
{
    return Text(iHelpDirectory);
}

void KOA_RegistryInterface::SetCfgfile(const TOM_String& cfgfile)
{
    SetText(iCfgfile, cfgfile);
    WriteBack("Files", "Cfgfile", cfgfile);
}

void KOA_RegistryInterface::SetLogfile(const TOM_String& logfile)
{
    SetText(iLogfile, logfile);
    WriteBack("Files", "Logfile", logfile);
}

void KOA_RegistryInterface::SetBackupfile(const TOM_String& backupfile)
{
    SetText(iBackupfile, backupfile);
    WriteBack("Files", "Backupfile", backupfile);
}

void KOA_RegistryInterface::SetLogfilesize(uint32_t logfilesize)
{
    iLogfilesize.store(logfilesize);
    WriteBack("Files", "Logfilesize", logfilesize);
}

void KOA_RegistryInterface::SetNodeid(uint32_t nodeid)
{
    iNodeid.store(nodeid);
    WriteBack("Rilk", "Nodeid", nodeid);
}

void KOA_RegistryInterface::SetChannels(uint32_t channels)
{
    iChannels.store(channels);
    WriteBack("Rilk", "Channels", channels);
}

void KOA_RegistryInterface::SetShowwindow(uint32_t showwindow)
{
    iShowwindow.store(showwindow);
    WriteBack("Window", "Showwindow", showwindow);
}

void KOA_RegistryInterface::SetShowicon(uint32_t showicon)
{
    iShowicon.store(showicon);
    WriteBack("Window", "Showicon", showicon);
}

void KOA_RegistryInterface::SetAllowSave(bool allowSave)
{
    iAllowSave.store(allowSave && ParametrizeAllowed());
}

void KOA_RegistryInterface::SetIntertokenTimeout(uint32_t timeout)
{
    iIntertokenTimeout.store(timeout);
}

void KOA_RegistryInterface::SetTokenaliveTimeout(uint32_t timeout)
{
    iTokenaliveTimeout.store(timeout);
}

void KOA_RegistryInterface::SetAutoConfig(bool autoConfig)
{
    iAutoConfig.store(autoConfig);
}

void KOA_RegistryInterface::SetPrimaryTimeout(uint32_t timeout)
{
    iPrimaryTimeout.store(timeout);
}

void KOA_RegistryInterface::SetSecondaryIntervall(uint32_t interval)
{
    iSecondaryIntervall.store(interval);
}

void KOA_RegistryInterface::SetStatisticsActive(uint32_t active)
{
    iStatisticsActive.store(active);
}

KOA_RegistryInterface::ParametrizeAllowedSource
KOA_RegistryInterface::SetParametrizeAllowedSource(ParametrizeAllowedSource source)
{
    return gParametrizeAllowed.exchange(source);
}

bool KOA_RegistryInterface::ParametrizeAllowed()
{
    ParametrizeAllowedSource source = gParametrizeAllowed.load();
    return source != nullptr ? source() : Brand_Kit::ParametrizeAllowed();
}

// Notes
// 1. Backing by the registry store (WB_RegistryWrapper). Load, called once
//    by main, reads each setting into its field, leaving the value where a
//    setting is missing; each registry setter writes its value back at once;
//    and the wrapper's error hook logs "********** Setup korrupt ! Registry
//    Value not found:" (Txt::CfgSetupCorrupt) with the key path and value
//    name, then a comma, a blank and the store's file, for failed reads and
//    writes alike. Until Load runs every setting keeps its default.
// 2. The key path is fixed for the build (the branding key and the major
//    version), so it is known from the start: a setter called before Load
//    writes to the same place Load reads from.
