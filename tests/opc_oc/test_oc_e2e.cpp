// opcclient against a running vantor, both real programs in processes of
// their own: the test-support vantor (test mode, good qualities) with a small
// all-in-one configuration, a pipe folder and a registry store of the
// test's own, and opcclient started as a client would be.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>
#include <set>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Brand_Kit.h"
#include "ComRpcRawCall.h"
#include "ComRpc_Connection.h"
#include "KOA_RegistryInterface.h"
#include "Ole_Guid.h"
#include "OpcClientProcess.h"
#include "SocketEnd.h"
#include "TOM_String.h"
#include "VantorProcess.h"
#include "WB_PipeSocket.h"
#include "WB_Registry.h"

namespace {

// Station1: R1 in its unnamed read pool, W1 in its unnamed write pool.
const char* const kPlant = "<!-- FileType=allxml -->\n"
                           "<plant id='107' channels='1' intertokentimeout='30' tokenalivetimeout='40'>\n"
                           "  <opcserver name='Server' id='107' tokengroup='5' ip1='127.0.0.1'/>\n"
                           "  <am name='Station1' id='3' tokengroup='1' ip1='127.0.0.3'>\n"
                           "    <pool id='10' dir='r'><entag id='0' name='R1' ddtype='DD_INT'/></pool>\n"
                           "    <pool id='11' dir='w'><entag id='0' name='W1' ddtype='DD_INT'/></pool>\n"
                           "  </am>\n"
                           "</plant>\n";

// The vantor processes this process adopted: a vantor started by a client's
// activation that outlives its client becomes this process's child (it is
// the subreaper of its descendants). Ends those still running when it goes.
class AdoptedVantors
{
public:
    AdoptedVantors() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptedVantors()
    {
        for (pid_t pid : Running())
            kill(pid, SIGKILL);
        EndedWithin(30000);
    }
    // True once every adopted vantor has ended, within `timeoutMs`; the
    // ended ones are reaped.
    static bool EndedWithin(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!Running().empty()) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private:
    // The children named vantor that still run; those that ended are reaped.
    static std::vector<pid_t> Running()
    {
        std::vector<pid_t> running;
        const QString self = QString::number(getpid());
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile file("/proc/" + entry + "/stat");
            if (!file.open(QIODevice::ReadOnly))
                continue;
            // pid (name) state parent ...
            const QString stat = QString::fromLocal8Bit(file.readAll());
            const qsizetype open = stat.indexOf('(');
            const qsizetype close = stat.lastIndexOf(')');
            const QStringList rest = stat.mid(close + 2).split(' ');
            if (open < 0 || close < open || rest.size() < 2 || rest[1] != self ||
                stat.mid(open + 1, close - open - 1) != "vantor")
                continue;
            const pid_t pid = entry.toInt();
            if (rest[0] == "Z")
                waitpid(pid, nullptr, WNOHANG);
            else
                running.push_back(pid);
        }
        return running;
    }
};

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
    // vantor's output once it told `count` server objects released, or
    // after 30 s.
    static QString OutputOnceReleased(VantorProcess& vantor, qsizetype count)
    {
        QDeadlineTimer deadline(30000);
        while (vantor.Output().count("Client release server") < count && !deadline.hasExpired())
            vantor.WaitForOutput(QString(QChar(1)), 100); // the next output, or 100 ms
        return vantor.Output();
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
    EXPECT_EQ(unknown->Lines().front(),
              QStringList({"error", "CoCreateInstance", "0x80040154", "Class not registered"}))
        << unknown->Text().toStdString();
}

// Clients started together with no vantor running, as many as the
// parameter says: each round ends on one server, which all of its clients
// reached and which ends after them; no vantor that a client started runs
// on without one. The class's program is a wrapper that holds each start
// until every client of the round has started one, so that all of them are
// on their way before a server comes up, however slowly a loaded machine
// starts the clients; it then becomes vantor (the process stays the same).
class ClientsTogether : public OpcClientE2e, public testing::WithParamInterface<int>
{
protected:
    void HoldStartsUntilEveryClientsOne()
    {
        iGate = iFolder.filePath("gate");
        const QString wrapper = iFolder.filePath("bin/vantor");
        ASSERT_TRUE(QDir().mkpath(iFolder.filePath("bin")));
        QFile file(wrapper);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("#!/bin/sh\n"
                           "touch '%1/'$$\n"
                           "while [ $(ls '%1' | wc -l) -lt %2 ]; do sleep 0.01; done\n"
                           "exec '%3' \"$@\"\n")
                       .arg(iGate)
                       .arg(GetParam())
                       .arg(VantorProcess::ProgramPath("vantor"))
                       .toLocal8Bit());
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("KOVA_REGISTRY_DIR", iRegistry.toLocal8Bit());
        OLECHAR clsid[40] = {};
        StringFromGUID2(Brand_Kit::OPCServerClsid(), clsid, 40);
        WB_RegistryWrapper store;
        const bool written = store.WriteString(
            WB_HKEY_CLASSES_ROOT, TOM_String("CLSID\\") + TOM_String(clsid) + TOM_String("\\LocalServer32"),
            TOM_String(""), TOM_String(wrapper));
        qunsetenv("KOVA_REGISTRY_DIR");
        ASSERT_TRUE(written);
    }
    // Closes the gate again for the next round.
    void NewRound()
    {
        QDir(iGate).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(iGate));
    }

    QString iGate;
};

