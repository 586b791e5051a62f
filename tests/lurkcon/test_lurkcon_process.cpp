// The built lurkcon as a child process against a fake diagnosis service in
// the test: a UDP socket on port 6011 of the test's own 127.53.<test>.1,
// which answers each request by the test's script. lurkcon runs on
// 127.53.<test>.2 and never ends by itself: the test stops it with SIGTERM.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "LurkFakeTransport.h"
#include "LurkconChild.h"
#include "WB_NetSocket.h"
#include "WB_SocketNotify.h"

namespace {

namespace fs = std::filesystem;
using namespace lurktest;

// The fake service: the test reads each request and answers it.
class FakeService
{
public:
    // Binding can fail, for instance when the port is taken, and a constructor returns nothing, so
    // the tests assert Bound() before they start lurkcon.
    explicit FakeService(uint32_t hostAddress, uint16_t port = 6011)
    {
        const WB_SocketSource own = Source(hostAddress, port);
        iBound = iSocket.Bind(own.address, own.port) == 0;
    }
    bool Bound() const { return iBound; }

    // The next request (at most 20 s); anything else is passed over.
    bool Next(DiagRequest& request)
    {
        // The datagram is received four bytes into the block, because DiagDecodeRequest is given
        // the whole block and a length that counts those four bytes as well.
        uint8_t block[4 + 1500];
        // 200 waits of 100 ms make the 20 s. A datagram that is no request uses up one wait too,
        // so a stream of them cannot hold the test for ever.
        for (int waits = 0; waits < 200; ++waits) {
            int error = 0;
            const long length = iSocket.ReceiveFrom(block + 4, sizeof block - 4, 100, iFrom, error);
            if (length > 0 && length <= 1500 &&
                DiagDecodeRequest(block, static_cast<size_t>(length) + 4, request))
                return true;
        }
        return false;
    }
    // Where the last request came from.
    const WB_SocketSource& From() const { return iFrom; }

    // Sends `bytes` to the sender of the last request.
    bool Send(const Bytes& bytes)
    {
        return iSocket.SendTo(iFrom.address, iFrom.port, bytes.data(), bytes.size()) == 0;
    }
    // Sends `bytes` to the sender of the last request from another socket.
    bool SendFrom(WB_NetSocket& other, const Bytes& bytes)
    {
        return other.SendTo(iFrom.address, iFrom.port, bytes.data(), bytes.size()) == 0;
    }

private:
    WB_NetSocket iSocket;
    WB_SocketSource iFrom;
    bool iBound = false;
};

uint32_t Address(int test, int host)
{
    // Test 2, host 1 gives 0x7F350201, which is 127.53.2.1. A test number of its own keeps the
    // sockets of one test apart from those of another.
    return 0x7F350000u | static_cast<uint32_t>(test) << 8 | static_cast<uint32_t>(host);
}

std::string AddressText(int test, int host)
{
    return "127.53." + std::to_string(test) + "." + std::to_string(host);
}

// One line of a record as lurkcon prints it, for the named events.
std::string NamedLine(const DiagRecord& r, const char* name)
{
    char line[160];
    // Written out here a second time, so that a change of lurkcon's layout shows up. %4d turns
    // 0xFFFFFFFF into -1 with two blanks before it.
    std::snprintf(line, sizeof line, "T:%5u:%3u %u: %s Param: %4d %4d %4d %4d \n", r.time.seconds,
                  r.time.millis, r.eventId, name, r.param[0], r.param[1], r.param[2], r.param[3]);
    return line;
}

TEST(LurkconProcess, BadCommandLinesAndAddressesEndTheProgram)
{
    const std::string usage = " 1. Argument: IP des lokalen Rechners,\n"
                              " 2. Argument: IP des Targets, \n"
                              " 3. Argument: PortNummer des lokalen Rechners, \n"
                              " 4. Argument: Wenn angegeben: Logdatei-Name.\n";
    const std::string bind = "Bind Error\nBitte eingegebene IP Adresse des Rechners prüfen !\n";
    const std::string local = AddressText(1, 2);
    const std::string target = AddressText(1, 1);
    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string console;
    };
    // Exit code 255 stands for a command line or log file that is refused, 1 for a socket call
    // that fails. The port has to be a whole number between 0 and 65536, both excluded: trailing
    // letters, a minus sign and an empty text are refused too. 127.53.1 has three parts and does
    // not pass as a local address, so it ends in the bind error.
    const Case cases[] = {
        {{}, 255, usage},
        {{local, target}, 255, usage},
        {{local, target, "0"}, 255, usage},
        {{local, target, "65536"}, 255, usage},
        {{local, target, "70x"}, 255, usage},
        {{local, target, "-7001"}, 255, usage},
        {{local, target, ""}, 255, usage},
        {{local, target, "7001", "no-such-folder/lurk.log"}, 255,
         "Konnte Datei no-such-folder/lurk.log nicht öffnen !\n"},
        // TEST-NET-1 is on no interface of this machine.
        {{"192.0.2.1", target, "7001"}, 1, bind},
        {{"127.53.1", target, "7001"}, 1, bind},
        // No request can go to a target that is no address.
        {{local, "no.where", "7001"}, 1, "SendTo Error\nError Code: 13\n"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args)
            words += "'" + a + "' ";
        SCOPED_TRACE(words);
        LurkconChild lurkcon(c.args);
        ASSERT_TRUE(lurkcon.Started());
        EXPECT_EQ(lurkcon.WaitExit(), c.exitCode);
        EXPECT_EQ(lurkcon.Stdout(), c.console);
        // The title is there even when the program does no more than print its usage.
        EXPECT_EQ(lurkcon.Titles(), (std::vector<std::string>{
                                        "Console Reader - Ethernet Diagnosesystem - lurkcon, "
                                        "diagnosis events of rilk"}));
        EXPECT_FALSE(fs::exists(lurkcon.Dir() / "no-such-folder"));
    }
}

