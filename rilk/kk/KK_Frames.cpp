// Encoders and decoders of the order frames.
#include "KK_Frames.h"

#include "Sys.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Builds and reads the order frames as whole message blocks. An encoder works out the block size,
// fills the head and writes the big-endian body behind it through a write cursor; multi frames
// write head and body in one pass. A decoder checks head, type and size before it reads the body
// through a read cursor, and holds a data length against the bytes left before it hands out a
// view. Such views point into the received block, so the block must outlive the decoded frame. No
// state is kept between calls.
constexpr uint32_t kHead = MsgHead::kSize;

// Adding 3 and clearing the two low bits rounds up: 5 gives 8, while 8 stays 8 and 0 stays 0.
uint32_t Pad4(uint32_t length)
{
    return (length + 3) & ~uint32_t{3};
}

Sys_WriteCursor Body(const WB_MsgPtr& block)
{
    return KOE_MsgWriter(block.get(), kHead);
}

// `area` must be at least bytes.length, as the unsigned difference would otherwise wrap to a huge
// skip.
void PutData(Sys_WriteCursor& out, const KK_Bytes& bytes, uint32_t area)
{
    // An empty view may hold a null pointer, so it is not handed to the cursor.
    if (bytes.length != 0)
        out.WriteBytes(bytes.data, bytes.length);
    // The padding is skipped, not written: it keeps the zeros of the fresh block.
    out.Skip(area - bytes.length);
}

// `length` data bytes at the cursor as a view, the cursor moved past
// `area` bytes (the padded area, cut to what the block holds when it is the
// last field).
bool TakeData(Sys_ReadCursor& in, uint16_t length, uint32_t area, KK_Bytes& bytes)
{
    // A null from Take means fewer than `length` bytes are left; `bytes` is then unchanged.
    const uint8_t* data = in.Take(length);
    if (!data)
        return false;
    bytes = KK_Bytes{data, length};
    // The last field may arrive without its padding. With length 5 and area 8 but 1 byte left,
    // only 1 is skipped, so the cursor does not run short.
    in.Skip(std::min<size_t>(area - length, in.Remaining()));
    return true;
}

// The multi codecs must test this first. The size and write helpers have no error case: another
// type would be sized like a MultiData frame but written like a MultiRead one.
bool IsMultiType(uint32_t type)
{
    return type == KK_Frame::MultiWrite || type == KK_Frame::MultiRead ||
           type == KK_Frame::MultiData;
}

} // namespace

WB_MsgPtr KK_NewFrame(uint32_t type, const KK_Route& route, uint32_t size, uint16_t status)
{
    // The lower bound is tested first, so that size - kHead cannot wrap below zero.
    if (size < kHead || size - kHead > MsgHead::kMaxBody)
        return nullptr;
    WB_MsgPtr block = KOE_NewMsg(size, type);
    MsgHead head;
    head.frameType = type;
    head.source = route.source;
    head.destination = route.destination;
    // The cast loses nothing, since the test above keeps the size far below 65536. The length
    // leaves out the bytes before kWireOffset: a 40-byte ack block gives 36.
    head.frameLength = static_cast<uint16_t>(size - MsgHead::kWireOffset);
    head.status = status;
    head.WriteFrameFields(reinterpret_cast<uint8_t*>(block.get()), size);
    return block;
}

KOE_Decode KK_OpenFrame(const uint8_t* block, size_t size, uint32_t type, uint32_t fixedBody,
                        MsgHead& head, Sys_ReadCursor& body)
{
    // A good head proves at least kHead bytes, which the subtractions below rely on.
    const KOE_Decode result = KK_DecodeHead(block, size, head);
    if (result != KOE_Decode::Ok)
        return result;
    // Type and upper limit come before the fixed body, so a short block of another type is
    // Inconsistent, not Short.
    if (head.frameType != type || size - kHead > MsgHead::kMaxBody)
        return KOE_Decode::Inconsistent;
    if (size < kHead + fixedBody)
        return KOE_Decode::Short;
    // The cursor covers the whole body and not just `fixedBody`, so that callers can go on into
    // the data area.
    body = Sys_ReadCursor(block + kHead, size - kHead);
    return KOE_Decode::Ok;
}

