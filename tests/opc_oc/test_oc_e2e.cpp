// opcclient against a running vantor, both real programs in processes of
// their own: the test-support vantor (test mode, good qualities) with a small
// all-in-one configuration, a pipe folder and a registry store of the
// test's own, and opcclient started as a client would be.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include "KOA_RegistryInterface.h"
#include "OpcClientProcess.h"
#include "VantorProcess.h"
#include "WB_Registry.h"

namespace {

// Station1: R1 in its unnamed read pool, W1 in its unnamed write pool.
const char* const kPlant = "<!-- FileType=allxml -->\n"
                           "<plant id='107' channels='1' intertokentimeout='30' tokenalivetimeout='40'>\n"
                           "  <opcserver name='Server' id='107' tokengroup='5' ip1='127.0.0.1'/>\n"
                           "  <am name='Station1' id='3' tokengroup='1' ip1='127.0.0.1'>\n"
                           "    <pool id='10' dir='r'><entag id='0' name='R1' ddtype='DD_INT'/></pool>\n"
                           "    <pool id='11' dir='w'><entag id='0' name='W1' ddtype='DD_INT'/></pool>\n"
                           "  </am>\n"
                           "</plant>\n";

// The configuration has been read and the server serves it (the test-mode
// device side has no channels to run).
const QString kServing = "New OPC status: Suspended";

class OpcClientE2e : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iFolder.isValid());
        iPipes = iFolder.filePath("pipes");
        iRegistry = iFolder.filePath("registry");
        const QString plant = iFolder.filePath("plant.xml");
        QFile file(plant);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kPlant);
        file.close();
        qputenv("KOVA_REGISTRY_DIR", iRegistry.toLocal8Bit());
        TOM_String key = KOA_RegistryInterface::SettingsKey("Files");
        ASSERT_TRUE(WB_RegistryCreateKey(WB_HKEY_LOCAL_MACHINE, key));
        WB_RegistryWrapper store;
        ASSERT_TRUE(store.WriteString(WB_HKEY_LOCAL_MACHINE, key, "Cfgfile",
                                      TOM_String(plant)));
        qunsetenv("KOVA_REGISTRY_DIR");
    }

    // The test-support vantor with the debug lines on (vantor_start) or
    // without (vantor), serving the configuration.
    std::unique_ptr<VantorProcess> StartVantor(const QString& name = "vantor")
    {
        auto vantor = std::make_unique<VantorProcess>(VantorProcess::ProgramPath(name), iPipes, iRegistry);
        EXPECT_TRUE(vantor->Start());
        EXPECT_TRUE(vantor->WaitForOutput(kServing)) << vantor->Output().toStdString();
        return vantor;
    }
    void Register()
    {
        VantorProcess registration(VantorProcess::ProgramPath("vantor"), iPipes, iRegistry);
        ASSERT_TRUE(registration.Start({"-RegServer"}));
        ASSERT_TRUE(registration.WaitForEnd());
        ASSERT_EQ(registration.ExitCode(), 0);
    }
    std::unique_ptr<OpcClientProcess> MakeClient()
    {
        return std::make_unique<OpcClientProcess>(OPCCLIENT_PATH, iPipes, iRegistry);
    }

    QTemporaryDir iFolder;
    QString iPipes;
    QString iRegistry;
};

