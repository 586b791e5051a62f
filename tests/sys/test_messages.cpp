// Sending and receiving message blocks on the calling thread's queue and
// between threads.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "Sys.h"
#include "Sys_Signals.h"
#include "WB_Thread.h"
#include "WB_ThreadQueue.h"
#include "../wb/TestSupport.h"

namespace {

using wbtest::ReceiveWithin;

struct PayloadMsg : OseBaseMessage
{
    uint32_t value;
};

// Each test starts and ends with an empty queue on the test thread.
class SysMessages : public testing::Test
{
protected:
    void SetUp() override { Drain(); }
    void TearDown() override { EXPECT_EQ(Drain(), 0) << "messages left in the queue"; }

    static int Drain() { return wbtest::DrainQueue(); }
};

TEST_F(SysMessages, SendToOneselfFillsTheIdWordsAndClearsThePointer)
{
    uint32_t self = Sys::CurrentThreadId();
    OseBaseMessage* msg = Sys::AllocMsg(24, 4711);
    OseBaseMessage* sent = msg;
    EXPECT_NE(Sys::Send(&msg, 4242, self), 0);
    EXPECT_EQ(msg, nullptr);

    OseBaseMessage* got = ReceiveWithin();
    ASSERT_EQ(got, sent) << "the block itself travels, not a copy";
    EXPECT_EQ(got->sig_no, 4711u);
    EXPECT_EQ(got->receiver, self);
    EXPECT_EQ(got->sender, 4242u);
    EXPECT_EQ(got->messageLength, 24u);
    Sys::FreeMsg(&got);
    EXPECT_EQ(got, nullptr);
}

TEST_F(SysMessages, DerivedMessageTypesSendAndFreeThroughTheirOwnPointer)
{
    auto* msg = reinterpret_cast<PayloadMsg*>(Sys::AllocMsg(sizeof(PayloadMsg), 5));
    msg->value = 99;
    Sys::Send(&msg, 1, Sys::CurrentThreadId());
    EXPECT_EQ(msg, nullptr);
    auto* got = reinterpret_cast<PayloadMsg*>(ReceiveWithin());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value, 99u);
    Sys::FreeMsg(&got);
    EXPECT_EQ(got, nullptr);
}

TEST_F(SysMessages, SelectionReturnsOnlyTheSelectedSignalAndFreesTheOthers)
{
    uint32_t self = Sys::CurrentThreadId();
    for (uint32_t sig : {7u, 101002u, SysSig::TaskStarted, 8u}) {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), sig);
        Sys::Send(&msg, self, self);
    }
    static const uint32_t kSelection[] = {1, SysSig::TaskStarted};
    OseBaseMessage* got = ReceiveWithin(kSelection);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, SysSig::TaskStarted);
    Sys::FreeMsg(&got);

    // The two before it were freed; the one after it is still there.
    got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, 8u);
    Sys::FreeMsg(&got);
}

// A deferring receive keeps every message it does not select, in order, for
// the thread's next receives; a selecting Receive treats the kept messages
// as if they had just arrived and frees those it does not select.
TEST_F(SysMessages, ADeferringReceiveKeepsTheOthersInOrderForTheNextReceives)
{
    const uint32_t self = Sys::CurrentThreadId();
    auto send = [self](std::initializer_list<uint32_t> signals) {
        for (uint32_t sig : signals) {
            OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), sig);
            Sys::Send(&msg, self, self);
        }
    };
    auto next = [](const uint32_t* selection, bool deferring) {
        OseBaseMessage* got = deferring ? Sys::ReceiveDeferring(selection) : ReceiveWithin(selection);
        uint32_t sig = got ? got->sig_no : 0;
        Sys::FreeMsg(&got);
        return sig;
    };
    static const uint32_t kNine[] = {1, 9}, kThree[] = {1, 3}, kTwo[] = {1, 2}, kFour[] = {1, 4};

    send({7, 8, 9, 10});
    EXPECT_EQ(next(kNine, true), 9u);
    EXPECT_TRUE(Sys::HasDeferred());
    EXPECT_EQ(next(nullptr, false), 7u);
    EXPECT_EQ(next(nullptr, false), 8u);
    EXPECT_FALSE(Sys::HasDeferred());
    EXPECT_EQ(next(nullptr, false), 10u);

    send({1, 2, 3, 4});
    EXPECT_EQ(next(kThree, true), 3u); // 1 and 2 kept
    EXPECT_EQ(next(kTwo, true), 2u);   // taken from the kept ones
    EXPECT_EQ(next(kFour, false), 4u); // 1 freed on the way, as if just arrived
    EXPECT_FALSE(Sys::HasDeferred());
}

TEST_F(SysMessages, ASelectionOfCountZeroAcceptsEverything)
{
    uint32_t self = Sys::CurrentThreadId();
    OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), 3);
    Sys::Send(&msg, self, self);
    static const uint32_t kNone[] = {0};
    OseBaseMessage* got = ReceiveWithin(kNone);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, 3u);
    Sys::FreeMsg(&got);
}

TEST_F(SysMessages, WindowTimerTickArrivesAsAHeadOnlyBlock)
{
    ASSERT_TRUE(WB_PostThreadMessage(Sys::CurrentThreadId(), WB_WM_TIMER, SysSig::TickWindowTimer, 0));
    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, SysSig::TickWindowTimer);
    EXPECT_EQ(got->messageLength, 16u);
    Sys::FreeMsg(&got);
}

