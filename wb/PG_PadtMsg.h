// PG_PadtMsg: the programming message as far as the pipe link needs it. The
// programming component owns the fields of its fixed part; the link only
// needs to know that the block starts with the message head and that its
// whole length is the 16-bit field hdlcLen at byte 26 (host order). The
// routing words at 28-35 are written by whoever builds a request (vantor's
// configuration messages carry 0x0103 there, see KOE_PadtMsg.h).
#ifndef PG_PADT_MSG_H
#define PG_PADT_MSG_H

#include <cstdint>

#include "OseBaseMessage.h"

struct PG_PadtMsg : OseBaseMessage
{
    uint8_t fixedHead[10]; // bytes 16..25, the programming component's business
    uint16_t hdlcLen;      // whole length of the message in bytes, at least sizeof(PG_PadtMsg)
    uint16_t routeFlags;   // byte 28: routing bits
    uint16_t requestTag;   // byte 30: the requester's tag, copied into every answer
    uint16_t confNo;       // byte 32: configuration object index
    uint16_t reserved;     // byte 34
};
static_assert(sizeof(PG_PadtMsg) == 36, "the fixed part of a programming message is 36 bytes");

// Byte offset of hdlcLen, for code that reads it out of a byte buffer.
constexpr uint32_t PG_PADT_HDLC_LEN_OFFSET = 26;
// Byte offsets of the routing words, for code that reads them out of a byte
// buffer.
constexpr uint32_t PG_PADT_ROUTE_FLAGS_OFFSET = 28;
constexpr uint32_t PG_PADT_REQUEST_TAG_OFFSET = 30;
constexpr uint32_t PG_PADT_CONF_NO_OFFSET = 32;

#endif
