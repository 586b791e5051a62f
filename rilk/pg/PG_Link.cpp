// The programming link: frames, send queue, handler and task.
#include "PG_Link.h"

#include <atomic>
#include <cstring>
#include <string>

#include "DiagSysLog.h"
#include "NL_LinkMsg.h"
#include "NL_MsgHead.h"
#include "PG_Msg.h"
#include "PG_PadtMsg.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"

using namespace NL_LinkMsg;

namespace {

// Carries programming messages between a requester on the network or a pipe and the programming
// task. A datagram is checked and decoded into a task message, then either passed straight on,
// when it belongs to no link, or given to the link handler, whose accepted data goes to the
// programming task. Messages from tasks take the opposite way through the handler and the queue,
// which encodes them into frames. A link-address message must name the requester before an open
// request, and one task thread runs the handler, its timer and both ports.
std::atomic<uint32_t> gHandlerAddress{0};
// Init reads both addresses when it opens the ports, so a change made later reaches the ports only
// at the next Init.
std::atomic<uint32_t> gQueueAddress{0};

constexpr uint32_t kOfsFrameType = 16;
constexpr uint32_t kOfsSignal = 36;
constexpr uint32_t kBodyFrom = 28; // the message's bytes from here on travel in the frame
// The frame carries the message length less 12 in 16 bits, so 65535 + 12 = 65547 bytes is the
// longest message it can describe.
constexpr uint32_t kMaxMessage = 0xFFFF + 12;
constexpr uint32_t kNotifySize = 16;
constexpr uint32_t kAddressOffset = PG_PADT_CONF_MSG_ID_OFFSET;

// Names the commands whose route fields Decode has to turn into host order; the bytes of the other
// commands stay as they came.
bool CarriesProgramming(uint16_t command)
{
    return command == PG_LinkCmd::Unlinked || command == CMD_DATA ||
           command == PG_LinkCmd::OpenNokSent;
}

uint32_t WordAt(const OseBaseMessage* msg, uint32_t offset)
{
    uint32_t value = 0;
    if (msg->messageLength >= offset + 4)
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(msg) + offset, 4);
    return value;
}

// Reads a word that lies in the message in network order, where WordAt reads host order. Both are
// used at kAddressOffset: a link-address message holds the address in host order, a refusal in
// network order.
uint32_t BigWordAt(const OseBaseMessage* msg, uint32_t offset)
{
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(msg), msg->messageLength);
    in.Skip(offset);
    uint32_t value = 0;
    in.ReadU32BE(value);
    return value;
}

void Warn(uint32_t event, uint32_t line, uint32_t p2, uint32_t p3, uint32_t p4)
{
    DiagSysLog::Report(event, DIAG_WARN, line, p2, p3, p4);
}

} // namespace

// --- Frames ---

uint32_t PG_LinkFrame::MinimumLength(uint16_t command)
{
    switch (command) {
    case CMD_ACK:
    case CMD_RESYNC:
    case CMD_CLOSE:
        return CONTROL_SIZE;
    case CMD_OPEN:
        return OPEN_SIZE;
    default:
        // Data, and any command not listed above, must hold a whole PG_PadtMsg, so that its route
        // fields lie inside the decoded message.
        return sizeof(PG_PadtMsg);
    }
}

void PG_LinkFrame::SwapRouteFields(OseBaseMessage* msg)
{
    // A swap undoes itself, so the same function serves both directions, and each message must
    // pass through it exactly once on its way: 0x1F90 becomes 0x901F, and a second call would turn
    // it back.
    if (msg->messageLength < sizeof(PG_PadtMsg))
        return;
    auto* padt = static_cast<PG_PadtMsg*>(msg);
    padt->routeFlags = __builtin_bswap16(padt->routeFlags);
    padt->requestTag = __builtin_bswap16(padt->requestTag);
}

