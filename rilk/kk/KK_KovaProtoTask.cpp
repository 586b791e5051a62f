// The protocol task: its start and stop, and the routing of its queue.
#include "KK_KovaProtoTask.h"

#include <cstring>
#include <string>

#include "DiagSysLog.h"
#include "KK_Control.h"
#include "KK_Frames.h"
#include "KK_KovaLink.h"
#include "KK_PeerSource.h"
#include "KK_Signals.h"
#include "KO_Log.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "NL_MsgHead.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"
#include "WB_RilkProcess.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"

namespace {

// The node id a link signal or a timer expiry names.
constexpr uint32_t kNodeAt = 28;
// Offset of the signal a timer was started with, inside an expiry message whose own signal is
// TimerExpiry.
constexpr uint32_t kTimerSignalAt = 16;

bool In(uint32_t value, uint32_t first, uint32_t last)
{
    return value >= first && value <= last;
}

// Copies four bytes in host byte order, whatever their alignment. It does not look at
// messageLength, so the caller has to compare the length first.
uint32_t HostWord(const OseBaseMessage& msg, uint32_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&msg) + at, 4);
    return value;
}

KK_Routing To(KK_RouteTo to, uint32_t signal, uint32_t nodeId = 0)
{
    return KK_Routing{to, KK_DropReason::None, signal, nodeId};
}

KK_Routing Dropped(KK_DropReason why, uint32_t signal = 0)
{
    return KK_Routing{KK_RouteTo::Drop, why, signal, 0};
}

// These numbers count only as the signal of a queued message. A received frame is queued as
// NetDatagram whatever its frame type, so it goes through DecideFrame and cannot pass for an
// internal signal.
bool IsProtocolSignal(uint32_t signal)
{
    return In(signal, 54000, KK_ProtoSig::Last) || In(signal, 50000, 50007) ||
           In(signal, 51000, 51009);
}

// Judges a datagram by its head in a fixed order: whole frame, destination, type, then length.
// Each test relies on the ones before it, as the type means nothing until the head has been read.
KK_Routing DecideFrame(const OseBaseMessage& msg, const KK_RoutingContext& context)
{
    MsgHead head;
    if (NL_CheckFrame(&msg) != NL_FrameCheck::Ok ||
        !MsgHead::Read(reinterpret_cast<const uint8_t*>(&msg), msg.messageLength, head))
        return Dropped(KK_DropReason::BadHead);
    const uint32_t type = head.frameType;
    // Tested before the type, so a frame for another node is reported as Foreign even when its
    // type is unknown here.
    if (head.destination != context.ownNodeId)
        return KK_Routing{KK_RouteTo::Drop, KK_DropReason::Foreign, type, head.source};
    // Configuration records reach the protocol from the control task only.
    if (type == KK_Sig::SetMemSize || In(type, KK_Sig::CtrlTimes, KK_Sig::DelAllOrder))
        return Dropped(KK_DropReason::ConfigFrame, type);
    // The range 51001-51037 also spans numbers of configuration records; these were dropped just
    // above, so the order of the two tests matters.
    const bool toProtocol = In(type, 51001, 51037) || type == KK_ProtoFrame::DiagRequest;
    const bool toLink = In(type, KK_Frame::Ack, KK_Frame::MultiData);
    if (!toProtocol && !toLink)
        return Dropped(KK_DropReason::Quiet, type);
    // Only the fixed part is assured here; a frame with a variable part may still be shorter than
    // its contents claim.
    if (msg.messageLength < KK_FrameFixedSize(type))
        return Dropped(KK_DropReason::ShortFrame, type);
    return To(toLink ? KK_RouteTo::Link : KK_RouteTo::Protocol, type, head.source);
}

} // namespace

