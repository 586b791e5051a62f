// The frames of the duplex pipe link: an 8-byte head (kind, body size; host
// byte order, both ends run on one machine) and the body. The reader decodes
// one frame from any byte source, so the same code serves the socket of a
// live link and a buffer of bytes (see note 1 in WB_PipeFrame.cpp).
#ifndef WB_PIPE_FRAME_H
#define WB_PIPE_FRAME_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "OseBaseMessage.h"

// Largest body of a frame; larger heads break the wire format.
constexpr uint32_t WB_PIPE_BUFFER_SIZE = 65536;

// Frame kinds.
constexpr uint32_t WB_PIPE_KIND_VALUE = 1;   // a bare 32-bit value, body 4 bytes
constexpr uint32_t WB_PIPE_KIND_MESSAGE = 2; // a message block, body = messageLength bytes
constexpr uint32_t WB_PIPE_KIND_PADT = 3;    // a programming message, body = hdlcLen bytes

// The framing of a kind-3 body, as far as the pipe needs it: a head of at
// least WB_PIPE_PADT_HEAD_SIZE bytes whose whole length (hdlcLen, u16, host
// order) lies at WB_PIPE_PADT_LEN_OFFSET. The programming message itself
// (PG_PadtMsg, in the link's messages) is checked against these.
constexpr uint32_t WB_PIPE_PADT_HEAD_SIZE = 36;
constexpr uint32_t WB_PIPE_PADT_LEN_OFFSET = 26;

struct WB_PipeHeader
{
    uint32_t kind = 0;
    uint32_t size = 0; // body bytes that follow
};
static_assert(sizeof(WB_PipeHeader) == 8, "the frame head is 8 bytes");

// Owner of a message block: frees it unless it has been released.
struct WB_MsgDeleter
{
    void operator()(OseBaseMessage* block) const;
};
using WB_MsgPtr = std::unique_ptr<OseBaseMessage, WB_MsgDeleter>;

// Where frame bytes come from.
class WB_PipeByteSource
{
public:
    virtual ~WB_PipeByteSource();
    // Fills `buffer` with exactly `length` bytes; false when the source ends
    // or fails first.
    virtual bool ReadExact(void* buffer, size_t length) = 0;
};

// A byte source over a buffer (for the fuzz target and decoder tests).
class WB_PipeBufferSource : public WB_PipeByteSource
{
public:
    WB_PipeBufferSource(const uint8_t* data, size_t size) : iData(data), iEnd(data + size) {}
    bool ReadExact(void* buffer, size_t length) override;
    size_t Remaining() const { return static_cast<size_t>(iEnd - iData); }

private:
    const uint8_t* iData;
    const uint8_t* iEnd;
};

enum class WB_PipeFrameStatus
{
    Message,      // `block` holds the received message, ready to post
    Lost,         // the source ended or failed inside the frame
    Oversized,    // the head claims a body above WB_PIPE_BUFFER_SIZE; nothing was read after it
    BadValueSize, // a value frame whose body is not 4 bytes; nothing was read after the head
    Malformed,    // an unknown kind, a body shorter than its kind's fixed part, or a
                  // programming message longer than hdlcLen can say
};

struct WB_PipeFrame
{
    WB_PipeFrameStatus status = WB_PipeFrameStatus::Lost;
    WB_PipeHeader header;
    WB_MsgPtr block;
};

// Checks a received head against the wire format (Message when it is sound).
WB_PipeFrameStatus WB_CheckPipeHeader(const WB_PipeHeader& header);

// Reads one frame. A value frame becomes a 16-byte block whose event id is
// the value and whose messageLength is 4; a message or programming frame
// becomes a block of exactly `size` bytes holding the body, with length
// fields that cannot be true set to the bytes received: a messageLength
// beyond them or below the 16-byte head, an hdlcLen beyond them or below the
// 36-byte fixed part. Allocates only for a head that passed
// WB_CheckPipeHeader.
WB_PipeFrame WB_ReadPipeFrame(WB_PipeByteSource& source);

#endif
