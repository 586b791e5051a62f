// The codec of the diagnosis reader protocol.
#include "DiagReaderWire.h"

#include <cstring>

#include "NL_MsgHead.h"
#include "Sys_ByteCursor.h"

namespace {

// Turns requests and answers into message blocks and back. Both encoders check the type and the
// room, let WriteHead fill the head, then append the body in big-endian order; both decoders let
// ReadHead check type and length before they read the body through a bounded cursor.
// DiagFrameLength is the one source of frame sizes for both directions, so a change to a body has
// to change its length constant too. Lengths here count wire bytes, while the encoders return
// block bytes, which are larger by MsgHead::kWireOffset.
constexpr uint32_t kReadLength = 44;
// Four bytes shorter than the other requests, which also carry a reader id. The 8 bytes beyond a
// head-only frame are the address (4), the port (2) and two zero bytes.
constexpr uint32_t kRegisterLength = 40;
// 36 bytes more than a head-only frame: eight record words (32) and the counter (4).
constexpr uint32_t kReadAnswerLength = 68;
constexpr uint32_t kRegisterAnswerLength = 36;
constexpr uint32_t kHeadOnlyLength = 32;

bool IsRequest(uint32_t frameType)
{
    // A numeric range, so a request type numbered outside these bounds is refused by encoder and
    // decoder alike until the bounds are moved.
    return frameType >= DiagFrame::ReadFirst && frameType <= DiagFrame::Release;
}

bool IsAnswer(uint32_t frameType)
{
    return frameType >= DiagFrame::ReadAnswer && frameType <= DiagFrame::RegisterAgain;
}

// Writes the head of a frame of `wire` bytes into a zeroed block; the cursor
// stands at the body.
Sys_WriteCursor WriteHead(uint8_t* block, uint32_t wire, const MsgHead& fields)
{
    const uint32_t length = wire + MsgHead::kWireOffset;
    // Whatever is skipped later goes out as zeros, such as the two bytes after a request's port.
    // The encoders have already checked that the block has room for this length.
    std::memset(block, 0, length);
    Sys_WriteCursor out(block, length);
    out.Skip(sizeof(uint32_t) * 3); // signal, receiver, sender: 0
    out.WriteU32LE(wire);
    MsgHead head = fields;
    // Replaces any length in the caller's head, since ReadHead refuses a frame whose stated length
    // differs from its received size.
    head.frameLength = static_cast<uint16_t>(wire);
    head.WriteFrameFields(block, length);
    // WriteFrameFields fills the block without moving the cursor, so the rest of the head is
    // stepped over here.
    out.Skip(MsgHead::kSize - sizeof(OseBaseMessage));
    return out;
}

// Reads the head of a received frame of a type `accepted` takes; the
// cursor stands at the body, and holds exactly the type's wire length.
bool ReadHead(const uint8_t* block, size_t size, bool (*accepted)(uint32_t), MsgHead& head,
              Sys_ReadCursor& body)
{
    if (!MsgHead::Read(block, size, head) || !accepted(head.frameType))
        return false;
    const size_t wire = size - MsgHead::kWireOffset;
    const uint32_t needed = DiagFrameLength(head.frameType);
    // The stated length must match exactly, but a frame may be longer than its type needs: a read
    // request of 50 wire bytes that states 50 passes, one that states 44 does not.
    if (head.frameLength != wire || wire < needed)
        return false;
    // The cursor ends at the type's own length, so the 6 extra bytes of such a 50-byte request are
    // never read.
    body = Sys_ReadCursor(block + MsgHead::kSize, needed + MsgHead::kWireOffset - MsgHead::kSize);
    return true;
}

} // namespace

uint32_t DiagFrameLength(uint32_t frameType)
{
    switch (frameType) {
    case DiagFrame::ReadFirst:
    case DiagFrame::ReadNext:
    case DiagFrame::ReadLast:
    case DiagFrame::ReadPrevious:
    case DiagFrame::ReadCurrent:
    case DiagFrame::Release:
        return kReadLength;
    case DiagFrame::Register:
        return kRegisterLength;
    case DiagFrame::ReadAnswer:
        return kReadAnswerLength;
    case DiagFrame::RegisterAnswer:
        return kRegisterAnswerLength;
    case DiagFrame::ReleaseAnswer:
    case DiagFrame::RegisterAgain:
        return kHeadOnlyLength;
    default:
        return 0;
    }
}

