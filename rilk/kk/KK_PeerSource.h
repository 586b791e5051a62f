// KK_PeerSource: where a frame of the controller network may come from. A
// frame counts only from where the configuration puts the node its head
// names as source: the address of that node's link on this bus (the link's
// address 1) and, for an order frame, the link's order port as well. Ring
// frames of a node without a link go on as before (the ring may carry nodes
// this station does not serve). A frame the process made itself (marked
// with Sys::MarkOwnFrame) is not checked; a frame that carries neither a
// source nor that mark is refused. The protocol task and both pair tasks
// check here.
//
// UDP carries the source address as the sender wrote it: a host that can
// put a forged source address on the plant network passes this check. It
// keeps out every sender that has no such access: another host, another
// process on this machine with an address or port of its own.
#ifndef KK_PEER_SOURCE_H
#define KK_PEER_SOURCE_H

#include <cstdint>

#include "Sys_SourceLog.h"
#include "OseBaseMessage.h"

class KK_Control;

namespace KK_PeerSource {

enum class Rule : uint8_t
{
    Order, // address and order port of the node's link; a node without one has none
    Ring,  // address of the node's link, where the node has one
};

// Whether `frame`, a received frame block (its source goes with it from the
// port, Sys::DatagramSource), came from where the configuration of `control`
// puts the frame's source node `node`. A frame that did not, or has no
// known source, is counted in `drops` and logged there (at most once a
// minute per source); the block stays the caller's.
bool Admit(KK_Control& control, const OseBaseMessage& frame, uint32_t node, uint32_t type, Rule rule,
           Sys_SourceLog& drops);

} // namespace KK_PeerSource

#endif
