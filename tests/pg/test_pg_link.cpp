// The programming link: its frame decoder, and the link task between the
// real programming task (with the component fakes) and a programming tool
// over UDP on loopback (tests/support/PG_ToolPeer.h). The link's timers run
// on the driven clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PG_DownloadFixture.h"
#include "PG_Link.h"
#include "PG_ToolPeer.h"
#include "WB_IpAddress.h"
#include "NL_LinkMsg.h"
#include "NL_NetAddress.h"
#include "WB_NetSocket.h"
#include "WB_SocketNotify.h"

using namespace pgtest;

namespace {

// --- The frame decoder ---

std::vector<uint8_t> FrameBlock(uint32_t signal, uint16_t command, uint16_t declared,
                                uint32_t bodyBytes)
{
    std::vector<uint8_t> block(PG_LinkFrame::MIN_BLOCK + bodyBytes, 0);
    auto putBe = [&](size_t at, uint32_t value, int width) {
        for (int i = width - 1; i >= 0; --i, value >>= 8)
            block[at + i] = static_cast<uint8_t>(value);
    };
    putBe(36, signal, 4);
    putBe(40, 0x1234, 4);
    putBe(48, command, 2);
    putBe(50, declared, 2);
    for (uint32_t i = 0; i < bodyBytes; ++i)
        block[52 + i] = static_cast<uint8_t>(i + 1);
    return block;
}

OseBaseMessage* AsBlock(const std::vector<uint8_t>& bytes)
{
    OseBaseMessage* block = Sys::AllocMsg(static_cast<uint32_t>(bytes.size()), 32250);
    std::memcpy(reinterpret_cast<uint8_t*>(block) + 16, bytes.data() + 16, bytes.size() - 16);
    return block;
}

TEST(PgLinkFrame, EveryLengthIsCheckedAgainstWhatArrived)
{
    using C = PG_LinkFrame::Check;
    struct Case
    {
        const char* what;
        uint16_t command, declared;
        uint32_t body;
        C expected;
    };
    const Case cases[] = {
        {"a programming message", 2, 24, 8, C::Ok},
        {"an acknowledgement of the link", 3, 16, 0, C::Ok},
        {"an open of the link", 5, 30, 14, C::Ok},
        {"a programming message below its head", 2, 23, 8, C::BelowMinimum},
        {"an open below its parameters", 5, 29, 14, C::BelowMinimum},
        {"an acknowledgement below the link head", 3, 15, 0, C::BelowMinimum},
        {"more declared than the datagram holds", 2, 24 + 100, 8, C::BeyondDatagram},
        {"the largest declaration", 2, 0xFFFF, 8, C::BeyondDatagram},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OseBaseMessage* block = AsBlock(FrameBlock(82003, c.command, c.declared, c.body));
        C check = C::Ok;
        OseBaseMessage* msg = PG_LinkFrame::Decode(block, check);
        EXPECT_EQ(check, c.expected);
        EXPECT_EQ(msg != nullptr, c.expected == C::Ok);
        if (msg) {
            EXPECT_EQ(msg->messageLength, c.declared + 12u);
            EXPECT_EQ(msg->sig_no, 82003u);
            EXPECT_EQ(static_cast<PG_PadtMsg*>(msg)->remotePid, 0x1234u);
            EXPECT_EQ(reinterpret_cast<uint8_t*>(msg)[msg->messageLength - 1],
                      msg->messageLength - 28);
        }
        Sys::FreeMsg(&msg);
        Sys::FreeMsg(&block);
    }
    OseBaseMessage* shortBlock = Sys::AllocMsg(51, 32250);
    C check = C::Ok;
    EXPECT_EQ(PG_LinkFrame::Decode(shortBlock, check), nullptr);
    EXPECT_EQ(check, C::Short);
    Sys::FreeMsg(&shortBlock);
}

TEST(PgLinkFrame, AMessageCrossesTheWireUnchanged)
{
    OseBaseMessage* msg = PG_ToolPeer::Request(82200, 77, 0x1F41, 44);
    auto* padt = static_cast<PG_PadtMsg*>(msg);
    padt->linkField = 3;
    padt->linkSeq = 9;
    padt->command = 2;
    padt->confNo = 1;
    PG_WriteConfMsgId(msg, 41000);
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(msg) + 16,
                                reinterpret_cast<uint8_t*>(msg) + 44);
    PG_LinkFrame::SwapRouteFields(msg); // as the sender's handler does
    OseBaseMessage* frame = PG_LinkFrame::Encode(msg, 8001);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->messageLength, 44u + PG_LinkFrame::HEAD_GROWTH);
    EXPECT_EQ(NL_CheckFrame(frame), NL_FrameCheck::Ok);
    PG_LinkFrame::Check check;
    OseBaseMessage* back = PG_LinkFrame::Decode(frame, check);
    ASSERT_NE(back, nullptr);
    std::vector<uint8_t> after(reinterpret_cast<uint8_t*>(back) + 16,
                               reinterpret_cast<uint8_t*>(back) + 44);
    before[26 - 16] = 44; // the length at 26 is the message's own
    before[27 - 16] = 0;
    EXPECT_EQ(after, before);
    Sys::FreeMsg(&msg);
    Sys::FreeMsg(&frame);
    Sys::FreeMsg(&back);
}

