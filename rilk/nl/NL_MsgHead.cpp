// Writing, reading and checking the frame head.
#include "NL_MsgHead.h"

#include <string>

#include "Sys.h"
#include "Sys_ByteCursor.h"

// Converts the frame head between struct and block bytes and screens received frames.
// NL_AcceptFrame asks NL_CheckFrame, which parses the block through MsgHead::Read and compares the
// claimed frame length with the block's own. A frame that fails is logged and then freed, so the
// caller goes on only with a true result.
bool MsgHead::WriteFrameFields(uint8_t* block, size_t size) const
{
    if (size < kSize)
        return false;
    // The cursor spans 20 bytes, which three 4-byte and four 2-byte fields fill exactly.
    Sys_WriteCursor out(block + sizeof(OseBaseMessage), kSize - sizeof(OseBaseMessage));
    out.WriteU32BE(frameType);
    out.WriteU32BE(source);
    out.WriteU32BE(destination);
    out.WriteU16BE(frameLength);
    out.WriteU16BE(headWord);
    out.WriteU16BE(status);
    out.WriteU16BE(spare);
    return !out.IsShort();
}

bool MsgHead::Read(const uint8_t* block, size_t size, MsgHead& head)
{
    Sys_ReadCursor in(block, size);
    MsgHead read;
    in.ReadU32LE(read.signal);
    in.ReadU32LE(read.receiver);
    in.ReadU32LE(read.sender);
    in.ReadU32LE(read.messageLength);
    in.ReadU32BE(read.frameType);
    in.ReadU32BE(read.source);
    in.ReadU32BE(read.destination);
    in.ReadU16BE(read.frameLength);
    in.ReadU16BE(read.headWord);
    in.ReadU16BE(read.status);
    in.ReadU16BE(read.spare);
    if (in.IsShort())
        return false;
    // Copied only after the short test, so a failed read leaves the caller's head unchanged.
    head = read;
    return true;
}

NL_FrameCheck NL_CheckFrame(const OseBaseMessage* block)
{
    // A received frame is a block of messageLength bytes (the receive path
    // sets it from what arrived).
    MsgHead head;
    if (block->messageLength < MsgHead::kSize ||
        !MsgHead::Read(reinterpret_cast<const uint8_t*>(block), block->messageLength, head))
        return NL_FrameCheck::Short;
    // The size test above keeps this subtraction from wrapping; a 40-byte block must claim 36.
    if (head.frameLength != block->messageLength - MsgHead::kWireOffset)
        return NL_FrameCheck::WrongLength;
    return NL_FrameCheck::Ok;
}

bool NL_AcceptFrame(OseBaseMessage** frame, Sys_SourceLog& drops)
{
    const NL_FrameCheck check = NL_CheckFrame(*frame);
    if (check == NL_FrameCheck::Ok)
        return true;
    const uint32_t wire = (*frame)->messageLength - MsgHead::kWireOffset;
    std::string detail = "length " + std::to_string(wire);
    // Only a frame with a whole head surely holds these two bytes; 0x01 0x20 gives 288.
    if (check == NL_FrameCheck::WrongLength) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(*frame);
        const uint32_t claimed = static_cast<uint32_t>(bytes[MsgHead::kFrameLengthOffset]) << 8 |
                                 bytes[MsgHead::kFrameLengthOffset + 1];
        detail += ", frame length " + std::to_string(claimed);
    }
    // Logged before FreeMsg, because the entry is made from the frame itself.
    drops.DropFrame(**frame,
               check == NL_FrameCheck::Short ? "Frame shorter than its head dropped,"
                                             : "Frame with a wrong frame length dropped,",
               detail);
    Sys::FreeMsg(frame);
    return false;
}
