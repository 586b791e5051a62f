// KOE_OPCStub: rilk's end of the pipe pair towards vantor. It creates both
// pipes as server, waits until master control has completed level 1,
// accepts one subscription, answers read requests with whole pools of the
// data dictionary, writes vantor's data into pools, passes the write orders
// of vantor's clients to the KK control task and hands the supervision
// times on. The programming messages that vantor sends do not pass it: the
// pipe posts them to the programming task.
//
// Every message of the pipe comes from another process: each handler checks
// the block's length (messageLength, never more than the bytes received)
// before it reads a field, and refuses a short block with WARN 143202. The
// task takes from the pipe only what vantor sends; anything else (the
// stub's own events, task requests, timer expiries) gets the same WARN.
// When the pipe is lost, rilk ends in order (note 1 in the source). While
// vantor is connected the stub says it is alive every KOE_Sig::KEEP_ALIVE_MS
// (142170), so that vantor hears it also while the bus brings nothing.
#ifndef KOE_OPC_STUB_H
#define KOE_OPC_STUB_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "DD_DataDictionary.h"
#include "KOE_Signals.h"
#include "OseBaseMessage.h"
#include "PG_PadtMsg.h"
#include "Sys_Signals.h"
#include "TOF_State.h"
#include "WB_DuplexPipe.h"
#include "WB_WinAppTimer.h"

// The stub's own events (143000..143099 run through its state table).
namespace KOE_StubSig {
constexpr uint32_t PipeLost = SysSig::VantorToRilk + 16;   // 143016, the pipe's disconnect signal
constexpr uint32_t Start = SysSig::VantorToRilk + 20;      // 143020, posted by Initialize
constexpr uint32_t Ready = SysSig::VantorToRilk + 21;      // 143021, level 1 is complete
constexpr uint32_t CheckReady = SysSig::VantorToRilk + 22; // 143022, the readiness poll's timer
constexpr uint32_t SendAlive = SysSig::VantorToRilk + 23;  // 143023, the keep-alive's timer
// To the KK control task.
constexpr uint32_t KkAddOrder = 51007;  // KKC_AddLinkOrder
constexpr uint32_t KkDelOrder = 51008;  // KKC_DelOneOrder
} // namespace KOE_StubSig

// Diagnosis events of the stub and its task.
namespace KOE_Event {
constexpr uint32_t SubscribeOk = 143101;      // INFO: the three words
constexpr uint32_t ReadyMsec = 143104;        // INFO: milliseconds of becoming ready
constexpr uint32_t ReadyTime = 143105;        // INFO: hour, minute, second
constexpr uint32_t ReadyDate = 143106;        // INFO: day, month, year
constexpr uint32_t ReadFailed = 143201;       // WARN: pool id, data included
constexpr uint32_t RefusedMessage = 143202;   // WARN: event id, messageLength (a block that breaks its layout, or that vantor may not send)
constexpr uint32_t SubscribeNok = 143203;     // WARN: the three received words
constexpr uint32_t NotReady = 143204;         // WARN: subscription before level 1
constexpr uint32_t AlreadyConnected = 143205; // WARN: second subscription
constexpr uint32_t PipeLost = 143206;         // WARN: the pipe to vantor is lost
constexpr uint32_t SendFailed = 143207;       // WARN: event id, send result
constexpr uint32_t SendPadtFailed = 143208;   // WARN: event id, send result
constexpr uint32_t UpdatesWithheld = 143209;  // WARN: counter, 5, 10
} // namespace KOE_Event

class KOE_OPCStub
{
public:
    // State numbers (TOF_State::GetNumber).
    static constexpr uint16_t STATE_STARTING = 0;
    static constexpr uint16_t STATE_WAITING = 1;
    static constexpr uint16_t STATE_READY = 2;
    static constexpr uint16_t STATE_CONNECTED = 3;
    static constexpr uint16_t STATE_CLOSED = 4;

    static constexpr uint32_t READY_POLL_MS = 100;
    // The longest a read answer is held back while the task has more
    // messages queued: one period of the keep-alive, at which vantor
    // expects to hear of rilk (note 5 in the source).
    static constexpr uint64_t HOLD_LIMIT_MS = KOE_Sig::KEEP_ALIVE_MS;

    explicit KOE_OPCStub(DD_DataDictionary& dictionary = DD_DataDictionary::Instance());
    KOE_OPCStub(const KOE_OPCStub&) = delete;
    KOE_OPCStub& operator=(const KOE_OPCStub&) = delete;