TEST_F(SysMessages, QuitAndOtherMessagesDoNotEndReceive)
{
    uint32_t self = Sys::CurrentThreadId();
    ASSERT_TRUE(WB_PostThreadMessage(self, WB_WM_QUIT, 0, 0));
    ASSERT_TRUE(WB_PostThreadMessage(self, WB_WM_APP, 0, 0)); // in range, unknown
    OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), 12);
    Sys::Send(&msg, self, self);

    OseBaseMessage* got = ReceiveWithin();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->sig_no, 12u);
    Sys::FreeMsg(&got);
    // The quit message is outside the range that Receive takes: still queued.
    WB_Msg quit;
    EXPECT_TRUE(WB_PeekMessage(quit, WB_WM_QUIT, WB_WM_QUIT, true));
}

TEST_F(SysMessages, PingPongBetweenTwoThreadsKeepsOrderAndIds)
{
    std::promise<uint32_t> peerId;
    std::thread peer([&] {
        peerId.set_value(Sys::CurrentThreadId());
        for (int i = 0; i < 100; ++i) {
            OseBaseMessage* msg = Sys::Receive();
            msg->sig_no += 1;
            Sys::Send(&msg, Sys::CurrentThreadId(), msg->sender);
        }
    });
    uint32_t peerThread = peerId.get_future().get();
    uint32_t self = Sys::CurrentThreadId();
    for (uint32_t i = 0; i < 100; ++i) {
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), 1000 + 2 * i);
        Sys::Send(&msg, self, peerThread);
        OseBaseMessage* answer = ReceiveWithin();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->sig_no, 1001 + 2 * i);
        EXPECT_EQ(answer->sender, peerThread);
        EXPECT_EQ(answer->receiver, self);
        Sys::FreeMsg(&answer);
    }
    peer.join();
}

TEST_F(SysMessages, PostsToThreadsWithoutQueueFail)
{
    EXPECT_FALSE(WB_PostThreadMessage(0, WB_WM_MESSAGE, 0, 0));
    EXPECT_FALSE(WB_PostThreadMessage(0xFFFFFF00u, WB_WM_MESSAGE, 0, 0));
    uint32_t ended = 0;
    std::thread gone([&] { ended = Sys::CurrentThreadId(); });
    gone.join();
    EXPECT_NE(ended, 0u);
    EXPECT_FALSE(WB_PostThreadMessage(ended, WB_WM_MESSAGE, 0, 0));
}

TEST_F(SysMessages, BlocksLeftInAnEndedThreadsQueueAreFreed)
{
    // The leak checker of the test build reports a block that is not freed.
    std::promise<uint32_t> id;
    std::promise<void> posted;
    std::thread holder([&] {
        id.set_value(Sys::CurrentThreadId());
        posted.get_future().wait();
    });
    OseBaseMessage* msg = Sys::AllocMsg(64, 1);
    Sys::Send(&msg, 1, id.get_future().get());
    posted.set_value();
    holder.join();
}

// A thread that names itself the sender of a block and posts a message to
// `receiver` (none when it is 0).
struct Poster
{
    uint32_t receiver = 0;
    bool posted = false;

    static void Run(void* argument)
    {
        auto* poster = static_cast<Poster*>(argument);
        const uint32_t own = Sys::CurrentThreadId();
        if (poster->receiver == 0)
            return;
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), 1);
        Sys::Send(&msg, own, poster->receiver);
        poster->posted = WB_PostThreadMessage(poster->receiver, WB_WM_APP, 42, 0);
    }
};

// A process out of descriptors goes on with its messages: a thread that
// only posts (and names itself the sender) takes none, and one that waits
// without a wake-up event still takes its message. The child of the test
// may open no descriptor at all.
TEST(SysMessagesDeathTest, AProcessWithoutDescriptorsStillPostsAndReceives)
{
    testing::GTEST_FLAG(death_test_style) = "threadsafe";
    EXPECT_EXIT(
        {
            // The sanitizers' checks of dynamic types need descriptors of
            // their own: a poster's life, once before, lets them know the
            // types the child meets.
            Poster warmUp;
            WB_CreateThread(0, &Poster::Run, &warmUp).Wait();
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 0;
            setrlimit(RLIMIT_NOFILE, &limit);
            // The test's thread receives, a thread of its own posts.
            Poster poster;
            poster.receiver = Sys::CurrentThreadId();
            WB_ThreadHandle thread = WB_CreateThread(0, &Poster::Run, &poster);
            WB_Msg msg;
            WB_GetMessage(msg, WB_WM_APP, WB_WM_APP);
            thread.Wait();
            std::fprintf(stderr, "posted %d, taken %ju\n", poster.posted, static_cast<uintmax_t>(msg.wParam));
            std::_Exit(poster.posted && msg.wParam == 42 ? 0 : 1);
        },
        // Whether the receiving thread still had to make its wake-up event
        // (and says that it waits by polling) depends on what the build's
        // start-up did on that thread already: what counts is the message.
        testing::ExitedWithCode(0), "posted 1, taken 42");
}

TEST(SysTime, CountsPerMillisecondAreCachedAndMillisecondsAdvance)
{
    uint64_t counts = Sys::GetCountsPerMs();
    EXPECT_EQ(counts, 1000000u);
    EXPECT_EQ(Sys::GetCountsPerMs(), counts);
    uint64_t before = Sys::GetCounter();
    EXPECT_GE(Sys::GetCounter(), before);
    uint32_t ms = Sys::GetMilliseconds();
    EXPECT_LE(ms - static_cast<uint32_t>(before / counts), 1000u);
}

TEST(SysFindTaskByName, UnknownNameGivesFalseAndZero)
{
    uint32_t id = 5;
    EXPECT_FALSE(Sys::FindTaskByName("NoSuchTask", 0, id));
    EXPECT_EQ(id, 0u);
}

} // namespace
