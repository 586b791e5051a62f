// The duplex pipe link against a real second process (tests/support
// pipe_peer): values and messages both ways, losses and reconnection, broken
// frames from a raw writer, and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "PG_PadtMsg.h"
#include "PipePeerProcess.h"
#include "PipePeerProtocol.h"
#include "Sys.h"
#include "TestSupport.h"
#include "WB_DuplexPipe.h"
#include "WB_PipeSocket.h"

namespace {

constexpr uint32_t kConnect = 142111;
constexpr uint32_t kDisconnect = 142118;
constexpr uint32_t kMessageSig = 142500;
constexpr uint32_t kPadtSig = 20001; // the peer reads hdlcLen for this range

const char kToPeer[] = "\\\\.\\pipe\\KO_PIPE_OPC_TO_RILK1";
const char kFromPeer[] = "\\\\.\\pipe\\KO_PIPE_RILK_TO_OPC1";

// A block of `size` bytes with a pattern after the head.
OseBaseMessage* PatternBlock(uint32_t size, uint32_t sig, bool padt)
{
    OseBaseMessage* block = Sys::AllocMsg(size, sig);
    auto* bytes = reinterpret_cast<uint8_t*>(block);
    for (uint32_t i = sizeof(OseBaseMessage); i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    if (padt)
        static_cast<PG_PadtMsg*>(block)->hdlcLen = static_cast<uint16_t>(size);
    return block;
}

std::string Hex(const void* block, size_t size)
{
    return PipePeer::ToHex(static_cast<const uint8_t*>(block), size);
}

// The words a receiver overwrites (receiver and sender thread ids) left out.
std::string WithoutThreadIds(const std::string& hex)
{
    return hex.size() < 24 ? hex : hex.substr(0, 8) + hex.substr(24);
}

// The link's answer-cycle threads of this process, found by their name (a
// sanitizer may run threads of its own beside them).
int CountThreads()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "KoPipeCycle")
            ++count;
    }
    return count;
}

class DuplexPipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = ::testing::TempDir() + "kova-pipe-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        iDir = pattern;
        setenv("KOVA_PIPE_DIR", iDir.c_str(), 1);
        wbtest::DrainQueue();
        iSelf = Sys::CurrentThreadId();
    }

    void TearDown() override
    {
        wbtest::DrainQueue();
        std::filesystem::remove_all(iDir);
    }

    std::unique_ptr<PipePeerProcess> StartPeer()
    {
        auto peer = std::make_unique<PipePeerProcess>(iDir + "/peer" + std::to_string(iPeers++) + ".err");
        EXPECT_TRUE(peer->Started());
        return peer;
    }

    std::string PeerErrors(int index) const
    {
        std::ifstream in(iDir + "/peer" + std::to_string(index) + ".err");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The next signal posted to the test thread, freed; 0 when none came.
    uint32_t NextSignal()
    {
        OseBaseMessage* msg = wbtest::ReceiveWithin();
        if (!msg)
            return 0;
        uint32_t sig = msg->sig_no;
        Sys::FreeMsg(&msg);
        return sig;
    }

    // Peer as server, `link` as client: connected on both sides.
    void ConnectToPeerServer(WB_DuplexPipe& link, PipePeerProcess& peer, bool attach = true)
    {
        peer.Command(std::string("server ") + kToPeer + " " + kFromPeer);
        ASSERT_TRUE(peer.Take("server 0"));
        if (attach)
            link.Attach(iSelf, kConnect, kDisconnect);
        ASSERT_EQ(link.ClientOpen(kFromPeer, kToPeer), 0);
        EXPECT_EQ(NextSignal(), kConnect);
        EXPECT_TRUE(peer.Take("connected"));
        EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CONNECTED);
    }

    std::string iDir;
    uint32_t iSelf = 0;
    int iPeers = 0;
};

TEST_F(DuplexPipeTest, SendValueArrivesAsASixteenByteMessageWithTheValueBothWays)
{
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);

    EXPECT_EQ(link.SendValue(143101), 0);
    EXPECT_TRUE(peer->Take("value 143101"));

    peer->Command("value 143101");
    OseBaseMessage* msg = wbtest::ReceiveWithin();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->sig_no, 143101u);
    EXPECT_EQ(msg->messageLength, 4u);
    EXPECT_EQ(msg->receiver, iSelf);
    EXPECT_EQ(Hex(msg, sizeof(OseBaseMessage)).size(), 32u); // the whole head is there to read
    Sys::FreeMsg(&msg);
}

struct FrameCase
{
    uint32_t size;
    bool padt;
};

class DuplexPipeFrames : public DuplexPipeTest, public ::testing::WithParamInterface<FrameCase>
{
};

