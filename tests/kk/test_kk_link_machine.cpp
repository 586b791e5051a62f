// The peer link's state machine: its tables row by row, and the sequences a
// station shows on the loopback network: frames at a scripted controller,
// reports to vantor, twin notes, and the turn ends the protocol sees. The
// test thread plays the protocol task: it routes the frames its station
// port hands over, the reply timer's expiries and the posted turn ends, and
// it stands in for vantor's stub; the twin link is a stand-in task. Time is the
// timers' driven clock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "KK_ControllerPeer.h"
#include "KK_FakeTwinLink.h"
#include "KK_Fixture.h"
#include "KK_Frames.h"
#include "KK_MultiOrder.h"
#include "KK_Orders.h"
#include "KOE_OrderMsg.h"
#include "KOE_Signals.h"
#include "NLH_HSRLinkHandler.h"
#include "WB_Clock.h"
#include "KO_Log.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"
#include "WB_WinTimerManager.h"

namespace {

using namespace kktest;
using S = KK_LinkState;

constexpr uint32_t kNode = 9;
constexpr uint32_t kOwnNode = 50;
constexpr uint16_t kOwnMajor = 3;
constexpr uint8_t kNet = 20;

std::atomic<uint64_t> gNow{1000};
uint64_t DrivenClock()
{
    return gNow.load();
}

int gDirect = 0;
void DirectTurnEnd(void*)
{
    ++gDirect;
}

struct ExpectedState
{
    S state;
    std::vector<std::pair<uint32_t, S>> rows;
};

// Every row of every state, in table order.
const std::vector<ExpectedState> kTables = {
    {S::Active, {{55007, S::ActiveCycle}, {55008, S::ActiveCycle}, {55020, S::Standby}, {55022, S::Standby}, {55010, S::ActiveLost}, {55018, S::Active}, {55023, S::Active}, {55019, S::Active}, {55021, S::Active}, {55016, S::Stopped}, {51040, S::Active}, {51042, S::Active}, {51048, S::Active}, {51047, S::Active}, {51046, S::Active}, {51043, S::Active}, {51044, S::Active}, {51041, S::Active}, {51045, S::Active}}},
    {S::ActiveCycle, {{55013, S::ActiveLost}, {55011, S::Active}, {55020, S::Standby}, {55022, S::Standby}, {55012, S::ActiveCycle}, {51040, S::ActiveCycle}, {51042, S::ActiveCycle}, {51048, S::ActiveCycle}, {51046, S::ActiveCycle}, {51045, S::Active}, {51041, S::ActiveCycle}, {55018, S::ActiveCycle}, {55023, S::ActiveCycle}, {55019, S::ActiveCycle}, {55021, S::ActiveCycle}, {55016, S::Stopped}, {51047, S::ActiveCycle}, {51043, S::ActiveCycle}, {51044, S::ActiveCycle}}},
    {S::ActiveLost, {{55007, S::ActiveLost}, {55008, S::ActiveLost}, {55020, S::StandbyLost}, {55022, S::StandbyLost}, {55009, S::Active}, {51040, S::Active}, {51042, S::Active}, {51048, S::Active}, {51047, S::Active}, {51046, S::Active}, {51045, S::Active}, {51043, S::Active}, {51041, S::Active}, {55018, S::ActiveLost}, {55023, S::ActiveLost}, {55019, S::ActiveLost}, {55021, S::ActiveLost}, {55016, S::Stopped}, {51044, S::ActiveLost}}},
    {S::StandbyLost, {{55007, S::StandbyLost}, {55008, S::ActiveLost}, {55009, S::Standby}, {55019, S::ActiveLost}, {55021, S::ActiveLost}, {51045, S::Standby}, {55018, S::StandbyLost}, {55020, S::StandbyLost}, {55022, S::StandbyLost}, {55023, S::StandbyLost}, {55016, S::Stopped}, {51040, S::StandbyLost}, {51042, S::StandbyLost}, {51048, S::StandbyLost}, {51047, S::StandbyLost}, {51046, S::StandbyLost}, {51043, S::StandbyLost}, {51044, S::StandbyLost}, {51041, S::StandbyLost}}},
    {S::Standby, {{55007, S::Standby}, {55008, S::ActiveCycle}, {55010, S::StandbyLost}, {55019, S::Active}, {55021, S::Active}, {55018, S::Standby}, {55020, S::Standby}, {55022, S::Standby}, {55023, S::Standby}, {55016, S::Stopped}, {51040, S::Standby}, {51042, S::Standby}, {51048, S::Standby}, {51047, S::Standby}, {51046, S::Standby}, {51043, S::Standby}, {51044, S::Standby}, {51041, S::Standby}, {51045, S::Standby}}},
    {S::Stopped, {{55007, S::Stopped}, {55008, S::Stopped}, {55003, S::StandbyLost}, {55004, S::ActiveLost}, {55005, S::WatchedStandbyLost}, {55006, S::WatchedActiveLost}, {51040, S::Stopped}, {51042, S::Stopped}, {51048, S::Stopped}, {51047, S::Stopped}, {51046, S::Stopped}, {51043, S::Stopped}, {51044, S::Stopped}, {51041, S::Stopped}, {55016, S::Stopped}}},
    {S::WatchedActive, {{55007, S::WatchedActiveCycle}, {55008, S::WatchedActiveCycle}, {55020, S::WatchedStandby}, {55022, S::WatchedStandby}, {55010, S::WatchedActiveLost}, {55018, S::WatchedActive}, {55023, S::WatchedActive}, {55019, S::WatchedActive}, {55021, S::WatchedActive}, {55016, S::Stopped}, {51040, S::WatchedActive}, {51042, S::WatchedActive}, {51048, S::WatchedActive}, {51047, S::WatchedActive}, {51046, S::WatchedActive}, {51043, S::WatchedActive}, {51044, S::WatchedActive}, {51041, S::WatchedActive}, {51045, S::WatchedActive}}},
    {S::WatchedActiveCycle, {{55013, S::WatchedActiveLost}, {55011, S::WatchedActive}, {55020, S::WatchedStandby}, {55022, S::WatchedStandby}, {55012, S::WatchedActiveCycle}, {51040, S::WatchedActiveCycle}, {51042, S::WatchedActiveCycle}, {51048, S::WatchedActiveCycle}, {51046, S::WatchedActiveCycle}, {51045, S::WatchedActive}, {51041, S::WatchedActiveCycle}, {55018, S::WatchedActiveCycle}, {55023, S::WatchedActiveCycle}, {55019, S::WatchedActiveCycle}, {55021, S::WatchedActiveCycle}, {55016, S::Stopped}, {51047, S::WatchedActiveCycle}, {51043, S::WatchedActiveCycle}, {51044, S::WatchedActiveCycle}}},
    {S::WatchedActiveLost, {{55007, S::WatchedActiveLost}, {55008, S::WatchedActiveLost}, {55020, S::WatchedStandbyLost}, {55022, S::WatchedStandbyLost}, {55009, S::WatchedActive}, {51040, S::WatchedActive}, {51042, S::WatchedActive}, {51048, S::WatchedActive}, {51047, S::WatchedActive}, {51046, S::WatchedActive}, {51045, S::WatchedActive}, {51043, S::WatchedActive}, {51041, S::WatchedActive}, {55018, S::WatchedActiveLost}, {55023, S::WatchedActiveLost}, {55019, S::WatchedActiveLost}, {55021, S::WatchedActiveLost}, {55016, S::Stopped}, {51044, S::WatchedActiveLost}}},
    {S::WatchedStandbyLost, {{55007, S::WatchedStandbyLost}, {55008, S::WatchedActiveLost}, {55009, S::WatchedStandby}, {55019, S::WatchedActiveLost}, {55021, S::WatchedActiveLost}, {51045, S::WatchedStandby}, {55018, S::WatchedStandbyLost}, {55020, S::WatchedStandbyLost}, {55022, S::WatchedStandbyLost}, {55023, S::WatchedStandbyLost}, {55016, S::Stopped}, {51040, S::WatchedStandbyLost}, {51042, S::WatchedStandbyLost}, {51048, S::WatchedStandbyLost}, {51047, S::WatchedStandbyLost}, {51046, S::WatchedStandbyLost}, {51043, S::WatchedStandbyLost}, {51044, S::WatchedStandbyLost}, {51041, S::WatchedStandbyLost}}},
    {S::WatchedStandby, {{55013, S::WatchedStandbyLost}, {55007, S::WatchedStandbyCycle}, {55008, S::WatchedActiveCycle}, {55010, S::WatchedStandbyLost}, {55019, S::WatchedActive}, {55021, S::WatchedActive}, {55018, S::WatchedStandby}, {55020, S::WatchedStandby}, {55022, S::WatchedStandby}, {55023, S::WatchedStandby}, {55016, S::Stopped}, {51040, S::WatchedStandby}, {51042, S::WatchedStandby}, {51048, S::WatchedStandby}, {51047, S::WatchedStandby}, {51046, S::WatchedStandby}, {51043, S::WatchedStandby}, {51044, S::WatchedStandby}, {51041, S::WatchedStandby}, {51045, S::WatchedStandby}}},
    {S::WatchedStandbyCycle, {{55013, S::WatchedStandbyLost}, {55011, S::WatchedStandby}, {55019, S::WatchedActive}, {55021, S::WatchedActive}, {55012, S::WatchedStandby}, {51045, S::WatchedStandby}, {55018, S::WatchedStandbyCycle}, {55020, S::WatchedStandbyCycle}, {55022, S::WatchedStandbyCycle}, {55023, S::WatchedStandbyCycle}, {55016, S::Stopped}, {51040, S::WatchedStandbyCycle}, {51042, S::WatchedStandbyCycle}, {51048, S::WatchedStandbyCycle}, {51047, S::WatchedStandbyCycle}, {51046, S::WatchedStandbyCycle}, {51043, S::WatchedStandbyCycle}, {51044, S::WatchedStandbyCycle}, {51041, S::WatchedStandbyCycle}}},
};

const uint32_t kAllSignals[] = {55003, 55004, 55005, 55006, 55007, 55008, 55009, 55010, 55011,
                                55012, 55013, 55014, 55016, 55018, 55019, 55020, 55021, 55022,
                                55023, 51040, 51041, 51042, 51043, 51044, 51045, 51046, 51047, 51048};

struct Seen
{
    uint32_t signal;
    std::vector<uint8_t> bytes;
    uint32_t U32(size_t at) const
    {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
};

// The frames a list of received blocks holds, by frame type.
uint32_t FrameType(const std::vector<uint8_t>& bytes)
{
    MsgHead head;
    return KK_DecodeHead(bytes.data(), bytes.size(), head) == KOE_Decode::Ok ? head.frameType : 0;
}

class KkLinkMachine : public KkFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(iDd->Allocate(3, 64, 4096));
        ASSERT_TRUE(iDd->AddPool(1, "P", 256, 16, 1));
        ASSERT_TRUE(iDd->AddDescriptor(1, 0, 19, 4, "abcd"));
        ASSERT_TRUE(iDd->AddDescriptor(1, 1, 21, 6, "uvwxyz"));
        KK_KovaLink::SetStation(kOwnNode, kOwnMajor);
        KK_KovaLink::SetProtocol(DirectTurnEnd, nullptr);
        KK_KovaLink::SetTwinProcess(4711);
        SetTwinLife(false);
        KK_KovaLink::ResetCycleWords();
        KK_KovaLink::BindReplyTimer(Sys::CurrentThreadId());
        WB_WinTimerManager::SetClock(DrivenClock);
        gDirect = 0;
        gOPCProcessId = Sys::CurrentThreadId();
        gHSRLinkHandlerProcessId = Sys::CurrentThreadId();
        gKKKovaProtoProcessId = Sys::CurrentThreadId();
        gKKControl.operatingMode = 1;
    }
    void TearDown() override
    {
        KK_KovaLink::StopReplyTimer();
        WB_WinTimerManager::SetClock(nullptr);
        KK_KovaLink::SetProtocol(nullptr, nullptr);
        KK_KovaLink::ForgetTwinForTest();
        KK_KovaLink::SetTwinLifeForTest(nullptr);
        KK_KovaLink::SetStation(0, 0);
        iLink.reset();
        iPair.reset();
        gOPCProcessId = 0;
        gHSRLinkHandlerProcessId = 0;
        gKKKovaProtoProcessId = 0;
        gKKControl.operatingMode = 1;
    }