// --- The link task with a tool ---

// Each test its own addresses, 127.40.<n>.1 to .3, n from the test's name
// (ctest runs the tests side by side).
uint32_t TestNet()
{
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return 0x7F280000u | (static_cast<uint32_t>(std::hash<std::string>{}(name) % 250 + 1) << 8);
}
constexpr uint16_t kToolPort = 7001;
constexpr uint32_t kToolPid = 0x99;

class PgLink : public PgDownload
{
protected:
    PgLink() { iLinkTask = &iLink; }
    void SetUp() override
    {
        PG_LinkHandler::SetOwnAddress(kRilk);
        PG_LinkQueue::SetOwnAddress(kRilk);
        PgDownload::SetUp();
        // The link task opens its ports, the tool its own, in their Init.
        for (uint32_t task : {gPGLinkHandlerProcessId, iToolId}) {
            OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
            Sys::Send(&init, Sys::CurrentThreadId(), task);
            WaitFor(task, SysSig::InitConfirm);
        }
    }
    void AddTasks() override { iSinks.Add("ToolPeer", &iTool, &iToolId); }
    void TearDown() override
    {
        PgDownload::TearDown();
        PG_LinkHandler::SetOwnAddress(0);
        PG_LinkQueue::SetOwnAddress(0);
    }

    void FromTool(OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), iToolId); }
    // What the tool received.
    Received AtTool(uint32_t signal) { return WaitFor(iToolId, signal); }

    // The tool's open request without a link; the link id comes back with
    // the open answer.
    void ToolOpens()
    {
        OseBaseMessage* open = PG_ToolPeer::Request(PG_Padt::Open, kToolPid, kToolPort, 40,
                                                    PG_LinkCmd::Unlinked);
        PG_WriteConfMsgId(open, kTool);
        FromTool(open);
    }
    uint32_t ToolOpened()
    {
        ToolOpens();
        AtTool(PG_ToolPeer::LINK_OPENED);
        const Received opened = AtTool(PG_MgrSig::LinkOpened);
        EXPECT_EQ(opened.Padt().requestTag, kToolPort);
        EXPECT_EQ(opened.Padt().remotePid, kToolPid + 1);
        return opened.Padt().remotePid;
    }
    Received ToolAsks(uint32_t signal, uint32_t answer, uint32_t link, uint16_t tag = kToolPort)
    {
        FromTool(PG_ToolPeer::Request(signal, link, tag));
        const Received r = AtTool(answer);
        EXPECT_EQ(r.Padt().requestTag, tag) << answer;
        return r;
    }
    // A datagram of the block's bytes from 4 on, its frame length set, from
    // another socket of the tool's address.
    void SendRaw(const std::vector<uint8_t>& block)
    {
        if (!iRawBound) {
            ASSERT_EQ(iRaw.Bind(WB_HostToNet(kTool), 0), 0);
            iRawBound = true;
        }
        std::vector<uint8_t> wire(block.begin() + 4, block.end());
        wire[24] = static_cast<uint8_t>(wire.size() >> 8);
        wire[25] = static_cast<uint8_t>(wire.size());
        const uint16_t port = NL_NetAddress::FromHostOrder(0, PG_LinkFrame::HANDLER_PORT).port;
        ASSERT_EQ(iRaw.SendTo(WB_HostToNet(kRilk), port, wire.data(), wire.size()), 0);
    }
    size_t Count(uint32_t eventId)
    {
        size_t n = 0;
        for (const DiagRecord& record : DiagSysLog::Instance().Records())
            n += record.eventId == eventId ? 1 : 0;
        return n;
    }

    const uint32_t kRilk = TestNet() | 1;
    const uint32_t kTool = TestNet() | 2;
    const uint32_t kPipeListener = TestNet() | 3;
    PG_LinkHandlerTask iLink{PG_LinkHandler::INACTIVITY_MS, true};
    PG_ToolPeer iTool{kTool, kToolPort, kRilk, Sys::CurrentThreadId()};
    uint32_t iToolId = 0;
    WB_NetSocket iRaw;
    bool iRawBound = false;
};

