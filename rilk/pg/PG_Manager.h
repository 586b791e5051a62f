// PG_Manager: the state machine of a programming connection of rilk. It
// opens a connection for a requester (vantor over the pipe, a programming
// tool over the programming link, or the partner instance), lets master
// control agree to a configuration start, lets the configuration objects
// take the configuration, stores them one after the other into flash block
// 2, has the block burnt and the system block written, and answers each
// request. Between the two instances of a redundant pair it keeps the
// partner's programming task known, compares the two stored
// configurations, transmits its own configuration to the partner and takes
// the partner's over while online.
//
// The programming task hands it the signals 20000-20064, its timer's
// expiries (user signal 21000) and the requests 82000-82028; its answers
// leave through PG_Task::RouteAnswer, its messages to the partner's manager
// through the twin link. A message from the partner shorter than its form is
// dropped with a warning before any row runs.
#ifndef PG_MANAGER_H
#define PG_MANAGER_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "PG_ConfObject.h"
#include "TOF_State.h"
#include "WB_WinAppTimer.h"

class PG_FlashIf;
class PG_Task;

class PG_Manager
{
public:
    static constexpr uint32_t STORE_RETRY_MS = 5000;
    // Connection flags.
    static constexpr uint8_t FLAG_OPEN = 0x01;
    static constexpr uint8_t FLAG_PARTNER = 0x02;
    static constexpr uint8_t FLAG_EXCHANGE = 0x04;
    // State ids (as the diagnosis reports carry them).
    static constexpr uint16_t START = 28, CLOSED = 24, OPEN_REQUESTED = 27, OPENING = 26,
                              PARTNER_OPENING = 25, OPEN = 11, START_REQUESTED = 10,
                              CONFIGURING = 9, STORING = 12, BURNING = 14, WRITING_BASE = 13,
                              PARTNER_START_REQUESTED = 3, PARTNER_CONFIGURING = 2,
                              CHECK_SENT = 22, CHECK_TRANSMIT_SENT = 23, CHECK_RECEIVED = 0,
                              CHECK_TRANSMIT_RECEIVED = 1, TRANSMIT_REQUESTED = 19,
                              TRANSMIT_STARTING = 17, TRANSMIT_OBJECT = 15, TRANSMIT_NEXT = 16,
                              TRANSMIT_ENDING = 18, COMPARE_OBJECT = 20, COMPARE_NEXT = 21,
                              OL_RED_REQUESTED = 8, OL_RED_PARTNER = 6, OL_RED_RECEIVING = 5,
                              OL_RED_STORING = 7, OL_RED_ENDING = 4;
    // Sizes of the messages between the managers of the pair.
    static constexpr uint32_t PARTNER_SIZE = 28, PARTNER_WORD_SIZE = 32, CHECK_SIZE = 173;

    PG_Manager(PG_Task& task, PG_FlashIf& flash);
    ~PG_Manager();
    PG_Manager(const PG_Manager&) = delete;
    PG_Manager& operator=(const PG_Manager&) = delete;

    // Runs a message from the programming task; the message is taken.
    void Trigger(OseBaseMessage** msg);
    // Runs an event without a message (of the objects, of itself).
    void Event(uint32_t signal);

    WB_WinAppTimer& Timer() { return iTimer; }
    uint16_t GetStateNumber() const;
    uint8_t GetConnectionFlags() const { return iFlags; }
    uint32_t GetHuntedId() const { return iHuntedId; }
    uint32_t GetFlashSize(uint32_t confNo) const
    {
        return confNo < NR_PG_CONF_OBJECTS ? iSizes[confNo] : 0;
    }
    // 0 in Start, Closed and PartnerOpening, 1 in OpenRequested, 2 in
    // Opening, 3 in every other state.
    uint32_t GetStateClass() const;

