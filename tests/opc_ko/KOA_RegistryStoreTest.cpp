// The settings object over the registry store in a temporary folder.
#include "KOA_RegistryInterface.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "KO_Log.h"
#include "WB_Registry.h"
#include "../support/SmallDisk.h"

namespace {

// Runs the settings object against a registry store kept in files under a temporary folder. The
// fixture points KOVA_REGISTRY_DIR at that folder and catches log lines in memory, so a test can
// compare what the object holds, what was logged and which bytes are in the store. The settings
// object outlives each test, so the tear-down writes the defaults to the store and loads them
// again. Keys have to exist before values are written; tests that leave them out look at the
// reports for missing values.
const std::string kServerKey = "SOFTWARE\\KOVA\\KOVA OPC-Server\\3.x";
const char* const kSubKeys[] = {"Rilk", "Files", "Window", "Help", "AutoConfig", "OPC"};

// Puts the sub-key below the server's key, so Key("OPC") gives SOFTWARE\KOVA\KOVA
// OPC-Server\3.x\OPC.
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
        // The folder is still empty here, so a test starts without keys and without a store file
        // and creates what it needs.
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        // The sink from before is kept for the tear-down, because iLog is a member and goes away
        // with the fixture.
        iPrevious = KO_SetLogSink(&iLog);
    }
    void TearDown() override
    {
        // Leave the one settings object with the defaults of a fresh setup.
        CreateKeys();
        KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
        // These setters write through to the store as well, which is why the keys are created
        // first. The load below then finds the same values.
        settings.SetCfgfile("");
        settings.SetLogfile("");
        settings.SetBackupfile("");
        settings.SetLogfilesize(0);
        settings.SetNodeid(0);
        settings.SetChannels(0);
        settings.SetShowwindow(0);
        settings.SetShowicon(0);
        // These values reach the object by way of the store: written here, taken over by the load
        // below.
        WriteDword("Rilk", "tokenDeliverDelay", 10);
        WriteDword("Rilk", "DdTimeout", 2000);
        WriteDword("Rilk", "ConfigTimeout", 5000);
        WriteDword("AutoConfig", "LinkTimeout", 16);
        WriteDword("AutoConfig", "ErrorLinkTimeout", 3);
        WriteDword("AutoConfig", "AloneIntertokenTimeout", 100);
        WriteDword("AutoConfig", "AloneTokenaliveTimeout", 50);
        WriteDword("OPC", "changeless update", 0);
        iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Help"), "Directory", "");
        // Has to follow the writes above, as it takes what the store holds at this moment.
        settings.Load();
        // The source goes first: while one answers false, SetAllowSave(true) has no effect.
        KOA_RegistryInterface::SetParametrizeAllowedSource(nullptr);
        settings.SetAllowSave(true);
        KO_SetLogSink(iPrevious);
        // Comes last, because the writes and the load above still need the temporary folder.
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    // Also runs in the tear-down after tests that have called it already, so creating a key that
    // exists has to succeed. A failed ASSERT leaves this helper, not the calling test.
    void CreateKeys()
    {
        for (const char* subKey : kSubKeys)
            ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, Key(subKey)));
    }
    // Writes past the settings object, straight into the store; the object takes the value at its
    // next Load. The key must exist.
    void WriteDword(const char* subKey, const char* name, uint32_t value)
    {
        ASSERT_TRUE(iRegistry.WriteDword(WB_HKEY_LOCAL_MACHINE, Key(subKey), name, value));
    }
    // The details of the corrupt-setup lines logged so far, each without
    // the store's file that ends it (checked here).
    std::vector<std::string> Reported()
    {
        const std::string file = ", " + WB_RegistryFilePath(WB_HKEY_LOCAL_MACHINE).toStdString();
        std::vector<std::string> details;
        for (const auto& line : iLog.Lines()) {
            EXPECT_EQ(line.category, KO_LogCategory::Error);
            if (line.text != "********** Setup korrupt ! Registry Value not found:")
                continue;
            // Finds where the file suffix begins: a detail of 60 characters with a suffix of 40
            // gives 20. The min keeps the subtraction from wrapping: with a detail of 10
            // characters the result is 0, so the comparison below fails and shows the detail,
            // where substr would otherwise throw.
            const size_t at = line.detail.size() - std::min(line.detail.size(), file.size());
            EXPECT_EQ(line.detail.substr(at), file) << line.detail;
            details.push_back(line.detail.substr(0, at));
        }
        return details;
    }
    // The lines logged so far that are not about a single value.
    std::vector<std::string> StoreLines()
    {
        std::vector<std::string> lines;
        for (const auto& line : iLog.Lines()) {
            if (line.text != "********** Setup korrupt ! Registry Value not found:")
                lines.push_back(line.text + " " + line.detail);
        }
        return lines;
    }
    // After a load that found no value.
    void CheckEveryValueReportedWithTheDefaultKept();
    // The store's files, byte by byte.
    std::vector<QByteArray> StoreBytes()
    {
        std::vector<QByteArray> bytes;
        // The folder comes from the store file's own path, so it follows KOVA_REGISTRY_DIR when a
        // test moves the store. A temporary file left beside the store counts too and makes a
        // comparison fail.
        const QString folder =
            QFileInfo(QString(WB_RegistryFilePath(WB_HKEY_LOCAL_MACHINE))).absolutePath();
        for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files)) {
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

// No key is created, so the load finds nothing at all. The check compares the full list of names,
// so a value reported twice or out of order fails as well.
TEST_F(SettingsInRegistry, anEmptyStoreReportsEveryValueOnceInLoadOrderAndKeepsTheDefaults)
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    CheckEveryValueReportedWithTheDefaultKept();
}