    // Binds the pipe to `task` (no connect signal, 143016 on a loss) and its
    // programming messages to the programming task, creates both pipes of
    // bus `busNumber` as server (a failure is an assertion stop), binds the
    // readiness timer and the keep-alive's (periodic) and posts 143020 to
    // `task`.
    void Initialize(uint32_t task, uint8_t busNumber);
    // At the task's shutdown: the timers stop and the pipes close without a
    // notification, which removes their names.
    void Close();

    // Runs `event` (the block's event id, or the event a timer expiry
    // carries) through the state table; the block is consumed.
    void Trigger(uint32_t event, OseBaseMessage** msg);
    // True when the pipe posted `msg`: a frame from vantor, or the pipe's
    // disconnect signal.
    bool IsFromPipe(const OseBaseMessage& msg) const
    {
        return msg.sender != 0 && msg.sender == iPipe.GetCycleThreadId();
    }
    // A block that may not come from where it came: WARN 143202 with its
    // event id and messageLength, and the block is freed.
    void Refuse(OseBaseMessage** msg);
    // True when `msg` is a current expiry of the readiness timer or the
    // keep-alive's.
    bool IsOwnTimeout(const OseBaseMessage* msg) const
    {
        return iTimer.IsOwnTimeout(msg) || iAliveTimer.IsOwnTimeout(msg);
    }

    // A message block to vantor as a kind-2 frame: 0, or 1 after a failed
    // send (WARN 143207 with the event id). The block is consumed.
    // Every send first sends the read answers held back (SendHeld).
    int SendToOPC(OseBaseMessage** msg);
    // Sends the read answers held back, in one write; a failed send gives
    // WARN 143207 for each, as SendToOPC would have.
    void SendHeld();
    // The task calls it after each message: sends the held answers before
    // it waits for its next message (`moreQueued` false), and before it
    // takes the next one once the oldest has been held HOLD_LIMIT_MS
    // (timer clock; note 5 in the source).
    void SendHeldWhenDue(bool moreQueued);
    // A programming message to vantor as a kind-3 frame; a failed send
    // gives WARN 143208 with the event id. The message is consumed.
    void SendPadtMsgToOPC(PG_PadtMsg** msg);

    uint16_t GetState() const { return iMachine.current->GetNumber(); }
    uint32_t GetPipeState() const { return iPipe.GetState(); }

    // Level 1 is complete at these values of master control's `phase`:
    // level 1 itself, and every phase of level 2 that follows it.
    static bool IsLevel1Complete(uint8_t phase);

private:
    friend struct KOE_OPCStubStates;

    void DoSubscribe(OseBaseMessage** msg);
    void DoNotReady(OseBaseMessage** msg);
    void DoAllreadyConnected(OseBaseMessage** msg);
    void DoReadRequest(OseBaseMessage** msg);
    void DoWriteData(OseBaseMessage** msg);
    void DoAddOrderMsg(OseBaseMessage** msg);
    void DoOrderIdMsg(OseBaseMessage** msg);
    void DoPrimSecTimesMsg(OseBaseMessage** msg);
    void DoCheckReady(OseBaseMessage** msg);
    void DoReady(OseBaseMessage** msg);
    void DoPipeLost(OseBaseMessage** msg);
    // 142170 to vantor while the pipe is connected.
    void DoSendAlive(OseBaseMessage** msg);
    void FreeBlock(OseBaseMessage** msg);

    // The handler's contract: a message whose event is `event`.
    void Need(OseBaseMessage** msg, uint32_t event) const;
    // False, with WARN 143202 and the block freed, when the block is shorter
    // than `minLength`.
    bool Long(OseBaseMessage** msg, uint32_t minLength);
    void ReadAnswer(uint16_t poolId, uint8_t readAll);
    void FailedRead(uint16_t poolId, uint8_t dataIncluded, uint8_t readAll);
    // Holds a read answer back for SendHeld; consumed.
    void HoldAnswer(OseBaseMessage** msg);
    void PostToTask(uint32_t event);
    void OrderFailed(const OseBaseMessage& order);

    WB_DuplexPipe iPipe;
    // The read answers held back, in order, and since when the oldest is
    // (timer clock).
    WB_PipeBatch iHeld;
    uint64_t iHeldSinceMs = 0;
    WB_WinAppTimer iTimer;
    WB_WinAppTimer iAliveTimer;
    TOF_Machine<KOE_OPCStub> iMachine;
    DD_DataDictionary& iDictionary;
    uint32_t iTask = 0;
    uint8_t iBusNumber = 0;
    bool iStopRequested = false;
};

#endif