uint32_t KK_FrameSize(const KK_WriteFrame& frame)
{
    // 20 is nine 16-bit words and 2 unset bytes. With 5 data bytes the block takes 36 + 20 + 8 =
    // 64.
    return kHead + 20 + Pad4(frame.data.length);
}

uint32_t KK_FrameSize(const KK_DataFrame& frame)
{
    // 8 is three 16-bit words and 2 unset bytes; 5 data bytes make 36 + 8 + 8 = 52.
    return kHead + 8 + Pad4(frame.data.length);
}

namespace {

uint32_t BlockLength(const KK_MultiFrame& frame)
{
    uint32_t block = 0;
    // KK_FrameSize can be called with a count nobody has tested, so the loop also stops at the end
    // of the array.
    for (uint16_t i = 0; i < frame.count && i < KK_Frame::kMaxStretches; ++i) {
        const uint16_t length = frame.stretches[i].data.length;
        // The two data strides differ for multiples of 4: 8 bytes take 20 in a MultiWrite and 24
        // in a MultiData, while 5 bytes take 20 in both.
        block += frame.type == KK_Frame::MultiRead    ? 16
                 : frame.type == KK_Frame::MultiWrite ? KK_MultiWriteStride(length)
                                                      : KK_MultiDataStride(length);
    }
    // A frame without a stretch carries a block of 4 unset bytes.
    return frame.count == 0 && frame.type != KK_Frame::MultiRead ? 4 : block;
}

} // namespace

uint32_t KK_FrameSize(const KK_MultiFrame& frame)
{
    // The 36-byte head and six words make 48; a MultiWrite adds the answer word and 2 unset bytes.
    const uint32_t fixed = frame.type == KK_Frame::MultiWrite ? 52 : 48;
    return fixed + BlockLength(frame);
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_ShortFrame& frame)
{
    // The size is fixed and within the limits, so no null test is needed. The 2 bytes behind the
    // id stay zero.
    WB_MsgPtr block = KK_NewFrame(frame.type, route, kHead + 4, frame.status);
    Sys_WriteCursor out = Body(block);
    out.WriteU16BE(frame.id);
    return block;
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_WriteFrame& frame)
{
    // The size check in KK_NewFrame bounds the data: 1024 - 20 leaves 1004 padded bytes, so 1005
    // bytes, padded to 1008, give null.
    WB_MsgPtr block = KK_NewFrame(KK_Frame::Write, route, KK_FrameSize(frame), frame.status);
    if (!block)
        return nullptr;
    Sys_WriteCursor out = Body(block);
    // The order of this list is the wire layout and must match the list in the decoder.
    for (uint16_t word : {frame.orderId, frame.destPool, frame.destRange, frame.rangeCount,
                          frame.kind, frame.major, frame.minor, frame.answerWord,
                          frame.data.length})
        out.WriteU16BE(word);
    out.Skip(2);
    PutData(out, frame.data, Pad4(frame.data.length));
    return block;
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_DataFrame& frame)
{
    // Null when the padded data pass 1024 - 8 = 1016 bytes.
    WB_MsgPtr block = KK_NewFrame(KK_Frame::Data, route, KK_FrameSize(frame), frame.status);
    if (!block)
        return nullptr;
    Sys_WriteCursor out = Body(block);
    out.WriteU16BE(frame.orderId);
    out.WriteU16BE(frame.byteStretch);
    out.WriteU16BE(frame.data.length);
    out.Skip(2);
    PutData(out, frame.data, Pad4(frame.data.length));
    return block;
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_ReadRequestFrame& frame)
{
    // Seven words fill 14 of the 16 body bytes and the rest stays zero. The frame struct has no
    // status, so 0 goes into the head.
    WB_MsgPtr block = KK_NewFrame(KK_Frame::ReadRequest, route, kHead + 16, 0);
    Sys_WriteCursor out = Body(block);
    for (uint16_t word : {frame.orderId, frame.pool, frame.range, frame.lengthOrCount, frame.kind,
                          frame.major, frame.minor})
        out.WriteU16BE(word);
    return block;
}

