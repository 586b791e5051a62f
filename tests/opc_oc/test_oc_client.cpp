// opcclient's commands through a loopback connection against vantor's real
// server objects: what each prints, its errors and its exit codes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <regex>
#include <streambuf>
#include <string>
#include <thread>

#include "FTB_OPCServerBase.h"
#include "OC_Client.h"
#include "OC_Format.h"
#include "OC_Stream.h"
#include "TXT_Catalogue.h"
#include "WB_WinTimerManager.h"
#include "../wb_comrpc/ComRpc_LoopbackPort.h"
#include "../wb_comrpc/ComRpc_TestServer.h"

namespace {

// An output that a test may read while a client writes to it.
class SharedOutput : public std::streambuf
{
public:
    // Returns a copy made under the lock, so the caller's text stays as it is while the client
    // goes on writing.
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iText;
    }
    // Waits until the output holds `lines` lines (with a guard against a
    // hang: a missing line shows in the comparison).
    std::string WaitLines(size_t lines)
    {
        // The wait gives up the lock while it sleeps, so the writer can append. After a timeout
        // the text so far is returned all the same.
        std::unique_lock<std::mutex> guard(iLock);
        iChanged.wait_for(guard, std::chrono::seconds(10), [&] {
            return static_cast<size_t>(std::count(iText.begin(), iText.end(), '\n')) >= lines;
        });
        return iText;
    }

protected:
    // The buffer has no put area, so a single character written to the stream ends up here. It is
    // passed on without locking, because xsputn takes the lock itself and the mutex cannot be
    // taken twice by one thread.
    int overflow(int c) override
    {
        if (c != EOF) {
            char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        // One lock covers the append of the whole piece, so a reader sees all of it or nothing. A
        // record written in several pieces can still be seen in part, which is why WaitLines
        // counts line ends.
        std::lock_guard<std::mutex> guard(iLock);
        iText.append(s, static_cast<size_t>(n));
        iChanged.notify_all();
        return n;
    }

private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::string iText;
};

// A client whose server object is reached through its own loopback
// connection.
struct Client
{
    // The function given to the client runs when a command asks for its server, not here. Until
    // then direct and both ends are null. It captures this, so a Client has to stay where it was
    // built.
    Client()
        : out(&output), err(&errors),
          client(out, err, [this](const CLSID&, IOPCServer** server) {
              // The server object is kept in-process as well, so a test can act on it directly
              // while the client under test sees just the proxy.
              direct = ConnectToServer();
              std::tie(clientEnd, serverEnd) = ComRpc_LoopbackPort::Pair();
              *server = clientEnd->ProxyOf<IOPCServer>(direct.Get(), IID_IOPCServer);
              return S_OK;
          })
    {
    }
    ~Client()
    {
        // A command that never connected leaves no ends to drop. Otherwise both are dropped here,
        // before the members are destroyed.
        if (clientEnd) {
            clientEnd->Drop();
            serverEnd->Drop();
        }
    }
    int Run(const std::vector<std::string_view>& arguments) { return client.Run(arguments); }

    // The order of the members matters: they are destroyed from the last to the first, so the
    // client goes before the connection and the streams it uses, and the streams before their
    // buffers.
    SharedOutput output, errors;
    std::ostream out, err;
    Com_Ptr<IOPCServer> direct;
    std::shared_ptr<ComRpc_LoopbackPort> clientEnd, serverEnd;
    OC_Client client;
};

// Matches the shape of a UTC time with milliseconds, such as 2024-05-06T07:08:09.123Z, not its
// value. It has no capture group of its own, so a pattern built from it can number its groups
// freely.
const std::string kTime = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z";

class OcClient : public testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so each starts with its own test
    // server. The watch tests rely on Station1.W1 being 0 at the start, although others write 5 to
    // it.
    ComRpc_TestServer iServer;
};

TEST_F(OcClient, statusPrintsTheServersRecord)
{
    Client c;
    EXPECT_EQ(c.Run({"status"}), kOcDone);
    EXPECT_TRUE(std::regex_match(
        c.output.Text(),
        std::regex("status\t4\tSuspended\t3\\.56\\.4\t0\t[^\t\n]+\t" + kTime + "\n")))
        << c.output.Text();
    // Shows that the request went through the loopback connection and not straight to the object.
    EXPECT_GT(c.clientEnd->calls, 0);
}

