// KK_KovaProto: this station as a member of the controllers' token ring on
// one bus instance: its token record, the flags and counters of the ring
// protocol, the token-time statistics, its four timers, the UDP port of
// the protocol (6010, opened by the protocol task) and the node cursor. One
// state machine (TOF_State) runs every signal, timer expiry and received
// frame the protocol task routes here; everything runs on that task's
// thread.
//
// The machine's states are numbered 0-23; 13 (stopped) is the initial one,
// 0 is idle, 14 and 10-12 the start-up, 6-9 the research of a running
// ring, 1-3 the delivery of a new token, 4 a token held on condition, 5
// waiting, 15-23 holding the token and handing it on. The tables are in
// KK_ProtoTables.cpp (each state's own rows, then the rows many states
// share); the actions of the ring are in KK_ProtoRing.cpp.
//
// A node's answer time-out is its link's own limit, its lost-link answer
// time-out its link's standby limit (the limit of the lost states), both in
// milliseconds. The primary task is the one the control object names
// (primaryTask), else the one of rilk's task table.
//
// Times are u32 milliseconds of the timers' clock (WB_WinTimerManager::Now),
// which tests drive. The configured times of the network (record 51003)
// set, at every reset:
//   - the hold limit = tokenAliveTime / 3 (the network's token time-out;
//     vantor's automatic times give 180 ms, a hold limit of 60 ms), cut to
//     the 16 bits the limit has;
//   - the second time-out = interTokenTime (at least 600 ms with vantor's
//     automatic times; 0: the second timer never starts). The primary's
//     token-loss period is taken from interTokenTime as well.
#ifndef KK_KOVA_PROTO_H
#define KK_KOVA_PROTO_H

#include <atomic>
#include <deque>
#include <cstdint>

#include "KK_LinkSearch.h"
#include "KK_ProtoFrames.h"
#include "NL_NetPort.h"
#include "OseBaseMessage.h"
#include "TOF_State.h"
#include "WB_WinAppTimer.h"

class KK_Control;
class KK_KovaLink;

// The protocol's signals (54000-54070 and 50000-50007 are its own; the
// protocol frames arrive with their frame type as signal).
namespace KK_ProtoSig {
constexpr uint32_t Start = 54001;       // from the task's Init
constexpr uint32_t Stop = 54002;        // from the task's Shutdown
constexpr uint32_t SetActive = 54012;   // from the redundancy tasks
constexpr uint32_t ClearActive = 54013;
constexpr uint32_t TurnEnded = 54034;   // a link's turn is over
constexpr uint32_t TokenTimer = 54053;
constexpr uint32_t TwinStartup = 54061;
constexpr uint32_t Discarded = 50000;
constexpr uint32_t Restart = 50005;
constexpr uint32_t Stopped = 50006;
constexpr uint32_t Last = 54070;
} // namespace KK_ProtoSig

// Diagnosis events of the protocol task and the protocol.
namespace KK_ProtoEvent {
constexpr uint32_t ForeignFrame = 54009; // INFO: a frame for another node (type, destination, source)
constexpr uint32_t NoMessage = 54002;    // the stop of an action run without a message
constexpr uint32_t NoPrimary = 54001;    // ERR: no pair to tell of a lost ring (addressee or 0, primary task, pair flag)
constexpr uint32_t NotActive = 54005;    // ERR: a token for this station while not active (sender)
constexpr uint32_t ResearchActive = 54008; // ERR: a research while active or addressed (addressee)
constexpr uint32_t ResearchGone = 54009;   // ERR: the partner of a research disappeared
constexpr uint32_t ResearchFailed = 54015; // ERR: a research round without an answer
} // namespace KK_ProtoEvent

// The token-time statistics: the time of the last token, the tokens
// counted in the window and the sum, maximum and minimum of their
// intervals.
struct KK_TokenStats
{
    static constexpr uint32_t WINDOW = 64;
    static constexpr uint32_t NO_MINIMUM = 0xFFFFFFFFu;
    uint32_t last = 0;
    uint32_t count = 0;
    uint32_t sum = 0;
    uint32_t maximum = 0;
    uint32_t minimum = NO_MINIMUM;
};

class KK_KovaProto
{
public:
    static constexpr uint16_t IDLE = 0;
    static constexpr uint16_t STOPPED = 13;
    static constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
    // LED bit 0: this station holds the token; bit 1: start-up or delivery.
    static constexpr uint32_t LED_TOKEN = 1;
    static constexpr uint32_t LED_STARTUP = 2;
    // The token is passed at once when less than this would remain.
    static constexpr uint32_t HOLD_MARGIN = 6;
    // Passes in a row to an addressee out of the ring before the pair is told.
    static constexpr uint32_t MISS_LIMIT = 10;
    // The wait for the twin at a start-up in pair operation.
    static constexpr uint32_t TWIN_START_WAIT = 2000;

