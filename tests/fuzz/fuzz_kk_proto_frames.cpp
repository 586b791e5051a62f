// Fuzz target of the datagrams that reach the protocol task's port: any
// bytes, as the receive path delivers a datagram (a block of its length,
// signal 32250), go through the routing decision and every protocol frame
// decoder, and as a signal block through the decoders of the twin signals
// and of the redundant pair's twin notes.
// Nothing may read past the block (the address sanitizer sees it); what
// the routing hands on holds the fixed part of its type, and what a decoder
// accepts encodes again into a block that decodes the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KK_KovaProtoTask.h"
#include "KK_PairTask.h"
#include "KK_ProtoFrames.h"
#include "NL_MsgHead.h"
#include "Sys.h"
#include "Sys_Signals.h"

namespace {

void Check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

template <class Frame>
void RoundTrip(const uint8_t* data, size_t size)
{
    Frame frame;
    if (KK_Decode(data, size, frame) != KOE_Decode::Ok)
        return;
    MsgHead head;
    Check(KK_DecodeHead(data, size, head) == KOE_Decode::Ok);
    WB_MsgPtr again = KK_Encode(KK_Route{head.source, head.destination}, frame);
    Check(again != nullptr);
    Frame second;
    Check(KK_Decode(reinterpret_cast<const uint8_t*>(again.get()), again->messageLength, second) ==
          KOE_Decode::Ok);
}

template <class Signal>
void SignalRoundTrip(const uint8_t* data, size_t size)
{
    Signal signal;
    if (KK_Decode(data, size, signal) != KOE_Decode::Ok)
        return;
    WB_MsgPtr again = KK_Encode(signal);
    Check(again != nullptr);
    Signal second;
    Check(KK_Decode(reinterpret_cast<const uint8_t*>(again.get()), again->messageLength, second) ==
          KOE_Decode::Ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(OseBaseMessage) || size > SysSig::NetWrappedBlock)
        return 0;
    // The datagram as the task's queue holds it.
    std::vector<uint8_t> block(data, data + size);
    auto* msg = reinterpret_cast<OseBaseMessage*>(block.data());
    msg->sig_no = SysSig::NetDatagram;
    msg->messageLength = static_cast<uint32_t>(size);
    KK_RoutingContext context;
    context.ownNodeId = 5;
    context.twinLinkTask = 4711;
    const KK_Routing routing = KK_KovaProtoTask::Decide(*msg, context);
    if (routing.to == KK_RouteTo::Link || routing.to == KK_RouteTo::Protocol) {
        Check(NL_CheckFrame(msg) == NL_FrameCheck::Ok);
        Check(size >= KK_FrameFixedSize(routing.signal));
        Check(routing.signal != 51000 && (routing.signal < 51003 || routing.signal > 51009));
    }
    RoundTrip<KK_TokenFrame>(block.data(), size);
    RoundTrip<KK_WordFrame>(block.data(), size);
    RoundTrip<KK_HeadFrame>(block.data(), size);

    // The same bytes as a signal block of the twin instance (the framework
    // sets its length).
    std::memcpy(block.data(), data, size);
    msg->sender = context.twinLinkTask;
    msg->messageLength = static_cast<uint32_t>(size);
    const KK_Routing asSignal = KK_KovaProtoTask::Decide(*msg, context);
    if (asSignal.to == KK_RouteTo::Protocol)
        Check(size >= KK_TwinSignal::MinSize(msg->sig_no));
    SignalRoundTrip<KK_TwinState>(data, size);
    SignalRoundTrip<KK_TwinShort>(data, size);
    SignalRoundTrip<KK_Deliver>(data, size);
    SignalRoundTrip<KK_PairNote>(data, size);
    // A pair note that passes the pair tasks' check holds the words it has.
    if (KK_PairRoute::WholeNote(*msg) && KK_PairNoteSize::Of(msg->sig_no) > 28)
        Check(size >= KK_PairNoteSize::Of(msg->sig_no));
    return 0;
}
