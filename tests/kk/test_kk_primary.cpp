// The primary side of the redundant pair on its own thread: its start with
// and without a search, the search for a secondary, the answers to the
// secondary's frames, the token-loss rounds, the hot delete order, and what
// it does with frames and notes it must not trust. The protocol task and
// the secondary task are recording stand-ins; remote secondaries are
// scripted nodes at 127.24.<test>.<node>:6012, and the test thread sends
// their frames (and the protocol's token passes) to port 6005.
#include "HwLeds.h"
#include "KK_KovaProto.h"
#include "KK_PairFixture.h"
#include "KK_Primary.h"
#include "KK_PrimaryTask.h"

namespace {

using namespace kkpair;
using PS = KK_Primary;

constexpr uint16_t kPrimaryPort = KK_ProtoFrame::PrimaryPort;
constexpr uint16_t kSecondaryPort = KK_ProtoFrame::SecondaryPort;

class KkPrimary : public KkPair
{
protected:
    void TearDown() override
    {
        KkPair::TearDown();
        iPrimary.reset();
    }

    // Test `test` in operating mode `mode`: the stand-ins of the protocol
    // and the secondary task, a scripted node for each of `nodes` (each
    // answering 51036 with 51023 while its flag in iOffers is set), the
    // primary task started and initialised; inter-token time 600 ms.
    void Start(uint8_t test, uint32_t mode, std::initializer_list<uint8_t> nodes = {})
    {
        KKC_CtrlTimes times;
        times.interTokenTime = 600;
        times.tokenAliveTime = 180;
        ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
        iKk->operatingMode = mode;
        Prepare(test);
        iProto = &StandIn("KKKovaProtoProcess", &gKKKovaProtoProcessId);
        iSecondary = &StandIn("KKSecondaryProcess", &gKKSecondaryProcessId);
        iPrimary = std::make_unique<KK_Primary>(*iKk);
        auto task = std::make_unique<KK_PrimaryTask>(*iPrimary, KK_PrimaryTask::AtShutdown::EndThread);
        WB_TaskManager::AddTask(TOM_String(KK_PrimaryTask::NAME), task.get(), &gKKPrimaryProcessId,
                                0, 0x8000, true);
        for (uint8_t node : nodes) {
            iOffers[node] = true;
            Node(node, kSecondaryPort, kPrimaryPort).SetScript([this, node](const std::vector<uint8_t>& f) -> WB_MsgPtr {
                MsgHead head;
                if (KK_DecodeHead(f.data(), f.size(), head) != KOE_Decode::Ok ||
                    head.frameType != KK_ProtoFrame::PairRequest || !iOffers[node].load())
                    return nullptr;
                return KK_Encode(KK_Route{node, kOwn}, KK_HeadFrame{KK_ProtoFrame::PairOffer});
            });
        }
        iTask = std::move(task);
        ASSERT_NO_FATAL_FAILURE(StartAndInit(*iTask));
    }
    uint32_t TaskId() const { return iTask->GetThreadId(); }
    void ToPrimary(uint32_t signal, uint32_t size = sizeof(OseBaseMessage)) { Signal(TaskId(), signal, size); }
    bool StateIs(uint16_t state)
    {
        return Until([&] { return iPrimary->GetState() == state; });
    }
    void Served() { ServedAt(kPrimaryPort); }
    // The deliveries (54025) among `records`, as decoded.
    static std::vector<KK_Deliver> Deliveries(const std::vector<KK_FakeTwinLink::Record>& records)
    {
        std::vector<KK_Deliver> out;
        for (const auto& r : records) {
            KK_Deliver d;
            if (r.signal == KK_TwinSignal::Deliver &&
                KK_Decode(r.bytes.data(), r.bytes.size(), d) == KOE_Decode::Ok)
                out.push_back(d);
        }
        return out;
    }
    // A token pass (51030) of `generation` for `addressee` from `source`.
    void TokenPass(uint32_t source, uint32_t generation, uint32_t addressee = kOwn)
    {
        KK_TokenRecord record;
        record.generation = generation;
        record.sequence = 3;
        record.addressee = addressee;
        SendFrame(KK_Encode(KK_Route{source, kOwn}, KK_TokenFrame{KK_ProtoFrame::TokenPass, record}),
                  kPrimaryPort);
    }
    // Starts with a search (52001) and takes node `node`'s offer.
    void BecomePrimaryWith(uint8_t node)
    {
        ToPrimary(KK_PrimarySig::StartSearch);
        ASSERT_TRUE(ReachesAt(node, KK_ProtoFrame::PairRequest, 1));
        ASSERT_TRUE(StateIs(PS::Primary));
        ASSERT_TRUE(Until([&] { return iPrimary->GetSecondary() == node; }));
        Served();
    }

