// The secondary side of the redundant pair on its own thread: the offer to
// a primary that asks, the alive frames and their acknowledgements, the
// loss of the primary by mode, refusals, requests it must ignore, the
// secondary time, the hot delete order and the twin's watch order. The
// primary and the protocol task are recording stand-ins; the remote
// primary is a scripted node at 127.24.<test>.9:6005 that acknowledges
// alive frames while the test lets it, and the test thread sends the
// primary's requests and refusals to port 6012.
#include "HwLeds.h"
#include "KK_KovaProto.h"
#include "KK_PairFixture.h"
#include "KK_Secondary.h"
#include "KK_SecondaryTask.h"

namespace {

using namespace kkpair;
using SS = KK_Secondary;

constexpr uint16_t kPrimaryPort = KK_ProtoFrame::PrimaryPort;
constexpr uint16_t kSecondaryPort = KK_ProtoFrame::SecondaryPort;
constexpr uint8_t kRemote = 9;

class KkSecondary : public KkPair
{
protected:
    void TearDown() override
    {
        KkPair::TearDown();
        iSecondary.reset();
    }

    // Test `test` in operating mode `mode` with the own class word
    // `ownClass`: the stand-ins, the remote primary (class 12, link word 3)
    // and node 10 (class 12), a node 11 without a link, the secondary task started, initialised and
    // started by the control task's 50004.
    void Start(uint8_t test, uint32_t mode, uint32_t ownClass = 14)
    {
        KKC_CtrlIdent own;
        own.linkId = kOwn;
        own.name = "Station";
        own.tokengroup = 3;
        own.mode = 1;
        own.possiblerole = ownClass;
        ASSERT_EQ(Result(Record(own)), KK_Sig::Done);
        iKk->operatingMode = mode;
        Prepare(test);
        iPrimaryTask = &StandIn("KKPrimaryProcess", &gKKPrimaryProcessId);
        iProto = &StandIn("KKKovaProtoProcess", &gKKKovaProtoProcessId);
        iSecondary = std::make_unique<KK_Secondary>(*iKk);
        auto task = std::make_unique<KK_SecondaryTask>(*iSecondary, KK_SecondaryTask::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KK_SecondaryTask::NAME), task.get(),
                                &gKKSecondaryProcessId, 0, 0x8000, true);
        Node(kRemote, kPrimaryPort, kSecondaryPort).SetScript([this](const std::vector<uint8_t>& f) -> WB_MsgPtr {
            MsgHead head;
            if (KK_DecodeHead(f.data(), f.size(), head) != KOE_Decode::Ok ||
                head.frameType != KK_ProtoFrame::PairAlive || !iAcknowledge.load())
                return nullptr;
            return KK_Encode(KK_Route{kRemote, kOwn}, KK_HeadFrame{KK_ProtoFrame::PairAliveAck});
        });
        Node(10, kPrimaryPort, kSecondaryPort);
        Node(11, kPrimaryPort, kSecondaryPort); // a link of the test's own
        iTask = std::move(task);
        ASSERT_NO_FATAL_FAILURE(StartAndInit(*iTask));
        ASSERT_TRUE(AddNode(kRemote, 12));
        ASSERT_TRUE(AddNode(10, 12));
        Signal(TaskId(), KK_Sig::Start);
        ASSERT_TRUE(StateIs(SS::Idle));
    }
    uint32_t TaskId() const { return iTask->GetThreadId(); }
    bool StateIs(uint16_t state)
    {
        return Until([&] { return iSecondary->GetState() == state; });
    }
    void Served() { ServedAt(kSecondaryPort); }
    // The remote primary asks; the station offers itself and serves.
    void Serve()
    {
        SendHead(KK_ProtoFrame::PairRequest, kRemote, kSecondaryPort);
        ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairOffer, 1));
        ASSERT_TRUE(StateIs(SS::Serving));
        Served();
    }

    KK_FakeTwinLink* iPrimaryTask = nullptr;
    KK_FakeTwinLink* iProto = nullptr;
    std::unique_ptr<KK_Secondary> iSecondary;
    std::atomic<bool> iAcknowledge{true};
};

