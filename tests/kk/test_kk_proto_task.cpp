// The protocol task on its own thread: its start and stop, and what its
// routing does with the frames, signals and timer expiries that reach it.
// The task owns port 6010 of 127.36.<test>.1; a scripted controller listens
// at 127.36.<test>.2:6005, and the test thread sends ring frames of its own
// from another port of the controller's address (an order frame the
// controller's task sends for it, from its order port). The twin link is the stand-in task, "OPCProcess" a
// stand-in recording what reaches it; time is the timers' driven clock.
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "KK_ControllerPeer.h"
#include "KK_FakeTwinLink.h"
#include "KK_KovaProto.h"
#include "KK_KovaProtoTask.h"
#include "KK_ProtoFixture.h"
#include "KOE_OrderMsg.h"
#include "KOE_Signals.h"
#include "KO_Log.h"
#include "TaskTestSupport.h"
#include "Sys_SourceLog.h"
#include "Sys_Signals.h"
#include "Sys_ByteCursor.h"
#include "WB_NetSocket.h"
#include "WB_WinAppTimer.h"

namespace {

using namespace kkproto;

constexpr uint32_t kPeer = 9;
constexpr uint32_t kMarker = 778301;
constexpr uint16_t kSenderPort = 6020;

// Keeps the log's lines for a test, also one that ends early.
class CapturedLog : public KO_LogMemorySink
{
public:
    CapturedLog() : iBefore(KO_SetLogSink(this)) {}
    ~CapturedLog() override { KO_SetLogSink(iBefore); }

private:
    KO_LogSink* iBefore;
};

// A port of another task that hands every frame it receives on to the
// protocol task, as one task hands a block to another.
class Relay : public kkpeer::PortTask
{
public:
    using PortTask::PortTask;

protected:
    void OnFrame(OseBaseMessage** frame) override
    {
        Sys::Send(frame, Sys::CurrentThreadId(), gKKKovaProtoProcessId);
    }
};

class KkProtoTask : public KkProto
{
protected:
    void TearDown() override
    {
        TaskTestStopAll();
        iSender.Close();
        iPeer.reset();
        iRelay.reset();
        iTask.reset();
        iProto.reset();
        iOpc.reset();
        iTwin.reset();
        gKKKovaProtoProcessId = 0;
        gHSRLinkHandlerProcessId = 0;
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.ipAddress1 = 0; });
    }

    // The tasks of test `test`: the twin link, the OPC sink, the protocol
    // task and the controller, and the relay when asked for; the protocol
    // task not yet initialised.
    void Start(uint8_t test, bool relay = false)
    {
        WB_WinTimerManager::SetClock(DrivenClock);
        iTestNo = test;
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.ipAddress1 = kkpeer::Loopback(test, 1, 0, kNet).address;
            config.busNumber = 1;
        });
        iTwin = std::make_unique<KK_FakeTwinLink>();
        iTwin->Add();
        iOpc = std::make_unique<KK_FakeTwinLink>();
        iOpc->Add("OPCProcess", &gOPCProcessId);
        iProto = std::make_unique<KK_KovaProto>(*iKk);
        iTask = std::make_unique<KK_KovaProtoTask>(*iProto, KK_KovaProtoTask::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KK_KovaProtoTask::NAME), iTask.get(),
                                &gKKKovaProtoProcessId, 0, 0x8000, true);
        iPeer = std::make_unique<kkpeer::KK_PeerTask>(PeerAddress(), Station(), Sys::CurrentThreadId());
        WB_TaskManager::AddTask(TOM_String("KKPeer"), iPeer.get(), &iPeerId, 0, 0x4000, true);
        if (relay) {
            iRelay = std::make_unique<Relay>(RelayAddress(), Sys::CurrentThreadId());
            WB_TaskManager::AddTask(TOM_String("KKRelay"), iRelay.get(), &iRelayId, 0, 0x4000, true);
        }
        WB_TaskManager::Start();
        for (TOS_Task* task : {static_cast<TOS_Task*>(iPeer.get()), static_cast<TOS_Task*>(iRelay.get())}) {
            if (!task)
                continue;
            OseBaseMessage* ask = Sys::AllocMsg(sizeof(OseBaseMessage), kkpeer::kAskOpened);
            Sys::Send(&ask, Sys::CurrentThreadId(), task->GetThreadId());
            OseBaseMessage* opened = kkpeer::ReceiveSignal(kkpeer::kOpened);
            ASSERT_NE(opened, nullptr);
            Sys::FreeMsg(&opened);
        }
        const NL_NetAddress sender = kkpeer::Loopback(test, 2, kSenderPort, kNet);
        ASSERT_EQ(iSender.Bind(sender.address, sender.port), 0);
    }
    void Init()
    {
        OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
        Sys::Send(&init, Sys::CurrentThreadId(), iTask->GetThreadId());
        OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::InitConfirm);
        ASSERT_NE(confirm, nullptr);
        Sys::FreeMsg(&confirm);
    }
    NL_NetAddress Station() const { return kkpeer::Loopback(iTestNo, 1, KK_KovaProtoTask::PORT, kNet); }
    NL_NetAddress PeerAddress() const
    {
        return kkpeer::Loopback(iTestNo, 2, KK_ProtoFrame::ControllerPort, kNet);
    }
    NL_NetAddress RelayAddress() const { return kkpeer::Loopback(iTestNo, 4, KK_KovaProtoTask::PORT, kNet); }
    bool AddPeerLink() { return Add(Link(kPeer, 3, 8, PeerAddress().address)); }

    // Sends a frame block to the station's port as a controller would.
    void SendFrame(WB_MsgPtr frame) { ASSERT_EQ(SendFrameBlock(iSender, std::move(frame), Station()), 0); }
    void SendDiagRequest(uint32_t source, uint32_t destination = kOwn)
    {
        SendFrame(KK_Encode(KK_Route{source, destination}, KK_HeadFrame{KK_ProtoFrame::DiagRequest}));
    }
    // Sends a signal to the protocol task from this thread.
    void SendSignal(uint32_t signal, uint32_t nodeId)
    {
        OseBaseMessage* msg = Sys::AllocMsg(32, signal);
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 28, &nodeId, 4);
        Sys::Send(&msg, Sys::CurrentThreadId(), iTask->GetThreadId());
    }

    // The frames the controller has of `type`, once there are `count`.
    std::vector<std::vector<uint8_t>> AtPeer(uint32_t type, size_t count)
    {
        std::vector<std::vector<uint8_t>> frames;
        Until([&] {
            frames.clear();
            for (const auto& f : iPeer->Received()) {
                MsgHead head;
                if (KK_DecodeHead(f.data(), f.size(), head) == KOE_Decode::Ok && head.frameType == type)
                    frames.push_back(f);
            }
            return frames.size() >= count;
        });
        return frames;
    }
    // What reached the twin link up to now.
    std::vector<KK_FakeTwinLink::Record> AtTwin()
    {
        iTwin->SendMarker(kMarker);
        std::vector<KK_FakeTwinLink::Record> records;
        EXPECT_TRUE(Until([&] { return iTwin->TakeUpTo(kMarker, records); }));
        return records;
    }
    // Returns once the task has served what was sent to it before: a
    // diagnosis request of the peer behind it has its answer.
    void Served()
    {
        SendDiagRequest(kPeer);
        ++iDiagAnswers;
        ASSERT_EQ(AtPeer(KK_ProtoFrame::DiagAnswer, iDiagAnswers).size(), iDiagAnswers);
    }
    KK_KovaLink& PeerLink() { return *iKk->FindLink(kPeer); }
    void Advance(uint64_t ms) { AdvanceDrivenClock(ms); }

    uint8_t iTestNo = 0;
    std::unique_ptr<KK_FakeTwinLink> iTwin;
    std::unique_ptr<KK_FakeTwinLink> iOpc;
    std::unique_ptr<KK_KovaProto> iProto;
    std::unique_ptr<KK_KovaProtoTask> iTask;
    std::unique_ptr<kkpeer::KK_PeerTask> iPeer;
    uint32_t iPeerId = 0;
    std::unique_ptr<Relay> iRelay;
    uint32_t iRelayId = 0;
    size_t iDiagAnswers = 0;
    WB_NetSocket iSender;
};