    KK_FakeTwinLink* iProto = nullptr;
    KK_FakeTwinLink* iSecondary = nullptr;
    std::unique_ptr<KK_Primary> iPrimary;
    std::map<uint8_t, std::atomic<bool>> iOffers;
};

TEST_F(KkPrimary, InitRegistersAndOpensItsPortAndAStartWithASearchRunsARoundAndAsksTheFirstCandidate)
{
    // Node 7 has no bit 0x02, node 8 no address, node 9 is the first
    // candidate, node 10 the next.
    ASSERT_NO_FATAL_FAILURE(Start(11, 6, {9, 10}));
    ASSERT_TRUE(AddNode(7, 4));
    ASSERT_TRUE(AddNode(8, 2, false));
    ASSERT_TRUE(AddNode(9, 2));
    ASSERT_TRUE(AddNode(10, 3));
    std::vector<KK_FakeTwinLink::Record> twin = At(*iTwin);
    ASSERT_EQ(twin.size(), 1u);
    EXPECT_EQ(twin[0].signal, NLH_Sig::Register);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(twin[0].bytes.data() + 28)),
              "ENBG1/KKPrimaryProcess");
    EXPECT_EQ(iPrimary->Port().GetState(), NL_NetPort::OPENED);
    EXPECT_EQ(iPrimary->GetState(), PS::Off);

    // Off: a start request waits for the control task's 50004.
    iOffers[9] = false;
    ToPrimary(KK_PrimarySig::StartSearch);
    ToPrimary(KK_Sig::Start);
    ASSERT_TRUE(StateIs(PS::Ready));
    EXPECT_TRUE(At(*iProto).empty());

    DiagSysLog::Instance().Clear();
    ToPrimary(KK_PrimarySig::StartSearch);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRequest, 1));
    EXPECT_EQ(iPrimary->GetState(), PS::Searching);
    EXPECT_EQ(Events(KK_PrimaryEvent::WithSearch).size(), 1u);
    const auto round = Events(KK_PrimaryEvent::Round);
    ASSERT_EQ(round.size(), 1u);
    EXPECT_EQ(round[0].severity, DIAG_INFO);
    EXPECT_EQ(iPrimary->GetGeneration(), 1u);
    const auto proto = At(*iProto);
    ASSERT_EQ(Signals(proto), (std::vector<uint32_t>{KK_ProtoSig::SetActive, KK_TwinSignal::Deliver}));
    EXPECT_EQ(proto[0].bytes.size(), 16u);
    ASSERT_EQ(proto[1].bytes.size(), 40u);
    const KK_Deliver d = Deliveries(proto).at(0);
    EXPECT_EQ(d.record.generation, 1u);
    EXPECT_EQ(d.record.sequence, 0u);
    EXPECT_EQ(d.record.addressee, kOwn);
    EXPECT_EQ(d.record.elapsed, 0u);
    EXPECT_EQ(d.lastSender, kOwn);
    // The request is the head alone, from the own node to the candidate.
    const auto frames = iNodes.at(9)->Received();
    ASSERT_EQ(frames.size(), 1u);
    MsgHead head;
    ASSERT_EQ(KK_DecodeHead(frames[0].data(), frames[0].size(), head), KOE_Decode::Ok);
    EXPECT_EQ(frames[0].size(), 36u);
    EXPECT_EQ(head.source, kOwn);
    EXPECT_EQ(head.destination, 9u);
    EXPECT_TRUE(TypesAt(10).empty());
}

