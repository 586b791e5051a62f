// MC_Master: rilk's master control, one state machine of eighteen states run
// by the task "MCMasterControlProcess". It brings the process up in two
// start levels (Init requests to the tasks of each level, one at a time),
// finds and watches the partner instance of a redundant pair, checks with it
// and with the programming side that both run the same configuration before
// level 2 starts, takes the base configuration (record 11000) and keeps the
// system pool up to date, and answers the programming side's level,
// base-configuration and upload requests. The tables are in
// MC_MasterTables.cpp, the actions in MC_Master.cpp and the answers in
// MC_MasterAnswers.cpp.
#ifndef MC_MASTER_H
#define MC_MASTER_H

#include <atomic>
#include <cstdint>

#include "OseBaseMessage.h"
#include "TOF_State.h"
#include "TOS_Task.h"
#include "WB_WinAppTimer.h"

namespace MCSig {
// Events of master control (internal steps, the partner, the programming
// manager, the twin link, the own timer).
constexpr uint32_t Start = 10000;
constexpr uint32_t NetFrame = 10001;        // a received frame (32250)
constexpr uint32_t CheckBaseConfig = 10002;
constexpr uint32_t StartLevel1 = 10003;
constexpr uint32_t Autostart = 10004;
constexpr uint32_t PartnerLeave = 10005;    // partner: leave the pair
constexpr uint32_t StopProcess = 10006;
constexpr uint32_t Reset = 10007;
constexpr uint32_t Unused = 10009;
constexpr uint32_t PartnerFound = 10010;
constexpr uint32_t PartnerLost = 10011;
constexpr uint32_t Level2Fallback = 10012;
constexpr uint32_t Versions = 10014;
constexpr uint32_t VersionsFinal = 10015;
constexpr uint32_t PgRequestDone = 10016;
constexpr uint32_t PgTakeoverDone = 10017;
constexpr uint32_t PgForward = 10018;       // word 4: signal to forward with, word 5: to refuse with
constexpr uint32_t PgForwardTakeover = 10019;
constexpr uint32_t PgForwardEnded = 10020;
constexpr uint32_t RefreshPool = 10021;
constexpr uint32_t UploadStart = 10023;
constexpr uint32_t UploadNext = 10024;
constexpr uint32_t RedCheckOk = 10025;      // verdicts: word 4 = 1, 2 or 0x40
constexpr uint32_t RedNotIdent = 10026;
constexpr uint32_t PartnerAccepts = 10027;  // partner: the leave request granted
constexpr uint32_t PartnerRefuses = 10028;  // partner: the leave request refused
constexpr uint32_t GoLevel2 = 10029;
constexpr uint32_t RedNoCheck = 10030;
constexpr uint32_t Level2Refused = 10031;
constexpr uint32_t PartnerCheck = 10032;    // partner (bus 2): check now
constexpr uint32_t PartnerBusy = 10034;
constexpr uint32_t Timer = 10035;
constexpr uint32_t SystemStart = 10036;
constexpr uint32_t RedAsk = 10037;
constexpr uint32_t RedPgReady = 10038;
constexpr uint32_t RedWaitPg = 10039;
constexpr uint32_t Level2Reject = 10040;
constexpr uint32_t RedCheckAuto = 10041;
constexpr uint32_t PartnerByte = 10042;
constexpr uint32_t RedNoConfCheck = 10043;
// Records and requests of the programming side.
constexpr uint32_t BaseConfig = 11000;
constexpr uint32_t LeaveLevel2 = 11001;
constexpr uint32_t Request11002 = 11002;
constexpr uint32_t ReachLevel2 = 11003;
constexpr uint32_t Request11004 = 11004;
constexpr uint32_t SetMemSize = 11005;
constexpr uint32_t ResetRequest = 11006;
constexpr uint32_t ReachLevel2Alone = 11007;
constexpr uint32_t Request11008 = 11008;
constexpr uint32_t Request11009 = 11009;
constexpr uint32_t LocalTime = 11010;
constexpr uint32_t BaseConfigView = 11011;
constexpr uint32_t Request11012 = 11012;
// Sent by master control.
constexpr uint32_t CheckRedConf = 20042;    // 20 bytes, word 4 = phase
constexpr uint32_t ReCheckRedConf = 20043;
constexpr uint32_t KovaControlLevel2 = 50004;
// Answers to a requester, and their codes at byte 36 (host order).
constexpr uint32_t RecordAccepted = 25006;
constexpr uint32_t BaseConfigAnswer = 25009;
constexpr uint32_t VersionsAnswer = 25011;
constexpr uint32_t IdleResult = 25013;
constexpr uint32_t UploadEnd = 25016;
constexpr uint32_t UploadFirst = 25017;
constexpr uint32_t UploadRecord = 25018;
constexpr uint32_t AnswerDone = 82009;
constexpr uint32_t AnswerRefused = 82010;
constexpr uint32_t RejectLevel1 = 82202;
constexpr uint32_t RejectLevel2 = 82203;
constexpr uint32_t Level1Reached = 82204;
constexpr uint32_t Level2Reached = 82205;
} // namespace MCSig

