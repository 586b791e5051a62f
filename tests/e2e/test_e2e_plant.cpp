// The whole plant on loopback, each program a process of its own: the built
// kksim plays the sample's three controllers, the shipped vantor loads the
// sample and starts one rilk per channel, and the built opcclient watches and
// writes. Each test has the sample plant in folders of its own, moved to a
// pair of /24 loopback networks of its own (127.46.<n>.0/24 and
// 127.46.<n + 1>.0/24). The scenarios of a test share one started plant.
#include <gtest/gtest.h>

#include <QThread>

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "Brand_Kit.h"
#include "Com_Base.h"
#include "ComRpc_LocalServer.h"
#include "OC_Client.h"
#include "KK_FrameSend.h"
#include "KK_Frames.h"
#include "OpcClientProcess.h"
#include "SamplePlant.h"
#include "TOM_String.h"
#include "WB_PipeSocket.h"
#include "WB_NetSocket.h"
#include "Sys_Sanitizer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const QString kGood = "0x00C0";
const int kControllers = 3;
// Under ThreadSanitizer the programs run several times slower than in the
// other builds, which check the plant's bounds of seconds (a write's way to
// the controller, the gap a killed rilk leaves).
constexpr bool kSecondsChecked = !SYS_THREAD_SANITIZER;

QString Counter(int controller)
{
    return QString("Controller%1.Inputs.Counter").arg(controller);
}

std::string ReadFile(const fs::path& path)
{
    return SamplePlant::ReadFile(path.string());
}

// The processes whose parent is `parent`, with their command lines (the
// words joined by blanks).
std::map<int, std::string> ChildrenOf(qint64 parent)
{
    std::map<int, std::string> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = ReadFile(entry.path() / "stat");
        // pid (comm) state ppid ...
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        qint64 ppid = 0;
        rest >> state >> ppid;
        if (ppid != parent || state == "Z")
            continue;
        std::string command = ReadFile(entry.path() / "cmdline");
        for (char& c : command)
            c = c == '\0' ? ' ' : c;
        children[std::stoi(name)] = command;
    }
    return children;
}

// Whether the process has ended (gone, or a zombie nobody reaped yet).
bool Ended(int pid)
{
    const std::string stat = ReadFile(fs::path("/proc") / std::to_string(pid) / "stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 2, 1, "Z") == 0);
}

// One value record of the watch.
struct Value
{
    QString item;
    QString value;
    QString quality;
    QString time;
    Clock::time_point seen;
};

// Every controller's counter reaches the client rising, with good quality
// and rising time stamps.
void ExpectCountersRise(const std::vector<Value>& values, int controller)
{
    SCOPED_TRACE("controller " + std::to_string(controller));
    long long last = -1;
    QString lastTime;
    int good = 0;
    for (const Value& v : values) {
        if (v.quality != kGood)
            continue;
        ++good;
        EXPECT_GT(v.value.toLongLong(), last) << v.value.toStdString();
        EXPECT_GT(v.time, lastTime) << v.time.toStdString();
        last = v.value.toLongLong();
        lastTime = v.time;
    }
    EXPECT_GE(good, 3);
}

// The good values of a controller's counter never fall: a value the
// client saw is never followed by an older one or by one the controller did
// not have (a reset pool's 0). A value may come again, as after a short
// fault when the counter had not moved.
void ExpectCounterNeverFalls(const std::vector<Value>& values, int controller)
{
    SCOPED_TRACE("controller " + std::to_string(controller));
    long long last = -1;
    for (const Value& v : values) {
        if (v.quality != kGood)
            continue;
        EXPECT_GE(v.value.toLongLong(), last) << v.value.toStdString() << " at " << v.time.toStdString();
        last = v.value.toLongLong();
    }
}

// Writes controller 1's setpoint from a thread of this process, one
// OC_Client command per value, all over the connection this process shares
// for the server's class: counting values from `first`, one every
// `periodMs`, or one at a time by Write. The values whose write was
// accepted are noted in the order written.
class SetpointWriter
{
public:
    SetpointWriter(const SamplePlant& plant)
    {
        setenv("KOVA_PIPE_DIR", plant.Pipes().toLocal8Bit().constData(), 1);
        setenv("KOVA_REGISTRY_DIR", plant.Registry().toLocal8Bit().constData(), 1);
        ComRpc_InstallLocalServer();
    }
    ~SetpointWriter() { Stop(); }

    void Start(int first, int periodMs)
    {
        iThread = std::thread([this, first, periodMs] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int value = first; !iStop.load(); ++value) {
                Write(value);
                std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
            }
            CoUninitialize();
        });
    }
    void Stop()
    {
        iStop.store(true);
        if (iThread.joinable())
            iThread.join();
    }
    // One write from the calling thread (COM initialised on it); whether it
    // was accepted.
    bool Write(int value)
    {
        std::ostringstream out;
        std::ostringstream err;
        OC_Client client(out, err, [](const CLSID& clsid, IOPCServer** server) {
            return CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer,
                                    reinterpret_cast<void**>(server));
        });
        const int code = client.Run({"write", "Controller1.Outputs.Setpoint=" + std::to_string(value)});
        const bool ok = code == kOcDone && out.str().find("error") == std::string::npos;
        std::lock_guard<std::mutex> guard(iLock);
        if (ok)
            iAccepted.push_back(value);
        else
            ++iRefused;
        return ok;
    }
    std::vector<int> Accepted() const
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iAccepted;
    }
    int Refused() const
    {
        std::lock_guard<std::mutex> guard(iLock);
        return iRefused;
    }

private:
    mutable std::mutex iLock;
    std::vector<int> iAccepted;
    int iRefused = 0;
    std::atomic<bool> iStop{false};
    std::thread iThread;
};

// A setpoint that reached controller 1 ("write 1 2 0 2 HEX BUS TIME"): the value
// and the bus it came on.
struct Arrival
{
    int value;
    int bus;
};

std::string Sequence(const std::vector<Arrival>& arrived)
{
    std::string text;
    for (const Arrival& a : arrived)
        text += std::to_string(a.value) + "/" + std::to_string(a.bus) + " ";
    return text;
}

// The order at the controller follows the order of the writes: from the
// first written value on (before it the station's initial output, 0) only
// accepted values arrive, none after a value written later (so none sent
// again after a newer one), and the last accepted one arrives last.
void ExpectWriteOrder(const std::vector<Arrival>& arrived, const std::vector<int>& accepted)
{
    ASSERT_FALSE(accepted.empty());
    ASSERT_FALSE(arrived.empty());
    EXPECT_EQ(arrived.back().value, accepted.back()) << "the last accepted value did not arrive";
    const std::set<int> acceptedSet(accepted.begin(), accepted.end());
    size_t first = 0;
    while (first < arrived.size() && arrived[first].value == 0)
        ++first;
    int highest = 0;
    for (size_t i = first; i < arrived.size(); ++i) {
        const int value = arrived[i].value;
        EXPECT_TRUE(acceptedSet.count(value)) << value << " arrived but was not an accepted write";
        EXPECT_GE(value, highest) << value << " came after " << highest;
        highest = std::max(highest, value);
    }
    if (::testing::Test::HasFailure())
        std::printf("arrived (value/bus): %s\n", Sequence(arrived).c_str());
}

class Plant : public testing::Test
{
protected:
    // Starts the sample on networks 127.46.`net` and `net + 1` with
    // `channels`, changed by `edit` when one is given, and the watch; waits
    // for the plant to run unless not `running`.
    void Start(uint8_t net, int channels, const std::function<void(std::string&)>& edit = nullptr,
               bool running = true)
    {
        ASSERT_NO_FATAL_FAILURE(iPlant.Start(46, net, channels, edit, running));
        QStringList items;
        for (int c = 1; c <= kControllers; ++c)
            items << Counter(c);
        items << "Controller1.Inputs.Setpoint";
        iWatch = std::make_unique<OpcClientProcess>(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        ASSERT_TRUE(iWatch->Start(QStringList{"watch", "--rate", "100"} + items));
    }

    void TearDown() override
    {
        if (iWatch)
            iWatch->Kill();
        iPlant.Stop();
    }

    std::string VantorText() { return iPlant.Vantor().Output().toStdString(); }

    // Reads controller 1's counter with `read` and expects it to end within
    // `bound`: its exit code (-1 when it did not start).
    int ReadWithin(OpcClientProcess& read, Clock::duration bound)
    {
        const auto started = Clock::now();
        if (!read.Start({"read", Counter(1)})) {
            ADD_FAILURE() << "opcclient did not start";
            return -1;
        }
        const int code = read.WaitForExit(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(bound).count()));
        EXPECT_LT(Clock::now() - started, bound);
        return code;
    }