TEST_F(KkSecondary, ARequestOfAPrimaryIsAnsweredWithAnOfferAndAliveFramesFollowEachAcknowledgement)
{
    ASSERT_NO_FATAL_FAILURE(Start(31, 6));
    const auto twin = At(*iTwin);
    ASSERT_FALSE(twin.empty());
    EXPECT_EQ(twin[0].signal, NLH_Sig::Register);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(twin[0].bytes.data() + 28)),
              "ENBG1/KKSecondaryProcess");

    ASSERT_NO_FATAL_FAILURE(Serve());
    const auto offer = iNodes.at(kRemote)->Received().at(0);
    ASSERT_EQ(offer.size(), 36u);
    MsgHead head;
    ASSERT_EQ(KK_DecodeHead(offer.data(), offer.size(), head), KOE_Decode::Ok);
    EXPECT_EQ(head.source, kOwn);
    EXPECT_EQ(head.destination, kRemote);
    EXPECT_EQ(iSecondary->GetPrimary(), kRemote);
    EXPECT_EQ(iSecondary->GetAliveInterval(), SS::DEFAULT_INTERVAL);
    EXPECT_EQ(iSecondary->GetAnswerTimeout(), iKk->FindLink(kRemote)->GetOwnLimit());
    EXPECT_NE(HwLeds::Get() & SS::LED_SECONDARY, 0);

    // 120 ms after each acknowledgement the next alive frame.
    for (size_t n = 1; n <= 3; ++n) {
        AdvanceDrivenClock(SS::DEFAULT_INTERVAL - 1);
        Served();
        EXPECT_EQ(CountAt(kRemote, KK_ProtoFrame::PairAlive), n - 1);
        AdvanceDrivenClock(1);
        ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairAlive, n));
        ASSERT_TRUE(StateIs(SS::Serving));
        Served();
    }
    // A request of the own primary while serving: the offer once more.
    SendHead(KK_ProtoFrame::PairRequest, kRemote, kSecondaryPort);
    ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairOffer, 2));
    EXPECT_EQ(iSecondary->GetState(), SS::Serving);
    EXPECT_TRUE(At(*iPrimaryTask).empty());
}

// Three alive frames without an acknowledgement: the primary is lost; the
// local primary side takes over in mode classes 2, 6, 10 and 0x42.
struct LossCase
{
    uint8_t test;
    uint32_t mode;
    bool handsOver;
};

class KkSecondaryLoss : public KkSecondary, public ::testing::WithParamInterface<LossCase>
{
};

INSTANTIATE_TEST_SUITE_P(Modes, KkSecondaryLoss,
                         ::testing::Values(LossCase{41, 2, true}, LossCase{42, 4, true},
                                           LossCase{43, 6, true}, LossCase{44, 10, true},
                                           LossCase{45, 0x42, true}, LossCase{46, 0x82, false},
                                           LossCase{47, 1, false}));