    // A link to a scripted controller on 127.20.<test>.2 in `mode`.
    void Connect(uint8_t test, uint32_t mode, uint32_t ownLimit = 5, bool ownAddress = true)
    {
        // The stand-in twin link starts with the station and the controller.
        iTwin = std::make_unique<KK_FakeTwinLink>();
        iTwin->Add();
        iPair = std::make_unique<kkpeer::KK_PeerPair>(test, kNet);
        ASSERT_TRUE(iPair->Started());
        iLink = std::make_unique<KK_KovaLink>();
        iLink->SetIdent(kNode, "Peer", 0, mode, 8);
        iLink->SetDataVersion(kOwnMajor, 1);
        iLink->SetDictionary(iDd.get());
        iLink->SetOrderPool(&iCells.pool);
        iLink->SetAnswerPools(KK_OrderPools{&iOrders.pool, nullptr, &iEntries.pool, iDd.get()});
        iLink->SetAddresses(&iPair->StationPort(),
                            ownAddress ? iPair->PeerAddress() : NL_NetAddress{},
                            kkpeer::Loopback(test, 3, 6010, kNet));
        iLink->SetLimits(ownLimit, 10, 20, 10);
        iLink->SetCountersForTest(0, static_cast<uint16_t>(kNode % 5), 0);
    }

    // The controller answers every read request with "WXYZ", but those of
    // order `unanswered` when one is given, and every probe.
    void AnswerReads(int unanswered = -1)
    {
        iPair->Peer().SetScript([unanswered](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
            const KK_Route back{kNode, kOwnNode};
            if (FrameType(frame) == KK_Frame::ReadRequest) {
                KK_ReadRequestFrame request;
                if (KK_Decode(frame.data(), frame.size(), request) != KOE_Decode::Ok ||
                    request.orderId == unanswered)
                    return nullptr;
                static const uint8_t data[4] = {'W', 'X', 'Y', 'Z'};
                return KK_Encode(back, KK_DataFrame{0, request.orderId, 1, KK_Bytes{data, 4}});
            }
            if (FrameType(frame) == KK_Frame::Probe) {
                KK_ShortFrame probe;
                probe.type = KK_Frame::Probe;
                KK_Decode(frame.data(), frame.size(), probe);
                return KK_Encode(back, KK_ShortFrame{KK_Frame::ProbeAnswer, 0, probe.id});
            }
            return nullptr;
        });
    }

    // The link lost at the limit of order `orderId`: state ActiveLost, the
    // lost link the only report to vantor, and one 55004 (source line 2059)
    // naming the order.
    void ExpectLostAtTheLimitOf(uint16_t orderId)
    {
        EXPECT_EQ(iLink->GetState(), S::ActiveLost);
        HandleQueued();
        EXPECT_EQ(Signals(iOpc), std::vector<uint32_t>{KOE_Sig::LinkDead});
        const auto limit = Events(KK_Event::LinkLimit);
        ASSERT_EQ(limit.size(), 1u);
        EXPECT_EQ(limit[0].param[0], 2059u);
        EXPECT_EQ(limit[0].param[2], orderId);
    }
    KK_ReadOrder* CyclicRead(uint16_t id, uint32_t kind = KK_TransferKind::BytesCyclic)
    {
        return KK_OrderBase::Make<KK_ReadOrder>(iOrders.pool, id, uint16_t{1}, uint16_t{0},
                                                uint16_t{4}, uint16_t{1}, uint16_t{0}, uint16_t{0},
                                                kind);
    }

    // What the test thread (the protocol task) does with one message.
    void Handle(OseBaseMessage* msg)
    {
        const uint32_t sig = msg->sig_no;
        const auto* bytes = reinterpret_cast<const uint8_t*>(msg);
        if (sig == KK_Frame::Received) {
            iLink->TriggerFrame(&msg);
        } else if (sig == 100005) {
            if (KK_KovaLink::IsReplyTimeout(msg) &&
                reinterpret_cast<WB_TimerExpiryMsg*>(msg)->userWord1 == iLink->GetNodeId())
                iLink->Trigger(KK_Sig::ReplyTimeout, &msg);
        } else if (sig == KK_Sig::TurnEnded) {
            ++iPosted;
        } else if ((sig >= 142180 && sig <= 142183) || sig == 142221 || sig == 142222) {
            iOpc.push_back({sig, std::vector<uint8_t>(bytes, bytes + msg->messageLength)});
        }
        Sys::FreeMsg(&msg);
    }
    // Handles what has arrived until `done` holds (false after 10 s).
    template <class Done>
    bool Until(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            if (WB_WaitMessage(WB_WM_TIMER, WB_WM_SOCKET_DIRECT, 20))
                Handle(Sys::Receive());
        }
        return true;
    }
    void HandleQueued()
    {
        WB_Msg msg;
        while (WB_PeekMessage(msg, WB_WM_MESSAGE, WB_WM_MESSAGE, true))
            Handle(reinterpret_cast<OseBaseMessage*>(msg.wParam));
    }
    // Moves the clock on and fires the due timers.
    void Advance(uint64_t ms)
    {
        gNow += ms;
        WB_WinTimerManager& manager = WB_WinTimerManager::Instance();
        manager.Lock();
        manager.ProcessDueTimers();
        manager.Unlock();
    }
    // A frame of the controller as the station's port hands it over.
    void Inject(WB_MsgPtr frame)
    {
        frame->sig_no = KK_Frame::Received;
        OseBaseMessage* block = frame.release();
        iLink->TriggerFrame(&block);
    }
    static KK_Route FromPeer() { return KK_Route{kNode, kOwnNode}; }
    std::vector<std::vector<uint8_t>> AtPeer() { return iPair->Peer().Received(); }
    size_t AtPeerCount() { return AtPeer().size(); }
    std::vector<uint32_t> Signals(const std::vector<Seen>& seen)
    {
        std::vector<uint32_t> out;
        for (const Seen& s : seen)
            out.push_back(s.signal);
        return out;
    }
    void Start(uint32_t signal)
    {
        iLink->Trigger(KK_Sig::Reset);
        iLink->Trigger(signal);
    }

    LocalPool iOrders{16, KK_ORDER_BLOCK_SIZE};
    LocalPool iCells{32, KK_ORDER_CELL_SIZE};
    LocalPool iEntries{32, sizeof(KK_MultiEntry)};
    // What reached the stand-in twin link up to now (a marker it records
    // last shows that it has taken everything sent before).
    // The twin's note of the turn of the peer: what it says (TURN_*), the
    // turn number, and pool 1 (nothing known of it) unless `pools` is 0.
    static OseBaseMessage* Note(uint8_t flag, uint32_t turn, uint16_t pools = 1)
    {
        const uint32_t length = KK_KovaLink::TWIN_TURN_COUNT_AT + 2 + KK_KovaLink::TWIN_TURN_ENTRY_SIZE * pools;
        OseBaseMessage* msg = Sys::AllocMsg(length, KK_Sig::TwinTurn);
        auto* bytes = reinterpret_cast<uint8_t*>(msg);
        std::memset(bytes + 16, 0, length - 16);
        std::memcpy(bytes + 28, &kNode, 4);
        std::memcpy(bytes + KK_KovaLink::TWIN_TURN_NUMBER_AT, &turn, 4);
        bytes[36] = flag;
        const uint16_t pool = 1;
        std::memcpy(bytes + 38, &pools, 2);
        if (pools > 0)
            std::memcpy(bytes + 40, &pool, 2);
        return msg;
    }
    // What the notes of the turn the twin got since the last look say
    // (byte 36): E ended, S it serves, I it does not, A ask, G grant.
    std::string ToldTwin()
    {
        std::string flags;
        for (const KK_FakeTwinLink::Record& r : AtTwin()) {
            if (r.signal != KK_Sig::TwinTurn || r.bytes.size() <= 36)
                continue;
            flags += "ESIAG?"[std::min<uint8_t>(r.bytes[36], 5)];
            if (r.bytes[36] == KK_KovaLink::TURN_ASK)
                std::memcpy(&iAsked, r.bytes.data() + KK_KovaLink::TWIN_TURN_NUMBER_AT, 4);
        }
        return flags;
    }
    // The number of the link's last ask the twin got.
    uint32_t AskedTurn()
    {
        ToldTwin();
        return iAsked;
    }
    // The twin grants the link's open ask.
    void Grant()
    {
        OseBaseMessage* grant = Note(KK_KovaLink::TURN_GRANT, AskedTurn());
        iLink->Trigger(KK_Sig::TwinTurn, &grant);
        ASSERT_TRUE(iLink->Serves());
    }
    // Whether the twin's process runs, as its life lock would tell.
    static inline std::atomic<bool> gTwinLives{false};
    static bool TwinLives() { return gTwinLives.load(); }
    static void SetTwinLife(bool lives)
    {
        gTwinLives = lives;
        KK_KovaLink::SetTwinLifeForTest(&TwinLives);
    }
    uint32_t iAsked = 0;
    void AddCyclicWrite()
    {
        iLink->AddOrder(KK_OrderBase::Make<KK_WriteOrder>(iOrders.pool, uint16_t{31}, uint16_t{2},
                                                          uint16_t{0}, uint16_t{0}, uint16_t{4},
                                                          KK_TransferKind::BytesCyclic, uint16_t{1},
                                                          uint16_t{0}),
                        true);
    }

    std::vector<KK_FakeTwinLink::Record> AtTwin()
    {
        iTwin->SendMarker(kMarker);
        std::vector<KK_FakeTwinLink::Record> records;
        EXPECT_TRUE(Until([&] { return iTwin->TakeUpTo(kMarker, records); }));
        return records;
    }
    static constexpr uint32_t kMarker = 778200;

    std::unique_ptr<KK_FakeTwinLink> iTwin;
    std::unique_ptr<kkpeer::KK_PeerPair> iPair;
    std::unique_ptr<KK_KovaLink> iLink;
    std::vector<Seen> iOpc;
    int iPosted = 0;
};