    // The protocol of the process, over gKKControl.
    static KK_KovaProto& Instance();
    // A protocol over `control`, in state 13 with its timers unbound.
    explicit KK_KovaProto(KK_Control& control);
    ~KK_KovaProto();
    KK_KovaProto(const KK_KovaProto&) = delete;
    KK_KovaProto& operator=(const KK_KovaProto&) = delete;

    // Runs a message through the current state (the action, if any, takes
    // the message; without a row it is freed).
    void Trigger(uint32_t signal, OseBaseMessage** msg);
    uint16_t GetState() const;
    static constexpr uint16_t STATES = 24;
    // The table of a state (null past the last one).
    static const TOF_State<KK_KovaProto>* StateTable(uint16_t number);
    // Tests: puts the machine into a state without running an action.
    void SetStateForTest(uint16_t number);

    // The links' turn end (KK_KovaLink::SetProtocol): 54034 on the machine.
    static void TurnEndedHook(void* proto);

    // Whether a timer expiry is the current one of the protocol's timers.
    bool IsOwnTimeout(const OseBaseMessage* msg) const;

    // The time of the timers' clock in milliseconds.
    static uint32_t Now();

    // One token taken: its interval counts into the statistics; the 64th
    // token of a window sends the times (142161) to the OPC task.
    void CountToken();

    KK_Control& Control() const { return iControl; }
    NL_NetPort& Port() { return iPort; }
    const KK_TokenRecord& GetCurrent() const { return iCurrent; }
    const KK_TokenRecord& GetPrevious() const { return iPrevious; }
    uint32_t GetLastSender() const { return iLastSender; }
    uint16_t GetHoldLimit() const { return iHoldLimit; }
    uint32_t GetSecondTimeout() const { return iSecondTimeout; }
    uint8_t GetActive() const { return iActive; }
    uint16_t GetStartCounter() const { return iStartCounter; }
    const KK_TokenStats& GetStats() const { return iStats; }
    uint8_t GetToggle() const { return iToggle; }
    uint8_t GetStartPending() const { return iStartPending; }
    uint8_t GetHanding() const { return iHanding; }
    uint8_t GetResearchMode() const { return iResearchMode; }
    const KK_LinkSearch& Cursor() const { return iCursor; }
    // Hot delete orders held, in arrival order.
    size_t HeldDeletes() const { return iHotDeletes.size(); }
    // The least distance between two start-up frames (0: no pacing);
    // any thread (the OPC task's 143040).
    void SetStartupDistance(uint32_t ms) { iStartupDistance.store(ms); }
    uint32_t GetStartupDistance() const { return iStartupDistance.load(); }
    // Tests: the current record and the flags a test starts from.
    void SetCurrentForTest(const KK_TokenRecord& record) { iCurrent = record; }
    // Tests: the flags the service answers read.
    void SetFlagsForTest(uint8_t active, uint16_t startCounter)
    {
        iActive = active;
        iStartCounter = startCounter;
    }

    // The actions of the state tables. Each takes its message and frees or
    // forwards it; one run without a message is an orderly stop (54002).
    void Discard(OseBaseMessage** msg);
    // 54001 in state 13: the four timers bound to this thread, then reset.
    void RebindAndReset(OseBaseMessage** msg);
    void ResetProtocol(OseBaseMessage** msg);
    // 54002: every link reset, the timers released, the LED bits cleared.
    void StopProtocol(OseBaseMessage** msg);
    // The configuration records the control task forwards (51004, 51007,
    // 51008), applied by KK_Control.
    void AddLink(OseBaseMessage** msg);
    void AddLinkOrder(OseBaseMessage** msg);
    void DelOneOrder(OseBaseMessage** msg);
    // The service answers, over the requester's link: 51010 -> 51011
    // (value echoed, active flag); 51012 no answer; 51020 -> 51021 when
    // active, 51022 while no ring probe was counted, else 51024 (a sender
    // of the own token group only); 58010 -> 58005 (7, active flag). A
    // request whose sender has no link is dropped.
    void DefaultReqAlive(OseBaseMessage** msg);
    void DefaultReqIdent(OseBaseMessage** msg);
    void DefaultReqStartup(OseBaseMessage** msg);
    void DoReqDiag(OseBaseMessage** msg);

