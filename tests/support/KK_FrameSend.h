// Sending a KK frame block from a plain socket, as a node puts it on the
// wire.
#ifndef KK_FRAME_SEND_H
#define KK_FRAME_SEND_H

#include <cstdint>

#include "NL_MsgHead.h"
#include "NL_NetAddress.h"
#include "Sys_ByteCursor.h"
#include "WB_NetSocket.h"
#include "WB_PipeFrame.h"

namespace kkframe {

// Sends a frame block from `socket` to `to` as a node would: the frame
// length field set, the block from byte 4 on the wire. 0 when it went.
inline int SendFrameBlock(WB_NetSocket& socket, WB_MsgPtr frame, const NL_NetAddress& to)
{
    const uint32_t wire = frame->messageLength - MsgHead::kWireOffset;
    auto* bytes = reinterpret_cast<uint8_t*>(frame.get());
    Sys_WriteCursor length(bytes + MsgHead::kFrameLengthOffset, 2);
    length.WriteU16BE(static_cast<uint16_t>(wire));
    return socket.SendTo(to.address, to.port, bytes + MsgHead::kWireOffset, wire);
}

} // namespace kkframe

#endif