// Started with umask 000, its log is still not writable by other users.
TEST(LurkconProcess, PrintsTheServicesRecordsOnTheConsoleAndInTheLogAsTheyCome)
{
    FakeService service(Address(2, 1));
    ASSERT_TRUE(service.Bound());
    // A child process inherits the umask, so it is 0 for the start alone and set back before the
    // test goes on.
    const mode_t umaskBefore = umask(0);
    LurkconChild lurkcon({AddressText(2, 2), AddressText(2, 1), "7002", "lurk.log"});
    umask(umaskBefore);
    ASSERT_TRUE(lurkcon.Started());

    DiagRequest request;
    ASSERT_TRUE(service.Next(request)) << lurkcon.Stdout();
    EXPECT_EQ(request.frameType, DiagFrame::Register);
    EXPECT_EQ(request.address, Address(2, 2));
    EXPECT_EQ(request.port, 7002);
    EXPECT_EQ(service.From(), Source(Address(2, 2), 7002));
    ASSERT_TRUE(service.Send(RegisterAnswer(0, 3)));

    DiagRecord named = Record(10003, 1, 1765500000, 42);
    named.param[0] = 811;
    named.param[3] = 0xFFFFFFFF;
    const DiagRecord unnamed = Record(54099, 1, 1765500001, 1);
    const DiagRecord info = Record(10005, 0, 1765500002, 999);
    const std::string lines = NamedLine(named, "WARN_MCM_BASECONF_INVALID") +
                              "T:1765500001:  1 Modul: KK  Class: Proto   54099 WARN "
                              "Param:    0    0    0    0 \n" +
                              NamedLine(info, "INFO_MCM_ANSWER_BOOTP");
    struct Turn
    {
        uint32_t request;
        Bytes answer;
    };
    // ReadAnswer(3) means nothing new: it adds no line, and the next request is still ReadNext.
    const Turn turns[] = {
        {DiagFrame::ReadFirst, ReadAnswer(0, named)},
        {DiagFrame::ReadNext, ReadAnswer(0, unnamed)},
        {DiagFrame::ReadNext, ReadAnswer(3)},
        {DiagFrame::ReadNext, ReadAnswer(0, info)},
    };
    for (const Turn& turn : turns) {
        ASSERT_TRUE(service.Next(request)) << lurkcon.Stdout();
        EXPECT_EQ(request.frameType, turn.request);
        EXPECT_EQ(request.readerId, 3u);
        EXPECT_EQ(request.address, Address(2, 2));
        EXPECT_EQ(request.port, 7002);
        ASSERT_TRUE(service.Send(turn.answer));
    }
    // No further request is read after the last answer, so the test waits for the text itself.
    // Once the console has it, the log has to have it too.
    ASSERT_TRUE(lurkcon.WaitForConsole(lines)) << lurkcon.Stdout();
    // The log file holds each line while lurkcon runs.
    EXPECT_EQ(childtest::ReadFile(lurkcon.Dir() / "lurk.log"), lines);
    struct stat logStatus {};
    ASSERT_EQ(stat((lurkcon.Dir() / "lurk.log").c_str(), &logStatus), 0);
    // With the umask at 0 nothing is masked off, so 0644 is lurkcon's own doing.
    EXPECT_EQ(logStatus.st_mode & 07777, 0644u);
    const std::string connected = "Verbunden mit 127.53.2.1 - Reader ID 3";
    // Message 3 belongs to the answer without a record; the title without a number follows it, and
    // the next record counts from 1 again.
    const std::vector<std::string> titles{
        "Console Reader - Ethernet Diagnosesystem - lurkcon, diagnosis events of rilk",
        connected + " - Message 1", connected + " - Message 2",
        connected + " - Message 3", connected, connected + " - Message 1"};
    // The last title may still be on its way through the terminal.
    LurkconChild::WaitFor([&] { return lurkcon.Titles() == titles; }, std::chrono::seconds(2));
    EXPECT_EQ(lurkcon.Titles(), titles);
    EXPECT_TRUE(lurkcon.Stop());
    EXPECT_EQ(lurkcon.Stdout(), lines);
}

