// The settings object over the registry store in a temporary folder.
#include "KOA_RegistryInterface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "KO_Log.h"
#include "WB_Registry.h"

namespace {

const std::string kServerKey = "SOFTWARE\\KOVA\\KOVA OPC-Server\\3.x";
const char* const kSubKeys[] = {"Rilk", "Files", "Window", "Help", "AutoConfig", "OPC"};

TOM_String Key(const char* subKey)
{
    return TOM_String((kServerKey + "\\" + subKey).c_str());
}

class SettingsInRegistry : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iDir.isValid());
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        iPrevious = KO_SetLogSink(&iLog);
    }
    void TearDown() override
    {
        // Leave the one settings object with the defaults of a fresh setup.
        CreateKeys();
        KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
        settings.SetCfgfile("");
        settings.SetLogfile("");
        settings.SetBackupfile("");
        settings.SetLogfilesize(0);
        settings.SetNodeid(0);
        settings.SetChannels(0);
        settings.SetShowwindow(0);
        settings.SetShowicon(0);
        WriteDword("Rilk", "tokenDeliverDelay", 10);
        WriteDword("Rilk", "DdTimeout", 2000);
        WriteDword("Rilk", "ConfigTimeout", 5000);
        WriteDword("AutoConfig", "LinkTimeout", 16);
        WriteDword("AutoConfig", "ErrorLinkTimeout", 3);
        WriteDword("AutoConfig", "AloneIntertokenTimeout", 100);
        WriteDword("AutoConfig", "AloneTokenaliveTimeout", 50);
        WriteDword("OPC", "changeless update", 0);
        iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Help"), "Directory", "");
        settings.Load();
        KOA_RegistryInterface::SetParametrizeAllowedSource(nullptr);
        settings.SetAllowSave(true);
        KO_SetLogSink(iPrevious);
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    void CreateKeys()
    {
        for (const char* subKey : kSubKeys)
            ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, Key(subKey)));
    }
    void WriteDword(const char* subKey, const char* name, uint32_t value)
    {
        ASSERT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, Key(subKey), name, value));
    }
    // The details of the corrupt-setup lines logged so far.
    std::vector<std::string> Reported()
    {
        std::vector<std::string> details;
        for (const auto& line : iLog.Lines()) {
            EXPECT_EQ(line.category, KO_LogCategory::Error);
            if (line.text == "********** Setup korrupt ! Registry Value not found:")
                details.push_back(line.detail);
        }
        return details;
    }
    // After a load that found no value.
    void CheckEveryValueReportedWithTheDefaultKept();
    // The store's files, byte by byte.
    std::vector<QByteArray> StoreBytes()
    {
        std::vector<QByteArray> bytes;
        for (const QFileInfo& info : QDir(iDir.path()).entryInfoList(QDir::Files)) {
            QFile file(info.filePath());
            EXPECT_TRUE(file.open(QIODevice::ReadOnly));
            bytes.push_back(file.readAll());
        }
        return bytes;
    }

    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPrevious = nullptr;
    WB_RegistryWrapper iRegistry;
};

TEST_F(SettingsInRegistry, anEmptyStoreReportsEveryValueOnceInLoadOrderAndKeepsTheDefaults)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    CheckEveryValueReportedWithTheDefaultKept();
}

TEST_F(SettingsInRegistry, aDamagedStoreIsReadAsAnEmptyOne)
{
    CreateKeys();
    WriteDword("Rilk", "Nodeid", 42);
    for (const QFileInfo& info : QDir(iDir.path()).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        static const char kGarbage[] = "\x01\xff[Rilk\0garbage";
        file.write(kGarbage, sizeof kGarbage - 1);
    }
    KOA_RegistryInterface::Instance().Load();
    CheckEveryValueReportedWithTheDefaultKept();
    for (const QFileInfo& info : QDir(iDir.path()).entryInfoList(QDir::Files))
        QFile::remove(info.filePath()); // a fresh store for the tear-down
}

void SettingsInRegistry::CheckEveryValueReportedWithTheDefaultKept()
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    const char* const names[] = {
        "Rilk\\Location",        "Rilk\\Executeablename",     "Rilk\\Nodeid",
        "Rilk\\Channels",        "Rilk\\tokenDeliverDelay",   "Rilk\\DdTimeout",
        "Rilk\\ConfigTimeout",   "Files\\Cfgfile",            "Files\\Logfile",
        "Files\\Backupfile",     "Files\\Logfilesize",        "Window\\Showwindow",
        "Window\\Showicon",      "Help\\Directory",           "AutoConfig\\LinkTimeout",
        "AutoConfig\\ErrorLinkTimeout", "AutoConfig\\AloneIntertokenTimeout",
        "AutoConfig\\AloneTokenaliveTimeout", "OPC\\changeless update"};
    std::vector<std::string> expected;
    for (const char* name : names)
        expected.push_back(kServerKey + "\\" + name);
    EXPECT_EQ(Reported(), expected);

    EXPECT_EQ(settings.Nodeid(), 0u);
    EXPECT_EQ(settings.Channels(), 0u);
    EXPECT_EQ(settings.TokenDeliverDelay(), 10u);
    EXPECT_EQ(settings.DdTimeout(), 2000u);
    EXPECT_EQ(settings.ConfigTimeout(), 5000u);
    EXPECT_EQ(settings.LinkTimeout(), 16u);
    EXPECT_EQ(settings.ErrorLinkTimeout(), 3u);
    EXPECT_EQ(settings.AloneIntertokenTimeout(), 100u);
    EXPECT_EQ(settings.AloneTokenaliveTimeout(), 50u);
    EXPECT_FALSE(settings.ChangelessUpdate());
    EXPECT_TRUE(settings.Location().isEmpty());
    EXPECT_TRUE(settings.GetHelpDirectory().isEmpty());
    EXPECT_EQ(settings.MessageViewLimit(), 1000u);
}

