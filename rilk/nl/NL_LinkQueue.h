// NL_LinkQueue: the send side of an acknowledged link: numbers the messages,
// keeps every unacknowledged one for resending, takes the partner's
// acknowledgements, and runs the acknowledgement and resend timers. A
// derived queue decides how a message reaches the partner (DoSend). Driven
// only by its handler (NL_LinkHandler), on the owner task's thread.
#ifndef NL_LINK_QUEUE_H
#define NL_LINK_QUEUE_H

#include <cstdint>

#include "NL_FixList.h"
#include "OseBaseMessage.h"
#include "WB_WinAppTimer.h"

class NL_LinkQueue
{
public:
    static constexpr uint16_t NO_NUMBER = 0xFFFF;
    static constexpr uint16_t DEFAULT_TOLERANCE = 5;
    static constexpr uint32_t POOL_ID = 80000;

    // One unacknowledged message.
    struct Element
    {
        uint16_t sequence = 0;
        OseBaseMessage* msg = nullptr;
        uint32_t sendTime = 0; // ms of the timer manager's clock
    };

    // The result of an acknowledgement.
    enum class AckResult { Ok, Failed };

    // An empty queue whose pool has `poolElements` elements; one of them is
    // the list head, so the window is bounded by poolElements - 1. Timer
    // expiries go to `ownerTask`.
    // The pool has the identifier `poolId`.
    NL_LinkQueue(uint32_t ownerTask, uint32_t poolElements, uint32_t poolId = POOL_ID);
    // Frees every queued message.
    virtual ~NL_LinkQueue();
    NL_LinkQueue(const NL_LinkQueue&) = delete;
    NL_LinkQueue& operator=(const NL_LinkQueue&) = delete;

    // Puts the message on the carrier. It must not take the message (the
    // queue keeps it for resending), and it writes AckToSend() at byte 22.
    virtual void DoSend(OseBaseMessage* msg) = 0;
    // Whether the partner sent anything since `sinceMs` (timer clock) that
    // has reached this end, taken by the link or still on its way to it; a
    // carrier that cannot tell says no.
    virtual bool HeardSince(uint64_t) { return false; }
    // Frees a refused message and clears the pointer; false.
    virtual bool DropMessage(OseBaseMessage** msg);

    // --- used by the handler ---
    // Numbers and sends a message and keeps it. False, with the message
    // left to the caller, when the window is full.
    bool Put(OseBaseMessage** msg);
    // Processes the partner's acknowledgement number; `acknowledge` counts a
    // received numbered message that needs an acknowledgement of its own.
    AckResult ProcessAck(uint16_t ack, bool acknowledge, uint16_t lastReceived);
    // Sends a command-3 message now.
    void SendAck();
    // Timer 80002: sends the oldest pending message again; false when the
    // resends are exhausted.
    bool Resend();
    // After Resend gave up: the resend timer runs once more for a full
    // period without sending, and what was received since the last
    // acknowledgement is acknowledged now (no resend carries it).
    void KeepWaiting();
    // Milliseconds since the oldest pending message was first sent; 0 with
    // nothing pending.
    uint32_t OldestAge() const;
    // Stops both timers and frees every pending message; the numbers start
    // again.
    void Reset();
    // Takes the open parameters; returns the negotiated window (the smaller
    // of `window` and the pool's bound) and writes the batch it uses to `batch`.
    uint16_t Negotiate(uint16_t window, uint16_t resendMs, uint16_t maxResends, uint16_t ackDelayMs,
                       uint16_t& batch, uint16_t tolerance);
    void StopTimers();

    // The timers' expiries: whether `msg` (a timer expiry) belongs to one of
    // this queue's timers, and whether it is the current run of that timer.
    bool OwnsTimer(const OseBaseMessage* msg) const;
    bool IsAckTimeout(const OseBaseMessage* msg) const { return iAckTimer.IsOwnTimeout(msg); }
    bool IsResendTimeout(const OseBaseMessage* msg) const { return iResendTimer.IsOwnTimeout(msg); }

    void SetPartner(uint32_t partner) { iPartner = partner; }
    uint32_t GetPartner() const { return iPartner; }
    // The number that the next message sent carries at byte 22.
    uint16_t AckToSend() const { return iToAck; }
    uint32_t PendingCount() const { return iPending.Size(); }
    uint16_t GetWindow() const { return iWindow; }
    uint16_t GetBatch() const { return iAckBatch; }
    uint16_t GetLastSent() const { return iLastSent; }
    uint16_t GetLastAcked() const { return iLastAcked; }
    uint32_t GetPoolBound() const { return iPool.ElementCount() - 1; }
    uint32_t GetOwnerTask() const { return iOwnerTask; }
    // For a link that continues another's numbering (tests use it to start
    // near the wrap of the numbers): the next message sent gets `next`.
    void SetNextSequence(uint16_t next);

private:
    void StartResendTimer();
    static uint32_t Now();

    NL_FixPool<Element> iPool;
    NL_FixList<Element> iPending;
    uint16_t iWindow = 0; // unacknowledged messages allowed
    uint16_t iLastAcked = NO_NUMBER;
    uint16_t iLastSent = NO_NUMBER;
    uint16_t iToAck = NO_NUMBER;
    uint32_t iPartner = 0;
    WB_WinAppTimer iResendTimer;
    uint32_t iResendPeriod = 0;
    uint16_t iMaxResends = 0;
    uint16_t iResendCount = 0;
    WB_WinAppTimer iAckTimer;
    uint32_t iAckPeriod = 0;
    uint16_t iAckBatch = 0;
    uint16_t iReceivedCount = 0;
    uint16_t iTolerance = DEFAULT_TOLERANCE;
    uint32_t iOwnerTask;
};

#endif