TEST(LurkconProcess, ComplainsOncePerStreakAndWritesNoLogWithFiveArguments)
{
    FakeService service(Address(3, 1));
    ASSERT_TRUE(service.Bound());
    // The log name counts with four arguments; the fifth here turns logging off, and neither name
    // becomes a file.
    LurkconChild lurkcon({AddressText(3, 2), AddressText(3, 1), "7003", "lurk.log", "more"});
    ASSERT_TRUE(lurkcon.Started());

    DiagRequest request;
    // busy, busy, silent, silent, registered
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(service.Next(request)) << lurkcon.Stdout();
        ASSERT_EQ(request.frameType, DiagFrame::Register);
        if (i < 2) {
            ASSERT_TRUE(service.Send(RegisterAnswer(1, 0)));
        }
    }
    ASSERT_TRUE(service.Next(request));
    ASSERT_EQ(request.frameType, DiagFrame::Register);
    ASSERT_TRUE(service.Send(RegisterAnswer(0, 1)));
    ASSERT_TRUE(service.Next(request));
    EXPECT_EQ(request.frameType, DiagFrame::ReadFirst);
    // Status 1, an empty log, leads to the title without a number. Waiting for it makes sure that
    // registration is over before the console is compared.
    ASSERT_TRUE(service.Send(ReadAnswer(1)));
    ASSERT_TRUE(lurkcon.WaitForTitle("Verbunden mit 127.53.3.1 - Reader ID 1"));

    EXPECT_EQ(lurkcon.Stdout(), "Alle Reader belegt!\nBitte Ethernetkarte neu booten\n"
                                "Ethernetkarte nicht erreichbar\n");
    EXPECT_TRUE(lurkcon.Stop());
    EXPECT_FALSE(fs::exists(lurkcon.Dir() / "lurk.log"));
    EXPECT_FALSE(fs::exists(lurkcon.Dir() / "more"));
}