TEST_P(KkSecondaryLoss, ThreeUnansweredAliveFramesLoseThePrimary)
{
    const LossCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.test, c.mode));
    iAcknowledge = false;
    ASSERT_NO_FATAL_FAILURE(Serve());
    At(*iPrimaryTask);
    const uint32_t answer = iSecondary->GetAnswerTimeout();
    AdvanceDrivenClock(SS::DEFAULT_INTERVAL);
    ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairAlive, 1));
    for (size_t n = 2; n <= 3; ++n) {
        Served();
        AdvanceDrivenClock(answer);
        ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairAlive, n));
    }
    Served();
    EXPECT_EQ(iSecondary->GetState(), SS::Alive3);
    AdvanceDrivenClock(answer);
    ASSERT_TRUE(StateIs(SS::Idle));
    Served();
    EXPECT_EQ(HwLeds::Get() & (SS::LED_ALIVE | SS::LED_SECONDARY), 0);
    EXPECT_EQ(CountAt(kRemote, KK_ProtoFrame::PairAlive), 3u);
    const auto primary = At(*iPrimaryTask);
    if (c.handsOver) {
        ASSERT_EQ(Signals(primary), std::vector<uint32_t>{KK_TwinSignal::PrimaryStart});
        EXPECT_EQ(primary[0].bytes.size(), 16u);
        EXPECT_EQ(Events(KK_SecondaryEvent::PrimaryLost).size(), 1u);
    } else {
        EXPECT_TRUE(primary.empty());
        EXPECT_TRUE(Events(KK_SecondaryEvent::PrimaryLost).empty());
    }
    // No timer runs on.
    AdvanceDrivenClock(1000);
    Served();
    EXPECT_EQ(CountAt(kRemote, KK_ProtoFrame::PairAlive), 3u);
}

TEST_F(KkSecondary, ARefusalOfThePrimaryEndsTheServingAndOneOfAnotherNodeChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(Start(60, 6));
    ASSERT_NO_FATAL_FAILURE(Serve());
    SendHead(KK_ProtoFrame::PairRefusal, 10, kSecondaryPort);
    SendHead(KK_ProtoFrame::PairAliveAck, 10, kSecondaryPort);
    Served();
    EXPECT_EQ(iSecondary->GetState(), SS::Serving);
    EXPECT_TRUE(Events(KK_SecondaryEvent::Stopped).empty());
    SendHead(KK_ProtoFrame::PairRefusal, kRemote, kSecondaryPort);
    ASSERT_TRUE(StateIs(SS::Idle));
    Served();
    EXPECT_EQ(Events(KK_SecondaryEvent::Stopped).size(), 1u);
    EXPECT_EQ(HwLeds::Get() & SS::LED_SECONDARY, 0);
    AdvanceDrivenClock(1000);
    Served();
    EXPECT_EQ(CountAt(kRemote, KK_ProtoFrame::PairAlive), 0u);
    EXPECT_TRUE(At(*iPrimaryTask).empty());
}

// Requests that are ignored: the asker's link word, its class word or the
// own class word does not fit, the asker has no address, or the request is
// for another node.
struct IgnoredCase
{
    const char* what;
    uint32_t askerGroup;
    uint32_t askerClass;
    uint32_t ownClass;
    bool askerAddress;
    uint32_t destination;
    uint8_t testNo; // each case its own addresses: CTest runs them side by side
};

class KkSecondaryIgnores : public KkSecondary, public ::testing::WithParamInterface<IgnoredCase>
{
};

INSTANTIATE_TEST_SUITE_P(Requests, KkSecondaryIgnores,
                         ::testing::Values(IgnoredCase{"OtherLinkWord", 4, 12, 14, true, kOwn, 61},
                                           IgnoredCase{"AskerNotPrimary", 3, 8, 14, true, kOwn, 62},
                                           IgnoredCase{"OwnNotSecondary", 3, 12, 12, true, kOwn, 63},
                                           IgnoredCase{"AskerWithoutAddress", 3, 12, 14, false, kOwn, 64},
                                           IgnoredCase{"ForAnotherNode", 3, 12, 14, true, 6, 65}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_P(KkSecondaryIgnores, ARequestThatDoesNotFitIsIgnored)
{
    const IgnoredCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c.testNo, 6, c.ownClass));
    const uint32_t ip = c.askerAddress ? kkpeer::Loopback(iTestNo, 11, 0, kPairNet).address : 0;
    ASSERT_TRUE(Add(Link(11, c.askerGroup, c.askerClass, ip)));
    SendHead(KK_ProtoFrame::PairRequest, 11, kSecondaryPort, c.destination);
    Served();
    EXPECT_EQ(iSecondary->GetState(), SS::Idle);
    EXPECT_EQ(iSecondary->GetPrimary(), SS::NO_NODE);
}

