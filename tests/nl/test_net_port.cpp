// UDP ports of tasks on 127.0.12.x: frames out with the wire head, datagrams
// in as queue messages, the checks of received frames, and the orderly stops
// of misuse. Every test has its own addresses.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KO_Log.h"
#include "NL_TestTask.h"

using namespace nltest;

namespace {

using Bytes = std::vector<uint8_t>;

// A plain UDP socket of the test: a peer that is not a task.
class PlainSocket
{
public:
    explicit PlainSocket(const NL_NetAddress& own)
    {
        iFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = own.address;
        address.sin_port = own.port;
        EXPECT_EQ(bind(iFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    ~PlainSocket() { close(iFd); }

    void SendTo(const NL_NetAddress& to, const Bytes& bytes)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = to.address;
        address.sin_port = to.port;
        ASSERT_EQ(sendto(iFd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                         sizeof address),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The next datagram within ten seconds; empty when none came.
    Bytes Receive()
    {
        pollfd ready{iFd, POLLIN, 0};
        if (poll(&ready, 1, 10000) != 1)
            return {};
        Bytes bytes(2000);
        ssize_t length = recv(iFd, bytes.data(), bytes.size(), 0);
        bytes.resize(length > 0 ? static_cast<size_t>(length) : 0);
        return bytes;
    }

private:
    int iFd = -1;
};

// A wire frame of `length` bytes whose frame length field says `claimed`.
Bytes WireFrame(size_t length, uint16_t claimed, uint32_t type = 51001)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = BodyByte(i + 4);
    std::memset(bytes.data(), 0, std::min<size_t>(length, 12));
    const uint8_t head[] = {static_cast<uint8_t>(type >> 24), static_cast<uint8_t>(type >> 16),
                            static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                            0, 0, 0, 1, 0, 0, 0, 2,
                            static_cast<uint8_t>(claimed >> 8), static_cast<uint8_t>(claimed)};
    if (length >= 26)
        std::memcpy(bytes.data() + 12, head, sizeof head);
    return bytes;
}

MsgHead HeadOf(const OseBaseMessage* block)
{
    MsgHead head;
    EXPECT_TRUE(MsgHead::Read(reinterpret_cast<const uint8_t*>(block), block->messageLength, head));
    return head;
}

class NetPort : public testing::Test
{
protected:
    void TearDown() override { iTasks.StopAll(); }

    Tasks iTasks;
};

} // namespace

TEST_F(NetPort, HeadOnlyBlockGoesOutAs32WireBytes)
{
    FrameTask* sender = iTasks.Add("Sender", At("127.0.12.1", 6010));
    ASSERT_TRUE(iTasks.StartAll());
    PlainSocket peer(At("127.0.12.1", 7000));
    Command(sender, kSendFrame, At("127.0.12.1", 7000), 36, 51010, 5, 107);
    const Bytes expected{
        0x00, 0x00, 0x00, 0x00, // receiver, cleared
        0x00, 0x00, 0x00, 0x00, // sender word as it stood
        0x20, 0x00, 0x00, 0x00, // messageLength = wire length 32, little-endian
        0x00, 0x00, 0xC7, 0x42, // frame type 51010
        0x00, 0x00, 0x00, 0x05, // source 5
        0x00, 0x00, 0x00, 0x6B, // destination 107
        0x00, 0x20,             // frame length 32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(peer.Receive(), expected);
}

TEST_F(NetPort, DatagramOnAFramePortArrivesAsOne32250Block)
{
    iTasks.Add("Receiver", At("127.0.12.2", 6010));
    ASSERT_TRUE(iTasks.StartAll());
    PlainSocket peer(At("127.0.12.2", 7000));
    const Bytes datagram = WireFrame(1060, 1060);
    peer.SendTo(At("127.0.12.2", 6010), datagram);
    OseBaseMessage* got = ReceiveSignal(SysSig::NetDatagram);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->messageLength, 1064u);
    // From wire byte 12 on the block holds the datagram (bytes 4-11 of the
    // block are the queue words the hand-over to the test rewrote).
    EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(got) + 16, datagram.data() + 12, 1048), 0);
    const MsgHead head = HeadOf(got);
    EXPECT_EQ(head.frameType, 51001u);
    EXPECT_EQ(head.source, 1u);
    EXPECT_EQ(head.destination, 2u);
    EXPECT_EQ(head.frameLength, 1060u);
    Sys::FreeMsg(&got);
}

TEST_F(NetPort, OpenPicksWholeMessagesForPorts10000To10999AndFramesForOthers)
{
    struct Case
    {
        const char* address;
        uint16_t port;
        bool whole;
    };
    const Case cases[] = {{"127.0.12.10", 9999, false},
                          {"127.0.12.11", 10000, true},
                          {"127.0.12.12", 10999, true},
                          {"127.0.12.13", 11000, false}};
    for (const Case& c : cases)
        iTasks.Add(c.address, At(c.address, c.port));
    ASSERT_TRUE(iTasks.StartAll());
    PlainSocket peer(At("127.0.12.14", 7000));
    // 36 bytes that are a whole message (signal 5555, messageLength 36) and,
    // read as a frame, have the frame length 36 at wire bytes 24-25.
    Bytes datagram(36, 0);
    datagram[0] = 0xB3; // 5555
    datagram[1] = 0x15;
    datagram[12] = 36;
    datagram[25] = 36;
    for (const Case& c : cases) {
        peer.SendTo(At(c.address, c.port), datagram);
        const uint32_t sig = c.whole ? 5555u : SysSig::NetDatagram;
        OseBaseMessage* got = ReceiveSignal(sig);
        ASSERT_NE(got, nullptr) << c.port;
        EXPECT_EQ(got->messageLength, c.whole ? 36u : 40u) << c.port;
        Sys::FreeMsg(&got);
    }
}

TEST_F(NetPort, OpenOnAnOpenedPortChangesNothing)
{
    FrameTask* task = iTasks.Add("Twice", At("127.0.12.20", 6010));
    WB_TaskManager::Start();
    Command(task, kOpenAgain, {}, 0);
    auto* first = static_cast<OpenedMsg*>(ReceiveSignal(kOpened));
    ASSERT_NE(first, nullptr);
    Command(task, kOpenAgain, {}, 0);
    auto* second = static_cast<OpenedMsg*>(ReceiveSignal(kOpened));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->state, NL_NetPort::OPENED);
    EXPECT_EQ(second->fd, first->fd);
    EXPECT_EQ(second->port, first->port);
    Sys::FreeMsg(&first);
    Sys::FreeMsg(&second);
    // One notification per datagram: two frames give two blocks, in order.
    PlainSocket peer(At("127.0.12.20", 7000));
    peer.SendTo(At("127.0.12.20", 6010), WireFrame(40, 40, 1));
    peer.SendTo(At("127.0.12.20", 6010), WireFrame(40, 40, 2));
    for (uint32_t type : {1u, 2u}) {
        OseBaseMessage* got = ReceiveSignal(SysSig::NetDatagram);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(HeadOf(got).frameType, type);
        Sys::FreeMsg(&got);
    }
}