TEST_F(KkLinkMachine, EveryStateListsItsRowsInOrder)
{
    ASSERT_EQ(kTables.size(), KK_KovaLink::STATE_COUNT);
    for (const ExpectedState& expected : kTables) {
        const TOF_State<KK_KovaLink>& table = KK_KovaLink::StateTable(expected.state);
        SCOPED_TRACE(static_cast<int>(expected.state));
        EXPECT_EQ(table.GetNumber(), static_cast<uint16_t>(expected.state));
        ASSERT_EQ(table.GetCount(), expected.rows.size());
        for (uint16_t i = 0; i < table.GetCount(); ++i) {
            EXPECT_EQ(table.GetRow(i).signal, expected.rows[i].first) << "row " << i;
            EXPECT_EQ(table.GetRow(i).next, &KK_KovaLink::StateTable(expected.rows[i].second))
                << "row " << i;
        }
    }
}

// Each row run once on a link that waits in its cycle (mode 1, one order):
// the state the row names, except where the action itself moves on.
TEST_F(KkLinkMachine, EveryRowMovesToItsStateAndASignalWithoutRowChangesNothing)
{
    Connect(1, 1);
    // Rows whose action moves on by itself: the reply time-out finds
    // nothing more to send and ends the cycle.
    const std::vector<std::tuple<S, uint32_t, S>> movesOn = {
        {S::ActiveCycle, KK_Sig::ReplyTimeout, S::Active},
        {S::WatchedActiveCycle, KK_Sig::ReplyTimeout, S::WatchedActive},
    };
    auto message = [&](uint32_t signal) -> OseBaseMessage* {
        if (signal >= KK_Frame::Ack && signal <= KK_Frame::MultiData) {
            WB_MsgPtr frame;
            switch (signal) {
            case KK_Frame::Write: frame = KK_Encode(FromPeer(), KK_WriteFrame{0, 77, 1, 0, 0, 1, kOwnMajor, 0, 0, KK_Bytes{reinterpret_cast<const uint8_t*>("abcd"), 4}}); break;
            case KK_Frame::Data: frame = KK_Encode(FromPeer(), KK_DataFrame{0, 77, 1, KK_Bytes{reinterpret_cast<const uint8_t*>("abcd"), 4}}); break;
            case KK_Frame::ReadRequest: frame = KK_Encode(FromPeer(), KK_ReadRequestFrame{77, 1, 0, 4, 1, kOwnMajor, 0}); break;
            case KK_Frame::MultiWrite:
            case KK_Frame::MultiRead:
            case KK_Frame::MultiData: {
                KK_MultiFrame m;
                m.type = signal;
                m.orderId = 77;
                m.kind = 1;
                m.major = kOwnMajor;
                frame = KK_Encode(FromPeer(), m);
                break;
            }
            default: frame = KK_Encode(FromPeer(), KK_ShortFrame{signal, 0, 77});
            }
            frame->sig_no = KK_Frame::Received;
            return frame.release();
        }
        OseBaseMessage* note = Sys::AllocMsg(KK_KovaLink::TWIN_NOTE_SIZE, signal);
        std::memset(reinterpret_cast<uint8_t*>(note) + 16, 0, KK_KovaLink::TWIN_NOTE_SIZE - 16);
        return note;
    };
    for (const ExpectedState& expected : kTables) {
        for (uint32_t signal : kAllSignals) {
            SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(expected.state) << " signal " << signal);
            iLink->ClearClientOrders();
            ASSERT_EQ(iLink->AddOrder(CyclicRead(5), true), 1u);
            iLink->SetStateForTest(expected.state);
            iLink->SetCountersForTest(0, 4, 0);
            KK_KovaLink::ResetCycleWords();
            auto row = std::find_if(expected.rows.begin(), expected.rows.end(),
                                    [&](const auto& r) { return r.first == signal; });
            S want = row == expected.rows.end() ? expected.state : row->second;
            for (const auto& [state, sig, next] : movesOn)
                if (state == expected.state && sig == signal)
                    want = next;
            OseBaseMessage* msg = message(signal);
            const bool isFrame = msg->sig_no == KK_Frame::Received;
            if (isFrame)
                iLink->TriggerFrame(&msg);
            else
                iLink->Trigger(signal, &msg);
            EXPECT_EQ(msg, nullptr);
            EXPECT_EQ(iLink->GetState(), want);
            KK_KovaLink::StopReplyTimer();
            HandleQueued();
        }
    }
}

TEST_F(KkLinkMachine, AWatchedStartIsLostUntilTheFirstProbeAnswerOrPeerSeen)
{
    Connect(2, 1);
    for (bool byFrame : {true, false}) {
        iOpc.clear();
        Start(KK_Sig::StartWatchedActive);
        EXPECT_EQ(iLink->GetState(), S::WatchedActiveLost);
        EXPECT_EQ(iLink->GetTwinFlag(), KK_KovaLink::TWIN_UNKNOWN);
        if (byFrame)
            Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::ProbeAnswer, 0, 0xFFFF}));
        else
            iLink->Trigger(KK_Sig::PeerSeen);
        EXPECT_EQ(iLink->GetState(), S::WatchedActive);
        HandleQueued();
        ASSERT_EQ(Signals(iOpc), std::vector<uint32_t>{KOE_Sig::LinkActive});
        EXPECT_EQ(iOpc[0].U32(16), kNode);
        // A second frame is served, not reported again.
        Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::ProbeAnswer, 0, 0xFFFF}));
        HandleQueued();
        EXPECT_EQ(iOpc.size(), 1u);
    }
    // Without an address on the own network the start falls back.
    iLink->SetAddresses(&iPair->StationPort(), NL_NetAddress{}, iLink->GetAddress2());
    Start(KK_Sig::StartWatchedActive);
    EXPECT_EQ(iLink->GetState(), S::Stopped);
}

TEST_F(KkLinkMachine, Mode1SendsAnUnansweredReadOncePerTurnAndLosesThePeerAtTheThirdTimeout)
{
    Connect(3, 1, 5);
    iLink->AddOrder(CyclicRead(21), true);
    iLink->SetStateForTest(S::Active);
    for (int turn = 1; turn <= 3; ++turn) {
        SCOPED_TRACE(turn);
        iLink->Trigger(KK_Sig::SendTurn);
        EXPECT_EQ(iLink->GetState(), S::ActiveCycle);
        ASSERT_TRUE(Until([&] { return AtPeerCount() == static_cast<size_t>(turn); }));
        // Not a millisecond before the own limit.
        Advance(4);
        HandleQueued();
        EXPECT_EQ(iLink->GetState(), S::ActiveCycle);
        Advance(1);
        ASSERT_TRUE(Until([&] { return iLink->GetState() != S::ActiveCycle; }));
    }
    ExpectLostAtTheLimitOf(21);
    EXPECT_EQ(Events(KK_Event::NoReply).size(), 2u);
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 1u);
    for (const auto& frame : AtPeer())
        EXPECT_EQ(FrameType(frame), KK_Frame::ReadRequest);
}

// A peer that answers one order but never another (a request lost at the
// same place in every turn) keeps the link's retry count at zero through the
// answers: the unanswered order still loses the peer, in mode 1 at its third
// time-out and in the cycle modes when it has gone out the limit's number of
// times, so that its values are not held as current.
TEST_F(KkLinkMachine, Mode1LosesThePeerAtTheThirdTimeoutOfOneOrderWhileAnotherIsAnswered)
{
    Connect(25, 1, 5);
    AnswerReads(21);
    iLink->AddOrder(CyclicRead(21), true);
    iLink->AddOrder(CyclicRead(22), true);
    iLink->SetStateForTest(S::Active);
    for (int turn = 1; turn <= 3; ++turn) {
        SCOPED_TRACE(turn);
        iLink->Trigger(KK_Sig::SendTurn);
        ASSERT_TRUE(Until([&] { return AtPeerCount() == static_cast<size_t>(2 * turn - 1); }));
        Advance(5);
        ASSERT_TRUE(Until([&] { return iLink->GetState() != S::ActiveCycle; }));
        if (turn < 3) {
            // Order 22 went out after the time-out and was answered.
            EXPECT_EQ(iLink->GetState(), S::Active);
            ASSERT_TRUE(Until([&] { return AtPeerCount() == static_cast<size_t>(2 * turn); }));
            EXPECT_EQ(iLink->GetRetryCounter(), 0u);
        }
    }
    ExpectLostAtTheLimitOf(21);
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 2u);
}

TEST_F(KkLinkMachine, Mode2LosesThePeerWhenOneOrderWentOutItsLimitOfTimesUnansweredWhileAnotherIsAnswered)
{
    const uint32_t limit = 5;
    Connect(26, 2, limit);
    AnswerReads(21);
    iLink->AddOrder(CyclicRead(21), true);
    iLink->AddOrder(CyclicRead(22), true);
    iLink->SetStateForTest(S::Active);
    for (int turn = 1; turn <= 40 && iLink->GetState() == S::Active; ++turn) {
        SCOPED_TRACE(turn);
        const size_t before = AtPeerCount();
        iLink->Trigger(KK_Sig::SendTurn);
        HandleQueued();
        // A turn after one with an answer missing sends nothing and sets the
        // retry counter to 1; the others send both orders, and order 22's
        // answer is routed before the next turn.
        if (iLink->GetState() == S::Active && iLink->GetRetryCounter() != 1) {
            ASSERT_TRUE(Until([&] {
                return AtPeerCount() == before + 2 && iLink->GetSentCount() == 1 && iLink->GetRetryCounter() == 0;
            }));
        }
    }
    ExpectLostAtTheLimitOf(21);
    uint32_t sends = 0; // of order 21
    for (const auto& frame : AtPeer()) {
        KK_ReadRequestFrame request;
        ASSERT_EQ(KK_Decode(frame.data(), frame.size(), request), KOE_Decode::Ok);
        sends += request.orderId == 21 ? 1 : 0;
    }
    EXPECT_EQ(sends, limit);
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 2u);
}