TEST_P(DuplexPipeFrames, ArriveByteForByteBothWays)
{
    const FrameCase c = GetParam();
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);
    uint32_t sig = c.padt ? kPadtSig : kMessageSig;

    // To the peer.
    OseBaseMessage* block = PatternBlock(c.size, sig, c.padt);
    std::string expected = WithoutThreadIds(Hex(block, c.size));
    int rc;
    if (c.padt) {
        auto* padt = static_cast<PG_PadtMsg*>(block);
        block = nullptr;
        rc = link.SendPadtMsg(&padt);
        EXPECT_EQ(padt, nullptr);
    } else {
        rc = link.Send(&block);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(block, nullptr);
    std::string line;
    ASSERT_TRUE(peer->Take("msg ", &line));
    EXPECT_EQ(WithoutThreadIds(line.substr(4)), expected);

    // From the peer.
    OseBaseMessage* original = PatternBlock(c.size, sig, c.padt);
    peer->Command(std::string(c.padt ? "padt " : "send ") + Hex(original, c.size));
    EXPECT_TRUE(peer->Take("sent 0"));
    OseBaseMessage* received = wbtest::ReceiveWithin();
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(WithoutThreadIds(Hex(received, c.size)), WithoutThreadIds(Hex(original, c.size)));
    EXPECT_EQ(received->receiver, iSelf);
    Sys::FreeMsg(&received);
    Sys::FreeMsg(&original);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DuplexPipeFrames,
                         ::testing::Values(FrameCase{16, false}, FrameCase{1024, false},
                                           FrameCase{65536, false}, FrameCase{36, true},
                                           FrameCase{65535, true}),
                         [](const auto& info) {
                             return std::string(info.param.padt ? "Padt" : "Message") +
                                    std::to_string(info.param.size);
                         });

TEST_F(DuplexPipeTest, SendingWhileNotConnectedReturnsMinusOneAndFreesTheMessage)
{
    struct Row
    {
        const char* name;
        uint32_t state;
    };
    for (const Row& row : {Row{"new", WB_DuplexPipe::STATE_NEW}, Row{"closed", WB_DuplexPipe::STATE_CLOSED},
                           Row{"waiting", WB_DuplexPipe::STATE_WAITING}}) {
        SCOPED_TRACE(row.name);
        WB_DuplexPipe link;
        link.Attach(iSelf, kConnect, kDisconnect);
        if (row.state == WB_DuplexPipe::STATE_CLOSED) {
            EXPECT_NE(link.ClientOpen(kFromPeer, kToPeer), 0);
        }
        if (row.state == WB_DuplexPipe::STATE_WAITING) {
            ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
        }
        ASSERT_EQ(link.GetState(), row.state);

        OseBaseMessage* msg = PatternBlock(64, kMessageSig, false);
        EXPECT_EQ(link.Send(&msg), -1);
        EXPECT_EQ(msg, nullptr);
        auto* padt = static_cast<PG_PadtMsg*>(PatternBlock(40, kPadtSig, true));
        EXPECT_EQ(link.SendPadtMsg(&padt), -1);
        EXPECT_EQ(padt, nullptr);
        OseBaseMessage* raw = PatternBlock(40, kMessageSig, true);
        EXPECT_EQ(link.SendRawMsg(&raw), -1);
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(link.SendValue(1), -1);
    }
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

TEST_F(DuplexPipeTest, ClientOpenWithoutAServerFailsWithNotFoundAndStaysClosed)
{
    // No server ever, and a server that was killed while it waited.
    for (bool staleServer : {false, true}) {
        SCOPED_TRACE(staleServer ? "stale" : "none");
        if (staleServer) {
            auto peer = StartPeer();
            peer->Command(std::string("server ") + kToPeer + " " + kFromPeer);
            ASSERT_TRUE(peer->Take("server 0"));
            peer->Kill();
            ASSERT_TRUE(std::filesystem::exists(iDir + "/KO_PIPE_OPC_TO_RILK1"));
        }
        WB_DuplexPipe link;
        link.Attach(iSelf, kConnect, kDisconnect);
        EXPECT_EQ(link.ClientOpen(kFromPeer, kToPeer), WB_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CLOSED);
        EXPECT_EQ(link.SendValue(5), -1);
    }
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

TEST_F(DuplexPipeTest, KillingThePeerServerGivesOneDisconnectAndANewOpenConnectsAgain)
{
    WB_DuplexPipe link;
    {
        auto peer = StartPeer();
        ConnectToPeerServer(link, *peer);
        peer->Kill();
        EXPECT_EQ(NextSignal(), kDisconnect);
        EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CLOSED);
        EXPECT_EQ(link.SendValue(1), -1);
    }
    auto peer = StartPeer();
    ConnectToPeerServer(link, *peer, false); // the next signal after the loss is the connect
    EXPECT_EQ(link.SendValue(77), 0);
    EXPECT_TRUE(peer->Take("value 77"));
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

TEST_F(DuplexPipeTest, KillingThePeerClientGivesOneDisconnectAndTheServerCanWaitAgain)
{
    WB_DuplexPipe link;
    link.Attach(iSelf, kConnect, kDisconnect);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
        EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_WAITING);
        auto peer = StartPeer();
        peer->Command(std::string("client ") + kFromPeer + " " + kToPeer);
        EXPECT_TRUE(peer->Take("client 0"));
        EXPECT_EQ(NextSignal(), kConnect);
        EXPECT_TRUE(peer->Take("connected"));
        // The name is given up while the client is served: no second client.
        WB_DuplexPipe second;
        EXPECT_EQ(second.ClientOpen(kFromPeer, kToPeer), WB_ERROR_FILE_NOT_FOUND);

        peer->Kill();
        EXPECT_EQ(NextSignal(), kDisconnect);
        EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CLOSED);
    }
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