TEST_P(ClientsTogether, shareOneServerThatEndsAfterThem)
{
    Register();
    HoldStartsUntilEveryClientsOne();
    AdoptedVantors adopted;
    for (int round = 0; round < 20; ++round) {
        NewRound();
        std::vector<std::unique_ptr<OpcClientProcess>> status;
        for (int i = 0; i < GetParam(); ++i) {
            status.push_back(MakeClient());
            ASSERT_TRUE(status.back()->Start({"status"})) << round;
        }
        std::set<QString> startTimes;
        for (auto& client : status) {
            ASSERT_EQ(client->WaitForExit(), 0) << round << ": " << client->Text().toStdString();
            ASSERT_EQ(client->Lines().size(), 1) << round << ": " << client->Text().toStdString();
            startTimes.insert(client->Lines().front().value(6));
        }
        EXPECT_EQ(startTimes.size(), 1u) << "round " << round;
        ASSERT_TRUE(adopted.EndedWithin(20000)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(TwoAndFive, ClientsTogether, testing::Values(2, 5));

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
    const QString output = OutputOnceReleased(*vantor, 2);
    EXPECT_EQ(output.count("Client request server"), 2) << output.toStdString();
    EXPECT_EQ(output.count("Client release server"), 2) << output.toStdString();
    EXPECT_EQ(output.count("New Group:"), 2) << output.toStdString();
    EXPECT_EQ(output.count("Remove Group:"), 2) << output.toStdString();
    vantor->Terminate();
    EXPECT_TRUE(vantor->WaitForEnd());
}

// A client that made its server object and then says nothing keeps no
// place when all are taken: beside 63 clients that made a call after it
// and rest, a read is served, the silent one's connection is closed, and
// its server object goes as for a client that died.
TEST_F(OpcClientE2e, aSilentClientHoldingAServerObjectGivesWayAndTheObjectGoes)
{
    auto vantor = StartVantor("vantor_start");
    OLECHAR name[40] = {};
    StringFromGUID2(Brand_Kit::OPCServerClsid(), name, 40);
    const std::string socket = (iPipes + "/" + QString::fromStdString(TOM_String(name).toStdString())).toStdString();
    int holder = -1;
    ASSERT_EQ(WB_PipeConnect(socket, holder), 0);
    ASSERT_EQ(ComRpc_RawCallResult(holder, ComRpc_RawCreateInstance(1, IID_IUnknown)), S_OK);
    ASSERT_TRUE(vantor->WaitForOutput("Client request server")) << vantor->Output().toStdString();
    std::vector<int> resting;
    while (resting.size() + 1 < ComRpc_Connection::kMaxServed) {
        int fd = -1;
        ASSERT_EQ(WB_PipeConnect(socket, fd), 0) << resting.size();
        resting.push_back(fd);
        ASSERT_EQ(ComRpc_RawCallResult(fd, ComRpc_RawAskForFactory(1)), S_OK) << resting.size();
    }

    auto read = MakeClient();
    EXPECT_EQ(read->Run({"read", "Station1.R1"}), 0) << read->Text().toStdString();
    EXPECT_TRUE(SocketEndsWithin(holder, 30000)) << "the holder's connection is closed";
    const QString output = OutputOnceReleased(*vantor, 2);
    EXPECT_EQ(output.count("Client request server"), 2) << output.toStdString();
    EXPECT_EQ(output.count("Client release server"), 2) << output.toStdString();
    EXPECT_GE(output.count("Connection closed: silent longest, its place goes to a new client,"), 1)
        << output.toStdString();

    WB_PipeCloseFd(holder);
    for (int fd : resting)
        WB_PipeCloseFd(fd);
}

} // namespace