TEST_F(SettingsInRegistry, storedValuesAreTakenAndBadOnesReportedWithTheDefaultKept)
{
    CreateKeys();
    WriteDword("Rilk", "Nodeid", 42);
    WriteDword("Rilk", "Channels", 3);
    WriteDword("OPC", "changeless update", 2);
    WriteDword("Window", "Showicon", 1);
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Cfgfile", "/plant/x.cfg"));
    // Of another type, and too long for the 1000-byte buffer.
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Rilk"), "DdTimeout", "77"));
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Logfile",
                                      TOM_String(QString(999, 'x'))));
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Help"), "Directory", "/help/"));

    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    EXPECT_EQ(settings.Nodeid(), 42u);
    EXPECT_EQ(settings.Channels(), 3u);
    EXPECT_TRUE(settings.ChangelessUpdate());
    EXPECT_EQ(settings.Showicon(), 1u);
    EXPECT_EQ(settings.Cfgfile().toStdString(), "/plant/x.cfg");
    EXPECT_EQ(settings.GetHelpDirectory().toStdString(), "/help/");
    EXPECT_EQ(settings.DdTimeout(), 2000u);
    EXPECT_TRUE(settings.Logfile().isEmpty());
    std::vector<std::string> reported = Reported();
    EXPECT_NE(std::find(reported.begin(), reported.end(), kServerKey + "\\Rilk\\DdTimeout"),
              reported.end());
    EXPECT_NE(std::find(reported.begin(), reported.end(), kServerKey + "\\Files\\Logfile"),
              reported.end());
    EXPECT_EQ(settings.MessageViewLimit(), 1000u);
}

TEST_F(SettingsInRegistry, settersWriteBackAtOnceAndKeepTheValueWhenTheKeyIsMissing)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetChannels(3); // no "Rilk" key yet
    EXPECT_EQ(settings.Channels(), 3u);
    EXPECT_EQ(Reported(), std::vector<std::string>{kServerKey + "\\Rilk\\Channels"});

    CreateKeys();
    iLog.Clear();
    settings.SetChannels(3);
    settings.SetLogfile("/var/log/kova.log");
    settings.SetShowwindow(1);
    EXPECT_TRUE(Reported().empty());
    uint32_t channels = 0;
    ASSERT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, Key("Rilk"), "Channels", channels));
    EXPECT_EQ(channels, 3u);
    TOM_String logfile;
    ASSERT_TRUE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Logfile", logfile));
    EXPECT_EQ(logfile.toStdString(), "/var/log/kova.log");
    uint32_t showwindow = 0;
    ASSERT_TRUE(iRegistry.ReadDword(WB_HKEY_LOCAL_MACHINE, Key("Window"), "Showwindow", showwindow));
    EXPECT_EQ(showwindow, 1u);
}

TEST_F(SettingsInRegistry, theInMemorySettersWriteNothingToTheStore)
{
    CreateKeys();
    std::vector<QByteArray> before = StoreBytes();
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetAllowSave(false);
    settings.SetIntertokenTimeout(11);
    settings.SetTokenaliveTimeout(12);
    settings.SetAutoConfig(false);
    settings.SetPrimaryTimeout(13);
    settings.SetSecondaryIntervall(14);
    settings.SetStatisticsActive(0xFFFFFFFF);
    EXPECT_EQ(StoreBytes(), before);
    EXPECT_TRUE(iLog.Lines().empty());
    EXPECT_FALSE(settings.AllowSave());
    EXPECT_EQ(settings.IntertokenTimeout(), 11u);
    EXPECT_EQ(settings.TokenaliveTimeout(), 12u);
    EXPECT_FALSE(settings.AutoConfig());
    EXPECT_EQ(settings.PrimaryTimeout(), 13u);
    EXPECT_EQ(settings.SecondaryIntervall(), 14u);
    EXPECT_EQ(settings.StatisticsActive(), 0xFFFFFFFFu);
    settings.SetIntertokenTimeout(0);
    settings.SetTokenaliveTimeout(0);
    settings.SetAutoConfig(true);
    settings.SetPrimaryTimeout(0);
    settings.SetSecondaryIntervall(0);
    settings.SetStatisticsActive(0);
}

TEST_F(SettingsInRegistry, anEditionThatForbidsEditingNeverAllowsSaving)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetAllowSave(true);
    EXPECT_TRUE(settings.AllowSave());
    KOA_RegistryInterface::SetParametrizeAllowedSource([] { return false; });
    settings.Load();
    EXPECT_FALSE(settings.AllowSave());
    settings.SetAllowSave(true);
    EXPECT_FALSE(settings.AllowSave());
    KOA_RegistryInterface::SetParametrizeAllowedSource(nullptr);
    settings.SetAllowSave(true);
    EXPECT_TRUE(settings.AllowSave());
}

} // namespace