TEST_F(KkProtoTask, InitRegistersOpensThePortAndResetsShutdownStopsIt)
{
    KKC_CtrlTimes times;
    times.interTokenTime = 600;
    times.tokenAliveTime = 180;
    ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
    ASSERT_NO_FATAL_FAILURE(Start(31));
    ASSERT_TRUE(AddPeerLink());
    PeerLink().SetStateForTest(KK_LinkState::Active);
    EXPECT_EQ(iProto->GetState(), KK_KovaProto::STOPPED);

    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(iProto->GetState(), KK_KovaProto::IDLE);
    EXPECT_TRUE(iProto->GetCurrent().SameWords(KK_TokenRecord{}));
    EXPECT_EQ(iProto->GetCurrent().addressee, 0xFFFFFFFFu);
    EXPECT_EQ(iProto->GetHoldLimit(), 60u);
    EXPECT_EQ(iProto->GetSecondTimeout(), 600u);
    EXPECT_EQ(PeerLink().GetState(), KK_LinkState::Stopped);
    EXPECT_EQ(KK_Control::GetProtoPort(), &iProto->Port());
    EXPECT_EQ(iProto->Port().GetState(), NL_NetPort::OPENED);
    EXPECT_EQ(iKk->protoTask.load(), iTask->GetThreadId());
    std::vector<KK_FakeTwinLink::Record> twin = AtTwin();
    ASSERT_EQ(twin.size(), 1u);
    EXPECT_EQ(twin[0].signal, NLH_Sig::Register);
    ASSERT_EQ(twin[0].bytes.size(), 69u);
    EXPECT_EQ(twin[0].processId, iTask->GetThreadId());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(twin[0].bytes.data() + 28)),
              "ENBG1/KKKovaProtoProcess");
    EXPECT_EQ(twin[0].bytes[68], 0);

    PeerLink().SetStateForTest(KK_LinkState::Active);
    const uint32_t taskId = iTask->GetThreadId();
    WB_ThreadHandle thread = iTask->GetThreadHandle();
    ASSERT_EQ(WB_TaskManager::TerminateTask(taskId), iTask.get());
    OseBaseMessage* confirm = TaskTestReceiveSignal(SysSig::ShutdownConfirm);
    ASSERT_NE(confirm, nullptr);
    Sys::FreeMsg(&confirm);
    thread.Wait();
    EXPECT_EQ(iProto->GetState(), KK_KovaProto::STOPPED);
    EXPECT_EQ(PeerLink().GetState(), KK_LinkState::Stopped);
    EXPECT_EQ(iProto->Port().GetState(), NL_NetPort::CLOSED);
    EXPECT_EQ(KK_Control::GetProtoPort(), nullptr);
    EXPECT_EQ(iKk->protoTask.load(), 0u);
    twin = AtTwin();
    ASSERT_EQ(twin.size(), 1u);
    EXPECT_EQ(twin[0].signal, NLH_Sig::Deregister);
    EXPECT_EQ(twin[0].bytes.size(), 28u);
    EXPECT_EQ(twin[0].processId, taskId);
}

