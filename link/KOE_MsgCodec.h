// What every codec of the pipe messages shares: the answer of a decoder and
// the way a message block is opened for writing or reading. The 16-byte head
// is in host order; what lies behind it is given by each layout.
#ifndef KOE_MSG_CODEC_H
#define KOE_MSG_CODEC_H

#include <cstddef>
#include <cstdint>

#include "OseBaseMessage.h"
#include "Sys_ByteCursor.h"
#include "WB_PipeFrame.h"

// The answer of a decoder. A refused block has been read no further than its
// end, and what the decoder filled in is not to be used.
enum class KOE_Decode
{
    Ok,
    Short,        // the block ends before a field its layout or its counts need
    Inconsistent, // a signal, record id or length field that does not fit the layout
};

// Largest message block that the pipe carries as one frame.
constexpr uint32_t KOE_MAX_MSG_SIZE = 65536;

// A new zeroed block of `size` bytes with its signal and messageLength set.
WB_MsgPtr KOE_NewMsg(uint32_t size, uint32_t signal);

// A writer over the block's bytes from `offset` to its messageLength.
Sys_WriteCursor KOE_MsgWriter(OseBaseMessage* block, uint32_t offset);

// Reads signal and messageLength of the 16-byte head; false when `size` is
// below the head.
bool KOE_ReadMsgHead(const uint8_t* data, size_t size, uint32_t& sigNo, uint32_t& messageLength);

// Checks the 16-byte head of the `size` bytes at `data`: the signal must be
// `signal` and messageLength at least `minLength` (Inconsistent otherwise)
// and no more than `size` (Short otherwise). On Ok, `body` reads the bytes
// from 16 to messageLength.
KOE_Decode KOE_OpenMsg(const uint8_t* data, size_t size, uint32_t signal, uint32_t minLength,
                       Sys_ReadCursor& body);

// Ok when the cursor has read every field it was asked for.
inline KOE_Decode KOE_Result(const Sys_ReadCursor& cursor)
{
    return cursor.IsShort() ? KOE_Decode::Short : KOE_Decode::Ok;
}

#endif