// A node sends only while open; otherwise it takes the block, frees it and
// sends nothing (the first datagram the peer sees is the open node's).
TEST_F(NetPort, NodeSendsOnlyWhenOpen)
{
    FrameTask* task = iTasks.Add("Node", At("127.0.12.30", 6010));
    ASSERT_TRUE(iTasks.StartAll());
    PlainSocket peer(At("127.0.12.30", 7000));
    for (uint32_t state : {NL_NetLink::IDLE, NL_NetLink::CLOSED_AGAIN, NL_NetLink::OPEN}) {
        Command(task, kNodeSend, At("127.0.12.30", 7000), 40, 1000 + state, 0, 0, state);
        auto* sent = static_cast<NodeSentMsg*>(ReceiveSignal(kNodeSent));
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->result, state == NL_NetLink::OPEN ? 1u : 0u) << state;
        EXPECT_EQ(sent->blockCleared, 1u) << state;
        Sys::FreeMsg(&sent);
    }
    const Bytes first = peer.Receive();
    ASSERT_EQ(first.size(), 36u);
    EXPECT_EQ(first[14] << 8 | first[15], 1000 + NL_NetLink::OPEN); // wire 12-15: frame type
}

// Loopback refuses a datagram to a port nobody has: the refusal comes back
// on the sender's socket. Neither SendToTimeout nor SendRaw stops for it,
// the receive path skips it, and the next datagram is delivered.
TEST_F(NetPort, SendingToAPortNobodyListensOnLetsTheTaskGoOn)
{
    FrameTask* task = iTasks.Add("Lonely", At("127.0.12.40", 6010));
    ASSERT_TRUE(iTasks.StartAll());
    const NL_NetAddress nobody = At("127.0.12.40", 7999);
    for (int i = 0; i < 3; ++i) {
        Command(task, kSendFrame, nobody, 40);
        Command(task, kSendRaw, nobody, 40);
    }
    PlainSocket peer(At("127.0.12.40", 7000));
    peer.SendTo(At("127.0.12.40", 6010), WireFrame(40, 40, 77));
    OseBaseMessage* got = ReceiveSignal(SysSig::NetDatagram);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(HeadOf(got).frameType, 77u);
    Sys::FreeMsg(&got);
    Command(task, kSendFrame, At("127.0.12.40", 7000), 44, 78);
    const Bytes frame = peer.Receive();
    ASSERT_EQ(frame.size(), 40u);
    EXPECT_EQ(frame[15], 78);
}