TEST_F(PgLink, AToolDownloadsAConfigurationOverTheLink)
{
    iDd.SetSize(1000);
    iKk.SetSize(3000);
    iDd.On(41002, 25006);
    iKk.On(51000, 25006);
    const uint32_t link = ToolOpened();
    ToolAsks(PG_Padt::ConfigurStart, PG_Padt::ConfigurStarted, link);
    for (uint32_t id : {41002u, 51000u}) {
        SCOPED_TRACE(id);
        OseBaseMessage* record = PG_ToolPeer::Request(PG_Padt::ConfMsgOpen, link, kToolPort, 40);
        PG_WriteConfMsgId(record, id);
        FromTool(record);
        AtTool(PG_Padt::ConfOk);
    }
    ToolAsks(PG_Padt::ConfigurEnd, PG_Padt::Stored, link);
    for (uint16_t partition : {1, 2}) {
        EXPECT_EQ(iFlash.ReadPartition(partition), PG_FlashIf::FL_OK) << partition;
        iFlash.Close(0);
    }
}

TEST_F(PgLink, AnOpenRefusalReachesTheToolWithoutALink)
{
    OpenConnection(); // vantor's connection over the pipe
    ToolOpens();
    const Received refused = AtTool(PG_Padt::OpenNok);
    EXPECT_EQ(refused.Padt().command, PG_LinkCmd::OpenNokSent);
    EXPECT_EQ(refused.Padt().requestTag, kToolPort);
    EXPECT_EQ(refused.Padt().remotePid, kToolPid);
}