    // Reads what the watch printed since the last call (waiting at most
    // `ms` for more) into the records.
    void Pump(int ms = 100)
    {
        iWatch->WaitForLines(static_cast<int>(iWatch->Lines().size()) + 1, ms);
        const QList<QStringList>& lines = iWatch->Lines();
        for (; iRead < lines.size(); ++iRead) {
            const QStringList& line = lines[iRead];
            if (line.size() == 5 && line[0] == "value")
                iValues.push_back(Value{line[1], line[2], line[3], line[4], Clock::now()});
        }
        // vantor and kksim must never block on a full pipe.
        iPlant.Drain();
    }
    // Pumps until `done` holds; false when it did not within `ms`.
    bool Until(const std::function<bool()>& done, int ms)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            Pump();
            if (done())
                return true;
            if (Clock::now() > deadline)
                return false;
        }
    }
    // The records of `item` from record `from` on.
    std::vector<Value> Of(const QString& item, size_t from = 0) const
    {
        std::vector<Value> values;
        for (size_t i = from; i < iValues.size(); ++i)
            if (iValues[i].item == item)
                values.push_back(iValues[i]);
        return values;
    }
    // The good counter values of `controller` from record `from` on.
    size_t GoodCounts(int controller, size_t from = 0) const
    {
        size_t n = 0;
        for (const Value& v : Of(Counter(controller), from))
            n += v.quality == kGood ? 1 : 0;
        return n;
    }
    // The last `n` records of `item`, one per line, for a failure's text.
    std::string Recent(const QString& item, size_t n = 20) const
    {
        const std::vector<Value> values = Of(item);
        std::string text;
        for (size_t i = values.size() > n ? values.size() - n : 0; i < values.size(); ++i)
            text += (values[i].value + " " + values[i].quality + " " + values[i].time + "\n").toStdString();
        return text;
    }
    bool LastIsGood(const QString& item) const
    {
        const std::vector<Value> values = Of(item);
        return !values.empty() && values.back().quality == kGood;
    }
    int Count(const QString& text) { return static_cast<int>(iPlant.Vantor().Output().count(text)); }
    // The rilk children of vantor by bus.
    std::map<int, int> Rilks()
    {
        std::map<int, int> byBus;
        for (const auto& [pid, command] : ChildrenOf(iPlant.Vantor().Pid())) {
            std::istringstream words(command);
            std::vector<std::string> w;
            for (std::string word; words >> word;)
                w.push_back(word);
            if (w.size() == 4 && fs::path(w[0]).filename() == "rilk")
                byBus[std::stoi(w[3])] = pid;
        }
        return byBus;
    }
    // Writes the setpoint of controller 1 and expects it at the controller
    // (in network order) within two seconds.
    void WriteSetpoint(int value, const char* hex)
    {
        OpcClientProcess write(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        ASSERT_EQ(write.Run({"write", QString("Controller1.Outputs.Setpoint=%1").arg(value)}), 0)
            << write.Text().toStdString();
        const auto written = Clock::now();
        std::string line;
        ASSERT_TRUE(iPlant.Sim().Take(std::string("write 1 2 0 2 ") + hex, &line, 10000));
        if (kSecondsChecked) {
            EXPECT_LE(Clock::now() - written, std::chrono::seconds(2));
        }
    }

    // Takes the setpoint lines of controller 1 that kksim printed by now,
    // waiting at most `ms` for the first, into iSetpoints.
    void CollectSetpoints(int ms = 0)
    {
        for (std::string line; iPlant.Sim().Take("write 1 2 0 2 ", &line, ms); ms = 0)
            iSetpoints.push_back(Arrival{std::stoi(line.substr(14, 4), nullptr, 16), std::stoi(line.substr(19))});
    }
    // What controller 1 got, in order, from record `from` on, once the value
    // `last` came (each line awaited at most 10 s).
    // Writes `value` and waits until the controller got it; `bus`: the bus
    // it came on.
    void WriteThrough(SetpointWriter& writer, int value, int& bus)
    {
        const size_t before = iSetpoints.size();
        bus = 0;
        ASSERT_TRUE(writer.Write(value));
        const std::vector<Arrival> got = SetpointsUpTo(value, before);
        ASSERT_TRUE(!got.empty() && got.back().value == value) << Sequence(got);
        bus = got.back().bus;
    }
    std::vector<Arrival> SetpointsUpTo(int last, size_t from = 0)
    {
        auto came = [&] {
            for (size_t i = from; i < iSetpoints.size(); ++i)
                if (iSetpoints[i].value == last)
                    return true;
            return false;
        };
        for (size_t before = iSetpoints.size() + 1; !came() && iSetpoints.size() != before;) {
            before = iSetpoints.size();
            CollectSetpoints(10000);
        }
        return std::vector<Arrival>(iSetpoints.begin() + static_cast<long>(std::min(from, iSetpoints.size())),
                                    iSetpoints.end());
    }
    // Waits until a rilk of `bus` other than `killed` runs and every
    // controller has logged both channels since there were `both` such lines.
    bool NewRilkOnBothChannels(int bus, int killed, int both)
    {
        return Until([&] {
            const std::map<int, int> now = Rilks();
            return now.count(bus) && now.at(bus) != killed && BothChannels() >= both + kControllers;
        }, 60000);
    }
    // Waits until every controller's counter has come `n` times with good
    // quality from record `from` on.
    bool EveryCounterGoodSince(size_t from, size_t n, int ms)
    {
        return Until([&] {
            for (int c = 1; c <= kControllers; ++c)
                if (GoodCounts(c, from) < n)
                    return false;
            return true;
        }, ms);
    }

    // Waits until every controller's counter has come three times with good
    // quality.
    bool EveryCounterGoodThrice() { return EveryCounterGoodSince(0, 3, 60000); }

    // ... and checks that they rise.
    void ExpectEveryCounterRises()
    {
        ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();
        for (int c = 1; c <= kControllers; ++c)
            ExpectCountersRise(Of(Counter(c)), c);
    }

    // How many controllers' links have logged coming online on both channels.
    int BothChannels()
    {
        int n = 0;
        for (int c = 1; c <= kControllers; ++c)
            n += Count(QString("Controller%1 ( id: %1 ) : Connected on both channels").arg(c));
        return n;
    }
    // Whether the last state line of every controller says both channels
    // (a channel may have dropped out and come back before).
    bool EveryControllerOnBothChannels()
    {
        const QString output = iPlant.Vantor().Output();
        for (int c = 1; c <= kControllers; ++c) {
            const QString state = QString("Controller%1 ( id: %1 ) : ").arg(c);
            const qsizetype last = output.lastIndexOf(state);
            if (last < 0 || !QStringView(output).mid(last + state.size()).startsWith(u"Connected on both channels"))
                return false;
        }
        return true;
    }

    // vantor ends: no rilk remains and the station's ports are free again.
    void ExpectNothingOutlivesVantor()
    {
        SCOPED_TRACE("end");
        const std::map<int, int> rilks = Rilks();
        iWatch->Kill();
        iPlant.Vantor().Terminate();
        ASSERT_TRUE(iPlant.Vantor().WaitForEnd(60000));
        for (const auto& [bus, rilk] : rilks) {
            const int pid = rilk; // clang 14 cannot capture a structured binding
            EXPECT_TRUE(Until([pid] { return Ended(pid); }, 30000)) << "rilk of bus " << bus;
        }
        for (int bus : {1, 2})
            for (uint16_t port : {6005, 6010, 6012}) {
                WB_NetSocket socket;
                EXPECT_EQ(socket.Bind(iPlant.Address(bus, 100), static_cast<uint16_t>(port >> 8 | port << 8)), 0)
                    << "bus " << bus << " port " << port;
            }
    }

    SamplePlant iPlant;
    std::unique_ptr<OpcClientProcess> iWatch;
    std::vector<Value> iValues;
    qsizetype iRead = 0;
    std::vector<Arrival> iSetpoints;
};

