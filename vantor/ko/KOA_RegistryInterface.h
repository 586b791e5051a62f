// KOA_RegistryInterface: the server's settings, one object for the whole
// process, read and changed from every thread.
//
// The settings hold their defaults in memory until Load reads them from the
// registry below the server's key ("<Brand_Kit::RegistryLocalMachine>\3.x\");
// the registry setters write their value back at once; the options that
// come from the loaded configuration live in memory only. A value that
// cannot be read or written is logged as a corrupt setup (note 1 of the
// source). Numbers may be read from any thread without a lock; texts are
// copied under the object's lock.
#ifndef KOA_REGISTRYINTERFACE_H
#define KOA_REGISTRYINTERFACE_H

#include "TOM_String.h"
#include "WB_Registry.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class KOA_RegistryInterface : public WB_RegistryWrapper
{
public:
    // Defaults of the settings.
    static constexpr uint32_t kDefaultTokenDeliverDelay = 10;
    static constexpr uint32_t kDefaultDdTimeout = 2000;
    static constexpr uint32_t kDefaultConfigTimeout = 5000;
    static constexpr uint32_t kDefaultLinkTimeout = 16;
    static constexpr uint32_t kDefaultErrorLinkTimeout = 3;
    static constexpr uint32_t kDefaultAloneIntertokenTimeout = 100;
    static constexpr uint32_t kDefaultAloneTokenaliveTimeout = 50;
    // The most lines the message view keeps; never taken from the registry.
    static constexpr uint32_t kMessageViewLimit = 1000;

    // The one settings object; made on first use, which may be during
    // static initialisation, and kept until the process ends.
    static KOA_RegistryInterface& Instance();

    KOA_RegistryInterface(const KOA_RegistryInterface&) = delete;
    KOA_RegistryInterface& operator=(const KOA_RegistryInterface&) = delete;

    // The key path of a sub-key: the server's key (ends in "\3.x\"), then
    // `subKey`.
    static TOM_String SettingsKey(const char* subKey);

    // Reads every registry setting in a fixed order ("Rilk", "Files",
    // "Window", "Help", "AutoConfig", "OPC"); each one missing, of another
    // type or too long is logged and keeps its value. Then forces allow save
    // off when the edition does not allow editing. main calls it once.
    void Load();

    // "Rilk": the communication process program, the node id, the channels
    // (bits: 1 channel 1, 2 channel 2, 3 both), the token deliver delay and
    // the data-dictionary and configuration time-outs.
    TOM_String Location() const;
    TOM_String Executeablename() const;
    uint32_t Nodeid() const { return iNodeid.load(); }
    uint32_t Channels() const { return iChannels.load(); }
    uint32_t TokenDeliverDelay() const { return iTokenDeliverDelay.load(); }
    uint32_t DdTimeout() const { return iDdTimeout.load(); }
    uint32_t ConfigTimeout() const { return iConfigTimeout.load(); }
    // "Files": the configuration file to load at start and the last one
    // opened or saved, the log file, its backup, and the log size limit.
    TOM_String Cfgfile() const;
    TOM_String Logfile() const;
    TOM_String Backupfile() const;
    uint32_t Logfilesize() const { return iLogfilesize.load(); }
    // "Window": show the main window, show the tray icon (non-zero: yes).
    uint32_t Showwindow() const { return iShowwindow.load(); }
    uint32_t Showicon() const { return iShowicon.load(); }
    uint32_t MessageViewLimit() const { return kMessageViewLimit; }
    // "Help": the folder of the help files; empty when unset.
    TOM_String GetHelpDirectory() const;
    // "OPC": "changeless update", on for any non-zero value.
    bool ChangelessUpdate() const { return iChangelessUpdate.load(); }
    // "AutoConfig": the defaults of a new controller link's time-outs and the
    // network times of the automatic configuration.
    uint32_t LinkTimeout() const { return iLinkTimeout.load(); }
    uint32_t ErrorLinkTimeout() const { return iErrorLinkTimeout.load(); }
    uint32_t AloneIntertokenTimeout() const { return iAloneIntertokenTimeout.load(); }
    uint32_t AloneTokenaliveTimeout() const { return iAloneTokenaliveTimeout.load(); }

    // In memory only, from the loaded configuration.
    bool AllowSave() const { return iAllowSave.load(); }
    uint32_t IntertokenTimeout() const { return iIntertokenTimeout.load(); }
    uint32_t TokenaliveTimeout() const { return iTokenaliveTimeout.load(); }
    bool AutoConfig() const { return iAutoConfig.load(); }
    uint32_t PrimaryTimeout() const { return iPrimaryTimeout.load(); }
    uint32_t SecondaryIntervall() const { return iSecondaryIntervall.load(); }
    // Non-zero while the statistics window exists.
    uint32_t StatisticsActive() const { return iStatisticsActive.load(); }

    // Store the value and write it to its registry value at once; a failed
    // write keeps the value in memory and is logged.
    void SetCfgfile(const TOM_String& cfgfile);
    void SetLogfile(const TOM_String& logfile);
    void SetBackupfile(const TOM_String& backupfile);
    void SetLogfilesize(uint32_t logfilesize);
    void SetNodeid(uint32_t nodeid);
    void SetChannels(uint32_t channels);
    void SetShowwindow(uint32_t showwindow);
    void SetShowicon(uint32_t showicon);

    // Store the value in memory only. Allow save stays false while the
    // edition does not allow editing.
    void SetAllowSave(bool allowSave);
    void SetIntertokenTimeout(uint32_t timeout);
    void SetTokenaliveTimeout(uint32_t timeout);
    void SetAutoConfig(bool autoConfig);
    void SetPrimaryTimeout(uint32_t timeout);
    void SetSecondaryIntervall(uint32_t interval);
    void SetStatisticsActive(uint32_t active);

    // The edition's switch that allows editing (Brand_Kit::ParametrizeAllowed).
    // A test replaces it and gets the one before back; null restores it.
    using ParametrizeAllowedSource = bool (*)();
    static ParametrizeAllowedSource SetParametrizeAllowedSource(ParametrizeAllowedSource source);
    // The switch as the source installed gives it: the GUI and the settings
    // read it here.
    static bool ParametrizeAllowed();

protected:
    // Logs the Error line "********** Setup korrupt ! Registry Value not
    // found:" with the key path, a backslash and the value name, then ", "
    // and the store's file.
    void ReportError(WB_HKEY root, const TOM_String& key, const TOM_String& name) override;

private:
    KOA_RegistryInterface();

    struct Value;
    static const Value kValues[];
    void WriteBack(const char* subKey, const char* name, const TOM_String& text);
    void WriteBack(const char* subKey, const char* name, uint32_t number);
    TOM_String Text(const TOM_String& field) const;
    void SetText(TOM_String& field, const TOM_String& text);

    mutable std::mutex iMutex; // guards the texts, which threads share
    TOM_String iLocation;
    TOM_String iExecuteablename;
    std::atomic<uint32_t> iNodeid{0};
    std::atomic<uint32_t> iChannels{0};
    std::atomic<uint32_t> iTokenDeliverDelay{kDefaultTokenDeliverDelay};
    std::atomic<uint32_t> iDdTimeout{kDefaultDdTimeout};
    std::atomic<uint32_t> iConfigTimeout{kDefaultConfigTimeout};
    TOM_String iCfgfile;
    TOM_String iLogfile;
    TOM_String iBackupfile;
    std::atomic<uint32_t> iLogfilesize{0};
    std::atomic<uint32_t> iShowwindow{0};
    std::atomic<uint32_t> iShowicon{0};
    TOM_String iHelpDirectory;
    std::atomic<bool> iChangelessUpdate{false};
    std::atomic<uint32_t> iLinkTimeout{kDefaultLinkTimeout};
    std::atomic<uint32_t> iErrorLinkTimeout{kDefaultErrorLinkTimeout};
    std::atomic<uint32_t> iAloneIntertokenTimeout{kDefaultAloneIntertokenTimeout};
    std::atomic<uint32_t> iAloneTokenaliveTimeout{kDefaultAloneTokenaliveTimeout};
    std::atomic<bool> iAllowSave{true};
    std::atomic<uint32_t> iIntertokenTimeout{0};
    std::atomic<uint32_t> iTokenaliveTimeout{0};
    std::atomic<bool> iAutoConfig{true};
    std::atomic<uint32_t> iPrimaryTimeout{0};
    std::atomic<uint32_t> iSecondaryIntervall{0};
    std::atomic<uint32_t> iStatisticsActive{0};
};

#endif
