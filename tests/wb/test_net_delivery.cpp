// Datagrams of a task's registered UDP port reach the task's queue: wrapped
// (signal 32250, datagram from byte 4) or, for ports 10000 to 10999, as whole
// message blocks; bad datagrams are dropped and the task goes on.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "KO_Log.h"
#include "WB_NetSocket.h"
#include "Sys.h"
#include "Sys_Signals.h"
#include "TOS_Task.h"
#include "TestSupport.h"
#include "TimerTestSupport.h"
#include "WB_SocketNotify.h"
#include "WB_ThreadQueue.h"

namespace {

using wbtest::ReceiveWithin;

constexpr uint32_t kSentinel = 777001;

uint32_t Address(const char* dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    return address.s_addr;
}

// A task whose window is made on the test thread, so that its datagrams
// reach the test thread's queue.
class WindowOnly : public TOS_Task
{
public:
    void Run() override {}
};

class NetDelivery : public testing::Test
{
protected:
    void SetUp() override
    {
        wbtest::DrainQueue();
        // The log's minute of each source runs on the driven clock.
        WB_WinTimerManager::SetClock(&timertest::DrivenNow);
        iPreviousSink = KO_SetLogSink(&iLog);
        iTask.SetName(TOM_String("NetTask"));
        iTask.CreateTaskWindow();
        iSender = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(iSender, 0);
    }

    void TearDown() override
    {
        iPort.Close();
        close(iSender);
        KO_SetLogSink(iPreviousSink);
        WB_WinTimerManager::SetClock(nullptr);
        EXPECT_EQ(wbtest::DrainQueue(), 0);
    }

    // Moves the driven clock past the log's minute of every source.
    static void NextMinute() { timertest::gNow += 60000; }

    // Binds the port on its own address and registers it with the task.
    void Open(const char* dotted, uint16_t port)
    {
        ASSERT_EQ(iPort.Bind(Address(dotted), htons(port)), 0) << dotted << ":" << port;
        iTask.RegisterNetPort(&iPort);
    }

    void SendDatagram(const std::vector<uint8_t>& bytes)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = iPort.GetAddress();
        to.sin_port = iPort.GetPort();
        ASSERT_EQ(sendto(iSender, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }

    // Waits until the port's notification is queued, then queues a sentinel
    // behind it: the next receive gives the sentinel exactly when the
    // datagram was dropped.
    void ExpectDropped(const std::string& what)
    {
        ASSERT_TRUE(WB_WaitMessage(WB_WM_SOCKET_WRAPPED, WB_WM_SOCKET_DIRECT, 10000)) << what;
        wbtest::SendSignal(kSentinel, Sys::CurrentThreadId());
        OseBaseMessage* got = ReceiveWithin();
        ASSERT_NE(got, nullptr) << what;
        EXPECT_EQ(got->sig_no, kSentinel) << what;
        Sys::FreeMsg(&got);
    }

    static std::vector<uint8_t> Pattern(size_t length)
    {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(i * 7 + 3);
        return bytes;
    }

    // A whole message block as a datagram: head words, then payload bytes.
    static std::vector<uint8_t> MessageBlock(uint32_t sig, uint32_t messageLength, size_t length)
    {
        std::vector<uint8_t> bytes = Pattern(length);
        OseBaseMessage head{sig, 0x11111111u, 0x22222222u, messageLength};
        std::memcpy(bytes.data(), &head, std::min(length, sizeof head));
        return bytes;
    }

    bool Logged(const std::string& text) { return !LinesWith(text).empty(); }

    // Each error line whose text holds `text`: its text and its detail.
    std::vector<std::string> LinesWith(const std::string& text)
    {
        std::vector<std::string> found;
        for (const auto& line : iLog.Lines()) {
            if (line.category == KO_LogCategory::Error && line.text.find(text) != std::string::npos)
                found.push_back(line.text + " " + line.detail);
        }
        return found;
    }

    WindowOnly iTask;
    WB_NetSocket iPort;
    int iSender = -1;
    KO_LogMemorySink iLog;
    KO_LogSink* iPreviousSink = nullptr;
};

TEST_F(NetDelivery, WrappedDatagramArrivesAsSignal32250FromByte4)
{
    Open("127.0.31.1", 0);
    std::vector<uint8_t> datagram = Pattern(100);
    SendDatagram(datagram);
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, SysSig::NetDatagram);
    EXPECT_EQ(got->messageLength, 104u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(got) + 4 + 12, datagram.data() + 12, 88), 0);
    // Words 1 and 2 of the head hold the datagram's first eight bytes.
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(got) + 4, datagram.data(), 8), 0);
    Sys::FreeMsg(&got);
}

