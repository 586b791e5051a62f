// Encoders and decoders of the runtime messages and bare values.
#include "KOE_RuntimeMsg.h"

#include <algorithm>

#include "Sys_Assert.h"

namespace {

// Runtime message structs become little-endian blocks here and are read back from raw bytes. An
// encoder settles the block size first, then writes the fields behind the head through a cursor
// and asserts the fit, so a size constant and the writes it covers must change together, as must
// the matching decoder's reads. Variable-length messages are refused with null when too large.
// Write data can also be walked record by record, and a read response can be made with its data
// left to the caller. A decode that fails late may already have changed the output struct.
constexpr uint32_t kHeadSize = sizeof(OseBaseMessage);

// Every encoder fills its block in full; a short writer is a wrong size.
void CheckFilled(const Sys_WriteCursor& cursor)
{
    // The block was made with the size the layout gives.
    KO_ASSERT(!cursor.IsShort() && cursor.Remaining() == 0, 1);
}

// Ok only when the layout's fields were all there and nothing is left over.
KOE_Decode Finish(const Sys_ReadCursor& body)
{
    if (body.IsShort())
        return KOE_Decode::Short;
    return body.Remaining() == 0 ? KOE_Decode::Ok : KOE_Decode::Inconsistent;
}

// The subscription and its two answers: three u16 words behind the head.
WB_MsgPtr EncodeWords(uint32_t signal, uint16_t major, uint16_t minor, uint16_t build)
{
    // One size serves all three messages: CheckFilled holds KOE_Subscribe::kSize to the head plus
    // 6 bytes, so a fourth word needs a larger kSize.
    WB_MsgPtr block = KOE_NewMsg(KOE_Subscribe::kSize, signal);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHeadSize);
    out.WriteU16LE(major);
    out.WriteU16LE(minor);
    out.WriteU16LE(build);
    CheckFilled(out);
    return block;
}

KOE_Decode DecodeWords(const uint8_t* data, size_t size, uint32_t signal, uint16_t& major,
                       uint16_t& minor, uint16_t& build)
{
    // Starts over nothing; KOE_OpenMsg sets the cursor that the reads below use.
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode result = KOE_OpenMsg(data, size, signal, KOE_Subscribe::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU16LE(major);
    in.ReadU16LE(minor);
    in.ReadU16LE(build);
    return KOE_Result(in);
}

} // namespace

WB_MsgPtr KOE_Encode(const KOE_Subscribe& msg)
{
    return EncodeWords(KOE_Sig::Subscribe, msg.versionMajor, msg.versionMinor, msg.versionBuild);
}

WB_MsgPtr KOE_Encode(const KOE_ReadRequest& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOE_ReadRequest::kSize, KOE_Sig::ReadRequest);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHeadSize);
    out.WriteU16LE(msg.poolId);
    out.WriteU8(msg.readAll);
    // The fourth byte of the body is padding. Skipping it lets the block count as filled; the
    // decoder leaves it unread.
    out.Skip(1);
    CheckFilled(out);
    return block;
}

WB_MsgPtr KOE_Encode(const KOE_WriteData& msg)
{
    size_t size = KOE_WriteData::kFixedSize;
    for (const KOE_WriteRecord& record : msg.records) {
        // The record's length field is a u16, so 65,535 bytes is the most it can state; a longer
        // value would be cut by the cast below.
        if (record.data.size() > 0xFFFFu)
            return nullptr;
        // Two records with 4 and 10 data bytes add (12 + 4) + (12 + 10) = 38 bytes to the fixed
        // part.
        size += KOE_WriteRecord::kHeadSize + record.data.size();
    }
    // Tested while the sum is still a size_t, before the cast to u32 could shorten it.
    if (size > KOE_MAX_MSG_SIZE)
        return nullptr;
    WB_MsgPtr block = KOE_NewMsg(static_cast<uint32_t>(size), KOE_Sig::WriteData);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHeadSize);
    out.WriteU32LE(static_cast<uint32_t>(msg.records.size()));
    for (const KOE_WriteRecord& record : msg.records) {
        out.WriteU16LE(record.poolId);
        out.WriteU16LE(record.firstDescriptor);
        out.WriteU16LE(static_cast<uint16_t>(record.data.size()));
        out.WriteU16LE(record.flags);
        out.WriteU32LE(record.number);
        out.WriteBytes(record.data.data(), record.data.size());
    }
    CheckFilled(out);
    return block;
}

