// The send queue of an acknowledged link.
#include "NL_LinkQueue.h"

#include <algorithm>

#include "DiagSysLog.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "WB_WinTimerManager.h"

// An element is two list links, the number, the message and the send time.
static_assert(sizeof(void*) != 8 || sizeof(NL_FixPool<NL_LinkQueue::Element>::Node) == 40);

namespace {

// 16-bit serial arithmetic: how far `to` lies ahead of `from`.
uint16_t Ahead(uint16_t from, uint16_t to)
{
    // The cast makes the distance wrap: from 65534 to 1 is 3. A number that lies behind shows up
    // as a large distance, from 1 to 65534 as 65533.
    return static_cast<uint16_t>(to - from);
}

} // namespace

// The list head takes one block of the pool, so 9 elements leave room for 8 messages.
NL_LinkQueue::NL_LinkQueue(uint32_t ownerTask, uint32_t poolElements, uint32_t poolId)
    : iPool(poolElements, poolId), iPending(iPool), iOwnerTask(ownerTask)
{
    iResendTimer.Create(ownerTask);
    iAckTimer.Create(ownerTask);
}

NL_LinkQueue::~NL_LinkQueue()
{
    StopTimers();
    // Just the messages are freed here; the list returns its nodes to the pool in its own
    // destructor.
    for (auto* node = iPending.First(); node; node = iPending.Next(node))
        Sys::FreeMsg(&node->value.msg);
}

uint32_t NL_LinkQueue::Now()
{
    // Ages are unsigned 32-bit differences and survive the wrap: sent at 4294967290 and read at 4
    // gives 10.
    return static_cast<uint32_t>(WB_WinTimerManager::Now());
}

bool NL_LinkQueue::DropMessage(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    return false;
}

void NL_LinkQueue::StopTimers()
{
    iResendTimer.Stop();
    iAckTimer.Stop();
}

// Empties the queue and restarts the numbering. The partner and the negotiated window, periods and
// batch stay, so a resync continues with them.
void NL_LinkQueue::Reset()
{
    StopTimers();
    for (auto* node = iPending.First(); node; node = iPending.Remove(node))
        Sys::FreeMsg(&node->value.msg);
    iLastAcked = NO_NUMBER;
    iLastSent = NO_NUMBER;
    iToAck = NO_NUMBER;
    iResendCount = 0;
    iReceivedCount = 0;
}

void NL_LinkQueue::SetNextSequence(uint16_t next)
{
    // Pending messages carry numbers of the old sequence, which could no longer be matched with an
    // acknowledgement.
    KO_ASSERT(iPending.Empty(), 1);
    iLastSent = static_cast<uint16_t>(next - 1);
    iLastAcked = iLastSent;
}

uint16_t NL_LinkQueue::Negotiate(uint16_t window, uint16_t resendMs, uint16_t maxResends,
                                 uint16_t ackDelayMs, uint16_t& batch, uint16_t tolerance)
{
    uint16_t negotiated = static_cast<uint16_t>(std::min<uint32_t>(window, GetPoolBound()));
    // For a window of 10 and a pool bound of 8, this gives negotiated 8, iWindow 7 and a batch of
    // at most 4. A window of 1 gives iWindow 0, and Put then allows one message at a time.
    iWindow = negotiated == 0 ? 0 : static_cast<uint16_t>(negotiated - 1);
    if (negotiated <= 4)
        batch = 0;
    else
        batch = std::min<uint16_t>(batch, static_cast<uint16_t>(negotiated - 4));
    iTolerance = tolerance;
    iResendPeriod = resendMs;
    iMaxResends = maxResends;
    iAckPeriod = ackDelayMs;
    iAckBatch = batch;
    return negotiated;
}

bool NL_LinkQueue::OwnsTimer(const OseBaseMessage* msg) const
{
    if (msg->messageLength < sizeof(WB_TimerExpiryMsg))
        return false;
    const auto* expiry = reinterpret_cast<const WB_TimerExpiryMsg*>(msg);
    return expiry->timer == iAckTimer.GetHandle() || expiry->timer == iResendTimer.GetHandle();
}

// Numbers the message, keeps it for resending and sends it. On false the caller still owns it, and
// no number has been used up, so the sequence has no gap.
bool NL_LinkQueue::Put(OseBaseMessage** msg)
{
    if (!iPending.Empty() && Ahead(iLastAcked, iLastSent) >= iWindow)
        return false;
    auto* node = iPending.Append();
    if (!node)
        return false; // the window never exceeds the pool; kept for safety
    iLastSent = static_cast<uint16_t>(iLastSent + 1);
    NL_LinkMsg::Put16(*msg, NL_LinkMsg::OFS_SEQUENCE, iLastSent);
    // The message carries the acknowledgement of everything received.
    iAckTimer.Stop();
    iReceivedCount = 0;
    node->value.sequence = iLastSent;
    // The queue owns the block until it is acknowledged. DoSend must leave it intact, because
    // Resend sends the same block again.
    node->value.msg = *msg;
    node->value.sendTime = Now();
    *msg = nullptr;
    DoSend(node->value.msg);
    // The resend timer covers the oldest message alone; with others already pending it has been
    // started for them.
    if (iPending.Size() == 1) {
        iResendCount = 0;
        StartResendTimer();
    }
    return true;
}