TEST_F(NetDelivery, DirectDatagramArrivesAsTheWholeMessage)
{
    Open("127.0.31.2", 10001);
    std::vector<uint8_t> datagram = MessageBlock(4242, 40, 40);
    SendDatagram(datagram);
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, 4242u);
    EXPECT_EQ(got->messageLength, 40u);
    EXPECT_EQ(std::memcmp(got, datagram.data(), datagram.size()), 0);
    Sys::FreeMsg(&got);
}

TEST_F(NetDelivery, PortsFrom10000To10999AreDirectAllOthersWrapped)
{
    struct Case
    {
        const char* address;
        uint16_t port;
        bool direct;
    };
    const Case cases[] = {{"127.0.31.10", 9999, false},
                          {"127.0.31.11", 10000, true},
                          {"127.0.31.12", 10999, true},
                          {"127.0.31.13", 11000, false}};
    for (const Case& c : cases) {
        iPort.Close();
        Open(c.address, c.port);
        SendDatagram(MessageBlock(5555, 20, 20));
        OseBaseMessage* got = ReceiveWithin();
        ASSERT_NE(got, nullptr) << c.port;
        EXPECT_EQ(got->sig_no, c.direct ? 5555u : SysSig::NetDatagram) << c.port;
        EXPECT_EQ(got->messageLength, c.direct ? 20u : 24u) << c.port;
        Sys::FreeMsg(&got);
    }
}

TEST_F(NetDelivery, WrappedDatagramsOfAtMost1096BytesPassLongerOnesAreDropped)
{
    Open("127.0.31.3", 0);
    for (size_t length : {size_t{1}, size_t{1096}}) {
        SendDatagram(Pattern(length));
        OseBaseMessage* got = ReceiveWithin();
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->messageLength, length + 4);
        Sys::FreeMsg(&got);
    }
    for (size_t length : {size_t{0}, size_t{1097}, size_t{1200}}) {
        SendDatagram(Pattern(length));
        ExpectDropped("wrapped datagram of " + std::to_string(length) + " bytes");
    }
    EXPECT_TRUE(Logged("longer than 1096 bytes"));
}

TEST_F(NetDelivery, DirectDatagramsThatAreNoWholeMessageAreDropped)
{
    Open("127.0.31.4", 10002);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"shorter than the head", MessageBlock(1, 10, 10)},
        {"length beyond the bytes received", MessageBlock(1, 2000, 40)},
        {"length below the head", MessageBlock(1, 8, 20)},
        {"longer than 1096 bytes", MessageBlock(1, 1200, 1200)},
    };
    // One sender: a minute between the faults gives each its line.
    for (const Case& c : cases) {
        SendDatagram(c.bytes);
        ExpectDropped(c.what);
        NextMinute();
    }
    EXPECT_TRUE(Logged("shorter than a message head"));
    EXPECT_TRUE(Logged("wrong message length"));
    EXPECT_TRUE(Logged("longer than 1096 bytes"));

    // The port still delivers.
    SendDatagram(MessageBlock(6, 1096, 1096));
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, 6u);
    Sys::FreeMsg(&got);
}

// A sender of bad datagrams at line rate costs the log one line a minute,
// with the count since the last line, and the good datagrams between the
// bad ones all arrive.
TEST_F(NetDelivery, BadDatagramsOfOneSourceCostOneLogLineAMinute)
{
    Open("127.0.31.8", 10008);
    constexpr int kBad = 100000;
    constexpr int kBadPerGood = 100;
    const std::vector<uint8_t> bad = MessageBlock(1, 10, 10);
    int goodReceived = 0;
    for (int sent = 0; sent < kBad; sent += kBadPerGood) {
        if (sent == kBad / 2)
            NextMinute();
        for (int i = 0; i < kBadPerGood; ++i)
            SendDatagram(bad);
        // The socket keeps the order: the good one comes after the bad ones.
        SendDatagram(MessageBlock(6, 20, 20));
        OseBaseMessage* got = ReceiveWithin();
        ASSERT_NE(got, nullptr) << "after " << sent;
        EXPECT_EQ(got->sig_no, 6u);
        goodReceived += got->sig_no == 6u ? 1 : 0;
        Sys::FreeMsg(&got);
    }
    EXPECT_EQ(goodReceived, kBad / kBadPerGood);
    const std::vector<std::string> lines = LinesWith("shorter than a message head");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("from 127."), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(", 1 since the last line"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(", 50000 since the last line"), std::string::npos) << lines[1];
}