OseBaseMessage* PG_LinkFrame::Decode(const OseBaseMessage* frame, Check& check)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    const uint32_t size = frame->messageLength;
    if (size < MIN_BLOCK) {
        check = Check::Short;
        return nullptr;
    }
    Sys_ReadCursor in(bytes, size);
    in.Skip(kOfsSignal);
    uint32_t signal = 0, remotePid = 0;
    uint16_t link = 0, sequence = 0, command = 0, declared = 0;
    in.ReadU32BE(signal);
    in.ReadU32BE(remotePid);
    in.ReadU16BE(link);
    in.ReadU16BE(sequence);
    in.ReadU16BE(command);
    in.ReadU16BE(declared);
    const uint32_t length = uint32_t{declared} + 12;
    if (length < MinimumLength(command)) {
        check = Check::BelowMinimum;
        return nullptr;
    }
    // A declared length of 40 means a message of 52 bytes, of which the 24 from byte 28 on must
    // follow the block head. This keeps the copy below inside the frame; size - MIN_BLOCK cannot
    // wrap because shorter frames have already left. Surplus bytes behind the body are ignored.
    if (length - kBodyFrom > size - MIN_BLOCK) {
        check = Check::BeyondDatagram;
        return nullptr;
    }
    OseBaseMessage* msg = Sys::AllocMsg(length, signal);
    Put32(msg, OFS_PARTNER, remotePid);
    // Encode writes the OFS_SEQUENCE field first and the OFS_ACK field second, so the two words
    // read in that order go back to those fields.
    Put16(msg, OFS_SEQUENCE, link);
    Put16(msg, OFS_ACK, sequence);
    Put16(msg, OFS_COMMAND, command);
    Put16(msg, OFS_LENGTH, static_cast<uint16_t>(length));
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + kBodyFrom, bytes + MIN_BLOCK, length - kBodyFrom);
    if (CarriesProgramming(command))
        SwapRouteFields(msg);
    check = Check::Ok;
    return msg;
}

OseBaseMessage* PG_LinkFrame::Encode(const OseBaseMessage* msg, uint16_t destinationPort)
{
    const uint32_t length = msg->messageLength;
    // A shorter message would make length - kBodyFrom wrap, and a longer one does not fit the
    // 16-bit length field. Null tells the callers to send nothing.
    if (length < kBodyFrom || length > kMaxMessage)
        return nullptr;
    const uint32_t blockLength = length + HEAD_GROWTH;
    OseBaseMessage* frame = Sys::AllocMsg(blockLength, msg->sig_no);
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    Sys_WriteCursor out(bytes + kOfsFrameType, blockLength - kOfsFrameType);
    // The signal is written twice: here at byte 16 and again at byte 36, from where Decode takes
    // it.
    out.WriteU32BE(msg->sig_no);
    out.WriteU32BE(HANDLER_PORT);
    out.WriteU32BE(destinationPort);
    out.WriteU16BE(static_cast<uint16_t>(blockLength - MsgHead::kWireOffset));
    out.WriteU16BE(0);
    out.WriteU16BE(0);
    out.WriteU16BE(0);
    out.WriteU32BE(msg->sig_no);
    out.WriteU32BE(Partner(msg));
    out.WriteU16BE(Get16(msg, OFS_SEQUENCE));
    out.WriteU16BE(Get16(msg, OFS_ACK));
    out.WriteU16BE(Command(msg));
    // The counterpart of the 12 that Decode adds: a message of 52 bytes declares 40.
    out.WriteU16BE(static_cast<uint16_t>(length - 12));
    out.WriteBytes(reinterpret_cast<const uint8_t*>(msg) + kBodyFrom, length - kBodyFrom);
    return frame;
}

// --- Queue ---

PG_LinkQueue::PG_LinkQueue(uint32_t ownerTask, NL_NetPort* port)
    : NL_LinkQueue(ownerTask, POOL_ELEMENTS, POOL_ID), iPort_p(port)
{
}

void PG_LinkQueue::SetOwnAddress(uint32_t address) { gQueueAddress.store(address); }
uint32_t PG_LinkQueue::GetOwnAddress() { return gQueueAddress.load(); }

void PG_LinkQueue::SetRemote(uint32_t address, uint16_t port, bool throughPipe)
{
    iRemotePort = port;
    iThroughPipe = throughPipe;
    // The old node is closed before it is replaced. With the pipe it stays closed, so IsRemote
    // matches no address and DoSend puts nothing on the network.
    iNode.Close();
    if (throughPipe)
        return;
    iNode = NL_NetNode(NL_NetAddress::FromHostOrder(address, port), iPort_p);
    iNode.Open();
}