TEST_F(NetPort, TwoTasksExchangeFramesBothWays)
{
    const NL_NetAddress a = At("127.0.12.50", 6010);
    const NL_NetAddress b = At("127.0.12.51", 6005);
    FrameTask* taskA = iTasks.Add("TaskA", a);
    FrameTask* taskB = iTasks.Add("TaskB", b);
    ASSERT_TRUE(iTasks.StartAll());
    struct Way
    {
        FrameTask* from;
        NL_NetAddress to;
        uint32_t type, source, destination, size;
    };
    const Way ways[] = {{taskA, b, 51001, 1, 2, 100}, {taskB, a, 51002, 2, 1, 1060}};
    for (const Way& way : ways) {
        Command(way.from, kSendFrame, way.to, way.size, way.type, way.source, way.destination);
        OseBaseMessage* got = ReceiveSignal(SysSig::NetDatagram);
        ASSERT_NE(got, nullptr) << way.type;
        EXPECT_EQ(got->messageLength, way.size);
        const MsgHead head = HeadOf(got);
        EXPECT_EQ(head.frameType, way.type);
        EXPECT_EQ(head.source, way.source);
        EXPECT_EQ(head.destination, way.destination);
        EXPECT_EQ(head.frameLength, way.size - 4);
        EXPECT_EQ(head.status, 0u);
        const auto* bytes = reinterpret_cast<const uint8_t*>(got);
        for (uint32_t i = MsgHead::kSize; i < way.size; ++i)
            ASSERT_EQ(bytes[i], BodyByte(i)) << i;
        Sys::FreeMsg(&got);
    }
}

TEST_F(NetPort, SendRawToAWholeMessagePortDeliversTheBlockUnchanged)
{
    FrameTask* sender = iTasks.Add("RawSender", At("127.0.12.60", 6010));
    iTasks.Add("RawReceiver", At("127.0.12.61", 10005));
    ASSERT_TRUE(iTasks.StartAll());
    Command(sender, kSendRaw, At("127.0.12.61", 10005), 200);
    OseBaseMessage* got = ReceiveSignal(kRawMessage);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->messageLength, 200u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(got);
    for (uint32_t i = sizeof(OseBaseMessage); i < 200; ++i)
        ASSERT_EQ(bytes[i], BodyByte(i)) << i;
    Sys::FreeMsg(&got);
}