void NL_LinkQueue::StartResendTimer()
{
    auto* oldest = iPending.First();
    if (!oldest || iResendPeriod == 0) {
        DiagSysLog::Report(NL_Event::ResendTimerIdle, DIAG_WARN, __LINE__, iPending.Size(),
                           iResendPeriod, 0);
        return;
    }
    uint32_t age = Now() - oldest->value.sendTime;
    uint32_t timeout = iResendPeriod;
    // The first wait counts from the send time: with a period of 500, a message sent 200 ms ago
    // gets 300 ms, and one already overdue gets 2. After a resend the full period applies.
    if (iResendCount == 0 && age > 0) {
        uint32_t remaining = age >= iResendPeriod ? 0 : iResendPeriod - age;
        timeout = remaining == 0 ? 2 : remaining;
    }
    iResendTimer.Start(timeout, false, NL_Timer::Resend, 0, 0);
}

// Ok does not mean that anything was released: an old number within the tolerance, or any number
// on an empty queue, gives Ok too.
NL_LinkQueue::AckResult NL_LinkQueue::ProcessAck(uint16_t ack, bool acknowledge, uint16_t lastReceived)
{
    iToAck = lastReceived;
    AckResult result = AckResult::Ok;
    if (iPending.Empty()) {
        if (ack != iLastSent)
            DiagSysLog::Report(NL_Event::AckEmptyQueue, DIAG_WARN, __LINE__, ack, iLastAcked, iLastSent);
    } else {
        uint16_t ahead = Ahead(iLastAcked, ack);
        // With 5 acknowledged and 9 sent, 7 releases 6 and 7. With tolerance 4, a 3 is merely late
        // and is ignored, while 12, which was not sent yet, fails.
        if (ahead != 0 && ahead <= Ahead(iLastAcked, iLastSent)) {
            bool found = false;
            for (auto* node = iPending.First(); node && !found;) {
                found = node->value.sequence == ack;
                Sys::FreeMsg(&node->value.msg);
                node = iPending.Remove(node);
            }
            if (found) {
                iLastAcked = ack;
            } else {
                DiagSysLog::Report(NL_Event::AckNoPending, DIAG_ERR, __LINE__, ack, iLastAcked, iLastSent);
                result = AckResult::Failed;
            }
            // The count belongs to the oldest message, which is now a different one.
            iResendCount = 0;
            if (iPending.Empty())
                iResendTimer.Stop();
            else
                StartResendTimer();
        } else if (Ahead(ack, iLastAcked) >= iTolerance) {
            DiagSysLog::Report(NL_Event::AckTooLate, DIAG_WARN, __LINE__, ack, iLastAcked, iLastSent);
            result = AckResult::Failed;
        }
    }
    if (acknowledge) {
        ++iReceivedCount;
        // The first unacknowledged message starts the delay. With a batch of 4 the fifth one sends
        // the acknowledgement without waiting for the timer.
        if (iReceivedCount == 1 && iAckPeriod != 0)
            iAckTimer.Start(iAckPeriod, false, NL_Timer::Ack, 0, 0);
        if (iReceivedCount > iAckBatch) {
            iAckTimer.Stop();
            SendAck();
        }
    }
    return result;
}

// An acknowledgement takes no number and is not kept, so it is not resent. If it is lost, the
// partner repeats its message and is answered again.
void NL_LinkQueue::SendAck()
{
    OseBaseMessage* ack = NL_AllocLinkMsg(0, NL_LinkMsg::CMD_ACK, NL_LinkMsg::CONTROL_SIZE);
    NL_LinkMsg::Put32(ack, NL_LinkMsg::OFS_PARTNER, iPartner);
    iAckTimer.Stop();
    DoSend(ack);
    Sys::FreeMsg(&ack);
    iReceivedCount = 0;
}

bool NL_LinkQueue::Resend()
{
    auto* oldest = iPending.First();
    // The resend timer runs only while messages are pending.
    KO_ASSERT(oldest != nullptr, 1);
    ++iResendCount;
    iAckTimer.Stop();
    // With a maximum of 3, the message is resent three times and the fourth expiry reports the
    // link as lost.
    if (iResendCount > iMaxResends)
        return false;
    iReceivedCount = 0;
    // The messages behind the oldest are not sent now. Once it is acknowledged, an overdue
    // successor gets the short 2 ms wait and follows.
    DoSend(oldest->value.msg);
    StartResendTimer();
    return true;
}

// Gives the partner another full period without resending and without raising iResendCount, and
// sends an acknowledgement that is still owed.
void NL_LinkQueue::KeepWaiting()
{
    if (iPending.Empty())
        return;
    if (iReceivedCount > 0)
        SendAck();
    iResendTimer.Start(iResendPeriod == 0 ? 2 : iResendPeriod, false, NL_Timer::Resend, 0, 0);
}

uint32_t NL_LinkQueue::OldestAge() const
{
    const auto* oldest = iPending.First();
    // Counts from the first send, since Resend leaves sendTime alone. 0 can also mean that the
    // message was sent just now.
    return oldest ? Now() - oldest->value.sendTime : 0;
}