TEST_F(OpcClientE2e, statusReadAndAnUnknownItemFromAnotherProcess)
{
    auto vantor = StartVantor();
    auto status = MakeClient();
    ASSERT_EQ(status->Run({"status"}), 0) << status->Text().toStdString();
    ASSERT_EQ(status->Lines().size(), 1) << status->Text().toStdString();
    const QStringList record = status->Lines().front();
    ASSERT_EQ(record.size(), 7) << status->Text().toStdString();
    EXPECT_EQ(record[0], "status");
    EXPECT_EQ(record[3], "3.56.4");
    EXPECT_EQ(record[4], "0"); // this client's server object has no group
    EXPECT_TRUE(record[6].endsWith("Z")) << record[6].toStdString();

    auto read = MakeClient();
    ASSERT_EQ(read->Run({"read", "Station1.R1"}), 0) << read->Text().toStdString();
    ASSERT_EQ(read->Lines().size(), 1) << read->Text().toStdString();
    const QStringList value = read->Lines().front();
    ASSERT_EQ(value.size(), 5) << read->Text().toStdString();
    EXPECT_EQ(value[0], "value");
    EXPECT_EQ(value[1], "Station1.R1");
    EXPECT_EQ(value[3], "0x00C0");

    auto unknown = MakeClient();
    EXPECT_EQ(unknown->Run({"read", "Station1.Nope"}), 1);
    const QStringList expected = {"error", "Station1.Nope", "0xC0040007", "This ItemID is not known."};
    EXPECT_TRUE(unknown->Lines().contains(expected)) << unknown->Text().toStdString();

    vantor->Terminate();
    EXPECT_TRUE(vantor->WaitForEnd());
}