TEST_F(KkProtoTask, DiagnosisRequestsOfKnownNodesAreAnsweredAndForeignFramesReported)
{
    ASSERT_NO_FATAL_FAILURE(Start(32));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(AddPeerLink());
    SendDiagRequest(77);            // an unknown node: no answer
    SendDiagRequest(kPeer, 6);      // for another node: reported
    SendDiagRequest(kPeer);
    auto answers = AtPeer(KK_ProtoFrame::DiagAnswer, 1);
    ASSERT_EQ(answers.size(), 1u);
    KK_WordFrame answer;
    MsgHead head;
    ASSERT_EQ(KK_Decode(answers[0].data(), answers[0].size(), answer), KOE_Decode::Ok);
    KK_DecodeHead(answers[0].data(), answers[0].size(), head);
    EXPECT_EQ(head.source, kOwn);
    EXPECT_EQ(head.destination, kPeer);
    EXPECT_EQ(answer.value, 7);
    EXPECT_EQ(answer.active, 0);
    const std::vector<DiagRecord> foreign = Events(KK_ProtoEvent::ForeignFrame);
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(foreign[0].severity, DIAG_INFO);
    EXPECT_EQ(foreign[0].param[1], KK_ProtoFrame::DiagRequest);
    EXPECT_EQ(foreign[0].param[2], 6u);
    EXPECT_EQ(foreign[0].param[3], kPeer);
}

TEST_F(KkProtoTask, ConfigurationRecordsOverUdpAndShortFramesAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(Start(33));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(AddPeerLink());
    // A datagram shaped like the record 51004 for node 33, and like 51007
    // and 51008 for the peer's link: none reaches the protocol's rows that
    // apply records.
    for (uint32_t type : {51004u, 51007u, 51008u}) {
        KKC_AddLink record = Link(33, 3, 8, PeerAddress().address);
        WB_MsgPtr bytes = KOE_Encode(record);
        WB_MsgPtr frame = KK_NewFrame(type, KK_Route{kPeer, kOwn}, bytes->messageLength, 0);
        std::memcpy(reinterpret_cast<uint8_t*>(frame.get()) + MsgHead::kSize,
                    reinterpret_cast<uint8_t*>(bytes.get()) + MsgHead::kSize,
                    bytes->messageLength - MsgHead::kSize);
        SendFrame(std::move(frame));
    }
    // A start-up frame and an alive request cut below their fixed part.
    SendFrame(KK_NewFrame(KK_ProtoFrame::Startup, KK_Route{kPeer, kOwn}, 52, 0));
    SendFrame(KK_NewFrame(KK_ProtoFrame::AliveRequest, KK_Route{kPeer, kOwn}, 38, 0));
    SendDiagRequest(kPeer);
    ASSERT_EQ(AtPeer(KK_ProtoFrame::DiagAnswer, 1).size(), 1u);
    EXPECT_EQ(iKk->GetLinkCount(), 1u);
    EXPECT_EQ(iKk->FindLink(33), nullptr);
    EXPECT_EQ(iProto->GetState(), KK_KovaProto::IDLE);
}

