// The duplex pipe link against a real second process (tests/support
// pipe_peer): values and messages both ways, losses and reconnection, broken
// frames from a raw writer, destruction, the pipe folder's owner, and a
// flooding peer against a slow owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "KO_Log.h"
#include "PG_PadtMsg.h"
#include "PipePeerProcess.h"
#include "PipePeerProtocol.h"
#include "Sys.h"
#include "TestSupport.h"
#include "WB_DuplexPipe.h"
#include "WB_PipeSocket.h"
#include "WB_ThreadQueue.h"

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

TEST_F(DuplexPipeTest, ABatchArrivesAsItsFramesInOrderByteForByte)
{
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);

    // Sizes of a read answer without data, with a pool, and the largest
    // frame, so that the one write is longer than the pipe takes at once.
    const uint32_t sizes[] = {33, 433, 16, 65536, 433, 65536, 65536, 33};
    std::vector<WB_MsgPtr> batch;
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < std::size(sizes); ++i) {
        OseBaseMessage* block = PatternBlock(sizes[i], kMessageSig + i, false);
        expected.push_back(WithoutThreadIds(Hex(block, sizes[i])));
        batch.emplace_back(block);
    }
    EXPECT_EQ(link.SendBatch(batch), 0);
    EXPECT_TRUE(batch.empty());
    for (const std::string& frame : expected) {
        std::string line;
        ASSERT_TRUE(peer->Take("msg ", &line));
        EXPECT_EQ(WithoutThreadIds(line.substr(4)), frame);
    }
    // An empty batch writes nothing; the link goes on.
    EXPECT_EQ(link.SendBatch(batch), 0);
    EXPECT_EQ(link.SendValue(143101), 0);
    EXPECT_TRUE(peer->Take("value 143101"));
}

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
        std::vector<WB_MsgPtr> batch;
        batch.emplace_back(PatternBlock(64, kMessageSig, false));
        EXPECT_EQ(link.SendBatch(batch), -1);
        EXPECT_TRUE(batch.empty());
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

// A peer that stops reading (here: stopped by a signal) fills the pipe. The
// owner's send waits for room only as long as the link's write bound; then
// the link is lost as for a peer that went away: one disconnect signal, a
// log line that names the pipe and the bound, and the peer sees the loss
// once it runs again.
TEST_F(DuplexPipeTest, APeerThatStopsReadingLosesTheLinkOnceTheWriteBoundHasPassed)
{
    auto peer = StartPeer();
    WB_DuplexPipe link;
    ConnectToPeerServer(link, *peer);
    KO_LogMemorySink log;
    KO_LogSink* before = KO_SetLogSink(&log);
    ASSERT_EQ(kill(peer->Pid(), SIGSTOP), 0);

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    // The error of the send that failed, and how long it waited.
    auto sender = std::async(std::launch::async, [&] {
        for (;;) {
            OseBaseMessage* block = PatternBlock(WB_PIPE_BUFFER_SIZE, kMessageSig, false);
            const Clock::time_point start = Clock::now();
            const int error = link.Send(&block);
            if (error != 0 || stop.load())
                return std::make_pair(error, Clock::now() - start);
            ++frames;
        }
    });
    const auto bound = std::chrono::milliseconds(WB_DuplexPipe::MAX_WRITE_WAIT_MS);
    const bool ended = sender.wait_for(bound + std::chrono::seconds(10)) == std::future_status::ready;
    stop.store(true);
    ASSERT_EQ(kill(peer->Pid(), SIGCONT), 0);
    const auto [error, waited] = sender.get();
    KO_SetLogSink(before);
    ASSERT_TRUE(ended) << "a send into the full pipe still waited after "
                       << (bound + std::chrono::seconds(10)).count() << " ms";

    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_GE(waited, bound - std::chrono::milliseconds(50));
    EXPECT_LE(waited, bound + std::chrono::seconds(3));
    EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CLOSED);
    EXPECT_EQ(NextSignal(), kDisconnect);
    int lines = 0;
    for (const auto& line : log.Lines()) {
        if (line.text.find("Pipe write") == std::string::npos)
            continue;
        ++lines;
        EXPECT_EQ(line.category, KO_LogCategory::Error);
        EXPECT_NE(line.text.find(std::to_string(WB_DuplexPipe::MAX_WRITE_WAIT_MS) + " ms"), std::string::npos)
            << line.text;
        EXPECT_NE(line.detail.find("KO_PIPE_OPC_TO_RILK1"), std::string::npos) << line.detail;
    }
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(link.SendValue(1), WB_DuplexPipe::NOT_CONNECTED);
    // The peer reads what the pipe held, then finds the link gone.
    EXPECT_TRUE(peer->Take("disconnected"));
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