TEST_F(KkLinkMachine, Mode1SendsTheNextOrderAtEachAnswerAndEndsTheTurnOnce)
{
    Connect(4, 1, 5);
    AnswerReads();
    iLink->AddOrder(CyclicRead(21), true);
    iLink->AddOrder(KK_OrderBase::Make<KK_ReadOrder>(iOrders.pool, uint16_t{22}, uint16_t{1},
                                                     uint16_t{1}, uint16_t{4}, uint16_t{1},
                                                     uint16_t{0}, uint16_t{0}, uint32_t{1}),
                    true);
    iLink->SetStateForTest(S::Active);
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return iLink->GetState() == S::Active; }));
    EXPECT_EQ(AtPeerCount(), 2u);
    EXPECT_EQ(gDirect, 1);
    EXPECT_FALSE(KK_KovaLink::IsCycleBusy());
    uint8_t written[4] = {};
    ASSERT_TRUE(iDd->Read(written, 1, 0, 4, 0));
    EXPECT_EQ(std::memcmp(written, "WXYZ", 4), 0);
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 2u);
}

// A controller that refuses a read (another data version, or its refusal)
// sends no data: the cyclic order stays, and vantor is told that it failed
// in each turn, so that the values it holds are not taken as current.
TEST_F(KkLinkMachine, ARefusedReadIsReportedFailedAndTheOrderStays)
{
    Connect(24, 1, 5);
    iPair->Peer().SetScript([](const std::vector<uint8_t>& frame) -> WB_MsgPtr {
        KK_ReadRequestFrame request;
        if (FrameType(frame) != KK_Frame::ReadRequest ||
            KK_Decode(frame.data(), frame.size(), request) != KOE_Decode::Ok)
            return nullptr;
        return KK_Encode(KK_Route{kNode, kOwnNode}, KK_DataFrame{7, request.orderId, 1, KK_Bytes{}});
    });
    iLink->AddOrder(CyclicRead(21), true);
    iLink->SetStateForTest(S::Active);
    for (int turn = 1; turn <= 2; ++turn) {
        SCOPED_TRACE(turn);
        iLink->Trigger(KK_Sig::SendTurn);
        ASSERT_TRUE(Until([&] { return iOpc.size() == static_cast<size_t>(turn); }));
        KOD_OrderFailed failed;
        ASSERT_EQ(KOE_DecodeMsg(iOpc.back().bytes.data(), iOpc.back().bytes.size(), failed), KOE_Decode::Ok);
        EXPECT_EQ(failed, (KOD_OrderFailed{kNode, 21, 1, 1, KK_OrderKind::Read}));
        ASSERT_TRUE(Until([&] { return iLink->GetState() == S::Active; }));
    }
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 1u);
}

TEST_F(KkLinkMachine, ATimedOutOrderSentOnceIsReportedFailedAndLeavesItsQueue)
{
    Connect(5, 1, 5);
    iLink->AddOrder(CyclicRead(23, KK_TransferKind::BytesOnce), true);
    iLink->SetStateForTest(S::Active);
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    Advance(5);
    ASSERT_TRUE(Until([&] { return iLink->GetState() == S::Active; }));
    HandleQueued();
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 0u);
    ASSERT_EQ(Signals(iOpc), std::vector<uint32_t>{KOE_Sig::OrderFailed});
    KOD_OrderFailed failed;
    ASSERT_EQ(KOE_DecodeMsg(iOpc[0].bytes.data(), iOpc[0].bytes.size(), failed), KOE_Decode::Ok);
    EXPECT_EQ(failed, (KOD_OrderFailed{kNode, 23, 0, 1, KK_OrderKind::Read}));
}

struct ProbeCase
{
    uint32_t mode;
    uint32_t limit;
    int turns;
    std::vector<int> probeTurns;
};

TEST_F(KkLinkMachine, WithNothingToSendTheLinkOnlyProbesOnItsPeriod)
{
    const ProbeCase cases[] = {
        {1, 5, 11, {1, 6, 11}},          // divider starts at 9 mod 5 = 4
        {2, 20, 196, {96, 196}},
    };
    uint8_t test = 6;
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        Connect(test++, c.mode, c.limit);
        AnswerReads();
        iLink->SetStateForTest(S::Active);
        std::vector<int> probes;
        for (int turn = 1; turn <= c.turns; ++turn) {
            const size_t before = AtPeerCount();
            iLink->Trigger(KK_Sig::SendTurn);
            HandleQueued();
            if (iLink->GetProbeDivider() == 0) {
                // A probe went out: before the next turn its answer is
                // routed, which ends the turn in mode 1 and clears the
                // retry count in mode 2, so that no turn runs with the
                // answer still on its way.
                ASSERT_TRUE(Until([&] {
                    return AtPeerCount() > before && iLink->GetState() == S::Active &&
                           iLink->GetRetryCounter() == 0;
                }));
            }
            if (AtPeerCount() > before)
                probes.push_back(turn);
        }
        EXPECT_EQ(probes, c.probeTurns);
        // No turn sent anything else, late or not.
        EXPECT_EQ(AtPeerCount(), c.probeTurns.size());
        for (const auto& frame : AtPeer())
            EXPECT_EQ(FrameType(frame), KK_Frame::Probe);
        EXPECT_EQ(iLink->GetState(), S::Active);
        iLink.reset();
        iPair.reset();
    }
}

TEST_F(KkLinkMachine, Mode3WithAnswersMissingFlushesThenCountsSilentTurnsToItsLimit)
{
    Connect(8, 3, 3);
    iLink->AddOrder(CyclicRead(21), true);
    iLink->SetStateForTest(S::Active);
    iLink->Trigger(KK_Sig::SendTurn);
    EXPECT_EQ(iLink->GetState(), S::Active);
    EXPECT_EQ(iLink->GetSentCount(), 1);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    // A request of the peer is owed when the answers go missing.
    Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::Probe, 0, 300}));
    EXPECT_EQ(iLink->AnswerQueue().GetCount(), 1u);
    const uint16_t expectedRetry[] = {1, 2, 3};
    for (uint16_t retry : expectedRetry) {
        iLink->Trigger(KK_Sig::SendTurn);
        EXPECT_EQ(iLink->GetState(), S::Active);
        EXPECT_EQ(iLink->GetRetryCounter(), retry);
    }
    EXPECT_EQ(iLink->AnswerQueue().GetCount(), 0u);
    // The flushed probe answer is the only frame after the first turn.
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 2; }));
    EXPECT_EQ(FrameType(AtPeer()[1]), KK_Frame::ProbeAnswer);
    iLink->Trigger(KK_Sig::SendTurn);
    EXPECT_EQ(iLink->GetState(), S::ActiveLost);
    HandleQueued();
    EXPECT_EQ(Signals(iOpc), std::vector<uint32_t>{KOE_Sig::LinkDead});
    ASSERT_EQ(Events(KK_Event::LinkLimit).size(), 1u);
    EXPECT_EQ(Events(KK_Event::LinkLimit)[0].param[0], 1224u);
    EXPECT_EQ(AtPeerCount(), 2u);
}

TEST_F(KkLinkMachine, ProbeAnswersOutsideTheCycleKeepACycleModeLinkAlive)
{
    Connect(9, 2, 2);
    iLink->SetStateForTest(S::Active);
    iLink->SetCountersForTest(2, 0, 0);
    Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::ProbeAnswer, 0, 0xFFFF}));
    EXPECT_EQ(iLink->GetRetryCounter(), 0);
    EXPECT_EQ(iLink->GetState(), S::Active);
    iLink->Trigger(KK_Sig::SendTurn);
    EXPECT_EQ(iLink->GetState(), S::Active);
}

TEST_F(KkLinkMachine, TwoTurnEndsWithoutWaitingReenterTheProtocolAndTheThirdIsPosted)
{
    Connect(10, 1);
    iLink->SetStateForTest(S::Standby);
    for (int i = 0; i < 4; ++i)
        iLink->Trigger(KK_Sig::SendTurn);
    HandleQueued();
    EXPECT_EQ(gDirect, 3);
    EXPECT_EQ(iPosted, 1);
    EXPECT_EQ(KK_KovaLink::GetSyncDepth(), 1);
}

struct TwinCase
{
    const char* name;
    S from;
    uint32_t note;
    bool ownAddress;
    uint32_t mode;       // operatingMode
    uint32_t twin;       // twin process id
    S to;
    std::vector<uint32_t> notes;
};

TEST_F(KkLinkMachine, TheTwinNotesMoveTheLinkBetweenActiveAndStandby)
{
    const TwinCase cases[] = {
        {"back in Active", S::Active, KK_Sig::TwinActiveBack, true, 1, 4711, S::Standby, {KK_Sig::TwinYields}},
        {"yields to Standby", S::Standby, KK_Sig::TwinYields, true, 1, 4711, S::Active, {KK_Sig::TwinState}},
        {"yields, no address", S::Standby, KK_Sig::TwinYields, false, 1, 4711, S::Stopped, {KK_Sig::TwinYields}},
        {"takes over", S::Active, KK_Sig::TwinTakesOver, true, 1, 4711, S::Standby, {KK_Sig::TwinState}},
        {"alone", S::Active, KK_Sig::TwinActiveBack, true, 2, 4711, S::Standby, {}},
        {"twin unknown", S::Standby, KK_Sig::TwinYields, true, 1, 0, S::Active, {}},
    };
    uint8_t test = 11;
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(test++, 1, 5, c.ownAddress);
        gKKControl.operatingMode = c.mode;
        KK_KovaLink::SetTwinProcess(c.twin);
        AtTwin();
        iLink->SetStateForTest(c.from);
        OseBaseMessage* note = Sys::AllocMsg(KK_KovaLink::TWIN_NOTE_SIZE, c.note);
        auto* bytes = reinterpret_cast<uint8_t*>(note);
        std::memset(bytes + 16, 0, KK_KovaLink::TWIN_NOTE_SIZE - 16);
        bytes[36] = 1;
        iLink->Trigger(c.note, &note);
        EXPECT_EQ(iLink->GetState(), c.to);
        EXPECT_EQ(iLink->GetTwinFlag(), 1u);
        std::vector<uint32_t> sent;
        for (const KK_FakeTwinLink::Record& r : AtTwin()) {
            // The notes of the turn of writing are another matter.
            if (r.signal == KK_Sig::TwinTurn)
                continue;
            sent.push_back(r.signal);
            EXPECT_EQ(r.command, NL_LinkMsg::CMD_SEND);
            EXPECT_EQ(r.processId, c.twin);
            ASSERT_EQ(r.bytes.size(), KK_KovaLink::TWIN_NOTE_SIZE);
            uint32_t node = 0;
            std::memcpy(&node, r.bytes.data() + 28, 4);
            EXPECT_EQ(node, kNode);
            // Every note here leaves a link of the active set.
            EXPECT_EQ(r.bytes[36], 1);
        }
        EXPECT_EQ(sent, c.notes);
        iLink.reset();
        iPair.reset();
    }
}