TEST_F(KkPrimary, AnOfferMakesItPrimaryAndTheSecondarysAliveFramesAreAnsweredAndSupervised)
{
    ASSERT_NO_FATAL_FAILURE(Start(12, 6, {9, 11}));
    ASSERT_TRUE(AddNode(9, 2));
    ASSERT_TRUE(AddNode(11, 2));
    ToPrimary(KK_Sig::Start);
    ASSERT_TRUE(StateIs(PS::Ready));
    ASSERT_NO_FATAL_FAILURE(BecomePrimaryWith(9));
    const uint32_t limit = iKk->FindLink(9)->GetOwnLimit();
    EXPECT_EQ(iPrimary->GetSupervisionStarted(), 80 * limit);
    EXPECT_EQ(Events(KK_PrimaryEvent::Secondary).size(), 1u);
    EXPECT_TRUE(TypesAt(11).empty());

    // Each alive frame is acknowledged and restarts the supervision: alive
    // frames just inside the period keep it primary without a search.
    for (int i = 0; i < 3; ++i) {
        AdvanceDrivenClock(80 * limit - 1);
        SendHead(KK_ProtoFrame::PairAlive, 9, kPrimaryPort);
        ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairAliveAck, static_cast<size_t>(i + 1)));
    }
    EXPECT_EQ(CountAt(9, KK_ProtoFrame::PairRequest), 1u);
    EXPECT_NE(HwLeds::Get() & PS::LED_PRIMARY, 0);

    // An alive frame of another node is refused and reported.
    SendHead(KK_ProtoFrame::PairAlive, 11, kPrimaryPort);
    ASSERT_TRUE(ReachesAt(11, KK_ProtoFrame::PairRefusal, 1));
    const auto other = Events(KK_PrimaryEvent::Secondary);
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[1].severity, DIAG_WARN);
    EXPECT_EQ(other[1].param[1], 11u);
    EXPECT_EQ(other[1].param[2], 9u);
    EXPECT_EQ(CountAt(11, KK_ProtoFrame::PairAliveAck), 0u);

    // The secondary falls silent: after the period a new search asks the
    // next candidate, node 11.
    AdvanceDrivenClock(80 * limit);
    ASSERT_TRUE(ReachesAt(11, KK_ProtoFrame::PairRequest, 1));
    ASSERT_TRUE(Until([&] { return iPrimary->GetSecondary() == 11; }));
    EXPECT_TRUE(StateIs(PS::Primary));
}

TEST_F(KkPrimary, ASilentCandidateIsDroppedAfterFourOwnLimitsAndWithNoneLeftTheSearchEnds)
{
    ASSERT_NO_FATAL_FAILURE(Start(13, 2, {9, 10}));
    iOffers[9] = false;
    iOffers[10] = false;
    ASSERT_TRUE(AddNode(9, 2));
    ASSERT_TRUE(AddNode(10, 2));
    ToPrimary(KK_Sig::Start);
    ToPrimary(KK_PrimarySig::StartSearch);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRequest, 1));
    Served(); // the candidate timer starts after the request is sent
    const uint32_t limit = iKk->FindLink(9)->GetOwnLimit();
    AdvanceDrivenClock(4 * limit - 1);
    Served();
    EXPECT_TRUE(TypesAt(10).empty());
    AdvanceDrivenClock(1);
    ASSERT_TRUE(ReachesAt(10, KK_ProtoFrame::PairRequest, 1));
    Served();
    EXPECT_EQ(iPrimary->GetState(), PS::Searching);

    DiagSysLog::Instance().Clear();
    AdvanceDrivenClock(4 * iKk->FindLink(10)->GetOwnLimit());
    ASSERT_TRUE(StateIs(PS::Primary));
    ASSERT_TRUE(Until([&] { return iPrimary->GetSupervisionStarted() == PS::SEARCH_SUPERVISION; }));
    EXPECT_EQ(iPrimary->GetSecondary(), PS::NO_NODE);
    size_t noneLeft = 0;
    for (const DiagRecord& r : Events(KK_PrimaryEvent::Round))
        noneLeft += r.severity == DIAG_WARN ? 1 : 0;
    EXPECT_EQ(noneLeft, 1u);
    // A late offer of a dropped candidate is not taken (Primary has no row
    // for it), and its alive frames are refused.
    SendHead(KK_ProtoFrame::PairOffer, 9, kPrimaryPort);
    SendHead(KK_ProtoFrame::PairAlive, 9, kPrimaryPort);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRefusal, 1));
    EXPECT_EQ(iPrimary->GetSecondary(), PS::NO_NODE);
    EXPECT_EQ(CountAt(9, KK_ProtoFrame::PairAliveAck), 0u);
}

