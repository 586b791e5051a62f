// Writing and reading the dynamic order messages.
#include "KOE_OrderMsg.h"

#include <cstring>

#include "Sys_Assert.h"

// Turns the dynamic order messages and the reports about orders, links and pools into blocks and
// back. The two order messages are written into a block that the caller has made, with their
// record at byte 40 in network order; the reports get their block from KOE_Encode and have their
// fields from byte 16 on, low byte first. A decoder lets KOE_OpenMsg check signal and length, then
// reads the fields in the order in which they were written, so both sides of a pair have to change
// together.
Sys_WriteCursor KOE_WriteAddOrder(OseBaseMessage* block, const KOE_LinkOrder& record)
{
    Sys_WriteCursor out = KOE_MsgWriter(block, KOE_OrderMsg::kRecordOffset);
    // The block was made for this record's ranges.
    KO_ASSERT(block->messageLength == KOE_OrderMsg::AddOrderSize(record.ranges.size()), 1);
    KOE_PutLinkOrder(out, record);
    // The writer now stands behind the last range. For two ranges that is byte 84 of a block of
    // 1096, which leaves 1012 bytes for the values. A record that did not fit shows as IsShort on
    // this writer.
    return out;
}

void KOE_WriteDeleteOrder(OseBaseMessage* block, const KOE_DeleteOrder& order)
{
    // The block is a delete-order message.
    KO_ASSERT(block->messageLength == KOE_OrderMsg::kOrderIdMsgSize, 1);
    Sys_WriteCursor out = KOE_MsgWriter(block, KOE_OrderMsg::kRecordOffset);
    // The link id takes bytes 40 to 43 and the order id 44 and 45; the last two bytes of the block
    // stay as they were.
    out.WriteU32BE(order.linkId);
    out.WriteU16BE(order.orderId);
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_AddOrder& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    // The least length covers the fixed part of the record. What the ranges and their values need
    // is checked further down, once the record's counts are known.
    KOE_Decode result = KOE_OpenMsg(data, size, KOE_Sig::AddOrder,
                                    KOE_OrderMsg::kRangesOffset, in);
    if (result != KOE_Decode::Ok)
        return result;
    // The cursor starts behind the 16-byte head, so 24 bytes are skipped to reach byte 40.
    in.Skip(KOE_OrderMsg::kRecordOffset - sizeof(OseBaseMessage));
    result = KOE_GetLinkOrder(in, msg.record);
    if (result != KOE_Decode::Ok)
        return result;
    // Ranges of 4 and 6 bytes ask for 10 bytes of values. The sum is kept wider than the 16-bit
    // byteLen, so several large ranges cannot wrap it.
    size_t valueBytes = 0;
    for (const RangeDef& range : msg.record.ranges)
        valueBytes += range.byteLen;
    const uint8_t* values = in.Take(valueBytes);
    // Asked before the values are copied, since the pointer is of no use when the block ends
    // before them. Bytes left behind the values are accepted, because the value space has the same
    // size whatever the ranges fill.
    if (in.IsShort())
        return KOE_Decode::Short;
    msg.values.assign(values, values + valueBytes);
    return KOE_Decode::Ok;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOE_DeleteOrder& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    KOE_Decode result = KOE_OpenMsg(data, size, KOE_Sig::DeleteOrder,
                                    KOE_OrderMsg::kOrderIdMsgSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.Skip(KOE_OrderMsg::kRecordOffset - sizeof(OseBaseMessage));
    in.ReadU32BE(msg.linkId);
    in.ReadU16BE(msg.orderId);
    return KOE_Result(in);
}

WB_MsgPtr KOE_Encode(const KOD_DynOrderDone& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_DynOrderDone::kSize, KOE_Sig::DynOrderDone);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU16LE(msg.orderId);
    out.WriteU8(msg.busNumber);
    out.WriteU8(msg.accepted);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_DynOrderDone& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode result =
        KOE_OpenMsg(data, size, KOE_Sig::DynOrderDone, KOD_DynOrderDone::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU16LE(msg.orderId);
    in.ReadU8(msg.busNumber);
    in.ReadU8(msg.accepted);
    return KOE_Result(in);
}

WB_MsgPtr KOE_Encode(const KOD_LinkState& msg)
{
    // Four signals share this layout, so the signal comes from the message. The caller has to set
    // it: the default 0 would give a block that the decoder refuses.
    WB_MsgPtr block = KOE_NewMsg(KOD_LinkState::kSize, msg.signal);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU32LE(msg.nodeId);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_LinkState& msg)
{
    uint32_t signal = 0;
    // KOE_OpenMsg expects one given signal, so the head is first matched against the four. The
    // bytes are compared as they lie in memory, which fits a head in host order.
    for (uint32_t candidate : {KOE_Sig::LinkActive, KOE_Sig::LinkDead, KOE_Sig::LinkActiveStandby,
                               KOE_Sig::LinkDeadStandby})
        if (size >= 4 && std::memcmp(data, &candidate, 4) == 0)
            signal = candidate;
    // No candidate is 0, so 0 means that nothing matched: Short when the signal itself was cut
    // off, Inconsistent when it is another one.
    if (signal == 0)
        return size < 4 ? KOE_Decode::Short : KOE_Decode::Inconsistent;
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode result = KOE_OpenMsg(data, size, signal, KOD_LinkState::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    msg.signal = signal;
    in.ReadU32LE(msg.nodeId);
    return KOE_Result(in);
}

WB_MsgPtr KOE_Encode(const KOD_DDTimeout& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_DDTimeout::kSize, KOE_Sig::DdTimeout);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU16LE(msg.poolId);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_DDTimeout& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode result = KOE_OpenMsg(data, size, KOE_Sig::DdTimeout, KOD_DDTimeout::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU16LE(msg.poolId);
    return KOE_Result(in);
}

WB_MsgPtr KOE_Encode(const KOD_TokenTimes& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_TokenTimes::kSize, KOE_Sig::TokenTimes);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU32LE(msg.minimum);
    out.WriteU32LE(msg.maximum);
    out.WriteU32LE(msg.mean);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_TokenTimes& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode result =
        KOE_OpenMsg(data, size, KOE_Sig::TokenTimes, KOD_TokenTimes::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU32LE(msg.minimum);
    in.ReadU32LE(msg.maximum);
    in.ReadU32LE(msg.mean);
    return KOE_Result(in);
}

WB_MsgPtr KOE_Encode(const KOD_DataUpdate&)
{
    // The head is the whole message, so there is no writer to open.
    return KOE_NewMsg(KOD_DataUpdate::kSize, KOE_Sig::DataUpdate);
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_DataUpdate&)
{
    Sys_ReadCursor in(nullptr, 0);
    // Nothing is read from the body; signal and length are the whole check.
    return KOE_OpenMsg(data, size, KOE_Sig::DataUpdate, KOD_DataUpdate::kSize, in);
}

WB_MsgPtr KOE_Encode(const KOD_OrderFailed& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_OrderFailed::kSize, KOE_Sig::OrderFailed);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU32LE(msg.linkId);
    out.WriteU16LE(msg.orderId);
    out.WriteU8(msg.cyclic);
    out.WriteU8(msg.busNumber);
    out.WriteU32LE(msg.kind);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_OrderFailed& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode result =
        KOE_OpenMsg(data, size, KOE_Sig::OrderFailed, KOD_OrderFailed::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU32LE(msg.linkId);
    in.ReadU16LE(msg.orderId);
    in.ReadU8(msg.cyclic);
    in.ReadU8(msg.busNumber);
    in.ReadU32LE(msg.kind);
    return KOE_Result(in);
}

WB_MsgPtr KOE_Encode(const KOD_LedInfo& msg)
{
    WB_MsgPtr block = KOE_NewMsg(KOD_LedInfo::kSize, KOE_Sig::LedInfo);
    Sys_WriteCursor out = KOE_MsgWriter(block.get(), sizeof(OseBaseMessage));
    out.WriteU32LE(msg.leds);
    return block;
}

KOE_Decode KOE_DecodeMsg(const uint8_t* data, size_t size, KOD_LedInfo& msg)
{
    Sys_ReadCursor in(nullptr, 0);
    const KOE_Decode result = KOE_OpenMsg(data, size, KOE_Sig::LedInfo, KOD_LedInfo::kSize, in);
    if (result != KOE_Decode::Ok)
        return result;
    in.ReadU32LE(msg.leds);
    return KOE_Result(in);
}