bool PG_LinkQueue::IsRemote(const NL_NetAddress& from) const
{
    return !iThroughPipe && iNode.GetState() == NL_NetLink::OPEN && iNode.GetAddress() == from;
}

void PG_LinkQueue::DoSend(OseBaseMessage* msg)
{
    // Set at each send and not when the message is queued, so that a message that had to wait
    // still carries the current acknowledgement.
    Put16(msg, OFS_ACK, AckToSend());
    if (iThroughPipe)
        return;
    const uint16_t command = Command(msg);
    // Handshake messages are told apart by their command, so they all go out under one fixed
    // signal.
    if (command == CMD_ACK || command == CMD_RESYNC || command == CMD_OPEN || command == CMD_CLOSE)
        msg->sig_no = PG_Padt::Open;
    OseBaseMessage* frame = PG_LinkFrame::Encode(msg, iRemotePort);
    if (!frame)
        return;
    const uint32_t length = frame->messageLength;
    iNode.Send(&frame, length);
}

void PG_LinkQueue::SendUnlinked(OseBaseMessage** msg, uint32_t address, uint16_t port)
{
    OseBaseMessage* frame = PG_LinkFrame::Encode(*msg, port);
    // Encode has copied the message, so it can go at once, whether or not a frame came of it.
    Sys::FreeMsg(msg);
    if (!frame || !iPort_p || iPort_p->GetState() != NL_NetPort::OPENED) {
        Sys::FreeMsg(&frame);
        return;
    }
    // A node of its own for this one frame: the receiver has no link, and iNode must keep pointing
    // at the requester of the present one.
    NL_NetNode node(NL_NetAddress::FromHostOrder(address, port), iPort_p);
    node.Open();
    const uint32_t length = frame->messageLength;
    node.Send(&frame, length);
    node.Close();
}

// --- Handler ---

PG_LinkHandler::PG_LinkHandler(PG_LinkQueue* queue, uint32_t ownerTask, uint32_t inactivityMs)
    : NL_LinkHandler(queue, LINK_ID), iInactivityMs(inactivityMs)
{
    iInactivity.Create(ownerTask);
}

PG_LinkHandler::~PG_LinkHandler()
{
    iInactivity.Stop();
    for (OseBaseMessage* held : iHeld)
        Sys::FreeMsg(&held);
}

void PG_LinkHandler::SetOwnAddress(uint32_t address) { gHandlerAddress.store(address); }
uint32_t PG_LinkHandler::GetOwnAddress() { return gHandlerAddress.load(); }

void PG_LinkHandler::ToProgramming(uint32_t signal)
{
    OseBaseMessage* msg = Sys::AllocMsg(kNotifySize, signal);
    if (gPGProgrammingProcessId == 0) {
        Sys::FreeMsg(&msg);
        return;
    }
    Sys::Send(&msg, Sys::CurrentThreadId(), gPGProgrammingProcessId);
}

void PG_LinkHandler::RestartInactivity()
{
    iInactivity.Start(iInactivityMs, false, INACTIVITY_TIMER, 0, 0);
}

void PG_LinkHandler::Opened()
{
    iOpen = true;
    ToProgramming(PG_MgrSig::LinkOpened);
    if (!Queue().ThroughPipe())
        RestartInactivity();
}

void PG_LinkHandler::Closed()
{
    // Held answers belong to the connection that ends here; left in place, they would be sent to
    // the next requester when its link opens.
    for (OseBaseMessage* held : iHeld)
        Sys::FreeMsg(&held);
    iHeld.clear();
    iInactivity.Stop();
    iOpen = false;
    ToProgramming(PG_MgrSig::LinkClosed);
}

