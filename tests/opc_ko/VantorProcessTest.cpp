// The vantor program as a process: one instance, the start and stop of its
// tasks, the command line, and the order of its log lines.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <unistd.h>

#include "Brand_Kit.h"
#include "KOA_RegistryInterface.h"
#include "VantorProcess.h"
#include "WB_Registry.h"
#include "../support/SmallDisk.h"

namespace {

const QString kAlreadyRunning =
    "Server is currently running.\nPlease quit the running instance of this server and retry.";
// Written once the event loop is about to run: every task has started, the
// device strategy has been handed over and the configuration of "Cfgfile"
// was tried. These tests give none, so the server reports failed.
const QString kServing = "New OPC status: Failed";
const QString kStarted = QString(Brand_Kit::ProductName()) + " started.";

// A pipe folder and a registry folder of the test's own.
class VantorProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iPipes.isValid());
        ASSERT_TRUE(iRegistry.isValid());
    }

    std::unique_ptr<VantorProcess> Make(const QString& name = "vantor")
    {
        return std::make_unique<VantorProcess>(VantorProcess::ProgramPath(name), iPipes.path(),
                                               iRegistry.path());
    }

    // Writes a DWORD below the server's key into the test's registry store.
    void WriteSetting(const char* subKey, const char* name, uint32_t value)
    {
        qputenv("KOVA_REGISTRY_DIR", iRegistry.path().toLocal8Bit());
        TOM_String key = KOA_RegistryInterface::SettingsKey(subKey);
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper store;
        ASSERT_TRUE(store.WriteDword(WB_HKEY_LOCAL_MACHINE, key, name, value));
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    // The settings name an all-in-one file in FILES with the own station
    // alone (both channels on 127.0.0.1 and 127.0.0.2): a usable
    // configuration whose channels run without controllers.
    void UseStationOnlyPlant(const QTemporaryDir& files)
    {
        const QString plant = files.filePath("plant.xml");
        QFile file(plant);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<!-- FileType=allxml -->\n"
                   "<plant id='107' channels='3' intertokentimeout='30' tokenalivetimeout='40'>\n"
                   "  <opcserver name='Server' id='107' tokengroup='5' ip1='127.0.0.1'"
                   " ip2='127.0.0.2'/>\n"
                   "</plant>\n");
        file.close();
        WriteTextSetting("Files", "Cfgfile", plant);
    }

    void WriteTextSetting(const char* subKey, const char* name, const QString& value)
    {
        qputenv("KOVA_REGISTRY_DIR", iRegistry.path().toLocal8Bit());
        TOM_String key = KOA_RegistryInterface::SettingsKey(subKey);
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper store;
        ASSERT_TRUE(store.WriteString(WB_HKEY_LOCAL_MACHINE, key, name, TOM_String(value)));
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    QTemporaryDir iPipes;
    QTemporaryDir iRegistry;
};

// "Category: message" of each log line, without its time stamp.
QStringList LogMessages(const QStringList& lines)
{
    // The log file's dated form ("10/24/2008 14:03:07.415, Info: ...") once
    // the log writer is installed, the front's own form before it.
    static const QRegularExpression kStamp(
        R"(^(?:\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3},|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ((Info|Error|Debug): .*)$)");
    QStringList messages;
    for (const QString& line : lines) {
        QRegularExpressionMatch match = kStamp.match(line);
        if (match.hasMatch())
            messages << match.captured(1);
    }
    return messages;
}

TEST_F(VantorProcessTest, aSecondInstanceIsRefusedAndTheFirstRunsOnUntilSigterm)
{
    auto first = Make();
    ASSERT_TRUE(first->Start());
    ASSERT_TRUE(first->WaitForOutput(kServing)) << first->Output().toStdString();

    auto second = Make();
    ASSERT_TRUE(second->Start());
    ASSERT_TRUE(second->WaitForEnd());
    EXPECT_EQ(second->ExitCode(), 255);
    EXPECT_TRUE(second->Output().contains(kAlreadyRunning)) << second->Output().toStdString();
    EXPECT_FALSE(second->Output().contains(kStarted));

    EXPECT_TRUE(first->IsRunning());
    first->Terminate();
    ASSERT_TRUE(first->WaitForEnd());
    EXPECT_TRUE(first->ExitedNormally());
    EXPECT_EQ(first->ExitCode(), 0) << first->Output().toStdString();
}