TEST_F(KkProtoTask, LinkSignalsOrderFramesAndReplyTimeoutsReachTheLink)
{
    ASSERT_TRUE(KkFixture::iTest.AddSmallPool());
    ASSERT_NO_FATAL_FAILURE(Start(34));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(AddPeerLink());
    // A cyclic read of 4 bytes from the controller.
    ASSERT_EQ(Result(OrderRecord({{kPeer, 1, 1, 0, 1, {{1, 0, 4, 0, 0}}}})), KK_Sig::Done);

    // 55004 by the node at byte 28: the link starts active, not yet seen.
    SendSignal(KK_Sig::StartActive, kPeer);
    EXPECT_TRUE(Until([&] { return PeerLink().GetState() == KK_LinkState::ActiveLost; }));
    // The controller's probe answer goes to its link: the peer is back.
    iPeer->SendAsPeer(KK_Encode(KK_Route{kPeer, kOwn}, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, 1}));
    EXPECT_TRUE(Until([&] { return PeerLink().GetState() == KK_LinkState::Active; }));
    std::vector<KK_FakeTwinLink::Record> opc;
    EXPECT_TRUE(Until([&] {
        opc = iOpc->Records();
        return !opc.empty();
    }));
    ASSERT_FALSE(opc.empty());
    EXPECT_EQ(opc[0].signal, KOE_Sig::LinkActive);
    EXPECT_EQ(opc[0].processId, kPeer);

    // Its turn: the read goes out and the reply timer runs on the
    // protocol task; its expiry comes back to the link, which gives the
    // order up for this turn and ends the turn (the protocol, idle, drops
    // the turn's end).
    SendSignal(KK_Sig::SendTurn, kPeer);
    ASSERT_EQ(AtPeer(KK_Frame::ReadRequest, 1).size(), 1u);
    ASSERT_NO_FATAL_FAILURE(Served());
    EXPECT_EQ(PeerLink().GetState(), KK_LinkState::ActiveCycle);
    Advance(PeerLink().GetOwnLimit() - 1);
    ASSERT_NO_FATAL_FAILURE(Served());
    EXPECT_TRUE(Events(KK_Event::NoReply).empty());
    Advance(1);
    EXPECT_TRUE(Until([&] { return PeerLink().GetState() == KK_LinkState::Active; }));
    const std::vector<DiagRecord> noReply = Events(KK_Event::NoReply);
    ASSERT_EQ(noReply.size(), 1u);
    EXPECT_EQ(noReply[0].param[1], kPeer);
    EXPECT_EQ(noReply[0].param[2], 1u);
    EXPECT_EQ(iProto->GetState(), KK_KovaProto::IDLE);
}