// Opening pipes over open ones is the owner's fault; the report names the
// condition as the link's reports always have.
TEST_F(DuplexPipeTest, OpeningALinkWhosePipesAreOpenStopsWithTheWriteHandleCondition)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool server : {true, false}) {
        SCOPED_TRACE(server ? "server" : "client");
        EXPECT_EXIT(
            {
                WB_DuplexPipe link;
                link.Attach(Sys::CurrentThreadId(), 0, 0);
                if (link.ServerCreate(kToPeer, kFromPeer) != 0)
                    _exit(7);
                if (server)
                    link.ServerCreate(kToPeer, kFromPeer);
                else
                    link.ClientOpen(kFromPeer, kToPeer);
                _exit(8);
            },
            ::testing::ExitedWithCode(1), "Condition: \\(iWritePipeHandle==\\(HANDLE\\)-1\\)");
    }
}

// A raw client of a link that the test thread serves: the link's read pipe
// is `toLink`, opened first, as a client does.
struct RawClient
{
    int writeFd = -1;
    int readFd = -1;
    ~RawClient()
    {
        WB_PipeCloseFd(writeFd);
        WB_PipeCloseFd(readFd);
    }
    bool Connect(const char* toLink, const char* fromLink)
    {
        std::string toPath;
        std::string fromPath;
        return WB_PipePath(toLink, toPath) == 0 && WB_PipePath(fromLink, fromPath) == 0 &&
               WB_PipeConnect(toPath, writeFd) == 0 && WB_PipeConnect(fromPath, readFd) == 0;
    }
};

TEST_F(DuplexPipeTest, ABlockWithLengthsThatCannotBeTrueIsPostedWithTrueOnesAndForwardsSoundly)
{
    WB_DuplexPipe link;
    link.Attach(iSelf, kConnect, kDisconnect);
    ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
    RawClient client;
    ASSERT_TRUE(client.Connect(kToPeer, kFromPeer));
    ASSERT_EQ(NextSignal(), kConnect);

    struct Row
    {
        const char* name;
        uint32_t kind;
        uint32_t messageLength;
        uint16_t hdlcLen;
    };
    const Row rows[] = {
        {"message length 0", WB_PIPE_KIND_MESSAGE, 0, 0},
        {"message length 15", WB_PIPE_KIND_MESSAGE, 15, 0},
        {"padt hdlcLen 0", WB_PIPE_KIND_PADT, 40, 0},
        {"padt hdlcLen 35", WB_PIPE_KIND_PADT, 40, 35},
        {"padt message length 15", WB_PIPE_KIND_PADT, 15, 40},
    };
    constexpr uint32_t kSize = 40;
    WB_PipeSocketSource back(client.readFd);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> body(kSize, 0x33);
        uint32_t sig = row.kind == WB_PIPE_KIND_PADT ? kPadtSig : kMessageSig;
        std::memcpy(body.data(), &sig, 4);
        std::memcpy(body.data() + 12, &row.messageLength, 4);
        if (row.kind == WB_PIPE_KIND_PADT)
            std::memcpy(body.data() + PG_PADT_HDLC_LEN_OFFSET, &row.hdlcLen, 2);
        WB_PipeHeader header;
        header.kind = row.kind;
        header.size = kSize;
        ASSERT_EQ(WB_PipeWriteFrame(client.writeFd, header, body.data(), body.size()), 0);

        OseBaseMessage* block = wbtest::ReceiveWithin();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->sig_no, sig);
        EXPECT_EQ(block->messageLength, kSize);
        // Forwarding the block sends the bytes that arrived.
        if (row.kind == WB_PIPE_KIND_PADT) {
            auto* padt = static_cast<PG_PadtMsg*>(block);
            EXPECT_EQ(padt->hdlcLen, kSize);
            EXPECT_EQ(link.SendPadtMsg(&padt), 0);
        } else {
            EXPECT_EQ(link.Send(&block), 0);
        }
        WB_PipeHeader forwarded;
        ASSERT_TRUE(back.ReadExact(&forwarded, sizeof forwarded));
        EXPECT_EQ(forwarded.kind, row.kind);
        EXPECT_EQ(forwarded.size, kSize);
        std::vector<uint8_t> again(forwarded.size);
        ASSERT_TRUE(back.ReadExact(again.data(), again.size()));
        EXPECT_EQ(again[kSize - 1], 0x33);
    }
    EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CONNECTED);
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