    // --- The table's actions (A01-A104, see the tables in the source) ---
    void Nothing(OseBaseMessage** msg);                // A01, A100, A101
    void OpenRequest(OseBaseMessage** msg);            // A02
    void RefuseOpen(OseBaseMessage** msg);             // A03
    void PartnerOpenAccept(OseBaseMessage** msg);      // A04
    void LinkClosed(OseBaseMessage** msg);             // A05
    void BaseSystemGranted(OseBaseMessage** msg);      // A06
    void RefuseBaseSystem(OseBaseMessage** msg);       // A07
    void OpeningLinkLost(OseBaseMessage** msg);        // A08
    void OpenAccepted(OseBaseMessage** msg);           // A09
    void RefusePartnerOpen(OseBaseMessage** msg);      // A10
    void Opened(OseBaseMessage** msg);                 // A11
    void PartnerLinkClosed(OseBaseMessage** msg);      // A12
    void StartGranted(OseBaseMessage** msg);           // A13
    void RefuseStart(OseBaseMessage** msg);            // A14
    void ConfigurationEnd(OseBaseMessage** msg);       // A15
    void StoreRetry(OseBaseMessage** msg);             // A16
    void StoreStart(OseBaseMessage** msg);             // A17
    void StoreNext(OseBaseMessage** msg);              // A18
    void CloseStore(OseBaseMessage** msg);             // A19
    void OpenedByPartner(OseBaseMessage** msg);        // A20
    void OpeningPartnerLost(OseBaseMessage** msg);     // A21
    void HuntAnswer(OseBaseMessage** msg);             // A22
    void PartnerGone(OseBaseMessage** msg);            // A23
    void WriteBaseConf(OseBaseMessage** msg);          // A24
    void StoreFinished(OseBaseMessage** msg);          // A25
    void RefuseStore(OseBaseMessage** msg);            // A26
    void PartnerDied(OseBaseMessage** msg);            // A27
    void ClearFlags(OseBaseMessage** msg);             // A28
    void CloseLink(OseBaseMessage** msg);              // A29
    void FollowOpened(OseBaseMessage** msg);           // A30
    void FollowOpenClosed(OseBaseMessage** msg);       // A31
    void FollowOpenRequestedClosed(OseBaseMessage** msg); // A32
    void FollowOpeningClosed(OseBaseMessage** msg);    // A33
    void EndWork(OseBaseMessage** msg);                // A34
    void AskMasterControl(OseBaseMessage** msg);       // A35
    void BaseSystemDone(OseBaseMessage** msg);         // A36
    void RefuseEnd(OseBaseMessage** msg);              // A37
    void CompareStart(OseBaseMessage** msg);           // A38
    void RefuseCompare(OseBaseMessage** msg);          // A39
    void CompareDone(OseBaseMessage** msg);            // A40
    void ObjectNext(OseBaseMessage** msg);             // A41
    void NextObject(OseBaseMessage** msg);             // A42
    void ObjectStart(OseBaseMessage** msg);            // A43
    void StartRefused(OseBaseMessage** msg);           // A44
    void RegisterAndHunt(OseBaseMessage** msg);        // A45
    void OpenRefused(OseBaseMessage** msg);            // A46
    void EndOfConnection(OseBaseMessage** msg);        // A47
    void TransmitRequest(OseBaseMessage** msg);        // A48
    void RefuseTransmit(OseBaseMessage** msg);         // A49
    void TransmitDone(OseBaseMessage** msg);           // A50
    void TransmitRefused(OseBaseMessage** msg);        // A51
    void TransmitStart(OseBaseMessage** msg);          // A52
    void TakeExchange(OseBaseMessage** msg);           // A53
    void TransmitReady(OseBaseMessage** msg);          // A54
    void TransmitBusy(OseBaseMessage** msg);           // A55
    void ExchangeFinished(OseBaseMessage** msg);       // A56
    void TransmitObjects(OseBaseMessage** msg);        // A57
    void StartAborted(OseBaseMessage** msg);           // A58
    void TransmitAborted(OseBaseMessage** msg);        // A59
    void CheckBusy(OseBaseMessage** msg);              // A60
    void CheckDataBusy(OseBaseMessage** msg);          // A61
    void ComparePartner(OseBaseMessage** msg);         // A62
    void SendCheck(OseBaseMessage** msg);              // A63
    void CheckEqual(OseBaseMessage** msg);             // A64
    void CheckDifferent(OseBaseMessage** msg);         // A65
    void NoConfCheckRed(OseBaseMessage** msg);         // A66
    void SendCheckTransmit(OseBaseMessage** msg);      // A67
    void SendEqual(OseBaseMessage** msg);              // A68
    void TransmitEnd(OseBaseMessage** msg);            // A69
    void ResetMasterControl(OseBaseMessage** msg);     // A70
    void StoreRefused(OseBaseMessage** msg);           // A70 in Storing: 82013, block 2 given up
    void HoldEnd(OseBaseMessage** msg);                // A71
    void TriggerAbort(OseBaseMessage** msg);           // A72
    void SendDifferent(OseBaseMessage** msg);          // A73
    void AskTakeover(OseBaseMessage** msg);            // A74
    void RefuseTakeover(OseBaseMessage** msg);         // A75
    void TakeoverRefused(OseBaseMessage** msg);        // A76
    void TakeoverGranted(OseBaseMessage** msg);        // A77
    void TakeoverToPartner(OseBaseMessage** msg);      // A78
    void TakeoverReceiving(OseBaseMessage** msg);      // A79
    void TakeoverEnding(OseBaseMessage** msg);         // A80
    void TakeoverEndingPartnerDied(OseBaseMessage** msg); // A81
    void TakeoverPartnerOnline(OseBaseMessage** msg);  // A82
    void TakeoverEndStore(OseBaseMessage** msg);       // A83
    void TakeoverDataEnd(OseBaseMessage** msg);        // A84
    void TakeoverStore(OseBaseMessage** msg);          // A85
    void TakeoverStoreEnd(OseBaseMessage** msg);       // A86
    void TakeoverReceivingPartnerDied(OseBaseMessage** msg); // A87
    void TakeoverReceivingFailed(OseBaseMessage** msg); // A88
    void OlRedConfOk(OseBaseMessage** msg);            // A89
    void TakeoverStorePartnerDied(OseBaseMessage** msg); // A90
    void TransmitPartnerDied(OseBaseMessage** msg);    // A51 and A27 in TransmitRequested
    void CheckPartnerDied(OseBaseMessage** msg);       // A95 and A27 in CheckSent, CheckTransmitSent
    void HuntAnswerInConnection(OseBaseMessage** msg); // A91
    void StateExchangeAsked(OseBaseMessage** msg);     // A92
    void StateExchange(OseBaseMessage** msg);          // A93
    void CompareFailed(OseBaseMessage** msg);          // A94
    void CheckNoPartner(OseBaseMessage** msg);         // A95
    void PartnerLost(OseBaseMessage** msg);            // A96
    void YieldToOpen(OseBaseMessage** msg);            // A97
    void YieldToOpenRequested(OseBaseMessage** msg);   // A98
    void YieldToOpening(OseBaseMessage** msg);         // A99
    void EndIfIdle(OseBaseMessage** msg);              // A102
    void TriggerEndWork(OseBaseMessage** msg);         // A103, A104

private:
    void Run(uint32_t signal, OseBaseMessage** msg);
    // A message from another task or the partner shorter than its signal's
    // form: false, reported.
    bool LongEnough(const OseBaseMessage* msg) const;
    // Keeps the requester fields of a programming request.
    void KeepRequester(const OseBaseMessage* msg);
    // A new 36-byte answer to the kept requester.
    void Answer(uint32_t signal, uint16_t command = 1);
    // The request block itself answered as `signal`; a new answer to the
    // kept requester when there is no request block.
    void AnswerRequest(OseBaseMessage** msg, uint32_t signal, uint16_t command = 1);
    void ToMasterControl(uint32_t signal);
    // 20 bytes with `value` at byte 16.
    void ToMasterControlValue(uint32_t signal, uint32_t value);
    // 24 bytes with the two answer signals at bytes 16 and 20.
    void AskMasterControlFor(uint32_t signal, uint32_t granted, uint32_t refused);
    void SendTo(OseBaseMessage** msg, uint32_t receiver);
    // A 28-byte message to the partner's manager (32 bytes with a word at
    // 28), sent to Asker(): during the state exchange the partner the hunt
    // found has been told a state that may change before the exchange ends
    // (note 8 in the source).
    void ToPartner(uint32_t signal);
    void ToPartnerWord(uint32_t signal, uint32_t word);
    // The partner's programming task, or, before the state exchange made it
    // the partner, the one the hunt found.
    uint32_t Asker() const;
    // A programming request to the partner's programming task, sent along
    // the road of an answer (it comes back the same way): 36 bytes with the
    // given route flags, bits 0x200 and 0x400 cleared.
    void PadtToPartner(uint32_t signal, uint16_t routeFlags, uint16_t requestTag);
    void ToAllObjects(uint32_t signal);
    // The 44-byte message of the second sequence to object `actDir`.
    void SecondToObject(uint32_t signal, OseBaseMessage** msg);
    void Info(uint32_t event, uint32_t line, uint32_t p2 = 0);
    void Warn(uint32_t event, uint32_t line, uint32_t p2 = 0);
    uint8_t OwnStateByte() const;
    bool Alone() const;
    void Hunt();
    // Opens block 2 and lets the first object store; false when the open
    // was refused.
    bool OpenStore();
    void StoreFailed();
    void StoreEnded();
    void AbortStart(OseBaseMessage** msg, uint32_t signal);
    void SendCheckData(uint32_t signal, OseBaseMessage** msg);
    void FinishTransmit(bool ok);
    void FreePending();
    void Follow(uint32_t first, uint32_t second);

    PG_Task& iTask;
    PG_FlashIf& iFlash;
    uint16_t iRouteFlags = 0;
    uint8_t iFlags = 0;
    uint16_t iRequestTag = 0;
    uint16_t iOpenCounter = 0;
    uint32_t iRemotePid = 0;
    uint32_t iRequesterAddress = 0;
    uint32_t iActDir = 0;
    uint8_t iNotifyKind = 0;
    // The transmit request kept for its answer; null while the transmit
    // answers a check verdict (20047) of the partner.
    OseBaseMessage* iPending_p = nullptr;
    // 1 while the second sequence goes to the partner (transmit), 0 for a
    // tool's compare: at byte 40 of 25014/25015 it tells each component
    // whom its upload goes to.
    uint8_t iTransmitFlag = 0;
    uint32_t iHuntedId = 0;
    uint32_t iPendingSignal = 0;
    uint32_t iSizes[NR_PG_CONF_OBJECTS] = {};
    WB_WinAppTimer iTimer;
    TOF_Machine<PG_Manager> iMachine;
};

#endif
