// MsgHead: the 36-byte head of every UDP frame of rilk. A frame is a message
// block whose bytes from 4 on go on the wire, so a wire offset is the memory
// offset less 4. The first 16 bytes are the queue head in host order; the
// frame fields behind them are big-endian:
//
//   memory  wire  field
//    0       -    u32 signal of the queued block (32250 for a received frame)
//    4       0    u32 receiver; cleared before sending, so wire 0-3 are 0
//    8       4    u32 sender; sent as it stands, ignored by receivers
//   12       8    u32 messageLength (little-endian): the wire length when
//                 sent, received length + 4 when received
//   16      12    u32 frame type
//   20      16    u32 source node
//   24      20    u32 destination node
//   28      24    u16 frame length = wire length
//   30      26    u16 head word (0 in KK frames)
//   32      28    u16 status word
//   34      30    u16 head word neither KK nor diagnosis frames use
//   36      32    the body of the frame type, at most 1024 bytes
#ifndef NL_MSG_HEAD_H
#define NL_MSG_HEAD_H

#include <cstddef>
#include <cstdint>

#include "Sys_SourceLog.h"
#include "OseBaseMessage.h"

struct MsgHead
{
    static constexpr uint32_t kSize = 36;
    static constexpr uint32_t kWireOffset = 4;
    static constexpr uint32_t kFrameLengthOffset = 28;
    static constexpr uint32_t kMaxBody = 1024;

    uint32_t signal = 0;
    uint32_t receiver = 0;
    uint32_t sender = 0;
    uint32_t messageLength = 0;
    uint32_t frameType = 0;
    uint32_t source = 0;
    uint32_t destination = 0;
    uint16_t frameLength = 0;
    uint16_t headWord = 0;
    uint16_t status = 0;
    uint16_t spare = 0;
    bool operator==(const MsgHead&) const = default;

    // Writes the frame fields (bytes 16-35) into a block of `size` bytes;
    // the queue head is the framework's. False when the block is shorter
    // than the head.
    bool WriteFrameFields(uint8_t* block, size_t size) const;
    // Reads all 36 bytes; false when `size` is below the head.
    static bool Read(const uint8_t* block, size_t size, MsgHead& head);
};

// What the check of a received frame found.
enum class NL_FrameCheck
{
    Ok,
    Short,       // fewer than 32 wire bytes: no whole head
    WrongLength, // the frame length field is not the received length
};

// The one check of a received frame (signal 32250) before it is routed: the
// block holds a whole head and its frame length field equals the wire
// length (messageLength - 4).
NL_FrameCheck NL_CheckFrame(const OseBaseMessage* block);

// For the owner of a frame port: a frame that passes NL_CheckFrame stays
// and true is returned; any other is dropped (freed, the pointer cleared),
// counted in the owner's `drops` under its source and logged there at most
// once a minute per source, and false is returned.
bool NL_AcceptFrame(OseBaseMessage** frame, Sys_SourceLog& drops);

#endif