void PG_LinkHandler::HandleMessage(OseBaseMessage** msg)
{
    const uint32_t signal = (*msg)->sig_no;
    if (signal == PG_OutSig::LinkAddress) {
        if ((*msg)->messageLength >= kAddressOffset + 4) {
            const auto* padt = static_cast<const PG_PadtMsg*>(*msg);
            iLinkAddress = WordAt(*msg, kAddressOffset);
            iPeer = padt->remotePid;
            // Address and partner are noted at once, but the queue turns to the new requester only
            // while no link is up, so a running link keeps its remote address.
            if (GetState() == CLOSED)
                Queue().SetRemote(iLinkAddress, padt->requestTag,
                                  (padt->routeFlags & PG_Route::FromPipe) != 0);
        }
        Sys::FreeMsg(msg);
        return;
    }
    if (signal == SysSig::TimerExpiry) {
        const auto* expiry = reinterpret_cast<const WB_TimerExpiryMsg*>(*msg);
        if ((*msg)->messageLength >= sizeof(WB_TimerExpiryMsg) &&
            expiry->timerId == INACTIVITY_TIMER) {
            // Judged before the message is freed. An expiry that is not the timer's own, or that
            // arrives when the connection has already ended, is dropped without effect.
            const bool current = iInactivity.IsOwnTimeout(*msg);
            Sys::FreeMsg(msg);
            if (current && iOpen) {
                Warn(PG_LinkEvent::Inactive, __LINE__, iInactivityMs, GetState(), iPeer);
                OseBaseMessage* close = NL_AllocLinkMsg(0, CMD_CLOSE_REQUEST, CONTROL_SIZE);
                // The close request may lead back to Closed through DoLinkState, which clears
                // iOpen. The test below then fails, so the programming task is not sent LinkClosed
                // twice.
                NL_LinkHandler::HandleMessage(&close);
                // A link that was not open any more closes here.
                if (GetState() == CLOSED && iOpen)
                    Closed();
            }
            return;
        }
        NL_LinkHandler::HandleMessage(msg);
        return;
    }
    if (signal == SysSig::NetDatagram)
        FromNetwork(msg);
    else
        FromTask(msg);
}

void PG_LinkHandler::FromNetwork(OseBaseMessage** msg)
{
    NL_NetAddress from;
    // The source is read first, because NL_AcceptFrame is given the message itself and may take
    // it.
    const bool fromSocket = Sys::DatagramSource(*msg, from.address, from.port);
    if (!NL_AcceptFrame(msg, iDrops))
        return;
    PG_LinkFrame::Check check = PG_LinkFrame::Check::Ok;
    OseBaseMessage* decoded = PG_LinkFrame::Decode(*msg, check);
    if (!decoded) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(*msg);
        // Bytes 50 and 51 hold the declared length in network order, so 0x00 0x28 is reported as
        // 40; a frame too short to hold them reports 0.
        const uint32_t declared =
            (*msg)->messageLength >= PG_LinkFrame::MIN_BLOCK ? (bytes[50] << 8 | bytes[51]) : 0;
        Warn(PG_LinkEvent::BadFrame, __LINE__, static_cast<uint32_t>(check), (*msg)->messageLength,
             declared);
        Sys::FreeMsg(msg);
        return;
    }
    // From here on the decoded message replaces the raw frame, so the fields below are read in
    // host order.
    Sys::FreeMsg(msg);
    *msg = decoded;
    const uint16_t command = Command(*msg);
    if (command == PG_LinkCmd::Unlinked || command == PG_LinkCmd::OpenNokSent) {
        // Only an open travels without a link (and a refusal of one).
        if (command == PG_LinkCmd::Unlinked && (*msg)->sig_no != PG_Padt::Open) {
            Warn(PG_LinkEvent::OtherPeer, __LINE__, (*msg)->sig_no, Partner(*msg), GetPartner());
            Sys::FreeMsg(msg);
            return;
        }
        // The answer goes to the address and port the open names: only
        // its own sender may be named there.
        if (command == PG_LinkCmd::Unlinked && fromSocket && !NamesSource(**msg, from)) {
            DropFrom(msg, from, "Open request naming another address than its sender's dropped,");
            return;
        }
        // Goes past Take, whose partner check compares with the link's partner and could turn away
        // a requester that has no link yet.
        DoData(msg);
        return;
    }
    // Frames on the link count only from the requester the link was opened to.
    if (fromSocket && !Queue().IsRemote(from)) {
        DropFrom(msg, from, "Programming link frame from another address than the link's dropped,");
        return;
    }
    Take(msg, true);
}