WB_MsgPtr KOE_Encode(const KOE_PrimSecTimes& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOE_PrimSecTimes::kSize, KOE_Sig::PrimSecTimes);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHeadSize);
    out.WriteU32LE(msg.primaryTime);
    out.WriteU32LE(msg.secondaryTime);
    out.WriteU32LE(msg.tokenDeliverDelay);
    CheckFilled(out);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_Subscribe& msg)
{
    return DecodeWords(data, size, KOE_Sig::Subscribe, msg.versionMajor, msg.versionMinor,
                       msg.versionBuild);
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_ReadRequest& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode result = KOE_OpenMsg(data, size, KOE_Sig::ReadRequest, KOE_ReadRequest::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU16LE(msg.poolId);
    in.ReadU8(msg.readAll);
    return KOE_Result(in);
}

// Opens write data for a walk without copying: call this once, then KOE_NextWriteRecord `count`
// times on the same cursor. The count is handed out as read, not yet compared with the bytes that
// follow.
KOE_Decode KOE_OpenWriteData(const uint8_t* data, size_t size, uint32_t& count,
                             Sys_ReadCursor& records)
{
    KOE_Decode result =
        KOE_OpenMsg(data, size, KOE_Sig::WriteData, KOE_WriteData::kFixedSize, records);
    if (result != KOE_Decode::Ok)
        return result;
    records.ReadU32LE(count);
    return KOE_Result(records);
}

// Reads one record head and steps over its data, leaving the cursor at the next record. Bytes left
// behind the record are no error here, as more records may follow; checking for leftovers after
// the last one is up to the caller.
KOE_Decode KOE_NextWriteRecord(Sys_ReadCursor& records, KOE_WriteRecordView& record)
{
    records.ReadU16LE(record.poolId);
    records.ReadU16LE(record.firstDescriptor);
    records.ReadU16LE(record.length);
    records.ReadU16LE(record.flags);
    records.ReadU32LE(record.number);
    record.data = records.Take(record.length);
    return KOE_Result(records);
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_WriteData& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    uint32_t count = 0;
    KOE_Decode result = KOE_OpenWriteData(data, size, count, in);
    if (result != KOE_Decode::Ok)
        return result;
    // Records from an earlier use of `msg` go only once the message has opened; a failure further
    // down leaves the new list incomplete.
    msg.records.clear();
    // Each record needs at least its 12-byte head: a count beyond what the
    // block can hold is refused before anything is reserved.
    if (count > in.Remaining() / KOE_WriteRecord::kHeadSize)
        return KOE_Decode::Short;
    // The check above bounds this allocation: with 30 bytes left, 30 / 12 allows 2 records, and a
    // count of 3 is already Short.
    msg.records.resize(count);
    for (KOE_WriteRecord& record : msg.records) {
        KOE_WriteRecordView view;
        if (KOE_NextWriteRecord(in, view) != KOE_Decode::Ok)
            return KOE_Decode::Short;
        record.poolId = view.poolId;
        record.firstDescriptor = view.firstDescriptor;
        record.flags = view.flags;
        record.number = view.number;
        // Copies the bytes out of the view, so the decoded record owns its data.
        record.data.assign(view.data, view.data + view.length);
    }
    // With all `count` records read, any byte still left makes the message Inconsistent.
    return Finish(in);
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_PrimSecTimes& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode result =
        KOE_OpenMsg(data, size, KOE_Sig::PrimSecTimes, KOE_PrimSecTimes::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU32LE(msg.primaryTime);
    in.ReadU32LE(msg.secondaryTime);
    in.ReadU32LE(msg.tokenDeliverDelay);
    return KOE_Result(in);
}

// `signal` picks the answer and is not checked here; the decoder below accepts only SubscribeOk
// and SubscribeNok.
WB_MsgPtr KOE_Encode(const KOD_SubscribeAnswer& msg, uint32_t signal)
{
    return EncodeWords(signal, msg.versionMajor, msg.versionMinor, msg.versionBuild);
}

// Reads the head first to learn which of the two answers came, then passes that signal on as the
// expected one. `msg` receives only the version words, so a caller that must tell acceptance from
// refusal has to look at the signal itself.
KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_SubscribeAnswer& msg)
{
    uint32_t sigNo = 0;
    uint32_t messageLength = 0;
    if (!KOE_ReadMsgHead(data, size, sigNo, messageLength))
        return KOE_Decode::Short;
    if (sigNo != KOE_Sig::SubscribeOk && sigNo != KOE_Sig::SubscribeNok)
        return KOE_Decode::Inconsistent;
    return DecodeWords(data, size, sigNo, msg.versionMajor, msg.versionMinor, msg.versionBuild);
}

// Makes a read response with room for `n` data bytes and writes everything before them. `msg.data`
// is not looked at: the caller must fill the last `n` bytes.
WB_MsgPtr KOE_NewReadResponse(const KOD_ReadResponse& msg, uint32_t n)
{
    // Subtracting on the constant side keeps a huge `n` from wrapping the sum: 9 + 0xFFFFFFFF in
    // 32 bits would be 8.
    if (n > KOE_MAX_MSG_SIZE - KOD_ReadResponse::kHeadSize)
        return nullptr;
    WB_MsgPtr block = KOE_NewMsg(KOD_ReadResponse::kHeadSize + n, KOE_Sig::ReadResponse);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), kHeadSize);
    out.WriteU16LE(msg.poolId);
    out.WriteU8(msg.result);
    out.WriteU8(msg.dataIncluded);
    out.WriteU8(msg.readAll);
    out.WriteU32LE(n);
    // The writer reached the data: the block has room for the n bytes.
    KO_ASSERT(!out.IsShort() && out.Remaining() == n, 1);
    return block;
}