// The second channel alone (the pair below runs on the first alone while the
// second's rilk is restarted).
TEST_F(Plant, oneChannelCarriesValuesBothWaysThroughFaultsAndAKilledRilkAndNothingOutlivesVantor)
{
    ASSERT_NO_FATAL_FAILURE(Start(1, 2));

    // Controller -> client.
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());

    // Client -> controller, and its echo back to the client.
    ASSERT_NO_FATAL_FAILURE(WriteSetpoint(1234, "04d2"));
    EXPECT_TRUE(Until([&] {
        const std::vector<Value> echo = Of("Controller1.Inputs.Setpoint");
        return !echo.empty() && echo.back().value == "1234" && echo.back().quality == kGood;
    }, 10000));

    // Faults on different controllers at once: a silent controller's tags
    // lose good quality while the others stay good; a refusing one gives an
    // order error for its link; every third frame dropped still lets values
    // through. Then a controller of another data version: an order error of
    // its link.
    {
        SCOPED_TRACE("faults");
        const int orderErrors = Count("Order error detected for link id = 2");
        iPlant.Sim().Command("fault 3 silent on");
        iPlant.Sim().Command("fault 2 refuse on");
        iPlant.Sim().Command("fault 1 drop every 3");
        const size_t from = iValues.size();
        EXPECT_TRUE(Until([&] { return !LastIsGood(Counter(3)); }, 30000)) << VantorText();
        EXPECT_TRUE(Until([&] { return Count("Order error detected for link id = 2") > orderErrors; }, 30000))
            << VantorText();
        EXPECT_TRUE(Until([&] { return GoodCounts(1, from) >= 5; }, 30000));
        for (const char* off : {"fault 3 silent off", "fault 2 refuse off", "fault 1 drop off"})
            iPlant.Sim().Command(off);
        const int versionErrors = Count("Order error detected for link id = 3");
        iPlant.Sim().Command("fault 3 version on");
        EXPECT_TRUE(Until([&] { return Count("Order error detected for link id = 3") > versionErrors; }, 30000))
            << VantorText();
        iPlant.Sim().Command("fault 3 version off");
        const size_t healed = iValues.size();
        EXPECT_TRUE(Until([&] {
            for (int c = 1; c <= kControllers; ++c)
                if (GoodCounts(c, healed) < 2)
                    return false;
            return true;
        }, 60000)) << VantorText();
    }

    // The channel's rilk killed: vantor starts a new one, whose channel
    // comes online again and carries the values once more, and a write made
    // in the gap arrives.
    {
        SCOPED_TRACE("killed rilk");
        const std::map<int, int> before = Rilks();
        ASSERT_EQ(before.size(), 1u) << VantorText();
        ASSERT_EQ(before.count(2), 1u);
        const int online = Count("Station ( id: 110 ) : Connected on channel two");
        ASSERT_EQ(kill(before.at(2), SIGKILL), 0);
        const auto killed = Clock::now();
        // A write in the gap is either refused while the channel is down or
        // accepted and then delivered; never accepted and lost.
        OpcClientProcess write(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        const int written = write.Run({"write", "Controller1.Outputs.Setpoint=4321"});
        EXPECT_TRUE(written == 0 || (written == 1 && write.Text().startsWith("error\t"))) << write.Text().toStdString();
        EXPECT_TRUE(Until([&] {
            const std::map<int, int> now = Rilks();
            return now.count(2) && now.at(2) != before.at(2) &&
                   Count("Station ( id: 110 ) : Connected on channel two") > online;
        }, 60000)) << VantorText();
        EXPECT_LT(Clock::now() - killed, std::chrono::seconds(60));
        const size_t from = iValues.size();
        EXPECT_TRUE(Until([&] {
            for (int c = 1; c <= kControllers; ++c)
                if (GoodCounts(c, from) < 2)
                    return false;
            return true;
        }, 30000)) << VantorText();
        if (written == 0) {
            EXPECT_TRUE(iPlant.Sim().Take("write 1 2 0 2 10e1", nullptr, 10000));
        }
        ASSERT_NO_FATAL_FAILURE(WriteSetpoint(4660, "1234"));
    }

    // vantor ends: no rilk remains and the station's ports are free again.
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// Both channels: one rilk per bus. A value goes both ways, and a rilk killed
// on either bus costs no values: the other channel carries them until vantor
// has started a new rilk, whose channel comes online again.
TEST_F(Plant, theRedundantPairCarriesValuesBothWaysAndThroughAKilledRilkOnEitherBus)
{
    ASSERT_NO_FATAL_FAILURE(Start(3, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    EXPECT_EQ(Rilks().size(), 2u);

    ASSERT_NO_FATAL_FAILURE(WriteSetpoint(1234, "04d2"));
    EXPECT_TRUE(Until([&] {
        const std::vector<Value> echo = Of("Controller1.Inputs.Setpoint");
        return !echo.empty() && echo.back().value == "1234" && echo.back().quality == kGood;
    }, 10000));

    struct Kill
    {
        int bus;
        int gapValue;
        const char* gapHex;
    };
    for (const Kill& k : {Kill{1, 4321, "10e1"}, Kill{2, 4660, "1234"}}) {
        SCOPED_TRACE("rilk of bus " + std::to_string(k.bus) + " killed");
        const std::map<int, int> before = Rilks();
        ASSERT_EQ(before.count(k.bus), 1u) << VantorText();
        const int statusChanges = Count("New OPC status:");
        const int both = BothChannels();
        const size_t from = iValues.size();
        ASSERT_EQ(kill(before.at(k.bus), SIGKILL), 0);
        const auto killed = Clock::now();
        // The other channel is up: the write is taken and arrives.
        ASSERT_NO_FATAL_FAILURE(WriteSetpoint(k.gapValue, k.gapHex));
        EXPECT_TRUE(NewRilkOnBothChannels(k.bus, before.at(k.bus), both)) << VantorText();
        EXPECT_LT(Clock::now() - killed, std::chrono::seconds(60));
        ASSERT_TRUE(EveryCounterGoodSince(from, 3, 10000));
        // No gap longer than two seconds, plus a token period and the
        // watch's update period, from the kill on.
        for (int c = 1; c <= kControllers; ++c) {
            auto last = killed;
            for (const Value& v : Of(Counter(c), from)) {
                if (v.quality != kGood)
                    continue;
                if (kSecondsChecked) {
                    EXPECT_LE(v.seen - last, std::chrono::milliseconds(2200)) << "controller " << c;
                }
                last = v.seen;
            }
        }
        EXPECT_EQ(Count("New OPC status:"), statusChanges) << VantorText();
    }

    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// Both rilk of the pair killed close together, in rounds: the two at once,
// the second some hundred milliseconds after the first, and a new rilk
// killed again soon after vantor started it. Each round the pair comes back
// by itself: every controller's counter is good again within 30 seconds,
// and what vantor is waiting for is in its log whenever a step of the way
// online overruns its bound. KOVA_PAIR_KILL_ROUNDS sets the number of rounds
// (scripts/kill-pair runs a long series), each printing its time.
TEST_F(Plant, thePairComesBackAfterBothRilkAreKilledCloseTogether)
{
    ASSERT_NO_FATAL_FAILURE(Start(9, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();

    struct Round
    {
        int first;           // the bus whose rilk is killed first
        int gapMs;           // then the other's, this much later
        int successorAfterMs; // < 0: no more; else the first bus's new rilk too, this long after it appeared
    };
    const Round kinds[] = {{1, 0, -1}, {2, 300, -1}, {1, 500, 0}, {2, 100, 800}};
    const char* asked = std::getenv("KOVA_PAIR_KILL_ROUNDS");
    const int count = asked != nullptr && std::atoi(asked) > 0 ? std::atoi(asked) : 4;
    for (int round = 0; round < count; ++round) {
        const Round& r = kinds[round % 4];
        SCOPED_TRACE("first bus " + std::to_string(r.first) + ", gap " + std::to_string(r.gapMs) +
                     " ms, successor killed after " + std::to_string(r.successorAfterMs) + " ms");
        std::map<int, int> before;
        ASSERT_TRUE(Until([&] { return (before = Rilks()).size() == 2; }, 30000)) << VantorText();
        const int other = 3 - r.first;
        ASSERT_EQ(kill(before.at(r.first), SIGKILL), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(r.gapMs));
        ASSERT_EQ(kill(before.at(other), SIGKILL), 0);
        const auto killed = Clock::now();
        std::set<int> killedPids{before.at(1), before.at(2)};
        if (r.successorAfterMs >= 0) {
            int successor = 0;
            EXPECT_TRUE(Until([&] {
                const std::map<int, int> now = Rilks();
                if (now.count(r.first) && now.at(r.first) != before.at(r.first))
                    successor = now.at(r.first);
                return successor != 0;
            }, 30000)) << VantorText();
            std::this_thread::sleep_for(std::chrono::milliseconds(r.successorAfterMs));
            if (successor != 0)
                kill(successor, SIGKILL);
            killedPids.insert(successor);
        }
        // Good again: new rilk on both buses, and the counters good after
        // they came (values the client still gets from before the kills do
        // not count).
        size_t from = iValues.size();
        bool renewed = false;
        const bool good = Until([&] {
            if (!renewed) {
                const std::map<int, int> now = Rilks();
                renewed = now.size() == 2 && !killedPids.count(now.at(1)) && !killedPids.count(now.at(2));
                from = iValues.size();
                return false;
            }
            for (int c = 1; c <= kControllers; ++c)
                if (!LastIsGood(Counter(c)) || GoodCounts(c, from) < 2)
                    return false;
            return true;
        }, 30000);
        const double took = std::chrono::duration<double>(Clock::now() - killed).count();
        std::printf("round %d: %s after %.1f s\n", round + 1, good ? "every counter good again" : "NOT good", took);
        std::fflush(stdout);
        EXPECT_TRUE(good) << "not good again " << took << " s after the kill\n" << VantorText();
    }
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// The other channel up, a killed rilk turns no value bad: a value stays
// good while a channel brings it within the pool's time-out (the
// configuration's "DdTimeout"), and the client sees no bad quality of any
// controller's counter from the kill until the new rilk is on both
// channels again, on either bus.
TEST_F(Plant, aRilkKilledBesideItsRunningPartnerTurnsNoValueBad)
{
    ASSERT_NO_FATAL_FAILURE(Start(11, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    for (int round = 0; round < 4; ++round) {
        const int bus = round % 2 + 1;
        SCOPED_TRACE("round " + std::to_string(round) + ", rilk of bus " + std::to_string(bus) + " killed");
        const std::map<int, int> before = Rilks();
        ASSERT_EQ(before.count(bus), 1u) << VantorText();
        const int both = BothChannels();
        const size_t from = iValues.size();
        ASSERT_EQ(kill(before.at(bus), SIGKILL), 0);
        EXPECT_TRUE(NewRilkOnBothChannels(bus, before.at(bus), both)) << VantorText();
        EXPECT_TRUE(EveryCounterGoodSince(from, 3, 10000));
        for (int c = 1; c <= kControllers; ++c) {
            for (const Value& v : Of(Counter(c), from)) {
                EXPECT_EQ(v.quality, kGood) << "controller " << c << ": " << v.value.toStdString() << " at "
                                            << v.time.toStdString();
            }
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// A client in this process writes controller 1's setpoint every 200 ms over
// one connection, with counting values, while the rilk of each bus in turn is
// killed and comes back. The controller gets only values that were written
// and whose write was accepted, never an older one after a newer one, and
// the last accepted one (before the first, the station's initial output);
// the client sees no counter fall and no echo of a value nobody wrote. (A
// bus holds each value until the controller took the one before, but a bus
// that takes the controller over starts from the newest value it has: what
// the killed one held and had not sent is not sent, so not every value
// need arrive.)
TEST_F(Plant, setpointsWrittenEvery200MillisecondsArriveInOrderThroughAKilledRilkOnEitherBus)
{
    ASSERT_NO_FATAL_FAILURE(Start(7, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    const size_t beforeWrites = iValues.size();
    const std::vector<Value> echoBefore = Of("Controller1.Inputs.Setpoint");

    SetpointWriter writer(iPlant);
    writer.Start(2000, 200);
    auto acceptedCount = [&] { return writer.Accepted().size(); };
    EXPECT_TRUE(Until([&] { return acceptedCount() >= 5; }, 30000));

    for (int bus : {1, 2}) {
        SCOPED_TRACE("rilk of bus " + std::to_string(bus) + " killed");
        const std::map<int, int> before = Rilks();
        ASSERT_EQ(before.count(bus), 1u) << VantorText();
        const int both = BothChannels();
        ASSERT_EQ(kill(before.at(bus), SIGKILL), 0);
        EXPECT_TRUE(NewRilkOnBothChannels(bus, before.at(bus), both)) << VantorText();
        const size_t written = acceptedCount();
        EXPECT_TRUE(Until([&] { return acceptedCount() >= written + 5; }, 30000));
    }
    writer.Stop();

    const std::vector<int> sent = writer.Accepted();
    ASSERT_FALSE(sent.empty());
    const std::vector<Arrival> arrived = SetpointsUpTo(sent.back());
    ExpectWriteOrder(arrived, sent);
    std::set<int> distinct;
    for (const Arrival& a : arrived)
        distinct.insert(a.value);
    std::printf("writes accepted %zu, refused %d, distinct values at the controller %zu\n", sent.size(),
                writer.Refused(), distinct.size());
    const std::set<int> sentSet(sent.begin(), sent.end());

    // The client saw no counter fall and no echo of a value nobody wrote.
    ASSERT_TRUE(Until([&] { return LastIsGood("Controller1.Inputs.Setpoint") &&
                                   Of("Controller1.Inputs.Setpoint").back().value == QString::number(sent.back()); },
                      10000)) << Recent("Controller1.Inputs.Setpoint");
    for (int c = 1; c <= kControllers; ++c)
        ExpectCounterNeverFalls(Of(Counter(c)), c);
    const QString earlier = echoBefore.empty() ? QString() : echoBefore.back().value;
    for (const Value& v : Of("Controller1.Inputs.Setpoint", beforeWrites)) {
        if (v.quality == kGood) {
            EXPECT_TRUE(sentSet.count(v.value.toInt()) || v.value == earlier)
                << v.value.toStdString() << " echoed at " << v.time.toStdString();
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// With both channels up only the link that serves the controller writes its
// pools; the other holds its cyclic writes. vantor hands the write data to
// each channel in that channel's own cycle, so the other bus may hold a value
// older than the one the serving bus sent last: were it to write as well,
// the controller would get that older value after the newer one. A write
// every 20 ms keeps the two channels' images apart most of the time.
TEST_F(Plant, withBothChannelsUpOneBusWritesAndNoValueComesAfterANewerOne)
{
    ASSERT_NO_FATAL_FAILURE(Start(13, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    const size_t from = iSetpoints.size();
    const int both = BothChannels();

    SetpointWriter writer(iPlant);
    writer.Start(3000, 20);
    EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= 150; }, 120000));
    writer.Stop();
    const std::vector<int> sent = writer.Accepted();
    ASSERT_FALSE(sent.empty());
    const std::vector<Arrival> arrived = SetpointsUpTo(sent.back(), from);
    ExpectWriteOrder(arrived, sent);
    std::set<int> buses;
    for (const Arrival& a : arrived)
        buses.insert(a.bus);
    EXPECT_EQ(buses.size(), 1u) << Sequence(arrived);
    // Neither channel dropped out meanwhile.
    EXPECT_EQ(BothChannels(), both) << VantorText();
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// The rilk that does not serve controller 1 is killed twice and comes back
// while a value is written every 20 ms: the rilk that comes back gets
// vantor's data in its own cycle, behind what the serving one sent, and
// must not write it over the newer values.
TEST_F(Plant, aRilkThatComesBackBesideTheServingOneSendsNoOlderValue)
{
    ASSERT_NO_FATAL_FAILURE(Start(17, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    const size_t from = iSetpoints.size();
    SetpointWriter writer(iPlant);
    writer.Start(5000, 20);
    EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= 20; }, 60000));
    for (int round = 0; round < 2; ++round) {
        CollectSetpoints();
        ASSERT_GT(iSetpoints.size(), from);
        const int other = 3 - iSetpoints.back().bus;
        SCOPED_TRACE("rilk of bus " + std::to_string(other) + " killed");
        const std::map<int, int> rilks = Rilks();
        ASSERT_EQ(rilks.count(other), 1u) << VantorText();
        const int both = BothChannels();
        ASSERT_EQ(kill(rilks.at(other), SIGKILL), 0);
        EXPECT_TRUE(NewRilkOnBothChannels(other, rilks.at(other), both)) << VantorText();
        const size_t written = writer.Accepted().size();
        EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= written + 30; }, 60000));
    }
    writer.Stop();
    const std::vector<int> sent = writer.Accepted();
    ASSERT_FALSE(sent.empty());
    ExpectWriteOrder(SetpointsUpTo(sent.back(), from), sent);
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// A rilk that stops for a while (a stopped process, a machine that did not
// schedule it) and goes on is late, not gone: its twin does not take the
// controller's writes over while it lives, since what the stopped one holds
// could follow a newer value when it goes on. The rilk that serves
// controller 1, and the other one, each stops for 1.5 s while a value is
// written every 20 ms. When it goes on, no older value reaches the
// controller, the writes go on and the last one written arrives.
TEST_F(Plant, aRilkThatStopsAndGoesOnSendsNoOlderValue)
{
    ASSERT_NO_FATAL_FAILURE(Start(19, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    const size_t from = iSetpoints.size();
    SetpointWriter writer(iPlant);
    writer.Start(6000, 20);
    EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= 20; }, 60000));
    for (const bool serving : {true, false, true}) {
        SCOPED_TRACE(serving ? "the serving rilk stops" : "the other rilk stops");
        CollectSetpoints();
        ASSERT_GT(iSetpoints.size(), from);
        const int servingBus = iSetpoints.back().bus;
        const int bus = serving ? servingBus : 3 - servingBus;
        const std::map<int, int> rilks = Rilks();
        ASSERT_EQ(rilks.count(bus), 1u) << VantorText();
        const size_t stopped = iSetpoints.size();
        ASSERT_EQ(kill(rilks.at(bus), SIGSTOP), 0);
        // The stall is the input: its length is what a busy machine gives.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(kill(rilks.at(bus), SIGCONT), 0);
        (void)stopped;
        const size_t written = writer.Accepted().size();
        EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= written + 100; }, 60000));
    }
    writer.Stop();
    const std::vector<int> sent = writer.Accepted();
    ASSERT_FALSE(sent.empty());
    ExpectWriteOrder(SetpointsUpTo(sent.back(), from), sent);
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// The rilk that serves controller 1 is killed at each point of a write's
// way: the value queued behind one the controller has not answered, sent and
// not answered (the controller's frames lost), taken by the controller with
// the twin not yet told, and long taken. Before the kill a few values go
// through the serving rilk, fewer than the other bus keeps between its turns
// (so it still holds what the controller took since the turn began), or a
// dozen. The twin not told for long: the other rilk stands still (a process
// the machine does not schedule) while values go through the serving one,
// shorter than the twin link's watchdog or longer than its loss bound, and
// goes on; the serving rilk is killed at once or a little later. The other
// bus takes over from the newest value: the controller never gets a value
// older than one it had (nothing it took is sent again), and the last value
// written arrives while the killed rilk is away.
TEST_F(Plant, aKilledServingRilkLeavesNoValueBackAtTheControllerWhereverItsWriteStood)
{
    ASSERT_NO_FATAL_FAILURE(Start(15, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    const size_t from = iSetpoints.size();
    SetpointWriter writer(iPlant);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);

    struct Case
    {
        const char* point;
        const char* fault; // kksim's fault on controller 1 before the writes
        int writes;
        bool taken;        // the kill waits until the last value arrived
        int settleMs;      // and then this long
        int through;       // values taken through the serving bus before
        int twinStillMs = 0; // the other rilk stands still this long while
                             // the values go through, one by one
    };
    const Case cases[] = {
        {"queued", "fault 1 drop next 4", 3, false, 0, 4},
        {"sent, not answered", "fault 1 drop next 4", 1, false, 0, 4},
        {"taken, the twin not told", nullptr, 1, true, 0, 4},
        {"taken long ago", nullptr, 1, true, 1500, 4},
        {"queued, after a dozen", "fault 1 drop next 4", 3, false, 0, 12},
        {"taken, the twin not told, after a dozen", nullptr, 1, true, 0, 12},
        {"taken, the twin still 0.2 s", nullptr, 4, true, 0, 1, 200},
        {"taken, the twin still 1.5 s", nullptr, 4, true, 0, 1, 1500},
        {"taken, the twin still 1.5 s, killed 0.3 s after", nullptr, 4, true, 300, 1, 1500},
        {"taken, the twin still 3 s", nullptr, 4, true, 0, 1, 3000},
        {"taken, the twin still 1.5 s, again", nullptr, 4, true, 0, 1, 1500},
        {"taken, the twin still 3 s, again", nullptr, 4, true, 0, 1, 3000},
    };
    int value = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        // Each value taken by the controller before the next is written;
        // the serving bus is the one the last came on.
        const size_t before = iSetpoints.size();
        for (int i = 0, through = 0; i < c.through; ++i)
            ASSERT_NO_FATAL_FAILURE(WriteThrough(writer, ++value, through));
        const std::vector<Arrival> warm = SetpointsUpTo(value, before);
        ASSERT_FALSE(warm.empty());
        ASSERT_EQ(warm.back().value, value) << Sequence(warm);
        const int bus = warm.back().bus;
        const std::map<int, int> rilks = Rilks();
        ASSERT_EQ(rilks.count(bus), 1u) << VantorText();
        const int both = BothChannels();

        if (c.fault)
            iPlant.Sim().Command(c.fault);
        if (c.twinStillMs > 0) {
            ASSERT_EQ(rilks.size(), 2u) << VantorText();
            const int twin = rilks.at(3 - bus);
            ASSERT_EQ(kill(twin, SIGSTOP), 0);
            const auto stopped = Clock::now();
            for (int i = 0, through = bus;
                 i < c.writes || Clock::now() - stopped < std::chrono::milliseconds(c.twinStillMs); ++i) {
                ASSERT_NO_FATAL_FAILURE(WriteThrough(writer, ++value, through));
                ASSERT_EQ(through, bus);
            }
            ASSERT_EQ(kill(twin, SIGCONT), 0);
        } else {
            for (int i = 0; i < c.writes; ++i)
                writer.Write(++value);
        }
        if (c.taken) {
            const std::vector<Arrival> got = SetpointsUpTo(value, before);
            ASSERT_TRUE(!got.empty() && got.back().value == value) << Sequence(got);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.settleMs));
        }
        ASSERT_EQ(kill(rilks.at(bus), SIGKILL), 0);
        if (c.fault)
            iPlant.Sim().Command("fault 1 drop off");
        // The last value arrives through the other bus.
        const std::vector<Arrival> after = SetpointsUpTo(value, before);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back().value, value) << Sequence(after);
        EXPECT_TRUE(NewRilkOnBothChannels(bus, rilks.at(bus), both)) << VantorText();
    }
    // One more value with both channels back.
    ASSERT_TRUE(writer.Write(++value));
    const std::vector<int> sent = writer.Accepted();
    const std::vector<Arrival> arrived = SetpointsUpTo(sent.back(), from);
    ExpectWriteOrder(arrived, sent);
    CoUninitialize();
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// The rilk that serves controller 1 stands still (a process the machine
// does not schedule) while a value is written, and goes on: the value
// arrives after the stall (the twin waited for its word). A few values go
// through the bus that serves then, and its rilk is killed: the other takes
// over without sending a value the controller already took, and the last
// value arrives. Three rounds.
TEST_F(Plant, aTakeOverAfterARilkStoodStillSendsNoValueBack)
{
    ASSERT_NO_FATAL_FAILURE(Start(27, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    const size_t from = iSetpoints.size();
    SetpointWriter writer(iPlant);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int value = 9000;
    auto writeThrough = [&](int& bus) { WriteThrough(writer, ++value, bus); };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        int serving = 0;
        ASSERT_NO_FATAL_FAILURE(writeThrough(serving));
        const std::map<int, int> rilks = Rilks();
        ASSERT_EQ(rilks.size(), 2u) << VantorText();
        const int both = BothChannels();
        // Standing still for 1.5 s while a value is written.
        ASSERT_EQ(kill(rilks.at(serving), SIGSTOP), 0);
        ASSERT_TRUE(writer.Write(++value));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ASSERT_EQ(kill(rilks.at(serving), SIGCONT), 0);
        int bus = serving;
        ASSERT_NO_FATAL_FAILURE(writeThrough(bus));
        // A few values, fewer than a bus keeps, then the serving rilk goes.
        for (int i = 0; i < 4; ++i)
            ASSERT_NO_FATAL_FAILURE(writeThrough(bus));
        ASSERT_EQ(kill(rilks.at(bus), SIGKILL), 0);
        ASSERT_TRUE(writer.Write(++value));
        const std::vector<Arrival> after = SetpointsUpTo(value, from);
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.back().value, value) << Sequence(after);
        EXPECT_TRUE(NewRilkOnBothChannels(bus, rilks.at(bus), both)) << VantorText();
    }
    ASSERT_TRUE(writer.Write(++value));
    const std::vector<int> sent = writer.Accepted();
    ExpectWriteOrder(SetpointsUpTo(sent.back(), from), sent);
    CoUninitialize();
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// A rilk that stands still (stopped, or never given a processor) fails
// nothing by itself: its pipe stands, and its twin, which sees it still hold
// its life lock, leaves it the controllers it serves. vantor takes it for
// lost by its silence: no counter stands still with good quality for longer
// than the data time-out while its controller counts on (its values come
// from the other bus, or turn bad), and vantor ends the rilk, so that the
// twin takes its controllers over: the setpoints written meanwhile go on
// through the other bus, in order, and a new rilk comes on the bus.
TEST_F(Plant, aRilkThatStandsStillIsLostByItsSilenceAndEndedAndItsTwinWritesOn)
{
    // The sample's data time-out ("DdTimeout").
    const auto dataTimeOut = std::chrono::seconds(10);
    ASSERT_NO_FATAL_FAILURE(Start(29, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    SetpointWriter writer(iPlant);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int first = 11000;
    int value = first;
    int bus = 0;
    ASSERT_NO_FATAL_FAILURE(WriteThrough(writer, value, bus));
    const size_t setpointsFrom = iSetpoints.size();
    const std::map<int, int> rilks = Rilks();
    ASSERT_EQ(rilks.size(), 2u) << VantorText();
    const int stopped = rilks.at(bus);
    const int both = BothChannels();
    const size_t from = iValues.size();
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    const auto stoppedAt = Clock::now();
    // A setpoint a second while the rilk stands still.
    for (auto written = stoppedAt; Clock::now() - stoppedAt < std::chrono::seconds(20);) {
        Pump(200);
        if (Clock::now() - written >= std::chrono::seconds(1)) {
            written = Clock::now();
            writer.Write(++value);
        }
    }
    const auto stallEnd = Clock::now();
    if (!Ended(stopped))
        kill(stopped, SIGCONT);

    // The longest a good counter value stood without the next record.
    for (int c = 1; c <= kControllers; ++c) {
        SCOPED_TRACE("controller " + std::to_string(c));
        const std::vector<Value> values = Of(Counter(c), from);
        Clock::duration longest{};
        for (size_t i = 0; i < values.size() && values[i].seen < stallEnd; ++i) {
            if (values[i].quality != kGood)
                continue;
            const auto next = i + 1 < values.size() ? std::min(values[i + 1].seen, stallEnd) : stallEnd;
            longest = std::max(longest, next - values[i].seen);
        }
        if (kSecondsChecked) {
            EXPECT_LE(longest, dataTimeOut + std::chrono::seconds(2)) << Recent(Counter(c), 40) << VantorText();
        }
    }
    EXPECT_EQ(Count(QString("its process %1 is ended and the channel starts over.").arg(stopped)), 1)
        << VantorText();
    EXPECT_TRUE(Until([&] { return Ended(stopped); }, 10000));

    // The setpoints written while the rilk stood still went on through the
    // twin, the last one too, and none came after a newer one.
    const std::vector<int> sent = writer.Accepted();
    ASSERT_FALSE(sent.empty());
    const std::vector<Arrival> arrived = SetpointsUpTo(sent.back(), setpointsFrom);
    ASSERT_FALSE(arrived.empty());
    const auto firstNew = std::find_if(arrived.begin(), arrived.end(), [&](const Arrival& a) { return a.value > first; });
    ASSERT_NE(firstNew, arrived.end()) << Sequence(arrived);
    EXPECT_EQ(firstNew->bus, 3 - bus) << Sequence(arrived);
    EXPECT_EQ(arrived.back().value, sent.back()) << Sequence(arrived);
    ExpectWriteOrder(arrived, sent);
    EXPECT_TRUE(NewRilkOnBothChannels(bus, stopped, both)) << VantorText();
    CoUninitialize();
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// The rilk that serves controller 1 is killed three times while a value is
// written every 100 ms, so that the serving bus often has a value that waits
// for the controller's answer. When
// the killed rilk comes back, the pair agrees anew which bus serves, and the
// bus that gives the controller up may still hold values the controller has
// not taken, which the one that comes back never had. Every value written
// from the first one the other bus carried after a kill until the next kill
// arrives, in order. (What the killed rilk held and had not sent may be
// lost: the span of a kill ends with the last value that arrived before the
// next kill.)
TEST_F(Plant, valuesWrittenWhileAKilledRilkComesBackAllArrive)
{
    ASSERT_NO_FATAL_FAILURE(Start(25, 3));
    ASSERT_NO_FATAL_FAILURE(ExpectEveryCounterRises());
    ASSERT_TRUE(Until([&] { return EveryControllerOnBothChannels(); }, 30000)) << VantorText();
    CollectSetpoints();
    const size_t from = iSetpoints.size();
    SetpointWriter writer(iPlant);
    writer.Start(7000, 100);
    EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= 10; }, 60000));
    // Per kill: the first value the other bus carried after it, and the
    // last that arrived before the next kill (or the last written).
    std::vector<std::pair<int, int>> spans;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1));
        CollectSetpoints();
        ASSERT_GT(iSetpoints.size(), from);
        if (!spans.empty())
            spans.back().second = iSetpoints.back().value;
        const int bus = iSetpoints.back().bus;
        const std::map<int, int> rilks = Rilks();
        ASSERT_EQ(rilks.count(bus), 1u) << VantorText();
        const int both = BothChannels();
        const size_t killedAt = iSetpoints.size();
        ASSERT_EQ(kill(rilks.at(bus), SIGKILL), 0);
        int firstOther = 0;
        EXPECT_TRUE(Until([&] {
            CollectSetpoints();
            for (size_t i = killedAt; i < iSetpoints.size() && firstOther == 0; ++i)
                if (iSetpoints[i].bus != bus)
                    firstOther = iSetpoints[i].value;
            return firstOther != 0;
        }, 30000));
        EXPECT_TRUE(NewRilkOnBothChannels(bus, rilks.at(bus), both)) << VantorText();
        const size_t written = writer.Accepted().size();
        EXPECT_TRUE(Until([&] { return writer.Accepted().size() >= written + 30; }, 60000));
        spans.emplace_back(firstOther, 0);
    }
    writer.Stop();
    const std::vector<int> sent = writer.Accepted();
    ASSERT_FALSE(sent.empty());
    spans.back().second = sent.back();
    const std::vector<Arrival> arrived = SetpointsUpTo(sent.back(), from);
    ExpectWriteOrder(arrived, sent);
    std::set<int> came;
    for (const Arrival& a : arrived)
        came.insert(a.value);
    int lost = 0;
    for (const auto& [first, last] : spans) {
        for (int value : sent) {
            if (first != 0 && value >= first && value <= last && !came.count(value)) {
                ++lost;
                ADD_FAILURE() << value << " was accepted and never arrived";
            }
        }
    }
    if (lost != 0) {
        std::printf("arrived (value/bus): %s\n", Sequence(arrived).c_str());
        std::istringstream log(VantorText());
        for (std::string line; std::getline(log, line);)
            if (line.find("twin") != std::string::npos || line.find("newest") != std::string::npos)
                std::printf("%s\n", line.c_str());
    }
    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// A plant that vantor takes but rilk cannot: rilk keeps pool 0 for itself,
// so it refuses Controller3's input pool under that id. vantor names the
// pool and its station and says that the channels stop; the pair's rilk end
// and no new download comes (the pair used to start over every few seconds
// for ever, no value ever good). Real processes run on their own clocks:
// the watch for a new start is bounded at 15 s, several of those rounds.
TEST_F(Plant, aPoolThatRilkRefusesIsNamedAndThePairStopsInsteadOfStartingOver)
{
    ASSERT_NO_FATAL_FAILURE(Start(29, 3, [](std::string& plant) {
        using Change = std::pair<std::string, std::string>;
        for (const auto& [from, to] : {Change{"<pool id='5' dir='r'", "<pool id='0' dir='r'"},
                                       Change{"srcpool='5'", "srcpool='0'"}}) {
            ASSERT_NE(plant.find(from), std::string::npos) << from;
            for (size_t at = plant.find(from); at != std::string::npos; at = plant.find(from, at))
                plant.replace(at, from.size(), to);
        }
    }, false));
    const QString stop = "rilk refused pool 0 of station 'Controller3' (node id 3), record DD_AddPool: the "
                         "configuration cannot run as it is; the channels stop and start over only on the next "
                         "run command.";
    ASSERT_TRUE(Until([&] { return Count(stop) >= 1; }, 60000)) << VantorText();
    EXPECT_TRUE(Until([&] { return Rilks().empty(); }, 30000)) << VantorText();
    const QString failed = "Rilk failed. Event: ";
    const int failures = Count(failed);
    EXPECT_FALSE(Until([&] { return !Rilks().empty() || Count(failed) > failures; }, 15000)) << VantorText();
    EXPECT_EQ(Count(stop), 1) << VantorText();
    EXPECT_EQ(Count("Rilk failed. Event: 82010"), 1) << VantorText();
    for (int c = 1; c <= kControllers; ++c)
        EXPECT_EQ(GoodCounts(c), 0u) << "controller " << c;
}

// What a client sees under the controllers' faults, with both channels: no
// value is good that the controller did not send. Before the first answer
// nothing is good; a counter never goes backwards and never falls to a value
// it did not have (the zeros of a reset pool), whatever frames are lost; a
// controller that refuses or answers with another data version turns bad
// while it does and good again after; a silent one (not the first, which
// leads the ring) turns bad within the
// link's supervision and good again after.
TEST_F(Plant, aClientSeesOnlyTheControllersValuesAsGoodThroughFaults)
{
    ASSERT_NO_FATAL_FAILURE(Start(5, 3));
    ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();
    ASSERT_TRUE(Until([&] { return BothChannels() >= kControllers; }, 30000)) << VantorText();
    // kksim counted for seconds before the first answer: a good counter of
    // 0 can only be a value that no controller sent.
    for (int c = 1; c <= kControllers; ++c) {
        for (const Value& v : Of(Counter(c)))
            if (v.quality == kGood) {
                EXPECT_NE(v.value, "0") << "controller " << c << " first good value";
                break;
            }
    }
    ASSERT_NO_FATAL_FAILURE(WriteSetpoint(1234, "04d2"));
    ASSERT_TRUE(Until([&] { return LastIsGood("Controller1.Inputs.Setpoint") &&
                                   Of("Controller1.Inputs.Setpoint").back().value == "1234"; },
                      10000));
    const size_t echoed = iValues.size();

    struct Fault
    {
        int controller;
        const char* on;
        const char* off;
    };
    for (const Fault& f : {Fault{2, "refuse on", "refuse off"}, Fault{3, "version on", "version off"},
                           Fault{3, "silent on", "silent off"}}) {
        SCOPED_TRACE(f.on);
        const std::string node = std::to_string(f.controller);
        iPlant.Sim().Command("fault " + node + " " + f.on);
        EXPECT_TRUE(Until([&] { return !LastIsGood(Counter(f.controller)); }, 15000))
            << VantorText() << Recent(Counter(f.controller));
        // The others stay good meanwhile.
        const size_t from = iValues.size();
        for (int c = 1; c <= kControllers; ++c) {
            if (c != f.controller) {
                EXPECT_TRUE(Until([&] { return GoodCounts(c, from) >= 2; }, 10000)) << "controller " << c;
            }
        }
        EXPECT_FALSE(LastIsGood(Counter(f.controller)));
        iPlant.Sim().Command("fault " + node + " " + f.off);
        EXPECT_TRUE(Until([&] { return LastIsGood(Counter(f.controller)); }, 30000)) << VantorText();
    }

    // Lost frames: every third, then the next five.
    iPlant.Sim().Command("fault 1 drop every 3");
    size_t from = iValues.size();
    EXPECT_TRUE(Until([&] { return GoodCounts(1, from) >= 10; }, 30000));
    iPlant.Sim().Command("fault 1 drop off");
    iPlant.Sim().Command("fault 1 drop next 5");
    from = iValues.size();
    EXPECT_TRUE(Until([&] { return GoodCounts(1, from) >= 5; }, 30000));

    // Over the whole run: no counter fell, and the setpoint's echo stayed
    // what was written.
    for (int c = 1; c <= kControllers; ++c)
        ExpectCounterNeverFalls(Of(Counter(c)), c);
    for (const Value& v : Of("Controller1.Inputs.Setpoint", echoed)) {
        if (v.quality == kGood) {
            EXPECT_EQ(v.value, "1234");
        }
    }

    ASSERT_NO_FATAL_FAILURE(ExpectNothingOutlivesVantor());
}

// A client that stops reading (SIGSTOP) while its group of 10 ms has values
// to send holds nobody up: every read of another client answers within 1 s
// and the other watch goes on getting values; vantor drops the stopped
// client once a call to it has gone unanswered for the limit (a log line
// names its process). With another client stopped and its call still
// waiting, vantor stops on SIGTERM within 5 s. Under ThreadSanitizer the
// bounds are four times as long.
TEST_F(Plant, aStoppedClientHoldsUpNeitherTheOtherClientsNorVantorsStop)
{
    const int scale = kSecondsChecked ? 1 : 4;
    const auto readBound = std::chrono::seconds(1) * scale;
    const auto stopBound = std::chrono::seconds(5) * scale;
    ASSERT_NO_FATAL_FAILURE(Start(21, 1));
    ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();

    QStringList items;
    for (int c = 1; c <= kControllers; ++c)
        for (const char* name : {"Counter", "Analog", "Setpoint", "Status"})
            items << QString("Controller%1.Inputs.%2").arg(c).arg(name);
    // A watch of 10 ms, stopped once its first values came: its group runs,
    // and the counters give it something to send at every cycle from then
    // on. Its process id.
    auto stopWatch = [&](OpcClientProcess& watch) -> qint64 {
        EXPECT_TRUE(watch.Start(QStringList{"watch", "--rate", "10"} + items));
        EXPECT_TRUE(watch.WaitForLines(static_cast<int>(items.size()))) << watch.Text().toStdString();
        const qint64 pid = watch.Pid();
        watch.Signal(SIGSTOP);
        return pid;
    };
    OpcClientProcess first(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
    const qint64 firstPid = stopWatch(first);
    ASSERT_GT(firstPid, 0);
    const auto stoppedAt = Clock::now();
    const size_t from = iValues.size();

    // Reads of other clients, one after the other, until well past the
    // moment vantor gives the stopped client up.
    for (int reads = 0; Clock::now() - stoppedAt < std::chrono::seconds(8); ++reads) {
        SCOPED_TRACE("read " + std::to_string(reads) + " at " +
                     std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        Clock::now() - stoppedAt).count()) + " ms");
        OpcClientProcess read(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        const int code = ReadWithin(read, readBound);
        EXPECT_EQ(code, 0) << read.Text().toStdString();
        if (code != 0)
            break; // held up: the rest would only say the same
        Pump(50);
    }
    // The other watch, at 100 ms, had values all the while: a counter that
    // counts every 200 ms reached it with no gap of twice the read bound
    // (the reads between two looks at it take less than one).
    auto last = stoppedAt;
    auto longest = Clock::duration::zero();
    for (const Value& v : Of(Counter(1), from)) {
        longest = std::max(longest, v.seen - last);
        last = v.seen;
    }
    longest = std::max(longest, Clock::now() - last);
    EXPECT_LT(longest, 2 * readBound) << Recent(Counter(1));
    EXPECT_TRUE(Until([&] {
        const QString output = iPlant.Vantor().Output();
        return output.contains("Connection closed: no answer within the limit,") &&
               output.contains(QString("client pid %1 ").arg(firstPid));
    }, 1000)) << VantorText();

    // Another client stopped, vantor's call to it still waiting: SIGTERM
    // stops vantor in order.
    OpcClientProcess second(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
    ASSERT_GT(stopWatch(second), 0);
    Pump(1000);
    const auto terminated = Clock::now();
    iPlant.Vantor().Terminate();
    EXPECT_TRUE(iPlant.Vantor().WaitForEnd(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(stopBound).count())))
        << VantorText();
    EXPECT_LT(Clock::now() - terminated, stopBound);
    // A vantor still held up ends once its clients have gone.
    first.Kill();
    second.Kill();
    ASSERT_TRUE(iPlant.Vantor().WaitForEnd(60000));
    EXPECT_TRUE(iPlant.Vantor().ExitedNormally());
    EXPECT_EQ(iPlant.Vantor().ExitCode(), 0);
}

// Local processes that connect to vantor's class socket and say nothing
// lock no client out: beside 300 of them, a read comes back good within the
// read bound, the watch goes on, and no client is refused.
TEST_F(Plant, silentLocalConnectionsLockNoClientOut)
{
    constexpr int kSilent = 300;
    const int scale = kSecondsChecked ? 1 : 4;
    const auto readBound = std::chrono::seconds(1) * scale;
    ASSERT_NO_FATAL_FAILURE(Start(31, 1));
    ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();

    OLECHAR name[40] = {};
    StringFromGUID2(Brand_Kit::OPCServerClsid(), name, 40);
    const std::string socket = (iPlant.Pipes() + "/" + QString::fromStdString(TOM_String(name).toStdString()))
                                   .toStdString();
    std::vector<int> silent;
    for (int i = 0; i < kSilent; ++i) {
        int fd = -1;
        ASSERT_EQ(WB_PipeConnect(socket, fd), 0) << i;
        silent.push_back(fd);
    }
    const size_t from = iValues.size();
    OpcClientProcess read(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
    EXPECT_EQ(ReadWithin(read, readBound), 0) << read.Text().toStdString() << VantorText();
    EXPECT_TRUE(read.Text().contains(kGood)) << read.Text().toStdString();
    EXPECT_TRUE(Until([&] { return GoodCounts(1, from) >= 3; }, 10000)) << Recent(Counter(1));
    for (int fd : silent)
        WB_PipeCloseFd(fd);
    EXPECT_EQ(Count("Connections refused:"), 0) << VantorText();
    EXPECT_GT(Count("Connection closed: silent longest, its place goes to a new client,"), 0);
}

// Signals from outside, as a closed terminal, a log rotation or a stray
// kill send them. Each of the stray ones, sent to vantor, its rilk and
// kksim, is one line in each program's log, and the plant runs on: the same
// processes, good values. A rilk killed is said in vantor's log. vantor
// killed, the watch learns it within 15 s and ends with an error.
TEST_F(Plant, straySignalsAreLoggedAndIgnoredAndAKilledServerEndsItsWatch)
{
    ASSERT_NO_FATAL_FAILURE(Start(29, 1));
    ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();
    const std::map<int, int> rilks = Rilks();
    ASSERT_EQ(rilks.size(), 1u);
    const int rilk = rilks.begin()->second;
    const qint64 vantor = iPlant.Vantor().Pid();
    const pid_t sim = iPlant.Sim().Pid();
    const fs::path logs = iPlant.Logs().toStdString();
    const std::string sender = " from process " + std::to_string(getpid());

    const struct
    {
        int signal;
        const char* name;
    } cases[] = {{SIGHUP, "SIGHUP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"},
                 {SIGALRM, "SIGALRM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const qint64 pid : {vantor, qint64{rilk}, qint64{sim}})
            ASSERT_EQ(kill(static_cast<pid_t>(pid), c.signal), 0);
        const std::string what = std::string(c.name) + " (" + std::to_string(c.signal) + ")" + sender;
        EXPECT_TRUE(Until([&] { return ReadFile(logs / "vantor.log").find("Info: Signal ignored: " + what + "\r\n") != std::string::npos; }, 10000))
            << ReadFile(logs / "vantor.log");
        EXPECT_TRUE(Until([&] { return ReadFile(logs / "error.log").find("rilk: signal " + what + " ignored\n") != std::string::npos; }, 10000))
            << ReadFile(logs / "error.log");
        EXPECT_TRUE(Until([&] { return ReadFile(logs / "kksim.err").find("kksim: signal " + what + " ignored\n") != std::string::npos; }, 10000))
            << ReadFile(logs / "kksim.err");
    }
    {
        SCOPED_TRACE("after the signals");
        const size_t from = iValues.size();
        EXPECT_TRUE(EveryCounterGoodSince(from, 3, 30000)) << VantorText();
        EXPECT_TRUE(iPlant.Vantor().IsRunning());
        EXPECT_EQ(Rilks(), rilks);
        EXPECT_FALSE(Ended(sim));
    }
    {
        SCOPED_TRACE("a killed rilk");
        ASSERT_EQ(kill(rilk, SIGKILL), 0);
        const std::string said = "rilk (process " + std::to_string(rilk) + ") ended by signal SIGKILL (9)";
        EXPECT_TRUE(Until([&] { return ReadFile(logs / "vantor.log").find(said) != std::string::npos; }, 10000))
            << ReadFile(logs / "vantor.log");
    }
    {
        SCOPED_TRACE("a killed vantor");
        iPlant.Vantor().Kill();
        const auto killed = Clock::now();
        const int code = iWatch->WaitForExit(15000);
        EXPECT_LT(Clock::now() - killed, std::chrono::seconds(15));
        EXPECT_EQ(code, kOcCallFailed) << iWatch->Text().toStdString();
        ASSERT_FALSE(iWatch->Lines().isEmpty());
        EXPECT_EQ(iWatch->Lines().back().mid(0, 2).join(' ').toStdString(), "error GetStatus")
            << iWatch->Text().toStdString();
    }
}

// vantor allowed 64 open files: clients that come while it has
// descriptors to spare are served; the first that would leave it too few
// for its own work is refused with one line in the log (and its file) and
// ends with an error, and vantor goes on: the clients it serves still get
// their values. Once clients have left, a new one is served again.
TEST_F(Plant, aClientThatWouldLeaveTooFewDescriptorsIsRefusedAndTheOthersAreServed)
{
    ASSERT_NO_FATAL_FAILURE(Start(29, 1));
    ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();
    const qint64 pid = iPlant.Vantor().Pid();
    const auto openFiles = [pid] {
        std::error_code error;
        const auto entries = fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error);
        return std::distance(fs::begin(entries), fs::end(entries));
    };
    rlimit limit{};
    ASSERT_EQ(prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = 64;
    ASSERT_EQ(prlimit(static_cast<pid_t>(pid), RLIMIT_NOFILE, &limit, nullptr), 0);
    ASSERT_LT(openFiles(), 40) << "vantor holds too many files to serve a client under the limit";

    // Watches, one after the other, each held open once its first value
    // came, until one is refused.
    std::vector<std::unique_ptr<OpcClientProcess>> served;
    std::unique_ptr<OpcClientProcess> refused;
    while (!refused && served.size() < 60) {
        auto watch = std::make_unique<OpcClientProcess>(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        ASSERT_TRUE(watch->Start({"watch", "--rate", "100", Counter(1)}));
        if (watch->WaitForLines(1, 20000) && watch->Lines().front().front() == "value")
            served.push_back(std::move(watch));
        else
            refused = std::move(watch);
        Pump(0);
    }
    ASSERT_TRUE(refused) << served.size() << " clients served, none refused";
    ASSERT_FALSE(served.empty()) << refused->Text().toStdString() << VantorText();
    SCOPED_TRACE(std::to_string(served.size()) + " clients served before one was refused");
    // Refused, not left waiting: the client ends with an error.
    EXPECT_GT(refused->WaitForExit(10000), 0) << refused->Text().toStdString();
    ASSERT_TRUE(iPlant.Vantor().IsRunning()) << VantorText();
    EXPECT_TRUE(Until([&] { return Count("Client refused:") > 0; }, 5000)) << VantorText();
    // In the log file too: the server kept the descriptors for it.
    const fs::path log = fs::path(iPlant.Pipes().toStdString()).parent_path() / "logs" / "vantor.log";
    EXPECT_TRUE(Until([&] { return ReadFile(log).find("Client refused:") != std::string::npos; }, 5000))
        << ReadFile(log);

    // The clients served go on: the first watch and the fixture's get
    // further values, good ones.
    const int lines = static_cast<int>(served.front()->Lines().size());
    EXPECT_TRUE(served.front()->WaitForLines(lines + 3, 10000));
    const size_t from = iValues.size();
    EXPECT_TRUE(Until([&] { return GoodCounts(1, from) >= 3; }, 10000)) << Recent(Counter(1));

    // Clients leave; a new one is served.
    served.clear();
    bool read = false;
    for (auto deadline = Clock::now() + std::chrono::seconds(30); !read && Clock::now() < deadline;) {
        OpcClientProcess client(OPCCLIENT_PATH, iPlant.Pipes(), iPlant.Registry());
        read = client.Start({"read", Counter(1)}) && client.WaitForExit(10000) == 0 &&
               client.Text().contains(kGood);
        Pump(200);
    }
    EXPECT_TRUE(read) << VantorText();
    EXPECT_TRUE(iPlant.Vantor().IsRunning());
}

// A frame counts only from where the configuration puts its controller.
// While controller 3 is silent, an impostor keeps answering for it (probe
// answers and acknowledgements, as a captured answer replayed), from
// another address and from another port of the controller's own address:
// the controller's link is lost and stays lost, its counter bad, and no
// order of it fails. Its own answers bring it back.
TEST_F(Plant, anImpostorAnsweringForASilentControllerIsIgnored)
{
    ASSERT_NO_FATAL_FAILURE(Start(23, 1));
    ASSERT_TRUE(EveryCounterGoodThrice()) << VantorText();
    WB_NetSocket elsewhere;
    WB_NetSocket otherPort;
    ASSERT_EQ(elsewhere.Bind(iPlant.Address(1, 77), 0), 0);
    ASSERT_EQ(otherPort.Bind(iPlant.Address(1, 3), 0), 0);
    const NL_NetAddress station{iPlant.Address(1, 100), static_cast<uint16_t>(6010 >> 8 | (6010 & 0xFF) << 8)};
    std::atomic<bool> stop{false};
    std::thread impostor([&] {
        for (uint16_t id = 0; !stop.load(); ++id) {
            for (WB_NetSocket* socket : {&elsewhere, &otherPort})
                for (uint32_t type : {KK_Frame::ProbeAnswer, KK_Frame::Ack})
                    kkframe::SendFrameBlock(*socket, KK_Encode(KK_Route{3, 110}, KK_ShortFrame{type, 0, id}), station);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const QString connected = "Controller3 ( id: 3 ) : Connected";
    const QString lost = "Controller3 ( id: 3 ) : Not connected";
    const QString orderError = "Order error detected for link id = 3";
    const int lostBefore = Count(lost);
    const int orderErrors = Count(orderError);
    iPlant.Sim().Command("fault 3 silent on");
    EXPECT_TRUE(Until([&] { return Count(lost) > lostBefore; }, 15000)) << VantorText() << Recent(Counter(3));
    EXPECT_TRUE(Until([&] { return !LastIsGood(Counter(3)); }, 10000)) << Recent(Counter(3));
    const int lines = Count(connected);
    const size_t from = iValues.size();
    // Five seconds more of the impostor.
    Until([] { return false; }, 5000);
    EXPECT_EQ(Count(connected), lines) << VantorText();
    EXPECT_EQ(Count(orderError), orderErrors) << VantorText();
    EXPECT_EQ(GoodCounts(3, from), 0u) << Recent(Counter(3));
    stop = true;
    impostor.join();
    iPlant.Sim().Command("fault 3 silent off");
    EXPECT_TRUE(Until([&] { return LastIsGood(Counter(3)); }, 30000)) << VantorText();
}

} // namespace
