// Encoders and decoders of the protocol's frames and signals.
#include "KK_ProtoFrames.h"

namespace {

constexpr uint32_t kHead = MsgHead::kSize;
constexpr uint32_t kBody = sizeof(OseBaseMessage);
constexpr uint32_t kTwinCommandAt = 24;
constexpr uint16_t kTwinCommand = 1;
constexpr uint32_t kTwinRecordAt = 28;
constexpr uint32_t kTwinSenderAt = 52;

// Whether `a` lies less than half the word range behind `b`.
bool Behind(uint32_t a, uint32_t b)
{
    // The subtraction wraps, so counters that have rolled over still compare: a = 0xFFFFFFFE and b
    // = 1 lie 3 apart and a is behind, while the reverse distance 0xFFFFFFFD is too large. At
    // distances from 0x7FFFFFFF to 0x80000001 neither value is behind the other.
    return a != b && static_cast<uint32_t>(b - a) < 0x7FFFFFFFu;
}

// The types whose body is a token record. The encoder and the decoder of KK_TokenFrame both test
// against this set, so they accept the same types.
bool IsTokenType(uint32_t type)
{
    return type == KK_ProtoFrame::Startup || type == KK_ProtoFrame::TokenEcho ||
           type == KK_ProtoFrame::TokenPass || type == KK_ProtoFrame::RingProbe;
}

bool IsWordType(uint32_t type)
{
    return type == KK_ProtoFrame::AliveRequest || type == KK_ProtoFrame::AliveAnswer ||
           type == KK_ProtoFrame::DiagAnswer;
}

bool IsHeadType(uint32_t type)
{
    return type == KK_ProtoFrame::IdentRequest || type == KK_ProtoFrame::StartRequest ||
           type == KK_ProtoFrame::StartActive || type == KK_ProtoFrame::StartNotStarted ||
           type == KK_ProtoFrame::StartStarted || type == KK_ProtoFrame::DiagRequest ||
           type == KK_ProtoFrame::PairOffer || type == KK_ProtoFrame::PairAliveAck ||
           type == KK_ProtoFrame::PairAlive || type == KK_ProtoFrame::PairRequest ||
           type == KK_ProtoFrame::PairRefusal;
}

// Opens a protocol frame whose type is one of a set: Inconsistent for a
// type outside it.
template <class IsType>
KOE_Decode OpenOf(const uint8_t* block, size_t size, IsType isType, uint32_t fixedBody,
                  MsgHead& head, Sys_ReadCursor& body)
{
    // The head is decoded first because its type decides what follows: a type outside the set is
    // Inconsistent before the body is looked at. KK_OpenFrame then gets the type just accepted, so
    // one call serves a whole set of types.
    const KOE_Decode result = KK_DecodeHead(block, size, head);
    if (result != KOE_Decode::Ok)
        return result;
    if (!isType(head.frameType))
        return KOE_Decode::Inconsistent;
    return KK_OpenFrame(block, size, head.frameType, fixedBody, head, body);
}

// The 16-byte head of a signal block: Short when messageLength is below
// `least` or beyond `size`; on Ok the cursor reads the block from byte 16.
KOE_Decode OpenSignal(const uint8_t* block, size_t size, uint32_t least, uint32_t& signal,
                      Sys_ReadCursor& body)
{
    uint32_t length = 0;
    // `least` has to be 16 or more, otherwise length - kBody below could wrap around. The callers
    // in this file pass 28 or more.
    if (!KOE_ReadMsgHead(block, size, signal, length) || length < least || length > size)
        return KOE_Decode::Short;
    // The cursor ends at messageLength and not at `size`, so bytes that follow the message in a
    // larger buffer are never read as part of it.
    body = Sys_ReadCursor(block + kBody, length - kBody);
    return KOE_Decode::Ok;
}

// A twin signal block of `size` bytes: its link words 24 and 26 written.
WB_MsgPtr NewTwinSignal(uint32_t signal, uint32_t size, Sys_WriteCursor& out)
{
    WB_MsgPtr block = KOE_NewMsg(size, signal);
    // After the two link words the cursor stands at byte 28, where the callers go on writing their
    // payload. It writes into the returned block and is of use only as long as that block lives.
    out = KOE_MsgWriter(block.get(), kTwinCommandAt);
    out.WriteU16LE(kTwinCommand);
    out.WriteU16LE(static_cast<uint16_t>(size));
    return block;
}

} // namespace