TEST(LurkconProcess, AForgottenReaderRegistersAgainAndStartsAfresh)
{
    FakeService service(Address(4, 1));
    ASSERT_TRUE(service.Bound());
    LurkconChild lurkcon({AddressText(4, 2), AddressText(4, 1), "7004"});
    ASSERT_TRUE(lurkcon.Started());

    const DiagRecord record = Record(10004, 1, 1765500000, 5);
    struct Turn
    {
        uint32_t request;
        uint32_t readerId;
        Bytes answer;
    };
    // RegisterAgain meets the very first read, and the attempt after it is answered busy, which
    // would bring a complaint at a first registration. Then the new reader id 2 has to be used,
    // beginning with ReadFirst.
    const Turn turns[] = {
        {DiagFrame::Register, 0, RegisterAnswer(0, 1)},
        {DiagFrame::ReadFirst, 1, HeadOnly(DiagFrame::RegisterAgain)},
        {DiagFrame::Register, 0, RegisterAnswer(1, 0)},
        {DiagFrame::Register, 0, RegisterAnswer(0, 2)},
        {DiagFrame::ReadFirst, 2, ReadAnswer(0, record)},
        {DiagFrame::ReadNext, 2, ReadAnswer(3)},
    };
    for (const Turn& turn : turns) {
        DiagRequest request;
        ASSERT_TRUE(service.Next(request)) << lurkcon.Stdout();
        EXPECT_EQ(request.frameType, turn.request);
        // A registration carries no reader id on the wire, so the 0 in those rows is not compared.
        if (turn.request != DiagFrame::Register) {
            EXPECT_EQ(request.readerId, turn.readerId);
        }
        ASSERT_TRUE(service.Send(turn.answer));
    }
    ASSERT_TRUE(lurkcon.WaitForTitle("Verbunden mit 127.53.4.1 - Reader ID 2"));
    // No complaint while registering again.
    EXPECT_EQ(lurkcon.Stdout(), NamedLine(record, "WARN_MCM_PATCHDATA_INVALID"));
    EXPECT_TRUE(lurkcon.Stop());
}

TEST(LurkconProcess, StraySendersAndShortAnswersAreNotTaken)
{
    FakeService service(Address(5, 1));
    ASSERT_TRUE(service.Bound());
    WB_NetSocket stray;
    // Same port as the service but another host, so the address is the one thing that tells the
    // two senders apart.
    const WB_SocketSource strayAddress = Source(Address(5, 9), 6011);
    ASSERT_EQ(stray.Bind(strayAddress.address, strayAddress.port), 0);
    LurkconChild lurkcon({AddressText(5, 2), AddressText(5, 1), "7005"});
    ASSERT_TRUE(lurkcon.Started());

    DiagRequest request;
    ASSERT_TRUE(service.Next(request)) << lurkcon.Stdout();
    // Before the service answers: a record from a stray sender, and a
    // register answer (no answer to a registration is a read answer) from
    // the service's own port.
    ASSERT_TRUE(service.SendFrom(stray, RegisterAnswer(0, 4)));
    ASSERT_TRUE(service.Send(ReadAnswer(0, Record(10000, 2))));
    ASSERT_TRUE(service.Send(RegisterAnswer(0, 1)));

    // Of the three datagrams sent to the one registration, reader id 4 from the stray socket and
    // the service's record are passed over. The read with id 1 shows that the last one was taken.
    ASSERT_TRUE(service.Next(request));
    ASSERT_EQ(request.frameType, DiagFrame::ReadFirst);
    ASSERT_EQ(request.readerId, 1u);
    Bytes cut = ReadAnswer(0, Record(10001, 2));
    // One byte short of the record's end at 64.
    cut.resize(63);
    const DiagRecord record = Record(10002, 2, 1765500000, 3);
    // Four datagrams answer this one read, and three are to be dropped: a record from the stray
    // address, a register answer and the cut record. Events 10009 and 10001 would show on the
    // console if taken.
    ASSERT_TRUE(service.SendFrom(stray, ReadAnswer(0, Record(10009, 2))));
    ASSERT_TRUE(service.Send(RegisterAnswer(0, 2)));
    ASSERT_TRUE(service.Send(cut));
    ASSERT_TRUE(service.Send(ReadAnswer(0, record)));

    // The next request leaves after the record is printed, so the console can be compared without
    // waiting. Reader id 1 instead of 2 shows that the second register answer changed nothing.
    ASSERT_TRUE(service.Next(request));
    EXPECT_EQ(request.frameType, DiagFrame::ReadNext);
    EXPECT_EQ(request.readerId, 1u);
    EXPECT_EQ(lurkcon.Stdout(), NamedLine(record, "ERR_MCM_INIT_2"));
    EXPECT_TRUE(lurkcon.HasTitle("Verbunden mit 127.53.5.1 - Reader ID 1 - Message 1"));
    EXPECT_TRUE(lurkcon.Stop());
}

} // namespace