TEST_F(KkSecondary, TheSecondaryTimeTakesEffectAtTheNextServeAndZeroRestoresTheDefault)
{
    ASSERT_NO_FATAL_FAILURE(Start(70, 6));
    iSecondary->SetSecondaryTime(200);
    ASSERT_NO_FATAL_FAILURE(Serve());
    EXPECT_EQ(iSecondary->GetAliveInterval(), 200u);
    AdvanceDrivenClock(199);
    Served();
    EXPECT_EQ(CountAt(kRemote, KK_ProtoFrame::PairAlive), 0u);
    // Set while serving: the interval stays until the next Serve.
    iSecondary->SetSecondaryTime(0);
    AdvanceDrivenClock(1);
    ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairAlive, 1));
    ASSERT_TRUE(StateIs(SS::Serving));
    Served();
    EXPECT_EQ(iSecondary->GetAliveInterval(), 200u);
    SendHead(KK_ProtoFrame::PairRefusal, kRemote, kSecondaryPort);
    ASSERT_TRUE(StateIs(SS::Idle));
    ASSERT_NO_FATAL_FAILURE(Serve());
    EXPECT_EQ(iSecondary->GetAliveInterval(), SS::DEFAULT_INTERVAL);
}

TEST_F(KkSecondary, TheHotDeleteOrderGoesOnToTheProtocolWithItsSender)
{
    ASSERT_NO_FATAL_FAILURE(Start(71, 6));
    ASSERT_NO_FATAL_FAILURE(Serve());
    OseBaseMessage* order = Sys::AllocMsg(44, KK_Sig::DeleteLinkFwd);
    Sys::Send(&order, 4343, TaskId());
    ASSERT_TRUE(StateIs(SS::Off));
    std::vector<KK_FakeTwinLink::Record> passed;
    ASSERT_TRUE(Until([&] {
        passed = iProto->Records();
        return !passed.empty();
    }));
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].signal, KK_Sig::DeleteLinkFwd);
    EXPECT_EQ(passed[0].bytes.size(), 44u);
    uint32_t sender = 0;
    std::memcpy(&sender, passed[0].bytes.data() + 8, 4);
    EXPECT_EQ(sender, 4343u);
    AdvanceDrivenClock(1000);
    Served();
    EXPECT_EQ(CountAt(kRemote, KK_ProtoFrame::PairAlive), 0u);
    Signal(TaskId(), KK_Sig::Start);
    ASSERT_TRUE(StateIs(SS::Idle));
}

TEST_F(KkSecondary, TheTwinsWatchOrderIsCheckedAndAHuntStartsTheAliveFrames)
{
    ASSERT_NO_FATAL_FAILURE(Start(72, 6));
    // Below its layout: dropped.
    OseBaseMessage* shortNote = Sys::AllocMsg(28, KK_SecondarySig::TwinPrimary);
    iTwin->Inject(&shortNote, TaskId());
    Served();
    EXPECT_EQ(iSecondary->GetState(), SS::Idle);

    OseBaseMessage* note = KK_Encode(KK_PairNote{KK_SecondarySig::TwinPrimary, kRemote, 0}).release();
    iTwin->Inject(&note, TaskId());
    ASSERT_TRUE(StateIs(SS::Watching));
    Served();
    EXPECT_EQ(iSecondary->GetPrimary(), kRemote);
    EXPECT_TRUE(TypesAt(kRemote).empty()); // no frame on adoption
    // The control task's hunt: the alive frames begin.
    Signal(TaskId(), 50000);
    ASSERT_TRUE(ReachesAt(kRemote, KK_ProtoFrame::PairAlive, 1));
    ASSERT_TRUE(StateIs(SS::Serving));
}

} // namespace
