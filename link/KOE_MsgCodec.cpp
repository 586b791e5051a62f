// Opening message blocks for the codecs.
#include "KOE_MsgCodec.h"

#include "Sys.h"
#include "Sys_Assert.h"

// Makes, fills and opens the message blocks that the codecs share. An encoder gets its block from
// KOE_NewMsg and writes through KOE_MsgWriter; a decoder calls KOE_OpenMsg, which has
// KOE_ReadMsgHead read the head and hands back a cursor over the bytes behind it.
WB_MsgPtr KOE_NewMsg(uint32_t size, uint32_t signal)
{
    return WB_MsgPtr(Sys::AllocMsg(size, signal));
}

Sys_WriteCursor KOE_MsgWriter(OseBaseMessage* block, uint32_t offset)
{
    // The codecs write only into blocks they have just made.
    KO_ASSERT(block && offset <= block->messageLength, 1);
    return Sys_WriteCursor(reinterpret_cast<uint8_t*>(block) + offset, block->messageLength - offset);
}

bool KOE_ReadMsgHead(const uint8_t* data, size_t size, uint32_t& sigNo, uint32_t& messageLength)
{
    Sys_ReadCursor head(data, size);
    head.ReadU32LE(sigNo);
    head.Skip(8);
    head.ReadU32LE(messageLength);
    return !head.IsShort();
}

KOE_Decode KOE_OpenMsg(const uint8_t* data, size_t size, uint32_t signal, uint32_t minLength,
                       Sys_ReadCursor& body)
{
    uint32_t sigNo = 0;
    uint32_t messageLength = 0;
    if (!KOE_ReadMsgHead(data, size, sigNo, messageLength))
        return KOE_Decode::Short;
    // A length below the 16-byte head would make the body length computed below wrap around, so it
    // is refused even when minLength is smaller.
    if (sigNo != signal || messageLength < minLength || messageLength < sizeof(OseBaseMessage))
        return KOE_Decode::Inconsistent;
    if (messageLength > size)
        return KOE_Decode::Short;
    body = Sys_ReadCursor(data + sizeof(OseBaseMessage), messageLength - sizeof(OseBaseMessage));
    return KOE_Decode::Ok;
}