// Diagnosis events of master control (the same id is another event at each
// severity) and the codes of its orderly stops.
namespace MCEvent {
// INFO
constexpr uint32_t Mono = 10000;
constexpr uint32_t Redundant = 10001;
constexpr uint32_t Level2Start = 10002;
constexpr uint32_t Level2Stop = 10003;
constexpr uint32_t RequestBootp = 10004;      // no own address (parameter 1), the process ends
constexpr uint32_t Autostart = 10006;
constexpr uint32_t CheckRedAuto = 10007;
constexpr uint32_t ConfNotIdent = 10008;
constexpr uint32_t WaitPg = 10009;
constexpr uint32_t BaseConfPatchOk = 10010;   // base configuration and patch data valid
constexpr uint32_t CheckRedConf = 10011;
constexpr uint32_t GoLevel1 = 10012;
constexpr uint32_t AreaVersDiff = 10013;
constexpr uint32_t DataVersDiff = 10014;
constexpr uint32_t CodeVersDiff = 10015;
// WARN
constexpr uint32_t KillRed = 10000;
constexpr uint32_t NoConfCheck = 10001;
constexpr uint32_t RejectLevel2 = 10002;
constexpr uint32_t BaseConfInvalid = 10003;
constexpr uint32_t PatchDataInvalid = 10004;
constexpr uint32_t HistoryError = 10005;      // words 0, 4 and 3 of the image's end record
constexpr uint32_t ShortMessage = 10900;      // line, signal, length, sender: freed unread
// ERR
constexpr uint32_t Init1Refused = 10007;      // a level-1 task refused its Init
constexpr uint32_t Init2Refused = 10008;      // a level-2 task refused its Init
// Stop codes.
constexpr uint32_t NoProc = 10003;            // an empty list entry at the cursor
constexpr uint32_t Init1WrongSender = 10004;  // a level-1 confirm not from the task at the cursor
constexpr uint32_t Init2WrongSender = 10005;
constexpr uint32_t NoPartnerAddress = 10011;  // a hunt answer without an address
} // namespace MCEvent

class MC_Master
{
public:
    // The level lists: the tasks' thread-id variables in their start order,
    // each list ended by a null entry.
    static constexpr uint32_t LEVEL1_COUNT = 7;
    static constexpr uint32_t LEVEL2_COUNT = 4;
    static uint32_t* const* Level1List();
    static uint32_t* const* Level2List();

    // The answer values of ReplyZBPG.
    enum Reply { OK, FAIL };

    static constexpr uint32_t TIMER_MS = 1000;
    // Lengths of the partner's messages.
    static constexpr uint32_t PARTNER_MSG_SIZE = 28;
    static constexpr uint32_t PARTNER_BYTE_SIZE = 32;

    MC_Master();
    ~MC_Master();
    MC_Master(const MC_Master&) = delete;
    MC_Master& operator=(const MC_Master&) = delete;