TEST_F(KkLinkMachine, TheStandInTwinLinkAnswersHuntsAndSpeaksForTheTwin)
{
    Connect(23, 1);
    iTwin->AnswerHunt("KovaProtoProcess", 4712);
    NLH_HSRLinkHandler::Hunt("KovaProtoProcess", 778201);
    OseBaseMessage* found = kkpeer::ReceiveSignal(778201);
    ASSERT_NE(found, nullptr);
    uint32_t id = 0;
    std::memcpy(&id, reinterpret_cast<uint8_t*>(found) + 16, 4);
    EXPECT_EQ(id, 4712u);
    Sys::FreeMsg(&found);
    // A note of the twin: the active-set flag it carries is stored.
    iLink->SetStateForTest(S::Active);
    OseBaseMessage* note = Sys::AllocMsg(KK_KovaLink::TWIN_NOTE_SIZE, KK_Sig::TwinState);
    std::memset(reinterpret_cast<uint8_t*>(note) + 16, 0, KK_KovaLink::TWIN_NOTE_SIZE - 16);
    std::memcpy(reinterpret_cast<uint8_t*>(note) + 28, &kNode, 4);
    reinterpret_cast<uint8_t*>(note)[36] = 1;
    iTwin->Inject(&note, Sys::CurrentThreadId());
    OseBaseMessage* got = kkpeer::ReceiveSignal(KK_Sig::TwinState);
    ASSERT_NE(got, nullptr);
    iLink->Trigger(got->sig_no, &got);
    EXPECT_TRUE(iLink->IsTwinActive());
    EXPECT_TRUE(iLink->IsConnected());
}

// Both bus instances get vantor's write data, each in its own cycle, so the
// data dictionary of a link that takes the peer over from its twin may hold
// an older value than the twin last wrote. Its cyclic writes wait until the
// pool is written after the take-over: a written value never comes back
// after a later one. So does a link whose twin process ended (it may have
// served the peer up to its end); one of an instance that never had a twin
// writes at once: nobody else wrote to the peer.
TEST_F(KkLinkMachine, ALinkThatTakesThePeerFromItsTwinWritesOnlyDataWrittenSince)
{
    struct Case
    {
        const char* name;
        S from;
        uint32_t signal;
        uint32_t twin; // the twin's process id, 0: none found
        bool waits;
    };
    const Case cases[] = {
        {"the twin yields", S::Standby, KK_Sig::TwinYields, 4711, true},
        {"the twin lost the peer", S::Standby, KK_Sig::TwinActiveLost, 4711, true},
        {"the peer is back, the twin may have served it", S::ActiveLost, KK_Sig::PeerSeen, 4711, true},
        {"the peer is back, no twin ever", S::ActiveLost, KK_Sig::PeerSeen, 0, false},
    };
    uint8_t test = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect(test++, 2);
        KK_KovaLink::ForgetTwinForTest();
        KK_KovaLink::SetTwinProcess(c.twin);
        // The pool as vantor wrote it before the take-over.
        ASSERT_TRUE(iDd->Write("OLD!", 1, 0, 4));
        AddCyclicWrite();
        iLink->SetStateForTest(c.from);
        if (c.signal == KK_Sig::PeerSeen) {
            iLink->Trigger(c.signal);
        } else {
            OseBaseMessage* note = Sys::AllocMsg(KK_KovaLink::TWIN_NOTE_SIZE, c.signal);
            std::memset(reinterpret_cast<uint8_t*>(note) + 16, 0, KK_KovaLink::TWIN_NOTE_SIZE - 16);
            iLink->Trigger(c.signal, &note);
        }
        ASSERT_EQ(iLink->GetState(), S::Active);
        if (c.twin != 0)
            Grant();
        ASSERT_TRUE(iLink->Serves());
        iLink->Trigger(KK_Sig::SendTurn);
        ASSERT_EQ(iLink->GetState(), S::Active);
        ASSERT_TRUE(iDd->Write("NEW!", 1, 0, 4));
        iLink->Trigger(KK_Sig::SendTurn);
        ASSERT_TRUE(Until([&] { return AtPeerCount() >= 1; }));
        const std::vector<uint8_t> first = AtPeer()[0];
        ASSERT_EQ(FrameType(first), KK_Frame::Write);
        const std::string data(first.end() - 4, first.end());
        EXPECT_EQ(data, c.waits ? "NEW!" : "OLD!");
        iLink.reset();
        iPair.reset();
        iDd->GetPool(1)->ResetToInitialValues();
    }
}

// The twins tell each other where a peer stands among vantor's values of a
// cyclic write: a link whose turn of serving ends sends the write the peer
// took last (the number vantor gave it), one that starts says so; and a link that serves the peer again
// goes on after what the twin's peer took, with the values written
// meanwhile, none lost and none back after a later one. A note of a turn
// that breaks its layout is dropped with a log line.
TEST_F(KkLinkMachine, TwinsGoOnFromTheValueThePeerTookLast)
{
    Connect(46, 2);
    KK_KovaLink::SetTwinProcess(4711);
    AddCyclicWrite();
    iLink->SetStateForTest(S::Active);
    Grant();
    AtTwin();
    // The peer took AAAA in this turn; BBBB waits.
    char sent[4];
    ASSERT_TRUE(iDd->WriteQueued("AAAA", 1, 0, 4, 1));
    ASSERT_TRUE(iDd->ReadToSend(sent, 1, 0, 4, iLink->ServeMark()));
    iDd->Taken(1, iLink->ServeMark());
    ASSERT_TRUE(iDd->WriteQueued("BBBB", 1, 0, 4, 2));

    struct Turn
    {
        uint8_t flag;
        uint16_t pool;
        uint8_t known;
        uint32_t taken;
    };
    auto turns = [&] {
        std::vector<Turn> found;
        for (const KK_FakeTwinLink::Record& r : AtTwin()) {
            if (r.signal != KK_Sig::TwinTurn || r.bytes.size() <= 36 ||
                (r.bytes[36] != KK_KovaLink::TURN_ENDED && r.bytes[36] != KK_KovaLink::TURN_STARTED))
                continue;
            EXPECT_EQ(r.processId, 4711u);
            // Only the end of a turn tells of the pools.
            if (r.bytes[36] == KK_KovaLink::TURN_STARTED) {
                EXPECT_EQ(r.bytes.size(), KK_KovaLink::TWIN_TURN_COUNT_AT + 2);
                found.push_back(Turn{r.bytes[36], 0, 0, 0});
                continue;
            }
            EXPECT_EQ(r.bytes.size(), KK_KovaLink::TWIN_TURN_COUNT_AT + 2 + KK_KovaLink::TWIN_TURN_ENTRY_SIZE);
            if (r.bytes.size() < 48)
                continue;
            Turn t{r.bytes[36], 0, r.bytes[42], 0};
            uint16_t count = 0;
            std::memcpy(&count, r.bytes.data() + 38, 2);
            EXPECT_EQ(count, 1u);
            std::memcpy(&t.pool, r.bytes.data() + 40, 2);
            std::memcpy(&t.taken, r.bytes.data() + 44, 4);
            found.push_back(t);
        }
        return found;
    };
    iLink->SetStateForTest(S::Standby);
    std::vector<Turn> told = turns();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].flag, KK_KovaLink::TURN_ENDED);
    EXPECT_EQ(told[0].pool, 1u);
    EXPECT_EQ(told[0].known, 1u);
    EXPECT_EQ(told[0].taken, 1u);

    // While the twin serves, vantor writes on; the twin's peer took BBBB.
    ASSERT_TRUE(iDd->WriteQueued("CCCC", 1, 0, 4, 3));
    ASSERT_TRUE(iDd->WriteQueued("DDDD", 1, 0, 4, 4));
    auto note = [&](uint16_t count, uint32_t length, uint32_t taken) {
        OseBaseMessage* msg = Note(KK_KovaLink::TURN_ENDED, 2, 0);
        Sys::FreeMsg(&msg);
        msg = Sys::AllocMsg(length, KK_Sig::TwinTurn);
        auto* bytes = reinterpret_cast<uint8_t*>(msg);
        std::memset(bytes + 16, 0, length - 16);
        const uint32_t node = kNode, number = 2;
        std::memcpy(bytes + 28, &node, 4);
        std::memcpy(bytes + KK_KovaLink::TWIN_TURN_NUMBER_AT, &number, 4);
        std::memcpy(bytes + 38, &count, 2);
        const uint16_t pool = 1;
        std::memcpy(bytes + 40, &pool, 2);
        bytes[42] = 1;
        std::memcpy(bytes + 44, &taken, 4);
        return msg;
    };
    OseBaseMessage* good = note(1, 48, 2);
    iLink->Trigger(KK_Sig::TwinTurn, &good);
    KO_LogMemorySink log;
    KO_LogSink* before = KO_SetLogSink(&log);
    OseBaseMessage* broken = note(2, 48, 3);
    iLink->Trigger(KK_Sig::TwinTurn, &broken);
    KO_SetLogSink(before);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].text, "Twin note of a turn dropped,");

    iLink->SetStateForTest(S::Active);
    Grant();
    told = turns();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].flag, KK_KovaLink::TURN_STARTED);
    EXPECT_EQ(told[0].known, 0u);
    // vantor's next data after the take-over (the same write again).
    ASSERT_TRUE(iDd->WriteQueued("DDDD", 1, 0, 4, 4));
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    const std::vector<uint8_t> frame = AtPeer()[0];
    EXPECT_EQ(std::string(frame.end() - 4, frame.end()), "CCCC");
    iDd->Taken(1, iLink->ServeMark());
    ASSERT_TRUE(iDd->ReadToSend(sent, 1, 0, 4, iLink->ServeMark()));
    EXPECT_EQ(std::string(sent, 4), "DDDD");
}