// A frame counts only from where the configuration puts its source node.
// While the controller is silent, its answers sent from another address, or
// from another port of its address, do not bring its link back, and an
// answer that fits none of its orders (a replay with flipped bits) fails
// nothing; a ring frame from another address is not answered. Each source
// gets one log line however many frames it sends. The same answers from the
// controller's own port do what they say.
TEST_F(KkProtoTask, FramesFromAnywhereButTheirNodesPlaceAreDroppedAndEachSourceLoggedOnce)
{
    ASSERT_NO_FATAL_FAILURE(Start(35));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(AddPeerLink());
    KO_LogMemorySink log;
    KO_LogSink* before = KO_SetLogSink(&log);
    WB_NetSocket otherAddress;
    ASSERT_EQ(otherAddress.Bind(kkpeer::Loopback(35, 3, 0, kNet).address, PeerAddress().port), 0);
    auto probeAnswer = [] { return KK_Encode(KK_Route{kPeer, kOwn}, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, 1}); };
    auto strayAck = [] { return KK_Encode(KK_Route{kPeer, kOwn}, KK_ShortFrame{KK_Frame::Ack, 0, 77}); };
    // (The link's coming back is reported under the same number, as a warning.)
    auto orderErrors = [&] {
        size_t n = 0;
        for (const DiagRecord& event : Events(KK_Event::OrderNotFound))
            n += event.severity == DIAG_ERR ? 1 : 0;
        return n;
    };

    SendSignal(KK_Sig::StartActive, kPeer);
    ASSERT_TRUE(Until([&] { return PeerLink().GetState() == KK_LinkState::ActiveLost; }));
    struct Source
    {
        const char* what;
        WB_NetSocket& socket;
    };
    for (const Source& source : {Source{"another address", otherAddress}, Source{"another port", iSender}}) {
        SCOPED_TRACE(source.what);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(SendFrameBlock(source.socket, probeAnswer(), Station()), 0);
            ASSERT_EQ(SendFrameBlock(source.socket, strayAck(), Station()), 0);
        }
    }
    ASSERT_EQ(SendFrameBlock(otherAddress, KK_Encode(KK_Route{kPeer, kOwn},
                                                     KK_HeadFrame{KK_ProtoFrame::DiagRequest}),
                             Station()),
              0);
    ASSERT_NO_FATAL_FAILURE(Served());
    EXPECT_EQ(PeerLink().GetState(), KK_LinkState::ActiveLost);
    EXPECT_TRUE(iOpc->Records().empty());
    EXPECT_EQ(AtPeer(KK_ProtoFrame::DiagAnswer, 0).size(), iDiagAnswers);

    // From the controller's own port: the link is back, and the stray
    // answer is an error of the link.
    iPeer->SendAsPeer(probeAnswer());
    ASSERT_TRUE(Until([&] { return PeerLink().GetState() == KK_LinkState::Active; }));
    ASSERT_EQ(SendFrameBlock(otherAddress, strayAck(), Station()), 0);
    ASSERT_NO_FATAL_FAILURE(Served());
    EXPECT_EQ(orderErrors(), 0u);
    iPeer->SendAsPeer(strayAck());
    EXPECT_TRUE(Until([&] { return orderErrors() == 1; }));

    KO_SetLogSink(before);
    std::vector<std::string> sources;
    for (const KO_LogMemorySink::Line& line : log.Lines())
        if (line.text == "Frame from another place than its node's dropped,")
            sources.push_back(line.detail.substr(0, line.detail.find(',')));
    EXPECT_EQ(sources, (std::vector<std::string>{"from 127.36.35.3:6005",
                                                 "from 127.36.35.2:6020"}));
}

// A frame counts only with the source it came with, however it reached the
// protocol task. A datagram that another task's port received and handed on
// keeps its source: from the peer's address it is answered, from another
// address it is refused. A block with the datagram's signal that no port
// received has no source and is refused too. Each refusal is counted.
TEST_F(KkProtoTask, AFrameHandedOnIsTakenOnlyWithTheSourceItCameWith)
{
    ASSERT_NO_FATAL_FAILURE(Start(36, true));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(AddPeerLink());
    CapturedLog log;
    WB_NetSocket otherAddress;
    const NL_NetAddress other = kkpeer::Loopback(36, 3, 6021, kNet);
    ASSERT_EQ(otherAddress.Bind(other.address, other.port), 0);
    auto request = [] { return KK_Encode(KK_Route{kPeer, kOwn}, KK_HeadFrame{KK_ProtoFrame::DiagRequest}); };
    auto answers = [&] { return AtPeer(KK_ProtoFrame::DiagAnswer, 0).size(); };

    struct Case
    {
        const char* what;
        std::function<void()> handOn;
        bool taken;
    };
    const Case cases[] = {
        {"received from the peer's address by another task",
         [&] { ASSERT_EQ(SendFrameBlock(iSender, request(), RelayAddress()), 0); }, true},
        {"received from another address by another task",
         [&] { ASSERT_EQ(SendFrameBlock(otherAddress, request(), RelayAddress()), 0); }, false},
        {"made here with the datagram's signal, never received",
         [&] {
             WB_MsgPtr frame = request();
             Sys_WriteCursor length(reinterpret_cast<uint8_t*>(frame.get()) + MsgHead::kFrameLengthOffset, 2);
             length.WriteU16BE(static_cast<uint16_t>(frame->messageLength - MsgHead::kWireOffset));
             OseBaseMessage* block = frame.release();
             block->sig_no = SysSig::NetDatagram;
             Sys::Send(&block, Sys::CurrentThreadId(), iTask->GetThreadId());
         },
         false},
    };
    uint64_t refused = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t answered = answers();
        c.handOn();
        if (c.taken) {
            EXPECT_TRUE(Until([&] { return answers() == answered + 1; }));
            ++iDiagAnswers;
        } else {
            ++refused;
            EXPECT_TRUE(Until([&] { return iTask->Drops().Total() == refused; }));
            ASSERT_NO_FATAL_FAILURE(Served());
            EXPECT_EQ(answers(), answered + 1); // the one Served asked for
        }
    }
    std::vector<std::string> lines;
    for (const KO_LogMemorySink::Line& line : log.Lines())
        if (line.text.rfind("Frame ", 0) == 0)
            lines.push_back(line.text + " " + line.detail.substr(0, line.detail.find(',')));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Frame from another place than its node's dropped, from 127.36.36.3:6021",
                         "Frame of no known source dropped, from 0.0.0.0:0"}));
}

