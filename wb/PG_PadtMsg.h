// PG_PadtMsg: the programming message as far as the pipe link needs it. The
// programming component owns the fields of its fixed part; the link only
// needs to know that the block starts with the message head and that its
// whole length is the 16-bit field hdlcLen at byte 26 (host order).
#ifndef PG_PADT_MSG_H
#define PG_PADT_MSG_H

#include <cstdint>

#include "OseBaseMessage.h"

struct PG_PadtMsg : OseBaseMessage
{
    uint8_t fixedHead[10]; // bytes 16..25, the programming component's business
    uint16_t hdlcLen;      // whole length of the message in bytes, at least sizeof(PG_PadtMsg)
    uint8_t fixedTail[8];  // bytes 28..35
};
static_assert(sizeof(PG_PadtMsg) == 36, "the fixed part of a programming message is 36 bytes");

// Byte offset of hdlcLen, for code that reads it out of a byte buffer.
constexpr uint32_t PG_PADT_HDLC_LEN_OFFSET = 26;

#endif