// A store whose folder is missing is said once, with the folder and the
// system's cause, before the values it could not give; each of them names
// the store's file.
TEST_F(SettingsInRegistry, aMissingStoreFolderIsSaidOnceWithItsCause)
{
    const QString folder = iDir.filePath("missing/registry");
    qputenv("KOVA_REGISTRY_DIR", folder.toLocal8Bit());
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.Load();
    const std::string said = "Registry store not found, read as empty: " + folder.toStdString() +
                             ", " + strerror(ENOENT);
    EXPECT_EQ(StoreLines(), std::vector<std::string>{said});
    ASSERT_FALSE(iLog.Lines().empty());
    // The store's line must be the first one logged, ahead of the lines about single values.
    EXPECT_EQ(iLog.Lines().front().text + " " + iLog.Lines().front().detail, said);
    CheckEveryValueReportedWithTheDefaultKept();
    iLog.Clear();
    settings.Load();
    // The folder is still missing at this second load, but its line was given already and is not
    // repeated.
    EXPECT_EQ(StoreLines(), std::vector<std::string>{});

    // Once found, a store file that goes missing again is said again, by
    // the file's name where its folder is there.
    CreateKeys();
    settings.Load();
    const QString file = folder + "/HKEY_LOCAL_MACHINE.json";
    // CreateKeys has made the missing folders along with the file, or this removal would fail. The
    // folder stays, so the next notice names the file and not the folder.
    ASSERT_TRUE(QFile::remove(file));
    iLog.Clear();
    settings.Load();
    EXPECT_EQ(StoreLines(), std::vector<std::string>{"Registry store not found, read as empty: " +
                                                     file.toStdString() + ", " + strerror(ENOENT)});
    // The tear-down restores the defaults through the fixture's own folder, so the variable must
    // point there again.
    qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
}

// A store on a read-only disk: the step of the save that failed names its
// file and the system's cause, the failed save names the store, the
// value's line names the store's file, and the file stays as it was.
TEST_F(SettingsInRegistry, aReadOnlyStoreNamesItsFileAndTheCause)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    ASSERT_TRUE(QDir(iDir.path()).mkdir("disk"));
    SmallDisk disk(iDir.filePath("disk").toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << strerror(disk.Error());
    qputenv("KOVA_REGISTRY_DIR", iDir.filePath("disk").toLocal8Bit());
    // Keys and the first value are written while the disk still takes them; after MakeReadOnly
    // these asserted writes would fail.
    CreateKeys();
    WriteDword("Rilk", "Nodeid", 5);
    const QString file = WB_RegistryFilePath(WB_HKEY_LOCAL_MACHINE);
    const std::vector<QByteArray> before = StoreBytes();
    ASSERT_TRUE(disk.MakeReadOnly()) << strerror(disk.Error());
    iLog.Clear();
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The setter changes the object even though its save fails: the object has 7 while the file
    // keeps 5.
    settings.SetNodeid(7);
    EXPECT_EQ(settings.Nodeid(), 7u);
    const std::vector<std::string> said = StoreLines();
    // Has to be an ASSERT, since the checks below index both lines.
    ASSERT_EQ(said.size(), 2u);
    const std::string step =
        "Registry store save: a step failed, creating the temporary " + file.toStdString() + ".saving.";
    // A search backwards from position 0 can match at the start alone, so a result of 0 means the
    // line begins with this text. What follows the prefix is not spelled out, and the cause is
    // searched for separately.
    EXPECT_EQ(said[0].rfind(step, 0), 0u) << said[0];
    EXPECT_NE(said[0].find(std::string(", ") + strerror(EROFS)), std::string::npos) << said[0];
    EXPECT_EQ(said[1].rfind("Registry store not saved, the file is as before: " +
                                file.toStdString() + " ",
                            0),
              0u)
        << said[1];
    EXPECT_NE(said[1].find(strerror(EROFS)), std::string::npos) << said[1];
    EXPECT_EQ(Reported(), std::vector<std::string>{kServerKey + "\\Rilk\\Nodeid"});
    // Equal lists mean unchanged contents and also no temporary file left behind by the failed
    // save.
    EXPECT_EQ(StoreBytes(), before);
    // Needed before the tear-down, whose asserted writes would fail on the read-only disk.
    qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
}

