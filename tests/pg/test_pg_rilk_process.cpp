// A programming tool against a real rilk process: the tool peer
// (tests/support/PG_ToolPeer.h) on a task of this process, rilk as a child
// with a pipe folder of its own, UDP on loopback addresses of this test.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "ChildProgram.h"
#include "KOE_PadtMsg.h"
#include "PG_Msg.h"
#include "PG_TestSupport.h"
#include "PG_ToolPeer.h"
#include "Sys_Signals.h"
#include "WB_TaskManager.h"
#include "WB_ThreadQueue.h"

namespace {

constexpr uint32_t kRilk = 0x7F002901; // 127.0.41.1, bus 1
constexpr uint32_t kTool = 0x7F002903;
constexpr uint16_t kToolPort = 7101;
constexpr uint32_t kToolPid = 0x51;

class PgRilkProcess : public testing::Test
{
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(iRilk.Dir() / "pipes");
        ASSERT_TRUE(iRilk.Spawn(KOVA_RILK_PATH, {"127.0.41.1", "127.0.41.2", "1"},
                                {"KOVA_PIPE_DIR=" + (iRilk.Dir() / "pipes").string()}));
        WB_TaskManager::AddTask(TOM_String("ToolPeer"), &iTool, &iToolId, 0, 0x4000, true);
        WB_TaskManager::Start();
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), iToolId);
        ASSERT_NE(Next(10000, SysSig::InitConfirm), nullptr);
    }
    void TearDown() override
    {
        Sys::FreeMsg(&iLast);
        pgtest::Sinks().StopAll();
        iRilk.Kill();
    }

    // The next message from the tool with `signal` within `ms`; others are
    // dropped. Null when none came.
    OseBaseMessage* Next(uint32_t ms, uint32_t signal)
    {
        Sys::FreeMsg(&iLast);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return nullptr;
            if (!Sys::HasDeferred() &&
                !WB_WaitMessage(WB_WM_MESSAGE, WB_WM_MESSAGE, static_cast<uint32_t>(left.count())))
                return nullptr;
            OseBaseMessage* msg = Sys::Receive();
            if (msg->sig_no == signal) {
                iLast = msg;
                return msg;
            }
            Sys::FreeMsg(&msg);
        }
    }
    void FromTool(OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), iToolId); }
    const PG_PadtMsg& Last() const { return *static_cast<const PG_PadtMsg*>(iLast); }

    childtest::ChildProgram iRilk{"kova-rilk-"};
    PG_ToolPeer iTool{kTool, kToolPort, kRilk, Sys::CurrentThreadId()};
    uint32_t iToolId = 0;
    OseBaseMessage* iLast = nullptr;
};

// The tool opens a connection over UDP: the open travels without a link,
// the link opens from rilk's side, the open answer comes over it; a second
// open is refused without a link; the configuration start is asked of the
// real master control; the link's close ends the connection.
TEST_F(PgRilkProcess, AToolOpensAConnectionAndStartsAConfiguration)
{
    // rilk opens its ports in its start-up: the tool asks until it answers.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool opened = false;
    while (!opened && std::chrono::steady_clock::now() < deadline) {
        OseBaseMessage* open = PG_ToolPeer::Request(PG_Padt::Open, kToolPid, kToolPort, 40,
                                                    PG_LinkCmd::Unlinked);
        PG_WriteConfMsgId(open, kTool);
        FromTool(open);
        opened = Next(500, PG_MgrSig::LinkOpened) != nullptr;
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(Last().remotePid, kToolPid + 1);
    EXPECT_EQ(Last().requestTag, kToolPort);
    const uint32_t link = Last().remotePid;

    OseBaseMessage* again = PG_ToolPeer::Request(PG_Padt::Open, kToolPid + 7, kToolPort, 40,
                                                 PG_LinkCmd::Unlinked);
    PG_WriteConfMsgId(again, kTool);
    FromTool(again);
    ASSERT_NE(Next(10000, PG_Padt::OpenNok), nullptr);
    EXPECT_EQ(Last().command, PG_LinkCmd::OpenNokSent);
    EXPECT_EQ(Last().remotePid, kToolPid + 7);

    // Master control grants the start once it stands in level 1.
    bool started = false;
    while (!started && std::chrono::steady_clock::now() < deadline) {
        FromTool(PG_ToolPeer::Request(PG_Padt::ConfigurStart, link, kToolPort));
        started = Next(2000, PG_Padt::ConfigurStarted) != nullptr;
    }
    ASSERT_TRUE(started);
    EXPECT_EQ(Last().requestTag, kToolPort);

    // A record for the data dictionary, as vantor's codec writes it, is
    // taken by the real data-dictionary task.
    OseBaseMessage* record = KOE_Encode(DD_SetMemSize{4, 32, 256}).release();
    auto* padt = static_cast<PG_PadtMsg*>(record);
    padt->remotePid = link;
    padt->command = 1;
    padt->routeFlags = PG_Route::Local;
    padt->requestTag = kToolPort;
    FromTool(record);
    ASSERT_NE(Next(10000, PG_Padt::ConfOk), nullptr);
    EXPECT_EQ(Last().requestTag, kToolPort);
    EXPECT_TRUE(iRilk.Running());
    // The store of the end (82004 -> 82012) waits for the KK control
    // task's store answer, which rilk's task table does not hold yet.
}

} // namespace