TEST_F(OcClient, browseListsOneItemPerString)
{
    Client c;
    EXPECT_EQ(c.Run({"browse", "--leaf", "--at", "Station1", "--filter", "*e*"}), kOcDone);
    EXPECT_EQ(c.output.Text(), "item\tLevel\nitem\tText\n");
    // Output adds up over the runs of one Client, so the failing command gets a new one. Searching
    // backwards from position 0 with a result of 0 means "starts with", which leaves the error's
    // wording open.
    Client unknown;
    EXPECT_EQ(unknown.Run({"browse", "--at", "Nowhere"}), kOcCallFailed);
    EXPECT_EQ(unknown.output.Text().rfind("error\tChangeBrowsePosition\t0x80070057\t", 0), 0u)
        << unknown.output.Text();
}

TEST_F(OcClient, propsPrintsEachPropertyWithItsValue)
{
    Client c;
    EXPECT_EQ(c.Run({"props", "Station1.Level"}), kOcDone);
    const std::string text = c.output.Text();
    EXPECT_EQ(text, "prop\t100\tEU Units\t8\tm3\n");
    Client unknown;
    EXPECT_EQ(unknown.Run({"props", "Station1.Nope"}), kOcCallFailed);
    EXPECT_EQ(unknown.output.Text(), "error\tStation1.Nope\t0xC0040007\tThis ItemID is not known.\n");
}

// The records follow the order of the ids on the command line, and the times are checked for their
// form alone.
TEST_F(OcClient, readPrintsValueQualityAndTime)
{
    Client c;
    EXPECT_EQ(c.Run({"read", "Station1.R1", "Station1.Level"}), kOcDone);
    EXPECT_TRUE(std::regex_match(c.output.Text(),
                                 std::regex("value\tStation1\\.R1\t7\t0x00C0\t" + kTime +
                                            "\nvalue\tStation1\\.Level\t100\t0x00C0\t" + kTime +
                                            "\n")))
        << c.output.Text();
    // An option between the ids: the ids keep their order.
    Client device;
    EXPECT_EQ(device.Run({"read", "Station1.Text", "--device", "Station1.R1"}), kOcDone);
    EXPECT_TRUE(std::regex_match(device.output.Text(),
                                 std::regex("value\tStation1\\.Text\tabc\t0x00C0\t" + kTime +
                                            "\nvalue\tStation1\\.R1\t7\t0x00C0\t" + kTime +
                                            "\n")))
        << device.output.Text();
}

TEST_F(OcClient, anUnknownItemIsAnErrorWithTheServersText)
{
    Client c;
    // The unknown id comes first on purpose: the known one after it must still be read, while the
    // exit code tells that something failed.
    EXPECT_EQ(c.Run({"read", "Station1.Nope", "Station1.R1"}), kOcCallFailed);
    const std::string text = c.output.Text();
    EXPECT_EQ(text.rfind("error\tStation1.Nope\t0xC0040007\tThis ItemID is not known.\n", 0), 0u)
        << text;
    EXPECT_NE(text.find("value\tStation1.R1\t7\t0x00C0\t"), std::string::npos) << text;
}

TEST_F(OcClient, writeChangesTheValueAndPrintsNothing)
{
    Client c;
    EXPECT_EQ(c.Run({"write", "Station1.W1=5"}), kOcDone);
    EXPECT_EQ(c.output.Text(), "");
    // The second client has a server object of its own, so reading 5 here shows that the write
    // reached the tag itself and not just state kept for the first client.
    Client check;
    EXPECT_EQ(check.Run({"read", "Station1.W1"}), kOcDone);
    EXPECT_EQ(check.output.Text().rfind("value\tStation1.W1\t5\t0x00C0\t", 0), 0u);

    // Station1.R1 can be read but not written. The refusal is reported for the item, with the code
    // OPC_E_BADRIGHTS of the OPC standard.
    Client refused;
    EXPECT_EQ(refused.Run({"write", "Station1.R1=3"}), kOcCallFailed);
    EXPECT_EQ(refused.output.Text().rfind("error\tStation1.R1\t0xC0040006\t", 0), 0u)
        << refused.output.Text();
}