// Malformed frames from one source cost the log one line a minute, the next
// line giving the count of what came since; the frames between them are
// served. Each batch is followed by a request that must be answered, so the
// socket's buffer never overflows and nothing is lost on the way.
TEST_F(KkProtoTask, AFloodOfMalformedFramesCostsOneLineAMinuteAndLosesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start(37));
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_TRUE(AddPeerLink());
    CapturedLog log;
    // A frame cut inside its head, and one whose frame length field is wrong.
    WB_MsgPtr frame = KK_Encode(KK_Route{kPeer, kOwn}, KK_HeadFrame{KK_ProtoFrame::DiagRequest});
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.get());
    const std::vector<uint8_t> wire(bytes + MsgHead::kWireOffset, bytes + frame->messageLength);
    const std::vector<uint8_t> cut(wire.begin(), wire.begin() + 20);
    std::vector<uint8_t> wrongLength = wire;
    Sys_WriteCursor length(wrongLength.data() + MsgHead::kFrameLengthOffset - MsgHead::kWireOffset, 2);
    length.WriteU16BE(static_cast<uint16_t>(wire.size() + 1));

    constexpr int kFrames = 100000;
    constexpr int kBatch = 100;
    const NL_NetAddress to = Station();
    for (int minute = 0; minute < 2; ++minute) {
        if (minute == 1)
            Advance(Sys_SourceLog::QUIET_MS);
        for (int sent = 0; sent < kFrames / 2; sent += kBatch) {
            for (int i = 0; i < kBatch; ++i) {
                const std::vector<uint8_t>& datagram = i % 2 ? cut : wrongLength;
                ASSERT_EQ(iSender.SendTo(to.address, to.port, datagram.data(), datagram.size()), 0);
            }
            SendDiagRequest(kPeer);
            ++iDiagAnswers;
            ASSERT_TRUE(Until([&] { return iPeer->Received().size() >= iDiagAnswers; }));
        }
    }
    EXPECT_EQ(iPeer->Received().size(), iDiagAnswers);
    EXPECT_EQ(iTask->Drops().Total(), static_cast<uint64_t>(kFrames));
    std::vector<std::string> lines;
    for (const KO_LogMemorySink::Line& line : log.Lines())
        if (line.text.rfind("Frame ", 0) == 0)
            lines.push_back(line.text + " " + line.detail);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Frame with a wrong frame length dropped, from 127.36.37.2:6020, length 32, "
                        "frame length 33, 1 since the last line");
    EXPECT_EQ(lines[1], "Frame with a wrong frame length dropped, from 127.36.37.2:6020, length 32, "
                        "frame length 33, 50000 since the last line");
}

} // namespace

// The ring: a station alone with one controller

