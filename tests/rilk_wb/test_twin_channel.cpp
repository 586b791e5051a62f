// The twin pipes on their own: a twin that takes nothing (stopped) fills
// them, and a send gives up within the twin link's loss bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "KO_Log.h"
#include "NLH_HSRLinkHandler.h"
#include "PipePeerProcess.h"
#include "Sys.h"
#include "WB_HSRChannel.h"
#include "WB_PipeSocket.h"
#include "WB_ThreadQueue.h"

namespace fs = std::filesystem;

namespace {

// A link message of `size` bytes, its length at byte 26 as the link writes it.
OseBaseMessage* LinkBlock(uint16_t size)
{
    OseBaseMessage* block = Sys::AllocMsg(size, 80000);
    std::memcpy(reinterpret_cast<uint8_t*>(block) + 26, &size, sizeof size);
    return block;
}

// Instance 2's channel (the pipe server) in the test thread, and a pipe
// peer in the place of instance 1, connected. The peer is stopped by the
// test, as a twin that gets no processor or hangs.
TEST(TwinChannel, ASendToATwinThatTakesNothingGivesUpWithinTheLossBound)
{
    std::random_device random;
    const fs::path dir = fs::temp_directory_path() / ("kova-twin-channel-" + std::to_string(random()));
    fs::create_directories(dir);
    setenv("KOVA_PIPE_DIR", dir.c_str(), 1);
    {
        WB_HSRChannel channel;
        ASSERT_EQ(channel.Open(2, Sys::CurrentThreadId()), 0);
        PipePeerProcess peer((dir / "peer.err").string());
        ASSERT_TRUE(peer.Started());
        peer.Command(std::string("client ") + WB_HSRChannel::PIPE_2TO1 + " " + WB_HSRChannel::PIPE_1TO2);
        ASSERT_TRUE(peer.Take("client 0"));
        for (int i = 0; i < 10000 && !channel.IsConnected(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(channel.IsConnected());
        KO_LogMemorySink log;
        KO_LogSink* before = KO_SetLogSink(&log);
        ASSERT_EQ(kill(peer.Pid(), SIGSTOP), 0);

        // The pipe fills; the send that finds no more room waits on the raw
        // monotonic clock (a bounded poll in the pipe), so its wait is
        // measured on that clock too, with two seconds to spare for a
        // loaded machine: the bound of other pipes is five.
        using Clock = std::chrono::steady_clock;
        int error = 0;
        Clock::duration waited{};
        int sent = 0;
        for (; sent < 1000 && error == 0; ++sent) {
            OseBaseMessage* block = LinkBlock(60000);
            const Clock::time_point start = Clock::now();
            error = channel.Send(&block);
            waited = Clock::now() - start;
        }
        ASSERT_EQ(kill(peer.Pid(), SIGCONT), 0);
        KO_SetLogSink(before);

        const auto bound = std::chrono::milliseconds(NLH_HSRLinkHandler::LOSS_MS);
        EXPECT_EQ(error, ETIMEDOUT) << "after " << sent << " sends";
        EXPECT_GE(waited, std::chrono::milliseconds(WB_HSRChannel::WRITE_LIMIT_MS) - std::chrono::milliseconds(50));
        EXPECT_LE(waited, bound + std::chrono::seconds(2));
        EXPECT_FALSE(channel.IsConnected());
        // The link's task hears of it as of any lost pipe (what earlier
        // tests left in the thread's queue is passed over).
        bool lost = false;
        while (!lost && WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, 10000)) {
            OseBaseMessage* msg = Sys::Receive();
            lost = msg->sig_no == WB_HSRChannel::DISCONNECT_SIGNAL;
            Sys::FreeMsg(&msg);
        }
        EXPECT_TRUE(lost);
        int lines = 0;
        for (const auto& line : log.Lines()) {
            if (line.text.find("Pipe write") == std::string::npos)
                continue;
            ++lines;
            EXPECT_EQ(line.text, "Pipe write not done within " + std::to_string(WB_HSRChannel::WRITE_LIMIT_MS) +
                                     " ms, link closed,");
            EXPECT_NE(line.detail.find("KO_PIPE_BG2TOBG1"), std::string::npos) << line.detail;
        }
        EXPECT_EQ(lines, 1);
        channel.Close();
    }
    unsetenv("KOVA_PIPE_DIR");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// Instance 1 opens the pipes on its first send. A twin whose pipe server
// takes no connection (stopped or hung, its queue of connections full)
// fails that open within the loss bound too, not after the five seconds of
// other pipes' connects.
TEST(TwinChannel, AnOpenToATwinThatTakesNoConnectionGivesUpWithinTheLossBound)
{
    std::random_device random;
    const fs::path dir = fs::temp_directory_path() / ("kova-twin-open-" + std::to_string(random()));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    setenv("KOVA_PIPE_DIR", dir.c_str(), 1);
    std::string path;
    ASSERT_EQ(WB_PipePath(WB_HSRChannel::PIPE_1TO2, path), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0); // and never an accept
    // The server's queue filled by others first.
    std::vector<int> queued;
    for (int i = 0; i < 64; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
    }
    {
        WB_HSRChannel channel;
        ASSERT_EQ(channel.Open(1, Sys::CurrentThreadId()), 0);
        KO_LogMemorySink log;
        KO_LogSink* before = KO_SetLogSink(&log);
        // The connect's wait is on the raw monotonic clock, as the write's.
        using Clock = std::chrono::steady_clock;
        OseBaseMessage* block = LinkBlock(100);
        const Clock::time_point start = Clock::now();
        const int error = channel.Send(&block);
        const Clock::duration waited = Clock::now() - start;
        KO_SetLogSink(before);
        EXPECT_EQ(error, WB_DuplexPipe::NOT_CONNECTED);
        EXPECT_EQ(block, nullptr);
        EXPECT_LE(waited, std::chrono::milliseconds(NLH_HSRLinkHandler::LOSS_MS) + std::chrono::seconds(2));
        int lines = 0;
        for (const auto& line : log.Lines()) {
            if (line.text.find("Pipe connect") == std::string::npos)
                continue;
            ++lines;
            EXPECT_EQ(line.text, "Pipe connect not done within " + std::to_string(WB_HSRChannel::WRITE_LIMIT_MS) +
                                     " ms, the server takes no connection:");
            EXPECT_EQ(line.detail, path);
        }
        EXPECT_EQ(lines, 1);
        channel.Close();
    }
    for (int fd : queued)
        close(fd);
    close(listener);
    unsetenv("KOVA_PIPE_DIR");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

} // namespace