TEST_F(NetDelivery, DatagramsAndMessagesArriveInTheOrderTheyCame)
{
    Open("127.0.31.5", 0);
    uint32_t self = Sys::CurrentThreadId();
    wbtest::SendSignal(1, self);
    SendDatagram(Pattern(30));
    ASSERT_TRUE(WB_WaitMessage(WB_WM_SOCKET_WRAPPED, WB_WM_SOCKET_WRAPPED, 10000));
    wbtest::SendSignal(2, self);
    SendDatagram(Pattern(31));

    std::vector<uint32_t> lengths;
    for (int i = 0; i < 4; ++i) {
        OseBaseMessage* got = ReceiveWithin();
        ASSERT_NE(got, nullptr);
        lengths.push_back(got->sig_no == SysSig::NetDatagram ? got->messageLength : got->sig_no);
        Sys::FreeMsg(&got);
    }
    EXPECT_EQ(lengths, (std::vector<uint32_t>{1, 34, 2, 35}));
}

// The thread that owns the ports reads them in its own wait: a port costs
// no thread, and each still delivers its own datagrams.
TEST_F(NetDelivery, PortsAreReadByTheirOwnThreadWithNoThreadEach)
{
    const size_t threadsBefore = wbtest::ThreadCount();
    WB_NetSocket more[2];
    ASSERT_EQ(more[0].Bind(Address("127.0.31.30"), 0), 0);
    ASSERT_EQ(more[1].Bind(Address("127.0.31.31"), 0), 0);
    iTask.RegisterNetPort(&more[0]);
    iTask.RegisterNetPort(&more[1]);
    Open("127.0.31.32", 0);
    EXPECT_EQ(wbtest::ThreadCount(), threadsBefore);

    for (size_t i = 0; i < 2; ++i) {
        std::vector<uint8_t> bytes = Pattern(20 + i);
        ASSERT_EQ(iPort.SendTo(more[i].GetAddress(), more[i].GetPort(), bytes.data(), bytes.size()),
                  0);
    }
    SendDatagram(Pattern(22));
    std::vector<uint32_t> lengths;
    for (int i = 0; i < 3; ++i) {
        OseBaseMessage* got = ReceiveWithin();
        ASSERT_NE(got, nullptr);
        lengths.push_back(got->messageLength);
        Sys::FreeMsg(&got);
    }
    std::sort(lengths.begin(), lengths.end());
    EXPECT_EQ(lengths, (std::vector<uint32_t>{24, 25, 26}));
}