TEST_F(DuplexPipeTest, CloseReportsTheLossOnceOnBothSides)
{
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);
    link.Close(true);
    link.Close(true);
    EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CLOSED);
    EXPECT_EQ(NextSignal(), kDisconnect);
    EXPECT_TRUE(peer->Take("disconnected"));
    peer->Command("state");
    EXPECT_TRUE(peer->Take("state 1"));
    EXPECT_EQ(peer->CountUnread("disconnected"), 0);
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

TEST_F(DuplexPipeTest, ASecondServerOfTheSameNameIsRefused)
{
    WB_DuplexPipe first;
    first.Attach(iSelf, kConnect, kDisconnect);
    ASSERT_EQ(first.ServerCreate(kToPeer, kFromPeer), 0);
    WB_DuplexPipe second;
    second.Attach(iSelf, kConnect, kDisconnect);
    EXPECT_EQ(second.ServerCreate(kToPeer, kFromPeer), EADDRINUSE);
    EXPECT_EQ(second.GetState(), WB_DuplexPipe::STATE_CLOSED);
    // The first server still takes its client.
    auto peer = StartPeer();
    peer->Command(std::string("client ") + kFromPeer + " " + kToPeer);
    EXPECT_TRUE(peer->Take("client 0"));
    EXPECT_EQ(NextSignal(), kConnect);
}

TEST_F(DuplexPipeTest, DestroyingALinkPostsNothingAfterwardsAndLeavesNoThread)
{
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected client" : "waiting server");
        int threadsBefore = CountThreads();
        auto peer = StartPeer();
        {
            WB_DuplexPipe link;
            if (connected) {
                ConnectToPeerServer(link, *peer);
            } else {
                link.Attach(iSelf, kConnect, kDisconnect);
                ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
            }
            EXPECT_EQ(CountThreads(), threadsBefore + 1);
        }
        if (connected) {
            EXPECT_TRUE(peer->Take("disconnected"));
        }
        EXPECT_EQ(wbtest::DrainQueue(), 0);
        // The cycle has been joined; the kernel drops the task entry just after.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (CountThreads() != threadsBefore && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        EXPECT_EQ(CountThreads(), threadsBefore);
        EXPECT_FALSE(std::filesystem::exists(iDir + "/KO_PIPE_OPC_TO_RILK1"));
    }
}

TEST_F(DuplexPipeTest, SendRawMsgSendsTheLengthAtByte26AndRefusesBadLengths)
{
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);

    struct Row
    {
        uint16_t length; // at byte 26
        int rc;
    };
    // A 40-byte block; its messageLength (40) claims more than the 30 sent,
    // so the receiver cuts it to 30.
    for (const Row& row : {Row{15, EINVAL}, Row{41, EINVAL}, Row{30, 0}}) {
        SCOPED_TRACE(row.length);
        OseBaseMessage* raw = PatternBlock(40, kMessageSig, false);
        std::memcpy(reinterpret_cast<uint8_t*>(raw) + PG_PADT_HDLC_LEN_OFFSET, &row.length, 2);
        std::string sent = Hex(raw, 30);
        EXPECT_EQ(link.SendRawMsg(&raw), row.rc);
        EXPECT_EQ(raw, nullptr);
        EXPECT_EQ(link.SendValue(9), 0);
        std::string line;
        ASSERT_TRUE(peer->Take("", &line));
        if (row.rc == 0) {
            uint32_t cut = 30;
            std::string expected = sent.substr(0, 24) + Hex(&cut, 4) + sent.substr(32);
            EXPECT_EQ(WithoutThreadIds(line.substr(4)), WithoutThreadIds(expected));
            ASSERT_TRUE(peer->Take("", &line));
        }
        EXPECT_EQ(line, "value 9");
    }
}