// The token record

bool KK_TokenRecord::IsNewerThan(const KK_TokenRecord& received) const
{
    // Differing generations settle the question alone: generation 5 with sequence 0 is newer than
    // generation 4 with sequence 900. Sequences are compared only within one generation.
    if (generation != received.generation)
        return Behind(received.generation, generation);
    return Behind(received.sequence, sequence);
}

bool KK_TokenRecord::SameWords(const KK_TokenRecord& other) const
{
    return generation == other.generation && sequence == other.sequence &&
           addressee == other.addressee && elapsed == other.elapsed &&
           missCount == other.missCount;
}

void KK_TokenRecord::WriteImage(Sys_WriteCursor& out, bool bigEndian) const
{
    // This order is the layout of the image. ReadImage assigns its words in the same order, so a
    // change here has to be made there too, or fields trade places without any error.
    for (uint32_t word : {generation, sequence, addressee, elapsed, missCount}) {
        if (bigEndian)
            out.WriteU32BE(word);
        else
            out.WriteU32LE(word);
    }
}

bool KK_TokenRecord::ReadImage(Sys_ReadCursor& in, bool bigEndian)
{
    // The loop does not stop at a missing word; one test after it covers all five. Until that test
    // has passed the values stay in this array, which is what keeps a half-read record from
    // reaching the fields.
    uint32_t words[5] = {};
    for (uint32_t& word : words) {
        if (bigEndian)
            in.ReadU32BE(word);
        else
            in.ReadU32LE(word);
    }
    if (in.IsShort())
        return false;
    generation = words[0];
    sequence = words[1];
    addressee = words[2];
    elapsed = words[3];
    missCount = words[4];
    return true;
}

// Frames

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_TokenFrame& frame)
{
    // The type is tested before a block is allocated, so a refusal leaves nothing to release.
    if (!IsTokenType(frame.type))
        return nullptr;
    WB_MsgPtr block = KK_NewFrame(frame.type, route, KK_ProtoFrame::TokenFrameSize, 0);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHead);
    frame.record.WriteImage(out, true);
    return block;
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_WordFrame& frame)
{
    if (!IsWordType(frame.type))
        return nullptr;
    WB_MsgPtr block = KK_NewFrame(frame.type, route, KK_ProtoFrame::WordFrameSize, 0);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHead);
    out.WriteU16BE(frame.value);
    out.WriteU16BE(frame.active);
    return block;
}