uint32_t DiagEncodeRequest(const DiagRequest& request, uint8_t* block, size_t size)
{
    // A type that is no request gets length 0 and is refused below before the block is touched.
    const uint32_t wire = IsRequest(request.frameType) ? DiagFrameLength(request.frameType) : 0;
    if (wire == 0 || size < wire + MsgHead::kWireOffset)
        return 0;
    MsgHead head;
    head.frameType = request.frameType;
    head.source = request.source;
    Sys_WriteCursor out = WriteHead(block, wire, head);
    if (request.frameType != DiagFrame::Register)
        out.WriteU32BE(request.readerId);
    out.WriteU32BE(request.address);
    out.WriteU16BE(request.port);
    return out.IsShort() ? 0 : wire + MsgHead::kWireOffset;
}

uint32_t DiagEncodeAnswer(const DiagAnswer& answer, uint8_t* block, size_t size)
{
    const uint32_t wire = IsAnswer(answer.frameType) ? DiagFrameLength(answer.frameType) : 0;
    if (wire == 0 || size < wire + MsgHead::kWireOffset)
        return 0;
    MsgHead head;
    head.frameType = answer.frameType;
    head.source = answer.source;
    head.destination = answer.destination;
    // For the other answer types the caller's status is not sent.
    if (answer.frameType == DiagFrame::ReadAnswer || answer.frameType == DiagFrame::RegisterAnswer)
        head.status = answer.status;
    Sys_WriteCursor out = WriteHead(block, wire, head);
    if (answer.frameType == DiagFrame::ReadAnswer) {
        // Only a record answer carries one; the others send zeros there.
        if (answer.status == DiagReadStatus::Record) {
            const DiagRecord& r = answer.record;
            out.WriteU32BE(r.time.seconds);
            out.WriteU32BE(r.time.millis);
            out.WriteU32BE(r.eventId);
            out.WriteU32BE(r.severity);
            for (uint32_t p : r.param)
                out.WriteU32BE(p);
        } else {
            // Keeps the counter at the same offset whether or not a record is present.
            out.Skip(8 * sizeof(uint32_t));
        }
        out.WriteU32BE(answer.counter);
    } else if (answer.frameType == DiagFrame::RegisterAnswer) {
        out.WriteU32BE(answer.readerId);
    }
    return out.IsShort() ? 0 : wire + MsgHead::kWireOffset;
}

bool DiagDecodeRecord(Sys_ReadCursor& in, DiagRecord& record)
{
    in.ReadU32BE(record.time.seconds);
    in.ReadU32BE(record.time.millis);
    in.ReadU32BE(record.eventId);
    in.ReadU32BE(record.severity);
    for (uint32_t& p : record.param)
        in.ReadU32BE(p);
    return !in.IsShort();
}

bool DiagDecodeRequest(const uint8_t* block, size_t size, DiagRequest& request)
{
    MsgHead head;
    Sys_ReadCursor body(nullptr, 0);
    if (!ReadHead(block, size, &IsRequest, head, body))
        return false;
    // Decoded into a local first, so the caller's request stays unchanged when the frame is
    // refused.
    DiagRequest read;
    read.frameType = head.frameType;
    read.source = head.source;
    if (head.frameType != DiagFrame::Register)
        body.ReadU32BE(read.readerId);
    body.ReadU32BE(read.address);
    body.ReadU16BE(read.port);
    if (body.IsShort())
        return false;
    request = read;
    return true;
}

bool DiagDecodeAnswer(const uint8_t* block, size_t size, DiagAnswer& answer)
{
    MsgHead head;
    Sys_ReadCursor body(nullptr, 0);
    if (!ReadHead(block, size, &IsAnswer, head, body))
        return false;
    DiagAnswer read;
    read.frameType = head.frameType;
    read.source = head.source;
    read.destination = head.destination;
    if (head.frameType == DiagFrame::ReadAnswer) {
        read.status = head.status;
        // The result can be dropped because the same cursor is tested for shortness after the last
        // read. The eight words are read for every status; this encoder sends them as zeros when
        // there is no record.
        DiagDecodeRecord(body, read.record);
        body.ReadU32BE(read.counter);
    } else if (head.frameType == DiagFrame::RegisterAnswer) {
        read.status = head.status;
        body.ReadU32BE(read.readerId);
    }
    if (body.IsShort())
        return false;
    // Status, record, counter and reader id keep their defaults where the frame type does not
    // carry them, so nothing from an earlier answer remains.
    answer = read;
    return true;
}