    // The actions of the ring (KK_ProtoRing.cpp), named as the tables name
    // them.
    void ResetAndLed(OseBaseMessage** msg);
    void StoreHotDeleteLinkMsg(OseBaseMessage** msg);
    void AddAndStartLink(OseBaseMessage** msg);
    void SetActive(OseBaseMessage** msg);
    void ClearActive(OseBaseMessage** msg);
    void BeginStartup(OseBaseMessage** msg);
    void StartResearch(OseBaseMessage** msg);
    void StartupPaced(OseBaseMessage** msg);
    void NextStartCandidate(OseBaseMessage** msg);
    void NetStartupAnswer(OseBaseMessage** msg);
    void PriStartupAnswer(OseBaseMessage** msg);
    void StartDeclined(OseBaseMessage** msg);
    void StartRefused(OseBaseMessage** msg);
    void StartTimeout(OseBaseMessage** msg);
    void StartTimeoutPrimary(OseBaseMessage** msg);
    void StartAbandon(OseBaseMessage** msg);
    void GiveUpStart(OseBaseMessage** msg);
    void AnswerReqStart(OseBaseMessage** msg);
    void TakeToken(OseBaseMessage** msg);
    void AsyncToken(OseBaseMessage** msg);
    void TokenTaken(OseBaseMessage** msg);
    void PassToken(OseBaseMessage** msg);
    void CheckRingLinks(OseBaseMessage** msg);
    void CheckPrimaryAlive(OseBaseMessage** msg);
    void PrimaryAliveTimeout(OseBaseMessage** msg);
    void CheckGotToken(OseBaseMessage** msg);
    void TokenToLink(OseBaseMessage** msg);
    void BecomeFirstHolder(OseBaseMessage** msg);
    void InitDeliver(OseBaseMessage** msg);
    void InitDeliverRed(OseBaseMessage** msg);
    void DeliverAlone(OseBaseMessage** msg);
    void Delivered(OseBaseMessage** msg);
    void DeliveredRed(OseBaseMessage** msg);
    void StartupAnswerTimeout(OseBaseMessage** msg);
    void AsyncDeliver(OseBaseMessage** msg);
    void RestartDeliver(OseBaseMessage** msg);
    void WaitDeliver(OseBaseMessage** msg);
    void AdoptTokenState(OseBaseMessage** msg);
    void ProbeRing(OseBaseMessage** msg);
    void StopAndProbe(OseBaseMessage** msg);
    // StopAndProbe of the start states (10-12, 14): every link restarted
    // first.
    void StopRestartAndProbe(OseBaseMessage** msg);
    void StartResearchRound(OseBaseMessage** msg);
    void ResearchNext(OseBaseMessage** msg);
    void ResearchSlave(OseBaseMessage** msg);
    void ResearchRunning(OseBaseMessage** msg);
    void ResearchPrimary(OseBaseMessage** msg);
    void ResearchDone(OseBaseMessage** msg);
    void ResearchTimeout(OseBaseMessage** msg);
    void ResearchLost(OseBaseMessage** msg);
    void NotifyTwin54067(OseBaseMessage** msg);
    void Notify54063(OseBaseMessage** msg);
    void Notify54064(OseBaseMessage** msg);
    void Notify54065(OseBaseMessage** msg);
    void Notify54033(OseBaseMessage** msg);
    void AbortDeliver(OseBaseMessage** msg);
    void AbortDeliverQuiet(OseBaseMessage** msg);
    void AbortAsync(OseBaseMessage** msg);
    void AdoptAndSendStartup(OseBaseMessage** msg);
    void ChooseSuccessor(OseBaseMessage** msg);
    void ChooseSuccessorNotify(OseBaseMessage** msg);
    void SuccessorFromOwn(OseBaseMessage** msg);
    void SuccessorSearch(OseBaseMessage** msg);
    void SuccessorTimeout(OseBaseMessage** msg);
    void SuccessorHolder(OseBaseMessage** msg);
    void HandedOver(OseBaseMessage** msg);
    void ReleaseAfterSearch(OseBaseMessage** msg);
    void ReleaseToken(OseBaseMessage** msg);

private:
    // Whether a received frame is a whole frame of `type`.
    template <class Frame>
    static bool IsRequest(const OseBaseMessage* msg, uint32_t type, Frame& frame)
    {
        return KK_Decode(reinterpret_cast<const uint8_t*>(msg), msg->messageLength, frame) ==
                   KOE_Decode::Ok &&
               frame.type == type;
    }
    // An action's message must be there (an internal invariant, 54002).
    static void Need(OseBaseMessage** msg);
    // Runs `signal` through the machine with `msg`, or with a bare block
    // when `msg` is null or empty.
    void Raise(uint32_t signal, OseBaseMessage** msg = nullptr);
    // The ring steps the actions share.
    void RestartLinks();
    void RequestStartNext();
    void SendStartupNext();
    void ArmTokenTimer();
    void ReleaseTokenNow();
    void ProbeRingNow();
    void StartTimeoutNow();
    void DeliverFrom(const OseBaseMessage* msg);
    void ApplyHeldDeletes();
    bool AdoptState(const OseBaseMessage* msg);
    bool FirstCandidate();
    bool NextCandidate();
    void CursorAfter(uint32_t nodeId, uint8_t mask);
    void CursorOnList(uint8_t mask);
    // Puts the cursor back on its nodes, by id, when links have been
    // destroyed since it last stood on them.
    void RelocateCursor();
    bool FromCursorNode(const OseBaseMessage* msg) const;
    // The node under the cursor missed its answer: PeerLost to its link,
    // the cursor on to the next candidate.
    void LoseCursorNode();
    // A twin signal of that number (the token state where the signal has
    // no short form).
    void ToTwin(uint32_t signal);
    void NoticeToTwin(OseBaseMessage** msg, uint32_t signal);
    void SendTwin(WB_MsgPtr signal);
    void ToTwinState(uint32_t signal);
    void ToTwinNode(uint32_t nodeId);
    void TellPrimaryOrReport(uint32_t value);
    uint32_t PrimaryTask() const;
    void ToPrimaryAsReceived(uint32_t type, const KK_TokenRecord& record);
    void SendToken(KK_KovaLink& link, uint32_t type, const KK_TokenRecord& record);
    void SendHead(uint32_t node, uint32_t type);
    KK_KovaLink* LinkOf(uint32_t nodeId);
    KK_LinkNode* NodeOf(uint32_t nodeId);
    // The first node of the list whose id is greater (null: none).
    KK_LinkNode* NodeAfter(uint32_t nodeId);
    uint32_t HeldTime() const;
    uint32_t Mode() const;
    bool IsPairStation() const;
    void StartTimer(WB_WinAppTimer& timer, uint32_t ms, uint32_t signal);
    static void StopTimer(WB_WinAppTimer& timer);
    void StartSecondTimer();

