// The reader protocol as the console reader speaks it.
#include "LurkWire.h"

#include "NL_MsgHead.h"
#include "Sys_ByteCursor.h"

namespace {
// Turns requests into datagrams and datagrams into answers. Encoding borrows the service's own
// encoder and drops the bytes in front of the wire part; decoding walks a cursor forward through
// the offsets named here and tests once, at the end, whether the datagram was long enough.
constexpr size_t kTypeOffset = 12;
constexpr size_t kLengthWordOffset = 8;
constexpr size_t kStatusOffset = 28;
constexpr size_t kBodyOffset = 32;
} // namespace

size_t LurkEncodeRequest(const DiagRequest& request, uint8_t* wire, size_t size)
{
    if (request.frameType != DI_REGISTER_READER && request.frameType != DI_READ_FIRST &&
        request.frameType != DI_READ_NEXT)
        return 0;
    uint8_t block[MsgHead::kWireOffset + LURK_MAX_REQUEST];
    const uint32_t blockLength = DiagEncodeRequest(request, block, sizeof block);
    if (blockLength == 0)
        return 0;
    const size_t length = blockLength - MsgHead::kWireOffset;
    Sys_WriteCursor out(wire, size);
    if (!out.WriteBytes(block + MsgHead::kWireOffset, length))
        return 0;
    // The service's frames carry their length at 8; this layout leaves it 0.
    Sys_WriteCursor lengthWord(wire + kLengthWordOffset, sizeof(uint32_t));
    lengthWord.WriteZeros(sizeof(uint32_t));
    return length;
}

bool LurkDecodeAnswer(const uint8_t* wire, size_t length, LurkAnswer& answer)
{
    Sys_ReadCursor in(wire, length);
    LurkAnswer read;
    in.Skip(kTypeOffset);
    in.ReadU32BE(read.messageId);
    switch (read.messageId) {
    case DI_REREGISTER:
        break;
    case DI_REGISTER_ANSWER:
        // The cursor stands at 16 behind the message id, so 28 - 12 - 4 = 12 bytes lead to the
        // status.
        in.Skip(kStatusOffset - kTypeOffset - sizeof(uint32_t));
        in.ReadU16BE(read.status);
        in.Skip(kBodyOffset - kStatusOffset - sizeof(uint16_t));
        in.ReadU32BE(read.readerId);
        break;
    case DI_READ_ANSWER:
        in.Skip(kStatusOffset - kTypeOffset - sizeof(uint32_t));
        in.ReadU16BE(read.status);
        // With another status no record follows, so 30 bytes are enough.
        if (read.status == DiagReadStatus::Record) {
            in.Skip(kBodyOffset - kStatusOffset - sizeof(uint16_t));
            DiagDecodeRecord(in, read.record);
        }
        break;
    default:
        return false;
    }
    // Covers all reads above; `answer` is written only after it, so a rejected datagram leaves the
    // caller's value as it was.
    if (in.IsShort())
        return false;
    answer = read;
    return true;
}
