// The kksim program as a child: the sample plant moved to test networks of
// its own (127.45.101.0/24 and 127.45.102.0/24; the second test's on
// 127.45.103.0/24 and 127.45.104.0/24, since CTest runs them side by side),
// its command and report lines, its answers on the network, and its ends.
#include "KS_TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>

#include "PipePeerProcess.h"
#include "Sys_Signals.h"
#include "WB_NetSocket.h"

namespace {

using namespace kstest;

// Puts the first octet in the low byte, so on a little-endian host the value lies in memory in
// network order: Address(102, 3) is 0x03662D7F, that is 127.45.102.3.
uint32_t Address(uint8_t net, uint8_t node)
{
    return uint32_t{127} | uint32_t{45} << 8 | uint32_t{net} << 16 | uint32_t{node} << 24;
}

class KsProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iDir.isValid());
        QFile sample(QString::fromStdString(SamplePlantPath()));
        ASSERT_TRUE(sample.open(QIODevice::ReadOnly));
        QByteArray bytes = sample.readAll();
        // The fixture is shared, so the running test's name chooses the networks; rfind with
        // position 0 is a prefix test.
        const std::string test =
            testing::UnitTest::GetInstance()->current_test_info()->name();
        const QByteArray first = test.rfind("endsOnSigterm", 0) == 0 ? "103" : "101";
        const QByteArray second = test.rfind("endsOnSigterm", 0) == 0 ? "104" : "102";
        bytes.replace("127.0.1.", "127.45." + first + ".").replace("127.0.2.", "127.45." + second + ".");
        iPlant = iDir.filePath("plant.xml").toStdString();
        QFile plant(QString::fromStdString(iPlant));
        ASSERT_TRUE(plant.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when plant goes out of scope at the end of SetUp,
        // before a test starts the child that reads it.
        plant.write(bytes);
    }
    std::string Stderr() const { return iDir.filePath("stderr").toStdString(); }

    QTemporaryDir iDir;
    std::string iPlant;
};

TEST_F(KsProgram, answersTheStationReportsFaultsAndBadInputAndEndsOnQuit)
{
    PipePeerProcess sim(KOVA_KKSIM_PATH, {"--period", "0", iPlant}, Stderr());
    ASSERT_TRUE(sim.Started());
    // The station's port on bus 2.
    WB_NetSocket station;
    // Ports are in network order here as well: 6010 is 0x177A, with its bytes swapped 0x7A17.
    ASSERT_EQ(station.Bind(Address(102, 100), 0x7A17), 0); // port 6010
    auto frame = std::make_unique<KK_MultiFrame>();
    frame->type = KK_Frame::MultiRead;
    frame->orderId = 7;
    frame->major = 1;
    frame->count = 1;
    // Four ranges from range 0 of the controller's pool 1, which is the whole pool; 5 is the
    // station's own id for that pool of controller 3.
    frame->stretches[0] = KK_FrameStretch{5, 1, 0, 4, 0, {}};
    const std::vector<uint8_t> request = Wire(KK_Encode(KK_Route{110, 3}, *frame));

    sim.Command("set 3 1 3 2a");
    // Commands run in order: once the error line of the next is there, the
    // value is set.
    sim.Command("sync");
    ASSERT_TRUE(sim.Take("error unknown command: sync"));
    ASSERT_EQ(station.SendTo(Address(102, 3), 0x7A17, request.data(), request.size()), 0);
    std::vector<uint8_t> buffer(SysSig::NetMaxDatagram);
    WB_SocketSource from;
    int error = 0;
    long length = station.ReceiveFrom(buffer.data(), buffer.size(), 10000, from, error);
    ASSERT_GT(length, 0) << error;
    EXPECT_EQ(from.address, Address(102, 3));
    EXPECT_EQ(from.port, 0x7A17);
    // Block takes the message length from the vector's size, so the buffer has to shrink to what
    // was received.
    buffer.resize(static_cast<size_t>(length));
    std::vector<uint8_t> block = Block(buffer);
    ASSERT_EQ(KK_Decode(block.data(), block.size(), *frame), KOE_Decode::Ok);
    EXPECT_EQ(frame->type, KK_Frame::MultiData);
    ASSERT_EQ(frame->count, 1);
    ASSERT_EQ(frame->stretches[0].data.length, 11);
    // The ranges are 4, 4, 2 and 1 bytes, so range 3, set to 2a above, is the last of the 11
    // bytes, at index 10.
    EXPECT_EQ(frame->stretches[0].data.data[10], 0x2A);

    // A datagram cut short, a malformed command: a line each, and the
    // simulator goes on.
    ASSERT_EQ(station.SendTo(Address(102, 3), 0x7A17, request.data(), 20), 0);
    std::string line;
    ASSERT_TRUE(sim.Take("bad ", &line));
    EXPECT_EQ(line, "bad 3 short from 127.45.102.100:6010 length 20");
    sim.Command("fault 3 jam");
    ASSERT_TRUE(sim.Take("error ", &line));
    sim.Command("fault 3 silent on");
    // Commands and datagrams reach the child by different ways; waiting for the report line makes
    // sure the fault is in force before the next request goes out.
    ASSERT_TRUE(sim.Take("fault ", &line));
    EXPECT_EQ(line, "fault 3 silent on");
    ASSERT_EQ(station.SendTo(Address(102, 3), 0x7A17, request.data(), request.size()), 0);
    // Silence is a negative result. The wait is short because it runs out in full whenever the
    // test passes.
    EXPECT_LT(station.ReceiveFrom(buffer.data(), buffer.size(), 300, from, error), 0);
    sim.Command("fault 3 silent off");
    ASSERT_TRUE(sim.Take("fault 3 silent off"));
    ASSERT_EQ(station.SendTo(Address(102, 3), 0x7A17, request.data(), request.size()), 0);
    EXPECT_GT(station.ReceiveFrom(buffer.data(), buffer.size(), 10000, from, error), 0);

    sim.Command("quit");
    EXPECT_TRUE(sim.Take("bye"));
    const int status = sim.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Every socket is free again.
    WB_NetSocket again;
    // Binding controller 3's bus 2 address succeeds once the ended child has given it up.
    EXPECT_EQ(again.Bind(Address(102, 3), 0x7A17), 0);
}

TEST_F(KsProgram, endsOnSigtermAndRefusesABadStart)
{
    {
        PipePeerProcess sim(KOVA_KKSIM_PATH, {iPlant}, Stderr());
        ASSERT_TRUE(sim.Started());
        kill(sim.Pid(), SIGTERM);
        EXPECT_TRUE(sim.Take("bye"));
        const int status = sim.WaitExit();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // A start that has to fail before the child reports itself started, and the exit code it
    // leaves.
    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {"no plant", {}, 2},
        {"an unknown route", {"--route", "star", iPlant}, 2},
        {"a plant that does not load", {iPlant + ".missing"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PipePeerProcess sim(KOVA_KKSIM_PATH, c.args, Stderr());
        EXPECT_FALSE(sim.Started());
        const int status = sim.WaitExit();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
    // A socket that is taken: exit 3.
    WB_NetSocket taken;
    // Port 6005 of controller 2 on bus 1. One taken socket is enough to stop the start, and taken
    // has to stay in scope until the child has exited.
    ASSERT_EQ(taken.Bind(Address(103, 2), 0x7517), 0); // 6005
    PipePeerProcess sim(KOVA_KKSIM_PATH, {iPlant}, Stderr());
    EXPECT_FALSE(sim.Started());
    const int status = sim.WaitExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

} // namespace
