// PG_Manager: the state machine of a programming connection, in its first
// form: one instance without a partner. It opens a connection for a
// requester (vantor over the pipe or a programming tool over the programming
// link), lets master control agree to a configuration start, lets the
// configuration objects take the configuration, stores them one after the
// other into flash block 2, has the block burnt and the system block written,
// and answers each request; a base-system download runs through it as well.
// The programming task hands it the signals 20000-20064, its timer's expiries
// (user signal 21000) and the requests 82000-82028; its answers leave through
// PG_Task::RouteAnswer. The partner's rows (check, transmit, compare,
// takeover) come with the whole machine; their requests are refused here.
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
    static constexpr uint16_t START = 28, CLOSED = 24, OPEN_REQUESTED = 27, OPENING = 26, OPEN = 11,
                              START_REQUESTED = 10, CONFIGURING = 9, STORING = 12, BURNING = 14,
                              WRITING_BASE = 13, PARTNER_START_REQUESTED = 3,
                              PARTNER_CONFIGURING = 2;

    PG_Manager(PG_Task& task, PG_FlashIf& flash);
    PG_Manager(const PG_Manager&) = delete;
    PG_Manager& operator=(const PG_Manager&) = delete;

    // Runs a message from the programming task; the message is taken.
    void Trigger(OseBaseMessage** msg);
    // Runs an event without a message (of the objects, of itself).
    void Event(uint32_t signal);

    WB_WinAppTimer& Timer() { return iTimer; }
    uint16_t GetStateNumber() const;
    uint8_t GetConnectionFlags() const { return iFlags; }
    uint32_t GetFlashSize(uint32_t confNo) const
    {
        return confNo < NR_PG_CONF_OBJECTS ? iSizes[confNo] : 0;
    }

    // --- The table's actions (see the table in the source) ---
    void Nothing(OseBaseMessage** msg);
    void OpenRequest(OseBaseMessage** msg);
    void OpenAccepted(OseBaseMessage** msg);
    void Opened(OseBaseMessage** msg);
    void OpenRefused(OseBaseMessage** msg);
    void OpeningLinkLost(OseBaseMessage** msg);
    void CloseLink(OseBaseMessage** msg);
    void LinkClosed(OseBaseMessage** msg);
    void EndWork(OseBaseMessage** msg);
    void TriggerEndWork(OseBaseMessage** msg);
    void EndIfIdle(OseBaseMessage** msg);
    void EndOfConnection(OseBaseMessage** msg);
    void ExchangeFinished(OseBaseMessage** msg);
    void AskMasterControl(OseBaseMessage** msg);
    void StartGranted(OseBaseMessage** msg);
    void StartRefused(OseBaseMessage** msg);
    void StartAborted(OseBaseMessage** msg);
    void StartAbortedIdle(OseBaseMessage** msg);
    void ConfigurationEnd(OseBaseMessage** msg);
    void ResetMasterControl(OseBaseMessage** msg);
    void StoreStart(OseBaseMessage** msg);
    void StoreRetry(OseBaseMessage** msg);
    void StoreNext(OseBaseMessage** msg);
    void StoreFailed(OseBaseMessage** msg);
    void CloseStore(OseBaseMessage** msg);
    void WriteBaseConf(OseBaseMessage** msg);
    void StoreFinished(OseBaseMessage** msg);
    void HoldEnd(OseBaseMessage** msg);
    void BaseSystemGranted(OseBaseMessage** msg);
    void BaseSystemDone(OseBaseMessage** msg);
    void RefuseBaseSystem(OseBaseMessage** msg);
    void RefuseOpen(OseBaseMessage** msg);
    void RefuseStart(OseBaseMessage** msg);
    void RefuseEnd(OseBaseMessage** msg);
    void RefuseStore(OseBaseMessage** msg);
    void RefuseCompare(OseBaseMessage** msg);
    void RefuseTransmit(OseBaseMessage** msg);
    void RefuseTakeover(OseBaseMessage** msg);

private:
    void Run(uint32_t signal, OseBaseMessage** msg);
    // Keeps the requester fields of a programming request.
    void KeepRequester(const OseBaseMessage* msg);
    // A new 36-byte answer to the kept requester.
    void Answer(uint32_t signal, uint16_t command = 1);
    // The request block itself answered as `signal`; a new answer to the
    // kept requester when there is no request block.
    void AnswerRequest(OseBaseMessage** msg, uint32_t signal, uint16_t command = 1);
    void ToMasterControl(uint32_t signal);
    void SendTo(OseBaseMessage** msg, uint32_t receiver);
    void ToAllObjects(uint32_t signal);
    void Info(uint32_t event, uint32_t line, uint32_t p2 = 0);
    void Warn(uint32_t event, uint32_t line, uint32_t p2 = 0);
    // Opens block 2 and lets the first object store; false when the open
    // was refused.
    bool OpenStore();
    void StoreEnded();
    void AbortStart(OseBaseMessage** msg, uint32_t signal);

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
    uint32_t iPendingSignal = 0;
    uint32_t iSizes[NR_PG_CONF_OBJECTS] = {};
    WB_WinAppTimer iTimer;
    TOF_Machine<PG_Manager> iMachine;
};

#endif