// A watch on its own thread; a second client writes while it waits.
void WatchSeesTheWrite(std::vector<std::string_view> arguments)
{
    Client watcher;
    int code = -1;
    std::thread watch([&] { code = watcher.Run(arguments); });
    // The write must wait for the first record. If it came earlier, the watch could start with 5
    // already in the tag and never print the 0 that is expected first.
    const std::string first = watcher.output.WaitLines(1);
    Client writer;
    EXPECT_EQ(writer.Run({"write", "Station1.W1=5"}), kOcDone);
    // The join also makes the plain int readable here, since the other thread's assignment to it
    // is complete by then.
    watch.join();
    EXPECT_EQ(code, kOcDone);
    EXPECT_TRUE(std::regex_match(watcher.output.Text(),
                                 std::regex("value\tStation1\\.W1\t0\t0x00C0\t" + kTime +
                                            "\nvalue\tStation1\\.W1\t5\t0x00C0\t" + kTime + "\n")))
        << watcher.output.Text();
}

// The initial value counts as a change: with a limit of 2, the records for 0 and 5 end the watch.
TEST_F(OcClient, watchPrintsTheInitialValueThenEachChange)
{
    // The seconds only guard against a hang.
    WatchSeesTheWrite({"watch", "--rate", "10", "--changes", "2", "--seconds", "20", "Station1.W1"});
}

// The same helper and the same expected records are used, so the option may change how values
// arrive but not what is printed.
TEST_F(OcClient, watchWithDa1ReadsTheStreamsAlike)
{
    WatchSeesTheWrite(
        {"watch", "--rate", "10", "--da1", "--changes", "2", "--seconds", "20", "Station1.W1"});
}

TEST_F(OcClient, watchWithReceivedAddsTheTimeEachValueCame)
{
    Client watcher;
    // The two clock readings enclose the run, so the received time has to lie between them.
    const auto before = std::chrono::system_clock::now();
    EXPECT_EQ(watcher.Run({"watch", "--received", "--rate", "10", "--changes", "1", "--seconds", "20",
                           "Station1.R1"}),
              kOcDone);
    const auto after = std::chrono::system_clock::now();
    std::smatch m;
    const std::string text = watcher.output.Text();
    // Group 1 is the second time in the record, the received one. The first is the value's own
    // time and is matched without being captured.
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("value\tStation1\\.R1\t7\t0x00C0\t" + kTime + "\t(" +
                                            kTime + ")\n")))
        << text;
    // The received time is the client's clock when the record came.
    const std::string received = m[1];
    // The parse stops at the point before the milliseconds, so these are taken from the text: in
    // 2024-05-06T07:08:09.123Z the point is character 19 and the digits start at 20. The
    // conversion with timegm reads the fields as UTC, whatever the local time zone.
    std::tm utc{};
    ASSERT_TRUE(strptime(received.c_str(), "%Y-%m-%dT%H:%M:%S", &utc) != nullptr);
    const auto at = std::chrono::system_clock::from_time_t(timegm(&utc)) +
                    std::chrono::milliseconds(std::stoi(received.substr(20, 3)));
    // The printed time has lost what is below a millisecond, so the lower bound must lose it too.
    // A start at 9.1237 s and a record printed as 9.123 would otherwise fail. The upper bound
    // needs no rounding, because cutting digits off only makes the time earlier.
    EXPECT_GE(at, std::chrono::floor<std::chrono::milliseconds>(before)) << received;
    EXPECT_LE(at, after) << received;
}