// Traffic keeps the link open; silence for the inactivity time closes it
// with WARN 22003, and the manager ends the connection.
TEST_F(PgLink, SilenceClosesTheLinkAndTrafficKeepsItOpen)
{
    const uint32_t link = ToolOpened();
    TaskTestClock::Advance(PG_LinkHandler::INACTIVITY_MS - 1);
    ToolAsks(PG_Padt::ConfigurEnd, PG_Padt::ConfigurEndNok, link);
    TaskTestClock::Advance(PG_LinkHandler::INACTIVITY_MS - 1);
    ToolAsks(PG_Padt::ConfigurEnd, PG_Padt::ConfigurEndNok, link, kToolPort + 1);
    EXPECT_EQ(Count(PG_LinkEvent::Inactive), 0u);
    // The acknowledgements the last request left due are traffic too: they
    // may restart the time once more.
    for (int round = 0; round < 3 && Count(PG_LinkEvent::Inactive) == 0; ++round) {
        TaskTestClock::Advance(PG_LinkHandler::INACTIVITY_MS);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (Count(PG_LinkEvent::Inactive) == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    WaitFor(iMc.GetThreadId(), PG_OutSig::McTakeoverDone); // the connection ended
    EXPECT_EQ(Count(PG_LinkEvent::Inactive), 1u);
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
}

// A frame of another peer (another tool sends data while this link is
// open, from another port) is dropped and counted; the link goes on.
TEST_F(PgLink, AMessageForAnotherPeerIsDropped)
{
    const uint32_t link = ToolOpened();
    SendRaw(FrameBlock(PG_Padt::ConfigurStart, NL_LinkMsg::CMD_DATA, 24, 8)); // remotePid 0x1234
    ToolAsks(PG_Padt::ConfigurEnd, PG_Padt::ConfigurEndNok, link, kToolPort + 1);
    EXPECT_EQ(iLink.Handler()->Drops().Total(), 1u);
    EXPECT_TRUE(iMc.Signals().empty()) << "master control was not asked";
}

// The link answers only the sender of a request: an open that names
// another address, or another port than the one it came from, is dropped,
// and nothing goes to the place it names (the refusal of a second
// requester went there, which made rilk a reflector).
TEST_F(PgLink, AnOpenNamingAnotherPlaceThanItsSenderIsDroppedUnanswered)
{
    OpenConnection(); // vantor's connection over the pipe: a tool's open is refused
    const uint16_t namedPort = kToolPort + 7;
    struct Named
    {
        const char* what;
        uint32_t address;
        WB_NetSocket listener;
    };
    Named named[] = {{"another address", TestNet() | 4, {}}, {"another port of the sender's address", kTool, {}}};
    for (Named& n : named) {
        SCOPED_TRACE(n.what);
        ASSERT_EQ(n.listener.Bind(WB_HostToNet(n.address), NL_NetAddress::FromHostOrder(0, namedPort).port), 0);
        OseBaseMessage* open = PG_ToolPeer::Request(PG_Padt::Open, kToolPid, namedPort, 40, PG_LinkCmd::Unlinked);
        PG_WriteConfMsgId(open, n.address);
        PG_LinkFrame::SwapRouteFields(open);
        OseBaseMessage* frame = PG_LinkFrame::Encode(open, PG_LinkFrame::HANDLER_PORT);
        Sys::FreeMsg(&open);
        ASSERT_NE(frame, nullptr);
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
        SendRaw(std::vector<uint8_t>(bytes, bytes + frame->messageLength)); // from another port of the tool's address
        Sys::FreeMsg(&frame);
    }
    // The tool's own open is refused to the tool, after the two before.
    ToolOpens();
    EXPECT_EQ(AtTool(PG_Padt::OpenNok).Padt().command, PG_LinkCmd::OpenNokSent);
    for (Named& n : named) {
        SCOPED_TRACE(n.what);
        uint8_t buffer[2048];
        WB_SocketSource from{};
        int error = 0;
        EXPECT_EQ(n.listener.ReceiveFrom(buffer, sizeof buffer, 200, from, error), -1);
        EXPECT_EQ(error, WB_WSAEWOULDBLOCK);
    }
    EXPECT_EQ(iLink.Handler()->Drops().Total(), 2u);
}

// Datagrams that do not hold what they declare are dropped with a warning;
// the link goes on.
TEST_F(PgLink, BadDatagramsAreDroppedAndTheLinkGoesOn)
{
    const uint32_t link = ToolOpened();
    for (const std::vector<uint8_t>& block :
         {std::vector<uint8_t>(40, 0), FrameBlock(82004, 2, 10, 8), FrameBlock(82004, 2, 300, 8)})
        SendRaw(block);
    ToolAsks(PG_Padt::ConfigurEnd, PG_Padt::ConfigurEndNok, link);
    EXPECT_EQ(Count(PG_LinkEvent::BadFrame), 3u);
}

// vantor's connection over the pipe never causes a datagram and outlasts
// the link's resend budget and the inactivity time: it ends with the 20005
// vantor sends.
TEST_F(PgLink, APipeRequesterNeverCausesADatagramAndItsConnectionLasts)
{
    WB_NetSocket listener;
    ASSERT_EQ(listener.Bind(WB_HostToNet(kPipeListener), NL_NetAddress::FromHostOrder(0, 7).port), 0);
    iDd.SetSize(100);
    iKk.SetSize(100);
    Request(PG_Padt::Open, 7, kPipeListener);
    Answer(PG_MgrSig::LinkOpened);
    Configure();
    // Longer than 10 resends of 6 s and than the inactivity time.
    for (int i = 0; i < 12; ++i)
        TaskTestClock::Advance(6000);
    Request(PG_Padt::ConfigurEnd, 30);
    Answer(PG_Padt::Stored, 30);
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
    WaitFor(iMc.GetThreadId(), PG_OutSig::McTakeoverDone);
    uint8_t buffer[256];
    WB_SocketSource from{};
    int error = 0;
    EXPECT_LT(listener.ReceiveFrom(buffer, sizeof buffer, 100, from, error), 0);
    EXPECT_EQ(Count(PG_LinkEvent::Inactive) + Count(PG_LinkEvent::LinkLost), 0u);
}

} // namespace