TEST_F(KkPrimary, EachTokenLossPeriodWithoutAConfirmedTokenStartsANewGeneration)
{
    ASSERT_NO_FATAL_FAILURE(Start(14, 2));
    ToPrimary(KK_Sig::Start);
    ToPrimary(KK_PrimarySig::StartSearch);
    ASSERT_TRUE(StateIs(PS::Primary)); // no candidate: the search ended at once
    ASSERT_EQ(Deliveries(At(*iProto)).size(), 1u);

    // No token: every 600 ms a round, 54012 then 54025 with generation + 1.
    // The clock moves only once the task has armed its token-loss timer.
    Served();
    for (uint32_t generation = 2; generation <= 3; ++generation) {
        AdvanceDrivenClock(599);
        Served();
        EXPECT_TRUE(At(*iProto).empty());
        AdvanceDrivenClock(1);
        ASSERT_TRUE(Until([&] { return iProto->Records().size() >= 2; }));
        Served(); // the round restarts the period after its signals went out
        const auto proto = At(*iProto);
        ASSERT_EQ(Signals(proto), (std::vector<uint32_t>{KK_ProtoSig::SetActive, KK_TwinSignal::Deliver}));
        EXPECT_EQ(Deliveries(proto).at(0).record.generation, generation);
    }

    // A token of the current generation for this station: LED bit 3
    // toggles, the sender is the last sender, and the period starts again.
    const uint8_t leds = HwLeds::Get();
    AdvanceDrivenClock(300);
    TokenPass(9, 3);
    Served();
    EXPECT_EQ(iPrimary->GetLastSender(), 9u);
    EXPECT_EQ((HwLeds::Get() ^ leds) & PS::LED_TOKEN, PS::LED_TOKEN);
    EXPECT_EQ(iPrimary->GetState(), PS::Primary);
    AdvanceDrivenClock(599);
    Served();
    EXPECT_TRUE(At(*iProto).empty());
    AdvanceDrivenClock(1);
    ASSERT_TRUE(Until([&] { return iProto->Records().size() >= 2; }));
    Served();
    const auto fourth = Deliveries(At(*iProto));
    ASSERT_EQ(fourth.size(), 1u);
    EXPECT_EQ(fourth[0].record.generation, 4u);
    EXPECT_EQ(fourth[0].lastSender, 9u);

    // Tokens of another generation or for another station: reported, and
    // the period is not restarted.
    DiagSysLog::Instance().Clear();
    AdvanceDrivenClock(300);
    TokenPass(12, 3);
    TokenPass(12, 4, 6);
    Served();
    const auto generation = Events(KK_PrimaryEvent::Generation);
    const auto addressee = Events(KK_PrimaryEvent::Addressee);
    ASSERT_EQ(generation.size(), 2u);
    ASSERT_EQ(addressee.size(), 2u);
    EXPECT_EQ(generation[0].param[1], 12u);
    EXPECT_EQ(generation[0].param[2], 3u);
    EXPECT_EQ(generation[0].param[3], 4u);
    EXPECT_EQ(addressee[1].param[2], 6u);
    EXPECT_EQ(iPrimary->GetLastSender(), 9u);
    AdvanceDrivenClock(300);
    ASSERT_TRUE(Until([&] { return iPrimary->GetGeneration() == 5; }));
}