class KkRing : public KkProtoTask
{
protected:
    void TearDown() override
    {
        KkProtoTask::TearDown();
        iPrimary.reset();
        gKKPrimaryProcessId = 0;
    }
    // The tasks of test `test` with the scripted primary, the controller
    // answering start requests with `startAnswer` (0: silent) and echoing
    // start-up frames while `echo` holds; hold limit 60 ms, second time-out
    // 600 ms.
    void StartRing(uint8_t test, uint32_t mode, uint32_t startAnswer = KK_ProtoFrame::StartStarted)
    {
        KKC_CtrlTimes times;
        times.interTokenTime = 600;
        times.tokenAliveTime = 180;
        ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
        iKk->operatingMode = mode;
        iPrimary = std::make_unique<KK_FakeTwinLink>();
        iPrimary->Add("KKPrimaryProcess", &gKKPrimaryProcessId);
        ASSERT_TRUE(KkFixture::iTest.AddSmallPool());
        ASSERT_NO_FATAL_FAILURE(Start(test));
        iStartAnswer = startAnswer;
        iPeer->SetScript([this](const std::vector<uint8_t>& f) -> WB_MsgPtr {
            MsgHead head;
            if (KK_DecodeHead(f.data(), f.size(), head) != KOE_Decode::Ok)
                return nullptr;
            const KK_Route back{kPeer, kOwn};
            const uint32_t startAnswer = iStartAnswer.load();
            if (head.frameType == KK_ProtoFrame::StartRequest && startAnswer != 0)
                return KK_Encode(back, KK_HeadFrame{startAnswer});
            KK_ReadRequestFrame read;
            if (head.frameType == KK_Frame::ReadRequest &&
                KK_Decode(f.data(), f.size(), read) == KOE_Decode::Ok) {
                static const uint8_t data[4] = {1, 2, 3, 4};
                return KK_Encode(back, KK_DataFrame{0, read.orderId, 1, KK_Bytes{data, 4}});
            }
            KK_TokenFrame token;
            if (head.frameType == KK_ProtoFrame::Startup && iEcho.load() &&
                KK_Decode(f.data(), f.size(), token) == KOE_Decode::Ok)
                return KK_Encode(back, KK_TokenFrame{KK_ProtoFrame::TokenEcho, token.record});
            return nullptr;
        });
        ASSERT_NO_FATAL_FAILURE(Init());
        // The link comes once the protocol's port is open, as rilk's task
        // order has it; it reads 4 bytes cyclically from the controller.
        ASSERT_TRUE(Add(Link(kPeer, 3, 12, PeerAddress().address)));
        ASSERT_EQ(Result(OrderRecord({{kPeer, 1, 1, 0, 1, {{1, 0, 4, 0, 0}}}})), KK_Sig::Done);
    }
    void ToTask(OseBaseMessage* msg) { Sys::Send(&msg, Sys::CurrentThreadId(), iTask->GetThreadId()); }
    void ToTask(WB_MsgPtr msg) { ToTask(msg.release()); }
    void SendStart() { ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start)); }
    // The primary's answer to 52001 on a token round: 54012, then 54025
    // with the next generation addressed to this station.
    void Deliver(uint32_t generation, bool setActive = true)
    {
        if (setActive)
            ToTask(Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::SetActive));
        KK_Deliver deliver;
        deliver.record.generation = generation;
        deliver.record.sequence = 0;
        deliver.record.addressee = kOwn;
        deliver.lastSender = kOwn;
        ToTask(KK_Encode(deliver));
    }
    size_t Count(KK_FakeTwinLink& task, uint32_t signal)
    {
        size_t n = 0;
        for (const auto& r : task.Records())
            n += r.signal == signal ? 1 : 0;
        return n;
    }
    bool CountReaches(KK_FakeTwinLink& task, uint32_t signal, size_t count)
    {
        return Until([&] { return Count(task, signal) >= count; });
    }
    bool StateIs(uint16_t state)
    {
        return Until([&] { return iProto->GetState() == state; });
    }

    std::unique_ptr<KK_FakeTwinLink> iPrimary;
    std::atomic<bool> iEcho{true};
    std::atomic<uint32_t> iStartAnswer{0};
};

TEST_F(KkRing, TheSecondTimerRunsAResearchRoundAndADeliveryDuringItStartsTheHold)
{
    ASSERT_NO_FATAL_FAILURE(StartRing(42, 2));
    SendStart();
    ASSERT_TRUE(CountReaches(*iPrimary, KK_TwinSignal::PrimaryStart, 1));
    Deliver(1);
    ASSERT_TRUE(CountReaches(*iOpc, KOE_Sig::DataUpdate, 1));
    ASSERT_TRUE(StateIs(5));
    ASSERT_TRUE(CountReaches(*iOpc, 142180, 1));

    // The second timer (600 ms from the release) expires before the next
    // delivery: 6 -> 7, the controller answers "started" in the first and
    // the second cycle, then ResearchTimeout -> 5 and the primary is told.
    ASSERT_NO_FATAL_FAILURE(Served());
    Advance(599);
    Served();
    EXPECT_EQ(iProto->GetState(), 5);
    Advance(1);
    ASSERT_EQ(AtPeer(KK_ProtoFrame::StartRequest, 3).size(), 3u);
    ASSERT_TRUE(CountReaches(*iPrimary, KK_TwinSignal::PrimaryStart, 2));
    ASSERT_TRUE(StateIs(5));
    EXPECT_TRUE(PeerLink().IsInConnectedState());

    // A silent controller keeps the research waiting; a delivery then
    // starts the hold at once (RestartDeliver -> 17) and the token goes
    // round as before.
    iStartAnswer = 0;
    ASSERT_NO_FATAL_FAILURE(Served());
    Advance(600);
    ASSERT_EQ(AtPeer(KK_ProtoFrame::StartRequest, 4).size(), 4u);
    ASSERT_TRUE(StateIs(7));
    Deliver(2, false);
    const auto startups = AtPeer(KK_ProtoFrame::Startup, 2);
    ASSERT_EQ(startups.size(), 2u);
    KK_TokenFrame token;
    ASSERT_EQ(KK_Decode(startups[1].data(), startups[1].size(), token), KOE_Decode::Ok);
    EXPECT_EQ(token.record.generation, 2u);
    ASSERT_TRUE(CountReaches(*iOpc, KOE_Sig::DataUpdate, 2));
    ASSERT_TRUE(StateIs(5));
}

