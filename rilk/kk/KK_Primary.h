// KK_Primary: the primary side of the redundant pair of token monitors on
// one bus instance. While it is primary it keeps the ring's token alive:
// each token-loss period without a token of the current generation
// addressed to this station starts a new generation through the local
// protocol task (54012, then 54025). It looks for a secondary among the
// nodes whose link class word has bit 0x02 (51036), takes the one that
// offers itself (51023), answers its alive frames (51035 -> 51033) and
// searches again when they stop. One state machine of eight states
// (TOF_State tables in KK_PrimaryTables.cpp) runs every signal, timer
// expiry and frame its task (KK_PrimaryTask) routes here; everything runs
// on that task's thread except KK_SetPrimaryTime.
//
// The token-loss period is interTokenTime of KK_Control (0: no period, no
// new generation). The supervision period is the primary time when set,
// else 80 times the own limit of the secondary's link (or of the own node
// while no secondary is known); 5000 ms right after a search found no
// candidate. A candidate has 4 times its link's own limit to offer itself.
#ifndef KK_PRIMARY_H
#define KK_PRIMARY_H

#include <atomic>
#include <cstdint>

#include "KK_LinkSearch.h"
#include "KK_Times.h"
#include "NL_NetPort.h"
#include "OseBaseMessage.h"
#include "TOF_State.h"
#include "WB_WinAppTimer.h"

class KK_Control;

// The primary side's signals (52000-52029; the control task's 50000-50007
// and the received frames' types are its events as well).
namespace KK_PrimarySig {
constexpr uint32_t StartSearch = 52001;     // from the protocol or the secondary
constexpr uint32_t TwinGeneration = 52002;  // from the twin primary
constexpr uint32_t TwinSecondary = 52005;   // from the twin primary
constexpr uint32_t TwinDefer = 52008;       // from the twin primary: ignored
constexpr uint32_t CandidateTimer = 52009;
constexpr uint32_t Accepted = 52010;
constexpr uint32_t SearchEnded = 52011;
constexpr uint32_t TokenLossTimer = 52012;
constexpr uint32_t Defer = 52013;
constexpr uint32_t SearchAgain = 52014;
constexpr uint32_t SupervisionTimer = 52015;
constexpr uint32_t NotConfirmed = 52016;
constexpr uint32_t Confirmed = 52017;
constexpr uint32_t StopOrder = 52019;
constexpr uint32_t StartNoSearch = 52021;
constexpr uint32_t TwinGiveUp = 52022;
constexpr uint32_t GiveUp = 52023;
constexpr uint32_t SearchStarted = 52024;
constexpr uint32_t TwinSearch = 52025;
constexpr uint32_t Shutdown = 52027;
constexpr uint32_t Forget = 52028;
constexpr uint32_t Restart = 52029;
} // namespace KK_PrimarySig

// Diagnosis events of the primary side (module 52); severity and values go
// with each report.
namespace KK_PrimaryEvent {
constexpr uint32_t NoSearch = 52001;     // ERR: a start asked in mode 1 or 0x82; WARN/ERR: a deferred hunt
constexpr uint32_t Stopped = 52002;      // WARN: the primary side stops (generation)
constexpr uint32_t Round = 52003;        // INFO: a new generation; WARN: no candidate left
constexpr uint32_t GivesUp = 52004;      // WARN: giving up; INFO: a twin note while Ready
constexpr uint32_t Secondary = 52005;    // INFO: a secondary taken; WARN: an alive frame of another node
constexpr uint32_t Candidate = 52006;    // INFO: a candidate asked; WARN: a frame of a node without address
constexpr uint32_t Generation = 52007;   // WARN: a token of another generation; INFO: alive while Ready
constexpr uint32_t Addressee = 52008;    // WARN: a token for another addressee
constexpr uint32_t TwinGeneration = 52009; // WARN: the twin's generation differs
constexpr uint32_t WithSearch = 52010;   // WARN: start with a search
constexpr uint32_t WithoutSearch = 52011; // WARN: start without a search
constexpr uint32_t JoinedTwin = 52012;   // WARN: started from the twin's generation
constexpr uint32_t ClassOffer = 52013;   // WARN: an offer in a mode class that takes none
} // namespace KK_PrimaryEvent

class KK_Primary
{
public:
    static constexpr uint16_t STATES = 8;
    enum State : uint16_t
    {
        Off,
        Ready,
        Searching,
        Primary,
        SearchingDeferred,
        PrimaryDeferred,
        ProbeSearching,
        ProbePrimary,
    };
    static constexpr uint32_t NO_NODE = 0xFFFFFFFFu;
    // LED bit 2: primary with a secondary (toggled while asking); bit 3:
    // toggled with each confirmed token.
    static constexpr uint32_t LED_PRIMARY = 1u << 2;
    static constexpr uint32_t LED_TOKEN = 1u << 3;
    static constexpr uint32_t SEARCH_SUPERVISION = 5000;
    static constexpr uint32_t SUPERVISION_FACTOR = 80;
    static constexpr uint32_t CANDIDATE_FACTOR = 4;
    // The candidates: nodes whose link class word has this bit.
    static constexpr uint8_t CANDIDATE_MASK = 2;

    // The primary side of the process, over gKKControl.
    static KK_Primary& Instance();
    explicit KK_Primary(KK_Control& control);
    KK_Primary(const KK_Primary&) = delete;
    KK_Primary& operator=(const KK_Primary&) = delete;