// A pool may be the source of several links' cyclic writes (a station's
// link reads the controllers' output pools too). Where the peer stands that
// the twin's note of the end of its turn told (it took B) stays when the
// twin's other link says that it serves: the turn that follows goes on
// with what the peer did not take, none skipped.
TEST_F(KkLinkMachine, AnotherLinksNoteLeavesWhereThePeerStands)
{
    Connect(99, 2);
    KK_KovaLink::SetTwinProcess(4711);
    AddCyclicWrite();
    KK_KovaLink other;
    other.SetIdent(kNode + 1, "Station", 0, 2, 8);
    other.SetDictionary(iDd.get());
    ASSERT_TRUE(iDd->WriteQueued("AAAA", 1, 0, 4, 1));
    ASSERT_TRUE(iDd->WriteQueued("BBBB", 1, 0, 4, 2));
    ASSERT_TRUE(iDd->WriteQueued("CCCC", 1, 0, 4, 3));
    // The twin's turn for this peer ended: its peer took B.
    OseBaseMessage* ended = Note(KK_KovaLink::TURN_ENDED, 4);
    uint8_t* bytes = reinterpret_cast<uint8_t*>(ended);
    bytes[42] = 1;
    const uint32_t took = 2;
    std::memcpy(bytes + 44, &took, 4);
    iLink->Trigger(KK_Sig::TwinTurn, &ended);
    // The twin's station link says that it serves, naming pool 1.
    OseBaseMessage* started = Note(KK_KovaLink::TURN_STARTED, 9);
    const uint32_t otherNode = kNode + 1;
    std::memcpy(reinterpret_cast<uint8_t*>(started) + 28, &otherNode, 4);
    other.Trigger(KK_Sig::TwinTurn, &started);
    // This link takes the turn; vantor writes on.
    iLink->SetStateForTest(S::Active);
    Grant();
    ASSERT_TRUE(iDd->WriteQueued("DDDD", 1, 0, 4, 4));
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    const std::vector<uint8_t> frame = AtPeer()[0];
    EXPECT_EQ(std::string(frame.end() - 4, frame.end()), "CCCC");
}

// The turn of writing a peer's pools passes between the twins only by their
// word: a link that wants to serve asks (A) for the next turn number and
// serves once the twin grants (G) that number, then says so (S); a twin
// that serves answers an ask by saying that it serves, and the asking link
// holds until the twin's turn ends (E). Asks that cross: instance 1's is
// granted, instance 2's waits. A grant for another number than the open
// ask is dropped.
TEST_F(KkLinkMachine, TheTurnPassesOnlyByTheTwinsWord)
{
    struct Step
    {
        char input;      // A ask, G grant (of the open ask), g grant of another number, S started, E ended, I idle, w wants
        const char* told; // what the twin hears after the step
        KK_TurnState after;
    };
    struct Case
    {
        const char* name;
        uint8_t bus;
        std::vector<Step> steps;
    };
    using TS = KK_TurnState;
    const Case cases[] = {
        {"the twin grants", 1, {{'w', "A", TS::Asking}, {'G', "S", TS::Serving}}},
        {"the twin serves, then its turn ends", 2,
         {{'w', "A", TS::Asking}, {'S', "", TS::Held}, {'E', "A", TS::Asking}, {'G', "S", TS::Serving}}},
        {"an old grant is dropped", 1, {{'w', "A", TS::Asking}, {'g', "", TS::Asking}, {'G', "S", TS::Serving}}},
        {"asks cross on bus 1", 1, {{'w', "A", TS::Asking}, {'A', "", TS::Asking}, {'G', "S", TS::Serving}}},
        {"asks cross on bus 2", 2, {{'w', "A", TS::Asking}, {'A', "G", TS::Held}, {'S', "", TS::Held}, {'E', "A", TS::Asking}}},
        {"a serving link refuses an ask", 2, {{'w', "A", TS::Asking}, {'G', "S", TS::Serving}, {'A', "S", TS::Serving}}},
        {"a link that does not serve grants", 1, {{'A', "G", TS::Idle}, {'I', "", TS::Idle}}},
    };
    uint8_t test = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MC_BaseConfig::Update([&c](MC_BaseConfig& config) { config.busNumber = c.bus; });
        Connect(test++, 2);
        KK_KovaLink::SetTwinProcess(4711);
        AddCyclicWrite();
        iLink->Trigger(KK_Sig::Reset);
        AtTwin();
        for (const Step& step : c.steps) {
            SCOPED_TRACE(std::string(1, step.input));
            const uint32_t asked = AskedTurn();
            OseBaseMessage* note = nullptr;
            switch (step.input) {
            case 'w':
                iLink->SetStateForTest(S::Active);
                break;
            case 'A': note = Note(KK_KovaLink::TURN_ASK, iLink->GetTurnNumber() + 1); break;
            case 'G': note = Note(KK_KovaLink::TURN_GRANT, asked); break;
            case 'g': note = Note(KK_KovaLink::TURN_GRANT, asked + 7); break;
            case 'S': note = Note(KK_KovaLink::TURN_STARTED, iLink->GetTurnNumber() + 1); break;
            case 'E': note = Note(KK_KovaLink::TURN_ENDED, iLink->GetTurnNumber()); break;
            case 'I': note = Note(KK_KovaLink::TURN_IDLE, iLink->GetTurnNumber()); break;
            }
            if (note)
                iLink->Trigger(KK_Sig::TwinTurn, &note);
            EXPECT_EQ(ToldTwin(), step.told);
            EXPECT_EQ(iLink->GetTurn(), step.after);
        }
        iLink.reset();
        iPair.reset();
        iDd->GetPool(1)->ResetToInitialValues();
    }
    MC_BaseConfig::Update([](MC_BaseConfig& config) { config.busNumber = 1; });
}

// A twin that serves the peer and then cannot be asked (its link lost: the
// twin's process was stopped, or given no processor, for a while) keeps its
// turn for as long as its process runs: the link holds its cyclic writes
// whatever the stall's length on the timers' clock, and asks again once the
// twin is found; when the twin's turn ends it serves within that one round
// trip, from what was written since. The wait is logged once.
TEST_F(KkLinkMachine, ATwinThatCannotBeAskedKeepsItsTurnHoweverLongItStalls)
{
    SetTwinLife(true);
    uint8_t test = 80;
    for (uint64_t stallMs : {100, 300, 450, 600, 1000, 3000}) {
        SCOPED_TRACE("stall " + std::to_string(stallMs) + " ms");
        Connect(test++, 2);
        KK_KovaLink::SetTwinProcess(4711);
        AddCyclicWrite();
        ASSERT_TRUE(iDd->Write("OLD!", 1, 0, 4));
        // The twin serves; the link wants to serve and holds.
        iLink->SetStateForTest(S::Active);
        OseBaseMessage* started = Note(KK_KovaLink::TURN_STARTED, 5);
        iLink->Trigger(KK_Sig::TwinTurn, &started);
        ASSERT_EQ(iLink->GetTurn(), KK_TurnState::Held);
        // The twin link drops it (no keep-alive in time); its process runs.
        KO_LogMemorySink log;
        KO_LogSink* before = KO_SetLogSink(&log);
        KK_KovaLink::SetTwinProcess(0);
        iLink->Trigger(KK_Sig::SendTurn);
        for (uint64_t done = 0; done < stallMs; done += 50) {
            Advance(50);
            ASSERT_TRUE(iDd->Write("MID!", 1, 0, 4));
            iLink->Trigger(KK_Sig::SendTurn);
            EXPECT_FALSE(iLink->Serves());
        }
        KO_SetLogSink(before);
        EXPECT_EQ(log.Lines().size(), stallMs >= KK_KovaLink::TURN_WAIT_LOG_MS ? 1u : 0u);
        // The twin runs again: found, it still serves; then its turn ends.
        AtTwin();
        KK_KovaLink::SetTwinProcess(4711);
        iLink->Trigger(KK_Sig::SendTurn);
        EXPECT_EQ(ToldTwin(), "A");
        started = Note(KK_KovaLink::TURN_STARTED, 5);
        iLink->Trigger(KK_Sig::TwinTurn, &started);
        OseBaseMessage* ended = Note(KK_KovaLink::TURN_ENDED, 5);
        iLink->Trigger(KK_Sig::TwinTurn, &ended);
        EXPECT_EQ(ToldTwin(), "A");
        Grant();
        ASSERT_TRUE(iLink->Serves());
        ASSERT_TRUE(iDd->Write("NEW!", 1, 0, 4));
        iLink->Trigger(KK_Sig::SendTurn);
        ASSERT_TRUE(Until([&] { return AtPeerCount() >= 1; }));
        // Nothing went to the peer during the stall; the first write is
        // the newest.
        const std::vector<std::vector<uint8_t>> frames = AtPeer();
        ASSERT_EQ(FrameType(frames[0]), KK_Frame::Write);
        EXPECT_EQ(std::string(frames[0].end() - 4, frames[0].end()), "NEW!");
        iLink.reset();
        iPair.reset();
        iDd->GetPool(1)->ResetToInitialValues();
    }
}

// A serving link keeps its turn through a stall of its own process or of
// its twin link: it never ends its turn for time that passed, goes on with
// its next value, and tells a twin found again that it serves.
TEST_F(KkLinkMachine, AServingLinkGoesOnAfterAStallOfItsOwn)
{
    SetTwinLife(true);
    uint8_t test = 90;
    for (uint64_t stallMs : {200, 400, 1000}) {
        SCOPED_TRACE("stall " + std::to_string(stallMs) + " ms");
        Connect(test++, 2);
        KK_KovaLink::SetTwinProcess(4711);
        AddCyclicWrite();
        iLink->SetStateForTest(S::Active);
        Grant();
        ASSERT_TRUE(iDd->WriteQueued("ONE!", 1, 0, 4, 1));
        iLink->Trigger(KK_Sig::SendTurn);
        ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
        AtTwin();
        // The process stands still; the twin link drops and finds the twin
        // again meanwhile.
        Advance(stallMs);
        KK_KovaLink::SetTwinProcess(0);
        iLink->Trigger(KK_Sig::SendTurn);
        KK_KovaLink::SetTwinProcess(4711);
        ASSERT_TRUE(iDd->Write("TWO!", 1, 0, 4));
        iLink->Trigger(KK_Sig::SendTurn);
        EXPECT_TRUE(iLink->Serves());
        EXPECT_EQ(ToldTwin(), "S");
        ASSERT_TRUE(Until([&] {
            const auto frames = AtPeer();
            return !frames.empty() && std::string(frames.back().end() - 4, frames.back().end()) == "TWO!";
        }));
        iLink.reset();
        iPair.reset();
        iDd->GetPool(1)->ResetToInitialValues();
    }
}