WB_MsgPtr KK_Encode(const KK_Route& route, const KK_HeadFrame& frame)
{
    if (!IsHeadType(frame.type))
        return nullptr;
    return KK_NewFrame(frame.type, route, KK_ProtoFrame::HeadFrameSize, 0);
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_TokenFrame& frame)
{
    MsgHead head;
    // An empty cursor to start with; OpenOf points it at the body once the head and the type have
    // been accepted.
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode opened = OpenOf(block, size, IsTokenType, KK_TokenRecord::kImageSize, head, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    frame.type = head.frameType;
    return frame.record.ReadImage(in, true) ? KOE_Decode::Ok : KOE_Decode::Short;
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_WordFrame& frame)
{
    MsgHead head;
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode opened = OpenOf(block, size, IsWordType, 4, head, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    frame.type = head.frameType;
    // The two reads are not tested one by one; KOE_Result judges the cursor after both.
    in.ReadU16BE(frame.value);
    in.ReadU16BE(frame.active);
    return KOE_Result(in);
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_HeadFrame& frame)
{
    MsgHead head;
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode opened = OpenOf(block, size, IsHeadType, 0, head, in);
    // There is no body to read, so an accepted head is the whole result. On a refusal the caller's
    // frame keeps its type.
    if (opened == KOE_Decode::Ok)
        frame.type = head.frameType;
    return opened;
}

// Each size is the 36-byte head plus the fixed body: a token frame has 36 + 20 = 56, an alive
// frame 36 + 2 + 2 = 40. An unlisted type is not refused but gets the bare 36, so the result
// cannot tell known types from unknown ones.
uint32_t KK_FrameFixedSize(uint32_t type)
{
    switch (type) {
    case KK_ProtoFrame::Startup:
    case KK_ProtoFrame::TokenEcho:
    case KK_ProtoFrame::TokenPass:
    case KK_ProtoFrame::RingProbe:
    case KK_Frame::Write:
        return 56;
    case KK_Frame::ReadRequest:
    case KK_Frame::MultiWrite:
        return 52;
    case KK_Frame::MultiRead:
    case KK_Frame::MultiData:
        return 48;
    case KK_Frame::Data:
        return 44;
    case KK_ProtoFrame::AliveRequest:
    case KK_ProtoFrame::AliveAnswer:
    case KK_Frame::Ack:
    case KK_Frame::Probe:
    case KK_Frame::ProbeAnswer:
        return 40;
    default:
        return kHead;
    }
}

// Signals

uint32_t KK_TwinSignal::MinSize(uint32_t signal)
{
    // 54025 is in neither group and gives 0, because it comes from the primary task and not from
    // the twin.
    switch (signal) {
    case 54023:
    case 54024:
    case 54026:
    case 54027:
    case 54063:
    case 54065:
    case 54066:
    case 54068:
        return StateSize;
    case 54003:
    case 54020:
    case 54021:
    case 54030:
    case 54032:
    case 54033:
    case 54050:
    case 54061:
    case 54064:
    case 54067:
    case 54069:
        return ShortSize;
    default:
        return 0;
    }
}

WB_MsgPtr KK_Encode(const KK_TwinState& signal)
{
    Sys_WriteCursor out(nullptr, 0);
    WB_MsgPtr block = NewTwinSignal(signal.signal, KK_TwinSignal::StateSize, out);
    signal.record.WriteImage(out, false);
    // Fills 52 - 28 - 20 = 4 bytes, 48 to 51, so that the last sender lands at byte 52, where the
    // decoder looks for it. The two flag bytes then end the block at 58.
    out.WriteZeros(kTwinSenderAt - kTwinRecordAt - KK_TokenRecord::kImageSize);
    out.WriteU32LE(signal.lastSender);
    out.WriteU8(signal.active);
    out.WriteU8(signal.toggle);
    return block;
}

WB_MsgPtr KK_Encode(const KK_TwinShort& signal)
{
    Sys_WriteCursor out(nullptr, 0);
    // The flag counts only for 54050. With any other signal it is ignored, and the 28-byte form
    // goes out without the node id.
    const bool withNode = signal.withNode && signal.signal == KK_TwinSignal::WithNode;
    WB_MsgPtr block = NewTwinSignal(
        signal.signal, withNode ? KK_TwinSignal::NodeSize : KK_TwinSignal::ShortSize, out);
    if (withNode)
        out.WriteU32LE(signal.nodeId);
    return block;
}

WB_MsgPtr KK_Encode(const KK_Deliver& signal)
{
    WB_MsgPtr block = KOE_NewMsg(KK_TwinSignal::DeliverSize, KK_TwinSignal::Deliver);
    // A delivery has no link words, so its payload starts right behind the 16-byte head: 16 + 20 +
    // 4 = 40.
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kBody);
    signal.record.WriteImage(out, false);
    out.WriteU32LE(signal.lastSender);
    return block;
}

WB_MsgPtr KK_EncodePrimaryStart(uint32_t signal)
{
    if (signal != KK_TwinSignal::PrimaryStart && signal != KK_TwinSignal::PrimaryStartTwo)
        return nullptr;
    return KOE_NewMsg(sizeof(OseBaseMessage), signal);
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_TwinState& signal)
{
    Sys_ReadCursor in(nullptr, 0);
    uint32_t number = 0;
    const KOE_Decode opened = OpenSignal(block, size, KK_TwinSignal::StateSize, number, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    KK_TwinState read;
    // The number is passed on unchecked: any signal of at least 58 bytes decodes here, so telling
    // token states from other signals is left to the caller.
    read.signal = number;
    // Skips 28 - 16 = 12 bytes up to the record; the link words among them are not examined.
    in.Skip(kTwinRecordAt - kBody);
    read.record.ReadImage(in, false);
    in.Skip(kTwinSenderAt - kTwinRecordAt - KK_TokenRecord::kImageSize);
    in.ReadU32LE(read.lastSender);
    in.ReadU8(read.active);
    in.ReadU8(read.toggle);
    if (in.IsShort())
        return KOE_Decode::Short;
    // The receive time is not in the block, and the assignment below would overwrite the caller's
    // value with the default 0, so it is carried over first.
    read.record.receiveTime = signal.record.receiveTime;
    signal = read;
    return KOE_Decode::Ok;
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_TwinShort& signal)
{
    Sys_ReadCursor in(nullptr, 0);
    uint32_t number = 0;
    const KOE_Decode opened = OpenSignal(block, size, KK_TwinSignal::ShortSize, number, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    signal.signal = number;
    // Clears what an earlier decode may have left, so a block without a node does not show an old
    // one.
    signal.withNode = false;
    signal.nodeId = 0;
    in.Skip(kTwinRecordAt - kBody);
    // A 32-byte block has 32 - 16 - 12 = 4 bytes left here and yields its node. A 54050 of 28
    // bytes has none left and still decodes, with withNode false.
    if (number == KK_TwinSignal::WithNode && in.Remaining() >= 4) {
        in.ReadU32LE(signal.nodeId);
        signal.withNode = true;
    }
    return KOE_Result(in);
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_Deliver& signal)
{
    Sys_ReadCursor in(nullptr, 0);
    uint32_t number = 0;
    const KOE_Decode opened = OpenSignal(block, size, KK_TwinSignal::DeliverSize, number, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    // The size is tested first, so a block of another signal below 40 bytes is answered Short and
    // not Inconsistent.
    if (number != KK_TwinSignal::Deliver)
        return KOE_Decode::Inconsistent;
    KK_Deliver read;
    read.record.ReadImage(in, false);
    in.ReadU32LE(read.lastSender);
    if (in.IsShort())
        return KOE_Decode::Short;
    signal = read;
    return KOE_Decode::Ok;
}

// The pair's twin notes

uint32_t KK_PairNoteSize::Of(uint32_t signal)
{
    // The size also tells how many words a note carries: 28 none, 32 one, 36 two. The encoder and
    // the decoder both derive their fields from it, so a signal moved to another group changes its
    // layout on both sides.
    switch (signal) {
    case 52002:
        return 36;
    case 52005:
    case 53001:
    case 53006:
    case 53008:
        return 32;
    case 52008:
    case 52022:
    case 52025:
    case 53000:
    case 53007:
    case 53009:
        return 28;
    default:
        return 0;
    }
}

WB_MsgPtr KK_Encode(const KK_PairNote& note)
{
    const uint32_t size = KK_PairNoteSize::Of(note.signal);
    if (size == 0)
        return nullptr;
    Sys_WriteCursor out(nullptr, 0);
    WB_MsgPtr block = NewTwinSignal(note.signal, size, out);
    if (size >= 32)
        out.WriteU32LE(note.first);
    if (size >= 36)
        out.WriteU32LE(note.second);
    return block;
}

KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_PairNote& note)
{
    uint32_t signal = 0;
    uint32_t length = 0;
    // The least size depends on the signal, so the head is read once here to learn it; OpenSignal
    // reads it again and checks the length. An unknown signal is therefore Inconsistent whatever
    // its messageLength.
    if (!KOE_ReadMsgHead(block, size, signal, length))
        return KOE_Decode::Short;
    const uint32_t least = KK_PairNoteSize::Of(signal);
    if (least == 0)
        return KOE_Decode::Inconsistent;
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode opened = OpenSignal(block, size, least, signal, in);
    if (opened != KOE_Decode::Ok)
        return opened;
    KK_PairNote read;
    read.signal = signal;
    in.Skip(kTwinRecordAt - kBody);
    // The signal's own size decides, not the length received: a 52005 of 36 bytes still yields
    // only `first`, and `second` stays 0.
    if (least >= 32)
        in.ReadU32LE(read.first);
    if (least >= 36)
        in.ReadU32LE(read.second);
    if (in.IsShort())
        return KOE_Decode::Short;
    note = read;
    return KOE_Decode::Ok;
}