namespace {

// The stretches of a 51046 (`Write`) or 51048 frame, one loop per frame type;
// each stretch is one run of fields, its room checked once.
template <bool Write>
void PutDataStretches(Sys_WriteCursor& out, const KK_FrameStretch* s, const KK_FrameStretch* end)
{
    for (; s != end; ++s) {
        const uint16_t length = s->data.length;
        // Must be the same stride that BlockLength adds up, or KK_EncodeInto refuses the frame.
        const uint32_t stride = Write ? KK_MultiWriteStride(length) : KK_MultiDataStride(length);
        // The fourth and sixth words change roles: a write carries the range count and then 0, a
        // data frame 0 and then the stretch status.
        out.WriteFields(Sys_U16BE{s->pool}, Sys_U16BE{s->secondPool}, Sys_U16BE{s->firstRange},
                        Sys_U16BE{Write ? s->rangeCount : uint16_t{0}}, Sys_U16BE{length},
                        Sys_U16BE{Write ? uint16_t{0} : s->status},
                        Sys_PaddedBytes{s->data.data, length, stride - 12});
    }
}

void PutStretches(Sys_WriteCursor& out, const KK_MultiFrame& frame)
{
    const KK_FrameStretch* s = frame.stretches.data();
    // Nothing is checked here; the caller must have held count against kMaxStretches, or the end
    // lies outside the array.
    const KK_FrameStretch* end = s + frame.count;
    if (frame.type == KK_Frame::MultiWrite) {
        PutDataStretches<true>(out, s, end);
    } else if (frame.type == KK_Frame::MultiData) {
        PutDataStretches<false>(out, s, end);
    } else {
        for (; s != end; ++s)
            out.WriteFields(Sys_U16BE{s->pool}, Sys_U16BE{s->secondPool},
                            Sys_U16BE{s->firstRange}, Sys_U16BE{s->rangeCount}, Sys_Zeros{8});
    }
}

} // namespace

bool KK_EncodeInto(uint8_t* block, size_t size, const KK_Route& route, const KK_MultiFrame& frame)
{
    if (!IsMultiType(frame.type) || frame.count > KK_Frame::kMaxStretches)
        return false;
    const bool write = frame.type == KK_Frame::MultiWrite;
    const uint32_t fixed = write ? 52 : 48;
    // `fixed` is larger than kHead, so once the first test has passed neither subtraction from
    // size can wrap.
    if (size < fixed || size - kHead > MsgHead::kMaxBody)
        return false;
    // The block length is what the stretches must fill: the frame fits only
    // if they fill it exactly, which is checked behind them (note 1).
    const size_t blockLength = size - fixed;
    Sys_WriteCursor out(block, size);
    // The cursor starts at byte 0, so this run also writes the queue head, whose four words are
    // little-endian. Those 16 bytes, 12 of type and route, 8 up to the frame status and its
    // filler, and 12 of body words make the 48 common bytes.
    out.WriteFields(Sys_U32LE{frame.type}, Sys_U32LE{0}, Sys_U32LE{0},
                    Sys_U32LE{static_cast<uint32_t>(size)}, Sys_U32BE{frame.type},
                    Sys_U32BE{route.source}, Sys_U32BE{route.destination},
                    Sys_U16BE{static_cast<uint16_t>(size - MsgHead::kWireOffset)}, Sys_U16BE{0},
                    Sys_U16BE{frame.status}, Sys_U16BE{0}, Sys_U16BE{frame.orderId},
                    Sys_U16BE{frame.type == KK_Frame::MultiData ? uint16_t{1} : frame.kind},
                    Sys_U16BE{frame.major}, Sys_U16BE{frame.minor}, Sys_U16BE{frame.count},
                    Sys_U16BE{static_cast<uint16_t>(blockLength)});
    if (write)
        out.WriteFields(Sys_U16BE{frame.answerWord}, Sys_Zeros{2});
    PutStretches(out, frame);
    // A frame without a stretch carries its 4 unset bytes.
    if (frame.count == 0 && frame.type != KK_Frame::MultiRead)
        out.WriteZeros(4);
    // Too little and too much room are both refused. One MultiWrite stretch of 5 bytes needs 52 +
    // 20 = 72; a size of 76 leaves 4 bytes over and gives false, with the block already written
    // to.
    return !out.IsShort() && out.Remaining() == 0;
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_MultiFrame& frame)
{
    // Tested before sizing, because BlockLength cuts an excessive count short and takes an unknown
    // type for MultiData.
    if (!IsMultiType(frame.type) || frame.count > KK_Frame::kMaxStretches)
        return nullptr;
    const uint32_t size = KK_FrameSize(frame);
    if (size - kHead > MsgHead::kMaxBody)
        return nullptr;
    // The block needs no zeroing, as KK_EncodeInto writes each byte. The pointer owns it at once,
    // so a refusal frees it.
    WB_MsgPtr block(Sys::AllocMsgForFill(size));
    if (!KK_EncodeInto(reinterpret_cast<uint8_t*>(block.get()), size, route, frame))
        return nullptr;
    return block;
}

