// The twin pipes on their own: a twin that takes nothing (stopped) fills
// them, and a send gives up within the twin link's loss bound.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "KO_Log.h"
#include "NLH_HSRLinkHandler.h"
#include "PipePeerProcess.h"
#include "Sys.h"
#include "WB_HSRChannel.h"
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

} // namespace