TEST_F(OcClient, aShutdownNoticeEndsTheWatch)
{
    Client watcher;
    int code = -1;
    std::thread watch(
        [&] { code = watcher.Run({"watch", "--rate", "10", "--seconds", "20", "Station1.R1"}); });
    // The server object is set on the watch's thread, inside Run. Once a record has been printed
    // it exists and can be used from here.
    watcher.output.WaitLines(1);
    // The cast down to the class is possible because direct holds the server object itself; a
    // proxy is no OPCServerBase.
    static_cast<OPCServerBase*>(watcher.direct.Get())->NotifyShutdown(Txt::CmdShutdownReason);
    watch.join();
    // A shutdown notice counts as a normal end, unlike a lost server, which gives kOcCallFailed.
    EXPECT_EQ(code, kOcDone);
    const std::string text = watcher.output.Text();
    EXPECT_NE(text.find("shutdown\t" + Txt::CmdShutdownReason.toStdString() + "\n"),
              std::string::npos)
        << text;
}

TEST_F(OcClient, watchEndsAfterItsSecondsOrOnStop)
{
    Client timed;
    // The time limit takes fractions of a second, and reaching it is a normal end.
    EXPECT_EQ(timed.Run({"watch", "--rate", "10", "--seconds", "0.2", "Station1.R1"}), kOcDone);
    EXPECT_EQ(timed.output.Text().rfind("value\tStation1.R1\t7\t", 0), 0u);

    Client stopped;
    int code = -1;
    std::thread watch([&] { code = stopped.Run({"watch", "--seconds", "20", "Station1.R1"}); });
    stopped.output.WaitLines(1);
    // Stop is called from this thread while Run is still busy on the other one. The 20 s would end
    // the watch with the same code, so they serve as a guard and not as the thing tested.
    stopped.client.Stop();
    watch.join();
    EXPECT_EQ(code, kOcDone);
}

// The timer clock, driven by a test from the moment it takes it over.
std::atomic<uint64_t> gDrivenNow{0};
// The clock is set as a plain function, which can carry no object with it, so the driven time is a
// global. It is atomic because other threads may read it while the test moves it on.
uint64_t DrivenNow()
{
    return gDrivenNow.load();
}
struct DrivenClock
{
    DrivenClock()
    {
        // The driven time starts from the present reading, and before the clock is switched. In
        // the other order a timer could read 0 or the time left by an earlier case.
        gDrivenNow = WB_WinTimerManager::Now();
        WB_WinTimerManager::SetClock(&DrivenNow);
    }
    // Gives the clock back even when a check leaves the test early. The next case needs this,
    // since its own start value comes from Now.
    ~DrivenClock() { WB_WinTimerManager::SetClock(nullptr); }
    void Advance(uint64_t ms) { gDrivenNow += ms; }
};

