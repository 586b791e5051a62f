// Registration and unregistration of the server: through the main task's
// command line in this process and as vantor processes, each over a
// registry store in a temporary folder.
#include "KOS_MainTask.h"
#include "KOS_Server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "Brand_Kit.h"
#include "DW_MessageBox.h"
#include "KO_Log.h"
#include "VantorProcess.h"
#include "WB_Process.h"
#include "WB_Registry.h"
#include "WB_Registry_internal.h"
#include "../support/QtTestApplication.h"

namespace {

// Category ids, used as key names both under Component Categories and under the server's own
// Implemented Categories.
const char* const kDa10 = "{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}";
const char* const kDa20 = "{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}";

// Points the registry store at a temporary folder through the environment, which child processes
// are given as well by path. Log and message boxes are captured, so a test can check what the user
// would have been shown.
class Registration : public testing::Test
{
protected:
    void SetUp() override
    {
        QtTestApplication<QCoreApplication>("test_opc_kos");
        ASSERT_TRUE(iDir.isValid());
        qputenv("KOVA_REGISTRY_DIR", iDir.path().toLocal8Bit());
        iPreviousLog = KO_SetLogSink(&iLog);
        DW_MessageBox::SetAnswerer([this](const DW_MessageBox::Box& box) {
            iBoxes.push_back(box.text.toStdString());
            return DW_MessageBox::BUTTON_OK;
        });
        iClsid = KOS_Server::ClsidText().toStdString();
    }
    // The environment variable holds for the whole process, so it is removed here; otherwise later
    // tests would be directed to a folder that is deleted with the fixture.
    void TearDown() override
    {
        DW_MessageBox::SetAnswerer(nullptr);
        KO_SetLogSink(iPreviousLog);
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    // Takes the command line with its leading blank and uses a new task for each call, so
    // successive calls share only the registry store. The result tells whether the server should
    // go on running, not whether the registration succeeded.
    bool Run(const char* commandLine)
    {
        KOS_MainTask task;
        return task.HandleCommandLine(QCoreApplication::instance(), TOM_String(commandLine));
    }

    std::string Text(const std::string& key, const char* name = "")
    {
        // Starts with a marker text, so a read that leaves it untouched cannot pass for an empty
        // value.
        TOM_String text("<missing>");
        WB_RegistryWrapper store;
        store.ReadString(WB_HKEY_CLASSES_ROOT, TOM_String(key.c_str()), name, text);
        return text.toStdString();
    }
    bool Exists(const std::string& key)
    {
        // Compared without regard to case, as registry key names are.
        return WB_RegistryStore::KeyPaths(WB_HKEY_CLASSES_ROOT)
            .contains(QString::fromStdString(key), Qt::CaseInsensitive);
    }

    // The keys of a registered server and its category marks.
    void ExpectRegistered()
    {
        // The path in LocalServer32 is left to the callers, because it depends on which program
        // did the registering: the test program itself or vantor.
        const std::string clsidKey = "CLSID\\" + iClsid;
        EXPECT_EQ(Text("KOVA.OPCServer.3"), "KOVA OPC Data Access Server");
        EXPECT_EQ(Text("KOVA.OPCServer.3\\CLSID"), iClsid);
        EXPECT_EQ(Text("KOVA.OPCServer"), "KOVA OPC Data Access Server");
        EXPECT_EQ(Text("KOVA.OPCServer\\CLSID"), iClsid);
        EXPECT_EQ(Text("KOVA.OPCServer\\OPC", "Vendor"), "KOVA Safety Controls GmbH");
        EXPECT_EQ(Text(clsidKey), "KOVA OPC Data Access Server");
        EXPECT_EQ(Text(clsidKey + "\\ProgID"), "KOVA.OPCServer.3");
        EXPECT_EQ(Text(clsidKey + "\\VersionIndependentProgID"), "KOVA.OPCServer");
        EXPECT_EQ(Text(clsidKey + "\\LocalServer32", "ThreadingModel"), "both");
        EXPECT_EQ(Text("AppID\\" + iClsid), "KOVA OPC Data Access Server");
        EXPECT_EQ(Text(std::string("Component Categories\\") + kDa10, "409"),
                  "OPC Data Access Servers Version 1.0");
        EXPECT_EQ(Text(std::string("Component Categories\\") + kDa20, "409"),
                  "OPC Data Access Servers Version 2.0");
        EXPECT_TRUE(Exists(clsidKey + "\\Implemented Categories\\" + kDa10));
        EXPECT_TRUE(Exists(clsidKey + "\\Implemented Categories\\" + kDa20));
    }

    QTemporaryDir iDir;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousLog = nullptr;
    std::vector<std::string> iBoxes;
    std::string iClsid;
};

TEST_F(Registration, regServerWritesTheKeysAndCategoriesAndUnRegServerTakesThemBack)
{
    // False is the expected result of a successful registration too: the program has done its work
    // and must not go on to run as a server.
    EXPECT_FALSE(Run(" -RegServer -foo")); // words after it are not looked at
    EXPECT_TRUE(iBoxes.empty());
    ExpectRegistered();
    EXPECT_EQ(Text("CLSID\\" + iClsid + "\\LocalServer32"), WB_ExecutablePath());

    EXPECT_FALSE(Run(" /regserver")); // again: the same keys
    ExpectRegistered();

    EXPECT_FALSE(Run(" -UnRegServer"));
    EXPECT_TRUE(iBoxes.empty());
    // The server's own keys must all be gone, while the two category descriptions checked below
    // stay in the store.
    for (const std::string& key : {std::string("KOVA.OPCServer.3"), std::string("KOVA.OPCServer"),
                                   "CLSID\\" + iClsid, "AppID\\" + iClsid})
        EXPECT_FALSE(Exists(key)) << key;
    EXPECT_TRUE(Exists(std::string("Component Categories\\") + kDa10));
    EXPECT_TRUE(Exists(std::string("Component Categories\\") + kDa20));

    // Nothing left to remove: the script fails.
    EXPECT_FALSE(Run(" -unregserver"));
    // A single box is expected, since the earlier runs in this test showed none.
    EXPECT_EQ(iBoxes, std::vector<std::string>{"Unregistration failed."});
}

TEST_F(Registration, aStoreThatRefusesTheKeysShowsRegistrationFailed)
{
    // The store's folder is a plain file: nothing can be written.
    QString file = iDir.filePath("plain");
    QFile plain(file);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Replaces the folder set in SetUp; TearDown removes the variable in either case.
    qputenv("KOVA_REGISTRY_DIR", file.toLocal8Bit());
    // The result is false here as it is after a successful registration, so only the box tells the
    // two apart.
    EXPECT_FALSE(Run(" -RegServer"));
    EXPECT_EQ(iBoxes, std::vector<std::string>{"Registration failed."});
}

class RegistrationProcess : public Registration
{
protected:
    // A folder of its own for the pipes, apart from the registry store in iDir.
    QTemporaryDir iPipes;
};

TEST_F(RegistrationProcess, vantorRegistersAndUnregistersAndEndsWithZero)
{
    // The second round registers over the keys of the first, with the other switch character and
    // in lower case, and must leave the same result.
    for (const char* argument : {"-RegServer", "/regserver"}) {
        SCOPED_TRACE(argument);
        // The child gets iDir as its registry folder, the same one this process reads, so
        // ExpectRegistered sees what the child wrote.
        VantorProcess process(VantorProcess::ProgramPath("vantor"), iPipes.path(), iDir.path());
        ASSERT_TRUE(process.Start({argument}));
        // The exit code and the keys are only looked at once the process has ended.
        ASSERT_TRUE(process.WaitForEnd());
        EXPECT_EQ(process.ExitCode(), 0);
        ExpectRegistered();
        EXPECT_EQ(Text("CLSID\\" + iClsid + "\\LocalServer32"),
                  VantorProcess::ProgramPath("vantor").toStdString());
    }
    VantorProcess process(VantorProcess::ProgramPath("vantor"), iPipes.path(), iDir.path());
    ASSERT_TRUE(process.Start({"-UnRegServer"}));
    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_FALSE(Exists("CLSID\\" + iClsid));
    EXPECT_TRUE(Exists(std::string("Component Categories\\") + kDa20));
}

TEST_F(RegistrationProcess, vantorEndsWithZeroOnABadOrTooLongCommandLine)
{
    struct Case
    {
        QStringList arguments;
        const char* line;
    };
    // Each argument reaches the command line with a blank before it, so 255 characters make 256,
    // which is already too long.
    const Case cases[] = {
        {{"-embedding", "-foo"}, "Wrong commandline parameter.: foo"},
        {{QString(255, 'x')}, "To much arguments"}, // 256 with its blank
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        VantorProcess process(VantorProcess::ProgramPath("vantor"), iPipes.path(), iDir.path());
        ASSERT_TRUE(process.Start(c.arguments));
        ASSERT_TRUE(process.WaitForEnd());
        // The exit code is zero even for a refused command line, so the output is what shows the
        // reason.
        EXPECT_EQ(process.ExitCode(), 0);
        EXPECT_TRUE(process.Output().contains(c.line)) << process.Output().toStdString();
        // This status line appears once vantor goes on starting, as the next test shows; its
        // absence means the process ended at the command line.
        EXPECT_FALSE(process.Output().contains("New OPC status: Failed"));
    }
}

TEST_F(RegistrationProcess, startedByComVantorGoesOnStarting)
{
    VantorProcess process(VantorProcess::ProgramPath("vantor"), iPipes.path(), iDir.path());
    ASSERT_TRUE(process.Start({"-Embedding"}));
    // The Failed status is the expected sign here: it shows that vantor accepted the switch and
    // went on past the command line. The output is added to the message to help when the wait runs
    // out.
    ASSERT_TRUE(process.WaitForOutput("New OPC status: Failed")) << process.Output().toStdString();
    EXPECT_FALSE(process.Output().contains("Registration of the server class failed"));
    // After the failed status the process is still ended from here, and it must then finish with
    // exit code zero.
    process.Terminate();
    ASSERT_TRUE(process.WaitForEnd());
    EXPECT_EQ(process.ExitCode(), 0) << process.Output().toStdString();
}

} // namespace