KK_Routing KK_KovaProtoTask::Decide(const OseBaseMessage& msg, const KK_RoutingContext& context)
{
    const uint32_t signal = msg.sig_no;
    // Zero means that no twin-link task is known; without that test a message with sender 0 would
    // count as the twin's.
    const bool fromTwin = context.twinLinkTask != 0 && msg.sender == context.twinLinkTask;
    if (In(signal, 55000, 55023)) {
        // A signal from this station must reach byte 32 (28 + 4), so that the node id read below
        // lies inside it; one from the twin must have the full size of a twin note.
        const uint32_t least = fromTwin ? KK_KovaLink::TWIN_NOTE_SIZE : kNodeAt + 4;
        if (msg.messageLength < least)
            return Dropped(KK_DropReason::ShortSignal, signal);
        return To(KK_RouteTo::Link, signal, HostWord(msg, kNodeAt));
    }
    if (IsProtocolSignal(signal)) {
        if (fromTwin && msg.messageLength < KK_TwinSignal::MinSize(signal))
            return Dropped(KK_DropReason::ShortSignal, signal);
        return To(KK_RouteTo::Protocol, signal);
    }
    if (signal == SysSig::TimerExpiry) {
        // currentTimeout is false unless the caller sets it, so an expiry is stale by default.
        // This catches one that was already queued when its timer was stopped or started again.
        if (msg.messageLength < sizeof(WB_TimerExpiryMsg) || !context.currentTimeout)
            return Dropped(KK_DropReason::Stale, signal);
        const uint32_t timerSignal = HostWord(msg, kTimerSignalAt);
        // The timer's own signal picks the receiver: 54053, for example, goes to the protocol,
        // while a number outside these ranges belongs to a link's reply timer and names its node.
        if (In(timerSignal, 54000, KK_ProtoSig::Last) || timerSignal == KK_ProtoSig::Discarded)
            return To(KK_RouteTo::Protocol, timerSignal);
        return To(KK_RouteTo::Link, timerSignal, HostWord(msg, kNodeAt));
    }
    if (signal == SysSig::NetDatagram)
        return DecideFrame(msg, context);
    return To(KK_RouteTo::Framework, signal);
}

KK_KovaProtoTask::KK_KovaProtoTask(KK_KovaProto& proto, AtShutdown atShutdown)
    : iProto(proto), iAtShutdown(atShutdown)
{
}

void KK_KovaProtoTask::Init(OseBaseMessage** msg)
{
    const uint32_t self = Sys::CurrentThreadId();
    const uint16_t port = PORT;
    // The port is swapped to network byte order by hand: 6010 is 0x177A, the shifts give 0x177A17,
    // and the cast keeps 0x7A17.
    iProto.Port().Open(NL_NetAddress{WB_HostToNet(MC_BaseConfig::GetOwnIpAddress()),
                                     static_cast<uint16_t>(port >> 8 | port << 8)});
    iProto.Control().UseProtoPort(&iProto.Port());
    NLH_HSRLinkHandler::Register(NLH_ProcessName::KovaProto, MC_BaseConfig::Get().busNumber);
    // The links' reply timer and the end of their turns reach this task.
    KK_KovaLink::BindReplyTimer(self);
    KK_KovaLink::SetProtocol(&KK_KovaProto::TurnEndedHook, &iProto);
    iProto.Control().protoTask = self;
    iStopped = false;
    OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Start);
    // Run directly instead of queued, so the protocol has left its start action before the
    // framework confirms. Port, reply timer and turn-end hook are set up by then.
    iProto.Trigger(KK_ProtoSig::Start, &start);
    TOS_Task::Init(msg);
}

void KK_KovaProtoTask::Shutdown(OseBaseMessage** msg)
{
    OseBaseMessage* stop = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Stop);
    // Comes first because stopping resets every link, which still finds the port open and the hook
    // in place.
    iProto.Trigger(KK_ProtoSig::Stop, &stop);
    iProto.Control().protoTask = 0;
    KK_KovaLink::SetProtocol(nullptr, nullptr);
    KK_KovaLink::StopReplyTimer();
    // The port pointer is shared by the process, so it is cleared only while it still points to
    // this task's port.
    if (KK_Control::GetProtoPort() == &iProto.Port())
        KK_Control::SetProtoPort(nullptr);
    iProto.Port().Close();
    NLH_HSRLinkHandler::Deregister();
    iStopped = true;
    TOS_Task::Shutdown(msg);
}