    // Runs a message through the current state (the action takes the
    // message; without a row it is freed).
    void Trigger(uint32_t signal, OseBaseMessage** msg);
    uint16_t GetState() const;
    static const TOF_State<KK_Primary>* StateTable(uint16_t number);

    // The three timers bound to the calling thread (the task's), and
    // released.
    void BindTimers();
    void ReleaseTimers();
    // Whether a timer expiry is the current run of one of the timers.
    bool IsOwnTimeout(const OseBaseMessage* msg) const;

    // The supervision period set by the OPC task (0: not set); any thread.
    void SetPrimaryTime(uint32_t ms) { iPrimaryTime.store(ms); }
    uint32_t GetPrimaryTime() const { return iPrimaryTime.load(); }
    // The supervision period as it stands now.
    uint32_t SupervisionPeriod() const;

    KK_Control& Control() const { return iControl; }
    NL_NetPort& Port() { return iPort; }
    uint32_t GetGeneration() const { return iGeneration.load(); }
    uint32_t GetLastSender() const { return iLastSender.load(); }
    uint32_t GetSecondary() const { return iSecondary.load(); }
    uint8_t GetSearching() const { return iSearching; }
    uint32_t GetCandidate() const { return iCursor.Current() ? iCursor.CurrentId() : NO_NODE; }
    // The period the supervision timer was last started with.
    uint32_t GetSupervisionStarted() const { return iSupervisionStarted.load(); }

    // The actions of the tables. Each takes its message and frees or
    // forwards it.
    void Discard(OseBaseMessage** msg);
    void ResearchRound(OseBaseMessage** msg);
    void TokenPassed(OseBaseMessage** msg);
    void TokenConfirmed(OseBaseMessage** msg);
    void StartWithSearch(OseBaseMessage** msg);
    void StartWithoutSearch(OseBaseMessage** msg);
    void SecondStartSearch(OseBaseMessage** msg);
    void SupervisionTimeout(OseBaseMessage** msg);
    void TwinSearch(OseBaseMessage** msg);
    void CandidateTimeout(OseBaseMessage** msg);
    void SecondaryFound(OseBaseMessage** msg);
    void AnnounceSecondary(OseBaseMessage** msg);
    void AnswerAlive(OseBaseMessage** msg);
    void RedDoSearch(OseBaseMessage** msg);
    void Restart(OseBaseMessage** msg);
    void TwinSecondary(OseBaseMessage** msg);
    void TakeSecondaryFromTwin(OseBaseMessage** msg);
    void AdoptTwinGeneration(OseBaseMessage** msg);
    void JoinTwin(OseBaseMessage** msg);
    void ForgetSecondary(OseBaseMessage** msg);
    void RunByMode(OseBaseMessage** msg);
    void StopAndHunt(OseBaseMessage** msg);
    void StopAndHuntDeferred(OseBaseMessage** msg);
    void StopAndHuntSearching(OseBaseMessage** msg);
    void Stop(OseBaseMessage** msg);
    void GiveUp(OseBaseMessage** msg);
    void RingProbe(OseBaseMessage** msg);
    void Unexpected(OseBaseMessage** msg);
    void UnexpectedAlive(OseBaseMessage** msg);

private:
    // Runs `signal` through the machine with a bare block.
    void Raise(uint32_t signal);
    uint32_t Mode() const;
    uint32_t OwnNodeId() const;
    uint32_t TokenLossPeriod() const;
    // The steps of a token round: generation + 1, 52003, 54012 and 54025
    // to the protocol, the token-loss timer restarted.
    void RunRound();
    void RestartTokenLoss();
    void StartSupervision(uint32_t ms);
    void StartTimer(WB_WinAppTimer& timer, uint32_t ms, bool periodic, uint32_t signal);
    static void StopTimer(WB_WinAppTimer& timer);
    // The search steps 1-4; false when no candidate was asked.
    bool Search();
    // Asks the next candidate with an address (51036); false when none is
    // left.
    bool AskNextCandidate(bool first);
    // A 36-byte pair frame to address 1 of the node's link, port 6012.
    void SendFrame(uint32_t node, uint32_t type);
    void Refuse(uint32_t node);
    void ToProtocol(OseBaseMessage* msg);
    void ToTwin(uint32_t signal);
    // The source of a received frame (NO_NODE when it has no whole head).
    static uint32_t SourceOf(const OseBaseMessage* frame);
    // Whether the node has a link with address 1, and its link's own limit.
    bool HasAddress(uint32_t node);
    uint32_t OwnLimitOf(uint32_t node);

    // Fields in the order of the data model.
    WB_WinAppTimer iTokenLossTimer;
    WB_WinAppTimer iSupervisionTimer;
    WB_WinAppTimer iCandidateTimer;
    // Words a status display or a test may read from another thread.
    std::atomic<uint32_t> iLastSender{NO_NODE};
    std::atomic<uint32_t> iGeneration{0};
    std::atomic<uint32_t> iSecondary{NO_NODE};
    KK_LinkSearch iCursor;
    uint8_t iSearching = 1;
    NL_NetPort iPort;
    std::atomic<uint32_t> iPrimaryTime{0};
    TOF_Machine<KK_Primary> iMachine;

    std::atomic<uint32_t> iSupervisionStarted{0};
    KK_Control& iControl;
};

// Sets the primary time of the process's primary side (the OPC task's
// 143040, its first time value); 0 returns to 80 times the link's own
// limit.
// (declared in KK_Times.h, with KK_GetPrimaryTime)

#endif