// Frames shorter than their head or with a frame length other than what
// arrived are dropped before they reach the task's routing, and counted by
// their source: one log line for each source within the minute.
TEST_F(NetPort, FramesThatBreakTheHeadAreDroppedWithALineForEachSource)
{
    KO_LogMemorySink log;
    KO_LogSink* previous = KO_SetLogSink(&log);
    iTasks.Add("Checked", At("127.0.12.70", 6010));
    ASSERT_TRUE(iTasks.StartAll());
    PlainSocket peer(At("127.0.12.70", 7000));
    PlainSocket second(At("127.0.12.70", 7001));
    PlainSocket third(At("127.0.12.70", 7002));
    peer.SendTo(At("127.0.12.70", 6010), WireFrame(31, 31, 1));
    second.SendTo(At("127.0.12.70", 6010), WireFrame(40, 50, 2));
    third.SendTo(At("127.0.12.70", 6010), WireFrame(40, 32, 3));
    peer.SendTo(At("127.0.12.70", 6010), WireFrame(40, 50, 4));
    peer.SendTo(At("127.0.12.70", 6010), WireFrame(40, 40, 5));
    OseBaseMessage* got = ReceiveSignal(SysSig::NetDatagram);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(HeadOf(got).frameType, 5u);
    Sys::FreeMsg(&got);
    iTasks.StopAll();
    KO_SetLogSink(previous);
    std::vector<std::string> lines;
    for (const auto& line : log.Lines())
        lines.push_back(line.text + " " + line.detail);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Frame shorter than its head dropped, from 127.0.12.70:7000, length 31, "
                         "1 since the last line",
                         "Frame with a wrong frame length dropped, from 127.0.12.70:7001, length 40, "
                         "frame length 50, 1 since the last line",
                         "Frame with a wrong frame length dropped, from 127.0.12.70:7002, length 40, "
                         "frame length 32, 1 since the last line"}));
}

// Misuse by the sending code and a second instance on a taken address stop
// the process in order with the network layer's exit codes (low 8 bits).
TEST(NetPortDeathTest, MisuseAndATakenAddressStopWithTheirExitCodes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            NL_NetPort port;
            OseBaseMessage* block = MakeFrame(36, 1, 1, 1);
            port.SendToTimeout(At("127.0.12.80", 7000), &block, 36, -1);
        },
        testing::ExitedWithCode(NL_NetPort::kErrNotOpened & 0xFF), "");
    struct Case
    {
        uint32_t misuse;
        uint32_t length;
        int code;
    };
    const Case cases[] = {{1, 36, NL_NetPort::kErrNoBlock},
                          {2, 0, NL_NetPort::kErrBadLength},
                          {3, 40, NL_NetPort::kErrBadLength}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                Tasks tasks;
                FrameTask* task = tasks.Add("Misuse", At("127.0.12.81", 6010));
                tasks.StartAll();
                Command(task, kSendFrame, At("127.0.12.81", 7000), c.length, 1, 1, 1, 0, c.misuse);
                ReceiveSignal(kOpened);
                std::abort();
            },
            testing::ExitedWithCode(c.code & 0xFF), "")
            << c.misuse;
    }
    // Without SO_REUSEADDR a second bind of the same address and port fails:
    // the port is waited for, then the process ends naming it, with the
    // error as its status.
    EXPECT_EXIT(
        {
            Tasks tasks;
            tasks.Add("First", At("127.0.12.82", 6010));
            tasks.Add("Second", At("127.0.12.82", 6010));
            tasks.StartAll();
            std::this_thread::sleep_for(std::chrono::seconds(30));
            std::abort();
        },
        testing::ExitedWithCode(EADDRINUSE),
        "rilk: UDP port 127\\.0\\.12\\.82:6010: bind failed: Address already in use "
        "\\(still held after 10 s\\)");
}