// A number out of range for an option ends opcclient with exit code 2
// before it reaches a server; a data type is taken by its name as well as
// by its number.
TEST_F(OpcClientE2e, numbersOutOfRangeAreUsageErrorsAndTypesGoByName)
{
    const std::vector<QStringList> outOfRange = {
        {"watch", "--seconds", "99999999999999999999", "--changes", "1", "Station1.R1"},
        {"watch", "--changes", "99999999999999999999", "Station1.R1"},
        {"browse", "--rights", "18446744073709551616"},
    };
    for (const QStringList& arguments : outOfRange) {
        auto client = MakeClient();
        EXPECT_EQ(client->Run(arguments), 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(client->Lines().isEmpty()) << client->Text().toStdString();
    }
    auto vantor = StartVantor();
    auto byNumber = MakeClient();
    ASSERT_EQ(byNumber->Run({"browse", "--type", "2"}), 0) << byNumber->Text().toStdString();
    auto byName = MakeClient();
    ASSERT_EQ(byName->Run({"browse", "--type", "VT_I2"}), 0) << byName->Text().toStdString();
    EXPECT_FALSE(byName->Lines().isEmpty());
    EXPECT_EQ(byName->Text(), byNumber->Text());
    vantor->Terminate();
    EXPECT_TRUE(vantor->WaitForEnd());
}

// A write of one client reaches the data changes of another, through the
// data callback and through the OPC DA 1.0 stream alike.
TEST_F(OpcClientE2e, aWriteOfOneClientReachesAnotherClientsWatch)
{
    auto vantor = StartVantor();
    for (bool da1 : {false, true}) {
        SCOPED_TRACE(da1 ? "--da1" : "callback");
        QStringList arguments = {"watch", "--changes", "2", "--rate", "50"};
        if (da1)
            arguments << "--da1";
        auto watch = MakeClient();
        ASSERT_TRUE(watch->Start(arguments << "Station1.W1"));
        ASSERT_TRUE(watch->WaitForLines(1)) << watch->Text().toStdString();
        const QStringList first = watch->Lines().front();
        ASSERT_EQ(first.size(), 5) << watch->Text().toStdString();
        EXPECT_EQ(first[0], "value");
        EXPECT_EQ(first[1], "Station1.W1");
        const QString newValue = first[2] == "5" ? "6" : "5";

        auto write = MakeClient();
        EXPECT_EQ(write->Run({"write", "Station1.W1=" + newValue}), 0) << write->Text().toStdString();
        EXPECT_TRUE(write->Lines().isEmpty()) << write->Text().toStdString();

        EXPECT_EQ(watch->WaitForExit(), 0) << watch->Text().toStdString();
        ASSERT_EQ(watch->Lines().size(), 2) << watch->Text().toStdString();
        const QStringList second = watch->Lines()[1];
        ASSERT_EQ(second.size(), 5) << watch->Text().toStdString();
        EXPECT_EQ(second[1], "Station1.W1");
        EXPECT_EQ(second[2], newValue);
    }
    vantor->Terminate();
    EXPECT_TRUE(vantor->WaitForEnd());
}

TEST_F(OpcClientE2e, aStoppedVantorSendsAWatchingClientItsShutdownNotice)
{
    auto vantor = StartVantor();
    auto watch = MakeClient();
    ASSERT_TRUE(watch->Start({"watch", "Station1.R1"}));
    ASSERT_TRUE(watch->WaitForLines(1)) << watch->Text().toStdString();
    vantor->Terminate();
    EXPECT_EQ(watch->WaitForExit(), 0) << watch->Text().toStdString();
    const QStringList expected = {"shutdown", "User requests shutdown: server terminates all connections !"};
    EXPECT_TRUE(watch->Lines().contains(expected)) << watch->Text().toStdString();
    EXPECT_TRUE(vantor->WaitForEnd());
}

// No vantor running, the class registered: opcclient starts one with
// "-Embedding", which ends once its client has gone. A class nobody
// registered reaches no server.
TEST_F(OpcClientE2e, aRegisteredClassStartsVantorForTheClientAndAnUnknownOneReachesNothing)
{
    Register();
    auto status = MakeClient();
    ASSERT_EQ(status->Run({"status"}), 0) << status->Text().toStdString();
    ASSERT_EQ(status->Lines().size(), 1) << status->Text().toStdString();
    EXPECT_EQ(status->Lines().front().value(0), "status");
    // The started vantor went with its last server object: its socket takes
    // no connection and its instance lock is free, so a vantor of the test
    // starts and serves.
    auto next = StartVantor();
    EXPECT_TRUE(next->IsRunning()) << next->Output().toStdString();
    EXPECT_FALSE(next->Output().contains("Server is currently running.")) << next->Output().toStdString();
    next->Terminate();
    EXPECT_TRUE(next->WaitForEnd());

    auto unknown = MakeClient();
    EXPECT_EQ(unknown->Run({"--clsid", "{00000000-1111-2222-3333-444444444444}", "status"}), 3);
    ASSERT_EQ(unknown->Lines().size(), 1) << unknown->Text().toStdString();
    EXPECT_EQ(unknown->Lines().front().mid(0, 3),
              QStringList({"error", "CoCreateInstance", "0x80040154"}))
        << unknown->Text().toStdString();
}

// A client killed while it holds a group of 500 items: the server releases
// its server object and its group, and serves the next client. The debug
// lines of vantor_start tell every server object and group made and gone.
TEST_F(OpcClientE2e, aKilledClientsServerObjectAndGroupGoAndTheNextClientIsServed)
{
    auto vantor = StartVantor("vantor_start");
    auto watch = MakeClient();
    QStringList arguments = {"watch", "--seconds", "600"};
    for (int i = 0; i < 500; ++i)
        arguments << (i % 2 == 0 ? "Station1.R1" : "Station1.W1");
    ASSERT_TRUE(watch->Start(arguments));
    ASSERT_TRUE(watch->WaitForLines(500)) << watch->Text().toStdString();
    ASSERT_TRUE(vantor->WaitForOutput("New Group:")) << vantor->Output().toStdString();
    watch->Kill();

    ASSERT_TRUE(vantor->WaitForOutput("Remove Group:")) << vantor->Output().toStdString();
    ASSERT_TRUE(vantor->WaitForOutput("Client release server")) << vantor->Output().toStdString();
    auto read = MakeClient();
    EXPECT_EQ(read->Run({"read", "Station1.R1"}), 0) << read->Text().toStdString();
    // Every server object and group made is gone again.
    QDeadlineTimer deadline(30000);
    while (vantor->Output().count("Client release server") < 2 && !deadline.hasExpired())
        vantor->WaitForOutput(QString(QChar(1)), 100); // the next output, or 100 ms
    const QString output = vantor->Output();
    EXPECT_EQ(output.count("Client request server"), 2) << output.toStdString();
    EXPECT_EQ(output.count("Client release server"), 2) << output.toStdString();
    EXPECT_EQ(output.count("New Group:"), 2) << output.toStdString();
    EXPECT_EQ(output.count("Remove Group:"), 2) << output.toStdString();
    vantor->Terminate();
    EXPECT_TRUE(vantor->WaitForEnd());
}

} // namespace