KOE_Decode KK_DecodeHead(const uint8_t* block, size_t size, MsgHead& head)
{
    return MsgHead::Read(block, size, head) ? KOE_Decode::Ok : KOE_Decode::Short;
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_ShortFrame& frame)
{
    MsgHead head;
    // Three types share this body, so the head is read once to learn which one came; KK_OpenFrame
    // is then asked for that same type and adds the size checks.
    const KOE_Decode result = KK_DecodeHead(block, size, head);
    if (result != KOE_Decode::Ok)
        return result;
    if (head.frameType != KK_Frame::Ack && head.frameType != KK_Frame::Probe &&
        head.frameType != KK_Frame::ProbeAnswer)
        return KOE_Decode::Inconsistent;
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode opened = KK_OpenFrame(block, size, head.frameType, 4, head, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    frame.type = head.frameType;
    frame.status = head.status;
    in.ReadU16BE(frame.id);
    return KOE_Result(in);
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_WriteFrame& frame)
{
    MsgHead head;
    Sys_ReadCursor in(nullptr, 0);
    // The 20 bytes assured here cover the nine words and the filler, so the reads below need no
    // check of their own.
    const KOE_Decode opened = KK_OpenFrame(block, size, KK_Frame::Write, 20, head, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    frame.status = head.status;
    uint16_t length = 0;
    for (uint16_t* word : {&frame.orderId, &frame.destPool, &frame.destRange, &frame.rangeCount,
                           &frame.kind, &frame.major, &frame.minor, &frame.answerWord, &length})
        in.ReadU16BE(*word);
    in.Skip(2);
    // On Short the words of `frame` are already overwritten, so use it only after Ok.
    return TakeData(in, length, Pad4(length), frame.data) ? KOE_Decode::Ok : KOE_Decode::Short;
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_DataFrame& frame)
{
    MsgHead head;
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode opened = KK_OpenFrame(block, size, KK_Frame::Data, 8, head, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    frame.status = head.status;
    uint16_t length = 0;
    in.ReadU16BE(frame.orderId);
    in.ReadU16BE(frame.byteStretch);
    in.ReadU16BE(length);
    in.Skip(2);
    return TakeData(in, length, Pad4(length), frame.data) ? KOE_Decode::Ok : KOE_Decode::Short;
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_ReadRequestFrame& frame)
{
    MsgHead head;
    Sys_ReadCursor in(nullptr, 0);
    // Only the seven words are required: 50 bytes are enough, though the encoder writes 52.
    const KOE_Decode opened = KK_OpenFrame(block, size, KK_Frame::ReadRequest, 14, head, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    for (uint16_t* word : {&frame.orderId, &frame.pool, &frame.range, &frame.lengthOrCount,
                           &frame.kind, &frame.major, &frame.minor})
        in.ReadU16BE(*word);
    return KOE_Result(in);
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_MultiFrame& frame)
{
    MsgHead head;
    const KOE_Decode result = KK_DecodeHead(block, size, head);
    if (result != KOE_Decode::Ok)
        return result;
    if (!IsMultiType(head.frameType) || size - kHead > MsgHead::kMaxBody)
        return KOE_Decode::Inconsistent;
    const bool write = head.frameType == KK_Frame::MultiWrite;
    // The stretch area is not part of this minimum: a frame with count 0 is accepted without the 4
    // unset bytes the encoder adds.
    if (size < kHead + (write ? 16u : 12u))
        return KOE_Decode::Short;
    Sys_ReadCursor in(block + kHead, size - kHead);
    frame.type = head.frameType;
    frame.status = head.status;
    in.ReadU16BE(frame.orderId);
    in.ReadU16BE(frame.kind);
    in.ReadU16BE(frame.major);
    in.ReadU16BE(frame.minor);
    in.ReadU16BE(frame.count);
    in.ReadU16BE(frame.blockLength);
    // The caller may reuse the struct, so a field the frame type lacks is cleared, not left from
    // an earlier frame.
    frame.answerWord = 0;
    if (write) {
        in.ReadU16BE(frame.answerWord);
        in.Skip(2);
    }
    // The count test keeps the loop inside the `stretches` array. Bytes behind the given block
    // length are ignored.
    if (frame.count > KK_Frame::kMaxStretches || frame.blockLength > in.Remaining())
        return KOE_Decode::Short;
    // The stretches lie within the block length the frame gives.
    Sys_ReadCursor list(in.Position(), frame.blockLength);
    for (uint16_t i = 0; i < frame.count; ++i) {
        KK_FrameStretch& s = frame.stretches[i];
        uint16_t length = 0, unused = 0;
        list.ReadU16BE(s.pool);
        list.ReadU16BE(s.secondPool);
        list.ReadU16BE(s.firstRange);
        s.status = 0;
        s.data = KK_Bytes{};
        if (head.frameType == KK_Frame::MultiRead) {
            list.ReadU16BE(s.rangeCount);
            list.Skip(8);
            continue;
        }
        if (write) {
            list.ReadU16BE(s.rangeCount);
            list.ReadU16BE(length);
            list.Skip(2);
        } else {
            // This word is 0 in a data stretch; it is read only to step over it.
            list.ReadU16BE(unused);
            list.ReadU16BE(length);
            list.ReadU16BE(s.status);
            s.rangeCount = 0;
        }
        // The whole area must be present, even for the last stretch, unlike in TakeData. For 8
        // bytes it is 8 in a write and 12 in a data frame.
        const uint32_t area = write ? Pad4(length) : KK_MultiDataStride(length) - 12;
        // A short stretch head is ruled out first, since the length would then mean nothing.
        if (list.IsShort() || area > list.Remaining())
            return KOE_Decode::Short;
        // The area is at least as long as the data for both types, so the test above covers the
        // view too.
        s.data = KK_Bytes{list.Position(), length};
        list.Skip(area);
    }
    // Read stretches leave the loop body early, so this is where a short one is noticed.
    return list.IsShort() ? KOE_Decode::Short : KOE_Decode::Ok;
}

// Notes
// 1. A multi frame is encoded in one pass. The block length in its head is
//    taken from the size it is given, and the stretches are written behind;
//    the frame is refused when they do not fill that block exactly, so the
//    head never names a length other than the one written. Summed up in a
//    pass of its own before the writing, the stretches' lengths took a tenth
//    of the frame's time.