bool PG_LinkHandler::NamesSource(const OseBaseMessage& msg, const NL_NetAddress& from)
{
    // Expects a decoded message: requestTag is in host order by then and holds the port to answer
    // to. An open that names port 8080 but was sent from port 8081 fails the test. The length is
    // checked before requestTag is read.
    uint32_t named = 0;
    return msg.messageLength >= sizeof(PG_PadtMsg) && PG_ReadConfMsgId(&msg, named) &&
           named == from.HostAddress() &&
           static_cast<const PG_PadtMsg&>(msg).requestTag == from.HostPort();
}

void PG_LinkHandler::DropFrom(OseBaseMessage** msg, const NL_NetAddress& from, const char* text)
{
    iDrops.Drop(from, text,
                "signal " + std::to_string((*msg)->sig_no) + ", command " + std::to_string(Command(*msg)));
    Sys::FreeMsg(msg);
}

void PG_LinkHandler::FromTask(OseBaseMessage** msg)
{
    // The command and partner fields are read only after this check, so a shorter message is
    // logged with partner 0.
    if ((*msg)->messageLength < CONTROL_SIZE) {
        Warn(PG_LinkEvent::OtherPeer, __LINE__, (*msg)->sig_no, 0, GetPartner());
        Sys::FreeMsg(msg);
        return;
    }
    const uint16_t command = Command(*msg);
    const bool pipe = Queue().ThroughPipe();
    if (command == PG_LinkCmd::OpenNok) {
        SendRefusal(msg);
        return;
    }
    if (command == CMD_OPEN_REQUEST || command == CMD_CLOSE_REQUEST) {
        if (pipe) {
            // Nothing to open or close on the network: the connection
            // lasts until the requester ends it.
            Sys::FreeMsg(msg);
            if (command == CMD_OPEN_REQUEST)
                Opened();
            else if (iOpen)
                Closed();
            return;
        }
        // The link of the requester the last link address named.
        Put32(*msg, OFS_PARTNER, iPeer);
    } else if (command == CMD_SEND) {
        // Tasks write the route fields in host order. They are swapped before the message is held
        // or queued, because Encode copies the body as it stands.
        PG_LinkFrame::SwapRouteFields(*msg);
    }
    Take(msg, false);
}

void PG_LinkHandler::Take(OseBaseMessage** msg, bool fromNetwork)
{
    const uint16_t command = Command(*msg);
    // Commands with bit 15 set, an open and an open request pass whatever partner they name. Every
    // other command must name the link's partner, so that a late message of a former requester
    // does not get into the present link.
    const bool taken = (command & 0x8000) != 0 || command == CMD_OPEN ||
                       command == CMD_OPEN_REQUEST || Partner(*msg) == GetPartner();
    if (!taken) {
        Warn(PG_LinkEvent::OtherPeer, __LINE__, (*msg)->sig_no, Partner(*msg), GetPartner());
        Sys::FreeMsg(msg);
        return;
    }
    // Only frames from the network and messages sent by the task gOPCProcessId count as activity;
    // what other tasks send does not put off the inactivity close.
    if (iOpen && (command & 0x8000) == 0 && (fromNetwork || (*msg)->sender == gOPCProcessId))
        RestartInactivity();
    if (fromNetwork) {
        HandleReceived(msg);
        return;
    }
    // Answers sent while the handshake runs wait in iHeld until DoOpened passes them on in their
    // order. Beyond MAX_HELD they are freed, which bounds the memory if the link never opens.
    if (command == CMD_SEND && GetState() == OPENING) {
        // The answer to the open leaves before the link's handshake ends.
        if (iHeld.size() < MAX_HELD)
            iHeld.push_back(*msg);
        else
            Sys::FreeMsg(msg);
        *msg = nullptr;
        return;
    }
    NL_LinkHandler::HandleMessage(msg);
}

void PG_LinkHandler::SendRefusal(OseBaseMessage** msg)
{
    auto* padt = static_cast<PG_PadtMsg*>(*msg);
    if (padt->messageLength < sizeof(PG_PadtMsg) || (padt->routeFlags & PG_Route::FromPipe)) {
        Sys::FreeMsg(msg);
        return;
    }
    padt->command = PG_LinkCmd::OpenNokSent;
    // Port and address are taken before the swap below: afterwards a port of 0x1F90 would read as
    // 0x901F. A refusal too short to hold an address goes to the one from the last link-address
    // message.
    const uint16_t port = padt->requestTag;
    const uint32_t address =
        padt->messageLength >= kAddressOffset + 4 ? BigWordAt(*msg, kAddressOffset) : iLinkAddress;
    PG_LinkFrame::SwapRouteFields(*msg);
    Queue().SendUnlinked(msg, address, port);
}