TEST_F(KkPrimary, ThePrimaryTimeSetsTheSupervisionPeriodAndZeroFallsBackToEightyOwnLimits)
{
    ASSERT_NO_FATAL_FAILURE(Start(15, 6, {9}));
    ASSERT_TRUE(AddNode(9, 2));
    ToPrimary(KK_Sig::Start);
    ASSERT_NO_FATAL_FAILURE(BecomePrimaryWith(9));
    const uint32_t limit = iKk->FindLink(9)->GetOwnLimit();
    iPrimary->SetPrimaryTime(300);
    EXPECT_EQ(iPrimary->SupervisionPeriod(), 300u);
    SendHead(KK_ProtoFrame::PairAlive, 9, kPrimaryPort);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairAliveAck, 1));
    EXPECT_EQ(iPrimary->GetSupervisionStarted(), 300u);
    // Silent for 300 ms: searched again (node 9 is the only candidate).
    AdvanceDrivenClock(300);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRequest, 2));
    ASSERT_TRUE(Until([&] { return iPrimary->GetSecondary() == 9; }));
    iPrimary->SetPrimaryTime(0);
    EXPECT_EQ(iPrimary->SupervisionPeriod(), 80 * limit);
}

TEST_F(KkPrimary, InModeOneAStartWithASearchStartsWithoutOneAndIsPrimary)
{
    ASSERT_NO_FATAL_FAILURE(Start(16, 1, {9}));
    ASSERT_TRUE(AddNode(9, 2));
    ToPrimary(KK_Sig::Start);
    ToPrimary(KK_PrimarySig::StartSearch);
    ASSERT_TRUE(StateIs(PS::Primary));
    Served();
    const auto error = Events(KK_PrimaryEvent::NoSearch);
    ASSERT_EQ(error.size(), 1u);
    EXPECT_EQ(error[0].severity, DIAG_ERR);
    EXPECT_EQ(Events(KK_PrimaryEvent::WithoutSearch).size(), 1u);
    EXPECT_EQ(Deliveries(At(*iProto)).size(), 1u);
    EXPECT_TRUE(TypesAt(9).empty());
    // No secondary, and the own node has no limit (51001 carries none): the
    // supervision runs with 5000 ms, not with a cyclic timer of 0 ms.
    ASSERT_EQ(iKk->OwnNode().GetOwnLimit(), 0u);
    EXPECT_EQ(iPrimary->GetSupervisionStarted(), PS::SEARCH_SUPERVISION);
}

// The hot delete order in the running states goes on to the protocol (by
// way of the secondary side) with its sender, and the primary stops until
// the control task's next 50004.
class KkPrimaryHotDelete : public KkPrimary, public ::testing::WithParamInterface<bool>
{
};

INSTANTIATE_TEST_SUITE_P(SearchingOrPrimary, KkPrimaryHotDelete, ::testing::Bool());

TEST_P(KkPrimaryHotDelete, AHotDeleteOrderStopsTheRunningPrimaryAndGoesOnWithItsSender)
{
    const bool searching = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(static_cast<uint8_t>(17 + searching), 6, {9}));
    iOffers[9] = !searching;
    ASSERT_TRUE(AddNode(9, 2));
    ToPrimary(KK_Sig::Start);
    ToPrimary(KK_PrimarySig::StartSearch);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRequest, 1));
    ASSERT_TRUE(StateIs(searching ? PS::Searching : PS::Primary));
    At(*iProto);

    OseBaseMessage* order = Sys::AllocMsg(48, KK_Sig::DeleteLinkFwd);
    order->sender = 4242;
    std::memset(reinterpret_cast<uint8_t*>(order) + 16, 0xA5, 32);
    Sys::Send(&order, 4242, TaskId());
    const auto passed = [&] {
        std::vector<KK_FakeTwinLink::Record> records;
        Until([&] {
            records = iSecondary->Records();
            return !records.empty();
        });
        return records;
    }();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].signal, KK_Sig::DeleteLinkFwd);
    ASSERT_EQ(passed[0].bytes.size(), 48u);
    uint32_t sender = 0;
    std::memcpy(&sender, passed[0].bytes.data() + 8, 4);
    EXPECT_EQ(sender, 4242u);
    EXPECT_EQ(passed[0].bytes[47], 0xA5);
    ASSERT_TRUE(StateIs(PS::Off));
    EXPECT_EQ(Signals(At(*iProto)), std::vector<uint32_t>{KK_ProtoSig::ClearActive});
    EXPECT_EQ(HwLeds::Get() & (PS::LED_PRIMARY | PS::LED_TOKEN), 0);
    // No timer of the stopped machine runs.
    AdvanceDrivenClock(5000);
    Served();
    EXPECT_TRUE(At(*iProto).empty());
    ToPrimary(KK_Sig::Start);
    ASSERT_TRUE(StateIs(PS::Ready));
}

