// The acknowledged link handler.
#include "NL_LinkHandler.h"

#include "DiagSysLog.h"
#include "NL_LinkMsg.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_Signals.h"

using namespace NL_LinkMsg;

namespace {

// The caller keeps the message and frees it afterwards. A field the block is too short to hold is
// reported as 0: a block of 26 bytes yields its command, but length 0.
void ReportBad(uint32_t line, const OseBaseMessage* msg)
{
    uint32_t command = msg->messageLength >= OFS_COMMAND + 2 ? Command(msg) : 0;
    uint32_t length = msg->messageLength >= OFS_LENGTH + 2 ? Length(msg) : 0;
    DiagSysLog::Report(NL_Event::BadMessage, DIAG_WARN, line, msg->sig_no, command, length);
}

} // namespace

NL_LinkHandler::NL_LinkHandler(NL_LinkQueue* queue, uint16_t linkId) : iLinkId(linkId), iQueue(queue)
{
}

// Deleting the queue also stops its timers and frees the messages still waiting for an
// acknowledgement.
NL_LinkHandler::~NL_LinkHandler()
{
    delete iQueue;
}

// ResyncCommand hands the message over and does not touch it again, so an override has to free it
// as well. After a resync started here the pointer leads to null.
void NL_LinkHandler::DoResync(bool, OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void NL_LinkHandler::DoLinkState(bool)
{
}

void NL_LinkHandler::DoOpened(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void NL_LinkHandler::DoHook()
{
}

// The message is the expiry of the resend timer. The default leaves the state as it is, and the
// failed Resend did not start the timer again, so a derived handler that wants to close or reopen
// the link has to do so here.
void NL_LinkHandler::DoLinkLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void NL_LinkHandler::DoTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // Only the link's own timers run for a plain link handler.
    KO_ASSERT_AS(false, "NL_LinkHandler::DoTimeout(.)", 1);
}

// Put leaves the message with its caller when it refuses, so it must be disposed of here. An
// override takes over that duty.
void NL_LinkHandler::DoRejected(OseBaseMessage** msg)
{
    if (iQueue)
        iQueue->DropMessage(msg);
    else
        Sys::FreeMsg(msg);
}

void NL_LinkHandler::DoAcknowledged()
{
}

// The user is not told: DoLinkState is not called. iLastReceived and iPartner keep their old
// values until the next OpenCommand sets them.
void NL_LinkHandler::Reset()
{
    if (iState == CLOSED)
        return;
    iState = CLOSED;
    if (iQueue)
        iQueue->Reset();
}

bool NL_LinkHandler::SetQueue(NL_LinkQueue* queue)
{
    // Outside CLOSED the queue may hold unacknowledged messages and running timers that belong to
    // the current numbering, so it cannot be exchanged.
    if (iState != CLOSED)
        return false;
    delete iQueue;
    iQueue = queue;
    return true;
}

void NL_LinkHandler::HandleReceived(OseBaseMessage** msg)
{
    bool fromPartner = false;
    if (IsWellFormed(*msg)) {
        // Commands 1, 6 and 8 belong to the local user. HandleCommand would act on them, so they
        // have to be stopped here when they come from the carrier; 9 to 127 are refused too.
        uint16_t command = Command(*msg);
        fromPartner = command == CMD_DATA || command == CMD_ACK || command == CMD_RESYNC ||
                      command == CMD_OPEN || command == CMD_CLOSE || command >= CMD_FIRST_OWN;
    }
    if (!fromPartner) {
        ReportBad(__LINE__, *msg);
        Sys::FreeMsg(msg);
        return;
    }
    // Whatever its signal, a message from the partner is never a timer.
    HandleCommand(msg);
}

void NL_LinkHandler::HandleMessage(OseBaseMessage** msg)
{
    // OwnsTimer comes first because it checks the length before the message is read as a timer
    // expiry.
    if ((*msg)->sig_no == SysSig::TimerExpiry && iQueue && iQueue->OwnsTimer(*msg)) {
        if (iQueue->IsAckTimeout(*msg)) {
            iQueue->SendAck();
        } else if (iQueue->IsResendTimeout(*msg)) {
            if (!iQueue->Resend()) {
                // DoLinkLost takes the expiry message, so the return keeps it from being freed a
                // second time below.
                DoLinkLost(msg);
                return;
            }
        }
        // A stale expiry (the timer was stopped or restarted since) is dropped.
        Sys::FreeMsg(msg);
        return;
    }
    // A timer signal with any other length is treated as a link message and has to pass
    // IsWellFormed in HandleCommand.
    if ((*msg)->sig_no == SysSig::TimerExpiry && (*msg)->messageLength == sizeof(WB_TimerExpiryMsg)) {
        DoTimeout(msg);
        return;
    }
    HandleCommand(msg);
}

void NL_LinkHandler::HandleCommand(OseBaseMessage** msg)
{
    // Without a queue even an open request is dropped here, so the command methods called below
    // can use iQueue without testing it.
    if (!IsWellFormed(*msg) || !iQueue) {
        ReportBad(__LINE__, *msg);
        Sys::FreeMsg(msg);
        return;
    }
    uint16_t command = Command(*msg);
    switch (command) {
    case CMD_SEND:
        // A send outside OPEN is freed without a call of DoRejected; that hook reports a refusal
        // by the queue.
        if (iState != OPEN) {
            Sys::FreeMsg(msg);
            return;
        }
        // The user's own block becomes the data message: command 1 turns into 2 in place and the
        // queue keeps the block until it is acknowledged.
        Put16(*msg, OFS_COMMAND, CMD_DATA);
        if (!iQueue->Put(msg))
            DoRejected(msg);
        return;
    case CMD_DATA:
        Data(msg);
        return;
    case CMD_ACK: {
        // The number has to be read before the block is freed. The false keeps a bare
        // acknowledgement from being acknowledged in turn, which would make both sides answer each
        // other without end.
        uint16_t ack = Ack(*msg);
        Sys::FreeMsg(msg);
        Acknowledged(ack, false, nullptr);
        return;
    }
    case CMD_RESYNC:
        ResyncCommand(false, msg);
        return;
    case CMD_OPEN:
    case CMD_OPEN_REQUEST:
        OpenCommand(command == CMD_OPEN_REQUEST, msg);
        return;
    case CMD_CLOSE:
    case CMD_CLOSE_REQUEST:
        CloseCommand(command == CMD_CLOSE_REQUEST, msg);
        return;
    default:
        // A derived link's own commands are numbered like data and take the same path, so DoData
        // has to tell them apart by command.
        if (command >= CMD_FIRST_OWN) {
            Data(msg);
            return;
        }
        ReportBad(__LINE__, *msg);
        Sys::FreeMsg(msg);
        return;
    }
}

bool NL_LinkHandler::SendOwn(OseBaseMessage** msg)
{
    // A command below 128 or a malformed message is a caller's error and stops here, before the
    // state is looked at.
    KO_ASSERT(Command(*msg) >= CMD_FIRST_OWN && IsWellFormed(*msg), 1);
    if (iState != OPEN || !iQueue) {
        Sys::FreeMsg(msg);
        return false;
    }
    if (iQueue->Put(msg))
        return true;
    DoRejected(msg);
    return false;
}

// Delivers exactly the next number in order. The numbers are read first because the message is
// given away or freed on each path.
void NL_LinkHandler::Data(OseBaseMessage** msg)
{
    uint16_t sequence = Sequence(*msg);
    uint16_t ack = Ack(*msg);
    if (iState != OPENING && iState != OPEN && iState != RESYNCING) {
        DiagSysLog::Report(NL_Event::DataNotOpen, DIAG_WARN, __LINE__, iState, sequence, ack);
        Sys::FreeMsg(msg);
        return;
    }
    // The cast makes the numbers wrap: after 65535 the next one expected is 0. Without it the sum
    // would be 65536, which no 16-bit sequence equals, and the link would stall.
    if (sequence == static_cast<uint16_t>(iLastReceived + 1)) {
        // This must precede Acknowledged, which passes iLastReceived to the queue as the number to
        // acknowledge. Acknowledged in turn precedes DoData, so a handshake completed by this
        // message reaches DoOpened before the data is delivered.
        iLastReceived = sequence;
        Acknowledged(ack, true, nullptr);
        DoData(msg);
        return;
    }
    // A repetition (our acknowledgement was lost) or a gap: the partner
    // learns again how far we have received; nothing is delivered.
    Sys::FreeMsg(msg);
    // With 7 received last, an arriving 9 is dropped and 7 is acknowledged again, so the partner
    // still holds 8 and resends it.
    Acknowledged(ack, true, nullptr);
}

// Note 1: the state moves on only with a successful acknowledgement: an
// opening or resynchronising link is open once its handshake message is
// acknowledged, a closing link is closed once nothing is pending.
void NL_LinkHandler::Acknowledged(uint16_t ack, bool acknowledge, OseBaseMessage** opened)
{
    // The queue releases what the partner confirmed and, with `acknowledge` set, counts one more
    // received message towards our own acknowledgement.
    NL_LinkQueue::AckResult result = iQueue->ProcessAck(ack, acknowledge, iLastReceived);
    if (result == NL_LinkQueue::AckResult::Ok) {
        if (iState == OPENING || iState == RESYNCING) {
            // The state changes before the hook runs, so DoOpened may already call SendOwn, which
            // refuses in any state but OPEN.
            iState = OPEN;
            OseBaseMessage* none = nullptr;
            // DoOpened gets a valid pointer in either case; it leads to null when no open message
            // completed the handshake. The hook takes the message, hence the return before the
            // free below.
            DoOpened(opened ? opened : &none);
            return;
        }
        // Our close message is queued behind the data sent earlier, so an empty queue means that
        // the partner has confirmed the data and the close.
        if (iState == CLOSING && iQueue->PendingCount() == 0) {
            iState = CLOSED;
            iQueue->Reset();
            if (opened)
                Sys::FreeMsg(opened);
            DoLinkState(true);
            return;
        }
    } else if (iState == OPEN) {
        DiagSysLog::Report(NL_Event::AckFailOpen, DIAG_WARN, __LINE__, ack, iLastReceived, iState);
        OseBaseMessage* none = nullptr;
        // An open link answers an acknowledgement that does not fit its numbering by starting both
        // sides' numbering afresh. In the other states the failure is just reported.
        ResyncCommand(true, &none);
    } else {
        DiagSysLog::Report(NL_Event::AckFailClosed, DIAG_WARN, __LINE__, ack, iLastReceived, iState);
    }
    if (opened)
        Sys::FreeMsg(opened);
    // Reached with Ok when the link was open already. A closing link with messages still pending
    // comes here too and must not call the hook.
    if (result == NL_LinkQueue::AckResult::Ok && iState == OPEN)
        DoAcknowledged();
}

// Starts the handshake for the user's request (local) or answers the partner's open. The same
// block is reused as the message that goes out.
void NL_LinkHandler::OpenCommand(bool local, OseBaseMessage** msg)
{
    // A handler without a queue is a set-up fault.
    KO_ASSERT(iQueue != nullptr, static_cast<int>(iState));
    // A local request is not checked: its link id is overwritten with our own before it is sent.
    if (!local && GetBe16(*msg, OFS_LINK_ID) != iLinkId) {
        DiagSysLog::Report(NL_Event::LinkIdMismatch, DIAG_WARN, __LINE__, GetBe16(*msg, OFS_LINK_ID),
                           iLinkId, 0);
        Sys::FreeMsg(msg);
        return;
    }
    // False while our own open is still unanswered and after a resync started here, until a
    // numbered message from the partner is accepted.
    bool received = iLastReceived != NL_LinkQueue::NO_NUMBER;
    if (local) {
        // A local request is ignored while the link is in use or in transition. From CLOSED or
        // OPENING it starts a new handshake.
        if (iState == RESYNCING || iState == CLOSING || (iState == OPEN && received)) {
            Sys::FreeMsg(msg);
            return;
        }
    } else if (iState == OPEN && received && Sequence(*msg) == iLastReceived) {
        // The partner repeats the open that completed the handshake: our
        // acknowledgement was lost.
        uint16_t ack = Ack(*msg);
        Sys::FreeMsg(msg);
        Acknowledged(ack, true, nullptr);
        return;
    } else if (iState == RESYNCING || iState == CLOSING || (iState == OPEN && received)) {
        // The partner opens anew: it has restarted. The link starts again
        // from closed instead of stopping the process.
        DiagSysLog::Report(NL_Event::DataNotOpen, DIAG_WARN, __LINE__, iState, Sequence(*msg), Ack(*msg));
        Reset();
    }

    iLastReceived = NL_LinkQueue::NO_NUMBER;
    uint16_t window, resendMs, maxResends, ackDelayMs, batch, tolerance;
    if (local) {
        // The local request carries its parameters in host order.
        window = Get16(*msg, OFS_WINDOW);
        resendMs = Get16(*msg, OFS_RESEND_MS);
        maxResends = Get16(*msg, OFS_MAX_RESENDS);
        ackDelayMs = Get16(*msg, OFS_ACK_DELAY_MS);
        batch = Get16(*msg, OFS_ACK_BATCH);
        tolerance = Get16(*msg, OFS_TOLERANCE);
    } else {
        window = GetBe16(*msg, OFS_WINDOW);
        resendMs = GetBe16(*msg, OFS_RESEND_MS);
        maxResends = GetBe16(*msg, OFS_MAX_RESENDS);
        ackDelayMs = GetBe16(*msg, OFS_ACK_DELAY_MS);
        batch = GetBe16(*msg, OFS_ACK_BATCH);
        tolerance = GetBe16(*msg, OFS_TOLERANCE);
    }
    iPartner = Partner(*msg);
    // Anything pending belongs to the old numbering, including an open of our own that crossed
    // with the partner's, so it goes before the new parameters apply.
    iQueue->Reset();
    iQueue->SetPartner(iPartner);
    // `batch` is passed by reference and may come back smaller; the reduced value is what goes out
    // below.
    uint16_t negotiated = iQueue->Negotiate(window, resendMs, maxResends, ackDelayMs, batch, tolerance);
    // Acknowledged moves the link to OPEN just from OPENING or RESYNCING, so this has to be set
    // before it is called below.
    iState = OPENING;

    if (local) {
        // The parameters were read in host order above and are now written over in network order,
        // with the window cut to what our pool can hold.
        PutBe16(*msg, OFS_WINDOW, negotiated);
        PutBe16(*msg, OFS_RESEND_MS, resendMs);
        PutBe16(*msg, OFS_MAX_RESENDS, maxResends);
        PutBe16(*msg, OFS_ACK_DELAY_MS, ackDelayMs);
        PutBe16(*msg, OFS_ACK_BATCH, batch);
        PutBe16(*msg, OFS_TOLERANCE, tolerance);
        PutBe16(*msg, OFS_LINK_ID, iLinkId);
        Put16(*msg, OFS_COMMAND, CMD_OPEN);
        if (!iQueue->Put(msg))
            DoRejected(msg);
        return;
    }
    PutBe16(*msg, OFS_ACK_BATCH, batch);
    // If the partner asks for 10 and our pool allows 8, its open goes back as our own numbered
    // message and the link stays OPENING until that is acknowledged. With equal windows no open is
    // sent in return.
    if (window != negotiated) {
        // Our answer keeps the partner's window; each side keeps its own.
        if (!iQueue->Put(msg))
            DoRejected(msg);
        return;
    }
    iLastReceived = Sequence(*msg);
    // The queue was just reset, and an empty queue accepts any number, so this opens the link at
    // once and passes the message to DoOpened.
    Acknowledged(Ack(*msg), true, msg);
}

void NL_LinkHandler::ResyncCommand(bool local, OseBaseMessage** msg)
{
    // A resync that arrives while another is running is dropped as well.
    if (iState != OPEN) {
        DiagSysLog::Report(NL_Event::ResyncNotOpen, DIAG_WARN, __LINE__, 0, iLastReceived, iState);
        Sys::FreeMsg(msg);
        return;
    }
    iState = RESYNCING;
    iLastReceived = NL_LinkQueue::NO_NUMBER;
    // Messages not yet acknowledged are freed, not sent again. A derived handler that must not
    // lose them has to recover from DoResync.
    iQueue->Reset();
    if (!local) {
        iLastReceived = Sequence(*msg);
        // The queue is empty, so this succeeds and returns the link to OPEN: DoOpened runs before
        // DoResync here.
        Acknowledged(Ack(*msg), true, nullptr);
        DoResync(false, msg);
        return;
    }
    Sys::FreeMsg(msg);
    OseBaseMessage* resync = NL_AllocLinkMsg(0, CMD_RESYNC, CONTROL_SIZE);
    Put32(resync, OFS_PARTNER, iPartner);
    // The resync is the first message of the new numbering and is resent like data. The link opens
    // again when it is acknowledged, so DoResync(true) below still runs in RESYNCING, where
    // SendOwn refuses.
    if (!iQueue->Put(&resync))
        DoRejected(&resync);
    OseBaseMessage* none = nullptr;
    DoResync(true, &none);
}

// The close takes a sequence number and waits in the queue like data, so it is resent if lost and
// the partner accepts it after everything sent before it.
void NL_LinkHandler::SendClose()
{
    OseBaseMessage* close = NL_AllocLinkMsg(0, CMD_CLOSE, CONTROL_SIZE);
    Put32(close, OFS_PARTNER, iPartner);
    if (!iQueue->Put(&close))
        DoRejected(&close);
}

void NL_LinkHandler::CloseCommand(bool local, OseBaseMessage** msg)
{
    if (iState == CLOSED || iState == CLOSING) {
        Sys::FreeMsg(msg);
        return;
    }
    if (local) {
        Sys::FreeMsg(msg);
        // From here Data drops what the partner sends, and Acknowledged closes the link once the
        // queue is empty.
        iState = CLOSING;
        SendClose();
        return;
    }
    uint16_t sequence = Sequence(*msg);
    uint16_t ack = Ack(*msg);
    Sys::FreeMsg(msg);
    // With 7 received last, a close numbered 9 means that 8 is missing. The partner's
    // acknowledgement is used, but the close is not confirmed, so the partner has to send again.
    if (sequence != static_cast<uint16_t>(iLastReceived + 1)) {
        Acknowledged(ack, false, nullptr);
        return;
    }
    iLastReceived = sequence;
    iState = CLOSED;
    // Called directly instead of through Acknowledged, so a number that does not fit cannot start
    // a resync on a link that is closing. It also stores the close's number as the one to
    // acknowledge, which the reset would wipe out.
    iQueue->ProcessAck(ack, false, iLastReceived);
    // The close is acknowledged now: the timers stop with the reset below.
    iQueue->SendAck();
    iQueue->Reset();
    DoLinkState(false);
}