TEST_F(SettingsInRegistry, aDamagedStoreIsReadAsAnEmptyOne)
{
    CreateKeys();
    // A value other than the default 0, so a load that still got something out of the damaged file
    // would show.
    WriteDword("Rilk", "Nodeid", 42);
    for (const QFileInfo& info : QDir(iDir.path()).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        static const char kGarbage[] = "\x01\xff[Rilk\0garbage";
        // The text has a zero byte in its middle, so the length is taken from sizeof, less the
        // closing zero. A strlen would stop after "Rilk" and write less.
        file.write(kGarbage, sizeof kGarbage - 1);
    }
    KOA_RegistryInterface::Instance().Load();
    CheckEveryValueReportedWithTheDefaultKept();
    for (const QFileInfo& info : QDir(iDir.path()).entryInfoList(QDir::Files))
        QFile::remove(info.filePath()); // a fresh store for the tear-down
}

// Expects the lines of exactly one load in iLog, so a test that loads more often has to clear the
// log in between or check after the first load.
void SettingsInRegistry::CheckEveryValueReportedWithTheDefaultKept()
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    // The order is that in which Load looks the values up; the comparison below depends on it, so
    // a value added to Load needs its name at the same place here.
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
    // This limit has no name in the list above: it has its default without a report about a
    // missing value.
    EXPECT_EQ(settings.MessageViewLimit(), 1000u);
}

TEST_F(SettingsInRegistry, storedValuesAreTakenAndBadOnesReportedWithTheDefaultKept)
{
    CreateKeys();
    WriteDword("Rilk", "Nodeid", 42);
    WriteDword("Rilk", "Channels", 3);
    // Stored as 2 and not 1, to show that the flag is true for a number other than 1.
    WriteDword("OPC", "changeless update", 2);
    WriteDword("Window", "Showicon", 1);
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Files"), "Cfgfile", "/plant/x.cfg"));
    // Of another type, and too long for the 1000-byte buffer.
    ASSERT_TRUE(iRegistry.WriteString(WB_HKEY_LOCAL_MACHINE, Key("Rilk"), "DdTimeout", "77"));
    // With a closing zero, 999 characters come to 1000 bytes, and that length is refused already:
    // Logfile stays empty and is reported.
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
    // The stored text "77" is not converted to a number; the default stays.
    EXPECT_EQ(settings.DdTimeout(), 2000u);
    EXPECT_TRUE(settings.Logfile().isEmpty());
    std::vector<std::string> reported = Reported();
    // Searched for and not compared as a whole list, because values this test never stores, such
    // as Location, are reported too.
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
    // The object holds 3 already from the call above. A setter that skipped unchanged values would
    // leave the store without Channels, and the read below would fail.
    settings.SetChannels(3);
    settings.SetLogfile("/var/log/kova.log");
    settings.SetShowwindow(1);
    EXPECT_TRUE(Reported().empty());
    uint32_t channels = 0;
    // Read through iRegistry and without a Load, so the value can come from the store alone.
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
    // The highest 32-bit value, to show that no bit is lost on the way through the setter.
    settings.SetStatisticsActive(0xFFFFFFFF);
    EXPECT_EQ(StoreBytes(), before);
    // A write that was tried and failed would leave the bytes equal too, but it would be logged.
    EXPECT_TRUE(iLog.Lines().empty());
    EXPECT_FALSE(settings.AllowSave());
    EXPECT_EQ(settings.IntertokenTimeout(), 11u);
    EXPECT_EQ(settings.TokenaliveTimeout(), 12u);
    EXPECT_FALSE(settings.AutoConfig());
    EXPECT_EQ(settings.PrimaryTimeout(), 13u);
    EXPECT_EQ(settings.SecondaryIntervall(), 14u);
    EXPECT_EQ(settings.StatisticsActive(), 0xFFFFFFFFu);
    // The tear-down does not reset these values, so the test puts them back itself for the tests
    // after it.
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
    // AllowSave was true when the source was set; after this load it is false without a call of
    // the setter.
    settings.Load();
    EXPECT_FALSE(settings.AllowSave());
    // The setter asks the source as well, so a later caller cannot turn saving on again while the
    // source answers false.
    settings.SetAllowSave(true);
    EXPECT_FALSE(settings.AllowSave());
    KOA_RegistryInterface::SetParametrizeAllowedSource(nullptr);
    settings.SetAllowSave(true);
    EXPECT_TRUE(settings.AllowSave());
}

} // namespace