// A port closed by another thread while its owner waits is let go at once:
// its address can be bound again straight away, and the owner wakes for
// nothing of it.
TEST(NetDeliveryOwner, PortClosedWhileItsOwnerWaitsIsFreeAtOnce)
{
    WB_NetSocket port;
    ASSERT_EQ(port.Bind(Address("127.0.31.40"), htons(12040)), 0);
    std::atomic<bool> waiting{false};
    std::atomic<bool> stop{false};
    std::atomic<int> woken{0};
    std::thread owner([&] {
        WindowOnly task;
        task.CreateTaskWindow();
        task.RegisterNetPort(&port);
        waiting = true;
        while (!stop) {
            if (WB_WaitMessage(WB_WM_SOCKET_WRAPPED, WB_WM_SOCKET_DIRECT, 50))
                ++woken;
        }
    });
    while (!waiting)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the owner is in its wait
    port.Close();
    WB_NetSocket again;
    EXPECT_EQ(again.Bind(Address("127.0.31.40"), htons(12040)), 0);
    const uint8_t byte = 1;
    EXPECT_EQ(again.SendTo(Address("127.0.31.40"), htons(12040), &byte, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    owner.join();
    EXPECT_EQ(woken, 0);
}

TEST_F(NetDelivery, RefusedPeerIsToleratedAndThePortGoesOn)
{
    // A fixed port: a socket bound to port 0 gives its port up when it is
    // disconnected again below.
    Open("127.0.31.6", 12006);
    // A port that nobody listens on.
    WB_NetSocket closed;
    ASSERT_EQ(closed.Bind(Address("127.0.31.7"), 0), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = closed.GetAddress();
    to.sin_port = closed.GetPort();
    closed.Close();

    // Only a connected socket learns of the refusal: its next read fails.
    int fd = iPort.GetSocket().Fd();
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(fd, "x", 1, 0), 1);
    ExpectDropped("refused send");

    sockaddr_in any{};
    any.sin_family = AF_UNSPEC;
    connect(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    SendDatagram(Pattern(12));
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->messageLength, 16u);
    Sys::FreeMsg(&got);
}

TEST_F(NetDelivery, NotificationOfAClosedPortReadsNothing)
{
    Open("127.0.31.8", 0);
    SendDatagram(Pattern(20));
    ASSERT_TRUE(WB_WaitMessage(WB_WM_SOCKET_WRAPPED, WB_WM_SOCKET_WRAPPED, 10000));
    iPort.Close();
    wbtest::SendSignal(kSentinel, Sys::CurrentThreadId());
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, kSentinel);
    Sys::FreeMsg(&got);
}

TEST(NetDeliveryDeath, RegisteringWithoutWindowPortOrSocketStops)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            WindowOnly task;
            WB_NetSocket port;
            port.Bind(Address("127.0.31.20"), 0);
            task.RegisterNetPort(&port);
        },
        testing::ExitedWithCode(1), "Condition: \\(iWnd\\)");
    EXPECT_EXIT(
        {
            WindowOnly task;
            task.CreateTaskWindow();
            task.RegisterNetPort(nullptr);
        },
        testing::ExitedWithCode(1), "Condition: \\(netPort_p\\)");
    EXPECT_EXIT(
        {
            WindowOnly task;
            task.CreateTaskWindow();
            WB_NetSocket unopened;
            task.RegisterNetPort(&unopened);
        },
        testing::ExitedWithCode(1),
        "Condition: \\(netPort_p->GetSocket\\(\\)\\).*_FUNCT_: TOS_Task::RegisterNetPort\\(\\.\\)");
}

} // namespace

namespace {

// The source of each datagram travels with its block: through a plain
// receive, through one that set the datagram aside first, and wherever the
// block is posted on, until it is freed.
TEST_F(NetDelivery, EachDatagramCarriesItsSourceWithTheBlock)
{
    Open("127.52.200.1", 0);
    WB_NetSocket sender;
    ASSERT_EQ(sender.Bind(Address("127.52.200.2"), htons(40123)), 0);
    auto send = [&](size_t length) {
        std::vector<uint8_t> bytes = Pattern(length);
        ASSERT_EQ(sender.SendTo(iPort.GetAddress(), iPort.GetPort(), bytes.data(), bytes.size()), 0);
        ASSERT_TRUE(WB_WaitMessage(WB_WM_SOCKET_WRAPPED, WB_WM_SOCKET_WRAPPED, 10000));
    };

    send(40);
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_TRUE(Sys::DatagramSource(got, address, port));
    EXPECT_EQ(address, Address("127.52.200.2"));
    EXPECT_EQ(port, htons(40123));
    // The head is the datagram's: nothing of the source is written into it.
    EXPECT_EQ(got->messageLength, 44u);
    // Posted on, even to itself, the block keeps its source; another
    // thread finds it as well.
    Sys::Send(&got, Sys::CurrentThreadId(), Sys::CurrentThreadId());
    got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    address = 0;
    std::thread([&] { EXPECT_TRUE(Sys::DatagramSource(got, address, port)); }).join();
    EXPECT_EQ(address, Address("127.52.200.2"));
    Sys::FreeMsg(&got);

    // A message of a task has no source, even where a datagram lay before.
    wbtest::SendSignal(kSentinel, Sys::CurrentThreadId());
    got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_FALSE(Sys::DatagramSource(got, address, port));
    Sys::FreeMsg(&got);

    // Set aside by a deferring receive, the datagram keeps its source.
    send(41);
    wbtest::SendSignal(kSentinel, Sys::CurrentThreadId());
    const uint32_t sentinel[] = {1, kSentinel};
    got = Sys::ReceiveDeferring(sentinel);
    EXPECT_FALSE(Sys::DatagramSource(got, address, port));
    Sys::FreeMsg(&got);
    got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->messageLength, 45u);
    address = 0;
    ASSERT_TRUE(Sys::DatagramSource(got, address, port));
    EXPECT_EQ(address, Address("127.52.200.2"));
    Sys::FreeMsg(&got);
}