// A lock file that cannot be made is no running instance: vantor names the
// lock file and the system's reason, and ends as a refused instance does.
TEST_F(VantorProcessTest, aLockFileThatCannotBeMadeIsNamedWithItsReason)
{
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    QFile plainFile(files.filePath("file"));
    ASSERT_TRUE(plainFile.open(QIODevice::WriteOnly));
    plainFile.close();
    ASSERT_TRUE(QDir(files.path()).mkpath("taken/KOVA.OPCServer.SingleInstance"));
    ASSERT_TRUE(QDir(files.path()).mkpath("readonly"));
    ASSERT_TRUE(QFile::setPermissions(files.filePath("readonly"),
                                      QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const struct {
        const char* what;
        QString pipeFolder;
        int error;
    } cases[] = {
        {"a pipe folder below a file", files.filePath("file/pipes"), ENOTDIR},
        {"a pipe folder whose parent is missing", files.filePath("missing/pipes"), ENOENT},
        {"a folder in the lock file's place", files.filePath("taken"), EISDIR},
        // The superuser may write where the mode says no.
        {"a pipe folder without write permission", files.filePath("readonly"),
         geteuid() == 0 ? 0 : EACCES},
    };
    for (const auto& c : cases) {
        if (c.error == 0)
            continue;
        SCOPED_TRACE(c.what);
        auto process = std::make_unique<VantorProcess>(VantorProcess::ProgramPath("vantor"),
                                                       c.pipeFolder, iRegistry.path());
        ASSERT_TRUE(process->Start());
        ASSERT_TRUE(process->WaitForEnd());
        EXPECT_EQ(process->ExitCode(), 255);
        const QString expected = "Error: The instance lock cannot be made: " + c.pipeFolder +
                                 "/KOVA.OPCServer.SingleInstance: " +
                                 QString::fromLocal8Bit(strerror(c.error));
        EXPECT_TRUE(process->Output().contains(expected))
            << "expected: " << expected.toStdString() << "\n" << process->Output().toStdString();
        EXPECT_FALSE(process->Output().contains("Server is currently running."));
        EXPECT_FALSE(process->Output().contains(kStarted));
    }
}

// A read-only pipe folder, which stops the superuser too: named with the
// system's reason, never taken for a running instance.
TEST_F(VantorProcessTest, aPipeFolderOnAReadOnlyDiskIsNamedWithItsReason)
{
    KOVA_IN_OWN_MOUNT_NAMESPACE();
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    ASSERT_TRUE(QDir(files.path()).mkdir("disk"));
    SmallDisk disk(files.filePath("disk").toStdString(), 64 * 1024);
    ASSERT_TRUE(disk.IsMounted()) << strerror(disk.Error());
    ASSERT_TRUE(disk.MakeReadOnly()) << strerror(disk.Error());
    auto process = std::make_unique<VantorProcess>(VantorProcess::ProgramPath("vantor"),
                                                   files.filePath("disk"), iRegistry.path());
    ASSERT_TRUE(process->Start());
    ASSERT_TRUE(process->WaitForEnd());
    EXPECT_EQ(process->ExitCode(), 255);
    const QString expected = "Error: The instance lock cannot be made: " + files.filePath("disk") +
                             "/KOVA.OPCServer.SingleInstance: " +
                             QString::fromLocal8Bit(strerror(EROFS));
    EXPECT_TRUE(process->Output().contains(expected))
        << "expected: " << expected.toStdString() << "\n" << process->Output().toStdString();
    EXPECT_FALSE(process->Output().contains("Server is currently running."));
}

// A start whose registry folder is missing says so once, with the folder
// and the cause, before the settings it could not read; each of those
// names the store's file.
TEST_F(VantorProcessTest, aMissingRegistryFolderIsSaidOnceBeforeTheSettingsItLacks)
{
    const QString folder = iRegistry.filePath("missing");
    auto process = std::make_unique<VantorProcess>(VantorProcess::ProgramPath("vantor"),
                                                   iPipes.path(), folder);
    ASSERT_TRUE(process->Start());
    ASSERT_TRUE(process->WaitForOutput(kServing)) << process->Output().toStdString();
    process->Terminate();
    ASSERT_TRUE(process->WaitForEnd());
    const QString output = process->Output();
    const QString said = "Registry store not found, read as empty: " + folder + ", " +
                         QString::fromLocal8Bit(strerror(ENOENT));
    EXPECT_EQ(output.count(said), 1) << output.toStdString();
    const qsizetype firstValue = output.indexOf("Setup korrupt ! Registry Value not found:");
    ASSERT_GE(firstValue, 0) << output.toStdString();
    EXPECT_LT(output.indexOf(said), firstValue);
    const QString nodeId = "\\Rilk\\Nodeid, " + folder + "/HKEY_LOCAL_MACHINE.json";
    EXPECT_TRUE(output.contains(nodeId)) << output.toStdString();
}

// Where no display exists and no platform is chosen, the window runs on the
// offscreen platform and the server keeps serving until it is stopped.
TEST_F(VantorProcessTest, withoutADisplayTheServerRunsItsWindowOffscreen)
{
    auto process = Make();
    process->WithoutDisplay();
    ASSERT_TRUE(process->Start());
    ASSERT_TRUE(process->WaitForOutput(kServing)) << process->Output().toStdString();
    EXPECT_TRUE(process->IsRunning());
    process->Terminate();
    ASSERT_TRUE(process->WaitForEnd());
    EXPECT_TRUE(process->ExitedNormally());
    EXPECT_EQ(process->ExitCode(), 0) << process->Output().toStdString();
    EXPECT_FALSE(process->Output().contains("could not connect to display")) << process->Output().toStdString();
}

// At start the server opens the configuration file of "Cfgfile"; a file
// that is no configuration (a property list) is refused, and the server
// reports failed.
TEST_F(VantorProcessTest, theConfigurationFileOfTheSettingsIsOpenedAtStart)
{
    QTemporaryDir files;
    const QString list = files.filePath("station_prop.txt");
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("FileType=Properties\r\nTypeVersion=1.0\r\n");
    file.close();
    WriteTextSetting("Files", "Cfgfile", list);
    auto process = Make();
    ASSERT_TRUE(process->Start());
    ASSERT_TRUE(process->WaitForOutput(kServing)) << process->Output().toStdString();
    process->Terminate();
    ASSERT_TRUE(process->WaitForEnd());
    QStringList messages;
    for (const QString& message : LogMessages(process->Lines()))
        messages << message.trimmed(); // the empty detail leaves a blank behind
    const qsizetype unexpected = messages.indexOf("Error: " + list + ": Unexpected file type.");
    EXPECT_GE(unexpected, 0) << process->Output().toStdString();
    EXPECT_EQ(messages.indexOf("Error: Add: Add of " + list + " abborted."), unexpected + 1);
}

// With a usable configuration the shipped vantor runs its channels without
// any operator action: the channel pair manager finds the own station and
// posts its connect requests. The test-support build has a device side
// without channels, and the server stays suspended.
TEST_F(VantorProcessTest, aStartedVantorWithAUsableConfigurationRunsItsChannels)
{
    QTemporaryDir files;
    ASSERT_NO_FATAL_FAILURE(UseStationOnlyPlant(files));
    const QString kSuspended = "New OPC status: Suspended";
    const QString kRun = "Triggered for run mode.";

    VantorProcess shipped(VantorProcess::ShippedProgramPath(), iPipes.path(), iRegistry.path());
    ASSERT_TRUE(shipped.Start());
    ASSERT_TRUE(shipped.WaitForOutput(kRun)) << shipped.Output().toStdString();
    shipped.Terminate();
    ASSERT_TRUE(shipped.WaitForEnd());
    EXPECT_EQ(shipped.ExitCode(), 0);
    const QString output = shipped.Output();
    EXPECT_LT(output.indexOf(kSuspended), output.indexOf(kRun)) << output.toStdString();
    EXPECT_FALSE(output.contains("of this station not found")) << output.toStdString();
    EXPECT_TRUE(output.contains("Server shutdown.")) << output.toStdString();

    auto testBuild = Make();
    ASSERT_TRUE(testBuild->Start());
    ASSERT_TRUE(testBuild->WaitForOutput(kSuspended)) << testBuild->Output().toStdString();
    testBuild->Terminate();
    ASSERT_TRUE(testBuild->WaitForEnd());
    EXPECT_FALSE(testBuild->Output().contains(kRun)) << testBuild->Output().toStdString();
}

// SIGINT stops a server whose channels run in order, and the stop logs no
// error: it neither closes the configuration under the channels nor looks
// for the own station in a tree that is going.
TEST_F(VantorProcessTest, sigintStopsARunningServerWithoutAnError)
{
    QTemporaryDir files;
    ASSERT_NO_FATAL_FAILURE(UseStationOnlyPlant(files));
    VantorProcess shipped(VantorProcess::ShippedProgramPath(), iPipes.path(), iRegistry.path());
    ASSERT_TRUE(shipped.Start());
    ASSERT_TRUE(shipped.WaitForOutput("Triggered for run mode.")) << shipped.Output().toStdString();
    shipped.Interrupt();
    ASSERT_TRUE(shipped.WaitForEnd());
    EXPECT_TRUE(shipped.ExitedNormally());
    EXPECT_EQ(shipped.ExitCode(), 0) << shipped.Output().toStdString();
    EXPECT_TRUE(shipped.Output().contains("Server shutdown.")) << shipped.Output().toStdString();
    EXPECT_FALSE(shipped.Output().contains("The Node Id for this OPC-Server not found !"))
        << shipped.Output().toStdString();
}

// The running server writes its lines, dated, into the log file its
// settings name.
TEST_F(VantorProcessTest, theLogFileOfTheSettingsHoldsTheDatedLinesOfTheRun)
{
    QTemporaryDir logs;
    const QString logFile = logs.filePath("vantor.log");
    WriteTextSetting("Files", "Logfile", logFile);
    WriteTextSetting("Files", "Backupfile", logs.filePath("vantor.bak"));
    WriteSetting("Files", "Logfilesize", 1024);
    auto process = Make();
    ASSERT_TRUE(process->Start());
    ASSERT_TRUE(process->WaitForOutput(kServing));
    process->Terminate();
    ASSERT_TRUE(process->WaitForEnd());
    EXPECT_EQ(process->ExitCode(), 0);
    QFile file(logFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    static const QRegularExpression kStarted(
        R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\.\d{3}, Info: .* started\.\r\n)");
    EXPECT_TRUE(text.contains(kStarted)) << text.toStdString();
    EXPECT_TRUE(text.contains("Info: " + kServing)) << text.toStdString();
}

TEST_F(VantorProcessTest, aCrashedInstanceLeavesNoLockBehind)
{
    auto crashed = Make();
    ASSERT_TRUE(crashed->Start());
    ASSERT_TRUE(crashed->WaitForOutput(kServing));
    crashed->Kill();
    ASSERT_TRUE(crashed->WaitForEnd());

    auto next = Make();
    ASSERT_TRUE(next->Start());
    EXPECT_TRUE(next->WaitForOutput(kServing)) << next->Output().toStdString();
    next->Terminate();
    ASSERT_TRUE(next->WaitForEnd());
    EXPECT_EQ(next->ExitCode(), 0);
}

TEST_F(VantorProcessTest, aCommandLineItCannotServeEndsTheProgramBeforeAnyTask)
{
    struct Case
    {
        QStringList arguments;
        QString expected;
    };
    const Case cases[] = {
        {{"-x"}, "Wrong commandline parameter.: x"},
        {{"-embedding", "/Foo"}, "Wrong commandline parameter.: foo"},
        {{QString(300, 'a')}, "Error: To much arguments"},
    };
    for (const Case& c : cases) {
        auto process = Make();
        ASSERT_TRUE(process->Start(c.arguments));
        ASSERT_TRUE(process->WaitForEnd());
        EXPECT_EQ(process->ExitCode(), 0) << c.expected.toStdString();
        EXPECT_TRUE(process->Output().contains(c.expected)) << process->Output().toStdString();
        EXPECT_FALSE(process->Output().contains(kStarted)) << c.expected.toStdString();
    }
}

TEST_F(VantorProcessTest, theCommandLineHandlerGetsEachArgumentAfterOneBlank)
{
    const std::pair<QStringList, QString> cases[] = {
        {{}, "Debug: Command Line Parameter=  "},
        {{"-RegServer", "x"}, "Debug: Command Line Parameter=   -RegServer x"},
    };
    for (const auto& [arguments, expected] : cases) {
        auto process = Make("vantor_start");
        ASSERT_TRUE(process->Start(arguments));
        ASSERT_TRUE(process->WaitForOutput("Command Line Parameter="));
        if (arguments.isEmpty()) {
            ASSERT_TRUE(process->WaitForOutput(kServing));
            process->Terminate();
        }
        ASSERT_TRUE(process->WaitForEnd());
        EXPECT_TRUE(LogMessages(process->Lines()).contains(expected))
            << process->Output().toStdString();
    }
}

// The start's lines, then the stop's lines, in order.
TEST_F(VantorProcessTest, theLogTellsTheStartAndTheStopOfEveryTaskInTableOrder)
{
    const QStringList names = {"TickTask",          "RilkDriverTask1", "RilkDriverTask2",
                               "DeviceTask",        "ConfigManagerTask", "MainTask",
                               "LogTask"};
    for (uint32_t changeless : {0u, 2u}) {
        WriteSetting("OPC", "changeless update", changeless);
        auto process = Make("vantor_start");
        ASSERT_TRUE(process->Start());
        ASSERT_TRUE(process->WaitForOutput(kServing));
        process->Terminate();
        ASSERT_TRUE(process->WaitForEnd());
        EXPECT_EQ(process->ExitCode(), 0);
        QStringList messages = LogMessages(process->Lines());

        // Start: one line per task with its id, then the start lines.
        static const QRegularExpression kInit(R"(^Debug: Init Thread ([0-9a-f]+):  (\S+)$)");
        std::map<QString, qulonglong> ids;
        QStringList started;
        int at = 0;
        for (; at < messages.size() && started.size() < names.size(); ++at) {
            QRegularExpressionMatch match = kInit.match(messages[at]);
            if (match.hasMatch()) {
                started << match.captured(2);
                ids[match.captured(2)] = match.captured(1).toULongLong(nullptr, 16);
            }
        }
        EXPECT_EQ(started, names);
        QStringList expectedStart = {"Info: " + kStarted, "Info: Version: 3.56.4 "};
        if (changeless != 0)
            expectedStart << "Info: Changeless Update Activated ! ";
        QStringList startLines;
        for (; at < messages.size(); ++at) {
            if (messages[at].startsWith("Info: ") && !messages[at].contains("OPC status"))
                startLines << messages[at];
        }
        EXPECT_EQ(startLines.mid(0, expectedStart.size()), expectedStart);
        EXPECT_EQ(startLines.size(), expectedStart.size()) << startLines.join('|').toStdString();

        // Stop: "Enter", then "Try Shutdown Task" and "Ok" per task, in order.
        int enter = messages.indexOf("Debug: Enter KO_OPCTaskControl::Exit(.)");
        ASSERT_GE(enter, 0) << process->Output().toStdString();
        QStringList stopLines;
        for (int i = enter + 1; i < messages.size(); ++i) {
            if (messages[i].startsWith("Debug: Try Shutdown Task:") || messages[i] == "Debug: Ok ")
                stopLines << messages[i];
        }
        QStringList expectedStop;
        for (const QString& name : names) {
            expectedStop << QString("Debug: Try Shutdown Task: %1, %2  ").arg(name).arg(ids[name]);
            expectedStop << "Debug: Ok ";
        }
        EXPECT_EQ(stopLines, expectedStop);
    }
}

} // namespace