WB_MsgPtr KOE_Encode(const KOD_ReadResponse& msg)
{
    // Clamped before the cast, as a size of 2^32 + 5 would otherwise become 5 and yield a block
    // far too small for the data.
    WB_MsgPtr block = KOE_NewReadResponse(msg, static_cast<uint32_t>(
                                                   std::min<size_t>(msg.data.size(), UINT32_MAX)));
    if (block) {
        // This is the response's own kHeadSize, 9 bytes beyond the file's kHeadSize: a u16, three
        // u8 and the u32 length. Writing resumes right behind them.
        Sys_WriteCursor out = KOE_MsgWriter(block.get(), KOD_ReadResponse::kHeadSize);
        out.WriteBytes(msg.data.data(), msg.data.size());
        CheckFilled(out);
    }
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_ReadResponse& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode result =
        KOE_OpenMsg(data, size, KOE_Sig::ReadResponse, KOD_ReadResponse::kHeadSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    uint32_t n = 0;
    in.ReadU16LE(msg.poolId);
    in.ReadU8(msg.result);
    in.ReadU8(msg.dataIncluded);
    in.ReadU8(msg.readAll);
    in.ReadU32LE(n);
    // The stated length must match exactly, so missing data is reported as Inconsistent too, not
    // as Short.
    if (n != in.Remaining())
        return KOE_Decode::Inconsistent;
    const uint8_t* bytes = in.Take(n);
    msg.data.assign(bytes, bytes + n);
    return Finish(in);
}

// These messages are a head and nothing more, so the signal number itself is the value handed
// back. `value` stays untouched on failure.
KOE_Decode KOE_DecodeBareValue(const uint8_t* data, size_t size, uint32_t& value)
{
    uint32_t sigNo = 0;
    uint32_t messageLength = 0;
    if (!KOE_ReadMsgHead(data, size, sigNo, messageLength))
        return KOE_Decode::Short;
    if ((sigNo != KOE_Sig::ReadCycleDone && sigNo != KOE_Sig::ServerClose) ||
        messageLength != kHeadSize)
        return KOE_Decode::Inconsistent;
    value = sigNo;
    return KOE_Decode::Ok;
}