TEST_F(DuplexPipeTest, AMessageAboveTheLargestBodyIsNotSentAndTheLinkStays)
{
    // The other side would stop on such a head, so it never leaves.
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);
    OseBaseMessage* big = PatternBlock(WB_PIPE_BUFFER_SIZE + 1, kMessageSig, false);
    EXPECT_EQ(link.Send(&big), EMSGSIZE);
    EXPECT_EQ(big, nullptr);
    EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CONNECTED);
    EXPECT_EQ(link.SendValue(11), 0);
    std::string line;
    ASSERT_TRUE(peer->Take("", &line));
    EXPECT_EQ(line, "value 11");
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

struct BrokenFrame
{
    const char* name;
    uint32_t kind;
    uint32_t size;
    uint32_t bodyBytes; // written after the head
    bool stops;         // the receiving process stops with the assertion report
    const char* condition; // its condition text
};

const char kOversized[] = "static_cast<sdword>(header_r.size) <= WB_PIPE_BUFFER_SIZE";

class DuplexPipeBrokenFrames : public DuplexPipeTest, public ::testing::WithParamInterface<BrokenFrame>
{
};

TEST_P(DuplexPipeBrokenFrames, StopTheReceiverOrCloseTheLinkWithoutPosting)
{
    const BrokenFrame f = GetParam();
    auto peer = StartPeer();
    peer->Command(std::string("server ") + kToPeer + " " + kFromPeer);
    ASSERT_TRUE(peer->Take("server 0"));

    // A raw writer in the client's place: write pipe first, then read pipe.
    std::string toPeer;
    std::string fromPeer;
    ASSERT_EQ(WB_PipePath(kToPeer, toPeer), 0);
    ASSERT_EQ(WB_PipePath(kFromPeer, fromPeer), 0);
    int writeFd = -1;
    int readFd = -1;
    ASSERT_EQ(WB_PipeConnect(toPeer, writeFd), 0);
    ASSERT_EQ(WB_PipeConnect(fromPeer, readFd), 0);
    ASSERT_TRUE(peer->Take("connected"));

    std::vector<uint8_t> body(f.bodyBytes, 0x5A);
    WB_PipeHeader header;
    header.kind = f.kind;
    header.size = f.size;
    EXPECT_EQ(WB_PipeWriteFrame(writeFd, header, body.data(), body.size()), 0);
    if (f.bodyBytes < f.size && !f.stops)
        WB_PipeCloseFd(writeFd); // the frame ends early

    if (f.stops) {
        int status = peer->WaitExit();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        std::string errors = PeerErrors(0);
        EXPECT_NE(errors.find("Assertation failed"), std::string::npos) << errors;
        EXPECT_NE(errors.find("WB_DuplexPipe::HandleFrame(.)"), std::string::npos) << errors;
        EXPECT_NE(errors.find(std::string("Condition: (") + f.condition + ")"), std::string::npos)
            << errors;
    } else {
        EXPECT_TRUE(peer->Take("disconnected"));
        peer->Command("state");
        EXPECT_TRUE(peer->Take("state 1"));
        EXPECT_EQ(peer->CountUnread("msg"), 0);
        EXPECT_EQ(peer->CountUnread("value"), 0);
        EXPECT_EQ(peer->CountUnread("disconnected"), 0); // the loss is reported once
    }
    WB_PipeCloseFd(writeFd);
    WB_PipeCloseFd(readFd);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, DuplexPipeBrokenFrames,
    ::testing::Values(BrokenFrame{"SizeOneAboveTheLimit", 2, 65537, 0, true, kOversized},
                      BrokenFrame{"SizeWithTheTopBitSet", 2, 0x80000000u, 0, true, kOversized},
                      BrokenFrame{"SizeAllOnes", 3, 0xFFFFFFFFu, 0, true, kOversized},
                      BrokenFrame{"ValueOfEightBytes", 1, 8, 8, true, "header.size==sizeof(udword)"},
                      BrokenFrame{"MessageShorterThanItsHead", 2, 15, 15, false, ""},
                      BrokenFrame{"PadtShorterThanItsFixedPart", 3, 35, 35, false, ""},
                      BrokenFrame{"UnknownKind", 9, 16, 16, false, ""},
                      BrokenFrame{"BodyEndsEarly", 2, 100, 40, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
