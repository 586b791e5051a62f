// What both sides of the redundant pair share.
#include "KK_Pair.h"

#include "KK_Control.h"
#include "KK_ProtoFrames.h"
#include "NLH_HSRLinkHandler.h"
#include "NL_MsgHead.h"
#include "Sys.h"

namespace KK_Pair {

Node Find(KK_Control& control, uint32_t nodeId)
{
    Node node;
    // The guard is held until the return, so the link stays valid while its values are copied.
    // Callers work on the copy without a lock, and the link may have changed since.
    auto guard = control.ReadGuard();
    const KK_KovaLink* link = control.FindLink(nodeId);
    if (!link)
        return node;
    node.known = true;
    node.address = link->GetAddress1().address;
    node.classWord = link->GetPossibleRole();
    node.linkWord = link->GetTokenGroup();
    node.ownLimit = link->GetOwnLimit();
    return node;
}

bool SendFrame(KK_Control& control, NL_NetPort& from, uint32_t nodeId, uint32_t type,
               uint16_t port)
{
    const Node node = Find(control, nodeId);
    if (!node.known || node.address == 0 || from.GetState() != NL_NetPort::OPENED)
        return false;
    const uint32_t own = control.OwnNode().GetNodeId();
    OseBaseMessage* frame = KK_Encode(KK_Route{own, nodeId}, KK_HeadFrame{type}).release();
    if (!frame)
        return false;
    // The port's bytes are swapped to go with the address, which is in network order: 0x1234
    // becomes 0x3412, the cast cutting off the bits shifted above 16.
    const NL_NetAddress to{node.address, static_cast<uint16_t>(port >> 8 | port << 8)};
    from.SendToTimeout(to, &frame, frame->messageLength, -1);
    return true;
}

uint32_t SourceOf(const OseBaseMessage* frame)
{
    MsgHead head;
    if (!frame ||
        !MsgHead::Read(reinterpret_cast<const uint8_t*>(frame), frame->messageLength, head))
        return 0xFFFFFFFFu;
    return head.source;
}

void SendTo(OseBaseMessage** msg, uint32_t task, uint32_t sender)
{
    if (task == 0) {
        Sys::FreeMsg(msg);
        return;
    }
    // Sys::Send takes the sender before the task, the other way round from this function's own
    // parameters.
    Sys::Send(msg, sender, task);
}

void ToTwin(uint32_t twin, uint32_t signal, uint32_t first, uint32_t second)
{
    // Checked before the note is made, so that no message is left without a receiver.
    if (twin == 0)
        return;
    OseBaseMessage* note = KK_Encode(KK_PairNote{signal, first, second}).release();
    if (note)
        NLH_HSRLinkHandler::SendToRemote(&note, twin);
}

} // namespace KK_Pair
