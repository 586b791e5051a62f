// KK_KovaProto: this station as a member of the controllers' token ring on
// one bus instance: its token record, the flags and counters of the ring
// protocol, the token-time statistics, its four timers, the UDP port of
// the protocol (6010, opened by the protocol task) and the node cursor. One
// state machine (TOF_State) runs every signal, timer expiry and received
// frame the protocol task routes here; everything runs on that task's
// thread.
//
// The machine's states are numbered 0-23; 13 (stopped) is the initial one,
// 0 is idle. The tables here hold states 13 and 0 with the rows of the
// configuration orders, the service answers, the start and the stop;
// the start-up, the ring and the hand-over add their states and rows to
// the same tables (KK_KovaProto.cpp).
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
    // The table of a state built so far (13 or 0; null for another).
    static const TOF_State<KK_KovaProto>* StateTable(uint16_t number);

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

private:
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
    uint8_t iResearchMode = 0;
    uint16_t iStartCounter = 0;
    // Start-up pacing: the time of the last start-up frame and the least
    // distance between two (0: no pacing), written by the OPC task.
    uint32_t iLastStartup = 0;
    std::atomic<uint32_t> iStartupDistance{0};
    KK_TokenStats iStats;
    // The link-check position: the node whose link was checked last (null:
    // the list head).
    KK_LinkNode* iCheckPosition = nullptr;
    // The one hot delete order held.
    OseBaseMessage* iHotDelete = nullptr;
    WB_WinAppTimer iAnswerTimer;
    WB_WinAppTimer iSecondTimer;
    WB_WinAppTimer iTokenTimer;
    WB_WinAppTimer iPacingTimer;
    NL_NetPort iPort;
    KK_LinkSearch iCursor;

    KK_Control& iControl;
};

#endif