// A task's thread ends before its link object goes (a task confirms its
// shutdown and ends; the link is destroyed with the task later). Whatever the
// peer does meanwhile - connect, send frames, hang up - finds no owner to
// post to: it is dropped, and the process goes on.
TEST_F(DuplexPipeTest, AnOwnerWhoseThreadHasEndedGetsNothingAndTheProcessGoesOn)
{
    uint32_t endedOwner = 0;
    std::thread owner([&] { endedOwner = Sys::CurrentThreadId(); });
    owner.join();
    WB_DuplexPipe link;
    link.Attach(endedOwner, kConnect, kDisconnect);
    ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
    {
        RawClient client;
        ASSERT_TRUE(client.Connect(kToPeer, kFromPeer));
        std::vector<uint8_t> body(40, 0);
        std::memcpy(body.data(), &kMessageSig, 4);
        const uint32_t length = 40;
        std::memcpy(body.data() + 12, &length, 4);
        WB_PipeHeader header;
        header.kind = WB_PIPE_KIND_MESSAGE;
        header.size = 40;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(WB_PipeWriteFrame(client.writeFd, header, body.data(), body.size()), 0);
    }
    // The hang-up comes after the frames: once the link is closed it has read them all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (link.GetState() != WB_DuplexPipe::STATE_CLOSED && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CLOSED);
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

// rilk's programming task takes the programming messages of the pipe: a
// kind-3 frame goes to it, every other frame to the owner; without a
// receiver (or after it is cleared) the owner gets them all again.
TEST_F(DuplexPipeTest, ProgrammingMessagesGoToTheirOwnReceiver)
{
    std::promise<uint32_t> receiverId;
    std::promise<std::pair<uint32_t, uint32_t>> taken; // signal, sender
    std::thread receiver([&] {
        receiverId.set_value(Sys::CurrentThreadId());
        OseBaseMessage* msg = wbtest::ReceiveWithin();
        taken.set_value(msg ? std::make_pair(msg->sig_no, msg->sender) : std::make_pair(0u, 0u));
        Sys::FreeMsg(&msg);
    });
    WB_DuplexPipe link;
    link.Attach(iSelf, kConnect, kDisconnect);
    link.SetPadtReceiver(receiverId.get_future().get());
    ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
    RawClient client;
    ASSERT_TRUE(client.Connect(kToPeer, kFromPeer));
    ASSERT_EQ(NextSignal(), kConnect);

    auto write = [&](uint32_t kind, uint32_t sig) {
        std::vector<uint8_t> body(40, 0);
        const uint32_t length = 40;
        const uint16_t hdlcLen = 40;
        std::memcpy(body.data(), &sig, 4);
        std::memcpy(body.data() + 12, &length, 4);
        std::memcpy(body.data() + PG_PADT_HDLC_LEN_OFFSET, &hdlcLen, 2);
        WB_PipeHeader header;
        header.kind = kind;
        header.size = 40;
        ASSERT_EQ(WB_PipeWriteFrame(client.writeFd, header, body.data(), body.size()), 0);
    };
    write(WB_PIPE_KIND_PADT, 82200);
    write(WB_PIPE_KIND_MESSAGE, kMessageSig);
    OseBaseMessage* block = wbtest::ReceiveWithin();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->sig_no, kMessageSig);
    Sys::FreeMsg(&block);
    auto result = taken.get_future().get();
    receiver.join();
    EXPECT_EQ(result.first, 82200u);
    EXPECT_EQ(result.second, link.GetCycleThreadId());

    link.SetPadtReceiver(0);
    write(WB_PIPE_KIND_PADT, 82201);
    block = wbtest::ReceiveWithin();
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->sig_no, 82201u);
    Sys::FreeMsg(&block);
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