// A watch that gets no values still learns that its server has gone: the
// connection cut (the next status question fails at once) or a server that
// stopped answering (the question waits its bound). It ends with an error
// record and exit code 1, and asks the gone server nothing more.
TEST_F(OcClient, aWatchEndsWithAnErrorWhenItsServerIsGone)
{
    struct Case
    {
        const char* name;
        bool cut; // else the server stops answering
        // The start of the expected error record. The codes are those of RPC_E_DISCONNECTED for
        // the cut connection and RPC_E_TIMEOUT for the unanswered question.
        const char* record;
    };
    const Case cases[] = {
        {"connection cut", true, "error\tGetStatus\t0x80010108\t"},
        {"no answer", false, "error\tGetStatus\t0x8001011F\t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client watcher;
        int code = -1;
        // This flag is polled while the watch still runs, so it is atomic. The exit code is not,
        // and is read after the join.
        std::atomic<bool> ended{false};
        std::thread watch([&] {
            code = watcher.Run({"watch", "--seconds", "60", "Station1.R1"});
            ended = true;
        });
        // The watch gets going and prints its value on the ordinary clock; the clock is taken over
        // afterwards.
        watcher.output.WaitLines(1);
        {
            DrivenClock clock;
            if (c.cut)
                watcher.clientEnd->Disconnect();
            else
                watcher.serverEnd->Hold();
            // The clock moves on in steps until the watch has ended: its
            // timer may have been armed on either side of the clock's
            // change, and a held question waits its 10 s on this clock.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!ended && std::chrono::steady_clock::now() < until) {
                // Each step moves the clock by 100 ms for about 5 ms of real waiting, so the 10 s
                // of a held question pass in 100 steps, or roughly half a second.
                clock.Advance(100);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(ended) << "the watch did not end within 30 s";
            watcher.serverEnd->LetGo();
            // A watch that did not learn it ends after its 60 s.
            for (int i = 0; i < 120 && !ended; ++i) {
                // At most 120 steps of 1 s make 120 s on the driven clock, twice the watch's own
                // limit, so that after a failed check the join below does not wait for ever.
                clock.Advance(1000);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // The join stays inside the clock's scope, so the watch never falls back to the
            // ordinary clock before it has ended.
            watch.join();
        }
        EXPECT_EQ(code, kOcCallFailed);
        // To find the last record, the search for a line end starts at the second character from
        // the end and so skips the final one. The character after the line end it finds must begin
        // the last "error" in the text.
        const std::string text = watcher.output.Text();
        EXPECT_NE(text.find(c.record), std::string::npos) << text;
        // The error is the last record.
        EXPECT_EQ(text.rfind("error\t"), text.rfind('\n', text.size() - 2) + 1) << text;
    }
}

TEST(OcClientUsage, badCommandLinesExitWithTwoAndReachNoServer)
{
    int connects = 0;
    std::ostringstream out, err;
    // This connector counts its calls and always refuses. A command line that wrongly passed the
    // checks would show twice: as kOcNoServer instead of kOcUsage, and in the count.
    OC_Client client(out, err, [&](const CLSID&, IOPCServer**) {
        ++connects;
        return REGDB_E_CLASSNOTREG;
    });
    // Each entry breaks one rule, among them a missing or unknown command, an argument too many,
    // missing ids, a write without a value or without an id, an option without its value, an
    // option of another command and a malformed class id.
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"nonsense"},
        {"status", "extra"},
        {"props"},
        {"read"},
        {"write", "Station1.W1"},
        {"write", "=5"},
        {"watch", "--changes", "0", "A"},
        {"watch", "--rate", "fast", "A"},
        {"browse", "--type"},
        {"read", "--da1", "A"},
        {"--clsid", "{not a class id}", "status"},
    };
    for (const auto& arguments : bad)
        EXPECT_EQ(client.Run(arguments), kOcUsage) << (arguments.empty() ? "" : arguments[0]);
    EXPECT_EQ(connects, 0);
    EXPECT_NE(err.str().find("usage: opcclient"), std::string::npos);

    // A well-formed class id passes the checks, so the connector is called this time and its
    // refusal becomes an error record.
    EXPECT_EQ(client.Run({"--clsid", "{00000000-0000-0000-0000-000000000001}", "status"}),
              kOcNoServer);
    // The whole output is compared, so this also shows that the bad command lines above wrote
    // nothing to it.
    EXPECT_EQ(out.str(), "error\tCoCreateInstance\t0x80040154\tClass not registered\n");
}