// A serving link stopped right before its frame reaches the port (the
// twin link lost meanwhile) sends it when it runs again: no other link
// writes the peer in between, since the twin asks and is refused.
TEST_F(KkLinkMachine, AStopBetweenTheTurnAndThePortLeavesNoSecondWriter)
{
    SetTwinLife(true);
    Connect(94, 2);
    KK_KovaLink::SetTwinProcess(4711);
    AddCyclicWrite();
    iLink->SetStateForTest(S::Active);
    Grant();
    AtTwin();
    ASSERT_TRUE(iDd->WriteQueued("ONE!", 1, 0, 4, 1));
    static std::atomic<bool> stopHere{true};
    stopHere = true;
    KK_KovaLink::SetFrameSpy([](const KK_KovaLink&, const OseBaseMessage&) {
        if (stopHere.exchange(false)) {
            gNow += 1000;
            KK_KovaLink::SetTwinProcess(0);
        }
    });
    iLink->Trigger(KK_Sig::SendTurn);
    KK_KovaLink::SetFrameSpy(nullptr);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    const std::vector<uint8_t> frame = AtPeer()[0];
    EXPECT_EQ(std::string(frame.end() - 4, frame.end()), "ONE!");
    // The twin comes back and asks: the link still serves and says so, to
    // the twin found again and in answer to its ask.
    KK_KovaLink::SetTwinProcess(4711);
    OseBaseMessage* ask = Note(KK_KovaLink::TURN_ASK, iLink->GetTurnNumber() + 1);
    iLink->Trigger(KK_Sig::TwinTurn, &ask);
    EXPECT_TRUE(iLink->Serves());
    EXPECT_EQ(ToldTwin(), "SS");
}

// Only the end of the twin's process (its life lock freed) lets a link take
// the turn without the twin's word: it serves alone, forgets what it knew
// of the peer and writes only data written from then on. A twin that was
// never there (one channel, or not started yet) lets it serve at once.
TEST_F(KkLinkMachine, ALinkServesAloneOnlyOnceTheTwinsProcessEnded)
{
    Connect(95, 2);
    KK_KovaLink::SetTwinProcess(4711);
    AddCyclicWrite();
    ASSERT_TRUE(iDd->Write("OLD!", 1, 0, 4));
    SetTwinLife(true);
    iLink->SetStateForTest(S::Active);
    OseBaseMessage* started = Note(KK_KovaLink::TURN_STARTED, 3);
    iLink->Trigger(KK_Sig::TwinTurn, &started);
    KK_KovaLink::SetTwinProcess(0);
    iLink->Trigger(KK_Sig::SendTurn);
    EXPECT_EQ(iLink->GetTurn(), KK_TurnState::Held);
    SetTwinLife(false);
    iLink->Trigger(KK_Sig::SendTurn);
    EXPECT_EQ(iLink->GetTurn(), KK_TurnState::Serving);
    EXPECT_EQ(iLink->GetTurnNumber(), 4u);
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(iDd->Write("NEW!", 1, 0, 4));
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() >= 1; }));
    const std::vector<uint8_t> first = AtPeer()[0];
    EXPECT_EQ(std::string(first.end() - 4, first.end()), "NEW!");
    iLink.reset();
    iPair.reset();

    // No twin at all: the link serves at once and writes what it holds.
    Connect(96, 2);
    KK_KovaLink::ForgetTwinForTest();
    AddCyclicWrite();
    iLink->SetStateForTest(S::Active);
    EXPECT_TRUE(iLink->Serves());
}

// An ask for a peer this instance has no link for is granted: nothing here
// writes that peer (a twin that has not yet loaded its configuration).
TEST_F(KkLinkMachine, AnAskForAPeerWithoutALinkIsGranted)
{
    Connect(97, 2);
    KK_KovaLink::SetTwinProcess(4711);
    AtTwin();
    OseBaseMessage* ask = Note(KK_KovaLink::TURN_ASK, 9);
    EXPECT_FALSE(KK_KovaLink::RouteTwinNote(*iKk, &ask));
    EXPECT_EQ(ask, nullptr);
    const auto records = AtTwin();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].bytes[36], KK_KovaLink::TURN_GRANT);
    uint32_t number = 0;
    std::memcpy(&number, records[0].bytes.data() + KK_KovaLink::TWIN_TURN_NUMBER_AT, 4);
    EXPECT_EQ(number, 9u);
}

TEST_F(KkLinkMachine, AStandbyLinkGivenASingleTurnRunsAnActiveCycle)
{
    Connect(17, 1);
    iLink->AddOrder(CyclicRead(21), true);
    iLink->SetStateForTest(S::Standby);
    iLink->Trigger(KK_Sig::SendTurnSingle);
    EXPECT_EQ(iLink->GetState(), S::ActiveCycle);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    EXPECT_EQ(FrameType(AtPeer()[0]), KK_Frame::ReadRequest);
}

TEST_F(KkLinkMachine, ShortTwinNotesAndNotesForUnknownNodesAreDropped)
{
    OseBaseMessage* shortNote = Sys::AllocMsg(36, KK_Sig::TwinState);
    EXPECT_FALSE(KK_KovaLink::RouteTwinNote(*iKk, &shortNote));
    EXPECT_EQ(shortNote, nullptr);
    OseBaseMessage* unknown = Sys::AllocMsg(KK_KovaLink::TWIN_NOTE_SIZE, KK_Sig::TwinState);
    std::memset(reinterpret_cast<uint8_t*>(unknown) + 16, 0, KK_KovaLink::TWIN_NOTE_SIZE - 16);
    const uint32_t node = 12345;
    std::memcpy(reinterpret_cast<uint8_t*>(unknown) + 28, &node, 4);
    EXPECT_FALSE(KK_KovaLink::RouteTwinNote(*iKk, &unknown));
    EXPECT_EQ(unknown, nullptr);
}

TEST_F(KkLinkMachine, InMode1ThePeersRequestsAreAnsweredAtOnce)
{
    Connect(18, 1);
    iLink->SetStateForTest(S::Active);
    const uint8_t data[4] = {'k', 'l', 'm', 'n'};
    Inject(KK_Encode(FromPeer(), KK_ReadRequestFrame{61, 1, 1, 6, 1, kOwnMajor, 0}));
    Inject(KK_Encode(FromPeer(), KK_ReadRequestFrame{62, 1, 0, 4, 1, 9, 0}));
    Inject(KK_Encode(FromPeer(), KK_ReadRequestFrame{63, 1, 0, 1100, 1, kOwnMajor, 0}));
    Inject(KK_Encode(FromPeer(), KK_WriteFrame{0, 64, 1, 0, 0, 1, kOwnMajor, 0, 0, KK_Bytes{data, 4}}));
    Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::Probe, 0, 65}));
    // A write whose data length runs past the datagram.
    WB_MsgPtr cut = KK_Encode(FromPeer(), KK_WriteFrame{0, 66, 1, 0, 0, 1, kOwnMajor, 0, 0, KK_Bytes{data, 4}});
    cut->messageLength -= 4;
    Inject(std::move(cut));
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 6; }));
    const auto frames = AtPeer();
    KK_DataFrame answer;
    ASSERT_EQ(KK_Decode(frames[0].data(), frames[0].size(), answer), KOE_Decode::Ok);
    EXPECT_EQ(answer.orderId, 61);
    EXPECT_EQ(answer.byteStretch, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data.data), answer.data.length), "uvwxyz");
    for (int i : {1, 2}) {
        EXPECT_EQ(frames[i].size(), 48u);
        ASSERT_EQ(KK_Decode(frames[i].data(), frames[i].size(), answer), KOE_Decode::Ok);
        EXPECT_EQ(answer.status, i == 1 ? 7 : 1);
        EXPECT_EQ(answer.data.length, 4);
    }
    EXPECT_EQ(Events(KK_Event::ReadLength).size(), 1u);
    KK_ShortFrame ack;
    ASSERT_EQ(KK_Decode(frames[3].data(), frames[3].size(), ack), KOE_Decode::Ok);
    EXPECT_EQ(ack.type, KK_Frame::Ack);
    EXPECT_EQ(ack.id, 64);
    EXPECT_EQ(ack.status, 0);
    uint8_t written[4] = {};
    ASSERT_TRUE(iDd->Read(written, 1, 0, 4, 0));
    EXPECT_EQ(std::memcmp(written, data, 4), 0);
    KK_ShortFrame probe;
    probe.type = KK_Frame::ProbeAnswer;
    ASSERT_EQ(KK_Decode(frames[4].data(), frames[4].size(), probe), KOE_Decode::Ok);
    EXPECT_EQ(probe.type, KK_Frame::ProbeAnswer);
    EXPECT_EQ(probe.id, 65);
    ASSERT_EQ(KK_Decode(frames[5].data(), frames[5].size(), ack), KOE_Decode::Ok);
    EXPECT_EQ(ack.id, 66);
    EXPECT_EQ(ack.status, 2);
    EXPECT_EQ(iLink->GetState(), S::Active);
}

// In mode 1 a peer's write is answered by a cyclic write order that may
// answer; while that order has nothing due (its pool not yet written) the
// plain acknowledge answers in its place.
TEST_F(KkLinkMachine, InMode1AWriteWithNothingDueLeavesTheAnswerToTheAcknowledge)
{
    ASSERT_TRUE(iDd->AddPool(2, "Out", 64, 4, 0));
    ASSERT_TRUE(iDd->AddDescriptor(2, 0, 18, 2, "\0\0"));
    Connect(25, 1);
    // The link holds the turn: the twin granted it.
    iLink->SetStateForTest(S::Active);
    Grant();
    ASSERT_EQ(iLink->AddOrder(KK_OrderBase::Make<KK_WriteOrder>(iOrders.pool, uint16_t{31},
                                                                  uint16_t{5}, uint16_t{0},
                                                                  uint16_t{0}, uint16_t{2},
                                                                  KK_TransferKind::BytesCyclic,
                                                                  uint16_t{2}, uint16_t{0}),
                              true),
              1u);
    const uint8_t data[4] = {'k', 'l', 'm', 'n'};
    Inject(KK_Encode(FromPeer(), KK_WriteFrame{0, 71, 1, 0, 0, 1, kOwnMajor, 0, 0, KK_Bytes{data, 4}}));
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    KK_ShortFrame ack;
    ASSERT_EQ(KK_Decode(AtPeer()[0].data(), AtPeer()[0].size(), ack), KOE_Decode::Ok);
    EXPECT_EQ(ack.type, KK_Frame::Ack);
    EXPECT_EQ(ack.id, 71);
    EXPECT_EQ(ack.status, 0);

    ASSERT_TRUE(iDd->Write("on", 2, 0, 2));
    Inject(KK_Encode(FromPeer(), KK_WriteFrame{0, 72, 1, 0, 0, 1, kOwnMajor, 0, 0, KK_Bytes{data, 4}}));
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 2; }));
    const auto frames = AtPeer();
    KK_WriteFrame answer;
    ASSERT_EQ(KK_Decode(frames[1].data(), frames[1].size(), answer), KOE_Decode::Ok);
    EXPECT_EQ(answer.orderId, 72);
    EXPECT_EQ(answer.answerWord, 31);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(answer.data.data), answer.data.length), "on");
}