TEST_F(KkPrimary, FramesAndNotesItMustNotTrustAreDroppedWithoutAnAnswer)
{
    ASSERT_NO_FATAL_FAILURE(Start(19, 6, {9, 10, 11}));
    ASSERT_TRUE(AddNode(9, 2));
    ASSERT_TRUE(AddNode(10, 2));
    ToPrimary(KK_Sig::Start);
    ASSERT_NO_FATAL_FAILURE(BecomePrimaryWith(9));
    DiagSysLog::Instance().Clear();
    const uint32_t generation = iPrimary->GetGeneration();

    // An alive frame cut below the head, one for another node, one from a
    // node without a link: none is answered; the last is reported.
    {
        WB_MsgPtr whole = KK_Encode(KK_Route{9, kOwn}, KK_HeadFrame{KK_ProtoFrame::PairAlive});
        const uint32_t wire = 30;
        const NL_NetAddress station = kkpeer::Loopback(iTestNo, 1, kPrimaryPort, kPairNet);
        ASSERT_EQ(SenderOf(9).SendTo(station.address, station.port,
                                 reinterpret_cast<uint8_t*>(whole.get()) + MsgHead::kWireOffset, wire),
                  0);
    }
    SendHead(KK_ProtoFrame::PairAlive, 9, kPrimaryPort, 6);
    SendHead(KK_ProtoFrame::PairAlive, 11, kPrimaryPort);
    // A token pass cut below its record.
    SendFrame(KK_NewFrame(KK_ProtoFrame::TokenPass, KK_Route{9, kOwn}, 52, 0), kPrimaryPort);
    // Notes of the twin primary below their layout, and one whole.
    ToTask(TaskId(), Sys::AllocMsg(28, KK_PrimarySig::TwinSecondary));
    ToTask(TaskId(), Sys::AllocMsg(32, KK_PrimarySig::TwinGeneration));
    Served();
    EXPECT_EQ(CountAt(9, KK_ProtoFrame::PairAliveAck), 0u);
    EXPECT_TRUE(TypesAt(11).empty());
    const auto unknown = Events(KK_PrimaryEvent::Candidate);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].severity, DIAG_WARN);
    EXPECT_EQ(unknown[0].param[1], 11u);
    EXPECT_EQ(iPrimary->GetSecondary(), 9u);
    EXPECT_EQ(iPrimary->GetGeneration(), generation);
    EXPECT_TRUE(Events(KK_PrimaryEvent::Generation).empty());

    KK_PairNote note{KK_PrimarySig::TwinSecondary, 10, 0};
    ToTask(TaskId(), KK_Encode(note).release());
    ASSERT_TRUE(Until([&] { return iPrimary->GetSecondary() == 10; }));
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRefusal, 1));

    // In mode class 0x82 (which no operation sets) an offer does not stop
    // the process: it is refused and reported. The twin's search asks the
    // node after the secondary, round to node 9, which does not offer yet.
    iOffers[9] = false;
    ToPrimary(KK_PrimarySig::TwinSearch);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRequest, 2));
    ASSERT_TRUE(StateIs(PS::Searching));
    iKk->operatingMode = 0x82;
    SendHead(KK_ProtoFrame::PairOffer, 9, kPrimaryPort);
    ASSERT_TRUE(ReachesAt(9, KK_ProtoFrame::PairRefusal, 2));
    EXPECT_EQ(Events(KK_PrimaryEvent::ClassOffer).size(), 1u);
    EXPECT_EQ(iPrimary->GetState(), PS::Searching);
    EXPECT_EQ(iPrimary->GetSecondary(), PS::NO_NODE);
}

} // namespace