    // The reset itself: LEDs, timers, configured times, flags, records,
    // statistics, last sender, every link reset.
    void Reset();
    void ResetLinks();
    // The requester (source node) of a received frame.
    static uint32_t SourceOf(const OseBaseMessage* frame);
    // Sends `answer` over the link of `node` (dropped without one), and
    // whether it went.
    bool AnswerOver(uint32_t node, WB_MsgPtr answer, bool ownGroupOnly = false);
    uint32_t OwnNodeId() const;
    void BindTimers();
    void ReleaseTimers();
    void StopTimers();

    // Fields in the order of the protocol's data model.
    TOF_Machine<KK_KovaProto> iMachine;
    KK_TokenRecord iCurrent;
    KK_TokenRecord iPrevious;
    uint32_t iLastSender = NO_NODE;
    uint16_t iHoldLimit = 0;
    uint32_t iSecondTimeout = 0;
    uint8_t iActive = 0;
    uint8_t iToggle = 0;
    uint8_t iStartPending = 0;
    uint8_t iHanding = 0;
    // The node under the cursor echoed a start-up frame since the last one
    // was sent to it: it is there, whatever record its echo carried.
    bool iSuccessorEchoed = false;
    uint8_t iResearchMode = 0;
    uint16_t iStartCounter = 0;
    // Start-up pacing: the time of the last start-up frame and the least
    // distance between two (0: no pacing), written by the OPC task.
    uint32_t iLastStartup = 0;
    std::atomic<uint32_t> iStartupDistance{0};
    KK_TokenStats iStats;
    // The link-check position: the id of the node whose link was checked
    // last (NO_NODE: the list head), and whether the check came to the list
    // end. An id, not a node: the links may be destroyed between two turns.
    uint32_t iCheckedNode = NO_NODE;
    bool iCheckAtEnd = false;
    // The control's count of destroyed links when the cursor last stood on
    // its nodes (note 1 in KK_ProtoRing.cpp).
    uint32_t iCursorLinksDestroyed = 0;
    // The state a signal found the machine in (an action runs in the next
    // state already).
    uint16_t iFromState = STOPPED;
    // The hot delete orders held, in arrival order (each deletion of an
    // online change comes as one).
    std::deque<OseBaseMessage*> iHotDeletes;
    WB_WinAppTimer iAnswerTimer;
    WB_WinAppTimer iSecondTimer;
    WB_WinAppTimer iTokenTimer;
    WB_WinAppTimer iPacingTimer;
    NL_NetPort iPort;
    KK_LinkSearch iCursor;

    KK_Control& iControl;
};

// The least distance in milliseconds between two start-up frames of the
// process's protocol (0: no pacing); the OPC task's 143040 sets it.
void KK_SetProtoTime(uint32_t ms);

#endif