TEST_F(KkLinkMachine, InCycleModeTheAnswersGoOutInTheNextTurnOncePerRequest)
{
    Connect(19, 2);
    iLink->SetStateForTest(S::Active);
    Inject(KK_Encode(FromPeer(), KK_ReadRequestFrame{61, 1, 0, 4, 1, kOwnMajor, 0}));
    Inject(KK_Encode(FromPeer(), KK_ReadRequestFrame{61, 1, 0, 4, 1, kOwnMajor, 0}));
    Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::Probe, 0, 65}));
    Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::Probe, 0, 65}));
    EXPECT_EQ(iLink->AnswerQueue().GetCount(), 2u);
    HandleQueued();
    EXPECT_EQ(AtPeerCount(), 0u);
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 2; }));
    EXPECT_EQ(FrameType(AtPeer()[0]), KK_Frame::Data);
    EXPECT_EQ(FrameType(AtPeer()[1]), KK_Frame::ProbeAnswer);
    EXPECT_EQ(iLink->AnswerQueue().GetCount(), 0u);
    EXPECT_EQ(iLink->GetState(), S::Active);
}

// The network may deliver a controller's answer twice, the second time
// late, and the protocol has no sequence number: each request takes one
// answer of the types its order expects. A copy after that answer, or an
// answer of another type, changes no value, is counted, and in mode 1 does
// not end the wait for the answer.
struct CopyCase
{
    const char* name;
    uint8_t test;
    uint32_t mode;
    bool multi; // a multi read (answered by 51048), else a read (51042)
};

class KkAnswerCopies : public KkLinkMachine, public testing::WithParamInterface<CopyCase>
{
protected:
    WB_MsgPtr DataAnswer(uint32_t type, const char* data)
    {
        const KK_Bytes bytes{reinterpret_cast<const uint8_t*>(data), 4};
        if (type == KK_Frame::Data)
            return KK_Encode(FromPeer(), KK_DataFrame{0, 21, 1, bytes});
        auto answer = std::make_unique<KK_MultiFrame>();
        answer->type = KK_Frame::MultiData;
        answer->orderId = 21;
        answer->kind = 1;
        answer->major = kOwnMajor;
        answer->count = 1;
        answer->stretches[0] = KK_FrameStretch{1, 1, 0, 0, 0, bytes};
        return KK_Encode(FromPeer(), *answer);
    }
    std::string Pool1()
    {
        char bytes[4] = {};
        EXPECT_TRUE(iDd->Read(bytes, 1, 0, 4, 0));
        return std::string(bytes, 4);
    }
};

TEST_P(KkAnswerCopies, ChangeNoValueAndAreCounted)
{
    const CopyCase& c = GetParam();
    Connect(c.test, c.mode);
    const uint32_t own = c.multi ? KK_Frame::MultiData : KK_Frame::Data;
    const uint32_t other = c.multi ? KK_Frame::Data : KK_Frame::MultiData;
    if (c.multi) {
        auto* order = KK_OrderBase::Make<KK_MultiReadOrder>(
            iOrders.pool, uint16_t{21}, KK_TransferKind::RangesCyclic,
            KK_OrderPools{&iOrders.pool, nullptr, &iEntries.pool, iDd.get()});
        ASSERT_TRUE(order->AddStretch(1, 1, 0, 1));
        iLink->AddOrder(order, true);
    } else {
        iLink->AddOrder(CyclicRead(21), true);
    }
    iLink->SetStateForTest(S::Active);
    const uint64_t copiesBefore = KK_KovaLink::AnswerCopies();
    size_t requests = 0;
    // One turn: the request out, then `answers` in the order given.
    auto turn = [&](std::vector<WB_MsgPtr> answers) {
        iLink->Trigger(KK_Sig::SendTurn);
        ++requests;
        ASSERT_TRUE(Until([&] { return AtPeerCount() == requests; }));
        for (WB_MsgPtr& answer : answers)
            Inject(std::move(answer));
        ASSERT_EQ(iLink->GetState(), S::Active);
    };
    std::vector<WB_MsgPtr> first;
    first.push_back(DataAnswer(own, "WXYZ"));
    turn(std::move(first));
    std::vector<WB_MsgPtr> second;
    second.push_back(DataAnswer(own, "ABCD"));
    turn(std::move(second));
    ASSERT_EQ(Pool1(), "ABCD");

    // Copies of both answers, the older last; the order's request is closed.
    Inject(DataAnswer(own, "ABCD"));
    Inject(DataAnswer(own, "WXYZ"));
    EXPECT_EQ(Pool1(), "ABCD");
    EXPECT_EQ(KK_KovaLink::AnswerCopies() - copiesBefore, 2u);
    EXPECT_EQ(iLink->GetSentCount(), 0u);
    const auto logged = Events(KK_Event::AnswerCopy);
    ASSERT_EQ(logged.size(), 1u); // then at most once a minute per peer
    EXPECT_EQ(logged[0].param[1], kNode);
    EXPECT_EQ(logged[0].param[2], 21u);

    // The next request: an answer of another type is no answer to it (in
    // mode 1 the turn still waits), its own answer is taken.
    iLink->Trigger(KK_Sig::SendTurn);
    ++requests;
    ASSERT_TRUE(Until([&] { return AtPeerCount() == requests; }));
    Inject(DataAnswer(other, "QQQQ"));
    EXPECT_EQ(Pool1(), "ABCD");
    EXPECT_EQ(KK_KovaLink::AnswerCopies() - copiesBefore, 3u);
    if (c.mode == 1) {
        EXPECT_EQ(iLink->GetState(), S::ActiveCycle);
    }
    Inject(DataAnswer(own, "EFGH"));
    EXPECT_EQ(iLink->GetState(), S::Active);
    EXPECT_EQ(Pool1(), "EFGH");
    HandleQueued();
    EXPECT_TRUE(iOpc.empty()); // nothing reported failed
}

INSTANTIATE_TEST_SUITE_P(Orders, KkAnswerCopies,
                         testing::Values(CopyCase{"ReadMode1", 60, 1, false},
                                         CopyCase{"MultiReadMode1", 61, 1, true},
                                         CopyCase{"ReadMode2", 62, 2, false},
                                         CopyCase{"MultiReadMode3", 63, 3, true}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

// Write orders sent once get their ids from vantor, which gives an id again
// once its write is done. A late copy of the acknowledgement of the last
// write with that id finds the next one queued but not yet sent: it ends
// nothing, and the controller gets each setpoint in the order written.
TEST_F(KkLinkMachine, ALateCopyOfAnAcknowledgementEndsNoWriteThatDidNotGoOut)
{
    Connect(64, 1);
    iLink->SetStateForTest(S::Active);
    const uint64_t copiesBefore = KK_KovaLink::AnswerCopies();
    auto write = [&](const char* value) {
        ASSERT_TRUE(iDd->Write(value, 1, 0, 4));
        auto* order = KK_OrderBase::Make<KK_MultiWriteOrder>(
            iOrders.pool, uint16_t{31}, KK_TransferKind::RangesOnce,
            KK_OrderPools{&iOrders.pool, nullptr, &iEntries.pool, iDd.get()});
        ASSERT_TRUE(order->AddStretch(1, 2, 0, 1));
        iLink->AddOrder(order, true);
    };
    const auto ack = [] { return KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::Ack, 0, 31}); };
    auto done = [&] {
        HandleQueued();
        return std::count_if(iOpc.begin(), iOpc.end(),
                             [](const Seen& s) { return s.signal == KOE_Sig::DynOrderDone; });
    };

    write("AAAA");
    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 1; }));
    Inject(ack());
    ASSERT_EQ(iLink->ClientQueue().GetCount(), 0u);
    ASSERT_EQ(done(), 1);

    write("BBBB");
    Inject(ack()); // the copy
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 1u);
    EXPECT_EQ(done(), 1);
    EXPECT_EQ(KK_KovaLink::AnswerCopies() - copiesBefore, 1u);

    iLink->Trigger(KK_Sig::SendTurn);
    ASSERT_TRUE(Until([&] { return AtPeerCount() == 2; }));
    Inject(ack());
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 0u);
    EXPECT_EQ(done(), 2);
    std::vector<std::string> values;
    for (const auto& frame : AtPeer())
        values.emplace_back(frame.end() - 4, frame.end());
    EXPECT_EQ(values, (std::vector<std::string>{"AAAA", "BBBB"}));
}

TEST_F(KkLinkMachine, AnAckForAnUnknownOrderIsReportedAndFramesInStoppedAreFreed)
{
    Connect(20, 1);
    iLink->AddOrder(CyclicRead(21), true);
    iLink->SetStateForTest(S::Active);
    Inject(KK_Encode(FromPeer(), KK_ShortFrame{KK_Frame::Ack, 0, 99}));
    const auto notFound = Events(KK_Event::OrderNotFound);
    ASSERT_EQ(notFound.size(), 1u);
    EXPECT_EQ(notFound[0].param[0], 1962u);
    EXPECT_EQ(iLink->GetState(), S::Active);
    EXPECT_EQ(iLink->ClientQueue().GetCount(), 1u);
    iLink->SetStateForTest(S::Stopped);
    Inject(KK_Encode(FromPeer(), KK_ReadRequestFrame{61, 1, 0, 4, 1, kOwnMajor, 0}));
    HandleQueued();
    EXPECT_TRUE(iOpc.empty());
    EXPECT_EQ(AtPeerCount(), 0u);
    EXPECT_EQ(iLink->GetState(), S::Stopped);
}

} // namespace
