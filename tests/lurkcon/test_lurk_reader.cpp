// The console reader's steps over a scripted transport: registration and
// its complaints, the poll table, what an exchange takes as the answer, the
// record lines. The clock is driven: time-outs and waits take no real time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "LurkConsole.h"
#include "LurkFakeTransport.h"
#include "LurkReader.h"

namespace {

using namespace lurktest;
using Strings = std::vector<std::string>;

constexpr uint32_t kTarget = 0x7F350901; // 127.53.9.1
constexpr uint32_t kLocal = 0x7F350902;  // 127.53.9.2
constexpr uint16_t kLocalPort = 7001;
const WB_SocketSource kService = Source(kTarget, 6011);

// Just the target's text varies. The target address stays that of kService, so a test can try a
// long text in the titles and still send to the scripted service.
LurkSettings Settings(const std::string& targetText = "127.53.9.1")
{
    LurkSettings settings;
    settings.localText = "127.53.9.2";
    settings.targetText = targetText;
    settings.localAddress = Source(kLocal, 0).address;
    settings.localValid = true;
    settings.targetAddress = kService.address;
    settings.localPort = kLocalPort;
    return settings;
}

class LurkReaderTest : public ::testing::Test
{
protected:
    // Registers as reader `id`, then takes `records` record answers.
    void Poll(uint32_t id, int records)
    {
        // The reply is scripted before the step that asks for it, since Step sends and waits in
        // one call. Step gives nullopt while the reader goes on and an exit code when the program
        // is to end.
        transport.Answer(RegisterAnswer(0, id));
        ASSERT_EQ(reader.Step(), std::nullopt);
        ASSERT_TRUE(reader.Registered());
        for (int i = 0; i < records; ++i) {
            transport.Answer(ReadAnswer(0, Record(10003, 1)));
            ASSERT_EQ(reader.Step(), std::nullopt);
        }
        // Forgets what the preparation caused, so that a test sees its own texts, titles and
        // waits. transport.sent is kept: it still holds the requests made here.
        output.texts.clear();
        output.titles.clear();
        transport.sleeps.clear();
    }
    const DiagRequest& LastRequest() const { return transport.sent.back().request; }

    // Order matters: reader is constructed from the three members above it, and members are
    // initialised in the order of their declaration.
    FakeTransport transport{kService};
    RecordingOutput output;
    LurkSettings settings = Settings();
    LurkReader reader{transport, output, settings};
};

TEST_F(LurkReaderTest, RegistrationComplainsOncePerStreakAndRetriesHalfASecondApart)
{
    // Busy twice, silent twice, busy, then accepted. The complaint comes with the first failure of
    // a streak, and a change of its kind starts a new one, so the three streaks give two lines,
    // one line and two lines.
    transport.Answer(RegisterAnswer(1, 0));
    transport.Answer(RegisterAnswer(1, 0));
    transport.Silence();
    transport.Silence();
    transport.Answer(RegisterAnswer(1, 0));
    transport.Answer(RegisterAnswer(0, 4));
    for (int step = 0; step < 6; ++step)
        ASSERT_EQ(reader.Step(), std::nullopt);

    EXPECT_EQ(output.texts,
              (Strings{"Alle Reader belegt!\n", "Bitte Ethernetkarte neu booten\n",
                       "Ethernetkarte nicht erreichbar\n", "Alle Reader belegt!\n",
                       "Bitte Ethernetkarte neu booten\n"}));
    EXPECT_EQ(transport.sleeps, (std::vector<uint32_t>{500, 500, 500, 500, 500}));
    // A silent service costs the second of the wait as well.
    std::vector<uint64_t> times;
    for (const FakeTransport::Sent& sent : transport.sent) {
        times.push_back(sent.at - 100000);
        EXPECT_EQ(sent.to, kService);
        EXPECT_EQ(sent.request.frameType, DiagFrame::Register);
        EXPECT_EQ(sent.request.address, kLocal);
        EXPECT_EQ(sent.request.port, kLocalPort);
    }
    // Counted from the first request, at 100000 on the fake clock. A busy answer costs the 500 ms
    // pause, a silent attempt 1000 + 500 ms: the silent ones at 1000 and 2500 are followed by
    // requests at 2500 and 4000.
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 500, 1000, 2500, 4000, 4500}));
    EXPECT_TRUE(output.titles.empty());
    ASSERT_TRUE(reader.Registered());
    EXPECT_EQ(reader.ReaderId(), 4u);

    // Polling starts with read first and the reader id received.
    transport.Answer(ReadAnswer(0, Record(10003, 1)));
    ASSERT_EQ(reader.Step(), std::nullopt);
    EXPECT_EQ(LastRequest().frameType, DiagFrame::ReadFirst);
    EXPECT_EQ(LastRequest().readerId, 4u);
    EXPECT_EQ(LastRequest().address, kLocal);
    EXPECT_EQ(LastRequest().port, kLocalPort);
    EXPECT_EQ(output.titles, (Strings{"Verbunden mit 127.53.9.1 - Reader ID 4 - Message 1"}));
}