// A watched socket gives one notification per datagram read. While the
// owner leaves a notification unread and waits for something else, the wait
// sleeps (no second notification, no spin); once the datagram is read, the
// next one queued notifies again.
TEST(QueueSocketWatch, AnUnreadNotificationNeitherRepeatsNorKeepsTheWaitAwake)
{
    constexpr uint32_t kReady = 0x8301;
    constexpr uint32_t kOther = 0x8302;
    wbtest::DrainQueue();
    WB_NetSocket port;
    WB_NetSocket peer;
    ASSERT_EQ(port.Bind(Address("127.52.201.3"), 0), 0);
    ASSERT_EQ(peer.Bind(Address("127.52.201.4"), 0), 0);
    const int fd = port.GetSocket().Fd();
    intptr_t watchId = 0;
    ASSERT_EQ(WB_QueueWatchSocket(WB_GetCurrentThreadId(), fd, kReady, watchId), 0);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(peer.SendTo(port.GetAddress(), port.GetPort(), bytes, sizeof bytes), 0);

    WB_Msg msg{};
    ASSERT_TRUE(WB_WaitMessage(kReady, kReady, 10000));
    ASSERT_TRUE(WB_PeekMessage(msg, kReady, kReady, true));
    EXPECT_EQ(msg.wParam, static_cast<uintptr_t>(fd));
    EXPECT_EQ(msg.lParam, watchId);

    // Both datagrams unread: a wait for another message runs its time out
    // asleep.
    timespec before{};
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_FALSE(WB_WaitMessage(kOther, kOther, 300));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double busyMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(busyMs, 100.0);
    EXPECT_FALSE(WB_PeekMessage(msg, kReady, kReady, false));

    // Each datagram read lets the next one notify, and the last one read
    // leaves the queue quiet.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        if (i == 1) {
            ASSERT_TRUE(WB_WaitMessage(kReady, kReady, 10000));
            ASSERT_TRUE(WB_PeekMessage(msg, kReady, kReady, true));
        }
        uint8_t buffer[8] = {};
        int error = 0;
        EXPECT_EQ(WB_SocketRecv(fd, watchId, buffer, sizeof buffer, error, nullptr),
                  4);
        EXPECT_EQ(error, 0);
    }
    EXPECT_FALSE(WB_WaitMessage(kReady, kReady, 100));
    WB_QueueUnwatchSocket(fd);
}

// A client's own socket waits for a datagram with a time-out and reads its
// source.
TEST(NetSocketReceive, ReceiveFromWaitsAtMostItsTimeOutAndGivesTheSource)
{
    WB_NetSocket client;
    WB_NetSocket peer;
    ASSERT_EQ(client.Bind(Address("127.52.200.3"), 0), 0);
    ASSERT_EQ(peer.Bind(Address("127.52.200.4"), 0), 0);
    uint8_t buffer[8] = {};
    WB_SocketSource from;
    int error = 0;
    EXPECT_EQ(client.ReceiveFrom(buffer, sizeof buffer, 20, from, error), -1);
    EXPECT_EQ(error, WB_WSAEWOULDBLOCK);

    const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_EQ(peer.SendTo(client.GetAddress(), client.GetPort(), bytes, sizeof bytes), 0);
    // A longer datagram is cut; its whole length is told.
    EXPECT_EQ(client.ReceiveFrom(buffer, sizeof buffer, 10000, from, error), 12);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(std::memcmp(buffer, bytes, sizeof buffer), 0);
    EXPECT_EQ(from, (WB_SocketSource{peer.GetAddress(), peer.GetPort()}));
}

} // namespace