    // Runs one event through the current state; `msg` may be null or hold
    // null (an internal step). The action consumes the message.
    void Trigger(uint32_t signal, OseBaseMessage** msg);
    uint16_t GetStateNumber() const;
    bool IsOwnTimeout(const OseBaseMessage* msg) const { return iTimer.IsOwnTimeout(msg); }
    uint32_t GetPartner() const { return iPartner; }

    // Record 11000, also called by the start-up before the tasks exist:
    // copies the six addresses, configWord, busNumber, singleFlag,
    // autostartFlag and the three version words into the global copy (the
    // bus number only at the start-up: a running instance keeps its own,
    // note 3 of the source),
    // answers the record's sender with a 40-byte 25009 (82009 at byte 36,
    // the request's word at 32 copied back), frees the record and refreshes
    // the system pool. A record the codec's MCM_BaseConf refuses (shorter
    // than 145 bytes or than hdlcLen, hdlcLen other than 145, record id
    // other than 11000), or one with a bus number other than 1 or 2, changes
    // nothing and is answered with 82010.
    static void TakeBaseConfig(OseBaseMessage** msg);

    // Writes the global record into the system pool (pool 0) as its
    // variables 0 to 17, under the pool's lock: the addresses as held
    // (network order) and the 16-bit words big-endian, as every value in a
    // pool is held.
    static void UpdateSysPool();

    // --- Actions of the state tables ---
    void Ignore(OseBaseMessage** msg);
    void Stop(OseBaseMessage** msg);
    void Reset(OseBaseMessage** msg);
    void Start(OseBaseMessage** msg);
    void CheckBaseConfig(OseBaseMessage** msg);
    void StartLevel1(OseBaseMessage** msg);
    void Init1Ok(OseBaseMessage** msg);
    void Init1Failed(OseBaseMessage** msg);
    void Init2Ok(OseBaseMessage** msg);
    void Init2Failed(OseBaseMessage** msg);
    void StartLevel2(OseBaseMessage** msg);
    void GoLevel1(OseBaseMessage** msg);
    void StopLevel2Next(OseBaseMessage** msg);
    void Autostart(OseBaseMessage** msg);
    void UpdateSysPool(OseBaseMessage** msg);
    void TakeBaseConfigRecord(OseBaseMessage** msg);
    // Requests.
    void AcceptRequest(OseBaseMessage** msg);
    void AcceptRequestAgain(OseBaseMessage** msg);
    void RejectRequest(OseBaseMessage** msg);
    void RejectLevel2Request(OseBaseMessage** msg);
    void ForwardPgRequest(OseBaseMessage** msg);
    void PgRequestDone(OseBaseMessage** msg);
    void RefusePgRequest(OseBaseMessage** msg);
    // The partner; the programming task hears of both (20059, 20060).
    void PartnerFound(OseBaseMessage** msg);
    void PartnerLost(OseBaseMessage** msg);
    void PartnerLostInCheck(OseBaseMessage** msg);
    void TakePartnerByte(OseBaseMessage** msg);
    // The redundancy handshake.
    void RedCheckAuto(OseBaseMessage** msg);
    void RedCheckAutoAgain(OseBaseMessage** msg);
    void CheckRedConf(OseBaseMessage** msg);
    void RedCheckOk(OseBaseMessage** msg);
    void RedConfNotIdent(OseBaseMessage** msg);
    void RedKill(OseBaseMessage** msg);
    void RedNoConfCheck(OseBaseMessage** msg);
    void RedCheckPartnerBusy(OseBaseMessage** msg);
    void RedCheckAskPg(OseBaseMessage** msg);
    void RedCheckPgReady(OseBaseMessage** msg);
    void RedWaitPg(OseBaseMessage** msg);
    void RedConfAskPgAgain(OseBaseMessage** msg);
    void RedConfWaitExpired(OseBaseMessage** msg);
    void RedCheckRequest(OseBaseMessage** msg);
    void RedCheckResult(OseBaseMessage** msg);
    void RedCheckPartnerOk(OseBaseMessage** msg);
    void RedCheckNoCheck(OseBaseMessage** msg);
    // Answers (MC_MasterAnswers.cpp).
    void AnswerVersions(OseBaseMessage** msg);
    void AnswerVersionsFinal(OseBaseMessage** msg);
    void UploadStart(OseBaseMessage** msg);
    void UploadNext(OseBaseMessage** msg);
    void AnswerRecord11005(OseBaseMessage** msg);
    void AnswerRecord11009(OseBaseMessage** msg);
    void AnswerLocalTime(OseBaseMessage** msg);
    void AnswerBaseConfig(OseBaseMessage** msg);
    void RefuseBaseConfig(OseBaseMessage** msg);