TEST(OcClientUsage, aNumberOutOfItsOptionsRangeIsNamedAndReachesNoServer)
{
    struct Case
    {
        std::vector<std::string_view> arguments;
        std::string named;
    };
    // Several values lie just past a limit: 4294967296 is 2^32 and would turn into 0 if cut to 32
    // bits, as would 65536 in 16 bits. The number 1e400 is too large for a double, and
    // 18446744073709551616 is 2^64.
    const std::vector<Case> cases = {
        {{"watch", "--seconds", "99999999999999999999", "--changes", "1", "A"}, "--seconds 99999999999999999999"},
        {{"watch", "--seconds", "inf", "A"}, "--seconds inf"},
        {{"watch", "--seconds", "1e400", "A"}, "--seconds 1e400"},
        {{"watch", "--changes", "99999999999999999999", "A"}, "--changes 99999999999999999999"},
        {{"watch", "--rate", "4294967296", "A"}, "--rate 4294967296"},
        {{"watch", "--deadband", "100.5", "A"}, "--deadband 100.5"},
        {{"browse", "--rights", "18446744073709551616"}, "--rights 18446744073709551616"},
        {{"browse", "--type", "65536"}, "--type 65536"},
        {{"browse", "--type", "VT_NONE"}, "--type VT_NONE"},
    };
    int connects = 0;
    for (const Case& c : cases) {
        // New streams for each case, so that a message found in them cannot come from an earlier
        // one.
        std::ostringstream out, err;
        OC_Client client(out, err, [&](const CLSID&, IOPCServer**) {
            ++connects;
            return REGDB_E_CLASSNOTREG;
        });
        EXPECT_EQ(client.Run(c.arguments), kOcUsage) << c.named;
        EXPECT_NE(err.str().find("opcclient: " + c.named + ": not in "), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("usage: opcclient"), std::string::npos) << c.named;
    }
    EXPECT_EQ(connects, 0);

    // The largest values and the type names are taken.
    for (const std::vector<std::string_view>& arguments :
         {std::vector<std::string_view>{"watch", "--seconds", "1000000000", "--changes", "18446744073709551615", "A"},
          std::vector<std::string_view>{"browse", "--type", "VT_I2", "--rights", "4294967295"},
          std::vector<std::string_view>{"browse", "--type", "VT_BSTR"}}) {
        std::ostringstream out, err;
        OC_Client client(out, err, [&](const CLSID&, IOPCServer**) {
            ++connects;
            return REGDB_E_CLASSNOTREG;
        });
        // Getting as far as the refused connection proves that the arguments were accepted.
        EXPECT_EQ(client.Run(arguments), kOcNoServer) << arguments[1] << " " << err.str();
    }
    // The count was still 0 after the refused cases, so 3 means one connection attempt for each
    // accepted command line.
    EXPECT_EQ(connects, 3);
}

// The text of a value as the conversion to VT_BSTR gives it, in UTF-8: what
// every record showed before its fields were written in place.
std::string ConvertedText(const VARIANT& value)
{
    VARIANT text;
    // The conversion clears its destination first, so that must hold a valid empty value and not
    // whatever was on the stack.
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, &value, LOCALE_EN_US, 0, VT_BSTR)))
        return std::string();
    // The text is read up to its first zero, so a string of a, zero and another letter gives just
    // "a". A null string counts as empty.
    std::string out = text.bstrVal == nullptr ? std::string()
                                              : QString::fromUtf16(text.bstrVal).toStdString();
    VariantClear(&text);
    return out;
}