TEST_F(LurkReaderTest, EachAnswerToAReadSetsTheNextRequestCounterTitleAndWait)
{
    struct Case
    {
        const char* what;
        std::vector<Incoming> reply;
        uint32_t nextRequest;
        uint16_t counter;
        Strings titles;
        std::vector<uint32_t> sleeps;
        size_t lines;
        bool registered;
        uint64_t elapsed;
    };
    // The title takes the counter before it goes up, so the fourth read shows Message 4 and a
    // record leaves the counter at 5. Answers without a record show that title too, then the one
    // without a number.
    const std::string connected = "Verbunden mit 127.53.9.1 - Reader ID 2 - Message 4";
    const std::string idle = "Verbunden mit 127.53.9.1 - Reader ID 2";
    const std::string lost = "Verbindung verloren mit 127.53.9.1";
    // Status 3 goes on with ReadNext, 1 and 2 go back to ReadFirst; these three reset the counter
    // to 1 and pause 500 ms after the 20 ms of the answer, 520 in total. Silence takes the full
    // second, keeps the registration and adds no pause. RegisterAgain ends the registration at
    // once and sets no title.
    const Case cases[] = {
        {"a record", {{20, kService, ReadAnswer(0, Record(10003, 1))}}, DiagFrame::ReadNext, 5,
         {connected}, {}, 1, true, 20},
        {"nothing new", {{20, kService, ReadAnswer(3)}}, DiagFrame::ReadNext, 1, {connected, idle},
         {500}, 0, true, 520},
        {"log empty", {{20, kService, ReadAnswer(1)}}, DiagFrame::ReadFirst, 1, {connected, idle},
         {500}, 0, true, 520},
        {"no position", {{20, kService, ReadAnswer(2)}}, DiagFrame::ReadFirst, 1,
         {connected, idle}, {500}, 0, true, 520},
        {"silence", {}, DiagFrame::ReadNext, 1, {lost}, {}, 0, true, 1000},
        {"another answer only", {{20, kService, HeadOnly(DiagFrame::ReleaseAnswer)}},
         DiagFrame::ReadNext, 1, {lost}, {}, 0, true, 1000},
        {"register again", {{20, kService, HeadOnly(DiagFrame::RegisterAgain)}},
         DiagFrame::ReadFirst, 1, {}, {}, 0, false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh objects hide the fixture's members of the same name, so no case inherits the
        // counter or clock of the one before; settings is still the fixture's.
        FakeTransport transport{kService};
        RecordingOutput output;
        LurkReader reader{transport, output, settings};
        transport.Answer(RegisterAnswer(0, 2));
        for (int i = 0; i < 3; ++i)
            transport.Answer(ReadAnswer(0, Record(10003, 1)));
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ(reader.Step(), std::nullopt);
        ASSERT_EQ(reader.Counter(), 4);
        output.texts.clear();
        output.titles.clear();

        transport.Reply(c.reply);
        const uint64_t start = transport.now;
        ASSERT_EQ(reader.Step(), std::nullopt);
        EXPECT_EQ(transport.sent.back().request.frameType, DiagFrame::ReadNext);
        EXPECT_EQ(transport.sent.back().request.readerId, 2u);
        EXPECT_EQ(reader.NextRequest(), c.nextRequest);
        EXPECT_EQ(reader.Counter(), c.counter);
        EXPECT_EQ(output.titles, c.titles);
        // The waits were not cleared after the preparation, so this also shows that an accepted
        // registration and a record cause none.
        EXPECT_EQ(transport.sleeps, c.sleeps);
        EXPECT_EQ(output.texts.size(), c.lines);
        EXPECT_EQ(reader.Registered(), c.registered);
        EXPECT_EQ(transport.now - start, c.elapsed);
    }
}

TEST_F(LurkReaderTest, AForgottenReaderRegistersAgainQuietlyASecondApartThenReadsFirst)
{
    Poll(2, 1);
    // The read is answered with RegisterAgain, then one attempt is refused as busy and one gets no
    // answer. After such a loss these failures cause no complaint, and the pause is 1000 ms in
    // place of the 500 ms of a first registration.
    transport.Answer(HeadOnly(DiagFrame::RegisterAgain));
    transport.Answer(RegisterAnswer(1, 0));
    transport.Silence();
    transport.Answer(RegisterAnswer(0, 5));
    transport.Answer(ReadAnswer(0, Record(10003, 1)));
    for (int step = 0; step < 5; ++step)
        ASSERT_EQ(reader.Step(), std::nullopt);

    ASSERT_EQ(output.texts.size(), 1u) << "the record only, no complaint";
    EXPECT_EQ(transport.sleeps, (std::vector<uint32_t>{1000, 1000}));
    std::vector<uint32_t> types;
    // The requests sent by Poll are in the list too, so the last five are taken.
    for (size_t i = transport.sent.size() - 5; i < transport.sent.size(); ++i)
        types.push_back(transport.sent[i].request.frameType);
    EXPECT_EQ(types, (std::vector<uint32_t>{DiagFrame::ReadNext, DiagFrame::Register,
                                            DiagFrame::Register, DiagFrame::Register,
                                            DiagFrame::ReadFirst}));
    EXPECT_EQ(LastRequest().readerId, 5u);
    EXPECT_EQ(output.titles, (Strings{"Verbunden mit 127.53.9.1 - Reader ID 5 - Message 1"}));
}

TEST_F(LurkReaderTest, OnlyTheTargetsServiceAnswersAndTheRestOfTheSecondIsWaitedFor)
{
    struct Case
    {
        const char* what;
        Incoming stray;
    };
    Bytes shortRecord = ReadAnswer(0, Record(10003, 1));
    // 40 bytes hold the status at offset 28 but just 8 of the record's 32 bytes, which begin at
    // offset 32.
    shortRecord.resize(40);
    // The first two are complete records with another event id, 10000, so the sender's address or
    // port is what rules them out. A reset connection arrives as a receive error without bytes; it
    // must not end the wait or the program.
    const Case cases[] = {
        {"another sender", {100, Source(0x7F350909, 6011), ReadAnswer(0, Record(10000, 2))}},
        {"another port of the target", {100, Source(kTarget, 6012), ReadAnswer(0, Record(10000, 2))}},
        {"an answer to a registration", {100, kService, RegisterAnswer(0, 3)}},
        {"a record answer cut short", {100, kService, shortRecord}},
        {"a refusal", {100, kService, {}, WB_WSAECONNRESET}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeTransport transport{kService};
        RecordingOutput output;
        LurkReader reader{transport, output, settings};
        transport.Answer(RegisterAnswer(0, 1));
        ASSERT_EQ(reader.Step(), std::nullopt);

        // The stray first, then the real answer late in the second.
        transport.Reply({c.stray, Incoming{900, kService, ReadAnswer(0, Record(10003, 1, 7, 8))}});
        uint64_t start = transport.now;
        ASSERT_EQ(reader.Step(), std::nullopt);
        // The stray at 100 ms neither ends the wait nor is printed; the step ends with the answer
        // at 900 ms.
        EXPECT_EQ(transport.now - start, 900u);
        ASSERT_EQ(output.texts.size(), 1u);
        EXPECT_EQ(output.texts[0].substr(0, 31), "T:    7:  8 10003: WARN_MCM_BAS");
        EXPECT_EQ(reader.Counter(), 2);

        // The stray alone: no answer, after the whole second.
        transport.Reply({c.stray});
        start = transport.now;
        ASSERT_EQ(reader.Step(), std::nullopt);
        // The second counts from the request: a wait begun anew at the stray would end at 1100 ms.
        EXPECT_EQ(transport.now - start, 1000u);
        EXPECT_EQ(output.texts.size(), 1u);
        EXPECT_EQ(output.titles.back(), "Verbindung verloren mit 127.53.9.1");
        EXPECT_EQ(reader.NextRequest(), DiagFrame::ReadNext);
    }
}

TEST_F(LurkReaderTest, ALateReadAnswerIsNoRegistrationAnswer)
{
    // The record answer of a reader that the service forgot meanwhile is
    // neither a busy answer nor a reader id.
    transport.Reply({Incoming{300, kService, ReadAnswer(0, Record(1, 0))}});
    ASSERT_EQ(reader.Step(), std::nullopt);
    EXPECT_FALSE(reader.Registered());
    EXPECT_EQ(output.texts, (Strings{"Ethernetkarte nicht erreichbar\n"}));
    EXPECT_EQ(reader.registerReader(), LurkReader::kNoAnswer);
}

TEST_F(LurkReaderTest, SocketFailuresEndTheProgramWithOne)
{
    {
        // EACCES is 13 on Linux, the number in the second text. A send that fails this way ends
        // the step with exit code 1.
        transport.sendError = EACCES;
        EXPECT_EQ(reader.Step(), 1);
        EXPECT_EQ(output.texts, (Strings{"SendTo Error\n", "Error Code: 13\n"}));
    }
    {
        FakeTransport transport{kService};
        RecordingOutput output;
        LurkReader reader{transport, output, settings};
        // Unlike the reset connection in the test of the strays, this receive error ends the
        // program.
        transport.Reply({Incoming{10, kService, {}, ENOMEM}});
        EXPECT_EQ(reader.Step(), 1);
        EXPECT_EQ(output.texts, (Strings{"recvfrom Error\n"}));
    }
    {
        // A send that would block is a lost request.
        FakeTransport transport{kService};
        RecordingOutput output;
        LurkReader reader{transport, output, settings};
        // Would-block is handled like silence: the step ends in the complaint about an unreachable
        // card instead of an exit code.
        transport.sendError = WB_WSAEWOULDBLOCK;
        EXPECT_EQ(reader.Step(), std::nullopt);
        EXPECT_EQ(output.texts, (Strings{"Ethernetkarte nicht erreichbar\n"}));
    }
}

TEST_F(LurkReaderTest, TitlesFitInEightyCharacters)
{
    // The fixed part of the title is 24 characters long, so 100 more would make 124. Cut to 79,
    // which with a closing zero byte fills 80, it keeps 55 of the nines.
    LurkSettings longTarget = Settings(std::string(100, '9'));
    LurkReader reader{transport, output, longTarget};
    transport.Answer(RegisterAnswer(0, 1));
    transport.Silence();
    ASSERT_EQ(reader.Step(), std::nullopt);
    ASSERT_EQ(reader.Step(), std::nullopt);
    ASSERT_EQ(output.titles.size(), 1u);
    EXPECT_EQ(output.titles[0].size(), 79u);
    EXPECT_EQ(output.titles[0].rfind("Verbindung verloren mit 999", 0), 0u);
}

TEST_F(LurkReaderTest, ARecordLineShowsItsNameOrItsModuleClassAndSeverity)
{
    struct Case
    {
        DiagRecord record;
        std::string line;
    };
    auto with = [](DiagRecord record, uint32_t p0, uint32_t p1, uint32_t p2, uint32_t p3) {
        record.param[0] = p0;
        record.param[1] = p1;
        record.param[2] = p2;
        record.param[3] = p3;
        return record;
    };
    // The width of " Class: " and a seven-character class name, 8 + 7, left blank for modules
    // other than 5 so that the id stays in its column.
    const std::string blanks(15, ' ');
    // Parameters are printed signed, so 0xFFFFFFFF comes out as -1.
    const std::string params = "Param:  123    0    1   -1 \n";
    // Severity 2 is ERR, 1 WARN and 0 INFO; 3 prints as invalid. Seconds fill at least five
    // columns, milliseconds three and the id of an unnamed event six. A longer number widens the
    // line instead of being cut, and seconds are unsigned, so 2200000000 stays positive.
    const Case cases[] = {
        // one id, three names
        {with(Record(10000, 2, 1765500000, 7), 123, 0, 1, 0xFFFFFFFF),
         "T:1765500000:  7 10000: ERR_MCM_SYSTEM_ERROR " + params},
        {with(Record(10000, 1, 5, 999), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:999 10000: WARN_MCM_KILL_RED " + params},
        {with(Record(10000, 0, 5, 0), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:  0 10000: INFO_MCM_MONO " + params},
        // without a name: module, class of module 5, id and severity
        {with(Record(54099, 1, 5, 0), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:  0 Modul: KK  Class: Proto   54099 WARN " + params},
        {with(Record(10999, 0, 5, 0), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:  0 Modul: MC " + blanks + " 10999 INFO " + params},
        {with(Record(10000, 3, 5, 0), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:  0 Modul: MC " + blanks + " 10000invalid " + params},
        // beyond the module and class tables
        {with(Record(170000, 2, 5, 0), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:  0 Modul: 17 " + blanks + "170000 ERR  " + params},
        {with(Record(56001, 2, 5, 0), 123, 0, 1, 0xFFFFFFFF),
         "T:    5:  0 Modul: KK  Class: 56      56001 ERR  " + params},
        // seconds past 2038, wide parameters
        {with(Record(10003, 1, 2200000000u, 12), 12345, 0x7FFFFFFF, 0x80000000, 0),
         "T:2200000000: 12 10003: WARN_MCM_BASECONF_INVALID "
         "Param: 12345 2147483647 -2147483648    0 \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        output.texts.clear();
        LurkAnswer answer;
        answer.messageId = DiagFrame::ReadAnswer;
        answer.record = c.record;
        reader.printRecord(answer);
        ASSERT_EQ(output.texts.size(), 1u);
        EXPECT_EQ(output.texts[0], c.line);
    }
}

} // namespace

// The title goes to a terminal only: into a file or a pipe it would be one
// line per event read. With the console a file, a terminal on the title
// stream gets the title sequence; a file there gets nothing.
TEST(LurkConsoleTitle, GoesToATerminalOnly)
{
    for (const bool titlesOnTerminal : {false, true}) {
        SCOPED_TRACE(titlesOnTerminal ? "titles on a terminal" : "titles into a file");
        std::FILE* console = std::tmpfile();
        ASSERT_NE(console, nullptr);
        int master = -1;
        std::FILE* titles = nullptr;
        if (titlesOnTerminal) {
            // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test
            // process. grantpt and unlockpt have to come before the other end, named by ptsname,
            // is opened.
            master = posix_openpt(O_RDWR | O_NOCTTY);
            ASSERT_GE(master, 0);
            ASSERT_EQ(grantpt(master), 0);
            ASSERT_EQ(unlockpt(master), 0);
            titles = std::fopen(ptsname(master), "w");
        } else {
            titles = std::tmpfile();
        }
        ASSERT_NE(titles, nullptr);
        {
            LurkConsole output(console, titles);
            output.SetTitle("Verbunden mit 127.53.9.1 - Reader ID 4 - Message 1");
            output.SetTitle("Verbunden mit 127.53.9.1 - Reader ID 4 - Message 2");
        }
        // ftell counts bytes still in the stream's buffer, so a title would be seen here even
        // without a flush.
        EXPECT_EQ(std::ftell(console), 0L) << "the console got a title";
        if (titlesOnTerminal) {
            std::string got;
            char buffer[256];
            pollfd wait{master, POLLIN, 0};
            // The terminal may hand over the text in pieces, so reading goes on until the end of
            // the second title has come, or nothing has come for two seconds.
            while (got.find("Message 2\007") == std::string::npos && poll(&wait, 1, 2000) > 0) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                got.append(buffer, static_cast<size_t>(n));
            }
            // ESC ] 0 ; starts the title sequence and BEL ends it. No line break is written, so
            // the two titles follow each other directly.
            EXPECT_EQ(got, "\033]0;Verbunden mit 127.53.9.1 - Reader ID 4 - Message 1\007"
                           "\033]0;Verbunden mit 127.53.9.1 - Reader ID 4 - Message 2\007");
            close(master);
        } else {
            EXPECT_EQ(std::ftell(titles), 0L) << "a file got the titles";
        }
        std::fclose(titles);
        std::fclose(console);
    }
}