    // Answers the held request with OK or FAIL (see ReplyTo) and empties the
    // slot.
    void ReplyZBPG(Reply reply);

    // Upload states.
    static constexpr uint8_t UPLOAD_IDLE = 0, MASTERCONFIG_SENT = 1, RECORD_SENT = 2;

private:
    struct Level
    {
        uint32_t* const* list;
        uint32_t count;
        uint32_t cursor = 0;
        uint8_t flags[LEVEL1_COUNT] = {}; // 0 idle, 1 Init sent, 2 Init confirmed
    };
    static constexpr uint8_t FLAG_IDLE = 0, FLAG_INIT_SENT = 1, FLAG_CONFIRMED = 2;

    // The Init walk of a level from its cursor: true when the level is
    // complete (the end of the list, or a task without a thread).
    bool WalkForward(Level& level);
    // The checks of a confirm against the entry at the cursor (stop codes).
    void CheckConfirm(const Level& level, const OseBaseMessage& msg, const char* text,
                      uint32_t wrongSender);
    // A confirm of a level-2 task that was stopped while it started.
    bool IsLateLevel2Confirm(const OseBaseMessage& msg) const;
    void Level1Complete();
    void Level2Complete();
    void SendSignal(uint32_t signal, uint32_t receiver);
    void SendToPg(uint32_t signal);
    void SendToPartner(uint32_t signal);
    void SendPartnerByte();
    void HuntPartner();
    void StartTimer();
    // The verdict word of the programming manager (0 when the message is
    // too short); frees the message.
    uint32_t Verdict(OseBaseMessage** msg, uint32_t line);
    // Keeps `msg` as the held request; a request it displaces is answered
    // FAIL first.
    void Hold(OseBaseMessage** msg);
    // Answers `msg` (a request) with OK or FAIL and consumes it.
    void ReplyTo(OseBaseMessage** msg, Reply reply);
    // Reads the u32 at `offset` (host order); false, with a report, when the
    // message is too short.
    bool ReadWord(const OseBaseMessage* msg, uint32_t offset, uint32_t line, uint32_t& value);
    static bool IsBus1();
    static void TakeRecord(OseBaseMessage** msg, uint32_t partner, bool startUp);

    TOF_Machine<MC_Master> iMachine;
    Level iLevel1;
    Level iLevel2;
    std::atomic<uint32_t> iPartner{0}; // the partner's master control, 0 without
    OseBaseMessage* iPending = nullptr; // the held request
    uint32_t iForwarded = 0;         // the sender of a forwarded request
    uint8_t iUploadState = UPLOAD_IDLE;
    bool iRedCheck = false;          // waiting for the programming side's verdict
    WB_WinAppTimer iTimer;           // always 1000 ms, event 10035
};

// The task "MCMasterControlProcess": runs every message through the machine
// (a current expiry of its timer as the timer's event, a received frame as
// 10001); the partner's messages shorter than their layout are freed
// unread. Its own Init and Shutdown are the framework's.
class MC_MasterTask : public TOS_Task
{
public:
    void Run() override;
    // One message, as Run handles it (for the task's tests).
    void Handle(OseBaseMessage** msg);
    uint16_t GetStateNumber() const { return iMaster.GetStateNumber(); }
    const MC_Master& Master() const { return iMaster; }

private:
    MC_Master iMaster;
};

#endif
