// PG_PadtMsg: the programming message, the one definition of its 36-byte head
// shared by the pipe link, vantor's record codecs and rilk's programming side.
// The head is in host order; behind it, at byte 36, the configuration message
// id of 82200-82207 (or the requester's address of 82000) is big-endian and is
// read and written only through the bounds-checked cursor below. The whole
// length of the message is hdlcLen; the pipe refuses a block shorter than the
// head. The routing words at 28-35 are written by whoever builds a request
// (vantor's configuration messages carry 0x0103 there, see KOE_PadtMsg.h).
#ifndef PG_PADT_MSG_H
#define PG_PADT_MSG_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "OseBaseMessage.h"
#include "Sys_ByteCursor.h"
#include "WB_PipeFrame.h"

struct PG_PadtMsg : OseBaseMessage
{
    uint32_t remotePid;  // byte 16: the requester's process or link id
    uint16_t linkField;  // byte 20: link field, copied to the wire
    uint16_t linkSeq;    // byte 22: link sequence field, set by the link queue
    uint16_t command;    // byte 24: 1 data (every answer); link commands
    uint16_t hdlcLen;    // byte 26: whole length of the message in bytes, at least sizeof(PG_PadtMsg)
    uint16_t routeFlags; // byte 28: routing bits (PG_Route)
    uint16_t requestTag; // byte 30: the requester's tag, copied into every answer
    uint16_t confNo;     // byte 32: configuration object index
    uint16_t reserved;   // byte 34
};
static_assert(sizeof(PG_PadtMsg) == 36, "the fixed part of a programming message is 36 bytes");
// The pipe frames a programming message by its head and hdlcLen.
static_assert(sizeof(PG_PadtMsg) == WB_PIPE_PADT_HEAD_SIZE);
// Byte offsets, for code that reads the fields out of a byte buffer.
constexpr uint32_t PG_PADT_REMOTE_PID_OFFSET = 16;
constexpr uint32_t PG_PADT_COMMAND_OFFSET = 24;
constexpr uint32_t PG_PADT_HDLC_LEN_OFFSET = 26;
constexpr uint32_t PG_PADT_ROUTE_FLAGS_OFFSET = 28;
constexpr uint32_t PG_PADT_REQUEST_TAG_OFFSET = 30;
constexpr uint32_t PG_PADT_CONF_NO_OFFSET = 32;
// The head derives from OseBaseMessage, so it is not a standard layout in the
// language's sense; its bytes are fixed all the same, and each field is
// checked where it lies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PG_PadtMsg, remotePid) == PG_PADT_REMOTE_PID_OFFSET);
static_assert(offsetof(PG_PadtMsg, linkField) == 20);
static_assert(offsetof(PG_PadtMsg, linkSeq) == 22);
static_assert(offsetof(PG_PadtMsg, command) == PG_PADT_COMMAND_OFFSET);
static_assert(offsetof(PG_PadtMsg, hdlcLen) == PG_PADT_HDLC_LEN_OFFSET);
static_assert(PG_PADT_HDLC_LEN_OFFSET == WB_PIPE_PADT_LEN_OFFSET);
static_assert(offsetof(PG_PadtMsg, routeFlags) == PG_PADT_ROUTE_FLAGS_OFFSET);
static_assert(offsetof(PG_PadtMsg, requestTag) == PG_PADT_REQUEST_TAG_OFFSET);
static_assert(offsetof(PG_PadtMsg, confNo) == PG_PADT_CONF_NO_OFFSET);
static_assert(offsetof(PG_PadtMsg, reserved) == 34);
#pragma GCC diagnostic pop
// The big-endian configuration message id behind the head.
constexpr uint32_t PG_PADT_CONF_MSG_ID_OFFSET = sizeof(PG_PadtMsg);

// The bits of routeFlags.
namespace PG_Route {
constexpr uint16_t Answer = 0x8000;      // set by the answering side
constexpr uint16_t SeenSecond = 0x0400;  // seen by the second instance
constexpr uint16_t SeenFirst = 0x0200;   // seen by the first instance
constexpr uint16_t FromPipe = 0x0100;    // came over the pipe: the answer goes to "OPCProcess"
constexpr uint16_t BothInstances = 0x0002; // set by the requester: forwarded to the partner
constexpr uint16_t Local = 0x0001;       // set by the requester: never forwarded
} // namespace PG_Route

// The configuration message id of a message block (its messageLength bounds
// the read); false, with `id` 0, when the block ends before it.
inline bool PG_ReadConfMsgId(const OseBaseMessage* msg, uint32_t& id)
{
    Sys_ReadCursor in(reinterpret_cast<const uint8_t*>(msg), msg->messageLength);
    in.Skip(PG_PADT_CONF_MSG_ID_OFFSET);
    return in.ReadU32BE(id);
}
inline bool PG_WriteConfMsgId(OseBaseMessage* msg, uint32_t id)
{
    Sys_WriteCursor out(reinterpret_cast<uint8_t*>(msg), msg->messageLength);
    out.Skip(PG_PADT_CONF_MSG_ID_OFFSET);
    return out.WriteU32BE(id);
}

#endif
