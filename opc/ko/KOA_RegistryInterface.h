// KOA_RegistryInterface: the server's settings, one object for the whole
// process, read and changed from every thread.
//
// The settings hold their defaults in memory until Load reads them from the
// registry below Brand_Kit::RegistryLocalMachine; setters write their value
// back at once. A value that cannot be read or written is logged as a
// corrupt setup (note 1 of the source).
#ifndef KOA_REGISTRYINTERFACE_H
#define KOA_REGISTRYINTERFACE_H

#include "TOM_String.h"
#include "WB_Registry.h"

#include <cstdint>
#include <mutex>

class KOA_RegistryInterface : public WB_RegistryWrapper
{
public:
    // Defaults of the settings.
    static constexpr uint32_t kDefaultLinkTimeout = 16;
    static constexpr uint32_t kDefaultErrorLinkTimeout = 3;

    // The one settings object; made on first use, which may be during
    // static initialisation, and kept until the process ends.
    static KOA_RegistryInterface& Instance();

    KOA_RegistryInterface(const KOA_RegistryInterface&) = delete;
    KOA_RegistryInterface& operator=(const KOA_RegistryInterface&) = delete;

    // Reads every setting from the registry; a missing one keeps its value.
    // main calls it once at start-up.
    void Load();

    // "AutoConfig": "LinkTimeout" and "ErrorLinkTimeout", the defaults of a
    // new controller link's time-outs.
    uint32_t LinkTimeout() const;
    uint32_t ErrorLinkTimeout() const;

    // "Files": "Cfgfile", the configuration file to load at start and the
    // last one opened or saved; empty when none is set.
    TOM_String Cfgfile() const;
    // Stores the configuration file name and writes it to "Files"/"Cfgfile".
    void SetCfgfile(const TOM_String& cfgfile);

    // "Help": "Directory", the folder of the help files; empty when unset.
    TOM_String GetHelpDirectory() const;

protected:
    // Logs the Error line "********** Setup korrupt ! Registry Value not
    // found:" with the key path and the value name.
    void ReportError(WB_HKEY root, const TOM_String& key, const TOM_String& name) override;

private:
    KOA_RegistryInterface();

    mutable std::mutex iMutex; // guards the texts, which threads share
    uint32_t iLinkTimeout;
    uint32_t iErrorLinkTimeout;
    TOM_String iCfgfile;
    TOM_String iHelpDirectory;
};

#endif