void PG_LinkHandler::DoData(OseBaseMessage** msg)
{
    // A requester on the network is answered on the network.
    if ((*msg)->messageLength >= sizeof(PG_PadtMsg))
        static_cast<PG_PadtMsg*>(*msg)->routeFlags &= static_cast<uint16_t>(~PG_Route::FromPipe);
    if (gPGProgrammingProcessId == 0) {
        Sys::FreeMsg(msg);
        return;
    }
    Sys::Send(msg, Sys::CurrentThreadId(), gPGProgrammingProcessId);
}

// Reports the connection as closed whatever the argument says.
void PG_LinkHandler::DoLinkState(bool)
{
    Closed();
}

void PG_LinkHandler::DoOpened(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Opened();
    std::deque<OseBaseMessage*> held;
    // Moved into a local queue because handling a message may lead to Closed, which frees and
    // clears iHeld and would break a loop over it. The messages go directly to the base class, as
    // they passed the checks of Take before they were held.
    held.swap(iHeld);
    for (OseBaseMessage* m : held)
        NL_LinkHandler::HandleMessage(&m);
}

void PG_LinkHandler::DoLinkLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // Logged before the reset, while state and partner still describe the lost link.
    Warn(PG_LinkEvent::LinkLost, __LINE__, GetState(), GetPartner(), 0);
    Reset();
    Closed();
}

void PG_LinkHandler::DoTimeout(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

// --- Task ---

PG_LinkHandlerTask::PG_LinkHandlerTask(uint32_t inactivityMs, bool endThreadAtShutdown)
    : iInactivityMs(inactivityMs), iEndThread(endThreadAtShutdown)
{
}

PG_LinkHandlerTask::~PG_LinkHandlerTask()
{
    delete iHandler;
}

void PG_LinkHandlerTask::Init(OseBaseMessage** msg)
{
    // The queue and the inactivity timer are bound to the thread that runs Init, so it has to run
    // on the task's own thread for the expiries to arrive in Run.
    const uint32_t self = Sys::CurrentThreadId();
    iHandlerPort.Open(
        NL_NetAddress::FromHostOrder(PG_LinkHandler::GetOwnAddress(), PG_LinkFrame::HANDLER_PORT));
    iQueuePort.Open(
        NL_NetAddress::FromHostOrder(PG_LinkQueue::GetOwnAddress(), PG_LinkFrame::QUEUE_PORT));
    delete iHandler;
    iHandler = new PG_LinkHandler(new PG_LinkQueue(self, &iQueuePort), self, iInactivityMs);
    iStopped = false;
    TOS_Task::Init(msg);
}

void PG_LinkHandlerTask::Shutdown(OseBaseMessage** msg)
{
    // The handler goes before the ports, because its queue was given a pointer to iQueuePort. The
    // null pointer makes the delete in the destructor or in a later Init harmless.
    delete iHandler;
    iHandler = nullptr;
    iQueuePort.Close();
    iHandlerPort.Close();
    iStopped = true;
    TOS_Task::Shutdown(msg);
}

void PG_LinkHandlerTask::Handle(OseBaseMessage** msg)
{
    const uint32_t signal = (*msg)->sig_no;
    if (signal >= SysSig::InitRequest && signal <= SysSig::ShutdownConfirm) {
        if (iStopped && signal == SysSig::ShutdownRequest)
            TOS_Task::Shutdown(msg); // confirmed again, so that no stopper waits
        else
            Dispatch(msg);
        return;
    }
    // Before Init and after Shutdown there is no handler, so the message stays in *msg and Run
    // frees it.
    if (iHandler && !iStopped)
        iHandler->HandleMessage(msg);
}

void PG_LinkHandlerTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        Handle(&msg);
        Sys::FreeMsg(&msg);
        // Without iEndThread the thread stays after a shutdown: it goes on freeing what arrives,
        // confirms repeated shutdown requests, and can take a new init request.
        if (iStopped && iEndThread)
            return;
    }
}