void KK_KovaProtoTask::Run()
{
    for (;;) {
        OseBaseMessage* msg = Sys::Receive();
        if (!iStopped) {
            Route(&msg);
        } else if (msg->sig_no == SysSig::ShutdownRequest) {
            // A stopped task confirms again, so that no stopper waits.
            TOS_Task::Shutdown(&msg);
        } else if (msg->sig_no == SysSig::InitRequest) {
            // Master control starts level 2 again after leaving it.
            Dispatch(&msg);
        }
        Sys::FreeMsg(&msg);
        // Tested after the free, so the message that stopped the task is released before the
        // thread ends.
        if (iStopped && iAtShutdown == AtShutdown::EndThread)
            return;
    }
}

void KK_KovaProtoTask::Route(OseBaseMessage** msg)
{
    if (!msg || !*msg)
        return;
    KK_RoutingContext context;
    context.ownNodeId = iProto.Control().OwnNode().GetNodeId();
    context.twinLinkTask = gHSRLinkHandlerProcessId;
    if ((*msg)->sig_no == SysSig::TimerExpiry)
        context.currentTimeout = iProto.IsOwnTimeout(*msg) || KK_KovaLink::IsReplyTimeout(*msg);
    const KK_Routing routing = Decide(**msg, context);
    // Frames already marked for dropping skip the source check, so a foreign frame is reported by
    // Reject and not counted as coming from a wrong source.
    if ((*msg)->sig_no == SysSig::NetDatagram && routing.to != KK_RouteTo::Drop &&
        !KK_PeerSource::Admit(iProto.Control(), **msg, routing.nodeId, routing.signal,
                              routing.to == KK_RouteTo::Link ? KK_PeerSource::Rule::Order
                                                             : KK_PeerSource::Rule::Ring,
                              iDrops)) {
        Sys::FreeMsg(msg);
        return;
    }
    if (routing.to == KK_RouteTo::Drop)
        Reject(routing, msg);
    else
        Deliver(routing, msg);
}

void KK_KovaProtoTask::Deliver(const KK_Routing& routing, OseBaseMessage** msg)
{
    switch (routing.to) {
    case KK_RouteTo::Protocol:
        iProto.Trigger(routing.signal, msg);
        return;
    case KK_RouteTo::Framework:
        Dispatch(msg);
        return;
    default:
        break;
    }
    KK_Control& control = iProto.Control();
    // Held until the link's action has returned, so it covers both the lookup and the use of the
    // pointer.
    auto guard = control.ReadGuard();
    KK_KovaLink* link = control.FindLink(routing.nodeId);
    if (!link) {
        Sys::FreeMsg(msg);
        return;
    }
    link->Trigger(routing.signal, msg);
}

void KK_KovaProtoTask::Reject(const KK_Routing& routing, OseBaseMessage** msg)
{
    switch (routing.why) {
    case KK_DropReason::BadHead:
        NL_AcceptFrame(msg, iDrops); // counts the fault and frees the frame
        break;
    case KK_DropReason::Foreign: {
        // The routing carries no destination, so the head is read again; Decide has already read
        // it successfully, hence the unchecked result.
        MsgHead head;
        MsgHead::Read(reinterpret_cast<const uint8_t*>(*msg), (*msg)->messageLength, head);
        DiagSysLog::Report(KK_ProtoEvent::ForeignFrame, DIAG_INFO, __LINE__, head.frameType,
                           head.destination, head.source);
        break;
    }
    case KK_DropReason::ShortFrame:
    case KK_DropReason::ConfigFrame: {
        // Frames from the network: counted by their source.
        iDrops.DropFrame(**msg,
                    routing.why == KK_DropReason::ShortFrame ? "Frame shorter than its type dropped,"
                                                             : "Frame of a configuration record's type dropped,",
                    "type " + std::to_string(routing.signal) + ", length " +
                        std::to_string((*msg)->messageLength));
        break;
    }
    case KK_DropReason::ShortSignal:
        KO_LogTask::Instance().Log(KO_LogCategory::Error, "Signal shorter than its layout dropped,",
                                   "type " + std::to_string(routing.signal) + ", length " +
                                       std::to_string((*msg)->messageLength));
        break;
    // Quiet and Stale end here: the message is freed without a count or a log entry.
    default:
        break;
    }
    Sys::FreeMsg(msg);
}