TEST(OcFormat, aValuesTextIsTheConversionsForEveryType)
{
    // The by-reference case points at this variable, so it has to outlive the table of cases.
    LONG referred = -42;
    const OLECHAR zeroInside[] = {u'a', 0, u'\u00E9'};
    struct Case
    {
        const char* name;
        VARIANT value;
    };
    // The type is set before the setter runs, and the setter fills in the matching field. The
    // finished value is returned as a plain copy, so a string or an array in it belongs to the
    // case and is freed at the end of the test.
    auto make = [](VARTYPE vt, auto set) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        set(v);
        return v;
    };
    // Limits and odd forms of each type: "bool 1" is neither VARIANT_TRUE, which is -1, nor false,
    // and the currency is held in ten-thousandths, so -123456789 means -12345.6789.
    Case cases[] = {
        {"empty", make(VT_EMPTY, [](VARIANT&) {})},
        {"null", make(VT_NULL, [](VARIANT&) {})},
        {"error", make(VT_ERROR, [](VARIANT& v) { v.scode = DISP_E_TYPEMISMATCH; })},
        {"i1 lowest", make(VT_I1, [](VARIANT& v) { v.cVal = static_cast<CHAR>(-128); })},
        {"ui1 highest", make(VT_UI1, [](VARIANT& v) { v.bVal = 255; })},
        {"i2 lowest", make(VT_I2, [](VARIANT& v) { v.iVal = SHRT_MIN; })},
        {"i2 -1", make(VT_I2, [](VARIANT& v) { v.iVal = -1; })},
        {"ui2 highest", make(VT_UI2, [](VARIANT& v) { v.uiVal = 65535; })},
        {"i4 lowest", make(VT_I4, [](VARIANT& v) { v.lVal = INT_MIN; })},
        {"i4 0", make(VT_I4, [](VARIANT& v) { v.lVal = 0; })},
        {"ui4 highest", make(VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; })},
        {"int", make(VT_INT, [](VARIANT& v) { v.intVal = -123456; })},
        {"uint", make(VT_UINT, [](VARIANT& v) { v.uintVal = 4000000000u; })},
        {"i8 lowest", make(VT_I8, [](VARIANT& v) { v.llVal = LLONG_MIN; })},
        {"ui8 highest", make(VT_UI8, [](VARIANT& v) { v.ullVal = ULLONG_MAX; })},
        {"bool true", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; })},
        {"bool 1", make(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; })},
        {"bool false", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; })},
        {"r4", make(VT_R4, [](VARIANT& v) { v.fltVal = -1.5e-7f; })},
        {"r8", make(VT_R8, [](VARIANT& v) { v.dblVal = 0.1; })},
        {"r8 large", make(VT_R8, [](VARIANT& v) { v.dblVal = 1e20; })},
        {"date", make(VT_DATE, [](VARIANT& v) { v.date = 45000.5; })},
        {"cy", make(VT_CY, [](VARIANT& v) { v.cyVal.int64 = -123456789; })},
        {"byref i4", make(VT_I4 | VT_BYREF, [&](VARIANT& v) { v.plVal = &referred; })},
        {"bstr ascii", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"Tank 3 = 42%\t"); })},
        {"bstr latin", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"Gr\u00FC\u00DFe"); })},
        {"bstr beyond latin",
         make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"Gr\u00FC\u00DFe \u20AC \U0001F600"); })},
        {"bstr lone surrogate", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"a\xD800z"); })},
        {"bstr zero inside", make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocStringLen(zeroInside, 3); })},
        {"bstr empty", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u""); })},
        {"bstr null", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; })},
        {"array", make(VT_ARRAY | VT_I4, [](VARIANT& v) { v.parray = SafeArrayCreateVector(VT_I4, 0, 2); })},
    };
    for (const Case& c : cases) {
        // Appended behind what the line holds already.
        std::string line = "x";
        OC_AppendValue(line, c.value);
        // The expected text is worked out by the conversion itself at run time. Where that fails
        // it is empty, and the line must stay "x".
        EXPECT_EQ(line, "x" + ConvertedText(c.value)) << c.name;
    }
    // The by-reference case owns nothing, since it points at a local variable, and is left out.
    for (Case& c : cases)
        if ((c.value.vt & VT_BYREF) == 0)
            VariantClear(&c.value);
}

TEST(OcFormat, aTextIsItsUtf8UpToItsFirstZero)
{
    // 0x7F is the last character that takes one byte in UTF-8. The letter after the zero must not
    // appear.
    const OLECHAR zeroInside[] = {u'a', u'\x7F', 0, u'b', 0};
    // 0x80 is the first character that needs two bytes, C2 80. The lone surrogate has no valid
    // UTF-8, so its expected text is taken from Qt's conversion instead of being spelled out.
    const struct
    {
        const char* name;
        const OLECHAR* text;
        std::string expected;
    } cases[] = {
        {"ascii", u"Controller1.Pool0.Tag7", "Controller1.Pool0.Tag7"},
        {"zero inside", zeroInside, "a\x7F"},
        {"latin after ascii", u"Tank\u0080\u00FC", "Tank\xC2\x80\xC3\xBC"},
        {"beyond the basic plane", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"lone surrogate", u"a\xD800z", QString::fromUtf16(u"a\xD800z").toStdString()},
        {"empty", u"", ""},
        {"null", nullptr, ""},
    };
    for (const auto& c : cases) {
        // Appended behind what the line holds already.
        std::string line = "x";
        OC_AppendText(line, c.text);
        EXPECT_EQ(line, "x" + c.expected) << c.name;
    }
}

