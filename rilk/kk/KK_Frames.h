// The order frames a station exchanges with a controller, 51040-51048: one
// encode/decode pair per frame body behind the 36-byte MsgHead. Bodies are
// big-endian; data areas are padded to a multiple of 4. The encoders write
// the whole block (frame type, source, destination, frame length = block
// length - 4); the decoders read a block of `size` bytes (its
// messageLength) and refuse one whose fields or data run past it or whose
// body passes 1024 bytes. Decoded data are views into the block.
//
//   51040 ack / 51044 probe / 51045 probe answer (40): 32 status; 36 id
//   51041 write (56 + n): 32 status; 36 order id; 38 dest pool; 40 dest
//         range; 42 range count; 44 kind; 46 major; 48 minor; 50 answer
//         word; 52 data length; 56 data
//   51042 data (44 + n): 32 status; 36 order id; 38 byte-stretch word;
//         40 data length; 44 data
//   51043 read request (52): 36 order id; 38 pool; 40 range; 42 length or
//         range count; 44 kind; 46 major; 48 minor
//   51046 multi write (52 + block): 32 status; 36 order id; 38 kind;
//         40 major; 42 minor; 44 count; 46 block length; 48 answer word;
//         52 per stretch pool, second pool, first range, range count, byte
//         length, 2 unset, data padded to 4
//   51047 multi read (48 + 16 per stretch): 36 order id; 38 kind; 40 major;
//         42 minor; 44 count; 46 block length; 48 per stretch pool, second
//         pool, first range, range count, 0, 0, 4 unset
//   51048 multi data (48 + block): 32 status; 36 order id; 38 1; 40 major;
//         42 minor; 44 count; 46 block length; 48 per stretch pool, second
//         pool, first range, 0, byte length, stretch status, data; the next
//         stretch begins 16 + (byte length & ~3) bytes further (note 1)
#ifndef KK_FRAMES_H
#define KK_FRAMES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "KOE_MsgCodec.h"
#include "NL_MsgHead.h"

namespace KK_Frame {
constexpr uint32_t Ack = 51040;
constexpr uint32_t Write = 51041;
constexpr uint32_t Data = 51042;
constexpr uint32_t ReadRequest = 51043;
constexpr uint32_t Probe = 51044;
constexpr uint32_t ProbeAnswer = 51045;
constexpr uint32_t MultiWrite = 51046;
constexpr uint32_t MultiRead = 51047;
constexpr uint32_t MultiData = 51048;
// The received-frame signal of a frame port.
constexpr uint32_t Received = 32250;
constexpr uint16_t OwnProbeId = 0xFFFF;
// A stretch head takes 12 bytes: no body holds more stretches.
constexpr uint32_t kMaxStretches = MsgHead::kMaxBody / 12;
} // namespace KK_Frame

// Source and destination of a frame.
struct KK_Route
{
    uint32_t source = 0;
    uint32_t destination = 0;
};

// A view of data bytes (in the block that was decoded, or to be sent).
struct KK_Bytes
{
    const uint8_t* data = nullptr;
    uint16_t length = 0;
};

// 51040, 51044, 51045.
struct KK_ShortFrame
{
    uint32_t type = KK_Frame::Ack;
    uint16_t status = 0;
    uint16_t id = 0;
};

struct KK_WriteFrame
{
    uint16_t status = 0;
    uint16_t orderId = 0;
    uint16_t destPool = 0;
    uint16_t destRange = 0;
    uint16_t rangeCount = 0;
    uint16_t kind = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t answerWord = 0;
    KK_Bytes data;
};

struct KK_DataFrame
{
    uint16_t status = 0;
    uint16_t orderId = 0;
    uint16_t byteStretch = 0;
    KK_Bytes data;
};

struct KK_ReadRequestFrame
{
    uint16_t orderId = 0;
    uint16_t pool = 0;
    uint16_t range = 0;
    uint16_t lengthOrCount = 0;
    uint16_t kind = 0;
    uint16_t major = 0;
    uint16_t minor = 0;
};

// One stretch of a multi frame (the fields each frame carries).
struct KK_FrameStretch
{
    uint16_t pool = 0;
    uint16_t secondPool = 0;
    uint16_t firstRange = 0;
    uint16_t rangeCount = 0;
    uint16_t status = 0; // 51048
    KK_Bytes data;       // 51046, 51048 (its length is the byte length)
};

// 51046, 51047, 51048.
struct KK_MultiFrame
{
    uint32_t type = KK_Frame::MultiWrite;
    uint16_t status = 0;
    uint16_t orderId = 0;
    uint16_t kind = 0; // 51048: 1
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t answerWord = 0; // 51046
    uint16_t blockLength = 0; // decoded as received
    uint16_t count = 0;
    std::array<KK_FrameStretch, KK_Frame::kMaxStretches> stretches{};
};

// The bytes a frame takes (block length), and whether its body fits one
// frame body; the encoders refuse (null) what does not fit.
uint32_t KK_FrameSize(const KK_WriteFrame& frame);
uint32_t KK_FrameSize(const KK_DataFrame& frame);
uint32_t KK_FrameSize(const KK_MultiFrame& frame);
// A stretch's place in a multi frame's block: head and data padded to 4
// (51046), head and the controllers' data area (51048, note 1).
inline uint32_t KK_MultiWriteStride(uint16_t byteLength)
{
    return 12 + ((uint32_t{byteLength} + 3) & ~uint32_t{3});
}
inline uint32_t KK_MultiDataStride(uint16_t byteLength)
{
    return 16 + (uint32_t{byteLength} & ~uint32_t{3});
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_ShortFrame& frame);
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_WriteFrame& frame);
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_DataFrame& frame);
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_ReadRequestFrame& frame);
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_MultiFrame& frame);

// Writes a multi frame into `block`, which holds exactly KK_FrameSize bytes
// (every byte is written, the queue head with signal = frame type and
// messageLength = size); false, nothing meaningful written, when the frame
// does not fit `size` or one body.
bool KK_EncodeInto(uint8_t* block, size_t size, const KK_Route& route, const KK_MultiFrame& frame);

// What the codecs of every KK frame share (the order frames here, the
// protocol frames in KK_ProtoFrames.h): a zeroed block of `size` bytes with
// its frame fields (null when the body would pass one frame body), and the
// opening of a received block of `type`: Inconsistent for another type or a
// body beyond one frame body, Short when the body is below `fixedBody`; on
// Ok the cursor reads the body.
WB_MsgPtr KK_NewFrame(uint32_t type, const KK_Route& route, uint32_t size, uint16_t status);
KOE_Decode KK_OpenFrame(const uint8_t* block, size_t size, uint32_t type, uint32_t fixedBody,
                        MsgHead& head, Sys_ReadCursor& body);

// The head of a received frame; Short below 36 bytes.
KOE_Decode KK_DecodeHead(const uint8_t* block, size_t size, MsgHead& head);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_ShortFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_WriteFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_DataFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_ReadRequestFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_MultiFrame& frame);

// Notes
// 1. Controllers write the 51048 stride: a 12-byte stretch head and a data
//    area of (byte length & ~3) + 4 bytes. It never cuts into the data and
//    differs from plain rounding up only for a length that is a multiple of
//    4, which takes 4 bytes more. The block length is the sum of the
//    strides.

#endif
