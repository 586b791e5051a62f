// The settings object over the registry store in a temporary folder.
#include "KOA_RegistryInterface.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <string>
#include <vector>

#include "KO_Log.h"
#include "WB_Registry.h"

namespace {

const std::string kServerKey = "SOFTWARE\\KOVA\\KOVA OPC-Server";

TOM_String Key(const char* group)
{
    return TOM_String((kServerKey + "\\" + group).c_str());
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
        for (const char* group : {"AutoConfig", "Files", "Help"})
            WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, Key(group));
        iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, Key("AutoConfig"), "LinkTimeout", 16);
        iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, Key("AutoConfig"), "ErrorLinkTimeout", 3);
        iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Cfgfile", "");
        iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Help"), "Directory", "");
        KOA_RegistryInterface::Instance().Load();
        KO_SetLogSink(iPrevious);
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPrevious = nullptr;
    WB_RegistryWrapper iRegistry;
};

TEST_F(SettingsInRegistry, MissingValuesKeepTheDefaultsAndAreLoggedAsCorruptSetup)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    EXPECT_EQ(settings.LinkTimeout(), 16u);
    EXPECT_EQ(settings.ErrorLinkTimeout(), 3u);
    EXPECT_TRUE(settings.GetHelpDirectory().isEmpty());

    const std::vector<std::string> details = {
        kServerKey + "\\AutoConfig\\LinkTimeout",
        kServerKey + "\\AutoConfig\\ErrorLinkTimeout",
        kServerKey + "\\Files\\Cfgfile",
        kServerKey + "\\Help\\Directory",
    };
    auto lines = iLog.Lines();
    ASSERT_EQ(lines.size(), details.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].category, KO_LogCategory::Error);
        EXPECT_EQ(lines[i].text, "********** Setup korrupt ! Registry Value not found:");
        EXPECT_EQ(lines[i].detail, details[i]);
    }

    // A setter whose key is missing is logged the same way.
    iLog.Clear();
    settings.SetCfgfile("/plant/a.cfg");
    ASSERT_EQ(iLog.Lines().size(), 1u);
    EXPECT_EQ(iLog.Lines()[0].detail, kServerKey + "\\Files\\Cfgfile");
}

TEST_F(SettingsInRegistry, LoadReadsTheStoredValuesAndSettersWriteBack)
{
    for (const char* group : {"AutoConfig", "Files", "Help"})
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, Key(group)));
    iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, Key("AutoConfig"), "LinkTimeout", 40);
    iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, Key("AutoConfig"), "ErrorLinkTimeout", 9);
    iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Cfgfile", "/plant/x.cfg");
    iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Help"), "Directory", "/usr/share/help/");

    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    EXPECT_EQ(settings.LinkTimeout(), 40u);
    EXPECT_EQ(settings.ErrorLinkTimeout(), 9u);
    EXPECT_EQ(settings.Cfgfile().toStdString(), "/plant/x.cfg");
    EXPECT_EQ(settings.GetHelpDirectory().toStdString(), "/usr/share/help/");
    EXPECT_TRUE(iLog.Lines().empty());

    settings.SetCfgfile("/plant/y.cfg");
    TOM_String stored;
    ASSERT_TRUE(iRegistry.ReadString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Cfgfile", stored));
    EXPECT_EQ(stored.toStdString(), "/plant/y.cfg");
}

} // namespace