TEST(OcFormat, qualityAndTimeAreThePrintfTexts)
{
    for (WORD quality : {0x0000, 0x00C0, 0x0018, 0xABCD, 0xFFFF}) {
        // Two characters of prefix, four digits and the closing zero take 7 of the 8 bytes; a WORD
        // never needs more digits.
        char text[8];
        std::snprintf(text, sizeof text, "0x%04X", quality);
        std::string line;
        OC_AppendQuality(line, quality);
        EXPECT_EQ(line, text) << quality;
    }
    // The calendar's first instant, a time of today's kind, the widest year
    // and the last instant a FILETIME holds; past it no time at all. Each
    // twice in a row, as the values of a pool come: the second is the same
    // text, and the next time is its own.
    for (ULONGLONG ticks : {0ull, 134100000000012345ull, 134100000000012346ull,
                            2650467743999999999ull, 0x7FFFFFFFFFFFFFFFull,
                            0x8000000000000000ull, 0ull}) {
        const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        SYSTEMTIME st{};
        std::string expected;
        // For a time that cannot be converted the expected text stays empty, and the line must
        // then stay empty too.
        if (FileTimeToSystemTime(&time, &st)) {
            char text[48];
            std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", st.wYear,
                          st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds);
            expected = text;
        }
        // The two neighbouring times differ by 100 ns and both print .001 as their milliseconds.
        // The last time is 0 again, so a valid one also follows directly on one without a text.
        std::string line;
        OC_AppendTime(line, time);
        EXPECT_EQ(line, expected) << ticks;
        line += '|';
        OC_AppendTime(line, time);
        EXPECT_EQ(line, expected + "|" + expected) << ticks;
    }
}

TEST(OcStream, readsTheItemsOfADataTimeStream)
{
    // Header {size, count 2, group 42, transaction 0, status 0}, two item
    // headers with times, a VT_I2 and a VT_BSTR "ab".
    std::vector<uint8_t> s;
    // Writes the number with its lowest byte first, as the stream holds it.
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            s.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto u16 = [&](uint16_t v) {
        s.push_back(v & 0xFF);
        s.push_back(v >> 8);
    };
    // The header has 20 bytes and so has each item header, which puts the first value at 60. A
    // VARIANT takes 16 bytes in the stream, so the second starts at 76.
    const uint32_t first = 20 + 2 * 20, second = first + 16;
    // The total is 76 + 16 for the second VARIANT, 4 for the length of its string and 6 for the
    // two letters with their closing zero: 102 bytes.
    u32(second + 16 + 4 + 6);
    u32(2);
    u32(42);
    u32(0);
    u32(0);
    // An item header holds the client's handle, the offset of the value, the quality, a reserved
    // word and the time with its low half first. That is why the check below expects 6 in the high
    // half.
    u32(1), u32(first), u16(0xC0), u16(0), u32(5), u32(6);
    u32(2), u32(second), u16(0x18), u16(0), u32(7), u32(8);
    u16(VT_I2), u16(0), u16(0), u16(0), u16(9), u16(0), u16(0), u16(0);
    u16(VT_BSTR), u16(0), u16(0), u16(0), u32(0), u32(0);
    // The length counts the bytes of the letters alone, 2 x 2, without the closing zero that
    // follows them.
    u32(4), u16('a'), u16('b'), u16(0);
    std::vector<OC_StreamItem> items;
    ASSERT_TRUE(OC_ReadDataStream(s.data(), s.size(), true, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value.vt, VT_I2);
    EXPECT_EQ(items[0].value.iVal, 9);
    EXPECT_EQ(items[0].timeStamp.dwHighDateTime, 6u);
    EXPECT_EQ(items[1].quality, 0x18);
    EXPECT_EQ(std::u16string(items[1].value.bstrVal), u"ab");
    // Frees the string read for the second item and readies the list for the refused reads below,
    // after which it must be empty.
    OC_ClearStreamItems(items);

    // Cut anywhere, or an offset pointing back into the headers: refused.
    for (size_t cut = 0; cut < s.size(); cut += 7)
        EXPECT_FALSE(OC_ReadDataStream(s.data(), cut, true, items)) << cut;
    // Byte 24 is the lowest byte of the first item's offset, after the 20 bytes of the header and
    // the 4 of the handle. It changes the offset from 60 to 4, while the size stays right, so the
    // refusal is due to the offset.
    s[24] = 4;
    EXPECT_FALSE(OC_ReadDataStream(s.data(), s.size(), true, items));
    // A refused stream leaves no items behind, so the caller has nothing to free.
    EXPECT_TRUE(items.empty());
}

} // namespace