// The pipe folder and the lock files are the user's alone, or no pipe is
// made or opened there.
TEST_F(DuplexPipeTest, APipeFolderOrLockFileThatIsNotTheUsersAloneIsRefused)
{
    constexpr uid_t kOtherUser = 65534;
    struct Row
    {
        const char* name;
        bool otherOwnsFolder;
        mode_t folderMode;
        bool otherOwnsLock;
        mode_t lockMode; // 0: no lock file beforehand
        const char* logText;
    };
    const Row rows[] = {
        {"folder of another user", true, 0700, false, 0, "Pipe folder refused: another user owns it or may write to it,"},
        {"folder writable by all", false, 0777, false, 0, "Pipe folder refused: another user owns it or may write to it,"},
        {"folder writable by the group", false, 0770, false, 0, "Pipe folder refused: another user owns it or may write to it,"},
        {"lock file of another user", false, 0700, true, 0600, "Pipe lock file refused: another user owns it or may write to it,"},
        {"lock file writable by all", false, 0700, false, 0666, "Pipe lock file refused: another user owns it or may write to it,"},
    };
    KO_LogMemorySink log;
    KO_LogSink* before = KO_SetLogSink(&log);
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        log.Clear();
        std::string folder = iDir + "/case" + std::to_string(index++);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(chmod(folder.c_str(), row.folderMode), 0);
        // The server's read pipe (its second) has the lock file.
        std::string lock = folder + "/KO_PIPE_OPC_TO_RILK1.lock";
        if (row.lockMode != 0) {
            int fd = open(lock.c_str(), O_CREAT | O_WRONLY, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
            ASSERT_EQ(chmod(lock.c_str(), row.lockMode), 0);
        }
        if ((row.otherOwnsFolder && chown(folder.c_str(), kOtherUser, kOtherUser) != 0) ||
            (row.otherOwnsLock && chown(lock.c_str(), kOtherUser, kOtherUser) != 0)) {
            ADD_FAILURE() << "cannot give a file to another user; the test runs as root";
            continue;
        }
        setenv("KOVA_PIPE_DIR", folder.c_str(), 1);

        WB_DuplexPipe server;
        server.Attach(iSelf, kConnect, kDisconnect);
        EXPECT_EQ(server.ServerCreate(kToPeer, kFromPeer), EACCES);
        EXPECT_EQ(server.GetState(), WB_DuplexPipe::STATE_CLOSED);
        EXPECT_FALSE(std::filesystem::exists(folder + "/KO_PIPE_OPC_TO_RILK1"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/KO_PIPE_RILK_TO_OPC1"));
        // A client does not trust pipes in a folder that is not the user's.
        WB_DuplexPipe client;
        client.Attach(iSelf, kConnect, kDisconnect);
        EXPECT_EQ(client.ClientOpen(kFromPeer, kToPeer),
                  row.lockMode == 0 ? EACCES : WB_ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(client.GetState(), WB_DuplexPipe::STATE_CLOSED);

        bool logged = false;
        for (const KO_LogMemorySink::Line& line : log.Lines())
            logged = logged || (line.text == row.logText && line.detail.find(folder) == 0);
        EXPECT_TRUE(logged);
    }
    // A missing folder is made for the user alone, and used.
    std::string fresh = iDir + "/fresh";
    setenv("KOVA_PIPE_DIR", fresh.c_str(), 1);
    mode_t mask = umask(0);
    {
        WB_DuplexPipe server;
        server.Attach(iSelf, kConnect, kDisconnect);
        EXPECT_EQ(server.ServerCreate(kToPeer, kFromPeer), 0);
    }
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    KO_SetLogSink(before);
    EXPECT_EQ(wbtest::DrainQueue(), 0);
}

// The queue receipt that the link's back-pressure rests on: told once for
// every message that leaves the queue, however it leaves, and never before.
TEST(QueueReceiptTest, IsToldOnceForEachMessageThatLeavesItsQueue)
{
    struct Counter : WB_QueueReceipt
    {
        std::atomic<int> taken{0};
        std::atomic<intptr_t> lParams{0};
        void Taken(const WB_Msg& msg) override
        {
            ++taken;
            lParams += msg.lParam;
        }
    } receipt;
    const uint32_t kOwn = WB_WM_APP + 0x200;
    uint32_t self = Sys::CurrentThreadId();
    ASSERT_TRUE(WB_PostThreadMessage(self, kOwn, 0, 1, &receipt));
    const WB_Msg batch[] = {{kOwn, 0, 10}, {kOwn, 0, 100}};
    ASSERT_TRUE(WB_PostThreadMessages(self, batch, 2, &receipt));
    WB_Msg msg;
    ASSERT_TRUE(WB_PeekMessage(msg, kOwn, kOwn, false)); // a look takes nothing
    EXPECT_EQ(receipt.taken, 0);
    WB_GetMessage(msg, kOwn, kOwn);
    EXPECT_EQ(receipt.taken, 1);
    ASSERT_TRUE(WB_PeekMessage(msg, kOwn, kOwn, true));
    EXPECT_EQ(receipt.taken, 2);
    EXPECT_EQ(msg.lParam, 10);

    // Left in the queue of a thread that ends: told as the queue goes.
    std::thread other([&] {
        uint32_t id = Sys::CurrentThreadId();
        ASSERT_TRUE(WB_PostThreadMessage(id, kOwn, 0, 1000, &receipt));
    });
    other.join();
    EXPECT_EQ(receipt.taken, 3);
    EXPECT_EQ(receipt.lParams, 1 + 10 + 1000);
    ASSERT_TRUE(WB_PeekMessage(msg, kOwn, kOwn, true));
    EXPECT_EQ(receipt.taken, 4);
    EXPECT_FALSE(WB_PostThreadMessages(0, batch, 2, &receipt));
    EXPECT_EQ(receipt.taken, 4);
}

// A peer that writes as fast as it can into an owner that takes its frames
// slowly: each time the peer can write no more, the owner looks at what
// waits in its queue (and then takes it all). Without a bound the queue
// would hold the whole flood.
struct FloodCase
{
    uint32_t size;
    uint32_t frames;
};

class DuplexPipeFlood : public DuplexPipeTest, public ::testing::WithParamInterface<FloodCase>
{
};

TEST_P(DuplexPipeFlood, WaitsInThePipeWhileTheOwnerIsSlowAndLosesNothing)
{
    const FloodCase c = GetParam();
    WB_DuplexPipe link;
    link.Attach(iSelf, kConnect, kDisconnect);
    ASSERT_EQ(link.ServerCreate(kToPeer, kFromPeer), 0);
    RawClient client;
    ASSERT_TRUE(client.Connect(kToPeer, kFromPeer));
    ASSERT_EQ(NextSignal(), kConnect);
    ASSERT_EQ(fcntl(client.writeFd, F_SETFL, O_NONBLOCK), 0);

    std::mutex lock;
    std::condition_variable changed;
    uint32_t written = 0;
    bool stalled = false;
    std::thread flooder([&] {
        std::vector<uint8_t> frame(sizeof(WB_PipeHeader) + c.size, 0x44);
        WB_PipeHeader header;
        header.kind = WB_PIPE_KIND_MESSAGE;
        header.size = c.size;
        std::memcpy(frame.data(), &header, sizeof header);
        std::memcpy(frame.data() + 8 + 12, &c.size, 4); // messageLength
        for (uint32_t n = 0; n < c.frames; ++n) {
            std::memcpy(frame.data() + 8, &n, 4); // the signal number counts the frames
            size_t at = 0;
            while (at < frame.size()) {
                ssize_t sent = send(client.writeFd, frame.data() + at, frame.size() - at, MSG_NOSIGNAL);
                if (sent > 0) {
                    at += static_cast<size_t>(sent);
                    continue;
                }
                if (sent < 0 && errno != EAGAIN && errno != EINTR)
                    return;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    stalled = true;
                }
                changed.notify_all();
                pollfd wait{client.writeFd, POLLOUT, 0};
                poll(&wait, 1, -1);
                std::lock_guard<std::mutex> guard(lock);
                stalled = false;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                ++written;
            }
            changed.notify_all();
        }
    });

    const uint32_t bound =
        std::min<uint32_t>(WB_DuplexPipe::MAX_WAITING_FRAMES, WB_DuplexPipe::MAX_WAITING_BYTES / c.size + 1);
    uint32_t taken = 0;
    uint32_t mostWaiting = 0;
    uint32_t next = 0;
    bool inOrder = true;
    while (taken < c.frames) {
        {
            // The owner is slow: it only looks once the peer is stuck (it has
            // not got on for a while after a write that could not go on) or
            // done.
            std::unique_lock<std::mutex> guard(lock);
            for (;;) {
                if (written == c.frames)
                    break;
                uint32_t seen = written;
                bool moved = changed.wait_for(guard, std::chrono::milliseconds(50),
                                              [&] { return written != seen; });
                if (!moved && stalled)
                    break;
            }
        }
        // What is queued before a marker posted now is what the link had
        // posted and the owner not taken; the owner then takes all it finds.
        constexpr uint32_t kMarker = WB_WM_APP + 0x100;
        ASSERT_TRUE(WB_PostThreadMessage(iSelf, kMarker, 0, 0));
        uint32_t waiting = 0;
        bool beforeMarker = true;
        WB_Msg msg;
        while (WB_PeekMessage(msg, 0, 0xFFFFFFFFu, true)) {
            if (msg.message == kMarker) {
                beforeMarker = false;
                continue;
            }
            ASSERT_EQ(msg.message, WB_WM_MESSAGE);
            auto* block = reinterpret_cast<OseBaseMessage*>(msg.wParam);
            inOrder = inOrder && block->sig_no == next++ && block->messageLength == c.size;
            Sys::FreeMsg(&block);
            ++taken;
            if (beforeMarker)
                ++waiting;
        }
        mostWaiting = std::max(mostWaiting, waiting);
        bool allWritten;
        {
            std::lock_guard<std::mutex> guard(lock);
            allWritten = written == c.frames;
        }
        if (taken < c.frames && allWritten) {
            // The last frames are still on their way.
            OseBaseMessage* block = wbtest::ReceiveWithin();
            ASSERT_NE(block, nullptr);
            inOrder = inOrder && block->sig_no == next++;
            Sys::FreeMsg(&block);
            ++taken;
        }
    }
    flooder.join();
    EXPECT_EQ(taken, c.frames);
    EXPECT_TRUE(inOrder);
    EXPECT_GT(mostWaiting, 0u);
    EXPECT_LE(mostWaiting, bound) << "frames of " << c.size << " bytes";
    EXPECT_EQ(link.GetState(), WB_DuplexPipe::STATE_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DuplexPipeFlood,
                         ::testing::Values(FloodCase{65536, 512}, FloodCase{16, 4096}),
                         [](const auto& info) { return "Body" + std::to_string(info.param.size); });

struct BrokenFrame
{
    const char* name;
    uint32_t kind;
    uint32_t size;
    uint32_t bodyBytes; // written after the head
    const char* logText; // the receiver's log line, which names the head; null: none
};

const char kOversized[] = "Pipe frame head above 65536 bytes, link closed,";
const char kBadValue[] = "Pipe value frame not of 4 bytes, link closed,";
const char kMalformed[] = "Malformed pipe frame, link closed,";

class DuplexPipeBrokenFrames : public DuplexPipeTest, public ::testing::WithParamInterface<BrokenFrame>
{
};

// Whatever a peer writes, the receiver goes on: the link is lost once, with
// nothing posted, and the receiver can create its pipes again.
TEST_P(DuplexPipeBrokenFrames, CloseTheLinkOnceWithoutPostingAndTheReceiverGoesOn)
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
    if (!f.logText)
        WB_PipeCloseFd(writeFd); // the frame ends early

    EXPECT_TRUE(peer->Take("disconnected"));
    peer->Command("state");
    EXPECT_TRUE(peer->Take("state 1"));
    EXPECT_EQ(peer->CountUnread("msg"), 0);
    EXPECT_EQ(peer->CountUnread("value"), 0);
    EXPECT_EQ(peer->CountUnread("disconnected"), 0); // the loss is reported once
    if (f.logText) {
        std::string named = std::string(f.logText) + " kind " + std::to_string(f.kind) + ", size " +
                            std::to_string(f.size);
        std::string errors = PeerErrors(0);
        EXPECT_NE(errors.find(named), std::string::npos) << errors;
        EXPECT_EQ(errors.find("Assertation failed"), std::string::npos) << errors;
    }
    WB_PipeCloseFd(writeFd);
    WB_PipeCloseFd(readFd);

    // The owner opens the link again, and a sound client is served.
    peer->Command(std::string("server ") + kToPeer + " " + kFromPeer);
    ASSERT_TRUE(peer->Take("server 0"));
    WB_DuplexPipe link;
    link.Attach(iSelf, kConnect, kDisconnect);
    ASSERT_EQ(link.ClientOpen(kFromPeer, kToPeer), 0);
    EXPECT_EQ(NextSignal(), kConnect);
    EXPECT_TRUE(peer->Take("connected"));
    EXPECT_EQ(link.SendValue(143101), 0);
    EXPECT_TRUE(peer->Take("value 143101"));
}

INSTANTIATE_TEST_SUITE_P(
    Heads, DuplexPipeBrokenFrames,
    ::testing::Values(BrokenFrame{"SizeOneAboveTheLimit", 2, 65537, 0, kOversized},
                      BrokenFrame{"SizeWithTheTopBitSet", 2, 0x80000000u, 0, kOversized},
                      BrokenFrame{"SizeAllOnes", 3, 0xFFFFFFFFu, 0, kOversized},
                      BrokenFrame{"ValueOfEightBytes", 1, 8, 8, kBadValue},
                      BrokenFrame{"ValueOfNoBytes", 1, 0, 0, kBadValue},
                      BrokenFrame{"ValueWithTheTopBitSet", 1, 0x80000004u, 0, kOversized},
                      BrokenFrame{"MessageShorterThanItsHead", 2, 15, 15, kMalformed},
                      BrokenFrame{"PadtShorterThanItsFixedPart", 3, 35, 35, kMalformed},
                      BrokenFrame{"PadtLongerThanHdlcLenCanSay", 3, 65536, 0, kMalformed},
                      BrokenFrame{"UnknownKind", 9, 16, 16, kMalformed},
                      BrokenFrame{"BodyEndsEarly", 2, 100, 40, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A server that takes no connection (hung, or stopped) whose queue of
// connections is full: a connect ends after its limit with ETIMEDOUT and a
// log line, where it waited without end. In a child process, which the test
// ends should the connect never return.
TEST_F(DuplexPipeTest, AConnectToAServerThatTakesNoConnectionEndsAfterItsLimit)
{
    const std::string path = iDir + "/hung";
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0); // and never an accept
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        KO_LogMemorySink log;
        KO_SetLogSink(&log);
        // The queue takes what the server's backlog allows; then the limit.
        std::vector<int> fds;
        int error = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 8 && error == 0; ++i) {
            int fd = -1;
            error = WB_PipeConnect(path, fd);
            if (error == 0)
                fds.push_back(fd);
        }
        const auto took = std::chrono::steady_clock::now() - start;
        bool said = false;
        for (const auto& line : log.Lines())
            said = said || line.detail.find(path) != std::string::npos;
        const bool inTime = took < std::chrono::milliseconds(WB_PIPE_CONNECT_LIMIT_MS + 3000);
        _exit(error == ETIMEDOUT && !fds.empty() && said && inTime ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(listener);
    EXPECT_NE(done, 0) << "the connect never returned";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
