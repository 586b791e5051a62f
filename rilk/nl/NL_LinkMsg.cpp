// The link message's fields.
#include "NL_LinkMsg.h"

#include <cstring>

#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"

namespace {

// Offsets count from the first byte of the block, its 16-byte head included. The limit is
// messageLength, not the link length stored at 26.
Sys_ReadCursor ReaderAt(const OseBaseMessage* msg, uint32_t offset)
{
    Sys_ReadCursor cursor(reinterpret_cast<const uint8_t*>(msg), msg->messageLength);
    cursor.Skip(offset);
    return cursor;
}

Sys_WriteCursor WriterAt(OseBaseMessage* msg, uint32_t offset)
{
    Sys_WriteCursor cursor(reinterpret_cast<uint8_t*>(msg), msg->messageLength);
    cursor.Skip(offset);
    return cursor;
}

} // namespace

namespace NL_LinkMsg {

template <class Word, bool (Sys_ReadCursor::*Read)(Word&)>
Word ReadAt(const OseBaseMessage* msg, uint32_t offset)
{
    // The result of the read is ignored, so this 0 is what the caller gets from a block too short
    // for the field.
    Word value = 0;
    (ReaderAt(msg, offset).*Read)(value);
    return value;
}

template <class Word, bool (Sys_WriteCursor::*Write)(Word)>
void WriteAt(OseBaseMessage* msg, uint32_t offset, Word value)
{
    (WriterAt(msg, offset).*Write)(value);
}

// Host order is read as little-endian whatever the processor: the bytes 02 00 give 2.
uint16_t Get16(const OseBaseMessage* msg, uint32_t offset)
{
    return ReadAt<uint16_t, &Sys_ReadCursor::ReadU16LE>(msg, offset);
}

uint32_t Get32(const OseBaseMessage* msg, uint32_t offset)
{
    return ReadAt<uint32_t, &Sys_ReadCursor::ReadU32LE>(msg, offset);
}

// The bytes 00 0A give 10; Get16 would make 2560 of them.
uint16_t GetBe16(const OseBaseMessage* msg, uint32_t offset)
{
    return ReadAt<uint16_t, &Sys_ReadCursor::ReadU16BE>(msg, offset);
}

void Put16(OseBaseMessage* msg, uint32_t offset, uint16_t value)
{
    WriteAt<uint16_t, &Sys_WriteCursor::WriteU16LE>(msg, offset, value);
}

void Put32(OseBaseMessage* msg, uint32_t offset, uint32_t value)
{
    WriteAt<uint32_t, &Sys_WriteCursor::WriteU32LE>(msg, offset, value);
}

void PutBe16(OseBaseMessage* msg, uint32_t offset, uint16_t value)
{
    WriteAt<uint16_t, &Sys_WriteCursor::WriteU16BE>(msg, offset, value);
}

bool IsWellFormed(const OseBaseMessage* msg)
{
    // Checked first, so that command and length below come from real bytes and not from the zeros
    // of a short block.
    if (msg->messageLength < CONTROL_SIZE)
        return false;
    uint16_t command = Command(msg);
    uint32_t least = (command == CMD_OPEN || command == CMD_OPEN_REQUEST) ? OPEN_SIZE : CONTROL_SIZE;
    uint16_t length = Length(msg);
    // An open with length 28 fails even in a block of 64 bytes, since its parameters reach to byte
    // 41. An acknowledgement of length 28 in that block passes: spare room is allowed.
    return length >= least && length <= msg->messageLength;
}

OseBaseMessage* Copy(const OseBaseMessage* msg)
{
    uint16_t length = Length(msg);
    // Only well-formed messages are copied.
    KO_ASSERT(length >= sizeof(OseBaseMessage) && length <= msg->messageLength, 1);
    OseBaseMessage* copy = Sys::AllocMsgForFill(length);
    std::memcpy(copy, msg, length);
    // The memcpy brought along the source's messageLength. For a 28-byte message in a 64-byte
    // block it would claim 64 bytes for a copy that has 28.
    copy->messageLength = length;
    return copy;
}

} // namespace NL_LinkMsg

void NL_InitMsg(OseBaseMessage* msg, uint32_t signal, uint16_t command, uint16_t length)
{
    msg->sig_no = signal;
    // This must come before the two writes, which are bounded by messageLength. A length below 28
    // leaves the length field unwritten.
    msg->messageLength = length;
    NL_LinkMsg::Put16(msg, NL_LinkMsg::OFS_COMMAND, command);
    NL_LinkMsg::Put16(msg, NL_LinkMsg::OFS_LENGTH, length);
}

// Partner, sequence and acknowledgement stay 0 until the sender fills them in.
OseBaseMessage* NL_AllocLinkMsg(uint32_t signal, uint16_t command, uint16_t length)
{
    OseBaseMessage* msg = Sys::AllocMsg(length, signal);
    NL_InitMsg(msg, signal, command, length);
    return msg;
}
