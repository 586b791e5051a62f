// Decoding of pipe frames. See note 1.
#include "WB_PipeFrame.h"

#include <cstring>

#include "Sys.h"

void WB_MsgDeleter::operator()(OseBaseMessage* block) const
{
    Sys::FreeMsg(&block);
}

WB_PipeByteSource::~WB_PipeByteSource() = default;

bool WB_PipeBufferSource::ReadExact(void* buffer, size_t length)
{
    if (length > Remaining())
        return false;
    std::memcpy(buffer, iData, length);
    iData += length;
    return true;
}

WB_PipeFrameStatus WB_CheckPipeHeader(const WB_PipeHeader& header)
{
    // Unsigned: a size with the top bit set is oversized, never negative.
    if (header.size > WB_PIPE_BUFFER_SIZE)
        return WB_PipeFrameStatus::Oversized;
    switch (header.kind) {
    case WB_PIPE_KIND_VALUE:
        return header.size == sizeof(uint32_t) ? WB_PipeFrameStatus::Message
                                               : WB_PipeFrameStatus::BadValueSize;
    case WB_PIPE_KIND_MESSAGE:
        return header.size >= sizeof(OseBaseMessage) ? WB_PipeFrameStatus::Message
                                                     : WB_PipeFrameStatus::Malformed;
    case WB_PIPE_KIND_PADT:
        // Its whole length is the 16-bit hdlcLen.
        return header.size >= WB_PIPE_PADT_HEAD_SIZE && header.size <= UINT16_MAX
                   ? WB_PipeFrameStatus::Message
                   : WB_PipeFrameStatus::Malformed;
    default:
        return WB_PipeFrameStatus::Malformed;
    }
}

namespace {

// The length fields of a received block are made to agree with the bytes
// that arrived (note 2).
void SetLength(uint8_t* bytes, uint32_t offset, uint16_t value)
{
    std::memcpy(bytes + offset, &value, sizeof value);
}

void TrueLengths(uint32_t kind, OseBaseMessage& block, uint32_t received)
{
    if (block.messageLength > received || block.messageLength < sizeof(OseBaseMessage))
        block.messageLength = received;
    if (kind != WB_PIPE_KIND_PADT)
        return;
    uint16_t hdlcLen = 0;
    auto* bytes = reinterpret_cast<uint8_t*>(&block);
    std::memcpy(&hdlcLen, bytes + WB_PIPE_PADT_LEN_OFFSET, sizeof hdlcLen);
    // The head check keeps a programming frame within what hdlcLen can hold.
    if (hdlcLen > received || hdlcLen < WB_PIPE_PADT_HEAD_SIZE)
        SetLength(bytes, WB_PIPE_PADT_LEN_OFFSET, static_cast<uint16_t>(received));
}

} // namespace

WB_PipeFrame WB_ReadPipeFrame(WB_PipeByteSource& source)
{
    WB_PipeFrame frame;
    uint8_t head[sizeof(WB_PipeHeader)] = {};
    if (!source.ReadExact(head, sizeof head))
        return frame;
    std::memcpy(&frame.header.kind, head, sizeof(uint32_t));
    std::memcpy(&frame.header.size, head + sizeof(uint32_t), sizeof(uint32_t));

    frame.status = WB_CheckPipeHeader(frame.header);
    if (frame.status != WB_PipeFrameStatus::Message)
        return frame;

    if (frame.header.kind == WB_PIPE_KIND_VALUE) {
        uint32_t value = 0;
        if (!source.ReadExact(&value, sizeof value)) {
            frame.status = WB_PipeFrameStatus::Lost;
            return frame;
        }
        frame.block.reset(Sys::AllocMsg(sizeof(OseBaseMessage), value));
        frame.block->messageLength = sizeof value;
        return frame;
    }

    // The body becomes the message block itself, without a copy; the head
    // checks guarantee that it fills at least the message head.
    WB_MsgPtr block(Sys::AllocMsgForFill(frame.header.size));
    if (!source.ReadExact(block.get(), frame.header.size)) {
        frame.status = WB_PipeFrameStatus::Lost;
        return frame;
    }
    TrueLengths(frame.header.kind, *block, frame.header.size);
    frame.block = std::move(block);
    return frame;
}

// Notes
// 1. The reader never stops the process: a head that breaks the wire format
//    is reported by its status, and the link closes as after a failed read
//    (see note 5 in WB_DuplexPipe.cpp). So the decoder can be run over any
//    bytes.
// 2. A message frame's body is the block as it lay in the sender's memory,
//    and its messageLength normally equals the frame size. Frames sent raw
//    carry their length elsewhere, so a smaller messageLength of at least the
//    head is kept. A larger one is cut to the bytes received, and one below
//    the 16-byte head (no sender makes one) is set to them: the frame size is
//    the one length that is known to be true, and owners forward blocks and
//    compute body lengths from messageLength. A programming message is sent
//    exactly hdlcLen bytes long, so its hdlcLen is set to the bytes received
//    whenever it claims more or less than its 36-byte fixed part; its
//    messageLength is treated as a message's, since whoever forwards the
//    block as a message sends only the bytes it holds. A programming frame
//    longer than hdlcLen can say (65,535) is malformed.