TEST_F(KkRing, AnUnechoedStartUpFrameIsSentOnceMoreThenTheControllerIsLost)
{
    ASSERT_NO_FATAL_FAILURE(StartRing(43, 2));
    SendStart();
    ASSERT_TRUE(CountReaches(*iPrimary, KK_TwinSignal::PrimaryStart, 1));
    Deliver(1);
    ASSERT_TRUE(CountReaches(*iOpc, KOE_Sig::DataUpdate, 1));
    ASSERT_TRUE(CountReaches(*iOpc, 142180, 1));
    ASSERT_TRUE(StateIs(5));
    ASSERT_TRUE(PeerLink().IsInConnectedState());

    // The controller falls silent.
    iEcho = false;
    Deliver(2, false);
    ASSERT_EQ(AtPeer(KK_ProtoFrame::Startup, 2).size(), 2u);
    ASSERT_TRUE(StateIs(19));
    // Its link still connected: the start-up frame once more after the
    // answer time-out (the link's own limit). The clock moves only once the
    // task has armed the time-out.
    ASSERT_NO_FATAL_FAILURE(Served());
    Advance(PeerLink().GetOwnLimit());
    ASSERT_EQ(AtPeer(KK_ProtoFrame::Startup, 3).size(), 3u);
    // Then PeerLost; no node is left, the search ends (54003) and the token
    // is released.
    ASSERT_NO_FATAL_FAILURE(Served());
    Advance(PeerLink().GetOwnLimit());
    ASSERT_TRUE(CountReaches(*iOpc, KOE_Sig::DataUpdate, 2));
    ASSERT_TRUE(StateIs(5));
    EXPECT_FALSE(PeerLink().IsInConnectedState());
    EXPECT_EQ(AtPeer(KK_ProtoFrame::Startup, 3).size(), 3u);
}

TEST_F(KkRing, InPairOperationTheStartWaitsForTheTwinAndTheTokenStateIsMirrored)
{
    KK_KovaLink::SetTwinProcess(4711);
    ASSERT_NO_FATAL_FAILURE(StartRing(44, 1, KK_ProtoFrame::StartNotStarted));
    AtTwin(); // the registration
    SendStart();
    Served();
    EXPECT_EQ(iProto->GetState(), 14);
    std::vector<KK_FakeTwinLink::Record> twin = AtTwin();
    ASSERT_EQ(twin.size(), 1u);
    EXPECT_EQ(twin[0].signal, KK_ProtoSig::TwinStartup);
    EXPECT_EQ(twin[0].bytes.size(), 28u);
    EXPECT_EQ(twin[0].processId, 4711u);
    // 2000 ms for the twin, then the start requests.
    Advance(1999);
    Served();
    EXPECT_EQ(AtPeer(KK_ProtoFrame::StartRequest, 0).size(), 0u);
    Advance(1);
    ASSERT_EQ(AtPeer(KK_ProtoFrame::StartRequest, 1).size(), 1u);
    // "Not started" -> 5, the twin told (54050).
    ASSERT_TRUE(StateIs(5));
    Served();
    twin = AtTwin();
    ASSERT_EQ(twin.size(), 1u);
    EXPECT_EQ(twin[0].signal, 54050u);

    // The delivery makes this station the first holder: 54027 and 54003
    // carry the token state.
    Deliver(7);
    ASSERT_TRUE(StateIs(20));
    Served();
    twin = AtTwin();
    std::vector<KK_FakeTwinLink::Record> states;
    for (const auto& r : twin)
        if (r.signal == 54027 || r.signal == 54003)
            states.push_back(r);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].signal, 54027u);
    EXPECT_EQ(states[1].signal, 54003u);
    for (const auto& r : states) {
        ASSERT_EQ(r.bytes.size(), 58u);
        uint32_t words[5];
        std::memcpy(words, r.bytes.data() + 28, sizeof words);
        EXPECT_EQ(words[0], 7u);
        EXPECT_EQ(words[1], 1u);
        EXPECT_EQ(words[2], kOwn);
        uint32_t last = 0;
        std::memcpy(&last, r.bytes.data() + 52, 4);
        EXPECT_EQ(last, kOwn);
        EXPECT_EQ(r.bytes[56], 1); // active
        EXPECT_EQ(r.bytes[57], 0); // toggle
        EXPECT_EQ(r.command, 1);
    }
    // The turn in pair operation is SendTurn; at the list end 54030 goes
    // on as 54033 to the twin.
    EXPECT_EQ(twin.back().signal, 54033u);
    KK_KovaLink::ForgetTwinForTest();
}
